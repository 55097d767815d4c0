// Exported calls of attribute types and attribute values: an attribute
// type's value type and flags, its default, its restriction (an
// enumeration or a pair of bounds), the types listing it, the values
// objects carry and the objects carrying a type or a value.  Each runs in
// the call frame, area 1; refusals name lib\db\db3.  Results: 0; 1 after
// a reported error; 8 for an unknown input dbid; 2 where said.
//
// String and opaque values (value types 4 and 5) travel as bytes handles:
// ids of holders on the database handle, drawn from the counter of the
// continuation ids.  Every read that fills such a value makes a new
// holder, which the caller frees with db_attr_free_value; the handle's
// close frees those left.  The four holder calls take no transaction and
// work after the deadman.
//
// All three deletes of a restriction or default are update calls.
// db_obj_get_attr reads into a copy, so an absent value (2) leaves the
// caller's untouched.  db_attr_free_value looks the holder up quietly (1,
// no message, for one that is not there: a continuation id included), and
// db_attr_next_bytes refuses a negative offset or max (message 24) before
// any byte moves.  Holders live on their own list of the handle, so
// db_cursor_close of a bytes handle gives 1 and frees nothing.
#pragma once

#include <cstdint>

#include "include/tbs_types.h"
#include "lib/db/core/db__attr.h"
#include "lib/db/api/db_handle.h"

// A bytes handle; 0 is no value.
typedef uint32_t db_attr_bytes_h_t;

// ---- attribute types ----

db_status_t db_attr_type_set_info(db_handle_t *h, tbs_dbid_t attr_type, vob_vtype_t vtype,
                                  int32_t flags);
// has_default: 1 when a default is stored.
db_status_t db_attr_type_get_info(db_handle_t *h, tbs_dbid_t attr_type, int32_t *vtype,
                                  int32_t *restriction, int32_t *has_default, int32_t *flags);
db_status_t db_attr_type_set_default(db_handle_t *h, tbs_dbid_t attr_type,
                                     const db_attr_value_t *value);
// Refused (an internal error) when no default is stored.
db_status_t db_attr_type_get_default(db_handle_t *h, tbs_dbid_t attr_type, db_attr_value_t *value);
db_status_t db_attr_type_delete_default(db_handle_t *h, tbs_dbid_t attr_type);
// Restriction 2; refused while bounds are stored.
db_status_t db_attr_type_set_enum(db_handle_t *h, tbs_dbid_t attr_type,
                                  const db_attr_value_t *values, int32_t count);
db_status_t db_attr_type_delete_enum(db_handle_t *h, tbs_dbid_t attr_type);
// Restriction 3; refused while an enumeration is stored.  A value whose
// bound kind is 1 (no bound) is neither stored nor filled.
db_status_t db_attr_type_set_bounds(db_handle_t *h, tbs_dbid_t attr_type, int32_t lower_kind,
                                    const db_attr_value_t *lower, int32_t upper_kind,
                                    const db_attr_value_t *upper);
db_status_t db_attr_type_get_bounds(db_handle_t *h, tbs_dbid_t attr_type, int32_t *lower_kind,
                                    db_attr_value_t *lower, int32_t *upper_kind,
                                    db_attr_value_t *upper);
// An update call like its sisters.
db_status_t db_attr_type_delete_bounds(db_handle_t *h, tbs_dbid_t attr_type);

// Iterators: an in-out iteration handle (0 starts), max, the outputs.
db_status_t db_type_next_attr_types(db_handle_t *h, tbs_dbid_t type, int32_t *iter_h, int32_t max,
                                    tbs_dbid_t *attr_types, int32_t *count);
db_status_t db_attr_type_next_types(db_handle_t *h, tbs_dbid_t attr_type, int32_t *iter_h,
                                    int32_t max, tbs_dbid_t *types, int32_t *count);
db_status_t db_attr_type_next_enums(db_handle_t *h, tbs_dbid_t attr_type, int32_t *iter_h,
                                    int32_t max, db_attr_value_t *values, int32_t *count);

// ---- values of objects ----

db_status_t db_obj_set_attr(db_handle_t *h, tbs_dbid_t object, tbs_dbid_t attr_type,
                            const db_attr_value_t *value);
// 2, value untouched, when the object has no value of the type.
db_status_t db_obj_get_attr(db_handle_t *h, tbs_dbid_t object, tbs_dbid_t attr_type,
                            db_attr_value_t *value);
// 2 when there was none.
db_status_t db_obj_drop_attr(db_handle_t *h, tbs_dbid_t object, tbs_dbid_t attr_type);
db_status_t db_obj_next_attrs(db_handle_t *h, tbs_dbid_t object, int32_t *iter_h, int32_t max,
                              tbs_dbid_t *attr_types, db_attr_value_t *values, int32_t *count);
// The objects carrying the type within the scope (an element, a branch or
// 0 for the database); a non-zero filter passes over checked-out versions.
// A step may return fewer than max, even none, with the iteration open.
db_status_t db_attr_type_next_objs(db_handle_t *h, tbs_dbid_t attr_type, tbs_dbid_t scope,
                                   int32_t skip_checked_out, int32_t *iter_h, int32_t max,
                                   tbs_dbid_t *objects, int32_t *count);
// The same for the objects whose value equals the value.
db_status_t db_next_attr_value_objs(db_handle_t *h, tbs_dbid_t attr_type,
                                    const db_attr_value_t *value, tbs_dbid_t scope,
                                    int32_t skip_checked_out, int32_t *iter_h, int32_t max,
                                    tbs_dbid_t *objects, int32_t *count);

// ---- bytes holders ----

// A new holder with a copy of the length bytes.
db_status_t db_attr_create_value(db_handle_t *h, const void *bytes, int32_t length,
                                 db_attr_bytes_h_t *handle);
// 0 for handle 0 and a freed holder; 1, nothing printed, for a handle
// that names no holder of this database handle.
db_status_t db_attr_free_value(db_handle_t *h, db_attr_bytes_h_t handle);
// An unknown handle is refused (an internal error).
db_status_t db_attr_get_value_size(db_handle_t *h, db_attr_bytes_h_t handle, int32_t *length);
// Up to max bytes from the offset into the buffer (*count; 0 and the
// buffer untouched from the end on).  A negative offset or max is refused
// before any byte moves.
db_status_t db_attr_next_bytes(db_handle_t *h, db_attr_bytes_h_t handle, int32_t offset,
                               int32_t max, void *buffer, int32_t *count);

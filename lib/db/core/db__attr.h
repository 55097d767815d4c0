// Attribute types and values.  An attribute type (mtype 15) keeps an
// ATTR_TYPE record {value type, flags, default value, restriction: 1 none,
// 2 an enumeration (ATTR_ENUM records by index), 3 bounds (one
// ATTR_BOUNDS record)}; an attribute is one ATTR_VALUE record per (object,
// attribute type) holding the value's raw bytes (81 inline, the rest in an
// overflow string) and their hash.
//
// Raw forms: an integer's 4 bytes, a real's or a time's 8, the bytes of a
// string or opaque value.  String and opaque values travel through bytes
// holders on the handle (ids from db__next_h): every read of one makes a
// new holder that the caller frees; the handle's close frees those left.
//
// Keys of a value: 43010 {object, type} always; 43012 {type, hash, object}
// for objects that are no versions; 43011 {type, hash, element, branch,
// order} and 43013 {type, element, branch, order} for versions, the order
// (a version's number, minus the record's dbid while it is a checkout's
// placeholder) descending, so a branch's newest version comes first.
//
// - ATTR_TYPE beside every attribute type object (type kind attype): value
//   type 1 to 5, flags, default (shared string of the raw form; 0 none),
//   restriction.  Each enumeration value (key 40003) and bound is a shared
//   string; a bound of kind 1 is none (string 0).  Bounds and an
//   enumeration exclude each other (the other is refused); setting either
//   replaces the earlier one; deleting either does nothing on a type
//   restricted the other way.  A stored fixed-width form of another length
//   and a value type outside 1 to 5 are refused.
// - ATTR_VALUE: one per (object, type) (key 43010), its size and, for
//   versions, element, branch and order (-1 before an append, which refiles
//   the values).  Setting drops the old value (and its overflow use) first.
//   A rejoined value reads its overflow string's record before it sizes a
//   buffer, so a damaged size never allocates more than the string holds.
// - The object searches run one phase a call (objects by 43012, then
//   versions by 43013 or 43011; with a filter the versions only): a call
//   may give fewer than max with the cursor open.  The value search copies
//   the raw form into the phase's cursor (freed by its close callback) and
//   returns only candidates whose size and rejoined bytes are equal, so
//   values that share a hash are never mixed up.
// - Bytes holders: nodes {id, {data, length}} on the handle's bytes_values,
//   newest first; an id not on the handle is refused; the close of the
//   database (end_task of db__ctrl) frees those left.
// - Deleting an attribute type drops its values (64 at a time), its
//   type-list pairs, bounds, enumeration and default; deleting an object
//   drops its values 32 at a time.  db__attr_get_first_word gives the
//   family feature level its "FeatureLevel" value.
#pragma once

#include <cstdint>

#include "include/tbs_types.h"
#include "lib/db/core/db__build.h"
#include "lib/db/core/db__cursor.h"
#include "lib/db/core/db__fwd.h"

// Value types.
enum : vob_vtype_t {
    DB_VTYPE_INTEGER = 1,
    DB_VTYPE_REAL = 2,
    DB_VTYPE_TIME = 3,
    DB_VTYPE_STRING = 4,
    DB_VTYPE_OPAQUE = 5,
};
// Restrictions of an attribute type; bound kind 1 is "no bound".
enum : int32_t { DB_ATTR_UNRESTRICTED = 1, DB_ATTR_ENUMERATED = 2, DB_ATTR_BOUNDED = 3 };
inline constexpr int32_t DB_ATTR_NO_BOUND = 1;
// Bytes of a raw value kept in the value record itself.
inline constexpr int32_t DB_ATTR_INLINE = 81;

// One value; the member of the attribute type's value type is used.
struct db_attr_value_t {
    int32_t integer;
    int32_t pad0;
    double real;
    tbs_timeval_t time;
    int32_t holder;  // bytes holder id (string, opaque)
    int32_t pad1;
};
static_assert(sizeof(db_attr_value_t) == 32);

// Bytes holders: a list on the handle, newest first.
struct db__attr_holder_t {
    void *data;
    int32_t length;
};
struct db__attr_holder_node_t {
    int32_t id;
    db__attr_holder_t *holder;
    db__attr_holder_node_t *next;
};

// ---- attribute types ----

template <class S>
void db__attr_create_obj(db_handle_t *h, tbs_dbid_t attr_type);
DB__BUILDS(db__attr_create_obj);
template <class S>
void db__attr_set_info(db_handle_t *h, tbs_dbid_t attr_type, vob_vtype_t vtype, int32_t flags);
DB__BUILDS(db__attr_set_info);
// Any output may be null.
template <class S>
void db__attr_get_info(db_handle_t *h, tbs_dbid_t attr_type, vob_vtype_t *vtype,
                       int32_t *restriction, int32_t *has_default, int32_t *flags);
DB__BUILDS(db__attr_get_info);
// The default: reading one that is not set is refused.
template <class S>
void db__attr_set_default(db_handle_t *h, tbs_dbid_t attr_type, const db_attr_value_t *value);
DB__BUILDS(db__attr_set_default);
template <class S>
void db__attr_get_default(db_handle_t *h, tbs_dbid_t attr_type, db_attr_value_t *value);
DB__BUILDS(db__attr_get_default);
template <class S>
void db__attr_delete_default(db_handle_t *h, tbs_dbid_t attr_type);
DB__BUILDS(db__attr_delete_default);
// Bounds replace earlier bounds; an enumerated type is refused.  The get
// of a type without bounds is a missing dbid.
template <class S>
void db__attr_set_bounds(db_handle_t *h, tbs_dbid_t attr_type, int32_t lower_kind,
                         const db_attr_value_t *lower, int32_t upper_kind,
                         const db_attr_value_t *upper);
DB__BUILDS(db__attr_set_bounds);
template <class S>
void db__attr_get_bounds(db_handle_t *h, tbs_dbid_t attr_type, int32_t *lower_kind,
                         db_attr_value_t *lower, int32_t *upper_kind, db_attr_value_t *upper);
DB__BUILDS(db__attr_get_bounds);
// Only a bounded type's bounds go.
template <class S>
void db__attr_delete_bounds(db_handle_t *h, tbs_dbid_t attr_type);
DB__BUILDS(db__attr_delete_bounds);
// An enumeration replaces an earlier one; a bounded type is refused.
template <class S>
void db__attr_set_enum(db_handle_t *h, tbs_dbid_t attr_type, const db_attr_value_t *values,
                       int32_t count);
DB__BUILDS(db__attr_set_enum);
template <class S>
void db__attr_next_enums(db_handle_t *h, tbs_dbid_t attr_type, db__cursor_t **cursor, int32_t max,
                         db_attr_value_t *values, int32_t *count);
DB__BUILDS(db__attr_next_enums);
// Only an enumerated type's values go.
template <class S>
void db__attr_delete_enum(db_handle_t *h, tbs_dbid_t attr_type);
DB__BUILDS(db__attr_delete_enum);
// The types whose attribute-type list names the attribute type.
template <class S>
void db__attr_next_types(db_handle_t *h, tbs_dbid_t attr_type, db__cursor_t **cursor, int32_t max,
                         tbs_dbid_t *types, int32_t *count);
DB__BUILDS(db__attr_next_types);
// The attribute type objects by dbid; a new cursor needs mtype 15.
template <class S>
int32_t db__attr_type_next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor,
                                int32_t max, tbs_dbid_t *dbids, int32_t *count);
DB__BUILDS(db__attr_type_next_objs);
// Every value of the type, its places in type lists, its bounds,
// enumeration and default, and its record.
template <class S>
void db__attr_delete_obj(db_handle_t *h, tbs_dbid_t attr_type);
DB__BUILDS(db__attr_delete_obj);

// ---- values on objects ----

// Replaces the object's value of the type.
template <class S>
void db__attr_set_obj_attr(db_handle_t *h, tbs_dbid_t object, tbs_dbid_t attr_type,
                           const db_attr_value_t *value);
DB__BUILDS(db__attr_set_obj_attr);
// 1 with the value, 0 when the object has none of the type.
template <class S>
int32_t db__attr_get_obj_attr(db_handle_t *h, tbs_dbid_t object, tbs_dbid_t attr_type,
                              db_attr_value_t *value);
DB__BUILDS(db__attr_get_obj_attr);
// 1 when a value was removed, 0 when there was none.
template <class S>
int32_t db__attr_drop_obj_attr(db_handle_t *h, tbs_dbid_t object, tbs_dbid_t attr_type);
DB__BUILDS(db__attr_drop_obj_attr);
// Iterators (null cursor starts; closed when finished).
// The object's values by attribute type dbid.
template <class S>
void db__attr_next_obj_attrs(db_handle_t *h, tbs_dbid_t object, db__cursor_t **cursor, int32_t max,
                             tbs_dbid_t *types, db_attr_value_t *values, int32_t *count);
DB__BUILDS(db__attr_next_obj_attrs);
// The objects carrying the type: without a filter first the objects that
// are no versions, then the versions; a filter (an element, mtype 2 or 5,
// or a branch) gives that one's versions, newest first per branch; skip
// leaves out checkout placeholders.  One phase per call, so a call may
// give fewer than max (even none) with the cursor open.
template <class S>
void db__attr_next_objs(db_handle_t *h, tbs_dbid_t attr_type, tbs_dbid_t filter, int32_t skip,
                        db__cursor_t **cursor, int32_t max, tbs_dbid_t *objects, int32_t *count);
DB__BUILDS(db__attr_next_objs);
// The same for the objects whose value equals value (byte for byte).
template <class S>
void db__attr_next_attr_value_objs(db_handle_t *h, tbs_dbid_t attr_type,
                                   const db_attr_value_t *value, tbs_dbid_t filter, int32_t skip,
                                   db__cursor_t **cursor, int32_t max, tbs_dbid_t *objects,
                                   int32_t *count);
DB__BUILDS(db__attr_next_attr_value_objs);
// db__attr_append_ver_to_bra, db__attr_drop_obj_attrs and
// db__attr_get_first_word: db__fwd.h.

// ---- bytes holders (no transaction) ----

// A new holder with a copy of length bytes; its id.
template <class S>
int32_t db__attr_create_bytes_value(db_handle_t *h, const void *bytes, int32_t length);
DB__BUILDS(db__attr_create_bytes_value);
// The holder's data and length (its length returned); an id that is not
// on the handle is refused.
template <class S>
int32_t db__attr_get_bytes_value(db_handle_t *h, int32_t id, const void **data, int32_t *length);
DB__BUILDS(db__attr_get_bytes_value);
// Frees the holder and sets *id to 0; id 0 does nothing, an id that is not
// on the handle aborts the call.
template <class S>
void db__attr_free_bytes_value(db_handle_t *h, int32_t *id);
DB__BUILDS(db__attr_free_bytes_value);
// Frees every holder left on the handle (its close).
void db__attr_free_all_bytes_values(db_handle_t *h);

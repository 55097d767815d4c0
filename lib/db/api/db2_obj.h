// Exported calls of object walks, file attributes, containers and types:
// every object of an mtype in batches, an object's stored file attributes,
// what the object server needs of an object seen in a view, containers and
// the versions' references to them, and type objects (info and text,
// supertypes, attribute types).  Each runs in the call frame, area 1;
// refusals name lib\db\db2.  Results: 0; 1 after a reported error; 8 for
// an unknown input dbid; 2 for the lookups that say so; 14 when a text was
// cut (and terminated) to fit its buffer.
//
// db_next_objs: the walk's mtype is the cursor's own once started; schema
// 80 walks 28 through db__obj_next_objs_tqx (35 to 40, 42 in that order,
// one batch across kinds) and 33 as the baselines (41); any other mtype
// goes to db__obj_next_objs (19 ends at once, an mtype no kind keeps is
// refused there).  Key walks bound their work a step, so a step may give
// nothing while the walk goes on.  db_obj_set_fstat_db runs under the name
// db_obj_set_fstat; the record code refuses a non-zero word after the size
// or second time.  db_obj_get_view_info finds an element's checkout in the
// view with a cursor of its own (one checkout a step), closed also on an
// unwind.  Texts (container paths, type texts) are read whole, copied cut
// and terminated into the caller's buffer and freed.
#pragma once

#include <cstdint>

#include "include/tbs_types.h"
#include "lib/db/api/db_handle.h"
#include "lib/tbs/tbs_vob_xdr.h"

// ---- objects and file attributes ----

// Update call (traced and counted as "db_obj_set_fstat").  The word after
// the size and the second time must be 0 (else refused, message 24).
db_status_t db_obj_set_fstat_db(db_handle_t *h, tbs_dbid_t obj, const tbs_fstat_db_t *fstat);
// 2 for an object without stored attributes: all zeros, NOBODY SIDs.
db_status_t db_obj_get_fstat_db(db_handle_t *h, tbs_dbid_t obj, tbs_fstat_db_t *fstat);
// The object's oid and stored mtype; its element (itself for 2 and 5, the
// version's for 3, 6 and 8, the branch's for 11, else 0); with want_attrs,
// its attributes and the element's (not written without an element); and
// for an element given a view, whether it has a checkout there.
db_status_t db_obj_get_view_info(db_handle_t *h, tbs_dbid_t obj, int32_t want_attrs,
                                 tbs_dbid_t view, tbs_oid_t *oid, vob_mtype_t *mtype,
                                 tbs_dbid_t *element, tbs_fstat_db_t *attrs,
                                 tbs_fstat_db_t *elem_attrs, int32_t *checked_out);
// Iterator over every object of the mtype (schema 80: 28 the
// change-management kinds but baselines, 33 the baselines; 19 nothing; an
// mtype no kind stores is refused).  A step may give fewer than n, or
// none, while the walk goes on.
db_status_t db_next_objs(db_handle_t *h, vob_mtype_t mtype, int32_t *iter_h, int32_t n,
                         tbs_dbid_t *dbids, int32_t *count);

// ---- containers ----

db_status_t db_container_create(db_handle_t *h, const char *path, tbs_dbid_t *container);
db_status_t db_container_set_pname(db_handle_t *h, tbs_dbid_t container, const char *path);
db_status_t db_container_get_pname(db_handle_t *h, tbs_dbid_t container, int32_t size,
                                   char *buffer);
// Exact (case-sensitive) path; 2 (container 0) when none.
db_status_t db_container_lookup(db_handle_t *h, const char *path, tbs_dbid_t *container);
// Moves the version's reference (0: none); the current one changes nothing.
db_status_t db_ver_set_container(db_handle_t *h, tbs_dbid_t version, tbs_dbid_t container);
// 2 (container 0) when the version has none.
db_status_t db_ver_get_container(db_handle_t *h, tbs_dbid_t version, tbs_dbid_t *container);

// ---- types ----

db_status_t db_type_set_info(db_handle_t *h, tbs_dbid_t type, vob_occurs_t occurs,
                             vob_mtype_t mtype, const char *text);
db_status_t db_type_get_info(db_handle_t *h, tbs_dbid_t type, vob_occurs_t *occurs,
                             vob_mtype_t *mtype, int32_t size, char *buffer);
// Replaces the list by the count supertypes in array order (0: empty).
db_status_t db_type_set_supertypes(db_handle_t *h, tbs_dbid_t type, const tbs_dbid_t *supertypes,
                                   int32_t count);
db_status_t db_type_next_supertypes(db_handle_t *h, tbs_dbid_t type, int32_t *iter_h, int32_t n,
                                    tbs_dbid_t *supertypes, int32_t *count);
// A pair already there, or one not there to drop, is no error.
db_status_t db_type_add_attr_type(db_handle_t *h, tbs_dbid_t type, tbs_dbid_t attr_type);
db_status_t db_type_drop_attr_type(db_handle_t *h, tbs_dbid_t type, tbs_dbid_t attr_type);

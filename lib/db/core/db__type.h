// Type objects: the TYPE record beside the object record of every type
// (element, branch, attribute, hyperlink, trigger, replica, label, activity
// and state types, policies and role maps), its ordered supertype list
// (SUPERTYPE records by position) and the attribute types that apply to it
// (TYPE_ATYPE records, one per pair).  The kinds with records of their own
// are created, deleted and listed by their modules; the others are listed
// here by key 37005 (schema 54: the shared key walk over the TYPE dbids).
//
// Supertypes are filed by position (key 38003), attribute-type pairs by key
// 42002; a list is cleared by looking up a value below every real one and
// deleting forward.  The kinds with records of their own (attribute,
// hyperlink, trigger, replica and activity types, policies, role maps)
// dispatch on through DB__TYPE_KIND_MODULES of db__fwd.h.
#pragma once

#include <cstdint>

#include "include/tbs_types.h"
#include "lib/db/core/db__build.h"
#include "lib/db/core/db__cursor.h"

// The TYPE record (occurrence rule and information mtype 0, no manager),
// then the kind's own records; an mtype that is no type kind is refused.
template <class S>
void db__type_create_obj(db_handle_t *h, tbs_dbid_t dbid, vob_mtype_t mtype);
DB__BUILDS(db__type_create_obj);
// The kind's records, the supertype and attribute-type lists, the TYPE
// record and one use of the manager name.
template <class S>
void db__type_delete_obj(db_handle_t *h, tbs_dbid_t dbid, vob_mtype_t mtype);
DB__BUILDS(db__type_delete_obj);
template <class S>
void db__type_set_info(db_handle_t *h, tbs_dbid_t dbid, int32_t occurs, vob_mtype_t info_mtype,
                       const char *manager);
DB__BUILDS(db__type_set_info);
// *manager is the manager name's string id (0: none).
template <class S>
void db__type_get_info(db_handle_t *h, tbs_dbid_t dbid, int32_t *occurs, vob_mtype_t *info_mtype,
                       uint64_t *manager);
DB__BUILDS(db__type_get_info);
// Replaces the type's supertype list by count dbids in array order.
template <class S>
void db__type_set_supertypes(db_handle_t *h, tbs_dbid_t type, const tbs_dbid_t *supertypes,
                             int32_t count);
DB__BUILDS(db__type_set_supertypes);
template <class S>
int32_t db__type_next_supertypes(db_handle_t *h, tbs_dbid_t type, db__cursor_t **cursor,
                                 int32_t max, tbs_dbid_t *dbids, int32_t *count);
DB__BUILDS(db__type_next_supertypes);
// Adds the pair unless it is there.
template <class S>
void db__type_add_atype(db_handle_t *h, tbs_dbid_t type, tbs_dbid_t attr_type);
DB__BUILDS(db__type_add_atype);
// 1 when the pair was there (deleted), 0 when not.
template <class S>
int32_t db__type_drop_atype(db_handle_t *h, tbs_dbid_t type, tbs_dbid_t attr_type);
DB__BUILDS(db__type_drop_atype);
// The type's attribute types in ascending dbid order.
template <class S>
int32_t db__type_next_atypes(db_handle_t *h, tbs_dbid_t type, db__cursor_t **cursor,
                             int32_t max, tbs_dbid_t *dbids, int32_t *count);
DB__BUILDS(db__type_next_atypes);
// The types of one mtype in dbid order (the kind's own listing for 15 to
// 18 and 27); at most max(max, 128) keys per call.
template <class S>
int32_t db__type_next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor, int32_t max,
                           tbs_dbid_t *dbids, int32_t *count);
DB__BUILDS(db__type_next_objs);

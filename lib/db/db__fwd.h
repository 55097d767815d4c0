// Calls of record-layer modules into modules that are not built yet.  Each
// is declared here and refused by a stub in db__fwd_stubs.cpp; the module
// that builds one defines it and deletes its stub.
#pragma once

#include <cstdint>

#include "include/tbs_types.h"
#include "lib/db/db__build.h"
#include "lib/db/db__cursor.h"

// The entry points that the object records dispatch to by mtype, per kind
// module: create the kind's own records, delete them (non-zero: still in
// use), and list the objects of an mtype.
#define DB__KIND_MODULES(X)                                                              \
    X(vob) X(ns) X(elem) X(do) X(ver) X(hlink) X(bra) X(pool) X(type) X(replica) X(view) \
    X(activity) X(state) X(role) X(user) X(checkpoint) X(domain) X(component) X(folder) \
    X(project) X(tqx_activity) X(stream) X(timeline) X(baseline) X(legacy)

#define DB__KIND_DECLARE(m)                                                                   \
    template <class S>                                                                        \
    void db__##m##_kind_create(db_handle_t *h, tbs_dbid_t dbid, vob_mtype_t mtype,          \
                               tbs_dbid_t type_dbid);                                         \
    template <class S>                                                                        \
    int32_t db__##m##_kind_delete(db_handle_t *h, tbs_dbid_t dbid, vob_mtype_t mtype);       \
    template <class S>                                                                        \
    int32_t db__##m##_kind_next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor, \
                                     int32_t max, tbs_dbid_t *dbids, int32_t *count);
DB__KIND_MODULES(DB__KIND_DECLARE)
#undef DB__KIND_DECLARE

// Deletes every process variable of an object.
template <class S>
void db__process_delete_var_all(db_handle_t *h, tbs_dbid_t object);
DB__BUILDS(db__process_delete_var_all);
// 1 when level is at or above the VOB's stored ACL enforcement value.
template <class S>
int32_t db__vob_acl_enforced(db_handle_t *h, int32_t level);
DB__BUILDS(db__vob_acl_enforced);

// The VOB family's feature level (1 when the VOB records none; 0x7ffffffd
// when it cannot be read).
template <class S>
int32_t db__vob_get_family_fl(db_handle_t *h);
DB__BUILDS(db__vob_get_family_fl);

// Exported read calls of the VOB properties that the open asks (schema
// 80): the VOB's minimum client feature level and its ACL enforcement
// level.  Until the VOB properties are built: 5 and 0.
db_status_t db_vob_get_min_client_fl(db_handle_t *h, vob_feature_level_t *level);
db_status_t db_vob_get_acl_enforcement(db_handle_t *h, int32_t *level);

// The object records: the dbid of a well-known object (0: none), the
// objects of one mtype in batches, and an object's oid.
template <class S>
tbs_dbid_t db__obj_lookup_wk_obj(db_handle_t *h, int32_t index);
DB__BUILDS(db__obj_lookup_wk_obj);
template <class S>
int32_t db__obj_next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor, int32_t max,
                          tbs_dbid_t *dbids, int32_t *count);
DB__BUILDS(db__obj_next_objs);
template <class S>
void db__obj_dbid_to_oid(db_handle_t *h, tbs_dbid_t dbid, tbs_oid_t *oid);
DB__BUILDS(db__obj_dbid_to_oid);

// The call frame's exported data (db_this_call, db_debug_string).
#include "lib/db/db_frame.h"

// Calls of record-layer modules into each other, declared here so that no
// module header needs another's: each is defined by the module named.
//
// Among them the kind entry points db__<module>_kind_create / _delete /
// _next_objs and the type kinds' DB__TYPE_KIND_MODULES.
#pragma once

#include <cstdint>

#include "include/tbs_types.h"
#include "lib/db/core/db__build.h"
#include "lib/db/core/db__cursor.h"
#include "lib/db/core/db__src.h"
#include "lib/ks/credutl.h"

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

// The kind modules of the type kinds with records of their own (attribute,
// hyperlink, trigger, replica and activity types; policies and role maps):
// create and delete those records, and list the types of their mtypes.
#define DB__TYPE_KIND_MODULES(X) X(attype) X(hltype) X(trtype) X(replica_type) X(activity_type) X(security)
DB__TYPE_KIND_MODULES(DB__KIND_DECLARE)
#undef DB__KIND_DECLARE

// What the deletion of an object asks of other modules: whether it has
// hyperlink arrows, and the removal of its events, task links, attribute
// values and trigger attachments.
template <class S>
int32_t db__hlink_obj_has_arrows(db_handle_t *h, tbs_dbid_t object);
DB__BUILDS(db__hlink_obj_has_arrows);
template <class S>
void db__event_delete_obj(db_handle_t *h, tbs_dbid_t object);
DB__BUILDS(db__event_delete_obj);
template <class S>
void db__task_delete_obj_links(db_handle_t *h, tbs_dbid_t object);
DB__BUILDS(db__task_delete_obj_links);
template <class S>
void db__attr_drop_obj_attrs(db_handle_t *h, tbs_dbid_t object);
DB__BUILDS(db__attr_drop_obj_attrs);
template <class S>
void db__trtype_remove_obj(db_handle_t *h, tbs_dbid_t object);
DB__BUILDS(db__trtype_remove_obj);
// The permission check of an object (schema 80): *granted 1 when the
// credentials hold the wanted permissions for operation op (db__security.h;
// schema 54 refuses it).
template <class S>
void db__obj_check_permission_whole(db_handle_t *h, tbs_dbid_t object, int32_t op,
                                    const credutl_whole_credentials_t *creds, uint32_t wanted,
                                    int32_t *granted);
DB__BUILDS(db__obj_check_permission_whole);
// The labels of a label type, removed with the type (db__label.h).
template <class S>
void db__label_delete_type_labels(db_handle_t *h, tbs_dbid_t label_type);
DB__BUILDS(db__label_delete_type_labels);
// 1 and the value's first word when the object has an attribute of the
// type, else 0 (db__attr.h).
template <class S>
int32_t db__attr_get_first_word(db_handle_t *h, tbs_dbid_t object, tbs_dbid_t attr_type,
                                int32_t *word);
DB__BUILDS(db__attr_get_first_word);
// 1 when a checkpoint is protected by a label type another replica
// masters (db__checkpoint.h).
template <class S>
int32_t db__checkpoint_is_mod_master_blocked(db_handle_t *h, tbs_dbid_t dbid);
DB__BUILDS(db__checkpoint_is_mod_master_blocked);
// The branch's record follows its object's type (db__bra.h).
template <class S>
void db__bra_set_type(db_handle_t *h, tbs_dbid_t branch, tbs_dbid_t type);
DB__BUILDS(db__bra_set_type);
// Refiles the attribute values of a version just appended to its branch;
// 0 (db__attr.h).
template <class S>
int32_t db__attr_append_ver_to_bra(db_handle_t *h, tbs_dbid_t version);
DB__BUILDS(db__attr_append_ver_to_bra);
// References of a user object (db__user.h).
template <class S>
void db__user_add_ref(db_handle_t *h, tbs_dbid_t user);
DB__BUILDS(db__user_add_ref);
template <class S>
void db__user_drop_ref(db_handle_t *h, tbs_dbid_t user);
DB__BUILDS(db__user_drop_ref);

// Deletes every process variable of an object.
template <class S>
void db__process_delete_var_all(db_handle_t *h, tbs_dbid_t object);
DB__BUILDS(db__process_delete_var_all);
// 1 when the VOB's stored ACL enforcement value (db__vob.h) is at least
// level: the object library's reading (1 disabled, 2 and 3 enabled), so
// the database filters element and VOB events by ACLs from 2, where the
// library enforces them (policies and role maps it governs at every
// level, and so do the database's listing of them and its events).
template <class S>
int32_t db__vob_acl_enforced(db_handle_t *h, int32_t level);
DB__BUILD80_STUB54(db__vob_acl_enforced, DB__SRC_VOB);

// Exported reads of the VOB properties that the open asks (db6.h).
#include "lib/db/api/db6.h"

// The object records (db__obj.h): the dbid of a well-known object (0:
// none), the objects of one mtype in batches, and an object's oid.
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
#include "lib/db/api/db_frame.h"

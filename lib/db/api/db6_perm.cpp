#include "lib/db/api/db6_perm.h"

#include "lib/db/core/db__obj.h"
#include "lib/db/core/db__security.h"
#include "lib/db/api/db_frame.h"

namespace {

constexpr db_call_t R(const char *name) { return {name, DB_CALL_READ, 1, DB_SRC_DB6}; }
constexpr db_call_t U(const char *name) { return {name, DB_CALL_UPDATE, 1, DB_SRC_DB6}; }
constexpr db_call_t I(const char *name) { return {name, DB_CALL_ITER, 1, DB_SRC_DB6}; }

constexpr db_row_t kGetPerm{R("db_obj_get_permission"), DB__OPS(db__obj_get_permission)};
constexpr db_row_t kGetPermWhole{R("db_obj_get_permission_whole"),
                                 DB__OPS(db__obj_get_permission_whole)};
constexpr db_row_t kCheckPerm{R("db_obj_check_permission"), DB__OPS(db__obj_check_permission)};
constexpr db_row_t kCheckPermWhole{R("db_obj_check_permission_whole"),
                                   DB__OPS(db__obj_check_permission_whole)};
constexpr db_row_t kCreate{U("db_obj_create_with_security"),
                           DB__OPS(db__obj_create_obj_with_security)};
constexpr db_row_t kAssoc{U("db_obj_assoc_rolemap"), DB__OPS(db__obj_assoc_rolemap)};
constexpr db_row_t kGetRolemap{R("db_obj_get_rolemap"), DB__OPS(db__obj_get_rolemap)};
constexpr db_row_t kVisible{I("db_next_objs_visible"), DB__OPS(db__obj_next_objs_visible)};
constexpr db_row_t kVisibleWhole{I("db_next_objs_visible_whole"),
                                 DB__OPS(db__obj_next_objs_visible_whole)};
constexpr db_row_t kDefaultRolemap{{"db_obj_set_default_rolemap", DB_CALL_UPDATE, 1, DB_SRC_DB6},
                                   DB__OPS(db__obj_set_default_rolemap)};
constexpr db_row_t kPolicies{R("db_security_principal_get_policies"),
                             DB__OPS(db__security_principal_get_policies)};
constexpr db_row_t kPoliciesWhole{R("db_security_principal_get_policies_whole"),
                                  DB__OPS(db__security_principal_get_policies_whole)};
constexpr db_row_t kRolemaps{R("db_security_principal_get_rolemaps"),
                             DB__OPS(db__security_principal_get_rolemaps)};
constexpr db_row_t kRolemapsWhole{R("db_security_principal_get_rolemaps_whole"),
                                  DB__OPS(db__security_principal_get_rolemaps_whole)};
constexpr db_call_t kFreeList{"db_security_principal_free_list", DB_CALL_FREE, 0, DB_SRC_DB6};

// A role map the caller names: false when it has no effective ACL to
// associate (an unknown one unwinds to the caller's 8).
bool rolemap_usable(db_handle_t *h, tbs_dbid_t rolemap) {
    DB__BY_SCHEMA(h, db__obj_get_obj_mtype)(h, rolemap);
    return DB__BY_SCHEMA(h, db__security_rolemap_get_eacl)(h, rolemap) != 0;
}

template <class Op, class C>
db_status_t check(const db_row_t<Op> &row, db_handle_t *h, tbs_dbid_t obj, vob_op_t op,
                  const C *creds, tbs_acl_permission_set_t wanted, uint32_t *allowed) {
    return db__call(row.call, h, {obj}, [&] {
        int32_t granted = 0;
        row.of(h)(h, obj, op, creds, wanted, &granted);
        *allowed = granted ? 1 : 0;
        return db_status_t(0);
    });
}

template <class Op, class C>
db_status_t visible(const db_row_t<Op> &row, db_handle_t *h, vob_mtype_t mtype, int32_t *iter_h,
                    int32_t max, const C *creds, tbs_acl_permission_set_t wanted, tbs_dbid_t *out,
                    int32_t *count) {
    *count = 0;
    return db__iter_call(row.call, h, {}, iter_h, [&](db__cursor_t **c) {
        row.of(h)(h, mtype, c, max, creds, wanted, out, count);
    });
}

template <class Op, class C>
db_status_t principal(const db_row_t<Op> &row, db_handle_t *h, tbs_sid_acl_id_t who,
                      const C *creds, tbs_acl_permission_set_t wanted, tbs_boolean_t check,
                      db_dbid_array_t *list, uint32_t *count) {
    return db__call(row.call, h, {}, [&] {
        int32_t n = 0;
        row.of(h)(h, who, creds, wanted, check, list, &n);
        *count = uint32_t(n);
        return db_status_t(0);
    });
}

}  // namespace

db_status_t db_obj_get_permission(db_handle_t *h, tbs_dbid_t obj,
                                  const credutl_sid_credentials_t *creds,
                                  tbs_acl_permission_set_t *perms) {
    return db__run(kGetPerm, h, {obj}, obj, creds, perms);
}

db_status_t db_obj_get_permission_whole(db_handle_t *h, tbs_dbid_t obj,
                                        const credutl_whole_credentials_t *creds,
                                        tbs_acl_permission_set_t *perms) {
    return db__run(kGetPermWhole, h, {obj}, obj, creds, perms);
}

db_status_t db_obj_check_permission(db_handle_t *h, tbs_dbid_t obj, vob_op_t op,
                                    const credutl_sid_credentials_t *creds,
                                    tbs_acl_permission_set_t wanted, uint32_t *allowed) {
    return check(kCheckPerm, h, obj, op, creds, wanted, allowed);
}

db_status_t db_obj_check_permission_whole(db_handle_t *h, tbs_dbid_t obj, vob_op_t op,
                                          const credutl_whole_credentials_t *creds,
                                          tbs_acl_permission_set_t wanted, uint32_t *allowed) {
    return check(kCheckPermWhole, h, obj, op, creds, wanted, allowed);
}

db_status_t db_obj_create_with_security(db_handle_t *h, const tbs_oid_t *oid, vob_mtype_t mtype,
                                        const char *name, tbs_dbid_t type, tbs_dbid_t second,
                                        const tbs_fstat_db_t *fstat, tbs_dbid_t rolemap,
                                        tbs_dbid_t *object) {
    return db__call(kCreate.call, h, {type, second, rolemap}, [&] {
        // Schema 54 refuses before the name is looked at.
        if (h->schema == 54 || h->schema == 53) kCreate.op54(h, oid, mtype, name, type, second, fstat, 0, rolemap);
        if (name && *name && DB__BY_SCHEMA(h, db__obj_resolve_obj_name)(h, mtype, name, 0)) return db_status_t(17);
        if (rolemap && !rolemap_usable(h, rolemap)) return db_status_t(8);
        *object = kCreate.of(h)(h, oid, mtype, name, type, second, fstat, 0, rolemap);
        return db_status_t(0);
    });
}

db_status_t db_obj_assoc_rolemap(db_handle_t *h, tbs_dbid_t obj, tbs_dbid_t rolemap) {
    return db__call(kAssoc.call, h, {obj, rolemap}, [&] {
        if (!rolemap_usable(h, rolemap)) return db_status_t(8);
        kAssoc.of(h)(h, obj, rolemap);
        return db_status_t(0);
    });
}

db_status_t db_obj_get_rolemap(db_handle_t *h, tbs_dbid_t obj, tbs_dbid_t *rolemap) {
    return db__call(kGetRolemap.call, h, {obj}, [&] {
        *rolemap = kGetRolemap.of(h)(h, obj);
        return db_status_t(0);
    });
}

db_status_t db_next_objs_visible(db_handle_t *h, vob_mtype_t mtype, int32_t *iter_h, int32_t max,
                                 const credutl_sid_credentials_t *creds,
                                 tbs_acl_permission_set_t wanted, tbs_dbid_t *out, int32_t *count) {
    return visible(kVisible, h, mtype, iter_h, max, creds, wanted, out, count);
}

db_status_t db_next_objs_visible_whole(db_handle_t *h, vob_mtype_t mtype, int32_t *iter_h,
                                       int32_t max, const credutl_whole_credentials_t *creds,
                                       tbs_acl_permission_set_t wanted, tbs_dbid_t *out,
                                       int32_t *count) {
    return visible(kVisibleWhole, h, mtype, iter_h, max, creds, wanted, out, count);
}

db_status_t db_obj_set_default_rolemap(db_handle_t *h, vob_mtype_t mtype, int32_t *iter_h,
                                       int32_t *count) {
    *count = 0;
    return db__iter_call(kDefaultRolemap.call, h, {}, iter_h, [&](db__cursor_t **c) {
        kDefaultRolemap.of(h)(h, mtype, c, count);
    });
}

db_status_t db_security_principal_get_policies(db_handle_t *h, tbs_sid_acl_id_t who,
                                               const credutl_sid_credentials_t *creds,
                                               tbs_acl_permission_set_t wanted,
                                               tbs_boolean_t check, db_dbid_array_t *list,
                                               uint32_t *count) {
    return principal(kPolicies, h, who, creds, wanted, check, list, count);
}

db_status_t db_security_principal_get_policies_whole(db_handle_t *h, tbs_sid_acl_id_t who,
                                                     const credutl_whole_credentials_t *creds,
                                                     tbs_acl_permission_set_t wanted,
                                                     tbs_boolean_t check, db_dbid_array_t *list,
                                                     uint32_t *count) {
    return principal(kPoliciesWhole, h, who, creds, wanted, check, list, count);
}

db_status_t db_security_principal_get_rolemaps(db_handle_t *h, tbs_sid_acl_id_t who,
                                               const credutl_sid_credentials_t *creds,
                                               tbs_acl_permission_set_t wanted,
                                               tbs_boolean_t check, db_dbid_array_t *list,
                                               uint32_t *count) {
    return principal(kRolemaps, h, who, creds, wanted, check, list, count);
}

db_status_t db_security_principal_get_rolemaps_whole(db_handle_t *h, tbs_sid_acl_id_t who,
                                                     const credutl_whole_credentials_t *creds,
                                                     tbs_acl_permission_set_t wanted,
                                                     tbs_boolean_t check, db_dbid_array_t *list,
                                                     uint32_t *count) {
    return principal(kRolemapsWhole, h, who, creds, wanted, check, list, count);
}

db_status_t db_security_principal_free_list(db_handle_t *h, db_dbid_array_t list, int32_t) {
    return db__call(kFreeList, h, {}, [&] {
        DB__BY_SCHEMA(h, db__security_principal_free_list)(list);
        return db_status_t(0);
    });
}

#include "lib/db/api/db6_cred.h"

#include <initializer_list>
#include <type_traits>

#include "lib/db/core/db__obj.h"
#include "lib/db/api/db_frame.h"

namespace {

constexpr db_status_t kDenied = 17;

constexpr db_call_t R(const char *name) { return {name, DB_CALL_READ, 1, DB_SRC_DB6}; }
constexpr db_call_t Q(const char *name) { return {name, DB_CALL_QUICK, 1, DB_SRC_DB6}; }

constexpr db_call_t kName = R("db_obj_get_name_cred");
constexpr db_call_t kNameWhole = R("db_obj_get_name_whole_cred");
constexpr db_call_t kNameQuick = Q("db_obj_get_name_cred_quick");
constexpr db_call_t kNameWholeQuick = Q("db_obj_get_name_whole_cred_quick");
constexpr db_call_t kResolve = R("db_obj_resolve_name_cred");
constexpr db_call_t kResolveWhole = R("db_obj_resolve_name_whole_cred");
constexpr db_call_t kFstat = R("db_obj_get_fstat_db_cred");
constexpr db_call_t kFstatWhole = R("db_obj_get_fstat_db_whole_cred");

template <class C>
auto name_op(const db_handle_t *h) {
    if constexpr (std::is_same_v<C, credutl_sid_credentials_t>)
        return DB__BY_SCHEMA(h, db__obj_get_obj_name_cred);
    else
        return DB__BY_SCHEMA(h, db__obj_get_obj_name_whole_cred);
}
template <class C>
auto resolve_op(const db_handle_t *h) {
    if constexpr (std::is_same_v<C, credutl_sid_credentials_t>)
        return DB__BY_SCHEMA(h, db__obj_resolve_obj_name_cred);
    else
        return DB__BY_SCHEMA(h, db__obj_resolve_obj_name_whole_cred);
}
template <class C>
auto fstat_op(const db_handle_t *h) {
    if constexpr (std::is_same_v<C, credutl_sid_credentials_t>)
        return DB__BY_SCHEMA(h, db__obj_get_fstat_db_cred);
    else
        return DB__BY_SCHEMA(h, db__obj_get_fstat_db_whole_cred);
}

// The name calls: a buffer of len bytes (len must be above 0: the copy
// writes its last byte); 17 passes on, a name of len or more is 1.
template <class C>
db_status_t get_name(const db_call_t &c, std::initializer_list<tbs_dbid_t> in, db_handle_t *h,
                     tbs_dbid_t obj, tbs_dbid_t check, int32_t len, const C *creds,
                     tbs_acl_permission_set_t wanted, char *buffer) {
    return db__call_n(
        c, h, in.begin(), in.size(),
        [&] {
            int32_t length = 0;
            const int32_t st = name_op<C>(h)(h, obj, check, creds, wanted, buffer, len, &length);
            if (st == kDenied) return kDenied;
            return db_status_t(length >= len ? 1 : 0);
        },
        [&] { DB__REQUIRE(h, len > 0, DB_SRC_DB6); });
}

template <class C>
db_status_t resolve(const db_call_t &c, db_handle_t *h, vob_mtype_t mtype, const char *name,
                    const C *creds, tbs_acl_permission_set_t wanted, tbs_dbid_t *obj) {
    return db__call(c, h, {}, [&] {
        const int32_t compatible = db__obj_compat_mtype_on_resolve(h, mtype) == mtype;
        const int32_t st = resolve_op<C>(h)(h, mtype, name, creds, wanted, compatible, obj);
        if (st == kDenied) return kDenied;
        return db_status_t(*obj ? 0 : 2);
    });
}

template <class C>
db_status_t fstat(const db_call_t &c, db_handle_t *h, tbs_dbid_t obj, tbs_dbid_t check,
                  const C *creds, tbs_acl_permission_set_t wanted, tbs_fstat_db_t *out) {
    return db__call(c, h, {obj}, [&] {
        return db_status_t(fstat_op<C>(h)(h, obj, check, creds, wanted, out));
    });
}

}  // namespace

db_status_t db_obj_get_name_cred(db_handle_t *h, tbs_dbid_t obj, tbs_dbid_t check, int32_t len,
                                 const credutl_sid_credentials_t *creds,
                                 tbs_acl_permission_set_t wanted, char *buffer) {
    return get_name(kName, {}, h, obj, check, len, creds, wanted, buffer);
}

db_status_t db_obj_get_name_whole_cred(db_handle_t *h, tbs_dbid_t obj, tbs_dbid_t check,
                                       int32_t len, const credutl_whole_credentials_t *creds,
                                       tbs_acl_permission_set_t wanted, char *buffer) {
    return get_name(kNameWhole, {}, h, obj, check, len, creds, wanted, buffer);
}

db_status_t db_obj_get_name_cred_quick(db_handle_t *h, tbs_dbid_t obj, tbs_dbid_t check,
                                       int32_t len, const credutl_sid_credentials_t *creds,
                                       tbs_acl_permission_set_t wanted, char *buffer) {
    return get_name(kNameQuick, {obj}, h, obj, check, len, creds, wanted, buffer);
}

db_status_t db_obj_get_name_whole_cred_quick(db_handle_t *h, tbs_dbid_t obj, tbs_dbid_t check,
                                             int32_t len,
                                             const credutl_whole_credentials_t *creds,
                                             tbs_acl_permission_set_t wanted, char *buffer) {
    return get_name(kNameWholeQuick, {obj}, h, obj, check, len, creds, wanted, buffer);
}

db_status_t db_obj_resolve_name_cred(db_handle_t *h, vob_mtype_t mtype, const char *name,
                                     const credutl_sid_credentials_t *creds,
                                     tbs_acl_permission_set_t wanted, tbs_dbid_t *obj) {
    return resolve(kResolve, h, mtype, name, creds, wanted, obj);
}

db_status_t db_obj_resolve_name_whole_cred(db_handle_t *h, vob_mtype_t mtype, const char *name,
                                           const credutl_whole_credentials_t *creds,
                                           tbs_acl_permission_set_t wanted, tbs_dbid_t *obj) {
    return resolve(kResolveWhole, h, mtype, name, creds, wanted, obj);
}

db_status_t db_obj_get_fstat_db_cred(db_handle_t *h, tbs_dbid_t obj, tbs_dbid_t check,
                                     const credutl_sid_credentials_t *creds,
                                     tbs_acl_permission_set_t wanted, tbs_fstat_db_t *out) {
    return fstat(kFstat, h, obj, check, creds, wanted, out);
}

db_status_t db_obj_get_fstat_db_whole_cred(db_handle_t *h, tbs_dbid_t obj, tbs_dbid_t check,
                                           const credutl_whole_credentials_t *creds,
                                           tbs_acl_permission_set_t wanted, tbs_fstat_db_t *out) {
    return fstat(kFstatWhole, h, obj, check, creds, wanted, out);
}

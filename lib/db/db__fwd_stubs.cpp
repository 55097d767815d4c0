// Stubs of the calls into modules not built yet (db__fwd.h): each refuses
// the call as an internal error.
#include "lib/db/db__fwd.h"

#include "lib/db/db__src.h"

// The kind modules still unbuilt; a module that lands leaves this list.
#define DB__KIND_STUBBED(X)                                                              \
    X(vob) X(ns) X(elem) X(do) X(ver) X(hlink) X(bra) X(pool) X(type) X(replica) X(view) \
    X(activity) X(state) X(role) X(user) X(checkpoint) X(domain) X(component) X(folder) \
    X(project) X(tqx_activity) X(stream) X(timeline) X(baseline) X(legacy)

#define DB__KIND_STUB(m)                                                                       \
    template <class S>                                                                         \
    void db__##m##_kind_create(db_handle_t *h, tbs_dbid_t, vob_mtype_t, tbs_dbid_t) {         \
        db__err_internal(h, DB__SRC_FWD, __LINE__);                                            \
    }                                                                                          \
    template <class S>                                                                         \
    int32_t db__##m##_kind_delete(db_handle_t *h, tbs_dbid_t, vob_mtype_t) {                  \
        db__err_internal(h, DB__SRC_FWD, __LINE__);                                            \
    }                                                                                          \
    template <class S>                                                                         \
    int32_t db__##m##_kind_next_objs(db_handle_t *h, vob_mtype_t, db__cursor_t **, int32_t,   \
                                     tbs_dbid_t *, int32_t *) {                                \
        db__err_internal(h, DB__SRC_FWD, __LINE__);                                            \
    }                                                                                          \
    DB__INSTANTIATE(db__##m##_kind_create);                                                    \
    DB__INSTANTIATE(db__##m##_kind_delete);                                                    \
    DB__INSTANTIATE(db__##m##_kind_next_objs);
DB__KIND_STUBBED(DB__KIND_STUB)

template <class S>
void db__process_delete_var_all(db_handle_t *h, tbs_dbid_t) {
    db__err_internal(h, DB__SRC_FWD, __LINE__);
}
DB__INSTANTIATE(db__process_delete_var_all);

template <class S>
int32_t db__vob_acl_enforced(db_handle_t *h, int32_t) {
    db__err_internal(h, DB__SRC_FWD, __LINE__);
}
DB__INSTANTIATE(db__vob_acl_enforced);

// A database without VOB properties: the family level of a VOB that
// records none.
template <class S>
int32_t db__vob_get_family_fl(db_handle_t *) {
    return 1;
}
DB__INSTANTIATE(db__vob_get_family_fl);

namespace {
constexpr db_call_t kGetMinClientFl = {"db_vob_get_min_client_fl", DB_CALL_READ, 1};
constexpr db_call_t kGetAclEnforcement = {"db_vob_get_acl_enforcement", DB_CALL_READ, 1};
}  // namespace

db_status_t db_vob_get_min_client_fl(db_handle_t *h, vob_feature_level_t *level) {
    return db__call(kGetMinClientFl, h, {}, [&] {
        *level = 5;
        return db_status_t(0);
    });
}

db_status_t db_vob_get_acl_enforcement(db_handle_t *h, int32_t *level) {
    return db__call(kGetAclEnforcement, h, {}, [&] {
        *level = 0;
        return db_status_t(0);
    });
}

template <class S>
tbs_dbid_t db__obj_lookup_wk_obj(db_handle_t *h, int32_t) {
    db__err_internal(h, DB__SRC_FWD, __LINE__);
}
DB__INSTANTIATE(db__obj_lookup_wk_obj);

template <class S>
int32_t db__obj_next_objs(db_handle_t *h, vob_mtype_t, db__cursor_t **, int32_t, tbs_dbid_t *,
                          int32_t *) {
    db__err_internal(h, DB__SRC_FWD, __LINE__);
}
DB__INSTANTIATE(db__obj_next_objs);

template <class S>
void db__obj_dbid_to_oid(db_handle_t *h, tbs_dbid_t, tbs_oid_t *) {
    db__err_internal(h, DB__SRC_FWD, __LINE__);
}
DB__INSTANTIATE(db__obj_dbid_to_oid);

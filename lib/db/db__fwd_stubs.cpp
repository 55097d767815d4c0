// Stubs of the calls into modules not built yet (db__fwd.h): each refuses
// the call as an internal error.
#include "lib/db/db__fwd.h"

#include "lib/db/db__src.h"

// The kind modules still unbuilt; a module that lands leaves this list.
#define DB__KIND_STUBBED(X)                                                              \
    X(checkpoint)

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
// The type kinds with records of their own still unbuilt.
#define DB__TYPE_KIND_STUBBED(X) X(security)
DB__TYPE_KIND_STUBBED(DB__KIND_STUB)

// Nothing of these modules can exist before they land.
#define DB__NOTHING_TO_REMOVE(name)              \
    template <class S>                           \
    void name(db_handle_t *, tbs_dbid_t) {}      \
    DB__INSTANTIATE(name);
DB__NOTHING_TO_REMOVE(db__event_delete_obj)
DB__NOTHING_TO_REMOVE(db__task_delete_obj_links)
template <class S>
int32_t db__checkpoint_is_mod_master_blocked(db_handle_t *, tbs_dbid_t) {
    return 0;
}
DB__INSTANTIATE(db__checkpoint_is_mod_master_blocked);

#define DB__REFUSED(name, ...)                                        \
    template <class S>                                                \
    void name(db_handle_t *h, __VA_ARGS__) {                          \
        db__err_internal(h, DB__SRC_FWD, __LINE__);                   \
    }                                                                 \
    DB__INSTANTIATE(name);
DB__REFUSED(db__obj_check_permission_whole, tbs_dbid_t, int32_t, const credutl_whole_credentials_t *,
            uint32_t, int32_t *)


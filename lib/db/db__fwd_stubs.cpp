// Stubs of the calls into modules not built yet (db__fwd.h): each refuses
// the call as an internal error.
#include "lib/db/db__fwd.h"

#include "lib/db/db__src.h"

// The kind modules still unbuilt; a module that lands leaves this list
// (every kind module has landed).
#define DB__KIND_STUBBED(X)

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


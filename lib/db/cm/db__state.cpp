/*
 * Creates, deletes, lists and reference-counts state objects, each kept as one record found by its
 * dbid. The count decides whether a delete may go ahead, so whoever names a state must pair every
 * added reference with a drop.
 */
#include "lib/db/cm/db__state.h"

#include "lib/db/core/db__fwd.h"
#include "lib/db/core/db__kind.h"
#include "lib/db/core/db__obj.h"
#include "lib/db/core/db__ref.h"

namespace {

constexpr char kSrc[] = "lib/db/db__state";
constexpr vob_mtype_t kMtypeState = 30;

}  // namespace

template <class S>
void db__state_create_obj(db_handle_t *h, tbs_dbid_t state) {
    // Zeroed first, so a new state has no references and can be deleted until one is added.
    typename S::STATE_t r{};
    r.dbid = state;
    DB__CHECK(h, d_create_record(S::STATE, &r, &h->task, -1), kSrc);
}
DB__INSTANTIATE(db__state_create_obj);

template <class S>
int32_t db__state_delete_obj(db_handle_t *h, tbs_dbid_t state) {
    // The read leaves the state's record current for the delete below; no other lookup may come
    // between them.
    if (db__ref_read<S>(h, S::STATE_F::dbid, S::STATE_F::ref_count, state, kSrc, __LINE__) != 0)
        return 15;
    DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
    return 0;
}
DB__INSTANTIATE(db__state_delete_obj);

template <class S>
int32_t db__state_next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor, int32_t max,
                            tbs_dbid_t *dbids, int32_t *count) {
    // The type is checked just when a listing starts; later calls with the same cursor skip this
    // test.
    if (!*cursor) DB__REQUIRE(h, mtype == kMtypeState, kSrc);
    return db__obj_next_objs_util<S>(h, mtype, S::STATE_F::dbid, 0, cursor, max, dbids, count);
}
DB__INSTANTIATE(db__state_next_objs);

template <class S>
void db__state_add_ref(db_handle_t *h, tbs_dbid_t state) {
    db__ref_add<S>(h, S::STATE_F::dbid, S::STATE_F::ref_count, state, kSrc, __LINE__);
}
DB__INSTANTIATE(db__state_add_ref);

template <class S>
void db__state_drop_ref(db_handle_t *h, tbs_dbid_t state) {
    db__ref_drop<S>(h, S::STATE_F::dbid, S::STATE_F::ref_count, state, kSrc, __LINE__);
}
DB__INSTANTIATE(db__state_drop_ref);

// The registry's entries of states (30).
DB__KIND_ENTRIES(state, db__state_create_obj, db__state_delete_obj, db__state_next_objs)
DB__INSTANTIATE(db__state_kind_create);
DB__INSTANTIATE(db__state_kind_delete);
DB__INSTANTIATE(db__state_kind_next_objs);

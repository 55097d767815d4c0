/*
 * Stores baselines as one record each, holding ids of separately stored strings for two texts and
 * an encoded change set, while ownership lives in set membership rather than in a field. Calls
 * work on the engine's current record: a shared reader finds the baseline and leaves it current,
 * and later writes, owner lookups and deletes act on that position. Anything that may move the
 * position is followed by a new find. Replacing a string stores the new one first, rewrites the
 * record, and then deletes the old one.
 */
#include "lib/db/cm/db__baseline.h"

#include <cstring>

#include "lib/db/cm/db__entry_list.h"
#include "lib/db/core/db__fwd.h"
#include "lib/db/core/db__kind.h"
#include "lib/db/core/db__misc.h"
#include "lib/db/core/db__obj.h"
#include "lib/db/core/db__str.h"
#include "lib/db/cm/db__tree.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_set.h"
#include "lib/db/engine/dbe_status.h"

namespace {

constexpr const char *kSrc = DB__SRC_BASELINE;
constexpr vob_mtype_t kComponent = 35, kTimeline = 40;

// Leaves the baseline as the current record, which callers rely on for the write, delete or owner
// lookup that follows. The caller passes its own line so that a failure is reported there.
template <class S>
typename S::TQX_BASELINE_t read_baseline(db_handle_t *h, tbs_dbid_t baseline, int line) {
    db__misc_really_find_dbid<S>(h, S::TQX_BASELINE_F::dbid, baseline, kSrc, line);
    typename S::TQX_BASELINE_t r{};
    db__err_check(h, d_read_record(&r, &h->task, -1), kSrc, line);
    return r;
}

}  // namespace

template <class S>
void db__tqx_baseline_create_obj(db_handle_t *h, tbs_dbid_t baseline) {
    // All other fields start at zero, and no set is joined here: until an owner is set,
    // db__tqx_baseline_get_info fails for this baseline.
    typename S::TQX_BASELINE_t r{};
    r.dbid = baseline;
    DB__CHECK(h, d_create_record(S::TQX_BASELINE, &r, &h->task, -1), kSrc);
}
DB__INSTANTIATE80(db__tqx_baseline_create_obj);

template <class S>
void db__tqx_baseline_set_info(db_handle_t *h, tbs_dbid_t baseline,
                               const vob_tqx_baseline_info_t *info) {
    db__str_id_t t1 = db__str_store_ascii_str<S>(h, info->str1);
    db__str_id_t t2 = db__str_store_ascii_str<S>(h, info->str2);
    typename S::TQX_BASELINE_t r = read_baseline<S>(h, baseline, __LINE__);
    const db__str_id_t old1 = r.text1, old2 = r.text2;
    // Owner 0 leaves the memberships as they are; the texts are replaced either way.
    if (tbs_dbid_t owner = info->dbid) {
        // The kind of owner is found by lookup, and info->mtype is not consulted. With owner 7, a
        // timeline record of dbid 7 selects the timeline set; if there is none, 7 is taken as a
        // component.
        int32_t st = d_lookup_key(S::TQX_TIMELINE_F::dbid, &owner, &h->task, -1);
        if (st == DBE_OK) {
            db__tree_join<S>(h, S::TQX_TIMELINE_F::dbid, owner, S::SET_TIMELINE_BASELINES,
                             S::TQX_BASELINE_F::dbid, baseline);
        } else {
            // Only "not found" may fall through to the component; any other status is a real
            // engine error.
            if (st != DBE_NOT_FOUND) DB__CHECK(h, st, kSrc);
            db__tree_join<S>(h, S::TQX_COMPONENT_F::dbid, owner, S::SET_COMPONENT_BASELINES,
                             S::TQX_BASELINE_F::dbid, baseline);
        }
    }
    r.text1 = t1;
    r.text2 = t2;
    // The owner lookup and the join can leave another record current, and d_write_record would
    // then overwrite that one.
    db__misc_really_find_dbid<S>(h, S::TQX_BASELINE_F::dbid, baseline, kSrc, __LINE__);
    DB__CHECK(h, d_write_record(&r, &h->task, -1), kSrc);
    // Deleted only once the record no longer refers to them.
    db__str_delete_str<S>(h, old1);
    db__str_delete_str<S>(h, old2);
}
DB__INSTANTIATE80(db__tqx_baseline_set_info);

template <class S>
void db__tqx_baseline_get_info(db_handle_t *h, tbs_dbid_t baseline, vob_tqx_baseline_info_t *info) {
    typename S::TQX_BASELINE_t r = read_baseline<S>(h, baseline, __LINE__);
    *info = {};
    // The timeline is tried first, so it wins when the baseline is in both sets.
    if (tbs_dbid_t t = db__tree_owner<S>(h, S::SET_TIMELINE_BASELINES, S::TQX_TIMELINE_F::dbid)) {
        info->dbid = t;
        info->mtype = kTimeline;
    } else {
        // The search for a timeline owner may have moved the position, and d_find_owner starts
        // from the current record.
        db__misc_really_find_dbid<S>(h, S::TQX_BASELINE_F::dbid, baseline, kSrc, __LINE__);
        // A baseline of no owner fails here as the engine reports it.
        DB__CHECK(h, d_find_owner(S::SET_COMPONENT_BASELINES, &h->task, -1), kSrc);
        // Finding the owner made the component current, so its dbid can be read directly.
        DB__CHECK(h, d_read_field(S::TQX_COMPONENT_F::dbid, &info->dbid, &h->task, -1), kSrc);
        info->mtype = kComponent;
    }
    info->str1 = db__str_get_ascii_str<S>(h, r.text1);
    info->str2 = db__str_get_ascii_str<S>(h, r.text2);
}
DB__INSTANTIATE80(db__tqx_baseline_get_info);

template <class S>
void db__tqx_baseline_free_info(vob_tqx_baseline_info_t *info) {
    db__str_free_str<S>(&info->str1);
    db__str_free_str<S>(&info->str2);
}
DB__INSTANTIATE(db__tqx_baseline_free_info);

template <class S>
void db__tqx_baseline_set_changeset(db_handle_t *h, tbs_dbid_t baseline, int32_t count,
                                    const vob_checkpoint_cset_list_t *entries) {
    // A null array is accepted only together with count 0.
    DB__REQUIRE(h, count >= 0 && (count == 0 || entries), kSrc);
    db__str_id_t id = db__entry_list_store<S>(h, db__cset_encode(entries, count), kSrc, __LINE__);
    // The whole record is read after the string is stored, so the write below hits this baseline
    // and keeps its texts.
    typename S::TQX_BASELINE_t r = read_baseline<S>(h, baseline, __LINE__);
    db__str_id_t old = r.cset;
    r.cset = id;
    DB__CHECK(h, d_write_record(&r, &h->task, -1), kSrc);
    db__str_delete_str<S>(h, old);
}
DB__INSTANTIATE80(db__tqx_baseline_set_changeset);

template <class S>
void db__tqx_baseline_get_changeset(db_handle_t *h, tbs_dbid_t baseline, int32_t *count,
                                    vob_checkpoint_cset_list_t **entries) {
    typename S::TQX_BASELINE_t r = read_baseline<S>(h, baseline, __LINE__);
    db__cset_decode<S>(h, r.cset, count, entries, kSrc, __LINE__);
}
DB__INSTANTIATE80(db__tqx_baseline_get_changeset);

template <class S>
void db__tqx_baseline_free_changeset(vob_checkpoint_cset_list_t *entries) {
    stg_free(entries);
}
DB__INSTANTIATE(db__tqx_baseline_free_changeset);

template <class S>
void db__tqx_baseline_delete_obj(db_handle_t *h, tbs_dbid_t baseline) {
    // The string ids must be copied out first, since they are gone once the record is deleted.
    typename S::TQX_BASELINE_t r = read_baseline<S>(h, baseline, __LINE__);
    DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
    db__str_delete_str<S>(h, r.cset);
    db__str_delete_str<S>(h, r.text1);
    db__str_delete_str<S>(h, r.text2);
}
DB__INSTANTIATE80(db__tqx_baseline_delete_obj);

template <class S>
int32_t db__tqx_baseline_next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor,
                                   int32_t max, tbs_dbid_t *dbids, int32_t *count) {
    return db__obj_next_objs_util<S>(h, mtype, S::TQX_BASELINE_F::dbid, 0, cursor, max, dbids, count);
}
DB__INSTANTIATE80(db__tqx_baseline_next_objs);

// The registry's entries of baselines (41).
DB__KIND_ENTRIES_80(baseline, db__tqx_baseline_create_obj, db__tqx_baseline_delete_obj,
                    db__tqx_baseline_next_objs)
DB__INSTANTIATE(db__baseline_kind_create);
DB__INSTANTIATE(db__baseline_kind_delete);
DB__INSTANTIATE(db__baseline_kind_next_objs);

/*
 * Stores timelines as records whose entry list lives in a separate string, named by the record's
 * list id. Callers create the record first; the other operations look it up by dbid and fail if it
 * is missing. Membership of a stream is held in an engine set, not in the record, so setting and
 * getting the owner go through that set. Replacing the list or deleting the timeline also has to
 * release the string, and this happens after the record has stopped naming it.
 */
#include "lib/db/cm/db__timeline.h"

#include "lib/db/cm/db__entry_list.h"
#include "lib/db/core/db__fwd.h"
#include "lib/db/core/db__kind.h"
#include "lib/db/core/db__misc.h"
#include "lib/db/core/db__obj.h"
#include "lib/db/core/db__str.h"
#include "lib/db/cm/db__tree.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_set.h"

namespace {

constexpr const char *kSrc = DB__SRC_TIMELINE;
constexpr vob_mtype_t kTimeline = 40;

template <class S>
typename S::TQX_TIMELINE_t read_timeline(db_handle_t *h, tbs_dbid_t timeline, int line) {
    // Leaves the timeline current for the write or delete that follows in the callers. The line
    // passed in is the caller's, so an error is reported at the place of the call.
    db__misc_really_find_dbid<S>(h, S::TQX_TIMELINE_F::dbid, timeline, kSrc, line);
    typename S::TQX_TIMELINE_t r{};
    db__err_check(h, d_read_record(&r, &h->task, -1), kSrc, line);
    return r;
}

}  // namespace

template <class S>
void db__tqx_timeline_create_obj(db_handle_t *h, tbs_dbid_t timeline) {
    // The list id starts at 0 and stays so until db__tqx_timeline_set_baseline stores one.
    typename S::TQX_TIMELINE_t r{};
    r.dbid = timeline;
    DB__CHECK(h, d_create_record(S::TQX_TIMELINE, &r, &h->task, -1), kSrc);
}
DB__INSTANTIATE80(db__tqx_timeline_create_obj);

template <class S>
void db__tqx_timeline_set_info(db_handle_t *h, tbs_dbid_t timeline,
                               const vob_tqx_timeline_info_t *info) {
    typename S::TQX_TIMELINE_t r = read_timeline<S>(h, timeline, __LINE__);
    // An owner of 0 leaves the timeline's stream membership as it is.
    if (info->owner != 0)
        db__tree_join<S>(h, S::TQX_STREAM_F::dbid, info->owner, S::SET_STREAM_TIMELINES,
                         S::TQX_TIMELINE_F::dbid, timeline);
    // Joining works on stream and set records and can move the current position, so the timeline
    // is looked up again; otherwise the write could hit another record.
    db__misc_really_find_dbid<S>(h, S::TQX_TIMELINE_F::dbid, timeline, kSrc, __LINE__);
    DB__CHECK(h, d_write_record(&r, &h->task, -1), kSrc);
}
DB__INSTANTIATE80(db__tqx_timeline_set_info);

template <class S>
void db__tqx_timeline_get_info(db_handle_t *h, tbs_dbid_t timeline, vob_tqx_timeline_info_t *info) {
    db__misc_really_find_dbid<S>(h, S::TQX_TIMELINE_F::dbid, timeline, kSrc, __LINE__);
    // A timeline of no stream fails here as the engine reports it.
    DB__CHECK(h, d_find_owner(S::SET_STREAM_TIMELINES, &h->task, -1), kSrc);
    // Finding the owner makes the stream the current record, so the dbid read here is the stream's
    // and not the timeline's.
    DB__CHECK(h, d_read_field(S::TQX_STREAM_F::dbid, &info->owner, &h->task, -1), kSrc);
}
DB__INSTANTIATE80(db__tqx_timeline_get_info);

template <class S>
void db__tqx_timeline_set_baseline(db_handle_t *h, tbs_dbid_t timeline, int32_t count,
                                   const vob_timeline_t *entries) {
    // A null array is accepted only with a count of 0, which stores an empty list.
    DB__REQUIRE(h, count >= 0 && (count == 0 || entries), kSrc);
    // The new list is stored before the timeline is read, since storing a string can move the
    // current record and the write below needs the timeline current.
    db__str_id_t id = db__entry_list_store<S>(h, db__timeline_encode(entries, count), kSrc, __LINE__);
    typename S::TQX_TIMELINE_t r = read_timeline<S>(h, timeline, __LINE__);
    db__str_id_t old = r.list;
    r.list = id;
    DB__CHECK(h, d_write_record(&r, &h->task, -1), kSrc);
    // The old string goes last, once the record names the new one, so the record does not point at
    // a deleted string in between.
    db__str_delete_str<S>(h, old);
}
DB__INSTANTIATE80(db__tqx_timeline_set_baseline);

template <class S>
void db__tqx_timeline_get_baseline(db_handle_t *h, tbs_dbid_t timeline, int32_t *count,
                                   vob_timeline_t **entries) {
    typename S::TQX_TIMELINE_t r = read_timeline<S>(h, timeline, __LINE__);
    db__timeline_decode<S>(h, r.list, count, entries, kSrc, __LINE__);
}
DB__INSTANTIATE80(db__tqx_timeline_get_baseline);

template <class S>
void db__tqx_timeline_free_baseline(vob_timeline_t *entries) {
    // Takes the array that db__tqx_timeline_get_baseline handed out.
    stg_free(entries);
}
DB__INSTANTIATE(db__tqx_timeline_free_baseline);

template <class S>
void db__tqx_timeline_delete_obj(db_handle_t *h, tbs_dbid_t timeline) {
    // Read before the delete because the list id is needed afterwards to release the string.
    typename S::TQX_TIMELINE_t r = read_timeline<S>(h, timeline, __LINE__);
    DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
    db__str_delete_str<S>(h, r.list);
    db__process_delete_var_all<S>(h, timeline);
}
DB__INSTANTIATE80(db__tqx_timeline_delete_obj);

template <class S>
int32_t db__tqx_timeline_next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor,
                                   int32_t max, tbs_dbid_t *dbids, int32_t *count) {
    // The type is checked only when a walk starts; a call that continues one relies on the cursor
    // already made.
    if (!*cursor) DB__REQUIRE(h, mtype == kTimeline, kSrc);
    return db__obj_next_objs_util<S>(h, mtype, S::TQX_TIMELINE_F::dbid, 0, cursor, max, dbids, count);
}
DB__INSTANTIATE80(db__tqx_timeline_next_objs);

// The registry's entries of timelines (40).
DB__KIND_ENTRIES_80(timeline, db__tqx_timeline_create_obj, db__tqx_timeline_delete_obj,
                    db__tqx_timeline_next_objs)
DB__INSTANTIATE(db__timeline_kind_create);
// The registry entries are built for both schemas, while the timeline operations above that touch
// records have bodies for schema 80 only.
DB__INSTANTIATE(db__timeline_kind_delete);
DB__INSTANTIATE(db__timeline_kind_next_objs);

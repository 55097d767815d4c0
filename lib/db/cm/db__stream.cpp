/*
 * Maintains streams as a tree: a stream hangs under another stream or a project, or in a project's
 * separate set of templates, and owns activities, timelines and child streams as set members. The
 * engine works on a current record and current set owners, so functions find their stream first
 * and find it again after a step that may have moved away. Paged listings keep their place in a
 * cursor between calls, mostly through the shared tree helpers. The yes-or-no queries count set
 * members or look inside stored timeline lists.
 */
#include "lib/db/cm/db__stream.h"

#include <cstring>
#include <vector>

#include "lib/db/core/db__fwd.h"
#include "lib/db/core/db__kind.h"
#include "lib/db/core/db__misc.h"
#include "lib/db/core/db__str.h"
#include "lib/db/cm/db__tree.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_set.h"
#include "lib/db/engine/dbe_status.h"

namespace {

constexpr const char *kSrc = DB__SRC_STREAM;
constexpr vob_mtype_t kProject = 37, kStream = 39;
constexpr int32_t kTimelineObject = 3;  // a timeline entry that refers to an object
constexpr int32_t kTimelineEntry = 16;  // {value 8, kind 4, dbid 4}

bool ended(int32_t st) { return st == DBE_NOT_FOUND || st == DBE_END_OF_SET; }

// Returns a copy of the record and leaves the stream current, so a caller may write or delete at
// once if it does nothing else in between. The line is the caller's, so a failure is reported at
// the place that asked.
template <class S>
typename S::TQX_STREAM_t read_stream(db_handle_t *h, tbs_dbid_t stream, int line) {
    db__misc_really_find_dbid<S>(h, S::TQX_STREAM_F::dbid, stream, kSrc, line);
    typename S::TQX_STREAM_t r{};
    db__err_check(h, d_read_record(&r, &h->task, -1), kSrc, line);
    return r;
}

template <class S>
void find_stream(db_handle_t *h, tbs_dbid_t stream) {
    db__misc_really_find_dbid<S>(h, S::TQX_STREAM_F::dbid, stream, kSrc, __LINE__);
}

// owner_key says which record type owner is, which lets streams and projects both serve as
// parents.
template <class S>
void join(db_handle_t *h, tbs_dbid_t stream, int32_t owner_key, tbs_dbid_t owner, int32_t set) {
    db__tree_join<S>(h, owner_key, owner, set, S::TQX_STREAM_F::dbid, stream);
}

template <class S>
int32_t member_count(db_handle_t *h, tbs_dbid_t stream, int32_t set) {
    // The count belongs to the set's current owner, so the stream is made current and then owner;
    // otherwise the members of some other stream would be counted.
    find_stream<S>(h, stream);
    DB__CHECK(h, d_current_to_owner(set, &h->task, -1), kSrc);
    int32_t n = 0;
    DB__CHECK(h, d_member_count(set, &n, &h->task, -1), kSrc);
    return n;
}

// Pairs a set with the dbid field of its member records. Any set not tested here is taken to hold
// activities, so a set with other members needs its own line.
template <class S>
db__tree_set_t set_of(int32_t set) {
    if (set == S::SET_STREAM_CHILDREN) return {set, S::TQX_STREAM_F::dbid};
    if (set == S::SET_STREAM_TIMELINES) return {set, S::TQX_TIMELINE_F::dbid};
    return {set, S::TQX_ACTIVITY_F::dbid};
}

}  // namespace

template <class S>
void db__tqx_stream_create_obj(db_handle_t *h, tbs_dbid_t stream) {
    // The new stream has no parent yet; db__tqx_stream_set_info or its template variant joins it
    // to one.
    typename S::TQX_STREAM_t r{};
    r.dbid = stream;
    DB__CHECK(h, d_create_record(S::TQX_STREAM, &r, &h->task, -1), kSrc);
}
DB__INSTANTIATE80(db__tqx_stream_create_obj);

template <class S>
void db__tqx_stream_set_info(db_handle_t *h, tbs_dbid_t stream, const vob_tqx_stream_info_t *info) {
    typename S::TQX_STREAM_t r = read_stream<S>(h, stream, __LINE__);
    db__str_id_t old = 0;
    // A null name leaves the stored name alone, just as a dbid of 0 below leaves the parent alone.
    bool named = info->name != nullptr;
    if (named) {
        db__str_id_t id = db__str_store_ascii_str<S>(h, info->name);
        old = r.name;
        r.name = id;
    }
    if (info->dbid != 0) {
        tbs_dbid_t parent = info->dbid;
        // The caller does not say what kind of parent it gives: a dbid found among the streams is
        // a parent stream, and one not found there is treated as a project.
        int32_t st = d_lookup_key(S::TQX_STREAM_F::dbid, &parent, &h->task, -1);
        if (st == DBE_OK) {
            // A stream under itself or one of its descendants would make a
            // cycle that the walks up and down the tree could not leave.
            DB__REQUIRE(h, !db__tree_is_ancestor<S>(h, S::TQX_STREAM_F::dbid, S::SET_STREAM_CHILDREN,
                                                    stream, parent),
                        kSrc);
            join<S>(h, stream, S::TQX_STREAM_F::dbid, parent, S::SET_STREAM_CHILDREN);
        } else {
            if (st != DBE_NOT_FOUND) DB__CHECK(h, st, kSrc);
            join<S>(h, stream, S::TQX_PROJECT_F::dbid, parent, S::SET_PROJECT_STREAMS);
        }
    }
    // Storing the string and joining the parent may have made other records current, and the write
    // goes to the current one.
    find_stream<S>(h, stream);
    DB__CHECK(h, d_write_record(&r, &h->task, -1), kSrc);
    // Deleted after the record has been written with the new name, so the stored record does not
    // point to a deleted string.
    if (named) db__str_delete_str<S>(h, old);
}
DB__INSTANTIATE80(db__tqx_stream_set_info);

template <class S>
void db__tqx_stream_template_set_info(db_handle_t *h, tbs_dbid_t stream,
                                      const vob_tqx_stream_info_t *info) {
    vob_tqx_stream_info_t named = *info;
    // With the parent cleared in this copy, the call below changes just the name; otherwise it
    // would join the stream to the project's ordinary streams.
    named.dbid = 0;
    db__tqx_stream_set_info<S>(h, stream, &named);
    join<S>(h, stream, S::TQX_PROJECT_F::dbid, info->dbid, S::SET_PROJECT_STREAM_TEMPLATES);
}
DB__INSTANTIATE80(db__tqx_stream_template_set_info);

template <class S>
void db__tqx_stream_get_info(db_handle_t *h, tbs_dbid_t stream, vob_tqx_stream_info_t *info) {
    typename S::TQX_STREAM_t r = read_stream<S>(h, stream, __LINE__);
    *info = {};
    // Tries the possible parents in turn: a stream, then a project through its templates, then a
    // project through its ordinary streams. An owner of 0 means the stream is not in that set.
    if (tbs_dbid_t p = db__tree_owner<S>(h, S::SET_STREAM_CHILDREN, S::TQX_STREAM_F::dbid)) {
        *info = {nullptr, p, kStream, 0};
    } else {
        // The owner lookup may have left another record current, so the stream is found again
        // before the next set is tried.
        find_stream<S>(h, stream);
        // This is the one case in which the last field of info is set to 1.
        if (tbs_dbid_t t = db__tree_owner<S>(h, S::SET_PROJECT_STREAM_TEMPLATES, S::TQX_PROJECT_F::dbid)) {
            *info = {nullptr, t, kProject, 1};
        } else {
            find_stream<S>(h, stream);
            // A stream with no parent at all fails here as the engine reports it.
            DB__CHECK(h, d_find_owner(S::SET_PROJECT_STREAMS, &h->task, -1), kSrc);
            tbs_dbid_t p2 = 0;
            DB__CHECK(h, d_read_field(S::TQX_PROJECT_F::dbid, &p2, &h->task, -1), kSrc);
            *info = {nullptr, p2, kProject, 0};
        }
    }
    // Filled last because the assignments above replace the whole structure, name included. The
    // string is released by db__tqx_stream_free_info.
    info->name = r.name ? db__str_get_ascii_str<S>(h, r.name) : nullptr;
}
DB__INSTANTIATE80(db__tqx_stream_get_info);

template <class S>
void db__tqx_stream_free_info(vob_tqx_stream_info_t *info) {
    db__str_free_str<S>(&info->name);
}
DB__INSTANTIATE(db__tqx_stream_free_info);

template <class S>
void db__tqx_stream_delete_obj(db_handle_t *h, tbs_dbid_t stream) {
    // The copy keeps the name's id, which is still needed once the record is gone.
    typename S::TQX_STREAM_t r = read_stream<S>(h, stream, __LINE__);
    DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
    db__str_delete_str<S>(h, r.name);
    db__process_delete_var_all<S>(h, stream);
}
DB__INSTANTIATE80(db__tqx_stream_delete_obj);

template <class S>
int32_t db__tqx_stream_get_all_streams(db_handle_t *h, db__cursor_t **cursor, int32_t max,
                                       tbs_dbid_t *dbids, int32_t *count) {
    // Templates included, as the listing call gives them.
    return db__tree_all<S>(h, S::TQX_STREAM_F::dbid, 0, kStream, cursor, max, dbids, count);
}
DB__INSTANTIATE80(db__tqx_stream_get_all_streams);

template <class S>
int32_t db__tqx_stream_next_objs(db_handle_t *h, vob_mtype_t, db__cursor_t **cursor, int32_t max,
                                 tbs_dbid_t *dbids, int32_t *count) {
    // The type argument is not looked at; the listing gives streams whatever is passed.
    return db__tqx_stream_get_all_streams<S>(h, cursor, max, dbids, count);
}
DB__INSTANTIATE80(db__tqx_stream_next_objs);

// Stamps out listings that differ just in the set they read; set_of supplies the matching member
// key.
#define DB__STREAM_ONE_LEVEL(name, set)                                                          \
    template <class S>                                                                           \
    int32_t name(db_handle_t *h, tbs_dbid_t stream, db__cursor_t **cursor, int32_t max,          \
                 tbs_dbid_t *dbids, int32_t *count) {                                            \
        return db__tree_one_level<S>(h, S::TQX_STREAM_F::dbid, stream, set_of<S>(S::set), cursor, \
                                     max, dbids, count);                                         \
    }                                                                                            \
    DB__INSTANTIATE80(name);
DB__STREAM_ONE_LEVEL(db__tqx_stream_get_child_streams, SET_STREAM_CHILDREN)
DB__STREAM_ONE_LEVEL(db__tqx_stream_get_child_activities, SET_STREAM_ACTIVITIES)
DB__STREAM_ONE_LEVEL(db__tqx_stream_get_child_timelines, SET_STREAM_TIMELINES)
#undef DB__STREAM_ONE_LEVEL

template <class S>
int32_t db__tqx_stream_get_child_activities_with_modcount(db_handle_t *h, tbs_dbid_t stream,
                                                          db__cursor_t **cursor, int32_t max,
                                                          vob_tqx_activity_modcount_t *out,
                                                          int32_t *count) {
    // A negative max becomes an empty buffer instead of a huge size after the conversion.
    std::vector<tbs_dbid_t> dbids(size_t(max > 0 ? max : 0));
    int32_t r = db__tree_one_level<S>(h, S::TQX_STREAM_F::dbid, stream,
                                      set_of<S>(S::SET_STREAM_ACTIVITIES), cursor, max, dbids.data(),
                                      count);
    // Runs over the finished page of dbids, since each lookup makes a different record current.
    for (int32_t i = 0; i < *count; ++i) {
        db__misc_really_find_dbid<S>(h, S::TQX_ACTIVITY_F::dbid, dbids[size_t(i)], kSrc, __LINE__);
        typename S::TQX_ACTIVITY_t a{};
        DB__CHECK(h, d_read_record(&a, &h->task, -1), kSrc);
        out[i] = {a.dbid, a.cset_count};
    }
    return r;
}
DB__INSTANTIATE80(db__tqx_stream_get_child_activities_with_modcount);

template <class S>
int32_t db__tqx_stream_get_child_streams_rec(db_handle_t *h, tbs_dbid_t stream,
                                             db__cursor_t **cursor, int32_t max, tbs_dbid_t *dbids,
                                             int32_t *count) {
    return db__tree_rec_nodes<S>(h, S::TQX_STREAM_F::dbid, S::SET_STREAM_CHILDREN, stream, cursor,
                                 max, dbids, count);
}
DB__INSTANTIATE80(db__tqx_stream_get_child_streams_rec);

template <class S>
int32_t db__tqx_stream_get_child_activities_rec(db_handle_t *h, tbs_dbid_t stream,
                                                db__cursor_t **cursor, int32_t max,
                                                tbs_dbid_t *dbids, int32_t *count) {
    // Two sets work together: the child streams give the way down, and the activity set gives the
    // items to list.
    return db__tree_rec_items<S>(h, S::TQX_STREAM_F::dbid, S::SET_STREAM_CHILDREN,
                                 set_of<S>(S::SET_STREAM_ACTIVITIES), stream, cursor, max, dbids,
                                 count);
}
DB__INSTANTIATE80(db__tqx_stream_get_child_activities_rec);

template <class S>
int32_t db__tqx_stream_get_views(db_handle_t *h, tbs_dbid_t stream, db__cursor_t **cursor,
                                 int32_t max, tbs_dbid_t *dbids, int32_t *count) {
    *count = 0;
    if (!*cursor) {
        *cursor = db__cursor_create(h, nullptr);
        *db__cursor_state<db__tree_cursor_t>(*cursor) = {0, 0, stream, 0, 0};
    }
    // Borrows the tree cursor's state: visited holds the stream throughout and last the view
    // returned most recently, 0 at first.
    db__tree_cursor_t *s = db__cursor_state<db__tree_cursor_t>(*cursor);
    struct pair {
        tbs_dbid_t stream, view;
    } at{s->visited, s->last};
    // Positions on the last view returned, and the loop steps past it. For stream 12 with views 4
    // and 9 and max 1, the calls look up (12,0), (12,4) and (12,9), returning 4, then 9, then
    // nothing.
    int32_t st = d_lookup_key(S::VIEW_F::by_stream, &at, &h->task, -1);
    if (!ended(st)) DB__CHECK(h, st, kSrc);
    bool done = false;
    while (*count < max) {
        st = d_next_key(S::VIEW_F::by_stream, &h->task, -1);
        if (ended(st)) {
            done = true;
            break;
        }
        DB__CHECK(h, st, kSrc);
        pair k{};
        DB__CHECK(h, d_read_key(&k, &h->task), kSrc);
        // Keys are ordered by stream first, so a different stream means that this one's views are
        // finished.
        if (k.stream != s->visited) {
            done = true;
            break;
        }
        s->last = k.view;
        dbids[(*count)++] = k.view;
    }
    // When the page is exactly full the cursor stays open, and the end is noticed by the next
    // call. The state behind s must not be used once the cursor is closed.
    if (done || *count < max) db__cursor_close(h, cursor);
    return 0;
}
DB__INSTANTIATE80(db__tqx_stream_get_views);

template <class S>
void db__tqx_stream_has_child_activities(db_handle_t *h, tbs_dbid_t stream, int32_t *answer) {
    *answer = member_count<S>(h, stream, S::SET_STREAM_ACTIVITIES) != 0;
}
DB__INSTANTIATE80(db__tqx_stream_has_child_activities);

template <class S>
void db__tqx_stream_has_child_streams(db_handle_t *h, tbs_dbid_t stream, int32_t *answer) {
    *answer = member_count<S>(h, stream, S::SET_STREAM_CHILDREN) != 0;
}
DB__INSTANTIATE80(db__tqx_stream_has_child_streams);

// Answers 1 when some timeline of the stream has an entry that refers to an object. Having
// timelines is not enough.
template <class S>
void db__tqx_stream_has_child_baselines(db_handle_t *h, tbs_dbid_t stream, int32_t *answer) {
    *answer = 0;
    find_stream<S>(h, stream);
    DB__CHECK(h, d_current_to_owner(S::SET_STREAM_TIMELINES, &h->task, -1), kSrc);
    int32_t st = d_first_member(S::SET_STREAM_TIMELINES, &h->task, -1);
    // The list ids are gathered before any string is read, because reading a string could move the
    // engine away from the member the walk stands on.
    std::vector<db__str_id_t> lists;
    for (; st == DBE_OK; st = d_next_member(S::SET_STREAM_TIMELINES, &h->task, -1)) {
        db__str_id_t list = 0;
        DB__CHECK(h, d_read_field(S::TQX_TIMELINE_F::list, &list, &h->task, -1), kSrc);
        lists.push_back(list);
    }
    // The loop stops on any status but success; the end of the set is the normal one, also for a
    // stream without timelines, and the rest are errors.
    if (st != DBE_END_OF_SET) DB__CHECK(h, st, kSrc);
    for (db__str_id_t list : lists) {
        char *bytes = nullptr;
        int32_t len = 0;
        db__str_get_str<S>(h, list, &bytes, &len);
        // A stored list is whole entries; anything else is damage.
        bool sound = len % kTimelineEntry == 0;
        // The kind lies 8 bytes into each entry, so a list of 48 bytes is tested at offsets 8, 24
        // and 40. The search stops at the first match.
        for (int32_t at = 0; sound && at < len && !*answer; at += kTimelineEntry) {
            int32_t kind = 0;
            std::memcpy(&kind, bytes + at + 8, sizeof kind);
            if (kind == kTimelineObject) *answer = 1;
        }
        // Freed before the check below, so a damaged list does not leave its buffer allocated.
        db__str_free_str<S>(&bytes);
        DB__REQUIRE(h, sound, kSrc);
        if (*answer) return;
    }
}
DB__INSTANTIATE80(db__tqx_stream_has_child_baselines);

template <class S>
void db__tqx_stream_has_child_objs(db_handle_t *h, tbs_dbid_t stream, int32_t *answer) {
    // Each query sets answer to 0 or 1, and the next one runs just while it is 0. The two that
    // merely count members come before the one that reads stored lists.
    db__tqx_stream_has_child_activities<S>(h, stream, answer);
    if (!*answer) db__tqx_stream_has_child_streams<S>(h, stream, answer);
    if (!*answer) db__tqx_stream_has_child_baselines<S>(h, stream, answer);
}
DB__INSTANTIATE80(db__tqx_stream_has_child_objs);

template <class S>
void db__tqx_stream_get_project(db_handle_t *h, tbs_dbid_t stream, tbs_dbid_t *project) {
    find_stream<S>(h, stream);
    // A template belongs directly to its project, so no climb is needed.
    if (tbs_dbid_t t = db__tree_owner<S>(h, S::SET_PROJECT_STREAM_TEMPLATES, S::TQX_PROJECT_F::dbid)) {
        *project = t;
        return;
    }
    // Up the parent streams; a stream met twice is a stored cycle.
    std::vector<tbs_dbid_t> seen;
    for (tbs_dbid_t at = stream;;) {
        for (tbs_dbid_t d : seen) DB__REQUIRE(h, d != at, kSrc);
        seen.push_back(at);
        find_stream<S>(h, at);
        // Asks whether this stream hangs directly under a project; the end-of-set status means it
        // does not, and the climb goes on.
        int32_t st = d_test_connected(S::SET_PROJECT_STREAMS, &h->task, -1);
        if (st == DBE_OK) break;
        if (st != DBE_END_OF_SET) DB__CHECK(h, st, kSrc);
        // Makes the parent stream current so that its dbid can be read into at. With stream 30
        // under 20 under 10, at takes the values 30, 20 and 10. A stream with neither kind of
        // parent fails here.
        DB__CHECK(h, d_find_owner(S::SET_STREAM_CHILDREN, &h->task, -1), kSrc);
        DB__CHECK(h, d_read_field(S::TQX_STREAM_F::dbid, &at, &h->task, -1), kSrc);
    }
    // The topmost stream is still current from the last round, so its owner in this set is the
    // project.
    DB__CHECK(h, d_find_owner(S::SET_PROJECT_STREAMS, &h->task, -1), kSrc);
    DB__CHECK(h, d_read_field(S::TQX_PROJECT_F::dbid, project, &h->task, -1), kSrc);
}
DB__INSTANTIATE80(db__tqx_stream_get_project);

template <class S>
void db__tqx_stream_set_legacy_info(db_handle_t *h, tbs_dbid_t stream, tbs_dbid_t activity_folder,
                                    tbs_dbid_t stream_folder, tbs_dbid_t timeline_folder) {
    // Nothing between this read and the write moves the current record, so the stream need not be
    // found again as in db__tqx_stream_set_info.
    typename S::TQX_STREAM_t r = read_stream<S>(h, stream, __LINE__);
    r.activity_folder = activity_folder;
    r.stream_folder = stream_folder;
    r.timeline_folder = timeline_folder;
    DB__CHECK(h, d_write_record(&r, &h->task, -1), kSrc);
}
DB__INSTANTIATE80(db__tqx_stream_set_legacy_info);

// The outputs come as timeline, activity, stream, while the setter takes activity, stream,
// timeline. All have the same type, so a mix-up would compile.
template <class S>
void db__tqx_stream_get_legacy_info(db_handle_t *h, tbs_dbid_t stream, tbs_dbid_t *timeline_folder,
                                    tbs_dbid_t *activity_folder, tbs_dbid_t *stream_folder) {
    typename S::TQX_STREAM_t r = read_stream<S>(h, stream, __LINE__);
    *timeline_folder = r.timeline_folder;
    *activity_folder = r.activity_folder;
    *stream_folder = r.stream_folder;
}
DB__INSTANTIATE80(db__tqx_stream_get_legacy_info);

// The registry's entries of streams (39).
DB__KIND_ENTRIES_80(stream, db__tqx_stream_create_obj, db__tqx_stream_delete_obj,
                    db__tqx_stream_next_objs)
DB__INSTANTIATE(db__stream_kind_create);
DB__INSTANTIATE(db__stream_kind_delete);
DB__INSTANTIATE(db__stream_kind_next_objs);

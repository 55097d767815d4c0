/*
 * Exports the change-management side of activities (info, change count, changeset) and the
 * association of views with activities or streams. Most calls are a constant row plus a thin
 * function, which a macro generates where the argument shape is the common one. Adapters in the
 * unnamed namespace cover the places where the record code differs from the exported call in
 * argument order, integer type or element type. Frees bypass the rows and hand both schemas'
 * functions to free_call.
 */
#include "lib/db/api/db6_cm_activity.h"

#include <vector>

#include "lib/db/api/db6_tqx.h"
#include "lib/db/cm/db__activity.h"
#include "lib/db/core/db__view.h"

namespace {

using namespace db6_tqx;

// S selects nothing here: the schema is fixed by the _80 name in the body. set_count<S54> would
// compile and still run schema-80 code, which is why kSetCount pairs this with set_count_54. The
// count is stored as unsigned, so -1 is stored as 4294967295.
template <class S>
void set_count(db_handle_t *h, tbs_dbid_t activity, int32_t count) {
    uint32_t n = uint32_t(count);
    db__tqx_activity_access_cset_count_80(h, activity, 1, &n);
}
template <class S>
void set_count_54(db_handle_t *h, tbs_dbid_t activity, int32_t count) {
    uint32_t n = uint32_t(count);
    db__tqx_activity_access_cset_count_54(h, activity, 1, &n);
}

// Read, add one, store: one update transaction, nothing in between.
template <class S>
void increment(db_handle_t *h, tbs_dbid_t activity, int32_t *count) {
    uint32_t n = 0;
    // One record function does both directions: 0 as the third argument reads the count into n, 1
    // stores n. With 4 stored, n becomes 5, and 5 is both stored and returned. At 4294967295 the
    // addition wraps to 0.
    DB__BY_SCHEMA(h, db__tqx_activity_access_cset_count)(h, activity, 0, &n);
    ++n;
    DB__BY_SCHEMA(h, db__tqx_activity_access_cset_count)(h, activity, 1, &n);
    *count = int32_t(n);
}

// Swaps the last two arguments: the exported call has the count before the entries, the record
// function the entries before the count.
template <class S>
void set_changeset(db_handle_t *h, tbs_dbid_t activity, int32_t count, const vob_timeline_t *entries) {
    DB__BY_SCHEMA(h, db__tqx_activity_set_changeset)(h, activity, entries, count);
}

// The record code's pairs as the wire's {dbid, word}.
template <auto Op>
int32_t assocs(db_handle_t *h, db__cursor_t **c, int32_t max, vob_tqx_view_assoc_t *out,
               int32_t *count) {
    // The record code fills its own pair type, so the step needs a buffer of max pairs. A negative
    // max gives an empty buffer instead of a huge size, though Op still receives max unchanged.
    std::vector<db__view_assoc_t> pairs(size_t(max > 0 ? max : 0));
    const int32_t r = Op(h, c, max, pairs.data(), count);
    // *count bounds both arrays, so Op must set it on every return and never above max. A pair
    // with view 7 and other 40 becomes {7, 40}: the view comes first, then its activity or stream.
    for (int32_t i = 0; i < *count; ++i) out[i] = {pairs[size_t(i)].view, pairs[size_t(i)].other};
    // The result goes back unchanged, so the frame sees what the bare record function would have
    // given it.
    return r;
}

constexpr db_row_t kGetInfo{R("db_tqx_activity_get_info"), DB__OPS(db__tqx_activity_get_info)};
// A description without functions, since free_call is given the two schema functions at the call
// itself.
constexpr db_call_t kFreeInfo = F("db_tqx_activity_free_info");
constexpr db_row_t kSetInfo{U("db_tqx_activity_set_info"), DB__OPS(db__tqx_activity_set_info)};
constexpr db_row_t kSetCount{U("db_tqx_activity_cset_set_count"), &set_count<S80>, &set_count_54<S54>};
constexpr db_row_t kIncrement{U("db_tqx_activity_increment_cset_count"), &increment<S80>,
                              &increment<S54>};
constexpr db_row_t kSetCset{U("db_tqx_activity_set_changeset"), &set_changeset<S80>,
                            &set_changeset<S54>};
constexpr db_row_t kGetCset{R("db_tqx_activity_get_changeset"), DB__OPS(db__tqx_activity_get_changeset)};
constexpr db_call_t kFreeCset = F("db_tqx_activity_free_changeset");
constexpr db_row_t kAll{I("db_tqx_activity_get_all_activities"),
                        DB__OPS(db__tqx_activity_get_all_activities)};
constexpr db_row_t kIsParent{R("db_tqx_activity_is_parent_stream"),
                             DB__OPS(db__tqx_activity_is_parent_stream)};
constexpr db_row_t kHasCset{R("db_tqx_activity_has_changeset"), DB__OPS(db__tqx_activity_has_changeset)};
constexpr db_row_t kGetView{R("db_tqx_activity_get_view"), DB__OPS(db__tqx_activity_get_view)};

constexpr db_row_t kSetStream{U("db_tqx_view_set_stream"), DB__OPS(db__tqx_view_set_stream)};
constexpr db_row_t kGetStream{R("db_tqx_view_get_stream"), DB__OPS(db__tqx_view_get_stream)};
constexpr db_row_t kRemoveStream{U("db_tqx_view_remove_stream"), DB__OPS(db__tqx_view_remove_stream)};
constexpr db_row_t kSetActivity{U("db_tqx_view_set_activity"), DB__OPS(db__tqx_view_set_activity)};
constexpr db_row_t kGetActivity{R("db_tqx_view_get_activity"), DB__OPS(db__tqx_view_get_activity)};
constexpr db_row_t kRemoveActivity{U("db_tqx_view_remove_activity"),
                                   DB__OPS(db__tqx_view_remove_activity)};
// The record function is a template argument, so one body serves four listings. Each instance is
// tied to one schema, and the order is again 80, then 54.
constexpr db_row_t kActivityAssocs{I("db_tqx_view_get_all_activity_assocs"),
                                   &assocs<db__tqx_view_get_all_activity_assocs_80>,
                                   &assocs<db__tqx_view_get_all_activity_assocs_54>};
constexpr db_row_t kStreamAssocs{I("db_tqx_view_get_all_stream_assocs"),
                                 &assocs<db__tqx_view_get_all_stream_assocs_80>,
                                 &assocs<db__tqx_view_get_all_stream_assocs_54>};

}  // namespace

// Generates the exported call for the common shape: the handle, one dbid that is also the input
// dbid, and one pointer of the type given. Calls of another shape are written out.
DB6_KEYED(db_tqx_activity_get_info, kGetInfo, vob_tqx_activity_info_t *)

db_status_t db_tqx_activity_free_info(db_handle_t *h, vob_tqx_activity_info_t *info) {
    return free_call(kFreeInfo, h, db__tqx_activity_free_info_80, db__tqx_activity_free_info_54, info);
}

DB6_KEYED(db_tqx_activity_set_info, kSetInfo, const vob_tqx_activity_info_t *)

db_status_t db_tqx_activity_cset_set_count(db_handle_t *h, tbs_dbid_t activity, int32_t count) {
    return db__run(kSetCount, h, {activity}, activity, count);
}

DB6_KEYED(db_tqx_activity_increment_cset_count, kIncrement, int32_t *)

db_status_t db_tqx_activity_set_changeset(db_handle_t *h, tbs_dbid_t activity, int32_t count,
                                          const vob_timeline_t *entries) {
    // Count and entries keep the exported order here; set_changeset does the swap.
    return db__run(kSetCset, h, {activity}, activity, count, entries);
}

db_status_t db_tqx_activity_get_changeset(db_handle_t *h, tbs_dbid_t activity, int32_t *count,
                                          vob_timeline_t **entries) {
    return db__run(kGetCset, h, {activity}, activity, count, entries);
}

// The count is ignored; the entries pointer alone decides what is freed.
db_status_t db_tqx_activity_free_changeset(db_handle_t *h, int32_t, vob_timeline_t *entries) {
    return free_call(kFreeCset, h, db__tqx_activity_free_changeset_80,
                     db__tqx_activity_free_changeset_54, entries);
}

DB6_LISTING_ALL(db_tqx_activity_get_all_activities, kAll)

db_status_t db_tqx_activity_is_parent_stream(db_handle_t *h, tbs_dbid_t stream,
                                             tbs_dbid_t activity, int32_t *answer) {
    // The stream comes before the activity. Both are plain dbids, so swapped arguments would
    // compile without a warning.
    return db__run(kIsParent, h, {stream, activity}, stream, activity, answer);
}

DB6_KEYED(db_tqx_activity_has_changeset, kHasCset, int32_t *)
DB6_KEYED(db_tqx_activity_get_view, kGetView, tbs_dbid_t *)

db_status_t db_tqx_view_set_stream(db_handle_t *h, tbs_dbid_t view, tbs_dbid_t stream) {
    return db__run(kSetStream, h, {view, stream}, view, stream);
}

DB6_KEYED(db_tqx_view_get_stream, kGetStream, tbs_dbid_t *)

db_status_t db_tqx_view_remove_stream(db_handle_t *h, tbs_dbid_t view) {
    // The view alone names the association to remove, so no stream is passed or recorded as input.
    return db__run(kRemoveStream, h, {view}, view);
}

db_status_t db_tqx_view_set_activity(db_handle_t *h, tbs_dbid_t view, tbs_dbid_t activity) {
    return db__run(kSetActivity, h, {view, activity}, view, activity);
}

DB6_KEYED(db_tqx_view_get_activity, kGetActivity, tbs_dbid_t *)

db_status_t db_tqx_view_remove_activity(db_handle_t *h, tbs_dbid_t view) {
    return db__run(kRemoveActivity, h, {view}, view);
}

db_status_t db_tqx_view_get_all_activity_assocs(db_handle_t *h, int32_t *iter_h, int32_t max,
                                                vob_tqx_view_assoc_t *out, int32_t *count) {
    // No object is named, hence the null list of length 0. The frame supplies the cursor that
    // assocs takes ahead of max, and out needs room for max pairs.
    return db__iter_run(kActivityAssocs, h, nullptr, 0, iter_h, max, out, count);
}

db_status_t db_tqx_view_get_all_stream_assocs(db_handle_t *h, int32_t *iter_h, int32_t max,
                                              vob_tqx_view_assoc_t *out, int32_t *count) {
    return db__iter_run(kStreamAssocs, h, nullptr, 0, iter_h, max, out, count);
}

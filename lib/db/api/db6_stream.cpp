/*
 * Exports the calls on streams, component baselines and baseline records as thin shells over the
 * record code. A table of constexpr rows joins call names with record operations, and an exported
 * function passes its row, the handle and its input dbids to a runner. Calls that answer at once
 * go through db__run or DB6_KEYED, and listings through an iterating runner whose continuation id
 * the caller keeps in iter_h. No state is held here between calls. What a get call hands out goes
 * back through the free call of the same name.
 */
#include "lib/db/api/db6_stream.h"

#include "lib/db/api/db6_tqx.h"
#include "lib/db/cm/db__baseline.h"
#include "lib/db/cm/db__component.h"
#include "lib/db/cm/db__stream.h"

namespace {

using namespace db6_tqx;

// The string is the name the call goes by in the frame, so it has to follow the exported function
// when that is renamed; the compiler does not compare the two.
constexpr db_row_t kSetInfo{U("db_tqx_stream_set_info"), DB__OPS(db__tqx_stream_set_info)};
constexpr db_row_t kGetInfo{R("db_tqx_stream_get_info"), DB__OPS(db__tqx_stream_get_info)};
// A bare call record without operations: the free function itself passes the record code of both
// schemas to free_call.
constexpr db_call_t kFreeInfo = F("db_tqx_stream_free_info");
constexpr db_row_t kTemplateSetInfo{U("db_tqx_stream_template_set_info"),
                                    DB__OPS(db__tqx_stream_template_set_info)};
constexpr db_row_t kHasActivities{R("db_tqx_stream_has_child_activities"),
                                  DB__OPS(db__tqx_stream_has_child_activities)};
constexpr db_row_t kHasStreams{R("db_tqx_stream_has_child_streams"),
                               DB__OPS(db__tqx_stream_has_child_streams)};
constexpr db_row_t kHasBaselines{R("db_tqx_stream_has_child_baselines"),
                                 DB__OPS(db__tqx_stream_has_child_baselines)};
constexpr db_row_t kHasObjs{R("db_tqx_stream_has_child_objs"), DB__OPS(db__tqx_stream_has_child_objs)};
constexpr db_row_t kGetProject{R("db_tqx_stream_get_project"), DB__OPS(db__tqx_stream_get_project)};
constexpr db_row_t kSetLegacy{U("db_tqx_stream_set_legacy_info"),
                              DB__OPS(db__tqx_stream_set_legacy_info)};
constexpr db_row_t kGetLegacy{R("db_tqx_stream_get_legacy_info"),
                              DB__OPS(db__tqx_stream_get_legacy_info)};

constexpr db_row_t kAllStreams{I("db_tqx_stream_get_all_streams"),
                               DB__OPS(db__tqx_stream_get_all_streams)};
constexpr db_row_t kChildStreams{IE("db_tqx_stream_get_child_streams"),
                                 DB__OPS(db__tqx_stream_get_child_streams)};
constexpr db_row_t kChildActivities{I("db_tqx_stream_get_child_activities"),
                                    DB__OPS(db__tqx_stream_get_child_activities)};
// Its operation fills vob_tqx_activity_modcount_t records, so this row cannot serve a listing
// whose output array holds dbids.
constexpr db_row_t kWithModcount{I("db_tqx_stream_get_child_activities_with_modcount"),
                                 DB__OPS(db__tqx_stream_get_child_activities_with_modcount)};
constexpr db_row_t kChildTimelines{I("db_tqx_stream_get_child_timelines"),
                                   DB__OPS(db__tqx_stream_get_child_timelines)};
constexpr db_row_t kChildStreamsRec{IE("db_tqx_stream_get_child_streams_rec"),
                                    DB__OPS(db__tqx_stream_get_child_streams_rec)};
constexpr db_row_t kChildActivitiesRec{I("db_tqx_stream_get_child_activities_rec"),
                                       DB__OPS(db__tqx_stream_get_child_activities_rec)};
constexpr db_row_t kViews{IE("db_tqx_stream_get_views"), DB__OPS(db__tqx_stream_get_views)};

// From here on the rows serve components and baselines, keyed by their own dbid instead of a
// stream's.
constexpr db_row_t kCompSet{U("db_tqx_component_set_baseline"),
                            DB__OPS(db__tqx_component_set_baseline)};
constexpr db_row_t kCompGet{R("db_tqx_component_get_baseline"),
                            DB__OPS(db__tqx_component_get_baseline)};
constexpr db_call_t kCompFree = F("db_tqx_component_free_baseline");
constexpr db_row_t kBlSetInfo{U("db_tqx_baseline_set_info"), DB__OPS(db__tqx_baseline_set_info)};
constexpr db_row_t kBlGetInfo{R("db_tqx_baseline_get_info"), DB__OPS(db__tqx_baseline_get_info)};
constexpr db_call_t kBlFreeInfo = F("db_tqx_baseline_free_info");
constexpr db_row_t kBlSetCset{U("db_tqx_baseline_set_changeset"),
                              DB__OPS(db__tqx_baseline_set_changeset)};
constexpr db_row_t kBlGetCset{R("db_tqx_baseline_get_changeset"),
                              DB__OPS(db__tqx_baseline_get_changeset)};
constexpr db_call_t kBlFreeCset = F("db_tqx_baseline_free_changeset");

}  // namespace

// The last macro argument is the type of the one parameter beside the handle and the key: a const
// pointer where the call reads the caller's record, a plain one where it fills it.
DB6_KEYED(db_tqx_stream_set_info, kSetInfo, const vob_tqx_stream_info_t *)
DB6_KEYED(db_tqx_stream_get_info, kGetInfo, vob_tqx_stream_info_t *)

db_status_t db_tqx_stream_free_info(db_handle_t *h, vob_tqx_stream_info_t *info) {
    // The schema-80 function stands before the schema-54 one, in this and the other frees below.
    // Swapped, records would be released by the code of the wrong schema.
    return free_call(kFreeInfo, h, db__tqx_stream_free_info_80, db__tqx_stream_free_info_54, info);
}

DB6_KEYED(db_tqx_stream_template_set_info, kTemplateSetInfo, const vob_tqx_stream_info_t *)
DB6_KEYED(db_tqx_stream_has_child_activities, kHasActivities, int32_t *)
DB6_KEYED(db_tqx_stream_has_child_streams, kHasStreams, int32_t *)
DB6_KEYED(db_tqx_stream_has_child_baselines, kHasBaselines, int32_t *)
DB6_KEYED(db_tqx_stream_has_child_objs, kHasObjs, int32_t *)
DB6_KEYED(db_tqx_stream_get_project, kGetProject, tbs_dbid_t *)

db_status_t db_tqx_stream_set_legacy_info(db_handle_t *h, tbs_dbid_t stream, tbs_dbid_t x,
                                          tbs_dbid_t y, tbs_dbid_t z) {
    // The dbids appear twice on purpose: the braces name the input dbids to the frame, and the
    // rest are the arguments of the record operation. A dbid added to the call has to go in both
    // places.
    return db__run(kSetLegacy, h, {stream, x, y, z}, stream, x, y, z);
}

db_status_t db_tqx_stream_get_legacy_info(db_handle_t *h, tbs_dbid_t stream, tbs_dbid_t *a,
                                          tbs_dbid_t *b, tbs_dbid_t *c) {
    // Only stream is in the braces, since a, b and c point to results and name no input object.
    return db__run(kGetLegacy, h, {stream}, stream, a, b, c);
}

DB6_LISTING_ALL(db_tqx_stream_get_all_streams, kAllStreams)
DB6_LISTING(db_tqx_stream_get_child_streams, kChildStreams)
DB6_LISTING(db_tqx_stream_get_child_activities, kChildActivities)

db_status_t db_tqx_stream_get_child_activities_with_modcount(db_handle_t *h, tbs_dbid_t stream,
                                                             int32_t *iter_h, int32_t max,
                                                             vob_tqx_activity_modcount_t *out,
                                                             int32_t *count) {
    // Written out because of its output type. The argument order differs from db__run: the key
    // goes in by address with a length of 1, and the stream follows again at the end as the
    // operation's own argument. The address is that of a parameter, good for this step only; what
    // lasts between steps is *iter_h.
    return db__iter_run(kWithModcount, h, &stream, 1, iter_h, max, out, count, stream);
}

DB6_LISTING(db_tqx_stream_get_child_timelines, kChildTimelines)
DB6_LISTING(db_tqx_stream_get_child_streams_rec, kChildStreamsRec)

db_status_t db_tqx_stream_get_child_activities_rec(db_handle_t *h, tbs_dbid_t stream,
                                                   int32_t *iter_h, int32_t max, tbs_dbid_t *out,
                                                   int32_t *count) {
    // list is the db6_tqx helper, visible through the using directive above. It takes the stream
    // once, by value, where db__iter_run wants it as key and as argument.
    return list(kChildActivitiesRec, h, stream, iter_h, max, out, count);
}

DB6_LISTING(db_tqx_stream_get_views, kViews)

db_status_t db_tqx_component_set_baseline(db_handle_t *h, tbs_dbid_t component, int32_t count,
                                          const vob_baseline_t *entries) {
    // Only the component is named to the frame; count and entries reach the record code as given,
    // count first.
    return db__run(kCompSet, h, {component}, component, count, entries);
}

db_status_t db_tqx_component_get_baseline(db_handle_t *h, tbs_dbid_t component, int32_t *count,
                                          vob_baseline_t **entries) {
    // The array is handed out through entries, with its length in *count. It belongs to the caller
    // until db_tqx_component_free_baseline takes it back.
    return db__run(kCompGet, h, {component}, component, count, entries);
}

db_status_t db_tqx_component_free_baseline(db_handle_t *h, int32_t, vob_baseline_t *entries) {
    // The count parameter is unnamed and ignored: passing 0 or 7 makes the same call, because the
    // record code gets the entries pointer alone.
    return free_call(kCompFree, h, db__tqx_component_free_baseline_80,
                     db__tqx_component_free_baseline_54, entries);
}

DB6_KEYED(db_tqx_baseline_set_info, kBlSetInfo, const vob_tqx_baseline_info_t *)
DB6_KEYED(db_tqx_baseline_get_info, kBlGetInfo, vob_tqx_baseline_info_t *)

db_status_t db_tqx_baseline_free_info(db_handle_t *h, vob_tqx_baseline_info_t *info) {
    // Takes the record filled by db_tqx_baseline_get_info. A changeset array is a separate result
    // with its own free call below.
    return free_call(kBlFreeInfo, h, db__tqx_baseline_free_info_80, db__tqx_baseline_free_info_54,
                     info);
}

db_status_t db_tqx_baseline_set_changeset(db_handle_t *h, tbs_dbid_t baseline, int32_t count,
                                          const vob_checkpoint_cset_list_t *entries) {
    // The same shape as the component's set call, keyed by the baseline: entries stays the
    // caller's array and is const here.
    return db__run(kBlSetCset, h, {baseline}, baseline, count, entries);
}

db_status_t db_tqx_baseline_get_changeset(db_handle_t *h, tbs_dbid_t baseline, int32_t *count,
                                          vob_checkpoint_cset_list_t **entries) {
    // Hands out an array as the component's get call does, but of another type, so it must go to
    // db_tqx_baseline_free_changeset and not to the component's free.
    return db__run(kBlGetCset, h, {baseline}, baseline, count, entries);
}

db_status_t db_tqx_baseline_free_changeset(db_handle_t *h, int32_t,
                                           vob_checkpoint_cset_list_t *entries) {
    // Here too the count is ignored and entries alone decides what is released.
    return free_call(kBlFreeCset, h, db__tqx_baseline_free_changeset_80,
                     db__tqx_baseline_free_changeset_54, entries);
}

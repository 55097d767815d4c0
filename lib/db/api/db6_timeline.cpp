/*
 * Binds the exported timeline and project-VOB calls to their record code through rows of the call
 * frame. Timeline calls go from db__run directly to the db__tqx_timeline functions, with the
 * timeline's dbid as key. Project-VOB calls have no key and pass through small adapters that copy
 * between the exported struct and the record layer's own.
 */
#include "lib/db/api/db6_timeline.h"

#include <cstddef>
#include <cstring>

#include "lib/db/api/db6_tqx.h"
#include "lib/db/cm/db__timeline.h"
#include "lib/db/core/db__vob.h"

namespace {

using namespace db6_tqx;

// The adapters below copy raw bytes between these two types, so a field added or moved in just one
// of them must stop the build.
static_assert(sizeof(vob_tqx_pvob_info_t) == sizeof(db__vob_pvob_info_t));
static_assert(offsetof(vob_tqx_pvob_info_t, uuids) == offsetof(db__vob_pvob_info_t, uuids));

// Reads into a local record and copies it out only on status 0; any other status is passed on with
// info unwritten.
template <class S>
int32_t get_pvob(db_handle_t *h, vob_tqx_pvob_info_t *info) {
    db__vob_pvob_info_t r{};
    const int32_t st = DB__BY_SCHEMA(h, db__vob_get_tqx_pvob_info)(h, &r);
    if (st == 0) std::memcpy(info, &r, sizeof r);
    return st;
}

// Replace picks the record call: false keeps a record already stored, true overwrites it. Either
// gets a local copy, so the caller's info cannot be changed.
template <class S, bool Replace = false>
void set_pvob(db_handle_t *h, const vob_tqx_pvob_info_t *info) {
    db__vob_pvob_info_t r{};
    std::memcpy(&r, info, sizeof r);
    if constexpr (Replace) DB__BY_SCHEMA(h, db__vob_replace_tqx_pvob_info)(h, &r);
    else DB__BY_SCHEMA(h, db__vob_set_tqx_pvob_info)(h, &r);
}

constexpr db_row_t kSetInfo{U("db_tqx_timeline_set_info"), DB__OPS(db__tqx_timeline_set_info)};
constexpr db_row_t kGetInfo{R("db_tqx_timeline_get_info"), DB__OPS(db__tqx_timeline_get_info)};
constexpr db_row_t kSetBaseline{U("db_tqx_timeline_set_baseline"),
                                DB__OPS(db__tqx_timeline_set_baseline)};
constexpr db_row_t kGetBaseline{R("db_tqx_timeline_get_baseline"),
                                DB__OPS(db__tqx_timeline_get_baseline)};
constexpr db_call_t kFreeBaseline = F("db_tqx_timeline_free_baseline");
constexpr db_row_t kGetPvob{R("db_vob_get_tqx_pvob_info"), &get_pvob<S80>, &get_pvob<S54>};
constexpr db_row_t kSetPvob{U("db_vob_set_tqx_pvob_info"), &set_pvob<S80>, &set_pvob<S54>};
constexpr db_row_t kLoadPvob{U("db__vob_load_tqx_pvob_info"), &set_pvob<S80, true>, &set_pvob<S54, true>};

}  // namespace

// The macro passes the timeline's dbid twice, once to be registered by the frame and once as the
// record code's argument.
DB6_KEYED(db_tqx_timeline_set_info, kSetInfo, const vob_tqx_timeline_info_t *)
DB6_KEYED(db_tqx_timeline_get_info, kGetInfo, vob_tqx_timeline_info_t *)

db_status_t db_tqx_timeline_set_baseline(db_handle_t *h, tbs_dbid_t timeline, int32_t count,
                                         const vob_timeline_t *entries) {
    return db__run(kSetBaseline, h, {timeline}, timeline, count, entries);
}

db_status_t db_tqx_timeline_get_baseline(db_handle_t *h, tbs_dbid_t timeline, int32_t *count,
                                         vob_timeline_t **entries) {
    return db__run(kGetBaseline, h, {timeline}, timeline, count, entries);
}

// The count is ignored; the array's pointer is all the record layer's free takes.
db_status_t db_tqx_timeline_free_baseline(db_handle_t *h, int32_t, vob_timeline_t *entries) {
    return free_call(kFreeBaseline, h, db__tqx_timeline_free_baseline_80,
                     db__tqx_timeline_free_baseline_54, entries);
}

db_status_t db_vob_get_tqx_pvob_info(db_handle_t *h, vob_tqx_pvob_info_t *info) {
    return db__run(kGetPvob, h, {}, info);
}

db_status_t db_vob_set_tqx_pvob_info(db_handle_t *h, const vob_tqx_pvob_info_t *info) {
    return db__run(kSetPvob, h, {}, info);
}

db_status_t db__vob_load_tqx_pvob_info(db_handle_t *h, const vob_tqx_pvob_info_t *info) {
    return db__run(kLoadPvob, h, {}, info);
}

/*
 * Carries each exported activity call into the store through a row that pairs a call descriptor
 * with one function for schema 80 and one for schema 54. The exported functions at the end collect
 * the input dbids and hand row and arguments to the frame, which runs the function that fits the
 * handle's schema. Where the exported arguments differ from the store's, a small template in
 * between converts stamps, counts and masks. The calls share no state here beyond the handle.
 */
#include "lib/db/api/db5_activity.h"

#include <vector>

#include "lib/db/cm/db__activity.h"
#include "lib/db/api/db_frame.h"

namespace {

// The four makers differ in mode and in the third member, which is 1 for calls that work in area 1
// and 0 for frees.
constexpr db_call_t R(const char *name) { return {name, DB_CALL_READ, 1, DB_SRC_DB5}; }
constexpr db_call_t U(const char *name) { return {name, DB_CALL_UPDATE, 1, DB_SRC_DB5}; }
constexpr db_call_t I(const char *name) { return {name, DB_CALL_ITER, 1, DB_SRC_DB5}; }
constexpr db_call_t F(const char *name) { return {name, DB_CALL_FREE, 0, DB_SRC_DB5}; }

// The mask bits answered through pointers of their own and not through members of the info.
constexpr uint32_t kOutParams = DB_ACT_STAMP | DB_ACT_CSET_COUNT;

// The low word comes first. The high word is widened before the shift, since shifting a 32-bit
// value by 32 is undefined. Words {5, 1} give 0x100000005.
time_t stamp_of(const uint32_t words[2]) {
    return time_t((uint64_t(words[1]) << 32) | words[0]);
}

template <class S>
void touch(db_handle_t *h, tbs_dbid_t activity, time_t *stamp) {
    // Zeroed so that a schema that keeps no stamp hands back 0.
    uint32_t words[2] = {};
    db__activity_touch<S>(h, activity, words);
    *stamp = stamp_of(words);
}

template <class S>
void get_info(db_handle_t *h, tbs_dbid_t activity, vob_act_fetch_t mask, vob_activity_info_t *info,
              time_t *stamp, uint32_t *cset_count) {
    // Without an info only the out-parameters are asked for.
    vob_activity_info_t scratch{};
    // Member bits must not reach the store with the scratch info: nobody frees it, so whatever was
    // allocated for its members would be lost. A mask of DB_ACT_STAMP | DB_ACT_PARENT without an
    // info becomes DB_ACT_STAMP.
    const uint32_t wanted = info ? mask : (mask & kOutParams);
    uint32_t words[2] = {};
    db__activity_get_info<S>(h, activity, wanted, info ? info : &scratch, words, cset_count);
    // When the stamp is not asked for, the caller's variable keeps its old value.
    if ((wanted & DB_ACT_STAMP) && stamp) *stamp = stamp_of(words);
}

template <class S>
void set_dtsm(db_handle_t *h, tbs_dbid_t activity, time_t stamp) {
    // The cast keeps the low 32 bits: 0x100000005 is passed on as 5.
    db__activity_set_dtsm<S>(h, activity, uint32_t(stamp));
}

// Read, add one, store; both accesses in the caller's one transaction.
template <class S>
void cset_modify(db_handle_t *h, tbs_dbid_t activity, uint32_t *count) {
    uint32_t n = 0;
    // The fourth argument chooses the access: 0 reads into n, 1 stores n.
    db__activity_access_cset_count<S>(h, activity, 0, &n);
    ++n;
    // n goes by pointer, and what it holds after the store is what the caller gets.
    db__activity_access_cset_count<S>(h, activity, 1, &n);
    *count = n;
}

template <class S>
void cset_set_count(db_handle_t *h, tbs_dbid_t activity, uint32_t count) {
    // count is this function's own copy, so nothing written through the pointer reaches the
    // caller.
    db__activity_access_cset_count<S>(h, activity, 1, &count);
}

template <class S>
void is_anc(db_handle_t *h, tbs_dbid_t ancestor, tbs_dbid_t activity, int32_t *answer) {
    db__activity_is_anc_activity<S>(h, ancestor, activity, 1, answer);
}

template <class S>
void set_timeline(db_handle_t *h, tbs_dbid_t activity, uint32_t count, const vob_timeline_t *entries) {
    // The store counts in signed 32 bits. Without this check a count of 0x80000000 would arrive
    // there as a negative number.
    DB__REQUIRE(h, count <= uint32_t(INT32_MAX), DB_SRC_DB5);
    db__activity_set_timeline<S>(h, activity, int32_t(count), entries);
}

template <class S>
void get_timeline(db_handle_t *h, tbs_dbid_t activity, uint32_t *count, vob_timeline_t **entries) {
    int32_t n = 0;
    db__activity_get_timeline<S>(h, activity, &n, entries);
    *count = uint32_t(n);
}

// Names the two instances of a template above, schema 80 first as the row expects. DB__OPS does
// the same for store functions whose arguments already fit the exported call.
#define DB5_BOTH(f) &f<S80>, &f<S54>
constexpr db_row_t kActypeSet{U("db_actype_set_info"), DB__OPS(db__activity_type_set_info)};
constexpr db_row_t kActypeGet{R("db_actype_get_info"), DB__OPS(db__activity_type_get_info)};
constexpr db_row_t kSetInfo{U("db_activity_set_info"), DB__OPS(db__activity_set_info)};
constexpr db_row_t kTouch{U("db_activity_touch"), DB5_BOTH(touch)};
constexpr db_row_t kGetInfo{R("db_activity_get_info"), DB5_BOTH(get_info)};
constexpr db_row_t kSetDtsm{U("db_activity_set_dtsm"), DB5_BOTH(set_dtsm)};
constexpr db_row_t kCsetModify{U("db_activity_cset_modify"), DB5_BOTH(cset_modify)};
constexpr db_row_t kCsetSetCount{U("db_activity_cset_set_count"), DB5_BOTH(cset_set_count)};
constexpr db_row_t kSubActivities{I("db_activity_next_sub_activities"),
                                  DB__OPS(db__activity_next_sub_activities)};
constexpr db_row_t kIsAnc{R("db_activity_is_anc_activity"), DB5_BOTH(is_anc)};
constexpr db_row_t kNextEntries{I("db_activity_next_entries"), DB__OPS(db__activity_next_entries)};
constexpr db_row_t kNextOrder{I("db_next_order_activities"), DB__OPS(db__next_order_activities)};
constexpr db_row_t kSetTimeline{U("db_activity_set_timeline"), DB5_BOTH(set_timeline)};
constexpr db_row_t kGetTimeline{R("db_activity_get_timeline"), DB5_BOTH(get_timeline)};
#undef DB5_BOTH

// Frees are bare descriptors and not rows: the store's free functions take no handle, so each
// exported free picks its function with DB__BY_SCHEMA inside a lambda.
constexpr db_call_t kActypeFree = F("db_actype_free_info");
constexpr db_call_t kFreeInfo = F("db_activity_free_info");
constexpr db_call_t kFreeTimeline = F("db_activity_free_timeline");

// The filter dbids of the two walks that are given (0 switches one off).
std::vector<tbs_dbid_t> filters(std::initializer_list<tbs_dbid_t> all) {
    std::vector<tbs_dbid_t> out;
    // A 0 in the input list would count as a missing dbid and refuse the call. {12, 0, 0, 7, 0, 0}
    // becomes {12, 7}; the store still receives all six values in their places.
    for (tbs_dbid_t d : all)
        if (d) out.push_back(d);
    return out;
}

}  // namespace

db_status_t db_actype_set_info(db_handle_t *h, tbs_dbid_t type, const vob_actype_info_t *info) {
    // The list is built before the frame runs, so a null info has to be caught here.
    return db__run(kActypeSet, h, {type, info ? info->dbid : 0}, type, info);
}

db_status_t db_actype_get_info(db_handle_t *h, tbs_dbid_t type, vob_actype_info_t *info) {
    return db__run(kActypeGet, h, {type}, type, info);
}

db_status_t db_actype_free_info(db_handle_t *h, vob_actype_info_t *info) {
    return db__call(kActypeFree, h, {}, [&] {
        DB__BY_SCHEMA(h, db__activity_type_free_info)(info);
        return db_status_t(0);
    });
}

db_status_t db_activity_set_info(db_handle_t *h, tbs_dbid_t activity, vob_act_update_t mask,
                                 const vob_activity_info_t *info) {
    const uint32_t m = uint32_t(mask);
    // Lists just the dbids that mask selects, so that a stale value in an unselected member cannot
    // get the call refused. DB_ACT_PARENT | DB_ACT_ROLE gives {activity, dbid1, dbid3}. A null
    // info leaves the activity alone in the list.
    std::vector<tbs_dbid_t> in{activity};
    if (info) {
        if (m & DB_ACT_PARENT) in.push_back(info->dbid1);
        if (m & DB_ACT_STATE) in.push_back(info->dbid4);
        if (m & DB_ACT_ROLE) in.push_back(info->dbid3);
        if ((m & DB_ACT_USERS) && info->dbids)
            for (int32_t i = 0; i < info->n_dbids; ++i) in.push_back(info->dbids[i]);
    }
    // The number of input dbids is known only at run time, so this goes through db__call_n with
    // pointer and length, and picks the schema's function itself.
    return db__call_n(kSetInfo.call, h, in.data(), in.size(), [&] {
        kSetInfo.of(h)(h, activity, m, info);
        return db_status_t(0);
    });
}

// *stamp is cleared before the frame runs, so a refused call leaves 0 there and not an old value.
db_status_t db_activity_touch(db_handle_t *h, tbs_dbid_t activity, time_t *stamp) {
    *stamp = 0;
    return db__run(kTouch, h, {activity}, activity, stamp);
}

db_status_t db_activity_get_info(db_handle_t *h, tbs_dbid_t activity, vob_act_fetch_t mask,
                                 vob_activity_info_t *info, time_t *stamp, uint32_t *cset_count) {
    return db__run(kGetInfo, h, {activity}, activity, mask, info, stamp, cset_count);
}

db_status_t db_activity_free_info(db_handle_t *h, vob_activity_info_t *info) {
    return db__call(kFreeInfo, h, {}, [&] {
        DB__BY_SCHEMA(h, db__activity_free_info)(info);
        return db_status_t(0);
    });
}

db_status_t db_activity_set_dtsm(db_handle_t *h, tbs_dbid_t activity, time_t stamp) {
    return db__run(kSetDtsm, h, {activity}, activity, stamp);
}

db_status_t db_activity_cset_modify(db_handle_t *h, tbs_dbid_t activity, uint32_t *count) {
    return db__run(kCsetModify, h, {activity}, activity, count);
}

db_status_t db_activity_cset_set_count(db_handle_t *h, tbs_dbid_t activity, uint32_t count) {
    return db__run(kCsetSetCount, h, {activity}, activity, count);
}

db_status_t db_activity_next_sub_activities(db_handle_t *h, tbs_dbid_t activity, int32_t *iter_h,
                                            int32_t max, tbs_dbid_t *out, int32_t *count) {
    // The activity is passed twice: as the one input dbid to check, and at the end as the argument
    // of the step function.
    return db__iter_run(kSubActivities, h, &activity, 1, iter_h, max, out, count, activity);
}

db_status_t db_activity_is_anc_activity(db_handle_t *h, tbs_dbid_t ancestor, tbs_dbid_t activity,
                                        int32_t *answer) {
    *answer = 0;
    return db__run(kIsAnc, h, {ancestor, activity}, ancestor, activity, answer);
}

db_status_t db_activity_next_entries(db_handle_t *h, tbs_dbid_t type, tbs_dbid_t user,
                                     tbs_dbid_t state, tbs_dbid_t role, tbs_dbid_t obj_type,
                                     tbs_dbid_t ancestor, int32_t work, int32_t *iter_h,
                                     int32_t max, tbs_dbid_t *out, int32_t *count) {
    // The frame gets a pointer into this vector, which therefore has to live until the call
    // returns.
    const std::vector<tbs_dbid_t> in = filters({type, user, state, role, obj_type, ancestor});
    return db__iter_run(kNextEntries, h, in.data(), in.size(), iter_h, max, out, count, type, user,
                        state, role, obj_type, ancestor, work);
}

db_status_t db_next_order_activities(db_handle_t *h, int32_t downward, uint32_t start,
                                     int32_t unused, tbs_dbid_t type, tbs_dbid_t user,
                                     tbs_dbid_t state, tbs_dbid_t role, tbs_dbid_t obj_type,
                                     tbs_dbid_t ancestor, int32_t work, int32_t *iter_h,
                                     int32_t max, tbs_dbid_t *out, int32_t *count) {
    // start is a stamp and not a dbid, so it stays out of the list, as do downward and work.
    const std::vector<tbs_dbid_t> in = filters({type, user, state, role, obj_type, ancestor});
    return db__iter_run(kNextOrder, h, in.data(), in.size(), iter_h, max, out, count, downward,
                        start, unused, type, user, state, role, obj_type, ancestor, work);
}

db_status_t db_activity_set_timeline(db_handle_t *h, tbs_dbid_t activity, uint32_t count,
                                     const vob_timeline_t *entries) {
    return db__run(kSetTimeline, h, {activity}, activity, count, entries);
}

// Both outputs are cleared first, so after a failure the caller holds a count of 0 and a null
// array, not stale values.
db_status_t db_activity_get_timeline(db_handle_t *h, tbs_dbid_t activity, uint32_t *count,
                                     vob_timeline_t **entries) {
    *count = 0;
    *entries = nullptr;
    return db__run(kGetTimeline, h, {activity}, activity, count, entries);
}

// The count is ignored; the array alone is handed to the store.
db_status_t db_activity_free_timeline(db_handle_t *h, int32_t, vob_timeline_t *entries) {
    return db__call(kFreeTimeline, h, {}, [&] {
        DB__BY_SCHEMA(h, db__activity_free_timeline)(entries);
        return db_status_t(0);
    });
}

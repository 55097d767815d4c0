/*
 * Gathers handles for the registry's local VOBs into an array in the caller's area, and polls a
 * set of handles until all read as unlocked or the time is up. The wait takes both its deadline
 * and its pauses from g_clock, so a replacement clock must advance its time when it sleeps, or the
 * wait may not end.
 */
#include "host/vobprune/vob_voblist.h"

#include <time.h>

#include <vector>

#include "lib/hubd/client/rgy.h"
#include "lib/ks/fileutl.h"
#include "lib/ks/imsg.h"
#include "lib/vob/api/vob_ob.h"

namespace {

int64_t real_now(void *) { return static_cast<int64_t>(::time(nullptr)); }
void real_sleep(void *, int64_t seconds) {
    if (seconds <= 0) return;
    struct timespec ts {static_cast<time_t>(seconds), 0};
    // An interrupted nanosleep writes the time left into ts, so calling it again with the same
    // struct sleeps only the remainder.
    while (nanosleep(&ts, &ts) != 0) {
    }
}

constexpr vob_utl_clock_t kRealClock = {real_now, real_sleep, nullptr};
// Initialised from a constant, so the clock is already usable while other static objects are being
// constructed.
vob_utl_clock_t g_clock = kRealClock;

// Entries asked of the registry per call.
constexpr int kBatch = 16;

// 1 when the VOB reads as consistently unlocked, 0 otherwise.
int unlocked(vobinfo_t *vobh) {
    int inconsistent = 0, locked = 0;
    if (vob_ob_is_locked(vobh, 0, &inconsistent, &locked) != 0) return 0;
    return !inconsistent && !locked;
}

// Prefers the mount directory, then the storage pathname. The result may point into buf, so it
// lives no longer than the caller's buffer; passing the array by reference keeps sizeof buf at
// 1024.
const char *name_of(vobinfo_t *vobh, char (&buf)[1024]) {
    if (vob_ob_get_mount_dir_pname(vobh, 1, 1, sizeof buf, buf) == 0) return buf;
    if (vob_ob_get_stg_pname(vobh, sizeof buf, buf) == 0) return buf;
    return "?";
}

}  // namespace

// The struct is copied, so the caller's may go away, but whatever self points to must outlive its
// use.
void vob_utl_set_clock(const vob_utl_clock_t *clock) { g_clock = clock ? *clock : kRealClock; }
int64_t vob_utl_now() { return g_clock.now(g_clock.self); }
void vob_utl_sleep(int64_t seconds) { g_clock.sleep(g_clock.self, seconds); }

tbs_status_t vob_utl_get_all_vobs(int local, stg_area_t *area, vobinfo_t ***vobs, int *count) {
    if (!vobs || !count) return TBS_ST_INVALID_ARGUMENT;
    *vobs = nullptr;
    *count = 0;
    // Checked after the outputs are cleared, so this refusal and later failures leave a null array
    // and a count of 0.
    if (!area || local != 1) return TBS_ST_INVALID_ARGUMENT;
    std::vector<vobinfo_t *> found;
    rgy_cursor_t *cursor = nullptr;
    tbs_status_t result = 0;
    do {
        rgy_entry_t *entries[kBatch] = {};
        int n = 0;
        tbs_status_t st = rgy_get_entry(RGY_DB_VOB_OBJECT, nullptr, nullptr, &cursor, kBatch, entries, &n);
        // A registry error discards the handles found so far: result is set, and the function
        // returns before allocating the array.
        if (st) {
            imsg_print(IMSG_TYPE_ERROR, _tbs_cmsg_tbs_msg_table_adr(), 46, "rgy_get_entry", tbs_strerror(st));
            result = TBS_ST_ERROR;
            break;
        }
        if (n < 0 || n > kBatch) n = 0;
        for (int i = 0; i < n; ++i) {
            char host[256] = "", path[1024] = "";
            if (rgy_getstring_from_entry(entries[i], RGY_ITEM_HOSTNAME, sizeof host, host) != 0 ||
                rgy_getstring_from_entry(entries[i], RGY_ITEM_LOCAL_PATH, sizeof path, path) != 0)
                continue;
            if (!fileutl_is_localhost(host)) continue;
            vobinfo_t *h = nullptr;
            if (tbs_status_t r = vob_ob_stg_pname_to_vobh(path, 1, &h)) {
                imsg_print(IMSG_TYPE_WARNING, _tbs_cmsg_tbs_msg_table_adr(), 25, path, tbs_strerror(r));
                continue;
            }
            // Two registry entries can lead to the same handle, and it is kept once, so callers do
            // not process a VOB twice.
            bool seen = false;
            for (vobinfo_t *v : found) seen |= v == h;
            if (!seen) found.push_back(h);
        }
        rgy_delete_entry_list(entries, n);
    } while (cursor);
    // Needed only after the error exit above; the loop's normal end already has a null cursor.
    if (cursor) rgy_close_cursor(&cursor);
    if (result) return result;
    // No local VOBs is a success with a null array, so callers must go by *count.
    if (found.empty()) return 0;
    auto *array = static_cast<vobinfo_t **>(stg_alloc(area, sizeof(vobinfo_t *) * found.size()));
    if (!array) return TBS_ST_ERROR;
    for (size_t i = 0; i < found.size(); ++i) array[i] = found[i];
    *vobs = array;
    *count = static_cast<int>(found.size());
    return 0;
}

tbs_status_t vob_utl_wait4_unlock_voblist(vobinfo_t *const *vobs, int count, int quiet, int mode,
                                          int minutes) {
    if (count < 0 || (count > 0 && !vobs) || mode != 1 || minutes < 0) return TBS_ST_INVALID_ARGUMENT;
    // Widened before multiplying so large minute counts do not overflow int. Two minutes from time
    // 1000 gives 1120.
    const int64_t until = vob_utl_now() + static_cast<int64_t>(minutes) * 60;
    std::vector<bool> said(static_cast<size_t>(count), false);
    for (;;) {
        bool all = true;
        // Every pass looks at all VOBs again, including those seen unlocked before, so success
        // means one complete pass found none locked. An empty set succeeds at once.
        for (int i = 0; i < count; ++i) {
            if (unlocked(vobs[i])) continue;
            all = false;
            if (!quiet && !said[static_cast<size_t>(i)] && minutes > 0) {
                char buf[1024];
                imsg_print(IMSG_TYPE_OUTPUT, imsg_src("Waiting up to %d minutes for VOB %s to be unlocked.\n"),
                           -1, minutes, name_of(vobs[i], buf));
                said[static_cast<size_t>(i)] = true;
            }
        }
        if (all) return 0;
        // The deadline is tested after the look, so 0 minutes still gives one look and a last look
        // follows the final sleep.
        const int64_t left = until - vob_utl_now();
        if (left <= 0) return 1020;
        vob_utl_sleep(left < VOB_UNLOCK_POLL_SECONDS ? left : VOB_UNLOCK_POLL_SECONDS);
    }
}

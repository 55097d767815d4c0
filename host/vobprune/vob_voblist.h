// Object-library entries over sets of VOBs: the VOBs of this host as the
// registry lists them, and waiting for VOBs to be unlocked; with the clock
// those waits and their callers read.
//
// A VOB counts as unlocked only when its lock state reads and is
// consistently unlocked (vob_ob_is_locked: object and both database areas
// unlocked); a state that cannot be read, or is inconsistent, counts as
// locked, so that a caller never retries a change that the database would
// refuse.  The wait polls every VOB_UNLOCK_POLL_SECONDS until the minutes
// given have passed on the clock (0: one look).
//
// The clock is process-wide: the real time and sleep unless a test
// installed its own (vob_utl_set_clock); the tools read "now" through it so
// that lock ages, waits and time limits agree.
#pragma once

#include <cstdint>

#include "include/tbs_status.h"
#include "lib/ks/stg.h"
#include "lib/vob/handle/vobinfo.h"

inline constexpr int VOB_UNLOCK_POLL_SECONDS = 1;

struct vob_utl_clock_t {
    int64_t (*now)(void *self);                  // seconds since 1970
    void (*sleep)(void *self, int64_t seconds);  // lets that much time pass
    void *self;
};

// Null puts the real clock back.
void vob_utl_set_clock(const vob_utl_clock_t *clock);
int64_t vob_utl_now();
void vob_utl_sleep(int64_t seconds);

// The VOBs of this machine as the registry lists them (vob_object entries
// whose host is this machine); local must be 1.  Each gets its handle from
// its storage pathname; an entry whose storage cannot be opened is skipped
// with a warning.  The array of *count handles is allocated in area (1:
// the heap, stg_free).  1001 when the registry cannot be read.
tbs_status_t vob_utl_get_all_vobs(int local, stg_area_t *area, vobinfo_t ***vobs, int *count);

// Waits up to minutes for the count VOBs to be unlocked: 0 when they all
// are, 1020 when one still is at the end.  Not quiet: a line for each VOB
// that has to be waited for.  mode must be 1.
tbs_status_t vob_utl_wait4_unlock_voblist(vobinfo_t *const *vobs, int count, int quiet, int mode,
                                          int minutes);

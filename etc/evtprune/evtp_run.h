// evtprune's run: the command line, the passes over the VOBs, locked VOBs
// and the time limit, failed VOBs, the log and the exit status.
//   evtprune [-long] [-stats_only] [-nlog] [-ndelete] [-nkview] [-dump]
//            [-debug] [-trsize n] [-noevent] [-nooplog] [-waitunlock minutes]
//            [-stoptime minutes] {-lvobs | vob-storage-dir-pname ...}
//
// An option's argument is the next word unless that starts with "-" (then
// it is missing); a word taken is used or not.  Each storage directory is
// checked in order: its replica uuid, its registry entry (host and global
// path; a failure fails the run), then whether it is hosted here and
// whether the caller is privileged for it (either one failing: a warning,
// and the VOB is skipped), then its handle.
//
// A pass takes each VOB of its list: a fresh context, the lock check
// (under -ndelete and -stats_only none), the parameters file (not under
// -stats_only), the event step, the operation-log step (not under
// -ndelete, -stats_only, or for a VOB set aside), the VOB's database
// resources closed, and its output flushed.  VOBs set aside as locked are
// the next pass's list; the first time a warning names them; passes go on
// until none is set aside, each locked VOB given up at the time limit or
// after a week of lock.  Exit status: 1 when any VOB was recorded as
// failed or the command line was wrong, else 0.
#pragma once

#include <string>

#include "etc/evtprune/evtprune.h"

int evtprune_main(int argc, char **argv);

// 0, or 1001 when the run cannot go on (the usage printed when the
// command line was wrong).
tbs_status_t evtprune_parse_options(evtprune_run_t *run, int argc, char **argv);
// 0 when the VOB may be scrubbed now, 1001 when it is skipped in this pass.
tbs_status_t evtprune_check_vob_lock(evtprune_vob_ctx_t *ctx);
// True when the VOB is unlocked, at once or after waiting.
bool evtprune_wait_unlocked(evtprune_lock_waiter_t *waiter, evtprune_vob_ctx_t *ctx, bool quiet_allowed);
// True when another pass is to run.
bool evtprune_retry_locked(evtprune_run_t *run);
// Records the VOB as not scrubbed due to errors (once).
void evtprune_note_failed_vob(evtprune_vob_ctx_t *ctx);

// The VOB's mount directory (its tag), else its storage path, else "?".
std::string evtprune_vob_name(vobinfo_t *vobh);
// The date text of a time ("?" when it has none).
std::string evtprune_date(int64_t t);

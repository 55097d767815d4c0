// Work run inside transactions open on several VOBs at once.
//
// ob_trans raises each VOB's hold count by one and starts its area-1
// transaction (intent 2 with write, else 1), in array order; runs
// work(arg); then, in order, lowers each hold count and commits.  Any
// failure aborts every transaction still open, lowers the holds this call
// raised and returns the first nonzero status; for update transactions a
// partial commit (some but not all committed) logs "vob/ob" message 10
// with the number of VOBs, committed and aborted (never started counts as
// aborted).  A raise in the work or a step resets the held VOBs' hold
// counts to 0 instead, and is raised again after the unwinding.  A count
// of 0 runs the work alone.  The set-up, opening, commit and unwinding
// loops run with raises inhibited; the work with raises enabled.
#pragma once

#include "include/tbs_status.h"
#include "lib/vob/handle/vobinfo.h"

using ob_trans_work_fn = tbs_status_t (*)(void *arg);

tbs_status_t ob_trans(vobinfo_t **vobhs, int count, int write, ob_trans_work_fn work, void *arg);

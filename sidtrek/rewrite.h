// The ownership rewrite: every mapped SID replaced where the VOB stores it.
//
// In order: the storage identity (its owner, primary group and group list;
// with -delete_groups off a mapped group's old SID stays in the list beside
// its new one), the ACLs of policies and the bindings of rolemaps (also in
// log-only runs), the stored owner and group of every object walked, and
// the container pass (protect.h).  Under -recover_filesystem only the
// container pass runs.
//
// Objects go in batches of the batch size: with a size above 1 a batch is
// one write transaction; each mapped object's update is a nested write
// transaction that first checks the stored owner and group against what
// the walk saw (a mismatch is 1005: the object changed meanwhile and is not
// overwritten).  A failed update aborts the batch, whose earlier objects
// are replayed in a transaction of their own; a failed commit replays the
// whole batch; a replay that cannot complete marks its objects 1010.  A
// batch is logged after it ended: change lines for the objects done (what
// would change, in log-only runs), failure lines for the others.  What a
// committed batch wrote stays written.
#pragma once

#include <vector>

#include "sidtrek/sidtrek.h"

// 0, or the status of the identity, policy or rolemap step that failed.
tbs_status_t sidtrek_fix_vob(sidtrek_run_t &run);

// Re-runs the updates of the first count items in one write transaction.
void sidtrek_replay_batch(sidtrek_run_t &run, std::vector<sidtrek_batch_item_t> &items, size_t count);

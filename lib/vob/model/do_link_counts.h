// Link counts of derived objects per view (area 2 of the database only;
// trace name "vob/do", no kind check).
//
// do_oid_update_ref moves the view's count of one derived object by delta
// in steps of one, all in one update transaction: a delta of 0 returns 0
// with no transaction; a step that finds no count record (2) ends the
// transaction normally and answers 0; any other failure aborts, so that no
// step remains.  |delta| above 2^20 is refused with 1072 before any
// transaction.  The batch form is one database call; 0 and 2 are success.
// do_lc_next_view_link_counts: the view's counts under the cursor
// protocol in read transactions of area 2.
#pragma once

#include <cstdint>

#include "lib/vob/handle/ob_frame.h"

tbs_status_t do_oid_update_ref(vobinfo_t *vobh, const tbs_oid_t *dobj, const tbs_uuid_t *view,
                               int64_t delta);
tbs_status_t do_oid_update_ref_batch(vobinfo_t *vobh, const tbs_oid_t *dobjs,
                                     const tbs_uuid_t *view, const int32_t *deltas, int n);
tbs_status_t do_lc_next_view_link_counts(vobinfo_t *vobh, const tbs_uuid_t *view,
                                         ob_cursor_t **cursor, int max, tbs_oid_t *dobjs,
                                         int32_t *counts, int *n);

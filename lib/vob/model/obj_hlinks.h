// Hyperlinks of an object: its arrows, the objects at their other ends
// (in this or other VOBs; an unreachable VOB is a flagged entry, not an
// error) and hyperlinks between two given objects.  The arrows are resolved
// through the hyperlink accessors (hlink.h).
//
// The several-transactions read falls back to the single read on answer
// 12; the other ends come 128 a call.  The well-known search between two
// VOBs holds one VOB's transaction at a time, reads the smaller side and
// closes every cursor on every exit.
#pragma once

#include "lib/vob/handle/ob_frame.h"

tbs_status_t obj_next_hlinks(vobinfo_t *vobh, tbs_dbid_t dbid, tbs_dbid_t hltype, int direction,
                             ob_cursor_t **cursor, int max, tbs_dbid_t *arrows, int *n);
tbs_status_t obj_next_batch_hlinks(vobinfo_t *vobh, tbs_dbid_t dbid, tbs_dbid_t hltype,
                                   int direction, ob_cursor_t **cursor, int max,
                                   int per_trans, tbs_dbid_t *arrows, int *n);
tbs_status_t obj_next_hlink_objs_genl(vobinfo_t *vobh, tbs_dbid_t dbid, tbs_dbid_t hltype,
                                      int ignored, int direction, int switch1, int switch2,
                                      ob_cursor_t **cursor, int max, vobinfo_t **vobhs,
                                      tbs_dbid_t *dbids, int *unavailable, int *n);
tbs_status_t obj_next_hlink_objs(vobinfo_t *vobh, tbs_dbid_t dbid, tbs_dbid_t hltype,
                                 int direction, ob_cursor_t **cursor, int max,
                                 vobinfo_t **vobhs, tbs_dbid_t *dbids, int *unavailable, int *n);
tbs_status_t obj_has_hlink(vobinfo_t *vobh, tbs_dbid_t dbid, tbs_dbid_t hltype, int direction,
                           int *has);
// 1002 when there is none.
tbs_status_t obj_find_hlink(vobinfo_t *vobh, tbs_dbid_t dbid, vobinfo_t *to_vobh,
                            tbs_dbid_t to_dbid, tbs_dbid_t hltype, vobinfo_t **hlink_vobh,
                            tbs_dbid_t *hlink);
tbs_status_t obj_find_wk_hlink(vobinfo_t *vobh, tbs_dbid_t dbid, vobinfo_t *to_vobh,
                               tbs_dbid_t to_dbid, vob_wkobj_t wk_hltype,
                               vobinfo_t **hlink_vobh, tbs_dbid_t *hlink);

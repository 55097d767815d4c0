// Trigger types (mtype 17): the definition record in the current form
// (below feature level 7 read in the legacy form and widened: vector words
// 4 to 7 zero), the second switch always the object's flag 0x20; the
// objects on its attachment lists 0 and 1; comparison of two records.
// A record read into the heap is freed with trtype_free_info, one in
// another area with its area.
#pragma once

#include "lib/vob/handle/ob_frame.h"

tbs_status_t trtype_get_info(vobinfo_t *vobh, tbs_dbid_t trtype, stg_area_t *area,
                             vob_trtype_info_t *info);
tbs_status_t trtype_free_info(vob_trtype_info_t *info);
// 1 equal, 0 not (order matters in every array).
int trtype_cmp_info(const vob_trtype_info_t *a, const vob_trtype_info_t *b);
tbs_status_t trtype_next_objs(vobinfo_t *vobh, tbs_dbid_t trtype, int list, ob_cursor_t **cursor,
                              int max, tbs_dbid_t *objs, int *n);
tbs_status_t trtype_triggers_exist(vobinfo_t *vobh, tbs_dbid_t trtype, int *exist);

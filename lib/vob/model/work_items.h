// Work items of a view (trace name "vob/work"): the items under the cursor
// protocol (ob_next_work with no activity), and whether the view has any:
// an unknown view is 0 with the flag 0; otherwise the view's entries are
// read one at a time until the first (the cursor then closed) or the end.
// A null handle or flag: basic-types message 38 and 1072.
#pragma once

#include "lib/vob/model/ob_views.h"

tbs_status_t work_next_view_items(vobinfo_t *vobh, tbs_dbid_t user, const tbs_uuid_t *view_uuid,
                                  ob_cursor_t **cursor, int max, ob_work_item_t *items, int *n);
tbs_status_t work_view_has_work(vobinfo_t *vobh, const tbs_uuid_t *view_uuid, int *has_work);

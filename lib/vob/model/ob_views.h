// Views, work items and checkouts of a VOB, derived-object link-count
// views and the derived objects with their total link counts (area 2).  A view record's
// outputs are each optional (1084 when a text is cut).  Checkouts come
// 1024 a call, work items 128 a call with their view's uuid; an unknown
// view ends the list with the cursor closed, as answer 12 ends the
// derived-object views.
#pragma once

#include "lib/vob/handle/ob_frame.h"

// A work item: the entry's two words (its task and user) around its view's
// uuid.
struct ob_work_item_t {
    tbs_dbid_t task;
    tbs_uuid_t view_uuid;
    tbs_dbid_t user;
};

// Each output optional (size 0 or a null buffer).
tbs_status_t ob_view_get_info(vobinfo_t *vobh, tbs_dbid_t view, size_t host_size, char *host,
                              size_t path_size, char *path, tbs_uuid_t *view_uuid);
// 1002 when the VOB does not know the view.
tbs_status_t ob_view_uuid_to_view(vobinfo_t *vobh, const tbs_uuid_t *view_uuid,
                                  tbs_dbid_t *view);
tbs_status_t ob_next_views(vobinfo_t *vobh, ob_cursor_t **cursor, int max, tbs_dbid_t *views,
                           int *n);
tbs_status_t ob_next_do_views(vobinfo_t *vobh, ob_cursor_t **cursor, int max,
                              tbs_uuid_t *views, int *n);
// The derived objects whose total link count is at most max_total (every
// one when it is negative), with their totals.
tbs_status_t ob_next_do_oid_refs(vobinfo_t *vobh, int32_t max_total, ob_cursor_t **cursor,
                                 int max, tbs_oid_t *oids, int32_t *totals, int *n);
// user and activity may be 0, view_uuid null (or the null uuid: any view);
// at most 128 items a call.  An unknown view: 0 items, the cursor closed.
tbs_status_t ob_next_work(vobinfo_t *vobh, tbs_dbid_t user, const tbs_uuid_t *view_uuid,
                          tbs_dbid_t activity, ob_cursor_t **cursor, int max,
                          ob_work_item_t *items, int *n);
// The null uuid (or null): every view; at most 1024 records a call.  An
// unknown view: 0 records, the cursor closed.
tbs_status_t ob_next_ckouts(vobinfo_t *vobh, const tbs_uuid_t *view_uuid, ob_cursor_t **cursor,
                            int max, vob_ckout_info_t *ckouts, int *n);

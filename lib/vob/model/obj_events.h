// Events (handles, records, long records, searches) and parent
// directories of an object.
#pragma once

#include "lib/vob/handle/ob_frame.h"

tbs_status_t obj_next_evenths(vobinfo_t *vobh, tbs_dbid_t dbid, int newest_first,
                              ob_cursor_t **cursor, int max, tbs_dbid_t *events, int *n);
tbs_status_t obj_next_events(vobinfo_t *vobh, tbs_dbid_t dbid, int newest_first,
                             stg_area_t *area, ob_cursor_t **cursor, int max,
                             vob_event_info_t *events, int *n);
tbs_status_t obj_next_long_events(vobinfo_t *vobh, tbs_dbid_t dbid, uint32_t filter,
                                  ob_cursor_t **cursor, uint32_t f1, uint32_t f2, uint32_t f3,
                                  uint32_t f4, uint32_t f5, int max, uint32_t filter2,
                                  vob_event_long_info_t *events, int *n);
// 1002 when none; each out-value may be null.
tbs_status_t obj_find_event(vobinfo_t *vobh, tbs_dbid_t dbid, vob_evkind_t kind,
                            stg_area_t *area, tbs_dbid_t *event, vob_event_info_t *info);
tbs_status_t obj_find_md_event(vobinfo_t *vobh, tbs_dbid_t dbid, int32_t op_value,
                               tbs_dbid_t related, stg_area_t *area, tbs_dbid_t *event,
                               vob_event_info_t *info);
tbs_status_t obj_next_parent_nsdirs(vobinfo_t *vobh, tbs_dbid_t dbid, int flag,
                                    ob_cursor_t **cursor, int max, tbs_dbid_t *dirs, int *n);
tbs_status_t obj_next_parent_nsdir_vers_byelem(vobinfo_t *vobh, tbs_dbid_t dbid,
                                               tbs_dbid_t selector, ob_cursor_t **cursor,
                                               int max, tbs_dbid_t *dirvers, int *n);

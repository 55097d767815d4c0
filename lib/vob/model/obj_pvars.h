// Process variables and tasks of an object.
#pragma once

#include "lib/vob/handle/ob_frame.h"

// 1002 when the object has no such variable.
tbs_status_t obj_get_process_var(vobinfo_t *vobh, tbs_dbid_t dbid, const char *name,
                                 stg_area_t *area, char **value);
tbs_status_t obj_free_process_var(vobinfo_t *vobh, char *value);
tbs_status_t obj_next_process_var(vobinfo_t *vobh, tbs_dbid_t dbid, ob_cursor_t **cursor,
                                  stg_area_t *area, char **name, char **value);
tbs_status_t obj_free_next_process_var(vobinfo_t *vobh, char *name, char *value);
// 0 equal, 1087 different, 1002 absent with no expected text.
tbs_status_t obj_test_process_var(vobinfo_t *vobh, tbs_dbid_t dbid, const char *name,
                                  const char *expected);
tbs_status_t obj_get_tasks(vobinfo_t *vobh, tbs_dbid_t dbid, ob_cursor_t **cursor, int max,
                           vob_task_info_t *tasks, int *n);
tbs_status_t obj_free_tasks(vobinfo_t *vobh, int count, vob_task_info_t *tasks);

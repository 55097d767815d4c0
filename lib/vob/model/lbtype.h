// Label types ("vob/lbtype"): the versions that carry a label type, in
// batches and as an existence test, and the mastership check of a
// modify-by-master label type: in a replicated VOB a replica that does not
// master such a type is refused its use (the flag, after a warning; not a
// failure).
#pragma once

#include "lib/vob/handle/ob_frame.h"

// scope: 0 (all), an element or a branch; filter goes to the database.
tbs_status_t lbtype_next_objs(vobinfo_t *vobh, tbs_dbid_t lbtype, tbs_dbid_t scope, int filter,
                              ob_cursor_t **cursor, int max, tbs_dbid_t *versions, int *n);
tbs_status_t lbtype_labels_exist(vobinfo_t *vobh, tbs_dbid_t lbtype, int *exist);
// 1 in *refused when the type is modify-by-master and another replica
// masters it (replicated VOBs only).
tbs_status_t lbtype_check_modmaster(vobinfo_t *vobh, tbs_dbid_t lbtype, int *refused);

// Configuration records of derived objects, read whole from the database
// and released again (trace name "vob/cr").  A list and its count are
// asked for together or not at all, and the data only together with the
// view; a violation is an internal error and 1001 before any transaction.
// What cr_get_cr_info hands out is the database's, for cr_free_cr_info.
#pragma once

#include "lib/db/api/db3_cr.h"
#include "lib/vob/handle/ob_frame.h"

tbs_status_t cr_get_cr_info(vobinfo_t *vobh, tbs_dbid_t cr, tbs_dbid_t *view,
                            tbs_cr_compressed_t **data, tbs_oid_t **dos, int32_t *do_count,
                            tbs_dbid_t **dbids, int32_t *dbid_count, int32_t *word1,
                            int32_t *word2, db__cr_item_t **items, int32_t *item_count);
tbs_status_t cr_get_cr(vobinfo_t *vobh, tbs_dbid_t cr, tbs_dbid_t *view, tbs_cr_compressed_t **data);
tbs_status_t cr_get_view(vobinfo_t *vobh, tbs_dbid_t cr, tbs_dbid_t *view);
tbs_status_t cr_free_cr_info(vobinfo_t *vobh, tbs_cr_compressed_t *data, tbs_oid_t *dos,
                             int32_t do_count, tbs_dbid_t *dbids, int32_t dbid_count,
                             db__cr_item_t *items, int32_t item_count);
tbs_status_t cr_free_cr(vobinfo_t *vobh, tbs_cr_compressed_t *data);

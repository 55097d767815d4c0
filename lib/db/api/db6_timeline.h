// Exported calls of timelines and of the project-VOB information (schema
// 80): a timeline's stream (its first one is kept) and baseline list (four
// words an entry, kept as given), and the VOB's one project-VOB record
// (the first stored is kept).  Each runs in the call frame, area 1; a
// schema-54 database refuses every call but the free (message 87).
//
// vob_tqx_pvob_info_t is the record's 136 bytes as the record layer keeps
// them.
#pragma once

#include <cstdint>

#include "include/tbs_types.h"
#include "include/tbs_uuid.h"
#include "lib/db/api/db_handle.h"
#include "lib/tbs/tbs_procdef_xdr.h"

// The project-VOB information: two dbids and eight identifiers.
struct vob_tqx_pvob_info_t {
    tbs_dbid_t dbid1;
    tbs_dbid_t dbid2;
    tbs_uuid_t uuids[8];
};
static_assert(sizeof(vob_tqx_pvob_info_t) == 136);

// A stream given joins the timeline to it when it belongs to none yet.
db_status_t db_tqx_timeline_set_info(db_handle_t *h, tbs_dbid_t timeline,
                                     const vob_tqx_timeline_info_t *info);
db_status_t db_tqx_timeline_get_info(db_handle_t *h, tbs_dbid_t timeline,
                                     vob_tqx_timeline_info_t *info);
db_status_t db_tqx_timeline_set_baseline(db_handle_t *h, tbs_dbid_t timeline, int32_t count,
                                         const vob_timeline_t *entries);
// A new array (null when empty) for db_tqx_timeline_free_baseline.
db_status_t db_tqx_timeline_get_baseline(db_handle_t *h, tbs_dbid_t timeline, int32_t *count,
                                         vob_timeline_t **entries);
db_status_t db_tqx_timeline_free_baseline(db_handle_t *h, int32_t count, vob_timeline_t *entries);

// 0 with the stored record, 2 when the VOB has none (*info untouched).
db_status_t db_vob_get_tqx_pvob_info(db_handle_t *h, vob_tqx_pvob_info_t *info);
// Stores info when the VOB has no record yet; one there stays (result 0).
db_status_t db_vob_set_tqx_pvob_info(db_handle_t *h, const vob_tqx_pvob_info_t *info);
// The loader's store (not exported): the VOB's record becomes info, also
// when its process definitions or legacy objects made one first.
db_status_t db__vob_load_tqx_pvob_info(db_handle_t *h, const vob_tqx_pvob_info_t *info);

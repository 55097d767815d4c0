// Exported calls of change-management activities and view links (schema
// 80): an activity's info, change-set count (never lowered) and change set,
// its stream and view, the listing of every activity; a view's stream and
// current activity, and the listings of every such link in the order they
// were made.  Each runs in the call frame, area 1; a schema-54 database
// refuses every call but the two frees (message 87).
//
// Change-set counts never go down: the store refuses a lower count (message
// 24).
#pragma once

#include <cstdint>

#include "include/tbs_types.h"
#include "lib/db/api/db_handle.h"
#include "lib/tbs/tbs_procdef_xdr.h"

// ---- activities ----

// Name (new), stream, change-set count and the further dbid.
db_status_t db_tqx_activity_get_info(db_handle_t *h, tbs_dbid_t activity,
                                     vob_tqx_activity_info_t *info);
db_status_t db_tqx_activity_free_info(db_handle_t *h, vob_tqx_activity_info_t *info);
// Stores what the info gives (not null, not 0): a stream moves the activity.
db_status_t db_tqx_activity_set_info(db_handle_t *h, tbs_dbid_t activity,
                                     const vob_tqx_activity_info_t *info);
// A count below the stored one is refused.
db_status_t db_tqx_activity_cset_set_count(db_handle_t *h, tbs_dbid_t activity, int32_t count);
// The stored count plus one, stored and handed back.
db_status_t db_tqx_activity_increment_cset_count(db_handle_t *h, tbs_dbid_t activity,
                                                 int32_t *count);
db_status_t db_tqx_activity_set_changeset(db_handle_t *h, tbs_dbid_t activity, int32_t count,
                                          const vob_timeline_t *entries);
db_status_t db_tqx_activity_get_changeset(db_handle_t *h, tbs_dbid_t activity, int32_t *count,
                                          vob_timeline_t **entries);
db_status_t db_tqx_activity_free_changeset(db_handle_t *h, int32_t count, vob_timeline_t *entries);
db_status_t db_tqx_activity_get_all_activities(db_handle_t *h, int32_t *iter_h, int32_t max,
                                               tbs_dbid_t *out, int32_t *count);
db_status_t db_tqx_activity_is_parent_stream(db_handle_t *h, tbs_dbid_t stream,
                                             tbs_dbid_t activity, int32_t *answer);
db_status_t db_tqx_activity_has_changeset(db_handle_t *h, tbs_dbid_t activity, int32_t *answer);
// The first view working on the activity, else 0 (the activity is not
// looked up).
db_status_t db_tqx_activity_get_view(db_handle_t *h, tbs_dbid_t activity, tbs_dbid_t *view);

// ---- view links: made when the view has none, kept otherwise ----

db_status_t db_tqx_view_set_stream(db_handle_t *h, tbs_dbid_t view, tbs_dbid_t stream);
db_status_t db_tqx_view_get_stream(db_handle_t *h, tbs_dbid_t view, tbs_dbid_t *stream);
db_status_t db_tqx_view_remove_stream(db_handle_t *h, tbs_dbid_t view);
db_status_t db_tqx_view_set_activity(db_handle_t *h, tbs_dbid_t view, tbs_dbid_t activity);
db_status_t db_tqx_view_get_activity(db_handle_t *h, tbs_dbid_t view, tbs_dbid_t *activity);
db_status_t db_tqx_view_remove_activity(db_handle_t *h, tbs_dbid_t view);
// {view, activity} and {view, stream} pairs (dbid, word).
db_status_t db_tqx_view_get_all_activity_assocs(db_handle_t *h, int32_t *iter_h, int32_t max,
                                                vob_tqx_view_assoc_t *out, int32_t *count);
db_status_t db_tqx_view_get_all_stream_assocs(db_handle_t *h, int32_t *iter_h, int32_t max,
                                              vob_tqx_view_assoc_t *out, int32_t *count);

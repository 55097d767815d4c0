// Exported calls of activity types and activities: the info records with
// their fetch and update masks, the change-set count (never lowered), the
// modification stamp, sub-activities and ancestors, the two filtered walks
// and an activity's timeline.  Each runs in the call frame, area 1; refusals
// name lib\db\db5.  Schema 54 keeps the records of the older process
// model; schema 80 answers through the change-management kind of the
// object given (db__activity.h).  Where schema 80 keeps nothing (the stamp
// of db_activity_touch and db_activity_set_dtsm, the ancestor test against
// a component, project, stream or timeline) the outputs are 0 and the
// result 0.
//
// Change-set counts: the store refuses a lower count (message 24);
// db_activity_cset_modify and db_tqx_activity_increment_cset_count read,
// add one and store in the caller's one update transaction.  Schema 80
// keeps counts in kind 38 only; the other change-management kinds read and
// write 0, a baseline is refused.  db_activity_get_info with a null info
// fills the stamp and the count only.  The parent, state, role and user
// dbids of db_activity_set_info are input dbids only where the mask selects
// them; the filters of the two walks where they are not 0.  Stamps are
// 64-bit at the call; schema 54 stores the low word.
#pragma once

#include <cstdint>
#include <ctime>

#include "include/tbs_types.h"
#include "lib/db/api/db_handle.h"
#include "lib/tbs/tbs_procdef_xdr.h"

// The info's dbid names a type of the caller's: both are input dbids.
db_status_t db_actype_set_info(db_handle_t *h, tbs_dbid_t type, const vob_actype_info_t *info);
// Texts in new buffers (db_actype_free_info).
db_status_t db_actype_get_info(db_handle_t *h, tbs_dbid_t type, vob_actype_info_t *info);
db_status_t db_actype_free_info(db_handle_t *h, vob_actype_info_t *info);

// Stores the members mask selects (DB_ACT_* of db__activity.h); the
// parent, state, role and user dbids it selects are input dbids.
db_status_t db_activity_set_info(db_handle_t *h, tbs_dbid_t activity, vob_act_update_t mask,
                                 const vob_activity_info_t *info);
// Schema 54: now becomes the stamp, handed back.  Schema 80: *stamp 0.
db_status_t db_activity_touch(db_handle_t *h, tbs_dbid_t activity, time_t *stamp);
// Clears *info (null: nothing but the stamp and the count is filled), then
// the members of mask; DB_ACT_STAMP the stamp, DB_ACT_CSET_COUNT the count.
db_status_t db_activity_get_info(db_handle_t *h, tbs_dbid_t activity, vob_act_fetch_t mask,
                                 vob_activity_info_t *info, time_t *stamp, uint32_t *cset_count);
db_status_t db_activity_free_info(db_handle_t *h, vob_activity_info_t *info);
// Schema 54 keeps the stamp's low 32 bits; schema 80 nothing.
db_status_t db_activity_set_dtsm(db_handle_t *h, tbs_dbid_t activity, time_t stamp);
// The count plus one, stored and handed back (schema 80: kept by kind 38
// only; the other change-management kinds read and keep 0).
db_status_t db_activity_cset_modify(db_handle_t *h, tbs_dbid_t activity, uint32_t *count);
// A count below the stored one is refused.
db_status_t db_activity_cset_set_count(db_handle_t *h, tbs_dbid_t activity, uint32_t count);
db_status_t db_activity_next_sub_activities(db_handle_t *h, tbs_dbid_t activity, int32_t *iter_h,
                                            int32_t max, tbs_dbid_t *out, int32_t *count);
// *answer 1 when ancestor is activity or above it.
db_status_t db_activity_is_anc_activity(db_handle_t *h, tbs_dbid_t ancestor, tbs_dbid_t activity,
                                        int32_t *answer);
// The activities every given filter (not 0) matches; schema 80 lists the
// change-management objects of the kind the object type names, below the
// ancestor (type, state and role must be 0 there).  A step examines at
// most max(max, 128) records: it may give none and go on.
db_status_t db_activity_next_entries(db_handle_t *h, tbs_dbid_t type, tbs_dbid_t user,
                                     tbs_dbid_t state, tbs_dbid_t role, tbs_dbid_t obj_type,
                                     tbs_dbid_t ancestor, int32_t work, int32_t *iter_h,
                                     int32_t max, tbs_dbid_t *out, int32_t *count);
// As db_activity_next_entries in stamp order: upward after start, or
// downward from the newest to the first stamp not above start.
db_status_t db_next_order_activities(db_handle_t *h, int32_t downward, uint32_t start,
                                     int32_t unused, tbs_dbid_t type, tbs_dbid_t user,
                                     tbs_dbid_t state, tbs_dbid_t role, tbs_dbid_t obj_type,
                                     tbs_dbid_t ancestor, int32_t work, int32_t *iter_h,
                                     int32_t max, tbs_dbid_t *out, int32_t *count);
db_status_t db_activity_set_timeline(db_handle_t *h, tbs_dbid_t activity, uint32_t count,
                                     const vob_timeline_t *entries);
// A new array (null when empty) for db_activity_free_timeline.
db_status_t db_activity_get_timeline(db_handle_t *h, tbs_dbid_t activity, uint32_t *count,
                                     vob_timeline_t **entries);
db_status_t db_activity_free_timeline(db_handle_t *h, int32_t unused, vob_timeline_t *entries);

// Activities: activity types (mtype 27, both schemas), change-management
// activities (mtype 38, schema 80: a TQX_ACTIVITY record with its name,
// state, change-set count and change set, a member of its stream's set
// 20006), and the activities of the older process model (mtype 28).
//
// Schema 54 keeps process-model activities in three records: the main
// ACTIVITY record (parent, role, state and its type, uuid, modification
// stamp, three texts, timeline, change-set count, flags), its times record
// (through the main record's address) and one user link per user (set of
// the main record).  Schema 80 keeps none: its process-model operations
// are a facade that dispatches on the object's real mtype (35 to 40, 42)
// to the change-management kinds and translates between the two models;
// the facade's parent of an object is the parent every walk up the tree
// follows (role lookups, ancestor tests).
//
// Change-set counts never decrease: a smaller new count is refused.
// Stored lists that are no whole number of entries are refused.
//
// A change-management activity moves to its new stream (20006); deleting
// one removes its process variables (db__proc).  Activity types are record
// 64 (54: 46).  Schema 54's ACTIVITY holds the address of its ACTIVITY_2
// times record; each ACTIVITY_3 user link copies the activity's state type,
// and a state change rewrites them all; the entry holds one reference on
// its state, its role and each linked user.  Walks up the tree stop after
// 1000 steps.  The filtered listings (by stamp, key (stamp, state type,
// dbid); by user, key (state type, user, activity)) examine at most
// max(max, 128) records a call and may return short or empty batches with
// the cursor open; walked backward, ties of a stamp come in the key order
// reversed.
//
// The schema-80 facade refuses 41 and other mtypes and translates: names of
// streams in the second text, "Root folder" for a folder of no parent, the
// parent of each kind in the older model (an activity's stream's "Activity
// Folder", a timeline's "Timeline Folder", a stream's project, a root
// folder's well-known object 33, ...), the sub-activities (a project's
// first stream's children, the first stream itself in the first batch; a
// first batch of one holds only the first stream and the next one starts
// the child listing from its beginning), listings by type name, the three
// legacy containers stored in the stream.
// db__activity_get_parent_activity_80 answers the facade's parent.
#pragma once

#include <cstdint>

#include "include/tbs_types.h"
#include "lib/db/core/db__build.h"
#include "lib/db/core/db__cursor.h"
#include "lib/db/core/db__src.h"
#include "lib/tbs/tbs_procdef_xdr.h"

// Bits of the fetch and update masks of vob_activity_info_t.
enum : uint32_t {
    DB_ACT_NAME = 0x1,
    DB_ACT_ROLE = 0x4,
    DB_ACT_USERS = 0x8,
    DB_ACT_WORD_A = 0x10,
    DB_ACT_TIME_A = 0x20,
    DB_ACT_TIME_B = 0x40,
    DB_ACT_TEXT2 = 0x80,
    DB_ACT_WORD_B = 0x1000,
    DB_ACT_TEXT3 = 0x2000,
    DB_ACT_WORD_C = 0x4000,
    DB_ACT_TIME_C = 0x10000,
    DB_ACT_TIME_D = 0x20000,
    DB_ACT_PARENT = 0x40000,
    DB_ACT_UUID = 0x80000,
    DB_ACT_STATE = 0x100000,
    DB_ACT_FLAGS = 0x200000,
    DB_ACT_STAMP = 0x400000,
    DB_ACT_CSET_COUNT = 0x800000,
};
// The activity flag of an isolated activity.
inline constexpr uint32_t DB_ACT_ISOLATED = 0x10;

// ---- activity types ----
template <class S>
void db__activity_type_create_obj(db_handle_t *h, tbs_dbid_t type);
DB__BUILDS(db__activity_type_create_obj);
template <class S>
void db__activity_type_set_info(db_handle_t *h, tbs_dbid_t type, const vob_actype_info_t *info);
DB__BUILDS(db__activity_type_set_info);
// The five fields, texts in new buffers (db__activity_type_free_info).
template <class S>
void db__activity_type_get_info(db_handle_t *h, tbs_dbid_t type, vob_actype_info_t *info);
DB__BUILDS(db__activity_type_get_info);
template <class S>
void db__activity_type_free_info(vob_actype_info_t *info);
DB__BUILDS(db__activity_type_free_info);
template <class S>
void db__activity_type_delete_obj(db_handle_t *h, tbs_dbid_t type);
DB__BUILDS(db__activity_type_delete_obj);
// Every activity type in dbid order; a new cursor needs mtype 27.
template <class S>
int32_t db__activity_type_next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor,
                                    int32_t max, tbs_dbid_t *dbids, int32_t *count);
DB__BUILDS(db__activity_type_next_objs);

// ---- change-management activities (schema 80) ----
#define DB__TQX_ACTIVITY_LISTING(name)                                                         \
    template <class S>                                                                         \
    int32_t name(db_handle_t *h, db__cursor_t **cursor, int32_t max, tbs_dbid_t *dbids,         \
                 int32_t *count);                                                              \
    DB__BUILD80_STUB54(name, DB__SRC_ACTIVITY)
template <class S>
void db__tqx_activity_create_obj(db_handle_t *h, tbs_dbid_t activity);
DB__BUILD80_STUB54(db__tqx_activity_create_obj, DB__SRC_ACTIVITY);
// A stream moves the activity to it; a name, a count and a state replace
// the stored ones when given (not null, not 0).
template <class S>
void db__tqx_activity_set_info(db_handle_t *h, tbs_dbid_t activity,
                               const vob_tqx_activity_info_t *info);
DB__BUILD80_STUB54(db__tqx_activity_set_info, DB__SRC_ACTIVITY);
// Name (new buffer), stream, change-set count, state.
template <class S>
void db__tqx_activity_get_info(db_handle_t *h, tbs_dbid_t activity, vob_tqx_activity_info_t *info);
DB__BUILD80_STUB54(db__tqx_activity_get_info, DB__SRC_ACTIVITY);
template <class S>
void db__tqx_activity_free_info(vob_tqx_activity_info_t *info);
DB__BUILDS(db__tqx_activity_free_info);
// set 0: *count = the stored count; else stores *count (not below it).
template <class S>
void db__tqx_activity_access_cset_count(db_handle_t *h, tbs_dbid_t activity, int32_t set,
                                        uint32_t *count);
DB__BUILD80_STUB54(db__tqx_activity_access_cset_count, DB__SRC_ACTIVITY);
// The record, its strings and the object's process variables.
template <class S>
void db__tqx_activity_delete_obj(db_handle_t *h, tbs_dbid_t activity);
DB__BUILD80_STUB54(db__tqx_activity_delete_obj, DB__SRC_ACTIVITY);
template <class S>
void db__tqx_activity_set_changeset(db_handle_t *h, tbs_dbid_t activity,
                                    const vob_timeline_t *entries, int32_t count);
DB__BUILD80_STUB54(db__tqx_activity_set_changeset, DB__SRC_ACTIVITY);
template <class S>
void db__tqx_activity_get_changeset(db_handle_t *h, tbs_dbid_t activity, int32_t *count,
                                    vob_timeline_t **entries);
DB__BUILD80_STUB54(db__tqx_activity_get_changeset, DB__SRC_ACTIVITY);
template <class S>
void db__tqx_activity_free_changeset(vob_timeline_t *entries);
DB__BUILDS(db__tqx_activity_free_changeset);
DB__TQX_ACTIVITY_LISTING(db__tqx_activity_get_all_activities);
template <class S>
int32_t db__tqx_activity_next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor,
                                   int32_t max, tbs_dbid_t *dbids, int32_t *count);
DB__BUILD80_STUB54(db__tqx_activity_next_objs, DB__SRC_ACTIVITY);
template <class S>
void db__tqx_activity_is_parent_stream(db_handle_t *h, tbs_dbid_t stream, tbs_dbid_t activity,
                                       int32_t *answer);
DB__BUILD80_STUB54(db__tqx_activity_is_parent_stream, DB__SRC_ACTIVITY);
template <class S>
void db__tqx_activity_has_changeset(db_handle_t *h, tbs_dbid_t activity, int32_t *answer);
DB__BUILD80_STUB54(db__tqx_activity_has_changeset, DB__SRC_ACTIVITY);
// The first view whose current activity this is, else 0.
template <class S>
void db__tqx_activity_get_view(db_handle_t *h, tbs_dbid_t activity, tbs_dbid_t *view);
DB__BUILD80_STUB54(db__tqx_activity_get_view, DB__SRC_ACTIVITY);

// ---- process-model activities (schema 54: records; schema 80: facade) ----
template <class S>
void db__activity_create_obj(db_handle_t *h, tbs_dbid_t activity);
DB__BUILDS(db__activity_create_obj);
template <class S>
void db__activity_delete_obj(db_handle_t *h, tbs_dbid_t activity);
DB__BUILDS(db__activity_delete_obj);
template <class S>
void db__activity_set_info(db_handle_t *h, tbs_dbid_t activity, uint32_t mask,
                           const vob_activity_info_t *info);
DB__BUILDS(db__activity_set_info);
// The fields of mask into *info (zeroed first; texts and the user array in
// new buffers: db__activity_free_info); DB_ACT_STAMP the modification stamp
// into stamp[2], DB_ACT_CSET_COUNT the change-set count into *cset_count.
template <class S>
void db__activity_get_info(db_handle_t *h, tbs_dbid_t activity, uint32_t mask,
                           vob_activity_info_t *info, uint32_t *stamp, uint32_t *cset_count);
DB__BUILDS(db__activity_get_info);
template <class S>
void db__activity_free_info(vob_activity_info_t *info);
DB__BUILDS(db__activity_free_info);
template <class S>
void db__activity_access_cset_count(db_handle_t *h, tbs_dbid_t activity, int32_t set,
                                    uint32_t *count);
DB__BUILDS(db__activity_access_cset_count);
template <class S>
int32_t db__activity_next_sub_activities(db_handle_t *h, tbs_dbid_t activity, db__cursor_t **cursor,
                                         int32_t max, tbs_dbid_t *dbids, int32_t *count);
DB__BUILDS(db__activity_next_sub_activities);
// *answer 1 when ancestor is the activity or above it (schema 54: an
// isolated activity stops the walk when isolation is set).
template <class S>
void db__activity_is_anc_activity(db_handle_t *h, tbs_dbid_t ancestor, tbs_dbid_t activity,
                                  int32_t isolation, int32_t *answer);
DB__BUILDS(db__activity_is_anc_activity);
// Activities that match every filter given (0: none).  Schema 80 takes
// the activity type and the container only.
template <class S>
int32_t db__activity_next_entries(db_handle_t *h, tbs_dbid_t state_type, tbs_dbid_t user,
                                  tbs_dbid_t state, tbs_dbid_t role, tbs_dbid_t activity_type,
                                  tbs_dbid_t container, int32_t work, db__cursor_t **cursor,
                                  int32_t max, tbs_dbid_t *dbids, int32_t *count);
DB__BUILDS(db__activity_next_entries);
template <class S>
void db__activity_set_timeline(db_handle_t *h, tbs_dbid_t activity, int32_t count,
                               const vob_timeline_t *entries);
DB__BUILDS(db__activity_set_timeline);
template <class S>
void db__activity_get_timeline(db_handle_t *h, tbs_dbid_t activity, int32_t *count,
                               vob_timeline_t **entries);
DB__BUILDS(db__activity_get_timeline);
template <class S>
void db__activity_free_timeline(vob_timeline_t *entries);
DB__BUILDS(db__activity_free_timeline);
// Schema 54: the current time becomes the stamp, returned as (stamp, 0).
// Schema 80 keeps no stamp: both do nothing.
template <class S>
void db__activity_touch(db_handle_t *h, tbs_dbid_t activity, uint32_t *stamp);
DB__BUILDS(db__activity_touch);
template <class S>
void db__activity_set_dtsm(db_handle_t *h, tbs_dbid_t activity, uint32_t stamp);
DB__BUILDS(db__activity_set_dtsm);

// ---- readers of both schemas ----
// The parent activity (0: none); schema 80 answers the facade's parent.
template <class S>
void db__activity_get_parent_activity(db_handle_t *h, tbs_dbid_t activity, tbs_dbid_t *parent);
DB__BUILDS(db__activity_get_parent_activity);
// The main activity records in dbid order; a new cursor needs mtype 28.
template <class S>
int32_t db__activity_next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor,
                               int32_t max, tbs_dbid_t *dbids, int32_t *count);
DB__BUILDS(db__activity_next_objs);
// *answer 1 when a and b meet below their isolated ancestors.
template <class S>
void db__activity_has_same_non_iso_anc(db_handle_t *h, tbs_dbid_t a, tbs_dbid_t b,
                                       int32_t *answer);
DB__BUILDS(db__activity_has_same_non_iso_anc);
// The matching activities by modification stamp: after start (forward) or
// newest first down to start (backward); at most max(max, 128) records
// are examined per call.
template <class S>
int32_t db__next_order_activities(db_handle_t *h, int32_t backward, uint32_t start, int32_t ignored,
                                  tbs_dbid_t state_type, tbs_dbid_t user, tbs_dbid_t state,
                                  tbs_dbid_t role, tbs_dbid_t activity_type, tbs_dbid_t ancestor,
                                  int32_t work, db__cursor_t **cursor, int32_t max,
                                  tbs_dbid_t *dbids, int32_t *count);
DB__BUILDS(db__next_order_activities);
// 1 when a work entry names the activity.
template <class S>
int32_t db__activity_has_work_entry(db_handle_t *h, tbs_dbid_t activity);
DB__BUILDS(db__activity_has_work_entry);

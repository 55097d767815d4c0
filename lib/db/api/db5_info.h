// Exported calls of checkpoints, of the statistics and debug getters, of
// the transaction start that reports the VOB object, of the release info,
// of the feature levels of the VOB and its replicas, of the evil-twin check
// of a new directory entry and of the mastership test of a kind.
//
// The checkpoint calls, the release info, the evil-twin check and the
// mastership test run in the call frame (area 1; refusals name
// lib\db\db5).  The statistics getters, db_start_trans_get_info and the
// feature-level calls have no frame of their own: every step of theirs is
// a framed call, and a failing step's result is theirs.
//
// Both schemas (the evil-twin check is schema 80's).  Frees are
// DB_CALL_FREE rows over the record code's frees (DB__FREE_OPS).  The
// transaction start copies a kind-1 debug text (cut to 1023 bytes), starts
// the transaction, clears its outputs and, in area 1 with a VOB object,
// reports it; with flag 0x40000 it keeps the flags' bits 0x2000000 and
// 0x20000000 on the handle as masked values (as the loader does) and hands
// back the family level; an update of a VOB at enforcement 2 (0x20000 and
// 0x100000) at family level 3 or more from a client below 3 is aborted with
// 12.  A failure after the start leaves no transaction.  db_stats_get_debug
// answers "No Call Info" while db_this_call is empty or "No Call" (no call
// since the start or the shutdown).  db_ob_raise_feature_level stores the
// level whatever it was; from level 2 on a type found only by its name
// "FeatureLevel" becomes well-known object 70 with flag 0x1.
// db_get_release_info is a DB_CALL_NONE row (no transaction, no deadman
// check).
#pragma once

#include <cstdint>

#include "include/tbs_types.h"
#include "lib/db/core/db__stats.h"
#include "lib/db/api/db_handle.h"
#include "lib/ks/stg.h"
#include "lib/tbs/tbs_procdef_xdr.h"

// ---- checkpoints ----

db_status_t db_checkpoint_set_info(db_handle_t *h, tbs_dbid_t checkpoint,
                                   const vob_checkpoint_info_t *info);
// The texts are new (db_checkpoint_free_info).
db_status_t db_checkpoint_get_info(db_handle_t *h, tbs_dbid_t checkpoint,
                                   vob_checkpoint_info_t *info);
db_status_t db_checkpoint_free_info(db_handle_t *h, vob_checkpoint_info_t *info);
// Replaces the change set.
db_status_t db_checkpoint_set_cset_list(db_handle_t *h, tbs_dbid_t checkpoint, int32_t count,
                                        const vob_checkpoint_cset_list_t *entries);
// A new array (null when empty; db_checkpoint_free_cset_list).
db_status_t db_checkpoint_get_cset_list(db_handle_t *h, tbs_dbid_t checkpoint, int32_t *count,
                                        vob_checkpoint_cset_list_t **entries);
// The count is not used.
db_status_t db_checkpoint_free_cset_list(db_handle_t *h, int32_t count,
                                         vob_checkpoint_cset_list_t *entries);

// ---- statistics and the debug text ----

// The statistics of every open database in one block of the area.
db_status_t db_stats_get_all_stats(stg_area_t *area, int32_t *count, db_stats_t **records);
// One record of two texts, its pointers in the area: the caller's debug
// text ("No Debug String" when empty) and the call that ran last ("No Call
// Info" before any call).  *count 1 (0 and no texts when the area has no
// room).
db_status_t db_stats_get_debug(stg_area_t *area, int32_t *count, const char ***texts);

// ---- the transaction start that reports the VOB object ----

// The caller's description: with kind 1 its text is kept as the debug
// text (cut to DB_DEBUG_STRING_SIZE bytes with its NUL).
struct db_debug_info_t {
    int32_t kind;
    const char *text;
};
inline constexpr int32_t DB_DEBUG_INFO_TEXT = 1;

// db_start_trans, then in area 1 the VOB object's dbid, flags, oid, mtype
// and type (every output 0 when there is none, or in area 2).  A VOB with
// flag 0x40000 hands back the family feature level, and its flags
// 0x2000000 and 0x20000000 are kept on the handle; an update of a VOB at
// enforcement level 2 (flags 0x20000 and 0x100000) at family level 3 or
// more from a client below level 3 is refused with 12.  A failure after
// the start leaves no transaction.  Null outputs are allowed.
db_status_t db_start_trans_get_info(db_handle_t *h, int32_t kind, int32_t area,
                                    const db_debug_info_t *debug, tbs_dbid_t *vob,
                                    vob_object_flags_t *flags, tbs_oid_t *oid, vob_mtype_t *mtype,
                                    tbs_dbid_t *type, vob_feature_level_t *level);
// The handle's client feature level, release flag 1, and the schema the
// client may see: the library's above level 6, else 54.  No transaction.
db_status_t db_get_release_info(db_handle_t *h, vob_feature_level_t *client_fl, int32_t *release,
                                int32_t *schema);

// ---- feature levels ----

// Stores level as the VOB object's "FeatureLevel" value (no comparison
// with the stored one).  From level 2 on, a type known only by its name is
// registered as well-known object 70 with its well-known flag 0x1.  2
// when the VOB has no such attribute type.
db_status_t db_ob_raise_feature_level(db_handle_t *h, int32_t level);
// The replica's (0: this replica's) "FeatureLevel" value; 1 when the VOB
// has no such attribute type; 2 when the replica has no value.
db_status_t db_replica_get_feature_level(db_handle_t *h, tbs_dbid_t replica, int32_t *level);
db_status_t db_replica_raise_feature_level(db_handle_t *h, tbs_dbid_t replica, int32_t level);

// ---- name space and mastership ----

// The evil twin of a new entry: another object entered under the name (as
// the VOB's evil-twin setting compares names) in a version of the
// directory version's element, and the version; 0 and 0 when none.
// Schema 80 only.
db_status_t db_ns_check_nsdir_ver_entry(db_handle_t *h, tbs_dbid_t dir_version, tbs_dbid_t object,
                                        const char *name, tbs_dbid_t *entry,
                                        tbs_dbid_t *entry_object);
// *answer 1 when some object of the kind has the replica as its master.
db_status_t db_obj_mastered_by_replica(db_handle_t *h, vob_mtype_t kind, tbs_dbid_t replica,
                                       int32_t *answer);

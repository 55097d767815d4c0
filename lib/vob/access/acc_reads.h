// The object reads of the access checks.  The checks decide from the
// objects' records, which the model's accessors read; the accessors sit
// above this layer (they call the checks), so the checks reach them
// through this table, which the library's start-up fills before main
// (api/vob_start.cpp, linked into every program of the library).
//
// ACC_READS is the one list: each row is an accessor's result type, name
// and parameters, and the table's member of the same name has that
// signature.  Until the start-up has run, or after acc_set_reads(nullptr),
// every entry is a stand-in that logs an internal error naming the
// accessor and answers 1001, so a check that cannot read refuses.
#pragma once

#include <cstddef>

#include "include/credutl_sid.h"
#include "include/tbs_status.h"
#include "include/tbs_types.h"
#include "lib/ks/stg.h"
#include "lib/tbs/tbs_vob_xdr.h"
#include "lib/vob/handle/ob_frame.h"
#include "lib/vob/handle/vobinfo.h"

// An arrow: one VOB's record of a hyperlink (hlink.h).
struct vob_arrow_info_t {
    vobinfo_t *vobh;
    tbs_dbid_t hlinkh;
    tbs_dbid_t hltype;
    tbs_oid_t hlink_vob_oid;
    tbs_oid_t hlink_oid;
    tbs_oid_t from_vob_oid;
    tbs_oid_t from_oid;
    tbs_oid_t to_vob_oid;
    tbs_oid_t to_oid;
};

#define ACC_READS(X)                                                                               \
    X(branch_get_elem, (vobinfo_t *, tbs_dbid_t, tbs_dbid_t *))                                    \
    X(branch_get_latest_ver, (vobinfo_t *, tbs_dbid_t, tbs_dbid_t *))                              \
    X(branch_get_pname, (vobinfo_t *, tbs_dbid_t, size_t, char *))                                 \
    X(elem_get_pool, (vobinfo_t *, tbs_dbid_t, int, tbs_dbid_t *))                                 \
    X(event_get_info, (vobinfo_t *, tbs_dbid_t, stg_area_t *, vob_event_info_t *))                 \
    X(event_info_free, (vobinfo_t *, vob_event_info_t *))                                          \
    X(event_get_obj, (vobinfo_t *, tbs_dbid_t, tbs_dbid_t *, tbs_dbid_t *))                        \
    X(hlink_hlinkh_get_arrow, (vobinfo_t *, tbs_dbid_t, vob_arrow_info_t *))                       \
    X(hlink_hlinkh_get_one_obj,                                                                    \
      (vobinfo_t *, tbs_dbid_t, int, int, int, vobinfo_t **, tbs_dbid_t *, int *))                 \
    X(lbtype_check_modmaster, (vobinfo_t *, tbs_dbid_t, int *))                                    \
    X(ob_free_lock_info, (vobinfo_t *, vob_lock_info_t *))                                         \
    X(obj_get_lock, (vobinfo_t *, tbs_dbid_t, stg_area_t *, vob_lock_info_t *))                    \
    X(obj_get_creator_group,                                                                       \
      (vobinfo_t *, tbs_dbid_t, int, credutl_user_sid_t *, credutl_group_sid_t *))                 \
    X(obj_get_fstat_db, (vobinfo_t *, tbs_dbid_t, int, tbs_fstat_db_t *))                          \
    X(obj_get_owner_group, (vobinfo_t *, tbs_dbid_t, credutl_user_sid_t *, credutl_group_sid_t *)) \
    X(obj_next_hlinks,                                                                             \
      (vobinfo_t *, tbs_dbid_t, tbs_dbid_t, int, ob_cursor_t **, int, tbs_dbid_t *, int *))        \
    X(obj_find_wkobj, (vobinfo_t *, tbs_dbid_t, vob_wkobj_t *))                                    \
    X(obj_get_branch, (vobinfo_t *, tbs_dbid_t, tbs_dbid_t *))                                     \
    X(obj_get_elem, (vobinfo_t *, tbs_dbid_t, tbs_dbid_t *))                                       \
    X(obj_get_selector_kind, (vobinfo_t *, tbs_dbid_t, int *))                                     \
    X(obj_get_master, (vobinfo_t *, tbs_dbid_t, int, tbs_dbid_t *))                                \
    X(obj_get_policy, (vobinfo_t *, tbs_dbid_t, tbs_dbid_t *))                                     \
    X(obj_get_rolemap, (vobinfo_t *, tbs_dbid_t, int, int, int, tbs_dbid_t *))                     \
    X(replica_is_awaiting_recovery, (vobinfo_t *, tbs_dbid_t, int *))                              \
    X(type_find_gtype, (vobinfo_t *, tbs_dbid_t, vobinfo_t **, tbs_dbid_t *))                      \
    X(type_get_globalness, (vobinfo_t *, tbs_dbid_t, int *))                                       \
    X(type_get_master_kind, (vobinfo_t *, tbs_dbid_t, int *))                                      \
    X(type_get_occurs, (vobinfo_t *, tbs_dbid_t, vob_occurs_t *))                                  \
    X(ver_ckout_get_master, (vobinfo_t *, const vob_ckout_info_t *, tbs_dbid_t *))                 \
    X(ver_get_ckout_info, (vobinfo_t *, tbs_dbid_t, vob_ckout_info_t *))                           \
    X(ver_is_checked_out, (vobinfo_t *, tbs_dbid_t, int *))                                        \
    X(ver_next_labels, (vobinfo_t *, tbs_dbid_t, ob_cursor_t **, int, tbs_dbid_t *, int *))        \
    X(ver_get_branch, (vobinfo_t *, tbs_dbid_t, tbs_dbid_t *))                                     \
    X(ver_get_elem, (vobinfo_t *, tbs_dbid_t, tbs_dbid_t *))

struct acc_reads_t {
#define ACC_READ_MEMBER(name, params) tbs_status_t(*name) params;
    ACC_READS(ACC_READ_MEMBER)
#undef ACC_READ_MEMBER
};

// The table in place.
const acc_reads_t &acc__reads();
// Replaces the table (null: every entry the refusing stand-in again); a
// null entry of reads stays the stand-in.
void acc_set_reads(const acc_reads_t *reads);

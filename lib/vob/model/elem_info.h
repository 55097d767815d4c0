// Element information records ("vob/elem"): what a caller needs about a
// set of branches and versions of one element, gathered in one read
// transaction and indexed by dbid: oids, version numbers, each version's
// branch entry and data container with its pathname.
//
// The record is the first object of a memory area of its own (chunks of
// 512 bytes); every entry, array and pathname lives in that area and goes
// with elem_info_free.  Each dbid has one entry: a version given twice, or
// also reached through its branch, is entered once; versions sharing a
// container share one container entry that lists them all.  The recurse
// flag adds the subtree below each given branch and version, the checkout
// flag the checked-out versions of every branch in the record.  On failure
// no record is returned.
#pragma once

#include "include/tbs_types.h"
#include "lib/ks/hash.h"
#include "lib/ks/stg.h"
#include "lib/vob/handle/ob_frame.h"

// Option flags.
inline constexpr int ELEM_INFO_NO_BRANCH_OIDS = 0x1;
inline constexpr int ELEM_INFO_NO_BRANCH_LINKS = 0x2;
inline constexpr int ELEM_INFO_NO_VER_OIDS = 0x4;
inline constexpr int ELEM_INFO_NO_VER_NUMS = 0x8;

struct elem_info_cont_t;

// A branch's or a version's entry (is_branch tells which).
struct elem_info_entry_t {
    tbs_dbid_t dbid;
    tbs_oid_t oid;                 // zero with the option not to read it
    int is_branch;
    vob_ver_num_t num;             // versions only; unread with ELEM_INFO_NO_VER_NUMS
    elem_info_entry_t *branch;     // versions only; null when absent or not linked
    elem_info_cont_t *cont;        // versions only; null when no container
};

struct elem_info_cont_t {
    tbs_dbid_t dbid;
    char *pname;
    elem_info_entry_t **vers;
    int n_vers;
};

struct elem_info_t {
    stg_area_t *area;
    hash_table_t *objs;   // dbid -> entry
    hash_table_t *conts;  // container dbid -> container entry
    vobinfo_t *vobh;
    tbs_dbid_t elem;
    tbs_oid_t elem_oid;
    tbs_dbid_t elem_type;
    tbs_dbid_t src_pool;
    tbs_fstat_db_t fstat;
    elem_info_entry_t **branches;
    int n_branches;
    elem_info_entry_t **vers;
    int n_vers;
    elem_info_cont_t **cont_list;
    int n_conts;
    int options;
};

tbs_status_t elem_get_elem_info_ckouts(vobinfo_t *vobh, tbs_dbid_t elem, int options,
                                       const tbs_dbid_t *branches, int n_branches,
                                       const tbs_dbid_t *versions, int n_versions, int recurse,
                                       int ckouts, elem_info_t **info);
tbs_status_t elem_get_elem_info(vobinfo_t *vobh, tbs_dbid_t elem, int options,
                                const tbs_dbid_t *branches, int n_branches,
                                const tbs_dbid_t *versions, int n_versions, int recurse,
                                elem_info_t **info);
// The entry under the dbid (a branch's or a version's); 1002 when none.
tbs_status_t elem_info_get_branch(const elem_info_t *info, tbs_dbid_t dbid,
                                  elem_info_entry_t **entry);
tbs_status_t elem_info_get_ver(const elem_info_t *info, tbs_dbid_t dbid,
                               elem_info_entry_t **entry);
tbs_status_t elem_info_get_cont(const elem_info_t *info, tbs_dbid_t cont,
                                elem_info_cont_t **entry);
// Frees the record and nulls the caller's pointer.
tbs_status_t elem_info_free(elem_info_t **info);

// Container protection (trace name "vob/pool"): the protection an object
// gives its containers (owner and group SIDs, the stored mode, the
// feature level, whether ACLs are enforced and the mappable part of the
// element's effective ACL), applied through the storage-pool server to one
// container, to a deferred batch of up to 50 containers sharing one
// protection, or to an array (list mode at feature level 8 and above for
// two or more containers, else one call each), and checked.
//
// Modes sent: the object's mode without 0222 and with 0400; expected when
// checking: (mode & 07155) | 0400.  A failing container of an array is
// reported, its oid logged, and the rest protected; the array returns the
// first failure's status (1001 when failures differ).  During replay an
// ACL the server cannot apply (1112, 1113) leaves the container mode 0400
// for the VOB owner.  A UDP handle that meets 1113 (or list mode) is
// replaced by a TCP one and dropped after the array.
//
// Batches live in their own memory area (the names are copies there); a
// caller's cell is empty, or holds the pending batch until it is executed
// or aborted.  Batch changes run with interrupts held off.
//
// The problem-oid log "err_elem_oid_log" lives in a private 0700
// directory of this process, opened without following links, emptied the
// first time it is written in a process.
#pragma once

#include <cstdint>

#include "include/tbs_status.h"
#include "include/tbs_types.h"
#include "lib/ks/credutl.h"
#include "lib/ks/stg.h"
#include "lib/vob/clients/vobsvr_xdr.h"

struct vobinfo_t;
struct vobsvr_handle_t;

inline constexpr int POOL_BATCH_MAX = 50;

struct pool_protect_batch_t {
    int count;
    char *names[POOL_BATCH_MAX];
    tbs_dbid_t pools[POOL_BATCH_MAX];
    vobinfo_t *vobh;
    stg_area_t *area;
    credutl_sid_credentials_t creds;
    uint32_t mode;
    int acls_enforced;
    int flevel;
    const vob_eacl_obj_mappable_t *acl;
    vob_eacl_obj_mappable_t own_acl;
};

// obj 0: the object of oid; rolemap 0: the object's.  A new SID ACL in
// out->acl (tbs_sid_acl_free); kinds other than elements, versions and
// branches give the null ACL.
tbs_status_t pool_eacl_from_obj(vobinfo_t *vobh, const tbs_oid_t *oid, tbs_dbid_t obj,
                                tbs_dbid_t rolemap, vob_eacl_obj_mappable_t *out);
tbs_status_t pool_get_container_protection(vobinfo_t *vobh, tbs_dbid_t obj, const char *cname,
                                           credutl_sid_credentials_t *creds, int *flevel,
                                           int *acls_enforced, tbs_fstat_db_t *fstat,
                                           vob_eacl_obj_mappable_t *acl);
tbs_status_t pool_fix_container_protection(vobinfo_t *vobh, tbs_dbid_t pool, tbs_dbid_t obj,
                                           const vob_eacl_obj_mappable_t *acl,
                                           const char *cname);
tbs_status_t pool_fix_container_protection_defer(vobinfo_t *vobh, tbs_dbid_t pool,
                                                 tbs_dbid_t obj,
                                                 const vob_eacl_obj_mappable_t *acl,
                                                 const char *cname,
                                                 pool_protect_batch_t **batch);
tbs_status_t pool_fix_container_protection_execute(pool_protect_batch_t **batch);
tbs_status_t pool_fix_container_protection_abort(pool_protect_batch_t **batch);
tbs_status_t pool_fix_container_protection_array(const credutl_sid_credentials_t *creds,
                                                 const vob_eacl_obj_mappable_t *acl,
                                                 vobinfo_t *vobh, stg_area_t *area, int count,
                                                 const tbs_dbid_t *pools, uint32_t mode,
                                                 int acls_enforced, int flevel,
                                                 char *const *names);
// One server call per pathname, in order, through *h; a UDP handle
// meeting 1113 with ACLs enforced is replaced once by a TCP one
// (*switched set; failing to get it sets *fatal).  The first failure sets
// *failed and ends the list.
tbs_status_t pool_protect_container_list(vobinfo_t *vobh, vobsvr_handle_t **h, int count,
                                         const char *const *pnames,
                                         const credutl_sid_credentials_t *creds, uint32_t mode,
                                         int acls_enforced, const vob_eacl_obj_mappable_t *acl,
                                         int *failed, int *switched, int *fatal);
// *report: a heap string (stg_free) or null.
tbs_status_t pool_check_container_protections(vobinfo_t *vobh, tbs_dbid_t pool,
                                              const char *cname, tbs_dbid_t obj,
                                              uint32_t *flags, char **report);
tbs_status_t pool_log_problem_elem_oid(const char *oid_text);
tbs_status_t pool_log_problem_cont_pname(const char *cname);
// The problem-oid log's pathname ("" before the first write).
const char *pool_problem_log_pname();

// Type-manager operations that create and delete container data (trace
// and messages "vob/tsop"): manager selection, container pathnames, the
// creation of an element's, a branch's and a version's container, the
// deletion of branches and versions, and the preparation and cleanup
// around cleartext construction.
//
// A manager is an outside program (host/mgrs.h) handed a vector whose
// first slot the invoker fills: sizes as lower-case hex without prefix,
// counts in decimal, oids in tbs_oid_to_str form.  New data always goes
// into a temporary source container (pool_tmp.h) that is made permanent
// ("<manager id>-<dense oid of B>") or deleted before the call returns;
// local temporary files ("tsop", O_EXCL, 0600, in the process's private
// directory) are removed and transfer handles freed on every path.
// Directory elements use the manager "directory"; other names have blanks
// and tabs turned into "_"; only "whole_copy" is the whole-copy manager,
// which keeps each version's data unchanged and never runs.
//
// Result kinds: 1 nothing to do, 2 new container (answer 104 or whole
// copy), 3 none (answer 102, whole-copy branch, failure), 4 new container
// (answer 103); a failed delete leaves 0.  Every operation refuses inside
// a database transaction (1001), creating an element too.  The cleanup
// takes only a temporary leaf "<h>/<h>/tmp_<pid>.<n>[.<k>]" and a final
// leaf equal to the cleartext name of the record's version (a plain
// extension), else 1072 and nothing is renamed or removed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "include/tbs_status.h"
#include "include/tbs_types.h"
#include "lib/tbs/tbs_vob_xdr.h"
#include "lib/vob/tbs_fstat.h"

struct vobinfo_t;

enum : int { TSOP_KIND_NONE_NEEDED = 1, TSOP_KIND_NEW = 2, TSOP_KIND_NO_NEW = 3, TSOP_KIND_NEW_103 = 4 };

tbs_status_t tsop_find_mgr_name(vobinfo_t *vobh, tbs_dbid_t eltype, size_t size, char *buf,
                                int *whole_copy);
tbs_status_t tsop_uses_wc_mgr(vobinfo_t *vobh, tbs_dbid_t eltype, int *whole_copy);
tbs_status_t tsop_mgr_supports_lfs(vobinfo_t *vobh, tbs_dbid_t eltype, int *large);
// False for "whole_copy", "z_whole_copy" and "_ms_word" only.
bool tsop_mgr_reads_cont(const char *mgr);
// The pathname the manager works on and whether it must be transferred.
tbs_status_t tsop_get_cont_pname(vobinfo_t *vobh, tbs_dbid_t pool, const char *leaf, size_t size,
                                 char *buf, int *xfer);

tbs_status_t tsop_create_element(vobinfo_t *vobh, tbs_dbid_t eltype, tbs_dbid_t pool,
                                 uint64_t size, const tbs_oid_t *elem, const tbs_oid_t *a,
                                 const tbs_oid_t *b, tbs_fstat_full_t *fstat, size_t leaf_size,
                                 char *leaf);
tbs_status_t tsop_create_branch(vobinfo_t *vobh, tbs_dbid_t eltype, tbs_dbid_t pool,
                                uint64_t size, const tbs_oid_t *elem, const tbs_oid_t *a,
                                const tbs_oid_t *b, const tbs_oid_t *c, const tbs_oid_t *d,
                                uint32_t n, const char *src_leaf, tbs_fstat_full_t *fstat,
                                size_t leaf_size, char *leaf, int *kind);
tbs_status_t tsop_create_version(vobinfo_t *vobh, tbs_dbid_t eltype, tbs_dbid_t pool,
                                 uint64_t size, const tbs_oid_t *elem, const tbs_oid_t *a,
                                 const tbs_oid_t *b, uint32_t n, const tbs_oid_t *c,
                                 const tbs_oid_t *d, uint32_t m, const char *pred_leaf,
                                 const char *data, tbs_fstat_full_t *fstat, int identical_ok,
                                 size_t leaf_size, char *leaf, int *kind);
tbs_status_t tsop_delete_branches_versions(vobinfo_t *vobh, tbs_dbid_t eltype, tbs_dbid_t pool,
                                           const tbs_oid_t *elem, const tbs_oid_t *branches,
                                           int nbranches, const tbs_oid_t *versions,
                                           int nversions, const char *src_leaf,
                                           tbs_fstat_db_t *fstat, size_t leaf_size, char *leaf,
                                           int *kind);

// The manager's name; *use_src set when it reads the source container
// directly, else a temporary cleartext container for the oid is created
// in the cleartext pool and its pool-relative name written.
tbs_status_t tsop_construct_ver_prep(vobinfo_t *vobh, tbs_dbid_t eltype, tbs_dbid_t cltxt_pool,
                                     const tbs_oid_t *oid, const tbs_fstat_db_t *fstat,
                                     int *use_src, size_t mgr_size, char *mgr, size_t tmp_size,
                                     char *tmp);
// The use-source answer of the preparation, creating nothing.
tbs_status_t tsop_get_use_src_cont(vobinfo_t *vobh, tbs_dbid_t eltype, tbs_dbid_t cltxt_pool,
                                   const tbs_oid_t *oid, int *use_src);
// Makes the temporary container permanent as keep (an existing one
// counts: 1067 is success), else deletes it.
tbs_status_t tsop_construct_ver_cleanup(vobinfo_t *vobh, tbs_dbid_t cltxt_pool,
                                        vob_cltxt_info_t *ctx, const char *tmp,
                                        const char *keep);

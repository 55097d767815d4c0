// The type managers', pools', configuration records' and
// file-transfer client's calls that version data, derived objects and the
// VOB hierarchy use.  Until their modules are built each passes the
// hook by its name, then runs a test's double of its own signature
// (vob_double); without one it logs an internal error and answers 1001.
// The managers' calls, the transfers and the cleanup refuse to run inside
// a transaction (1001).  tbs_text_mode_to_str is built here.
#pragma once

#include <cstddef>

#include "include/tbs_status.h"
#include "include/tbs_types.h"
#include "lib/tbs/tbs_vob_xdr.h"
#include "lib/vob/elem.h"
#include "lib/vob/pool.h"
#include "lib/vob/pool_protect.h"

struct vobinfo_t;

// 1 in *whole_copy when the element type's manager keeps whole copies.
tbs_status_t tsop_uses_wc_mgr(vobinfo_t *vobh, tbs_dbid_t eltype, int *whole_copy);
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
// Renames the temporary container to keep (null or empty: deletes it).
tbs_status_t tsop_construct_ver_cleanup(vobinfo_t *vobh, tbs_dbid_t cltxt_pool,
                                        vob_cltxt_info_t *ctx, const char *tmp,
                                        const char *keep);
tbs_status_t tsop_annotate(vobinfo_t *vobh, tbs_dbid_t eltype, const tbs_oid_t *oid,
                           tbs_dbid_t src_pool, const char *container, int all, void *output);
// The file-transfer client on storage-relative pathnames.
tbs_status_t vob_xfer_get_fstat(vobinfo_t *vobh, const char *pname, int flag,
                                tbs_fstat_db_t *fstat);
// An empty local name: a new local file, its name written into local.
tbs_status_t vob_xfer_recvfile(vobinfo_t *vobh, const char *pname, size_t size, char *local,
                               int *out);
tbs_status_t vob_xfer_sendfile(vobinfo_t *vobh, const char *local, const char *pname, int *out);
// The manager's construct operation (empty target or source: the
// context's pools under the storage directory); a failed run empties the
// context's cleartext name.
tbs_status_t ver_construct_cltxt_invoke(const char *stg, const char *target, const char *source,
                                        vob_cltxt_info_t *ctx);
// Copies source into output converting line ends by the text mode.
tbs_status_t ver_format_cltxt(const char *stg, const char *source, const char *output,
                              tbs_text_mode_t mode, vob_cltxt_info_t *ctx);
// "crlf" (1), "cr" (2), "lf" (3); "" for any other mode.
const char *tbs_text_mode_to_str(tbs_text_mode_t mode);

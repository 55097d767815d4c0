// Temporary containers and making them permanent (trace name "vob/pool").
//
// New data is never written under its final name: a temporary container
// "<l1>/<l2>/tmp_<pid>.<n>" is made next to the final one (hashed from the
// caller's oid, directories made), filled, then protected and renamed by
// the storage-pool server in one request.  n is a process-wide counter
// without a lock: 1, 2, ..., 65535, 0, 1, ...  An existing temporary name
// gets the server's ".<k>" tag.
//
// Permanent names: source containers "<dir>/<manager id>-<dense oid>",
// derived objects "<dir>/<dense oid>" (both with the server's unique tag),
// cleartext the caller's name (an existing one: 1067, no message).  From
// feature level 8, with ACLs enforced (level 2 and up), the container gets
// the object's owner, group, mode (without 0222, with 0400) and ACL; else
// owner and group stay (DONTCARE), mode 0, no ACL.  An ACL too large for a
// datagram (1113) is resent once over TCP and the cached handle dropped
// afterwards; during replay an ACL the server refuses (1112, 1113) leaves
// the container mode 0400 with a warning.  A failure leaves the temporary
// container for the caller to delete.  The derived-object and cleartext
// calls refuse inside a transaction (1001).  All names are pool-relative.
#pragma once

#include <cstddef>
#include <cstdint>

#include "include/tbs_status.h"
#include "include/tbs_types.h"
#include "lib/ks/credutl.h"
#include "lib/vob/names/tbs_fstat.h"
#include "lib/vob/clients/vobsvr_xdr.h"

struct vobinfo_t;

tbs_status_t pool_gen_tmp_container_pname(vobinfo_t *vobh, tbs_dbid_t pool, const tbs_oid_t *oid,
                                          char *buf, size_t size);
tbs_status_t pool_create_tmp_container(vobinfo_t *vobh, tbs_dbid_t pool, const tbs_oid_t *oid,
                                       const tbs_fstat_full_t *fstat, size_t size, char *buf);
tbs_status_t pool_create_tmp_container_db(vobinfo_t *vobh, tbs_dbid_t pool, const tbs_oid_t *oid,
                                          tbs_fstat_db_t *fstat, size_t size, char *buf);
tbs_status_t pool_create_tmp_source_container(vobinfo_t *vobh, tbs_dbid_t pool,
                                              const tbs_oid_t *oid, tbs_fstat_db_t *fstat,
                                              size_t size, char *buf);
tbs_status_t pool_create_tmp_source_container_full(vobinfo_t *vobh, tbs_dbid_t pool,
                                                   const tbs_oid_t *oid,
                                                   const tbs_fstat_full_t *fstat, size_t size,
                                                   char *buf);
tbs_status_t pool_create_tmp_derived_container(vobinfo_t *vobh, tbs_dbid_t pool,
                                               const tbs_oid_t *oid, tbs_fstat_db_t *fstat,
                                               size_t size, char *buf);
tbs_status_t pool_create_tmp_cltxt_container(vobinfo_t *vobh, tbs_dbid_t pool,
                                             const tbs_oid_t *oid, tbs_fstat_db_t *fstat,
                                             size_t size, char *buf);
// file_size and time may be null.
tbs_status_t pool_make_container_permanent(vobinfo_t *vobh, tbs_dbid_t pool, const char *tmp,
                                           const char *perm, int unique,
                                           const credutl_sid_credentials_t *creds, uint32_t mode,
                                           const vob_eacl_obj_mappable_t *acl, size_t size,
                                           char *buf, uint64_t *file_size, tbs_timeval_t *time);
tbs_status_t pool_make_source_container_permanent(vobinfo_t *vobh, tbs_dbid_t pool,
                                                  const tbs_oid_t *cont_oid,
                                                  const tbs_oid_t *acl_oid, tbs_dbid_t rolemap,
                                                  const tbs_fstat_db_t *fstat, const char *mgr,
                                                  const char *tmp, size_t size, char *buf);
tbs_status_t pool_make_derived_container_permanent(vobinfo_t *vobh, tbs_dbid_t pool,
                                                   const tbs_oid_t *oid, const char *tmp,
                                                   size_t size, char *buf, uint64_t *file_size,
                                                   tbs_timeval_t *time);
tbs_status_t pool_make_cltxt_container_permanent(vobinfo_t *vobh, tbs_dbid_t pool,
                                                 const tbs_oid_t *oid, const char *tmp,
                                                 const char *perm);

// Test seam: the counter's value before the next temporary name.
void pool_tmp_set_counter(int value);

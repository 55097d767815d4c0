// Version data: container and source pathnames, the data pathname, and
// cleartext construction, locally or in two phases for a client that runs
// the type manager.  The neighbours' calls it makes are in ver_svc.h.
// Cleartext found unreadable is re-protected once on 1063; text modes
// format from a plain cleartext.  A construction context is checked before
// the cleanup acts on it.
#pragma once

#include "lib/vob/handle/ob_frame.h"

// 1002 when the version has no container.
tbs_status_t ver_get_container_pname(vobinfo_t *vobh, tbs_dbid_t version, int relative,
                                     size_t size, char *buf);
// elem 0: looked up.
tbs_status_t ver_get_source_pname(vobinfo_t *vobh, tbs_dbid_t version, tbs_dbid_t elem,
                                  int pool_form, size_t size, char *buf);
// oid may be TBS_OID_NULL.
tbs_status_t ver_get_data_pname(vobinfo_t *vobh, tbs_dbid_t version, const tbs_oid_t *oid,
                                tbs_dbid_t elem, int relative, size_t size, char *buf);
// A size of 0 skips a form.
tbs_status_t ver_get_data_pname_ext(vobinfo_t *vobh, tbs_dbid_t version, const tbs_oid_t *oid,
                                    tbs_dbid_t elem, size_t rel_size, char *rel_buf,
                                    size_t full_size, char *full_buf);
tbs_status_t ver_get_data(vobinfo_t *vobh, tbs_dbid_t version, int relative, size_t size,
                          char *buf);
tbs_status_t ver_get_data_text_mode(vobinfo_t *vobh, tbs_dbid_t version, int relative,
                                    tbs_text_mode_t mode, size_t size, char *buf);
tbs_status_t ver_construct_cltxt(vobinfo_t *vobh, tbs_dbid_t version, const tbs_oid_t *oid,
                                 tbs_dbid_t elem, int relative, tbs_text_mode_t mode,
                                 size_t size, char *buf);
tbs_status_t ver_construct_cltxt_prep_subr(vobinfo_t *vobh, const char *suffix, char *buf,
                                           tbs_dbid_t version, const tbs_oid_t *oid,
                                           tbs_dbid_t elem, int relative, int construct,
                                           size_t size, vob_cltxt_info_t *ctx);
tbs_status_t ver_construct_cltxt_prep_suf(vobinfo_t *vobh, tbs_dbid_t version,
                                          const tbs_oid_t *oid, tbs_dbid_t elem, int relative,
                                          const char *suffix, size_t size, char *buf,
                                          vob_cltxt_info_t *ctx);
tbs_status_t ver_construct_cltxt_pname(vobinfo_t *vobh, tbs_dbid_t version,
                                       const tbs_oid_t *oid, tbs_dbid_t elem,
                                       tbs_text_mode_t mode, size_t size, char *buf,
                                       int *exists);
tbs_status_t ver_construct_cltxt_cleanup(vobinfo_t *vobh, vob_cltxt_info_t *ctx, size_t size,
                                         char *buf);
// output: passed to the type manager's "annotate" operation.
tbs_status_t ver_get_annotated_data(vobinfo_t *vobh, tbs_dbid_t version, int all, void *output);
tbs_status_t ver_get_data_pred_ver(vobinfo_t *vobh, tbs_dbid_t version, tbs_dbid_t *data_ver,
                                   tbs_dbid_t *container);
tbs_status_t ver_get_cont_upd_info(vobinfo_t *vobh, tbs_dbid_t version, tbs_dbid_t container,
                                   tbs_oid_t *ver_oid, vob_ver_num_t *number,
                                   tbs_oid_t *branch_oid, size_t size, char *buf);
// The process's private temporary directory of constructions (0700, made
// on first use); "" when it cannot be made.
const char *ver__tmpdir();

#include "lib/vob/ver_svc.h"

#include "lib/vob/map_msgs.h"
#include "lib/vob/vob_hook.h"
#include "lib/vob/vob_neighbours.h"

namespace {

tbs_status_t unbuilt(int line) {
    map__tbs_int_error_at(__FILE__, line, MAP_B_UNEXPECTED);
    return TBS_ST_ERROR;
}

template <class Sig, class... A>
tbs_status_t neighbour(const char *name, int line, A... args) {
    return vob_call_double<Sig>(name, [&] { return unbuilt(line); }, args...);
}

}  // namespace

tbs_status_t tsop_uses_wc_mgr(vobinfo_t *vobh, tbs_dbid_t eltype, int *whole_copy) {
    *whole_copy = 0;
    return neighbour<tbs_status_t(vobinfo_t *, tbs_dbid_t, int *)>("tsop_uses_wc_mgr", __LINE__,
                                                                    vobh, eltype, whole_copy);
}

tbs_status_t tsop_construct_ver_prep(vobinfo_t *vobh, tbs_dbid_t eltype, tbs_dbid_t cltxt_pool,
                                     const tbs_oid_t *oid, const tbs_fstat_db_t *fstat,
                                     int *use_src, size_t mgr_size, char *mgr, size_t tmp_size,
                                     char *tmp) {
    *use_src = 0;
    if (mgr_size) mgr[0] = '\0';
    if (tmp_size) tmp[0] = '\0';
    using sig = tbs_status_t(vobinfo_t *, tbs_dbid_t, tbs_dbid_t, const tbs_oid_t *,
                             const tbs_fstat_db_t *, int *, size_t, char *, size_t, char *);
    return neighbour<sig>("tsop_construct_ver_prep", __LINE__, vobh, eltype, cltxt_pool, oid,
                          fstat, use_src, mgr_size, mgr, tmp_size, tmp);
}

tbs_status_t tsop_get_use_src_cont(vobinfo_t *vobh, tbs_dbid_t eltype, tbs_dbid_t cltxt_pool,
                                   const tbs_oid_t *oid, int *use_src) {
    *use_src = 0;
    using sig = tbs_status_t(vobinfo_t *, tbs_dbid_t, tbs_dbid_t, const tbs_oid_t *, int *);
    return neighbour<sig>("tsop_get_use_src_cont", __LINE__, vobh, eltype, cltxt_pool, oid,
                          use_src);
}

tbs_status_t tsop_construct_ver_cleanup(vobinfo_t *vobh, tbs_dbid_t cltxt_pool,
                                        vob_cltxt_info_t *ctx, const char *tmp,
                                        const char *keep) {
    using sig = tbs_status_t(vobinfo_t *, tbs_dbid_t, vob_cltxt_info_t *, const char *,
                             const char *);
    return neighbour<sig>("tsop_construct_ver_cleanup", __LINE__, vobh, cltxt_pool, ctx, tmp,
                          keep);
}

tbs_status_t tsop_annotate(vobinfo_t *vobh, tbs_dbid_t eltype, const tbs_oid_t *oid,
                           tbs_dbid_t src_pool, const char *container, int all, void *output) {
    using sig = tbs_status_t(vobinfo_t *, tbs_dbid_t, const tbs_oid_t *, tbs_dbid_t,
                             const char *, int, void *);
    return neighbour<sig>("tsop_annotate", __LINE__, vobh, eltype, oid, src_pool, container, all,
                          output);
}

tbs_status_t vob_xfer_get_fstat(vobinfo_t *vobh, const char *pname, int flag,
                                tbs_fstat_db_t *fstat) {
    using sig = tbs_status_t(vobinfo_t *, const char *, int, tbs_fstat_db_t *);
    return neighbour<sig>("vob_xfer_get_fstat", __LINE__, vobh, pname, flag, fstat);
}

tbs_status_t vob_xfer_recvfile(vobinfo_t *vobh, const char *pname, size_t size, char *local,
                               int *out) {
    using sig = tbs_status_t(vobinfo_t *, const char *, size_t, char *, int *);
    return neighbour<sig>("vob_xfer_recvfile", __LINE__, vobh, pname, size, local, out);
}

tbs_status_t vob_xfer_sendfile(vobinfo_t *vobh, const char *local, const char *pname, int *out) {
    using sig = tbs_status_t(vobinfo_t *, const char *, const char *, int *);
    return neighbour<sig>("vob_xfer_sendfile", __LINE__, vobh, local, pname, out);
}

tbs_status_t ver_construct_cltxt_invoke(const char *stg, const char *target, const char *source,
                                        vob_cltxt_info_t *ctx) {
    using sig = tbs_status_t(const char *, const char *, const char *, vob_cltxt_info_t *);
    return neighbour<sig>("ver_construct_cltxt_invoke", __LINE__, stg, target, source, ctx);
}

tbs_status_t ver_format_cltxt(const char *stg, const char *source, const char *output,
                              tbs_text_mode_t mode, vob_cltxt_info_t *ctx) {
    using sig = tbs_status_t(const char *, const char *, const char *, tbs_text_mode_t,
                             vob_cltxt_info_t *);
    return neighbour<sig>("ver_format_cltxt", __LINE__, stg, source, output, mode, ctx);
}

const char *tbs_text_mode_to_str(tbs_text_mode_t mode) {
    switch (mode) {
    case 1: return "crlf";
    case 2: return "cr";
    case 3: return "lf";
    default: return "";
    }
}

// Storage directory operations through the storage-pool server (trace
// name "vob/ob").  A pathname must be the storage pathname, a separator
// ('\' or '/') and a relative part whose components are neither empty nor
// ".."; anything else is refused with 1072 before any server call.
#include "lib/vob/model/ob_stg.h"

#include <cstring>

#include "lib/ks/imsg.h"
#include "lib/vob/clients/vobsvr_clnt.h"
#include "lib/vob/handle/map_register.h"
#include "lib/vob/handle/map_servers.h"
#include "lib/vob/handle/map_hooks.h"

namespace {

constexpr const char *kMod = "vob/ob";
constexpr int kMsgRemove = 23, kMsgMkdir = 26, kMsgSymlink = 27;

bool is_sep(char c) { return c == '/' || c == '\\'; }

// The relative part of pname under the storage pathname stg, null when
// pname is not safely inside it.
const char *relative_part(const char *stg, const char *pname) {
    if (!stg || !pname) return nullptr;
    size_t n = std::strlen(stg);
    while (n > 0 && is_sep(stg[n - 1])) --n;
    if (n == 0 || std::strncmp(pname, stg, n) != 0 || !is_sep(pname[n])) return nullptr;
    const char *rel = pname + n + 1;
    for (const char *p = rel;;) {
        const char *e = p;
        while (*e && !is_sep(*e)) ++e;
        size_t len = static_cast<size_t>(e - p);
        if (len == 0 || (len == 2 && p[0] == '.' && p[1] == '.')) return nullptr;
        if (!*e) break;
        p = e + 1;
    }
    return rel;
}

void tbs_err(int index, ...) {
    va_list ap;
    va_start(ap, index);
    imsg_print_sharedv(IMSG_TYPE_ERROR, kMod, _tbs_cmsg_tbs_msg_table_adr(), index, ap);
    va_end(ap);
}

// The server handle and the relative part; 1072 for an unsafe pathname.
tbs_status_t prepare(vobinfo_t *vobh, const char *fn, const char *pname, vobsvr_handle_t **h,
                     const char **rel) {
    const char *stg = nullptr;
    if (tbs_status_t st = map_get_stg_pname(vobh, &stg)) return st;
    *rel = relative_part(stg, pname);
    if (!*rel) return ob__null_argument(fn, __FILE__, __LINE__);
    return map_get_vobsvrh(vobh, h);
}

}  // namespace

tbs_status_t ob_stg_mkdir(vobinfo_t *vobh, const char *display_name, const char *pname,
                          int accept_existing) {
    const char *fn = "ob_stg_mkdir";
    ob__entry_trace(kMod, fn);
    vobsvr_handle_t *h = nullptr;
    const char *rel = nullptr;
    if (tbs_status_t st = prepare(vobh, fn, pname, &h, &rel)) return st;
    credutl_sid_credentials_t *owner = nullptr;
    if (tbs_status_t st = map_get_vob_owner(vobh, &owner)) return st;
    char result[1024];
    tbs_status_t st = vobsvr_create_container(h, rel, 0, owner, 2, 0755, sizeof result, result);
    if (st == 0 || (st == 1067 && accept_existing)) return 0;
    tbs_err(kMsgMkdir, display_name ? display_name : pname, tbs_strerror(st));
    ob__failure_trace(kMod, fn, __FILE__, __LINE__, 0, st);
    return st;
}

tbs_status_t ob_stg_symlink(vobinfo_t *vobh, const char *target, const char *pname) {
    vobsvr_handle_t *h = nullptr;
    const char *rel = nullptr;
    if (tbs_status_t st = prepare(vobh, "ob_stg_symlink", pname, &h, &rel)) return st;
    if (!target) return ob__null_argument("ob_stg_symlink", __FILE__, __LINE__);
    tbs_status_t st = vobsvr_symlink(h, target, rel);
    if (st) tbs_err(kMsgSymlink, target, rel, tbs_strerror(st));
    return st;
}

tbs_status_t ob_stg_rmdir(vobinfo_t *vobh, const char *pname) {
    vobsvr_handle_t *h = nullptr;
    const char *rel = nullptr;
    if (tbs_status_t st = prepare(vobh, "ob_stg_rmdir", pname, &h, &rel)) return st;
    if (tbs_status_t st = vobsvr_remove_container(h, rel)) {
        tbs_err(kMsgRemove, pname, tbs_strerror(st));
        return TBS_ST_ERROR;
    }
    return 0;
}

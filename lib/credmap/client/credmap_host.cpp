// What the mapping knows of a host: its kind (known, Windows, this domain)
// through "Same domain", this machine's own name and the host's broker;
// whether its service names accounts in the "[-]" pseudo-domain; and the
// caller's own credentials as they are offered to that host.
#include "lib/credmap/client/credmap_int.h"

#include "lib/ks/fileutl.h"
#include "lib/ks/sysutl.h"
#include "nt/lib/nt_account.h"
#include "nt/lib/nt_domain.h"
#include "nt/lib/ntutil.h"

#include <strings.h>

#include <cstring>
#include <map>
#include <mutex>

namespace {

constexpr char kWindows[] = "Windows";
constexpr char kUnixDomain[] = "[-]";

std::mutex g_names_lock;
std::map<std::string, bool> g_unix_names;  // lower-cased host: its answer

bool starts_windows(const char *osname) {
    return osname && std::strncmp(osname, kWindows, sizeof kWindows - 1) == 0;
}

bool unix_qualified(const std::string &name) {
    std::string domain, account;
    return credmap_split_name(name, &domain, &account) && strcasecmp(domain.c_str(), kUnixDomain) == 0;
}

// The service's name for UNIX uid 0, through the handle.
bool ask_root_name(credmap_handle_t *h, std::string *name, credutl_sid_t *sid) {
    credutl_passwd_sid_t entry;
    if (credmap_svr_getpwuid(h, 0, &entry) != 0 || !entry.name) return false;
    *name = entry.name;
    *sid = entry.usid;
    return true;
}

}  // namespace

bool credmap_is_this_machine(const char *host) {
    return !host || !*host || fileutl_is_localhost(host);
}

void credmap_host_kind(const char *host, credmap_host_kind_t *kind) {
    *kind = {};
    credmap_caches_open();
    if (host && std::strlen(host) >= CREDMAP_HOST_KEY) return;
    credmap_host_key_t key(host);
    uint8_t flags = 0;
    if (credmap_cache_host_get(key, &flags)) {
        kind->known = 1;
        kind->nt = (flags & CREDMAP_HOST_NT) != 0;
        kind->same_domain = kind->nt && (flags & CREDMAP_HOST_MY_DOMAIN) != 0;
        return;
    }
    if (credmap_is_this_machine(host)) {
        kind->known = 1;
        kind->nt = (nt_get_platform() & NT_PLATFORM_NT_FAMILY) != 0;
        kind->same_domain = 1;
    } else {
        clnt_hostinfo_t info{};
        if (hubd_hostinfo(host, &info) == 0) {
            kind->known = 1;
            if (starts_windows(info.osname)) {
                kind->nt = 1;
                kind->same_domain = ntx_host_in_my_domain(host, nullptr) == 1;
            }
            hubd_hostinfo_free(&info);
        }
    }
    if (kind->known)
        credmap_cache_host_put(key, uint8_t((kind->nt ? CREDMAP_HOST_NT : 0) |
                                            (kind->same_domain ? CREDMAP_HOST_MY_DOMAIN : 0)));
}

void credmap_note_host(const char *host, const credmap_host_kind_t &kind) {
    if (!kind.known) credmap_cache_host_put(credmap_host_key_t(host), 0);
}

bool credmap_uses_unix_names(const char *host, const credmap_host_kind_t &kind,
                             credmap_handle_t *handle) {
    if (kind.same_domain || kind.nt || credmap_is_this_machine(host)) return false;
    credmap_host_key_t key(host);
    std::string memo = key.ok ? key.text : std::string(host);
    {
        std::lock_guard<std::mutex> g(g_names_lock);
        auto it = g_unix_names.find(memo);
        if (it != g_unix_names.end()) return it->second;
    }
    credutl_sid_t root;
    credutl_unix_uid_to_sid(0, &root);
    std::string name;
    bool answered = credmap_cache_name_get(key, root, &name);
    if (!answered) {
        credmap_handle_t *h = handle;
        if (!h && credmap_open(host, &h) != 0) return false;
        credutl_sid_t sid;
        answered = ask_root_name(h, &name, &sid);
        if (answered && credutl_sid_eq(&sid, &root)) credmap_cache_name_put(key, root, name.c_str());
        if (h != handle) credmap_free_handle(h);
        if (!answered) return false;
    }
    bool unix = unix_qualified(name);
    std::lock_guard<std::mutex> g(g_names_lock);
    g_unix_names[memo] = unix;
    return unix;
}

void credmap_forget_hosts() {
    std::lock_guard<std::mutex> g(g_names_lock);
    g_unix_names.clear();
}

tbs_status_t credmap_own_credentials(const char *host, const credmap_host_kind_t &kind,
                                     bool complete, credmap_sids_t *out) {
    bool domain_only = credmap_uses_unix_names(host, kind, nullptr);
    credutl_whole_credentials_t w{};
    if (domain_only || complete) {
        int rc = complete ? credutl_get_complete_whole_credentials(&w)
                          : credutl_get_whole_credentials(&w);
        if (rc != 0) return TBS_ST_ERROR;
        *out = credmap_sids_of(w);
        credutl_free_whole_credentials(&w);
    } else {
        credutl_sid_credentials_t c{};
        if (credutl_get_sid_credentials(&c) != 0) return TBS_ST_ERROR;
        *out = credmap_sids_of(c);
    }
    if (domain_only) {
        std::vector<credutl_sid_t> kept;
        for (const credutl_sid_t &g : out->groups)
            if (!credmap_sid_in_own_domains(g) && (complete || kept.size() < CREDUTL_MAX_GROUPS))
                kept.push_back(g);
        out->groups = kept;
    }
    return 0;
}

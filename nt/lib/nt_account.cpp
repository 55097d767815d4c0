#include "nt/lib/nt_account.h"

#include "host/accounts.h"
#include "nt/lib/nt_private.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

struct thread_ident {
    nt_sid_t *user = nullptr;
    bool groups_built = false;
    nt_token_groups_t groups{0, nullptr};
    std::vector<nt_token_group_t> storage;
    nt_user_info_t by_name{};
    ~thread_ident() { clear(); }
    void clear() {
        nt_free_sid(user);
        user = nullptr;
        for (auto &g : storage) nt_free_sid(g.sid);
        storage.clear();
        groups = {0, nullptr};
        groups_built = false;
        nt_free_sid(by_name.primary_group);
        by_name.primary_group = nullptr;
    }
};
thread_local thread_ident ident;

// Process-wide, under the library lock.
bool params_read = false;
bool disable_domain_prefix = false, lookup_only_fq = false;
std::string user_domain, user_name;

nt_sid_t *parse(const std::string &text) {
    nt_sid_t *s = nullptr;
    nt_str_to_sid(text.c_str(), &s);
    return s;
}

void copy_out(char *dst, size_t size, const std::string &src) {
    if (!dst || size == 0) return;
    size_t n = src.size() < size - 1 ? src.size() : size - 1;
    memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

const host_account_t *find_name(const std::string &name) {
    size_t bs = name.find('\\');
    if (bs != std::string::npos) return host_account_by_name(name.substr(0, bs), name.substr(bs + 1));
    for (const auto &a : host_accounts().accounts)
        if (strcasecmp(a.name.c_str(), name.c_str()) == 0) return &a;
    return nullptr;
}

bool fill(const host_account_t *a, nt_sid_t *sid, size_t sid_size, char *domain,
          size_t domain_size, int *type) {
    if (!a) return false;
    nt_sid_t *s = parse(a->sid);
    size_t n = nt_sid_length(s);
    bool ok = n != 0 && (!sid || n <= sid_size);
    if (ok && sid) memcpy(sid, s, n);
    nt_free_sid(s);
    if (!ok) return false;
    copy_out(domain, domain_size, a->domain);
    if (type) *type = a->type;
    return true;
}

std::string current_user_domain() {
    ntp_library_guard g;
    if (user_domain.empty()) {
        const host_account_t *u = host_token_user();
        user_domain = u && !u->domain.empty() ? u->domain.substr(0, 64) : "UNKNOWN";
    }
    return user_domain;
}

}  // namespace

int nt_get_user_sid(const nt_sid_t **sid) {
    if (!ident.user) {
        const host_account_t *u = host_token_user();
        if (!u) return 0;
        ident.user = parse(u->sid);
        if (!ident.user) return 0;
    }
    if (sid) *sid = ident.user;
    return 1;
}

int nt_get_user_sid_string(char *buf, size_t size) {
    const nt_sid_t *s;
    if (!nt_get_user_sid(&s) || !ntx_sid_to_str(s, buf, size)) return -1;
    return 0;
}

const nt_token_groups_t *nt_get_token_groups() {
    if (ident.groups_built) return &ident.groups;
    const host_account_t *u = host_token_user();
    if (!u) return nullptr;
    for (const auto &[g, enabled] : host_account_groups(u)) {
        nt_sid_t *s = parse(g->sid);
        if (s) ident.storage.push_back({s, enabled ? 0x7u : 0x3u});
    }
    // The logon session's SID.
    const uint32_t logon[3] = {5, 0, static_cast<uint32_t>(getsid(0))};
    if (nt_sid_t *s = nt_sid_make(5, 3, logon)) ident.storage.push_back({s, 0xC0000007u});
    ident.groups.count = static_cast<uint32_t>(ident.storage.size());
    ident.groups.groups = ident.storage.data();
    ident.groups_built = true;
    return &ident.groups;
}

const char *nt_get_user_name() {
    ntp_library_guard g;
    if (user_name.empty()) {
        const host_account_t *u = host_token_user();
        if (!u) return nullptr;
        user_name = u->domain.empty() ? u->name : u->domain + "\\" + u->name;
    }
    return user_name.c_str();
}

int nt_lookup_account_name(const char *, const char *name, nt_sid_t *sid, size_t sid_size,
                           char *domain, size_t domain_size, int *type, char *qualified) {
    if (!name) return 0;
    ntp_lock_library();
    if (!params_read) {
        uint32_t v;
        disable_domain_prefix = ntp_param_dword(NTREGY_DISABLE_DOMAIN_PREFIX, &v) && v;
        lookup_only_fq = ntp_param_dword(NTREGY_LOOKUP_ONLY_FQ_NAMES, &v) && v;
        params_read = true;
    }
    bool unqualified = strchr(name, '\\') == nullptr;
    if (!disable_domain_prefix) {
        std::string q = unqualified ? current_user_domain() + "\\" + std::string(name).substr(0, 256)
                                    : std::string(name);
        copy_out(qualified, 322, q);
        bool ok = fill(find_name(q), sid, sid_size, domain, domain_size, type);
        if (ok || !unqualified || lookup_only_fq) {
            ntp_unlock_library();
            return ok ? 1 : 0;
        }
    }
    ntp_unlock_library();
    const host_account_t *a = find_name(name);
    if (!fill(a, sid, sid_size, domain, domain_size, type)) return 0;
    std::string n = name;
    size_t bs = n.find('\\');
    if (bs != std::string::npos) n = n.substr(bs + 1);
    copy_out(qualified, 322,
             a->domain.empty() ? n.substr(0, 256) : a->domain.substr(0, 64) + "\\" + n.substr(0, 256));
    return 1;
}

int nt_lookup_account_name_local(const char *name, nt_sid_t *sid, size_t sid_size, char *domain,
                                 size_t domain_size, int *type, char *qualified) {
    return nt_lookup_account_name(nullptr, name, sid, sid_size, domain, domain_size, type,
                                  qualified);
}

int ntp_lookup_account_sid(const nt_sid_t *sid, char *name, size_t name_size, char *domain,
                           size_t domain_size, int *type) {
    char text[200];
    if (!ntx_sid_to_str(sid, text, sizeof text)) return 0;
    const host_account_t *a = host_account_by_sid(text);
    if (!a) return 0;
    copy_out(name, name_size, a->name);
    copy_out(domain, domain_size, a->domain);
    if (type) *type = a->type;
    return 1;
}

int nt_sid_is_group(const nt_sid_t *sid) {
    int type;
    if (!ntp_lookup_account_sid(sid, nullptr, 0, nullptr, 0, &type)) return 0;
    return type == 2 || type == 4 || type == 5;
}

void nt_gecos_from_full_name(const char *full, char *out, size_t size) {
    std::string s = full ? full : "";
    size_t cut = s.find_first_of(",;:([<{");
    if (cut != std::string::npos) s.resize(cut);
    size_t b = s.find_first_not_of(" \t");
    size_t e = s.find_last_not_of(" \t");
    s = b == std::string::npos ? "" : s.substr(b, e - b + 1);
    copy_out(out, size, s);
}

nt_user_info_t *nt_get_user_info_by_name(const char *name) {
    nt_user_info_t &r = ident.by_name;
    char domain[65];
    int type = 0;
    char qualified[322];
    nt_free_sid(r.primary_group);
    memset(&r, 0, sizeof r);
    if (!nt_lookup_account_name(nullptr, name, r.sid, sizeof r.sid, domain, sizeof domain, &type,
                                qualified) ||
        type != 1)
        return nullptr;
    char text[200];
    const host_account_t *a = host_account_by_sid(ntx_sid_to_str(r.sid, text, sizeof text));
    nt_sid_t *dom = nullptr;
    if (a && ntx_get_domain_part(r.sid, &dom) == 0) {
        uint32_t v;
        if (!(ntp_param_dword(NTREGY_DISABLE_GECOS, &v) && v == 1)) {
            nt_gecos_from_full_name(a->full_name.c_str(), r.gecos, sizeof r.gecos);
            copy_out(r.home, sizeof r.home, a->home);
        }
        r.primary_group = nt_sid_append_rid(dom, a->primary_rid);
        nt_free_sid(dom);
    }
    std::string n = a ? a->name : name;
    std::string q = domain[0] ? std::string(domain) + "\\" + n : n;
    copy_out(r.name, sizeof r.name, q);
    return &r;
}

void ntp_flush_account_caches() {
    ident.clear();
    ntp_library_guard g;
    user_domain.clear();
    user_name.clear();
    params_read = false;
}

#include "nt/lib/nt_domain.h"

#include "platform/accounts.h"
#include "include/ks_errno.h"
#include "lib/ks/strutl.h"
#include "nt/lib/nt_cache.h"
#include "nt/lib/nt_private.h"

#include "nt/lib/ntutil.h"

#include <errno.h>
#include <netdb.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

bool loaded = false;
nt_sid_t *builtin = nullptr, *primary = nullptr, *account = nullptr;
std::string primary_name, account_name;
ntx_trusted_domains_t trusted{0, nullptr};
std::vector<ntx_trusted_domain_t> trusted_storage;
int large_rid_shift = -1;
int wts_mode = 0, wts_admin = 0;
bool infos_made = false;
ntx_domain_info_t primary_info{}, account_info{};

void load() {
    if (loaded) return;
    const host_directory_t &d = host_accounts();
    const uint32_t b = 32;
    builtin = nt_sid_make(5, 1, &b);
    if (d.member) {
        nt_str_to_sid(d.primary_domain.sid.c_str(), &primary);
        primary_name = d.primary_domain.name;
    }
    nt_str_to_sid(d.account_domain.sid.c_str(), &account);
    account_name = d.account_domain.name;
    for (const auto &t : d.trusted) {
        nt_sid_t *s = nullptr;
        if (nt_str_to_sid(t.sid.c_str(), &s) != 0) continue;
        trusted_storage.push_back({t.has_offset ? t.offset : NTX_PREFIX_EXCLUDED, s, strdup(t.name.c_str())});
    }
    trusted.count = static_cast<uint32_t>(trusted_storage.size());
    trusted.domains = trusted_storage.data();
    loaded = true;
}

}  // namespace

void ntp_domain_reset() {
    ntp_library_guard g;
    nt_free_sid(builtin);
    nt_free_sid(primary);
    nt_free_sid(account);
    builtin = primary = account = nullptr;
    for (auto &t : trusted_storage) {
        nt_free_sid(t.sid);
        free(t.name);
    }
    trusted_storage.clear();
    trusted = {0, nullptr};
    primary_name.clear();
    account_name.clear();
    large_rid_shift = -1;
    wts_mode = 0;
    for (ntx_domain_info_t *i : {&primary_info, &account_info}) {
        ntx_free_lsa_unicode_string(&i->name);
        nt_free_sid(i->sid);
        *i = {};
    }
    infos_made = false;
    loaded = false;
}

const nt_sid_t *ntx_get_builtin_sid() {
    ntp_library_guard g;
    load();
    return builtin;
}

const nt_sid_t *nt_get_primary_domain_sid() {
    ntp_library_guard g;
    load();
    return primary;
}

const nt_sid_t *nt_get_account_domain_sid() {
    ntp_library_guard g;
    load();
    return account;
}

static int copy_name(const std::string &n, char *buf, int size) {
    if (size < 0 || !buf) return 0;
    if (size > 0) buf[0] = '\0';
    if (n.empty() || n.size() >= static_cast<size_t>(size)) return 0;
    memcpy(buf, n.c_str(), n.size() + 1);
    return 1;
}

int nt_get_primary_domain_name(char *buf, int size) {
    ntp_library_guard g;
    load();
    return copy_name(primary_name, buf, size);
}

int nt_get_account_domain_name(char *buf, int size) {
    ntp_library_guard g;
    load();
    return copy_name(account_name, buf, size);
}

// Both informations are made together from the domain facts.
static bool make_infos() {
    if (infos_made) return true;
    load();
    if (!ntx_CreateLsaUnicodeStringFromAsciiz(&primary_info.name, primary_name.c_str()) ||
        !ntx_CreateLsaUnicodeStringFromAsciiz(&account_info.name, account_name.c_str()) ||
        (primary && !(primary_info.sid = nt_sid_dup(primary))) ||
        (account && !(account_info.sid = nt_sid_dup(account)))) {
        nt_trace(NTX_TRACE_FMT, "LsaQueryInformationPolicy", "nt/lib/ntutilx", __LINE__,
                 0xC0000017u);
        for (ntx_domain_info_t *i : {&primary_info, &account_info}) {
            ntx_free_lsa_unicode_string(&i->name);
            nt_free_sid(i->sid);
            *i = {};
        }
        return false;
    }
    infos_made = true;
    return true;
}

const ntx_domain_info_t *ntx_get_primary_domain_info() {
    ntp_library_guard g;
    return make_infos() ? &primary_info : nullptr;
}

const ntx_domain_info_t *ntx_get_account_domain_info() {
    ntp_library_guard g;
    return make_infos() ? &account_info : nullptr;
}

int nt_get_primary_domain_name_w(char16_t *buf, int size) {
    if (!buf || size <= 0) return 0;
    buf[0] = 0;
    ntp_library_guard g;
    load();
    if (!primary || primary_name.empty()) return 0;
    size_t used = 0;
    if (strutl_utf8to16(buf, primary_name.c_str(), primary_name.size(),
                        static_cast<size_t>(size) - 1, &used) != 0 ||
        used != primary_name.size()) {
        buf[0] = 0;
        return 0;
    }
    return 1;
}

int nt_sid_is_account_domain(const nt_sid_t *sid) { return nt_sid_equal(sid, nt_get_account_domain_sid()); }
int nt_is_domain_member() { return nt_get_primary_domain_sid() != nullptr; }
int nt_domain_is_ad() { return 0; }

const ntx_trusted_domains_t *ntx_get_trusted_domains() {
    if (!nt_is_domain_member()) return nullptr;
    ntp_library_guard g;
    return &trusted;
}

int ntx_get_large_rid_shift() {
    ntp_library_guard g;
    if (large_rid_shift < 0) {
        uint32_t v;
        large_rid_shift = ntp_param_dword(NTREGY_LARGE_RIDS, &v) && v ? 4 : 0;
    }
    return large_rid_shift;
}

// The prefix of a domain computed from the domain facts.
static void compute_offset(const nt_sid_t *domain, ntx_domain_record_t *r) {
    ntp_library_guard g;
    load();
    auto set = [&](const std::string &name, uint32_t prefix) {
        if (name.size() <= 64) strcpy(r->name, name.c_str());
        r->prefix = prefix;
    };
    if (nt_sid_equal(domain, builtin)) set("BUILTIN", NTX_PREFIX_BUILTIN);
    else if (primary && nt_sid_equal(domain, primary)) set(primary_name, NTX_PREFIX_PRIMARY);
    else if (nt_sid_equal(domain, account)) set(account_name, NTX_PREFIX_ACCOUNT);
    else if (primary)
        for (const auto &t : trusted_storage)
            if (nt_sid_equal(domain, t.sid)) {
                set(t.name, t.prefix);
                break;
            }
}

uint32_t ntx_domain_sid_to_offset(const nt_sid_t *domain, ntx_domain_record_t *record) {
    ntx_domain_record_t r{};
    int shift = ntx_get_large_rid_shift();
    bool found = false;
    unsigned char key[NT_SID_MAX];
    phash_t *st = ntp_sid_tpo_table();
    if (st && nt_sid_key(domain, key)) {
        static const unsigned char null_sid[NT_SID_MAX] = {1, 1};  // the sentinel S-1-0-0
        for (int pass = 0; pass < 2; pass++) {
            uint32_t len = sizeof r;
            if (phash_lookup(st, key, &r, &len)) {
                r.name[sizeof r.name - 1] = '\0';
                found = true;
                break;
            }
            ntx_domain_record_t ignored;
            len = sizeof ignored;
            if (phash_lookup(st, null_sid, &ignored, &len)) break;
            if (pass == 0) ntx_fill_offset_caches();
        }
    }
    if (!found) {
        r = {};
        compute_offset(domain, &r);
    }
    if (record) *record = r;
    if (r.prefix == NTX_PREFIX_BUILTIN || r.prefix == NTX_PREFIX_ACCOUNT) return r.prefix;
    return r.prefix << shift;
}

int ntx_classify_domain_sid(const nt_sid_t *domain, uint32_t *prefix) {
    if (!nt_sid_valid(domain) || nt_sid_authority(domain) != 5 || nt_sid_sub_count(domain) == 0)
        return NTX_KIND_NONE;
    uint32_t first = nt_sid_sub(domain, 0);
    if (first != 21 && first != 32) return NTX_KIND_NONE;
    int shift = ntx_get_large_rid_shift();
    uint32_t p;
    int kind;
    if (nt_sid_equal(domain, ntx_get_builtin_sid())) {
        kind = NTX_KIND_BUILTIN;
        p = NTX_PREFIX_BUILTIN;
    } else if (nt_get_primary_domain_sid() && nt_sid_equal(domain, nt_get_primary_domain_sid())) {
        kind = NTX_KIND_PRIMARY;
        p = NTX_PREFIX_PRIMARY << shift;
    } else if (nt_sid_equal(domain, nt_get_account_domain_sid())) {
        kind = NTX_KIND_ACCOUNT;
        p = NTX_PREFIX_ACCOUNT;
    } else {
        ntx_domain_record_t r;
        p = ntx_domain_sid_to_offset(domain, &r);
        if (r.prefix == NTX_PREFIX_EXCLUDED) return NTX_KIND_EXCLUDED;
        if (p == 0) return NTX_KIND_NONE;
        kind = NTX_KIND_TRUSTED;
    }
    if (prefix) *prefix = p;
    return kind;
}

int ntx_classify_id(uint32_t id, uint32_t *mask) {
    if (id == 0xFFFFFFFFu) return NTX_KIND_NONE;
    int s = ntx_get_large_rid_shift();
    uint32_t m = s ? 0xFF000000u : 0xFFF00000u;
    if (id >= (0x200000u << s)) {
        if (mask) *mask = m;
        return NTX_KIND_TRUSTED;
    }
    if ((id & m) == (NTX_PREFIX_PRIMARY << s)) {
        if (mask) *mask = m;
        return NTX_KIND_PRIMARY;
    }
    if (mask) *mask = 0xFFFF0000u;
    if ((id & 0xFFFF0000u) == NTX_PREFIX_ACCOUNT) return NTX_KIND_ACCOUNT;
    if ((id & 0xFFFF0000u) == NTX_PREFIX_BUILTIN) return NTX_KIND_BUILTIN;
    return NTX_KIND_NONE;
}

int32_t ntx_domain_rid_to_id(uint32_t rid, const nt_sid_t *domain) {
    uint32_t prefix = 0;
    int kind = ntx_classify_domain_sid(domain, &prefix);
    uint32_t max = kind == NTX_KIND_BUILTIN || kind == NTX_KIND_ACCOUNT ? 0xFFFFu
                   : ntx_get_large_rid_shift() ? 0xFFFFFFu
                                               : 0xFFFFFu;
    if (kind == NTX_KIND_NONE || kind == NTX_KIND_EXCLUDED || rid > max) return -1;
    return static_cast<int32_t>(prefix | rid);
}

int32_t ntx_sid_to_id(const nt_sid_t *sid) {
    if (!ntx_sid_is_nt_domain(sid, 2)) return -1;
    nt_sid_t *domain = nullptr;
    if (ntx_get_domain_part(sid, &domain) != 0) return -1;
    int32_t id = ntx_domain_rid_to_id(nt_sid_sub(sid, nt_sid_sub_count(sid) - 1), domain);
    nt_free_sid(domain);
    return id;
}

int32_t nt_sid_to_uid(const nt_sid_t *sid) {
    if (!nt_sid_valid(sid)) return -1;
    ntp_library_guard g;
    phash_t *cache = ntp_cache(NTP_CACHE_SID_UID);
    unsigned char key[NT_SID_MAX];
    nt_sid_key(sid, key);
    int32_t id;
    uint32_t len = sizeof id;
    if (cache && phash_lookup(cache, key, &id, &len)) return id;
    id = ntx_sid_to_id(sid);
    if (cache && id != -1) phash_enter(cache, key, &id, sizeof id);
    return id;
}

int nt_uid_to_sid(uint32_t id, nt_sid_t **sid) {
    if (sid) *sid = nullptr;
    uint32_t mask = 0;
    int kind = ntx_classify_id(id, &mask);
    const nt_sid_t *domain = nullptr;
    switch (kind) {
    case NTX_KIND_BUILTIN: domain = ntx_get_builtin_sid(); break;
    case NTX_KIND_PRIMARY: domain = nt_get_primary_domain_sid(); break;
    case NTX_KIND_ACCOUNT: domain = nt_get_account_domain_sid(); break;
    case NTX_KIND_TRUSTED: domain = ntx_offset_to_domain_sid(id & mask, nullptr); break;
    default: return -1;
    }
    if (!domain || !sid) return -1;
    *sid = nt_sid_append_rid(domain, id & ~mask);
    return *sid ? 0 : -1;
}

int ntx_get_any_dc_w(const char *domain, char **name) {
    if (name) *name = nullptr;
    if (!nt_is_domain_member()) return 2320;
    if (!domain || !*domain || strncasecmp(domain, primary_name.c_str(), 64) == 0) return 0;
    return 1355;
}

const ntx_domain_record_t *ntx_get_sid_domain_record(const nt_sid_t *sid) {
    static thread_local ntx_domain_record_t record;
    nt_sid_t *domain = nullptr;
    if (ntx_get_domain_part(sid, &domain) != 0) return nullptr;
    uint32_t prefix = ntx_domain_sid_to_offset(domain, &record);
    nt_free_sid(domain);
    return prefix ? &record : nullptr;
}

int ntx_get_dc_name_w(char16_t *buf, int size) {
    if (buf && size > 0) buf[0] = 0;
    if (!nt_is_domain_member()) return 1;
    nt_trace(NTX_TRACE_FMT, "NetGetDCName", "nt/lib/ntutilx", __LINE__, NTX_NERR_DC_NOT_FOUND);
    return 0;
}

struct ntx_policy {
    int local;
};
static const ntx_policy local_policy{1};

namespace {

// This computer: no name, an empty one, "localhost" or the host's own name
// (with or without its domain part), after any leading backslashes.
bool is_this_computer(const char *system) {
    if (!system) return true;
    while (*system == '\\') system++;
    if (!*system || strcasecmp(system, "localhost") == 0) return true;
    char me[256] = "";
    if (gethostname(me, sizeof me - 1) != 0) return false;
    if (strcasecmp(system, me) == 0) return true;
    size_t shortlen = strcspn(me, ".");
    return strlen(system) == shortlen && strncasecmp(system, me, shortlen) == 0;
}

}  // namespace

unsigned ntx_open_policy(const char *system, uint32_t, ntx_policy_t *handle) {
    if (!handle) return KS_ERROR_INVALID_PARAMETER;
    *handle = nullptr;
    ntx_lsa_unicode_string_t w;
    if (!ntx_CreateLsaUnicodeStringFromAsciiz(&w, system)) return KS_ERROR_NOT_ENOUGH_MEMORY;
    ntx_free_lsa_unicode_string(&w);
    if (!is_this_computer(system)) return NTX_RPC_S_SERVER_UNAVAILABLE;
    *handle = &local_policy;
    return 0;
}

unsigned ntx_lookup_account_sid(const char *account, ntx_policy_t policy, nt_sid_t **sid) {
    if (sid) *sid = nullptr;
    if (!policy) return KS_ERROR_INVALID_HANDLE;
    if (!account || !sid) return KS_ERROR_INVALID_PARAMETER;
    std::string n = account;
    size_t bs = n.find('\\');
    const host_account_t *a = bs == std::string::npos
                                  ? host_account_by_bare_name(n)
                                  : host_account_by_name(n.substr(0, bs), n.substr(bs + 1));
    if (!a) return NTX_ERROR_NONE_MAPPED;
    return nt_str_to_sid(a->sid.c_str(), sid) == 0 ? 0 : KS_ERROR_NOT_ENOUGH_MEMORY;
}

unsigned ntx_add_account_right(ntx_policy_t policy, const nt_sid_t *sid, const char *right) {
    if (!policy) return KS_ERROR_INVALID_HANDLE;
    if (!nt_sid_valid(sid) || !right || !*right) return KS_ERROR_INVALID_PARAMETER;
    return NTX_ERROR_NOT_SUPPORTED;
}

unsigned ntx_grant_service_logon_right(const char *system, const char *account) {
    ntx_policy_t policy;
    unsigned rc = ntx_open_policy(system, 0xF0FFF, &policy);
    if (rc) return rc;
    nt_sid_t *sid = nullptr;
    rc = ntx_lookup_account_sid(account, policy, &sid);
    if (rc == 0) rc = ntx_add_account_right(policy, sid, "SeServiceLogonRight");
    nt_free_sid(sid);
    return rc;
}

int ntx_host_in_my_domain(const char *host, int *answered) {
    if (answered) *answered = 0;
    const nt_sid_t *mine = nt_get_primary_domain_sid();
    if (!mine) return 0;
    ntx_lsa_unicode_string_t w;
    if (!ntx_CreateLsaUnicodeStringFromAsciiz(&w, host)) {
        nt_trace(NTX_TRACE_FMT, "ntx_CreateLsaUnicodeStringFromAsciiz", "nt/lib/ntutilx", __LINE__,
                 0xC0000017u);
        return 0;
    }
    ntx_free_lsa_unicode_string(&w);
    ntx_policy_t policy;
    unsigned rc = ntx_open_policy(host, 0x20001, &policy);
    if (rc) {
        nt_trace(NTX_TRACE_FMT, "LsaOpenPolicy", "nt/lib/ntutilx", __LINE__, rc);
        return 0;
    }
    const ntx_domain_info_t *info = ntx_get_primary_domain_info();
    if (!info) return 0;
    if (answered) *answered = 1;
    return info->sid && nt_sid_equal(info->sid, mine);
}

int ntx_host_is_reachable(const char *host) {
    if (!host || !*host) return 0;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *res = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) return 0;
    sockaddr_storage to{};
    socklen_t to_len = res->ai_addrlen <= sizeof to ? res->ai_addrlen : 0;
    int family = res->ai_family;
    if (to_len) memcpy(&to, res->ai_addr, to_len);
    freeaddrinfo(res);
    if (!to_len || (family != AF_INET && family != AF_INET6)) return 0;
    bool v4 = family == AF_INET;
    int fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, v4 ? int{IPPROTO_ICMP} : int{IPPROTO_ICMPV6});
    if (fd < 0) {
        nt_trace(NTX_TRACE_FMT, v4 ? "IcmpCreateFile" : "Icmp6CreateFile", "nt/lib/ntutilx",
                 __LINE__, ks_win32_from_host(errno));
        return 0;
    }
    if (!v4) {
        int hops = 255;
        setsockopt(fd, IPPROTO_IPV6, IPV6_UNICAST_HOPS, &hops, sizeof hops);
    }
    // Echo request: type, code, checksum, identifier (the kernel's), sequence,
    // then 400 bytes of data.
    unsigned char packet[8 + 400];
    memset(packet, 0, sizeof packet);
    packet[0] = v4 ? int{ICMP_ECHO} : int{ICMP6_ECHO_REQUEST};
    packet[7] = 1;
    for (size_t i = 8; i < sizeof packet; i++) packet[i] = static_cast<unsigned char>('a' + i % 23);
    int reachable = 0;
    if (sendto(fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr *>(&to), to_len) ==
        static_cast<ssize_t>(sizeof packet)) {
        timespec start;
        clock_gettime(CLOCK_MONOTONIC, &start);
        for (;;) {
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            long waited = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
            if (waited >= 1000) break;
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(1000 - waited)) <= 0) break;
            unsigned char reply[sizeof packet + 64];
            ssize_t n = recv(fd, reply, sizeof reply, 0);
            if (n < 8) continue;
            if (reply[0] == (v4 ? int{ICMP_ECHOREPLY} : int{ICMP6_ECHO_REPLY}) && reply[6] == 0 &&
                reply[7] == 1) {
                reachable = 1;
                break;
            }
        }
    }
    close(fd);
    return reachable;
}

int ntx_terminal_services_on(int *admin) {
    ntp_library_guard g;
    if (wts_mode == 0) {
        const char *f = getenv("ORVO_FORCE_WTS");
        std::string v = f ? std::string(f).substr(0, 255) : "";
        wts_admin = 0;
        if (!v.empty()) {
            wts_mode = strcasecmp(v.c_str(), "Admin") == 0 || strcasecmp(v.c_str(), "User") == 0 ? 2 : 1;
            wts_admin = strcasecmp(v.c_str(), "Admin") == 0;
        } else {
            wts_mode = 1;
        }
    }
    if (admin) *admin = wts_admin;
    return wts_mode == 2;
}

void nt_remove_name_from_list(const char *name, char *list) {
    if (!name || !list) return;
    size_t nlen = strlen(name);
    char *item = list;
    for (;;) {
        char *comma = strchr(item, ',');
        size_t len = comma ? static_cast<size_t>(comma - item) : strlen(item);
        if (len == nlen && strncmp(item, name, len) == 0) {
            if (comma)
                memmove(item, comma + 1, strlen(comma + 1) + 1);
            else if (item == list)
                list[0] = '\0';
            else
                item[-1] = '\0';
            return;
        }
        if (!comma) return;
        item = comma + 1;
    }
}

namespace {
// The process-wide values are released when the process ends.
struct domain_values_release {
    ~domain_values_release() { ntp_domain_reset(); }
} release_at_exit;
}  // namespace

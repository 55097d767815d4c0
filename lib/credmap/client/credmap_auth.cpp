// The client authentications of calls to other hosts: AUTH_UNIX with the
// ids the host uses, the identity flavour (Windows SIDs as they are) for
// Windows hosts and for calls without a host, and the nobody form.
#include "lib/credmap/client/credmap_int.h"

#include "lib/ks/imsg.h"

#include <vector>

namespace {

constexpr size_t MACHNAME_SIZE = 64;
constexpr int MAX_UNIX_GROUPS = 16;

ks_auth_t *unix_auth(credutl_uid_t uid, credutl_gid_t gid, int count, const uint32_t *groups) {
    char machname[MACHNAME_SIZE];
    credutl_mk_authunix_machname(machname, sizeof machname);
    return ks_authunix_create(machname, uint32_t(uid), uint32_t(gid), count, groups);
}

ks_auth_t *nobody() { return unix_auth(CREDUTL_UID_NOBODY, CREDUTL_GID_NOBODY, 0, nullptr); }

void no_credentials_warning(const char *host) {
    imsg_print(IMSG_TYPE_WARNING, credmap_tab(), CREDMAP_MSG_NO_CREDENTIALS, host ? host : "");
}

// The credentials given, or the caller's own for the host.
bool credentials_for(const char *host, const credmap_host_kind_t &kind,
                     const credutl_sid_credentials_t *given, credmap_sids_t *out) {
    if (given) {
        *out = credmap_sids_of(*given);
        return true;
    }
    return credmap_own_credentials(host, kind, false, out) == 0;
}

// The numeric ids: every group but -2, in order, at most 16.
ks_auth_t *unix_auth_of(const credutl_credentials_t &ids) {
    uint32_t groups[MAX_UNIX_GROUPS];
    int n = 0;
    int count = ids.count < 0 ? 0 : ids.count > CREDUTL_MAX_GROUPS ? CREDUTL_MAX_GROUPS : ids.count;
    for (int i = 0; i < count && n < MAX_UNIX_GROUPS; ++i)
        if (ids.groups[i] != CREDUTL_GID_NOBODY) groups[n++] = uint32_t(ids.groups[i]);
    return unix_auth(ids.uid, ids.gid, n, groups);
}

ks_auth_t *nt_auth(const char *host, const credmap_host_kind_t &kind,
                   const credutl_sid_credentials_t *given) {
    credmap_sids_t c;
    if (!credentials_for(host, kind, given, &c)) {
        no_credentials_warning(host);
        return nobody();
    }
    std::vector<std::vector<credutl_nt_sid_t>> sids;
    auto convert = [&](const credutl_sid_t &s) {
        sids.emplace_back(CREDUTL_NT_SID_BUF);
        return credutl_sid_to_nt_sid(&s, CREDUTL_NT_SID_BUF, sids.back().data()) == 0;
    };
    sids.reserve(2 + CREDUTL_MAX_GROUPS);
    if (!convert(c.user) || !convert(c.group)) {
        no_credentials_warning(host);
        return nobody();
    }
    std::vector<ks_sid_t *> groups;
    for (size_t i = 0; i < c.groups.size() && i < CREDUTL_MAX_GROUPS; ++i)
        if (convert(c.groups[i])) groups.push_back(sids.back().data());
    char machname[MACHNAME_SIZE];
    credutl_mk_authunix_machname(machname, sizeof machname);
    return authnt_create(machname, sids[0].data(), sids[1].data(), int(groups.size()),
                         groups.data());
}

ks_auth_t *authunix_for(const char *host, const credmap_host_kind_t &kind,
                        const credutl_sid_credentials_t *given) {
    credmap_sids_t c;
    if (!credentials_for(host, kind, given, &c)) {
        no_credentials_warning(host);
        return nobody();
    }
    credutl_credentials_t ids{};
    if (!host || kind.same_domain) {
        credutl_sid_credentials_t fixed;
        credmap_sids_to(c, &fixed);
        if (credutl_sid_credentials_to_credentials(&fixed, &ids) != 0) {
            no_credentials_warning(host);
            return nobody();
        }
        return unix_auth_of(ids);
    }
    tbs_status_t st = credmap_map_local_to_posix(c, host, &ids, kind, true);
    if (st == CREDMAP_ST_DENIED) {
        imsg_print_shared(IMSG_TYPE_ERROR, CREDMAP_SUBSYS, "Credentials DENIED on host %s\n", -1, host);
        return nullptr;
    }
    if (st != 0) {
        no_credentials_warning(host);
        return nobody();
    }
    return unix_auth_of(ids);
}

credmap_host_kind_t kind_of(const char *host) {
    credmap_host_kind_t kind{1, 0, 1};  // no host: this machine
    if (host) credmap_host_kind(host, &kind);
    return kind;
}

}  // namespace

ks_auth_t *credmap_authunix_create_nobody() { return nobody(); }

ks_auth_t *credmap_authunix_create(const char *host, const credutl_sid_credentials_t *credentials) {
    credmap_attempts scope;
    return authunix_for(host, kind_of(host), credentials);
}

ks_auth_t *credmap_authunix_create_default(const char *host) {
    return credmap_authunix_create(host, nullptr);
}

ks_auth_t *credmap_auth_create(const char *host, const credutl_sid_credentials_t *credentials) {
    credmap_attempts scope;
    if (!host) return nt_auth(host, credmap_host_kind_t{1, 0, 1}, credentials);
    credmap_host_kind_t kind = kind_of(host);
    if (kind.known && kind.nt) return nt_auth(host, kind, credentials);
    return authunix_for(host, kind, credentials);
}

ks_auth_t *credmap_auth_create_default(const char *host) { return credmap_auth_create(host, nullptr); }

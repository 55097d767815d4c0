// RPC authentication into credentials, machine names, client identities
// and the privilege tests.  Whether a caller is on this host is decided from
// the transport's peer address, never from the names the caller wrote.
#include "lib/ks/credutl.h"
#include "lib/ks/credutl_peer.h"

#include "lib/ks/imsg.h"
#include "lib/ks/stg.h"
#include "lib/ks/strutl.h"
#include "lib/ks/svc.h"
#include "nt/lib/nt_account.h"
#include "nt/lib/nt_groups.h"

#include "platform/accounts.h"

#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char kUnknown[] = "<unknown>";
const char kTooLong[] = "<credutl authunix machname too long>";

void put(char *buf, size_t size, const char *text, size_t n) {
    if (!buf || !size) return;
    if (n >= size) n = size - 1;
    std::memcpy(buf, text, n);
    buf[n] = 0;
}
void put(char *buf, size_t size, const char *text) { put(buf, size, text, std::strlen(text)); }

// A loopback address or one of this host's own addresses.
bool local_peer(const ks_svc_req_t *rq) {
    if (!rq || !rq->rq_xprt || !rq->rq_xprt->xp_rtaddr.buf) return false;
    const ks_netbuf &nb = rq->rq_xprt->xp_rtaddr;
    sockaddr_storage ss{};
    std::memcpy(&ss, nb.buf, nb.len < sizeof ss ? nb.len : sizeof ss);
    return credutl_addr_is_this_host(reinterpret_cast<sockaddr *>(&ss));
}

// The account of that uid is in the product administrators group (or in
// Administrators while they count as privileged).
bool uid_is_privileged(long uid) {
    const host_account_t *a = host_account_by_uid(static_cast<uid_t>(uid));
    if (!a || a->type != HOST_ACCOUNT_USER) return false;
    nt_user_groups_t *ug = nullptr;
    std::string qualified = a->domain + "\\" + a->name;
    if (nt_get_user_groups_by_name(qualified.c_str(), &ug) != 0 || !ug) return false;
    std::vector<const nt_sid_t *> groups;
    if (ug->primary_group) groups.push_back(ug->primary_group);
    for (uint32_t i = 0; i < ug->count; i++)
        if (ug->group_sids[i]) groups.push_back(ug->group_sids[i]);
    bool yes = nt_sids_are_privileged(nullptr, nullptr, static_cast<int>(groups.size()),
                                      groups.data()) != 0;
    nt_free_user_groups(ug);
    return yes;
}

void nobody_whole(credutl_whole_credentials_t *out) {
    out->user = CREDUTL_SID_NOBODY;
    out->group = CREDUTL_SID_NOBODY;
    out->count = 0;
    out->groups = nullptr;
}

// The platform SID of a flavour-127 body, as an identity.
void nt_to_identity(const ks_sid_t *sid, credutl_sid_t *out) {
    if (!sid) {
        *out = CREDUTL_SID_NOBODY;
        return;
    }
    credutl_nt_sid_to_sid(reinterpret_cast<const credutl_nt_sid_t *>(sid), out);
}

thread_local char t_domain[64];

}  // namespace

void credutl_crack_authunix_machname(const char *machname, char *domain, size_t domain_size,
                                     char *host, size_t host_size) {
    put(domain, domain_size, "");
    put(host, host_size, "");
    if (!machname) return;
    const char *slash = std::strchr(machname, '/');
    if (!slash) {
        put(host, host_size, machname, strnlen(machname, 255));
        return;
    }
    size_t dn = static_cast<size_t>(slash - machname);
    put(domain, domain_size, machname, dn < 255 ? dn : 255);
    put(host, host_size, slash + 1, strnlen(slash + 1, 255));
}

int credutl_crack_whole_rpc_auth(ks_svc_req_t *rq, credutl_whole_credentials_t *out,
                                 size_t domain_size, char *domain, size_t host_size, char *host) {
    put(domain, domain_size, "");
    put(host, host_size, "");
    nobody_whole(out);
    int flavour = rq->rq_cred.oa_flavor;
    char d[256], h[256];
    if (flavour == KS_AUTH_UNIX && rq->rq_clntcred) {
        auto *p = static_cast<const ks_authunix_parms *>(rq->rq_clntcred);
        credutl_crack_authunix_machname(p->aup_machname, d, sizeof d, h, sizeof h);
        out->user = credutl_uid_to_sid(static_cast<credutl_uid_t>(p->aup_uid));
        out->group = credutl_gid_to_sid(static_cast<credutl_gid_t>(p->aup_gid));
        uint32_t n = p->aup_len <= KS_AUTHUNIX_NGRPS ? p->aup_len : KS_AUTHUNIX_NGRPS;
        if (n) {
            out->groups = static_cast<credutl_sid_t *>(stg_malloc(sizeof(credutl_sid_t) * n));
            for (uint32_t i = 0; i < n; i++)
                out->groups[i] = credutl_gid_to_sid(static_cast<credutl_gid_t>(p->aup_gids[i]));
        }
        out->count = static_cast<int32_t>(n);
    } else if (flavour == AUTH_FLAVOUR_127 && rq->rq_clntcred) {
        auto *p = static_cast<const authnt_parms *>(rq->rq_clntcred);
        credutl_crack_authunix_machname(p->ant_machname, d, sizeof d, h, sizeof h);
        nt_to_identity(p->ant_user, &out->user);
        nt_to_identity(p->ant_group, &out->group);
        uint32_t n = p->ant_groups ? p->ant_len : 0;
        if (n > CREDUTL_MAX_GROUPS) n = CREDUTL_MAX_GROUPS;
        if (n) {
            out->groups = static_cast<credutl_sid_t *>(stg_malloc(sizeof(credutl_sid_t) * n));
            for (uint32_t i = 0; i < n; i++) nt_to_identity(p->ant_groups[i], &out->groups[i]);
        }
        out->count = static_cast<int32_t>(n);
    } else {
        return flavour == KS_AUTH_NONE ? 2 : 1;
    }
    // Membership of the product administrators group is never taken from
    // a caller on another host.
    const nt_sid_t *product = nt_get_enum_sid(1);
    if (product && !local_peer(rq)) {
        credutl_sid_t admin;
        credutl_nt_sid_to_sid(product, &admin);
        if (credutl_sid_eq(&out->group, &admin)) out->group = CREDUTL_SID_NOBODY;
        for (int i = 0; i < out->count; i++)
            if (credutl_sid_eq(&out->groups[i], &admin)) out->groups[i] = CREDUTL_SID_NOBODY;
    }
    put(domain, domain_size, d);
    put(host, host_size, h);
    return 0;
}

int credutl_crack_rpc_auth(ks_svc_req_t *rq, credutl_sid_credentials_t *out, size_t domain_size,
                           char *domain, size_t host_size, char *host) {
    credutl_whole_credentials_t whole{};
    int rc = credutl_crack_whole_rpc_auth(rq, &whole, domain_size, domain, host_size, host);
    if (rc != 0) return rc;
    credutl_init_sid_credentials(&whole.user, &whole.group, whole.count, whole.groups, out);
    credutl_free_whole_credentials(&whole);
    return 0;
}

const char *credutl_get_domain() {
    const char *user = nt_get_user_name();
    const char *bs = user ? std::strchr(user, '\\') : nullptr;
    if (!bs || bs == user) {
        put(t_domain, sizeof t_domain, kUnknown);
    } else {
        put(t_domain, sizeof t_domain, user, static_cast<size_t>(bs - user));
    }
    return t_domain;
}

char *credutl_mk_authunix_machname(char *buf, size_t size) {
    if (!buf || !size) return buf;
    const char *domain = credutl_get_domain();
    char host[256] = "";
    gethostname(host, sizeof host - 1);
    size_t need = std::strlen(domain) + 1 + std::strlen(host);
    if (need >= size) {
        imsg_print(IMSG_TYPE_WARNING, _credutl_ks_msg_table_adr(), 7, domain, host,
                   static_cast<int>(size), kTooLong);
        put(buf, size, kTooLong);
        return buf;
    }
    std::snprintf(buf, size, "%s/%s", domain, host);
    return buf;
}

void credutl_crack_fq_name(const char *name, char *domain, size_t domain_size, char *out,
                           size_t out_size) {
    put(domain, domain_size, "");
    put(out, out_size, "");
    if (!name) return;
    size_t len = strnlen(name, 1023);
    size_t sep = std::strcspn(name, "/\\");
    if (sep >= len) {
        put(domain, domain_size, kUnknown);
        put(out, out_size, name, len);
        return;
    }
    put(domain, domain_size, name, sep);
    put(out, out_size, name + sep + 1, len - sep - 1);
}

int credutl_string_eq(const char *a, const char *b) {
    if (a == b) return 1;
    bool both = a && b;
    if (!a) a = nt_get_user_name();
    if (!b) b = nt_get_user_name();
    if (!a || !b) return 0;
    if (both && strutl_stricoll(a, b) == 0) return 1;
    char d1[256], n1[1024], d2[256], n2[1024];
    credutl_crack_fq_name(a, d1, sizeof d1, n1, sizeof n1);
    credutl_crack_fq_name(b, d2, sizeof d2, n2, sizeof n2);
    return strutl_stricoll(n1, n2) == 0;
}

int credutl_mk_client_korvel(int kind, credutl_auth_korvel_t *body, credutl_client_t *client) {
    credutl_auth_korvel_t b{};
    put(b.domain, sizeof b.domain, credutl_get_domain());
    if (gethostname(b.host, sizeof b.host - 1) != 0) return 1;
    b.kind = kind;
    if (kind == CREDUTL_AUTH_KORVEL_CREDENTIALS) {
        credutl_sid_credentials_t sc;
        if (int rc = credutl_get_sid_credentials(&sc)) return rc;
        if (int rc = credutl_sid_credentials_to_string_credentials(&sc, &b.creds)) return rc;
    }
    *body = b;
    client->auth_family = CREDUTL_AUTH_FAMILY_KORVEL;
    client->body = body;
    return 0;
}

int credutl_crack_client(const credutl_client_t *client, int *sid_valid, int *string_valid,
                         credutl_sid_credentials_t *sid_creds,
                         credutl_string_credentials_t *string_creds, size_t domain_size,
                         char *domain, size_t host_size, char *host) {
    *sid_valid = *string_valid = 0;
    put(domain, domain_size, "");
    put(host, host_size, "");
    int family = client ? client->auth_family : CREDUTL_AUTH_FAMILY_NONE;
    if (family == CREDUTL_AUTH_FAMILY_KORVEL && client->body) {
        auto *b = static_cast<const credutl_auth_korvel_t *>(client->body);
        put(domain, domain_size, b->domain, strnlen(b->domain, sizeof b->domain - 1));
        put(host, host_size, b->host, strnlen(b->host, sizeof b->host - 1));
        if (b->kind == CREDUTL_AUTH_KORVEL_CREDENTIALS) {
            credutl_copy_string_credentials(&b->creds, string_creds);
        } else {
            credutl_sid_credentials_t nobody;
            credutl_init_sid_credentials(&CREDUTL_SID_NOBODY, &CREDUTL_SID_NOBODY, 0, nullptr, &nobody);
            if (int rc = credutl_sid_credentials_to_string_credentials(&nobody, string_creds)) return rc;
        }
        *string_valid = 1;
        return 0;
    }
    if (family == CREDUTL_AUTH_FAMILY_ONC && client->body) {
        auto *rq = static_cast<ks_svc_req_t *>(client->body);
        if (credutl_crack_rpc_auth(rq, sid_creds, domain_size, domain, host_size, host) != 0) {
            credutl_init_sid_credentials(&CREDUTL_SID_NOBODY, &CREDUTL_SID_NOBODY, 0, nullptr, sid_creds);
            put(domain, domain_size, kUnknown);
            put(host, host_size, kUnknown);
        }
        if (domain && domain_size && !domain[0]) put(domain, domain_size, kUnknown);
        if (host && host_size && !host[0]) put(host, host_size, kUnknown);
        *sid_valid = 1;
        return 0;
    }
    credutl_init_sid_credentials(&CREDUTL_SID_NOBODY, &CREDUTL_SID_NOBODY, 0, nullptr, sid_creds);
    put(domain, domain_size, kUnknown);
    put(host, host_size, kUnknown);
    *sid_valid = 1;
    return 0;
}

void credutl_free_client(credutl_client_t *client) {
    if (client->auth_family == CREDUTL_AUTH_FAMILY_KORVEL && client->body) {
        auto *b = static_cast<credutl_auth_korvel_t *>(client->body);
        b->domain[0] = b->host[0] = 0;
        if (b->kind == CREDUTL_AUTH_KORVEL_CREDENTIALS) credutl_free_string_credentials(&b->creds);
    }
    client->auth_family = CREDUTL_AUTH_FAMILY_NONE;
    client->body = nullptr;
}

int credutl_uid_whole_credentials(long uid, credutl_whole_credentials_t *out) {
    nobody_whole(out);
    const host_account_t *a = uid >= 0 ? host_account_by_uid(static_cast<uid_t>(uid)) : nullptr;
    if (!a || a->type != HOST_ACCOUNT_USER) return 1;
    nt_user_groups_t *ug = nullptr;
    const std::string qualified = a->domain + "\\" + a->name;
    if (nt_get_user_groups_by_name(qualified.c_str(), &ug) != 0 || !ug) return 1;
    auto identity = [](const nt_sid_t *sid, credutl_sid_t *to) {
        if (sid) credutl_nt_sid_to_sid(reinterpret_cast<const credutl_nt_sid_t *>(sid), to);
        else *to = CREDUTL_SID_NOBODY;
    };
    identity(ug->user_sid, &out->user);
    identity(ug->primary_group, &out->group);
    uint32_t count = ug->count < CREDUTL_MAX_GROUPS ? ug->count : CREDUTL_MAX_GROUPS;
    if (count) {
        out->groups = static_cast<credutl_sid_t *>(stg_malloc(sizeof(credutl_sid_t) * count));
        for (uint32_t i = 0; i < count; i++)
            identity(ug->group_sids[i], &out->groups[i]);
    }
    out->count = static_cast<int32_t>(count);
    nt_free_user_groups(ug);
    return 0;
}

int credutl_client_is_privileged(const credutl_client_t *client, int *privileged) {
    *privileged = 0;
    int sv, stv;
    credutl_sid_credentials_t sc;
    credutl_string_credentials_t strc{};
    char d[256], h[256];
    int rc = credutl_crack_client(client, &sv, &stv, &sc, &strc, sizeof d, d, sizeof h, h);
    if (rc != 0) {
        imsg_print(IMSG_TYPE_ERROR, _ks_ks_msg_table_adr(), 2, "credutl_crack_client",
                   imsg_strerror(rc));
        return rc;
    }
    if (stv) credutl_free_string_credentials(&strc);
    // Only a request of this process carries a transport whose peer address
    // can show that the caller is on this host.  A family-1 identity holds
    // nothing but names its sender wrote, so it is never privileged here.
    if (!client || client->auth_family != CREDUTL_AUTH_FAMILY_ONC || !client->body) return 0;
    // The groups the request claims are the caller's own words; only the
    // account that the kernel shows behind the caller's socket counts.
    auto *rq = static_cast<ks_svc_req_t *>(client->body);
    const long uid = credutl_transport_peer_uid(rq->rq_xprt);
    *privileged = uid >= 0 && uid_is_privileged(uid) ? 1 : 0;
    return 0;
}

// The real process token decides; the group-list environment overrides do not.
int credutl_is_privileged() { return nt_is_privileged() ? 1 : 0; }

int credutl_set_server_group_lifetime() { return 1; }

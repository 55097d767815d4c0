// Mapping credentials received from another host to this machine's SIDs:
// the caches first, then the names the host's service gives, matched with
// the caller's preference list, the cache of earlier answers and the
// accounts of this machine and its domain.
#include "lib/credmap/client/credmap_int.h"

#include "lib/ks/strutl.h"
#include "nt/lib/nt_account.h"
#include "nt/lib/nt_domain.h"
#include "nt/lib/nt_priv.h"

#include <strings.h>

#include <cstring>

namespace {

constexpr char kUnixDomain[] = "[-]";

bool is_nobody(const std::string &s) { return strcasecmp(s.c_str(), "nobody") == 0; }

// One element of a preference list: the account name without its domain
// (none when the account cannot be found), its SID, and whether that is
// an account of a domain.
struct pref_elem {
    bool named = false;
    std::string name;
    credutl_sid_t sid = CREDUTL_SID_NOBODY;
    bool domain = false;
};
struct pref_list {
    pref_elem user, group;
    std::vector<pref_elem> groups;
};

pref_elem element(const credutl_sid_t &sid, bool user) {
    pref_elem e;
    std::string full;
    if (user) {
        if (const credutl_passwd_sid_t *p = credutl_getpwsid(&sid)) full = p->name;
    } else if (const credutl_group_sid_t *g = credutl_getgrsid(&sid)) {
        full = g->name;
    } else if (credmap_sid_real(sid)) {
        char nobody[] = "nobody";
        credutl_group_sid_t placeholder{};
        placeholder.name = nobody;
        placeholder.gid = credutl_sid_to_gid(&sid);
        placeholder.sid = sid;
        ntcreds_update_getgrsid_cache(&sid, &placeholder);
    }
    if (full.empty()) return e;
    std::string domain;
    credmap_split_name(full, &domain, &e.name);
    e.named = true;
    e.sid = sid;
    e.domain = !credmap_sid_in_own_domains(sid);
    return e;
}

pref_list preferences(const credmap_sids_t &own) {
    pref_list l;
    l.user = element(own.user, true);
    l.group = element(own.group, false);
    for (const credutl_sid_t &g : own.groups) l.groups.push_back(element(g, false));
    return l;
}

// The element a remote name stands for, if any.
const pref_elem *match(const pref_list &l, const std::string &name, bool user) {
    std::string domain, account;
    bool qualified = credmap_split_name(name, &domain, &account);
    if (qualified && strcasecmp(domain.c_str(), kUnixDomain) != 0) return nullptr;
    if (account.empty() || is_nobody(account)) return nullptr;
    auto fits = [&](const pref_elem &e) {
        return e.named && strcasecmp(e.name.c_str(), account.c_str()) == 0 && (!qualified || e.domain);
    };
    if (user) return fits(l.user) ? &l.user : nullptr;
    if (fits(l.group)) return &l.group;
    for (const pref_elem &e : l.groups)
        if (fits(e)) return &e;
    return nullptr;
}

// The identities of one mapping: the remote SIDs (user, group, groups),
// their names when known, and what each resolved to.
struct identities {
    std::vector<credutl_sid_t> remote;
    std::vector<std::string> names;
    std::vector<credutl_sid_t> local;
    std::vector<bool> done;

    explicit identities(const credmap_sids_t &r) {
        remote.push_back(r.user);
        remote.push_back(r.group);
        remote.insert(remote.end(), r.groups.begin(), r.groups.end());
        reset();
    }
    // Only NOBODY and DONTCARE are resolved: they map to themselves.
    void reset() {
        local = remote;
        done.assign(remote.size(), false);
        for (size_t i = 0; i < remote.size(); ++i) done[i] = !credmap_sid_real(remote[i]);
    }
    static bool is_user(size_t i) { return i == 0; }
    bool complete() const {
        for (bool d : done)
            if (!d) return false;
        return true;
    }
    void apply(const pref_list &l) {
        for (size_t i = 0; i < remote.size(); ++i) {
            if (done[i] || i >= names.size()) continue;
            if (const pref_elem *e = match(l, names[i], is_user(i))) {
                local[i] = e->sid;
                done[i] = true;
            }
        }
    }
    void from_cache(const credmap_host_key_t &key) {
        for (size_t i = 0; i < remote.size(); ++i)
            if (!done[i]) done[i] = credmap_cache_sid_get(CREDMAP_SID_RMT_LOC, key, remote[i], &local[i]);
    }
    credmap_sids_t result() const {
        credmap_sids_t s{local[0], local[1], {local.begin() + 2, local.end()}};
        return s;
    }
};

// The names of every real remote SID from "Credmap SID rmt->name".
bool cached_names(const credmap_host_key_t &key, identities *ids) {
    ids->names.assign(ids->remote.size(), std::string());
    for (size_t i = 0; i < ids->remote.size(); ++i)
        if (credmap_sid_real(ids->remote[i]) && !credmap_cache_name_get(key, ids->remote[i], &ids->names[i]))
            return false;
    return true;
}

bool sound_type(const credutl_sid_t &s) { return s.type <= CREDUTL_SID_TYPE_NT; }

// The lookup of a "[-]" account at a controller of the primary domain.
bool domain_lookup(const std::string &account, int kind, credutl_sid_t *sid) {
    char domain[256] = "";
    const char *dc = nullptr;
    if (!nt_get_primary_domain_name(domain, sizeof domain) || !nt_get_any_dc(domain, &dc))
        return false;
    unsigned char nt[NT_SID_MAX];
    char found_domain[256], qualified[322];
    int type = 0;
    if (!nt_lookup_account_name(dc, account.c_str(), nt, sizeof nt, found_domain,
                                sizeof found_domain, &type, qualified))
        return false;
    bool fits = kind == CREDMAP_KIND_USER ? type == 1 : type == 2 || type == 4 || type == 5;
    if (!fits || nt_sid_in_own_domains(nt)) return false;
    credutl_nt_sid_to_sid(nt, sid);
    return credmap_sid_real(*sid);
}

}  // namespace

bool credmap_name_to_local_sid(const std::string &name, int kind, credutl_sid_t *sid) {
    if (name.empty() || is_nobody(name)) return false;
    std::string domain, account;
    bool qualified = credmap_split_name(name, &domain, &account);
    if (!qualified || strcasecmp(domain.c_str(), kUnixDomain) != 0) {
        if (kind == CREDMAP_KIND_USER) {
            const credutl_passwd_sid_t *p = credutl_getpwnam(name.c_str());
            if (!p || !credmap_sid_real(p->usid)) return false;
            *sid = p->usid;
        } else {
            const credutl_group_sid_t *g = credutl_getgrnam(name.c_str());
            if (!g || !credmap_sid_real(g->sid)) return false;
            *sid = g->sid;
        }
        return true;
    }
    if (account.empty() || is_nobody(account)) return false;
    if (nt_user_is_domain_account()) {
        credutl_sid_t known;
        if (credmap_cache_name_sid_get(name.c_str(), kind, &known)) {
            if (!credmap_sid_real(known)) return false;
            *sid = known;
            return true;
        }
        credutl_sid_t found = CREDUTL_SID_NOBODY;
        bool ok = domain_lookup(account, kind, &found);
        credmap_cache_name_sid_put(name.c_str(), kind, ok ? found : credutl_sid_t(CREDUTL_SID_NOBODY));
        if (ok) *sid = found;
        return ok;
    }
    unsigned char nt[NT_SID_MAX];
    char found_domain[256], qualified_name[322];
    int type = 0;
    if (!nt_lookup_account_name_local(account.c_str(), nt, sizeof nt, found_domain,
                                      sizeof found_domain, &type, qualified_name) ||
        nt_sid_in_own_domains(nt))
        return false;
    credutl_nt_sid_to_sid(nt, sid);
    return credmap_sid_real(*sid);
}

tbs_status_t credmap_remote_to_local_sid_pref(const credutl_sid_credentials_t *remote,
                                              const char *host,
                                              const credutl_whole_credentials_t *preferred,
                                              credutl_sid_credentials_t *local) {
    credmap_attempts scope;
    credmap_host_kind_t kind;
    credmap_host_kind(host, &kind);
    if (kind.same_domain || (kind.nt && remote->user.type == CREDUTL_SID_TYPE_NT)) {
        *local = *remote;
        return 0;
    }
    bool have_list = false;
    pref_list list;
    if (preferred) {
        list = preferences(credmap_sids_of(*preferred));
        have_list = true;
    } else if (!kind.nt && credmap_uses_unix_names(host, kind, nullptr)) {
        credutl_whole_credentials_t own{};
        if (credutl_get_whole_credentials(&own) == 0) {
            list = preferences(credmap_sids_of(own));
            have_list = true;
        }
        credutl_free_whole_credentials(&own);
    }
    credmap_sids_to(credmap_sids_nobody(), local);
    if (!sound_type(remote->user) || !sound_type(remote->group)) return TBS_ST_INCOMPAT_VERSIONS;

    // The caller's own identities first, as for the other direction (where
    // Windows hosts take credentials as they are and prime nothing).
    if (!kind.nt) credmap_prime_remote(host, kind);

    credmap_host_key_t key(host);
    const credmap_sids_t in = credmap_sids_of(*remote);
    identities ids(in);
    const bool by_names = have_list && !kind.nt;
    if (key.ok) {
        if (!by_names) {
            ids.from_cache(key);
        } else if (cached_names(key, &ids)) {
            ids.apply(list);
            ids.from_cache(key);
        }
        if (ids.complete()) {
            credmap_sids_to(ids.result(), local);
            return 0;
        }
    }

    credmap_handle_t *h = nullptr;
    if (tbs_status_t st = credmap_open(host, &h)) return st;
    credmap_note_host(host, kind);
    credutl_sid_credentials_t asked;
    credmap_sids_to(in, &asked);
    credutl_string_credentials_t names{};
    tbs_status_t st = credmap_lookup_sid_credentials(h, &asked, &names);
    credmap_free_handle(h);
    if (st != 0) return st;

    ids.reset();
    ids.names.assign(ids.remote.size(), std::string());
    auto text = [](const char *s) { return std::string(s ? s : ""); };
    ids.names[0] = text(names.user);
    ids.names[1] = text(names.group);
    int count = names.count < 0 ? 0 : names.count;
    for (size_t i = 2; i < ids.remote.size() && int(i - 2) < count; ++i) ids.names[i] = text(names.groups[i - 2]);
    credmap_lookup_sid_credentials_free(nullptr, &names);
    if (!kind.nt)
        for (size_t i = 0; i < ids.remote.size(); ++i)
            if (!ids.names[i].empty()) credmap_cache_name_put(key, ids.remote[i], ids.names[i].c_str());
    if (have_list) ids.apply(list);
    ids.from_cache(key);
    for (size_t i = 0; i < ids.remote.size(); ++i) {
        if (ids.done[i]) continue;
        int k = identities::is_user(i) ? CREDMAP_KIND_USER : CREDMAP_KIND_GROUP;
        if (!credmap_name_to_local_sid(ids.names[i], k, &ids.local[i])) ids.local[i] = CREDUTL_SID_NOBODY;
        ids.done[i] = true;
    }
    for (size_t i = 0; i < ids.remote.size(); ++i)
        credmap_cache_sid_put(CREDMAP_SID_RMT_LOC, key, ids.remote[i], ids.local[i]);
    credmap_sids_to(ids.result(), local);
    return 0;
}

tbs_status_t credmap_remote_to_local_sid(const credutl_sid_credentials_t *remote, const char *host,
                                         credutl_sid_credentials_t *local) {
    return credmap_remote_to_local_sid_pref(remote, host, nullptr, local);
}

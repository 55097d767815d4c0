// Mapping this machine's credentials to another host: to the SIDs the host
// uses (fixed and whole forms, with the check of a usable answer) and to
// its POSIX ids.  The caches answer first, primed with the caller's own
// identities; the host's service answers the rest.
#include "lib/credmap/client/credmap_int.h"

#include "lib/ks/imsg.h"

#include <algorithm>
#include <cstring>

namespace {

// Each pair of a mapping, key first: the user, the group and the groups.
template <class F>
void each(const credmap_sids_t &s, F f) {
    f(s.user, true);
    f(s.group, false);
    for (const credutl_sid_t &g : s.groups) f(g, false);
}

bool all_cached_remote(const credmap_host_key_t &key, const credmap_sids_t &local,
                       credmap_sids_t *remote) {
    if (!key.ok) return false;
    auto one = [&](const credutl_sid_t &from, credutl_sid_t *to) {
        if (!credmap_sid_real(from)) {
            *to = from;
            return true;
        }
        return credmap_cache_sid_get(CREDMAP_SID_LOC_RMT, key, from, to);
    };
    credmap_sids_t out{};
    out.groups.resize(local.groups.size());
    bool ok = one(local.user, &out.user) && one(local.group, &out.group);
    for (size_t i = 0; ok && i < local.groups.size(); ++i) ok = one(local.groups[i], &out.groups[i]);
    if (ok && remote) *remote = out;
    return ok;
}

// The service's SIDs for the names of local.
tbs_status_t ask_sids(credmap_handle_t *h, const std::vector<std::string> &names, bool whole,
                      credmap_sids_t *remote) {
    if (!whole) {
        credutl_string_credentials_t req{};
        if (credmap_string_credentials(names, &req) != 0) return TBS_ST_ERROR;
        credutl_sid_credentials_t rep{};
        tbs_status_t st = credmap_lookup_string_credentials_sid(h, &req, &rep);
        credutl_free_string_credentials(&req);
        if (st == 0) *remote = credmap_sids_of(rep);
        return st;
    }
    credutl_whole_string_credentials_t req{};
    if (credmap_whole_string_credentials(names, &req) != 0) return TBS_ST_ERROR;
    credutl_whole_credentials_t rep{};
    tbs_status_t st = credmap_lookup_whole_string_credentials(h, &req, &rep);
    credutl_free_whole_string_credentials(&req);
    if (st == 0) *remote = credmap_sids_of(rep);
    credutl_free_whole_credentials(&rep);
    return st;
}

void keep_unreal(const credutl_sid_t &local, credutl_sid_t *remote) {
    if (!credmap_sid_real(local)) *remote = local;
}

// Own identities first, so that the reverse mappings find them.
void prime(const char *host, const credmap_host_kind_t &kind, bool whole,
           bool (*cached)(const credmap_host_key_t &, const credmap_sids_t &),
           tbs_status_t (*map)(const credmap_sids_t &, const char *, const credmap_host_kind_t &)) {
    credmap_sids_t own;
    if (credmap_own_credentials(host, kind, whole, &own) != 0) return;
    if (!cached(credmap_host_key_t(host), own)) map(own, host, kind);
}

bool own_in_loc_rmt(const credmap_host_key_t &key, const credmap_sids_t &own) {
    return all_cached_remote(key, own, nullptr);
}

bool own_in_posix(const credmap_host_key_t &key, const credmap_sids_t &own) {
    if (!key.ok) return false;
    bool ok = true;
    each(own, [&](const credutl_sid_t &s, bool) {
        int32_t id;
        int kind;
        ok = ok && (!credmap_sid_real(s) || credmap_cache_posix_get(key, s, &id, &kind));
    });
    return ok;
}

// The ids from "Credmap l SID->Posix" when every real SID is there.
bool all_cached_posix(const credmap_host_key_t &key, const credmap_sids_t &local,
                      credutl_credentials_t *numeric) {
    if (!key.ok) return false;
    auto one = [&](const credutl_sid_t &s, int want, int32_t *id) {
        if (s.type == CREDUTL_SID_TYPE_NOBODY) return *id = CREDUTL_UID_NOBODY, true;
        if (s.type == CREDUTL_SID_TYPE_DONTCARE) return *id = CREDUTL_UID_DONTCARE, true;
        int kind;
        if (!credmap_cache_posix_get(key, s, id, &kind)) return false;
        if (kind != want) *id = CREDUTL_UID_NOBODY;
        return true;
    };
    credutl_credentials_t out{};
    if (!one(local.user, CREDMAP_KIND_USER, &out.uid) || !one(local.group, CREDMAP_KIND_GROUP, &out.gid))
        return false;
    for (const credutl_sid_t &g : local.groups) {
        int32_t id;
        if (!one(g, CREDMAP_KIND_GROUP, &id)) return false;
        if (id != CREDUTL_GID_NOBODY && id != CREDUTL_GID_DONTCARE && out.count < CREDUTL_MAX_GROUPS)
            out.groups[out.count++] = id;
    }
    *numeric = out;
    return true;
}

void nobody_numeric(credutl_credentials_t *numeric) {
    std::memset(numeric, 0, sizeof *numeric);
    numeric->uid = CREDUTL_UID_NOBODY;
    numeric->gid = CREDUTL_GID_NOBODY;
    numeric->count = 1;
    numeric->groups[0] = CREDUTL_GID_NOBODY;
}

tbs_status_t prime_remote(const credmap_sids_t &own, const char *host, const credmap_host_kind_t &k) {
    credmap_sids_t ignored;
    return credmap_map_local_to_remote(own, host, &ignored, k, false, false);
}
tbs_status_t prime_remote_whole(const credmap_sids_t &own, const char *host,
                                const credmap_host_kind_t &k) {
    credmap_sids_t ignored;
    return credmap_map_local_to_remote(own, host, &ignored, k, true, false);
}
tbs_status_t prime_posix(const credmap_sids_t &own, const char *host, const credmap_host_kind_t &k) {
    credutl_credentials_t ignored;
    return credmap_map_local_to_posix(own, host, &ignored, k, false);
}

// The order of groups after a checked mapping: a higher type first, of
// equal types the longer SID first, then the bytes of the body.
bool sid_before(const credutl_sid_t &a, const credutl_sid_t &b) {
    if (credutl_sid_eq(&a, &b)) return false;
    if (a.type != b.type) return a.type > b.type;
    if (a.length != b.length) return a.length > b.length;
    size_t n = std::min<size_t>(a.length, CREDUTL_SID_MAX);
    return n > CREDUTL_SID_HEAD && std::memcmp(a.body, b.body, n - CREDUTL_SID_HEAD) < 0;
}

void more_info(const char *host) {
    imsg_print(IMSG_TYPE_ERROR_CONT, credmap_tab(), CREDMAP_MSG_MORE_INFO, host ? host : "");
}

}  // namespace

tbs_status_t credmap_map_local_to_remote(const credmap_sids_t &local, const char *host,
                                         credmap_sids_t *remote, const credmap_host_kind_t &kind,
                                         bool whole, bool priming) {
    credmap_host_key_t key(host);
    if (priming) prime(host, kind, whole, own_in_loc_rmt, whole ? prime_remote_whole : prime_remote);
    if (all_cached_remote(key, local, remote)) return 0;
    *remote = credmap_sids_nobody();
    credmap_handle_t *h = nullptr;
    if (tbs_status_t st = credmap_open(host, &h)) return st;
    credmap_note_host(host, kind);
    std::vector<std::string> names;
    tbs_status_t st = credmap_names_for(credmap_uses_unix_names(host, kind, h), local, &names);
    credmap_sids_t answer;
    if (st == 0) st = ask_sids(h, names, whole, &answer);
    credmap_free_handle(h);
    if (st != 0) return st;
    keep_unreal(local.user, &answer.user);
    keep_unreal(local.group, &answer.group);
    for (size_t i = 0; i < answer.groups.size() && i < local.groups.size(); ++i)
        keep_unreal(local.groups[i], &answer.groups[i]);
    credmap_cache_sid_put(CREDMAP_SID_LOC_RMT, key, local.user, answer.user);
    credmap_cache_sid_put(CREDMAP_SID_LOC_RMT, key, local.group, answer.group);
    for (size_t i = 0; i < answer.groups.size() && i < local.groups.size(); ++i)
        if (!credutl_sid_eq(&local.groups[i], &local.group))
            credmap_cache_sid_put(CREDMAP_SID_LOC_RMT, key, local.groups[i], answer.groups[i]);
    *remote = answer;
    return 0;
}

void credmap_prime_remote(const char *host, const credmap_host_kind_t &kind) {
    prime(host, kind, false, own_in_loc_rmt, prime_remote);
}

tbs_status_t credmap_map_local_to_posix(const credmap_sids_t &local, const char *host,
                                        credutl_credentials_t *numeric,
                                        const credmap_host_kind_t &kind, bool priming) {
    credmap_host_key_t key(host);
    if (priming) prime(host, kind, false, own_in_posix, prime_posix);
    if (all_cached_posix(key, local, numeric)) return 0;
    nobody_numeric(numeric);
    credmap_handle_t *h = nullptr;
    if (tbs_status_t st = credmap_open(host, &h)) return st;
    credmap_note_host(host, kind);
    std::vector<std::string> names;
    tbs_status_t st = credmap_names_for(credmap_uses_unix_names(host, kind, h), local, &names);
    credutl_string_credentials_t req{};
    if (st == 0) st = credmap_string_credentials(names, &req);
    credutl_credentials_t ids{};
    if (st == 0) st = credmap_lookup_string_credentials(h, &req, &ids);
    credutl_free_string_credentials(&req);
    credmap_free_handle(h);
    if (st != 0) return st;
    auto fix = [](const credutl_sid_t &s, int32_t *id) {
        if (s.type == CREDUTL_SID_TYPE_NOBODY) *id = CREDUTL_UID_NOBODY;
        if (s.type == CREDUTL_SID_TYPE_DONTCARE) *id = CREDUTL_UID_DONTCARE;
    };
    int count = ids.count < 0 ? 0 : std::min<int>(ids.count, CREDUTL_MAX_GROUPS);
    fix(local.user, &ids.uid);
    fix(local.group, &ids.gid);
    for (int i = 0; i < count && size_t(i) < local.groups.size(); ++i) fix(local.groups[i], &ids.groups[i]);
    credmap_cache_posix_put(key, local.user, ids.uid, CREDMAP_KIND_USER);
    credmap_cache_posix_put(key, local.group, ids.gid, CREDMAP_KIND_GROUP);
    for (int i = 0; i < count && size_t(i) < local.groups.size(); ++i)
        if (!credutl_sid_eq(&local.groups[i], &local.group))
            credmap_cache_posix_put(key, local.groups[i], ids.groups[i], CREDMAP_KIND_GROUP);
    std::sort(ids.groups, ids.groups + count,
              [](int32_t a, int32_t b) { return uint32_t(a) < uint32_t(b); });
    int kept = 0;
    while (kept < count && ids.groups[kept] != CREDUTL_GID_NOBODY &&
           ids.groups[kept] != CREDUTL_GID_DONTCARE)
        ++kept;
    ids.count = kept;
    *numeric = ids;
    return 0;
}

tbs_status_t credmap_local_to_remote_sid(const credutl_sid_credentials_t *local, const char *host,
                                         credutl_sid_credentials_t *remote) {
    credmap_attempts scope;
    credmap_host_kind_t kind;
    credmap_host_kind(host, &kind);
    if (kind.same_domain) {
        *remote = *local;
        return 0;
    }
    credmap_sids_t in = credmap_sids_of(*local), out;
    tbs_status_t st = 0;
    if (kind.nt) {
        // NT SIDs travel as they are; a user of another kind has no meaning
        // there and is refused.
        const uint8_t t = local->user.type;
        if (t == CREDUTL_SID_TYPE_NT || t == CREDUTL_SID_TYPE_NOBODY || t == CREDUTL_SID_TYPE_DONTCARE) {
            *remote = *local;
            return 0;
        }
        out = credmap_sids_nobody();
        st = CREDMAP_ST_INVALID;
    } else {
        st = credmap_map_local_to_remote(in, host, &out, kind, false, true);
    }
    credmap_sids_to(out, remote);
    return st;
}

tbs_status_t credmap_local_to_remote_whole(const credutl_whole_credentials_t *local,
                                           const char *host, credutl_whole_credentials_t *remote) {
    credmap_attempts scope;
    std::memset(remote, 0, sizeof *remote);
    credmap_host_kind_t kind;
    credmap_host_kind(host, &kind);
    credmap_sids_t in = credmap_sids_of(*local), out;
    tbs_status_t st = 0;
    const uint8_t t = local->user.type;
    if (kind.same_domain) {
        out = in;
    } else if (kind.nt) {
        bool travels = t == CREDUTL_SID_TYPE_NT || t == CREDUTL_SID_TYPE_NOBODY ||
                       t == CREDUTL_SID_TYPE_DONTCARE;
        out = travels ? in : credmap_sids_nobody();
        st = travels ? 0 : CREDMAP_ST_INVALID;
    } else {
        st = credmap_map_local_to_remote(in, host, &out, kind, true, true);
    }
    if (tbs_status_t made = credmap_sids_to(out, remote)) return made;
    return st;
}

tbs_status_t credmap_local_to_remote_with_check(const credutl_sid_credentials_t *local,
                                                const char *host,
                                                credutl_sid_credentials_t *remote) {
    tbs_status_t st = credmap_local_to_remote_sid(local, host, remote);
    if (st != 0) {
        imsg_print(IMSG_TYPE_ERROR, credmap_tab(), CREDMAP_MSG_LOCAL_MAP_FAILED, tbs_strerror(st));
        more_info(host);
        return st;
    }
    if (!credmap_sid_real(remote->user) || !credmap_sid_real(remote->group)) {
        imsg_print(IMSG_TYPE_ERROR, credmap_tab(), CREDMAP_MSG_NOT_RECOGNIZED);
        more_info(host);
        return TBS_ST_ERROR;
    }
    int n = remote->count < 0 ? 0 : std::min(remote->count, CREDUTL_MAX_GROUPS);
    std::sort(remote->groups, remote->groups + n, sid_before);
    int kept = 0;
    while (kept < n && credmap_sid_real(remote->groups[kept])) ++kept;
    remote->count = kept;
    return 0;
}

tbs_status_t credmap_local_sid_to_remote_posix(const credutl_sid_credentials_t *local,
                                               const char *host, credutl_credentials_t *numeric) {
    credmap_attempts scope;
    credmap_host_kind_t kind;
    credmap_host_kind(host, &kind);
    if (kind.same_domain) {
        if (credutl_sid_credentials_to_credentials(local, numeric) != 0) return TBS_ST_ERROR;
        // Groups without an id are left out here too.
        int n = numeric->count < 0 ? 0 : std::min(numeric->count, CREDUTL_MAX_GROUPS), kept = 0;
        for (int i = 0; i < n; ++i)
            if (numeric->groups[i] != CREDUTL_GID_NOBODY && numeric->groups[i] != CREDUTL_GID_DONTCARE)
                numeric->groups[kept++] = numeric->groups[i];
        numeric->count = kept;
        return 0;
    }
    return credmap_map_local_to_posix(credmap_sids_of(*local), host, numeric, kind, true);
}

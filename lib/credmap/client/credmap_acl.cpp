// Mapping the identities of stored objects to and from another host: the
// owner and group of a stored file, the identities of a SID ACL and of a
// role map, one identity at a time, with the strict, lenient and quiet
// rules for identities that do not map.
#include "lib/credmap/client/credmap_int.h"

#include "lib/ks/imsg.h"

#include <cstring>

namespace {

enum direction : int { LOCAL_TO_REMOTE = 0, REMOTE_TO_LOCAL = 1 };

bool mapped_kind(tbs_acl_id_kind_t k) { return k == TBS_ACL_ID_KIND_USER || k == TBS_ACL_ID_KIND_GROUP; }

tbs_status_t map_pair(const char *host, int dir, const credutl_sid_t &user,
                      const credutl_sid_t &group, const credutl_whole_credentials_t *preferred,
                      credutl_sid_credentials_t *out) {
    credutl_sid_credentials_t in{};
    in.user = user;
    in.group = group;
    return dir == LOCAL_TO_REMOTE ? credmap_local_to_remote_sid(&in, host, out)
                                  : credmap_remote_to_local_sid_pref(&in, host, preferred, out);
}

// One identity in place: Users and Groups are mapped, the other kinds pass.
tbs_status_t map_acl_id(const char *host, int dir, tbs_sid_acl_id_t *id) {
    if (!mapped_kind(id->kind)) return 0;
    const bool user = id->kind == TBS_ACL_ID_KIND_USER;
    credutl_sid_credentials_t out{};
    const credutl_sid_t dontcare = CREDUTL_SID_DONTCARE;
    tbs_status_t st = map_pair(host, dir, user ? id->sid : dontcare, user ? dontcare : id->sid,
                               nullptr, &out);
    id->sid = user ? out.user : out.group;
    tbs_status_t result = id->sid.type == CREDUTL_SID_TYPE_NOBODY ? TBS_ST_ERROR : st;
    if (result != 0 && imsg_get_desired_verbosity() >= 2 && imsg_should_trace(CREDMAP_SUBSYS, 2)) {
        char text[CREDUTL_SID_STR_MAX];
        imsg_print_shared(IMSG_TYPE_TRACE, CREDMAP_SUBSYS,
                          user ? "can't convert remote user, got SID: %s\n"
                               : "can't convert remote group, got SID: %s\n",
                          -1, credutl_sid_to_str(&id->sid, text));
    }
    return result;
}

// What one mapping of an ACL or role map is about.
struct acl_job {
    const char *host;
    int dir;
    int mode;
    bool messages;
    uint8_t expected;  // the SID type a local-to-remote identity must get
    bool left_out = false;

    // 0, or 1072 for a bad direction or mode.
    tbs_status_t start(const char *h, int d, int m) {
        host = h;
        dir = d;
        mode = m;
        if ((d != LOCAL_TO_REMOTE && d != REMOTE_TO_LOCAL) || m < CREDMAP_MODE_STRICT ||
            m > CREDMAP_MODE_LENIENT_QUIET)
            return CREDMAP_ST_INVALID;
        messages = m != CREDMAP_MODE_LENIENT_QUIET || imsg_should_trace(CREDMAP_SUBSYS, 1);
        if (d == LOCAL_TO_REMOTE) {
            credmap_host_kind_t kind;
            credmap_host_kind(h, &kind);
            expected = kind.same_domain || kind.nt ? CREDUTL_SID_TYPE_NT : CREDUTL_SID_TYPE_UNIX;
        }
        return 0;
    }

    // The identity mapped; 0 when it goes into the result as *mapped.
    tbs_status_t map(const tbs_sid_acl_id_t &id, tbs_sid_acl_id_t *mapped) const {
        *mapped = id;
        tbs_status_t st = map_acl_id(host, dir, mapped);
        if (st == 0 && dir == LOCAL_TO_REMOTE && mapped_kind(id.kind) && mapped->sid.type != expected)
            st = CREDMAP_ST_INVALID;
        return st;
    }

    // An identity that did not map: the messages; true when the call goes
    // on, with *keep telling whether the identity goes in unchanged.
    bool unmapped(const tbs_sid_acl_id_t &id, tbs_status_t st, bool *keep) {
        if (messages) {
            const bool strict = mode == CREDMAP_MODE_STRICT;
            const bool user = id.kind == TBS_ACL_ID_KIND_USER;
            int which = dir == LOCAL_TO_REMOTE
                            ? (user ? CREDMAP_MSG_LOCAL_USER : CREDMAP_MSG_LOCAL_GROUP)
                            : (user ? CREDMAP_MSG_REMOTE_USER : CREDMAP_MSG_REMOTE_GROUP);
            char text[CREDUTL_SID_STR_MAX];
            imsg_print(strict ? IMSG_TYPE_ERROR : IMSG_TYPE_WARNING, credmap_tab(), which,
                       credutl_sid_to_str(&id.sid, text), host ? host : "", tbs_strerror(st));
            imsg_print(strict ? IMSG_TYPE_ERROR_CONT : IMSG_TYPE_WARNING_CONT, credmap_tab(),
                       CREDMAP_MSG_MORE_INFO, host ? host : "");
        }
        if (mode == CREDMAP_MODE_STRICT) return false;
        left_out = true;
        *keep = mode == CREDMAP_MODE_LENIENT_QUIET;
        return true;
    }

    // A failure to build the result.
    void build_failed(tbs_status_t st) const {
        imsg_print(IMSG_TYPE_ERROR, credmap_tab(),
                   dir == LOCAL_TO_REMOTE ? CREDMAP_MSG_LOCAL_MAP_FAILED : CREDMAP_MSG_REMOTE_MAP_FAILED,
                   tbs_strerror(st));
    }

    // Maps one identity and hands the one to add to `add` (a result
    // operation); 0 to go on, else the status that ends the call.
    template <class Add>
    tbs_status_t one(const tbs_sid_acl_id_t &id, Add add) {
        tbs_sid_acl_id_t mapped;
        tbs_status_t st = map(id, &mapped);
        const tbs_sid_acl_id_t *put = &mapped;
        if (st != 0) {
            bool keep = false;
            if (!unmapped(id, st, &keep)) return st;
            if (!keep) return 0;
            put = &id;
        }
        if (tbs_status_t made = add(*put)) {
            build_failed(made);
            return made;
        }
        return 0;
    }
};

tbs_status_t map_sid_acl(const char *host, tbs_sid_acl_h_t acl, int dir, int mode,
                         tbs_sid_acl_h_t *mapped) {
    credmap_attempts scope;
    *mapped = nullptr;
    acl_job job;
    if (tbs_status_t st = job.start(host, dir, mode)) return st;
    if (!acl) return 0;
    tbs_sid_acl_h_t out = nullptr;
    if (tbs_status_t st = tbs_sid_acl_create(&out)) return st;
    unsigned cursor = 0;
    while (tbs_acl_cooked_ent_t *e = tbs_sid_acl_next_entry(acl, &cursor)) {
        const tbs_acl_permission_set_t perms = e->perms;
        tbs_status_t st = job.one(e->id, [&](const tbs_sid_acl_id_t &id) {
            return tbs_sid_acl_set_entry(out, &id, perms);
        });
        if (st != 0) {
            tbs_sid_acl_free(&out);
            return st;
        }
    }
    *mapped = out;
    return job.left_out ? TBS_ST_SUCCESS_EXCEPTION : 0;
}

tbs_status_t map_rolemap(const char *host, tbs_rolemap_acl_h_t map, int dir, int mode,
                         tbs_rolemap_acl_h_t *mapped) {
    credmap_attempts scope;
    *mapped = nullptr;
    acl_job job;
    if (tbs_status_t st = job.start(host, dir, mode)) return st;
    if (!map) return 0;
    tbs_rolemap_acl_h_t out = nullptr;
    if (tbs_status_t st = tbs_rolemap_acl_create(&out)) return st;
    unsigned cursor = 0;
    while (tbs_rolemap_acl_role_binding_t *b = tbs_rolemap_acl_next_role_binding(map, &cursor)) {
        for (uint32_t i = 0; i < b->count; ++i) {
            tbs_status_t st = job.one(b->ids[i], [&](const tbs_sid_acl_id_t &id) {
                return tbs_rolemap_acl_add_role_binding(out, &b->role, &id);
            });
            if (st != 0) {
                tbs_rolemap_acl_free(&out);
                return st;
            }
        }
    }
    *mapped = out;
    return job.left_out ? TBS_ST_SUCCESS_EXCEPTION : 0;
}

tbs_status_t fstat_map(const char *host, int dir, const credutl_whole_credentials_t *preferred,
                       tbs_fstat_db_t *fstat) {
    credmap_attempts scope;
    credutl_sid_credentials_t out{};
    tbs_status_t st = map_pair(host, dir, fstat->owner, fstat->group, preferred, &out);
    if (st == 0) {
        fstat->owner = out.user;
        fstat->group = out.group;
    }
    return st;
}

}  // namespace

tbs_status_t credmap_fstat_db_local_to_remote(const char *host, tbs_fstat_db_t *fstat) {
    return fstat_map(host, LOCAL_TO_REMOTE, nullptr, fstat);
}

tbs_status_t credmap_fstat_db_remote_to_local(const char *host, tbs_fstat_db_t *fstat) {
    return fstat_map(host, REMOTE_TO_LOCAL, nullptr, fstat);
}

tbs_status_t credmap_fstat_db_remote_to_local_pref(const char *host,
                                                   const credutl_whole_credentials_t *preferred,
                                                   tbs_fstat_db_t *fstat) {
    return fstat_map(host, REMOTE_TO_LOCAL, preferred, fstat);
}

tbs_status_t credmap_sid_acl_id_local_to_remote(const char *host, tbs_sid_acl_id_t *id) {
    credmap_attempts scope;
    return map_acl_id(host, LOCAL_TO_REMOTE, id);
}

tbs_status_t credmap_sid_acl_local_to_remote(const char *host, tbs_sid_acl_h_t acl,
                                             tbs_sid_acl_h_t *mapped) {
    return map_sid_acl(host, acl, LOCAL_TO_REMOTE, CREDMAP_MODE_STRICT, mapped);
}

tbs_status_t credmap_sid_acl_remote_to_local(const char *host, int mode, tbs_sid_acl_h_t acl,
                                             tbs_sid_acl_h_t *mapped) {
    return map_sid_acl(host, acl, REMOTE_TO_LOCAL, mode, mapped);
}

tbs_status_t credmap_rolemap_local_to_remote(const char *host, tbs_rolemap_acl_h_t rolemap,
                                             tbs_rolemap_acl_h_t *mapped) {
    return map_rolemap(host, rolemap, LOCAL_TO_REMOTE, CREDMAP_MODE_STRICT, mapped);
}

tbs_status_t credmap_rolemap_remote_to_local(const char *host, int mode,
                                             tbs_rolemap_acl_h_t rolemap,
                                             tbs_rolemap_acl_h_t *mapped) {
    return map_rolemap(host, rolemap, REMOTE_TO_LOCAL, mode, mapped);
}

// Credential records: initialisation, conversions between the numeric,
// identity and name forms, copy and release, membership, group-list
// editing and the text forms.
#include "lib/ks/credutl.h"

#include "lib/ks/imsg.h"
#include "lib/ks/pfm.h"
#include "lib/ks/stg.h"
#include "lib/ks/strutl.h"
#include "nt/lib/nt_account.h"
#include "nt/lib/nt_domain.h"

#include <cerrno>
#include <cstring>

namespace {

constexpr imsg_msg_def kMsgs[] = {
    {1, "setgroups failed: %s\n"},
    {2, "setgid %d failed: %s\n"},
    {3, "setuid %d failed: %s\n"},
    {4, "getgroups failed: %s\n"},
    {5, "UID: %d GID: %d "},
    {6, "Groups: "},
    {7, "%d "},
    {8, "Combined domain name \"%s\" and host name \"%s\" exceed %d bytes.  Using bogus string \"%s\".\n"},
    {9, "UID: %s GID: %s "},
    {10, "%s "},
    {11, "No group list for uid %ld, using gid=NOBODY and empty group list\n"},
};
IMSG_DEFINE_TABLE(kTable, "ks_lib", "credutl", 18, kMsgs);

// Every walk of a fixed group array stays inside its 32 entries.
int bounded(int32_t count) {
    return count < 0 ? 0 : count > CREDUTL_MAX_GROUPS ? CREDUTL_MAX_GROUPS : count;
}
bool special(const credutl_sid_t *s) {
    return s->type == CREDUTL_SID_TYPE_NOBODY || s->type == CREDUTL_SID_TYPE_DONTCARE;
}

// The numeric id of one group identity.
credutl_gid_t group_id(const credutl_sid_t *s) {
    switch (s->type) {
    case CREDUTL_SID_TYPE_DONTCARE: return CREDUTL_GID_DONTCARE;
    case CREDUTL_SID_TYPE_UNIX: return credutl_sid_to_unix_gid(s);
    case CREDUTL_SID_TYPE_NT: return credutl_sid_to_gid(s);
    default: return CREDUTL_GID_NOBODY;
    }
}

char *user_name(const credutl_sid_t *s) {
    const credutl_passwd_sid_t *p = special(s) && s->type == CREDUTL_SID_TYPE_NOBODY
                                        ? nullptr
                                        : credutl_getpwsid(s);
    return stg_strdup(p ? p->name : "nobody");
}
char *group_name(const credutl_sid_t *s) {
    const credutl_group_sid_t *g = s->type == CREDUTL_SID_TYPE_NOBODY ? nullptr : credutl_getgrsid(s);
    return stg_strdup(g ? g->name : "nobody");
}
credutl_sid_t user_sid(const char *name) {
    const credutl_passwd_sid_t *p = name && *name ? credutl_getpwnam(name) : nullptr;
    return p ? p->usid : credutl_sid_t(CREDUTL_SID_NOBODY);
}
credutl_sid_t group_sid(const char *name) {
    const credutl_group_sid_t *g = name && *name ? credutl_getgrnam(name) : nullptr;
    return g ? g->sid : credutl_sid_t(CREDUTL_SID_NOBODY);
}

credutl_sid_t *sid_list(int n) {
    return n > 0 ? static_cast<credutl_sid_t *>(stg_malloc(sizeof(credutl_sid_t) * size_t(n)))
                 : nullptr;
}

}  // namespace

const imsg_msg_table_t *_credutl_ks_msg_table_adr() { return &kTable; }

int credutl_init_credentials(credutl_uid_t uid, credutl_gid_t gid, int ngroups,
                             const credutl_gid_t *groups, credutl_credentials_t *out) {
    const int ngroup = ngroups, maxgroups = CREDUTL_MAX_GROUPS;
    PFM_ASSERT(ngroup <= maxgroups, __FILE__);
    std::memset(out, 0, sizeof *out);
    out->uid = uid;
    out->gid = gid;
    for (int i = 0; i < ngroups; i++)
        if (groups[i] != gid) out->groups[out->count++] = groups[i];
    return 0;
}

void credutl_init_sid_credentials(const credutl_sid_t *user, const credutl_sid_t *group,
                                  int ngroups, const credutl_sid_t *groups,
                                  credutl_sid_credentials_t *out) {
    credutl_sid_credentials_t r{};
    r.user = *user;
    r.group = *group;
    const credutl_sid_t *kept[CREDUTL_MAX_GROUPS];
    int nkept = 0;
    for (int i = 0; i < ngroups && nkept < CREDUTL_MAX_GROUPS; i++) {
        const credutl_sid_t *g = &groups[i];
        if (g == group || credutl_sid_eq(g, group) || special(g)) continue;
        kept[nkept++] = g;
    }
    for (int i = 0; i < nkept; i++)
        if (i == 0 || !credutl_sid_eq(kept[i], kept[i - 1])) r.groups[r.count++] = *kept[i];
    *out = r;
}

int credutl_credentials_to_sid_credentials(const credutl_credentials_t *in,
                                           credutl_sid_credentials_t *out) {
    std::memset(out, 0, sizeof *out);
    out->user = credutl_uid_to_sid(in->uid);
    out->group = credutl_gid_to_sid(in->gid);
    out->count = bounded(in->count);
    for (int i = 0; i < out->count; i++) out->groups[i] = credutl_gid_to_sid(in->groups[i]);
    return 0;
}

int credutl_full_credentials_to_whole_credentials(const credutl_full_credentials_t *in,
                                                  credutl_whole_credentials_t *out) {
    std::memset(out, 0, sizeof *out);
    out->user = credutl_uid_to_sid(in->uid);
    out->group = credutl_gid_to_sid(in->gid);
    out->count = in->count > 0 ? in->count : 0;
    out->groups = sid_list(out->count);
    for (int i = 0; i < out->count; i++) out->groups[i] = credutl_gid_to_sid(in->groups[i]);
    return 0;
}

int credutl_sid_credentials_to_credentials(const credutl_sid_credentials_t *in,
                                           credutl_credentials_t *out) {
    std::memset(out, 0, sizeof *out);
    out->uid = credutl_sid_to_uid(&in->user);
    out->gid = credutl_sid_to_gid(&in->group);
    for (int i = 0; i < bounded(in->count); i++) {
        credutl_gid_t g = group_id(&in->groups[i]);
        if (g != CREDUTL_GID_NOBODY) out->groups[out->count++] = g;
    }
    return 0;
}

int credutl_whole_credentials_to_kvrc(const credutl_whole_credentials_t *in,
                                      credutl_full_credentials_t *out) {
    std::memset(out, 0, sizeof *out);
    out->uid = credutl_sid_to_uid(&in->user);
    out->gid = credutl_sid_to_gid(&in->group);
    int n = in->groups && in->count > 0 ? in->count : 0;
    out->groups = n ? static_cast<credutl_gid_t *>(stg_malloc(sizeof(credutl_gid_t) * size_t(n)))
                    : nullptr;
    for (int i = 0; i < n; i++) {
        credutl_gid_t g = group_id(&in->groups[i]);
        if (g != CREDUTL_GID_NOBODY) out->groups[out->count++] = g;
    }
    return 0;
}

int credutl_sid_credentials_to_whole(const credutl_sid_credentials_t *in,
                                     credutl_whole_credentials_t *out) {
    out->user = in->user;
    out->group = in->group;
    out->count = bounded(in->count);
    out->groups = sid_list(out->count);
    if (out->groups) std::memcpy(out->groups, in->groups, sizeof(credutl_sid_t) * size_t(out->count));
    return 0;
}

int credutl_whole_credentials_to_sid(const credutl_whole_credentials_t *in, int truncate,
                                     credutl_sid_credentials_t *out) {
    if (in->count > CREDUTL_MAX_GROUPS && !truncate) return 1;
    std::memset(out, 0, sizeof *out);
    out->user = in->user;
    out->group = in->group;
    out->count = in->groups ? bounded(in->count) : 0;
    if (out->count) std::memcpy(out->groups, in->groups, sizeof(credutl_sid_t) * size_t(out->count));
    return 0;
}

int credutl_credentials_to_string_credentials(const credutl_credentials_t *in,
                                              credutl_string_credentials_t *out) {
    std::memset(out, 0, sizeof *out);
    auto pw = [](credutl_uid_t uid) {
        const credutl_passwd_sid_t *p = uid == CREDUTL_UID_NOBODY ? nullptr : credutl_getpwuid(uid);
        return stg_strdup(p ? p->name : "nobody");
    };
    auto gr = [](credutl_gid_t gid) {
        const credutl_group_sid_t *g = gid == CREDUTL_GID_NOBODY ? nullptr : credutl_getgrgid(gid);
        return stg_strdup(g ? g->name : "nobody");
    };
    out->user = pw(in->uid);
    out->group = gr(in->gid);
    out->count = bounded(in->count);
    for (int i = 0; i < out->count; i++) out->groups[i] = gr(in->groups[i]);
    return 0;
}

int credutl_sid_credentials_to_string_credentials(const credutl_sid_credentials_t *in,
                                                  credutl_string_credentials_t *out) {
    std::memset(out, 0, sizeof *out);
    out->user = user_name(&in->user);
    out->group = group_name(&in->group);
    out->count = bounded(in->count);
    for (int i = 0; i < out->count; i++) out->groups[i] = group_name(&in->groups[i]);
    return 0;
}

int credutl_whole_credentials_to_whole_string_credentials(
    const credutl_whole_credentials_t *in, credutl_whole_string_credentials_t *out) {
    std::memset(out, 0, sizeof *out);
    out->user = user_name(&in->user);
    out->group = group_name(&in->group);
    out->count = in->groups && in->count > 0 ? in->count : 0;
    out->groups = out->count ? static_cast<char **>(stg_malloc(sizeof(char *) * size_t(out->count)))
                             : nullptr;
    for (int i = 0; i < out->count; i++) out->groups[i] = group_name(&in->groups[i]);
    return 0;
}

int credutl_string_credentials_to_sid_credentials(const credutl_string_credentials_t *in,
                                                  credutl_sid_credentials_t *out) {
    std::memset(out, 0, sizeof *out);
    out->user = user_sid(in->user);
    out->group = group_sid(in->group);
    out->count = bounded(in->count);
    for (int i = 0; i < out->count; i++) out->groups[i] = group_sid(in->groups[i]);
    return 0;
}

int credutl_whole_string_credentials_to_whole_credentials(
    const credutl_whole_string_credentials_t *in, credutl_whole_credentials_t *out) {
    std::memset(out, 0, sizeof *out);
    out->user = user_sid(in->user);
    out->group = group_sid(in->group);
    out->count = in->groups && in->count > 0 ? in->count : 0;
    out->groups = sid_list(out->count);
    for (int i = 0; i < out->count; i++) out->groups[i] = group_sid(in->groups[i]);
    return 0;
}

void credutl_copy_whole_credentials(const credutl_whole_credentials_t *src,
                                    credutl_whole_credentials_t *dst) {
    *dst = *src;
    int n = src->groups && src->count > 0 ? src->count : 0;
    dst->count = n;
    dst->groups = sid_list(n);
    if (n) std::memcpy(dst->groups, src->groups, sizeof(credutl_sid_t) * size_t(n));
}

void credutl_free_whole_credentials(credutl_whole_credentials_t *c) {
    if (c->groups) stg_free(c->groups);
    c->groups = nullptr;
    c->count = 0;
}

int credutl_compare_whole_credentials(const credutl_whole_credentials_t *a,
                                      const credutl_whole_credentials_t *b) {
    if (a->count != b->count || !credutl_sid_keycmp_fn(&a->user, &b->user) ||
        !credutl_sid_keycmp_fn(&a->group, &b->group))
        return 0;
    if (a->count <= 0) return 1;
    if (!a->groups || !b->groups) return a->groups == b->groups;
    return std::memcmp(a->groups, b->groups, sizeof(credutl_sid_t) * size_t(a->count)) == 0;
}

void credutl_copy_string_credentials(const credutl_string_credentials_t *src,
                                     credutl_string_credentials_t *dst) {
    std::memset(dst, 0, sizeof *dst);
    auto dup = [](const char *s) { return s ? stg_strdup(s) : nullptr; };
    dst->user = dup(src->user);
    dst->group = dup(src->group);
    dst->count = bounded(src->count);
    for (int i = 0; i < dst->count; i++) dst->groups[i] = dup(src->groups[i]);
}

void credutl_free_string_credentials(credutl_string_credentials_t *c) {
    stg_free(c->user);
    stg_free(c->group);
    for (int i = 0; i < bounded(c->count); i++) stg_free(c->groups[i]);
    std::memset(c, 0, sizeof *c);
}

void credutl_free_whole_string_credentials(credutl_whole_string_credentials_t *c) {
    stg_free(c->user);
    stg_free(c->group);
    for (int i = 0; c->groups && i < c->count; i++) stg_free(c->groups[i]);
    stg_free(c->groups);
    std::memset(c, 0, sizeof *c);
}

int credutl_has_group(credutl_gid_t gid, const credutl_credentials_t *c) {
    if (gid == c->gid) return 1;
    for (int i = 0; i < bounded(c->count); i++)
        if (c->groups[i] == gid) return 1;
    return 0;
}

namespace {

int in_list(const credutl_sid_t *sid, const credutl_sid_t *list, int n) {
    for (int i = 0; list && i < n; i++)
        if (credutl_sid_eq(sid, &list[i])) return 1;
    return 0;
}

int has_user(const credutl_sid_t *sid, const credutl_sid_t *user, const credutl_sid_t *list, int n) {
    if (special(sid)) return 0;
    if (credutl_sid_eq(sid, user)) return 1;
    return sid->type == CREDUTL_SID_TYPE_NT && in_list(sid, list, n);
}

}  // namespace

int credutl_has_group_sid(const credutl_sid_t *sid, const credutl_sid_credentials_t *c) {
    return credutl_sid_eq(sid, &c->group) || in_list(sid, c->groups, bounded(c->count));
}
int credutl_has_group_whole(const credutl_sid_t *sid, const credutl_whole_credentials_t *c) {
    return credutl_sid_eq(sid, &c->group) || in_list(sid, c->groups, c->count);
}
int credutl_has_user_sid(const credutl_sid_t *sid, const credutl_sid_credentials_t *c) {
    return has_user(sid, &c->user, c->groups, bounded(c->count));
}
int credutl_has_user(const credutl_sid_t *sid, const credutl_whole_credentials_t *c) {
    return has_user(sid, &c->user, c->groups, c->count);
}

int credutl_add_group_sid_to_group_list(credutl_sid_credentials_t *c, const credutl_sid_t *sid) {
    if (c->count >= CREDUTL_MAX_GROUPS || c->count < 0) return 1;
    c->groups[c->count++] = *sid;
    return 0;
}

int credutl_remove_group_sid_from_group_list(credutl_sid_credentials_t *c,
                                             const credutl_sid_t *sid) {
    int n = bounded(c->count);
    for (int i = 0; i < n; i++) {
        if (!credutl_sid_eq(&c->groups[i], sid)) continue;
        c->groups[i] = c->groups[n - 1];
        std::memset(&c->groups[n - 1], 0, sizeof(credutl_sid_t));
        c->count = n - 1;
        break;
    }
    return 0;
}

int credutl_remove_well_known_groups(credutl_sid_credentials_t *c) {
    int n = bounded(c->count), kept = 0;
    for (int i = 0; i < n; i++) {
        credutl_sid_t s = c->groups[i];
        // Copy the names out: each lookup reuses the thread's record.
        char gname[322] = "", uname[322] = "";
        bool has_g = false, has_u = false;
        if (const credutl_group_sid_t *g = credutl_getgrsid(&s)) {
            has_g = true;
            strutl_cpy_buf(gname, g->name, sizeof gname);
        }
        if (const credutl_passwd_sid_t *u = credutl_getpwsid(&s)) {
            has_u = true;
            strutl_cpy_buf(uname, u->name, sizeof uname);
        }
        bool drop;
        if (has_g && std::strcmp(gname, "nobody") != 0)
            drop = nt_is_well_known_group_name(gname) && (!has_u || nt_is_well_known_group_name(uname));
        else if (has_g)
            drop = has_u ? nt_is_well_known_group_name(uname) : nt_is_well_known_group_name("nobody");
        else
            drop = !has_u || nt_is_well_known_group_name(uname);
        if (!drop) c->groups[kept++] = s;
    }
    for (int i = kept; i < n; i++) std::memset(&c->groups[i], 0, sizeof(credutl_sid_t));
    c->count = kept;
    return 0;
}

// ---- text forms ----

char *credutl_credentials_to_str(const credutl_credentials_t *c, char *buf) {
    int n = imsg_sprintf(buf, &kTable, 4, c->uid, c->gid);
    if (n < 0) n = 0;
    if (bounded(c->count) > 0) {
        int k = imsg_sprintf(buf + n, &kTable, 5);
        n += k > 0 ? k : 0;
        for (int i = 0; i < bounded(c->count); i++) {
            k = imsg_sprintf(buf + n, &kTable, 6, c->groups[i]);
            n += k > 0 ? k : 0;
        }
    }
    return buf;
}

namespace {

// Appends text; false (with the cut marked) when it does not fit.
struct bounded_text {
    char *buf;
    size_t size, len = 0;
    bounded_text(char *b, size_t s) : buf(b), size(s) {
        if (size) buf[0] = 0;
    }
    bool add(const char *t) {
        size_t n = std::strlen(t);
        if (len + n + 1 <= size) {
            std::memcpy(buf + len, t, n + 1);
            len += n;
            return true;
        }
        return false;
    }
    // The "+" of a cut: appended when it fits, else over the last character.
    void cut(bool blank) {
        if (size < 2) return;
        if (len + 2 <= size) {
            buf[len++] = '+';
            if (blank && len + 2 <= size) buf[len++] = ' ';
            buf[len] = 0;
        } else {
            buf[size - 2] = '+';
            buf[size - 1] = 0;
            len = size - 1;
        }
    }
    void cut_first(const char *t) {
        // The first part is written as far as it goes, then marked.
        size_t n = std::strlen(t);
        size_t room = size - 1 - len;
        std::memcpy(buf + len, t, n < room ? n : room);
        len = size - 1;
        buf[len] = 0;
        buf[size - 2] = '+';
    }
};

char *sids_to_str(const credutl_sid_t *user, const credutl_sid_t *group, const credutl_sid_t *list,
                  int n, size_t size, char *buf) {
    if (!size) return buf;
    bounded_text out(buf, size);
    char u[CREDUTL_SID_STR_MAX], g[CREDUTL_SID_STR_MAX], text[2 * CREDUTL_SID_STR_MAX + 32];
    imsg_snprintf(text, sizeof text, &kTable, 8, credutl_sid_to_str(user, u), credutl_sid_to_str(group, g));
    if (!out.add(text)) {
        if (size >= 2) out.cut_first(text);
        return buf;
    }
    if (n <= 0 || !list) return buf;
    imsg_snprintf(text, sizeof text, &kTable, 5);
    if (!out.add(text)) {
        out.cut(false);
        return buf;
    }
    for (int i = 0; i < n; i++) {
        imsg_snprintf(text, sizeof text, &kTable, 9, credutl_sid_to_str(&list[i], u));
        if (!out.add(text)) {
            out.cut(true);
            break;
        }
    }
    return buf;
}

}  // namespace

char *credutl_sid_credentials_to_str(const credutl_sid_credentials_t *c, char *buf) {
    return sids_to_str(&c->user, &c->group, c->groups, bounded(c->count), 1024, buf);
}

char *credutl_whole_credentials_to_str(const credutl_whole_credentials_t *c, size_t size, char *buf) {
    return sids_to_str(&c->user, &c->group, c->groups, c->count, size, buf);
}

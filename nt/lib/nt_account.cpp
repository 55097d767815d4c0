/*
 * Answers who the token's user is and translates accounts between names, SIDs, domains, groups and
 * home folders, all from the host account directory. Name lookups pass through
 * nt_lookup_account_name, which tries the name with the user's domain in front before the bare
 * name; SID lookups go to the directory by the SID's text form. Results about the token's user and
 * the user and group info records live in a per-thread store, so pointers into it last until the
 * same thread overwrites or flushes them. Texts and settings shared by the process are read once
 * under the library lock and read again after ntp_flush_account_caches.
 */
#include "nt/lib/nt_account.h"

#include "platform/accounts.h"
#include "include/ks_errno.h"
#include "lib/ks/ks_env.h"
#include "lib/ks/strutl.h"
#include "nt/lib/nt_cache.h"
#include "nt/lib/nt_domain.h"
#include "nt/lib/nt_lib.h"
#include "nt/lib/nt_private.h"
#include "nt/lib/ntutil.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Owns what the lookups of one thread hand out by pointer. The user SID, the SIDs in storage and
// the two primary_group pointers are heap memory that clear() must free; mapped and primary_group
// are plain buffers.
struct thread_ident {
    nt_sid_t *user = nullptr;
    bool groups_built = false;
    // groups.groups points into storage, so storage must not grow once groups_built is set: a
    // reallocation would leave callers with a dead array.
    nt_token_groups_t groups{0, nullptr};
    std::vector<nt_token_group_t> storage;
    nt_user_info_t by_name{};
    nt_user_info_t by_sid{};
    nt_group_info_t group_by_name{};
    unsigned char mapped[NT_SID_MAX]{};
    unsigned char primary_group[NT_SID_MAX]{};
    bool primary_group_known = false;
    ~thread_ident() { clear(); }
    // Pointers return to null and storage is emptied, so the destructor running after a flush
    // frees nothing twice. The other bytes of the info records stay, since each getter wipes its
    // record before filling it.
    void clear() {
        nt_free_sid(user);
        user = nullptr;
        for (auto &g : storage) nt_free_sid(g.sid);
        storage.clear();
        groups = {0, nullptr};
        groups_built = false;
        nt_free_sid(by_name.primary_group);
        by_name.primary_group = nullptr;
        nt_free_sid(by_sid.primary_group);
        by_sid.primary_group = nullptr;
        primary_group_known = false;
    }
};
// One per thread, so it needs no lock, and one thread's lookups never overwrite a result another
// thread is still reading.
thread_local thread_ident ident;

// Process-wide, under the library lock.
bool params_read = false;
// mapping_read covers both mapping_on and the keyword in texts(); clearing it makes the next
// mapping call read both again.
bool mapping_read = false, mapping_on = false;
// Contents that nt_sid_valid rejects mean no override, and the group is then derived from the
// token's user.
unsigned char process_primary_group[NT_SID_MAX];  // set by nt_set_process_primary_group
bool disable_domain_prefix = false, lookup_only_fq = false;
// Made on first use and never destroyed, so that calls before main and
// during exit find them.
struct process_texts {
    // An empty user_domain or user_name means not worked out yet. mapping_keyword already includes
    // the opening parenthesis.
    std::string mapping_keyword, user_domain, user_name;
};
process_texts &texts() {
    static process_texts *t = new process_texts;
    return *t;
}

// The caller owns the SID and frees it with nt_free_sid; callers take null as text that did not
// parse.
nt_sid_t *parse(const std::string &text) {
    nt_sid_t *s = nullptr;
    nt_str_to_sid(text.c_str(), &s);
    return s;
}

// Cuts to what fits and always terminates: size 4 and "abcdef" give n = 3 and "abc". A null or
// zero-sized target is skipped, which is what lets callers pass null for results they do not want.
void copy_out(char *dst, size_t size, const std::string &src) {
    if (!dst || size == 0) return;
    size_t n = src.size() < size - 1 ? src.size() : size - 1;
    memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

// Splits at the first backslash, so any further one stays in the name part; without a backslash
// the directory is searched by bare name.
const host_account_t *find_name(const std::string &name) {
    size_t bs = name.find('\\');
    if (bs != std::string::npos) return host_account_by_name(name.substr(0, bs), name.substr(bs + 1));
    return host_account_by_bare_name(name);
}

// Checks everything before writing: with no account, an unparsable SID or a buffer too small for
// the SID, it returns false and leaves all outputs untouched. A null sid skips only the copy, not
// the check that the SID parses.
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

// nt_lookup_account_name calls this with the library lock already held, so that lock must allow
// nesting within a thread. The result is a copy, usable after the guard is gone. "UNKNOWN" is
// cached like a real domain and stays until a flush.
std::string current_user_domain() {
    ntp_library_guard g;
    std::string &domain = texts().user_domain;
    if (domain.empty()) {
        const host_account_t *u = host_token_user();
        domain = u && !u->domain.empty() ? u->domain.substr(0, 64) : "UNKNOWN";
    }
    return domain;
}

}  // namespace

// Returns 1 or 0, unlike the 0 or -1 of most functions here. The SID remains owned by the thread's
// store: callers must not free it, and it dies with a flush on this thread. A failure is not
// cached, so the next call tries again.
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

// The token is recognised by the address of this one static object, not by its contents, so there
// is nothing to allocate or close.
struct nt_token {
    int process;
};
static const nt_token process_token{1};

// The requested access is ignored and thread is set to 0 on every path, because only the process
// token is ever handed out.
int nt_open_token(uint32_t, int *thread, nt_token_t *token) {
    if (thread) *thread = 0;
    if (!token) return -1;
    *token = nullptr;
    if (!host_token_user()) {
        nt_trace(NT_TRACE_FMT, "OpenProcessToken", "nt/lib/ntutil", __LINE__, 1008u);
        return -1;
    }
    *token = &process_token;
    return 0;
}

int nt_dup_primary_token(nt_token_t *token) {
    if (token) *token = NT_INVALID_TOKEN;
    return 0;
}

// Builds one heap block holding the header, any entries and then the SID bytes, with every pointer
// leading back into the block, so freeing the block frees it all. For two groups with SIDs of 28
// and 12 bytes, size is head + 40 and the second SID starts at head + 28. Returns 0 or an error
// code, with *block null on every failure.
unsigned nt_get_token_info(int info_class, nt_token_t token, void **block) {
    if (block) *block = nullptr;
    if (token != &process_token) return KS_ERROR_INVALID_HANDLE;
    if (!block) return KS_ERROR_INVALID_PARAMETER;
    // The SIDs the block will hold, in order.
    std::vector<std::pair<const nt_sid_t *, uint32_t>> sids;
    const nt_sid_t *s = nullptr;
    size_t head;
    switch (info_class) {
    case NT_TOKEN_USER:
    case NT_TOKEN_OWNER:
        if (!nt_get_user_sid(&s)) return 1008u;
        sids.push_back({s, 0});
        // The user class has one SID-and-attributes entry as its header; the owner class has just
        // a SID pointer. The copy loop below must make the same distinction.
        head = info_class == NT_TOKEN_USER ? sizeof(nt_token_group_t) : sizeof(nt_sid_t *);
        break;
    case NT_TOKEN_PRIMARY_GROUP:
        if (!(s = ntp_token_primary_group())) return 1008u;
        // The collected pointers still belong to the thread's store or the process-wide buffer;
        // the copy loop is what makes the block independent of later flushes.
        sids.push_back({s, 0});
        head = sizeof(nt_sid_t *);
        break;
    case NT_TOKEN_GROUPS: {
        const nt_token_groups_t *g = nt_get_token_groups();
        if (!g) return 1008u;
        for (uint32_t i = 0; i < g->count; i++) sids.push_back({g->groups[i].sid, g->groups[i].attributes});
        head = sizeof(nt_token_groups_t) + sids.size() * sizeof(nt_token_group_t);
        break;
    }
    default: return KS_ERROR_INVALID_PARAMETER;
    }
    size_t size = head;
    for (const auto &p : sids) size += nt_sid_length(p.first);
    auto *b = static_cast<unsigned char *>(calloc(1, size));
    if (!b) return KS_ERROR_NOT_ENOUGH_MEMORY;
    // For the groups class the entries follow the count-and-pointer header; for the user class the
    // single entry is the start of the block.
    auto *entries = info_class == NT_TOKEN_GROUPS
                        ? reinterpret_cast<nt_token_group_t *>(b + sizeof(nt_token_groups_t))
                        : reinterpret_cast<nt_token_group_t *>(b);
    unsigned char *at = b + head;
    for (size_t i = 0; i < sids.size(); i++) {
        size_t n = nt_sid_length(sids[i].first);
        memcpy(at, sids[i].first, n);
        if (info_class == NT_TOKEN_OWNER || info_class == NT_TOKEN_PRIMARY_GROUP) {
            auto *ptr = reinterpret_cast<nt_sid_t **>(b);
            *ptr = at;
        } else {
            entries[i].sid = at;
            entries[i].attributes = sids[i].second;
        }
        at += n;
    }
    if (info_class == NT_TOKEN_GROUPS) {
        auto *g = reinterpret_cast<nt_token_groups_t *>(b);
        g->count = static_cast<uint32_t>(sids.size());
        g->groups = entries;
    }
    *block = b;
    return 0;
}

int nt_get_user_sid_string(char *buf, size_t size) {
    const nt_sid_t *s;
    if (!nt_get_user_sid(&s) || !ntx_sid_to_str(s, buf, size)) return -1;
    return 0;
}

// Built once per thread and kept until a flush. Without a token user it returns null and caches
// nothing.
const nt_token_groups_t *nt_get_token_groups() {
    if (ident.groups_built) return &ident.groups;
    const host_account_t *u = host_token_user();
    if (!u) return nullptr;
    for (const auto &[g, enabled] : host_account_groups(u)) {
        nt_sid_t *s = parse(g->sid);
        // A group whose SID does not parse is left out. The two attribute values differ only in
        // bit 0x4, which follows the directory's enabled flag.
        if (s) ident.storage.push_back({s, enabled ? 0x7u : 0x3u});
    }
    // The logon session's SID.
    const uint32_t logon[3] = {5, 0, static_cast<uint32_t>(getsid(0))};
    if (nt_sid_t *s = nt_sid_make(5, 3, logon)) ident.storage.push_back({s, 0xC0000007u});
    // The array address is taken only after the last push_back, since each one may move the
    // storage.
    ident.groups.count = static_cast<uint32_t>(ident.storage.size());
    ident.groups.groups = ident.storage.data();
    ident.groups_built = true;
    return &ident.groups;
}

// The pointer leads into the process-wide text, so it outlives the guard but not a flush by any
// thread. An account without a domain gives the bare name.
const char *nt_get_user_name() {
    ntp_library_guard g;
    std::string &name = texts().user_name;
    if (name.empty()) {
        const host_account_t *u = host_token_user();
        if (!u) return nullptr;
        name = u->domain.empty() ? u->name : u->domain + "\\" + u->name;
    }
    return name.c_str();
}

// The caller owns the returned domain SID and must free it, unlike the SID from nt_get_user_sid.
nt_sid_t *nt_get_user_domain_sid() {
    const nt_sid_t *s;
    nt_sid_t *domain = nullptr;
    if (!nt_get_user_sid(&s) || ntx_get_domain_part(s, &domain) != 0) return nullptr;
    return domain;
}

int nt_get_user_domain_sid_string(char *buf, size_t size) {
    nt_sid_t *domain = nt_get_user_domain_sid();
    int rc = domain && ntx_sid_to_str(domain, buf, size) ? 0 : -1;
    nt_free_sid(domain);
    return rc;
}

// Prefers the name in the SID's domain record and asks the account directory only if that is
// missing or empty. A name that does not fit is refused rather than cut, leaving buf empty: a name
// of 5 bytes needs size 6.
int nt_get_user_domain_name(char *buf, size_t size) {
    const nt_sid_t *s;
    if (!buf || size == 0 || !nt_get_user_sid(&s)) return -1;
    buf[0] = '\0';
    std::string name;
    const ntx_domain_record_t *r = ntx_get_sid_domain_record(s);
    if (r && r->name[0]) {
        name = r->name;
    } else {
        char domain[65];
        if (!ntp_lookup_account_sid(s, nullptr, 0, domain, sizeof domain, nullptr)) return -1;
        name = domain;
    }
    if (name.size() >= size) return -1;
    memcpy(buf, name.c_str(), name.size() + 1);
    return 0;
}

int nt_user_is_domain_account() {
    const nt_sid_t *s;
    nt_sid_t *domain = nullptr;
    // Only SIDs of the form S-1-5-21-... carry a machine or domain identifier, so others answer 0
    // before any domain is classified.
    if (!nt_get_user_sid(&s) || !ntx_sid_is_nt_domain(s, 2) || nt_sid_sub(s, 0) != 21 ||
        ntx_get_domain_part(s, &domain) != 0)
        return 0;
    int kind = ntx_classify_domain_sid(domain, nullptr);
    nt_free_sid(domain);
    return kind == NTX_KIND_PRIMARY || kind == NTX_KIND_TRUSTED || kind == NTX_KIND_EXCLUDED;
}

int nt_sid_in_own_domains(const nt_sid_t *sid) {
    if (!nt_sid_valid(sid)) return 0;
    nt_sid_t *domain = nullptr;
    // SIDs outside S-1-5-21, such as the built-in S-1-5-32-544, belong to no particular domain and
    // count as own. An invalid SID has already answered 0.
    if (nt_sid_authority(sid) != 5 || nt_sid_sub_count(sid) == 0 || nt_sid_sub(sid, 0) != 21 ||
        ntx_get_domain_part(sid, &domain) != 0)
        return 1;
    const nt_sid_t *primary = nt_get_primary_domain_sid();
    // Where the account domain is also the primary domain the answer is 0; with no primary domain
    // known, the account domain alone decides.
    int own = nt_sid_is_account_domain(domain) && !(primary && nt_sid_equal(domain, primary));
    nt_free_sid(domain);
    return own;
}

// Tries up to two searches. With user domain CORP, "bob" is first sought as "CORP\bob", then as
// bare "bob". A name that already has a domain gets one search, and lookup_only_fq stops after the
// first. disable_domain_prefix skips straight to the second. The first argument is ignored.
// qualified must be null or hold 322 bytes: 64 for the domain, a backslash, 256 for the name and
// the terminator.
int nt_lookup_account_name(const char *, const char *name, nt_sid_t *sid, size_t sid_size,
                           char *domain, size_t domain_size, int *type, char *qualified) {
    if (!name) return 0;
    ntp_lock_library();
    if (!params_read) {
        uint32_t v;
        // v is looked at only when the parameter was found, so a missing parameter leaves the
        // switch off.
        disable_domain_prefix = ntp_param_dword(NTREGY_DISABLE_DOMAIN_PREFIX, &v) && v;
        lookup_only_fq = ntp_param_dword(NTREGY_LOOKUP_ONLY_FQ_NAMES, &v) && v;
        params_read = true;
    }
    bool unqualified = strchr(name, '\\') == nullptr;
    if (!disable_domain_prefix) {
        std::string q = unqualified ? current_user_domain() + "\\" + std::string(name).substr(0, 256)
                                    : std::string(name);
        // Written before the search, so qualified may hold the attempted name even when the
        // function returns 0.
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
    // Reached with a backslash in name only when prefixing is disabled. The typed domain is
    // dropped and replaced by the one the directory holds for the account.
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

int nt_lookup_group_name_local(const char *name, nt_sid_t *sid, size_t sid_size, int *type) {
    char domain[65] = "", qualified[322];
    int t = 0;
    if (!nt_lookup_account_name_local(name, sid, sid_size, domain, sizeof domain, &t, qualified))
        return 0;
    // When a user and a group share a name, the user may be found first; the group of that name in
    // the same domain then replaces its SID and type. If there is none, the user's result stands,
    // so callers must look at type.
    if (t == HOST_ACCOUNT_USER) {
        std::string n = name;
        size_t bs = n.find('\\');
        if (bs != std::string::npos) n = n.substr(bs + 1);
        if (const host_account_t *g = host_group_by_name(domain, n)) fill(g, sid, sid_size, nullptr, 0, &t);
    }
    if (type) *type = t;
    return 1;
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

// Cuts at the first separator or bracket, then trims blanks: " Ann Lee (Sales)" becomes " Ann Lee
// " and then "Ann Lee". Colons separate passwd fields and commas the parts of a gecos field, so
// neither may survive. Null or all-blank input gives an empty string.
void nt_gecos_from_full_name(const char *full, char *out, size_t size) {
    std::string s = full ? full : "";
    size_t cut = s.find_first_of(",;:([<{");
    if (cut != std::string::npos) s.resize(cut);
    size_t b = s.find_first_not_of(" \t");
    size_t e = s.find_last_not_of(" \t");
    s = b == std::string::npos ? "" : s.substr(b, e - b + 1);
    copy_out(out, size, s);
}

// Only the value 1 disables it; a missing parameter or another number leaves it on.
int nt_gecos_disabled() {
    uint32_t v;
    return ntp_param_dword(NTREGY_DISABLE_GECOS, &v) && v == 1;
}

// Full name, home directory and primary group of a user record whose SID
// is set, then its qualified name.
static nt_user_info_t *fill_user(nt_user_info_t &r, const std::string &name, const char *domain) {
    char text[200];
    const host_account_t *a = host_account_by_sid(ntx_sid_to_str(r.sid, text, sizeof text) ? text : "");
    nt_sid_t *dom = nullptr;
    if (a && ntx_get_domain_part(r.sid, &dom) == 0) {
        // The switch governs both texts: with gecos disabled the directory's home is not copied
        // either.
        if (!nt_gecos_disabled()) {
            nt_gecos_from_full_name(a->full_name.c_str(), r.gecos, sizeof r.gecos);
            copy_out(r.home, sizeof r.home, a->home);
        }
        // Owned by the record, and freed by the next lookup into that record or by clear().
        r.primary_group = nt_sid_append_rid(dom, a->primary_rid);
        nt_free_sid(dom);
    }
    const nt_sid_t *me;
    // For the token's own user, nt_get_home_dir has the last word, since it can fall back on the
    // environment when the directory lists no home.
    if (nt_get_user_sid(&me) && nt_sid_equal(me, r.sid)) {
        ntp_library_guard g;
        char home[261];
        if (nt_get_home_dir(home, sizeof home)) copy_out(r.home, sizeof r.home, home);
    }
    std::string n = a ? a->name : name;
    nt_qualify_account_name(sizeof r.name, n.c_str(), r.name, domain);
    return &r;
}

// Returns the thread's by_name record, overwritten by the next call, or null unless the name is a
// user's.
nt_user_info_t *nt_get_user_info_by_name(const char *name) {
    nt_user_info_t &r = ident.by_name;
    char domain[65] = "";
    int type = 0;
    char qualified[322];
    // Must come before the memset, which would otherwise lose the only pointer to the previous
    // result's group SID.
    nt_free_sid(r.primary_group);
    memset(&r, 0, sizeof r);
    if (!name ||
        !nt_lookup_account_name(nullptr, name, r.sid, sizeof r.sid, domain, sizeof domain, &type,
                                qualified) ||
        type != 1)
        return nullptr;
    std::string n = name;
    size_t bs = n.find('\\');
    return fill_user(r, bs == std::string::npos ? n : n.substr(bs + 1), domain);
}

// Uses a record of its own, so a result of nt_get_user_info_by_name stays intact. sid must not
// point into the record this function returned earlier, because that is wiped before sid is read.
nt_user_info_t *nt_get_user_info_by_sid(const nt_sid_t *sid) {
    nt_user_info_t &r = ident.by_sid;
    nt_free_sid(r.primary_group);
    memset(&r, 0, sizeof r);
    char name[257], domain[65];
    int type = 0;
    if (!nt_sid_key(sid, r.sid) ||
        !ntp_lookup_account_sid(sid, name, sizeof name, domain, sizeof domain, &type) || type != 1)
        return nullptr;
    return fill_user(r, name, domain);
}

// The SID of a user account (68-byte buffer), or 0.
static int user_sid_by_name(const char *name, unsigned char sid[NT_SID_MAX]) {
    char domain[65], qualified[322];
    int type = 0;
    return name &&
           nt_lookup_account_name(nullptr, name, sid, NT_SID_MAX, domain, sizeof domain, &type,
                                  qualified) &&
           type == 1;
}

int nt_user_sid_string_by_name(const char *name, char *buf, size_t size) {
    unsigned char s[NT_SID_MAX];
    return user_sid_by_name(name, s) && ntx_sid_to_str(s, buf, size) ? 0 : -1;
}

int nt_user_domain_sid_string_by_name(const char *name, char *buf, size_t size) {
    unsigned char s[NT_SID_MAX];
    nt_sid_t *domain = nullptr;
    if (!user_sid_by_name(name, s) || ntx_get_domain_part(s, &domain) != 0) return -1;
    int rc = ntx_sid_to_str(domain, buf, size) ? 0 : -1;
    nt_free_sid(domain);
    return rc;
}

static bool is_group_type(int type) { return type == 2 || type == 4 || type == 5; }

// The record owns no heap memory, so wiping it is enough. The result lasts until the next call on
// this thread.
nt_group_info_t *nt_get_group_info_by_name(const char *name) {
    nt_group_info_t &r = ident.group_by_name;
    memset(&r, 0, sizeof r);
    if (!name) return nullptr;
    char domain[65] = "", qualified[322];
    int type = 0;
    bool ok = nt_lookup_account_name(nullptr, name, r.sid, sizeof r.sid, domain, sizeof domain,
                                     &type, qualified) &&
              is_group_type(type);
    std::string n = name;
    // The prefix is 13 characters long. "NT AUTHORITY\SYSTEM" is tried again as "SYSTEM", which
    // may be listed under another domain, but then only type 5 is accepted, so an ordinary group
    // of that name does not match.
    if (!ok && strncasecmp(name, "NT AUTHORITY\\", 13) == 0) {
        n = name + 13;
        ok = nt_lookup_account_name(nullptr, n.c_str(), r.sid, sizeof r.sid, domain,
                                    sizeof domain, &type, qualified) &&
             type == 5;
    }
    if (!ok) return nullptr;
    size_t bs = n.find('\\');
    if (bs != std::string::npos) n = n.substr(bs + 1);
    nt_qualify_account_name(sizeof r.name, n.c_str(), r.name, domain);
    return &r;
}

// Searches for the name as given, without the domain prefix or the switches of
// nt_lookup_account_name.
int nt_is_well_known_group_name(const char *name) {
    const host_account_t *a = name ? find_name(name) : nullptr;
    return a && a->type == HOST_ACCOUNT_WELLKNOWN;
}

// Needs at least 261 bytes and writes nothing into less. Sources in order: the directory's home, a
// non-empty HOME, then HOMEDRIVE with HOMEPATH.
char *nt_get_home_dir(char *buf, size_t size) {
    if (!buf || size < 261) return nullptr;
    // The profile folder: the token user's home in the account directory.
    const host_account_t *u = host_token_user();
    if (u && !u->home.empty()) {
        copy_out(buf, size, u->home);
        return buf;
    }
    if (ks_getenv("HOME", buf, size, nullptr) && buf[0]) return buf;
    char drive[261] = "", path[261] = "";
    if (!ks_getenv("HOMEDRIVE", drive, sizeof drive, nullptr)) return nullptr;
    // Without HOMEPATH the root of the drive is used: "C:" gives "C:/".
    if (!ks_getenv("HOMEPATH", path, sizeof path, nullptr)) strcpy(path, "/");
    copy_out(buf, size, std::string(drive) + path);
    return buf;
}

// Replaces a domain group by the group its directory comment names. Returns either the caller's
// own pointer or the thread's mapped buffer, which the next call overwrites, so a caller that
// keeps the result must duplicate it.
const nt_sid_t *nt_map_domain_group_sid(const nt_sid_t *sid) {
    {
        ntp_library_guard g;
        if (!mapping_read) {
            uint32_t v = 0;
            // The first parameter found decides: a per-user value of 0 keeps mapping off even if
            // the general one is 1.
            mapping_on = (ntp_param_dword(NTREGY_DOMAIN_MAPPING_ENABLED_USER, &v) ||
                          ntp_param_dword(NTREGY_DOMAIN_MAPPING_ENABLED, &v)) &&
                         v != 0;
            char kw[101];
            if (!ntp_param_string(NTREGY_DOMAIN_MAPPING_KEYWORD_USER, kw, sizeof kw) &&
                !ntp_param_string(NTREGY_DOMAIN_MAPPING_KEYWORD, kw, sizeof kw))
                strcpy(kw, "KorvelGroup");
            texts().mapping_keyword = std::string(kw) + "(";
            mapping_read = true;
        }
        if (!mapping_on) return sid;
    }
    unsigned char key[NT_SID_MAX];
    if (!nt_sid_key(sid, key)) return sid;
    phash_t *cache = ntp_cache(NTP_CACHE_GROUP_MAP);
    uint32_t len = sizeof ident.mapped;
    // A hit is used only if the cached bytes form a valid SID; otherwise the mapping is worked out
    // again.
    if (cache && phash_lookup(cache, key, ident.mapped, &len) && nt_sid_valid(ident.mapped))
        return ident.mapped;
    nt_sid_t *domain = nullptr;
    if (ntx_get_domain_part(sid, &domain) != 0) return sid;
    int kind = ntx_classify_domain_sid(domain, nullptr);
    nt_free_sid(domain);
    if (kind != NTX_KIND_PRIMARY && kind != NTX_KIND_TRUSTED && kind != NTX_KIND_EXCLUDED) return sid;
    // Starts with the group mapped to itself. Every failure below leaves that in place, and it is
    // cached too, so groups without a mapping are not searched for again.
    memcpy(ident.mapped, key, sizeof key);
    char text[200];
    const host_account_t *g = host_account_by_sid(ntx_sid_to_str(sid, text, sizeof text) ? text : "");
    if (g) {
        const std::string &c = g->comment;
        std::string lower_c = c, lower_k = texts().mapping_keyword;
        // Lowering byte by byte keeps the length, so positions found in lower_c also fit c, from
        // which the target is taken in its original case.
        for (auto &ch : lower_c) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
        for (auto &ch : lower_k) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
        size_t at = lower_c.find(lower_k);
        size_t close = at == std::string::npos ? at : c.find(')', at + lower_k.size());
        if (close != std::string::npos) {
            // With the keyword "Map" and the comment "x map(CORP\staff) y", at is 2, the keyword
            // with its parenthesis is 4 long and close is 16, so the target is the 10 characters
            // from 6: "CORP\staff".
            std::string target = c.substr(at + lower_k.size(), close - at - lower_k.size());
            const host_account_t *t = find_name(target);
            // A target that is unknown or not a group is ignored.
            nt_sid_t *ts = t && is_group_type(t->type) ? parse(t->sid) : nullptr;
            if (ts) nt_sid_key(ts, ident.mapped);
            nt_free_sid(ts);
        }
    }
    if (cache) phash_enter(cache, key, ident.mapped, sizeof ident.mapped);
    return ident.mapped;
}

static char16_t *wide(const std::string &s) {
    // One unit per byte is enough, since a UTF-8 sequence never becomes more UTF-16 units than it
    // has bytes (4 bytes give 2). The zeroed extra unit terminates the text. The caller frees it.
    size_t units = s.size() + 1;
    auto *w = static_cast<char16_t *>(calloc(units, sizeof(char16_t)));
    if (w && strutl_utf8to16(w, s.c_str(), s.size(), units, nullptr) < 0) {
        free(w);
        return nullptr;
    }
    return w;
}

// Also takes a half-built record: either array may be null, and count covers just the entries
// stored so far.
void nt_free_user_groups(nt_user_groups_t *r) {
    if (!r) return;
    free(r->user_name);
    nt_free_sid(r->user_sid);
    nt_free_sid(r->primary_group);
    for (uint32_t i = 0; i < r->count; i++) {
        if (r->group_names) free(r->group_names[i]);
        if (r->group_sids) nt_free_sid(r->group_sids[i]);
    }
    free(r->group_names);
    free(r->group_sids);
    free(r);
}

// Returns 0 and a record to be released with nt_free_user_groups, or -1 with *out null. A failure
// part-way discards the whole record instead of returning a shortened group list.
int nt_get_user_groups_by_name(const char *name, nt_user_groups_t **out) {
    if (out) *out = nullptr;
    unsigned char usid[NT_SID_MAX];
    char domain[65] = "", qualified[322];
    int type = 0;
    if (!name || !out ||
        !nt_lookup_account_name(nullptr, name, usid, sizeof usid, domain, sizeof domain, &type,
                                qualified) ||
        type != 1)
        return -1;
    char text[200];
    const host_account_t *u = host_account_by_sid(ntx_sid_to_str(usid, text, sizeof text) ? text : "");
    nt_sid_t *dom = nullptr;
    if (!u || ntx_get_domain_part(usid, &dom) != 0) return -1;
    // Local means an account of this machine: the host is in no domain, or the user's domain is
    // the account domain.
    bool local = !nt_is_domain_member() || nt_sid_equal(dom, nt_get_account_domain_sid());
    auto *r = static_cast<nt_user_groups_t *>(calloc(1, sizeof(nt_user_groups_t)));
    bool ok = r != nullptr;
    if (ok) {
        r->user_name = wide(std::string(domain) + "\\" + u->name);
        r->user_sid = nt_sid_dup(usid);
        nt_sid_t *pg = nt_sid_append_rid(dom, u->primary_rid);
        // The duplicate is needed on both paths: the mapping may return pg itself, freed on the
        // next line, or the thread's buffer, overwritten by the mappings in the loop below.
        r->primary_group = pg ? nt_sid_dup(nt_map_domain_group_sid(pg)) : nullptr;
        nt_free_sid(pg);
        ok = r->user_name && r->user_sid && r->primary_group;
    }
    nt_free_sid(dom);
    auto groups = host_account_groups(u);
    if (ok) {
        // The extra entry keeps the size above zero, where calloc may return null and look like a
        // failure, and leaves a null after the last group.
        r->group_names = static_cast<char16_t **>(calloc(groups.size() + 1, sizeof(char16_t *)));
        r->group_sids = static_cast<nt_sid_t **>(calloc(groups.size() + 1, sizeof(nt_sid_t *)));
        ok = r->group_names && r->group_sids;
    }
    for (size_t i = 0; ok && i < groups.size(); i++) {
        const host_account_t *g = groups[i].first;
        nt_sid_t *gs = parse(g->sid);
        if (!gs) continue;
        const host_account_t *shown = g;
        nt_sid_t *kept = nullptr;
        // Groups of this type are mapped and kept for every user; the other group types are kept
        // only for a local user, and the rest are dropped at the test of kept.
        if (g->type == HOST_ACCOUNT_GROUP) {
            const nt_sid_t *m = nt_map_domain_group_sid(gs);
            if (!nt_sid_equal(m, gs)) {
                // A mapped group is listed under the target's name, to agree with the SID stored
                // beside it.
                shown = host_account_by_sid(ntx_sid_to_str(m, text, sizeof text) ? text : "");
                if (!shown || !is_group_type(shown->type)) ok = false;  // 1209: invalid group name
            }
            kept = nt_sid_dup(m);
        } else if (local && is_group_type(g->type)) {
            kept = nt_sid_dup(gs);
        }
        nt_free_sid(gs);
        if (!kept) continue;
        if (!ok) {
            nt_free_sid(kept);
            break;
        }
        std::string q = shown->domain.empty() ? shown->name : shown->domain + "\\" + shown->name;
        r->group_names[r->count] = wide(q);
        r->group_sids[r->count] = kept;
        // Raised before the name is checked, so that when wide fails the SID just stored is still
        // freed with the record.
        r->count++;
        if (!r->group_names[r->count - 1]) ok = false;
    }
    if (!ok) {
        nt_free_user_groups(r);
        return -1;
    }
    *out = r;
    return 0;
}

// The process-wide override comes first, then the thread's cached value, then the user's domain
// SID with the primary RID: user S-1-5-21-1-2-3-1001 with RID 513 gives S-1-5-21-1-2-3-513. The
// result is borrowed, not to be freed.
const nt_sid_t *ntp_token_primary_group() {
    if (nt_sid_valid(process_primary_group)) return process_primary_group;
    if (ident.primary_group_known) return ident.primary_group;
    const nt_sid_t *me;
    nt_sid_t *dom = nullptr;
    const host_account_t *u = host_token_user();
    if (!u || !nt_get_user_sid(&me) || ntx_get_domain_part(me, &dom) != 0) return nullptr;
    nt_sid_t *pg = nt_sid_append_rid(dom, u->primary_rid);
    nt_free_sid(dom);
    bool ok = nt_sid_key(pg, ident.primary_group);
    nt_free_sid(pg);
    if (!ok) return nullptr;
    ident.primary_group_known = true;
    return ident.primary_group;
}

void ntp_set_token_primary_group(const nt_sid_t *sid) {
    ntp_library_guard g;
    // A SID that nt_sid_key rejects removes the override, so the derived group applies again.
    if (!nt_sid_key(sid, process_primary_group)) memset(process_primary_group, 0, NT_SID_MAX);
}

// Ends the life of pointers this thread got from the functions above, and of the nt_get_user_name
// text for all threads. Other threads keep their own stores. The primary group override and the
// group map cache are not touched.
void ntp_flush_account_caches() {
    ident.clear();
    ntp_library_guard g;
    texts().user_domain.clear();
    texts().user_name.clear();
    params_read = false;
    mapping_read = false;
}

// Helpers of the ACL tests: captured messages, identities by kind and SID
// text, lists of entries, and RPC clients carrying Windows identities.
#pragma once

#include "lib/ks/imsg.h"
#include "lib/ks/stg.h"
#include "lib/ks/rpc_auth.h"
#include "lib/ks/svc.h"
#include "lib/tbs/tbs_acl.h"

#include <arpa/inet.h>

#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace acl_test {

// Everything the message system prints while it lives.
struct capture {
    // Addresses of both strings go to the message system as user pointers, so a capture must stay
    // where it was built.
    std::string out, err;
    imsg_append_proc_t saved[IMSG_NTYPES];
    void *saved_user = nullptr;
    capture() {
        // The old procedures have to be saved before redirecting; taken afterwards, the destructor
        // would put back `add` with pointers to dead strings.
        imsg_get_redirect_procs(IMSG_NTYPES, saved, &saved_user);
        imsg_redirect_output(add, &out, add, &err);
    }
    // Restores what was in force at construction, so nested captures must end in reverse order, as
    // scoped objects do.
    ~capture() { imsg_set_redirect_procs(saved, IMSG_NTYPES, saved_user); }
    capture(const capture &) = delete;
    capture &operator=(const capture &) = delete;
    static void add(void *u, const char *t) { static_cast<std::string *>(u)->append(t); }
    // Each stream is searched by itself: a text that begins in `out` and ends in `err` is not
    // found.
    bool has(const std::string &s) const {
        return out.find(s) != std::string::npos || err.find(s) != std::string::npos;
    }
    void clear() { out.clear(), err.clear(); }
};

// Traces of "tbs_acl" at a verbosity while it lives.
struct tracing {
    explicit tracing(int level) {
        imsg_set_trace_subsys("tbs_acl");
        imsg_set_trace_verbosity(level);
    }
    // Sets the verbosity to 0 rather than to an earlier level, so the end of an inner tracing also
    // silences an outer one. The chosen subsystem stays selected.
    ~tracing() { imsg_set_trace_verbosity(0); }
};

inline credutl_sid_t sid_of(const char *text) {
    // The nobody SID is the starting value, and the status of the conversion is not looked at;
    // tests should pass well-formed SID text.
    credutl_sid_t s = CREDUTL_SID_NOBODY;
    credutl_str_to_sid(text, &s);
    return s;
}

// SID identities; the strings are the caller's (never freed here).
inline tbs_sid_acl_id_t sid_id(tbs_acl_id_kind_t kind, const char *sid = nullptr) {
    return {kind, nullptr, nullptr, sid ? sid_of(sid) : credutl_sid_t(CREDUTL_SID_NOBODY)};
}
inline tbs_sid_acl_id_t user(const char *sid) { return sid_id(TBS_ACL_ID_KIND_USER, sid); }
inline tbs_sid_acl_id_t group(const char *sid) { return sid_id(TBS_ACL_ID_KIND_GROUP, sid); }
inline tbs_sid_acl_id_t everyone() { return sid_id(TBS_ACL_ID_KIND_EVERYONE); }
// The identity only borrows `name`, and the cast is there because the field is a plain `char *`.
// The text must outlive the identity.
inline tbs_sid_acl_id_t role(const char *name) {
    return {TBS_ACL_ID_KIND_ROLE, nullptr, const_cast<char *>(name), CREDUTL_SID_NOBODY};
}
inline tbs_sid_acl_id_t domain(const char *name) {
    return {TBS_ACL_ID_KIND_DOMAIN, const_cast<char *>(name), nullptr, CREDUTL_SID_NOBODY};
}
inline tbs_acl_id_t plain(tbs_acl_id_kind_t kind, const char *d = nullptr, const char *n = nullptr) {
    return {kind, const_cast<char *>(d), const_cast<char *>(n)};
}

// A SID ACL owned by the test.
struct sid_acl {
    tbs_sid_acl_h_t h = nullptr;
    sid_acl() { tbs_sid_acl_create(&h); }
    // Entries are set one by one in the order written, which lets a test lay out the ACL it wants
    // walked.
    explicit sid_acl(std::initializer_list<std::pair<tbs_sid_acl_id_t, tbs_acl_permission_set_t>> ents) {
        tbs_sid_acl_create(&h);
        for (const auto &e : ents) tbs_sid_acl_set_entry(h, &e.first, e.second);
    }
    // Makes no ACL: the handle stays null, for calls that are to be given none. Indexing such an
    // object would dereference null.
    explicit sid_acl(std::nullptr_t) {}
    ~sid_acl() { tbs_sid_acl_free(&h); }
    sid_acl(const sid_acl &) = delete;
    sid_acl &operator=(const sid_acl &) = delete;
    unsigned size() const { return tbs_sid_acl_num_entries(h); }
    // Reads the cooked entries directly with no range check, so `i` must be below size().
    const tbs_acl_cooked_ent_t &operator[](unsigned i) const { return h->cooked->ents[i]; }
};

struct plain_acl {
    tbs_acl_h_t h = nullptr;
    plain_acl() { tbs_acl_create(&h); }
    ~plain_acl() { tbs_acl_free(&h); }
    plain_acl(const plain_acl &) = delete;
    plain_acl &operator=(const plain_acl &) = delete;
    // The identity is taken by value so that a temporary can be passed; the status is returned for
    // tests that expect a refusal.
    tbs_status_t set(tbs_acl_id_t id, tbs_acl_permission_set_t p) { return tbs_acl_set_entry(h, &id, p); }
};

struct rolemap {
    tbs_rolemap_acl_h_t h = nullptr;
    rolemap() { tbs_rolemap_acl_create(&h); }
    ~rolemap() { tbs_rolemap_acl_free(&h); }
    rolemap(const rolemap &) = delete;
    rolemap &operator=(const rolemap &) = delete;
    tbs_status_t bind(const char *r, tbs_sid_acl_id_t id) {
        tbs_sid_acl_id_t ro = role(r);
        return tbs_rolemap_acl_add_role_binding(h, &ro, &id);
    }
};

// A client whose RPC request carries Windows identities (the system's own
// flavour) from "CORP/buildhost" on loopback.
struct nt_client {
    // Element 0 is the user, 1 the primary group, and the rest are the further groups in argument
    // order. The vector is sized once, since `parms` and `group_ptrs` point into its elements.
    std::vector<std::array<unsigned char, 68>> sids;
    std::vector<ks_sid_t *> group_ptrs;
    std::string machname;
    authnt_parms parms{};
    sockaddr_in addr{};
    ks_xprt_t xprt{};
    ks_svc_req_t rq{};
    credutl_client_t client{};
    nt_client(const char *user_sid, const char *group_sid, std::vector<const char *> groups,
              const char *mach = "CORP/buildhost")
        : sids(2 + groups.size()), machname(mach) {
        std::vector<const char *> all{user_sid, group_sid};
        all.insert(all.end(), groups.begin(), groups.end());
        for (size_t i = 0; i < all.size(); i++) {
            credutl_sid_t s = sid_of(all[i]);
            credutl_sid_to_nt_sid(&s, sids[i].size(), sids[i].data());
        }
        // Only the further groups are listed here. With two of them `sids` has four elements and
        // the pointers are to elements 2 and 3.
        for (size_t i = 2; i < sids.size(); i++) group_ptrs.push_back(p(i));
        parms = {7, machname.data(), p(0), p(1), static_cast<uint32_t>(group_ptrs.size()),
                 group_ptrs.data()};
        addr.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
        xprt.xp_rtaddr = {sizeof addr, sizeof addr, &addr};
        rq.rq_cred.oa_flavor = AUTH_FLAVOUR_127;
        rq.rq_clntcred = &parms;
        rq.rq_xprt = &xprt;
        // The client points to `rq`, which points to `parms` and `xprt`, which in turn point to
        // other members. A copy would still refer to the first object, hence the deleted copy
        // operations.
        client = {CREDUTL_AUTH_FAMILY_ONC, &rq};
    }
    nt_client(const nt_client &) = delete;
    nt_client &operator=(const nt_client &) = delete;
    ks_sid_t *p(size_t i) { return reinterpret_cast<ks_sid_t *>(sids[i].data()); }
};

// A client naming itself by account names (the system's own identity
// family with credentials).
struct named_client {
    credutl_auth_korvel_t body{};
    credutl_client_t client{};
    named_client(const char *domain, const char *user, const char *group, std::vector<const char *> groups) {
        body.kind = CREDUTL_AUTH_KORVEL_CREDENTIALS;
        // At most size - 1 characters are copied into a zeroed body, so the last byte stays as
        // terminator and longer names are cut.
        std::strncpy(body.domain, domain, sizeof body.domain - 1);
        std::strncpy(body.host, "buildhost", sizeof body.host - 1);
        // These strings come from the runtime's allocator because the destructor hands them to
        // credutl_free_string_credentials.
        body.creds.user = stg_strdup(user);
        body.creds.group = stg_strdup(group);
        body.creds.count = static_cast<int32_t>(groups.size());
        // The `groups` array is part of the credentials and is not allocated here, so a test must
        // not pass more names than it has room for.
        for (size_t i = 0; i < groups.size(); i++) body.creds.groups[i] = stg_strdup(groups[i]);
        client = {CREDUTL_AUTH_FAMILY_KORVEL, &body};
    }
    ~named_client() { credutl_free_string_credentials(&body.creds); }
    named_client(const named_client &) = delete;
    named_client &operator=(const named_client &) = delete;
};

}  // namespace acl_test

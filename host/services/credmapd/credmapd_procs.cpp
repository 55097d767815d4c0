// The procedures of the stand-in credential-mapping service: one handler
// per entry of the protocol's procedure table, each filling the reply of
// its request from the account table.
#include "host/services/credmapd/credmapd.h"

#include "lib/ks/rt.h"
#include "lib/ks/svc.h"

#include <deque>
#include <string>

namespace {

constexpr char kNobody[] = "nobody";

// What a reply points at while it is sent.
struct scratch {
    std::deque<std::string> texts;
    std::deque<std::vector<credutl_group_sid_t>> group_lists;
    std::deque<std::vector<credutl_sid_t>> sid_lists;
    std::deque<std::vector<char *>> name_lists;
    char *text(const std::string &s) {
        texts.push_back(s);
        return texts.back().data();
    }
};

using accounts = credmapd_accounts;
using account = credmapd_account;

int32_t id_of(const account *a, int32_t none) { return a ? a->id : none; }
credutl_sid_t sid_of(const account *a) { return a ? a->sid : credutl_sid_t(CREDUTL_SID_NOBODY); }
std::string name_of(const account *a) { return a ? a->name : kNobody; }
std::string text(const char *s) { return s ? s : ""; }

int bounded(int32_t n) { return n < 0 ? 0 : n > CREDUTL_MAX_GROUPS ? CREDUTL_MAX_GROUPS : n; }

credutl_group_sid_t group_rec(const account &g, scratch &k) {
    credutl_group_sid_t r{};
    r.name = k.text(g.name);
    r.gid = g.id;
    r.sid = g.sid;
    return r;
}

credutl_passwd_sid_t passwd_rec(const accounts &as, const account &u, scratch &k) {
    const account *g = as.by_name(u.group, false);
    credutl_passwd_sid_t p{};
    p.name = k.text(u.name);
    p.uid = u.id;
    p.usid = u.sid;
    p.group_name = k.text(name_of(g));
    p.gid = id_of(g, CREDUTL_GID_NOBODY);
    p.gsid = sid_of(g);
    p.full_name = k.text(u.full_name);
    p.home_dir = k.text(u.home);
    return p;
}

// The group accounts of a user's group list.
std::vector<const account *> groups_of(const accounts &as, const account &u) {
    std::vector<const account *> out;
    for (const std::string &n : u.groups) out.push_back(as.by_name(n, false));
    return out;
}

// ---- handlers: (state, request, reply, scratch) ----

void on_CONTACT(credmapd_state &s, credmap_contact_req_t &, credmap_contact_reply_t &rep, scratch &) {
    rep.version = s.opt.version;
    rep.attributes = s.opt.attributes;
}

void on_EXIT(credmapd_state &s, credmap_null_req_t &, credmap_null_reply_t &, scratch &) {
    s.exiting = true;
}

void numeric_of(const accounts &as, const account *u, credutl_credentials_t *c) {
    c->uid = id_of(u, CREDUTL_UID_NOBODY);
    c->gid = id_of(u ? as.by_name(u->group, false) : nullptr, CREDUTL_GID_NOBODY);
    if (!u) return;
    for (const account *g : groups_of(as, *u))
        if (c->count < CREDUTL_MAX_GROUPS) c->groups[c->count++] = id_of(g, CREDUTL_GID_NOBODY);
}

void on_SVR_GET_CREDENTIALS(credmapd_state &s, credmap_svr_get_credentials_req_t &req,
                            credmap_svr_get_credentials_reply_t &rep, scratch &) {
    const account *u = s.accounts.by_name(text(req.name), true);
    numeric_of(s.accounts, u, &rep.credentials);
    if (!u) rep.hdr.status = TBS_ST_NOT_FOUND;
}

void on_LOOKUP_STRING_CREDENTIALS(credmapd_state &s, credmap_lookup_string_credentials_req_t &req,
                                  credmap_svr_get_credentials_reply_t &rep, scratch &) {
    const credutl_string_credentials_t &n = req.credentials;
    credutl_credentials_t &c = rep.credentials;
    c.uid = id_of(s.accounts.by_name(text(n.user), true), CREDUTL_UID_NOBODY);
    c.gid = id_of(s.accounts.by_name(text(n.group), false), CREDUTL_GID_NOBODY);
    c.count = bounded(n.count);
    for (int i = 0; i < c.count; ++i)
        c.groups[i] = id_of(s.accounts.by_name(text(n.groups[i]), false), CREDUTL_GID_NOBODY);
}

// The text of an account's SID; for a domain, the NT SID without its last
// sub-authority.
void sid_text_reply(const account *a, bool domain, credmap_lookup_user_sid_reply_t &rep, scratch &k) {
    rep.text = k.text("");
    if (!a || (domain && a->sid.type != CREDUTL_SID_TYPE_NT)) {
        rep.hdr.status = TBS_ST_NOT_FOUND;
        return;
    }
    char buf[CREDUTL_SID_STR_MAX];
    std::string t = credutl_sid_to_str(&a->sid, buf);
    if (domain) t = t.substr(0, t.rfind('-'));
    rep.text = k.text(t);
}

void on_LOOKUP_USER_SID(credmapd_state &s, credmap_lookup_user_sid_req_t &req,
                        credmap_lookup_user_sid_reply_t &rep, scratch &k) {
    sid_text_reply(s.accounts.by_name(text(req.name), true), false, rep, k);
}

void on_LOOKUP_DOMAIN_SID(credmapd_state &s, credmap_lookup_user_sid_req_t &req,
                          credmap_lookup_user_sid_reply_t &rep, scratch &k) {
    sid_text_reply(s.accounts.by_name(text(req.name), true), true, rep, k);
}

void on_LOOKUP_USER_SID_CREDENTIALS(credmapd_state &s, credmap_lookup_user_sid_credentials_req_t &req,
                                    credmap_lookup_user_sid_credentials_reply_t &rep, scratch &k) {
    const account *u = s.accounts.by_name(text(req.name), true);
    if (!u) {
        rep.hdr.status = TBS_ST_NOT_FOUND;
        return;
    }
    credmap_user_sid_credentials_t &r = rep.record;
    r.user.name = k.text(u->name);
    r.user.uid = u->id;
    r.user.sid = u->sid;
    const account *g = s.accounts.by_name(u->group, false);
    r.group.name = k.text(name_of(g));
    r.group.gid = id_of(g, CREDUTL_GID_NOBODY);
    r.group.sid = sid_of(g);
    k.group_lists.emplace_back();
    for (const account *m : groups_of(s.accounts, *u))
        if (m) k.group_lists.back().push_back(group_rec(*m, k));
    r.count = uint32_t(k.group_lists.back().size());
    r.groups = k.group_lists.back().data();
}

template <class Find>
void passwd_reply(credmapd_state &s, Find find, credmap_svr_getpwnam_reply_t &rep, scratch &k) {
    const account *u = find();
    if (u) rep.entry = passwd_rec(s.accounts, *u, k);
    else rep.hdr.status = TBS_ST_NOT_FOUND;
}

void on_SVR_GETPWNAM(credmapd_state &s, credmap_lookup_user_sid_credentials_req_t &req,
                     credmap_svr_getpwnam_reply_t &rep, scratch &k) {
    passwd_reply(s, [&] { return s.accounts.by_name(text(req.name), true); }, rep, k);
}

void on_SVR_GETPWUID(credmapd_state &s, credmap_svr_getpwuid_req_t &req,
                     credmap_svr_getpwnam_reply_t &rep, scratch &k) {
    passwd_reply(s, [&] { return s.accounts.by_id(req.uid, true); }, rep, k);
}

void on_SVR_GETPWSID(credmapd_state &s, credmap_svr_getpwsid_req_t &req,
                     credmap_svr_getpwnam_reply_t &rep, scratch &k) {
    passwd_reply(s, [&] { return s.accounts.by_sid(req.sid, true); }, rep, k);
}

template <class Find>
void group_reply(Find find, credmap_svr_getgrnam_reply_t &rep, scratch &k) {
    const account *g = find();
    if (g) rep.group = group_rec(*g, k);
    else rep.hdr.status = TBS_ST_NOT_FOUND;
}

void on_SVR_GETGRNAM(credmapd_state &s, credmap_lookup_user_sid_credentials_req_t &req,
                     credmap_svr_getgrnam_reply_t &rep, scratch &k) {
    group_reply([&] { return s.accounts.by_name(text(req.name), false); }, rep, k);
}

void on_SVR_GETGRGID(credmapd_state &s, credmap_svr_getgrgid_req_t &req,
                     credmap_svr_getgrnam_reply_t &rep, scratch &k) {
    group_reply([&] { return s.accounts.by_id(req.gid, false); }, rep, k);
}

void on_SVR_GETGRSID(credmapd_state &s, credmap_svr_getpwsid_req_t &req,
                     credmap_svr_getgrnam_reply_t &rep, scratch &k) {
    group_reply([&] { return s.accounts.by_sid(req.sid, false); }, rep, k);
}

void on_LOOKUP_CREDENTIALS(credmapd_state &s, credmap_lookup_credentials_req_t &req,
                           credmap_lookup_credentials_reply_t &rep, scratch &k) {
    const credutl_credentials_t &c = req.credentials;
    credutl_string_credentials_t &n = rep.credentials;
    n.user = k.text(name_of(s.accounts.by_id(c.uid, true)));
    n.group = k.text(name_of(s.accounts.by_id(c.gid, false)));
    n.count = bounded(c.count);
    for (int i = 0; i < n.count; ++i) n.groups[i] = k.text(name_of(s.accounts.by_id(c.groups[i], false)));
}

void on_LOOKUP_STRING_CREDENTIALS_SID(credmapd_state &s,
                                      credmap_lookup_string_credentials_sid_req_t &req,
                                      credmap_lookup_string_credentials_sid_reply_t &rep, scratch &) {
    const credutl_string_credentials_t &n = req.credentials;
    credutl_sid_credentials_t &c = rep.credentials;
    c.user = sid_of(s.accounts.by_name(text(n.user), true));
    c.group = sid_of(s.accounts.by_name(text(n.group), false));
    c.count = bounded(n.count);
    for (int i = 0; i < c.count; ++i) c.groups[i] = sid_of(s.accounts.by_name(text(n.groups[i]), false));
}

void on_LOOKUP_SID_CREDENTIALS(credmapd_state &s, credmap_lookup_sid_credentials_req_t &req,
                               credmap_lookup_credentials_reply_t &rep, scratch &k) {
    const credutl_sid_credentials_t &c = req.credentials;
    credutl_string_credentials_t &n = rep.credentials;
    n.user = k.text(name_of(s.accounts.by_sid(c.user, true)));
    n.group = k.text(name_of(s.accounts.by_sid(c.group, false)));
    n.count = bounded(c.count);
    for (int i = 0; i < n.count; ++i) n.groups[i] = k.text(name_of(s.accounts.by_sid(c.groups[i], false)));
}

void on_LOOKUP_WHOLE_STRING_CREDENTIALS(credmapd_state &s,
                                        credmap_lookup_whole_string_credentials_req_t &req,
                                        credmap_lookup_whole_string_credentials_reply_t &rep,
                                        scratch &k) {
    const credutl_whole_string_credentials_t &n = req.credentials;
    credutl_whole_credentials_t &c = rep.credentials;
    c.user = sid_of(s.accounts.by_name(text(n.user), true));
    c.group = sid_of(s.accounts.by_name(text(n.group), false));
    k.sid_lists.emplace_back();
    for (int i = 0; n.groups && i < n.count; ++i)
        k.sid_lists.back().push_back(sid_of(s.accounts.by_name(text(n.groups[i]), false)));
    c.count = int32_t(k.sid_lists.back().size());
    c.groups = k.sid_lists.back().data();
}

// Whether a call (known by its header: retransmissions carry the same one)
// is new, counting it when it is, and whether it goes unanswered.
bool dropped(credmapd_state &s, uint32_t proc, const credmap_hdr_req_t &hdr) {
    credmapd_state::call_seen *seen = s.seen(proc, hdr.uniquifier, hdr.sequence);
    if (seen->counted) return seen->dropped;
    seen->counted = true;
    ++s.calls[proc];
    auto it = s.silent.find(proc);
    if (it == s.silent.end() || it->second == 0) return false;
    if (it->second > 0) --it->second;
    return seen->dropped = true;
}

// One call: decode, answer (or drop), reply, free what the decode made.
template <class Req, class Rep, int (*XReq)(ks_xdr_t *, Req *), int (*XRep)(ks_xdr_t *, Rep *),
          void (*Fn)(credmapd_state &, Req &, Rep &, scratch &)>
void serve(credmapd_state &s, ks_svc_req_t *rq, ks_xprt_t *xprt) {
    Req req{};
    if (!ks_svc_getargs(xprt, ks_xdrproc<XReq>, &req)) {
        ++s.calls[rq->rq_proc];
        ks_svcerr_decode(xprt);
        ks_svc_freeargs(xprt, ks_xdrproc<XReq>, &req);
        return;
    }
    if (!dropped(s, rq->rq_proc, req.hdr)) {
        scratch k;
        Rep rep{};
        Fn(s, req, rep, k);
        rep.hdr.sequence = req.hdr.sequence;
        auto it = s.statuses.find(rq->rq_proc);
        if (it != s.statuses.end() && !it->second.empty()) {
            rep.hdr.status = it->second.front();
            it->second.erase(it->second.begin());
        }
        ks_svc_sendreply(xprt, ks_xdrproc<XRep>, &rep);
    }
    ks_svc_freeargs(xprt, ks_xdrproc<XReq>, &req);
}

}  // namespace

void credmapd_dispatch(ks_svc_req_t *rq, ks_xprt_t *xprt) {
    credmapd_state &s = credmapd_the_state();
    uint32_t proc = rq->rq_proc;
    if (proc == 0) {
        ks_svc_sendreply(xprt, ks_xdrproc<xdr_void>, nullptr);
        return;
    }
    if (s.withheld[proc]) {
        ++s.calls[proc];
        ks_svcerr_noproc(xprt);
        return;
    }
    switch (proc) {
#define CREDMAP_X(n, name, rq_t, rp_t)                                                   \
    case n:                                                                              \
        serve<rq_t, rp_t, xdr_##rq_t, xdr_##rp_t, on_##name>(s, rq, xprt);                \
        break;
        CREDMAP_PROC_TABLE(CREDMAP_X)
#undef CREDMAP_X
    default: ks_svcerr_noproc(xprt); return;
    }
    if (s.exiting) rt_shutdown();
}

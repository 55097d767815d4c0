// The broker's procedures: one handler per entry of the protocol's table,
// each filling the reply of its request.
#include "host/services/hubd/hubd.h"

#include "lib/hubd/client/clnt_list.h"
#include "lib/ks/credutl_peer.h"
#include "lib/ks/sysutl.h"

#include <arpa/inet.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// The table is built at its first use, so procedures can be added at any moment without regard to
// the order in which globals are set up.
std::map<uint32_t, hubd_proc_fn> &procs() {
    static std::map<uint32_t, hubd_proc_fn> table;
    return table;
}

std::string uuid_text(const tbs_uuid_t &u) {
    char buf[TBS_UUID_STR_SIZE];
    return tbs_uuid_to_str(&u, buf);
}

// Wire structures hold plain char pointers, hence the cast. The result points into s, so s must
// stay alive and unchanged until hubd_serve has sent the reply; a local string of a handler will
// not do.
char *text(const std::string &s) { return const_cast<char *>(s.c_str()); }

// ---- handlers ----

void on_CONTACT(hubd_broker &b, ks_svc_req_t *, hubd_contact_req_t &, hubd_contact_reply_t &rep) {
    rep.version = b.contact_version;
}

// A record whose server may still run: neither ended nor replaced, and
// its process is there.
bool live(const hubd_server_rec &r) {
    // The test for a positive process id comes before kill(), for which 0 and negative numbers
    // mean whole groups. EPERM counts as alive: the process is there but belongs to another uid.
    return !r.exited && !r.replaced && (r.pid <= 0 || kill(r.pid, 0) == 0 || errno == EPERM);
}

// The caller may act on a record: root, or the uid that made it.
bool may_use(int64_t caller, const hubd_server_rec &r) { return caller == 0 || (caller >= 0 && r.uid == caller); }

// Writes one line for each refusal: process 812 asking for program 300 version 1 as uid 1000 gives
// "refused register 812 300 1 uid=1000".
void refused(hubd_broker &b, const std::string &what, int pid, int64_t caller, const std::string &rest = "") {
    b.report("refused " + what + " " + std::to_string(pid) + rest + " uid=" + std::to_string(caller));
}

void on_REGISTER_SERVER(hubd_broker &b, ks_svc_req_t *rq, hubd_register_server_req_t &req,
                        hubd_null_reply_t &rep) {
    // Registrations come from a local peer the kernel names.  One that
    // stands for an object registered before (its program, version and
    // uuid, whether or not that server still runs), or for a live
    // server's process and transport, comes only from root or the uid
    // that made that record.
    const int64_t caller = credutl_transport_peer_uid(rq->rq_xprt);
    // A peer whose uid is unknown is refused whatever the records say.
    bool taken = caller < 0;
    // All records are checked before one is changed, so a refused request leaves the list as it
    // was. If uid 1000 registered an object, uid 1001 is turned away even after that server has
    // ended, while uid 0 passes.
    for (const hubd_server_rec &r : b.servers) {
        const bool same_object = r.trait.prog == req.trait.prog && r.trait.vers == req.trait.vers &&
                                 std::memcmp(&r.uuid, &req.uuid, sizeof r.uuid) == 0;
        // Asking live() here lets a process id that the system has reused be registered by its new
        // owner.
        const bool same_process = r.pid == req.pid && r.trait.protocol == req.trait.protocol && live(r);
        taken = taken || ((same_object || same_process) && !may_use(caller, r));
    }
    if (taken) {
        rep.hdr.status = 1063;
        refused(b, "register", req.pid, caller,
                " " + std::to_string(req.trait.prog) + " " + std::to_string(req.trait.vers));
        return;
    }
    // One record per process and transport: a server registered over UDP
    // and over TCP is two.  Another uid's record (a process id is only the
    // request's word) stays as it is.
    hubd_server_rec *s = nullptr;
    // A server that registers again updates its record and keeps its id, so its place in a listing
    // does not change.
    for (hubd_server_rec &r : b.servers)
        if (r.pid == req.pid && r.trait.protocol == req.trait.protocol && may_use(caller, r)) {
            s = &r;
            break;
        }
    if (!s) {
        // Growing the vector may move the records, so pointers taken earlier are void; s is taken
        // after it.
        b.servers.emplace_back();
        s = &b.servers.back();
        s->id = b.next_id++;
    }
    // Fields not assigned here keep their values. Among them is the lifeline, so the record of a
    // server the broker started still owns its end of the pipe.
    s->trait = req.trait;
    s->uuid = req.uuid;
    // Copied into the record, because hubd_serve frees the request once the reply is out.
    s->pathname = req.pathname ? req.pathname : "";
    s->ports = req.ports;
    s->pid = req.pid;
    s->value = req.pid;
    s->uid = caller;
    // A server registered anew for the same object stands for an earlier
    // process of it, which a find must no longer answer with (a server
    // started by hand may end without a word to the broker).
    for (hubd_server_rec &r : b.servers)
        if (&r != s && r.pid != req.pid && r.trait.prog == req.trait.prog && r.trait.vers == req.trait.vers &&
            r.trait.protocol == req.trait.protocol && std::memcmp(&r.uuid, &req.uuid, sizeof r.uuid) == 0 &&
            r.pathname == s->pathname)
            r.replaced = true;
    b.report("register " + std::to_string(req.pid) + " " + std::to_string(req.trait.prog) + " " +
             std::to_string(req.trait.vers) + " " + std::to_string(req.trait.protocol) + " " +
             (s->pathname.empty() ? "-" : s->pathname) + " " + hubd_ports_text(req.ports));
}

// The common part of both find forms, which differ in how the reply carries the address. A miss
// falls through to launch(), so the first find of a server in the table starts it and is answered
// with its ports straight away. Null means the reply already holds the not-found status.
template <class Rep>
hubd_server_rec *found(hubd_broker &b, hubd_find_server_req_t &req, Rep &rep) {
    hubd_server_rec *s = b.find_server(req.trait, req.uuid, req.pathname);
    if (!s) s = b.launch(req.trait, req.uuid, req.pathname);
    if (!s) {
        rep.hdr.status = TBS_ST_NOT_FOUND;
        return nullptr;
    }
    rep.word = 0;
    rep.uuid = s->uuid;
    // Points into the record itself, so the servers vector must not change between here and the
    // sending of the reply.
    rep.pathname = text(s->pathname);
    return s;
}

void on_FIND_SERVER(hubd_broker &b, ks_svc_req_t *, hubd_find_server_req_t &req,
                    hubd_find_server_reply_t &rep) {
    if (hubd_server_rec *s = found(b, req, rep)) rep.ports = s->ports;
}

void on_FIND_SERVER_V70(hubd_broker &b, ks_svc_req_t *, hubd_find_server_req_t &req,
                        hubd_find_server_v70_reply_t &rep) {
    hubd_server_rec *s = found(b, req, rep);
    if (!s) return;
    rep.addr.sin_family = AF_INET;
    // This reply has room for one IPv4 address, so the first IPv4 port is taken: with inet6 4000
    // and inet 4001 it is 4001. Records keep ports in host order, hence htons.
    for (uint32_t i = 0; i < s->ports.count && i < 2; ++i)
        if (s->ports.ports[i].family == AF_INET) {
            rep.addr.sin_port = htons(uint16_t(s->ports.ports[i].port));
            break;
        }
}

// A server's state (the records of its process id) changes only for root
// or the uid that registered it; a caller with no record of that process
// id among several gets 1063 and every record stays.
bool state_change(hubd_broker &b, ks_svc_req_t *rq, int pid, int32_t kind, const char *what,
                  hubd_null_reply_t &rep) {
    const int64_t caller = credutl_transport_peer_uid(rq->rq_xprt);
    bool any = false, mine = false;
    // Two answers are gathered: whether the process id has a record at all, and whether the caller
    // may use one of them.
    for (const hubd_server_rec &s : b.servers)
        if (s.pid == pid) any = true, mine = mine || may_use(caller, s);
    // A process id without a record is not refused: nothing changes, but true is returned and the
    // caller still writes its report.
    if (any && !mine) {
        rep.hdr.status = 1063;
        refused(b, what, pid, caller);
        return false;
    }
    // Among several records of one process id, those of another uid keep their state unless root
    // asks.
    for (hubd_server_rec &s : b.servers)
        if (s.pid == pid && may_use(caller, s)) s.kind = kind;
    return true;
}

void on_SERVER_IDLE(hubd_broker &b, ks_svc_req_t *rq, hubd_server_idle_req_t &req, hubd_null_reply_t &rep) {
    if (state_change(b, rq, req.pid, 0, "idle", rep))
        b.report("idle " + std::to_string(req.pid) + " " + std::to_string(req.exiting));
}

void on_SERVER_BUSY(hubd_broker &b, ks_svc_req_t *rq, hubd_server_busy_req_t &req, hubd_null_reply_t &rep) {
    if (state_change(b, rq, req.pid, 1, "busy", rep))
        b.report("busy " + std::to_string(req.pid) + " " + uuid_text(req.uuid));
}

void on_SCHED_INFO(hubd_broker &b, ks_svc_req_t *, hubd_sched_info_req_t &req, hubd_null_reply_t &) {
    b.report("sched " + std::to_string(req.pid) + " " + uuid_text(req.uuid) + " " +
             std::to_string(req.clients) + " " + std::to_string(req.busy));
}

void on_SERVER_ALTERNATE_UUID(hubd_broker &b, ks_svc_req_t *, hubd_server_alternate_uuid_req_t &req,
                              hubd_null_reply_t &) {
    b.report("alternate " + std::to_string(req.pid) + " " + uuid_text(req.uuid));
}

// The reply points into this buffer after the handler has returned, so it cannot be local. The
// next listing overwrites it.
std::vector<char> g_listing;

// Lists servers in pages by id. The cursor is the last id already seen: with ids 1, 2 and 3 and
// room for two, the first answer has done 0, and a request with cursor 2 then gets id 3 and done
// 1. Ended and replaced servers are left out.
void listing(hubd_broker &b, ks_svc_req_t *, hubd_list_servers_req_t &req,
             hubd_list_servers_reply_t &rep) {
    // The client's size is capped, so a request cannot make the broker allocate without limit.
    uint32_t size = std::min(req.size, HUBD_LIST_MAX_BYTES);
    g_listing.assign(size + 64, 0);
    std::vector<const hubd_server_rec *> order;
    for (const hubd_server_rec &s : b.servers)
        if (s.id > req.cursor && !s.exited && !s.replaced) order.push_back(&s);
    // The cursor works only in ascending order; a higher id sent first would make the next page
    // skip the lower ones.
    std::sort(order.begin(), order.end(), [](auto *x, auto *y) { return x->id < y->id; });
    uint32_t used = 0;
    rep.done = 1;
    for (const hubd_server_rec *s : order) {
        hubd_listing_entry_t e{};
        e.id = s->id;
        e.trait = s->trait;
        e.ports = s->ports;
        e.uuid = s->uuid;
        e.kind = s->kind;
        e.value = s->value;
        if (!hubd_listing_append(g_listing.data(), size, &used, &e,
                                 s->pathname.empty() ? "-" : s->pathname.c_str())) {
            // The entry did not fit, so the client is told to come back for the rest.
            rep.done = 0;
            break;
        }
    }
    rep.buffer = g_listing.data();
    rep.size = used;
}

// The old forms differ on the wire only: one handler serves both.
constexpr auto on_LIST_SERVERS = listing;
constexpr auto on_LIST_SERVERS_V70 = listing;

// Keeps the translated path alive for the reply; the next request for a path replaces it.
std::string g_path;

void on_GET_LOCAL_PATH(hubd_broker &b, ks_svc_req_t *, hubd_get_local_path_req_t &req,
                       hubd_get_local_path_reply_t &rep) {
    std::string p = req.pathname ? req.pathname : "";
    // The first prefix that matches wins, so the order of local_paths counts. With "/net/a" mapped
    // to "/srv", "/net/a/x" becomes "/srv/x".
    for (const auto &[from, to] : b.local_paths)
        if (p.compare(0, from.size(), from) == 0) {
            g_path = to + p.substr(from.size());
            rep.path = text(g_path);
            return;
        }
    rep.hdr.status = TBS_ST_NOT_FOUND;
}

// Host names are compared without regard to case. An entry without a name, or a null name asked
// for, matches nothing.
clnt_entry_t *client_named(hubd_broker &b, const char *host) {
    for (clnt_entry_t &e : b.clients)
        if (e.info.hostname && host && strcasecmp(e.info.hostname, host) == 0) return &e;
    return nullptr;
}

// The entry is copied with its string pointers, which still belong to the client list. That works
// because hubd_serve frees the request but not the reply.
void lookup(hubd_broker &b, ks_svc_req_t *, hubd_clnt_list_lookup_req_t &req,
            hubd_clnt_list_lookup_reply_t &rep) {
    if (clnt_entry_t *e = client_named(b, req.host)) rep.entry = *e;
    else rep.hdr.status = TBS_ST_NOT_FOUND;
}
constexpr auto on_CLNT_LIST_LOOKUP = lookup;
constexpr auto on_CLNT_LIST_LOOKUP_V70 = lookup;

// The cursor is an index into the client list. With 5 clients, cursor 3 and limit 10, the reply
// has 2 entries, cursor 5 and done set. A negative cursor starts at the front, one past the end
// gives an empty last page.
void client_batch(hubd_broker &b, ks_svc_req_t *, hubd_clnt_list_get_req_t &req,
                  hubd_clnt_list_get_reply_t &rep) {
    size_t from = req.cursor < 0 ? 0 : size_t(req.cursor);
    if (from > b.clients.size()) from = b.clients.size();
    size_t n = std::min<size_t>(req.limit, b.clients.size() - from);
    // An empty page must not index the vector, since from may equal its size.
    rep.entries = n ? &b.clients[from] : nullptr;
    rep.count = uint32_t(n);
    rep.cursor = int32_t(from + n);
    rep.done = from + n >= b.clients.size();
}

constexpr auto on_CLNT_LIST_GET = client_batch;
constexpr auto on_CLNT_LIST_GET_V70 = client_batch;

void on_HOSTINFO(hubd_broker &b, ks_svc_req_t *, hubd_hostinfo_req_t &, hubd_hostinfo_reply_t &rep) {
    // Relies on hostinfo having a string for each field, as it is indexed without a check. An
    // empty string goes out as a null pointer, which marks the field absent.
    for (int i = 0; i < CLNT_HOSTINFO_STRINGS; ++i)
        *clnt_hostinfo_field(&rep.info, i) = b.hostinfo[size_t(i)].empty() ? nullptr
                                                                          : text(b.hostinfo[size_t(i)]);
}

void on_CLNT_LIST_REGISTER(hubd_broker &b, ks_svc_req_t *rq, hubd_clnt_list_register_req_t &req,
                           hubd_clnt_list_register_reply_t &) {
    clnt_entry_t e{};
    // The address comes from the transport and not from the request's own fields.
    const ks_netbuf &nb = rq->rq_xprt->xp_rtaddr;
    if (nb.buf && nb.len <= sizeof e.address) std::memcpy(&e.address, nb.buf, nb.len);
    // The source port belongs to this one call, so it is cleared and the entry stands for the
    // host.
    sysutl_sockaddr_set_port(reinterpret_cast<sockaddr *>(&e.address), 0);
    // The strings are duplicated because the request is freed after the reply; from here on the
    // client list owns them.
    for (int i = 0; i < CLNT_HOSTINFO_STRINGS; ++i) {
        const char *v = *clnt_hostinfo_field(&req.info, i);
        *clnt_hostinfo_field(&e.info, i) = v ? strdup(v) : nullptr;
    }
    e.registry_time = time(nullptr);
    // A known host is replaced in place, so the list does not grow and the cursors of client_batch
    // stay good. The old strings are freed first, since the assignment overwrites the last
    // pointers to them.
    if (clnt_entry_t *old = client_named(b, e.info.hostname)) {
        for (int i = 0; i < CLNT_HOSTINFO_STRINGS; ++i) free(*clnt_hostinfo_field(&old->info, i));
        *old = e;
    } else {
        b.clients.push_back(e);
    }
    b.report(std::string("clnt_register ") + (e.info.hostname ? e.info.hostname : "-"));
}

// Holds the three strings of the build reply until it has been sent.
std::string g_build[3];

// Sends the caller's uid, gid and name back, with the broker's process id and the first host
// field; no build is started here.
void on_REMOTE_BUILD_HI(hubd_broker &b, ks_svc_req_t *, hubd_remote_build_hi_req_t &req,
                        hubd_remote_build_hi_reply_t &rep) {
    rep.int1 = int32_t(req.uid);
    rep.int2 = int32_t(req.gid);
    rep.word = getpid();
    rep.int3 = 0;
    g_build[0] = req.name ? req.name : "";
    g_build[1] = b.hostinfo[0];
    g_build[2] = "";
    rep.str1 = text(g_build[0]);
    rep.str2 = text(g_build[1]);
    rep.str3 = text(g_build[2]);
}

void on_TZ_INFO(hubd_broker &, ks_svc_req_t *, hubd_tz_info_req_t &req, hubd_tz_info_reply_t &rep) {
    clnt_tz_info_t *info = nullptr;
    if (clnt_tz_get_info(req.year, &info) != CLNT_TZ_SUCCESS) {
        rep.hdr.status = TBS_ST_ERROR;
        return;
    }
    // The data is copied into the reply before the block that the lookup returned is freed.
    rep.info = *info;
    clnt_tz_free_info(&info);
}

// Nothing is switched: the action is sent back as the result and noted in a report.
void on_TOGGLE_SERVER_RESTART(hubd_broker &b, ks_svc_req_t *, hubd_toggle_server_restart_req_t &req,
                              hubd_toggle_server_restart_reply_t &rep) {
    rep.result = req.action;
    b.report("toggle " + std::to_string(req.action) + " " + (req.server ? req.server : ""));
}

}  // namespace

// Two ports read as "inet:4000,inet6:4001", an empty list as "-", so the word is always present in
// a report line. Any family other than AF_INET6 is written as inet.
std::string hubd_ports_text(const hubd_server_port_list_t &p) {
    std::string s;
    for (uint32_t i = 0; i < p.count && i < 2; ++i) {
        if (i) s += ",";
        s += p.ports[i].family == AF_INET6 ? "inet6:" : "inet:";
        s += std::to_string(p.ports[i].port);
    }
    return s.empty() ? "-" : s;
}

// A second call with the same number replaces the earlier handler.
void hubd_add_proc(uint32_t proc, hubd_proc_fn fn) { procs()[proc] = fn; }

void hubd_add_broker_procs() {
// Each table entry becomes one hubd_serve instance tied to its two wire routines and to the
// handler on_<name>. An entry without such a handler fails to compile. The handlers above that are
// constexpr aliases are there to give shared functions the names this needs.
#define HUBD_X(n, name, req, rep) hubd_add_proc(n, hubd_serve<xdr_##req, xdr_##rep, on_##name>);
    HUBD_PROC_TABLE(HUBD_X)
#undef HUBD_X
}

// The way in for every call: ended children are collected, the call is counted, the scripted drop,
// delay and refusal are applied in that order, and then the handler from the table runs.
void hubd_dispatch(ks_svc_req_t *rq, ks_xprt_t *xprt) {
    hubd_broker &b = hubd_the_broker();
    b.reap();
    // Procedure 0 is the RPC null call, used to see whether a service is there. It is answered
    // ahead of the script, so drops and delays do not touch it.
    if (rq->rq_proc == 0) {
        ks_svc_sendreply(xprt, ks_xdrproc<xdr_void>, nullptr);
        return;
    }
    // Counted before the drop test, so calls that get no answer show up too.
    ++b.calls[rq->rq_proc];
    // Returning without a reply leaves the client to run into its own timeout.
    if (b.drop_all || b.dropped[rq->rq_proc]) return;
    auto d = b.delays.find(rq->rq_proc);
    if (d != b.delays.end() && !d->second.empty()) {
        // Each delay serves one call: with 200 and 50 queued, the first call waits 200 ms, the
        // second 50 and the third not at all. The wait blocks the thread that dispatches.
        usleep(useconds_t(d->second.front()) * 1000);
        d->second.erase(d->second.begin());
    }
    auto it = procs().find(rq->rq_proc);
    // A procedure the script makes unavailable gets the same answer as one that is not in the
    // table.
    if (b.unavailable[rq->rq_proc] || it == procs().end()) {
        ks_svcerr_noproc(xprt);
        return;
    }
    it->second(b, rq, xprt);
}

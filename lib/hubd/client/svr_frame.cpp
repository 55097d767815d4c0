// The servers' shared frame: sockets, connections, reports, peers.
#include "lib/hubd/client/svr_frame.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "lib/ks/credutl_peer.h"
#include "lib/ks/ks_env.h"
#include "lib/ks/pfm.h"
#include "lib/ks/rt.h"
#include "lib/ks/svc.h"
#include "lib/ks/sysutl.h"
#include "include/tbs_status.h"

namespace {

// Runs the connection side of an RPC server, keeping its connections in a table indexed by
// descriptor. svr_frame_start hooks accept and sweep into the event loop; a ready descriptor leads
// to svr_frame_sweep, where the RPC layer reads the calls and passes them to svr_frame_call and on
// to the configured dispatch. A connection becomes a client at its first ordinary call, and the
// number of clients drives the connect timer and the busy, load and idle reports. All of this
// state is file-level, so a process has one frame, and svr_frame_start must fill g_cfg and
// g_handle before the callbacks run.
const char kSource[] = "svr_frame.cpp";
constexpr int RT_READ = 0;
// A connection's send size: an ordinary reply goes as one fragment.
constexpr uint32_t kSendBytes = 64 * 1024;

// A slot of g_table. A null transp marks it free, and assigning {} frees it.
struct entry {
    ks_xprt_t *transp = nullptr;
    int32_t state = SVR_CONN_NEW;
    bool drop = false;  // refused: closed after this pass
};

svr_frame_config_t g_cfg;
hubd_handle_t *g_handle = nullptr;
std::vector<entry> g_table;
// Highest descriptor given a slot so far. It does not shrink when connections close; the table
// scans run up to it.
int g_max_sock = -1;
int g_num_clients = 0;
// Microseconds spent in sweeps since the last load update.
int32_t g_busy = 0;
int32_t g_load = 0;
// Non-null only while the timer is pending. Firing and cancelling both clear it, because non-null
// is taken as leave to unschedule.
rt_event *g_connect_timer = nullptr;
rt_event *g_sched_event = nullptr;
int g_exit_status = 0;
std::vector<int> g_listening;  // the sockets whose accept handler is entered
bool g_set_handled = false;

void print(int type, int index, const char *arg = nullptr) {
    // A negative index or a missing table means the server has no text for this event, and nothing
    // is printed.
    if (index < 0 || !g_cfg.msgs.table) return;
    if (arg)
        imsg_print(type, g_cfg.msgs.table, index, arg);
    else
        imsg_print(type, g_cfg.msgs.table, index);
}

// Uses the shared tbs message table, so it works for servers that configure no message of their
// own.
void op_failed(const char *op, const char *why) {
    imsg_print(IMSG_TYPE_ERROR, _tbs_cmsg_tbs_msg_table_adr(), 46, op, why);
}

// Control comes back from here, so callers still have to return by themselves after it.
void fatal() {
    g_exit_status = 1;
    rt_shutdown();
}

void grow_table(int sock) {
    if (sock >= static_cast<int>(g_table.size())) {
        // The first socket, say 7, makes 23 slots. Socket 23 then doubles them to 46, while socket
        // 100 would give 101, as doubling alone would not reach it.
        size_t room = g_table.empty() ? static_cast<size_t>(sock) + 16
                                      : std::max(2 * g_table.size(), static_cast<size_t>(sock) + 1);
        // Resizing can move the slots, so no entry reference may be held across this call.
        g_table.resize(room);
    }
    // Only slots above the old maximum are reset; those below may hold live connections.
    for (int i = g_max_sock + 1; i <= sock; ++i) g_table[i] = {};
    if (sock > g_max_sock) g_max_sock = sock;
}

// The transport must be in the table; a stale or foreign one trips the assertion.
entry &entry_of(ks_xprt_t *xprt) {
    PFM_ASSERT(xprt->xp_fd >= 0 && xprt->xp_fd <= g_max_sock && g_table[xprt->xp_fd].transp == xprt,
               kSource);
    return g_table[xprt->xp_fd];
}

void connect_timeout(void *) {
    // The event has fired, so its handle is dropped before svr_frame_stop could unschedule it. The
    // exit status is left alone: a server nobody called ends normally.
    g_connect_timer = nullptr;
    rt_shutdown();
}

void sched_figures() {
    hubd_sched_figures_t f{g_num_clients, static_cast<uint32_t>(g_load)};
    hubd_sched_info(g_handle, &g_cfg.uuid, &f);
}

void update_sched_params(void *) {
    // A decaying average: load 1000 and busy 3000 give 2000, and a quiet period after that gives
    // 1000. Halving before adding keeps the sum within 32 bits.
    g_load = g_load / 2 + g_busy / 2;
    g_busy = 0;
    sched_figures();
    // An event runs once, so it schedules its successor and keeps the handle for
    // svr_frame_report_idle to cancel.
    g_sched_event = rt_sched(update_sched_params, nullptr, g_cfg.sched_seconds, 0);
}

// The connection's first call: it becomes a client.  False when the call
// must not be served (the load reports could not start).
bool become_client(entry &e, ks_xprt_t *xprt) {
    e.state = SVR_CONN_CLIENT;
    int before = g_num_clients++;
    if (g_cfg.load_reports) {
        // The first client turns the server busy and starts the periodic report; later ones just
        // send the new client count at once.
        if (before == 0) {
            g_busy = 0, g_load = 0;
            hubd_server_busy(g_handle, &g_cfg.uuid);
            PFM_ASSERT(g_sched_event == nullptr, kSource);
            g_sched_event = rt_sched(update_sched_params, nullptr, g_cfg.sched_seconds, 0);
            if (!g_sched_event) {
                print(IMSG_TYPE_ERROR, g_cfg.msgs.sched_update);
                fatal();
                return false;
            }
        } else {
            sched_figures();
        }
    } else if (before == 0 && g_cfg.busy_reports) {
        hubd_server_busy(g_handle, &TBS_UUID_NULL);
    }
    // A client has come, so the deadline for the first one is void. Nothing but svr_frame_start
    // sets it again.
    if (g_connect_timer) {
        rt_unsched(g_connect_timer);
        g_connect_timer = nullptr;
    }
    if (g_cfg.on_client) g_cfg.on_client(xprt);
    return true;
}

// Compares addresses without ports, since the peer's port says nothing about which host it is.
bool same_host(const sockaddr_storage &a, const sockaddr *b) {
    if (a.ss_family != b->sa_family) {
        // An IPv4 peer seen through an IPv6 socket.
        if (a.ss_family == AF_INET6 && b->sa_family == AF_INET) {
            auto &s6 = reinterpret_cast<const sockaddr_in6 &>(a);
            // A mapped address carries the IPv4 address in its last four bytes, in network order
            // like sin_addr, so the bytes compare directly.
            return IN6_IS_ADDR_V4MAPPED(&s6.sin6_addr) &&
                   std::memcmp(&s6.sin6_addr.s6_addr[12],
                               &reinterpret_cast<const sockaddr_in *>(b)->sin_addr, 4) == 0;
        }
        return false;
    }
    if (a.ss_family == AF_INET)
        return reinterpret_cast<const sockaddr_in &>(a).sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in *>(b)->sin_addr.s_addr;
    if (a.ss_family == AF_INET6)
        return std::memcmp(&reinterpret_cast<const sockaddr_in6 &>(a).sin6_addr,
                           &reinterpret_cast<const sockaddr_in6 *>(b)->sin6_addr, 16) == 0;
    return false;
}

}  // namespace

namespace {

// With by_hand the sockets are made, listened on and registered here. Otherwise the caller passes
// sockets that already listen and their number in *count. A failure returns midway and leaves the
// undoing to svr_frame_start.
int start(const svr_frame_config_t &config, hubd_handle_t *handle, hubd_server_socket_t *sockets, int *count,
          bool by_hand) {
    g_cfg = config;
    g_handle = handle;
    const svr_frame_msgs_t &m = g_cfg.msgs;
    if (by_hand) {
        *count = 16;
        // *count goes in as the room in sockets, so the caller's array needs 16 elements, and
        // comes back as the number made.
        if (hubd_alloc_sockets(SOCK_STREAM, 0, g_cfg.program, sockets, count) != 0 || *count < 1)
            return 1;
        for (int i = 0; i < *count; ++i)
            if (listen(sockets[i].fd, 1) != 0) {
                print(IMSG_TYPE_ERROR, m.listen, std::strerror(errno));
                hubd_print_socket_info(&sockets[i]);
                return 1;
            }
        hubd_rpc_trait_t trait{g_cfg.program, g_cfg.version, HUBD_PROTOCOL_TCP};
        // Registered after listen has succeeded, so a client sent here finds a socket that takes
        // connections.
        hubd_register_server(handle, &trait, &g_cfg.uuid, g_cfg.register_path, sockets, *count);
        if (tbs_status_t is = svr_frame_report_idle(0); is != 0) return 1;
    }
    if (svrstats_register_sockvec(handle, sockets, *count, &g_cfg.uuid) != 0) return 1;
    for (int i = 0; i < *count; ++i) {
        if (!rt_handle_fd(RT_READ, svr_frame_accept, sockets[i].fd, nullptr)) {
            print(IMSG_TYPE_ERROR, m.handle_fd);
            hubd_print_socket_info(&sockets[i]);
            return 1;
        }
        // Recorded once the handler is in place, so svr_frame_stop removes exactly those entered.
        g_listening.push_back(sockets[i].fd);
    }
    if (!rt_handle_fd_set(RT_READ, svr_frame_sweep, &ks_svc_fdset, nullptr)) {
        print(IMSG_TYPE_ERROR, m.handle_fdset);
        return 1;
    }
    g_set_handled = true;
    // Replies that waited for their peer, and connections dropped at their
    // write deadline, come through the sweep too.
    ks_svc_set_output_hook(svr_frame_sweep, nullptr);
    if (g_cfg.connect_timer) {
        g_connect_timer = rt_sched(connect_timeout, nullptr, g_cfg.connect_seconds, 0);
        if (!g_connect_timer) {
            print(IMSG_TYPE_ERROR, m.sched_connect);
            return 1;
        }
    }
    return 0;
}

}  // namespace

int svr_frame_start(const svr_frame_config_t &config, hubd_handle_t *handle,
                    hubd_server_socket_t *sockets, int *count, bool by_hand) {
    const int st = start(config, handle, sockets, count, by_hand);
    // svr_frame_stop checks which pieces exist, so it can undo a start that failed at any step.
    if (st != 0) svr_frame_stop();
    return st;
}

void svr_frame_stop() {
    // Goes through svr_frame_close so that on_close runs for these connections too.
    for (int s = 0; s <= g_max_sock && s < static_cast<int>(g_table.size()); ++s)
        if (g_table[s].transp) svr_frame_close(g_table[s].transp);
    for (int fd : g_listening) rt_unhandle_fd(RT_READ, fd);
    g_listening.clear();
    if (g_set_handled) rt_unhandle_fd_set(RT_READ, &ks_svc_fdset);
    g_set_handled = false;
    ks_svc_set_output_hook(nullptr, nullptr);
    if (g_connect_timer) rt_unsched(g_connect_timer);
    if (g_sched_event) rt_unsched(g_sched_event);
    g_connect_timer = g_sched_event = nullptr;
    g_num_clients = 0, g_busy = 0, g_load = 0;
    // A program of 0 means no configuration was ever stored, so there is nothing to unregister.
    if (g_cfg.program) ks_svc_unregister(g_cfg.program, g_cfg.version);
}

tbs_status_t svr_frame_report_idle(int exiting) {
    // The load timer goes first, so no load figures follow the idle report.
    if (g_sched_event) {
        rt_unsched(g_sched_event);
        g_sched_event = nullptr;
    }
    g_busy = 0, g_load = 0;
    tbs_status_t st = hubd_server_idle(g_handle, exiting);
    if (st != 0) print(IMSG_TYPE_ERROR, g_cfg.msgs.idle, tbs_strerror(st));
    return st;
}

int svr_frame_exit_status() { return g_exit_status; }

void svr_frame_accept(int fd, void *) {
    const svr_frame_msgs_t &m = g_cfg.msgs;
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    int sock = accept(fd, reinterpret_cast<sockaddr *>(&peer), &len);
    if (sock < 0) {
        int e = errno;
        // These errors concern one connection or a passing shortage, so the server keeps
        // listening. Other errors mean the listening socket is unusable and stop it.
        if (e == ECONNABORTED || e == ENOBUFS || e == EINTR || e == EAGAIN) {
            print(IMSG_TYPE_WARNING, m.accept, std::strerror(e));
            return;
        }
        print(IMSG_TYPE_ERROR, m.accept, std::strerror(e));
        fatal();
        return;
    }
    // A descriptor beyond the event loop's limit, or a peer not allowed, is closed without a
    // message before the RPC layer sees it.
    if (!rt_fd_validate_max_fd(sock) || !svr_peer_allowed(peer, g_cfg.allow_env)) {
        close(sock);
        return;
    }
    int one = 1;
    // Keepalive lets the kernel notice a vanished peer; otherwise its idle connection would count
    // as a client indefinitely.
    if (setsockopt(sock, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one) != 0) {
        // Saved first, because close may change errno.
        int e = errno;
        close(sock);
        print(e == EINVAL ? IMSG_TYPE_WARNING : IMSG_TYPE_ERROR, m.accept, std::strerror(e));
        if (e != EINVAL) fatal();
        return;
    }
    grow_table(sock);
    ks_xprt_t *x = ks_svcfd_create(sock, kSendBytes, 0);
    if (!x) {
        if (m.create_fd >= 0)
            print(IMSG_TYPE_ERROR, m.create_fd);
        else
            op_failed("ks_svcfd_create()", std::strerror(errno));
        // Without a transport the socket is closed by hand. From here on ks_svc_destroy disposes
        // of both.
        close(sock);
        return;
    }
    // A peer the kernel cannot name (its socket already closed) is never
    // served.
    if (credutl_transport_peer(x).kind == KS_PEER_UNKNOWN) {
        ks_svc_destroy(x);
        return;
    }
    uint32_t most = static_cast<uint32_t>(g_cfg.max_call_bytes);
    ks_svc_control(x, g_cfg.answer_oversize ? KS_SVCSET_NONBLOCK_SKIP : KS_SVCSET_NONBLOCK, &most);
    int wait_ms = g_cfg.write_wait_seconds * 1000;
    ks_svc_control(x, KS_SVCSET_WRITEWAIT, &wait_ms);
    if (!ks_svc_register(x, g_cfg.program, g_cfg.version, svr_frame_call, 0)) {
        if (m.register_fd >= 0)
            print(IMSG_TYPE_ERROR, m.register_fd);
        else
            op_failed("ks_svc_register(tcp)", std::strerror(errno));
        ks_svc_destroy(x);
        return;
    }
    if (int32_t st = svrstats_init_transp(x, g_cfg.stats); st != 0) {
        op_failed("svrstats_init_transp", tbs_strerror(st));
        ks_svc_destroy(x);
        if (g_cfg.stats_failure_stops) fatal();
        return;
    }
    // The kernel reuses descriptor numbers, so the slot must have been emptied when its last
    // connection went.
    PFM_ASSERT(g_table[sock].transp == nullptr, kSource);
    // Filled only after every setup step has succeeded, so the failure paths above have no slot to
    // clear. The connection is not counted until its first call.
    g_table[sock] = {x, SVR_CONN_NEW, false};
}

void svr_frame_call(ks_svc_req_t *rq, ks_xprt_t *xprt) {
    if (xprt->xp_type == 1) {
        // A datagram transport of the server's own: no connection.
        g_cfg.dispatch(rq, xprt);
        return;
    }
    entry &e = entry_of(xprt);
    // This procedure is served on any connection, even a refused kind, and does not turn a new one
    // into a client. A negative setting disables the exception.
    bool any = g_cfg.any_conn_proc >= 0 && rq->rq_proc == static_cast<uint32_t>(g_cfg.any_conn_proc);
    if (!any && (e.state == SVR_CONN_STATS ||
                 (e.state == SVR_CONN_NEW && g_cfg.one_client && g_num_clients > 0))) {
        // A statistics connection, or a second one while another is the client.
        ks_svcerr_weakauth(xprt);
        // Only marked, since the RPC layer is still working on this transport; svr_frame_sweep
        // destroys it afterwards.
        e.drop = true;
        return;
    }
    if (!any && e.state == SVR_CONN_NEW && !become_client(e, xprt)) return;
    g_cfg.dispatch(rq, xprt);
}

void svr_frame_sweep(ks_fd_set *ready, void *) {
    timeval t0, t1;
    rt_gettime(&t0);
    ks_svc_getreqset(ready);
    rt_gettime(&t1);
    // The microsecond part may be negative: from 1.9 s to 2.1 s gives 1000000 - 800000 = 200000.
    int64_t us = (t1.tv_sec - t0.tv_sec) * 1000000LL + (t1.tv_usec - t0.tv_usec);
    // A clock set back counts as 0, and the 64-bit sum cannot wrap.
    int64_t sum = int64_t(g_busy) + std::max<int64_t>(us, 0);
    // A sum past INT32_MAX, about 2147 seconds, is replaced by ten seconds rather than held at the
    // maximum.
    g_busy = sum > INT32_MAX ? 10000000 : static_cast<int32_t>(sum);
    // A refused connection goes once its refusal is sent.
    for (int s = 0; s <= g_max_sock; ++s) {
        entry &e = g_table[s];
        if (e.transp && e.drop && ks_fd_isset(s, &ks_svc_fdset)) ks_svc_destroy(e.transp);
    }
    // Taken after the calls ran and before closed connections are subtracted, so a positive value
    // with no clients left means the last one went in this pass.
    int before = g_num_clients;
    std::vector<ks_xprt_t *> closed;
    for (int s = 0; s <= g_max_sock; ++s) {
        entry &e = g_table[s];
        // A connection waiting to write is in the output set alone and is still alive. One in
        // neither set has been closed by the RPC layer.
        if (!e.transp || ks_fd_isset(s, &ks_svc_fdset) || ks_fd_isset(s, &ks_svc_output_fdset)) continue;
        if (e.state == SVR_CONN_CLIENT) {
            PFM_ASSERT(g_num_clients > 0, kSource);
            --g_num_clients;
        }
        closed.push_back(e.transp);
        e = {};
    }
    // Called after the scan, when table and client count are already up to date. The transports
    // are gone by then, so the pointer serves as a key and must not be followed.
    if (g_cfg.on_close)
        for (ks_xprt_t *x : closed) g_cfg.on_close(x);
    if (g_num_clients > 0) return;
    // Runs after every sweep that ends without clients; the argument is true only when the last
    // one has just left.
    if (g_cfg.on_idle) g_cfg.on_idle(before > 0);
    if (before > 0 && g_cfg.busy_reports) svr_frame_report_idle(0);
}

void svr_frame_close(ks_xprt_t *xprt) {
    // Found by its pointer alone: one that has just gone is not looked at.
    int s = 0;
    while (s <= g_max_sock && g_table[s].transp != xprt) ++s;
    if (s > g_max_sock) return;
    entry &e = g_table[s];
    if (e.state == SVR_CONN_CLIENT) {
        PFM_ASSERT(g_num_clients > 0, kSource);
        --g_num_clients;
    }
    // The slot is freed before the transport, so nothing run during the destruction finds it in
    // the table.
    e = {};
    ks_svc_destroy(xprt);
    if (g_cfg.on_close) g_cfg.on_close(xprt);
}

int32_t svr_frame_mark_transport(void *, ks_xprt_t *xprt) {
    entry &e = entry_of(xprt);
    // A connection that is already a client stays one. A new one is barred from ordinary calls
    // from now on.
    if (e.state == SVR_CONN_NEW) e.state = SVR_CONN_STATS;
    return 0;
}

int svr_frame_num_clients() { return g_num_clients; }
int32_t svr_frame_load() { return g_load; }
int32_t svr_frame_busy() { return g_busy; }
size_t svr_frame_table_size() { return g_table.size(); }

// Writes at most n transports in descriptor order and returns how many were written.
int svr_frame_transports(int state, ks_xprt_t **out, int n) {
    int k = 0;
    for (int s = 0; s <= g_max_sock && k < n; ++s)
        if (g_table[s].transp && g_table[s].state == state) out[k++] = g_table[s].transp;
    return k;
}

void svr_frame_set_load_for_tests(int32_t load) { g_load = load; }

// ---- peers ----

bool svr_is_loopback(const sockaddr_storage &a) {
    if (a.ss_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in &>(a).sin_addr.s_addr) >> 24) == 127;
    if (a.ss_family == AF_INET6) {
        const in6_addr &s = reinterpret_cast<const sockaddr_in6 &>(a).sin6_addr;
        // A mapped IPv4 loopback address counts as well, since that is how an IPv6 socket shows
        // such a peer.
        return IN6_IS_ADDR_LOOPBACK(&s) || (IN6_IS_ADDR_V4MAPPED(&s) && s.s6_addr[12] == 127);
    }
    return false;
}

int svr_frame_seconds_setting(const char *name, int fallback) {
    std::string v;
    // Unset, empty, non-numeric, zero and negative values all end in the fallback: "abc" parses as
    // 0, while "30s" gives 30.
    int n = ks_getenv_string(name, &v) && !v.empty() ? std::atoi(v.c_str()) : fallback;
    return n > 0 ? n : fallback;
}

bool svr_peer_allowed(const sockaddr_storage &peer, const char *allow_env) {
    if (svr_is_loopback(peer)) return true;
    std::string text;
    // Without a list, loopback peers alone are accepted.
    if (!allow_env || !ks_getenv_string(allow_env, &text)) return false;
    for (char &c : text)
        if (c == ',') c = ' ';
    std::istringstream in(text);
    for (std::string host; in >> host;) {
        addrinfo hints{}, *res = nullptr;
        // One socket type keeps getaddrinfo from listing each address several times.
        hints.ai_socktype = SOCK_STREAM;
        // A name that does not resolve is skipped, and the rest of the list still counts.
        if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0) continue;
        bool hit = false;
        for (addrinfo *r = res; r && !hit; r = r->ai_next) hit = same_host(peer, r->ai_addr);
        freeaddrinfo(res);
        if (hit) return true;
    }
    return false;
}

bool svr_peer_address(const ks_xprt_t *xprt, sockaddr_storage *peer) {
    *peer = {};
    const ks_netbuf &nb = xprt->xp_rtaddr;
    if (!nb.buf || nb.len < sizeof(sa_family_t)) return false;
    // The copy is limited by both sizes; a shorter address leaves the remainder zero.
    std::memcpy(peer, nb.buf, std::min<size_t>(nb.len, sizeof *peer));
    return peer->ss_family == AF_INET || peer->ss_family == AF_INET6;
}

bool svr_peer_privileged(ks_xprt_t *xprt, const char *allow_env) {
    const ks_peer_t who = credutl_transport_peer(xprt);
    // A local peer must be root or run under the server's own effective user.
    if (who.kind == KS_PEER_LOCAL) return who.uid == 0 || who.uid == static_cast<int64_t>(geteuid());
    sockaddr_storage peer;
    if (who.kind != KS_PEER_REMOTE || !svr_peer_address(xprt, &peer)) return false;
    // A remote peer, loopback included, must also use a port below 1024, which Unix systems
    // traditionally reserve for privileged processes: 1023 passes, 1024 does not.
    return svr_peer_allowed(peer, allow_env) &&
           ntohs(sysutl_sockaddr_get_port(reinterpret_cast<sockaddr *>(&peer))) < 1024;
}

// recordd's frame: one VOB's database server, one client at a time, all in
// the event loop's thread.
#include "lib/recordd/dbrpc_c_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "include/tbs_status.h"
#include "lib/db/db1_util.h"
#include "lib/db/db5_info.h"
#include "lib/db/db__stats.h"
#include "lib/db/db_open.h"
#include "lib/hubd/client/hubd.h"
#include "lib/ks/imsg_log.h"
#include "lib/ks/pfm.h"
#include "lib/ks/rt.h"
#include "lib/ks/stg.h"
#include "lib/ks/svc.h"
#include "lib/ks/sysutl.h"
#include "lib/recordd/dbrpc_dispatch.h"
#include "lib/recordd/dbrpc_hooks.h"
#include "lib/recordd/dbrpc_peer.h"
#include "lib/tbs/tbs_product.h"

namespace {

const char kSource[] = "dbrpc_c_server.cpp";
constexpr int RT_READ = 0;  // the event loop's readable kind
constexpr int MAX_SCHEMAS = 20;

enum {
    MSG_ACCEPT = 0, MSG_USAGE = 1, MSG_SOCKET = 2, MSG_LISTEN = 5, MSG_HANDLE_FD = 6,
    MSG_HANDLE_FDSET = 7, MSG_SCHED = 8, MSG_NO_STATS = 18, MSG_IDLE = 21, MSG_SCHEMAS = 24,
};

struct client_entry {
    ks_xprt_t *transp = nullptr;
    int32_t state = DBRPC_CONN_NEW;
    bool drop = false;  // refused: closed after this pass
};

std::vector<client_entry> g_clients;
int g_client_max_sock = -1;
int g_num_clients = 0;
unsigned char g_client_addr[28];
unsigned char g_server_addr[28];
rt_event *g_connect_timer = nullptr;
bool g_debug = false;
int g_exit_status = 0;

const imsg_msg_table_t *msgs() { return _dbrpc_recordd_msg_table_adr(); }

void op_failed(const char *op, const char *why) {
    imsg_print(IMSG_TYPE_ERROR, _tbs_cmsg_tbs_msg_table_adr(), 46, op, why);
}

void grow_table(int sock) {
    if (sock >= static_cast<int>(g_clients.size())) {
        size_t cap = g_clients.empty() ? static_cast<size_t>(sock) + 16
                                       : std::max(2 * g_clients.size(), static_cast<size_t>(sock) + 1);
        g_clients.resize(cap);
    }
    for (int i = g_client_max_sock + 1; i <= sock; ++i) g_clients[i] = {};
    if (sock > g_client_max_sock) g_client_max_sock = sock;
}

client_entry &entry_of(ks_xprt_t *xprt) {
    PFM_ASSERT(xprt->xp_fd <= g_client_max_sock && g_clients[xprt->xp_fd].transp == xprt, kSource);
    return g_clients[xprt->xp_fd];
}

void client_connect_timeout(void *) {
    g_connect_timer = nullptr;
    rt_shutdown();
}

void report_idle(int exiting) {
    tbs_status_t st = hubd_server_idle(nullptr, exiting);
    if (st != 0) imsg_print(IMSG_TYPE_ERROR, msgs(), MSG_IDLE, tbs_strerror(st));
}

void shut_down_client() {
    db_shut_all_dbs();
    dbrpc_client_version = 0;
}

int connect_timeout_seconds() {
    const char *v = std::getenv("RECORDD_CONNECT_TIMEOUT");
    int n = v && *v ? std::atoi(v) : 60;
    return n > 0 ? n : 60;
}

// "54, 80": the supported schemas.
std::string schema_list() {
    int32_t supported = 0, values[MAX_SCHEMAS] = {}, count = 0, total = 0;
    db_get_schema_versions(nullptr, 0, &supported, MAX_SCHEMAS, values, &count, &total);
    PFM_ASSERT(count > 0 && count <= MAX_SCHEMAS, kSource);
    char text[256] = "";
    size_t used = 0;
    for (int32_t i = 0; i < count; ++i)
        used += std::snprintf(text + used, sizeof text - used, i ? ", %d" : "%d", values[i]);
    return text;
}

void print_version(const char *arg) {
    std::printf("%-*s %s (%s)\n", 33, "recordd", tbs_product_version(), __DATE__);
    if (strcasecmp(arg, "-VerAll") == 0) std::printf("%-*s %s\n", 33, "liborvodb", tbs_product_version());
    imsg_print(IMSG_TYPE_OUTPUT, msgs(), MSG_SCHEMAS, schema_list().c_str());
}

bool is_version_word(const char *a) {
    return strcasecmp(a, "-Ver") == 0 || strcasecmp(a, "-Version") == 0 ||
           strcasecmp(a, "-VerAll") == 0;
}

// After the options: one empty argument may follow; anything else is the
// usage message.
bool parse_options(int argc, char **argv) {
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; ++i) {
        if (std::strcmp(argv[i], "--") == 0) {
            ++i;
            break;
        }
        for (const char *c = argv[i] + 1; *c; ++c) {
            if (*c != 'd') return false;
            g_debug = true;
        }
    }
    if (i < argc && argv[i][0] == '\0') ++i;
    return i == argc;
}

void copy_addr(unsigned char *to, const sockaddr_storage &from) {
    std::memset(to, 0, 28);
    std::memcpy(to, &from, from.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in));
}

void set_server_addr(const hubd_server_socket_t &first) {
    sockaddr_in me{};
    ks_get_myaddress(&me);
    sockaddr_storage s{};
    std::memcpy(&s, &me, sizeof me);
    uint16_t port = first.addr.sa.sa_family == AF_INET6 ? first.addr.in6.sin6_port
                                                        : first.addr.in4.sin_port;
    reinterpret_cast<sockaddr_in &>(s).sin_port = port;
    copy_addr(g_server_addr, s);
}

int serve(int argc, char **argv) {
    hubd_common_server_init(argc, argv, nullptr);
    if (sysutl_initialize_umask(1, 2) != 0) {
        op_failed("sysutl_initialize_umask()", std::strerror(errno));
        return 1;
    }
    if (argc > 1 && is_version_word(argv[1])) {
        print_version(argv[1]);
        return 0;
    }
    hubd_server_socket_t sockets[16];
    int count = 16;
    tbs_status_t st = hubd_server_get_sockets(&argc, argv, sockets, &count);
    bool by_hand = st == 1002;
    if (st == 0) {
        for (int i = 0; i < count; ++i)
            PFM_ASSERT(sockets[i].protocol == HUBD_PROTOCOL_TCP, kSource);
    } else if (!by_hand) {
        return 1;
    }
    if (!parse_options(argc, argv)) {
        imsg_print(IMSG_TYPE_ERROR, msgs(), MSG_USAGE);
        return 1;
    }
    if (g_debug) {
        std::printf("%s: pid = %d\n", argv[0], static_cast<int>(getpid()));
        std::fflush(stdout);
    } else {
        hubd_setup_server_log_file("recordd_log");
    }
    db_enable_dynamic_effective_ids_switch();

    int raised = pfm_guarded([&] {
        hubd_handle_t *handle = nullptr;
        tbs_status_t hs = hubd_get_handle(nullptr, &handle);
        if (hs != 0) {
            op_failed("hubd_get_handle", tbs_strerror(hs));
            g_exit_status = 1;
            return;
        }
        if (by_hand) {
            count = 16;
            if (hubd_alloc_sockets(SOCK_STREAM, 0, DBRPC_PROGRAM, sockets, &count) != 0 || count < 1) {
                g_exit_status = 1;
                return;
            }
            set_server_addr(sockets[0]);
            for (int i = 0; i < count; ++i)
                if (listen(sockets[i].fd, 1) != 0) {
                    imsg_print(IMSG_TYPE_ERROR, msgs(), MSG_LISTEN, std::strerror(errno));
                    hubd_print_socket_info(&sockets[i]);
                    g_exit_status = 1;
                    return;
                }
            hubd_rpc_trait_t trait{DBRPC_PROGRAM, DBRPC_VERS, HUBD_PROTOCOL_TCP};
            char path[64];
            std::snprintf(path, sizeof path, "recordd.%d", static_cast<int>(getpid()));
            hubd_register_server(handle, &trait, &TBS_UUID_NULL, path, sockets, count);
            if (svrstats_register_sockvec(handle, sockets, count, &TBS_UUID_NULL) != 0) {
                g_exit_status = 1;
                return;
            }
            tbs_status_t is = hubd_server_idle(handle, 0);
            if (is != 0) {
                imsg_print(IMSG_TYPE_ERROR, msgs(), MSG_IDLE, tbs_strerror(is));
                g_exit_status = 1;
                return;
            }
        } else {
            set_server_addr(sockets[0]);
            if (svrstats_register_sockvec(handle, sockets, count, &TBS_UUID_NULL) != 0) {
                g_exit_status = 1;
                return;
            }
        }
        for (int i = 0; i < count; ++i)
            if (!rt_handle_fd(RT_READ, dbrpc_accept_client, sockets[i].fd, nullptr)) {
                imsg_print(IMSG_TYPE_ERROR, msgs(), MSG_HANDLE_FD);
                hubd_print_socket_info(&sockets[i]);
                g_exit_status = 1;
                return;
            }
        if (!rt_handle_fd_set(RT_READ, dbrpc_reap_clients, &ks_svc_fdset, nullptr)) {
            imsg_print(IMSG_TYPE_ERROR, msgs(), MSG_HANDLE_FDSET);
            g_exit_status = 1;
            return;
        }
        if (!g_debug) {
            g_connect_timer = rt_sched(client_connect_timeout, nullptr, connect_timeout_seconds(), 0);
            if (!g_connect_timer) {
                imsg_print(IMSG_TYPE_ERROR, msgs(), MSG_SCHED);
                g_exit_status = 1;
                return;
            }
        }
        hubd_free_handle(handle);
        rt_run();
    });
    if (raised) {
        pfm_enable();
        // The lifeline's end is a normal stop; any other raise is a failure.
        if (raised != PFM_STATUS_INTERRUPT) g_exit_status = 1;
    } else if (g_exit_status != 0 && !dbrpc_free_failed()) {
        return g_exit_status;  // a start-up failure: nothing to shut down
    }
    if (dbrpc_free_failed()) g_exit_status = 1;
    shut_down_client();
    report_idle(1);
    imsg_drain_pipes();
    return g_exit_status;
}

}  // namespace

int recordd_main(int argc, char **argv) { return serve(argc, argv); }

void dbrpc_accept_client(int fd, void *) {
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    int sock = accept(fd, reinterpret_cast<sockaddr *>(&peer), &len);
    if (sock < 0) {
        int e = errno;
        if (e == ECONNABORTED || e == ENOBUFS) {
            imsg_print(IMSG_TYPE_WARNING, msgs(), MSG_ACCEPT, std::strerror(e));
            return;
        }
        imsg_print(IMSG_TYPE_ERROR, msgs(), MSG_ACCEPT, std::strerror(e));
        g_exit_status = 1;
        rt_shutdown();
        return;
    }
    if (!rt_fd_validate_max_fd(sock) || !dbrpc_peer_allowed(peer)) {
        close(sock);
        return;
    }
    int one = 1;
    if (setsockopt(sock, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one) != 0) {
        int e = errno;
        if (e == EINVAL) {
            imsg_print(IMSG_TYPE_WARNING, msgs(), MSG_SOCKET, std::strerror(e));
            close(sock);
            return;
        }
        imsg_print(IMSG_TYPE_ERROR, msgs(), MSG_SOCKET, std::strerror(e));
        close(sock);
        g_exit_status = 1;
        rt_shutdown();
        return;
    }
    grow_table(sock);
    ks_xprt_t *x = ks_svcfd_create(sock, 0, 0);
    if (!x) {
        op_failed("ks_svcfd_create()", std::strerror(errno));
        close(sock);
        return;
    }
    if (g_num_clients > 0) {
        // Never the client while this one is: it must not stall the client
        // with half a request, so it reads without blocking.
        uint32_t most = static_cast<uint32_t>(DBRPC_MAX_CALL_BYTES);
        ks_svc_control(x, KS_SVCSET_NONBLOCK, &most);
    } else {
        uint64_t limit = DBRPC_MAX_CALL_BYTES;
        ks_svc_control(x, KS_SVCSET_RECLIMIT, &limit);
    }
    if (!ks_svc_register(x, DBRPC_PROGRAM, DBRPC_VERS, dbrpc_serve_call, 0)) {
        op_failed("ks_svc_register(DBRPC_PROGRAM, DBRPC_VERS, tcp)", std::strerror(errno));
        ks_svc_destroy(x);
        return;
    }
    if (int32_t st = svrstats_init_transp(x, &dbrpc_stats_callbacks); st != 0) {
        op_failed("svrstats_init_transp", tbs_strerror(st));
        ks_svc_destroy(x);
        return;
    }
    PFM_ASSERT(g_clients[sock].transp == nullptr, kSource);
    g_clients[sock] = {x, DBRPC_CONN_NEW, false};
}

void dbrpc_serve_call(ks_svc_req_t *rq, ks_xprt_t *xprt) {
    client_entry &e = entry_of(xprt);
    bool detach = rq->rq_proc == 351;
    if (e.state == DBRPC_CONN_NEW && !detach) {
        if (g_num_clients > 0) {
            // A second connection while another is the client.
            ks_svcerr_weakauth(xprt);
            e.drop = true;
            return;
        }
        e.state = DBRPC_CONN_CLIENT;
        g_num_clients = 1;
        hubd_server_busy(nullptr, &TBS_UUID_NULL);
        if (g_connect_timer) {
            rt_unsched(g_connect_timer);
            g_connect_timer = nullptr;
        }
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        if (getpeername(xprt->xp_fd, reinterpret_cast<sockaddr *>(&peer), &len) == 0)
            copy_addr(g_client_addr, peer);
        else
            std::memset(g_client_addr, 0, sizeof g_client_addr);
    } else if (e.state == DBRPC_CONN_STATS && !detach) {
        ks_svcerr_weakauth(xprt);
        e.drop = true;
        return;
    }
    db_start_handle_rpc();
    dbrpc_dispatch(rq, xprt);
    db_end_handle_rpc();
}

void dbrpc_reap_clients(ks_fd_set *ready, void *) {
    ks_svc_getreqset(ready);
    for (int s = 0; s <= g_client_max_sock; ++s) {
        client_entry &e = g_clients[s];
        if (e.transp && e.drop && ks_fd_isset(s, &ks_svc_fdset)) ks_svc_destroy(e.transp);
    }
    int before = g_num_clients;
    for (int s = 0; s <= g_client_max_sock; ++s) {
        client_entry &e = g_clients[s];
        if (!e.transp || ks_fd_isset(s, &ks_svc_fdset)) continue;
        if (e.state == DBRPC_CONN_CLIENT) {
            PFM_ASSERT(g_num_clients > 0, kSource);
            --g_num_clients;
        }
        e = {};
    }
    if (g_num_clients > 0) return;
    stg_free(dbrpc_client_name);
    dbrpc_client_name = nullptr;
    if (before > 0) {
        shut_down_client();
        report_idle(0);
    }
}

// ---- statistics callbacks ----

const svrstats_callbacks_t dbrpc_stats_callbacks = {
    3, dbrpc_stats_transport_info, dbrpc_stats_db_stats, dbrpc_stats_client_info,
    dbrpc_stats_mark_transport, nullptr, dbrpc_stats_debug,
};

int32_t dbrpc_stats_transport_info(stg_area_t *area, int32_t *count, void **out) {
    uint32_t w[14];
    int n = 0;
    w[n++] = 0, w[n++] = DBRPC_PROGRAM;
    w[n++] = 6, w[n++] = static_cast<uint32_t>(sysconf(_SC_CLK_TCK));
    sa_family_t family;
    std::memcpy(&family, g_client_addr, sizeof family);
    if (family == AF_INET) {
        sockaddr_in a;
        std::memcpy(&a, g_client_addr, sizeof a);
        w[n++] = 7, w[n++] = ntohl(a.sin_addr.s_addr);
        w[n++] = 8, w[n++] = ntohs(a.sin_port);
    } else if (family == AF_INET6) {
        sockaddr_in6 a;
        std::memcpy(&a, g_client_addr, sizeof a);
        uint32_t words[4];
        std::memcpy(words, &a.sin6_addr, 16);
        for (int i = 0; i < 4; ++i) w[n++] = 53 + i, w[n++] = words[i];
        w[n++] = 8, w[n++] = ntohs(a.sin6_port);
    }
    auto *p = static_cast<uint32_t *>(stg_alloc(area, sizeof(uint32_t) * n));
    std::memcpy(p, w, sizeof(uint32_t) * n);
    *count = n;
    *out = p;
    return 0;
}

int32_t dbrpc_stats_db_stats(stg_area_t *area, int32_t *count, void **out) {
    int32_t n = 0;
    db_stats_t *blocks = nullptr;
    if (db__stats_get_all_stats(STG_AREA_HEAP, &n, &blocks) != 0) {
        imsg_print(IMSG_TYPE_ERROR, msgs(), MSG_NO_STATS);
        *count = 0;
        *out = nullptr;
        return 0;
    }
    auto *recs = n > 0 ? static_cast<dbrpc_db_stats_rec_t *>(
                             stg_alloc(area, sizeof(dbrpc_db_stats_rec_t) * n))
                       : nullptr;
    for (int32_t i = 0; i < n; ++i) {
        const db_stats_t &b = blocks[i];
        dbrpc_db_stats_rec_t &r = recs[i];
        std::memset(&r, 0, sizeof r);
        r.vob_pname = stg_area_strdup(area, b.vob_pname);
        r.client = stg_area_strdup(area, b.stats_client);
        r.ticks = static_cast<uint32_t>(sysconf(_SC_CLK_TCK));
        static_assert(sizeof(b.call_cpu) == sizeof r.cpu && sizeof(b.call_wall) == sizeof r.wall);
        static_assert(sizeof(b.lock_stats) == sizeof r.locks);
        std::memcpy(r.cpu, &b.call_cpu, sizeof r.cpu);
        std::memcpy(r.wall, &b.call_wall, sizeof r.wall);
        std::memcpy(r.locks, &b.lock_stats, sizeof r.locks);
    }
    if (n > 0) stg_free(blocks);
    *count = n;
    *out = recs;
    return 0;
}

int32_t dbrpc_stats_client_info(stg_area_t *area, int32_t *count, void **out) {
    if (!dbrpc_client_name) {
        *count = 0;
        *out = nullptr;
        return 0;
    }
    auto *r = static_cast<dbrpc_client_rec_t *>(stg_alloc(area, sizeof(dbrpc_client_rec_t)));
    std::memset(r, 0, sizeof *r);
    r->name = dbrpc_client_name;
    std::memcpy(r->server_addr, g_server_addr, 28);
    std::memcpy(r->client_addr, g_client_addr, 28);
    r->one = 1;
    *count = 1;
    *out = r;
    return 0;
}

int32_t dbrpc_stats_mark_transport(void *, ks_xprt_t *xprt) {
    client_entry &e = entry_of(xprt);
    if (e.state == DBRPC_CONN_NEW) e.state = DBRPC_CONN_STATS;
    return 0;
}

int32_t dbrpc_stats_debug(stg_area_t *area, int32_t, int32_t *count, void **out) {
    const char **texts = nullptr;
    const db_status_t st = db_stats_get_debug(area, count, &texts);
    *out = const_cast<char **>(texts);
    return st;
}

void dbrpc_set_client_addr_for_tests(const void *addr, uint32_t len) {
    std::memset(g_client_addr, 0, sizeof g_client_addr);
    if (addr) std::memcpy(g_client_addr, addr, len < 28 ? len : 28);
}

int dbrpc_num_clients() { return g_num_clients; }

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
#include "lib/db/api/db1_util.h"
#include "lib/db/api/db5_info.h"
#include "lib/db/core/db__stats.h"
#include "lib/db/api/db_open.h"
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
#include "lib/hubd/client/svr_frame.h"
#include "lib/tbs/tbs_product.h"

namespace {

// Runs the server process from command line to exit status. serve() collects the sockets, fills a
// svr_frame_config_t with callbacks and enters rt_run(), after which the work is done in those
// callbacks as a client connects, calls and leaves. on_client and set_server_addr store the two
// addresses that the statistics functions later report, together with dbrpc_client_name. Failures
// inside the guarded part reach the exit status through g_exit_status.
const char kSource[] = "dbrpc_c_server.cpp";
constexpr int RT_READ = 0;  // the event loop's readable kind
constexpr int MAX_SCHEMAS = 20;

enum {
    MSG_ACCEPT = 0, MSG_USAGE = 1, MSG_SOCKET = 2, MSG_LISTEN = 5, MSG_HANDLE_FD = 6,
    MSG_HANDLE_FDSET = 7, MSG_SCHED = 8, MSG_NO_STATS = 18, MSG_IDLE = 21, MSG_SCHEMAS = 24,
};

// 28 bytes is the size of a sockaddr_in6, so either family fits; a family of zero means that no
// address is known.
unsigned char g_client_addr[28];
unsigned char g_server_addr[28];
bool g_debug = false;
int g_exit_status = 0;
hubd_handle_t *g_handle = nullptr;

const imsg_msg_table_t *msgs() { return _dbrpc_recordd_msg_table_adr(); }

void op_failed(const char *op, const char *why) {
    imsg_print(IMSG_TYPE_ERROR, _tbs_cmsg_tbs_msg_table_adr(), 46, op, why);
}

void copy_addr(unsigned char *to, const sockaddr_storage &from);

// With the version back at 0, the create gates answer 12 until the next client has made contact.
void shut_down_client() {
    db_shut_all_dbs();
    dbrpc_client_version = 0;
}

// When the peer can't be read the address is zeroed, so the statistics don't report the previous
// client's; dbrpc_stats_transport_info then leaves the address out.
void on_client(ks_xprt_t *xprt) {
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    if (getpeername(xprt->xp_fd, reinterpret_cast<sockaddr *>(&peer), &len) == 0)
        copy_addr(g_client_addr, peer);
    else
        std::memset(g_client_addr, 0, sizeof g_client_addr);
}

// The name goes whatever went says, the databases only when it is true. The pointer must be
// nulled: dbrpc_stats_client_info takes null as "no client", and the next open frees whatever it
// finds there.
void on_idle(bool went) {
    stg_free(dbrpc_client_name);
    dbrpc_client_name = nullptr;
    if (went) shut_down_client();
}

// The pair brackets the whole call, decoding and the release of the arguments included, not just
// the handler.
void dbrpc_serve_call(ks_svc_req_t *rq, ks_xprt_t *xprt) {
    db_start_handle_rpc();
    dbrpc_dispatch(rq, xprt);
    db_end_handle_rpc();
}

// "54, 80": the supported schemas.
std::string schema_list() {
    int32_t supported = 0, values[MAX_SCHEMAS] = {}, count = 0, total = 0;
    db_get_schema_versions(nullptr, 0, &supported, MAX_SCHEMAS, values, &count, &total);
    PFM_ASSERT(count > 0 && count <= MAX_SCHEMAS, kSource);
    char text[256] = "";
    size_t used = 0;
    // used is the write offset: for 54 and 80 the first pass writes "54" at 0, the second ", 80"
    // at 2, leaving used at 6.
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
    // The loop stops at the first argument that is not an option; a lone "-" counts as such. "-dd"
    // is the same as "-d", and "-dx" is refused. For "-d" followed by an empty argument, i ends at
    // 3, equal to argc; for "-d foo" it stays at 2 and the result is false.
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
    // An IPv4 address fills 16 bytes and leaves the other 12 zero from the memset.
    std::memcpy(to, &from, from.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in));
}

// Joins this host's own address with the port of the first socket. The port is copied as it
// stands, in network byte order, and the result has the form of a sockaddr_in even when the socket
// is IPv6.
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
    // Answered before any socket is asked for, so the version can be printed without one.
    if (argc > 1 && is_version_word(argv[1])) {
        print_version(argv[1]);
        return 0;
    }
    hubd_server_socket_t sockets[16];
    // Passes the capacity of sockets in; the loop below takes it back as the number of entries
    // filled.
    int count = 16;
    tbs_status_t st = hubd_server_get_sockets(&argc, argv, sockets, &count);
    // Status 1002 is no failure here: the server was started by hand, no socket was handed over,
    // and svr_frame_start gets the array to fill instead.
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

    // A return inside the lambda leaves only the lambda, so start-up failures are carried out in
    // g_exit_status, while raised tells whether the body ended by a raise.
    int raised = pfm_guarded([&] {
        hubd_handle_t *handle = nullptr;
        tbs_status_t hs = hubd_get_handle(nullptr, &handle);
        if (hs != 0) {
            op_failed("hubd_get_handle", tbs_strerror(hs));
            g_exit_status = 1;
            return;
        }
        if (!by_hand) set_server_addr(sockets[0]);
        svr_frame_config_t c;
        c.program = DBRPC_PROGRAM, c.version = DBRPC_VERS;
        char path[64];
        std::snprintf(path, sizeof path, "recordd.%d", static_cast<int>(getpid()));
        c.register_path = path;
        c.stats = &dbrpc_stats_callbacks;
        c.dispatch = dbrpc_serve_call, c.on_client = on_client, c.on_idle = on_idle;
        c.msgs = {msgs(), MSG_ACCEPT, -1, -1, MSG_LISTEN, MSG_HANDLE_FD, MSG_HANDLE_FDSET,
                  MSG_SCHED, -1, MSG_IDLE};
        c.one_client = true, c.any_conn_proc = 351, c.answer_oversize = true;
        c.connect_timer = !g_debug, c.connect_seconds = svr_frame_seconds_setting("RECORDD_CONNECT_TIMEOUT", 60);
        c.write_wait_seconds = svr_frame_seconds_setting("RECORDD_WRITE_WAIT", 30);
        c.max_call_bytes = DBRPC_MAX_CALL_BYTES;
        c.allow_env = "RECORDD_ALLOW_HOSTS";
        if (svr_frame_start(c, handle, sockets, &count, by_hand) != 0) {
            g_exit_status = 1;
            return;
        }
        // Has to wait until here in a start by hand, since sockets[0] has no port before
        // svr_frame_start.
        if (by_hand) set_server_addr(sockets[0]);
        g_handle = handle;
        // Stays in the event loop until it is shut down, for example by dbrpc_dispatch when
        // arguments can't be released.
        rt_run();
        if (svr_frame_exit_status() != 0) g_exit_status = 1;
    });
    if (raised) {
        pfm_enable();
        // The lifeline's end is a normal stop; any other raise is a failure.
        if (raised != PFM_STATUS_INTERRUPT) g_exit_status = 1;
    } else if (g_exit_status != 0 && !dbrpc_free_failed()) {
        return g_exit_status;  // a start-up failure: nothing to shut down
    }
    // A failed release ends the loop without a raise, so its status is set here; unlike a start-up
    // failure it still goes through the clean-up below.
    if (dbrpc_free_failed()) g_exit_status = 1;
    shut_down_client();
    svr_frame_report_idle(1);
    if (g_handle) hubd_free_handle(g_handle);
    g_handle = nullptr;
    imsg_drain_pipes();
    return g_exit_status;
}

}  // namespace

int recordd_main(int argc, char **argv) { return serve(argc, argv); }

// ---- statistics callbacks ----

const svrstats_callbacks_t dbrpc_stats_callbacks = {
    3, dbrpc_stats_transport_info, dbrpc_stats_db_stats, dbrpc_stats_client_info,
    svr_frame_mark_transport, nullptr, dbrpc_stats_debug,
};

// The answer is a flat list of key and value words, and count is the number of words, not of
// pairs. Two pairs go out in any case; IPv4 adds two, making 8 words, and IPv6 adds five, making
// 14, which fills w exactly. A further pair needs a larger array.
int32_t dbrpc_stats_transport_info(stg_area_t *area, int32_t *count, void **out) {
    uint32_t w[14];
    int n = 0;
    w[n++] = 0, w[n++] = DBRPC_PROGRAM;
    w[n++] = 6, w[n++] = static_cast<uint32_t>(sysconf(_SC_CLK_TCK));
    sa_family_t family;
    // Copied out because a plain byte array has no alignment guarantee for a direct read through a
    // sockaddr pointer.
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
    // A failure is printed and answered as an empty list with status 0, not passed on as an error.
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
        // The texts are copied into the caller's area because the blocks they come from are freed
        // below.
        r.vob_pname = stg_area_strdup(area, b.vob_pname);
        r.client = stg_area_strdup(area, b.stats_client);
        r.ticks = static_cast<uint32_t>(sysconf(_SC_CLK_TCK));
        // The groups are copied as raw bytes between different types, so a change in the size of
        // either side has to stop the build.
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

// The name is not copied: the record points at dbrpc_client_name itself and is good only until
// on_idle or another open frees it. The uuid stays zero.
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

// The kind is ignored, and the library's status is returned as it is, where the other callbacks
// return 0.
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

int dbrpc_num_clients() { return svr_frame_num_clients(); }

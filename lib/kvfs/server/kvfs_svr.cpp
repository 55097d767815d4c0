// xferd: start-up, configuration, the accept path, connection and
// transfer counts, the idle exit.
#include "lib/kvfs/server/kvfs_svr.h"

#include <fcntl.h>
#include <getopt.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "lib/kvfs/client/kvfs_sockutl.h"
#include "lib/kvfs/client/kvfs_xdr.h"
#include "lib/db/api/db_version.h"
#include "lib/hubd/client/svr_frame.h"
#include "lib/ks/credutl_peer.h"
#include "lib/ks/imsg.h"
#include "lib/ks/imsg_log.h"
#include "lib/ks/ks_env.h"
#include "lib/ks/ntregy.h"
#include "lib/ks/pfm.h"
#include "lib/ks/rt.h"
#include "lib/ks/server_id_nt.h"
#include "lib/ks/svc.h"
#include "lib/ks/strutl.h"
#include "lib/ks/sysutl.h"
#include "lib/tbs/tbs_product.h"
#include "lib/vob/handle/map_modes.h"
#include "lib/vob/api/vob_ob.h"
#include "lib/kvfs/poold/vobsvr_conf.h"
#include "lib/kvfs/poold/vobsvr_files.h"
#include "lib/kvfs/poold/vobsvr_poolmap.h"

namespace {

// Start-up runs in a fixed order: broker sockets, options, the kind of storage directory, the
// identity, then start_service, which hooks the listening sockets and the RPC descriptor set into
// the event loop. After that kvfs_svr_accept adds connections and kvfs_svr_fdset recounts them
// once requests have run. Connections and transfers form one total: at zero the broker hears that
// the server is idle and a timer is armed, and a new connection cancels it. When the timer fires
// the loop stops and serve takes the exit path. These steps share the state g without a lock.
enum : int {
    M_CREATE = 4,
    M_REGISTER = 5,
    M_USAGE = 6,
    M_RUNNING = 7,
    M_EXITING = 8,
    M_HANDLER = 18,
    M_INVALID_STG = 41,
    M_BUSY = 45,
};

const imsg_msg_table_t *msgs() { return _kvfs_msg_table_adr(); }
const imsg_msg_table_t *tbs() { return _tbs_cmsg_tbs_msg_table_adr(); }
const char kSource[] = "kvfs_svr.cpp";
constexpr int RT_READ = 0;

kvfs_svr_state_t g;

int total() { return g.num_conn + g.num_xfers; }

void idle_fired(void *) {
    // The event has already fired, so its pointer is dropped first; a later cancel_idle or
    // schedule_idle must not unschedule it again.
    g.idle_timer = nullptr;
    kvfs_svr_trace("No activity for %u seconds, going down! IDLE: %d+%d\n", unsigned(g.idle_seconds),
                   g.num_conn, g.num_xfers);
    rt_shutdown();
}

void schedule_idle() {
    // A pending timer is replaced, not kept, so at most one exists and the countdown starts afresh
    // from this call.
    if (g.idle_timer) rt_unsched(g.idle_timer);
    g.idle_timer = rt_sched(idle_fired, nullptr, g.idle_seconds, 0);
}

void cancel_idle() {
    if (g.idle_timer) rt_unsched(g.idle_timer);
    g.idle_timer = nullptr;
}

void report_idle(int exiting) {
    if (g.hubd) hubd_server_idle(g.hubd, exiting);
}

// One configuration file's keys; *configured takes KvfsMaxConnections.
void conf_file(kvfs_svr_state_t &s, const char *path, int *configured) {
    // A view has no second configuration file and passes null here; a file that cannot be opened
    // is skipped the same way and leaves the settings as they were.
    if (!path) return;
    std::ifstream in(path, std::ios::binary);
    if (!in) return;
    std::stringstream text;
    text << in.rdbuf();
    const vobsvr_conf_pairs_t pairs = vobsvr_conf_parse(text.str());
    for (const auto &[key, value] : pairs) {
        auto is = [&key = key](const char *k) { return strcasecmp(key.c_str(), k) == 0; };
        bool taken = false;
        if (is("KvfsMaxConnections")) {
            taken = true;
            // atol turns text that is no number into 0, which leaves the earlier value in place.
            // The cap comes before the narrowing to int: 5000000000 becomes 2147483647 instead of
            // wrapping.
            long v = std::atol(value.c_str());
            if (v > 0) *configured = int(std::min<long>(v, INT32_MAX));
        } else if (is("KvfsServer")) {
            taken = true;
            // A value other than yes or no changes nothing, so a setting from the registry or an
            // earlier file stands, though the key is still traced as taken.
            if (strcasecmp(value.c_str(), "yes") == 0) s.disabled = false;
            else if (strcasecmp(value.c_str(), "no") == 0) s.disabled = true;
        } else if (is("KvfsDataTimeout")) {
            taken = true;
            s.data_timeout = std::atol(value.c_str());
        } else if (is("KvfsBufferSize") && s.unshared) {
            taken = true;
            s.buffer = std::atoi(value.c_str());
        }
        if (taken) kvfs_svr_trace("%s: %s=%s\n", path, key.c_str(), value.c_str());
    }
}

// ---- start-up ----

int usage(const char *name) {
    imsg_print(IMSG_TYPE_ERROR, msgs(), M_USAGE, name);
    return 1;
}

bool parse(int argc, char **argv) {
    // "xferd /stg -1" becomes "xferd -1 /stg". In "xferd /stg -d 3" the last argument is "3", so
    // nothing is swapped; getopt then stops at the path, because of the leading "+", and the three
    // arguments left over give the usage.
    if (argc >= 3 && argv[argc - 1][0] == '-') std::swap(argv[1], argv[argc - 1]);
    opterr = 0;
    optind = 1;
    for (int c; (c = getopt(argc, argv, "+1d:")) != -1;) {
        switch (c) {
        case '1': g.unshared = true; break;
        // Level 0 is stored as 1, because g.debug == 0 means that -d was not given. The range is
        // checked on the long, before the value is narrowed to int.
        case 'd':
            // A level is a decimal number; anything else is the usage.
            if (long v = 0; strutl_strtol(optarg, 10, &v) != 0 || v < INT_MIN || v > INT_MAX) return false;
            else g.debug = v == 0 ? 1 : int(v);
            break;
        default: return false;
        }
    }
    if (argc - optind != 1) return false;
    g.path = argv[optind];
    return true;
}

// The storage directory's kind and uuid: false after message 41.
bool identify() {
    map_set_server();
    vobinfo_t *v = nullptr;
    // The VOB test comes first and decides: if it succeeds but the replica uuid cannot be read,
    // the view test is not tried and message 41 follows.
    if (vob_ob_stg_pname_to_vobh(g.path.c_str(), 1, &v) == 0 && v) {
        g.kind = KVFS_STG_VOB;
        g.vobh = v;
        if (vob_ob_get_replica_uuid(v, &g.uuid) == 0) return true;
    } else if (view_get_uuid_from_pname(g.path.c_str(), &g.uuid) == 0) {
        g.kind = KVFS_STG_VIEW;
        return true;
    }
    imsg_print(IMSG_TYPE_ERROR, msgs(), M_INVALID_STG, g.path.c_str());
    return false;
}

void enable_traces() {
    if (!g.debug) return;
    // The environment's verbosity is raised, not lowered: with a setting below 4, -d 2 gives 4 and
    // -d 6 gives 6. Level 4 is the least at which kvfs_svr_trace prints.
    if (imsg_get_verbosity_ev() < 4) imsg_set_trace_verbosity(std::max(4, g.debug));
    size_t set = 0;
    // Called without a buffer, just to learn whether the variable is set; the default subsystems
    // must not replace a choice made in the environment.
    ks_getenv("TRACE_SUBSYS", nullptr, 0, &set);
    if (!set) imsg_set_trace_subsys("kvfs:kvfs/rpc:kvfs/xfer");
}

// Starts the service: false after its message.
bool start_service(bool by_hand) {
    g.num_conn = 0;
    // A VOB's pool maps, as poold loads them: containers of a mapped pool
    // are served below its mapped root.
    if (g.kind == KVFS_STG_VOB && vobsvr_poolmaps_load(g.uuid) != 0) return false;
    if (tbs_status_t st = hubd_get_handle(nullptr, &g.hubd); st != 0) {
        imsg_print_shared(IMSG_TYPE_ERROR, "kvfs", tbs(), 46, "hubd_get_handle", tbs_strerror(st));
        return false;
    }
    if (by_hand) {
        // The count goes in as the capacity of g.sockets and comes back as the number of sockets
        // opened, so it must not exceed the array's 16 entries.
        g.nsockets = 16;
        if (kvfs_sockutl_listen(g.sockets, &g.nsockets, g.program) != 0) {
            imsg_print_shared(IMSG_TYPE_ERROR, "kvfs/rpc", msgs(), M_CREATE);
            return false;
        }
    }
    // One socket without a handler fails the whole start, so the server does not register an
    // address on which it would not answer.
    for (int i = 0; i < g.nsockets; ++i)
        if (!rt_handle_fd(RT_READ, kvfs_svr_accept, g.sockets[i].fd, nullptr)) {
            imsg_print(IMSG_TYPE_ERROR, msgs(), M_HANDLER);
            hubd_print_socket_info(&g.sockets[i]);
            return false;
        }
    // Replies that waited for their peer come back through the same handler.
    ks_svc_set_output_hook(kvfs_svr_fdset, nullptr);
    if (!rt_handle_fd_set(RT_READ, kvfs_svr_fdset, &ks_svc_fdset, nullptr)) {
        imsg_print(IMSG_TYPE_ERROR, msgs(), M_HANDLER);
        return false;
    }
    // Registration comes after the handlers, so a failure to install one returns before the broker
    // has been given this server.
    hubd_rpc_trait_t trait{g.program, KVFS_VERS, HUBD_PROTOCOL_TCP};
    if (hubd_register_server(g.hubd, &trait, &g.uuid, g.path.c_str(), g.sockets, g.nsockets) != 0) {
        imsg_print_shared(IMSG_TYPE_ERROR, "kvfs/rpc", msgs(), M_REGISTER);
        return false;
    }
    report_idle(0);
    kvfs_svr_trace("Start! IDLE: %d+%d\n", g.num_conn, g.num_xfers);
    char host_conf[1024] = "";
    tbs_product_host_config_dir(host_conf, KVFS_CONF);
    const std::string stg_conf = g.path + "/" + VOBSVR_CONF;
    // g.kind and g.unshared must be settled by now: the first decides whether the storage
    // directory's file is read, the second whether KvfsBufferSize counts.
    kvfs_svr_configure(g, host_conf, g.kind == KVFS_STG_VOB ? stg_conf.c_str() : nullptr,
                       sysutl_get_max_fds());
    kvfs_svr_trace("%s: %d concurrent transfers will be allowed.\n", g.unshared ? "Unshared" : "Shared",
                   g.max_xfers);
    return true;
}

// Stopping the loop, not the process, lets rt_run return, so serve still reports idle to the
// broker and drains its messages.
void on_interrupt(int) { rt_shutdown(); }

int finish(int status) {
    if (g.debug || status) imsg_print(IMSG_TYPE_OUTPUT, msgs(), M_EXITING, status);
    // The pipes are drained after the exit message has been printed, so that message is included.
    imsg_drain_pipes();
    return status;
}

int serve(int argc, char **argv) {
    hubd_common_server_init(argc, argv, nullptr);
    if (argc > 1 && is_version_query(argv[1])) {
        print_version_line("xferd");
        return 0;
    }
    // Both the capacity of g.sockets on the way in and the number of sockets taken over on the way
    // out.
    int count = 16;
    tbs_status_t st = hubd_server_get_sockets(&argc, argv, g.sockets, &count);
    if (st == 1001) return 1;
    // "Not found" is the ordinary case of a start by hand: nsockets stays 0, and start_service
    // then opens its own listening sockets. Other failures stop the process here.
    PFM_ASSERT(st == 0 || st == TBS_ST_NOT_FOUND, kSource);
    g.nsockets = st == 0 ? count : 0;
    if (g.nsockets > 0) PFM_ASSERT(g.sockets[0].protocol == HUBD_PROTOCOL_TCP, kSource);
    const char *name = argv[0];
    if (const char *s = std::strrchr(name, '/')) name = s + 1;
    if (!parse(argc, argv)) return usage(name);
    // The program number must be set before start_service, which listens and registers under it.
    // The buffer is a default that KvfsBufferSize may still replace.
    if (g.unshared) {
        g.program = KVFS_PROG_UNSHARED;
        g.buffer = KVFS_UNSHARED_BUFFER;
    }
    g.idle_seconds = svr_frame_seconds_setting("XFERD_IDLE_SECONDS", 58);
    enable_traces();
    if (!identify()) return 1;
    if (sysutl_initialize_umask(0, 0) != 0) {
        imsg_print(IMSG_TYPE_ERROR, tbs(), 46, "sysutl_initialize_umask", std::strerror(errno));
        return 1;
    }
    // Level 1, which "-d 0" also gives, leaves the output where it is; other levels, and a start
    // without -d, go to the log file.
    if (g.debug != 1) hubd_setup_server_log_file("kvfs_log");
    // From here "." is the storage directory. The ids, the owner and g.root below are all taken
    // from ".", so this chdir has to come first.
    if (chdir(g.path.c_str()) != 0 || server_establish_identity_substituted() != 0 ||
        server_get_ids(".", &g.ids) != 0) {
        imsg_print(IMSG_TYPE_ERROR, msgs(), M_INVALID_STG, g.path.c_str());
        return 1;
    }
    struct stat sb {};
    if (stat(".", &sb) == 0) g.owner_uid = sb.st_uid;
    // O_PATH gives a descriptor that names the directory without opening it for reading; it serves
    // as the base for lookups relative to it and is not inherited across exec.
    g.root = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (g.root < 0) {
        imsg_print(IMSG_TYPE_ERROR, msgs(), M_INVALID_STG, g.path.c_str());
        return 1;
    }
    vobsvr_files_config_t files;
    files.root = g.root;
    // stg_path and ids point into g, which lasts as long as the process. g.path must not be
    // reassigned after this, or the pointer would dangle.
    files.stg_path = g.path.c_str();
    files.ids = &g.ids;
    files.owner_uid = g.owner_uid;
    vobsvr_files_configure(files);
    pfm_signal(SIGINT, on_interrupt);
    int status = 0;
    bool serving = false;
    // An exception raised during start-up comes back as a non-zero status instead of ending the
    // process, and reaches the same clean-up as one raised in the loop.
    int raised = pfm_guarded([&] { serving = start_service(g.nsockets == 0); });
    if (!raised && serving) {
        imsg_print(IMSG_TYPE_OUTPUT, msgs(), M_RUNNING);
        // Armed before the first connection, so a server that nobody contacts also ends after
        // idle_seconds.
        schedule_idle();
        raised = pfm_guarded([&] { rt_run(); });
    }
    if (raised) {
        pfm_enable();
        imsg_print(IMSG_TYPE_ERROR, tbs(), 46, "pfm_cleanup", tbs_strerror(raised));
        // An interrupt is an ordinary way to stop and exits with 0; another exception's status
        // becomes the exit status.
        status = raised == PFM_STATUS_INTERRUPT ? 0 : raised;
    }
    if (serving || raised) {
        report_idle(1);
        kvfs_svr_trace("Going down! IDLE: %d+%d\n", g.num_conn, g.num_xfers);
    }
    return finish(serving ? status : 0);
}

}  // namespace

kvfs_svr_state_t &kvfs_svr() { return g; }

tbs_status_t kvfs_get_handle(const char *, const tbs_uuid_t *, const char *, kvfs_handle_t **handle) {
    if (handle) *handle = nullptr;
    return 0;
}

void kvfs_free_handle(void *) {}

void kvfs_svr_trace(const char *format, ...) {
    // Two gates: -d must have been given, and the message library must have level 4 of "kvfs"
    // switched on, which enable_traces arranges.
    if (!g.debug || !imsg_should_trace("kvfs", 4)) return;
    va_list ap;
    va_start(ap, format);
    imsg_print_sharedv(IMSG_TYPE_TRACE, "kvfs", format, -1, ap);
    va_end(ap);
}

void kvfs_svr_configure(kvfs_svr_state_t &s, const char *host_conf, const char *stg_conf,
                        int sys_limit) {
    // With 1024 descriptors the limit is (1024 - 5) / 2 = 509. With 3 the division gives -1, which
    // is raised to 0. An unknown system limit counts as 1020.
    int limit = sys_limit == -1 ? 1020 : std::max(0, (sys_limit - 5) / 2);
    uint32_t v = 0;
    if (ntregy_get_param(NTREGY_DISABLE_KVFS_SERVER, sizeof v, &v, nullptr) == 0) {
        if (v) s.disabled = true;
        kvfs_svr_trace("DisableKvfsServer=%u\n", v);
    }
    v = 0;
    if (ntregy_get_param(NTREGY_KVFS_SERVER_MAX_CONNECTIONS, sizeof v, &v, nullptr) == 0) {
        // Read as signed: 0 or a value with the top bit set leaves the computed limit alone. A
        // positive value replaces it, even by a larger one.
        if (int32_t(v) > 0) limit = int(v);
        kvfs_svr_trace("KvfsServerMaxConnections=%u\n", v);
    }
    v = 0;
    if (ntregy_get_param(NTREGY_KVFS_SERVER_DATA_TIMEOUT, sizeof v, &v, nullptr) == 0) {
        // Unlike the maximum above, 0 is taken over here and not treated as "not set".
        s.data_timeout = v;
        kvfs_svr_trace("KvfsServerDataTimeout=%u\n", v);
    }
    kvfs_svr_trace("sys_max_xfers = %d\n", limit);
    // Both files write to this one variable, so a positive maximum in the storage directory's file
    // replaces the host's; 0 means that neither gave one.
    int configured = 0;
    conf_file(s, host_conf, &configured);
    conf_file(s, stg_conf, &configured);
    // The files can lower the limit but not raise it: with a limit of 509, a configured 200 gives
    // 200, while 900 or none gives 509.
    s.max_xfers = configured > 0 && configured < limit ? configured : limit;
}

tbs_status_t view_get_uuid_from_pname(const char *pname, tbs_uuid_t *uuid) {
    if (!pname || !uuid) return TBS_ST_INVALID_ARGUMENT;
    std::ifstream in(std::string(pname) + "/" + KVFS_VIEW_UUID_FILE);
    std::string word;
    // The first word of the file counts and the rest is ignored. A word too long for a uuid's text
    // is refused before it is parsed.
    if (!in || !(in >> word) || word.size() >= TBS_UUID_STR_SIZE) return TBS_ST_NOT_FOUND;
    // Parsed into a local first, so the caller's uuid is left untouched when the text is
    // malformed.
    tbs_uuid_t u{};
    if (tbs_str_to_uuid(word.c_str(), &u) != 0) return TBS_ST_NOT_FOUND;
    *uuid = u;
    return 0;
}

// ---- connections ----

void kvfs_svr_load_figure(const char *trace_format, const char *extra) {
    if (g.unshared) return;
    hubd_sched_figures_t f{total(), 0};
    if (g.hubd) hubd_sched_info(g.hubd, &g.uuid, &f);
    // The format must hold a third conversion, %s, exactly when extra is not null. An empty string
    // counts as given, which is how kvfs_svr_fdset passes "no remark".
    if (extra)
        kvfs_svr_trace(trace_format, g.num_conn, g.num_xfers, extra);
    else
        kvfs_svr_trace(trace_format, g.num_conn, g.num_xfers);
}

void kvfs_svr_activity_ended(const char *idle_trace, const char *busy_trace) {
    // The caller must have lowered its count before calling, since the total is read here. Both
    // formats take two %d, connections and then transfers.
    if (total() == 0) {
        report_idle(0);
        kvfs_svr_trace(idle_trace, g.num_conn, g.num_xfers);
        schedule_idle();
    } else {
        kvfs_svr_load_figure(busy_trace, nullptr);
    }
}

void kvfs_svr_accept(int fd, void *) {
    int sock = kvfs_sockutl_accept(fd);
    if (sock < 0) {
        // A listening socket that fails ends the server, but not under a running transfer.
        if (g.num_xfers == 0) rt_shutdown();
        return;
    }
    if (g.unshared && total() > 0) {
        imsg_print_shared(IMSG_TYPE_ERROR, "kvfs", msgs(), M_BUSY);
        kvfs_sockutl_close(sock);
        return;
    }
    // Up to here a failure closes sock directly; once the transport exists it holds the socket,
    // and later failures destroy the transport instead.
    ks_xprt_t *x = ks_svcfd_create(sock, 0, 0);
    if (!x) {
        imsg_print_shared(IMSG_TYPE_ERROR, "kvfs/rpc", msgs(), M_CREATE);
        kvfs_sockutl_close(sock);
        if (g.num_xfers == 0) rt_shutdown();
        return;
    }
    // A peer the kernel cannot name (its socket already closed) is never
    // served.
    if (credutl_transport_peer(x).kind == KS_PEER_UNKNOWN) {
        ks_svc_destroy(x);
        return;
    }
    uint32_t most = 64u << 10;
    ks_svc_control(x, KS_SVCSET_NONBLOCK, &most);
    // A reply to a peer that does not read waits at most this long.
    int wait_ms = svr_frame_seconds_setting("XFERD_WRITE_WAIT", 2) * 1000;
    // The setting is in seconds and the control takes milliseconds: the default of 2 becomes 2000.
    ks_svc_control(x, KS_SVCSET_WRITEWAIT, &wait_ms);
    // The descriptor must also have landed in ks_svc_fdset, since that is the set the loop
    // watches: a connection missing from it would be counted but its requests would not be seen.
    if (!ks_svc_register(x, g.program, KVFS_VERS, kvfs_svr_dispatch, 0) ||
        !ks_fd_isset(sock, &ks_svc_fdset)) {
        imsg_print_shared(IMSG_TYPE_ERROR, "kvfs/rpc", msgs(), M_REGISTER);
        ks_svc_destroy(x);
        if (g.num_xfers == 0) rt_shutdown();
        return;
    }
    // Counted after the last check that can fail, so the early returns above have nothing to take
    // back.
    ++g.num_conn;
    // A total of 1 marks the change from idle to busy, which the broker is told once; later
    // connections send just the load figure.
    if (total() == 1) {
        if (g.hubd) hubd_server_busy(g.hubd, &g.uuid);
        kvfs_svr_trace("Wake! Open, BUSY: %d+%d\n", g.num_conn, g.num_xfers);
    }
    cancel_idle();
    kvfs_svr_load_figure("Open, BUSY: %d+%d\n", nullptr);
}

void kvfs_svr_fdset(ks_fd_set *ready, void *) {
    // Taken before the requests run, because they can close connections or start transfers and so
    // change both counts.
    int before = total();
    ks_svc_getreqset(ready);
    // Connections taken out for a transfer whose start has not run yet
    // still count as connections until it does.
    g.num_conn = int(ks_svc_fdset.fd_count + ks_svc_output_fdset.fd_count) + g.starting;
    // num_conn was recomputed, not adjusted: 2 connections waiting for requests, 1 waiting to send
    // its reply and 1 about to start a transfer make 4.
    int now = total();
    if (now == 0) {
        report_idle(0);
        kvfs_svr_trace("IDLE: %d+%d\n", g.num_conn, g.num_xfers);
        schedule_idle();
    } else if (now != before) {
        kvfs_svr_load_figure("Still BUSY: %d+%d%s\n", now < before ? " (Lost)" : "");
    }
}

int xferd_main(int argc, char **argv) { return serve(argc, argv); }

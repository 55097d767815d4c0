// objectd's start-up, call entry and shutdown over the shared frame.
#include "lib/vob/api/vobrpc_c_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "include/tbs_status.h"
#include "lib/db/api/db1_util.h"
#include "lib/db/api/db_version.h"
#include "lib/hubd/client/hubd.h"
#include "lib/ks/fileutl.h"
#include "lib/ks/imsg_log.h"
#include "lib/ks/pfm.h"
#include "lib/ks/rt.h"
#include "lib/ks/server_id_nt.h"
#include "lib/ks/svc.h"
#include "lib/ks/sysutl.h"
#include "lib/ks/xdr.h"
#include "lib/hubd/client/svr_frame.h"
#include "lib/vob/handle/map_modes.h"
#include "lib/vob/handle/map_stg.h"
#include "lib/vob/api/vob_ob.h"
#include "lib/vob/api/vobrpc_dispatch.h"
#include "lib/vob/api/vobrpc_handles.h"
#include "lib/vob/api/vobrpc_stats.h"

namespace {

// Starts objectd, serves calls and shuts it down. serve checks the arguments, the inherited
// sockets and the storage directory in turn, and then hands a configuration to the shared server
// frame and enters the run loop. The frame gets vobrpc_svc_call as its dispatch callback, which is
// how calls reach the dispatcher. Everything from the hub handle on runs under pfm_guarded, so
// that a raise still leads to the shutdown steps.
const imsg_msg_table_t *msgs() { return _vobrpc_vob_msg_table_adr(); }
const imsg_msg_table_t *tbs() { return _tbs_cmsg_tbs_msg_table_adr(); }

int usage() {
    imsg_print(IMSG_TYPE_ERROR, msgs(), VOBRPC_MSG_USAGE);
    return 1;
}

// The two db calls are a pair around the dispatch, so a return added between them would leave the
// call open in the database layer.
void vobrpc_svc_call(ks_svc_req_t *rq, ks_xprt_t *xprt) {
    db_start_handle_rpc();
    vobrpc_dispatch(rq, xprt);
    db_end_handle_rpc();
}

// The options ("d") and the one operand; false: the usage message.
bool parse(int argc, char **argv, bool *debug, const char **path) {
    int i = 1;
    // A lone "-" does not count as an option: it ends the loop and is taken as the operand.
    for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; ++i) {
        // "--" is skipped and ends the options, so that a path beginning with a dash can follow.
        if (std::strcmp(argv[i], "--") == 0) {
            ++i;
            break;
        }
        // Letters may be grouped, so "-dd" means the same as "-d", while "-dx" is refused.
        for (const char *c = argv[i] + 1; *c; ++c) {
            if (*c != 'd') return false;
            *debug = true;
        }
    }
    // Exactly one operand must remain. For "objectd -d /store" i is 2 and argc - i is 1; without
    // the path it is 0 and the usage message follows.
    if (argc - i != 1) return false;
    *path = argv[i];
    return true;
}

int serve(int argc, char **argv) {
    char name[1024] = "";
    hubd_common_server_init(argc, argv, name);
    // Answered before the sockets and the path are looked at, so a version query needs neither.
    if (argc > 1 && is_version_query(argv[1])) {
        print_version_line("objectd");
        return 0;
    }
    hubd_server_socket_t sockets[16];
    int count = 16;
    // argc goes in by address, so parse below must run after this call and use the value it
    // leaves.
    tbs_status_t st = hubd_server_get_sockets(&argc, argv, sockets, &count);
    if (st == 0) {
        for (int i = 0; i < count; ++i)
            PFM_ASSERT(sockets[i].protocol == HUBD_PROTOCOL_TCP, "vobrpc_c_server.cpp");
    } else if (st == 1002) {
        // Status 1002 is not an error here: start-up goes on with no sockets, and svr_frame_start
        // is told so by its last argument.
        count = 0;
    } else {
        return 1;
    }
    bool debug = false;
    const char *path = nullptr;
    if (!parse(argc, argv, &debug, &path)) return usage();
    if (sysutl_initialize_umask(1, 2) != 0) {
        imsg_print(IMSG_TYPE_ERROR, tbs(), 46, "sysutl_initialize_umask()", std::strerror(errno));
        return 1;
    }
    if (!debug) hubd_setup_server_log_file("objectd_log");
    if (chdir(path) != 0) {
        imsg_print(IMSG_TYPE_ERROR, tbs(), 18, path, std::strerror(errno));
        return 1;
    }
    if (server_establish_identity_substituted() != 0) return 1;
    if (fileutl_is_softmnt(path)) {
        imsg_print_shared(IMSG_TYPE_ERROR, "vob", tbs(), 135, path);
        return 1;
    }
    // The directory is entered: "." is the storage directory even when the
    // path is relative.
    char recorded[1024] = "";
    if (server_validate_hostname(".", recorded) < 0) {
        imsg_print_shared(IMSG_TYPE_ERROR, "vob", tbs(), 134, "vob", path, recorded,
                          sysutl_myhostname(), "vob");
        return 1;
    }
    tbs_uuid_t replica{};
    tbs_oid_t vob{};
    if (map_stg_pname_to_replica_uuid(".", &replica) != 0) return 1;
    // The id is not used further on; reading it makes start-up fail if the directory does not
    // yield one.
    if (map_stg_pname_to_vob_uuid(".", &vob) != 0) return 1;
    map_set_server();
    vobrpc_install_hooks();
    vobrpc_stats_setup(name, debug);

    hubd_handle_t *handle = nullptr;
    int status = 0;
    // The body returns nothing, so a failed start is reported through status, while raised tells
    // whether a raise ended it.
    int raised = pfm_guarded([&] {
        tbs_status_t hs = hubd_get_handle(nullptr, &handle);
        if (hs != 0) {
            imsg_print(IMSG_TYPE_ERROR, msgs(), VOBRPC_MSG_GET_HANDLE, tbs_strerror(hs));
            status = 1;
            return;
        }
        svr_frame_config_t c;
        c.program = VOBRPC_PROGRAM, c.version = VOBRPC_VERSION;
        c.uuid = replica;
        // The path as given on the command line, not the "." used for the checks above.
        c.register_path = path;
        c.stats = &vobrpc_stats_callbacks;
        c.dispatch = vobrpc_svc_call;
        c.on_close = vobrpc_forget_client;
        c.msgs = {msgs(), VOBRPC_MSG_ACCEPT, VOBRPC_MSG_CREATE_FD, VOBRPC_MSG_REGISTER,
                  VOBRPC_MSG_LISTEN, VOBRPC_MSG_HANDLE_FD, VOBRPC_MSG_HANDLE_FDSET,
                  VOBRPC_MSG_SCHED_CONNECT, VOBRPC_MSG_SCHED_UPDATE, -1};
        c.load_reports = true, c.stats_failure_stops = true;
        c.connect_seconds = svr_frame_seconds_setting("OBJECTD_CONNECT_TIMEOUT", 60);
        c.sched_seconds = svr_frame_seconds_setting("OBJECTD_SCHED_INTERVAL", 10);
        c.write_wait_seconds = svr_frame_seconds_setting("OBJECTD_WRITE_WAIT", 30);
        c.max_call_bytes = VOBRPC_MAX_CALL_BYTES;
        c.answer_oversize = true;
        c.allow_env = "OBJECTD_ALLOW_HOSTS";
        pfm_signal(SIGINT, vobrpc_stats_on_sigint);
        if (svr_frame_start(c, handle, sockets, &count, count == 0) != 0) {
            status = 1;
            return;
        }
        if (debug) vobrpc_stats_timer(nullptr);
        rt_run();
    });
    if (raised) pfm_enable();
    // A start that failed without a raise returns here and skips the shutdown steps below; a raise
    // goes on to them whatever status holds.
    if (status != 0 && !raised) return status;
    // The shutdown steps, after a raise too (the lifeline's): the cursors
    // clients left open are closed and the handles destroyed.
    if (pfm_guarded([] { vobrpc_destroy_known_vobhs(); })) pfm_enable();
    svr_frame_report_idle(1);
    // Still null if a raise came before hubd_get_handle had set it.
    if (handle) hubd_free_handle(handle);
    imsg_drain_pipes();
    // After a shutdown the exit status comes from the frame and not from the local status.
    return svr_frame_exit_status();
}

}  // namespace

int objectd_main(int argc, char **argv) { return serve(argc, argv); }

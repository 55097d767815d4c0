// A server of the broker tests, built on the start-up functions the
// system's servers use.  Started by the stand-in broker it takes the
// passed sockets; started by hand it makes, registers and reports its own.
// What it sees goes to standard output, one line each:
//   start <status> argc <n> sockets <count> [<fd>,<tcp|udp>...]
//   listening <port>             (by hand: the stream socket's port)
//   unwound <status>             (the lifeline closed)
//   exit
// Procedures of program 0x20000600 version 1: 1 echo (a string), 2 exit.
//   test_server [-d] [pathname]
#include "lib/hubd/client/hubd.h"
#include "lib/ks/pfm.h"
#include "lib/ks/rt.h"
#include "lib/ks/svc.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr uint32_t PROG = 0x20000600, VERS = 1;
bool g_by_hand = false, g_busy = false;

void say(const std::string &s) {
    std::printf("%s\n", s.c_str());
    std::fflush(stdout);
}

void dispatch(ks_svc_req_t *rq, ks_xprt_t *xprt) {
    if (g_by_hand && !g_busy && rq->rq_proc != 0) {
        g_busy = true;
        hubd_server_busy(nullptr, &TBS_UUID_NULL);
    }
    switch (rq->rq_proc) {
    case 0: ks_svc_sendreply(xprt, ks_xdrproc<xdr_void>, nullptr); return;
    case 1: {
        char *s = nullptr;
        if (!ks_svc_getargs(xprt, ks_xdrproc<xdr_wrapstring>, &s)) {
            ks_svcerr_decode(xprt);
            return;
        }
        ks_svc_sendreply(xprt, ks_xdrproc<xdr_wrapstring>, &s);
        ks_svc_freeargs(xprt, ks_xdrproc<xdr_wrapstring>, &s);
        return;
    }
    case 2:
        ks_svc_sendreply(xprt, ks_xdrproc<xdr_void>, nullptr);
        rt_shutdown();
        return;
    }
    ks_svcerr_noproc(xprt);
}

void on_requests(ks_fd_set *ready, void *) { ks_svc_getreqset(ready); }

}  // namespace

int main(int argc, char **argv) {
    hubd_common_server_init(argc, argv, nullptr);
    hubd_server_socket_t sockets[16];
    int count = 16;
    tbs_status_t st = hubd_server_get_sockets(&argc, argv, sockets, &count);
    std::string line = "start " + std::to_string(st) + " argc " + std::to_string(argc) +
                       " sockets " + std::to_string(st == 0 ? count : 0);
    for (int i = 0; st == 0 && i < count; ++i)
        line += " " + std::to_string(sockets[i].fd) + "," +
                hubd_protocol_names[sockets[i].protocol];
    say(line);
    if (st != 0 && st != 1002) return 1;
    const char *path = argc > 1 && std::strcmp(argv[argc - 1], "-d") != 0 ? argv[argc - 1] : "/srv";
    if (st == 1002) {
        g_by_hand = true;
        if (hubd_alloc_sockets(SOCK_STREAM, 0, PROG, sockets, &count) != 0) return 1;
        for (int i = 0; i < count; ++i) listen(sockets[i].fd, 1);
        say("listening " + std::to_string(ntohs(sockets[count - 1].addr.in4.sin_port)));
        hubd_rpc_trait_t trait{PROG, VERS, HUBD_PROTOCOL_TCP};
        if (hubd_register_server(nullptr, &trait, &TBS_UUID_NULL, path, sockets, count) != 0) return 1;
        hubd_server_idle(nullptr, 0);
    }
    for (int i = 0; i < count; ++i) {
        ks_xprt_t *x = sockets[i].protocol == HUBD_PROTOCOL_TCP ? ks_svctcp_create(sockets[i].fd, 0, 0)
                                                                : ks_svcudp_create(sockets[i].fd);
        if (!x || !ks_svc_register(x, PROG, VERS, dispatch, 0)) return 1;
    }
    rt_handle_fd_set(0, on_requests, &ks_svc_fdset, nullptr);
    int raised = pfm_guarded([] { rt_run(); });
    if (raised) {
        pfm_enable();
        say("unwound " + std::to_string(raised));
        return 0;
    }
    if (g_by_hand) hubd_server_idle(nullptr, 1);
    say("exit");
    return 0;
}

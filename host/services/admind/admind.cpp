// The stand-in administrative server's start, registration, event loop
// and script channel.
#include "host/services/admind/admind.h"

#include "platform/args.h"
#include "host/services/standin_loop.h"
#include "lib/hubd/client/hubd.h"
#include "lib/ks/rt.h"
#include "lib/ks/svc.h"
#include "lib/ks/sysutl.h"
#include "lib/vob/clients/adm_xdr.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

const char admind_usage[] =
    "usage: admind [-a address] [-b host] [-c]\n"
    "  -a address  loopback address to serve on (default 127.0.0.1)\n"
    "  -b host     host whose broker it registers with (default: the address)\n"
    "  -c          read script commands from standard input:\n"
    "                status PROC STATUS   replies of that status, every field absent\n"
    "                reply PROC HEX       replies of exactly these bytes\n"
    "                silent PROC | answer PROC   leave calls unanswered, or answer them\n"
    "                noproc PROC | proc PROC     answer PROC_UNAVAIL, or serve again\n"
    "                clear PROC           back to the built-in answer (none but 1 and 24)\n"
    "                calls [PROC]         calls received\n"
    "                quit\n"
    "It prints its port once the broker has registered it.\n";

bool admind_parse_args(int argc, char **argv, admind_options *o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool has_value = a == "-a" || a == "-b";
        if (has_value && i + 1 >= argc) return false;
        if (a == "-a") {
            o->address = argv[++i];
            addrinfo *res = nullptr;
            if (sysutl_host_addr_numeric(o->address.c_str(), &res) != 0) return false;
            freeaddrinfo(res);
        } else if (a == "-b") {
            o->broker = argv[++i];
        } else if (a == "-c") {
            o->script = true;
        } else {
            return false;
        }
    }
    if (o->broker.empty()) o->broker = o->address;
    return true;
}

namespace {

admind_state *g_state;

bool proc_of(std::istringstream &in, uint32_t *p) {
    unsigned long v = 0;
    if (!(in >> v) || v > UINT32_MAX) return false;
    *p = uint32_t(v);
    return true;
}

bool unhex(const std::string &h, std::vector<uint8_t> *out) {
    if (h.size() % 8 != 0) return false;  // whole XDR units
    out->clear();
    for (size_t i = 0; i < h.size(); i += 2) {
        unsigned b = 0;
        if (std::sscanf(h.c_str() + i, "%2x", &b) != 1) return false;
        out->push_back(uint8_t(b));
    }
    return true;
}

std::string answer(const std::string &line) { return g_state->script(line); }

// The administrative program on a listening TCP socket; null (after the
// message) when it cannot be served.
ks_xprt_t *serve(int fd) {
    ks_xprt_t *xprt = ks_svctcp_create(fd, 0, 0);
    // Connections read without blocking: a call left unanswered must not
    // hold the loop in a read of the next one.
    int most = 1 << 20;
    if (xprt) ks_svc_control(xprt, KS_SVCSET_CONNMAXREC, &most);
    if (!xprt || !ks_svc_register(xprt, ADMIN_PROGRAM, ADMIN_VERSION, admind_dispatch, 0)) {
        std::fprintf(stderr, "admind: cannot serve the administrative program\n");
        return nullptr;
    }
    return xprt;
}

}  // namespace

admind_state &admind_the_state() { return *g_state; }

std::string admind_state::script(const std::string &line) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd.empty() || cmd[0] == '#') return "";
    if (cmd == "quit") return "ok quit";
    uint32_t p = 0;
    if (cmd == "calls") {
        if (proc_of(in, &p)) return "ok " + std::to_string(calls[p]);
        std::ostringstream out;
        out << "ok";
        for (const auto &[n, c] : calls) out << " " << n << "=" << c;
        return out.str();
    }
    if (!proc_of(in, &p)) return "error bad procedure";
    if (cmd == "status") {
        int32_t st = 0;
        if (!(in >> st)) return "error bad status";
        replies.erase(p);
        statuses[p] = st;
    } else if (cmd == "reply") {
        std::string hex;
        std::vector<uint8_t> bytes;
        if (!(in >> hex) || !unhex(hex, &bytes)) return "error bad reply";
        statuses.erase(p);
        replies[p] = bytes;
    } else if (cmd == "silent" || cmd == "answer") {
        silent[p] = cmd == "silent";
    } else if (cmd == "noproc" || cmd == "proc") {
        withheld[p] = cmd == "noproc";
    } else if (cmd == "clear") {
        statuses.erase(p);
        replies.erase(p);
        silent.erase(p);
        withheld.erase(p);
    } else {
        return "error unknown command " + cmd;
    }
    return "ok";
}

int admind_run(const admind_options &o) {
    int sig_fd = host_standin::block_signals();
    admind_state s;
    s.opt = o;
    g_state = &s;

    hubd_server_socket_t sock{};
    if (host_standin::open_socket(o.address, HUBD_PROTOCOL_TCP, &sock) < 0) {
        std::fprintf(stderr, "admind: cannot listen: %s\n", std::strerror(errno));
        return 1;
    }
    ks_xprt_t *xprt = serve(sock.fd);
    if (!xprt) return 1;
    hubd_rpc_trait_t trait{ADMIN_PROGRAM, ADMIN_VERSION, HUBD_PROTOCOL_TCP};
    if (host_standin::serve_registered("admind", o.address, o.broker, trait, &sock, sig_fd,
                                       o.script ? answer : nullptr) != 0)
        return 1;

    ks_svc_destroy(xprt);
    std::printf("admind: stopped\n");
    std::fflush(stdout);
    g_state = nullptr;
    return 0;
}

int admind_run_launched(const admind_options &o, const hubd_server_socket_t *sockets, int count) {
    int sig_fd = host_standin::block_signals();
    admind_state s;
    s.opt = o;
    g_state = &s;
    int served = 0;
    for (int i = 0; i < count; ++i)
        if (sockets[i].protocol == HUBD_PROTOCOL_TCP && serve(sockets[i].fd)) ++served;
    if (!served) return 1;
    std::printf("admind: serving %d socket(s) of the broker\n", served);
    std::fflush(stdout);
    host_standin::run(sig_fd, o.script ? answer : nullptr);
    g_state = nullptr;
    return 0;
}

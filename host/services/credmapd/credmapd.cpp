// The stand-in credential-mapping service's start, registration, event loop
// and script channel.
#include "host/services/credmapd/credmapd.h"

#include "platform/args.h"
#include "host/services/standin_loop.h"
#include "lib/hubd/client/hubd.h"
#include "lib/ks/rt.h"
#include "lib/ks/svc.h"
#include "lib/ks/sysutl.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

const char credmapd_usage[] =
    "usage: credmapd [-a address] [-b host] [-f accounts] [-A attributes] [-V version] [-c]\n"
    "  -a address     loopback address to serve on (default 127.0.0.1)\n"
    "  -b host        host whose broker it registers with (default: the address)\n"
    "  -f accounts    the remote account table\n"
    "  -A attributes  attributes of the contact reply (default 2: NT-type SIDs)\n"
    "  -V version     version of the contact reply (default 3)\n"
    "  -c             read script commands from standard input\n"
    "It prints its port once the broker has registered it.\n";

bool credmapd_parse_args(int argc, char **argv, credmapd_options *o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        long v = 0;
        bool has_value = a == "-a" || a == "-b" || a == "-f" || a == "-A" || a == "-V";
        if (has_value && i + 1 >= argc) return false;
        if (a == "-a") {
            o->address = argv[++i];
            addrinfo *res = nullptr;
            if (sysutl_host_addr_numeric(o->address.c_str(), &res) != 0) return false;
            freeaddrinfo(res);
        } else if (a == "-b") {
            o->broker = argv[++i];
        } else if (a == "-f") {
            o->accounts = argv[++i];
        } else if (a == "-A" || a == "-V") {
            if (!host_number_arg(argv[++i], 0, UINT32_MAX, &v)) return false;
            (a == "-A" ? o->attributes : o->version) = uint32_t(v);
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

credmapd_state *g_state;

unsigned long proc_of(std::istringstream &in) {
    unsigned long p = 0;
    in >> p;
    return p;
}

std::string answer(const std::string &line) { return g_state->script(line); }

}  // namespace

credmapd_state &credmapd_the_state() { return *g_state; }

credmapd_state::call_seen *credmapd_state::seen(uint32_t proc, int64_t uniquifier,
                                                uint32_t sequence) {
    for (call_seen &c : recent)
        if (c.proc == proc && c.uniquifier == uniquifier && c.sequence == sequence) return &c;
    if (recent.size() >= 256) recent.erase(recent.begin());
    recent.push_back({proc, uniquifier, sequence, false, false});
    return &recent.back();
}

std::string credmapd_state::script(const std::string &line) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd.empty() || cmd[0] == '#') return "";
    std::ostringstream out;
    if (cmd == "quit") return "ok quit";
    if (cmd == "silent") {
        // silent PROC [COUNT]: the next COUNT calls (default: all) go unanswered.
        uint32_t p = uint32_t(proc_of(in));
        long count = -1;
        if (!(in >> count)) count = -1;
        silent[p] = count;
    } else if (cmd == "answer") {
        silent[uint32_t(proc_of(in))] = 0;
    } else if (cmd == "status") {
        // status PROC STATUS [COUNT]: the status of the next COUNT replies.
        uint32_t p = uint32_t(proc_of(in));
        tbs_status_t st = 0;
        int count = 1;
        if (!(in >> st)) return "error bad status";
        if (!(in >> count)) count = 1;
        for (int i = 0; i < count; ++i) statuses[p].push_back(st);
    } else if (cmd == "nostatus") {
        statuses[uint32_t(proc_of(in))].clear();
    } else if (cmd == "noproc" || cmd == "proc") {
        withheld[uint32_t(proc_of(in))] = cmd == "noproc";
    } else if (cmd == "attributes" || cmd == "version") {
        unsigned long v = 0;
        if (!(in >> v)) return "error bad value";
        (cmd == "attributes" ? opt.attributes : opt.version) = uint32_t(v);
    } else if (cmd == "calls") {
        // calls [PROC]: calls received, answered or not.
        unsigned long p = 0;
        if (in >> p) return "ok " + std::to_string(calls[uint32_t(p)]);
        out << "ok";
        for (const auto &[n, c] : calls) out << " " << n << "=" << c;
        return out.str();
    } else {
        return "error unknown command " + cmd;
    }
    return "ok";
}

int credmapd_run(const credmapd_options &o) {
    int sig_fd = host_standin::block_signals();

    credmapd_state s;
    s.opt = o;
    int bad = 0;
    if (!o.accounts.empty() && !s.accounts.load(o.accounts, &bad)) {
        std::fprintf(stderr, "credmapd: cannot read %s (line %d)\n", o.accounts.c_str(), bad);
        return 1;
    }
    g_state = &s;

    hubd_server_socket_t sock{};
    if (host_standin::open_socket(o.address, HUBD_PROTOCOL_UDP, &sock) < 0) {
        std::fprintf(stderr, "credmapd: cannot listen: %s\n", std::strerror(errno));
        return 1;
    }
    ks_xprt_t *xprt = ks_svcudp_create(sock.fd);
    if (!xprt || !ks_svc_register(xprt, CREDMAP_PROGRAM, CREDMAP_VERSION, credmapd_dispatch, 0)) {
        std::fprintf(stderr, "credmapd: cannot serve the credential-mapping program\n");
        return 1;
    }
    hubd_rpc_trait_t trait{CREDMAP_PROGRAM, CREDMAP_VERSION, HUBD_PROTOCOL_UDP};
    if (host_standin::serve_registered("credmapd", o.address, o.broker, trait, &sock, sig_fd,
                                       o.script ? answer : nullptr) != 0)
        return 1;

    ks_svc_destroy(xprt);
    std::printf("credmapd: stopped\n");
    std::fflush(stdout);
    g_state = nullptr;
    return 0;
}

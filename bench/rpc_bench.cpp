// RPC and XDR benchmark against the installed libtirpc, in one run:
//   - TCP loopback, NULLPROC and a 64 KiB opaque echo, default buffer sizes;
//   - UDP loopback, NULLPROC;
//   each as the four pairs {libtirpc, ours} client x {libtirpc, ours} server;
//   - memory streams: encode and decode of 1 MiB of ints and of 10,000
//     short strings, ours against libtirpc's xdrmem.
// Every measurement runs 3 rounds, each running its contenders in interleaved
// slices so that the machine's load falls on all alike; the table shows
// medians and the ratios
// ours/libtirpc (server: libtirpc client to each server; client: each client
// to the libtirpc server; both: ours to ours against libtirpc to libtirpc).
//
//   rpc_bench [scale [row [pair]]]   (scale default 1; row: run just the rows
//       whose name holds this text; pair: just this pair, e.g. ours>ours;
//       run by hand on a quiet machine, not in CI)
//
// The two servers run in child processes started before anything else, our
// server on the event loop as the system's servers do.  On a virtual machine
// with idle processors a server whose processor halts between calls can stay
// in a far slower wake-up mode (tens of microseconds a call) for a whole run,
// whichever server it is; `taskset -c N rpc_bench` puts every process on one
// processor, so that wake-ups cost all contenders alike.  To profile one side:
//   valgrind --tool=callgrind --callgrind-out-file=cg.%p rpc_bench 1 "TCP NULL" "tirpc>ours"
// writes one file per process (the servers' on their SIGTERM at the end).
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "lib/ks/clnt.h"
#include "lib/ks/rt.h"
#include "lib/ks/svc.h"
#include "lib/ks/xdr.h"

#ifdef ORVO_BENCH_TIRPC
#include "bench/rpc_bench_tirpc.h"
#endif

namespace {

constexpr uint32_t PROG = 0x20000777, VERS = 1;
constexpr uint32_t ECHO_BYTES = 64 * 1024;
constexpr size_t INTS = 1024 * 1024 / 4;
constexpr size_t STRINGS = 10000;
constexpr int ROUNDS = 3;

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "rpc_bench: %s\n", what);
    std::exit(1);
}

// ---- our server ----

struct counted {
    char *p;
    uint32_t n;
};
int xdr_counted(ks_xdr_t *x, counted *c) { return xdr_bytes(x, &c->p, &c->n, ~0u); }

void dispatch(ks_svc_req_t *rq, ks_xprt_t *x) {
    switch (rq->rq_proc) {
    case 0: ks_svc_sendreply(x, ks_xdrproc<xdr_void>, nullptr); return;
    case 1: {
        counted c{nullptr, 0};
        if (ks_svc_getargs(x, ks_xdrproc<xdr_counted>, &c))
            ks_svc_sendreply(x, ks_xdrproc<xdr_counted>, &c);
        else
            ks_svcerr_decode(x);
        ks_svc_freeargs(x, ks_xdrproc<xdr_counted>, &c);
        return;
    }
    }
    ks_svcerr_noproc(x);
}

void serve_ready(ks_fd_set *ready, void *) { ks_svc_getreqset(ready); }

[[noreturn]] void serve_ours(int report_fd) {
    ks_xprt_t *t = ks_svctcp_create(-1, 0, 0);
    ks_xprt_t *u = ks_svcudp_create(-1);
    if (!t || !u || !ks_svc_register(t, PROG, VERS, dispatch, 0)) _exit(1);
    rt_handle_fd_set(0, serve_ready, &ks_svc_fdset, nullptr);
    uint16_t ports[2] = {t->xp_port, u->xp_port};
    if (write(report_fd, ports, sizeof ports) != sizeof ports) _exit(1);
    close(report_fd);
    rt_run();
    _exit(0);
}

struct server {
    pid_t pid;
    uint16_t tcp, udp;
};

server start(void (*serve)(int)) {
    int p[2];
    if (pipe(p) != 0) fail("pipe");
    pid_t pid = fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Ends by exit, so that a profiler run under it writes its data.
        signal(SIGTERM, [](int) { _exit(0); });
        close(p[0]);
        serve(p[1]);
    }
    close(p[1]);
    uint16_t ports[2];
    if (read(p[0], ports, sizeof ports) != sizeof ports) fail("a server did not start");
    close(p[0]);
    return {pid, ports[0], ports[1]};
}

void stop(const server &s) {
    kill(s.pid, SIGTERM);
    waitpid(s.pid, nullptr, 0);
}

// ---- clients ----

struct bench_client {
    std::function<bool()> null_call;
    std::function<bool(const char *, uint32_t)> echo;
    std::function<void()> destroy;
};

const timeval TOTAL = {25, 0};

bench_client ours_client(uint16_t port, bool tcp) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int sock = -1;
    ks_clnt_t *c = tcp ? ks_clnttcp_create(&a, PROG, VERS, &sock, 0, 0)
                       : ks_clntudp_create(&a, PROG, VERS, timeval{5, 0}, &sock);
    if (!c) fail("our client could not be made");
    return {[c] {
                return ks_clnt_call(c, 0, ks_xdrproc<xdr_void>, nullptr, ks_xdrproc<xdr_void>,
                                    nullptr, TOTAL) == KS_RPC_SUCCESS;
            },
            [c](const char *data, uint32_t n) {
                counted in{const_cast<char *>(data), n}, out{nullptr, 0};
                bool ok = ks_clnt_call(c, 1, ks_xdrproc<xdr_counted>, &in, ks_xdrproc<xdr_counted>,
                                       &out, TOTAL) == KS_RPC_SUCCESS &&
                          out.n == n &&
                          (n == 0 || (out.p[0] == data[0] && out.p[n - 1] == data[n - 1]));
                ks_clnt_freeres(c, ks_xdrproc<xdr_counted>, &out);
                return ok;
            },
            [c] { ks_clnt_destroy(c); }};
}

#ifdef ORVO_BENCH_TIRPC
bench_client tirpc_client(uint16_t port, bool tcp) {
    tirpc_side::client *c = tcp ? tirpc_side::tcp_client(port, PROG, VERS)
                                : tirpc_side::udp_client(port, PROG, VERS);
    if (!c) fail("the libtirpc client could not be made");
    return {[c] { return tirpc_side::null_call(c); },
            [c](const char *data, uint32_t n) { return tirpc_side::echo_call(c, data, n); },
            [c] { tirpc_side::destroy(c); }};
}
#endif

// Runs `count` operations of each contender (a null one is absent) in
// interleaved slices, so that a change in the machine's load falls on all
// of them alike, after a few to warm up; the rate of each (0 when absent).
std::vector<double> interleaved_rates(const std::vector<std::function<bool()>> &ops, int count) {
    constexpr int SLICES = 10;
    int per = std::max(1, count / SLICES);
    std::vector<double> spent(ops.size(), 0), rates(ops.size(), 0);
    for (const auto &op : ops)
        for (int i = 0; op && i < std::max(1, count / 100); i++)
            if (!op()) fail("an operation failed");
    for (int s = 0; s < SLICES; s++)
        for (size_t k = 0; k < ops.size(); k++) {
            if (!ops[k]) continue;
            double t0 = now();
            for (int i = 0; i < per; i++)
                if (!ops[k]()) fail("an operation failed");
            spent[k] += now() - t0;
        }
    for (size_t k = 0; k < ops.size(); k++)
        if (ops[k]) rates[k] = per * SLICES / spent[k];
    return rates;
}

// ---- memory streams, our side ----

bool ours_ints_round(const int *in, int *out, size_t n, char *buf, size_t size) {
    ks_xdr_t x;
    xdrmem_create(&x, buf, static_cast<uint32_t>(size), XDR_ENCODE);
    for (size_t i = 0; i < n; i++) {
        int v = in[i];
        if (!xdr_int(&x, &v)) return false;
    }
    xdrmem_create(&x, buf, static_cast<uint32_t>(size), XDR_DECODE);
    for (size_t i = 0; i < n; i++)
        if (!xdr_int(&x, &out[i])) return false;
    return true;
}

bool ours_strings_round(char *const *in, size_t n, char *buf, size_t size) {
    ks_xdr_t x;
    xdrmem_create(&x, buf, static_cast<uint32_t>(size), XDR_ENCODE);
    for (size_t i = 0; i < n; i++) {
        char *s = in[i];
        if (!xdr_string(&x, &s, 1024)) return false;
    }
    xdrmem_create(&x, buf, static_cast<uint32_t>(size), XDR_DECODE);
    bool ok = true;
    for (size_t i = 0; i < n && ok; i++) {
        char *s = nullptr;
        ok = xdr_string(&x, &s, 1024) && s[0] == in[i][0];
        if (s) xdr_free(ks_xdrproc<xdr_wrapstring>, &s);
    }
    return ok;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string fmt(double v) {
    char b[32];
    if (v <= 0) return "-";
    std::snprintf(b, sizeof b, v >= 100 ? "%.0f" : "%.2f", v);
    return b;
}
std::string ratio(double a, double b) {
    char r[32];
    if (a <= 0 || b <= 0) return "-";
    std::snprintf(r, sizeof r, "%.2f", a / b);
    return r;
}

}  // namespace

int main(int argc, char **argv) {
    int scale = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
    const char *only = argc > 2 ? argv[2] : "";
    const char *only_pair = argc > 3 ? argv[3] : nullptr;
    auto wanted = [only](const char *name) { return std::strstr(name, only) != nullptr; };
    // Servers first, while this process has no threads.
    server ours_srv = start(serve_ours);
#ifdef ORVO_BENCH_TIRPC
    server tirpc_srv = start([](int fd) { tirpc_side::serve(PROG, VERS, fd); });
#else
    server tirpc_srv{0, 0, 0};
#endif

    std::vector<char> payload(ECHO_BYTES);
    for (uint32_t i = 0; i < ECHO_BYTES; i++) payload[i] = static_cast<char>(i % 251);

    // Pairs: client kind (0 libtirpc, 1 ours) x server kind.
    const char *pair_names[4] = {"tirpc>tirpc", "tirpc>ours", "ours>tirpc", "ours>ours"};
    struct net_row {
        const char *name;
        bool tcp;
        bool echo;
        int calls;
        std::vector<double> rates[4];
    } rows[] = {
        {"TCP NULLPROC", true, false, 20000 * scale, {}},
        {"TCP 64 KiB echo", true, true, 2000 * scale, {}},
        {"UDP NULLPROC", false, false, 20000 * scale, {}},
    };

    std::vector<int> ints(INTS), ints_back(INTS);
    for (size_t i = 0; i < INTS; i++) ints[i] = static_cast<int>(i * 2654435761u);
    std::vector<char> ibuf(INTS * 4);
    std::vector<std::string> texts(STRINGS);
    std::vector<char *> tptr(STRINGS);
    size_t sbytes = 0;
    for (size_t i = 0; i < STRINGS; i++) {
        texts[i] = "name-" + std::to_string(i * 7919 % 100000) + std::string(i % 13, 'x');
        tptr[i] = texts[i].data();
        sbytes += 4 + (texts[i].size() + 3) / 4 * 4;
    }
    std::vector<char> sbuf(sbytes);
    struct mem_row {
        const char *name;
        const char *unit;
        double per_round;  // units per round
        int reps;
        std::function<bool()> sides[2];
        std::vector<double> rates[2];
    } mem[] = {
        {"xdrmem 1 MiB of ints", "MiB/s", 1.0, 40 * scale,
         {
#ifdef ORVO_BENCH_TIRPC
             [&] { return tirpc_side::ints_round(ints.data(), ints_back.data(), INTS, ibuf.data(), ibuf.size()); },
#else
             nullptr,
#endif
             [&] { return ours_ints_round(ints.data(), ints_back.data(), INTS, ibuf.data(), ibuf.size()); }},
         {}},
        {"xdrmem 10,000 strings", "strings/s", static_cast<double>(STRINGS), 100 * scale,
         {
#ifdef ORVO_BENCH_TIRPC
             [&] { return tirpc_side::strings_round(tptr.data(), STRINGS, sbuf.data(), sbuf.size()); },
#else
             nullptr,
#endif
             [&] { return ours_strings_round(tptr.data(), STRINGS, sbuf.data(), sbuf.size()); }},
         {}},
    };

    for (int round = 0; round < ROUNDS; round++) {
        for (net_row &r : rows) {
            if (!wanted(r.name)) continue;
            std::vector<bench_client> clients;
            std::vector<std::function<bool()>> ops(4);
            for (int p = 0; p < 4; p++) {
                if (only_pair && std::strcmp(only_pair, pair_names[p]) != 0) continue;
                bool ours_client_side = p >= 2, ours_server = p % 2 == 1;
                const server &s = ours_server ? ours_srv : tirpc_srv;
                uint16_t port = r.tcp ? s.tcp : s.udp;
                if (port == 0 || (!ours_client_side && tirpc_srv.pid == 0)) continue;
                clients.push_back(
#ifdef ORVO_BENCH_TIRPC
                    !ours_client_side ? tirpc_client(port, r.tcp) :
#endif
                    ours_client(port, r.tcp));
                const bench_client &c = clients.back();
                ops[p] = r.echo ? std::function<bool()>([&payload, echo = c.echo] {
                                      return echo(payload.data(), ECHO_BYTES);
                                  })
                                : c.null_call;
            }
            std::vector<double> rates = interleaved_rates(ops, r.calls);
            for (bench_client &c : clients) c.destroy();
            for (int p = 0; p < 4; p++)
                if (ops[p]) r.rates[p].push_back(rates[p]);
        }
        for (mem_row &m : mem) {
            if (!wanted(m.name)) continue;
            std::vector<double> rates = interleaved_rates({m.sides[0], m.sides[1]}, m.reps);
            for (int s = 0; s < 2; s++)
                if (m.sides[s]) m.rates[s].push_back(rates[s] * m.per_round);
        }
    }
    stop(ours_srv);
    if (tirpc_srv.pid) stop(tirpc_srv);

    std::printf("rpc_bench: %d rounds, medians; pairs are client>server; ratios ours/libtirpc\n\n", ROUNDS);
    std::printf("%-22s %-4s", "calls/s", "");
    for (const char *n : pair_names) std::printf(" %12s", n);
    std::printf(" %7s %7s %7s\n", "server", "client", "both");
    for (net_row &r : rows) {
        double m[4];
        for (int p = 0; p < 4; p++) m[p] = r.rates[p].empty() ? 0 : median(r.rates[p]);
        std::printf("%-22s %-4s", r.name, "");
        for (double v : m) std::printf(" %12s", fmt(v).c_str());
        std::printf(" %7s %7s %7s\n", ratio(m[1], m[0]).c_str(), ratio(m[2], m[0]).c_str(),
                    ratio(m[3], m[0]).c_str());
    }
    std::printf("\n%-22s %-10s %12s %12s %7s\n", "memory streams", "unit", "libtirpc", "ours", "ratio");
    for (mem_row &m : mem) {
        double t = m.rates[0].empty() ? 0 : median(m.rates[0]);
        double o = m.rates[1].empty() ? 0 : median(m.rates[1]);
        std::printf("%-22s %-10s %12s %12s %7s\n", m.name, m.unit, fmt(t).c_str(), fmt(o).c_str(),
                    ratio(o, t).c_str());
    }
    return 0;
}

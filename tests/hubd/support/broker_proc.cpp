#include "tests/hubd/support/broker_proc.h"

#include "lib/ks/rt.h"
#include "lib/ks/sysutl.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace {

// The port an earlier broker of this host root wrote: the broker client
// looks it up once per process, so a later broker of the process takes it
// too (0: none yet).
int earlier_port() {
    // A missing root, a missing file, text that is no number and a port out of range all give 0: a
    // file holding 70000 counts as no earlier port.
    const char *root = std::getenv("ORVO_HOST_ROOT");
    const char *service, *proto, *file;
    int fallback;
    hubdsvr_get_server_socket(&service, &proto, &file, &fallback);
    long v = 0;
    if (!root || !(std::ifstream(std::string(root) + "/" + file) >> v) || v <= 0 || v > 65535) return 0;
    return int(v);
}

}  // namespace

// The search for "-p" compares whole arguments, so option and value must be separate strings. If
// the process does not start, port keeps its former value.
bool broker_proc::start(const std::vector<std::string> &args, const std::vector<std::string> &env) {
    std::vector<std::string> a = {HUBD, "-c"};
    a.insert(a.end(), args.begin(), args.end());
    if (std::find(args.begin(), args.end(), "-p") == args.end())
        if (const int p = earlier_port()) a.insert(a.end(), {"-p", std::to_string(p)});
    if (!proc.start(a, env)) return false;
    port = orvo_test::read_port(proc);
    return port > 0;
}

broker_proc::~broker_proc() {
    proc.stop();
    hubd_forget_idle_handles();
}

// A failed command gives the largest unsigned value and not 0, so a test expecting no calls can't
// pass by accident. "ok 3" gives 3.
unsigned broker_proc::calls(uint32_t proc_number) {
    std::string r = cmd("calls " + std::to_string(proc_number));
    return r.rfind("ok ", 0) == 0 ? unsigned(std::atoi(r.c_str() + 3)) : ~0u;
}

std::vector<std::string> broker_proc::lines(const std::string &command) {
    std::istringstream in(cmd(command));
    std::vector<std::string> out;
    std::string l;
    while (std::getline(in, l))
        if (l != "ok") out.push_back(l);
    return out;
}

bool broker_proc::reported(const std::string &prefix) {
    for (const std::string &l : lines("reports"))
        if (l.rfind(prefix, 0) == 0) return true;
    return false;
}

// The pid is compared with a space on both sides and only at the line's first space. Pid 12 thus
// matches "KIND 12 ..." but neither "KIND 123 ..." nor a 12 further along the line.
std::vector<std::string> broker_proc::reports_of(int pid) {
    std::vector<std::string> mine;
    const std::string p = " " + std::to_string(pid) + " ";
    for (const std::string &l : lines("reports")) {
        size_t sp = l.find(' ');
        if (sp != std::string::npos && l.compare(sp, p.size(), p) == 0) mine.push_back(l);
    }
    return mine;
}

namespace {

// Guards g_now and g_lookups. It is not recursive, so code holding it must not call clock_fn or
// the functions below that lock it.
std::mutex g_lock;
// The starting point when a test advances the clock without setting it: advancing by 5 gives
// 1700000005.
struct timeval g_now = {1700000000, 0};
std::map<std::string, int> g_lookups;

void clock_fn(struct timeval *tv) {
    std::lock_guard<std::mutex> g(g_lock);
    *tv = g_now;
}

// A list freeaddrinfo can release: joined lists of numeric look-ups.
int numeric(const std::vector<const char *> &hosts, addrinfo **res) {
    // tail points at the link to fill next. It is moved to the end after each look-up because one
    // look-up may return several nodes; naming a socket type avoids a node for each type.
    addrinfo *head = nullptr, **tail = &head;
    for (const char *h : hosts) {
        addrinfo hints{}, *one = nullptr;
        hints.ai_flags = AI_NUMERICHOST;
        hints.ai_socktype = SOCK_DGRAM;
        if (getaddrinfo(h, nullptr, &hints, &one) != 0) return 11001;
        *tail = one;
        while (*tail) tail = &(*tail)->ai_next;
    }
    *res = head;
    return 0;
}

// Each look-up is counted before its outcome is known, so failing names count too. The lock is
// released before any resolving starts.
int resolve(const char *host, addrinfo **res) {
    std::string h = host;
    {
        std::lock_guard<std::mutex> g(g_lock);
        ++g_lookups[h];
    }
    if (h.size() > 5 && h.rfind("host", 0) == 0 && h.find(".test") != std::string::npos)
        return numeric({"127.0.0.1"}, res);
    if (h == "dual.test") return numeric({"::1", "127.0.0.1"}, res);
    if (h == "dead.test") return numeric({"127.0.0.3"}, res);
    // This must follow the known names. Other ".test" names, such as "gone.test", fail here and
    // never reach the system's resolver.
    if (h.size() > 5 && h.compare(h.size() - 5, 5, ".test") == 0) return 11001;
    return sysutl_host_addr(host, nullptr, 0, res);
}

}  // namespace

void test_clock_set(time_t seconds) {
    {
        std::lock_guard<std::mutex> g(g_lock);
        g_now = {seconds, 0};
    }
    // Called after the lock is released, since clock_fn takes the same lock.
    rt_set_clock(clock_fn);
}

time_t test_clock_now() {
    std::lock_guard<std::mutex> g(g_lock);
    return g_now.tv_sec;
}

void test_clock_advance(time_t seconds) { test_clock_set(test_clock_now() + seconds); }

void short_times() {
    hubd_times_t t = {{3, 0}, {0, 400000}, {0, 100000}};
    hubd_set_times(&t);
}

void test_names_install() { hubd_resolve_hook = resolve; }

// A name never looked up gives 0. The spelling must be the one the client passed.
int test_name_lookups(const std::string &name) {
    std::lock_guard<std::mutex> g(g_lock);
    return g_lookups[name];
}

namespace {
void stop_loop(void *) { rt_shutdown(); }
}  // namespace

// stop_loop is queued as an event of its own, and its rt_shutdown is what ends rt_run.
void run_due_timers() {
    rt_sched(stop_loop, nullptr, -1, 0);
    rt_run();
}

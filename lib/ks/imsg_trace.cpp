// Tracing switches: verbosity and the subsystem list from the environment.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/ks/imsg.h"
#include "lib/ks/imsg_int.h"

using namespace imsg_detail;

namespace {

constexpr int kNotRead = 0x7FFF;
std::atomic<int> g_verbosity{kNotRead};
const char *g_list = nullptr;  // the subsystem list (caller's text or our copy)
bool g_list_set = false;       // read from TRACE_SUBSYS or set by the program
// Function-local: tracing may be asked during static initialisation.
std::string &list_copy() {
    static std::string s;
    return s;
}

int parse_verbosity(const std::string &v) {
    char *end = nullptr;
    long n = strtol(v.c_str(), &end, 10);
    if (v.empty() || end == v.c_str() || n < 0 || n > kNotRead - 1) return 0;
    return static_cast<int>(n);
}

// Whole-name match of `name` in a ':'-separated list.
bool list_selects(const char *list, const char *name) {
    if (!list || !list[0]) return false;
    if (strcmp(list, "*") == 0) return true;
    size_t n = strlen(name);
    if (n == 0) return false;
    for (const char *p = strstr(list, name); p; p = strstr(p + 1, name)) {
        bool at_start = p == list || p[-1] == ':';
        bool at_end = p[n] == '\0' || p[n] == ':';
        if (at_start && at_end) return true;
    }
    return false;
}

}  // namespace

int imsg_get_desired_verbosity() { return g_verbosity.load(std::memory_order_relaxed); }

int imsg_get_verbosity_ev() { return parse_verbosity(env("TRACE_VERBOSITY", 256)); }

int imsg_should_trace(const char *subsys, int level) {
    if (g_verbosity.load(std::memory_order_relaxed) < level) return 0;
    std::lock_guard<imsg_mutex> g(lock());
    if (g_verbosity.load() == kNotRead) {
        g_verbosity = imsg_get_verbosity_ev();
        if (g_verbosity.load() < level) return 0;
    }
    if (!g_list_set) {
        // Read once; a list set by the program wins.
        list_copy() = env("TRACE_SUBSYS", 1024);
        g_list = list_copy().c_str();
        g_list_set = true;
    }
    return subsys && list_selects(g_list, subsys);
}

int imsg_set_trace_verbosity(int level) {
    g_verbosity = level;
    return level;
}

void imsg_set_trace_subsys(const char *list) {
    std::lock_guard<imsg_mutex> g(lock());
    g_list = list;
    g_list_set = true;
}

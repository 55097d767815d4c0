#include "tests/admind/support/admind_env.h"

namespace admind_test {

namespace {

env *g_env;
bool g_started;

bool start_admind(server &s) {
    if (!s.proc.start({ADMIND, "-c", "-a", kAdminHost})) return false;
    s.port = orvo_test::read_port(s.proc);
    return s.port > 0;
}

}  // namespace

unsigned server::calls(uint32_t proc_number) {
    std::string r = cmd("calls " + std::to_string(proc_number));
    return r.rfind("ok ", 0) == 0 ? unsigned(std::atoi(r.c_str() + 3)) : ~0u;
}

bool start() {
    if (g_env) return g_started;
    bool hosts = credmap_test::start();
    credmap_test::env &c = credmap_test::the();
    g_env = new env{c.local, c.unix_host, c.bare_host, {}};
    g_started = hosts && start_admind(g_env->admind);
    return g_started;
}

env &the() { return *g_env; }

}  // namespace admind_test

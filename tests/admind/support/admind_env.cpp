#include "tests/admind/support/admind_env.h"

#include "lib/hubd/client/hubd_int.h"
#include "lib/hubd/client/tests/support/hubd_env.h"

#include <cstdlib>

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
    g_env = new env;
    hubd_env();
    env &e = *g_env;
    g_started = e.local.start({"-a", "127.0.0.1"}) &&
                e.admin_host.start({"-a", kAdminHost, "-p", std::to_string(e.local.port), "-n",
                                    "adminhost"}) &&
                e.bare_host.start({"-a", kBareHost, "-p", std::to_string(e.local.port), "-n",
                                   "barehost"}) &&
                start_admind(e.admind);
    hubd_times_t ht = {{10, 0}, {5, 0}, {0, 200000}};
    hubd_set_times(&ht);
    return g_started;
}

env &the() { return *g_env; }

}  // namespace admind_test

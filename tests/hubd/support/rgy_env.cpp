#include "tests/hubd/support/rgy_env.h"

#include "lib/ks/ntregy.h"

#include <netdb.h>

#include <cstdio>
#include <cstdlib>
#include <string>

void rgy_use_hosts(const char *host, const char *backup) {
    // Null removes the parameter, while an empty string is stored as a value.
    if (host) ntregy_set_param(NTREGY_ORVO_REGY, host, nullptr);
    else ntregy_del_param(NTREGY_ORVO_REGY, nullptr);
    if (backup) ntregy_set_param(NTREGY_REG_BACKUP, backup, nullptr);
    else ntregy_del_param(NTREGY_REG_BACKUP, nullptr);
    // Comes last, so that the next read of the host name sees the new parameters.
    rgy_hostname_cache_inval();
}

namespace {

int (*g_before)(const char *, addrinfo **);

int resolve(const char *host, addrinfo **res) {
    std::string h = host;
    // Names caught here skip the earlier hook, so test_name_lookups does not count them.
    if (h.size() > 7 && h.compare(h.size() - 7, 7, ".b.test") == 0) {
        addrinfo hints{};
        hints.ai_flags = AI_NUMERICHOST;
        hints.ai_socktype = SOCK_DGRAM;
        return getaddrinfo("127.0.0.2", nullptr, &hints, res) == 0 ? 0 : 11001;
    }
    return g_before ? g_before(host, res) : hubd_resolve(host, res);
}

}  // namespace

void rgy_names_install() {
    test_names_install();
    // test_names_install has just put its own hook back, so a repeated install saves that one
    // again. Saving this file's resolve would make it call itself without end.
    if (hubd_resolve_hook != resolve) g_before = hubd_resolve_hook;
    hubd_resolve_hook = resolve;
}

void rgy_short_times() {
    hubd_times_t t = {{0, 600000}, {0, 400000}, {0, 100000}};
    hubd_set_times(&t);
}

unsigned rgy_add(broker_proc &b, int db, const std::string &text) {
    std::string r = b.cmd("rgy add " + std::to_string(db) + " " + text);
    return r.rfind("ok ", 0) == 0 ? unsigned(std::atoi(r.c_str() + 3)) : 0;
}

size_t rgy_count(broker_proc &b, int db) { return b.lines("rgy list " + std::to_string(db)).size(); }

void rgy_forget_registry() {
    if (const char *root = std::getenv("ORVO_HOST_ROOT")) std::remove((std::string(root) + "/hubd/registry").c_str());
}

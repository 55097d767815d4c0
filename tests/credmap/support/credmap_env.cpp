#include "tests/credmap/support/credmap_env.h"

#include "lib/credmap/client/credmap_int.h"
#include "lib/hubd/client/tests/support/hubd_env.h"
#include "lib/ks/sysutl.h"
#include "lib/ks/tests/support/cred_env.h"

#include <netdb.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace credmap_test {

namespace {

std::string group_name(int n) {
    char b[8];
    std::snprintf(b, sizeof b, "g%02d", n);
    return b;
}

bool unknown_remotely(int n) {
    for (int u : kUnknownGroups)
        if (u == n) return true;
    return false;
}

// This machine: CORP\joe in Domain Users and g01..g20, CORP\ann (whom the
// remote service knows by an NT SID), HOST\bob.
std::string local_accounts() {
    std::ostringstream a;
    a << "account-domain|HOST|S-1-5-21-1-2-3\n"
      << "primary-domain|CORP|" << kCorp << "\n"
      << "account|user|CORP|joe|" << kCorp << "-1001|513|Joe User|/home/joe||\n"
      << "account|user|CORP|ann|" << kCorp << "-1002|513|Ann||\n"
      << "account|group|CORP|Domain Users|" << kCorp << "-513|\n"
      << "account|user|HOST|bob|S-1-5-21-1-2-3-1003|513|Bob||\n"
      << "account|group|HOST|korvel|S-1-5-21-1-2-3-2000|\n";
    for (int i = 1; i <= kGroups; ++i)
        a << "account|group|CORP|" << group_name(i) << "|" << kCorp << "-" << 2000 + i << "|\n"
          << "member|CORP\\" << group_name(i) << "|CORP\\joe\n";
    a << "token|CORP\\joe\n";
    return a.str();
}

// The UNIX host's accounts.
std::string remote_accounts() {
    std::ostringstream a;
    a << "user|[-]\\root|0||[-]\\wheel|root|/root|\n"
      << "group|[-]\\wheel|0|\n"
      << "user|[-]\\joe|" << kJoeUid << "||[-]\\Domain Users|Joe on UNIX|/home/joe|";
    for (int i = 1; i <= kGroups; ++i) a << (i > 1 ? "," : "") << "[-]\\" << group_name(i);
    a << "\n"
      << "group|[-]\\Domain Users|" << kUsersGid << "|\n";
    for (int i = 1; i <= kGroups; ++i)
        if (!unknown_remotely(i)) a << "group|[-]\\" << group_name(i) << "|" << kUsersGid + i << "|\n";
    a << "user|[-]\\ann|5002|NT:S-1-5-21-7-8-9-1500|[-]\\Domain Users|Ann|/home/ann|\n"
      << "user|[-]\\ghost|5009||[-]\\wheel|Ghost|/|\n"
      << "user|[-]\\Ghost|5011||[-]\\wheel|Ghost again|/|\n"
      << "user|[-]\\longhome|5010||[-]\\wheel|Long home|/" << std::string(1099, 'h') << "|\n"
      << "user|bob|5030||[-]\\wheel|Bob on UNIX|/home/bob|\n";
    return a.str();
}

// Names the tests resolve: "*.two.test" and "*.four.test".
int resolve(const char *host, addrinfo **res) {
    std::string h = host;
    auto ends = [&](const std::string &tail) {
        return h.size() > tail.size() && h.compare(h.size() - tail.size(), tail.size(), tail) == 0;
    };
    const char *to = ends(".two.test") ? kUnixHost : ends(".four.test") ? kWindowsHost : nullptr;
    if (!to) return sysutl_host_addr(host, nullptr, 0, res);
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_socktype = SOCK_DGRAM;
    return getaddrinfo(to, nullptr, &hints, res) == 0 ? 0 : 11001;
}

env *g_env;
bool g_started;

bool start_service(service &s, const std::string &accounts) {
    if (!s.proc.start({CREDMAPD, "-c", "-a", kUnixHost, "-f", accounts})) return false;
    s.port = orvo_test::read_port(s.proc);
    return s.port > 0;
}

}  // namespace

unsigned service::calls(uint32_t proc_number) {
    std::string r = cmd("calls " + std::to_string(proc_number));
    return r.rfind("ok ", 0) == 0 ? unsigned(std::atoi(r.c_str() + 3)) : ~0u;
}

unsigned service::all_calls() {
    std::istringstream in(cmd("calls"));
    std::string w;
    unsigned total = 0;
    while (in >> w) {
        size_t eq = w.find('=');
        if (eq != std::string::npos) total += unsigned(std::atoi(w.c_str() + eq + 1));
    }
    return total;
}

bool start() {
    if (g_env) return g_started;
    g_env = new env;
    const hubd_test_env &h = hubd_env();
    h.root.make_dirs("var/cache");
    g_env->accounts_file = h.root / "accounts";
    std::ofstream(g_env->accounts_file) << local_accounts();
    setenv("ORVO_ACCOUNTS_FILE", g_env->accounts_file.c_str(), 1);
    cred_test::host_env::reload();
    std::string remote = h.root / "remote_accounts";
    std::ofstream(remote) << remote_accounts();

    env &e = *g_env;
    g_started = e.local.start({"-a", "127.0.0.1"}) &&
                e.unix_host.start({"-a", kUnixHost, "-p", std::to_string(e.local.port), "-n", "unixhost"}) &&
                e.bare_host.start({"-a", kBareHost, "-p", std::to_string(e.local.port), "-n", "barehost"}) &&
                e.windows_host.start({"-a", kWindowsHost, "-p", std::to_string(e.local.port), "-n",
                                      "winhost"}) &&
                e.windows_host.cmd("hostinfo osname Windows_NT") == "ok" &&
                start_service(e.credmapd, remote);
    // Generous time-outs: only the tests of silent peers shorten them.
    hubd_times_t ht = {{10, 0}, {5, 0}, {0, 200000}};
    hubd_set_times(&ht);
    hubd_resolve_hook = resolve;
    credmap_times_t t = {{10, 0}, {0, 200000}};
    credmap_set_times(&t);
    return g_started;
}

env &the() { return *g_env; }

credutl_sid_t sid(const std::string &t) {
    credutl_sid_t s = CREDUTL_SID_NOBODY;
    credutl_str_to_sid(t.c_str(), &s);
    return s;
}

std::string text(const credutl_sid_t &s) { return cred_test::text(s); }

credutl_sid_t corp(int rid) { return sid("NT:" + std::string(kCorp) + "-" + std::to_string(rid)); }

credutl_sid_t unix_uid(int id) {
    credutl_sid_t s;
    credutl_unix_uid_to_sid(id, &s);
    return s;
}

credutl_sid_t unix_gid(int id) {
    credutl_sid_t s;
    credutl_unix_gid_to_sid(id, &s);
    return s;
}

credutl_sid_credentials_t own() {
    credutl_sid_credentials_t c{};
    credutl_get_sid_credentials(&c);
    return c;
}

}  // namespace credmap_test

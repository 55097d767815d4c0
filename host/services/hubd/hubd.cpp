// The stand-in broker's start, event loop and script channel.
#include "host/services/hubd/hubd.h"

#include "platform/args.h"

#include "platform/registry.h"
#include "include/tbs_uuid.h"
#include "lib/hubd/client/clnt_list.h"
#include "lib/hubd/client/hubd.h"
#include "lib/ks/rt.h"
#include "lib/ks/sysutl.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

const char hubd_usage[] =
    "usage: hubd [-a address]... [-p port] [-n hostname] [-v version] [-r] [-c]\n"
    "  -a address  loopback address to serve on (default 127.0.0.1; repeat for more)\n"
    "  -p port     port for UDP and TCP on every address (default: any free port)\n"
    "  -n hostname the host name this broker describes (default: this host's)\n"
    "  -v version  protocol version the contact call answers (default 6)\n"
    "  -r          serve the registry (else its procedures answer 1029)\n"
    "  -c          read script commands from standard input\n"
    "The port is printed and written to <host root>/.hubd_well_known_port;\n"
    "the launcher's table is <host root>/hubd/servers.conf; the registry is\n"
    "kept in <host root>/hubd/registry, its password in <host root>/hubd/rgy_password.\n";

bool hubd_parse_args(int argc, char **argv, hubd_options *o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        long v = 0;
        bool has_value = a == "-a" || a == "-p" || a == "-n" || a == "-v";
        if (has_value && i + 1 >= argc) return false;
        if (a == "-a") {
            std::string addr = argv[++i];
            addrinfo *res = nullptr;
            if (sysutl_host_addr_numeric(addr.c_str(), &res) != 0) return false;
            freeaddrinfo(res);
            o->addresses.push_back(addr);
        } else if (a == "-p") {
            if (!host_number_arg(argv[++i], 0, 65535, &v)) return false;
            o->port = int(v);
        } else if (a == "-n") {
            o->hostname = argv[++i];
            if (o->hostname.empty() || o->hostname.size() > 255) return false;
        } else if (a == "-v") {
            if (!host_number_arg(argv[++i], 0, 1000000, &v)) return false;
            o->version = int(v);
        } else if (a == "-c") {
            o->script = true;
        } else if (a == "-r") {
            o->registry = true;
        } else {
            return false;
        }
    }
    if (o->addresses.empty()) o->addresses.push_back("127.0.0.1");
    return true;
}

namespace {

hubd_broker *g_broker;

const char *const kHostinfoFields[CLNT_HOSTINFO_STRINGS] = {
    "hostname", "product", "version", "osname", "osversion",
    "machine", "registry_host", "region", "reserved", "options"};

bool same_uuid(const tbs_uuid_t &a, const tbs_uuid_t &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

int proc_number(const std::string &s) { return std::atoi(s.c_str()); }

// A UDP and a TCP socket on every address, all on one port.
bool open_sockets(const hubd_options &o, std::vector<int> *udp, std::vector<int> *tcp, int *port) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        int want = o.port;
        bool ok = true;
        for (const std::string &addr : o.addresses) {
            addrinfo *res = nullptr;
            if (sysutl_host_addr_numeric(addr.c_str(), &res) != 0) return false;
            for (int type : {SOCK_STREAM, SOCK_DGRAM}) {
                int fd = socket(res->ai_family, type | SOCK_CLOEXEC, 0);
                int one = 1;
                if (type == SOCK_STREAM) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
                if (res->ai_family == AF_INET6)
                    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
                sockaddr_storage ss{};
                std::memcpy(&ss, res->ai_addr, res->ai_addrlen);
                sysutl_sockaddr_set_port(reinterpret_cast<sockaddr *>(&ss), htons(uint16_t(want)));
                if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&ss), res->ai_addrlen) != 0 ||
                    (type == SOCK_STREAM && listen(fd, 64) != 0)) {
                    if (fd >= 0) close(fd);
                    ok = false;
                    break;
                }
                if (want == 0) {
                    socklen_t len = sizeof ss;
                    getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &len);
                    want = ntohs(sysutl_sockaddr_get_port(reinterpret_cast<sockaddr *>(&ss)));
                }
                (type == SOCK_STREAM ? tcp : udp)->push_back(fd);
            }
            freeaddrinfo(res);
            if (!ok) break;
        }
        if (ok) {
            *port = want;
            return true;
        }
        for (int fd : *udp) close(fd);
        for (int fd : *tcp) close(fd);
        udp->clear();
        tcp->clear();
        if (o.port != 0) return false;
    }
    return false;
}

void write_port_file(int port) {
    const char *file;
    hubdsvr_get_server_socket(nullptr, nullptr, &file, nullptr);
    std::string path = host_root() + "/" + file, tmp = path + ".tmp" + std::to_string(getpid());
    {
        std::ofstream out(tmp);
        out << port << "\n";
    }
    std::rename(tmp.c_str(), path.c_str());
}

std::string g_script_buf;

void on_script(int fd, void *) {
    char buf[4096];
    long n = read(fd, buf, sizeof buf);
    if (n <= 0) {
        rt_unhandle_fd(0, fd);
        rt_shutdown();  // the script ended
        return;
    }
    g_script_buf.append(buf, size_t(n));
    size_t nl;
    while ((nl = g_script_buf.find('\n')) != std::string::npos) {
        std::string line = g_script_buf.substr(0, nl);
        g_script_buf.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string answer = g_broker->script(line);
        if (answer.empty()) continue;
        std::printf("%s\n", answer.c_str());
        std::fflush(stdout);
        if (answer == "ok quit") {
            rt_shutdown();
            return;
        }
    }
    if (g_script_buf.size() > 65536) g_script_buf.clear();
}

// The runtime's signal thread may take the signal first: the descriptor
// does not block, and its readiness alone ends the loop.
void on_signal(int fd, void *) {
    signalfd_siginfo si;
    (void)!read(fd, &si, sizeof si);
    rt_shutdown();
}

void on_requests(ks_fd_set *ready, void *) { ks_svc_getreqset(ready); }

}  // namespace

hubd_broker &hubd_the_broker() { return *g_broker; }

void hubd_broker::report(const std::string &line) { reports.push_back(line); }

hubd_server_rec *hubd_broker::find_server(const hubd_rpc_trait_t &t, const tbs_uuid_t &uuid,
                                          const char *pathname) {
    const bool any_uuid = same_uuid(uuid, TBS_UUID_NULL);
    const std::string path = pathname ? pathname : "";
    // A server registered for the asked transport first; else one of
    // another transport (an entry made by hand stands for both).
    for (bool exact : {true, false})
        for (hubd_server_rec &s : servers) {
            if (s.exited || s.replaced || s.trait.prog != t.prog || s.trait.vers != t.vers) continue;
            if (exact && t.protocol && s.trait.protocol != t.protocol) continue;
            if (!any_uuid && !same_uuid(s.uuid, uuid)) continue;
            if (!path.empty() && !s.pathname.empty() && s.pathname != path) continue;
            return &s;
        }
    return nullptr;
}

std::string hubd_broker::script(const std::string &line) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd.empty() || cmd[0] == '#') return "";
    std::ostringstream out;
    reap();
    if (cmd == "quit") {
        return "ok quit";
    } else if (cmd == "version") {
        in >> contact_version;
        out << "ok";
    } else if (cmd == "status") {
        // status PROC STATUS [COUNT]: the next COUNT replies of PROC.
        std::string p;
        int st = 0, count = 1;
        in >> p >> st;
        if (!(in >> count)) count = 1;
        for (int i = 0; i < count; ++i) statuses[uint32_t(proc_number(p))].push_back(st);
        out << "ok";
    } else if (cmd == "noproc" || cmd == "proc") {
        std::string p;
        in >> p;
        unavailable[uint32_t(proc_number(p))] = cmd == "noproc";
        out << "ok";
    } else if (cmd == "drop" || cmd == "undrop") {
        // drop PROC|all: those calls get no answer until undrop.
        std::string p;
        in >> p;
        if (p == "all") drop_all = cmd == "drop";
        else dropped[uint32_t(proc_number(p))] = cmd == "drop";
        out << "ok";
    } else if (cmd == "delay") {
        // delay PROC MS [COUNT]: the next COUNT answers of PROC wait MS first.
        std::string p;
        int ms = 0, count = 1;
        in >> p >> ms;
        if (!(in >> count)) count = 1;
        for (int i = 0; i < count; ++i) delays[uint32_t(proc_number(p))].push_back(ms);
        out << "ok";
    } else if (cmd == "rgy") {
        return hubd_registry_script(in);
    } else if (cmd == "calls") {
        std::string p;
        if (in >> p) {
            out << "ok " << calls[uint32_t(proc_number(p))];
        } else {
            out << "ok";
            for (const auto &[n, c] : calls) out << " " << n << "=" << c;
        }
    } else if (cmd == "hostinfo") {
        // hostinfo FIELD [VALUE...]: no value removes the field.
        std::string field, value, word;
        in >> field;
        while (in >> word) value += (value.empty() ? "" : " ") + word;
        int k = -1;
        for (int i = 0; i < CLNT_HOSTINFO_STRINGS; ++i)
            if (field == kHostinfoFields[i]) k = i;
        if (k < 0) return "error unknown field " + field;
        hostinfo[size_t(k)] = value;
        out << "ok";
    } else if (cmd == "server") {
        // server PROG VERS PROTO NAME PORTS [UUID-WORD | UUID]: an entry
        // registered by hand; PORTS as inet:P[,inet6:P]; the uuid's first
        // word in decimal, or the whole uuid in its text form.
        hubd_server_rec s;
        std::string ports;
        in >> s.trait.prog >> s.trait.vers >> s.trait.protocol >> s.pathname >> ports;
        if (!in) return "error bad server";
        std::stringstream ps(ports);
        std::string p;
        while (std::getline(ps, p, ',') && s.ports.count < 2) {
            size_t c = p.find(':');
            if (c == std::string::npos) return "error bad port " + p;
            int fam = p.substr(0, c) == "inet6" ? AF_INET6 : AF_INET;
            s.ports.ports[s.ports.count++] = {fam, uint32_t(std::atoi(p.c_str() + c + 1))};
        }
        std::string id;
        if (in >> id) {
            if (id.find('.') != std::string::npos || id.find('-') != std::string::npos) {
                if (tbs_str_to_uuid(id.c_str(), &s.uuid) != 0) return "error bad uuid " + id;
            } else {
                s.uuid.time_low = uint32_t(std::strtoul(id.c_str(), nullptr, 10));
            }
        }
        s.id = next_id++;
        s.uid = geteuid();
        servers.push_back(s);
        out << "ok " << s.id;
    } else if (cmd == "servers") {
        for (const hubd_server_rec &s : servers)
            out << s.id << " " << s.trait.prog << " " << s.trait.vers << " " << s.trait.protocol
                << " " << (s.pathname.empty() ? "-" : s.pathname) << " " << hubd_ports_text(s.ports)
                << " " << s.pid << " " << s.kind << (s.exited ? " exited" : "") << (s.replaced ? " replaced" : "")
                << "\n";
        out << "ok";
    } else if (cmd == "reports") {
        for (const std::string &r : reports) out << r << "\n";
        out << "ok";
    } else if (cmd == "client") {
        // client ADDRESS HOSTNAME [REGISTRY-TIME]
        std::string addr, host;
        int64_t when = 0;
        in >> addr >> host;
        in >> when;
        addrinfo *res = nullptr;
        if (host.empty() || sysutl_host_addr_numeric(addr.c_str(), &res) != 0)
            return "error bad client";
        clnt_entry_t e{};
        std::memcpy(&e.address, res->ai_addr, res->ai_addrlen);
        freeaddrinfo(res);
        e.info.hostname = strdup(host.c_str());
        e.registry_time = when;
        clients.push_back(e);
        out << "ok " << clients.size();
    } else if (cmd == "localpath") {
        std::string from, to;
        in >> from >> to;
        if (from.empty()) return "error bad localpath";
        local_paths.emplace_back(from, to);
        out << "ok";
    } else if (cmd == "lifeline") {
        // lifeline PID: closes the broker's end of that server's lifeline.
        int pid = 0;
        in >> pid;
        for (hubd_server_rec &s : servers)
            if (s.pid == pid && s.lifeline >= 0) {
                close(s.lifeline);
                s.lifeline = -1;
                return "ok";
            }
        return "error no lifeline";
    } else if (cmd == "exited") {
        int pid = 0;
        in >> pid;
        for (const hubd_server_rec &s : servers)
            if (s.pid == pid) {
                if (!s.exited) return "error running";
                return "ok " + std::to_string(s.exit_status);
            }
        return "error unknown";
    } else {
        return "error unknown command " + cmd;
    }
    return out.str();
}

int hubd_run(const hubd_options &o) {
    signal(SIGPIPE, SIG_IGN);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    int sig_fd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);

    hubd_broker b;
    b.opt = o;
    b.contact_version = uint32_t(o.version);
    b.hostinfo.assign(CLNT_HOSTINFO_STRINGS, "");
    clnt_hostinfo_t local{};
    if (clnt_list_get_local_hostinfo(&local) == 0)
        for (int i = 0; i < CLNT_HOSTINFO_STRINGS; ++i)
            if (const char *v = *clnt_hostinfo_field(&local, i)) b.hostinfo[size_t(i)] = v;
    std::free(local.registry_host);
    if (!o.hostname.empty()) b.hostinfo[0] = o.hostname;
    b.server_table = host_root() + "/hubd/servers.conf";
    mkdir((host_root() + "/hubd").c_str(), 0755);
    g_broker = &b;

    std::vector<int> udp, tcp;
    int port = 0;
    if (!open_sockets(o, &udp, &tcp, &port)) {
        std::fprintf(stderr, "hubd: cannot listen: %s\n", std::strerror(errno));
        return 1;
    }
    hubd_add_broker_procs();
    hubd_add_registry_procs(o.registry);
    std::vector<ks_xprt_t *> xprts;
    for (int fd : tcp) xprts.push_back(ks_svctcp_create(fd, 0, 0));
    for (int fd : udp) xprts.push_back(ks_svcudp_create(fd));
    for (ks_xprt_t *x : xprts)
        if (!x || !ks_svc_register(x, HUBD_PROGRAM, HUBD_VERSION, hubd_dispatch, 0)) {
            std::fprintf(stderr, "hubd: cannot serve the broker program\n");
            return 1;
        }
    write_port_file(port);
    std::printf("hubd: listening on %s port %d\n", o.addresses[0].c_str(), port);
    std::fflush(stdout);

    rt_handle_fd_set(0, on_requests, &ks_svc_fdset, nullptr);
    if (sig_fd >= 0) rt_handle_fd(0, on_signal, sig_fd, nullptr);
    if (o.script) rt_handle_fd(0, on_script, 0, nullptr);
    rt_run();

    for (hubd_server_rec &s : b.servers)
        if (s.lifeline >= 0) close(s.lifeline);
    for (ks_xprt_t *x : xprts) ks_svc_destroy(x);
    for (clnt_entry_t &e : b.clients)
        for (int i = 0; i < CLNT_HOSTINFO_STRINGS; ++i) std::free(*clnt_hostinfo_field(&e.info, i));
    std::printf("hubd: stopped\n");
    std::fflush(stdout);
    g_broker = nullptr;
    return 0;
}

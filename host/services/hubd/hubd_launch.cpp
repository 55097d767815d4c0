// The launcher: servers of the server table start at their first find,
// with their listening sockets and a lifeline in the last argument
// "-S<lifeline>:<fd>,<protocol>...".  The lifeline is the read end of a
// pipe whose write end the broker keeps; closing it tells the server to go.
//
// Table lines (in <host root>/hubd/servers.conf, "#" starts a comment):
//   prog vers protocols pathname command [arguments...]
// protocols is "tcp", "udp" or both joined by ","; pathname "-" matches
// any pathname.
#include "host/services/hubd/hubd.h"

#include "lib/ks/sysutl.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

// Handed to posix_spawn below, so a started server inherits the broker's environment as it stands.
extern char **environ;

namespace {

// Descriptor numbers as the started server sees them: the lifeline on 5, the sockets from 7 up.
// The numbers from 200 are a staging area during the spawn, so the two ranges must not meet.
constexpr int LIFELINE_FD = 5, FIRST_SOCKET_FD = 7, SPARE_FD_BASE = 200;

struct table_line {
    uint32_t prog = 0, vers = 0;
    std::vector<int> protocols;
    std::string pathname;
    std::vector<std::string> argv;
};

// Cuts the comment off first, so a blank or comment-only line fails at the first number and
// launch() skips it. For example "100 1 tcp,udp - /bin/x a" gives program 100, version 1, two
// protocols, pathname "-" and the arguments "/bin/x" and "a".
bool parse_line(const std::string &text, table_line *out) {
    std::istringstream in(text.substr(0, text.find('#')));
    std::string protos;
    if (!(in >> out->prog >> out->vers >> protos >> out->pathname)) return false;
    std::stringstream ps(protos);
    std::string p;
    while (std::getline(ps, p, ',')) {
        if (p == "tcp") out->protocols.push_back(HUBD_PROTOCOL_TCP);
        else if (p == "udp") out->protocols.push_back(HUBD_PROTOCOL_UDP);
        else return false;
    }
    std::string word;
    while (in >> word) out->argv.push_back(word);
    // launch() uses argv[0] without a check, so a line with no command must not pass.
    return !out->protocols.empty() && !out->argv.empty();
}

// A listening socket on the broker's first address, any port.
int server_socket(const std::string &address, int protocol, hubd_server_port_t *port) {
    sockaddr_storage ss{};
    addrinfo *res = nullptr;
    if (sysutl_host_addr_numeric(address.c_str(), &res) != 0) return -1;
    std::memcpy(&ss, res->ai_addr, res->ai_addrlen);
    socklen_t len = res->ai_addrlen;
    freeaddrinfo(res);
    int type = protocol == HUBD_PROTOCOL_TCP ? SOCK_STREAM : SOCK_DGRAM;
    // Close-on-exec keeps this number out of the child, which gets the socket through the dup2
    // moves of launch().
    int fd = socket(ss.ss_family, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sysutl_sockaddr_set_port(reinterpret_cast<sockaddr *>(&ss), 0);
    // Listening before the server exists lets early connections wait in the queue while it starts.
    if (bind(fd, reinterpret_cast<sockaddr *>(&ss), len) != 0 ||
        (type == SOCK_STREAM && listen(fd, 16) != 0)) {
        close(fd);
        return -1;
    }
    len = sizeof ss;
    // Binding to port 0 left the choice to the kernel, so the real number has to be read back. It
    // is stored in host order.
    getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &len);
    port->family = ss.ss_family;
    port->port = ntohs(sysutl_sockaddr_get_port(reinterpret_cast<sockaddr *>(&ss)));
    return fd;
}

}  // namespace

// Reads the table afresh on each call, so an edited line counts from the next find on. Gives null
// when no line matches or a socket, the pipe or the spawn fails. The pointer returned goes into
// the servers vector and holds until that vector next grows.
hubd_server_rec *hubd_broker::launch(const hubd_rpc_trait_t &t, const tbs_uuid_t &uuid,
                                     const char *pathname) {
    std::ifstream in(server_table);
    std::string text;
    table_line line;
    bool found = false;
    while (!found && std::getline(in, text)) {
        table_line l;
        if (!parse_line(text, &l)) continue;
        if (l.prog != t.prog || l.vers != t.vers) continue;
        // A null pathname is compared as an empty one, so it matches a line with "-" but no line
        // that names a path.
        if (l.pathname != "-" && l.pathname != (pathname ? pathname : "")) continue;
        line = l;
        found = true;
    }
    if (!found) return nullptr;

    std::vector<int> fds;
    hubd_server_rec rec;
    std::string start = "-S" + std::to_string(LIFELINE_FD);
    auto close_all = [&] {
        for (int fd : fds) close(fd);
    };
    for (size_t i = 0; i < line.protocols.size() && i < 2; ++i) {
        hubd_server_port_t p{};
        int fd = server_socket(opt.addresses[0], line.protocols[i], &p);
        if (fd < 0) {
            close_all();
            return nullptr;
        }
        fds.push_back(fd);
        rec.ports.ports[rec.ports.count++] = p;
        // For "tcp,udp" the argument grows to "-S5:7,tcp:8,udp"; the numbers must agree with the
        // targets of the moves below.
        start += ":" + std::to_string(FIRST_SOCKET_FD + int(i)) + "," +
                 (line.protocols[i] == HUBD_PROTOCOL_TCP ? "tcp" : "udp");
    }
    int life[2];
    // Close-on-exec matters most for the write end: a child that inherited it would hold its own
    // lifeline open and miss the end of file.
    if (pipe2(life, O_CLOEXEC) != 0) {
        close_all();
        return nullptr;
    }
    // The log lies beside the table and carries the id this record will get: table
    // "/x/servers.conf" and next_id 3 give "/x/server-3.log". A failed start does not use up the
    // id, so the next attempt appends to the same log.
    std::string log = server_table.substr(0, server_table.rfind('/') + 1) + "server-" +
                      std::to_string(next_id) + ".log";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    // Through spare numbers first, so that no source is overwritten before
    // it is moved; dup2 leaves the targets inheritable.
    std::vector<std::pair<int, int>> moves = {{life[0], LIFELINE_FD}};
    for (size_t i = 0; i < fds.size(); ++i) moves.push_back({fds[i], FIRST_SOCKET_FD + int(i)});
    // With two sockets the read end goes to 200 and then 5, the first socket to 201 and then 7,
    // the second to 202 and then 8.
    for (size_t i = 0; i < moves.size(); ++i)
        posix_spawn_file_actions_adddup2(&fa, moves[i].first, SPARE_FD_BASE + int(i));
    for (size_t i = 0; i < moves.size(); ++i) {
        posix_spawn_file_actions_adddup2(&fa, SPARE_FD_BASE + int(i), moves[i].second);
        posix_spawn_file_actions_addclose(&fa, SPARE_FD_BASE + int(i));
    }
    std::vector<std::string> args = line.argv;
    args.push_back(start);
    std::vector<char *> argv;
    // These pointers go into the strings of args, which must stay unchanged until the spawn is
    // done.
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // The command is taken as a path, with no search of PATH. Errors come back as the result and
    // not in errno, hence strerror(rc) below.
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The child has its own copies by now, so the broker drops the read end and the sockets
    // whether or not the spawn worked. It keeps just the write end.
    close(life[0]);
    close_all();
    if (rc != 0) {
        close(life[1]);
        report("start-failed " + line.argv[0] + " " + std::strerror(rc));
        return nullptr;
    }
    rec.id = next_id++;
    rec.trait = t;
    rec.uuid = uuid;
    rec.pathname = pathname && *pathname ? pathname : line.pathname;
    rec.pid = pid;
    rec.value = pid;
    // Recorded so that may_use() accepts a later registration or state change sent under the
    // broker's own uid.
    rec.uid = geteuid();
    rec.lifeline = life[1];
    servers.push_back(rec);
    report("start " + std::to_string(pid) + " " + start + " " + hubd_ports_text(rec.ports));
    return &servers.back();
}

// Collects the children that have ended without waiting for the rest. hubd_dispatch runs it ahead
// of every request, so a find does not meet a server that is already known to be gone. An exit
// with 3 is recorded as 3, a death by signal 15 as -15.
void hubd_broker::reap() {
    int st = 0;
    pid_t pid;
    while ((pid = waitpid(-1, &st, WNOHANG)) > 0) {
        int code = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
        // Several records can share one process id, so the loop does not stop at the first. Those
        // already ended keep their status should the system reuse the number.
        for (hubd_server_rec &s : servers)
            if (s.pid == pid && !s.exited) {
                s.exited = true;
                s.exit_status = code;
                if (s.lifeline >= 0) close(s.lifeline);
                // Marks the end as closed, so it is not closed again after the number has gone to
                // another file.
                s.lifeline = -1;
            }
        report("exit " + std::to_string(pid) + " " + std::to_string(code));
    }
}

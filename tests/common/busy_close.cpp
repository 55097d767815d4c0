// The busy-then-close trick of a hostile local user (busy_close.h).
#include "tests/common/busy_close.h"

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "tests/common/script_proc.h"

namespace orvo_test {

namespace {

bool send_all(int fd, const std::string &s) {
    size_t sent = 0;
    while (sent < s.size()) {
        const ssize_t n = send(fd, s.data() + sent, s.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += size_t(n);
    }
    return true;
}

int connect_to(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
}

// Reads whole records from fd until `want` came or ms passed; the count.
int read_records(int fd, int want, int ms, std::string *buf) {
    int got = 0;
    for (int waited = 0; got < want && waited < ms;) {
        // Count the whole records held.
        size_t at = 0;
        int whole = 0;
        while (buf->size() - at >= 4) {
            uint32_t mark;
            std::memcpy(&mark, buf->data() + at, 4);
            const size_t len = ntohl(mark) & 0x7fffffffu;
            if (buf->size() - at - 4 < len) break;
            at += 4 + len;
            ++whole;
        }
        got = whole;
        if (got >= want) break;
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) {
            waited += 100;
            continue;
        }
        char chunk[65536];
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        buf->append(chunk, size_t(n));
    }
    return got;
}

}  // namespace

std::string rpc_call(uint32_t xid, uint32_t prog, uint32_t vers, uint32_t proc, const std::string &args,
                     int64_t claimed_uid) {
    std::string s;
    auto put = [&s](uint32_t v) {
        const uint32_t n = htonl(v);
        s.append(reinterpret_cast<const char *>(&n), 4);
    };
    for (uint32_t v : {xid, 0u, 2u, prog, vers, proc}) put(v);
    if (claimed_uid < 0) {
        put(0), put(0);
    } else {
        const std::string host = "localhost";  // 9 bytes, 3 of padding
        put(1), put(uint32_t(4 + 4 + 12 + 4 + 4 + 4));
        put(0), put(uint32_t(host.size()));
        s += host + std::string(3, '\0');
        put(uint32_t(claimed_uid)), put(uint32_t(claimed_uid)), put(0);
    }
    put(0), put(0);  // the verifier
    return s + args;
}

std::string rpc_record(const std::string &message) {
    const uint32_t mark = htonl(0x80000000u | uint32_t(message.size()));
    return std::string(reinterpret_cast<const char *>(&mark), 4) + message;
}

busy_close_seen busy_then_close(int port, uid_t uid, const std::vector<std::string> &busy,
                                const std::string &change) {
    std::string busy_bytes;
    for (const std::string &m : busy) busy_bytes += rpc_record(m);
    const std::string change_bytes = rpc_record(change);
    const int want = int(busy.size());
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0)
            _exit(100);
        const int one = connect_to(port);
        if (one < 0 || !send_all(one, busy_bytes)) _exit(101);
        // The server is at the busy calls once their first reply comes.
        std::string got;
        const bool started = read_records(one, 1, 10000, &got) >= 1;
        const int two = connect_to(port);
        if (two < 0 || !send_all(two, change_bytes)) _exit(102);
        close(two);
        const int replies = read_records(one, want, 20000, &got);
        close(one);
        const int result[2] = {replies, started ? 1 : 0};
        if (write(fds[1], result, sizeof result) != ssize_t(sizeof result)) _exit(103);
        _exit(0);
    }
    close(fds[1]);
    int result[2] = {-1, 0};
    const bool read_whole = child > 0 && read(fds[0], result, sizeof result) == ssize_t(sizeof result);
    close(fds[0]);
    if (child > 0) wait_child(child, 30000);
    busy_close_seen seen;
    if (read_whole) seen = {result[0], result[1] != 0};
    return seen;
}

bool still_running(pid_t child) {
    siginfo_t info{};
    return waitid(P_PID, id_t(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

}  // namespace orvo_test

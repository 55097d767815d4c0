/*
 * Runs the MOUNT server as a child process and keeps tests from colliding over program numbers.
 * The server constructor spawns it and waits for "ready" on a pipe; the destructor terminates and
 * reaps it. Tests on program 100005 take program_lock first and release it after the server has
 * gone.
 */
#include "tests/mount/support/mount_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

extern char **environ;

namespace mount_test {

bool peer_available(std::string *why) {
    if (!*MOUNT_SERVER || access(MOUNT_SERVER, X_OK) != 0) {
        *why = "the rpcgen MOUNT server (rpcgen and /usr/include/rpcsvc/mount.x)";
        return false;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(111);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool up = fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    if (fd >= 0) close(fd);
    if (!up) *why = "rpcbind on loopback";
    return up;
}

// The low 16 bits come from the pid: 70000 gives 0x2ABD0000 + 4464, or 0x2ABD1170.
uint32_t private_program() { return 0x2ABD0000u + static_cast<uint32_t>(getpid() % 0x10000); }

server::server(uint32_t prog, const std::vector<std::string> &exports) {
    std::string p = std::to_string(prog);
    std::vector<std::string> words = {MOUNT_SERVER, p};
    words.insert(words.end(), exports.begin(), exports.end());
    std::vector<char *> argv;
    // These pointers aim into words, which must not grow from here on.
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    if (posix_spawn(&pid_, MOUNT_SERVER, &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    // With the parent's write end closed, a child that dies early gives end of file at once
    // instead of using up the 10 s wait.
    close(out[1]);
    pollfd pf = {out[0], POLLIN, 0};
    char buf[16] = {};
    ready_ = pid_ > 0 && poll(&pf, 1, 10000) > 0 && read(out[0], buf, sizeof buf - 1) > 0 &&
             strncmp(buf, "ready", 5) == 0;
    close(out[0]);
}

server::~server() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // Waiting lets the child finish unregistering before the destructor returns.
        waitpid(pid_, nullptr, 0);
    }
}

program_lock::program_lock() {
    // Every user's tests take the same lock: readable by all, and taken
    // through a read-only descriptor when another user made it.
    const char *path = "/tmp/orvo_mount_100005.lock";
    fd_ = open(path, O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    if (fd_ >= 0) fchmod(fd_, 0644);
    else fd_ = open(path, O_RDONLY | O_CLOEXEC);
    if (fd_ < 0 || flock(fd_, LOCK_EX) != 0)
        ADD_FAILURE() << "cannot take " << path << ", which keeps program 100005 to one test: " << std::strerror(errno);
}

program_lock::~program_lock() {
    // Closing the descriptor releases the flock; the file stays for later users.
    if (fd_ >= 0) close(fd_);
}

}  // namespace mount_test

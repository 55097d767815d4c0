// Server lock files: OFD write locks holding the pid as text.
#include "platform/server_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

flock whole_file(short type) {
    flock l{};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    l.l_start = 0;
    l.l_len = 0;
    return l;
}

// The id the holder wrote (0 when none can be read).
pid_t written_pid(int fd) {
    char buf[32] = "";
    ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
    if (n <= 0) return 0;
    buf[n] = '\0';
    char *end = nullptr;
    long v = std::strtol(buf, &end, 10);
    return end != buf && v > 0 && v <= 0x7fffffff ? static_cast<pid_t>(v) : 0;
}

}  // namespace

int server_lock_set(const char *name, pid_t *holder) {
    if (holder) *holder = 0;
    if (!name || !*name) return -1;
    int fd = open(name, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return -1;
    flock l = whole_file(F_WRLCK);
    if (fcntl(fd, F_OFD_SETLK, &l) != 0) {
        int e = errno;
        if (e == EAGAIN || e == EACCES) {
            if (holder) *holder = written_pid(fd);
            close(fd);
            return -2;
        }
        close(fd);
        return -1;
    }
    char text[32];
    int n = std::snprintf(text, sizeof text, "%d\n", static_cast<int>(getpid()));
    if (ftruncate(fd, 0) != 0 || pwrite(fd, text, static_cast<size_t>(n), 0) != n) {
        close(fd);
        return -1;
    }
    return fd;
}

void server_lock_clear(const char *, int handle) {
    if (handle < 0) return;
    flock l = whole_file(F_UNLCK);
    fcntl(handle, F_OFD_SETLK, &l);
    close(handle);
}

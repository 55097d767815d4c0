/*
 * Builds and parses the little-endian messages exchanged with the lock manager, publishes its
 * socket address in a small record file, and moves bytes over a connected socket. A lock manager
 * encodes its address and renames the finished record into place; a client reads the 28 bytes back
 * and decodes them before connecting. Both directions loop over partial transfers, and a received
 * message is its length word followed by that many bytes. No state is kept between calls, so
 * sockets and buffers belong to the caller.
 */
#include "lib/db/engine/dbe_lockmgr_proto.h"

#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lib/ks/ks_env.h"

void lmp_set_header(uint8_t *msg, int size, int32_t type, int32_t slot) {
    // The length word doesn't count itself: a login of 108 bytes carries 104.
    lmp_put32(msg, uint32_t(size - 4));
    lmp_put32(msg + 4, 0);
    lmp_put32(msg + 8, uint32_t(type));
    lmp_put32(msg + 12, uint32_t(slot));
}

std::string lmp_name_field(const uint8_t *p, size_t room) {
    const void *z = std::memchr(p, 0, room);
    size_t n = z ? size_t(static_cast<const uint8_t *>(z) - p) : room;
    return std::string(reinterpret_cast<const char *>(p), n);
}

void lmp_encode_address(const lmp_address &a, uint8_t out[LM_RENDEZVOUS_BYTES]) {
    std::memset(out, 0, LM_RENDEZVOUS_BYTES);
    lmp_put16(out, a.family);
    // High byte first, unlike the family: port 5000 (0x1388) is stored as 0x13, 0x88.
    out[2] = uint8_t(a.port >> 8);
    out[3] = uint8_t(a.port);
    if (a.family == LMP_AF_INET) {
        std::memcpy(out + 4, a.addr, 4);
    } else {
        std::memcpy(out + 8, a.addr, 16);
        lmp_put32(out + 24, a.scope);
    }
}

bool lmp_decode_address(const uint8_t in[LM_RENDEZVOUS_BYTES], lmp_address *a) {
    // Decoded into a local so that *a stays untouched when the family is unknown.
    lmp_address r;
    r.family = uint16_t(lmp_get16(in));
    r.port = uint16_t(in[2] << 8 | in[3]);
    if (r.family == LMP_AF_INET) {
        std::memcpy(r.addr, in + 4, 4);
    } else if (r.family == LMP_AF_INET6) {
        std::memcpy(r.addr, in + 8, 16);
        r.scope = lmp_get32(in + 24);
    } else {
        return false;
    }
    *a = r;
    return true;
}

bool lmp_is_loopback(const lmp_address &a) {
    if (a.family == LMP_AF_INET) return a.addr[0] == 127;
    static const uint8_t one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    // Anything not marked IPv4 is compared as IPv6, and only exactly ::1 matches.
    return std::memcmp(a.addr, one, 16) == 0;
}

namespace {

std::string host_root() {
    std::string root;
    if (!ks_getenv_string("ORVO_HOST_ROOT", &root) || root.empty()) root = "/var/lib/orvo";
    return root;
}

std::string shm_dir() { return host_root() + "/shm"; }

}  // namespace

std::string lmp_rendezvous_path(const std::string &lockmgr_name) {
    return shm_dir() + "/lockmgr_" + lockmgr_name;
}

int lmp_rendezvous_create(const std::string &lockmgr_name, const lmp_address &a) {
    if (lockmgr_name.empty() || lockmgr_name.find('/') != std::string::npos) return EINVAL;
    std::string dir = shm_dir();
    std::string root = host_root();
    // The result is ignored because a root that couldn't be made shows up as a failure of the next
    // mkdir.
    mkdir(root.c_str(), 0755);
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return errno;
    std::string path = lmp_rendezvous_path(lockmgr_name);
    // The temporary name lies in the same directory, as rename needs, and the pid keeps two
    // creating processes apart.
    std::string tmp = path + ".new." + std::to_string(getpid());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    // The mode given to open is cut by the umask; this restores read access for other users'
    // clients.
    fchmod(fd, 0644);
    uint8_t rec[LM_RENDEZVOUS_BYTES];
    lmp_encode_address(a, rec);
    int err = 0;
    if (write(fd, rec, sizeof rec) != long(sizeof rec)) err = errno ? errno : EIO;
    if (close(fd) != 0 && !err) err = errno;
    // The rename replaces an older record in one step, so a reader opens either the old or the new
    // one, never a half-written one.
    if (!err && rename(tmp.c_str(), path.c_str()) != 0) err = errno;
    if (err) unlink(tmp.c_str());
    return err;
}

void lmp_rendezvous_remove(const std::string &lockmgr_name) {
    unlink(lmp_rendezvous_path(lockmgr_name).c_str());
}

int lmp_rendezvous_read(const std::string &lockmgr_name, uint8_t out[LM_RENDEZVOUS_BYTES],
                        int *stage) {
    *stage = 1;
    if (lockmgr_name.find('/') != std::string::npos) return ENOENT;
    // A symbolic link as the last path component makes the open fail, reported at stage 1.
    int fd = open(lmp_rendezvous_path(lockmgr_name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return errno;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 022) ||
        (st.st_uid != 0 && st.st_uid != geteuid())) {
        close(fd);
        return EACCES;
    }
    *stage = 2;
    // Touching a mapped page beyond the end of a file raises SIGBUS, so a short record is refused
    // before mapping.
    if (st.st_size < LM_RENDEZVOUS_BYTES) {
        close(fd);
        return EINVAL;
    }
    void *v = mmap(nullptr, LM_RENDEZVOUS_BYTES, PROT_READ, MAP_SHARED, fd, 0);
    int err = v == MAP_FAILED ? errno : 0;
    // The mapping outlives the descriptor; errno was saved first because close may change it.
    close(fd);
    if (err) return err;
    std::memcpy(out, v, LM_RENDEZVOUS_BYTES);
    munmap(v, LM_RENDEZVOUS_BYTES);
    *stage = 0;
    return 0;
}

long lmc_recv_bytes(int fd, void *buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        long r = recv(fd, static_cast<uint8_t *>(buf) + got, n - got, 0);
        if (r < 0 && errno == EINTR) continue;
        // A peer that closes midway gives 0 even if some bytes had arrived, so a partial count is
        // never returned.
        if (r <= 0) return r;
        got += size_t(r);
    }
    return long(n);
}

int lmp_send_all(int fd, const void *buf, size_t n) {
    size_t sent = 0;
    while (sent < n) {
        // With MSG_NOSIGNAL a closed peer yields an error here instead of a SIGPIPE that could end
        // the process.
        long r = send(fd, static_cast<const uint8_t *>(buf) + sent, n - sent, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return -1;
        sent += size_t(r);
    }
    return 0;
}

long lmp_recv_message(int fd, uint8_t *buf, long largest, int seconds, int *why, int *err) {
    int w = 0, e = 0;
    long result = -1;
    auto fail = [&](int what, long r) {
        w = what;
        e = errno;
        result = r;
    };
    for (;;) {
        // With seconds 0 the poll is skipped and the receive blocks until data or a close.
        if (seconds != 0) {
            pollfd p{fd, POLLIN, 0};
            int r = poll(&p, 1, seconds * 1000);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) { fail(1, -1); break; }
            if (r == 0) { fail(2, -2); break; }
        }
        long r = lmc_recv_bytes(fd, buf, 4);
        if (r != 4) { fail(3, -1); break; }
        long len = long(int32_t(lmp_get32(buf)));
        // Checked before the body is read, so buf can't overrun; a length word of 0xFFFFFFFF
        // becomes -1 and is refused. The refused body stays unread in the stream, so the
        // connection can't be used for further messages.
        if (len < 0 || len > largest) { fail(4, -1); break; }
        if (len > 0 && lmc_recv_bytes(fd, buf + 4, size_t(len)) != len) { fail(3, -1); break; }
        result = len;
        break;
    }
    if (why) *why = w;
    if (err) *err = e;
    return result;
}

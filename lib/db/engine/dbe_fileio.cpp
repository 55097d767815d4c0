#include "lib/db/engine/dbe_fileio.h"

#include <fcntl.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>

#include "nt/lib/nt_gendump.h"

int dbe_fio_open(const char *path, int flags) {
    int oflags = O_CLOEXEC;
    if ((flags & DBE_FIO_WRITE) && (flags & DBE_FIO_READ)) oflags |= O_RDWR;
    else if (flags & DBE_FIO_WRITE) oflags |= O_WRONLY;
    else oflags |= O_RDONLY;
    if (flags & DBE_FIO_CREATE) oflags |= O_CREAT;
    if (flags & DBE_FIO_TRUNC) oflags |= O_TRUNC;
    if (flags & DBE_FIO_NOFOLLOW) oflags |= O_NOFOLLOW;
    int fd;
    do fd = ::open(path, oflags, 0600);
    while (fd < 0 && errno == EINTR);
    return fd;
}

int dbe_fio_close(int fd) { return ::close(fd); }

int64_t dbe_fio_seek(int fd, int64_t offset) {
    if (offset < 0) { errno = EINVAL; return -1; }
    return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET);
}

long dbe_fio_read(int fd, void *buf, size_t n) {
    ssize_t r;
    do r = ::read(fd, buf, n);
    while (r < 0 && errno == EINTR);
    return static_cast<long>(r);
}

namespace {
dbe_fio_observer observer = nullptr;
dbe_fio_read_fault read_fault = nullptr;
}

void dbe_fio_set_observer(dbe_fio_observer fn) { observer = fn; }
void dbe_fio_set_read_fault(dbe_fio_read_fault fn) { read_fault = fn; }

long dbe_fio_write(int fd, const void *buf, size_t n) {
    if (observer) observer(dbe_fio_op::write, fd, ::lseek(fd, 0, SEEK_CUR), n);
    ssize_t r;
    do r = ::write(fd, buf, n);
    while (r < 0 && errno == EINTR);
    return static_cast<long>(r);
}

long dbe_fio_pread(int fd, void *buf, size_t n, int64_t offset) {
    if (offset < 0) { errno = EINVAL; return -1; }
    if (read_fault && read_fault(fd, offset, n)) { errno = EIO; return -1; }
    ssize_t r;
    do r = ::pread(fd, buf, n, static_cast<off_t>(offset));
    while (r < 0 && errno == EINTR);
    return static_cast<long>(r);
}

long dbe_fio_pwrite(int fd, const void *buf, size_t n, int64_t offset) {
    if (offset < 0) { errno = EINVAL; return -1; }
    if (observer) observer(dbe_fio_op::write, fd, offset, n);
    ssize_t r;
    do r = ::pwrite(fd, buf, n, static_cast<off_t>(offset));
    while (r < 0 && errno == EINTR);
    return static_cast<long>(r);
}

long dbe_fio_pwritev(int fd, const dbe_fio_piece *bufs, int count, int64_t offset) {
    if (offset < 0 || count < 0 || count > DBE_FIO_MAX_PIECES) { errno = EINVAL; return -1; }
    iovec iov[DBE_FIO_MAX_PIECES];
    size_t total = 0;
    for (int i = 0; i < count; ++i) {
        iov[i] = {const_cast<void *>(bufs[i].buf), bufs[i].n};
        total += bufs[i].n;
    }
    if (observer) observer(dbe_fio_op::write, fd, offset, total);
    ssize_t r;
    do r = ::pwritev(fd, iov, count, static_cast<off_t>(offset));
    while (r < 0 && errno == EINTR);
    return static_cast<long>(r);
}

int dbe_fio_sync(int fd) {
    if (observer) observer(dbe_fio_op::sync, fd, 0, 0);
    return ::fsync(fd);
}

int dbe_fio_datasync(int fd) {
    if (observer) observer(dbe_fio_op::sync, fd, 0, 0);
    return ::fdatasync(fd);
}

int dbe_fio_extend(int fd, int64_t from, int64_t to) {
    if (from < 0 || to <= from) { errno = EINVAL; return -1; }
    if (observer) observer(dbe_fio_op::write, fd, from, size_t(to - from));
    // Zeros written (not reserved): later writes there overwrite blocks the
    // file already has, so forcing them to disk changes no file metadata.
    static const uint8_t zeros[64 * 1024] = {};
    iovec iov[64];
    for (int i = 0; i < 64; ++i) iov[i] = {const_cast<uint8_t *>(zeros), sizeof zeros};
    while (from < to) {
        int64_t left = to - from;
        int n = int(std::min<int64_t>(64, (left + int64_t(sizeof zeros) - 1) / int64_t(sizeof zeros)));
        iov[n - 1].iov_len = size_t(std::min<int64_t>(int64_t(sizeof zeros), left - int64_t(n - 1) * int64_t(sizeof zeros)));
        ssize_t r = ::pwritev(fd, iov, n, static_cast<off_t>(from));
        iov[n - 1].iov_len = sizeof zeros;
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) { errno = ENOSPC; return -1; }
        from += r;
    }
    return 0;
}

namespace {
// The copy in progress on this thread: a fault inside [lo, hi) jumps back,
// and the copy goes on with the signal mask it ran with (mask).
struct view_guard {
    volatile sig_atomic_t on;
    const uint8_t *lo, *hi;
    sigjmp_buf back;
    sigset_t mask;
};
thread_local view_guard guard [[gnu::tls_model("initial-exec")]];
struct sigaction earlier_bus;
bool bus_handler_set = false;

// A fault of this thread's copy: back to the copy, which restores the mask
// of the interrupted code (a crash handler installed after this one, without
// SA_NODEFER, calls it with SIGBUS blocked).  Returns for any other signal.
void take_view_fault(int sig, siginfo_t *si, void *ctx) {
    view_guard &g = guard;
    const uint8_t *a = si ? static_cast<const uint8_t *>(si->si_addr) : nullptr;
    if (sig != SIGBUS || !g.on || a < g.lo || a >= g.hi) return;
    g.on = 0;
    if (ctx) {
        g.mask = static_cast<const ucontext_t *>(ctx)->uc_sigmask;
    } else {
        pthread_sigmask(SIG_SETMASK, nullptr, &g.mask);
        sigdelset(&g.mask, sig);
    }
    siglongjmp(g.back, 1);
}

void on_bus(int sig, siginfo_t *si, void *ctx) {
    take_view_fault(sig, si, ctx);
    // Not a view's copy: as before the view came.
    if (earlier_bus.sa_flags & SA_SIGINFO) {
        if (earlier_bus.sa_sigaction) return earlier_bus.sa_sigaction(sig, si, ctx);
    } else if (earlier_bus.sa_handler != SIG_DFL && earlier_bus.sa_handler != SIG_IGN) {
        return earlier_bus.sa_handler(sig);
    }
    // The default action: the fault repeats once this returns.
    signal(SIGBUS, SIG_DFL);
}

// The handler goes in front of the one there now; the crash handler, when
// installed later, offers it the fault before it writes a report.
void set_bus_handler() {
    struct sigaction sa {};
    sa.sa_sigaction = on_bus;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    bus_handler_set = ::sigaction(SIGBUS, &sa, &earlier_bus) == 0 && nt_add_fault_claim(take_view_fault);
}

size_t system_page() {
    static const size_t n = [] {
        const long p = ::sysconf(_SC_PAGESIZE);
        return p > 0 ? size_t(p) : size_t(4096);
    }();
    return n;
}

// The byte that starts the system page after [off, off + n).
size_t byte_after(int64_t off, size_t n) {
    const size_t p = system_page();
    return (size_t(off) + n + p - 1) / p * p;
}
}  // namespace

bool dbe_fio_view_fit(int fd, int32_t unit, dbe_fio_view &v) {
    static std::once_flag once;
    std::call_once(once, set_bus_handler);
    const int64_t size = dbe_fio_size(fd);
    if (!bus_handler_set || unit <= 0 || size < 0) return false;
    const size_t len = size_t(size / unit) * size_t(unit);
    if (len <= v.len) return false;
    void *m = v.base ? ::mremap(const_cast<uint8_t *>(v.base), v.len, len, MREMAP_MAYMOVE)
                     : ::mmap(nullptr, len, PROT_READ, MAP_SHARED, fd, 0);
    if (m == MAP_FAILED) return false;
    v.base = static_cast<const uint8_t *>(m);
    v.len = len;
    return true;
}

void dbe_fio_view_close(dbe_fio_view &v) {
    if (v.base) ::munmap(const_cast<uint8_t *>(v.base), v.len);
    v = {};
}

bool dbe_fio_view_holds(const dbe_fio_view &v, int64_t off, size_t n) {
    return v.base && off >= 0 && size_t(off) <= v.len && n <= v.len - size_t(off) && byte_after(off, n) < v.len;
}

bool dbe_fio_view_copy(const dbe_fio_view &v, int64_t off, void *out, size_t n) {
    if (read_fault || !dbe_fio_view_holds(v, off, n)) return false;
    const volatile uint8_t *after = v.base + byte_after(off, n);
    view_guard &g = guard;
    g.lo = v.base;
    g.hi = v.base + v.len;
    if (sigsetjmp(g.back, 0)) {
        pthread_sigmask(SIG_SETMASK, &g.mask, nullptr);
        return false;
    }
    g.on = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memcpy(out, v.base + off, n);
    // Read after the copy: a file cut inside the range lost that page
    // before it zeroed the rest of the page it was cut in.
    std::atomic_thread_fence(std::memory_order_acquire);
    const uint8_t still = *after;
    (void)still;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g.on = 0;
    return true;
}

void dbe_fio_view_release(const dbe_fio_view &v) {
    if (v.base) ::madvise(const_cast<uint8_t *>(v.base), v.len, MADV_DONTNEED);
}

static int byte_lock(int fd, short type, int64_t offset, int64_t length) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = static_cast<off_t>(length);
    int r;
    do r = ::fcntl(fd, F_OFD_SETLK, &fl);
    while (r < 0 && errno == EINTR);
    return r;
}

int dbe_fio_lock(int fd, int64_t offset, int64_t length) {
    return byte_lock(fd, F_WRLCK, offset, length);
}

int dbe_fio_unlock(int fd, int64_t offset, int64_t length) {
    return byte_lock(fd, F_UNLCK, offset, length);
}

void dbe_fio_start_writeback(int fd, int64_t offset, size_t n) {
    if (n > 0) ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(n), SYNC_FILE_RANGE_WRITE);
}

int dbe_fio_truncate(int fd, int64_t size) {
    if (size < 0) { errno = EINVAL; return -1; }
    int r;
    do r = ::ftruncate(fd, static_cast<off_t>(size));
    while (r < 0 && errno == EINTR);
    return r;
}

int64_t dbe_fio_size(int fd) {
    // Only the size is asked for: a stat that reports the times makes the
    // file's next write take a fine-grained time stamp, which the next
    // fdatasync of it must then write to disk as well.
    struct statx sx {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_SIZE, &sx) == 0 && (sx.stx_mask & STATX_SIZE))
        return static_cast<int64_t>(sx.stx_size);
    struct stat st;
    if (::fstat(fd, &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

int dbe_fio_exists(const char *path) { return ::access(path, F_OK); }

namespace {
dbe_clock_fn clock_fn = nullptr;
}

int64_t dbe_time_now() {
    if (clock_fn) return clock_fn();
    return static_cast<int64_t>(::time(nullptr));
}

void dbe_set_clock(dbe_clock_fn fn) { clock_fn = fn; }

void dbe_new_uuid(uint32_t *time_low, uint16_t *time_mid, uint16_t *time_hi) {
    unsigned char b[8];
    if (::getrandom(b, sizeof b, 0) != static_cast<ssize_t>(sizeof b)) {
        std::random_device rd;
        for (auto &c : b) c = static_cast<unsigned char>(rd());
    }
    *time_low = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 |
                uint32_t(b[3]) << 24;
    *time_mid = static_cast<uint16_t>(b[4] | b[5] << 8);
    *time_hi = static_cast<uint16_t>(((b[6] | b[7] << 8) & 0x0FFF) | 0x4000);
}

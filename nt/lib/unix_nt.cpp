/*
 * Carries out POSIX-style file, directory, time and terminal calls on top of the host C library,
 * with fixed answers for a few system queries. Most failures end in fail() or fail_null(), which
 * note the host error and hand errno back unchanged; unix_nt_unlink does its own mapping. Calls
 * built on others, such as unix_nt_fopen on unix_nt_open, leave the noting to the inner call.
 * State shared by the process is the last time handed out (atomic), the zone cache (under a mutex)
 * and the password buffer, which has no lock and serves one caller at a time.
 */
#include "nt/lib/unix_nt.h"

#include "platform/registry.h"
#include "nt/lib/ntutil.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Keeps errno and notes the Win32 code it stands for.
int fail() {
    // Saved first, so whatever the noting call does to errno is undone before returning.
    int e = errno;
    nt_note_host_failure(e);
    errno = e;
    return -1;
}

template <typename T>
T *fail_null() {
    fail();
    return nullptr;
}

// Latest microsecond count handed out by unix_nt_gettimeofday; it only moves forward.
std::atomic<int64_t> g_last_usec{0};

std::mutex g_tz_mu;
// Zone answer together with the UTC minute it was worked out for, guarded by g_tz_mu. A different
// minute makes it stale.
struct {
    bool filled = false;
    int year = 0, mon = 0, day = 0, hour = 0, min = 0;
    int minuteswest = 0, dsttime = 0;
} g_tz;

// Kept between calls and replaced when it grows. Callers get a pointer into it and must not free
// it.
char *g_pass = nullptr;
size_t g_pass_size = 0;

void wipe(void *p, size_t n) {
    // Writing through volatile keeps the compiler from dropping the stores as dead just before a
    // free.
    volatile unsigned char *v = static_cast<volatile unsigned char *>(p);
    while (n--) *v++ = 0;
}

void fill_entry(const char *name, unix_nt_dirent *e) {
    // Names are cut at 259 bytes to leave room for the terminator. The 5 added below covers the
    // two 16-bit lengths and that terminator, so "a.txt" gives 10.
    size_t n = strnlen(name, sizeof e->d_name - 1);
    memcpy(e->d_name, name, n);
    e->d_name[n] = '\0';
    e->d_namlen = static_cast<uint16_t>(n);
    e->d_reclen = static_cast<uint16_t>(n + 5);
}

bool dot_entry(const char *n) {
    // The tests run left to right and stop at the terminator, so a short name is not read past its
    // end. "..." and ".a" do not match.
    return n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'));
}

}  // namespace

struct unix_nt_dir {
    DIR *dir;
    // Storage for unix_nt_readdir; each entry it returns overwrites the one before.
    unix_nt_dirent entry;
};

int unix_nt_open(const char *path, int flags, int mode) {
    int fd = open(path, flags, mode);
    return fd < 0 ? fail() : fd;
}

FILE *unix_nt_fopen(const char *path, const char *mode) {
    // A null mode counts as length 0 and is refused like an empty one; 1 to 9 characters pass.
    size_t ml = mode ? strlen(mode) : 0;
    if (ml == 0 || ml > 9) {
        errno = EINVAL;
        return fail_null<FILE>();
    }
    if (mode[0] != 'w') {
        FILE *f = fopen(path, mode);
        return f ? f : fail_null<FILE>();
    }
    // There is no O_TRUNC because the truncation is a separate step below. The 0600 applies only
    // to a file created here; an existing one keeps its mode. "w" opens write-only, "wb+" for both
    // directions.
    int flags = O_CREAT | (strchr(mode, '+') ? O_RDWR : O_WRONLY);
    int fd = unix_nt_open(path, flags, 0600);
    if (fd < 0) return nullptr;
    if (unix_nt_ftruncate(fd, 0) != 0) {
        // unix_nt_ftruncate has already noted the failure, so errno only has to survive the close.
        int e = errno;
        close(fd);
        errno = e;
        return nullptr;
    }
    // On success the stream owns the descriptor and fclose closes both. On failure it is still
    // ours to close.
    FILE *f = fdopen(fd, mode);
    if (!f) {
        int e = errno;
        close(fd);
        errno = e;
        return fail_null<FILE>();
    }
    return f;
}

int unix_nt_fclose(FILE *stream) { return fclose(stream) == 0 ? 0 : fail(); }
int unix_nt_close(int fd) { return close(fd) == 0 ? 0 : fail(); }

int unix_nt_ftruncate(int fd, int64_t length) {
    // Leaves the position at the new end, and refuses a negative length or an unseekable
    // descriptor before the file is touched.
    if (lseek(fd, length, SEEK_SET) < 0) return fail();
    return ftruncate(fd, length) == 0 ? 0 : fail();
}

int unix_nt_empty_file(const char *path) {
    // Without O_CREAT a missing file is an error and is not created.
    int fd = unix_nt_open(path, O_RDWR | O_TRUNC, 0);
    if (fd < 0) return -1;
    close(fd);
    return 0;
}

int unix_nt_access(const char *path, int mode) { return access(path, mode) == 0 ? 0 : fail(); }
int unix_nt_chmod(const char *path, int mode) { return chmod(path, mode) == 0 ? 0 : fail(); }
// The mode is not used: directories get the default permissions.
int unix_nt_mkdir(const char *path, int) { return mkdir(path, 0777) == 0 ? 0 : fail(); }
int unix_nt_rmdir(const char *path) { return rmdir(path) == 0 ? 0 : fail(); }

int unix_nt_unlink(const char *path) {
    if (unlink(path) == 0) return 0;
    int e = errno;
    // The original code is noted before the mapping, so the noted error keeps the detail that
    // errno loses when reduced to three values.
    nt_note_host_failure(e);
    switch (e) {
    case ENOENT: case ENOTDIR: errno = ENOENT; break;
    case EACCES: case EPERM: case EBUSY: case ETXTBSY: errno = EACCES; break;
    default: errno = EINVAL; break;
    }
    return -1;
}

int unix_nt_rename(const char *from, const char *to) {
    return rename(from, to) == 0 ? 0 : fail();
}

int unix_nt_stati64(const char *path, struct stat *st) {
    return stat(path, st) == 0 ? 0 : fail();
}

int unix_nt_fstati64(int fd, struct stat *st) { return fstat(fd, st) == 0 ? 0 : fail(); }

int unix_nt_utime(const char *path, const unix_nt_utimbuf *times) {
    struct timeval tv[2];
    if (times) {
        tv[0] = {static_cast<time_t>(times->actime), 0};
        tv[1] = {static_cast<time_t>(times->modtime), 0};
    } else {
        int64_t now = unix_nt_time(nullptr);
        tv[0] = tv[1] = {static_cast<time_t>(now), 0};
    }
    return unix_nt_utimes(path, tv);
}

int unix_nt_utimes(const char *path, const struct timeval tv[2]) {
    struct timeval now[2];
    if (!tv) {
        // One reading serves both times, so they come out equal. It also advances the process-wide
        // counter.
        unix_nt_gettimeofday(&now[0], nullptr);
        now[1] = now[0];
        tv = now;
    }
    struct timespec ts[2];
    for (int i = 0; i < 2; i++) {
        ts[i].tv_sec = tv[i].tv_sec;
        ts[i].tv_nsec = tv[i].tv_usec * 1000;
    }
    if (utimensat(AT_FDCWD, path, ts, 0) == 0) return 0;
    // The stat below can overwrite errno, so the utimensat error is held here.
    int e = errno;
    if (e == EACCES || e == EPERM) {
        // A directory that may not be changed is left as it is.
        struct stat st;
        if (stat(path, &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    }
    errno = e;
    return fail();
}

unix_nt_dir *unix_nt_opendir(const char *path) {
    // Owned by the caller until unix_nt_closedir frees it.
    auto *d = static_cast<unix_nt_dir *>(calloc(1, sizeof(unix_nt_dir)));
    if (!d) {
        errno = ENOMEM;
        return fail_null<unix_nt_dir>();
    }
    d->dir = opendir(path);
    if (!d->dir) {
        int e = errno;
        free(d);
        errno = e;
        return fail_null<unix_nt_dir>();
    }
    return d;
}

unix_nt_dirent *unix_nt_readdir(unix_nt_dir *d) {
    unix_nt_dirent *res = nullptr;
    // The entry lives in the handle, so the result holds only until the next read or the close. At
    // the end of the directory e is 0 and errno is 0 too, which tells the end from an error.
    int e = unix_nt_readdir_r(d, &d->entry, &res);
    if (e) errno = e;
    return res;
}

int unix_nt_readdir_r(unix_nt_dir *d, unix_nt_dirent *entry, unix_nt_dirent **result) {
    *result = nullptr;
    for (;;) {
        // readdir returns null both at the end and on error; only an errno cleared beforehand
        // tells them apart.
        errno = 0;
        dirent *e = readdir(d->dir);
        if (!e) {
            if (errno == 0) return 0;
            fail();
            return errno;
        }
        if (dot_entry(e->d_name)) continue;
        fill_entry(e->d_name, entry);
        *result = entry;
        return 0;
    }
}

int unix_nt_closedir(unix_nt_dir *d) {
    if (d) {
        closedir(d->dir);
        free(d);
    }
    return 0;
}

int64_t unix_nt_time(int64_t *out) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    int64_t t = ts.tv_sec;
    if (out) *out = t;
    return t;
}

int unix_nt_gettimeofday(struct timeval *tv, struct timezone *tz) {
    if (!tv) return 0;
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    // Rounds to the nearest microsecond: 1499 ns gives 1, 1500 ns gives 2. Rounding up to a full
    // second is harmless because seconds and microseconds are split again from the total.
    int64_t us = static_cast<int64_t>(ts.tv_sec) * 1000000 + (ts.tv_nsec + 500) / 1000;
    int64_t last = g_last_usec.load();
    int64_t next;
    do {
        // If the clock stands still or is set back, the time creeps on by one: last 100 with us
        // 100 or 90 gives 101. A failed exchange reloads last, and the choice is made again.
        next = last >= us ? last + 1 : us;
    } while (!g_last_usec.compare_exchange_weak(last, next));
    tv->tv_sec = next / 1000000;
    tv->tv_usec = next % 1000000;
    if (tz) {
        time_t now = ts.tv_sec;
        struct tm utc;
        gmtime_r(&now, &utc);
        std::lock_guard<std::mutex> lk(g_tz_mu);
        if (!g_tz.filled || g_tz.year != utc.tm_year || g_tz.mon != utc.tm_mon ||
            g_tz.day != utc.tm_mday || g_tz.hour != utc.tm_hour || g_tz.min != utc.tm_min) {
            struct tm local;
            tzset();
            if (localtime_r(&now, &local)) {
                // The C library's timezone variable counts seconds west of UTC without summer
                // time, so UTC+1 has -3600 and gives -60. If localtime_r fails, the earlier
                // figures stay.
                g_tz.minuteswest = static_cast<int>(timezone / 60);
                g_tz.dsttime = local.tm_isdst > 0 ? 1 : 0;
            }
            g_tz.filled = true;
            g_tz.year = utc.tm_year; g_tz.mon = utc.tm_mon; g_tz.day = utc.tm_mday;
            g_tz.hour = utc.tm_hour; g_tz.min = utc.tm_min;
        }
        tz->tz_minuteswest = g_tz.minuteswest;
        tz->tz_dsttime = g_tz.dsttime;
    }
    return 0;
}

int64_t unix_nt_times(struct tms *t) {
    struct rusage ru;
    if (getrusage(RUSAGE_SELF, &ru) != 0) return fail();
    auto ms = [](const struct timeval &v) {
        // Parts of a millisecond are dropped: 1 s and 234567 us gives 1234.
        return static_cast<clock_t>(v.tv_sec * 1000 + v.tv_usec / 1000);
    };
    if (t) {
        // The child fields repeat the process's own figures; children are not measured.
        t->tms_utime = t->tms_cutime = ms(ru.ru_utime);
        t->tms_stime = t->tms_cstime = ms(ru.ru_stime);
    }
    struct timespec ts;
    // This clock also counts time the machine spent suspended.
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

long unix_nt_sysconf(int name) {
    // The host is not asked. Any other name answers 0 and leaves errno alone.
    if (name == 2) return 1000;
    if (name == 4) return 2147483647;
    return 0;
}

long unix_nt_pathconf(const char *, int name) { return name == 3 ? 255 : 0; }

void *unix_nt_sbrk(intptr_t) { return nullptr; }

unsigned unix_nt_sleep(unsigned seconds) {
    // A signal cuts nanosleep short and leaves the remainder in rem, so the loop sleeps the full
    // time and 0 is the right result.
    struct timespec req{static_cast<time_t>(seconds), 0}, rem{};
    while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
    return 0;
}

int unix_nt_uname(unix_nt_utsname *u) {
    memset(u, 0, sizeof *u);
    snprintf(u->sysname, sizeof u->sysname, "NT");
    snprintf(u->nodename, sizeof u->nodename, "%s", host_computer_name().c_str());
    snprintf(u->release, sizeof u->release, "%u.%u", NT_HOST_MAJOR, NT_HOST_MINOR);
    snprintf(u->version, sizeof u->version, "X");
    struct utsname host;
    // Stays in place for every machine name not matched below, x86_64 among them, and when uname
    // fails.
    const char *m = "i386";
    if (::uname(&host) == 0) {
        if (!strcmp(host.machine, "i486")) m = "i486";
        else if (!strcmp(host.machine, "i586")) m = "i586";
        else if (!strncmp(host.machine, "mips", 4)) m = "mips_R4000";
        else if (!strcmp(host.machine, "alpha")) m = "alpha";
    }
    snprintf(u->machine, sizeof u->machine, "%s", m);
    return 0;
}

char *unix_nt_getpass(const char *prompt) {
    if (prompt && *prompt) {
        printf("%s", prompt);
        fflush(stdout);
    }
    if (!g_pass) {
        g_pass = static_cast<char *>(calloc(1, 1024));
        if (!g_pass) return nullptr;
        g_pass_size = 1024;
    }
    // Clears the previous password, so a caller that still needs it must have copied it.
    wipe(g_pass, g_pass_size);
    // The terminal is used even when standard input is redirected; standard input is the fallback.
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    bool own = fd >= 0;
    if (!own) fd = STDIN_FILENO;
    struct termios saved, raw;
    // Fails when the input is not a terminal; the text is then read with no settings to change or
    // restore.
    bool restore = tcgetattr(fd, &saved) == 0;
    if (restore) {
        raw = saved;
        // Without ICANON bytes arrive one at a time and free of the terminal's line length limit,
        // but erasing has to be handled in the loop. ISIG is left as it was, so an interrupt key
        // still works.
        raw.c_lflag &= ~(ECHO | ICANON);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(fd, TCSAFLUSH, &raw);
    }
    size_t len = 0;
    char *result = g_pass;
    for (;;) {
        unsigned char c;
        ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        // End of input or a read error ends the text as Enter does, and what was typed so far is
        // returned.
        if (n <= 0 || c == '\n' || c == '\r') break;
        if (c == 8 || c == 127) {
            if (len > 0) g_pass[--len] = '\0';
            continue;
        }
        // One byte stays free for the terminator, so a 1024-byte buffer grows when 1023 characters
        // are held.
        if (len + 1 >= g_pass_size) {
            // Grow by copying, so that no stale copy is left in freed memory.
            char *bigger = static_cast<char *>(calloc(1, g_pass_size * 2));
            if (!bigger) {
                result = nullptr;
                break;
            }
            memcpy(bigger, g_pass, len);
            wipe(g_pass, g_pass_size);
            free(g_pass);
            g_pass = bigger;
            g_pass_size *= 2;
            // The old block is gone, so the result has to follow the buffer.
            result = g_pass;
        }
        g_pass[len++] = static_cast<char>(c);
    }
    // The loop is left only by break, so every way out passes here and echo comes back.
    if (restore) tcsetattr(fd, TCSAFLUSH, &saved);
    if (own) close(fd);
    if (result) result[len] = '\0';
    else wipe(g_pass, g_pass_size);
    // The user's Enter was not echoed, so the cursor is still on the prompt line.
    printf("\n");
    fflush(stdout);
    return result;
}

int unix_nt_fgetpos64(FILE *stream, int64_t *pos) {
    off_t p = ftello(stream);
    if (p < 0) return fail();
    *pos = p;
    return 0;
}

int unix_nt_fsetpos64(FILE *stream, const int64_t *pos) {
    return fseeko(stream, *pos, SEEK_SET) == 0 ? 0 : fail();
}

int64_t unix_nt_ftell64(FILE *stream) {
    int64_t p;
    return unix_nt_fgetpos64(stream, &p) == 0 ? p : -1;
}

int unix_nt_fseek64(FILE *stream, int64_t offset, int whence) {
    switch (whence) {
    case SEEK_SET:
    case SEEK_CUR:
    case SEEK_END:
        return fseeko(stream, offset, whence) == 0 ? 0 : fail();
    default:
        errno = EINVAL;
        return fail();
    }
}

// mktime reads the fields as local time and normalizes them in place. Its -1 is passed on without
// a noted failure.
int64_t unix_nt_mktime(struct tm *tm) { return mktime(tm); }

int nt_get_fs_type(const char *path, int *kind) {
    struct statfs sf;
    *kind = 3;
    // With the kind already at 3, both a failure and an unlisted file system report "other".
    if (statfs(path, &sf) != 0) return fail();
    switch (static_cast<unsigned long>(sf.f_type)) {
    case 0x4d44: *kind = 0; break;                     // FAT
    case 0x5346544eUL: case 0x7366746eUL: *kind = 1; break;  // NTFS
    case 0xf995e849UL: *kind = 2; break;               // HPFS
    case 0x9660: *kind = 4; break;                     // ISO 9660
    default: break;
    }
    return 0;
}

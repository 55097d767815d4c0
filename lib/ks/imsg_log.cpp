// Log files, daemon mode (stray output drained through a pipe) and the
// event log as destinations of messages.
#include "lib/ks/imsg_log.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

#include "platform/evlog.h"
#include "lib/ks/date.h"
#include "lib/ks/imsg_int.h"
#include "lib/ks/ks_env.h"
#include "nt/lib/nt_account.h"
#include "nt/lib/nt_gendump.h"

using namespace imsg_detail;

namespace {

constexpr size_t kLineMax = 200;
constexpr const char kMark[] = "*PIPEMARK*";

struct category_row {
    const char *prefix;
    int category;
};
constexpr category_row kCategories[] = {
    {"objectd", 1}, {"recordd", 2}, {"poold", 3},     {"xferd", 4},     {"hubd", 5},
    {"credmapd", 6}, {"dbfill", 9}, {"dbspill", 10},  {"sidtrek", 11},  {"evtprune", 12},
    {"scrubber", 13}, {"strtally", 14}, {"dbinspect", 15}, {"keyforge", 16},
};
constexpr int kDefaultCategory = 8;

int g_category = kDefaultCategory;
int g_saved_out = -1, g_saved_err = -1;
int g_pipe_read = -1;
bool g_suspended = false;
FILE *g_susp_out = nullptr, *g_susp_err = nullptr;

// Pipe-mark handshake: each drain waits until the reader has seen its mark.
std::mutex g_mark_mutex;
std::condition_variable g_mark_cv;
uint64_t g_marks_sent = 0, g_marks_seen = 0;
// True only while the reader waits for the pipe holding no unfinished line:
// with the pipe empty too, everything written to it has been forwarded.
std::atomic<bool> g_reader_idle{false};

void report_event(int type, const char *text) {
    host_event_t e;
    e.time = static_cast<int64_t>(time(nullptr));
    e.type = static_cast<unsigned>(imsg_nt_event_type(type));
    e.category = static_cast<unsigned>(g_category);
    e.id = 1024;
    char sid[200];
    if (nt_get_user_sid_string(sid, sizeof sid) == 0) e.user_sid = sid;
    e.pid = static_cast<unsigned>(getpid());
    e.text = text;
    host_evlog_report("Korvel", e);
}

void open_evlog_locked(state &s) {
    s.event_report = report_event;
    ++s.evlog_users;
}

// The one place where a daemon installs the crash handler.
void install_crash_handler(int no_fault_box) { nt_install_crash_handler(no_fault_box); }

// The owner is stored as kvthread's id of the thread, which asks the kernel
// once per thread.
bool holding_imsg_lock() { return lock().m.owner.load() == kvthread_host_tid(); }

// One finished line of stray output.
void forward_line(std::string line, bool had_end) {
    if (had_end && !line.empty() && line.back() == '\r') line.pop_back();
    if (line.compare(0, sizeof kMark - 1, kMark) == 0) {
        std::lock_guard<std::mutex> g(g_mark_mutex);
        ++g_marks_seen;
        g_mark_cv.notify_all();
        return;
    }
    if (line.find_first_not_of(" \t\r\n") == std::string::npos) return;
    state &s = st();
    std::lock_guard<imsg_mutex> g(lock());
    if (s.log_file_starts > 0 && s.log_stream) {
        fputs(line.c_str(), s.log_stream);
        fputs("\n", s.log_stream);
        fflush(s.log_stream);
    } else {
        report_event(IMSG_TYPE_WARNING, line.c_str());
    }
}

void pipe_reader(int fd) {
    char block[kLineMax];
    std::string line;
    bool pending = false;
    for (;;) {
        if (!pending) {
            // Idle from before the wait until the bytes that end it are
            // taken: a drain that sees the pipe empty and the reader idle
            // has nothing to wait for.
            g_reader_idle.store(true);
            pollfd p = {fd, POLLIN, 0};
            while (poll(&p, 1, -1) < 0 && errno == EINTR) {
            }
            g_reader_idle.store(false);
        }
        ssize_t n = read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            if (block[i] == '\n') {
                forward_line(std::move(line), true);
                line.clear();
                pending = false;
                continue;
            }
            pending = true;
            if (line.size() < kLineMax) line += block[i];
        }
    }
    if (pending) forward_line(std::move(line), false);
}

void write_header(FILE *f) {
    std::string hdr = "\n" + std::string(67, '*') + "\n";
    char host[256] = "";
    gethostname(host, sizeof host - 1);
    struct passwd pw, *res = nullptr;
    char pwbuf[1024];
    const char *user = getpwuid_r(getuid(), &pw, pwbuf, sizeof pwbuf, &res) == 0 && res ? res->pw_name : "";
    char line[1024];
    imsg_snprintf(line, sizeof line, _imsg_ks_msg_table_adr(), 71, date_fmt_long_date_time(time(nullptr)), host,
                  static_cast<int>(getpid()), user);
    fputs(hdr.c_str(), f);
    fputs(line, f);
    fflush(f);
}

// Opens a log file for appending without following a link; null when it is
// not a regular file or cannot be opened or created.  Every write goes to
// the end (O_APPEND), so processes sharing the log never write over each
// other.
FILE *open_log(const char *path) {
    int fd = open(path, O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT)
        fd = open(path, O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (fd < 0) return nullptr;
    struct stat sb;
    if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
        close(fd);
        return nullptr;
    }
    FILE *f = fdopen(fd, "r+");
    if (!f) {
        close(fd);
        return nullptr;
    }
    fseek(f, 0, SEEK_END);
    return f;
}

void sys_error(int index) {
    char text[256];
    imsg_snprintf(text, sizeof text, _imsg_ks_msg_table_adr(), index);
    fprintf(stderr, "%s: %s\n", text, strerror(errno));
}

}  // namespace

int imsg_nt_event_type(int type) {
    if ((type >= 0 && type <= 3) || type == 8 || type == 9) return 4;
    if (type == 4 || type == 5) return 2;
    return 1;
}

void imsg_nt_set_category(const char *name) {
    std::lock_guard<imsg_mutex> g(lock());
    g_category = kDefaultCategory;
    if (!name) return;
    for (const category_row &r : kCategories)
        if (ks::strncasecmp(name, r.prefix, strlen(r.prefix)) == 0) {
            g_category = r.category;
            return;
        }
}

int imsg_nt_get_category() {
    std::lock_guard<imsg_mutex> g(lock());
    return g_category;
}

FILE *imsg_start_log() {
    state &s = st();
    std::lock_guard<imsg_mutex> g(lock());
    if (s.log_file_starts == 0) {
        open_evlog_locked(s);
        s.log_stream = stderr;
        s.logging = true;
    }
    return stderr;
}

void imsg_end_log() {
    state &s = st();
    std::lock_guard<imsg_mutex> g(lock());
    if (s.evlog_users > 0 && --s.evlog_users == 0 && s.log_file_starts == 0) {
        // A log file still open stays the destination.
        s.log_stream = nullptr;
        s.logging = false;
    }
}

FILE *imsg_start_log_file(const char *path) {
    imsg_drain_pipes();
    state &s = st();
    std::lock_guard<imsg_mutex> g(lock());
    if (s.log_file_starts == 0) {
        FILE *f = path ? open_log(path) : nullptr;
        s.log_stream = f ? f : stderr;
        s.log_file_starts = 1;
        s.logging = true;
    }
    write_header(s.log_stream);
    return s.log_stream;
}

void imsg_end_log_file() {
    state &s = st();
    {
        std::lock_guard<imsg_mutex> g(lock());
        if (s.log_file_starts == 0) return;
    }
    imsg_drain_pipes();
    std::lock_guard<imsg_mutex> g(lock());
    if (s.log_file_starts == 0 || --s.log_file_starts > 0) return;
    if (s.log_stream && s.log_stream != stderr) fclose(s.log_stream);
    s.log_stream = s.evlog_users > 0 ? stderr : nullptr;
    s.logging = s.evlog_users > 0;
}

int imsg_init_daemon(void *) {
    state &s = st();
    std::lock_guard<imsg_mutex> g(lock());
    if (s.daemon) return 0;
    open_evlog_locked(s);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        sys_error(73);
        --s.evlog_users;
        return -1;
    }
    fflush(stdout);
    fflush(stderr);
    g_saved_out = dup(1);
    g_saved_err = dup(2);
    if (g_saved_out < 0 || g_saved_err < 0 || dup2(fds[1], 1) < 0 || dup2(fds[1], 2) < 0) {
        sys_error(74);
        if (g_saved_out >= 0) dup2(g_saved_out, 1);
        if (g_saved_err >= 0) dup2(g_saved_err, 2);
        close(fds[0]);
        close(fds[1]);
        --s.evlog_users;
        return -1;
    }
    close(fds[1]);  // descriptors 1 and 2 are the write end now (inherited by children)
    g_pipe_read = fds[0];
    try {
        std::thread(pipe_reader, g_pipe_read).detach();
    } catch (...) {
        sys_error(77);
        dup2(g_saved_out, 1);
        dup2(g_saved_err, 2);
        close(g_pipe_read);
        g_pipe_read = -1;
        --s.evlog_users;
        return -1;
    }
    install_crash_handler(1);
    s.daemon = true;
    return 0;
}

int imsg_init_obo() {
    state &s = st();
    std::lock_guard<imsg_mutex> g(lock());
    if (s.daemon) return 0;
    open_evlog_locked(s);
    for (int fd : {1, 2}) {
        if (fcntl(fd, F_GETFD) < 0) {
            int n = open("/dev/null", O_WRONLY);
            if (n >= 0 && n != fd) {
                dup2(n, fd);
                close(n);
            }
        }
    }
    s.daemon = true;
    return 0;
}

uint64_t imsg_drain_marks() {
    std::lock_guard<std::mutex> g(g_mark_mutex);
    return g_marks_sent;
}

int imsg_am_daemon() {
    std::lock_guard<imsg_mutex> g(lock());
    return st().daemon ? 1 : 0;
}

void imsg_drain_pipes() {
    state &s = st();
    if (!s.daemon || g_pipe_read < 0 || holding_imsg_lock()) return;
    // Nothing written since the last drain: no mark, no wait.  In this
    // order: what the streams buffer goes into the pipe, then the pipe is
    // found empty, then the reader idle (it turns idle only after
    // forwarding what it took from the pipe).
    fflush(stdout);
    fflush(stderr);
    int queued = -1;
    if (ioctl(g_pipe_read, FIONREAD, &queued) == 0 && queued == 0 && g_reader_idle.load()) return;
    uint64_t mine;
    {
        std::lock_guard<std::mutex> g(g_mark_mutex);
        mine = ++g_marks_sent;
    }
    // A line end first, so that the mark starts a line after unfinished output
    // (the empty line it may make is dropped).
    fputs("\n", stdout);
    fputs(kMark, stdout);
    fputs("\n", stdout);
    fflush(stdout);
    fflush(stderr);
    std::unique_lock<std::mutex> g(g_mark_mutex);
    g_mark_cv.wait_for(g, std::chrono::seconds(5), [&] { return g_marks_seen >= mine; });
}

void imsg_suspend_daemon_logging() {
    state &s = st();
    std::lock_guard<imsg_mutex> g(lock());
    if (!s.daemon) {
        errno = EINVAL;
        perror("Can't suspend daemon logging, process not a daemon");
        return;
    }
    if (g_suspended) return;
    g_susp_out = s.out_stream;
    g_susp_err = s.err_stream;
    s.out_stream = stdout;
    s.err_stream = stderr;
    s.ok_prefix = false;
    g_suspended = true;
}

void imsg_resume_daemon_logging() {
    state &s = st();
    std::lock_guard<imsg_mutex> g(lock());
    if (!s.daemon) {
        errno = EINVAL;
        perror("Can't resume daemon logging, process not a daemon");
        return;
    }
    if (!g_suspended) return;
    s.out_stream = g_susp_out;
    s.err_stream = g_susp_err;
    s.ok_prefix = true;
    g_suspended = false;
}

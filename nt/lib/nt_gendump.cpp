// Crash reports.  Preparation (nt_gendump_init) reads the parameters, checks
// the directories and fills fixed buffers with every path and name the
// writer needs; the writer and the signal handler then use only
// async-signal-safe calls and take no lock.
#include "nt/lib/nt_gendump.h"

#include "platform/evlog.h"
#include "lib/ks/ks_product.h"
#include "lib/ks/pfm.h"
#include "nt/lib/nt_account.h"
#include "nt/lib/nt_evlog.h"
#include "nt/lib/nt_private.h"
#include "nt/lib/ntutil.h"

#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr size_t kPath = 1024;
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kNsig = sizeof kSignals / sizeof kSignals[0];
constexpr size_t kAltStack = 64 * 1024;
constexpr const char *kCrashComment = "Unhandled exception was caught!";

// Everything the writer reads, fixed once ready is set.
struct prepared {
    char dump_path[kPath];
    char program[256];
    char exe[kPath];
    char evlog_dir[kPath];
    char evlog_file[kPath];
    char user_sid[200];
    uint32_t type;
};
prepared g_prep;
std::atomic<bool> g_ready{false};
std::atomic<bool> g_installed{false};
struct sigaction g_previous[kNsig];
std::atomic<nt_fault_claim_t> g_claims[4];
uint32_t (*g_tick_fn)() = nullptr;

// ---- async-signal-safe text ----

struct sig_text {
    char buf[2048];
    size_t n = 0;
    sig_text &add(const char *s) {
        for (; s && *s && n + 1 < sizeof buf; ++s) buf[n++] = *s;
        return *this;
    }
    sig_text &num(uint64_t v, unsigned base = 10, int width = 0) {
        char d[24];
        int k = 0;
        do {
            unsigned r = static_cast<unsigned>(v % base);
            d[k++] = static_cast<char>(r < 10 ? '0' + r : 'a' + r - 10);
            v /= base;
        } while (v && k < 24);
        while (k < width && k < 24) d[k++] = '0';
        while (k && n + 1 < sizeof buf) buf[n++] = d[--k];
        return *this;
    }
    sig_text &hex(uint64_t v, int width = 16) { return add("0x").num(v, 16, width); }
    void flush(int fd) {
        size_t off = 0;
        while (off < n) {
            ssize_t w = write(fd, buf + off, n - off);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) break;
            off += static_cast<size_t>(w);
        }
        n = 0;
    }
};

const char *signal_name(int sig) {
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

void write_registers(int fd, const ucontext_t *uc) {
#if defined(__x86_64__)
    struct reg {
        const char *name;
        int index;
    };
    static const reg regs[] = {
        {"rip", REG_RIP}, {"rsp", REG_RSP}, {"rbp", REG_RBP}, {"rax", REG_RAX},
        {"rbx", REG_RBX}, {"rcx", REG_RCX}, {"rdx", REG_RDX}, {"rsi", REG_RSI},
        {"rdi", REG_RDI}, {"r8", REG_R8},   {"r9", REG_R9},   {"r10", REG_R10},
        {"r11", REG_R11}, {"r12", REG_R12}, {"r13", REG_R13}, {"r14", REG_R14},
        {"r15", REG_R15}, {"eflags", REG_EFL},
    };
    sig_text t;
    t.add("Registers:\n");
    for (const reg &r : regs)
        t.add("  ").add(r.name).add(" ")
            .hex(static_cast<uint64_t>(uc->uc_mcontext.gregs[r.index])).add("\n");
    t.flush(fd);
#else
    (void)fd;
    (void)uc;
#endif
}

// Copies a small file (the memory map) into fd.
void copy_file(int fd, const char *path) {
    int in = open(path, O_RDONLY | O_CLOEXEC);
    if (in < 0) return;
    char buf[4096];
    for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t off = 0; off < n;) {
            ssize_t w = write(fd, buf + off, static_cast<size_t>(n - off));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                close(in);
                return;
            }
            off += w;
        }
    }
    close(in);
}

void write_report(int fd, const char *comment, const nt_exception_info_t *info) {
    sig_text t;
    t.add("Crash report of ").add(g_prep.program).add("\n");
    t.add("Process: ").num(static_cast<uint64_t>(getpid()));
    t.add(", thread: ").num(info ? info->thread_id : static_cast<unsigned>(gettid())).add("\n");
    t.add("Executable: ").add(g_prep.exe).add("\n");
    t.add("Dump type: ").hex(g_prep.type, 8).add("\n");
    t.add("Comment: ").add(comment ? comment : "").add("\n");
    if (info && info->signo) {
        t.add("Signal: ").num(static_cast<uint64_t>(info->signo)).add(" (")
            .add(signal_name(info->signo)).add(")");
        if (info->info) {
            t.add(", code ").num(static_cast<uint64_t>(static_cast<uint32_t>(info->info->si_code)));
            t.add(", address ").hex(reinterpret_cast<uintptr_t>(info->info->si_addr));
        }
        t.add("\n");
    } else {
        t.add("Signal: none (report on request)\n");
    }
    t.flush(fd);
    if (info && info->context) write_registers(fd, info->context);
    t.add("Backtrace:\n").flush(fd);
    void *frames[64];
    int depth = backtrace(frames, 64);
    backtrace_symbols_fd(frames, depth, fd);
    if (g_prep.type & 0x1) {
        t.add("Memory map:\n").flush(fd);
        copy_file(fd, "/proc/self/maps");
    }
}

// One error record: "nt_gendump("<file>"): <comment>" after the program and
// ids, as nt_report_event writes them.
void report_event(const char *file, const char *comment) {
    sig_text t;
    t.add(g_prep.exe).add(" (pid: ").num(static_cast<uint64_t>(getpid()));
    t.add(", tid: ").num(static_cast<uint64_t>(gettid())).add(") ");
    t.add("nt_gendump(\"").add(file).add("\"): ").add(comment ? comment : "");
    if (t.n > NT_EVENT_TEXT_MAX) t.n = NT_EVENT_TEXT_MAX;
    t.buf[t.n] = '\0';
    struct timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    char line[4 * 1024];
    size_t len = host_evlog_format(line, sizeof line, now.tv_sec, NT_EVENT_ERROR,
                                   NT_EVENT_CATEGORY, NT_EVENT_ID, g_prep.user_sid,
                                   static_cast<unsigned>(getpid()), t.buf);
    if (len >= sizeof line) len = sizeof line - 1;
    mkdir(g_prep.evlog_dir, 0755);
    host_evlog_append(g_prep.evlog_file, line, len);
}

uint32_t tick_count() {
    if (g_tick_fn) return g_tick_fn();
    struct timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
}

bool is_dir(const std::string &p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The running program's name without directory and extension.
std::string program_name(const char *exe) {
    const char *leaf = strrchr(exe, '/');
    std::string name = leaf ? leaf + 1 : exe;
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name.empty() ? "MiniDump" : name;
}

bool copy_to(char *dst, size_t size, const std::string &s) {
    if (s.size() >= size) return false;
    memcpy(dst, s.c_str(), s.size() + 1);
    return true;
}

void handler(int sig, siginfo_t *si, void *ctx) {
    nt_exception_info_t info{static_cast<unsigned>(gettid()), sig, si,
                             static_cast<const ucontext_t *>(ctx)};
    nt_crash_filter(&info);
}

void set_alt_stack() {
    stack_t cur{};
    if (sigaltstack(nullptr, &cur) == 0 && !(cur.ss_flags & SS_DISABLE)) return;
    static char *stack = new char[kAltStack];
    stack_t ss{};
    ss.ss_sp = stack;
    ss.ss_size = kAltStack;
    sigaltstack(&ss, nullptr);
}

}  // namespace

int nt_gendump_init() {
    if (g_ready.load(std::memory_order_acquire)) return 1;
    uint32_t disabled = 0;
    if (ntp_param_dword(NTREGY_DISABLE_MINI_DUMP, &disabled) && disabled) return 0;
    char base[kPath] = "";
    unsigned rc = ntregy_get_param(NTREGY_HOST_DATA, sizeof base, base, nullptr);
    if (rc == 2) {
        rc = ntregy_get_param(NTREGY_PRODUCT_HOME, sizeof base, base, nullptr);
        if (rc == 2) {
            ks_product_dir(base, nullptr);  // the install prefix of the program
            rc = 0;
        }
    }
    base[sizeof base - 1] = '\0';
    if (rc != 0 || !*base || strlen(base) + 9 >= kPath) return 0;
    std::string log_dir = std::string(base) + "/var/log";
    if (!is_dir(log_dir) || !is_dir(std::string(base) + "/bin")) return 0;
    uint32_t type = NT_MINIDUMP_TYPE_DEFAULT;
    ntp_param_dword(NTREGY_MINI_DUMP_TYPE, &type);
    ntp_library_guard hold;
    if (g_ready.load()) return 1;
    prepared p{};
    p.type = type;
    char exe[kPath];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    exe[n > 0 ? n : 0] = '\0';
    std::string prog = n > 0 ? program_name(exe) : "MiniDump";
    std::string evlog = host_evlog_path("Korvel");
    std::string evdir = evlog.substr(0, evlog.rfind('/'));
    std::string dump = log_dir + "/" + prog + "." + std::to_string(getpid()) + ".dmp";
    if (!copy_to(p.dump_path, sizeof p.dump_path, dump) || !copy_to(p.program, sizeof p.program, prog) ||
        !copy_to(p.exe, sizeof p.exe, n > 0 ? exe : "Unknown") ||
        !copy_to(p.evlog_dir, sizeof p.evlog_dir, evdir) ||
        !copy_to(p.evlog_file, sizeof p.evlog_file, evlog))
        return 0;
    if (nt_get_user_sid_string(p.user_sid, sizeof p.user_sid) != 0) p.user_sid[0] = '\0';
    // The first backtrace loads what it needs; later ones are then safe in
    // a signal handler.
    void *frames[4];
    backtrace(frames, 4);
    g_prep = p;
    g_ready.store(true, std::memory_order_release);
    return 1;
}

void nt_gendump(const char *comment, const nt_exception_info_t *info, const char *file) {
    if (!file || !*file || !g_ready.load(std::memory_order_acquire)) return;
    int fd = open(file, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    write_report(fd, comment, info);
    fsync(fd);
    close(fd);
    report_event(file, comment);
}

void nt_write_minidump(const char *file, const char *comment) {
    if (!g_ready.load(std::memory_order_acquire)) return;
    char name[2048];
    if (file) {
        snprintf(name, sizeof name, "%s", file);
    } else {
        size_t len = strlen(g_prep.dump_path);  // ends with "dmp"
        snprintf(name, sizeof name, "%.*s%u.dmp", static_cast<int>(len - 3), g_prep.dump_path,
                 tick_count());
    }
    ucontext_t uc;
    getcontext(&uc);
    nt_exception_info_t info{static_cast<unsigned>(gettid()), 0, nullptr, &uc};
    nt_gendump(comment, &info, name);
    nt_trace("nt_write_minidump(%s): %s\n", name, comment ? comment : "");
}

bool nt_add_fault_claim(nt_fault_claim_t claim) {
    for (std::atomic<nt_fault_claim_t> &c : g_claims) {
        nt_fault_claim_t none = nullptr;
        if (c.load() == claim || c.compare_exchange_strong(none, claim)) return true;
    }
    return false;
}

void nt_crash_filter(const nt_exception_info_t *info) {
    int sig = info ? info->signo : 0;
    if (sig && info->info)
        for (std::atomic<nt_fault_claim_t> &c : g_claims)
            if (nt_fault_claim_t claim = c.load())
                claim(sig, const_cast<siginfo_t *>(info->info), const_cast<ucontext_t *>(info->context));
    const char *comment = kCrashComment;
    const char *abort_text = pfm_abort_text();
    if (sig == SIGABRT && abort_text && *abort_text) comment = abort_text;
    nt_gendump(comment, info, g_prep.dump_path);
    // The handler installed before sees the signal next; then the default
    // action ends the process (a core file can still be made).
    for (int i = 0; i < kNsig; i++) {
        if (kSignals[i] != sig) continue;
        const struct sigaction &prev = g_previous[i];
        if (prev.sa_flags & SA_SIGINFO) {
            if (prev.sa_sigaction) {
                prev.sa_sigaction(sig, const_cast<siginfo_t *>(info->info),
                                  const_cast<ucontext_t *>(info->context));
            }
        } else if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN) {
            prev.sa_handler(sig);
        }
    }
    if (sig) {
        struct sigaction dfl{};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        sigaction(sig, &dfl, nullptr);
        raise(sig);
    }
}

void nt_install_crash_handler(int) {
    if (g_installed.load() || !nt_gendump_init()) return;
    ntp_library_guard hold;
    if (g_installed.load()) return;
    set_alt_stack();
    for (int i = 0; i < kNsig; i++) {
        struct sigaction sa{};
        sa.sa_sigaction = handler;
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&sa.sa_mask);
        sigaction(kSignals[i], &sa, &g_previous[i]);
    }
    g_installed.store(true);
}

const char *nt_gendump_path() { return g_ready.load() ? g_prep.dump_path : ""; }

void nt_gendump_set_tick_fn(uint32_t (*fn)()) { g_tick_fn = fn; }

// The process runner: a command line or a program vector becomes an
// argument vector, the child starts through posix_spawn with this process's
// standard descriptors (or, in a windowed process, a pipe whose text is shown
// as messages), and the run waits for it while calling a listener back.  On
// top: the no-window shell runs and the editor loop.
#include "lib/ks/sysutl_run.h"

#include "include/ks_errno.h"
#include "lib/ks/clp.h"
#include "lib/ks/fileutl.h"
#include "lib/ks/imsg.h"
#include "lib/ks/imsg_prompt.h"
#include "lib/ks/ks_env.h"
#include "lib/ks/ks_product.h"
#include "lib/ks/kvthread.h"
#include "lib/ks/pfm.h"
#include "lib/ks/stg.h"
#include "lib/ks/strutl.h"
#include "lib/ks/sysutl.h"
#include "lib/ks/tmpfile.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char **environ;

namespace {

// Also a contract with callers: the path buffer of sysutl_get_shell_info and the buffer of
// sysutl_format_edit_cmd must hold this many bytes.
constexpr size_t kBuf = 1024;
constexpr size_t kOutBuf = 4096;
enum : int { MSG_CANT_EXEC = 0, MSG_OUTPUT = 10, MSG_EDITOR_STATUS = 30, MSG_NO_TMPFILE = 31 };

const imsg_msg_table_t *tab() { return _sysutl_ks_msg_table_adr(); }

// Holds the sysutl mutex for a scope. It guards the cached shell data and the list of unwaited
// children.
struct locked {
    kvthread_mutex_t *m;
    locked() : m(sysutl_get_mutex()) { kvthread_mutex_lock(m); }
    ~locked() { kvthread_mutex_unlock(m); }
    locked(const locked &) = delete;
    locked &operator=(const locked &) = delete;
};

// The message layer has its own error numbers, so a host errno is mapped before its text is looked
// up.
const char *error_text(int host_errno) { return imsg_strerror(ks_errno_from_host(host_errno)); }

// The start attributes of every child: no signal blocked, SIGINT and
// SIGTERM at their defaults, whatever this process ignores or this thread
// blocks.
struct child_attr {
    posix_spawnattr_t a;
    child_attr() {
        posix_spawnattr_init(&a);
        sigset_t none, reset;
        sigemptyset(&none);
        sigemptyset(&reset);
        sigaddset(&reset, SIGINT);
        sigaddset(&reset, SIGTERM);
        posix_spawnattr_setsigmask(&a, &none);
        posix_spawnattr_setsigdefault(&a, &reset);
        // Without these flags posix_spawn ignores the mask and the default set given above, and
        // the child would inherit this thread's blocked signals and this process's ignored ones.
        posix_spawnattr_setflags(&a, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~child_attr() { posix_spawnattr_destroy(&a); }
    child_attr(const child_attr &) = delete;
    child_attr &operator=(const child_attr &) = delete;
};

// The monotonic clock keeps intervals and time limits right when the system time is changed. 12 s
// and 345678901 ns give 12345.
int64_t now_ms() {
    struct timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Follows the shell convention: a child ended by SIGKILL, signal 9, gives 137, so it cannot be
// taken for a small exit code.
int exit_code(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 128;
}

// The words of a command line, each with its %NAME% references expanded
// (a value never splits into more words).  False when it cannot be split.
bool command_words(const char *command, std::vector<std::string> *words) {
    stg_area_t *area = stg_create_area(0);
    if (!area) return false;
    int argc = 0;
    char **argv = nullptr;
    bool ok = clp_parse_string(command, area, &argc, &argv) == 0;
    for (int i = 0; ok && i < argc; i++) {
        // The first call only measures and the second fills the buffer. The words are copied out
        // because argv lives in the area, which is deleted below.
        std::vector<char> buf(ks_expand_env_strings(argv[i], nullptr, 0));
        ks_expand_env_strings(argv[i], buf.data(), buf.size());
        words->push_back(buf.data());
    }
    stg_delete_area(&area);
    return ok;
}

// The words as one line for messages.
std::string display(const std::vector<std::string> &words) {
    std::string out;
    for (const std::string &w : words) {
        if (!out.empty()) out += ' ';
        // Quotes inside a word are not escaped, so the line is for reading and not for parsing
        // again.
        out += w.find_first_of(" \t") == std::string::npos ? w : "\"" + w + "\"";
    }
    return out;
}

// The text a windowed process collects from its child: shown as output
// messages when a line ends or the buffer is full.
struct relay {
    char buf[kOutBuf];
    // Stays at or below kOutBuf - 1, so that show always has room for the terminating zero.
    size_t used = 0;
    void show() {
        if (!used) return;
        if (buf[used - 1] == '\n') used--;  // the message adds the line end
        buf[used] = '\0';
        imsg_print(IMSG_TYPE_OUTPUT, tab(), MSG_OUTPUT, buf);
        used = 0;
    }
    // Reads what the pipe holds now; false at its end.
    bool read_from(int fd) {
        // Reads until the pipe is empty, which needs a non-blocking descriptor; on a blocking one
        // the loop would hang while the child is quiet. EAGAIN means more may come, while 0 or
        // another error counts as the end.
        for (;;) {
            ssize_t n = read(fd, buf + used, kOutBuf - 1 - used);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return n < 0 && errno == EAGAIN;
            used += static_cast<size_t>(n);
            // Looks at the last byte only, so "a\nb\n" from one read becomes one message, and an
            // unfinished line waits for its rest. Emptying a full buffer also keeps the next read
            // from asking for 0 bytes, whose result of 0 would look like the end.
            if (buf[used - 1] == '\n' || used == kOutBuf - 1) show();
        }
    }
};

// The pointers are borrowed and must last for the whole run. Callers fill the struct by position,
// so the order of the fields matters.
struct run_request {
    int mode;                // 0 command line, else program and vector
    const char *text;        // command line or program
    char *const *argv;       // vector mode
    const sysutl_run_listener_t *listener;
    const char *cwd;         // null: this process's
    char *const *envp = nullptr;  // null: this process's environment
    int close_others = 0;         // the child keeps descriptors 0 to 2 only
};

// Waits for the child, relaying its output and calling the listener back;
// closes out_fd.  The exit status, or -1 with errno.
int wait_child(pid_t pid, int out_fd, const sysutl_run_listener_t *listener, int64_t start) {
    // A process descriptor becomes readable when the child exits, so one poll can wait for exit,
    // output and the next interval together.
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    relay text;
    bool listening = listener && listener->callback && listener->interval > 0;
    int64_t next = listening ? start + listener->interval : 0;
    for (;;) {
        int status = 0;
        // Asked on each pass before sleeping, so an exit that happened earlier is found at once.
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) {
            // Reading, printing and closing may all change errno, which the caller needs when the
            // wait itself failed.
            int e = errno;
            // What the pipe still holds; descendants may keep it open.
            if (out_fd >= 0) text.read_from(out_fd);
            // Shows a last line that had no line end.
            text.show();
            for (int fd : {pidfd, out_fd})
                if (fd >= 0) close(fd);
            errno = e;
            return r == pid ? exit_code(status) : -1;
        }
        int64_t now = now_ms();
        if (listening && now >= next) {
            listener->callback(SYSUTL_RUN_INTERVAL, listener->user, 0);
            // Stepping from the planned time keeps the rhythm steady. After a delay the missed
            // calls are dropped: with an interval of 1000, next at 5000 and now at 7300, the next
            // call is at 8300 and not three in a row.
            next += listener->interval;
            if (next <= now) next = now + listener->interval;
            // The callback may have taken long, so the child and the clock are checked again
            // before the timeout is worked out.
            continue;
        }
        int timeout = listening ? static_cast<int>(next - now) : -1;
        if (pidfd < 0 && (timeout < 0 || timeout > 50)) timeout = 50;  // no process descriptor
        // poll skips entries with a negative descriptor, so neither a missing process descriptor
        // nor a missing pipe needs a case of its own.
        pollfd fds[2] = {{pidfd, POLLIN, 0}, {out_fd, POLLIN, 0}};
        int n = poll(fds, 2, timeout);
        if (n > 0 && out_fd >= 0 && (fds[1].revents & (POLLIN | POLLHUP))) {
            if (!text.read_from(out_fd)) {
                close(out_fd);  // the child's output ended
                // A pipe at its end reports POLLHUP on each poll, which would turn the loop into a
                // busy one. The -1 also prevents a second close on exit.
                out_fd = -1;
            }
        }
    }
}

// The runner.  Returns the exit status or -1; *error as the header says.
int sysutl_run_process(int *error, const run_request &rq) {
    *error = 0;
    bool gui = imsg_in_gui();
    int pipe_fds[2] = {-1, -1};
    // With close-on-exec the child keeps just the copies made for descriptors 1 and 2, and
    // children started elsewhere at the same time do not hold the pipe open.
    if (gui && pipe2(pipe_fds, O_CLOEXEC) != 0) {
        int e = errno;
        *error = ks_errno_from_host(e);
        imsg_print(IMSG_TYPE_ERROR, tab(), MSG_CANT_EXEC, "CreatePipe()", error_text(e));
        errno = e;
        return -1;
    }
    // For relay::read_from. The write end stays blocking, so the child sees an ordinary pipe.
    if (gui) fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
    std::vector<std::string> words;
    std::string shown;
    bool listening = rq.listener && rq.listener->callback;
    int not_found = 1;
    int result = -1, fail_errno = 0;
    char resolved[kBuf] = "";
    if (rq.mode == 0) {
        std::string cmd = rq.text ? rq.text : "";
        size_t b = cmd.find_first_not_of(" \t\r\n"), e = cmd.find_last_not_of(" \t\r\n");
        cmd = b == std::string::npos ? "" : cmd.substr(b, e - b + 1);
        shown = cmd;
        // A line of kBuf bytes or more, an empty one and one that cannot be split fail alike. The
        // failure is only noted here, so that the listener and the message below still get their
        // turn.
        if (cmd.size() >= kBuf || !command_words(cmd.c_str(), &words) || words.empty())
            fail_errno = ENOEXEC;
    } else {
        for (char *const *a = rq.argv; a && *a; a++) words.emplace_back(*a);
        shown = display(words);
        if (!rq.text || !*rq.text) fail_errno = ENOEXEC;
    }
    if (!fail_errno) {
        const std::string program = rq.mode == 0 ? words[0] : rq.text;
        // A name with a slash that is not found is still tried, and posix_spawn then reports the
        // exact error.
        fileutl_expand_prog_pn(program.c_str(), &not_found, resolved, sizeof resolved);
        // Never a program of the current directory that PATH did not name.
        if (not_found && !strchr(program.c_str(), '/')) fail_errno = ENOENT;
        // A command line passes the resolved path as argv[0]; a vector keeps the name its caller
        // chose, unless it is empty.
        if (rq.mode == 0) words[0] = resolved;
        if (words.empty()) words.push_back(resolved);
    }
    int64_t start = now_ms();
    // Called even when the run has already failed, so each STARTING is followed by a DONE.
    if (listening) rq.listener->callback(SYSUTL_RUN_STARTING, rq.listener->user, 0);
    if (!fail_errno) {
        std::vector<char *> argv;
        // argv points into the strings of words, which must not change until the spawn is over.
        for (std::string &w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        if (gui) {
            posix_spawn_file_actions_adddup2(&fa, pipe_fds[1], 1);
            posix_spawn_file_actions_adddup2(&fa, pipe_fds[1], 2);
        }
        char perlio[8];
        if (ks_web_gui() && !ks_getenv("ZEPH_KVWEB_PERLIO_PATCH", perlio, sizeof perlio, nullptr))
            posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        // The actions run in the child in the order they were added, so closing descriptors from 3
        // up comes last, after the pipe has been copied to 1 and 2.
        if (rq.cwd) posix_spawn_file_actions_addchdir_np(&fa, rq.cwd);
        if (rq.close_others) posix_spawn_file_actions_addclosefrom_np(&fa, 3);
        pid_t pid = -1;
        child_attr attr;
        // The child takes the environment as it is, under its lock.
        if (!rq.envp) ks_env_lock();
        int rc = posix_spawn(&pid, resolved, &fa, &attr.a, argv.data(), rq.envp ? rq.envp : environ);
        if (!rq.envp) ks_env_unlock();
        posix_spawn_file_actions_destroy(&fa);
        // This process must give up its write end, or the pipe would never report its end while
        // the child is being waited for.
        if (pipe_fds[1] >= 0) {
            close(pipe_fds[1]);
            pipe_fds[1] = -1;
        }
        // posix_spawn returns the error number and does not use errno.
        if (rc != 0) {
            fail_errno = rc;
        } else {
            result = wait_child(pid, pipe_fds[0], rq.listener, start);
            pipe_fds[0] = -1;  // closed by the wait
            if (result < 0) fail_errno = errno;
        }
    }
    // Closes what is left when the run failed before wait_child could take over the read end.
    for (int fd : pipe_fds)
        if (fd >= 0) close(fd);
    int code = 0;
    if (fail_errno) {
        // The message tells the real cause; the caller just gets ENOEXEC, whatever went wrong.
        imsg_print(IMSG_TYPE_ERROR, tab(), MSG_CANT_EXEC, shown.c_str(), error_text(fail_errno));
        *error = ENOEXEC;
        code = ENOEXEC;
        result = -1;
    } else {
        // The program ran, but 1 tells the listener that the path search had not found it.
        code = not_found ? 1 : 0;
    }
    if (listening) rq.listener->callback(SYSUTL_RUN_DONE, rq.listener->user, code);
    // Set last, because the listener may have changed errno.
    if (fail_errno) errno = ENOEXEC;
    return result;
}

// The confined child between fork and exec: only async-signal-safe calls.
// A failure sends its errno on report and ends the child.
[[noreturn]] void child_failed(int report) {
    int e = errno;
    ssize_t n = write(report, &e, sizeof e);
    (void)n;
    // Not exit, which would run this process's exit handlers and flush its copied stdio buffers a
    // second time.
    _exit(127);
}

[[noreturn]] void confined_child(const char *path, char *const *argv, const sysutl_confined_t &how,
                                 char *const *envp, int report) {
    auto fail = [report]() { child_failed(report); };
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    // An ignored signal stays ignored across exec, so each one is reset. The calls for SIGKILL and
    // SIGSTOP fail, which changes nothing.
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // A process group of its own, numbered by the child's pid, lets the parent end the child and
    // its descendants with one kill(-pid).
    if (setpgid(0, 0) != 0) fail();
    int in = open("/dev/null", O_RDONLY);
    // If descriptor 0 was closed before, open already returns 0 and there is nothing to copy.
    if (in < 0 || (in != 0 && dup2(in, 0) != 0)) fail();
    if (how.out_fd >= 0 && (dup2(how.out_fd, 1) != 1 || dup2(how.out_fd, 2) != 2)) fail();
    // Every descriptor above 2 but the report pipe.
    const unsigned r = static_cast<unsigned>(report);
    // Closes the ranges below and above the report pipe: with report at 5 these are 3 to 4 and 6
    // upwards. At 3 the lower range is empty and is skipped. If the system call fails, the loop
    // closes them one by one.
    if ((r > 3 && syscall(SYS_close_range, 3u, r - 1, 0u) != 0) ||
        syscall(SYS_close_range, r + 1, ~0u, 0u) != 0) {
        const int top = static_cast<int>(sysconf(_SC_OPEN_MAX));
        for (int fd = 3; fd < top; ++fd)
            if (fd != report) close(fd);
    }
    // Groups go before the user, because a process that has given up root may no longer change
    // them. Setting the real, effective and saved ids together leaves no old id to return to.
    if (how.gid != -1) {
        const gid_t g = static_cast<gid_t>(how.gid);
        if (setgroups(0, nullptr) != 0 || setresgid(g, g, g) != 0) fail();
    }
    if (how.uid != -1) {
        const uid_t u = static_cast<uid_t>(how.uid);
        if (setresuid(u, u, u) != 0) fail();
    }
    // A successful exec closes the report pipe through its close-on-exec flag, and that tells the
    // parent that the program started.
    execve(path, argv, envp);
    child_failed(report);
}

// Children of the no-wait run, reaped at later runs (under the mutex).
std::vector<pid_t> g_unwaited;

void reap_unwaited() {
    locked hold;
    for (size_t i = 0; i < g_unwaited.size();) {
        // Nonzero is either a reaped child or an error, such as one already collected elsewhere;
        // both leave the list. A child still running gives 0 and stays for a later call.
        if (waitpid(g_unwaited[i], nullptr, WNOHANG) != 0) {
            g_unwaited.erase(g_unwaited.begin() + static_cast<long>(i));
        } else {
            i++;
        }
    }
}

// Starts the shell on command; 0 with *pid, or -1 with errno.
int start_shell(const char *command, pid_t *pid) {
    char path[kBuf];
    // The path is always filled in, with /bin/sh when SHELL is of no use, so the result needs no
    // check.
    sysutl_get_shell_info(path, nullptr, nullptr, 1);
    char sh_switch[] = "-c";
    std::string cmd = command ? command : "";
    char *argv[] = {path, sh_switch, cmd.data(), nullptr};
    child_attr attr;
    ks_env_lock();
    int rc = posix_spawn(pid, path, nullptr, &attr.a, argv, environ);
    ks_env_unlock();
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return 0;
}

// The text behind a guard: the temporary file goes also when a raise ends
// the loop.
struct tmp_file_guard {
    // Borrowed: the name buffer must be declared before the guard, so that it still exists when
    // the destructor runs.
    const char *path;
    ~tmp_file_guard() { unlink(path); }
};

}  // namespace

int sysutl_invoke_general_redirect_with_listener(int mode, const char *text, char *const *argv,
                                                 const sysutl_run_listener_t *listener, int *error) {
    int dummy;
    // The runner writes *error without a test, so a null pointer is replaced here.
    return sysutl_run_process(error ? error : &dummy, {mode, text, argv, listener, nullptr});
}

int sysutl_invoke_general_redirect(int mode, const char *text, char *const *argv, int *error) {
    return sysutl_invoke_general_redirect_with_listener(mode, text, argv, nullptr, error);
}

int sysutl_system_redirect_with_listener(const char *command, const sysutl_run_listener_t *listener,
                                         int *error) {
    return sysutl_invoke_general_redirect_with_listener(0, command, nullptr, listener, error);
}

int sysutl_system_redirect(const char *command, int *error) {
    return sysutl_invoke_general_redirect_with_listener(0, command, nullptr, nullptr, error);
}

int sysutl_invokev_redirect(const char *program, char *const *argv, int *error) {
    return sysutl_invoke_general_redirect_with_listener(1, program, argv, nullptr, error);
}

int sysutl_invokev_env_redirect(const char *program, char *const *argv, char *const *envp,
                                int close_others, int *error) {
    int dummy;
    // Without an envp the child gets this process's environment, unlike in
    // sysutl_invokev_confined.
    run_request rq{1, program, argv, nullptr, nullptr};
    rq.envp = envp;
    rq.close_others = close_others;
    return sysutl_run_process(error ? error : &dummy, rq);
}

int sysutl_invokev_confined(const char *program, char *const *argv, const sysutl_confined_t *how,
                            int *timed_out, int *error) {
    int dummy_error = 0, dummy_flag = 0;
    if (!error) error = &dummy_error;
    if (!timed_out) timed_out = &dummy_flag;
    *error = 0;
    *timed_out = 0;
    std::vector<std::string> words;
    // The vector is built before the fork, since allocating memory in the child of a threaded
    // process can deadlock.
    for (char *const *a = argv; a && *a; a++) words.emplace_back(*a);
    const std::string shown = display(words);
    int fail_errno = 0;
    char resolved[kBuf] = "";
    int not_found = 1;
    if (!how || !program || !*program || words.empty()) {
        fail_errno = ENOEXEC;
    } else {
        fileutl_expand_prog_pn(program, &not_found, resolved, sizeof resolved);
        if (not_found && !strchr(program, '/')) fail_errno = ENOENT;
    }
    // A null envp in how means an empty environment, not the one of this process.
    static char *const kNoEnv[] = {nullptr};
    int result = -1;
    int report[2] = {-1, -1};
    if (!fail_errno && pipe2(report, O_CLOEXEC) != 0) fail_errno = errno;
    pid_t pid = -1;
    if (!fail_errno) {
        std::vector<char *> args;
        for (std::string &w : words) args.push_back(w.data());
        args.push_back(nullptr);
        pid = fork();
        if (pid == 0) confined_child(resolved, args.data(), *how, how->envp ? how->envp : kNoEnv, report[1]);
        if (pid < 0) fail_errno = errno;
        // While the parent held this end, the read below would never see the end of the pipe and
        // would block for good.
        close(report[1]);
    }
    if (pid > 0) {
        int child_errno = 0;
        ssize_t n;
        // Waits until the child has either started the program, which gives 0 bytes, or sent the
        // errno of the step that failed.
        do n = read(report[0], &child_errno, sizeof child_errno);
        while (n < 0 && errno == EINTR);
        // The limit counts from the start of the program, as the read above has already waited for
        // the exec. Zero or less means no limit.
        const int64_t deadline = how->limit_seconds > 0 ? now_ms() + int64_t(how->limit_seconds) * 1000 : 0;
        int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        int status = 0;
        for (;;) {
            pid_t r = waitpid(pid, &status, WNOHANG);
            if (r == pid) break;
            if (r < 0 && errno != EINTR) {
                fail_errno = errno;
                break;
            }
            // The longest pause between two checks of child and deadline. With 20 ms left until
            // the deadline the pause is 20.
            int wait_ms = 50;
            if (deadline) {
                const int64_t left = deadline - now_ms();
                // The flag makes this happen once. The loop then goes on until the killed child is
                // reaped, so a timed-out run normally returns 137 with *timed_out set.
                if (left <= 0 && !*timed_out) {
                    *timed_out = 1;
                    kill(-pid, SIGKILL);
                    kill(pid, SIGKILL);
                } else if (left > 0 && left < wait_ms) {
                    wait_ms = static_cast<int>(left);
                }
            }
            if (pidfd >= 0) {
                pollfd p{pidfd, POLLIN, 0};
                poll(&p, 1, wait_ms);
            } else {
                struct timespec ts{0, wait_ms * 1000000L};
                nanosleep(&ts, nullptr);
            }
        }
        if (pidfd >= 0) close(pidfd);
        if (*timed_out) kill(-pid, SIGKILL);  // what the group left behind
        // An errno from the child means the program never ran, so its exit status of 127 is not
        // passed on as a result.
        if (n == static_cast<ssize_t>(sizeof child_errno)) fail_errno = child_errno ? child_errno : ENOEXEC;
        else if (!fail_errno) result = exit_code(status);
    }
    if (report[0] >= 0) close(report[0]);
    if (fail_errno) {
        imsg_print(IMSG_TYPE_ERROR, tab(), MSG_CANT_EXEC, shown.c_str(), error_text(fail_errno));
        *error = ENOEXEC;
        errno = ENOEXEC;
        return -1;
    }
    return result;
}

// Works out the shell once per process; later changes of SHELL have no effect. Returns 0 when
// SHELL was used and 1 for /bin/sh. Each output may be null; otherwise path needs kBuf bytes, name
// 256 and shell_switch 3.
int sysutl_get_shell_info(char *path, char *name, char *shell_switch, int) {
    static char g_path[kBuf], g_name[256];
    static int g_result = -1;
    {
        locked hold;
        if (g_result < 0) {
            char shell[kBuf];
            size_t len = 0;
            const char *v = ks_getenv("SHELL", shell, sizeof shell, &len);
            g_result = 1;
            // Only an absolute path to something executable is taken, so the shell never depends
            // on the current directory.
            if (v && *v == '/' && len <= sizeof shell && access(shell, X_OK) == 0) {
                strutl_cpy_buf(g_path, shell, sizeof g_path);
                g_result = 0;
            } else {
                strutl_cpy_buf(g_path, "/bin/sh", sizeof g_path);
            }
            const char *leaf = strrchr(g_path, '/');
            // leaf is never null here: both possible paths contain a slash.
            strutl_cpy_buf(g_name, leaf + 1, sizeof g_name);
        }
    }
    if (path) strutl_cpy_buf(path, g_path, kBuf);
    if (name) strutl_cpy_buf(name, g_name, 256);
    if (shell_switch) strcpy(shell_switch, "-c");
    return g_result;
}

int sysutl_system_no_window(const char *command) {
    reap_unwaited();
    pid_t pid;
    if (start_shell(command, &pid) != 0) return -1;
    int status = 0;
    // A signal may interrupt the wait, which says nothing about the child, so the wait is
    // repeated.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return exit_code(status);
}

int sysutl_invoke_no_window_no_wait(const char *command) {
    reap_unwaited();
    pid_t pid;
    if (start_shell(command, &pid) != 0) return -1;
    locked hold;
    // Kept so that a later run can reap the child, which would otherwise remain as a zombie. The 0
    // returned only says that the shell started, not how the command ended.
    g_unwaited.push_back(pid);
    return 0;
}

int sysutl_format_edit_cmd(char *buf, const char *editor, const char *file) {
    buf[0] = '\0';
    int n = strutl_snprintf(buf, kBuf, "%s \"%s\"", editor, file);
    // A cut-off command could name another file, so on overflow buf is left empty and 1 is
    // returned.
    if (n < 0 || static_cast<size_t>(n) >= kBuf) {
        buf[0] = '\0';
        return 1;
    }
    return 0;
}

int sysutl_edit_and_apply_until_ok(const char *file, const char *subsys, const char *prompt1,
                                   int default1, const char *prompt2, int default2, void *user,
                                   sysutl_apply_fn_t apply) {
    char editor[kBuf] = "vi";
    for (const char *var : {"WINEDITOR", "VISUAL", "EDITOR"}) {
        char v[kBuf];
        // The first variable that is set and not empty wins, in the order listed; otherwise the
        // editor is vi.
        if (ks_getenv(var, v, sizeof v, nullptr) && *v) {
            strutl_cpy_buf(editor, v, sizeof editor);
            break;
        }
    }
    // The editor runs in "/": a relative file name is made absolute first.
    char abs_file[kBuf];
    if (fileutl_abspn(file, abs_file, sizeof abs_file) != 0) strutl_cpy_buf(abs_file, file, sizeof abs_file);
    char shown[kBuf];
    // Just for the message below; the run itself uses separate words.
    sysutl_format_edit_cmd(shown, editor, abs_file);
    for (;;) {
        std::vector<std::string> words;
        int error = 0, status = -1;
        if (command_words(editor, &words) && !words.empty()) {
            std::string program = words[0];
            // The editor setting may hold switches: "vi -R" gives vi, -R and the file. As a word
            // of its own the file name needs no quoting, even with blanks in it.
            words.push_back(abs_file);
            std::vector<char *> argv;
            for (std::string &w : words) argv.push_back(w.data());
            argv.push_back(nullptr);
            status = sysutl_run_process(&error, {1, program.c_str(), argv.data(), nullptr, "/"});
        } else {
            error = ENOEXEC;
        }
        // An editor that could not be started ends the loop with 1, and apply is not called.
        if (error) {
            imsg_print_shared(IMSG_TYPE_ERROR, subsys, tab(), MSG_CANT_EXEC, shown, error_text(error));
            return 1;
        }
        // Only a warning, because the file may have been saved even when the editor ends with a
        // nonzero status.
        if (status != 0)
            imsg_print_shared(IMSG_TYPE_WARNING, subsys, tab(), MSG_EDITOR_STATUS, editor, status);
        // Without prompt1 the file is applied unasked; with it, any answer but yes returns 1 and
        // applies nothing.
        if (prompt1 && imsg_prompt_yes_no(IMSG_TYPE_OUTPUT, prompt1, 13, default1) != IMSG_ANSWER_YES)
            return 1;
        int rc = apply(user, abs_file);
        // A yes opens the same file again, so earlier edits are kept. Without prompt2, or with
        // another answer, the result of apply is returned.
        if (rc != 0 && prompt2 &&
            imsg_prompt_yes_no(IMSG_TYPE_OUTPUT, prompt2, 12, default2) == IMSG_ANSWER_YES)
            continue;
        return rc;
    }
}

int sysutl_edit_content_from_imsg_list_and_apply_until_ok(imsg_list_t *list, const char *subsys,
                                                          const char *prompt1, const char *prompt2,
                                                          void *user, sysutl_apply_fn_t apply) {
    char name[kBuf];
    FILE *f = fileutl_tmpfile_ext(nullptr, nullptr, nullptr, name, sizeof name);
    if (!f) {
        imsg_print_shared(IMSG_TYPE_ERROR, subsys, tab(), MSG_NO_TMPFILE, error_text(errno));
        return 1;
    }
    imsg_list_fprint(list, f);
    // Closed before the editor starts, so that the buffered text is in the file it opens.
    fclose(f);
    tmp_file_guard remove{name};
    return sysutl_edit_and_apply_until_ok(name, subsys, prompt1, IMSG_ANSWER_YES, prompt2,
                                          IMSG_ANSWER_YES, user, apply);
}

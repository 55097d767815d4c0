/*
 * Starts real child programs through the sysutl run functions and checks the status, the error
 * code and what the child saw of its arguments, environment, descriptors and signals. Small shell
 * scripts in a temporary directory write down what they were given, and the tests compare those
 * files. The shell lookup and the editor loop run inside child processes, set up through
 * environment variables and judged by what they print. A child ended by a signal counts as 128
 * plus the signal number, and a program that cannot start gives -1 with error 8. Working
 * directory, environment and signal settings belong to the whole test process, so the order of
 * changing, running and restoring matters.
 */
#include "lib/ks/sysutl_run.h"

#include "lib/ks/imsg.h"
#include "lib/ks/tests/support/child_run.h"

#include "tests/common/temp_dir.h"
#include "tests/common/text.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <dirent.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The temporary stream closes the file at the end of its statement. The script must be complete
// and no longer open for writing when it is run, or the system may refuse to execute it.
void write_script(const std::string &path, const std::string &body) {
    std::ofstream(path) << "#!/bin/sh\n" << body;
    chmod(path.c_str(), 0755);
}

class SysutlRun : public ::testing::Test {
protected:
    orvo_test::temp_dir dir{"sysutl_run_"};
    // Built from dir, which must therefore be declared first.
    std::string args_file = dir / "args";
    void SetUp() override {
        // The blanks in both the directory and the script name make correct quoting necessary. The
        // script's first redirection empties the file, so it shows the latest run only.
        dir.make_dirs("my dir");
        // Writes its working directory and each argument on a line of its own.
        write_script(dir / "my dir/show args",
                     "pwd > \"" + args_file + "\"\nfor a in \"$@\"; do echo \"[$a]\" >> \"" +
                         args_file + "\"; done\n");
    }
};

TEST_F(SysutlRun, ExitStatusAndMissingProgram) {
    int error = -1;
    EXPECT_EQ(sysutl_system_redirect("sh -c 'exit 3'", &error), 3);
    EXPECT_EQ(error, 0);
    // The shell sends SIGTERM to itself, which gives 128 + 15 = 143. The error stays 0 because it
    // tells whether the program could be started, not how it ended.
    char sh[] = "sh", c[] = "-c", body[] = "kill -TERM $$";
    char *argv[] = {sh, c, body, nullptr};
    EXPECT_EQ(sysutl_invokev_redirect("sh", argv, &error), 128 + SIGTERM);
    EXPECT_EQ(error, 0);
    // The message shows the whole line, arguments included, with the blanks at both ends cut off.
    // An empty line and an unclosed quote fail in the same way as a missing program.
    struct row {
        const char *command;
        const char *shown;
    } rows[] = {{"no_such_program_here arg", "no_such_program_here arg"},
                {"  /no/such/dir/prog  ", "/no/such/dir/prog"},
                {"", ""},
                {"\"unclosed", "\"unclosed"}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.command);
        testing::internal::CaptureStderr();
        // Reset for each row, so that the 8 must come from this call.
        error = 0;
        EXPECT_EQ(sysutl_system_redirect(r.command, &error), -1);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(error, 8);
        EXPECT_EQ(errno, 8);
        EXPECT_NE(err.find(std::string("Can't exec \"") + r.shown + "\": "), std::string::npos) << err;
    }
}

// Runs of four threads go on side by side: each entry's four children
// sleeping 1 s end in under 2 s together, each with its own status.
TEST_F(SysutlRun, ChildrenOfSeveralThreadsRunSideBySide) {
    using clock = std::chrono::steady_clock;
    struct row {
        const char *what;
        std::function<int(int)> run;  // the run of thread k: its status
    } rows[] = {
        {"command line", [](int k) {
             int error = -1;
             const std::string cmd = "sh -c 'sleep 1; exit " + std::to_string(k) + "'";
             int st = sysutl_system_redirect(cmd.c_str(), &error);
             // -2 matches none of the expected statuses 0 to 3, so a failed start shows up in the
             // comparison of the results.
             return error ? -2 : st;
         }},
        {"confined", [](int k) {
             std::string body = "sleep 1; exit " + std::to_string(k);
             char sh[] = "/bin/sh", c[] = "-c";
             char *argv[] = {sh, c, body.data(), nullptr};
             // The fields are environment, output descriptor, user, group and limit in seconds.
             // Here -1 asks for no output descriptor and no other identity, and the limit is well
             // above the one second of sleep.
             sysutl_confined_t how{nullptr, -1, -1, -1, 10};
             int timed_out = 0, error = -1;
             int st = sysutl_invokev_confined("/bin/sh", argv, &how, &timed_out, &error);
             return error || timed_out ? -2 : st;
         }},
        {"shell", [](int k) { return sysutl_system_no_window(("sleep 1; exit " + std::to_string(k)).c_str()); }},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        // Sized before the threads start; each thread writes only its own element, so no lock is
        // needed.
        std::vector<int> status(4, -1);
        const auto t0 = clock::now();
        std::vector<std::thread> threads;
        // k is copied because the loop goes on changing it. The references stay good since all
        // threads are joined before the row ends.
        for (int k = 0; k < 4; ++k) threads.emplace_back([&, k] { status[size_t(k)] = r.run(k); });
        for (std::thread &t : threads) t.join();
        const double secs = std::chrono::duration<double>(clock::now() - t0).count();
        EXPECT_EQ(status, (std::vector<int>{0, 1, 2, 3}));
        // The lower bound shows that the children really slept. One after another they would take
        // about 4 s, far beyond the upper bound.
        EXPECT_GE(secs, 0.9);
        EXPECT_LT(secs, 2.0);
    }
}

TEST_F(SysutlRun, ProgramOfTheCurrentDirectoryIsNotRunUnlessNamed) {
    // The script lies in what becomes the current directory. The bare name must not find it there,
    // while a name with a slash must.
    write_script(dir / "planted", "touch \"" + dir / "ran" + "\"\n");
    char cwd[1024];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    int error = 0;
    testing::internal::CaptureStderr();
    // The checks up to the return to the old directory are EXPECTs, so a failing one cannot skip
    // that return and disturb later tests.
    int rc = sysutl_system_redirect("planted", &error);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(sysutl_system_redirect("./planted", &error), 0);
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(access((dir / "ran").c_str(), F_OK), 0);
}

TEST_F(SysutlRun, QuotedProgramKeepsTheRestOfTheLine) {
    int error = -1;
    // Blanks around the line and between words are dropped, those inside either kind of quotes are
    // kept, and the tab at the end makes no empty word.
    std::string cmd = "  \"" + dir / "my dir/show args" + "\" a \"b  c\" 'd e'  f\t";
    EXPECT_EQ(sysutl_system_redirect(cmd.c_str(), &error), 0);
    EXPECT_EQ(error, 0);
    char cwd[1024];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The first line is the directory of the caller: the child inherits it and does not move to
    // where the program lies.
    EXPECT_EQ(orvo_test::file_text(args_file), std::string(cwd) + "\n[a]\n[b  c]\n[d e]\n[f]\n");
}

TEST_F(SysutlRun, PercentReferencesExpandInCommandLineModeOnly) {
    setenv("TEMP", (dir / "my dir").c_str(), 1);
    setenv("SPACED", "x ; rm -rf y", 1);
    int error = -1;
    // Values are put in without being split again: SPACED holds blanks and a semicolon, yet
    // arrives as one argument, and no shell reads it. A name that is not set stays as written.
    EXPECT_EQ(sysutl_system_redirect("\"%TEMP%/show args\" %TEMP% %SPACED% %UNSET_NAME%", &error), 0);
    // Skips the first line, which holds the working directory.
    EXPECT_EQ(orvo_test::file_text(args_file).substr(orvo_test::file_text(args_file).find('\n') + 1),
              "[" + dir / "my dir" + "]\n[x ; rm -rf y]\n[%UNSET_NAME%]\n");
    std::string prog = dir / "my dir/show args";
    // The program path decides what runs, so argv[0] may be another name. The script prints only
    // the arguments after it.
    char a0[] = "show", a1[] = "%TEMP%";
    char *argv[] = {a0, a1, nullptr};
    EXPECT_EQ(sysutl_invokev_redirect(prog.c_str(), argv, &error), 0);
    EXPECT_EQ(orvo_test::file_text(args_file).substr(orvo_test::file_text(args_file).find('\n') + 1), "[%TEMP%]\n");
    unsetenv("TEMP");
    unsetenv("SPACED");
}

// The listener is a plain function with a user pointer, so a static method turns that pointer back
// into the object that collects the pairs.
struct events {
    std::vector<std::pair<int, int>> seen;
    static void cb(int event, void *user, int code) {
        static_cast<events *>(user)->seen.emplace_back(event, code);
    }
};

TEST_F(SysutlRun, ListenerSeesStartIntervalsAndEnd) {
    events e;
    // With an interval of 1000 ms, a run of 3.5 s reports at 1, 2 and 3 s, hence three events 2
    // between start and end. The half second left over keeps a small delay from changing the
    // count.
    sysutl_run_listener_t l{events::cb, &e, 1000};
    int error = -1;
    EXPECT_EQ(sysutl_system_redirect_with_listener("sleep 3.5", &l, &error), 0);
    using ev = std::vector<std::pair<int, int>>;
    EXPECT_EQ(e.seen, (ev{{1, 0}, {2, 0}, {2, 0}, {2, 0}, {3, 0}}));
    // Event 3 tells how the program was found, or the failure.
    e.seen.clear();
    std::string cmd = "\"" + dir / "my dir/show args" + "\"";
    // The script ends before the first interval is over, so no event 2 comes.
    EXPECT_EQ(sysutl_system_redirect_with_listener(cmd.c_str(), &l, &error), 0);
    EXPECT_EQ(e.seen, (ev{{1, 0}, {3, 0}}));
    e.seen.clear();
    testing::internal::CaptureStderr();
    // Event 1 comes even for a program that cannot be found; the failure follows as the code of
    // event 3.
    EXPECT_EQ(sysutl_system_redirect_with_listener("no_such_program_here", &l, &error), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(e.seen, (ev{{1, 0}, {3, 8}}));
    // Without a callback the run goes on as usual and reports nothing.
    sysutl_run_listener_t none{nullptr, &e, 10};
    e.seen.clear();
    EXPECT_EQ(sysutl_system_redirect_with_listener("true", &none, &error), 0);
    EXPECT_TRUE(e.seen.empty());
}

// The parent's id and name of a process, from its stat line.
bool proc_stat(pid_t pid, pid_t *ppid, std::string *comm) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(f, line)) return false;
    // The name stands in parentheses and may itself hold blanks or a parenthesis, so the last one
    // closes it. From "12 (a) b) S 7" come the name "a) b", the state S and the parent 7.
    size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) return false;
    *comm = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 1));
    char state;
    return static_cast<bool>(rest >> state >> *ppid);
}

// A "sleep" child or grandchild of this process; 0 when none.
pid_t find_sleeper() {
    DIR *d = opendir("/proc");
    pid_t found = 0;
    for (dirent *e; d && !found && (e = readdir(d));) {
        // Entries that are not processes, such as "self", turn into 0 and are skipped below. A
        // process that ends during the scan makes proc_stat fail and is skipped as well.
        pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        pid_t ppid = 0, up = 0;
        std::string comm, ucomm;
        if (pid <= 0 || !proc_stat(pid, &ppid, &comm) || comm != "sleep") continue;
        // A shell may run sleep as a child of its own, so the parent's parent counts too.
        if (ppid == getpid() || (proc_stat(ppid, &up, &ucomm) && up == getpid())) found = pid;
    }
    if (d) closedir(d);
    return found;
}

// Sends sig to the runner's "sleep" once it runs, and SIGKILL when that
// has not ended it within five seconds.
struct signaller {
    // sig and stop must stay declared before t: members are set up in this order, and the thread
    // reads both as soon as it starts.
    int sig;
    std::atomic<bool> stop{false};
    std::thread t;
    explicit signaller(int s) : sig(s), t([this] { run(); }) {}
    // stop is set before the join, or the join would sit out the rest of the waiting loops.
    ~signaller() {
        stop = true;
        t.join();
    }
    void run() {
        pid_t pid = 0;
        // Looks every 25 ms, at most 400 times, so for about 10 s. The search is needed because
        // the object is made before the run starts.
        for (int i = 0; i < 400 && !stop && !(pid = find_sleeper()); i++) poll(nullptr, 0, 25);
        if (!pid) return;
        kill(pid, sig);
        for (int i = 0; i < 200 && !stop; i++) poll(nullptr, 0, 25);
        // Keeps a child that ignores the signal from sleeping out its 60 seconds. Once stop is set
        // the run has returned, and the process id may no longer be that child's.
        if (!stop) kill(pid, SIGKILL);
    }
};

// Children start with an empty signal mask and SIGINT and SIGTERM at their
// defaults, while this thread blocks them and this process ignores them.
TEST_F(SysutlRun, AGivenEnvironmentAndOnlyTheStandardDescriptors) {
    std::string prog = dir / "report";
    // $1 is the descriptor's number and $2 the output file. $$ is the script's own process, so the
    // test looks at the descriptors it really got.
    write_script(prog, "{ echo \"X=${X-unset} Y=${Y-unset}\"; test -e /proc/$$/fd/$1 && echo open || echo closed; } > \"$2\"\n");
    setenv("X", "outer", 1);
    int leak = open("/dev/null", O_RDONLY);  // inheritable
    ASSERT_GE(leak, 3);
    std::string fd = std::to_string(leak);
    char y[] = "Y=given";
    char *env[] = {y, nullptr};
    // A given environment replaces the caller's entirely, so X is gone; null passes the caller's
    // on. Closing the other descriptors is a separate choice, as the first two rows show.
    struct {
        char **envp;
        int close_others;
        const char *want;
    } rows[] = {
        {env, 1, "X=unset Y=given\nclosed\n"},
        {env, 0, "X=unset Y=given\nopen\n"},
        {nullptr, 1, "X=outer Y=unset\nclosed\n"},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.want);
        std::string out = dir / "out";
        std::vector<char *> argv = {prog.data(), fd.data(), out.data(), nullptr};
        int error = -1;
        EXPECT_EQ(sysutl_invokev_env_redirect(prog.c_str(), argv.data(), r.envp, r.close_others, &error), 0);
        EXPECT_EQ(error, 0);
        std::ifstream in(out);
        std::stringstream got;
        got << in.rdbuf();
        EXPECT_EQ(got.str(), r.want);
    }
    close(leak);
    unsetenv("X");
}

// The confined run: the child's standard input, output, descriptors,
// environment, process group and identity, and the time limit over the
// whole process group.
TEST_F(SysutlRun, ConfinedRunsInAProcessGroupOfItsOwnUnderALimit) {
    const std::string out = dir / "confined.out";
    // Close-on-exec, so the child can get this file only as the output that the runner sets up for
    // it.
    const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(out_fd, 0);
    const int leak = open("/dev/null", O_RDONLY);  // inheritable
    ASSERT_GE(leak, 3);
    setenv("X", "outer", 1);
    char y[] = "Y=given";
    char *env[] = {y, nullptr};
    // Only root can switch to another user, so the identity row is skipped for ordinary users.
    const bool root = geteuid() == 0;
    // Standard input is empty, so read leaves x blank, and errors go to the same file as output. A
    // null environment here means none at all, unlike sysutl_invokev_env_redirect, where it means
    // the caller's. The group row compares field 5 of the stat line, the process group, with the
    // shell's own id. The limit row ends after 1 s with 128 + 9 = 137 and timed_out set.
    struct row {
        const char *what;
        std::string body;
        char **envp;
        long uid, gid;
        int limit;
        int status, timed_out;
        std::string want;
    } rows[] = {
        {"input, output, descriptors, environment",
         "read x; echo \"in=[$x] X=${X-unset} Y=${Y-unset}\"; test -e /proc/$$/fd/" + std::to_string(leak) +
             " && echo leaked; echo err >&2; exit 4",
         env, -1, -1, 0, 4, 0, "in=[] X=unset Y=given\nerr\n"},
        {"no environment at all", "echo \"X=${X-unset} Y=${Y-unset}\"", nullptr, -1, -1, 0, 0, 0,
         "X=unset Y=unset\n"},
        {"a process group of its own",
         "test \"$(cut -d' ' -f5 /proc/$$/stat)\" = $$ && echo leader", env, -1, -1, 5, 0, 0, "leader\n"},
        {"the limit kills the group, the background sleeper too",
         "sleep 30 & echo $! > '" + dir / "bg" + "'; sleep 30", env, -1, -1, 1, 128 + SIGKILL, 1, ""},
        {"another identity", "id -u; id -g; id -G", env, 65534, 65534, 5, 0, 0, "65534\n65534\n65534\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        if (r.uid != -1 && !root) continue;
        // The children write through this shared descriptor and move its position. Without cutting
        // the file and going back to the start, a row would see older text or begin after a gap.
        ASSERT_EQ(ftruncate(out_fd, 0), 0);
        ASSERT_EQ(lseek(out_fd, 0, SEEK_SET), 0);
        std::string sh = "/bin/sh", c = "-c", body = r.body;
        char *argv[] = {sh.data(), c.data(), body.data(), nullptr};
        const sysutl_confined_t how{r.envp, out_fd, r.uid, r.gid, r.limit};
        int timed_out = -1, error = -1;
        const time_t t0 = time(nullptr);
        EXPECT_EQ(sysutl_invokev_confined("/bin/sh", argv, &how, &timed_out, &error), r.status);
        EXPECT_EQ(error, 0);
        EXPECT_EQ(timed_out, r.timed_out);
        // Both sleeps of the limit row last 30 s, so a limit that does not work would show here.
        EXPECT_LT(time(nullptr) - t0, 10);
        std::ifstream in(out);
        std::stringstream got;
        got << in.rdbuf();
        EXPECT_EQ(got.str(), r.want);
    }
    // The background sleeper went with its group.
    std::ifstream bg(dir / "bg");
    pid_t sleeper = 0;
    bg >> sleeper;
    ASSERT_GT(sleeper, 0);
    bool gone = false;
    // The sleeper was the shell's child, not this process's, so it cannot be waited for here. Its
    // stat line is polled for about 2 s instead, and state Z counts as gone because the process is
    // already dead.
    for (int i = 0; i < 200 && !gone; ++i) {
        std::ifstream stat("/proc/" + std::to_string(sleeper) + "/stat");
        std::string pid, name, state;
        gone = !(stat >> pid >> name >> state) || state == "Z";
        if (!gone) usleep(10000);
    }
    EXPECT_TRUE(gone);
    close(leak);
    close(out_fd);
    unsetenv("X");
}

TEST_F(SysutlRun, ConfinedRunsThatCannotStart) {
    std::string prog = "no_such_program_here", sh = "/bin/sh", c = "-c";
    char *missing[] = {prog.data(), nullptr};
    const sysutl_confined_t how{nullptr, -1, -1, -1, 0};
    // An ordinary user cannot take on root's identity.
    const sysutl_confined_t bad_id{nullptr, -1, 0, -1, 0};
    struct row {
        const char *what;
        const char *program;
        char **argv;
        const sysutl_confined_t *how;
    } rows[] = {
        {"not on PATH", "no_such_program_here", missing, &how},
        {"no such path", "/no/such/dir/prog", missing, &how},
        {"no vector", "/bin/sh", nullptr, &how},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        testing::internal::CaptureStderr();
        // Both start at -1, so the call must set timed_out to 0 even when nothing was started.
        int timed_out = -1, error = -1;
        EXPECT_EQ(sysutl_invokev_confined(r.program, r.argv, r.how, &timed_out, &error), -1);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(error, 8);
        EXPECT_EQ(timed_out, 0);
        EXPECT_NE(err.find("Can't exec"), std::string::npos) << err;
    }
    // An identity that cannot be taken runs nothing: asked by an ordinary
    // user (as root, a child that has become nobody asks).
    std::string touch = "exit 0";
    char *toucher[] = {sh.data(), c.data(), touch.data(), nullptr};
    // Giving up root cannot be undone, so it happens in a forked child and the test process keeps
    // its identity.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The group goes first, because after setuid the process would no longer be allowed to
        // change it.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        int timed_out = -1, error = -1;
        const int rc = sysutl_invokev_confined("/bin/sh", toucher, &bad_id, &timed_out, &error);
        // If the shell did run, rc would be 0 and this exit status 1. _exit leaves out the exit
        // handlers and buffered output that the child copied from the test process.
        _exit(rc == -1 && error == 8 ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(SysutlRunSignals, ChildrenEndOnInterruptAndTerminate) {
    char sleep_w[] = "sleep", sixty[] = "60";
    char *argv[] = {sleep_w, sixty, nullptr};
    // The argument vector is passed in as a parameter because only lambdas without captures turn
    // into a plain function pointer.
    const struct {
        const char *what;
        int sig;
        bool ignore;  // else blocked
        int (*run)(char *const *argv);
    } rows[] = {
        {"command line, SIGTERM blocked", SIGTERM, false,
         [](char *const *) { int e; return sysutl_system_redirect("sleep 60", &e); }},
        {"program vector, SIGTERM ignored", SIGTERM, true,
         [](char *const *a) { int e; return sysutl_invokev_redirect("sleep", a, &e); }},
        {"command line, SIGINT ignored", SIGINT, true,
         [](char *const *) { int e; return sysutl_system_redirect("sleep 60", &e); }},
        {"shell, SIGTERM blocked", SIGTERM, false,
         [](char *const *) { return sysutl_system_no_window("sleep 60"); }},
        {"shell, SIGINT ignored", SIGINT, true,
         [](char *const *) { return sysutl_system_no_window("sleep 60"); }},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        sigset_t set, old;
        sigemptyset(&set);
        sigaddset(&set, r.sig);
        struct sigaction ign{}, was{};
        ign.sa_handler = SIG_IGN;
        // Blocked and ignored signals both pass through fork and exec. If the runner did not reset
        // them, the sleep would outlive the signal, and the later SIGKILL would give 137 instead
        // of 143 or 130.
        if (r.ignore)
            sigaction(r.sig, &ign, &was);
        else
            pthread_sigmask(SIG_BLOCK, &set, &old);
        int status = -1;
        {
            // The inner block ends the signaller thread before the old signal settings come back.
            signaller s(r.sig);
            status = r.run(argv);
        }
        if (r.ignore)
            sigaction(r.sig, &was, nullptr);
        else
            pthread_sigmask(SIG_SETMASK, &old, nullptr);
        EXPECT_EQ(status, 128 + r.sig);
    }
}

std::vector<std::string> g_window;
// Keeps a copy of each text as a string, so nothing depends on how long the caller's buffer lasts.
void window_proc(void *, const char *text) { g_window.push_back(text); }

TEST_F(SysutlRun, WindowedProcessShowsTheChildsOutputAsMessages) {
    imsg_window_t win{window_proc, nullptr};
    imsg_use_window(&win);
    g_window.clear();
    int error = -1;
    EXPECT_EQ(sysutl_system_redirect("sh -c 'echo one; echo two >&2; printf tail'", &error), 0);
    // Message output is shared by the whole process, so the default procedures are set again
    // before the test ends.
    imsg_redirect_output(imsg_append_proc_default, nullptr, imsg_append_proc_default, nullptr);
    // The pieces are joined because the test does not fix how the output is cut into messages. The
    // last text had no newline and is shown with one.
    std::string all;
    for (const std::string &t : g_window) all += t;
    EXPECT_EQ(all, "one\ntwo\ntail\n");
}

TEST_F(SysutlRun, ShellRunsWithAndWithoutWaiting) {
    EXPECT_EQ(sysutl_system_no_window("exit 5"), 5);
    // This line goes through a real shell, so variables and redirection work. The shell's name may
    // differ between users, so the check only asks that something was written.
    std::string where = "echo \"$0\" > \"" + dir / "shell" + "\"";
    EXPECT_EQ(sysutl_system_no_window(where.c_str()), 0);
    EXPECT_FALSE(orvo_test::file_text(dir / "shell").empty());
    // The shell waits on a FIFO that only this test opens: the call returns
    // while it still waits.
    std::string fifo = dir / "fifo", done = dir / "done";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string cmd = "read x < \"" + fifo + "\"; echo \"$x\" > \"" + done + "\"";
    EXPECT_EQ(sysutl_invoke_no_window_no_wait(cmd.c_str()), 0);
    // The read cannot end before something is written to the FIFO, so the file cannot exist yet.
    EXPECT_NE(access(done.c_str(), F_OK), 0);
    // Opening for writing waits until the shell has opened its end, so no delay is needed here.
    int fd = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "went on\n", 8), 8);
    close(fd);
    // There is no child to wait for, so the file is polled for up to 10 s. The whole text is
    // compared because the file exists, still empty, before echo has written to it.
    for (int i = 0; i < 200 && orvo_test::file_text(done) != "went on\n"; i++) poll(nullptr, 0, 50);
    EXPECT_EQ(orvo_test::file_text(done), "went on\n");
}

CHILD_SCENARIO(shell_info) {
    char path[1024], name[256], sw[8];
    int rc = sysutl_get_shell_info(path, name, sw, 0);
    printf("%d %s %s %s\n", rc, path, name, sw);
}

TEST(SysutlShell, ShellFromTheEnvironment) {
    // The first number is the return value: 0 when SHELL could be used, 1 when /bin/sh took its
    // place. A name without a path falls back just as a missing file does.
    struct row {
        const char *shell;  // null: unset
        const char *out;
    } rows[] = {{"/bin/sh", "0 /bin/sh sh -c\n"},
                {nullptr, "1 /bin/sh sh -c\n"},
                {"sh", "1 /bin/sh sh -c\n"},
                {"/no/such/shell", "1 /bin/sh sh -c\n"}};
    const char *saved = getenv("SHELL");
    // Copied first, because setenv and unsetenv may make the pointer from getenv invalid.
    // Afterwards saved only tells whether the variable was set.
    std::string keep = saved ? saved : "";
    for (const row &r : rows) {
        if (r.shell) setenv("SHELL", r.shell, 1);
        else unsetenv("SHELL");
        EXPECT_EQ(child_run("shell_info", {}).out, r.out) << (r.shell ? r.shell : "unset");
    }
    if (saved) setenv("SHELL", keep.c_str(), 1);
    else unsetenv("SHELL");
}

TEST(SysutlEditCmd, ShownForm) {
    char buf[1024];
    EXPECT_EQ(sysutl_format_edit_cmd(buf, "vi -n", "/tmp/a b"), 0);
    EXPECT_STREQ(buf, "vi -n \"/tmp/a b\"");
    // The function is not told the buffer's size. 1100 characters do not fit into 1024, and the
    // result is 1 with an empty string, not a shortened command.
    std::string big(1100, 'f');
    EXPECT_EQ(sysutl_format_edit_cmd(buf, "vi", big.c_str()), 1);
    EXPECT_STREQ(buf, "");
}

// ---- the editor loop ----

int g_apply_calls = 0;
// Each call moves past as many commas as there were calls before it. With "1,0" the first call
// reads 1, the second starts at position 2 and reads 0, and later calls run out of entries and
// return 0. The counter starts at 0 because each scenario is a process of its own.
int apply_from_env(void *, const char *file) {
    // APPLY_RESULTS: the results of the successive calls ("1,0").
    const char *r = getenv("APPLY_RESULTS");
    std::string results = r ? r : "0";
    int n = g_apply_calls++;
    size_t pos = 0;
    for (int i = 0; i < n && pos != std::string::npos; i++) {
        pos = results.find(',', pos);
        if (pos != std::string::npos) pos++;
    }
    int rc = pos == std::string::npos ? 0 : atoi(results.c_str() + pos);
    printf("apply %s -> %d\n", file, rc);
    return rc;
}

CHILD_SCENARIO(edit_loop) {
    // A variable that is not set gives a null prompt, and then that question is not asked.
    const char *p1 = getenv("PROMPT1"), *p2 = getenv("PROMPT2");
    int rc = sysutl_edit_and_apply_until_ok(getenv("EDIT_FILE"), "test/edit", p1, 4, p2, 4, nullptr,
                                            apply_from_env);
    printf("rc %d\n", rc);
}

CHILD_SCENARIO(edit_list) {
    imsg_list_t list;
    imsg_list_create(&list);
    imsg_list_add_str(&list, "from the list\n");
    int rc = sysutl_edit_content_from_imsg_list_and_apply_until_ok(&list, "test/edit", nullptr,
                                                                   nullptr, nullptr, apply_from_env);
    imsg_list_destroy(&list);
    printf("rc %d\n", rc);
}

class SysutlEditor : public ::testing::Test {
protected:
    orvo_test::temp_dir dir{"sysutl_edit_"};
    std::string log = dir / "editor.log", file = dir / "text";
    // The file is the last argument, after any flags of the editor command, so the script loops to
    // find it. Each edit adds one line, which lets the tests count the edits.
    void SetUp() override {
        // Logs its directory, its arguments and the file's first line, then
        // appends to the file; exits with EDITOR_STATUS.
        write_script(dir / "fake editor",
                     "echo \"cwd $(pwd) args $*\" >> \"" + log +
                         "\"\nlast=\"\"; for a in \"$@\"; do last=\"$a\"; done\nhead -n 1 \"$last\" >> \"" + log +
                         "\"\necho edited >> \"$last\"\nexit ${EDITOR_STATUS:-0}\n");
        std::ofstream(file) << "original\n";
    }
    // The quotes are needed for the blank in the name; the flag shows that the editor's own
    // arguments are passed on.
    std::string editor() const { return "\"" + dir / "fake editor" + "\" --flag"; }
    child_result run(std::vector<std::string> env, const std::string &input = "") {
        env.push_back("EDIT_FILE=" + file);
        // Removed from the test process itself, so that an editor set by the user who runs the
        // tests cannot be picked instead of the one in env.
        for (const char *v : {"WINEDITOR", "VISUAL", "EDITOR"})
            if (getenv(v)) unsetenv(v);
        return child_run_input("edit_loop", env, &input);
    }
};

TEST_F(SysutlEditor, EditsOnceWithoutPrompts) {
    child_result r = run({"EDITOR=" + editor()});
    EXPECT_EQ(r.out, "apply " + file + " -> 0\nrc 0\n");
    // The editor is started in the root directory, and the first line it logs is the text before
    // its own change.
    EXPECT_EQ(orvo_test::file_text(log), "cwd / args --flag " + file + "\noriginal\n");
    EXPECT_EQ(orvo_test::file_text(file), "original\nedited\n");
}

TEST_F(SysutlEditor, PromptsDecideWhetherToApplyAndToEditAgain) {
    // A failed apply, "edit again?" yes, then a good apply.
    child_result r = run({"VISUAL=" + editor(), "EDITOR=/no/such/editor", "PROMPT1=Apply?",
                          "PROMPT2=Again?", "APPLY_RESULTS=1,0"},
                         "y\ny\ny\n");
    EXPECT_EQ(r.out, "apply " + file + " -> 1\napply " + file + " -> 0\nrc 0\n");
    // VISUAL goes before EDITOR, which names a program that could not start. The three answers
    // serve apply, again and apply, and the two edits leave two added lines.
    EXPECT_EQ(r.err, "Apply? [yes] Again? [yes] Apply? [yes] ");
    EXPECT_EQ(orvo_test::file_text(file), "original\nedited\nedited\n");
    // Not applied: the result is 1 and the apply function is never called.
    r = run({"WINEDITOR=" + editor(), "PROMPT1=Apply?"}, "n\n");
    EXPECT_EQ(r.out, "rc 1\n");
    // A failed apply without "again": its result.
    r = run({"EDITOR=" + editor(), "PROMPT1=Apply?", "PROMPT2=Again?", "APPLY_RESULTS=7"}, "\nn\n");
    // The empty answer takes the default, yes, so apply runs once and returns 7. The "n" then ends
    // the loop with that result.
    EXPECT_EQ(r.out, "apply " + file + " -> 7\nrc 7\n");
}

TEST_F(SysutlEditor, EditorFailuresAndStatuses) {
    child_result r = run({"EDITOR=/no/such/editor -x"});
    // Nothing was edited, so apply is not called.
    EXPECT_EQ(r.out, "rc 1\n");
    // The run reports the failure, and the loop reports it once more.
    EXPECT_NE(r.err.find("Error: Can't exec \"/no/such/editor -x " + file + "\": No such file"),
              std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Error: Can't exec \"/no/such/editor -x \"" + file + "\"\": "),
              std::string::npos) << r.err;
    r = run({"EDITOR=" + editor(), "EDITOR_STATUS=2"});
    // An editor that ran but ended with a nonzero status only causes a warning, and the file is
    // still applied.
    EXPECT_EQ(r.out, "apply " + file + " -> 0\nrc 0\n");
    EXPECT_NE(r.err.find("Warning: Running editor \"" + editor() + "\" resulted in exit status: 2.\n"),
              std::string::npos) << r.err;
}

TEST_F(SysutlEditor, RelativeFileIsMadeAbsolute) {
    char cwd[1024];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    // Calls child_run directly because run would add the absolute path. The name has to be
    // resolved against this directory before the editor starts in the root directory.
    child_result r = child_run("edit_loop", {"EDITOR=" + editor(), "EDIT_FILE=text"});
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(r.out, "apply " + file + " -> 0\nrc 0\n");
    EXPECT_EQ(orvo_test::file_text(file), "original\nedited\n");
}

TEST_F(SysutlEditor, MessageListIsEditedInATemporaryFile) {
    child_result r = child_run("edit_list", {"EDITOR=" + editor()});
    std::string out = r.out;
    // The cutting below relies on this beginning, so the test stops here if it is missing.
    ASSERT_EQ(out.rfind("apply ", 0), 0u) << out;
    // "apply " is 6 characters long. In "apply /tmp/x -> 0" the arrow is found at 12, and 12 - 6
    // leaves the 6 characters of the path.
    std::string tmp = out.substr(6, out.find(" -> ") - 6);
    EXPECT_EQ(out.substr(out.find(" -> ")), " -> 0\nrc 0\n");
    // The second line shows that the list's text was already in the file when the editor opened
    // it.
    EXPECT_EQ(orvo_test::file_text(log), "cwd / args --flag " + tmp + "\nfrom the list\n");
    EXPECT_NE(access(tmp.c_str(), F_OK), 0);  // removed afterwards
}

}  // namespace

// dbinspect's parallel mode: one page checker (pagescan, from PATH) per
// selected file, at most the chosen number at a time, each started from an
// argument vector by a worker thread that waits for it.  A checker that
// fails or dies counts as an error of the run.
#include <spawn.h>
#include <sys/wait.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "dbutil/dbinspect/dbinspect_state.h"
#include "lib/db/engine/dbe_task.h"

extern char **environ;

namespace {

std::mutex g_mu;
std::condition_variable g_cv;
int g_running = 0;

struct outcome { int file; int status; };

// The checker inherits the descriptor that holds the database (and is told
// its number), so that the database stays held while the checkers run.
int run_checker(const std::vector<std::string> &args, const std::vector<std::string> &env) {
    std::vector<char *> argv, envp;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string &e : env) envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (g_dbi.lock_fd >= 0) posix_spawn_file_actions_adddup2(&fa, g_dbi.lock_fd, g_dbi.lock_fd);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return 127;
    int st = 0;
    while (waitpid(pid, &st, 0) < 0)
        if (errno != EINTR) return 127;
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    return 128 + (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
}

}  // namespace

std::vector<std::string> dbinspect_pagescan_argv(const dbi_settings &s, int file) {
    std::vector<std::string> v{"pagescan", "-p" + std::to_string(s.cache_pages)};
    if (s.file_percent) v.push_back("-mo" + std::to_string(s.file_percent_interval));
    v.push_back("-fn" + std::to_string(file));
    v.push_back(s.db_name);
    return v;
}

int32_t dbinspect_run_parallel() {
    std::vector<std::thread> workers;
    std::vector<outcome> done;
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        if (std::strncmp(*e, "DBINSPECT_HOLD_FD=", 18) != 0) env.emplace_back(*e);
    if (g_dbi.lock_fd >= 0) env.push_back("DBINSPECT_HOLD_FD=" + std::to_string(g_dbi.lock_fd));
    const int limit = g_dbi.opt.processes;
    g_running = 0;
    for (size_t f = 0; f < g_dbi.selected.size(); ++f) {
        if (!g_dbi.selected[f]) continue;
        std::vector<std::string> args = dbinspect_pagescan_argv(g_dbi.opt, int(f));
        {
            std::unique_lock<std::mutex> l(g_mu);
            ++g_running;
        }
        workers.emplace_back([args, f, &done, &env] {
            int st = run_checker(args, env);
            std::lock_guard<std::mutex> l(g_mu);
            done.push_back({int(f), st});
            --g_running;
            g_cv.notify_all();
        });
        std::unique_lock<std::mutex> l(g_mu);
        g_cv.wait(l, [&] { return g_running < limit; });
    }
    {
        std::unique_lock<std::mutex> l(g_mu);
        g_cv.wait(l, [] { return g_running == 0; });
    }
    for (std::thread &t : workers) t.join();
    for (const outcome &o : done)
        if (o.status != 0) {
            std::printf("dbinspect: the page checker of file %d ended with status %d\n", o.file, o.status);
            ++g_dbi.errors;
        }
    return 0;
}

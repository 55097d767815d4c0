// dbinspect's parallel mode: one page checker (pagescan, from PATH) per
// selected file, at most the chosen number at a time, each started through
// the process runner by a worker thread that waits for it.  A checker gets
// the run's check options and a report prefix in its environment, writes
// its file's section of the report and a tally of its findings into the
// run's private directory, and the parent prints the sections in the
// serial run's order (key files, then data files) and adds the tallies, so
// the parallel run reports what the serial run reports.  A checker that
// ends with a status other than 0 without a tally (it failed to start,
// died, or is some other program), or with one other than 0 or 1, counts
// as an error of the run.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <thread>

#include "dbutil/dbinspect/dbinspect_state.h"
#include "lib/db/engine/dbe_task.h"
#include "lib/ks/sysutl_run.h"

extern char **environ;

namespace {

constexpr char kHoldEnv[] = "DBINSPECT_HOLD_FD", kChecksEnv[] = "DBINSPECT_CHECKS",
               kReportEnv[] = "DBINSPECT_REPORT", kTallyHead[] = "dbinspect tally 1";

struct outcome { int file; int status; };

// The run's private directory of checker reports, removed with its files.
struct report_dir {
    std::string path;
    report_dir() {
        const char *t = std::getenv("TMPDIR");
        std::string tmpl = std::string(t && *t == '/' ? t : "/tmp") + "/dbinspect.XXXXXX";
        if (mkdtemp(tmpl.data())) path = tmpl;
    }
    ~report_dir() {
        if (path.empty()) return;
        for (size_t f = 0; f < g_dbi.selected.size(); ++f)
            for (const char *ext : {".out", ".tally"}) ::unlink((prefix(int(f)) + ext).c_str());
        ::rmdir(path.c_str());
    }
    std::string prefix(int file) const { return path + "/" + std::to_string(file); }
};

// Runs the checker's vector with the environment: its exit status, or
// 127 when it could not be run.
int run_checker(const std::vector<std::string> &args, const std::vector<std::string> &env) {
    std::vector<char *> argv, envp;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string &e : env) envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    int error = 0;
    const int st = sysutl_invokev_env_redirect(argv[0], argv.data(), envp.data(), 0, &error);
    return st < 0 || error ? 127 : st;
}

// The check options as the checker's environment carries them.
std::string check_letters(const dbi_settings &s) {
    std::string l;
    if (s.sets) l += 's';
    if (s.key_structure) l += 'k';
    if (s.keys_from_data) l += 'd';
    if (s.data_from_keys) l += 'K';
    if (s.timestamps) l += 't';
    if (s.counts) l += 'c';
    return l.empty() ? "-" : l;
}

// A file's whole text, at most max bytes (false: unreadable or longer).
bool read_small(const std::string &path, size_t max, std::string *out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    out->clear();
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || out->size() + size_t(n) > max) {
            ::close(fd);
            return n == 0;
        }
        out->append(buf, size_t(n));
    }
}

// Copies a checker's section of the report to standard output.
void print_section(const std::string &path) {
    FILE *in = std::fopen(path.c_str(), "rb");
    if (!in) return;
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;) std::fwrite(buf, 1, n, stdout);
    std::fclose(in);
}

// The tally a checker wrote, each count checked against this database's
// tables: false when there is none or it does not read.
bool read_tally(const std::string &path, dbi_tally *t) {
    const dbe_task &task = dbe_cur();
    const size_t nrec = task.records.size(), nset = task.sets.size(), nkey = g_dbi.keys.size();
    const size_t rows = g_dbi.opt.counts ? nrec + nset + nkey : 0;
    std::string text;
    if (!read_small(path, 256 + rows * 24, &text)) return false;
    return dbinspect_parse_tally(text, g_dbi.opt.counts, nrec, nset, nkey, t);
}

void add_counts(std::vector<int64_t> &to, const std::vector<int64_t> &from) {
    for (size_t i = 0; i < to.size() && i < from.size(); ++i) to[i] += from[i];
}

std::mutex g_mu;
std::condition_variable g_cv;
int g_running = 0;

}  // namespace

namespace {

// A row "name n v1 .. vn" whose n is the table's size.
bool counts_row(std::istringstream &in, const char *name, size_t n, std::vector<int64_t> *out) {
    std::string word;
    size_t count = 0;
    if (!(in >> word) || word != name || !(in >> count) || count != n) return false;
    out->assign(n, 0);
    for (int64_t &v : *out)
        if (!(in >> v) || v < 0) return false;
    return true;
}

}  // namespace

bool dbinspect_parse_tally(const std::string &text, bool counts, size_t nrec, size_t nset, size_t nkey,
                           dbi_tally *t) {
    *t = dbi_tally{};
    std::istringstream in(text);
    std::string head, e, f, s;
    if (!std::getline(in, head) || head != kTallyHead) return false;
    if (!(in >> e >> t->errors >> f >> t->faulty >> s >> t->status) || e != "errors" || f != "faulty" ||
        s != "status" || t->errors < 0 || t->faulty < 0)
        return false;
    if (!counts) return true;
    return counts_row(in, "records", nrec, &t->recs) && counts_row(in, "sets", nset, &t->sets) &&
           counts_row(in, "keys", nkey, &t->keys);
}

std::vector<std::string> dbinspect_pagescan_argv(const dbi_settings &s, int file) {
    std::vector<std::string> v{"pagescan", "-p" + std::to_string(s.cache_pages)};
    if (s.file_percent) v.push_back("-mo" + std::to_string(s.file_percent_interval));
    v.push_back("-fn" + std::to_string(file));
    v.push_back(s.db_name);
    return v;
}

bool dbinspect_checker_settings(dbi_settings &s) {
    if (const char *c = std::getenv(kChecksEnv)) {
        const std::string l = c;
        auto has = [&](char x) { return l.find(x) != std::string::npos; };
        s.sets = has('s');
        s.key_structure = has('k');
        s.keys_from_data = has('d');
        s.data_from_keys = has('K');
        s.timestamps = has('t');
        s.counts = has('c');
    }
    const char *report = std::getenv(kReportEnv);
    if (!report || !*report) return true;
    const int fd = ::open((std::string(report) + ".out").c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::fflush(stdout);
    const bool ok = ::dup2(fd, 1) == 1;
    ::close(fd);
    s.tally_path = std::string(report) + ".tally";
    return ok;
}

void dbinspect_write_tally(const std::string &path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    std::ostringstream o;
    o << kTallyHead << "\nerrors " << g_dbi.errors << "\nfaulty " << g_dbi.faulty << "\nstatus " << g_dbi.db_status
      << "\n";
    if (g_dbi.opt.counts) {
        for (auto [name, v] : {std::pair{"records", &g_dbi.rec_counts}, std::pair{"sets", &g_dbi.set_counts},
                               std::pair{"keys", &g_dbi.key_counts}}) {
            o << name << " " << v->size();
            for (int64_t n : *v) o << " " << n;
            o << "\n";
        }
    }
    const std::string text = o.str();
    size_t at = 0;
    while (at < text.size()) {
        const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        at += size_t(n);
    }
    ::close(fd);
}

int32_t dbinspect_run_parallel() {
    report_dir dir;
    if (dir.path.empty()) {
        std::fprintf(stderr, "dbinspect: no directory for the page checkers' reports: %s\n", std::strerror(errno));
        ++g_dbi.errors;
        return 0;
    }
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string v = *e;
        const std::string name = v.substr(0, v.find('='));
        if (name != kHoldEnv && name != kChecksEnv && name != kReportEnv) env.push_back(v);
    }
    // The checkers inherit the descriptor that holds the database (and are
    // told its number), so that the database stays held while they run.
    int hold_flags = -1;
    if (g_dbi.lock_fd >= 0) {
        env.push_back(std::string(kHoldEnv) + "=" + std::to_string(g_dbi.lock_fd));
        hold_flags = ::fcntl(g_dbi.lock_fd, F_GETFD);
        if (hold_flags >= 0) ::fcntl(g_dbi.lock_fd, F_SETFD, hold_flags & ~FD_CLOEXEC);
    }
    env.push_back(std::string(kChecksEnv) + "=" + check_letters(g_dbi.opt));
    std::vector<std::thread> workers;
    std::vector<outcome> done;
    const int limit = g_dbi.opt.processes;
    g_running = 0;
    for (size_t f = 0; f < g_dbi.selected.size(); ++f) {
        if (!g_dbi.selected[f]) continue;
        std::vector<std::string> args = dbinspect_pagescan_argv(g_dbi.opt, int(f));
        std::vector<std::string> own = env;
        own.push_back(std::string(kReportEnv) + "=" + dir.prefix(int(f)));
        {
            std::unique_lock<std::mutex> l(g_mu);
            ++g_running;
        }
        workers.emplace_back([args, own, f, &done] {
            int st = run_checker(args, own);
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
    if (hold_flags >= 0) ::fcntl(g_dbi.lock_fd, F_SETFD, hold_flags);
    // The sections and tallies in the serial run's order, which stops at
    // the first file whose check failed.
    std::vector<int> status(g_dbi.selected.size(), 0);
    for (const outcome &o : done) status[size_t(o.file)] = o.status;
    const dbe_task &t = dbe_cur();
    for (char kind : {'k', 'd'})
        for (size_t f = 0; f < g_dbi.selected.size() && g_dbi.db_status == 0; ++f) {
            if (!g_dbi.selected[f] || t.files[f].type != kind) continue;
            dbi_tally got;
            const bool told = read_tally(dir.prefix(int(f)) + ".tally", &got);
            // A checker's own verdict is 0 or 1; any other end, or a
            // failure that it did not tell, is an error of the run.
            if (told ? status[f] != 0 && status[f] != 1 : status[f] != 0) {
                std::printf("dbinspect: the page checker of file %d ended with status %d\n", int(f), status[f]);
                ++g_dbi.errors;
            }
            if (!told) continue;
            print_section(dir.prefix(int(f)) + ".out");
            g_dbi.errors += got.errors;
            g_dbi.faulty += got.faulty;
            if (got.status) g_dbi.db_status = got.status;
            add_counts(g_dbi.rec_counts, got.recs);
            add_counts(g_dbi.set_counts, got.sets);
            add_counts(g_dbi.key_counts, got.keys);
        }
    return 0;
}

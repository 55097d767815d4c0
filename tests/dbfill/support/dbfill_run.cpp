/*
 * Runs dbfill as a child process and collects its exit status and what it wrote to its two output
 * streams, which go to files under the environment's root. start forks and returns at once, finish
 * waits for that child and then reads the files, and run does both in a row. The constructor must
 * have made the dump directory and the accounts file first, since the child changes into the one
 * and is pointed at the other.
 */
#include "tests/dbfill/support/dbfill_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "lib/ks/ntregy.h"
#include "tests/common/script_proc.h"

namespace dbfill_test {

const orvo_test::host_root &dbfill_env::host() {
    static const orvo_test::host_root root("orvo_dbfill_host_");
    static const bool made = [] {
        // The directories exist before the data path is registered. The initializer of made runs
        // once, so later environments reuse both.
        root.make_dirs("data/var/log");
        ntregy_set_param(NTREGY_HOST_DATA, (root.path() + "/data").c_str(), nullptr);
        return true;
    }();
    (void)made;
    return root;
}

dbfill_env::dbfill_env() : root_("orvo_dbfill_") {
    host();
    root_.make_dirs("dump");
    root_.make_dirs("db");
    accounts_ = root_.path() + "/accounts";
    std::ofstream(accounts_) << "account-domain|HOST|S-1-5-21-1-2-3\n"
                                "account|group|HOST|korvel|S-1-5-21-1-2-3-2000|\n";
}

std::string dbfill_env::error_log() { return host().path() + "/data/var/log/error_log"; }

void dbfill_env::write(const std::string &name, const std::string &bytes) const {
    std::ofstream(dump_dir() + "/" + name, std::ios::binary) << bytes;
}

dbfill_env::started dbfill_env::start(const std::vector<std::string> &args, const std::vector<std::string> &env,
                                      const std::string &tag, int gate) const {
    started st{-1, root_.path() + "/out" + tag, root_.path() + "/err" + tag};
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dump_dir().c_str()) != 0) _exit(120);
        const int o = open(st.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = open(st.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Set-up failures leave through _exit with codes 120 to 123, which skips the exit handlers
        // and stdio buffers copied from the parent.
        if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(121);
        setenv("ORVO_ACCOUNTS_FILE", accounts_.c_str(), 1);
        // putenv keeps the pointer itself, which is good until the exec because the child has its
        // own copy of env. Coming after setenv, an ORVO_ACCOUNTS_FILE entry given by the caller
        // wins.
        for (const std::string &kv : env) putenv(const_cast<char *>(kv.c_str()));
        std::vector<char *> argv{const_cast<char *>(DBFILL)};
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        char go = 0;
        if (gate >= 0) {
            // No other end of a gate stays open here.
            for (int fd = 3; fd < 1024; ++fd)
                if (fd != gate) close(fd);
            if (read(gate, &go, 1) < 0) _exit(123);
        }
        execv(DBFILL, argv.data());
        _exit(122);
    }
    st.pid = pid;
    return st;
}

run_result dbfill_env::finish(const started &st, int kill_ms) const {
    run_result r;
    // A failed fork leaves pid at -1, which gives status -1 without a wait.
    r.status = st.pid > 0 ? orvo_test::wait_child(st.pid, kill_ms) : -1;
    r.out = read_file(st.out);
    r.err = read_file(st.err);
    return r;
}

run_result dbfill_env::run(const std::vector<std::string> &args, const std::vector<std::string> &env,
                           int kill_ms) const {
    return finish(start(args, env, ""), kill_ms);
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A final newline adds no empty line: "a\n\nb\n" gives "a", "" and "b".
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace dbfill_test

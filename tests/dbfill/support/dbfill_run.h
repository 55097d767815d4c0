// dbfill run as a process in a dump directory of a test: a host root of
// its own (host data, an account directory with the product group), the
// dump files written by the test, and the program's exit status, standard
// output and standard error.
#pragma once

#include <string>
#include <vector>

#include "tests/common/temp_dir.h"

namespace dbfill_test {

struct run_result {
    int status = -1;  // exit status, -signal when killed
    std::string out, err;
};

class dbfill_env {
public:
    dbfill_env();
    // The dump directory (the program's current directory) and a database
    // directory under the root.
    std::string dump_dir() const { return root_.path() + "/dump"; }
    std::string db_dir() const { return root_.path() + "/db"; }
    // Writes a file of the dump directory.
    void write(const std::string &name, const std::string &bytes) const;
    // Runs dbfill with the arguments (after the program name) and the
    // extra environment ("NAME=value"), in the dump directory; a run still
    // going after kill_ms is killed (SIGKILL; status -1000).
    run_result run(const std::vector<std::string> &args, const std::vector<std::string> &env = {},
                   int kill_ms = 120000) const;
    // The same started without waiting (its output in files named by
    // tag; with a gate, the child execs when the gate, a pipe's read end,
    // gives a byte or its end), and its end awaited.
    struct started {
        int pid;
        std::string out, err;
    };
    started start(const std::vector<std::string> &args, const std::vector<std::string> &env,
                  const std::string &tag, int gate = -1) const;
    run_result finish(const started &st, int kill_ms = 120000) const;
    const std::string &root() const { return root_.path(); }
    // The host's error log, where internal errors are logged.
    static std::string error_log();

private:
    // The host root and its data directory are the process's (the runtime
    // keeps the first host data directory it finds for the process); the
    // dump and database directories are each environment's own.
    static const orvo_test::host_root &host();
    orvo_test::temp_dir root_;
    std::string accounts_;
};

// The lines of a text.
std::vector<std::string> lines_of(const std::string &text);
// The bytes of a file ("" when it cannot be read).
std::string read_file(const std::string &path);

}  // namespace dbfill_test

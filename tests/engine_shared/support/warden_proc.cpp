/*
 * Runs a lock manager as a child process and gives each shared-mode test a database directory of
 * its own. SetUp builds the directory, points the environment at it and initialises the files with
 * no lock manager running; a test that needs one starts it through w_. TearDown closes the
 * database before stopping the manager and removes the directory last.
 */
#include "tests/engine_shared/support/warden_proc.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "lib/db/engine/dbe_dictgen.h"
#include "lib/db/engine/dbe_lockmgr.h"
#include "lib/db/engine/dbe_taf.h"
#include "lib/db/engine/dbe_open.h"
#include "lib/db/engine/dbe_slots.h"
#include "lib/db/engine/dbe_task.h"

bool warden_proc::start(const std::string &name, const std::vector<std::string> &args) {
    std::vector<std::string> a = {WARDEN, "-n", name, "-c"};
    a.insert(a.end(), args.begin(), args.end());
    if (!proc_.start(a)) return false;
    std::string l = proc_.read_line(5000);
    // In a line holding " port 5301", p is the leading space and p + 6 the digit 5; text that is
    // no number gives 0, hence false.
    size_t p = l.find(" port ");
    if (p == std::string::npos) return false;
    port = std::atoi(l.c_str() + p + 6);
    return port > 0;
}

std::string warden_proc::command(const std::string &line) { return proc_.command(line); }

void warden_proc::stop() { proc_.stop(); }

std::string shared_fixture_dir() {
    char tmpl[] = "/tmp/dbe_shared_XXXXXX";
    if (!mkdtemp(tmpl)) return "";
    std::string dir = tmpl;
    dbd_schema s;
    std::string err;
    const char *text = R"(
file s.d01 d 1024 8 100
record sys s.d01 40 40 system
record item s.d01 40 20
field name c 16 20 dims=16
field n l 4 36
)";
    if (!dbd_parse_text(text, s, &err) || dbd_write_file(s, dir + "/s.dbd", &err) != 0) return "";
    setenv("ORVO_HOST_ROOT", dir.c_str(), 1);
    setenv("DBDPATH", dir.c_str(), 1);
    setenv("DBFPATH", dir.c_str(), 1);
    setenv("DBTAF", dir.c_str(), 1);
    setenv("DBLOG", (dir + "/").c_str(), 1);
    setenv("LOCKMGR", "t", 1);
    setenv("DBUSERID", "parent", 1);
    dbe_reset_for_tests();
    if (d_open_db("s", "c", nullptr) != 0 || d_init_database(nullptr, 0) != 0) return "";
    d_close_db(nullptr);
    return dir;
}

void shared_fixture_remove(const std::string &dir) {
    // With an error code a failed removal does not throw; the empty path of a failed SetUp removes
    // nothing.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

pid_t run_child(int (*fn)(void *), void *arg) {
    pid_t p = fork();
    if (p == 0) {
        int r = fn(arg);
        // _exit skips the parent's copied exit handlers but also the stdio flush, so both streams
        // are flushed first. Only the low eight bits of r reach the parent: 256 would read as 0.
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(r);
    }
    return p;
}

void SharedDbTest::SetUp() {
    dir_ = shared_fixture_dir();
    ASSERT_FALSE(dir_.empty());
    lmc_set_timing(10, 2);
    taf_set_full_wait(2, 1);
}

void SharedDbTest::TearDown() {
    d_close_db(nullptr);
    w_.stop();
    dbe_reset_for_tests();
    shared_fixture_remove(dir_);
}

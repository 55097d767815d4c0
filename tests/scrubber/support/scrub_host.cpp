/*
 * Brings up one test host per process, makes VOBs on it with vobgen and runs scrubber on them, as
 * a child process or inside the test process. make_vob and both run functions call host_up first,
 * which does its work once. make_vob parses oid texts from vobgen's output; dump_oid turns them
 * into the form that canonical_dump's text uses, so a test can follow an object through the
 * database. Commands mostly go through shell, which joins the output and recovers the status.
 * oracle needs no host: it computes the policy's result from a plain file list.
 */
#include "tests/scrubber/support/scrub_host.h"

#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "etc/scrubber/scrub_run.h"
#include "include/tbs_uuid.h"
#include "lib/db/dump/db__dump_fmt.h"
#include "lib/hubd/client/tests/support/hubd_env.h"
#include "lib/ks/ntregy.h"
#include "lib/ks/tests/support/storage_env.h"
#include "lib/tbs/tbs_product.h"
#include "tests/common/run_cmd.h"
#include "tests/common/warden_proc.h"
#include "tests/hubd/support/rgy_env.h"
#include "tests/hubd/support/rgy_forget.h"

namespace fs = std::filesystem;

namespace scrub_test {

namespace {

// Also the mark that the host is up: host_up returns early once this is set. Both objects are kept
// for the rest of the process.
broker_proc *g_broker = nullptr;
warden_proc *g_warden = nullptr;

// Makes one shell word of any text. A single quote inside closes the quoting, adds an escaped
// quote and opens it again: it's becomes 'it'\''s'.
std::string sq(const std::string &w) {
    std::string q = "'";
    for (char c : w) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// A recent free-space record ends the next run before any scrub: removed
// after each test, as the test's VOBs are from the registry.
class remove_record : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo &) override {
        // With an error code, a removal that fails does not throw out of the listener.
        std::error_code ec;
        fs::remove(record_path(), ec);
    }
};

}  // namespace

// The order matters: directories, accounts, dictionaries and the server list are in place before
// the broker starts, and the registry parameters follow once both processes run. The ASSERT macros
// need a void function and leave just this one, not the calling test.
void host_up() {
    if (g_broker) return;
    const hubd_test_env &env = hubd_env();
    env.root.make_dirs("hubd");
    env.root.make_dirs("var/cache");
    env.root.make_dirs("var/log");
    env.root.make_dirs("vobs");
    const std::string accounts = env.root / "accounts";
    std::ofstream(accounts) << storage_test::accounts_with_this_user();
    // Set before the reload, so that the reload can pick up the file just written.
    setenv("ORVO_ACCOUNTS_FILE", accounts.c_str(), 1);
    cred_test::host_env::reload();
    for (const char *t : {"vob_db_80.dbd", "vob_db_54.dbd"})
        fs::copy_file(std::string(DB_DICT_DIR) + "/" + t, env.home + "/bin/" + t, fs::copy_options::overwrite_existing);
    // Creates the list empty, or empties an old one; make_vob later appends a line for each VOB.
    std::ofstream(env.root / "hubd/servers.conf");
    g_broker = new broker_proc;
    ASSERT_TRUE(g_broker->start({"-r"})) << "the broker did not start (" << HUBD << ")";
    rgy_forget_vobs_after_each_test(*g_broker);
    ::testing::UnitTest::GetInstance()->listeners().Append(new remove_record);
    g_warden = new warden_proc;
    ASSERT_TRUE(g_warden->start("warden")) << "the warden did not start";
    rgy_short_times();
    rgy_use_hosts("localhost", "");
    ntregy_set_param(NTREGY_REGION, "north", nullptr);
}

// Valid only after host_up, which creates the object.
broker_proc &broker() { return *g_broker; }

std::string scrubber_program() { return SCRUBBER; }

// The status travels as a last line "rc=N" behind the output: for the command false the text is
// "rc=1", giving an empty output and 1. The search runs from the end because the command may print
// "rc=" itself. With no such line the whole text is returned with -1.
int shell(const std::string &cmd, std::string *out) {
    const std::string all = orvo_test::run_cmd(cmd + " 2>&1; echo \"rc=$?\"");
    const size_t p = all.rfind("rc=");
    *out = all.substr(0, p);
    return p == std::string::npos ? -1 : std::atoi(all.c_str() + p + 3);
}

// Failures are reported with EXPECT, as a function returning a value cannot use ASSERT. The result
// may then have empty lists, so callers check sizes before indexing.
made_vob make_vob(const std::string &name, const std::vector<std::string> &args) {
    host_up();
    made_vob v;
    v.dir = hubd_env().root / ("vobs/" + name);
    std::string cmd = std::string(VOBGEN) + " -elements 2";
    for (const std::string &a : args) cmd += " " + sq(a);
    cmd += " -storage " + sq(v.dir) + " -tag " + sq("/vobs/" + name);
    const int rc = shell(cmd, &v.out);
    EXPECT_EQ(rc, 0) << cmd << "\n" << v.out;
    // Reads the first word of the file, without its newline; the field stays empty if the file is
    // absent.
    std::ifstream(v.dir + "/replica_uuid") >> v.replica;
    std::ifstream(v.dir + "/vob_oid") >> v.vob_oid;
    std::istringstream lines(v.out);
    // Lines are split at blanks: the second word selects the kind. A "do" line gives the place
    // third and the oid seventh, a "lostref" line the oid fourth; others are ignored.
    for (std::string l; std::getline(lines, l);) {
        std::istringstream w(l);
        std::string prog, what, where, key, oid;
        w >> prog >> what;
        if (what == "do") {
            std::string dbid_word, dbid, oid_word;
            w >> where >> dbid_word >> dbid >> oid_word >> oid;
            v.dos.emplace_back(where, oid);
        } else if (what == "lostref") {
            w >> key >> oid;
            v.lost.push_back(oid);
        }
    }
    // Appending keeps the entries of VOBs made earlier in the process.
    std::ofstream(hubd_env().root / "hubd/servers.conf", std::ios::app)
        << "390514 3 udp,tcp " << v.dir << " " << POOLD << " " << v.dir << "\n";
    return v;
}

run_result scrubber(const std::vector<std::string> &args, const std::vector<std::string> &env) {
    host_up();
    const std::string input = hubd_env().root / "scrubber_input";
    write_file(input, "input that the alert command must not read\n");
    // timeout ends a hanging run after 120 seconds and then reports status 124; env places the
    // settings in this one run's environment.
    std::string cmd = "timeout 120 env";
    for (const std::string &e : env) cmd += " " + sq(e);
    cmd += " " + sq(SCRUBBER);
    for (const std::string &a : args) cmd += " " + sq(a);
    cmd += " < " + sq(input);
    run_result r;
    const auto t0 = std::chrono::steady_clock::now();
    r.status = shell(cmd, &r.out);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return r;
}

run_result scrubber_here(const std::vector<std::string> &args) {
    host_up();
    std::vector<std::string> words = {"scrubber"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // The pointers lead into the strings of words, which must not be changed in size from here on.
    // The closing null is left out of the count passed to scrubber_main.
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // Text still buffered from before would otherwise land in the captured output.
    std::fflush(stdout);
    std::fflush(stderr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    run_result r;
    const auto t0 = std::chrono::steady_clock::now();
    r.status = scrubber_main(int(words.size()), argv.data());
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::fflush(stdout);
    std::fflush(stderr);
    // The two streams are joined one after the other, so out does not show how their lines
    // interleaved.
    r.out = testing::internal::GetCapturedStdout();
    r.out += testing::internal::GetCapturedStderr();
    return r;
}

// A directory that cannot be opened gives an empty list, not an exception. Symlinks to directories
// are listed without a slash and not entered. Sorting is needed as the iterator's order is
// unspecified.
std::vector<std::string> tree(const std::string &dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::string rel = it->path().lexically_relative(dir).string();
        if (it->is_directory(ec) && !it->is_symlink(ec)) rel += "/";
        out.push_back(rel);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A file that cannot be opened reads as empty text.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string record_path() {
    char buf[4096];
    return tbs_product_cache_dir(buf, "scrubber_fs_info");
}

std::string log_path() {
    char buf[4096];
    return tbs_product_log_dir(buf, "scrubber_log");
}

// Counts matches that do not overlap: "aa" stands once in "aaa". The text must not be empty, or
// the search would not move on.
int count_of(const std::string &out, const std::string &text) {
    int n = 0;
    for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + text.size())) ++n;
    return n;
}

// For pool c/cdft, a file a.o of 2000 bytes and age 3600 at now 10000 gives c/cdft/a.o:2000:6400.
std::string container_arg(const std::string &pool, const pool_file &f, time_t now) {
    return pool + "/" + f.name + ":" + std::to_string(f.size) + ":" + std::to_string(now - f.age);
}

// Take three files of 3000 bytes aged 5 hours, 4 hours and 10 minutes, with maximum 5, reclaim 4
// and age 1. The total of 9 KB exceeds 5; the oldest goes, leaving 6, then the next, leaving 3,
// and 3 is within 4, so the youngest stays.
std::vector<std::string> oracle(const std::vector<pool_file> &files, int max_kb, int reclaim_kb, int age_hours,
                                bool everything, time_t now) {
    // Rounds each file up by itself: 1 byte and 1024 bytes count 1, 1025 count 2.
    auto kb = [](long size) { return uint64_t(size + 1023) / 1024; };
    uint64_t cur = 0;
    for (const pool_file &f : files) cur += kb(f.size);
    // A maximum of 0 switches off the size tests, leaving age alone to decide.
    if (!everything && max_kb != 0 && cur <= uint64_t(max_kb)) return {};
    const time_t limit = everything ? now - 120 : now - time_t(age_hours) * 3600;
    std::vector<pool_file> sorted = files;
    // Oldest first; files of equal age keep their given order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const pool_file &a, const pool_file &b) { return a.age > b.age; });
    std::vector<std::string> gone;
    for (const pool_file &f : sorted) {
        // Tested before each deletion, so the last one may take the total below the reclaim size.
        if (!everything && max_kb != 0 && cur <= uint64_t(reclaim_kb)) break;
        // The list is ordered by age, so the first file too young ends the loop for all after it.
        if (now - f.age > limit) break;
        gone.push_back(f.name);
        cur -= kb(f.size);
    }
    // By name, to compare directly with sorted listings.
    std::sort(gone.begin(), gone.end());
    return gone;
}

std::string canonical_dump(const made_vob &v, const std::string &where) {
    // Leftovers of an earlier dump must not mix with the new one. dbspill runs inside this
    // directory, and the canonical text goes next to it, as WHERE.canon.
    fs::remove_all(where);
    fs::create_directories(where);
    std::string out;
    EXPECT_EQ(shell("cd " + sq(where) + " && " + sq(DBSPILL) + " " + sq(v.dir + "/db"), &out), 0) << out;
    EXPECT_EQ(shell(sq(DUMPDIS) + " --canon " + sq(where) + " > " + sq(where + ".canon"), &out), 0) << out;
    return read_file(where + ".canon");
}

// vobgen and the dump write an oid differently, so a search of the dump needs this conversion
// through the binary form.
std::string dump_oid(const std::string &oid_text) {
    tbs_oid_t oid{};
    EXPECT_EQ(tbs_str_to_oid(oid_text.c_str(), &oid), 0) << oid_text;
    char buf[128];
    return db__dump_oid_to_text(&oid, buf);
}

}  // namespace scrub_test

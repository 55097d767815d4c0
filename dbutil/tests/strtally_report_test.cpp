// strtally on VOB databases of schemas 80 and 54 made with known STRING,
// CONFIG_REC and STRING_FREE records, opened in shared mode through a real
// warden: the exact report, its start-up refusals, the lock attempts, the
// chunks, and the engine's two path setters.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "dbutil/strtally/strtally.h"
#include "lib/db/engine/dbe_cache.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_lock.h"
#include "lib/db/engine/dbe_trx.h"
#include "lib/db/engine/dbe_open.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_services.h"
#include "lib/db/engine/dbe_slots.h"
#include "lib/db/engine/dbe_status.h"
#include "lib/db/engine/dbe_task.h"
#include "tests/common/temp_dir.h"
#include "tests/common/vob_storage.h"
#include "tests/common/warden_proc.h"

namespace {

constexpr int64_t MAX = 9223372036854775807;

void reset_engine() {
    dbe_reset_for_tests();
    dio_cache = dio_cache_t{};
    dbe_services_reset();
    dbe_keys_reset();
    btree_reset_for_tests();
}

void no_pause(int) {}

struct vob_content {
    std::vector<int32_t> strings;             // lengths
    std::vector<uint32_t> configs;            // string-file bytes
    std::vector<std::pair<int64_t, int64_t>> free;  // (length, offset)
    int64_t file_size = 0;
};

struct tally_result {
    int code = -1;
    std::string out;
};

class StrtallyReportTest : public ::testing::Test {
public:
    void SetUp() override {
        // The host's data directory, as an installed host has it.
        const std::string host = root_.path() + "/hostdata";
        ASSERT_EQ(::system(("mkdir -p " + host + "/var/log").c_str()), 0);
        ASSERT_EQ(::system((std::string(ORVO_HOSTPARAM) + " HostData " + host + " >/dev/null").c_str()), 0);
        db_ = orvo_test::make_storage_dir(root_.path() + "/vob", "11111111-2222-3333-4444-555555555555");
        ASSERT_EQ(::mkdir(db_.c_str(), 0755), 0);
        reset_engine();
        strtally_set_pause(no_pause);
    }
    void TearDown() override {
        strtally_set_pause(nullptr);
        reset_engine();
    }

    void make(int schema, const vob_content &c) {
        std::ifstream in(std::string(DB_DICT_DIR) + "/vob_db_" + std::to_string(schema) + ".dbd", std::ios::binary);
        ASSERT_TRUE(in.good());
        std::ofstream(db_ + "/vob_db.dbd", std::ios::binary) << in.rdbuf();
        std::ofstream(db_ + "/vob_db_schema_version") << schema << "\n";
        {
            std::ofstream sf(db_ + "/vob_db.str_file", std::ios::binary);
            sf << std::string(size_t(c.file_size), 'x');
        }
        // The activity file beside the database, not in whatever directory
        // the test runs from (which its user may not be able to write).
        ASSERT_EQ(d_set_taf_dir((db_ + "/").c_str(), nullptr), 0);
        ASSERT_EQ(d_open_db((db_ + "/vob_db").c_str(), "o", nullptr), 0);
        ASSERT_EQ(d_init_database(nullptr, 0), 0);
        uint8_t rec[4096];
        for (size_t i = 0; i < c.strings.size(); ++i) {
            std::memset(rec, 0, sizeof rec);
            std::memcpy(rec, &c.strings[i], 4);
            uint32_t hash = uint32_t(i + 1);
            std::memcpy(rec + 4, &hash, 4);
            ASSERT_EQ(d_create_record(10005, rec, nullptr, 0), 0) << i;
            db_address a = 0;
            d_get_current_address(&a, nullptr, 0);
            string_addrs.push_back(a);
        }
        for (size_t i = 0; i < c.configs.size(); ++i) {
            std::memset(rec, 0, sizeof rec);
            uint32_t dbid = uint32_t(100 + i);
            std::memcpy(rec, &dbid, 4);
            std::memcpy(rec + 24, &c.configs[i], 4);
            ASSERT_EQ(d_create_record(schema == 80 ? 10048 : 10030, rec, nullptr, 0), 0) << i;
        }
        for (const auto &[len, off] : c.free) {
            std::memset(rec, 0, sizeof rec);
            std::memcpy(rec, &len, 8);
            std::memcpy(rec + 8, &off, 8);
            ASSERT_EQ(d_create_record(10004, rec, nullptr, 0), 0);
        }
        ASSERT_EQ(d_close_db(nullptr), 0);
        reset_engine();
    }

    tally_result tally(std::vector<std::string> args = {}) {
        std::vector<char *> argv{const_cast<char *>("strtally")};
        for (std::string &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        char back[4096];
        EXPECT_NE(::getcwd(back, sizeof back), nullptr);
        EXPECT_EQ(::chdir(db_.c_str()), 0);
        tally_result r;
        testing::internal::CaptureStdout();
        r.code = strtally_main(int(argv.size()) - 1, argv.data());
        std::fflush(stdout);
        r.out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(::chdir(back), 0);
        reset_engine();
        return r;
    }

    orvo_test::host_root root_;
    std::string db_;
    std::vector<db_address> string_addrs;
};

// What the chunk hook of the deletion test does: another process deletes
// this record in shared mode.
std::string g_victim_db;
db_address g_victim = 0;
int g_deleted = -1;

int delete_victim() {
    dbe_task *t = nullptr;
    const std::string d = g_victim_db + "/";
    if (d_create_task(&t) || d_set_lockmgr("warden", &t) || d_set_dict_path(d.c_str(), &t) ||
        d_set_file_search_path(d.c_str(), &t) || d_set_taf_dir(d.c_str(), &t) || d_set_log_dir(d.c_str(), &t) ||
        d_set_userid("deleter", &t) || d_open_db("vob_db", "s", &t))
        return 1;
    if (d_begin_trans("delete", &t) || d_lock_record_type(10005, "w", &t, 0) ||
        d_set_current_address(&g_victim, &t, 0) || d_delete_record(&t, 0) || d_commit_trans(&t))
        return 2;
    return d_close_db(&t) ? 3 : 0;
}

void delete_between_chunks() {
    if (g_deleted >= 0) return;
    pid_t pid = ::fork();
    if (pid == 0) _exit(delete_victim());
    int st = 0;
    ::waitpid(pid, &st, 0);
    g_deleted = WIFEXITED(st) ? WEXITSTATUS(st) : 100;
}

std::string line(const char *fmt, uint64_t a, uint64_t b) {
    char buf[128];
    std::snprintf(buf, sizeof buf, fmt, (unsigned long long)a, (unsigned long long)b);
    return buf;
}

// The whole report: head, the three full lines, free space, totals.
std::string report(uint64_t plain, uint64_t over, uint64_t over_bytes, uint64_t cfg, uint64_t cfg_bytes,
                   uint64_t chunks, uint64_t free_bytes, int64_t os, uint64_t longest, bool full = true) {
    std::string r = "\nString File Statistics\n"
                    "======================================================\n\n"
                    "record type             # records    string file bytes\n"
                    "--------------------    ---------    -----------------\n";
    if (full) {
        r += line("STRING (no overflow) %12llu %20llu\n", plain, 0);
        r += line("STRING (overflow)    %12llu %20llu\n", over, over_bytes);
        r += line("CONFIG_REC           %12llu %20llu\n", cfg, cfg_bytes);
        r += "------------------------------------------------------\n";
        r += line("Bytes in use                      %20llu%.0llu\n", over_bytes + cfg_bytes, 0);
    }
    r += line("STR_FREE             %12llu %20llu\n", chunks, free_bytes);
    r += "------------------------------------------------------\n";
    if (full) r += line("Total string file size (DB)       %20llu%.0llu\n", over_bytes + cfg_bytes + free_bytes, 0);
    r += line("Total string file size (OS)       %20llu%.0llu\n", uint64_t(os), 0);
    r += "------------------------------------------------------\n";
    r += line("Max possible string file size     %20llu%.0llu\n", uint64_t(MAX), 0);
    r += line("Longest free string length        %20llu%.0llu\n\n", longest, 0);
    return r;
}

class StrtallySchemaTest : public StrtallyReportTest, public ::testing::WithParamInterface<int> {};

// Both schemas: 89 bytes stay inline, 90 bytes put one byte in the file;
// configuration bytes summed; the open tail chunk counted out of the free
// space but as the longest; -free leaves the full lines out; one unknown
// argument gives the full report.
TEST_P(StrtallySchemaTest, ExactReportOfKnownRecords) {
    vob_content c;
    c.strings = {10, 89, 90, 200};
    c.configs = {40, 60};
    c.free = {{16, 1000}, {5000, 2000}, {MAX - 8000, 8000}};
    c.file_size = 8000;
    ASSERT_NO_FATAL_FAILURE(make(GetParam(), c));
    warden_proc w;
    ASSERT_TRUE(w.start("warden"));
    const std::string full = report(2, 2, 1 + 111, 2, 100, 2, 5016, 8000, uint64_t(MAX - 8000));
    tally_result r = tally();
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, full);
    r = tally({"-free"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, report(0, 0, 0, 0, 0, 2, 5016, 8000, uint64_t(MAX - 8000), false));
    EXPECT_EQ(tally({"-what"}).out, full);
}
INSTANTIATE_TEST_SUITE_P(Schemas, StrtallySchemaTest, ::testing::Values(80, 54));

// Only the open tail: 0 chunks, 0 bytes, the tail's length the longest; no
// STRING records: the warning, then the report.
TEST_F(StrtallyReportTest, OnlyTheTailAndNoStrings) {
    vob_content c;
    c.free = {{MAX - 300, 300}};
    c.configs = {7};
    c.file_size = 300;
    ASSERT_NO_FATAL_FAILURE(make(80, c));
    warden_proc w;
    ASSERT_TRUE(w.start("warden"));
    tally_result r = tally();
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, "***WARNING: No STRING records found!!\n" +
                         report(0, 0, 0, 1, 7, 0, 0, 300, uint64_t(MAX - 300)));
}

// Refusals before the open, each with status 1 and nothing else printed.
TEST_F(StrtallyReportTest, StartUpRefusals) {
    vob_content c;
    c.strings = {1};
    c.file_size = 0;
    ASSERT_NO_FATAL_FAILURE(make(80, c));
    tally_result two = tally({"-free", "-report"});
    EXPECT_EQ(two.code, 1);
    EXPECT_EQ(two.out, "\nUsage: strtally [-free]\n[default]  = Report string file statistics.\n"
                       "-free   = Report only free space statistics (quicker).\n");
    std::ofstream(db_ + "/vob_db_schema_version") << "53\n";
    tally_result old = tally();
    EXPECT_EQ(old.code, 1);
    EXPECT_EQ(old.out, "Error: specified VOB is running an unsupported schema (53).\n");
    std::ofstream(db_ + "/vob_db_schema_version") << "80\n";
    const std::string storage = root_.path() + "/vob";
    std::ofstream(storage + "/.hostname") << "elsewhere.example\n";
    tally_result other = tally();
    EXPECT_EQ(other.code, 1);
    EXPECT_EQ(other.out, "strtally can only be run on the VOB server host (in this case elsewhere.example)\n");
    ASSERT_EQ(::unlink((storage + "/.hostname").c_str()), 0);
    tally_result none = tally();
    EXPECT_EQ(none.code, 1);
    EXPECT_NE(none.out.find("Unable to find .hostname file in " + storage +
                            ".  You must be in the db subdirectory of a VOB to run strtally\n"),
              std::string::npos)
        << none.out;
}

// A second process with the object records write-locked in shared mode
// until told to go.
struct writer {
    int ready[2] = {-1, -1}, release[2] = {-1, -1};
    pid_t pid = -1;
    bool start(const std::string &db) {
        if (::pipe(ready) || ::pipe(release)) return false;
        pid = ::fork();
        if (pid < 0) return false;
        if (pid == 0) {
            ::close(release[1]);
            ::close(ready[0]);
            dbe_task *t = nullptr;
            const std::string d = db + "/";
            char c = 'n';
            if (d_create_task(&t) == 0 && d_set_lockmgr("warden", &t) == 0 && d_set_dict_path(d.c_str(), &t) == 0 &&
                d_set_file_search_path(d.c_str(), &t) == 0 && d_set_taf_dir(d.c_str(), &t) == 0 &&
                d_set_log_dir(d.c_str(), &t) == 0 && d_set_userid("writer", &t) == 0 &&
                d_open_db("vob_db", "s", &t) == 0 && d_begin_trans("writer", &t) == 0 &&
                d_lock_record_type(10006, "w", &t, 0) == 0)
                c = 'y';
            if (::write(ready[1], &c, 1) != 1) _exit(2);
            if (::read(release[0], &c, 1) < 0) _exit(2);
            _exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        char c = 0;
        return ::read(ready[0], &c, 1) == 1 && c == 'y';
    }
    ~writer() {
        if (release[1] >= 0) ::close(release[1]);
        int st = 0;
        if (pid > 0) ::waitpid(pid, &st, 0);
    }
};

// The warden refusing three lock requests while a writer holds the files:
// three attempts, the message, status 255 (-1).
TEST_F(StrtallyReportTest, LockRefusedThreeTimes) {
    vob_content c;
    c.strings = {5};
    ASSERT_NO_FATAL_FAILURE(make(80, c));
    warden_proc w;
    ASSERT_TRUE(w.start("warden"));
    writer holder;
    ASSERT_TRUE(holder.start(db_));
    ASSERT_EQ(w.command("expire 3"), "ok");
    tally_result r = tally();
    EXPECT_EQ(r.code, 255);
    EXPECT_NE(r.out.find("Attempt #1 to get database lock failed. Retrying...\n"
                         "Attempt #2 to get database lock failed. Retrying...\n"
                         "Attempt #3 to get database lock failed. Retrying...\n"
                         "Can't lock database after 3 attempts, try again later!\n"
                         "Failed to get initial transaction for string object reporting.\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("String File Statistics"), std::string::npos);
}

// STRING records walked in chunks of 300: every record counted once, one
// lock round per chunk begun (the warden counts the grants; the empty
// CONFIG_REC walk and the free-space walk take one each).
TEST_F(StrtallyReportTest, ChunksCountEveryRecordOnce) {
    struct row {
        int strings, rounds;
    };
    for (row r : {row{299, 1}, row{300, 2}, row{1000, 4}}) {
        SCOPED_TRACE(r.strings);
        vob_content c;
        for (int i = 0; i < r.strings; ++i) c.strings.push_back(i % 2 ? 100 : 50);
        c.free = {{MAX, 0}};
        ASSERT_NO_FATAL_FAILURE(make(80, c));
        warden_proc w;
        ASSERT_TRUE(w.start("warden"));
        std::string before = w.command("grants");
        ASSERT_EQ(before, "ok grants 0");
        tally_result t = tally();
        EXPECT_EQ(t.code, 0) << t.out;
        const uint64_t odd = uint64_t(r.strings / 2);
        EXPECT_EQ(t.out, "***WARNING: No CONFIG_REC records found!!\n" +
                             report(uint64_t(r.strings) - odd, odd, odd * 11, 0, 0, 0, 0, 0, uint64_t(MAX)));
        EXPECT_EQ(w.command("grants"), "ok grants " + std::to_string(r.rounds + 2));
        w.stop();
        orvo_test::remove_tree(db_);
        SetUp();  // a new database for the next row
    }
}

// The record a walk stands on, deleted by another process between chunks:
// the walk positions again on it and goes on; every other record is counted
// once (the lengths make a double count show in the overflow bytes).
TEST_F(StrtallyReportTest, RecordDeletedBetweenChunks) {
    vob_content c;
    uint64_t bytes = 0;
    for (int i = 0; i < 700; ++i) {
        c.strings.push_back(90 + i);
        bytes += uint64_t(i + 1);
    }
    c.free = {{MAX, 0}};
    ASSERT_NO_FATAL_FAILURE(make(80, c));
    warden_proc w;
    ASSERT_TRUE(w.start("warden"));
    g_victim_db = db_;
    g_victim = string_addrs[299];
    strtally_set_chunk_hook(delete_between_chunks);
    tally_result r = tally();
    strtally_set_chunk_hook(nullptr);
    EXPECT_EQ(g_deleted, 0);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, "***WARNING: No CONFIG_REC records found!!\n" +
                         report(0, 700, bytes, 0, 0, 0, 0, 0, uint64_t(MAX)));
    // Run again: the deleted one is gone.
    tally_result again = tally();
    EXPECT_NE(again.out.find(line("STRING (overflow)    %12llu %20llu\n", 699, bytes - 300)), std::string::npos)
        << again.out;
}

// The two setters: refused once a database is open, with nothing changed;
// the taf directory refused when too long for its names; the search path
// taken up to 1023 characters.
TEST_F(StrtallyReportTest, PathSetters) {
    dbe_task *task = nullptr;
    ASSERT_EQ(d_create_task(&task), 0);
    std::string dir1016 = "/" + std::string(1014, 'a') + "/";
    EXPECT_EQ(d_set_taf_dir(dir1016.c_str(), &task), DBE_E_NAME_TOO_LONG);
    EXPECT_EQ(d_set_file_search_path(std::string(1024, 'p').c_str(), &task), DBE_E_NAME_TOO_LONG);
    EXPECT_EQ(d_set_file_search_path(std::string(1023, 'p').c_str(), &task), 0);
    vob_content c;
    ASSERT_NO_FATAL_FAILURE(make(80, c));
    reset_engine();
    task = nullptr;
    ASSERT_EQ(d_create_task(&task), 0);
    ASSERT_EQ(d_set_file_search_path((db_ + "/").c_str(), &task), 0);
    ASSERT_EQ(d_set_taf_dir((db_ + "/").c_str(), &task), 0);
    ASSERT_EQ(d_open_db((db_ + "/vob_db").c_str(), "o", &task), 0);
    EXPECT_EQ(d_set_taf_dir("/elsewhere/", &task), DBE_E_NOT_OPEN);
    EXPECT_EQ(d_set_file_search_path("/elsewhere/", &task), DBE_E_NOT_OPEN);
    EXPECT_EQ(dbe_cur().taf_path, db_ + "/kestrel.taf");
    EXPECT_EQ(dbe_cur().file_path, db_ + "/");
    EXPECT_EQ(d_close_db(&task), 0);
    d_destroy_task(&task);
}

}  // namespace

// db.conf: every option's outcomes in one table (what the tunables become
// and which warnings print), then the once-a-minute look with an injected
// clock, edits, deletion and the first-call read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "lib/db/core/db__stats.h"
#include "lib/db/api/db_conf.h"
#include "lib/db/tests/support/db_fixture.h"
#include "lib/ks/date.h"
#include "lib/tbs/tbs_product.h"

namespace fs = std::filesystem;

namespace {

using db_test::msg;

// The injected clock, in seconds. It moves only when a test changes it, so the minute limit can be
// tested to the second without waiting.
int64_t g_now = 0;
int64_t fake_now() { return g_now; }

// Every tunable, for comparing a whole outcome at once.
struct tunables {
    // now() and defaults() fill these by position. Several neighbours share a type, so a change of
    // order here compiles without complaint and has to be repeated in both.
    int32_t timeout, deadman, taf_sleep, taf_retries, dsync, journal;
    db_stats_state_t st;
    static tunables now() {
        // The statistics state is copied by value, so the snapshot does not follow later changes
        // to the globals.
        return {db_transaction_timeout, db_deadman_timeout, db_taf_sleep, db_taf_retries,
                suppress_str_file_dsync, db__conf_journal_file_limit(), db_stats_state};
    }
    // The inner braces follow the field order of db_stats_state_t, not the order in named().
    static tunables defaults() { return {240, 60, 10, 50, 0, 0, {0, 0, 0, 0, 0, 0, 86400, 86400, 1000}}; }
    // Pairs each value with a label, so that a mismatch reports the option and not just two
    // numbers. Both sides of a comparison come from here, which is why matching them by index
    // works.
    std::vector<std::pair<const char *, int32_t>> named() const {
        return {{"timeout", timeout}, {"deadman", deadman}, {"taf_sleep", taf_sleep},
                {"taf_retries", taf_retries}, {"dsync", dsync}, {"journal", journal},
                {"collect", st.stats_collect}, {"interval", st.stats_interval},
                {"cache", st.stats_cache}, {"retain", st.stats_retain}, {"locks", st.stats_locks},
                {"rpc", st.stats_rpc}, {"locks_held", st.stats_locks_held},
                {"locks_wait", st.stats_locks_wait}, {"rpc_time", st.stats_rpc_time}};
    }
};

void expect_same(const tunables &want, const tunables &got) {
    auto w = want.named(), g = got.named();
    for (size_t i = 0; i < w.size(); ++i) EXPECT_EQ(g[i].second, w[i].second) << w[i].first;
    // No outcome in these tests sets a warden path, not even the row that asks for one, so it is
    // checked here and not kept as a tunable.
    EXPECT_EQ(db_warden_path, nullptr);
}

class DbConf : public ::testing::Test {
protected:
    void SetUp() override {
        db_test::host_root();
        char dir[1024];
        tbs_product_host_config_dir(dir, nullptr);
        fs::create_directories(dir);
        path_ = std::string(dir) + "/db.conf";
        // The file goes before the reset, so the first look of a test finds only what that test
        // wrote.
        fs::remove(path_);
        db__conf_reset_for_tests();
        g_now = 1000000;
        date_set_now_source(fake_now);
    }
    // The clock source and the tunables belong to the whole process and would otherwise reach
    // later tests in the same binary.
    void TearDown() override {
        fs::remove(path_);
        date_set_now_source(nullptr);
        db__conf_reset_for_tests();
    }
    // Writes the file with a modification time after every earlier one: a
    // second later, or (same_second) a nanosecond later.
    void write(const std::string &text, bool same_second = false) {
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before the time is set below; a later flush would replace that time. Binary mode keeps
        // "\r\n" as written.
        std::ofstream(path_, std::ios::binary) << text;
        // The stamp is static, so it keeps rising across tests and rows and no two writes get the
        // same time, however fast they follow each other.
        static fs::file_time_type stamp = std::chrono::floor<std::chrono::seconds>(
            fs::file_time_type::clock::now() - std::chrono::hours(1));
        if (same_second) stamp += std::chrono::nanoseconds(1);
        else stamp = std::chrono::floor<std::chrono::seconds>(stamp) + std::chrono::seconds(1);
        fs::last_write_time(path_, stamp);
    }
    // A look at the file with the clock advanced by seconds; what it printed.
    std::string look(int seconds = 60) {
        // The default of 60 is exactly the interval after which the file is looked at again, so a
        // plain look() is always due.
        g_now += seconds;
        return db_test::stderr_of([] { db_refresh_db_conf(); });
    }
    std::string path_;
};

TEST_F(DbConf, EveryOptionAndItsOutcomes) {
    using T = tunables;
    // "-timeout 300" has 12 characters, so the padding is 1011 blanks and the line reaches 1023
    // before its newline.
    const std::string pad = std::string(1023 - std::string("-timeout 300").size(), ' ');
    struct row {
        const char *name;
        std::string text;
        // Each row states only how it differs from the defaults; whatever it leaves out is still
        // compared and has to keep its default.
        std::function<void(T &)> change;   // applied to the defaults
        std::vector<std::string> printed;  // empty: nothing at all
    };
    // Bad values do not all end alike. A bad timeout prints a message and stays at 240, and a
    // journal limit of 100 is raised to 5000000 in silence. "-collect x" after "-collect 30" loses
    // the 30, while a bare "-timeout" after "-timeout 500" keeps the 500. In the long-line row,
    // "-cache" and 1017 blanks fill 1023 characters, so "-retain 1" is read as a line of its own.
    const row rows[] = {
        {"timeout 0 is no limit", "-timeout 0\n", [](T &t) { t.timeout = DB_NO_LIMIT; }, {}},
        {"timeout below 240", "-timeout 100\n", [](T &) {}, {msg(DB_MSG_BAD_TIMEOUT, "100")}},
        {"negative timeout", "-timeout -3\n", [](T &) {}, {msg(DB_MSG_BAD_TIMEOUT, "-3")}},
        {"timeout 240 and above stays", "-timeout 241\n", [](T &t) { t.timeout = 241; }, {}},
        {"timeout without a value", "-timeout\n", [](T &) {}, {}},
        {"timeout not a number", "-timeout x\n", [](T &) {}, {msg(DB_MSG_BAD_TIMEOUT, "x")}},
        {"timeout out of range", "-timeout 99999999999\n", [](T &) {},
         {msg(DB_MSG_BAD_TIMEOUT, "99999999999")}},
        {"deadman -5", "-deadman -5\n", [](T &) {}, {msg(DB_MSG_BAD_DEADMAN, "-5")}},
        {"deadman 0 is off", "-deadman 0\n", [](T &t) { t.deadman = DB_NO_LIMIT; }, {}},
        {"deadman 5", "-deadman 5\n", [](T &t) { t.deadman = 5; }, {}},
        {"journal limit raised", "-journal_file_limit 100\n", [](T &t) { t.journal = 5000000; }, {}},
        {"journal limit without a value", "-journal_file_limit\n", [](T &t) { t.journal = 5000000; }, {}},
        {"journal limit not a number", "-journal_file_limit x\n", [](T &) {}, {}},
        {"journal limit kept", "-journal_file_limit 6000000\n", [](T &t) { t.journal = 6000000; }, {}},
        {"rpc_time -1 stays off", "-rpc_time -1\n", [](T &) {}, {msg(DB_MSG_BAD_RPC_TIME, "-1")}},
        {"rpc_time 0", "-rpc_time 0\n", [](T &t) { t.st.stats_rpc = 1; t.st.stats_rpc_time = 0; }, {}},
        {"rpc_time without a value", "-rpc_time\n", [](T &t) { t.st.stats_rpc = 1; }, {}},
        {"a refused rpc_time keeps no negative threshold", "-rpc_time -1\n-rpc_time\n",
         [](T &t) { t.st.stats_rpc = 1; }, {msg(DB_MSG_BAD_RPC_TIME, "-1")}},
        {"collect alone", "-collect\n", [](T &t) { t.st.stats_collect = 1; }, {}},
        {"collect -1", "-collect -1\n", [](T &t) { t.st.stats_collect = 1; t.st.stats_interval = -1; }, {}},
        {"collect x after 30", "-collect 30\n-collect x\n", [](T &t) { t.st.stats_collect = 1; }, {}},
        {"cache, retain, dsync", "-cache\n-retain\n-suppress_dsync\n",
         [](T &t) { t.st.stats_cache = t.st.stats_retain = t.dsync = 1; }, {}},
        {"locks", "-locks_held\n-locks_wait 5\n",
         [](T &t) { t.st.stats_locks = 1; t.st.stats_locks_wait = 5; }, {}},
        {"locks_held not a number", "-locks_held 7\n-locks_held q\n", [](T &t) { t.st.stats_locks = 1; }, {}},
        {"taf values", "-taf_sleep 3\n-taf_retries x\n", [](T &t) { t.taf_sleep = 3; }, {}},
        {"warden path refused", "-warden_path /tmp/w\n", [](T &) {}, {msg(DB_MSG_NO_WARDEN_PATH)}},
        {"blank line", "\n", [](T &) {}, {msg(DB_MSG_UNKNOWN_OPTION, "")}},
        {"blank line of white space", " \t\n", [](T &) {}, {msg(DB_MSG_UNKNOWN_OPTION, "")}},
        {"capitals", "-TIMEOUT 0\n", [](T &) {}, {msg(DB_MSG_UNKNOWN_OPTION, "-TIMEOUT")}},
        {"two options on a line", "-timeout 300 -deadman 0\n", [](T &t) { t.timeout = 300; }, {}},
        {"leading white space, tab, CRLF", "  -timeout\t500\r\n-deadman 9\r\n",
         [](T &t) { t.timeout = 500; t.deadman = 9; }, {}},
        {"value text keeps its white space", "-timeout  100\n", [](T &) {},
         {msg(DB_MSG_BAD_TIMEOUT, " 100")}},
        {"no value keeps an earlier line's", "-timeout 500\n-timeout\n", [](T &t) { t.timeout = 500; }, {}},
        {"no final newline", "-deadman 7", [](T &t) { t.deadman = 7; }, {}},
        {"a 1023-character line is one line", "-timeout 300" + pad + "\n-cache\n",
         [](T &t) { t.timeout = 300; t.st.stats_cache = 1; }, {}},
        {"a longer line reads as two", "-cache" + std::string(1017, ' ') + "-retain 1\n",
         [](T &t) { t.st.stats_cache = t.st.stats_retain = 1; }, {}},
        {"text after the number", "-deadman 12abc\n", [](T &t) { t.deadman = 12; }, {}},
    };
    for (const row &w : rows) {
        SCOPED_TRACE(w.name);
        // Without the reset a row would start from the tunables and the look time of the row
        // before it.
        db__conf_reset_for_tests();
        write(w.text);
        // errno is set to a failure beforehand, so the 0 expected after the look must come from
        // the look itself.
        errno = ENOENT;
        std::string err = look();
        EXPECT_EQ(errno, 0);
        T want = T::defaults();
        w.change(want);
        expect_same(want, T::now());
        if (w.printed.empty()) {
            EXPECT_EQ(err, "");
        }
        // The search for each message starts where the last one ended, so several messages have to
        // appear in the listed order.
        size_t at = 0;
        for (const std::string &p : w.printed) {
            size_t f = err.find(p, at);
            EXPECT_NE(f, std::string::npos) << "no \"" << p << "\" in:\n" << err;
            if (f != std::string::npos) at = f + p.size();
        }
        // One message per printed entry, no more.
        EXPECT_EQ(size_t(std::count(err.begin(), err.end(), '\n')), w.printed.size()) << err;
    }
}

TEST_F(DbConf, LooksOnceAMinuteAndTheLastEditWins) {
    write("-timeout 300\n");
    // The first look after a reset reads the file at once, although the clock has not moved.
    EXPECT_EQ(look(0), "");
    EXPECT_EQ(db_transaction_timeout, 300);
    write("-timeout 400\n");
    look(30);
    write("-timeout 500\n");
    // That makes 59 seconds since the file was last looked at. The next second completes the
    // minute, and the file then holds 500; the 400 in between never takes effect.
    look(29);
    EXPECT_EQ(db_transaction_timeout, 300);  // within the minute: not looked at
    look(1);
    EXPECT_EQ(db_transaction_timeout, 500);
    // An unchanged file is not read again: a value set since stays.
    db_transaction_timeout = 1234;
    look(60);
    EXPECT_EQ(db_transaction_timeout, 1234);
}

TEST_F(DbConf, AChangeStartsFromTheDefaultsAndDeletionRestoresThem) {
    write("-timeout 0\n-deadman 0\n-collect 5\n-journal_file_limit\n-suppress_dsync\n");
    look();
    EXPECT_EQ(db_transaction_timeout, DB_NO_LIMIT);
    EXPECT_EQ(db_stats_state.stats_collect, 1);
    // This file names one option of the previous five. The other four have to fall back to their
    // defaults and not keep the earlier values.
    write("-deadman 0\n");
    look();
    tunables want = tunables::defaults();
    want.deadman = DB_NO_LIMIT;
    expect_same(want, tunables::now());

    fs::remove(path_);
    // EBADF is not what a missing file gives, so the 0 below shows that errno is cleared on this
    // path too.
    errno = EBADF;
    EXPECT_EQ(look(), "");
    expect_same(tunables::defaults(), tunables::now());
    EXPECT_EQ(errno, 0);
    // Once forgotten, the missing file changes nothing: a later setting stays.
    suppress_str_file_dsync = 1;
    look();
    EXPECT_EQ(suppress_str_file_dsync, 1);
    // The same content written again is read again.
    write("-deadman 0\n");
    look();
    EXPECT_EQ(db_deadman_timeout, DB_NO_LIMIT);
    EXPECT_EQ(suppress_str_file_dsync, 0);
}

// Modification times compare to the nanosecond: an edit made within the
// second of the last read is not lost.
TEST_F(DbConf, AnEditWithinTheSecondOfTheLastReadIsSeen) {
    write("-timeout 300\n");
    look();
    // Only the nanosecond part of the time differs from the last read; compared in whole seconds
    // the two would be equal and 300 would stay.
    write("-timeout 400\n", true);
    look();
    EXPECT_EQ(db_transaction_timeout, 400);
}

// The first open, create, delete or schema call reads the file; later ones
// leave that to the transaction starts.
TEST_F(DbConf, TheFirstCallReadsOnce) {
    write("-timeout 300\n");
    g_now += 60;
    db__conf_refresh_once();
    EXPECT_EQ(db_transaction_timeout, 300);
    write("-timeout 400\n");
    // The minute has passed, so it is not the time limit that keeps the second call from reading.
    g_now += 60;
    db__conf_refresh_once();
    EXPECT_EQ(db_transaction_timeout, 300);
    // The clock has not moved since the call above, yet the file is read: a repeated first-call
    // read does not use up the look that is due.
    db_refresh_db_conf();
    EXPECT_EQ(db_transaction_timeout, 400);
}

}  // namespace

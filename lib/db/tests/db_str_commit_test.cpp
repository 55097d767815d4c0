// The string file's tails in update transactions of a shared open, over
// both schemas: held on the handle until the commit, read back and sized
// from there, dropped by a rollback, written (and made durable) before the
// commit, a flush that fails rolling the transaction back; a writer
// killed between its string flush and the journal's commit, and just
// after it, leaves all or none of its transaction and no string record
// naming bytes the file lacks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lib/db/core/db__str.h"
#include "lib/db/core/db__str_file.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_trx.h"
#include "lib/db/tests/support/db_api_support.h"
#include "lib/ks/pfm.h"

namespace {

using db_test::call;

// A text of n bytes, different for each seed.
std::string strc_text(size_t n, int seed) {
    std::string s(n, ' ');
    for (size_t i = 0; i < n; ++i) s[i] = char('a' + (seed * 5 + int(i) * 7) % 26);
    s[0] = char('A' + seed % 26);
    return s;
}

constexpr int kStrings = 12;
constexpr size_t kLength = 300;  // every one has a tail in the string file

// Inside a read transaction and a call: how many of the test's strings the
// table finds, and whether every STRING record's tail lies inside the file
// and every string found reads back right.
template <class S>
void count_strings(db_handle_t *h, int *found, bool *all_held) {
    *found = 0;
    *all_held = true;
    for (int i = 0; i < kStrings; ++i) {
        std::string s = strc_text(kLength, i);
        db__str_id_t id = db__str_find_str<S>(h, s.data(), int32_t(s.size()));
        if (id == 0) continue;
        ++*found;
        char *out = nullptr;
        int32_t n = 0;
        db__str_get_str<S>(h, id, &out, &n);
        if (std::string(out, size_t(n)) != s) *all_held = false;
        free(out);
    }
    for (int32_t st = d_first_of_type(S::STRING, &h->task, -1); st == 0; st = d_next_of_type(&h->task, -1)) {
        typename S::STRING_t r{};
        if (d_read_record(&r, &h->task, -1) != 0 ||
            (int64_t(r.length) > DB__STR_INLINE &&
             !db__str_file_holds(h, r.tail_offset, int64_t(r.length) - DB__STR_INLINE)))
            *all_held = false;
    }
}

template <class S>
class StrCommit : public DbApiTest<S> {
protected:
    db_handle_t *h() { return &this->h_; }
    std::string file() const { return this->dir_ + "/" + DB__STR_FILE_NAME; }
    std::string file_bytes() const {
        std::ifstream in(file(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    int64_t file_size() const {
        struct stat st {};
        return stat(file().c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
    }
    // In a read transaction of its own: how many of the test's strings
    // the table finds, and whether every STRING record's tail lies inside
    // the file.
    void census(int *found, bool *all_held) {
        db_handle_t *hh = h();
        ASSERT_EQ(db_start_trans(hh, 1, 1), 0);
        ASSERT_EQ(call([&] { count_strings<S>(hh, found, all_held); }), 0);
        ASSERT_EQ(db_end_trans(hh), 0);
    }
};
TYPED_TEST_SUITE(StrCommit, DbSchemas);

// Inside an update the tails wait on the handle: the transaction reads its
// own strings back and finds them held, the file does not grow until the
// commit, and a rollback drops them (their space is placed again).
TYPED_TEST(StrCommit, TailsWaitOnTheHandleUntilTheCommit) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    const int64_t start = this->file_size();
    db__str_id_t a = 0;
    ASSERT_EQ(db_start_trans(h, 2, 1), 0);
    ASSERT_EQ(call([&] {
        std::string s = strc_text(kLength, 1);
        a = db__str_store_str<S>(h, s.data(), int32_t(s.size()));
        // A second, right after it in the file: one range.
        std::string t = strc_text(kLength, 2);
        db__str_store_str<S>(h, t.data(), int32_t(t.size()));
        char *out = nullptr;
        int32_t n = 0;
        db__str_get_str<S>(h, a, &out, &n);
        EXPECT_EQ(std::string(out, size_t(n)), s);
        free(out);
        EXPECT_EQ(db__str_find_str<S>(h, s.data(), int32_t(s.size())), a);
    }), 0);
    EXPECT_NE(h->str_pending, nullptr);
    EXPECT_EQ(this->file_size(), start);
    ASSERT_EQ(db_end_trans(h), 0);
    EXPECT_EQ(h->str_pending, nullptr);
    const int64_t committed = this->file_size();
    EXPECT_GE(committed, start + 2 * int64_t(kLength - DB__STR_INLINE));
    EXPECT_NE(this->file_bytes().find(strc_text(kLength, 2).substr(DB__STR_INLINE)), std::string::npos);

    // Rolled back: nothing reaches the file and nothing is held.
    ASSERT_EQ(db_start_trans(h, 2, 1), 0);
    ASSERT_EQ(call([&] {
        std::string s = strc_text(kLength, 3);
        db__str_store_str<S>(h, s.data(), int32_t(s.size()));
    }), 0);
    ASSERT_EQ(db_abort_trans(h), 0);
    EXPECT_EQ(h->str_pending, nullptr);
    EXPECT_EQ(this->file_size(), committed);
    int found = 0;
    bool held = false;
    this->census(&found, &held);
    EXPECT_EQ(found, 2);
    EXPECT_TRUE(held);
}

// Tails in two places of the file (a freed hole and the end) go out at the
// commit, each where its record says.
TYPED_TEST(StrCommit, TailsInSeveralRangesAllReachTheFile) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    std::vector<db__str_id_t> ids(3);
    ASSERT_EQ(this->update([&] {
        return call([&] {
            for (int i = 0; i < 3; ++i) {
                std::string s = strc_text(kLength, 10 + i);
                ids[size_t(i)] = db__str_store_str<S>(h, s.data(), int32_t(s.size()));
            }
        });
    }), 0);
    ASSERT_EQ(this->update([&] { return call([&] { db__str_delete_str<S>(h, ids[1]); }); }), 0);
    ASSERT_EQ(this->update([&] {
        return call([&] {
            // The same length fills the hole; the longer one goes to the end.
            std::string hole = strc_text(kLength, 20), end = strc_text(2 * kLength, 21);
            db__str_store_str<S>(h, hole.data(), int32_t(hole.size()));
            db__str_store_str<S>(h, end.data(), int32_t(end.size()));
        });
    }), 0);
    const std::string bytes = this->file_bytes();
    EXPECT_NE(bytes.find(strc_text(kLength, 20).substr(DB__STR_INLINE)), std::string::npos);
    EXPECT_NE(bytes.find(strc_text(2 * kLength, 21).substr(DB__STR_INLINE)), std::string::npos);
    int found = 0;
    bool held = false;
    this->census(&found, &held);
    EXPECT_TRUE(held);
}

// Tails that cannot be written at the commit (the descriptor turned
// read-only) fail the end, print message 111, and the transaction rolls
// back at the next end: no record names the bytes that never arrived.
TYPED_TEST(StrCommit, AFailedFlushRollsTheTransactionBack) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    ASSERT_EQ(db_start_trans(h, 2, 1), 0);
    ASSERT_EQ(call([&] {
        std::string s = strc_text(kLength, 5);
        db__str_store_str<S>(h, s.data(), int32_t(s.size()));
    }), 0);
    const int writable = h->str_fd;
    h->str_fd = open(this->file().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(h->str_fd, 0);
    std::string err = db_test::stderr_of([&] { EXPECT_NE(db_end_trans(h), 0); });
    EXPECT_NE(err.find(db_test::msg(111, this->dir_.c_str(), strerror(EBADF))), std::string::npos) << err;
    close(h->str_fd);
    h->str_fd = writable;
    EXPECT_EQ(h->trans_failed, 1);
    EXPECT_EQ(db_end_trans(h), 1);
    EXPECT_EQ(h->trans_kind, 0);
    int found = -1;
    bool held = false;
    this->census(&found, &held);
    EXPECT_EQ(found, 0);
    EXPECT_TRUE(held);
}

// ---- a writer killed around its commit ----

struct killed_writer {
    std::string dir;
    int schema;
    int step;
};
int g_kill_step = 0;

int killed_writer_child(void *arg) {
    auto *c = static_cast<killed_writer *>(arg);
    pfm_set_exit([](int status) { _exit(status); });
    db_handle_t h2{};
    if (!db_test::open_second(&h2, c->dir, c->schema, "killed")) return 20;
    if (db_start_trans(&h2, 2, 1) != 0) return 21;
    int r = call([&] {
        for (int i = 0; i < kStrings; ++i) {
            std::string s = strc_text(kLength, i);
            if (c->schema == 54) db__str_store_str_54(&h2, s.data(), int32_t(s.size()));
            else db__str_store_str_80(&h2, s.data(), int32_t(s.size()));
        }
    });
    if (r != 0) return 22;
    g_kill_step = c->step;
    dbe_commit_failpoint = [](int step) {
        if (step == g_kill_step) raise(SIGKILL);
    };
    db_end_trans(&h2);
    return 23;  // the step was never reached
}

// A new process opening the database after the kill: its census as the
// exit status, the strings found plus 100 when a record names bytes the
// file lacks or a string reads back wrong (20 to 22: the open or a read
// failed).
struct census_args {
    std::string dir;
    int schema;
};
template <class S>
int census_child(void *arg) {
    auto *c = static_cast<census_args *>(arg);
    pfm_set_exit([](int status) { _exit(status); });
    db_handle_t h2{};
    if (!db_test::open_second(&h2, c->dir, c->schema, "reopened")) return 20;
    if (db_start_trans(&h2, 1, 1) != 0) return 21;
    int found = 0;
    bool held = true;
    int r = call([&] { count_strings<S>(&h2, &found, &held); });
    if (r != 0) return 22;
    return found + (held ? 0 : 100);
}

// Killed with its tails durable and no commit yet (the record layer's step
// before the engine's commit; the engine's step 4.8, the log listed but the
// journal not committed) the transaction is lost, its tails' bytes in the
// file unreferenced; killed just after the journal's commit, the log is
// replayed and every string is there.  No string record names bytes the
// file does not hold.
TYPED_TEST(StrCommit, AWriterKilledAroundItsStringFlushLeavesAllOrNone) {
    struct row {
        int step;
        bool committed;
    };
    const row rows[] = {{DB_COMMIT_STRINGS_DURABLE, false}, {48, false}, {49, true}};
    for (const row &w : rows) {
        SCOPED_TRACE(testing::Message() << "killed at step " << w.step);
        killed_writer c{this->dir_, TypeParam::schema, w.step};
        pid_t p = run_child(killed_writer_child, &c);
        ASSERT_EQ(wait_child(p, 30000), -SIGKILL);
        // The tails reached the file before anything of the commit.
        const std::string bytes = this->file_bytes();
        for (int i = 0; i < kStrings; ++i)
            EXPECT_NE(bytes.find(strc_text(kLength, i).substr(DB__STR_INLINE)), std::string::npos) << i;
        // A process opening the database afterwards, and the open one.
        census_args a{this->dir_, TypeParam::schema};
        EXPECT_EQ(wait_child(run_child(census_child<TypeParam>, &a), 30000), w.committed ? kStrings : 0);
        int found = -1;
        bool held = false;
        this->census(&found, &held);
        EXPECT_EQ(found, w.committed ? kStrings : 0);
        EXPECT_TRUE(held);
        if (w.committed) break;  // the strings exist from here on
    }
}

}  // namespace

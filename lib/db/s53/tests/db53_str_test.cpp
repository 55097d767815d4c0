// Strings of schema 53: 65 bytes inline, one-word string ids, a string file
// of 31-bit offsets whose free chunks merge at commit.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "lib/db/core/db__str.h"
#include "lib/db/tests/support/db_str_support.h"

namespace {

using db_test::msg;
using piece = db_test::str_piece;
using pieces = std::vector<piece>;
// 2^31 - 1, the length of the whole range; valid offsets run from 0 to 2^31 - 2. A piece is
// written as length, then offset.
constexpr int64_t kAll = 0x7FFFFFFF;

// The same length and seed give the same text, and a shorter text is the start of a longer one
// with that seed. As 7 and 26 share no factor, 26 different characters pass before the pattern
// repeats: a, h, o, v, c and so on.
std::string text(size_t n, char seed = 'a') {
    std::string s(n, ' ');
    for (size_t i = 0; i < n; ++i) s[i] = char(seed + char(i * 7 % 26));
    return s;
}

class Str53 : public DbFixture {
protected:
    void SetUp() override {
        make_db(53);
        // Attached once the database exists, and detached in TearDown before the base class takes
        // it down.
        str_.attach(&h_);
    }
    void TearDown() override {
        str_.detach();
        DbFixture::TearDown();
    }
    int run(const std::function<void()> &body, std::string *err = nullptr) { return str_.run(body, err); }
    int committed(const std::function<void()> &body) { return str_.committed(body); }
    // The length goes with the pointer, so no closing zero is counted. If the store fails, the
    // failure is recorded and the id returned is 0.
    db__str_id_t store(const std::string &s, bool shared = true) {
        db__str_id_t id = 0;
        EXPECT_EQ(run([&] {
            id = shared ? db__str_store_str_53(&h_, s.data(), int32_t(s.size()))
                        : db__str_store_unshared_str_53(&h_, s.data(), int32_t(s.size()));
        }), 0);
        return id;
    }
    std::string get(db__str_id_t id, int32_t *length = nullptr) {
        char *b = nullptr;
        int32_t n = -1;
        EXPECT_EQ(run([&] { db__str_get_str_53(&h_, id, &b, &n); }), 0);
        if (length) *length = n;
        // A null text gets its own mark, so that it cannot pass for an empty one.
        if (!b) return "<none>";
        std::string s(b, size_t(n));
        // The call hands over a buffer that the caller must give back through this function; the
        // text is copied out first.
        db__str_free_str_53(&b);
        return s;
    }
    db__str_id_t find(const std::string &s) {
        // Starts as all ones because 0 is a real answer, "not found"; a call that set nothing
        // would otherwise look like a failed search.
        db__str_id_t id = ~db__str_id_t{0};
        EXPECT_EQ(run([&] { id = db__str_find_str_53(&h_, s.data(), int32_t(s.size())); }), 0);
        return id;
    }
    void del(db__str_id_t id) { EXPECT_EQ(run([&] { db__str_delete_str_53(&h_, id); }), 0); }
    S53::STRING_t record(db__str_id_t id) { return str_.record<S53>(id); }
    pieces free_space() { return str_.free_space<S53>(); }
    db_test::str_file str_;
};

TEST_F(Str53, IdsAreOneWordAndANewDatabaseHasTheWholeOffsetRange) {
    static_assert(sizeof(db__str_id_t) == 4 && db__str_inline<S53> == 65);
    EXPECT_EQ(free_space(), (pieces{{kAll, 0}}));
}

// 65 bytes lie wholly in the record; one more byte goes to the file.
TEST_F(Str53, SixtyFiveBytesInlineSixtySixWriteOneByteToTheFile) {
    const struct {
        size_t length;
        int64_t file_bytes;
    } rows[] = {{1, 0}, {65, 0}, {66, 1}, {300, 235}};
    for (const auto &w : rows) {
        SCOPED_TRACE(w.length);
        // Lengths 65 and 300 both get seed 'a', so the long text begins with the whole of the
        // short one and must still get its own record and tail.
        std::string s = text(w.length, char('a' + w.length % 5));
        int64_t before = str_.file_size();
        db__str_id_t id = 0;
        ASSERT_EQ(committed([&] { id = db__str_store_str_53(&h_, s.data(), int32_t(s.size())); }), 0);
        S53::STRING_t r = record(id);
        EXPECT_EQ(r.length, int32_t(w.length));
        EXPECT_EQ(r.self, id);
        // Only the bytes of the text are compared; what follows a short text in the head is left
        // open.
        EXPECT_EQ(std::memcmp(r.head, s.data(), std::min<size_t>(65, w.length)), 0);
        EXPECT_EQ(str_.file_size() - before, w.file_bytes);
        if (w.file_bytes == 0) {
            EXPECT_EQ(r.tail_offset, 0);
        }
        else EXPECT_EQ(r.tail_offset, before);
        EXPECT_EQ(get(id), s);
    }
}

TEST_F(Str53, IdZeroIsAnAllocatedEmptyText) {
    int32_t n = -1;
    char *b = nullptr;
    // Called directly because get() returns only the text, and the pointer itself must be seen:
    // the buffer is not null and has to be freed, even for id 0.
    ASSERT_EQ(run([&] { db__str_get_str_53(&h_, 0, &b, &n); }), 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b[0], 0);
    EXPECT_EQ(n, 0);
    db__str_free_str_53(&b);
    EXPECT_EQ(store(""), 0u);
}

// Stored twice: one id, two uses; the first delete keeps the record, the
// second removes it and the tail returns to the free space at commit.
TEST_F(Str53, ASharedTextStoredTwiceIsGoneAfterTwoDeletesAndItsTailFreedAtCommit) {
    std::string s = text(100);
    db__str_id_t a = 0, b = 0;
    ASSERT_EQ(committed([&] {
        a = db__str_store_str_53(&h_, s.data(), 100);
        b = db__str_store_str_53(&h_, s.data(), 100);
    }), 0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(record(a).use_count, 2);
    // 100 bytes leave a tail of 35, written once for both stores; a second tail would have moved
    // the free space to 70.
    EXPECT_EQ(free_space(), (pieces{{kAll - 35, 35}}));
    ASSERT_EQ(committed([&] { db__str_delete_str_53(&h_, a); }), 0);
    EXPECT_TRUE(str_.is_string(a));
    EXPECT_EQ(record(a).use_count, 1);
    // The transaction is opened by hand to look between the delete and the commit: the record is
    // gone at once, while its tail is not free yet.
    str_.begin();
    del(a);
    EXPECT_FALSE(str_.is_string(a));
    EXPECT_EQ(free_space(), (pieces{{kAll - 35, 35}}));  // queued until commit
    str_.commit(true);
    EXPECT_EQ(free_space(), (pieces{{kAll, 0}}));
}

TEST_F(Str53, AnUnsharedCopyIsASecondRecordThatNoSearchFinds) {
    std::string s = text(70);
    str_.begin();
    db__str_id_t shared = store(s);
    db__str_id_t copy = store(s, false);
    str_.commit(true);
    EXPECT_NE(copy, shared);
    EXPECT_EQ(find(s), shared);
    EXPECT_EQ(get(copy), s);
}

// Equal heads, different tails: two records, each found by its own text.
TEST_F(Str53, TextsEqualForSixtyFiveBytesAreToldApart) {
    // The tails are also of equal length, as is "third" below, so neither head nor length tells
    // the texts apart; only the bytes in the file do.
    std::string one = text(65) + "first", two = text(65) + "other";
    str_.begin();
    db__str_id_t a = store(one), b = store(two);
    str_.commit(true);
    EXPECT_NE(a, b);
    EXPECT_EQ(find(one), a);
    EXPECT_EQ(find(two), b);
    EXPECT_EQ(find(text(65) + "third"), 0u);
}

TEST_F(Str53, ATailFreedBetweenTwoFreeChunksMergesIntoOne) {
    db__str_id_t a = 0, b = 0, c = 0;
    ASSERT_EQ(committed([&] {
        // Tails of 10, 20 and 5 bytes land at offsets 0, 10 and 30, and the free space starts at
        // 35. The temporary text lives until the call has returned.
        a = db__str_store_unshared_str_53(&h_, text(65 + 10).data(), 75);
        b = db__str_store_unshared_str_53(&h_, text(65 + 20).data(), 85);
        c = db__str_store_unshared_str_53(&h_, text(65 + 5).data(), 70);
    }), 0);
    EXPECT_EQ(record(b).tail_offset, 10);
    ASSERT_EQ(committed([&] {
        db__str_delete_str_53(&h_, a);
        db__str_delete_str_53(&h_, c);
    }), 0);
    // The first tail stands alone, as the second is still in use behind it. The third, 5 bytes at
    // 30, has joined the free space that began at 35.
    EXPECT_EQ(free_space(), (pieces{{10, 0}, {kAll - 30, 30}}));
    ASSERT_EQ(committed([&] { db__str_delete_str_53(&h_, b); }), 0);
    // The 20 bytes at 10 end at 30 and so touch both neighbours; all three become one piece again.
    EXPECT_EQ(free_space(), (pieces{{kAll, 0}}));
}

// No offset at or past 2^31 - 1: a chunk that reaches it gives only what
// lies below; a tail that does not fit is message 66 and nothing written.
TEST_F(Str53, AnOffsetReachingTheEndOfTheRangeIsRefusedWithMessage66) {
    const int64_t near_end = kAll - 10;
    // The chunk claims 100 bytes, but only the 10 below 2^31 - 1 can be used, one less than the
    // tail of 11 needs.
    str_.set_free_space<S53>({{100, near_end}});
    std::string s = text(65 + 11);
    int64_t size = str_.file_size();
    std::string err;
    str_.begin();
    EXPECT_EQ(run([&] { db__str_store_str_53(&h_, s.data(), int32_t(s.size())); }, &err), 1);
    // The store failed, so the transaction ends with false; the checks below find file, free space
    // and record count as they were.
    str_.commit(false);
    EXPECT_NE(err.find(msg(66, dir_.c_str())), std::string::npos) << err;
    EXPECT_EQ(str_.file_size(), size);
    EXPECT_EQ(free_space(), (pieces{{100, near_end}}));
    EXPECT_EQ(str_.count<S53>(), 0);
    // Ten bytes still fit, the last at 2^31 - 2.
    std::string fits = text(65 + 10);
    db__str_id_t id = 0;
    ASSERT_EQ(committed([&] { id = db__str_store_str_53(&h_, fits.data(), int32_t(fits.size())); }), 0);
    EXPECT_EQ(record(id).tail_offset, near_end);
    // The tail took the 10 usable bytes. The other 90 of the chunk lie at or past the limit and
    // are not kept as free space.
    EXPECT_EQ(free_space(), (pieces{}));
}

TEST_F(Str53, TheListingPrintsOneWordIds) {
    db__str_id_t id = store("listed");
    // Preset to -1, so the 0 expected below must come from the listing call itself.
    int32_t none = -1;
    std::string out = db_test::stdout_of([&] { run([&] { none = db__str_dump_str_table_53(&h_); }); });
    EXPECT_EQ(none, 0);
    EXPECT_NE(out.find("String strid == " + std::to_string(id) + ", string == 'listed'\n"), std::string::npos)
        << out;
}

}  // namespace

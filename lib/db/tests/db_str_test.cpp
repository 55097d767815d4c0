// The string table and the string file over both schemas: strings of every
// length stored, shared, read and deleted; colliding hashes; best-fit
// placement, merges at commit and the end piece; rollbacks and a writer
// killed before its commit; stored damage and file failures refused.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "lib/db/core/db__misc_common.h"
#include "lib/db/core/db__str.h"
#include "lib/db/api/db_conf.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_open.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_task.h"
#include "lib/db/engine/dbe_trx.h"
#include "lib/db/tests/support/db_str_support.h"

namespace {

using db_test::msg;
using piece = db_test::str_piece;
using pieces = std::vector<piece>;
// Length of an end piece that starts at offset 0. A piece is written as length, then offset, so an
// end piece from 111 on reads {kAll - 111, 111}.
constexpr int64_t kAll = DB__STR_FREE_ALL;

// 7 and 26 have no common factor, so the bytes run through 26 different values before they repeat.
// Texts of one seed are prefixes of each other, while a different seed changes the first byte;
// tests that need separate records therefore vary the seed or the length. With the seeds used here
// no byte is NUL, which the ascii calls depend on.
std::string text(size_t n, char seed = 'a') {
    std::string s(n, ' ');
    for (size_t i = 0; i < n; ++i) s[i] = char(seed + char(i * 7 % 26));
    return s;
}

// Fixture that pairs the open database with a str_file helper on the same handle. A test that
// changes strings either brackets its calls with str_.begin() and str_.commit(), where
// commit(false) abandons the changes, or passes one body to committed().
template <class S>
class StrTest : public DbSchemaTest<S> {
protected:
    // The base opens the handle first; the helper can only be attached to a handle that is set up.
    void SetUp() override {
        DbSchemaTest<S>::SetUp();
        str_.attach(&this->h_);
    }
    // Reverse order of SetUp: the helper lets go of the handle before the base takes it down.
    void TearDown() override {
        str_.detach();
        DbSchemaTest<S>::TearDown();
    }
    db_handle_t *h() { return &this->h_; }
    void reopen_db() { db_test::str_reopen(&this->h_, this->dir_); }
    // Gives 0 when the body ran through and 1 when a call in it was refused; err then receives the
    // printed text that the tests search for their message.
    int run(const std::function<void()> &body, std::string *err = nullptr) {
        return str_.run(body, err);
    }
    int committed(const std::function<void()> &body) { return str_.committed(body); }
    // Stores within the caller's transaction and returns the string's id, which is 0 for an empty
    // text. With shared false the text gets a record of its own even if an equal one is stored.
    db__str_id_t store(const std::string &s, bool shared = true) {
        db__str_id_t id = 0;
        EXPECT_EQ(run([&] {
            id = shared ? db__str_store_str<S>(h(), s.data(), int32_t(s.size()))
                        : db__str_store_unshared_str<S>(h(), s.data(), int32_t(s.size()));
        }), 0);
        return id;
    }
    // Reads a string through the allocating call, checking on the way that a NUL follows the n
    // bytes and that the free call resets the pointer to null.
    std::string get(db__str_id_t id) {
        char *b = nullptr;
        int32_t n = -1;
        EXPECT_EQ(run([&] { db__str_get_str<S>(h(), id, &b, &n); }), 0);
        // The expectation above does not stop the function, so a failed read has to leave here,
        // before b[n] is touched.
        if (!b) return "<none>";
        EXPECT_EQ(b[n], 0);
        std::string s(b, size_t(n));
        db__str_free_str<S>(&b);
        EXPECT_EQ(b, nullptr);
        return s;
    }
    db__str_id_t find(const std::string &s) {
        // Starts as an id that no test expects, so a search that failed before assigning cannot
        // pass for the 0 that means not found.
        db__str_id_t id = ~db__str_id_t{0};
        EXPECT_EQ(run([&] { id = db__str_find_str<S>(h(), s.data(), int32_t(s.size())); }), 0);
        return id;
    }
    void del(db__str_id_t id) { EXPECT_EQ(run([&] { db__str_delete_str<S>(h(), id); }), 0); }
    typename S::STRING_t record(db__str_id_t id) { return str_.template record<S>(id); }
    pieces free_space() { return str_.template free_space<S>(); }
    db_test::str_file str_;
};
TYPED_TEST_SUITE(StrTest, DbSchemas);

TYPED_TEST(StrTest, LengthsAroundTheInlinePart) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    struct row {
        size_t length;
        int64_t tail;  // bytes in the string file
    };
    // The record itself holds 89 bytes, so 89 needs no tail, 90 leaves 1 byte for the file and
    // 5000 leaves 5000 - 89 = 4911.
    const row rows[] = {{0, 0}, {1, 0}, {89, 0}, {90, 1}, {5000, 4911}};
    // A tail that stays, so that the others start past offset 0.
    ASSERT_EQ(this->committed([&] { db__str_store_unshared_str<S>(h, text(200).data(), 200); }), 0);
    // 200 - 89 = 111 bytes are taken from offset 0. The rows below delete what they store, so each
    // of them starts again from this one end piece at 111.
    ASSERT_EQ(this->free_space(), (pieces{{kAll - 111, 111}}));
    for (const row &w : rows) {
        SCOPED_TRACE(w.length);
        std::string s = text(w.length, char('a' + w.length % 7));
        // Taken before the store, because this is where the row's tail is expected to begin. For
        // length 90 that is 111, and the end piece then moves to 112.
        int64_t end = this->free_space().back().offset;
        this->str_.begin();
        db__str_id_t id = this->store(s);
        // The second store of the same text must find the first record and raise its count to 2
        // instead of taking more space, which the single tail in the end piece's new offset
        // confirms.
        db__str_id_t again = this->store(s);
        this->str_.commit(true);
        EXPECT_EQ(again, id);
        EXPECT_EQ(this->free_space().back(), (piece{kAll - end - w.tail, end + w.tail}));
        // The empty text has id 0 and no record, so the record checks below do not apply to it.
        if (w.length == 0) {
            EXPECT_EQ(id, 0u);
            EXPECT_EQ(this->get(0), "");
            EXPECT_EQ(this->find(s), 0u);
            continue;
        }
        ASSERT_NE(id, 0u);
        typename S::STRING_t r = this->record(id);
        EXPECT_EQ(r.length, int32_t(w.length));
        EXPECT_EQ(r.use_count, 2);
        EXPECT_EQ(r.self, id);
        EXPECT_EQ(r.hash, db__misc_hash(s.data(), s.size()));
        // A record without a tail keeps offset 0, not the offset of the end piece.
        EXPECT_EQ(r.tail_offset, w.tail ? end : 0);
        EXPECT_EQ(this->get(id), s);
        EXPECT_EQ(this->find(s), id);
        char *ascii = nullptr;
        ASSERT_EQ(this->run([&] { ascii = db__str_get_ascii_str<S>(h, id); }), 0);
        EXPECT_EQ(std::string(ascii), s);
        db__str_free_str<S>(&ascii);

        // Exactly the length: no NUL after it.  One byte short: refused.
        std::string buf(w.length + 1, '#');
        int32_t n = -1;
        EXPECT_EQ(this->run([&] { db__str_get_str_no_alloc<S>(h, id, int32_t(w.length), buf.data(), &n); }), 0);
        EXPECT_EQ(n, int32_t(w.length));
        EXPECT_EQ(buf, s + "#");
        std::string err;
        EXPECT_EQ(this->run([&] { db__str_get_str_no_alloc<S>(h, id, int32_t(w.length) - 1, buf.data(), &n); },
                            &err), 1);
        EXPECT_NE(err.find("Internal error in \"lib/db/db__str\""), std::string::npos) << err;
        // The refused call leaves the handle marked as failed. Clearing the mark lets the deletes
        // below run in a transaction that can still commit.
        h->trans_failed = 0;

        // The first delete keeps the record, the second removes it and
        // queues the tail, which goes back to the free space at commit.
        this->str_.begin();
        this->del(id);
        EXPECT_EQ(this->record(id).use_count, 1);
        EXPECT_EQ(h->deferred_frees, nullptr);
        this->del(id);
        // The record is gone as soon as its count reaches 0, still inside the transaction; only
        // the tail's space waits for the commit.
        EXPECT_FALSE(this->str_.is_string(id));
        if (w.tail) {
            ASSERT_NE(h->deferred_frees, nullptr);
            EXPECT_EQ(h->deferred_frees->offset, end);
            EXPECT_EQ(h->deferred_frees->length, w.tail);
            EXPECT_EQ(h->deferred_frees->next, nullptr);
        } else {
            EXPECT_EQ(h->deferred_frees, nullptr);
        }
        EXPECT_EQ(this->find(s), 0u);
        this->str_.commit(true);
        EXPECT_EQ(h->deferred_frees, nullptr);
        EXPECT_EQ(this->free_space(), (pieces{{kAll - end, end}}));
    }
    // Null texts and lengths of 0 touch nothing.
    db__str_id_t a = 1, b = 1, c = 1;
    ASSERT_EQ(this->run([&] {
        a = db__str_store_ascii_str<S>(h, nullptr);
        b = db__str_store_str<S>(h, nullptr, 5);
        c = db__str_store_ascii_str<S>(h, "");
        db__str_delete_str<S>(h, 0);
    }), 0);
    EXPECT_EQ(a + b + c, 0u);
    // What remains is the 200-byte string stored before the rows.
    EXPECT_EQ(this->str_.template count<S>(), 1);
}

// Pairs of different texts of one length with the same hash: the search
// compares bytes, the tail included, and finds each.
TYPED_TEST(StrTest, CollidingHashesAreToldApartByTheirBytes) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    // The 150-byte prefix is longer than the 89 bytes kept in the record, so that pair brings
    // tails into the comparison; the 3-byte one tests short texts.
    for (size_t prefix : {size_t(3), size_t(150)}) {
        SCOPED_TRACE(prefix);
        auto [x, y] = db_test::colliding_pair(text(prefix, 'k'));
        ASSERT_NE(x, y);
        ASSERT_EQ(x.size(), y.size());
        ASSERT_EQ(db__misc_hash(x.data(), x.size()), db__misc_hash(y.data(), y.size()));
        this->str_.begin();
        db__str_id_t ix = this->store(x), iy = this->store(y);
        EXPECT_NE(ix, iy);
        EXPECT_EQ(this->find(x), ix);
        EXPECT_EQ(this->find(y), iy);
        // Storing the second text again must raise its own count and leave the other's at 1,
        // although both have the same hash.
        EXPECT_EQ(this->store(y), iy);
        EXPECT_EQ(this->record(ix).use_count, 1);
        EXPECT_EQ(this->record(iy).use_count, 2);
        db__str_id_t ia = 0;
        // x and y are structured bindings, which a lambda cannot portably capture by a plain
        // reference default; the init capture gives y a reference the body may use.
        ASSERT_EQ(this->run([&, &y = y] { ia = db__str_find_ascii_str<S>(h, y.c_str()); }), 0);
        EXPECT_EQ(ia, iy);
        this->str_.commit(true);
        EXPECT_EQ(this->get(ix), x);
        EXPECT_EQ(this->get(iy), y);
    }
}

TYPED_TEST(StrTest, UnsharedCopiesAreNeverFoundNorShared) {
    using S = TypeParam;
    // 20 bytes fit in the record, while 300 leave a tail of 211, so the second pass also checks
    // that the copies do not share file space.
    for (size_t n : {size_t(20), size_t(300)}) {
        SCOPED_TRACE(n);
        std::string s = text(n, 'q');
        this->str_.begin();
        // The unshared copy goes in first: the shared store after it must then make a new record,
        // since an unshared one may not be picked up by a search. The second unshared copy shows
        // the reverse, that it does not join the shared record.
        db__str_id_t u1 = this->store(s, false);
        EXPECT_EQ(this->find(s), 0u);
        db__str_id_t shared = this->store(s);
        db__str_id_t u2 = this->store(s, false);
        this->str_.commit(true);
        EXPECT_NE(u1, shared);
        EXPECT_NE(u2, shared);
        EXPECT_NE(u1, u2);
        EXPECT_EQ(this->find(s), shared);
        EXPECT_EQ(this->record(shared).use_count, 1);
        EXPECT_EQ(this->record(u1).use_count, 1);
        EXPECT_EQ(this->get(u1), s);
        EXPECT_EQ(this->get(u2), s);
        // Each has its own tail.
        if (n > 89) {
            EXPECT_NE(this->record(u1).tail_offset, this->record(u2).tail_offset);
        }
        this->str_.begin();
        // Removing the shared record must not make the search fall back to one of the unshared
        // copies, nor disturb their text.
        this->del(shared);
        EXPECT_EQ(this->find(s), 0u);
        EXPECT_EQ(this->get(u1), s);
        this->str_.commit(true);
    }
    // Each length stores three records and deletes the shared one, which leaves two for each of
    // the two lengths.
    EXPECT_EQ(this->str_.template count<S>(), 4);
}

// Free space over a series of committed transactions: each row's deletes
// and stores (tail lengths), then the pieces after the commit.
TYPED_TEST(StrTest, FreeSpaceMergesAtCommitAndTheEndPieceMovesBack) {
    std::map<char, db__str_id_t> ids;
    std::map<char, int64_t> at;
    // One transaction. The letters name strings across rows, so each row builds on the space left
    // by the ones before it and the order of the rows matters.
    struct row {
        const char *name;
        std::string del, store;
        std::vector<int> tails;  // tail length of each stored name
        pieces after;
        std::map<char, int64_t> placed;
    };
    // The first row lays the tails end to end: A 0 to 1000, B to 2000, C to 2300, D to 3300 and E
    // to 3800, where the end piece begins. Freeing D makes a separate piece, because C and E on
    // either side are still in use.
    const row rows[] = {
        {"five tails", "", "ABCDE", {1000, 1000, 300, 1000, 500}, {{kAll - 3800, 3800}},
         {{'A', 0}, {'B', 1000}, {'C', 2000}, {'D', 2300}, {'E', 3300}}},
        {"two neighbours in one transaction", "AB", "", {}, {{2000, 0}, {kAll - 3800, 3800}}, {}},
        {"a piece of its own", "D", "", {}, {{2000, 0}, {1000, 2300}, {kAll - 3800, 3800}}, {}},
        {"best fit: the shortest longer piece", "", "F", {200},
         {{2000, 0}, {800, 2500}, {kAll - 3800, 3800}}, {{'F', 2300}}},
        {"an exact fit removes the piece", "", "G", {800}, {{2000, 0}, {kAll - 3800, 3800}}, {{'G', 2500}}},
        {"the last tail", "E", "", {}, {{2000, 0}, {kAll - 3300, 3300}}, {}},
        {"merged with the piece before", "C", "", {}, {{2300, 0}, {kAll - 3300, 3300}}, {}},
        {"merged on both sides", "FG", "", {}, {{kAll, 0}}, {}},
    };
    for (const row &w : rows) {
        SCOPED_TRACE(w.name);
        ASSERT_EQ(this->committed([&] {
            for (char c : w.del) db__str_delete_str<TypeParam>(this->h(), ids[c]);
            for (size_t i = 0; i < w.store.size(); ++i) {
                // The 89 bytes for the record are added so that the tail has exactly the wanted
                // length. The name is also the seed, which keeps equally long strings such as A, B
                // and D from being shared.
                std::string s = text(89 + size_t(w.tails[i]), w.store[i]);
                ids[w.store[i]] = db__str_store_str<TypeParam>(this->h(), s.data(), int32_t(s.size()));
            }
        }), 0);
        EXPECT_EQ(this->free_space(), w.after);
        for (auto [c, off] : w.placed) EXPECT_EQ(this->record(ids[c]).tail_offset, off) << c;
    }
}

// An abandoned transaction leaves every STRING_FREE record as it was: the
// space its tails took comes back, and its deletes free nothing.
TYPED_TEST(StrTest, AbortLeavesTheFreeSpaceAsItWas) {
    db_handle_t *h = this->h();
    std::vector<db__str_id_t> ids;
    std::vector<std::string> texts;
    ASSERT_EQ(this->committed([&] {
        // Lengths of 200 to 450 leave tails of 111, 161, 211, 261, 311 and 361 bytes. Deleting the
        // third leaves a hole of 211 at 272 and the end piece at 1416, the two pieces expected
        // below.
        for (int i = 0; i < 6; ++i) {
            texts.push_back(text(200 + 50 * size_t(i), char('a' + i)));
            ids.push_back(db__str_store_str<TypeParam>(h, texts.back().data(), int32_t(texts.back().size())));
        }
        db__str_delete_str<TypeParam>(h, ids[2]);
    }), 0);
    pieces before = this->free_space();
    ASSERT_EQ(before.size(), 2u);
    this->str_.begin();
    // Each of these tails is 2911 bytes, too long for the 211-byte hole, so they are cut from the
    // end piece.
    for (int i = 0; i < 5; ++i) this->store(text(3000, char('m' + i)));
    this->del(ids[1]);
    this->del(ids[3]);
    this->del(ids[5]);
    // The space for the new tails is taken at once, so the pieces already differ here; the space
    // of the deleted strings is still queued on the handle.
    EXPECT_NE(this->free_space(), before);
    this->str_.commit(false);
    // The queued frees have to be dropped with the transaction. If they stayed, a later commit
    // would give out space that the restored strings still use.
    EXPECT_EQ(h->deferred_frees, nullptr);
    EXPECT_EQ(this->free_space(), before);
    for (int i : {0, 1, 3, 4, 5}) EXPECT_EQ(this->get(ids[size_t(i)]), texts[size_t(i)]) << i;
    // The next tail goes where the abandoned one went.
    this->str_.begin();
    db__str_id_t again = this->store(text(3000, 'z'));
    this->str_.commit(true);
    EXPECT_EQ(this->record(again).tail_offset, before.back().offset);
    EXPECT_EQ(this->get(again), text(3000, 'z'));
}

// A tail freed in front of an end piece whose length is already the
// largest one: the sum is kept at that length, and the piece goes on
// taking tails from its new offset.
TYPED_TEST(StrTest, AMergeIntoTheEndPieceKeepsStandingForAllSpace) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    // The end piece starts at 1000 with its length already at kAll. Freeing 100 bytes at 900 moves
    // its start to 900, and a plain sum would give kAll + 100.
    this->str_.template set_free_space<S>({{kAll, 1000}});
    this->str_.begin();
    ASSERT_EQ(this->run([&] { db__str_file_rm<S>(h, 900, 100); }), 0);
    this->str_.commit(true);
    EXPECT_EQ(this->free_space(), (pieces{{kAll, 900}}));
    std::string s = text(5000, 'e');
    this->str_.begin();
    db__str_id_t id = this->store(s);
    this->str_.commit(true);
    EXPECT_EQ(this->record(id).tail_offset, 900);
    // From here the length counts down as usual: the 4911-byte tail goes to 900 and the piece
    // continues at 5811.
    EXPECT_EQ(this->free_space(), (pieces{{kAll - 4911, 900 + 4911}}));
    EXPECT_EQ(this->get(id), s);
}

// Stored damage is refused (message 24, result 1) before anything is sized
// by it: lengths of 2^31 or more, tail offsets below 0 or overflowing,
// other records.  A tail the file does not hold (a truncated file) is a
// read failure (message 112).
TYPED_TEST(StrTest, DamagedStringRecordsAreRefused) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    std::string s = text(5000, 'd');
    db__str_id_t id = 0, other = 0;
    ASSERT_EQ(this->committed([&] {
        id = db__str_store_str<S>(h, s.data(), int32_t(s.size()));
        other = db__str_store_str<S>(h, "x", 1);
    }), 0);
    const int64_t size = this->str_.file_size();
    // Only the 5000-byte string has a tail, placed at offset 0, so the file is exactly its 4911
    // bytes long. The rows below are measured against that size.
    ASSERT_EQ(size, 4911);
    struct row {
        const char *name;
        int32_t length;
        int64_t tail_offset;
        bool read_error;  // 112 rather than 24
    };
    // A length or offset that cannot be real gives message 24, while one that is possible but
    // reaches beyond the file gives 112. For example, a tail at 11 would end at 11 + 4911 = 4922
    // in a file of 4911 bytes, and INT64_MAX - 10 + 4911 does not fit in 64 bits.
    const row rows[] = {
        {"length 2^31", INT32_MIN, 0, false},
        {"length 2^32 - 1", -1, 0, false},
        {"largest length", INT32_MAX, 0, true},
        {"tail past the end", 5000, 11, true},
        {"tail offset past the end", 5000, size + 100, true},
        {"negative tail offset", 5000, -1, false},
        {"tail offset at the top", 5000, INT64_MAX - 10, false},
    };
    bool read_error = false;
    // Runs one call that must fail and checks that the right one of the two messages was printed.
    // It sees read_error by reference, so that has to be set before each use, and it clears the
    // failure mark so the next call starts fresh.
    auto refused = [&](const std::function<void()> &op, const char *what) {
        std::string err;
        EXPECT_EQ(this->run(op, &err), 1) << what;
        if (read_error) {
            EXPECT_NE(err.find("Trouble reading from strings file in"), std::string::npos) << what << err;
            EXPECT_EQ(err.find("Internal error"), std::string::npos) << what << err;
        } else {
            EXPECT_NE(err.find("Internal error in \"lib/db/db__str\""), std::string::npos) << what << err;
        }
        h->trans_failed = 0;
    };
    for (const row &w : rows) {
        SCOPED_TRACE(w.name);
        read_error = w.read_error;
        this->str_.template rewrite<S>(id, w.length, w.tail_offset);
        char *b = nullptr;
        int32_t n = 0;
        refused([&] { db__str_get_str<S>(h, id, &b, &n); }, "get");
        EXPECT_EQ(b, nullptr);
        std::vector<char> small(16);
        // The stated capacity is the largest possible, so the call cannot be refused for lack of
        // room; the refusal has to come from the record, before the 16 real bytes are overrun.
        refused([&] { db__str_get_str_no_alloc<S>(h, id, INT32_MAX, small.data(), &n); }, "get_no_alloc");
        refused([&] { db__str_find_str<S>(h, s.data(), int32_t(s.size())); }, "find");
        refused([&] { db__str_dump_str_table<S>(h); }, "dump");
        // With no fixed bytes the whole value lies in the string. Its total equals the damaged
        // length, so the two do not contradict each other and the damage itself must be noticed.
        db__str_ovf_t v{h, id, w.length, "", 0};
        if (w.length > 0) refused([&] { db__str_get_ovf_str<S>(&v); }, "get_ovf");
    }
    read_error = false;
    // Puts the true length and offset back, so the failures that follow come from the file and not
    // from the record.
    this->str_.template rewrite<S>(id, 5000, 0);
    EXPECT_EQ(this->get(id), s);
    // The file cut short under a sound record: a read failure.
    {
        // Keeps the tail's bytes so that the file can be restored after it loses its last byte.
        // pread and pwrite take their own offset and leave the descriptor's position alone.
        std::string whole(size_t(size), '\0');
        ASSERT_EQ(pread(h->str_fd, whole.data(), whole.size(), 0), ssize_t(size));
        read_error = true;
        ASSERT_EQ(ftruncate(h->str_fd, size - 1), 0);
        char *cut = nullptr;
        int32_t cut_n = 0;
        refused([&] { db__str_get_str<S>(h, id, &cut, &cut_n); }, "get from a truncated file");
        EXPECT_EQ(cut, nullptr);
        read_error = false;
        ASSERT_EQ(pwrite(h->str_fd, whole.data(), whole.size(), 0), ssize_t(size));
        EXPECT_EQ(this->get(id), s);
    }
    // An id that is no STRING record.
    db__str_id_t piece_id = this->str_.template first_piece_address<S>();
    char *b = nullptr;
    int32_t n = 0;
    refused([&] { db__str_get_str<S>(h, piece_id, &b, &n); }, "get of a free piece");
    refused([&] { db__str_delete_str<S>(h, piece_id); }, "delete of a free piece");
    // A use count that would go below 0.
    for (int32_t uses : {0, -1, INT32_MIN}) {
        this->str_.template set_use_count<S>(other, uses);
        refused([&] { db__str_delete_str<S>(h, other); }, "delete at a count of 0 or less");
    }
}

// Values kept partly in a record's fixed field.
TYPED_TEST(StrTest, OverflowValues) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    struct row {
        size_t length;
        bool rest;
    };
    // 16 bytes just fit the fixed field and need no string; 17 leave a rest of 1 byte, and 400
    // leave 384, which is long enough to have a tail of its own.
    for (row w : {row{0, false}, row{10, false}, row{16, false}, row{17, true}, row{400, true}}) {
        SCOPED_TRACE(w.length);
        std::string s = text(w.length, 'o');
        char fixed[16] = {};
        // Starts as something other than 0, so the short values must actually have their id set to
        // 0.
        db__str_id_t id = 7;
        this->str_.begin();
        ASSERT_EQ(this->run([&] { id = db__str_store_ovf_str<S>(h, s.data(), int32_t(s.size()), fixed, 16); }), 0);
        this->str_.commit(true);
        EXPECT_EQ(id != 0, w.rest);
        // The field has no terminator when it is full, so it is read by length.
        EXPECT_EQ(std::string(fixed, std::min<size_t>(16, w.length)), s.substr(0, 16));
        if (w.rest) {
            EXPECT_EQ(this->get(id), s.substr(16));
        }
        char *out = nullptr;
        db__str_ovf_t v{h, id, int32_t(w.length), fixed, 16};
        ASSERT_EQ(this->run([&] { out = db__str_get_ovf_str<S>(&v); }), 0);
        EXPECT_EQ(std::string(out), s);
        db__str_free_str<S>(&out);
    }
    // Contradictions between the record and its value.
    char fixed[16] = {};
    std::string s = text(40, 'p');
    db__str_id_t id = 0, small = 0;
    ASSERT_EQ(this->committed([&] {
        id = db__str_store_ovf_str<S>(h, s.data(), 40, fixed, 16);
        small = db__str_store_str<S>(h, "tiny", 4);
    }), 0);
    // The stored value has 40 bytes, 16 in the field and 24 in the string. A total of 41 would
    // need a rest of 25 and one of 39 a rest of 23, so neither matches the string's own length.
    const db__str_ovf_t bad[] = {
        {h, small, 10, fixed, 16},  // fits, but an id
        {h, 0, 40, fixed, 16},      // does not fit, no id
        {h, id, 41, fixed, 16},     // the rest is one byte shorter
        {h, id, 39, fixed, 16},     // one byte longer
    };
    for (const db__str_ovf_t &v : bad) {
        std::string err;
        EXPECT_EQ(this->run([&] { db__str_get_ovf_str<S>(&v); }, &err), 1) << v.total;
        EXPECT_NE(err.find("Internal error"), std::string::npos);
        h->trans_failed = 0;
    }
}

TYPED_TEST(StrTest, DumpPrintsEveryStringInRecordOrder) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    int32_t r = -1;
    std::string out = db_test::stdout_of([&] { EXPECT_EQ(this->run([&] { r = db__str_dump_str_table<S>(h); }), 0); });
    // An empty table is reported by result 1 with nothing printed; it is not a failure of the
    // call, which still returns 0.
    EXPECT_EQ(r, 1);
    EXPECT_EQ(out, "");
    // 120 bytes leave a tail of 31, so the dump has to fetch part of the text from the file. The
    // string is unshared, which shows that such records are printed too.
    std::string longer = text(120, 'L');
    db__str_id_t a = 0, b = 0;
    ASSERT_EQ(this->committed([&] {
        a = db__str_store_ascii_str<S>(h, "first");
        b = db__str_store_unshared_str<S>(h, longer.data(), int32_t(longer.size()));
    }), 0);
    out = db_test::stdout_of([&] { EXPECT_EQ(this->run([&] { r = db__str_dump_str_table<S>(h); }), 0); });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(out, "String strid == " + std::to_string(a) + ", string == 'first'\n" +
                       "String strid == " + std::to_string(b) + ", string == '" + longer + "'\n");
}

// Failures of the string file: each message with the directory and the
// system's text; all but the close abort the call.
TYPED_TEST(StrTest, FileFailures) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    const std::string dir = this->dir_;
    std::string err;

    // Open: a missing file without create, a path too long.
    int fd = h->str_fd;
    std::string empty = dir + "/logs";
    EXPECT_EQ(this->run([&] { db__str_file_open<S>(h, empty.c_str(), 0); }, &err), 1);
    EXPECT_NE(err.find(msg(DB_MSG_STR_OPEN, empty.c_str(), strerror(ENOENT))), std::string::npos) << err;
    // The file's name with its slash is 16 bytes, so 1008 bytes of directory make a path of 1024,
    // with the terminating NUL still to come.
    std::string deep(1024 - std::strlen("/vob_db.str_file"), 'x');
    EXPECT_EQ(this->run([&] { db__str_file_open<S>(h, deep.c_str(), 1); }, &err), 1);
    EXPECT_NE(err.find("Internal error in \"lib/db/db__str_file\""), std::string::npos) << err;
    // Neither failed open may replace the descriptor in use.
    EXPECT_EQ(h->str_fd, fd);
    h->trans_failed = 0;

    // Reads and writes through descriptors that cannot do them.
    std::string s = text(500, 'w');
    db__str_id_t id = 0;
    ASSERT_EQ(this->committed([&] { id = db__str_store_str<S>(h, s.data(), int32_t(s.size())); }), 0);
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    std::string file = dir + "/vob_db.str_file";
    int ro = open(file.c_str(), O_RDONLY), wo = open(file.c_str(), O_WRONLY);
    struct row {
        const char *name;
        int fd;
        bool write;
        int message;
        int err;
    };
    const row rows[] = {
        {"write to a read-only file", ro, true, DB_MSG_STR_WRITE, EBADF},
        {"read from a write-only file", wo, false, DB_MSG_STR_READ, EBADF},
        {"seek in a pipe to write", pipe_fds[1], true, DB_MSG_STR_SEEK, ESPIPE},
    };
    for (const row &w : rows) {
        SCOPED_TRACE(w.name);
        h->str_fd = w.fd;
        // The same text is already stored, so a shared store would merely raise its count and
        // write nothing; the unshared one must write a new tail.
        std::function<void()> op = [&] { db__str_store_unshared_str<S>(h, s.data(), int32_t(s.size())); };
        if (!w.write) op = [&] { char b[501]; int32_t n; db__str_get_str_no_alloc<S>(h, id, 501, b, &n); };
        this->str_.begin();
        EXPECT_EQ(this->run(op, &err), 1);
        // Abandons the transaction, so the space taken for a tail that was not written is
        // returned.
        this->str_.commit(false);
        EXPECT_NE(err.find(msg(w.message, dir.c_str(), strerror(w.err))), std::string::npos) << err;
    }
    h->str_fd = fd;

    // Close: a warning only, and the descriptor is -1 afterwards.  The
    // closed number lies above those the output capture takes.
    h->str_fd = fcntl(pipe_fds[0], F_DUPFD, 900);
    close(h->str_fd);
    EXPECT_EQ(this->run([&] { db__str_file_close<S>(h); }, &err), 0);
    EXPECT_NE(err.find("Warning: " + msg(DB_MSG_STR_CLOSE, dir.c_str(), strerror(EBADF))), std::string::npos) << err;
    EXPECT_EQ(h->str_fd, -1);
    // The close has set the handle's descriptor to -1; the real one comes back for the checks that
    // follow.
    h->str_fd = fd;
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    close(ro);
    close(wo);

    // No piece long enough.
    this->str_.template set_free_space<S>({{101, 0}});
    this->str_.begin();
    // The 101-byte tail fits, the 111-byte one does not.
    const std::string fits = text(190), too_long = text(200);
    EXPECT_EQ(this->run([&] {
        db__str_store_str<S>(h, fits.data(), 190);
        db__str_store_str<S>(h, too_long.data(), 200);
    }, &err), 1);
    this->str_.commit(false);
    EXPECT_NE(err.find(msg(DB_MSG_STR_TABLE_FULL, dir.c_str())), std::string::npos) << err;
    // With no pieces at all, even the 1-byte tail of a 90-byte string is refused.
    this->str_.template set_free_space<S>({});
    EXPECT_EQ(this->run([&] { db__str_store_str<S>(h, text(90).data(), 90); }, &err), 1);
    EXPECT_NE(err.find(msg(DB_MSG_STR_TABLE_FULL, dir.c_str())), std::string::npos) << err;
}

// Write-through unless the switch is set; the sync step then forces the
// file for force-write transactions only, and clears the dirty flag.
TYPED_TEST(StrTest, WriteThroughAndTheSyncStep) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    // The first four values set up the sync step, the last is the dirty flag expected after it.
    struct row {
        int32_t suppress, force_write, dirty, skip;
        int32_t dirty_after;
    };
    const row rows[] = {
        {0, 1, 1, 0, 1},  // write-through: nothing to do
        {1, 0, 1, 0, 1},  // no force-write
        {1, 1, 0, 0, 0},
        {1, 1, 1, 0, 0},  // synced
        {1, 1, 1, 1, 0},  // skipped, still cleared
    };
    // The switch is global to the process, so it is put back at the end for the tests that follow.
    const int32_t saved = suppress_str_file_dsync;
    char seed = 'a';
    for (const row &w : rows) {
        SCOPED_TRACE(testing::Message() << w.suppress << w.force_write << w.dirty << w.skip);
        // The handle's str_dsync is settled when the file is opened, so the file is closed, the
        // switch changed and the file opened again.
        this->str_.detach();
        suppress_str_file_dsync = w.suppress;
        this->str_.attach(h);
        EXPECT_EQ(h->str_dsync, w.suppress == 0 ? 1 : 0);
        EXPECT_EQ(h->str_written, 0);
        // A new seed for each row gives a new text. One already stored would only be counted
        // again, and the written flag checked below would stay 0.
        const std::string s = text(100, seed++);
        ASSERT_EQ(this->committed([&] { db__str_store_str<S>(h, s.data(), 100); }), 0);
        EXPECT_EQ(h->str_written, 1);
        // Set after the commit, so the sync step called next sees exactly the row's values
        // whatever the store left behind.
        h->force_write = w.force_write;
        h->str_written = w.dirty;
        EXPECT_EQ(this->run([&] { db__str_file_fsync<S>(h, w.skip); }), 0);
        EXPECT_EQ(h->str_written, w.dirty_after);
        // Keeps the next row's commit from running as a force-write transaction.
        h->force_write = 0;
    }
    suppress_str_file_dsync = saved;
}

// A writer killed before its commit: the free pieces and strings are those
// of the last commit, and new tails land where the lost ones were.
TYPED_TEST(StrTest, AWriterKilledBeforeItsCommit) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    std::vector<db__str_id_t> ids;
    ASSERT_EQ(this->committed([&] {
        // The tails are 911 to 920 bytes long. Deleting the fifth string leaves a hole of 915 at
        // 3650, and the end piece starts at 9155.
        for (int i = 0; i < 10; ++i) {
            std::string s = text(1000 + size_t(i), char('a' + i));
            ids.push_back(db__str_store_str<S>(h, s.data(), int32_t(s.size())));
        }
        db__str_delete_str<S>(h, ids[4]);
    }), 0);
    pieces before = this->free_space();
    ASSERT_EQ(before.size(), 2u);
    const int64_t committed_size = this->str_.file_size();
    this->str_.detach();
    // Closed before the fork, so the child opens the database for itself and does not inherit an
    // open handle.
    this->close_db();

    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // Output still buffered here would be copied into the child and could be printed twice.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        int code = db_test::str_child_store(this->dir_, S::schema, 100, 3000, ready[1]);
        // _exit ends the child without running the test program's own exit handlers and static
        // destructors in it.
        _exit(code);
    }
    // Without this the parent would itself hold the pipe open, and the read would wait forever if
    // the child ended without writing. Now it returns 0 and the assertion reports it.
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1) << "the child failed before storing";
    close(ready[0]);
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Being ended by the signal shows that the child was still running when it was killed and had
    // not exited by itself.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    this->reopen_db();
    this->str_.attach(h);
    // The child's tails are on the disk, but nothing refers to them.
    EXPECT_GT(this->str_.file_size(), committed_size + 100 * 2900);
    EXPECT_EQ(this->free_space(), before);
    EXPECT_EQ(this->str_.template count<S>(), 9);
    for (int i = 0; i < 10; ++i) {
        if (i == 4) continue;
        EXPECT_EQ(this->get(ids[size_t(i)]), text(1000 + size_t(i), char('a' + i))) << i;
    }
    this->str_.begin();
    // 1004 bytes leave a tail of 915, an exact fit for the hole. The 2911-byte tail of the next
    // one is too long for it and goes to the end piece, over the bytes the killed writer left.
    db__str_id_t hole = this->store(text(1004, 'Q'));
    db__str_id_t end = this->store(text(3000, 'R'));
    this->str_.commit(true);
    EXPECT_EQ(this->record(hole).tail_offset, before.front().offset);
    EXPECT_EQ(this->record(end).tail_offset, before.back().offset);
    EXPECT_EQ(this->get(end), text(3000, 'R'));
    EXPECT_EQ(this->get(hole), text(1004, 'Q'));
}

}  // namespace

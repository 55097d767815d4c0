// The dump codec without a database: the record writer's exact bytes, the
// field texts and their decoders, the string dump file and the writer's
// string cache, the line reader, and the laws that tie writer and reader
// together on seeded random input.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "lib/db/dump/db__dump_fmt.h"
#include "lib/db/dump/db__dump_in.h"
#include "lib/db/dump/db__dump_out.h"
#include "lib/db/dump/db__strfile.h"
#include "lib/db/tests/support/db_fixture.h"
#include "lib/ks/pfm.h"
#include "tests/common/peer.h"
#include "tests/common/temp_dir.h"
#include "tests/common/text.h"

namespace {

using orvo_test::file_text;

// Binary mode keeps "\r\n" and NUL bytes as given, and the stream's destructor closes the file, so
// its bytes are on disk before the caller opens it by path.
void spill(const std::string &path, const std::string &bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << bytes;
}

// The status a body raised under a cleanup record; 0 when it returned.
template <class F>
int raised(F &&body) {
    // Called before the body runs because a raised status writes to that log.
    db_test::host_root();  // the internal-error log goes there
    const int st = pfm_guarded(std::forward<F>(body));
    if (st) pfm_enable();
    return st;
}

// The list takes at most eight values, the size of the local array, and missing ones stay zero.
// The first two become the clock sequence and the other six the node, so {0, 1, 2, 3, 4, 5, 6, 7}
// prints as a last part of 0001020304050607.
tbs_oid_t oid_of(uint32_t a, uint16_t b, uint16_t c, std::initializer_list<uint8_t> bytes) {
    tbs_oid_t o{};
    o.time_low = a;
    o.time_mid = b;
    o.time_hi_and_version = c;
    uint8_t eight[8] = {};
    size_t i = 0;
    for (uint8_t x : bytes) eight[i++] = x;
    o.clock_seq_hi_and_reserved = eight[0];
    o.clock_seq_low = eight[1];
    std::memcpy(o.node, eight + 2, 6);
    return o;
}

// The return type copies the text out of the local buffer before that buffer goes out of scope.
std::string oid_text(const tbs_oid_t &o) {
    char buf[DB__DUMP_OID_TEXT_SIZE];
    return db__dump_oid_to_text(&o, buf);
}

// A dump of format 39 (three pass files) or 35 in a temporary directory.
class DumpOut : public ::testing::Test {
protected:
    // The assertion sits in a void helper, so a failure leaves only this helper; the calling test
    // goes on with a writer that did not open.
    void open(int32_t format = 39, int32_t schema = 80) {
        ASSERT_EQ(db__dump_out_open(&out_, dir_.path().c_str(), format, schema), 1);
    }
    void TearDown() override { db__dump_out_close(&out_); }
    // The streams are buffered, so they are flushed before the file is read back by path. The
    // third pass stream is null at format 35, hence its test.
    std::string file(const char *name) {
        std::fflush(out_.pass[0]);
        std::fflush(out_.pass[1]);
        if (out_.pass[2]) std::fflush(out_.pass[2]);
        if (out_.strings) std::fflush(out_.strings->stream);
        return file_text(dir_ / name);
    }
    orvo_test::temp_dir dir_{"orvo_dump_"};
    db__dump_out_t out_;
};

// The kind given to rec_begin picks the pass file, and fields are lower-case hex without leading
// zeros: 39 is written as 27, schema 80 as 50, and -1 as its 32-bit pattern ffffffff.
TEST_F(DumpOut, HeaderEndAndWordsAreExactBytes) {
    open(39, 80);
    db__dump_out_header(&out_);
    db__dump_rec_begin(&out_, DUMP_WK_OBJ);
    db__dump_put_int(&out_, -1);
    db__dump_put_word(&out_, 0);
    db__dump_put_word(&out_, 0xabcdef);
    db__dump_put_wide(&out_, 0x123456789abcdef0ull);
    db__dump_rec_end(&out_);
    db__dump_rec_begin(&out_, DUMP_MASTER);  // pass 2: kind 50 is "32"
    // A null oid is written as the zero oid in full, so the record keeps its field count.
    db__dump_put_oid(&out_, nullptr);
    db__dump_rec_end(&out_);
    db__dump_out_end(&out_);
    EXPECT_EQ(file(DB__DUMP_PASS1_NAME),
              "[ 1 27 50 ]\n[ e ffffffff 0 abcdef 123456789abcdef0 ]\n[ 2 ]\n");
    EXPECT_EQ(file(DB__DUMP_PASS2_NAME), "[ 32 0.0.0.0000000000000000 ]\n[ 2 ]\n");
    EXPECT_EQ(file(DB__DUMP_PASS3_NAME), "[ 2 ]\n");
    // The header, two body records and one end record for each of the three pass files make 1 + 2
    // + 3 = 6.
    EXPECT_EQ(out_.records, 6u);
}

TEST_F(DumpOut, Format35HasNoPassThreeAndRefusesItsKind) {
    open(35, 54);
    // The file must not exist at all; an empty one would fail here too.
    EXPECT_EQ(access((dir_ / DB__DUMP_PASS3_NAME).c_str(), F_OK), -1);
    std::string err;
    testing::internal::CaptureStderr();
    // The kind belongs to pass 3, which this format does not open, so begin raises 666 instead of
    // writing the record elsewhere.
    EXPECT_EQ(raised([&] { db__dump_rec_begin(&out_, DUMP_OBJ_ROLEMAP); }), 666);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Internal error in \"lib/db/db__dump\""), std::string::npos) << err;
    // The refused begin must leave the writer usable: the end records still go out, and neither
    // file shows a trace of the refused kind.
    db__dump_out_end(&out_);
    EXPECT_EQ(file(DB__DUMP_PASS1_NAME), "[ 2 ]\n");
    EXPECT_EQ(file(DB__DUMP_PASS2_NAME), "[ 2 ]\n");
}

// A string field is an offset into the string file, with 0 for null. Offset 0 holds a filler NUL,
// "" sits at 1, the shared "abc" at 2 and its raw copy at 6. A bytes field is two numbers, the
// length before escaping and the offset.
TEST_F(DumpOut, StringsNullEmptySharedRawAndBytes) {
    open();
    db__dump_rec_begin(&out_, DUMP_SLINK_TEXT);
    db__dump_put_str(&out_, nullptr);   // 0: nothing stored, yet "" goes first
    db__dump_put_str(&out_, "");        // 1
    db__dump_put_str(&out_, "abc");     // 2
    db__dump_put_str(&out_, "abc");     // shared: 2 again
    db__dump_put_raw_str(&out_, "abc"); // 6: a copy
    db__dump_put_bytes(&out_, "", 0);   // 0 and the "" entry
    const uint8_t b[] = {0xff, 0xfe, 0x00, 0x01};
    db__dump_put_bytes(&out_, b, 4);    // 4 and a copy at a
    db__dump_put_bytes(&out_, b, 4);    // never shared: 0x11
    db__dump_rec_end(&out_);
    EXPECT_EQ(file(DB__DUMP_PASS1_NAME), "[ a 0 1 2 2 6 0 1 4 a 4 11 ]\n");
    // The four bytes grow to six: ff becomes 01 02, fe becomes 01 01, 00 becomes ff and 01 becomes
    // fe. With its NUL the first copy covers offsets 0xa to 0x10, which puts the second at 0x11.
    const std::string esc("\x01\x02\x01\x01\xff\xfe", 6);
    // The explicit length of 10 is needed because the literal starts with NUL bytes, where a plain
    // C string would end.
    EXPECT_EQ(file(DB__DUMP_STRING_NAME),
              std::string("\0\0abc\0abc\0", 10) + esc + '\0' + esc + '\0');
}

TEST_F(DumpOut, StringFileOfEmptyThenAbcHoldsSixBytes) {
    open();
    // The very first string already lands at 2, since the filler NUL and the "" entry are put
    // ahead of it. The second call finds the same text and writes nothing, so the file ends at 1 +
    // 1 + 4 = 6 bytes.
    EXPECT_EQ(db__dump_store_str(&out_, "abc", 1), 2u);
    EXPECT_EQ(db__dump_store_str(&out_, "abc", 1), 2u);
    EXPECT_EQ(db__dump_store_str(&out_, "", 1), 1u);
    EXPECT_EQ(db__dump_store_str(&out_, nullptr, 1), 0u);
    EXPECT_EQ(file(DB__DUMP_STRING_NAME), std::string("\0\0abc\0", 6));
}

TEST_F(DumpOut, OidStringsSidsTimevalsAndValues) {
    open();
    const tbs_oid_t o = oid_of(0x1a2b3c4d, 0x5e6f, 0x11d4, {0, 1, 2, 3, 4, 5, 6, 7});
    const credutl_sid_t sid = credutl_sid_unix(7, CREDUTL_SID_UNIX_UID);
    char sid_buf[CREDUTL_SID_STR_MAX];
    // The SID's text is taken from the library and not spelled out, so the offsets after it are
    // computed from its length.
    const std::string sid_text = credutl_sid_to_str_raw(&sid, sid_buf);
    db__dump_rec_begin(&out_, DUMP_OBJECT);
    db__dump_put_oid(&out_, &o);
    // Unlike the inline oid before it, this one goes to the string file and leaves an offset. Its
    // 35 characters and NUL fill offsets 2 to 0x25, so the SID text starts at 0x26.
    db__dump_put_oid_str(&out_, &o);   // 2
    db__dump_put_sid(&out_, nullptr);  // 0
    db__dump_put_sid(&out_, &sid);     // 0x26
    db__dump_put_timeval(&out_, 0x5f5e1000, 999999);
    db__dump_value_t v;
    v.integer = -5;
    db__dump_put_value(&out_, DB__DUMP_VALUE_INTEGER, &v);
    // A null value is written as offset 0, like a null string, and adds nothing to the string
    // file.
    db__dump_put_value(&out_, DB__DUMP_VALUE_INTEGER, nullptr);
    // Opaque values are stored as two hex digits a byte, here "00ab10", so the leading zero byte
    // does not cut the text short.
    v.bytes = std::string("\x00\xab\x10", 3);
    db__dump_put_value(&out_, DB__DUMP_VALUE_OPAQUE, &v);
    db__dump_rec_end(&out_);
    // The integer follows the SID text and its NUL; "-5" with its own NUL takes three bytes, which
    // gives the start of the opaque value.
    const uint64_t minus5 = 0x26 + sid_text.size() + 1, opaque = minus5 + 3;
    char want[160];
    std::snprintf(want, sizeof want,
                  "[ 4 1a2b3c4d.5e6f.11d4.0001020304050607 2 0 26 5f5e1000 f423f %llx 0 %llx ]\n",
                  static_cast<unsigned long long>(minus5), static_cast<unsigned long long>(opaque));
    EXPECT_EQ(file(DB__DUMP_PASS1_NAME), want);
    EXPECT_EQ(file(DB__DUMP_STRING_NAME),
              std::string("\0\0", 2) + "1a2b3c4d.5e6f.11d4.0001020304050607" + '\0' + sid_text + '\0' +
                  "-5" + '\0' + "00ab10" + '\0');
}

TEST_F(DumpOut, ValuesTheFormatCannotCarryEndTheCallNotTheProcess) {
    open();
    struct row {
        const char *what;
        std::function<void()> put;
    } rows[] = {
        {"time over int32", [&] { db__dump_put_time32(&out_, int64_t(INT32_MAX) + 1); }},
        {"time under int32", [&] { db__dump_put_time32(&out_, int64_t(INT32_MIN) - 1); }},
        {"unknown value kind",
         [&] {
             db__dump_value_t v;
             // The known value kinds are 1 to 5, so 6 is the first number above them.
             db__dump_put_value(&out_, 6, &v);
         }},
    };
    for (const row &r : rows) {
        // The row before this one left its record open when the put raised. A new begin has to
        // drop that remainder, or the bytes compared at the end would hold more than the one good
        // record.
        db__dump_rec_begin(&out_, DUMP_EVENT_LEGACY);
        db__dump_put_word(&out_, 7);
        testing::internal::CaptureStderr();
        EXPECT_EQ(raised(r.put), 666) << r.what;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("Internal error in \"lib/db/db__dump\" line"), std::string::npos) << err;
        // The message names the record being built, and 3 is the number of DUMP_EVENT_LEGACY.
        EXPECT_NE(err.find("kind 3"), std::string::npos) << err;
    }
    // Nothing half written; the limits themselves fit.
    db__dump_rec_begin(&out_, DUMP_EVENT_LEGACY);
    // Negative times are written as their 32-bit pattern, so the lower limit reads 80000000 and -1
    // reads ffffffff.
    db__dump_put_time32(&out_, INT32_MIN);
    db__dump_put_time32(&out_, INT32_MAX);
    db__dump_put_time32(&out_, -1);
    db__dump_rec_end(&out_);
    EXPECT_EQ(file(DB__DUMP_PASS1_NAME), "[ 3 80000000 7fffffff ffffffff ]\n");
}

TEST_F(DumpOut, AFailedWriteNamesTheBareFile) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    open();
    // The real stream is closed first so that it does not leak; TearDown then closes the
    // replacement through the same slot.
    std::fclose(out_.pass[1]);
    out_.pass[1] = std::fopen("/dev/full", "w");
    ASSERT_NE(out_.pass[1], nullptr);
    // Without buffering a write to /dev/full fails at once and not at some later flush. The call
    // has to come before any output on the stream.
    std::setvbuf(out_.pass[1], nullptr, _IONBF, 0);
    db__dump_rec_begin(&out_, DUMP_LABEL);
    // This call is outside raised(), so the test relies on the failure coming up in rec_end and
    // not while fields are added.
    db__dump_put_word(&out_, 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(raised([&] { db__dump_rec_end(&out_); }), 666);
    const std::string err = testing::internal::GetCapturedStderr();
    // The stream really points at /dev/full, so the name in the message must come from the pass
    // and not from the stream.
    EXPECT_NE(err.find("Unable to write file \"pass2_dump_file\""), std::string::npos) << err;
}

TEST(DumpFiles, ASymbolicLinkIsRefusedAndNewFilesAre0600) {
    orvo_test::temp_dir dir("orvo_dump_");
    const std::string victim = dir / "victim";
    spill(victim, "keep");
    // The link takes the place of the second pass file, so the open gets past the first one and
    // fails midway.
    ASSERT_EQ(symlink(victim.c_str(), (dir / DB__DUMP_PASS2_NAME).c_str()), 0);
    db__dump_out_t out;
    testing::internal::CaptureStderr();
    EXPECT_EQ(db__dump_out_open(&out, dir.path().c_str(), 39, 80), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    // The / binds tighter than the +, so the directory and name are joined before the quotes are
    // added. Here the message has the full path, while a failed write gives the bare name.
    EXPECT_NE(err.find("Unable to open file \"" + dir / DB__DUMP_PASS2_NAME + "\""),
              std::string::npos)
        << err;
    EXPECT_EQ(file_text(victim), "keep");
    // A failed open leaves no stream behind for the caller, though the first pass file stays on
    // disk, where its mode can be checked.
    EXPECT_EQ(out.pass[0], nullptr);
    struct stat st;
    ASSERT_EQ(stat((dir / DB__DUMP_PASS1_NAME).c_str(), &st), 0);
    // Only the owner may read or write the file, exactly and not as an upper limit.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    strfile_t *s = nullptr;
    ASSERT_EQ(symlink(victim.c_str(), (dir / "s").c_str()), 0);
    // The string file's own opener refuses a link too; it leaves the handle null and the link's
    // target as it was.
    EXPECT_EQ(strfile_start_dump((dir / "s").c_str(), &s), 0);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(file_text(victim), "keep");
}

// ---- the string dump file ----

TEST(StrFile, ReadsWholeTruncatedAndPastTheEnd) {
    orvo_test::temp_dir dir("orvo_strf_");
    const std::string path = dir / "s";
    strfile_t *w = nullptr;
    // The layout made here is a filler NUL at 0, "" at 1, "abc" at 2 to 5 and "de" at 6 to 8, nine
    // bytes in all. The read rows further down rest on these offsets.
    ASSERT_EQ(strfile_start_dump(path.c_str(), &w), 1);
    EXPECT_EQ(strfile_write(w, ""), 1u);
    EXPECT_EQ(strfile_write(w, "abc"), 2u);
    // A read in between, then the next write still appends.
    char buf[8];
    EXPECT_EQ(strfile_read(w, 2, 8, buf), 1);
    EXPECT_EQ(strfile_write(w, "de"), 6u);
    // Closing also clears the caller's pointer, which is why a second close is harmless.
    EXPECT_EQ(strfile_close_and_free(&w), 0);
    EXPECT_EQ(w, nullptr);
    EXPECT_EQ(file_text(path), std::string("\0\0abc\0de\0", 9));

    strfile_t *r = nullptr;
    ASSERT_EQ(strfile_start_load(path.c_str(), &r), 1);
    struct row {
        uint64_t offset;
        int32_t length;
        int32_t result;
        const char *text;
    } rows[] = {
        {2, 4, 1, "abc"}, {2, 3, 0, "ab"}, {5, 1, 1, ""},  {8, 4, 1, ""},
        {1, 1, 1, ""},    {3, 8, 1, "bc"}, {9, 4, -1, nullptr}, {1ull << 40, 4, -1, nullptr},
        {~0ull, 4, -1, nullptr},
    };
    for (const row &x : rows) {
        // Filling the buffer anew keeps the text of the row before from passing as this row's
        // result.
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(strfile_read(r, x.offset, x.length, buf), x.result) << x.offset;
        if (x.text) EXPECT_STREQ(buf, x.text) << x.offset;
    }
    std::string all;
    EXPECT_EQ(strfile_read_all(r, 2, &all), 1);
    EXPECT_EQ(all, "abc");
    EXPECT_EQ(strfile_close_and_free(&r), 0);

    // A file that ends without its NUL: -1, also through read_all.
    spill(path, std::string("\0abc", 4));
    ASSERT_EQ(strfile_start_load(path.c_str(), &r), 1);
    // The length leaves room for more, but the file ends after "abc" at offset 4. That is -1, kept
    // apart from the 0 that means cut short by the length.
    EXPECT_EQ(strfile_read(r, 1, 8, buf), -1);
    EXPECT_EQ(strfile_read_all(r, 1, &all), -1);
    strfile_close_and_free(&r);
    strfile_close_and_free(&r);  // null: ignored
    EXPECT_EQ(strfile_start_load((dir / "none").c_str(), &r), 0);
}

TEST(StrFile, LongStringsReadWhole) {
    orvo_test::temp_dir dir("orvo_strf_");
    strfile_t *w = nullptr;
    ASSERT_EQ(strfile_start_dump((dir / "s").c_str(), &w), 1);
    // The string is far longer than the buffers used elsewhere here, so read_all must keep going
    // until it meets the NUL.
    const std::string big(100000, 'q');
    const uint64_t at = strfile_write(w, big.c_str());
    strfile_close_and_free(&w);
    strfile_t *r = nullptr;
    ASSERT_EQ(strfile_start_load((dir / "s").c_str(), &r), 1);
    std::string got;
    EXPECT_EQ(strfile_read_all(r, at, &got), 1);
    EXPECT_EQ(got, big);
    strfile_close_and_free(&r);
}

// A loading handle reads ahead: strings across several windows come back
// whole in any order, also those that straddle a window's end and the
// ones cut short by their length.
TEST(StrFile, ReadsOutOfTheReadAheadInAnyOrder) {
    orvo_test::temp_dir dir("orvo_strf_");
    strfile_t *w = nullptr;
    ASSERT_EQ(strfile_start_dump((dir / "s").c_str(), &w), 1);
    std::vector<std::pair<uint64_t, std::string>> made;
    for (int i = 0; i < 6000; ++i) {
        // The number in front makes each text different and the letter run varies from 0 to 60: 10
        // gives "10" and nine times 'k', since 70 % 61 is 9. Together the strings come to roughly
        // 200 KB.
        const std::string t = std::to_string(i) + std::string(size_t(i * 7 % 61), char('a' + i % 26));
        made.push_back({strfile_write(w, t.c_str()), t});
    }
    strfile_close_and_free(&w);
    strfile_t *r = nullptr;
    ASSERT_EQ(strfile_start_load((dir / "s").c_str(), &r), 1);
    std::vector<size_t> order(made.size());
    // The multiplier shares no factor with 6000, so each index comes up exactly once. It is 5761
    // modulo 6000, so the order runs 0, 5761, 5522 and so on, jumping back 239 strings at a time.
    for (size_t i = 0; i < order.size(); ++i) order[i] = (i * 2654435761u) % order.size();
    std::vector<char> buf(16384);
    for (int pass = 0; pass < 2; ++pass)
        for (size_t k = 0; k < made.size(); ++k) {
            // The first pass reads in file order, the second in the scattered order, both through
            // the same handle, so what was read ahead for one string must not spoil another.
            const auto &[at, t] = made[pass ? order[k] : k];
            ASSERT_EQ(strfile_read(r, at, int32_t(buf.size()), buf.data()), 1) << at;
            ASSERT_STREQ(buf.data(), t.c_str()) << at;
            // Cut to 3 bytes: 0 and the first two bytes, when longer.
            char small[3];
            // A text of one or two bytes fits with its NUL and gives 1. For i = 1 the text is
            // "1bbbbbbb", so the result is 0 and the buffer holds "1b".
            ASSERT_EQ(strfile_read(r, at, 3, small), t.size() < 3 ? 1 : 0) << at;
            ASSERT_EQ(std::string(small), t.substr(0, 2)) << at;
        }
    strfile_close_and_free(&r);
}

TEST_F(DumpOut, CacheBeyondItsBudgetStoresADroppedStringAgain) {
    open();
    // The texts are 55 to 58 bytes long, and the number in the middle keeps them distinct.
    auto text = [](int i) { return "string-number-" + std::to_string(i) + std::string(40, 'x'); };
    const uint64_t first = db__dump_store_str(&out_, text(0).c_str(), 1);
    // About 80 bytes charged each: 10000 distinct strings overflow 512 KB.
    for (int i = 1; i < 10000; ++i) db__dump_store_str(&out_, text(i).c_str(), 1);
    // 0x80000 is 512 KB. 10000 strings at about 80 bytes would come to some 800000, so the cache
    // must have dropped entries to stay within it.
    EXPECT_LE(out_.str_cache->cache_used, 0x80000u);
    const uint64_t again = db__dump_store_str(&out_, text(0).c_str(), 1);
    // A dropped string costs space but not correctness: it is written a second time at a new
    // offset, and the old offset, already used by earlier records, stays valid.
    EXPECT_NE(again, first);
    // A recent one is still shared.
    EXPECT_EQ(db__dump_store_str(&out_, text(9999).c_str(), 1),
              db__dump_store_str(&out_, text(9999).c_str(), 1));
    // Called only for its flush; the reader below opens the file by path while the writer still
    // has it open.
    file(DB__DUMP_STRING_NAME);
    strfile_t *r = nullptr;
    ASSERT_EQ(strfile_start_load((dir_ / DB__DUMP_STRING_NAME).c_str(), &r), 1);
    std::string a, b;
    EXPECT_EQ(strfile_read_all(r, first, &a), 1);
    EXPECT_EQ(strfile_read_all(r, again, &b), 1);
    EXPECT_EQ(a, text(0));
    EXPECT_EQ(b, text(0));
    strfile_close_and_free(&r);
}

// ---- field texts ----

TEST(DumpText, OidTextsParseAndPrintBack) {
    // The first three parts print without leading zeros and the last always with 16 digits, so
    // these texts are in the one form the printer makes and must come back unchanged.
    const char *good[] = {"0.0.0.0000000000000000", "1a2b3c4d.5e6f.11d4.0001020304050607",
                          "12.3.4.00000000000000ff", "ffffffff.ffff.ffff.ffffffffffffffff"};
    for (const char *t : good) {
        tbs_oid_t o;
        ASSERT_TRUE(db__dump_oid_from_text(t, &o)) << t;
        EXPECT_EQ(oid_text(o), t);
    }
    EXPECT_EQ(oid_text(TBS_OID_NULL), "0.0.0.0000000000000000");
    tbs_oid_t o;
    ASSERT_TRUE(db__dump_oid_from_text("12.3.4.00000000000000FF", &o));  // either case
    EXPECT_EQ(oid_text(o), "12.3.4.00000000000000ff");
    // Each text breaks a rule: too few parts, 15 or 17 digits in the last part, a part too large
    // for its field (100000000 needs 33 bits, 10000 needs 17), an empty part, a digit that is not
    // hex, a sign, or something after the end.
    const char *bad[] = {"", "0.0.0", "0.0.0.000000000000000", "0.0.0.00000000000000000",
                         "100000000.0.0.0000000000000000", "0.10000.0.0000000000000000",
                         "0..0.0000000000000000", "g.0.0.0000000000000000",
                         "0.0.0.000000000000000g", "0.0.0.0000000000000000.", "-1.0.0.0000000000000000",
                         "0.0.0.0000000000000000 "};
    for (const char *t : bad) EXPECT_FALSE(db__dump_oid_from_text(t, &o)) << t;
}

// Each byte is stored as its complement, so 'A' (41) becomes be and NUL becomes ff. Only ff and fe
// would turn into 00 and 01, the string's end and the escape mark, so they take two bytes each, 01
// 02 and 01 01.
TEST(DumpText, EscapesByteByByte) {
    struct row {
        std::string bytes, text;
    } rows[] = {
        {"\xff", "\x01\x02"}, {"\xfe", "\x01\x01"}, {std::string(1, '\0'), "\xff"},
        {"\x01", "\xfe"},     {"A", "\xbe"},        {"", ""},
    };
    for (const row &r : rows) {
        EXPECT_EQ(db__dump_escape(r.bytes.data(), r.bytes.size()), r.text);
        std::vector<uint8_t> back;
        ASSERT_TRUE(db__dump_unescape(r.text, uint32_t(r.bytes.size()), &back));
        EXPECT_EQ(std::string(back.begin(), back.end()), r.bytes);
    }
    std::vector<uint8_t> out;
    // After the mark 01 only 01 and 02 are known, so 03 is refused, and so is a mark with nothing
    // behind it.
    EXPECT_FALSE(db__dump_unescape("\x01\x03", 0, &out));
    EXPECT_FALSE(db__dump_unescape("\x01", 0, &out));
    EXPECT_FALSE(db__dump_unescape("\xbe\xbe\xbe", 4, &out));       // 3 for 4
    EXPECT_FALSE(db__dump_unescape("\xbe\xbe\xbe\xbe\xbe", 4, &out)); // 5 for 4
    // A length of 0 switches the count check off: two bytes come back although none were
    // announced.
    EXPECT_TRUE(db__dump_unescape("\xbe\xbe", 0, &out));
    EXPECT_EQ(out.size(), 2u);
}

// An empty parameter leaves the process locale alone. Otherwise the locale is changed for the
// whole process, so it has to be put back after each test.
class DumpLocale : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override {
        const char *l = GetParam();
        if (*l) {
            // Copied into a string at once, because the next setlocale call may overwrite the text
            // the pointer refers to.
            saved_ = std::setlocale(LC_ALL, nullptr);
            ORVO_REQUIRE_PEER(std::setlocale(LC_ALL, l) != nullptr,
                              std::string("the locale ") + l + " (locales-all)");
            // Without a comma as the decimal point the test would pass without proving anything.
            ASSERT_STREQ(std::localeconv()->decimal_point, ",");
        }
    }
    void TearDown() override {
        if (!saved_.empty()) std::setlocale(LC_ALL, saved_.c_str());
    }
    std::string saved_;
};

// Fixed form has 20 decimals and very large or small values take an exponent. At 1e-4 the fixed
// form still keeps 17 significant digits, enough to restore a double exactly; at 3e-7 it would
// keep only 14.
TEST_P(DumpLocale, RealsTakeTheirFormAndADotWhateverTheLocale) {
    struct row {
        double x;
        const char *text;
    } rows[] = {
        {12.5, "12.50000000000000000000"},
        {1e200, "9.99999999999999969733e+199"},
        {-1e200, "-9.99999999999999969733e+199"},
        {9.9e105, "9899999999999999557296658839163604426478010768932489233437484545567744.00000000"
                  "000000000000000000000000000000000000000000000000000000000000"},
        {0, "0.00000000000000000000"},
        {1e-4, "0.00010000000000000000"},
        {5e-21, "4.99999999999999972577e-21"},
        {-3e-7, "-2.99999999999999986424e-07"},
    };
    for (const row &r : rows) {
        const std::string t = db__dump_real_to_text(r.x);
        if (r.x == 9.9e105) {
            // This value has 106 digits before the point and still takes the fixed form, so what
            // counts is that no exponent appears.
            EXPECT_EQ(t.find('e'), std::string::npos) << t;
        } else {
            EXPECT_EQ(t, r.text);
        }
        db__dump_value_t v;
        ASSERT_EQ(db__dump_value_from_text(DB__DUMP_VALUE_REAL, t, &v), 1) << t;
        // The comparison is exact, with no tolerance: a dump and load must not change a single bit
        // of the value.
        EXPECT_EQ(v.real, r.x) << t;
    }
    // Dumps made under a comma locale elsewhere read too.
    db__dump_value_t v;
    // The reader takes a comma as well as a dot in either locale, with or without an exponent.
    ASSERT_EQ(db__dump_value_from_text(DB__DUMP_VALUE_REAL, "12,50000000000000000000", &v), 1);
    EXPECT_EQ(v.real, 12.5);
    ASSERT_EQ(db__dump_value_from_text(DB__DUMP_VALUE_REAL, "-1,5e+3", &v), 1);
    EXPECT_EQ(v.real, -1500);
}

// The locale's name holds a dot and a dash, which are not allowed in a test name, so each
// parameter is given a plain one.
INSTANTIATE_TEST_SUITE_P(Locales, DumpLocale, ::testing::Values("", "de_DE.UTF-8"),
                         [](const auto &i) { return *i.param ? "de_DE" : "C"; });

TEST(DumpText, ValueTextsByKind) {
    struct row {
        int32_t vtype;
        const char *text;
        int32_t result;
        int32_t integer;
        uint32_t sec, usec;
        std::string bytes;
    } rows[] = {
        {1, "-5", 1, -5, 0, 0, ""},
        {1, "12.5", 1, 12, 0, 0, ""},  // the integer part, as a %d scan
        {1, "+7", 1, 7, 0, 0, ""},
        {1, "2147483647", 1, INT32_MAX, 0, 0, ""},
        {1, "2147483648", 0, 0, 0, 0, ""},  // overflow
        {1, "x", 0, 0, 0, 0, ""},
        {1, "", 0, 0, 0, 0, ""},
        {2, "abc", 0, 0, 0, 0, ""},
        {3, "5f5e1000.f423f", 1, 0, 0x5f5e1000, 0xf423f, ""},
        {3, "5f5e1000", 0, 0, 0, 0, ""},
        {3, "1.123456789", 0, 0, 0, 0, ""},
        {4, "a b", 1, 0, 0, 0, "a b"},
        {5, "00ABff", 1, 0, 0, 0, std::string("\x00\xab\xff", 3)},
        {5, "abc", 0, 0, 0, 0, ""},
        {5, "zz", 0, 0, 0, 0, ""},
        {5, "", 1, 0, 0, 0, ""},
        {0, "1", -1, 0, 0, 0, ""},
        {6, "1", -1, 0, 0, 0, ""},
    };
    for (const row &r : rows) {
        // Each row starts from a fresh value and compares the integer, time and bytes fields, so a
        // kind that filled another kind's field would show up.
        db__dump_value_t v;
        ASSERT_EQ(db__dump_value_from_text(r.vtype, r.text, &v), r.result) << r.vtype << r.text;
        if (r.result != 1) continue;
        EXPECT_EQ(v.integer, r.integer) << r.text;
        EXPECT_EQ(v.seconds, r.sec) << r.text;
        EXPECT_EQ(v.microseconds, r.usec) << r.text;
        EXPECT_EQ(v.bytes, r.bytes) << r.text;
    }
    db__dump_value_t v;
    v.seconds = 0x5f5e1000;
    v.microseconds = 0;
    std::string t;
    ASSERT_TRUE(db__dump_value_to_text(3, v, &t));
    // The microseconds are not padded, so zero is a single digit.
    EXPECT_EQ(t, "5f5e1000.0");
    v.bytes = std::string("ab\0cd", 5);
    ASSERT_TRUE(db__dump_value_to_text(4, v, &t));
    // Text of kind 4 ends at its first NUL and the "cd" is lost, while opaque bytes, written as
    // hex, keep theirs.
    EXPECT_EQ(t, "ab");
    EXPECT_FALSE(db__dump_value_to_text(7, v, &t));
}

// The parsers judge the value and not the number of digits: ten digits pass when the value is 1,
// but 100000000 is 2^32 and fails. A sign or a 0x prefix, which strtoul would accept, is refused.
TEST(DumpText, NumbersAreOverflowChecked) {
    uint32_t w;
    uint64_t x;
    EXPECT_TRUE(db__dump_parse_word("ffffffff", &w));
    EXPECT_EQ(w, 0xffffffffu);
    EXPECT_TRUE(db__dump_parse_word("0000000001", &w));  // leading zeros are no overflow
    EXPECT_EQ(w, 1u);
    EXPECT_FALSE(db__dump_parse_word("100000000", &w));
    EXPECT_FALSE(db__dump_parse_word("", &w));
    EXPECT_FALSE(db__dump_parse_word("-1", &w));
    EXPECT_FALSE(db__dump_parse_word("0x1", &w));
    EXPECT_TRUE(db__dump_parse_wide("ffffffffffffffff", &x));
    // A 1 and sixteen zeros is 2^64, one more than the largest value that fits.
    EXPECT_FALSE(db__dump_parse_wide("10000000000000000", &x));
}

TEST(DumpKinds, EveryKindHasItsFile) {
    struct row {
        std::vector<int> kinds;
        db__dump_file_t file;
    } rows[] = {
        {{1, 15, 4, 63, 5, 14, 6, 7, 8, 10, 3, 80, 11, 30, 31, 32, 35, 40, 43, 45, 19, 59, 64, 56,
          77, 62, 68, 65},
         DB__DUMP_PASS1},
        {{26, 50, 79, 38, 46, 17, 9, 28, 29, 33, 36, 41, 78, 42, 47, 18, 44, 27, 48, 60, 49, 53,
          54, 55, 61, 58, 66, 67, 70, 75, 71, 74, 73, 72, 76},
         DB__DUMP_PASS2},
        {{69}, DB__DUMP_PASS3},
        {{2}, DB__DUMP_EVERY_PASS},
        {{12, 13, 16, 20, 21, 22, 23, 24, 25, 34, 37, 39, 51, 52, 57, 0, 81, -1},
         DB__DUMP_NOT_WRITTEN},
    };
    int listed = 0;
    for (const row &r : rows)
        for (int k : r.kinds) {
            EXPECT_EQ(db__dump_kind_file(k), r.file) << k;
            // The probes 0, 81 and -1 lie outside the range of kinds and are not counted.
            listed += k >= 1 && k <= 80;
        }
    // The lists hold 28 + 35 + 1 + 1 + 15 = 80 kinds. A kind added to or removed from the table
    // above has to keep this sum right.
    EXPECT_EQ(listed, 80);
    EXPECT_EQ(db__dump_kind_by_name("DUMP_EVENT"), 80);
    // The lookup also takes the name in lower case and without its DUMP_ prefix. An unknown name
    // gives 0, which is no kind.
    EXPECT_EQ(db__dump_kind_by_name("master"), 50);
    EXPECT_EQ(db__dump_kind_by_name("nothing"), 0);
    EXPECT_STREQ(db__dump_kind_info(14)->name, "DUMP_WK_OBJ");
    // An unwritten kind still has an entry, but its name is null, so the name must be tested
    // before it is printed.
    EXPECT_EQ(db__dump_kind_info(12)->name, nullptr);
}

TEST(DumpFormat, ChoiceAndOldKinds) {
    struct row {
        int32_t schema, level, format;
    } rows[] = {{53, 1, 34}, {54, 1, 35}, {54, 9, 35}, {80, 1, 35}, {80, 6, 35}, {80, 7, 38},
                {80, 8, 39}, {80, 9, 39}, {80, -3, 35}, {55, 1, 0}, {0, 8, 0}};
    for (const row &r : rows)
        EXPECT_EQ(db__dump_choose_format(r.schema, r.level), r.format) << r.schema << " " << r.level;
    // Only schema 80 written as format 35 changes kinds: 35 and 42 become 28, and 41 becomes 33.
    // With another schema or format, or for another kind, the number comes back as it went in.
    EXPECT_EQ(db__dump_old_mtype(80, 35, 35), 28);
    EXPECT_EQ(db__dump_old_mtype(80, 35, 41), 33);
    EXPECT_EQ(db__dump_old_mtype(80, 35, 42), 28);
    EXPECT_EQ(db__dump_old_mtype(80, 35, 34), 34);
    EXPECT_EQ(db__dump_old_mtype(80, 35, 43), 43);
    EXPECT_EQ(db__dump_old_mtype(80, 38, 35), 35);
    EXPECT_EQ(db__dump_old_mtype(54, 35, 35), 35);
}

// ---- the reader ----

class DumpIn : public ::testing::Test {
protected:
    // The reader must be closed before this is called again, which is why the loops below close it
    // at the end of each turn.
    void read(const std::string &bytes) {
        spill(dir_ / "p", bytes);
        ASSERT_EQ(db__dump_in_open(&in_, (dir_ / "p").c_str()), 1);
    }
    // Some tests have already closed the reader when this runs, so closing twice must do no harm.
    void TearDown() override { db__dump_in_close(&in_); }
    orvo_test::temp_dir dir_{"orvo_dumpin_"};
    db__dump_in_t in_;
};

TEST_F(DumpIn, RecordsAndFieldsLfOrCrlf) {
    for (const char *eol : {"\n", "\r\n"}) {
        // The kind is hex as well, so "32" is read back as 50.
        std::string t = std::string("[ 1 27 50 ]") + eol + "[ 32 0.0.0.0000000000000000 ffffffff 10 ]" +
                        eol + "[ 2 ]" + eol;
        read(t);
        dump_rec_kind k = 0;
        ASSERT_EQ(db__dump_in_next(&in_, &k), 1);
        EXPECT_EQ(k, 1);
        uint32_t a, b;
        ASSERT_TRUE(db__dump_get_word(&in_, &a));
        ASSERT_TRUE(db__dump_get_word(&in_, &b));
        EXPECT_EQ(a, 39u);
        EXPECT_EQ(b, 80u);
        EXPECT_TRUE(db__dump_at_end(&in_));
        EXPECT_FALSE(db__dump_get_word(&in_, &a));  // never past its "]"
        ASSERT_EQ(db__dump_in_next(&in_, &k), 1);
        EXPECT_EQ(k, 50);
        EXPECT_EQ(in_.record_no, 2);
        tbs_oid_t o;
        ASSERT_TRUE(db__dump_get_oid(&in_, &o));
        EXPECT_EQ(oid_text(o), "0.0.0.0000000000000000");
        int64_t t32;
        ASSERT_TRUE(db__dump_get_time32(&in_, &t32));
        // The field is taken as a signed 32-bit number and widened, so ffffffff is -1 and not
        // 4294967295.
        EXPECT_EQ(t32, -1);
        uint64_t w;
        ASSERT_TRUE(db__dump_get_wide(&in_, &w));
        EXPECT_EQ(w, 16u);
        ASSERT_EQ(db__dump_in_next(&in_, &k), 1);
        EXPECT_EQ(k, 2);
        EXPECT_TRUE(db__dump_at_end(&in_));
        // The end of the file gives 0, kept apart from the -1 of a line that is no record.
        EXPECT_EQ(db__dump_in_next(&in_, &k), 0);
        db__dump_in_close(&in_);
    }
}

TEST_F(DumpIn, LinesThatAreNoRecordAreDecodeErrors) {
    // Brackets and fields must be set apart by blanks and stand on one line. The kind must be hex
    // and from 1 to 7fffffff: 0 and 80000000 are refused, as is 100000000, which does not even fit
    // 32 bits.
    const char *bad[] = {"\n",           " \n",          "[ 2\n",        "[ 2\n]\n",
                         "2 ]\n",        "[ ]\n",        "[ 0 ]\n",      "[2 ]\n",
                         "[ 2]\n",       "[ g ]\n",      "[ 100000000 ]\n", "[ 80000000 ]\n",
                         "x[ 2 ]\n"};
    for (const char *t : bad) {
        read(std::string("[ 2 ]\n") + t);
        dump_rec_kind k = 0;
        ASSERT_EQ(db__dump_in_next(&in_, &k), 1);
        EXPECT_EQ(db__dump_in_next(&in_, &k), -1) << t;
        // The refused line is counted too, so the number points at the line that failed.
        EXPECT_EQ(in_.record_no, 2) << t;
        db__dump_in_close(&in_);
    }
    // A field that does not parse, or is missing.
    read("[ 4 123456789 0.0.0.0 ]\n");
    dump_rec_kind k = 0;
    ASSERT_EQ(db__dump_in_next(&in_, &k), 1);
    uint32_t w;
    tbs_oid_t o;
    EXPECT_FALSE(db__dump_get_word(&in_, &w));
    EXPECT_FALSE(db__dump_get_oid(&in_, &o));
    EXPECT_FALSE(db__dump_get_word(&in_, &w));
    // The last line may lack its LF; a NUL inside a line is no blank.
    db__dump_in_close(&in_);
    // The length of 14 keeps the NUL inside the literal. The field is then "1" with a NUL
    // attached, which is no number, although the record itself, without an LF, is accepted.
    read(std::string("[ 2 ]\n[ a 1\0 ]", 14));
    ASSERT_EQ(db__dump_in_next(&in_, &k), 1);
    ASSERT_EQ(db__dump_in_next(&in_, &k), 1);
    EXPECT_FALSE(db__dump_get_word(&in_, &w));
}

// ---- laws on seeded random input ----

TEST(DumpLaws, RandomRoundTrips) {
    // The fixed seed makes a failing round come back on the next run.
    std::mt19937_64 rng(20261217);
    for (int i = 0; i < 2000; ++i) {
        // Escaping.
        std::vector<uint8_t> b(rng() % 64);
        for (auto &x : b) x = uint8_t(rng());
        const std::string e = db__dump_escape(b.data(), b.size());
        // Escaped text is stored as a C string, so a NUL in it would cut it short.
        EXPECT_EQ(e.find('\0'), std::string::npos);
        // The worst case is input made only of ff and fe, where each byte takes two.
        EXPECT_LE(e.size(), 2 * b.size());
        std::vector<uint8_t> back;
        ASSERT_TRUE(db__dump_unescape(e, uint32_t(b.size()), &back));
        EXPECT_EQ(back, b);
        // Oids.
        tbs_oid_t o;
        uint64_t r1 = rng(), r2 = rng();
        // The two random words overlay the 16 bytes of the oid, so each of its fields takes
        // arbitrary values, and the comparison below covers the whole struct.
        std::memcpy(&o, &r1, 8);
        std::memcpy(reinterpret_cast<char *>(&o) + 8, &r2, 8);
        tbs_oid_t p;
        ASSERT_TRUE(db__dump_oid_from_text(oid_text(o), &p));
        EXPECT_EQ(std::memcmp(&o, &p, sizeof o), 0);
        // Values of kinds 1 to 5.
        db__dump_value_t v;
        v.integer = int32_t(rng());
        uint64_t bits = rng();
        std::memcpy(&v.real, &bits, 8);
        // Infinities are outside this law, and a NaN does not even equal itself. The shifted bits
        // are below 2^53, so the integer put in their place is an exact double.
        if (!std::isfinite(v.real)) v.real = double(int64_t(bits >> 11));
        v.seconds = uint32_t(rng());
        v.microseconds = uint32_t(rng());
        std::string s(rng() % 20, '\0');
        // The bytes run from 1 to 255 and leave out NUL, because text of kind 4 would end there
        // and not come back whole.
        for (auto &c : s) c = char(1 + rng() % 255);
        v.bytes = s;
        for (int32_t vt = 1; vt <= 5; ++vt) {
            std::string t;
            ASSERT_TRUE(db__dump_value_to_text(vt, v, &t));
            db__dump_value_t w;
            ASSERT_EQ(db__dump_value_from_text(vt, t, &w), 1) << vt << " " << t;
            switch (vt) {
            case 1: EXPECT_EQ(w.integer, v.integer); break;
            case 2: EXPECT_EQ(w.real, v.real) << t; break;
            case 3:
                EXPECT_EQ(w.seconds, v.seconds);
                EXPECT_EQ(w.microseconds, v.microseconds);
                break;
            // Kinds 4 and 5 both keep their value in bytes, one as plain text and the other as
            // hex.
            default: EXPECT_EQ(w.bytes, v.bytes); break;
            }
        }
    }
}

TEST(DumpLaws, CrlfReadsAsLf) {
    std::mt19937_64 rng(7);
    orvo_test::temp_dir dir("orvo_dumplaw_");
    for (int round = 0; round < 20; ++round) {
        std::string lf;
        const int n = 1 + int(rng() % 30);
        for (int i = 0; i < n; ++i) {
            // The number is written in decimal but read as hex, so "80" comes back as 128. That
            // does no harm, as the two readings are compared only with each other.
            lf += "[ " + std::to_string(1 + rng() % 80);
            for (int f = int(rng() % 6); f > 0; --f) {
                char buf[20];
                std::snprintf(buf, sizeof buf, " %x", unsigned(rng()));
                lf += buf;
            }
            lf += " ]\n";
        }
        std::string crlf;
        for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        // Each record becomes its kind, its number and then its words, so a stray CR taken as a
        // field or an extra record would make the lists differ.
        auto records = [&](const std::string &bytes) {
            spill(dir / "p", bytes);
            db__dump_in_t in;
            // An ASSERT would need a plain return, which a lambda that returns a value cannot
            // have.
            EXPECT_EQ(db__dump_in_open(&in, (dir / "p").c_str()), 1);
            std::vector<std::vector<uint32_t>> out;
            dump_rec_kind k;
            while (db__dump_in_next(&in, &k) == 1) {
                out.push_back({uint32_t(k), uint32_t(in.record_no)});
                uint32_t w;
                while (db__dump_get_word(&in, &w)) out.back().push_back(w);
            }
            db__dump_in_close(&in);
            return out;
        };
        const auto a = records(lf);
        // The loop above also stops at a line it cannot decode. Without this count, two readings
        // that broke off at the same line would pass as equal.
        EXPECT_EQ(a.size(), size_t(n));
        EXPECT_EQ(a, records(crlf));
    }
}

}  // namespace

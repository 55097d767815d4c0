// Symbolic-link texts and the string-table print through the exported
// calls, over both schemas: texts that fit the caller's buffer exactly or
// not, the empty text, texts with a tail in the string file, the
// replaced text's string dropped, and the print of the table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lib/db/api/db3_slink.h"
#include "lib/db/api/db_trans.h"
#include "lib/db/tests/support/db_api_support.h"
#include "lib/db/tests/support/vob_builder.h"

namespace {

using db_test::run_err;
using db_test::stdout_of;

template <class S>
class SlinkApi : public DbApiTest<S> {
protected:
    // The string table as printed, and the call's result.
    std::string table(db_status_t *r = nullptr) {
        db_status_t st = -1;
        std::string out = stdout_of([&] { st = db_debug_dump_str_table(this->h()); });
        if (r) *r = st;
        return out;
    }
    static int lines(const std::string &s) {
        int n = 0;
        for (char c : s) n += c == '\n';
        return n;
    }
};
TYPED_TEST_SUITE(SlinkApi, DbSchemas);

// A buffer one byte longer than the text takes it with its NUL; one as long
// as the text is left untouched and the call gives 1 without a word.
TYPED_TEST(SlinkApi, TheTextFitsOnlyWithRoomForItsNul) {
    db_handle_t *h = this->h();
    db_test::vob_builder b(h);
    const std::string long_text(300, 'q');  // beyond the string record's inline bytes
    for (const std::string &text : {std::string("t"), std::string("../some/target"), long_text}) {
        SCOPED_TRACE(text.size());
        const tbs_dbid_t s = b.slink(text.c_str());
        const int32_t len = int32_t(text.size());
        std::string buf(text.size() + 8, 'x');
        EXPECT_EQ(db_slink_get_text(h, s, len + 1, buf.data()), 0);
        EXPECT_EQ(std::string(buf.c_str()), text);
        EXPECT_EQ(buf[text.size() + 1], 'x');
        std::string untouched(text.size() + 8, 'x');
        std::string err;
        for (int32_t size : {len, int32_t(0), int32_t(-1)}) {
            EXPECT_EQ(run_err([&] { return db_slink_get_text(h, s, size, untouched.data()); }, &err), 1);
            EXPECT_EQ(err, "");
            EXPECT_EQ(untouched, std::string(text.size() + 8, 'x'));
        }
        EXPECT_EQ(h->trans_kind, 1);  // the implicit read stays open
        EXPECT_EQ(db_end_trans(h), 0);
    }
}

TYPED_TEST(SlinkApi, AnEmptyTextReadsAsEmpty) {
    db_handle_t *h = this->h();
    db_test::vob_builder b(h);
    const tbs_dbid_t never_set = b.slink(nullptr), set_empty = b.slink("");
    for (tbs_dbid_t s : {never_set, set_empty}) {
        char buf[4] = {'x', 'x', 'x', 'x'};
        EXPECT_EQ(db_slink_get_text(h, s, 1, buf), 0);
        EXPECT_EQ(buf[0], 0);
        EXPECT_EQ(buf[1], 'x');
    }
    EXPECT_EQ(db_end_trans(h), 0);
}

// Replacing a text drops the old text's string; the table prints every
// string once with its id.
TYPED_TEST(SlinkApi, ReplacedTextsLeaveOnlyTheNewString) {
    db_handle_t *h = this->h();
    db_test::vob_builder b(h);
    const tbs_dbid_t s = b.slink("first-target");
    const std::string before = this->table();
    ASSERT_EQ(db_end_trans(h), 0);
    EXPECT_NE(before.find(", string == 'first-target'\n"), std::string::npos) << before;
    ASSERT_EQ(db_start_trans(h, 2, 1), 0);
    EXPECT_EQ(db_slink_set_text(h, s, "second-target"), 0);
    EXPECT_EQ(db_end_trans(h), 0);
    db_status_t r = -1;
    const std::string after = this->table(&r);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(this->lines(after), this->lines(before)) << after;
    EXPECT_EQ(after.find("first-target"), std::string::npos) << after;
    EXPECT_NE(after.find(", string == 'second-target'\n"), std::string::npos) << after;
    // Each line: "String strid == <decimal id>, string == '<text>'".
    size_t line = after.find("String strid == ");
    ASSERT_EQ(line, 0u) << after;
    char *end = nullptr;
    unsigned long long id = std::strtoull(after.c_str() + 16, &end, 10);
    EXPECT_GT(id, 0u);
    EXPECT_EQ(std::string(end, 13), ", string == '");
    EXPECT_EQ(db_end_trans(h), 0);
    char buf[32];
    EXPECT_EQ(db_slink_get_text(h, s, sizeof buf, buf), 0);
    EXPECT_STREQ(buf, "second-target");
    EXPECT_EQ(db_end_trans(h), 0);
}

TYPED_TEST(SlinkApi, AnEmptyStringTableGives2AndPrintsNothing) {
    db_status_t r = -1;
    const std::string out = this->table(&r);
    if (!out.empty()) GTEST_SKIP() << "a new database holds strings";
    EXPECT_EQ(r, 2);
    EXPECT_EQ(db_end_trans(this->h()), 0);
}

// Unknown links give 8; a null text is refused before anything changes.
TYPED_TEST(SlinkApi, UnknownLinksAndNullTexts) {
    db_handle_t *h = this->h();
    db_test::vob_builder b(h);
    const tbs_dbid_t s = b.slink("kept");
    char buf[8];
    std::string err;
    EXPECT_EQ(run_err([&] { return db_slink_get_text(h, 424242, 8, buf); }, &err), 8);
    EXPECT_EQ(err, "");
    EXPECT_EQ(db_end_trans(h), 0);
    ASSERT_EQ(db_start_trans(h, 2, 1), 0);
    EXPECT_EQ(run_err([&] { return db_slink_set_text(h, 424242, "x"); }, &err), 8);
    EXPECT_EQ(run_err([&] { return db_slink_set_text(h, s, nullptr); }, &err), 1);
    EXPECT_NE(err.find("Internal error in \"lib\\db\\db3\""), std::string::npos) << err;
    EXPECT_EQ(run_err([&] { return db_slink_get_text(h, s, 8, nullptr); }, &err), 1);
    EXPECT_NE(err.find("Internal error in \"lib\\db\\db3\""), std::string::npos) << err;
    EXPECT_EQ(db_end_trans(h), 1);  // the refused update is not committed
    EXPECT_EQ(db_slink_get_text(h, s, 8, buf), 0);
    EXPECT_STREQ(buf, "kept");
    EXPECT_EQ(db_end_trans(h), 0);
}

}  // namespace

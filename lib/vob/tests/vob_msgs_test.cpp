// The "vob" catalogue: identity, the ids with their gaps, the texts'
// newlines, and a translation found by id in a fresh process.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/ks/imsg.h"
#include "lib/ks/tests/support/cat_writer.h"
#include "lib/vob/handle/ob_frame.h"
#include "tests/common/temp_dir.h"

namespace {

// The ids 1 to 282 that name no message.
std::vector<int> expected_ids() {
    const std::pair<int, int> gaps[] = {{13, 13},   {15, 15},   {19, 19},   {37, 37},  {40, 40},
                                        {43, 43},   {69, 69},   {74, 77},   {82, 82},  {94, 96},
                                        {98, 99},   {114, 204}, {211, 215}, {217, 218}, {220, 220},
                                        {222, 222}, {226, 264}, {266, 268}};
    std::vector<int> ids;
    for (int id = 1; id <= 282; ++id) {
        bool gap = false;
        for (auto [a, b] : gaps) gap |= id >= a && id <= b;
        if (!gap) ids.push_back(id);
    }
    return ids;
}

std::string text_of(int index, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, index);
    imsg_vsnprintf(buf, sizeof buf, _vob_vob_msg_table_adr(), index, ap);
    va_end(ap);
    return buf;
}

TEST(VobCatalogue, IdentityIdsAndNewlines) {
    const imsg_msg_table_t *t = _vob_vob_msg_table_adr();
    EXPECT_STREQ(t->library, "vob_lib");
    EXPECT_STREQ(t->subsystem, "vob");
    EXPECT_EQ(t->set, 29);
    ASSERT_EQ(t->count, 123);
    std::vector<int> ids = expected_ids();
    ASSERT_EQ(ids.size(), 123u);
    for (int i = 0; i < t->count; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(t->ids[i], ids[i]);
        size_t n = std::strlen(t->formats[i]);
        ASSERT_GT(n, 0u);
        EXPECT_EQ(t->formats[i][n - 1] == '\n', i != 101);
        int lines = 0;
        for (const char *p = t->formats[i]; *p; ++p) lines += *p == '\n';
        EXPECT_EQ(lines, i == 65 ? 2 : i == 101 ? 0 : 1);
    }
    // The frame's and the callers' texts at their indexes.
    struct {
        int index;
        const char *text;
    } anchors[] = {{0, "Operation \"%s\" not supported for object of type \"%s\".\n"},
                   {2, "%s called\n"},
                   {4, "Handling signal at \"%s\":%d.\n"},
                   {67, "Additional information may be available in the admin server log on host \"%s\".\n"},
                   {68, "Unable to verify vob storage path \"%s\" on host \"%s\": %s.\n"},
                   {69, "Unable to verify vob storage path \"%s\" on local host: %s.\n"},
                   {101, "(dbid:%lu)"},
                   {113, "Unable to continue list operation due to missing data. Please try again.\n"},
                   {122, "No permission to resolve: \"%s\".\n"}};
    for (const auto &a : anchors) EXPECT_STREQ(t->formats[a.index], a.text) << a.index;
    EXPECT_EQ(text_of(101, 7ul), "(dbid:7)");
    EXPECT_EQ(text_of(65, 4ul, 3ul),
              "Nonsequential oplog ids detected: expected this oplog id to be 4.\n"
              "The previous oplog id from the replica is 3.\n");
}

// A catalogue of set 29 replacing id 80 (index 68) changes that index
// only; index 80 (id 93) keeps its text.  Runs in a fresh process, where
// the library's catalogue is not open yet.
TEST(VobCatalogue, TranslationIsFoundByIdNotIndex) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    orvo_test::temp_dir dir("vobmsgs_");
    const imsg_msg_table_t *t = _vob_vob_msg_table_adr();
    ASSERT_EQ(t->ids[68], 80);
    cat_write_file(dir.path() + "/vob_lib.cat", cat_write({{29, {{80, "Pfad %s %s %s\n"}}}}));
    std::string nlspath = dir.path() + "/%N.cat";
    EXPECT_EXIT(
        {
            setenv("NLSPATH", nlspath.c_str(), 1);
            bool ok = text_of(68, "a", "b", "c") == "Pfad a b c\n" &&
                      text_of(80, 5) == "Unknown VOB type: 5.\n" &&
                      text_of(67, "h") ==
                          "Additional information may be available in the admin server log on host \"h\".\n" &&
                      text_of(69, "p", "s") == "Unable to verify vob storage path \"p\" on local host: s.\n";
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace

// The stubs of stubs.tab: each answers its row's value and logs basic-types
// message 35 once (quiet rows: nothing); every function the library's
// headers declare is defined (this program takes each one's address); the
// list holds a row for each row of the table (none when every module is
// built).
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "lib/ks/imsg.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/vob_stubs_list.h"

using namespace vob_test;

namespace {

std::string tbs_msg_35() {
    char buf[512];
    imsg_snprintf(buf, sizeof buf, _tbs_cmsg_tbs_msg_table_adr(), 35);
    return buf;
}

// The rows of the table: lines that are neither blank nor comments.
size_t table_rows() {
    std::ifstream in(VOB_STUBS_TAB);
    EXPECT_TRUE(in.good()) << VOB_STUBS_TAB;
    size_t n = 0;
    for (std::string line; std::getline(in, line);) {
        std::string word;
        if (std::istringstream(line) >> word && word[0] != '#') ++n;
    }
    return n;
}

size_t occurrences(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(VobStubs, EachAnswersItsValueAndLogsMessage35OnceUnlessQuiet) {
    host();
    take_error_log();
    const std::string m35 = tbs_msg_35();
    ASSERT_FALSE(m35.empty());
    ASSERT_EQ(std::size(vob_stubs::rows), table_rows());
    for (const vob_stubs::stub_row &r : vob_stubs::rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.call(), r.answer);
        const std::string log = take_error_log();
        EXPECT_EQ(occurrences(log, m35), r.quiet ? 0u : 1u) << log;
        // The internal error names the stub's row of the table.
        if (!r.quiet) {
            EXPECT_NE(log.find("stubs.tab"), std::string::npos) << log;
        }
    }
}

TEST(VobStubs, EveryDeclaredFunctionIsDefinedOnce) {
    std::set<std::string> names;
    for (const vob_stubs::declared_fn &d : vob_stubs::declared) {
        EXPECT_NE(d.address, nullptr) << d.name;
        EXPECT_TRUE(names.insert(d.name).second) << d.name;
    }
    // Every stub is among the declared functions.
    for (const vob_stubs::stub_row &r : vob_stubs::rows) EXPECT_EQ(names.count(r.name), 1u) << r.name;
}

}  // namespace

// dbinspect's command line, set-up, file selection, summary and progress.
#include <gtest/gtest.h>

#include "dbutil/tests/support/dbi_fixture.h"

namespace {

class DbinspectOptionsTest : public DbiTest {};

TEST_F(DbinspectOptionsTest, CleanDatabaseWithEveryCheck) {
    dbi_result r = run({"-a", "-k", "-c"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("\n0 errors were encountered in 0 records/nodes\n"), std::string::npos) << r.out;
    EXPECT_EQ(engine_tree_check(), "");
    std::cerr << r.out << "\n---\n" << r.err;
}

}  // namespace

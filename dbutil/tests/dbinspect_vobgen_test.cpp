// dbinspect on a VOB database that vobgen made (schema 80, the 64-bit
// layout): clean, and with the system record's lock bit set.
#include <gtest/gtest.h>

#include <fstream>

#include "dbutil/tests/support/dbi_fixture.h"

namespace {

class DbinspectVobgenTest : public DbiTest {};

TEST_F(DbinspectVobgenTest, VobDatabaseCleanThenDamaged) {
    if (dbe_lay::addr_bytes != 8) GTEST_SKIP() << "vobgen makes 64-bit databases";
    std::string db = make_vobgen_db();
    dbi_result r = run_unnamed({"-a", "-k", db + "/vob_db"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("\n0 errors were encountered in 0 records/nodes\n"), std::string::npos);
    // The system record (slot 1 of the first data file) with its lock bit.
    std::ifstream in(db + "/vob_db.dbd", std::ios::binary);
    uint8_t h[8];
    in.read(reinterpret_cast<char *>(h), 8);
    int page = h[6] | h[7] << 8;
    std::vector<uint8_t> d1 = bytes("vob/db/vob_db.d01");
    ASSERT_GT(d1.size(), size_t(page + 6));
    put16("vob/db/vob_db.d01", page + 4, (d1[size_t(page + 4)] | d1[size_t(page + 5)] << 8) | 0x4000);
    r = run_unnamed({"-a", "-k", db + "/vob_db"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("\nProblems at record 1:\n  * record's lock bit is set\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n1 error was encountered in 1 record/node\n"), std::string::npos);
}

}  // namespace

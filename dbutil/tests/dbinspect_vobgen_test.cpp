// dbinspect on a VOB database that vobgen made (schema 80, the 64-bit
// layout): clean, and with the system record's lock bit set.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "dbutil/tests/support/dbi_fixture.h"
#include "tests/common/run_cmd.h"
#include "tests/common/vob_storage.h"
#include "tests/common/warden_proc.h"

namespace {

class DbinspectVobgenTest : public DbiTest {};

TEST_F(DbinspectVobgenTest, VobDatabaseCleanThenDamaged) {
    if (dbe_lay::addr_bytes != 8) GTEST_SKIP() << "vobgen makes 64-bit databases";
    std::string bin = ORVO_VOBGEN;
    bin.resize(bin.rfind('/') + 1);
    std::string host = dir_ + "/host", home = dir_ + "/home";
    ASSERT_EQ(::mkdir(host.c_str(), 0700), 0);
    ASSERT_EQ(::system(("mkdir -p " + host + "/var/log " + home + "/bin").c_str()), 0);
    for (const char *d : {"vob_db_80.dbd", "vob_db_54.dbd"})
        ASSERT_EQ(::symlink((bin + d).c_str(), (home + "/bin/" + d).c_str()), 0);
    setenv("ORVO_HOST_ROOT", host.c_str(), 1);
    setenv("DBUSERID", "run", 1);
    for (const std::string &set : std::vector<std::string>{"HostData " + host, "ProductHome " + home, "OrvoRegy localhost"})
        ASSERT_EQ(::system((std::string(ORVO_HOSTPARAM) + " " + set + " >/dev/null").c_str()), 0) << set;
    warden_proc w;
    ASSERT_TRUE(w.start("warden"));
    std::string db = orvo_test::make_storage_dir(dir_ + "/vob", "11111111-2222-3333-4444-555555555555");
    ASSERT_EQ(::system((std::string(ORVO_VOBGEN) + " -schema 80 -level 6 -elements 20 " + db + " >" + dir_ +
                        "/vobgen.log 2>&1")
                           .c_str()),
              0);
    w.stop();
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
    unsetenv("ORVO_HOST_ROOT");
    unsetenv("DBUSERID");
}

}  // namespace

// dbinspect on hostile files: cycles in the key tree and in a set whose
// owner claims 2^31 - 1 members, nodes of under four slots, a header the
// engine refuses.  Every run ends in bounded time with its reports.
#include <gtest/gtest.h>

#include "dbutil/tests/support/dbi_fixture.h"
#include "lib/db/engine/dbe_dict.h"
#include "lib/db/engine/dbe_dictgen.h"
#include "lib/db/engine/dbe_filelayout.h"
#include "lib/db/engine/dbe_single_user.h"
#include "lib/db/engine/dbe_slots.h"

namespace {

constexpr int LINK = dbe_lay::link_bytes;

class DbinspectHostileTest : public DbiTest {};

TEST_F(DbinspectHostileTest, CyclicKeyTree) {
    // A leaf's first child to itself.
    put_word("t.k01", entry_offset(2, 0), 2);
    dbi_result r = run({"-a", "-k"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("Problems at node 2:\n  * node is the child of more than one parent\n"
                         "  * slot 0: b-tree traceback at level=3\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Last db_status = -910"), std::string::npos);
    // Read in number order the cycle is no path at all.
    r = run({"-a"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("child pointers at this node are not either all null or all non-null"), std::string::npos);
    // An inner node's last child back to the root.
    TearDown();
    SetUp();
    put_word("t.k01", entry_offset(8, 3), 1);
    r = run({"-k"});
    EXPECT_NE(r.out.find("Problems at node 1:\n  * node is the child of more than one parent\n"), std::string::npos)
        << r.out;
}

TEST_F(DbinspectHostileTest, SetClaimingTwoToThe31MinusOneMembers) {
    int64_t owner = slot_offset(dept1) + dept_staff;
    put_word("t.d01", owner, 0x7FFFFFFF);
    // emp 2 leads back to emp 1: the chain never reaches the last member.
    put_word("t.d01", slot_offset(emp[1]) + emp_staff + 2 * A, addr(emp[0]));
    dbi_result r = run({"-s"});
    EXPECT_EQ(r.code, 1);
    // Bounded by the data file's 14 slots.
    std::string b = block_at(r.out, "Problems at record 2:\n");
    EXPECT_NE(b.find("set has more members than it should; terminating scan at:\n"), std::string::npos) << b;
    EXPECT_NE(b.find("incorrect member-count:  owner's-count=2147483647  actual=15\n"), std::string::npos) << b;
}

TEST_F(DbinspectHostileTest, NodesOfThreeSlots) {
    dbd_schema s;
    std::string err;
    ASSERT_TRUE(dbd_parse_text("file n.d01 d 512 4 100\nfile n.k01 k 512 3 40\nrecord sys n.d01 20 12 system\n"
                               "record r n.d01 20 12\nfield x l 4 12 key=u:n.k01\n",
                               s, &err))
        << err;
    ASSERT_EQ(dbd_write_file(s, path("n.dbd"), &err), 0) << err;
    std::string n = dir_ + "/n";
    ASSERT_EQ(d_open_db(n.c_str(), "o"), 0);
    ASSERT_EQ(d_init_database(nullptr, 0), 0);
    for (int32_t x = 0; x < 40; ++x) {
        int32_t data[2] = {x, 0};
        ASSERT_EQ(d_create_record(10001, data, nullptr, 0), 0);
    }
    ASSERT_EQ(d_close_db(), 0);
    dbi_result r = run_unnamed({"-a", "-k", n});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("0 errors were encountered"), std::string::npos);
    // A leaf pointing at itself: found, not followed for ever.
    std::vector<uint8_t> k = bytes("n.k01");
    int64_t leaf = -1;
    for (int64_t node = 2; node * kKeyPage < int64_t(k.size()) && leaf < 0; ++node)
        if (le_get_i16(k.data() + node * kKeyPage + 4) > 0 && lay_get_link<dbe_lay>(k.data() + node * kKeyPage + 6) == -1)
            leaf = node;
    ASSERT_GT(leaf, 0);
    put_word("n.k01", leaf * kKeyPage + 6, leaf);
    r = run_unnamed({"-k", n});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("node is the child of more than one parent"), std::string::npos) << r.out;
}

// A dictionary whose field lies past its record is the engine's dictionary
// error and fails the run, but does not refuse the open: the files the
// field describes are not checked, the other files are.
TEST_F(DbinspectHostileTest, FieldPastItsRecordIsReportedAndTheOtherFilesChecked) {
    const std::vector<uint8_t> dbd = bytes("t.dbd");
    ASSERT_GT(dbd.size(), size_t(DBD_HEADER_BYTES));
    const int files = le_get_i16(dbd.data() + 8), records = le_get_i16(dbd.data() + 10),
              fields = le_get_i16(dbd.data() + 12);
    const int64_t first = DBD_HEADER_BYTES + int64_t(files) * DBD_FILE_ROW + int64_t(records) * DBD_RECORD_ROW;
    // dept's id: the key of t.k02.
    int id = -1;
    for (int i = 0; i < fields && id < 0; ++i) {
        const uint8_t *f = dbd.data() + first + 20 * i;
        if (f[0] != 'n' && le_get_i16(f + 10) == 2) id = i;
    }
    ASSERT_GE(id, 0);
    put16("t.dbd", first + 20 * id + 14, 0x7000);  // its offset, past the record
    dbi_result r = run({"-a", "-k"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("*** KESTRLDB database error -21 - "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("t.dbd: field " + std::to_string(id) + ": outside its record's data\n"), std::string::npos)
        << r.out;
    for (const char *f : {"t.d01", "t.k02"})
        EXPECT_NE(r.out.find(std::string(f) + " is not checked: its dictionary entries are damaged\n"), std::string::npos)
            << f << "\n" << r.out;
    EXPECT_NE(r.out.find("Processing key file: t.k01(1)"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Processing data file"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Database consistency check completed\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("1 error was encountered in 0 records/nodes\n"), std::string::npos) << r.out;
}

// A header the engine will not load (slots past the file's end) is that
// file's report; the other files are still checked.
TEST_F(DbinspectHostileTest, RefusedHeaderIsTheFilesReport) {
    put_word("t.k02", dbe_lay::hdr_next, 1000);
    dbi_result r = run({"-a", "-k"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("Processing key file: t.k02(2), total of 0 nodes\n\nProblems at node 0:\n"
                         "  * unexpected error in dio_get of page=0\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Processing data file: t.d01(0), total of 14 records"), std::string::npos);
    EXPECT_NE(r.out.find("Database consistency check completed"), std::string::npos);
    (void)LINK;
}

}  // namespace

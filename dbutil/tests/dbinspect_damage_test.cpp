// The damage table: the fixture database with one byte edit per row, each
// row's options, the exact lines reported under its record or node, the
// summary and the exit status; the files are byte-identical afterwards.
// Both address widths run the same rows (offsets from the build's layout).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>

#include "dbutil/tests/support/dbi_fixture.h"
#include "lib/db/engine/dbe_fileio.h"

namespace {

// Width in bytes of a link as this build's layout stores it. It sizes the member count that opens
// an owner block and the child pointer that opens a key-node entry, so offsets past either one add
// LINK instead of a fixed number.
constexpr int LINK = dbe_lay::link_bytes;

// One damage and the report it must produce. The class named in the edit parameter is declared by
// that mention and defined further down, so a row's function can take the fixture by reference and
// use its offset helpers.
struct damage_row {
    const char *name;
    // Command-line options for the run. An empty list runs the default checks, which is enough for
    // rows such as the lock bit or the delete chains; set, key and tree checks need their own
    // option.
    std::vector<std::string> options;
    // Applied to a freshly built database just before the run. It may write to the files or
    // install a read fault.
    std::function<void(class DbinspectDamageTest &)> edit;
    // Completes the heading "Problems at <at>:", so it must match the report's wording and number
    // exactly.
    std::string at;        // "record 4" / "node 2"
    // Compared for equality, so extra complaints under the same heading fail the row too. Row 34
    // shows how far the compared text can reach: it includes the heading and the lines for node 3.
    std::string lines;     // the lines under "Problems at <at>:"
    // Looked up anywhere in the output. It counts the whole run, so it can exceed what the lines
    // above show: row 20 lists one problem at record 4 while the run reports 6 errors in 5
    // records.
    std::string summary;   // the count line
    // True demands a complaint from the engine's check. False demands nothing: the engine is then
    // not asked, so false does not say that it would accept the tree.
    bool tree_fault;       // the engine's tree check also objects
};

// Turns record and node numbers into byte offsets, so that a row can name the field it damages.
// The offsets are built from the layout's widths, which lets the same rows serve both address
// sizes.
class DbinspectDamageTest : public DbiTest {
public:
    // Pointer blocks and fields.
    int64_t slot(int64_t s) const { return slot_offset(s); }
    // Start of the dept's owner block for the staff set. The block holds the member count (LINK
    // bytes), the first and last pointers (A bytes each), then the set's timestamp, which row 5
    // reaches at last_of + A.
    int64_t staff_owner(int64_t dept) const { return slot(dept) + dept_staff; }
    int64_t first_of(int64_t dept) const { return staff_owner(dept) + LINK; }
    int64_t last_of(int64_t dept) const { return staff_owner(dept) + LINK + A; }
    // The three pointers lie side by side, so which scales by the address width: with A = 8, the
    // next pointer (which = 2) is 16 bytes past the start of the emp's member block.
    int64_t member(int64_t e, int which) const { return slot(e) + emp_staff + which * A; }  // 0 owner 1 prev 2 next
    // Offset of the record address that ends entry i of node n. A child pointer, a 2-byte key
    // prefix and len bytes of key data come first; for a 12-byte name with LINK = 8 that is 8 + 2
    // + 12 = 22 bytes into the entry. A wrong len would damage the key data or run past the
    // address.
    int64_t record_of(int64_t n, int i, int len) const { return entry_offset(n, i) + LINK + 2 + len; }
    // Writes to the data file only; key-file edits call put_word with their own file name. Record
    // pointers must be passed through addr(), whereas delete-chain links are bare record numbers,
    // as rows 45, 47 and 51 write them.
    void set_word(int64_t off, int64_t v) { put_word("t.d01", off, v); }
};

std::map<std::string, std::map<std::string, std::string>> g_actual;

// A bad page of file (a name in the test directory) fails every read of
// that file that covers it: one page or a run of them.
bool covers(int fd, int64_t off, size_t n, const char *file, int64_t page) {
    // The fault hook is given a descriptor, not a name, so the name is recovered from the
    // descriptor's link under /proc, which ties this helper to Linux.
    char link[64], path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    // readlink does not terminate its result; the byte held back here leaves room for the zero
    // written below.
    const ssize_t len = readlink(link, path, sizeof path - 1);
    // A descriptor that cannot be resolved counts as not covered, so its read goes ahead normally.
    if (len <= 0) return false;
    path[len] = 0;
    // Dropping the directory lets a row give just "t.d01", wherever the test directory lies.
    const std::string name = std::filesystem::path(path).filename().string();
    // page is a byte offset, not a page number, and the range is half open. A read of 1024 bytes
    // at offset 1024 covers a page starting at 1024 or 1536, but not one at 2048.
    return name == file && off <= page && page < off + int64_t(n);
}

// Declared early because the tests and row() use the table, which is defined at the end, once the
// fixture class is complete.
const std::vector<damage_row> &rows();

// Runs the whole table inside one test. Each row rebuilds the database, edits it, snapshots the
// files, runs the inspector, and then compares files, report and exit status. The expectations do
// not abort, so one bad row leaves the others to run.
TEST_F(DbinspectDamageTest, EachDamageIsReportedWhereItLies) {
    for (const damage_row &r : rows()) {
        SCOPED_TRACE(r.name);
        // gtest sets the fixture up once per test, not once per row. Without this rebuild, each
        // row's damage would pile up on that of the rows before it and the error totals would no
        // longer match.
        TearDown();
        SetUp();
        r.edit(*this);
        std::map<std::string, std::vector<uint8_t>> before;
        // Taken after the edit, so the comparison below asks whether the inspector left the
        // damaged files alone, not whether they equal the undamaged ones.
        for (const char *f : {"t.dbd", "t.d01", "t.k01", "t.k02"}) before[f] = bytes(f);
        dbi_result out = run(r.options);
        for (const auto &[f, b] : before) EXPECT_EQ(bytes(f), b) << f << " changed";
        std::string block = block_at(out.out, "Problems at " + r.at + ":\n");
        std::string head = "Problems at " + r.at + ":\n";
        // substr throws when its start lies past the end of the string. Clamping to the block's
        // size turns a missing block into an empty string, which then fails the comparison with
        // the full output printed.
        std::string got = block.substr(std::min(block.size(), head.size()));
        EXPECT_EQ(got, r.lines) << out.out;
        EXPECT_NE(out.out.find(r.summary), std::string::npos) << out.out;
        // Every row damages something, so a run that finds its problems and still exits with 0 is
        // a failure.
        EXPECT_EQ(out.code, 1);
        if (r.tree_fault) {
            // The engine's check answers with text, and an empty string means that it had no
            // objection.
            EXPECT_NE(engine_tree_check(), "");
        }
        // Rows 53 and 54 install a read fault that would otherwise stay in force for the rows
        // after them. For the other rows this clears nothing. Both of those rows have tree_fault
        // false, so the engine's check above does not run under a fault.
        dbe_fio_set_read_fault(nullptr);
    }
}

// Finds a row by its full name, number included, so renaming a row means changing the tests that
// ask for it. The reference stays valid because the table is static.
const damage_row &row(const std::string &name) {
    for (const damage_row &r : rows())
        if (r.name == name) return r;
    // A mistyped name ends the test with an exception instead of quietly testing the wrong damage.
    throw std::runtime_error("no row " + name);
}

// Counts occurrences by restarting the search one character after each hit, so overlapping matches
// count too: "aa" is found twice in "aaa".
size_t count_of(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Reports that only some options make, and reports made once.
TEST_F(DbinspectDamageTest, OptionsDecideWhatIsReported) {
    // Each case names a row for its edit, a set of options that must keep the text out of the
    // report, and a set that must produce it exactly once. The pairs also pin what -a stands for:
    // it brings in the -dk check, but not the -k tree check.
    struct { const char *row; std::vector<std::string> without, with; const char *text; } cases[] = {
        {"27 missing key", {"-s", "-kd", "-ts", "-k"}, {"-dk"}, "has a missing key"},
        {"27 missing key", {"-s", "-kd", "-ts", "-k"}, {"-a"}, "has a missing key"},
        {"35 data differs", {"-dk", "-k"}, {"-kd"}, "data does not match"},
        {"43 stranded", {"-a"}, {"-a", "-k"}, "not referenced by either"},
        {"38 leaf level", {"-a"}, {"-k"}, "not all at the same b-tree level"},
        {"12 17 four of three", {"-dk", "-kd", "-ts", "-k"}, {"-s"}, "more members than it should"},
        {"4 record stamp", {"-s", "-dk", "-kd", "-k"}, {"-ts"}, "timestamp(s) are invalid"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.row);
        TearDown();
        SetUp();
        row(c.row).edit(*this);
        // Both runs read the same damaged files, which works because the inspector does not change
        // them.
        dbi_result off = run(c.without), on = run(c.with);
        EXPECT_EQ(count_of(off.out, c.text), 0u) << off.out;
        // Exactly one, not at least one: a damage that several checks come across must still be
        // reported a single time.
        EXPECT_EQ(count_of(on.out, c.text), 1u) << on.out;
    }
    // Without -k the stranded node is a deleted node off the chain.
    TearDown();
    SetUp();
    // The row is meant for -k, but only its edit is used here; the expected text for a run without
    // options is given below.
    row("43 stranded").edit(*this);
    EXPECT_EQ(block_at(run({}).out, "Problems at node 12:\n"),
              "Problems at node 12:\n  * node is deleted, but is not on delete chain\n");
}

// On a 64-bit database a delete-chain pointer and an owner's member count
// of 2^32 + 3 are reported whole, not as their low 32 bits.
TEST_F(DbinspectDamageTest, SixtyFourBitNumbersPrintWhole) {
    if (LINK != 8) GTEST_SKIP() << "32-bit pointers and counts";
    // This is 4294967299, whose low 32 bits are 3. The value is telling because 3 is also dept1's
    // true member count: a count cut to 32 bits would look correct and no error would be reported.
    const int64_t wide = (int64_t(1) << 32) + 3;
    auto le64 = [](int64_t v) {
        std::vector<uint8_t> b(8);
        // Least significant byte first, giving 03 00 00 00 01 00 00 00 for the value above. The
        // cast to unsigned keeps the shift free of sign effects.
        for (int i = 0; i < 8; ++i) b[size_t(i)] = uint8_t(uint64_t(v) >> (8 * i));
        return b;
    };
    const struct {
        const char *what;
        std::vector<std::string> options;
        // Byte offset in t.d01 where the eight bytes go. For the deleted record it is slot + 2,
        // just past the 2-byte record id, where a deleted record keeps its chain link.
        int64_t offset;
        std::string at, lines;
    } cases[] = {
        {"a delete chain's next pointer", {}, slot(deleted) + 2, "record 14",
         "  * delete chain's next-pointer=4294967299 is out of range\n"},
        {"an owner's member count", {"-s"}, staff_owner(dept1), "record 2",
         "  * set staff(1) error:\n"
         "    incorrect member-count:  owner's-count=4294967299  actual=3\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        put("t.d01", c.offset, le64(wide));
        const dbi_result r = run(c.options);
        EXPECT_EQ(r.code, 1);
        // Used both to find the block and as the start of the expected text, so here heading and
        // lines are compared together.
        const std::string head = "Problems at " + c.at + ":\n";
        EXPECT_EQ(block_at(r.out, head), head + c.lines) << r.out;
    }
}

TEST_F(DbinspectDamageTest, WalksGoOnPastWhatTheyReport) {
    // A deleted member, then a wrong previous pointer after it: both found.
    put16("t.d01", slot(emp[1]), ~2);
    // Record 6 now names record 4 as its previous member, where 5 is correct. The expected text
    // gives 5 as the last good member, so a deleted member is reported but still serves as the
    // link the next one is checked against.
    set_word(member(emp[2], 1), addr(emp[0]));
    dbi_result r = run({"-s"});
    std::string b = block_at(r.out, "Problems at record 2:\n");
    EXPECT_NE(b.find("member record is deleted:\n    member-dba=[0:5]"), std::string::npos) << b;
    EXPECT_NE(b.find("does not point to previous member:\n    member-dba=[0:6]\n    (last good member-dba=[0:5])"),
              std::string::npos) << b;
    // A loop in the delete chain is reported once.
    TearDown();
    SetUp();
    row("51 record chain loop").edit(*this);
    // Record 14 links to itself, so a walk without loop detection would not end. Both option sets
    // are on, to show that the additional checks do not repeat the report.
    EXPECT_EQ(count_of(run({"-a", "-k"}).out, "loop in delete chain"), 1u);
}

TEST_F(DbinspectDamageTest, TwoParentsEndTheRunWithATracebackPerLevel) {
    // Node 8's first child is redirected to node 4, which already hangs elsewhere in the tree, so
    // the walk reaches node 4 a second time.
    row("44 40 two parents").edit(*this);
    dbi_result r = run({"-k"});
    EXPECT_EQ(r.code, 1);
    // The three headings are expected in the order the walk unwinds: the faulty node, then its
    // parent node 8 at level 2, then the root, node 1, at level 1.
    size_t at44 = r.out.find("Problems at node 4:\n  * node is the child of more than one parent\n");
    size_t at8 = r.out.find("Problems at node 8:\n  * slot 0: b-tree traceback at level=2\n");
    size_t at1 = r.out.find("Problems at node 1:\n  * slot 1: b-tree traceback at level=1\n");
    // Ends the test at once if the first heading is missing, since the order checks below are
    // relative to its position.
    ASSERT_NE(at44, std::string::npos) << r.out;
    EXPECT_LT(at44, at8);
    EXPECT_LT(at8, at1) << r.out;
    EXPECT_NE(r.out.find("prematurely terminated\n   Last db_status = -910\n"), std::string::npos);
    // The data file is not reached.
    EXPECT_EQ(r.out.find("Processing data file"), std::string::npos);
}

TEST_F(DbinspectDamageTest, UnorderedKeysEndTheRunUnderTraceback) {
    row("41 unordered").edit(*this);
    // The same damage is run twice: -k alone reports the disorder and completes, while adding -t
    // stops the run there. Each traceback line counts as an error, so the total rises from row
    // 41's 1 to 3: one for the disorder and one for each of two ancestors.
    dbi_result plain = run({"-k"}), traced = run({"-k", "-t"});
    EXPECT_NE(plain.out.find("Database consistency check completed"), std::string::npos);
    // The disorder, then the traceback up to the root, then the end.
    EXPECT_NE(traced.out.find("Problems at node 2:\n  * slot 1: b-tree is unordered; b-tree level=3\n\n"
                              "Problems at node 7:\n  * slot 0: b-tree traceback at level=2\n\n"
                              "Problems at node 1:\n  * slot 0: b-tree traceback at level=1\n\n"
                              "\nDatabase consistency check prematurely terminated\n   Last db_status = -910\n\n"
                              "\n3 errors were encountered in 3 records/nodes\n"),
              std::string::npos)
        << traced.out;
    EXPECT_EQ(traced.code, 1);
}

// Built on the first call and kept for the rest of the program, so references to rows stay valid.
// The edits capture nothing; each works on the fixture passed to it.
const std::vector<damage_row> &rows() {
    using T = DbinspectDamageTest;
    // Records 4, 5 and 6 are the staff of dept1, which is record 2, and 14 is the deleted record
    // on the delete chain. A deleted record stores the complement of its type, hence the ~2 in
    // rows that delete an emp.
    static const std::vector<damage_row> table = {
        {"1 lock bit", {}, [](T &t) { t.put16("t.d01", t.slot(t.emp[0]), 0x4000 | 2); }, "record 4",
         "  * record's lock bit is set\n",
         "1 error was encountered in 1 record/node", false},
        {"2 record id", {}, [](T &t) { t.put16("t.d01", t.slot(t.emp[0]), 7); }, "record 4",
         "  * record's id-number=7 is out of range or inappropriate for its file\n",
         "1 error was encountered in 1 record/node", false},
        {"3 own address", {}, [](T &t) { t.set_word(t.slot(t.emp[0]) + 2, t.addr(t.emp[1])); }, "record 4",
         "  * record's dba is inconsistent: [0:5]\n",
         "1 error was encountered in 1 record/node", false},
        {"4 record stamp", {"-ts"}, [](T &t) { t.put32("t.d01", t.slot(t.dept1) + T::H, 5); }, "record 2",
         "  * record's timestamp(s) are invalid\n",
         "1 error was encountered in 1 record/node", false},
        {"5 set stamp", {"-ts"}, [](T &t) { t.put32("t.d01", t.last_of(t.dept1) + T::A, 5); }, "record 2",
         "  * set staff(1) error:\n"
         "    set's timestamp is invalid\n",
         "1 error was encountered in 1 record/node", false},
        {"6 first pointer", {"-s"}, [](T &t) { t.set_word(t.first_of(t.dept1), t.addr(99)); }, "record 2",
         "  * set staff(1) error:\n"
         "    invalid first-pointer:\n"
         "    pointer-dba=[0:99]\n",
         "2 errors were encountered in 2 records/nodes", false},
        {"7 last pointer", {"-s"}, [](T &t) { t.set_word(t.last_of(t.dept1), t.addr(99)); }, "record 2",
         "  * set staff(1) error:\n"
         "    invalid last-pointer:\n"
         "    pointer-dba=[0:99]\n",
         "2 errors were encountered in 2 records/nodes", false},
        {"8 next pointer", {"-s"}, [](T &t) { t.set_word(t.member(t.emp[0], 2), t.addr(99)); }, "record 2",
         "  * set staff(1) error:\n"
         "    member's next-pointer is invalid:\n"
         "    pointer-dba=[0:99]\n"
         "    (last good member-dba=[0:4])\n"
         "  * set staff(1) error:\n"
         "    incorrect member-count:  owner's-count=3  actual=2\n",
         "2 errors were encountered in 1 record/node", false},
        {"9 deleted member", {"-s"}, [](T &t) { t.put16("t.d01", t.slot(t.emp[1]), ~2); }, "record 2",
         "  * set staff(1) error:\n"
         "    member record is deleted:\n"
         "    member-dba=[0:5]\n",
         "2 errors were encountered in 2 records/nodes", false},
        {"10 member address", {"-s"}, [](T &t) { t.set_word(t.slot(t.emp[1]) + 2, t.addr(t.emp[2])); }, "record 2",
         "  * set staff(1) error:\n"
         "    member record has invalid record-id and/or inconsistent dba:\n"
         "    member-dba=[0:5]\n"
         "    (last good member-dba=[0:4])\n"
         "  * set staff(1) error:\n"
         "    incorrect member-count:  owner's-count=3  actual=2\n",
         "3 errors were encountered in 2 records/nodes", false},
        {"11 member type", {"-s"}, [](T &t) { t.put16("t.d01", t.slot(t.emp[1]), 1); }, "record 2",
         "  * set staff(1) error:\n"
         "    member's record-id=1 is invalid member type for this set:\n"
         "    member-dba=[0:5]\n"
         "  * set staff(1) error:\n"
         "    incorrect member-count:  owner's-count=3  actual=2\n",
         // The emp's bytes read as a dept's pointer blocks differ by width.
         T::A == 8 ? "4 errors were encountered in 2 records/nodes" : "5 errors were encountered in 2 records/nodes",
         false},
        {"12 17 four of three", {"-s"}, [](T &t) {
             // Both ends of the link are changed, so record 7 is reached as a proper last member
             // and the walk goes 4, 5, 6, 7. The owner's count stays at 3, which makes the fourth
             // member the error.
             t.set_word(t.last_of(t.dept1), t.addr(t.emp[3]));
             t.set_word(t.member(t.emp[2], 2), t.addr(t.emp[3]));
         }, "record 2",
         "  * set staff(1) error:\n"
         "    set has more members than it should; terminating scan at:\n"
         "    member-dba=[0:7]\n"
         "  * set staff(1) error:\n"
         "    incorrect member-count:  owner's-count=3  actual=4\n",
         "2 errors were encountered in 1 record/node", false},
        {"13 first previous", {"-s"}, [](T &t) { t.set_word(t.member(t.emp[0], 1), t.addr(t.emp[1])); }, "record 2",
         "  * set staff(1) error:\n"
         "    first member does not have NULL previous pointer:\n"
         "    member-dba=[0:4]\n",
         "1 error was encountered in 1 record/node", false},
        {"14 last next", {"-s"}, [](T &t) { t.set_word(t.member(t.emp[2], 2), t.addr(t.emp[0])); }, "record 2",
         "  * set staff(1) error:\n"
         "    last member does not have NULL next pointer:\n"
         "    member-dba=[0:6]\n",
         "1 error was encountered in 1 record/node", false},
        {"15 previous", {"-s"}, [](T &t) { t.set_word(t.member(t.emp[1], 1), t.addr(t.emp[2])); }, "record 2",
         "  * set staff(1) error:\n"
         "    member's previous-pointer does not point to previous member:\n"
         "    member-dba=[0:5]\n"
         "    (last good member-dba=[0:4])\n",
         "1 error was encountered in 1 record/node", false},
        {"16 owner", {"-s"}, [](T &t) { t.set_word(t.member(t.emp[1], 0), t.addr(t.dept2)); }, "record 2",
         "  * set staff(1) error:\n"
         "    member's owner-pointer does not point to correct owner:\n"
         "    member-dba=[0:5]\n",
         "1 error was encountered in 1 record/node", false},
        {"18 owner invalid", {"-s"}, [](T &t) { t.set_word(t.member(t.emp[0], 0), t.addr(99)); }, "record 4",
         "  * set staff(1) error:\n"
         "    member's owner-pointer is invalid:\n"
         "    owner-dba=[0:99]\n",
         "2 errors were encountered in 2 records/nodes", false},
        {"19 owner deleted", {"-s"}, [](T &t) { t.set_word(t.member(t.emp[0], 0), t.addr(t.deleted)); }, "record 4",
         "  * set staff(1) error:\n"
         "    member's owner record is deleted:\n"
         "    owner-dba=[0:14]\n"
         "  * set staff(1) error:\n"
         "    member's owner record-id=2 is invalid owner type for this set:\n"
         "    owner-dba=[0:14]\n",
         "3 errors were encountered in 2 records/nodes", false},
        {"20 owner id", {"-s"}, [](T &t) { t.put16("t.d01", t.slot(t.dept1), 9); }, "record 4",
         "  * set staff(1) error:\n"
         "    member's owner record invalid record-id and/or inconsistent dba:\n"
         "    owner-dba=[0:2]\n",
         "6 errors were encountered in 5 records/nodes", false},
        {"21 owner type", {"-s"}, [](T &t) { t.set_word(t.member(t.emp[0], 0), t.addr(t.emp[1])); }, "record 4",
         "  * set staff(1) error:\n"
         "    member's owner record-id=2 is invalid owner type for this set:\n"
         "    owner-dba=[0:5]\n",
         "2 errors were encountered in 2 records/nodes", false},
        {"22 null owner", {"-s"}, [](T &t) { t.set_word(t.member(t.emp[0], 0), 0); }, "record 4",
         "  * set staff(1) error:\n"
         "    owner-pointer is null, but next and previous are not\n",
         "2 errors were encountered in 2 records/nodes", false},
        {"23 null previous", {"-s"}, [](T &t) { t.set_word(t.member(t.emp[1], 1), 0); }, "record 5",
         "  * set staff(1) error:\n"
         "    member has null previous-pointer but is not first member\n",
         "2 errors were encountered in 2 records/nodes", false},
        {"24 null next", {"-s"}, [](T &t) { t.set_word(t.member(t.emp[1], 2), 0); }, "record 5",
         "  * set staff(1) error:\n"
         "    member has null next-pointer but is not last member\n",
         "2 errors were encountered in 2 records/nodes", false},
        {"25 optional bit", {"-dk"}, [](T &t) { t.put("t.d01", t.slot(t.emp[1]) + t.emp_bitmap, {0x80}); }, "record 5",
         "  * key field nick(4) error: missing optional key\n",
         "1 error was encountered in 1 record/node", false},
        {"26 optional key", {"-dk"}, [](T &t) { t.put("t.d01", t.slot(t.emp[0]) + t.emp_bitmap, {0}); }, "record 4",
         "  * key field nick(4) error: optional key with missing record bit\n",
         "1 error was encountered in 1 record/node", false},
        {"27 missing key", {"-dk"}, [](T &t) { t.put("t.d01", t.slot(t.emp[0]) + t.emp_name + 2, {'q'}); }, "record 4",
         "  * key field name(1) error: has a missing key\n",
         "1 error was encountered in 1 record/node", false},
        {"28 slot count", {}, [](T &t) { t.put16("t.k01", t.node_offset(2) + 4, 99); }, "node 2",
         "  * page's slot-count=99 is out of range\n",
         "1 error was encountered in 1 record/node", true},
        {"29 deleted on tree", {"-k"}, [](T &t) { t.put16("t.k01", t.node_offset(2) + 4, 0); }, "node 2",
         "  * node is deleted, but is not on delete chain\n"
         "  * deleted page found on the b-tree\n",
         "2 errors were encountered in 1 record/node", true},
        {"30 prefix range", {}, [](T &t) { t.put16("t.k01", t.entry_offset(2, 0) + LINK, 50); }, "node 2",
         "  * key field (50) error:\n"
         "    slot 0's key-prefix=50 is out of range\n",
         "1 error was encountered in 1 record/node", true},
        {"31 prefix file", {}, [](T &t) { t.put16("t.k01", t.entry_offset(2, 0) + LINK, 0); }, "node 2",
         "  * key field id(0) error:\n"
         "    slot 0's key-prefix=0 does not belong in this file\n",
         "1 error was encountered in 1 record/node", true},
        {"32 record invalid", {"-kd"}, [](T &t) { t.put_word("t.k01", t.record_of(2, 0, 12), t.addr(99)); }, "node 2",
         "  * key field name(1) error:\n"
         "    slot 0's record-dba=[0:99] is invalid\n",
         "1 error was encountered in 1 record/node", false},
        {"33 record deleted", {"-kd"}, [](T &t) { t.put_word("t.k01", t.record_of(2, 0, 12), t.addr(t.deleted)); }, "node 2",
         "  * key field name(1) error:\n"
         "    slot 0's record-dba=[0:14] is deleted\n",
         "1 error was encountered in 1 record/node", false},
        {"34 record id", {"-kd"}, [](T &t) { t.put16("t.d01", t.slot(t.emp[0]), 7); }, "node 2",
         "  * key field name(1) error:\n"
         "    slot 0's record-dba=[0:4] has invalid record-id and/or inconsistent dba\n"
         "Problems at node 3:\n"
         "  * key field ct(5) error:\n"
         "    slot 1's record-dba=[0:4] has invalid record-id and/or inconsistent dba\n",
         "4 errors were encountered in 4 records/nodes", false},
        {"35 data differs", {"-kd"}, [](T &t) { t.put("t.d01", t.slot(t.emp[0]) + t.emp_name + 2, {'q'}); }, "node 2",
         "  * key field name(1) error:\n"
         "    slot 0's data does not match record-dba=[0:4] data\n",
         "1 error was encountered in 1 record/node", false},
        {"36 too deep", {"-k"}, [](T &t) {
             // Chains nodes 1 to 7 into a single path. Each of the first six gets one slot and so
             // two child pointers: the first null (-1), the second leading to node n + 1. Node 7
             // then sits at level 7, one past the maximum of 6. The half-null child pairs are
             // faults of their own, which helps push the total to 14.
             for (int n = 1; n <= 6; ++n) {
                 t.put16("t.k01", t.node_offset(n) + 4, 1);
                 t.put_word("t.k01", t.entry_offset(n, 0), -1);
                 t.put_word("t.k01", t.entry_offset(n, 1), n + 1);
             }
         }, "node 7",
         "  * b-tree level=7 is deeper than theoretical-maximum=6\n",
         "14 errors were encountered in 10 records/nodes", true},
        {"37 mixed children", {}, [](T &t) { t.put_word("t.k01", t.entry_offset(7, 1), -1); }, "node 7",
         "  * child pointers at this node are not either all null or all non-null\n",
         "1 error was encountered in 1 record/node", true},
        {"38 leaf level", {"-k"}, [](T &t) { t.put_word("t.k01", t.entry_offset(1, 1), 10); }, "node 10",
         "  * null child pointers are not all at the same b-tree level\n",
         "5 errors were encountered in 5 records/nodes", true},
        {"39 child range", {"-k"}, [](T &t) { t.put_word("t.k01", t.entry_offset(7, 0), 999); }, "node 7",
         "  * slot 0's child-pointer=999 is invalid\n",
         "2 errors were encountered in 2 records/nodes", true},
        {"44 40 two parents", {"-k"}, [](T &t) { t.put_word("t.k01", t.entry_offset(8, 0), 4); }, "node 4",
         "  * node is the child of more than one parent\n",
         "3 errors were encountered in 3 records/nodes", true},
        {"41 unordered", {"-k"}, [](T &t) {
             // Copied before anything is written, so both entries below hold their old contents
             // and the second write does not pick up the result of the first.
             std::vector<uint8_t> k = t.bytes("t.k01");
             // Skipping LINK bytes leaves the child pointers where they are; only the keys trade
             // places, so the tree keeps its shape and order is all that breaks.
             int64_t a = t.entry_offset(2, 0) + LINK, b = t.entry_offset(2, 1) + LINK;
             // An entry's movable part is the 2-byte prefix, the 12-byte name and the record
             // address: 22 bytes with 8-byte addresses.
             std::vector<uint8_t> ea(k.begin() + a, k.begin() + a + 2 + 12 + T::A), eb(k.begin() + b, k.begin() + b + 2 + 12 + T::A);
             t.put("t.k01", a, eb);
             t.put("t.k01", b, ea);
         }, "node 2",
         "  * slot 1: b-tree is unordered; b-tree level=3\n",
         "1 error was encountered in 1 record/node", true},
        {"42 duplicate", {"-k"}, [](T &t) {
             std::vector<uint8_t> k = t.bytes("t.k01");
             int64_t a = t.entry_offset(4, 0) + LINK, b = t.entry_offset(4, 1) + LINK;
             // Slot 1 becomes a copy of slot 0, record address included. Key and address both
             // match, so the entry is reported as a duplicate and not as disorder.
             t.put("t.k01", b, std::vector<uint8_t>(k.begin() + a, k.begin() + a + 2 + 12 + T::A));
         }, "node 4",
         "  * key field name(1) error:\n"
         "    slot 1's record-dba=[0:6] has duplicate entries in the b-tree\n",
         "1 error was encountered in 1 record/node", true},
        {"43 stranded", {"-k"}, [](T &t) {
             // A zeroed page has a slot count of 0, which marks a node as deleted, as row 29 does
             // by writing just that field. No parent and no chain link leads to it.
             t.put("t.k01", t.node_offset(12), std::vector<uint8_t>(T::kKeyPage, 0));
             // Moves the header's next-page number to 13, one past node 12, so that the new page
             // counts as part of the file.
             t.put_word("t.k01", dbe_lay::hdr_next, 13);
         }, "node 12",
         "  * node is not referenced by either the b-tree or delete chain\n",
         "1 error was encountered in 1 record/node", true},
        {"45 chain range", {}, [](T &t) { t.set_word(t.slot(t.deleted) + 2, 99); }, "record 14",
         "  * delete chain's next-pointer=99 is out of range\n",
         "1 error was encountered in 1 record/node", false},
        {"46 live node on chain", {}, [](T &t) { t.put_word("t.k01", dbe_lay::hdr_head, 2); }, "node 2",
         "  * node is not deleted, but is on delete chain\n",
         "2 errors were encountered in 2 records/nodes", true},
        {"47 live record on chain", {}, [](T &t) { t.set_word(dbe_lay::hdr_head, t.emp[0]); }, "record 4",
         "  * record is not deleted, but is on delete chain\n"
         "  * record is at the start and end of a loop in delete chain\n",
         "3 errors were encountered in 2 records/nodes", false},
        {"48 deleted node off chain", {}, [](T &t) { t.put_word("t.k01", dbe_lay::hdr_head, -1); }, "node 11",
         "  * node is deleted, but is not on delete chain\n",
         "1 error was encountered in 1 record/node", true},
        {"49 deleted record off chain", {}, [](T &t) { t.set_word(dbe_lay::hdr_head, 0); }, "record 14",
         "  * record is deleted, but is not on delete chain\n",
         "1 error was encountered in 1 record/node", false},
        {"50 node chain loop", {}, [](T &t) { t.put_word("t.k01", t.entry_offset(11, 0), 11); }, "node 11",
         "  * node is at the start and end of a loop in delete chain\n",
         "1 error was encountered in 1 record/node", true},
        {"51 record chain loop", {}, [](T &t) { t.set_word(t.slot(t.deleted) + 2, t.deleted); }, "record 14",
         "  * record is at the start and end of a loop in delete chain\n",
         "1 error was encountered in 1 record/node", false},
        {"53 data read", {}, [](T &) {
             // Fails reads covering the second page of the data file, the one starting at byte
             // kDataPage. Nothing on disk changes; the damage lies in the reading alone, and
             // record 1 is where it is first met.
             dbe_fio_set_read_fault([](int fd, int64_t off, size_t n) { return covers(fd, off, n, "t.d01", T::kDataPage); });
         }, "record 1",
         "  * unexpected error in dio_read of dba=[0:1]\n",
         "1 error was encountered in 1 record/node", false},
        {"54 key read", {}, [](T &) {
             // Node n starts at n times the page size, so this offset is node 2. The file name in
             // the test keeps reads of other files at the same offset working.
             dbe_fio_set_read_fault([](int fd, int64_t off, size_t n) { return covers(fd, off, n, "t.k01", 2 * T::kKeyPage); });
         }, "node 2",
         "  * unexpected error in dio_get of page=2\n",
         "1 error was encountered in 1 record/node", false},
    };
    return table;
}

}  // namespace

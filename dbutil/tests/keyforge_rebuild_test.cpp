// keyforge on the dbinspect fixture and on small databases of its own: the
// rebuild after damage, byte identity with the engine's own build, the slots
// it passes by, progress, exit codes, and the old key files kept whenever a
// run fails or is killed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "dbutil/keyforge/keyforge.h"
#include "dbutil/tests/support/dbi_fixture.h"
#include "lib/db/engine/dbe_cache.h"
#include "lib/db/engine/dbe_dict.h"
#include "lib/db/engine/dbe_dictgen.h"
#include "lib/db/engine/dbe_fileio.h"
#include "lib/db/engine/dbe_filelayout.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_single_user.h"
#include "lib/db/engine/dbe_slots.h"
#include "lib/db/engine/dbe_task.h"
#include "tests/common/run_cmd.h"

namespace {

int64_t pinned_clock() { return 1700000000; }

class KeyforgeRebuildTest : public DbiTest {
public:
    void TearDown() override {
        dbe_fio_set_read_fault(nullptr);
        dbe_set_clock(nullptr);
        DbiTest::TearDown();
    }

    dbi_result keyforge(const std::string &name) {
        std::string n = name;
        char prog[] = "keyforge";
        char *argv[] = {prog, n.data(), nullptr};
        dbi_result r;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        r.code = keyforge_main(2, argv);
        std::fflush(stdout);
        std::fflush(stderr);
        r.out = testing::internal::GetCapturedStdout();
        r.err = testing::internal::GetCapturedStderr();
        dbi_reset_engine();
        return r;
    }

    // Every (key field, value, address) of the database, in key order.
    std::string key_lists(const std::string &name) {
        dbi_reset_engine();
        d_set_options(DBE_OPT_READ_ONLY);
        if (d_open_db(name.c_str(), "o") != 0) return "open failed";
        std::string out;
        const dbe_task &t = dbe_cur();
        const dbe_db_entry &e = t.dbs[0];
        for (int f = 0; f < e.count[DBT_FIELD]; ++f) {
            const dbe_field_row &fr = t.fields[size_t(e.first[DBT_FIELD] + f)];
            if (fr.key_kind == 'n') continue;
            const dbe_record_row &rr = t.records[size_t(e.first[DBT_RECORD] + fr.record)];
            int32_t number = 1000 * fr.record + (f - rr.first_field);
            for (int32_t st = d_first_key(number, nullptr, 0); st == 0; st = d_next_key(number, nullptr, 0)) {
                uint8_t v[BT_MAX_KEY + 8] = {};
                db_address a = 0;
                d_read_key(v, nullptr);
                d_get_current_address(&a, nullptr, 0);
                char line[64];
                std::snprintf(line, sizeof line, "%d [%d:%lld] ", number, lay_addr_file<dbe_lay>(a),
                              (long long)lay_addr_slot<dbe_lay>(a));
                out += line;
                for (int i = 0; i < fr.length && i < BT_MAX_KEY; ++i) {
                    std::snprintf(line, sizeof line, "%02x", v[i]);
                    out += line;
                }
                out += "\n";
            }
        }
        d_close_db();
        dbi_reset_engine();
        return out;
    }

    bool temps_left() const {
        for (const auto &e : std::filesystem::directory_iterator(dir_))
            if (e.path().string().ends_with(".keyforge")) return true;
        return false;
    }

    // Files of the fixture, byte for byte.
    std::map<std::string, std::vector<uint8_t>> snapshot(std::initializer_list<const char *> files) const {
        std::map<std::string, std::vector<uint8_t>> m;
        for (const char *f : files) m[f] = bytes(f);
        return m;
    }
};

std::string header_lines(const std::string &dir) {
    return "KESTRLDB Version 3.20\nKey File Build Utility\ninitializing key file: " + dir +
           "/t.k01\ninitializing key file: " + dir + "/t.k02\n";
}

// Damage that dbinspect finds in the key file, mended by the rebuild: the
// data file stays byte-identical and the key walks give the engine's own
// (key, address) lists.
TEST_F(KeyforgeRebuildTest, DamagedKeyFileRebuiltToTheOriginalLists) {
    struct damage {
        const char *what, *finding;
        void (*apply)(KeyforgeRebuildTest &);
    };
    const damage rows[] = {
        {"root's count 0x7fff", "page's slot-count=32767 is out of range",
         [](KeyforgeRebuildTest &t) { t.put16("t.k01", t.node_offset(1) + 4, 0x7fff); }},
        {"a node dropped from the tree", "node is not referenced by either the b-tree or delete chain",
         [](KeyforgeRebuildTest &t) {
             // One more node handed out, on neither the tree nor the chain.
             int64_t next = t.highest_node() + 1;
             t.put_word("t.k01", dbe_lay::hdr_next, next + 1);
             ASSERT_EQ(::truncate(t.path("t.k01").c_str(), (next + 1) * kKeyPage), 0);
         }},
    };
    const std::string original = key_lists(db());
    ASSERT_NE(original.find("2004 "), std::string::npos);
    const auto data = bytes("t.d01");
    const auto k01 = bytes("t.k01"), k02 = bytes("t.k02");
    for (const damage &row : rows) {
        SCOPED_TRACE(row.what);
        put("t.k01", 0, k01);
        ASSERT_EQ(::truncate(path("t.k01").c_str(), off_t(k01.size())), 0);
        row.apply(*this);
        dbi_result before = run({"-k"});
        EXPECT_EQ(before.code, 1);
        EXPECT_NE(before.out.find(row.finding), std::string::npos) << before.out;
        dbi_result kf = keyforge(db());
        EXPECT_EQ(kf.code, 0) << kf.out << kf.err;
        EXPECT_NE(kf.out.find("\n\nkey file rebuild completed\n"), std::string::npos) << kf.out;
        EXPECT_EQ(kf.err, "");
        dbi_result after = run({"-a", "-k"});
        EXPECT_EQ(after.code, 0) << after.out;
        EXPECT_NE(after.out.find("\n0 errors were encountered in 0 records/nodes\n"), std::string::npos);
        EXPECT_TRUE(bytes("t.d01") == data);
        EXPECT_EQ(key_lists(db()), original);
        EXPECT_EQ(engine_tree_check(), "");
        EXPECT_FALSE(temps_left());
    }
    // The untouched key file was rebuilt too, to the same entries.
    EXPECT_EQ(bytes("t.k02").size(), k02.size());
}

// A locked record is rebuilt; a deleted one, locked or not, is passed by; an
// optional key whose bit is clear gets no entry (the deleted emp and the
// emps without a stored nick still hold their values in the slots).
TEST_F(KeyforgeRebuildTest, LockedRebuiltDeletedAndUnstoredOptionalPassedBy) {
    const std::string original = key_lists(db());
    ASSERT_NE(original.find("2003 "), std::string::npos);
    auto word = [&](int64_t slot) {
        auto d = bytes("t.d01");
        return d[size_t(slot_offset(slot))] | d[size_t(slot_offset(slot) + 1)] << 8;
    };
    put16("t.d01", slot_offset(emp[1]), word(emp[1]) | 0x4000);
    put16("t.d01", slot_offset(deleted), word(deleted) | 0x4000);
    ASSERT_LT(int16_t(word(deleted)), 0);
    // Empty key files: everything that comes back, keyforge put there.
    for (const char *k : {"t.k01", "t.k02"}) put16(k, node_offset(1) + 4, 0x7fff);
    dbi_result kf = keyforge(db());
    EXPECT_EQ(kf.code, 0) << kf.out << kf.err;
    EXPECT_EQ(key_lists(db()), original);
    EXPECT_EQ(engine_tree_check(), "");
}

// The run's standard output exactly, with a data file of next slot 1.
TEST_F(KeyforgeRebuildTest, ExactOutputWithAnEmptyDataFile) {
    std::string schema = "file e.d01 d 512 4 100\n"
                         "file e.k01 k 512 4 40\n"
                         "file e.d02 d 512 4 100\n"
                         "record esys e.d01 20 10 system\n"
                         "record rec e.d02 40 10\n"
                         "field id l 4 10 key=u:e.k01\n";
    dbi_make_database(dir_, "e", schema);
    ASSERT_EQ(d_close_db(), 0);
    dbi_reset_engine();
    dbi_result kf = keyforge(path("e"));
    EXPECT_EQ(kf.code, 0) << kf.err;
    EXPECT_EQ(kf.out, "KESTRLDB Version 3.20\nKey File Build Utility\ninitializing key file: " + path("e.k01") +
                          "\nprocessing data file: " + path("e.d01") +
                          ", total records = 1\n record:          0\b\b\b\b\b\b\b\b\b\b         1"
                          "processing data file: " + path("e.d02") +
                          ", total records = 0\n record:          0\b\b\b\b\b\b\b\b\b\b         0"
                          "\n\nkey file rebuild completed\n");
    EXPECT_EQ(kf.err, "");
}

// No key files: the message, status 0, the data file untouched.
TEST_F(KeyforgeRebuildTest, DatabaseWithoutKeys) {
    dbi_make_database(dir_, "n", "file n.d01 d 512 4 100\nrecord nsys n.d01 20 10 system\n"
                                 "record r n.d01 40 10\nfield id l 4 10\n");
    uint8_t rec[30] = {7};
    ASSERT_EQ(d_create_record(10001, rec, nullptr, 0), 0);
    ASSERT_EQ(d_close_db(), 0);
    dbi_reset_engine();
    const auto data = bytes("n.d01");
    dbi_result kf = keyforge(path("n"));
    EXPECT_EQ(kf.code, 0);
    EXPECT_EQ(kf.out, "KESTRLDB Version 3.20\nKey File Build Utility\ndatabase " + path("n") + " has no keys\n");
    EXPECT_TRUE(bytes("n.d01") == data);
}

// Key files that the engine built in keyforge's order (data file by data
// file, slot order, no deletes, one clock) come back byte for byte.
TEST_F(KeyforgeRebuildTest, RebuildIsByteIdenticalToTheEnginesOwnBuild) {
    dbe_set_clock(pinned_clock);
    std::string schema = "file b.d01 d 512 4 100\n"
                         "file b.k01 k 512 4 40\n"
                         "file b.d02 d 512 4 100\n"
                         "file b.k02 k 512 4 40\n"
                         "record bsys b.d01 20 10 system\n"
                         "record rec b.d01 40 10\n"
                         "field id l 4 10 key=u:b.k01\n"
                         "field name c 8 14 key=d:b.k02 dims=8\n"
                         "field code s 2 22\n"
                         "field tag c 6 24 dims=6\n"
                         "compound ct d b.k01 8 code:0 tag:2:d\n"
                         "record other b.d02 30 10\n"
                         "field oname c 8 10 key=d:b.k02 dims=8\n";
    dbi_make_database(dir_, "b", schema);
    for (int i = 0; i < 60; ++i) {
        uint8_t d[30] = {};
        int32_t id = (i * 37) % 61;
        std::memcpy(d, &id, 4);
        std::snprintf(reinterpret_cast<char *>(d + 4), 8, "n%d", i % 7);
        int16_t code = int16_t(i % 5);
        std::memcpy(d + 12, &code, 2);
        std::snprintf(reinterpret_cast<char *>(d + 14), 6, "t%d", i % 11);
        ASSERT_EQ(d_create_record(10001, d, nullptr, 0), 0) << i;
    }
    for (int i = 0; i < 30; ++i) {
        char d[20] = {};
        std::snprintf(d, 8, "o%d", (i * 13) % 17);
        ASSERT_EQ(d_create_record(10002, d, nullptr, 0), 0) << i;
    }
    ASSERT_EQ(d_close_db(), 0);
    dbi_reset_engine();
    const auto files = snapshot({"b.d01", "b.d02", "b.k01", "b.k02"});
    ASSERT_GT(files.at("b.k01").size(), size_t(8 * 512));
    put16("b.k02", 512 + 4, 0x7fff);
    dbi_result kf = keyforge(path("b"));
    EXPECT_EQ(kf.code, 0) << kf.out << kf.err;
    for (const auto &[name, b] : files) EXPECT_TRUE(bytes(name) == b) << name;
}

// Runs that fail keep the old key files whole and leave no new ones: a
// duplicate insert (2), a slot that cannot be read (1).  An invalid record
// type is reported and the scan goes on (1).
TEST_F(KeyforgeRebuildTest, FailedRunsKeepTheOldKeyFiles) {
    const auto files = snapshot({"t.d01", "t.k01", "t.k02"});
    // dept 2's unique id made equal to dept 1's.
    std::vector<uint8_t> d = bytes("t.d01");
    put32("t.d01", slot_offset(dept2) + dept_id, 1);
    dbi_result dup = keyforge(db());
    EXPECT_EQ(dup.code, 2) << dup.out << dup.err;
    EXPECT_EQ(dup.out.find("rebuild completed"), std::string::npos);
    char line[64];
    std::snprintf(line, sizeof line, "\nDuplicate unique key at %10lld\n", (long long)dept2);
    EXPECT_EQ(dup.err, line);
    EXPECT_TRUE(bytes("t.k01") == files.at("t.k01"));
    EXPECT_TRUE(bytes("t.k02") == files.at("t.k02"));
    EXPECT_FALSE(temps_left());
    put("t.d01", 0, files.at("t.d01"));

    // The second data page (slots 9 to 16) cannot be read.
    dbe_fio_set_read_fault([](int, int64_t off, size_t n) { return off == 2 * kDataPage && n == size_t(kDataPage); });
    dbi_result bad = keyforge(db());
    dbe_fio_set_read_fault(nullptr);
    EXPECT_EQ(bad.code, 1);
    EXPECT_NE(bad.err.find("\nBad read          9\n"), std::string::npos) << bad.err;
    EXPECT_NE(bad.out.find("\b\b\b\b\b\b\b\b\b\b         8"), std::string::npos) << bad.out;
    EXPECT_EQ(bad.out.find("rebuild completed"), std::string::npos);
    EXPECT_TRUE(bytes("t.k01") == files.at("t.k01"));
    EXPECT_TRUE(bytes("t.k02") == files.at("t.k02"));
    EXPECT_FALSE(temps_left());

    // An invalid type in emp 2's slot: reported, the other records rebuilt.
    put16("t.d01", slot_offset(emp[1]), 77);
    dbi_result inv = keyforge(db());
    EXPECT_EQ(inv.code, 1);
    std::snprintf(line, sizeof line, "\nInvalid record id at %10lld\n", (long long)emp[1]);
    EXPECT_EQ(inv.err, line);
    EXPECT_NE(inv.out.find("\n\nkey file rebuild completed\n"), std::string::npos);
    std::string lists = key_lists(db());
    std::snprintf(line, sizeof line, "[0:%lld]", (long long)emp[2]);
    EXPECT_NE(lists.find(line), std::string::npos);
    std::snprintf(line, sizeof line, "[0:%lld]", (long long)emp[1]);
    EXPECT_EQ(lists.find(line), std::string::npos);
    EXPECT_TRUE(bytes("t.d01") != d);  // the edit is the only change
}

// Another open of the database (its shared open lock) makes it unavailable;
// a 32-bit database is refused; both untouched.
TEST_F(KeyforgeRebuildTest, UnavailableAndThirtyTwoBitRefused) {
    const auto files = snapshot({"t.d01", "t.k01", "t.k02"});
    dbi_lock_holder holder;
    ASSERT_TRUE(holder.start(path("t.dbd"), F_RDLCK));
    dbi_result busy = keyforge(db());
    holder.stop();
    EXPECT_EQ(busy.code, 1);
    EXPECT_EQ(busy.err, "database " + db() + " unavailable\n");
    for (const auto &[name, b] : files) EXPECT_TRUE(bytes(name) == b) << name;

    // The version text where the 32-bit layout has it.
    std::vector<uint8_t> p0 = bytes("t.d01");
    std::vector<uint8_t> text(p0.begin() + 28, p0.begin() + 44);
    put("t.d01", 20, text);
    put("t.d01", 36, std::vector<uint8_t>(8, 0));
    const auto moved = snapshot({"t.d01", "t.k01", "t.k02"});
    dbi_result narrow = keyforge(db());
    EXPECT_EQ(narrow.code, 1);
    EXPECT_NE(narrow.err.find("32-bit"), std::string::npos) << narrow.err;
    for (const auto &[name, b] : moved) EXPECT_TRUE(bytes(name) == b) << name;
}

// A 5,000-byte database name: keyforge says it is too long and exits 1.
TEST_F(KeyforgeRebuildTest, ANameTooLongIsSaidToBe) {
    const std::string a(5000, 'a');
    for (const std::string name : {a, "/tmp/" + a}) {
        dbi_result r = keyforge(name);
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find("keyforge: the database name or a path of its files is too long: " + name.substr(0, 80) +
                             "...\n"),
                  std::string::npos)
            << r.err;
    }
}

// A data file of 25,000 slots: the counter redrawn in place every 1,000
// records, a new line at 10,000 and 20,000.
TEST_F(KeyforgeRebuildTest, ProgressOfTwentyFiveThousandRecords) {
    // Slots past the fixture's records read as zeros: system records, no keys.
    put_word("t.d01", dbe_lay::hdr_next, 25001);
    ASSERT_EQ(::truncate(path("t.d01").c_str(), off_t((25000 / kDataSlots + 2) * kDataPage)), 0);
    dbi_result kf = keyforge(db());
    EXPECT_EQ(kf.code, 0) << kf.err;
    const std::string bs(10, '\b');
    std::string expect = header_lines(dir_) + "processing data file: " + path("t.d01") +
                         ", total records = 25000\n record:          0" + bs + "      1000" + bs + "      2000" +
                         bs + "      3000" + bs + "      4000" + bs + "      5000" + bs + "      6000" + bs +
                         "      7000" + bs + "      8000" + bs + "      9000" + "\n record:      10000" + bs +
                         "     11000" + bs + "     12000" + bs + "     13000" + bs + "     14000" + bs + "     15000" +
                         bs + "     16000" + bs + "     17000" + bs + "     18000" + bs + "     19000" +
                         "\n record:      20000" + bs + "     21000" + bs + "     22000" + bs + "     23000" + bs +
                         "     24000" + bs + "     25000" + bs + "     25000" + "\n\nkey file rebuild completed\n";
    EXPECT_EQ(kf.out, expect);
}

// A run killed while it inserts keys leaves the old key files; dbinspect
// finds the database clean and the next run completes.
TEST_F(KeyforgeRebuildTest, KilledRunKeepsTheOldKeyFiles) {
    add_emps(40);
    const auto files = snapshot({"t.d01", "t.k01", "t.k02"});
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        // Killed at its sixth write: past the new key files' first pages.
        dbe_fio_set_observer([](dbe_fio_op op, int, int64_t, size_t) {
            static int writes = 0;
            if (op == dbe_fio_op::write && ++writes == 6) ::raise(SIGKILL);
        });
        d_setpages(8, 2);
        std::string n = db();
        char prog[] = "keyforge";
        char *argv[] = {prog, n.data(), nullptr};
        _exit(keyforge_main(2, argv) + 100);
    }
    int ws = 0;
    ASSERT_EQ(::waitpid(pid, &ws, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(ws) && WTERMSIG(ws) == SIGKILL) << ws;
    EXPECT_TRUE(temps_left());
    for (const auto &[name, b] : files) EXPECT_TRUE(bytes(name) == b) << name;
    dbi_result check = run({"-a", "-k"});
    EXPECT_EQ(check.code, 0) << check.out;
    dbi_result again = keyforge(db());
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_FALSE(temps_left());
    EXPECT_EQ(run({"-a", "-k"}).code, 0);
}

}  // namespace

namespace {

// A vobgen database through the real programs: a key node's count set to
// 0x7fff is found by dbinspect, mended by keyforge to the original
// (key, address) lists with the data files byte-identical.
TEST_F(KeyforgeRebuildTest, VobgenDatabaseRoundTrip) {
    std::string db = make_vobgen_db();
    const std::string name = db + "/vob_db";
    const std::string original = key_lists(name);
    ASSERT_GT(original.size(), 100u);
    // The first key file and the data files, by the dictionary.
    std::string key_file;
    int key_page = 0;
    std::vector<std::string> data_files;
    dbi_reset_engine();
    d_set_options(DBE_OPT_READ_ONLY);
    ASSERT_EQ(d_open_db(name.c_str(), "o"), 0);
    for (int f = 0; f < dbe_file_count(); ++f) {
        const dbe_file_row &row = dbe_cur().files[size_t(f)];
        std::string p = row.name[0] == '/' ? row.name : db + "/" + row.name;
        if (row.type == 'd') data_files.push_back(p);
        else if (key_file.empty()) {
            key_file = p;
            key_page = row.page_size;
        }
    }
    d_close_db();
    dbi_reset_engine();
    ASSERT_FALSE(key_file.empty());
    auto slurp = [](const std::string &p) {
        std::ifstream in(p, std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    std::map<std::string, std::vector<uint8_t>> data;
    for (const std::string &p : data_files) data[p] = slurp(p);
    {
        int fd = ::open(key_file.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        uint8_t c[2] = {0xff, 0x7f};
        ASSERT_EQ(::pwrite(fd, c, 2, key_page + 4), 2);
        ::close(fd);
    }
    orvo_test::program_result before = orvo_test::run_program(ORVO_DBINSPECT, "dbinspect", {"-k", "vob_db"}, db);
    EXPECT_EQ(before.status, 1);
    EXPECT_NE(before.out.find("page's slot-count=32767 is out of range"), std::string::npos) << before.out;
    orvo_test::program_result kf = orvo_test::run_program(ORVO_KEYFORGE, "keyforge", {"vob_db"}, db);
    EXPECT_EQ(kf.status, 0) << kf.out << kf.err;
    EXPECT_NE(kf.out.find("\n\nkey file rebuild completed\n"), std::string::npos);
    orvo_test::program_result after = orvo_test::run_program(ORVO_DBINSPECT, "dbinspect", {"-a", "-k", "vob_db"}, db);
    EXPECT_EQ(after.status, 0) << after.out;
    EXPECT_NE(after.out.find("\n0 errors were encountered in 0 records/nodes\n"), std::string::npos);
    for (const auto &[p, b] : data) EXPECT_TRUE(slurp(p) == b) << p;
    EXPECT_EQ(key_lists(name), original);
}

}  // namespace

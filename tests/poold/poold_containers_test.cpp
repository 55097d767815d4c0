// poold's container procedures as a process: the pathname check, create,
// rename, fsync and make permanent, called by the libtirpc client over
// loopback on a storage directory made for each test.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "tests/poold/support/poold_env.h"

namespace fs = std::filesystem;
using namespace poold_test;

namespace {

class PooldContainers : public PooldOnStg {
protected:
    // A temporary container made by poold, holding text.
    void temporary(const std::string &rel, const std::string &text) {
        std::string pname = rel;
        for (char &ch : pname)
            if (ch == '/') ch = '\\';
        ASSERT_EQ(call("create " + pname + " 0 1 0644 200 vob").rfind("status 0 ", 0), 0u) << rel;
        std::ofstream(at(rel)) << text;
    }
    // Marks the log with a refused pathname and reads it up to there.
    std::string log_so_far(const std::string &marker) {
        EXPECT_EQ(call("fsync ..\\" + marker), "status 1063");
        EXPECT_TRUE(p.saw(marker)) << p.out;
        return p.out;
    }
};

TEST_F(PooldContainers, PathnamesOutsideTheStorageAreRefusedAndNothingIsTouched) {
    start("paths");
    fs::create_symlink("/etc", at("s/sdft/lnk"));
    fs::create_directories(at("s/sdft/x"));
    fs::create_directories(at("c/cdft"));
    fs::create_directories(at("db"));
    std::ofstream(at("db/vob_db.dbd")) << "db";
    const std::string before = tree(s.dir) + tree(fs::path(s.dir).parent_path().string());
    struct row {
        const char *pname;  // as the client writes it
        const char *wire;   // as poold names it
    } rows[] = {
        {"s\\..\\vob_oid", "s/../vob_oid"}, {"..\\x", "../x"},
        {".\\x", "./x"},             {"s\\sdft\\x\\..", "s/sdft/x/.."},
        {"C:\\tmp\\x", "C:/tmp/x"},         {"\\..", "/.."},
        {"\\x", "/x"},                      {"-", ""},
        {"s/../../etc/x", "s/../../etc/x"}, {"s\\sdft\\lnk\\passwd", "s/sdft/lnk/passwd"},
        {"s\\sdft\\lnk", "s/sdft/lnk"},                {"..", ".."},
        {".", "."},
        // Inside the storage directory but in no pool: its top, the
        // database, identity and configuration files, a kind's directory,
        // a pool's own directory.
        {"db", "db"},                       {"db\\vob_db.dbd", "db/vob_db.dbd"},
        {"vob_oid", "vob_oid"},             {"replica_uuid", "replica_uuid"},
        {"identity.sd", "identity.sd"},     {".hostname", ".hostname"},
        {"poold.conf", "poold.conf"},       {"s", "s"},
        {"s\\sdft", "s/sdft"},            {"c\\cdft", "c/cdft"},
        {".\\s\\sdft", "./s/sdft"},     {"x\\sdft\\a", "x/sdft/a"},
    };
    for (const row &r : rows) {
        const std::string p1 = r.pname;
        EXPECT_EQ(call("create " + p1 + " 1 1 0644 200 vob"), "status 1063") << r.pname;
        EXPECT_EQ(call("fsync " + p1), "status 1063") << r.pname;
        EXPECT_EQ(call("rename s\\sdft\\x " + p1), "status 1063") << r.pname;
        EXPECT_EQ(call("perm " + p1 + " s\\sdft\\p 0 200"), "status 1063") << r.pname;
        EXPECT_TRUE(p.saw("Illegal attempt to access container " + s.dir + "\\" + r.wire +
                          ": Not in VOB"))
            << r.pname << "\n"
            << p.out;
    }
    EXPECT_EQ(tree(s.dir) + tree(fs::path(s.dir).parent_path().string()), before);
    // Two dots inside a name are a name.
    EXPECT_EQ(call("create s\\sdft\\x..y 0 1 0644 200 vob"), "status 0 length 11 name s/sdft/x..y");
    EXPECT_TRUE(fs::is_regular_file(at("s/sdft/x..y")));
}

TEST_F(PooldContainers, CreateMakesUniqueNamesChecksTheGroupKindAndRoomAndDropsOtherWrite) {
    start("create");
    struct row {
        std::string line, answer;
        const char *made;  // a file left behind, or null
        mode_t mode;
    } rows[] = {
        {"create s\\sdft\\a 0 1 0644 100 vob", "status 0 length 8 name s/sdft/a", "s/sdft/a", 0644},
        {"create s\\sdft\\a 1 1 0644 100 vob", "status 0 length 10 name s/sdft/a.1", "s/sdft/a.1", 0644},
        {"create s\\sdft\\a 1 1 0644 100 vob", "status 0 length 10 name s/sdft/a.2", "s/sdft/a.2", 0644},
        {"create s\\sdft\\a 0 1 0644 100 vob", "status 1067", nullptr, 0},
        {"create s\\sdft\\m 0 1 0666 100 vob", "status 0 length 8 name s/sdft/m", "s/sdft/m", 0664},
        {"create s\\sdft\\d 0 2 0777 100 vob", "status 0 length 8 name s/sdft/d", "s/sdft/d", 0775},
        // The room holds the name without its terminator: exactly 10 fits.
        {"create s\\sdft\\a 1 1 0644 10 vob", "status 0 length 10 name s/sdft/a.3", "s/sdft/a.3", 0644},
        {"create s\\sdft\\a 1 1 0644 9 vob", "status 1084", nullptr, 0},
        {"create s\\sdft\\g 0 1 0644 100 other", "status 1051", nullptr, 0},
        {"create s\\sdft\\k 0 3 0644 100 vob", "status 1072", nullptr, 0},
        {"create s\\sdft\\none\\f 0 1 0644 100 vob", "status 1052", nullptr, 0},
    };
    for (const row &r : rows) {
        EXPECT_EQ(call(r.line), r.answer) << r.line;
        if (r.made) EXPECT_EQ(mode_of(r.made), r.mode) << r.line;
    }
    EXPECT_FALSE(fs::exists(at("s/sdft/a.4"))) << "the one that did not fit is removed";
    EXPECT_FALSE(fs::exists(at("s/sdft/g")));
    EXPECT_FALSE(fs::exists(at("s/sdft/k")));
    EXPECT_TRUE(p.saw("is not in the VOB's group list")) << p.out;
    EXPECT_TRUE(p.saw("Unknown container type 3 for container s/sdft/k")) << p.out;
}

TEST_F(PooldContainers, AUniqueCreateTriesTenThousandSuffixesThenGives1067) {
    start("suffixes");
    fs::create_directories(at("s/sdft/q"));
    std::ofstream(at("s/sdft/q/a")).close();
    for (int n = 1; n <= 10000; ++n) std::ofstream(at("s/sdft/q/a." + std::to_string(n))).close();
    EXPECT_EQ(call("create s\\sdft\\q\\a 1 1 0644 100 vob"), "status 1067");
    EXPECT_FALSE(fs::exists(at("s/sdft/q/a.10001")));
    fs::remove(at("s/sdft/q/a.10000"));
    EXPECT_EQ(call("create s\\sdft\\q\\a 1 1 0644 100 vob"), "status 0 length 16 name s/sdft/q/a.10000");
}

TEST_F(PooldContainers, RenameKeepsAnExistingTargetAndAReadOnlySourceGetsFreshTimes) {
    start("rename");
    std::ofstream(at("s/sdft/a")) << "aaa";
    std::ofstream(at("s/sdft/b")) << "bb";
    EXPECT_EQ(call("rename s\\sdft\\a s\\sdft\\b"), "status 1067");
    EXPECT_EQ(fs::file_size(at("s/sdft/a")), 3u);
    EXPECT_EQ(fs::file_size(at("s/sdft/b")), 2u);
    std::ofstream(at("s/sdft/ro")) << "r";
    chmod(at("s/sdft/ro").c_str(), 0444);
    utimbuf old{1000, 1000};
    ASSERT_EQ(utime(at("s/sdft/ro").c_str(), &old), 0);
    EXPECT_EQ(call("rename s\\sdft\\ro s\\sdft\\ro2"), "status 0");
    EXPECT_FALSE(fs::exists(at("s/sdft/ro")));
    EXPECT_EQ(mode_of("s/sdft/ro2") & 0222, 0u) << "still read-only";
    struct stat st {};
    ASSERT_EQ(stat(at("s/sdft/ro2").c_str(), &st), 0);
    EXPECT_GT(st.st_mtime, time(nullptr) - 60);
    EXPECT_EQ(call("rename s\\sdft\\gone s\\sdft\\c"), "status 1052");
    // fsync: a file, a directory, a missing one.
    EXPECT_EQ(call("fsync s\\sdft\\b"), "status 0");
    fs::create_directories(at("s/sdft/dir"));
    EXPECT_EQ(call("fsync s\\sdft\\dir"), "status 1072");
    EXPECT_EQ(call("fsync s\\sdft\\gone"), "status 1052");
}

TEST_F(PooldContainers, WithoutFlushingFsyncOpensNothing) {
    start("noflush", {"-F"});
    fs::create_directories(at("s/sdft/dir"));
    EXPECT_EQ(call("fsync s\\sdft\\dir"), "status 0");
    EXPECT_EQ(call("fsync s\\sdft\\gone"), "status 0");
}

TEST_F(PooldContainers, MakePermanentTagsUniqueNamesAndChecksTheRoomBeforeTheRename) {
    start("perm");
    temporary("s/sdft/t1", "12345");
    std::ofstream(at("s/sdft/p")) << "taken";
    // Not unique onto a taken name: 1067 and no message.
    EXPECT_EQ(call("perm s\\sdft\\t1 s\\sdft\\p 0 100"), "status 1067");
    EXPECT_EQ(log_so_far("mark1").find("Unable to rename"), std::string::npos) << p.out;
    EXPECT_TRUE(fs::exists(at("s/sdft/t1")));
    // Unique: a dash and two base-36 digits; read-only; the size and the
    // fourth time.
    const std::string r = call("perm s\\sdft\\t1 s\\sdft\\p 1 100");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r, m, std::regex("status 0 length 11 name (s/sdft/p-[0-9a-z]{2}) "
                                                  "size 5 time ([0-9]+)")))
        << r;
    const std::string made = at(m[1].str());
    EXPECT_FALSE(fs::exists(at("s/sdft/t1")));
    EXPECT_EQ(mode_of(m[1].str()) & 0222, 0u);
    struct stat st {};
    ASSERT_EQ(stat(made.c_str(), &st), 0);
    EXPECT_EQ(std::stol(m[2].str()), st.st_mtime);
    // Every tag taken: 200 tries, then 1067 with message 36.
    fs::create_directories(at("s/sdft/full"));
    const char *digits = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (int i = 0; i < 36; ++i)
        for (int j = 0; j < 36; ++j)
            std::ofstream(at(std::string("s/sdft/full/q-") + digits[i] + digits[j]));
    temporary("s/sdft/t2", "x");
    EXPECT_EQ(call("perm s\\sdft\\t2 s\\sdft\\full\\q 1 100"), "status 1067");
    EXPECT_TRUE(p.saw("Unable to rename s/sdft/t2 to s/sdft/full/q-")) << p.out;
    EXPECT_TRUE(fs::exists(at("s/sdft/t2")));
    // A name that does not fit: 1084 and the temporary container untouched.
    temporary("s/sdft/t3", "y");
    EXPECT_EQ(call("perm s\\sdft\\t3 s\\sdft\\longer 0 10"), "status 1084");
    EXPECT_EQ(call("perm s\\sdft\\t3 s\\sdft\\q 1 10"), "status 1084") << "the tag needs room too";
    EXPECT_EQ(mode_of("s/sdft/t3"), 0644u);
    EXPECT_FALSE(fs::exists(at("s/sdft/longer")));
    // The level-4 form; exactly fitting.
    ASSERT_EQ(stat(at("s/sdft/t3").c_str(), &st), 0);
    EXPECT_EQ(call("perm4 s\\sdft\\t3 s\\sdft\\p3 0 9"),
              "status 0 length 9 name s/sdft/p3 size 1 time " + std::to_string(st.st_mtime));
    EXPECT_EQ(mode_of("s/sdft/p3") & 0222, 0u);
}

}  // namespace

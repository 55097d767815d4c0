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
    fs::create_symlink("/etc", at("s/lnk"));
    fs::create_directories(at("s/x"));
    const std::string before = tree(s.dir) + tree(fs::path(s.dir).parent_path().string());
    struct row {
        const char *pname;  // as the client writes it
        const char *wire;   // as poold names it
    } rows[] = {
        {"s\\..\\vob_oid", "s/../vob_oid"}, {"..\\x", "../x"},
        {".\\x", "./x"},             {"s\\x\\..", "s/x/.."},
        {"C:\\tmp\\x", "C:/tmp/x"},         {"\\..", "/.."},
        {"\\x", "/x"},                      {"-", ""},
        {"s/../../etc/x", "s/../../etc/x"}, {"s\\lnk\\passwd", "s/lnk/passwd"},
        {"s\\lnk", "s/lnk"},                {"..", ".."},
        {".", "."},
    };
    for (const row &r : rows) {
        const std::string p1 = r.pname;
        EXPECT_EQ(call("create " + p1 + " 1 1 0644 200 vob"), "status 1063") << r.pname;
        EXPECT_EQ(call("fsync " + p1), "status 1063") << r.pname;
        EXPECT_EQ(call("rename s\\x " + p1), "status 1063") << r.pname;
        EXPECT_EQ(call("perm " + p1 + " s\\p 0 200"), "status 1063") << r.pname;
        EXPECT_TRUE(p.saw("Illegal attempt to access container " + s.dir + "\\" + r.wire +
                          ": Not in VOB"))
            << r.pname << "\n"
            << p.out;
    }
    EXPECT_EQ(tree(s.dir) + tree(fs::path(s.dir).parent_path().string()), before);
    // Two dots inside a name are a name.
    EXPECT_EQ(call("create s\\x..y 0 1 0644 200 vob"), "status 0 length 6 name s/x..y");
    EXPECT_TRUE(fs::is_regular_file(at("s/x..y")));
}

TEST_F(PooldContainers, CreateMakesUniqueNamesChecksTheGroupKindAndRoomAndDropsOtherWrite) {
    start("create");
    struct row {
        std::string line, answer;
        const char *made;  // a file left behind, or null
        mode_t mode;
    } rows[] = {
        {"create s\\a 0 1 0644 100 vob", "status 0 length 3 name s/a", "s/a", 0644},
        {"create s\\a 1 1 0644 100 vob", "status 0 length 5 name s/a.1", "s/a.1", 0644},
        {"create s\\a 1 1 0644 100 vob", "status 0 length 5 name s/a.2", "s/a.2", 0644},
        {"create s\\a 0 1 0644 100 vob", "status 1067", nullptr, 0},
        {"create s\\m 0 1 0666 100 vob", "status 0 length 3 name s/m", "s/m", 0664},
        {"create s\\d 0 2 0777 100 vob", "status 0 length 3 name s/d", "s/d", 0775},
        // The room holds the name without its terminator: exactly 5 fits.
        {"create s\\a 1 1 0644 5 vob", "status 0 length 5 name s/a.3", "s/a.3", 0644},
        {"create s\\a 1 1 0644 4 vob", "status 1084", nullptr, 0},
        {"create s\\g 0 1 0644 100 other", "status 1051", nullptr, 0},
        {"create s\\k 0 3 0644 100 vob", "status 1072", nullptr, 0},
        {"create s\\none\\f 0 1 0644 100 vob", "status 1052", nullptr, 0},
    };
    for (const row &r : rows) {
        EXPECT_EQ(call(r.line), r.answer) << r.line;
        if (r.made) EXPECT_EQ(mode_of(r.made), r.mode) << r.line;
    }
    EXPECT_FALSE(fs::exists(at("s/a.4"))) << "the one that did not fit is removed";
    EXPECT_FALSE(fs::exists(at("s/g")));
    EXPECT_FALSE(fs::exists(at("s/k")));
    EXPECT_TRUE(p.saw("is not in the VOB's group list")) << p.out;
    EXPECT_TRUE(p.saw("Unknown container type 3 for container s/k")) << p.out;
}

TEST_F(PooldContainers, AUniqueCreateTriesTenThousandSuffixesThenGives1067) {
    start("suffixes");
    fs::create_directories(at("s/q"));
    std::ofstream(at("s/q/a")).close();
    for (int n = 1; n <= 10000; ++n) std::ofstream(at("s/q/a." + std::to_string(n))).close();
    EXPECT_EQ(call("create s\\q\\a 1 1 0644 100 vob"), "status 1067");
    EXPECT_FALSE(fs::exists(at("s/q/a.10001")));
    fs::remove(at("s/q/a.10000"));
    EXPECT_EQ(call("create s\\q\\a 1 1 0644 100 vob"), "status 0 length 11 name s/q/a.10000");
}

TEST_F(PooldContainers, RenameKeepsAnExistingTargetAndAReadOnlySourceGetsFreshTimes) {
    start("rename");
    std::ofstream(at("s/a")) << "aaa";
    std::ofstream(at("s/b")) << "bb";
    EXPECT_EQ(call("rename s\\a s\\b"), "status 1067");
    EXPECT_EQ(fs::file_size(at("s/a")), 3u);
    EXPECT_EQ(fs::file_size(at("s/b")), 2u);
    std::ofstream(at("s/ro")) << "r";
    chmod(at("s/ro").c_str(), 0444);
    utimbuf old{1000, 1000};
    ASSERT_EQ(utime(at("s/ro").c_str(), &old), 0);
    EXPECT_EQ(call("rename s\\ro s\\ro2"), "status 0");
    EXPECT_FALSE(fs::exists(at("s/ro")));
    EXPECT_EQ(mode_of("s/ro2") & 0222, 0u) << "still read-only";
    struct stat st {};
    ASSERT_EQ(stat(at("s/ro2").c_str(), &st), 0);
    EXPECT_GT(st.st_mtime, time(nullptr) - 60);
    EXPECT_EQ(call("rename s\\gone s\\c"), "status 1052");
    // fsync: a file, a directory, a missing one.
    EXPECT_EQ(call("fsync s\\b"), "status 0");
    EXPECT_EQ(call("fsync s"), "status 1072");
    EXPECT_EQ(call("fsync s\\gone"), "status 1052");
}

TEST_F(PooldContainers, WithoutFlushingFsyncOpensNothing) {
    start("noflush", {"-F"});
    EXPECT_EQ(call("fsync s"), "status 0");
    EXPECT_EQ(call("fsync s\\gone"), "status 0");
}

TEST_F(PooldContainers, MakePermanentTagsUniqueNamesAndChecksTheRoomBeforeTheRename) {
    start("perm");
    temporary("s/t1", "12345");
    std::ofstream(at("s/p")) << "taken";
    // Not unique onto a taken name: 1067 and no message.
    EXPECT_EQ(call("perm s\\t1 s\\p 0 100"), "status 1067");
    EXPECT_EQ(log_so_far("mark1").find("Unable to rename"), std::string::npos) << p.out;
    EXPECT_TRUE(fs::exists(at("s/t1")));
    // Unique: a dash and two base-36 digits; read-only; the size and the
    // fourth time.
    const std::string r = call("perm s\\t1 s\\p 1 100");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r, m, std::regex("status 0 length 6 name (s/p-[0-9a-z]{2}) "
                                                  "size 5 time ([0-9]+)")))
        << r;
    const std::string made = at(m[1].str());
    EXPECT_FALSE(fs::exists(at("s/t1")));
    EXPECT_EQ(mode_of(m[1].str()) & 0222, 0u);
    struct stat st {};
    ASSERT_EQ(stat(made.c_str(), &st), 0);
    EXPECT_EQ(std::stol(m[2].str()), st.st_mtime);
    // Every tag taken: 200 tries, then 1067 with message 36.
    fs::create_directories(at("s/full"));
    const char *digits = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (int i = 0; i < 36; ++i)
        for (int j = 0; j < 36; ++j)
            std::ofstream(at(std::string("s/full/q-") + digits[i] + digits[j]));
    temporary("s/t2", "x");
    EXPECT_EQ(call("perm s\\t2 s\\full\\q 1 100"), "status 1067");
    EXPECT_TRUE(p.saw("Unable to rename s/t2 to s/full/q-")) << p.out;
    EXPECT_TRUE(fs::exists(at("s/t2")));
    // A name that does not fit: 1084 and the temporary container untouched.
    temporary("s/t3", "y");
    EXPECT_EQ(call("perm s\\t3 s\\longer 0 5"), "status 1084");
    EXPECT_EQ(call("perm s\\t3 s\\q 1 5"), "status 1084") << "the tag needs room too";
    EXPECT_EQ(mode_of("s/t3"), 0644u);
    EXPECT_FALSE(fs::exists(at("s/longer")));
    // The level-4 form; exactly fitting.
    ASSERT_EQ(stat(at("s/t3").c_str(), &st), 0);
    EXPECT_EQ(call("perm4 s\\t3 s\\p3 0 4"),
              "status 0 length 4 name s/p3 size 1 time " + std::to_string(st.st_mtime));
    EXPECT_EQ(mode_of("s/p3") & 0222, 0u);
}

}  // namespace

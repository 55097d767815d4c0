// The file rule of recordd's opens, judged for ids other than the test's
// own: the descriptor's owner, group and mode for reading and updating,
// only regular files and directories, and where the file really lies (a
// link into a directory the ids may not search refuses).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "lib/recordd/dbrpc_file_rule.h"

namespace fs = std::filesystem;

namespace {

class FileRule : public testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/dbrpc_file_rule_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // A file of dir_ (or path) with mode, open for reading; -1 on failure.
    int file(const std::string &name, mode_t mode) {
        const std::string p = dir_ + "/" + name;
        std::ofstream(p) << "x";
        EXPECT_EQ(chmod(p.c_str(), mode), 0);
        return open(p.c_str(), O_RDONLY | O_CLOEXEC);
    }
    // The rule for ids on fd, closing fd.
    static bool judged(const dbrpc_peer_ids_t &ids, int fd, bool update) {
        const bool ok = dbrpc_ids_may_use_fd(ids, fd, update);
        if (fd >= 0) close(fd);
        return ok;
    }
    std::string dir_;
    // Another uid than the files' owner, in the files' group or not.
    const dbrpc_peer_ids_t other{65534, {gid_t(99999)}};
    const dbrpc_peer_ids_t member{65534, {gid_t(99999), getgid()}};
    const dbrpc_peer_ids_t owner{int64_t(getuid()), {}};
};

TEST_F(FileRule, OwnerGroupAndOthersByTheDescriptorsMode) {
    struct row {
        const char *what;
        mode_t mode;
        const dbrpc_peer_ids_t *ids;
        bool read, update;
    } rows[] = {
        {"others read 0644", 0644, &other, true, false},
        {"others read-write 0666", 0666, &other, true, true},
        {"others nothing 0600", 0600, &other, false, false},
        {"group read 0640", 0640, &member, true, false},
        {"group read-write 0660", 0660, &member, true, true},
        {"group bits decide for a member 0604", 0604, &member, false, false},
        {"a stranger to the group 0640", 0640, &other, false, false},
        {"the owner whatever the mode 0000", 0000, &owner, true, true},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(judged(*r.ids, file("f", r.mode), false), r.read);
        EXPECT_EQ(judged(*r.ids, file("f", r.mode), true), r.update);
    }
    // Root passes, no ids never, nor a closed descriptor.
    EXPECT_TRUE(judged({0, {}}, file("f", 0000), true));
    EXPECT_FALSE(judged({-1, {}}, file("f", 0666), false));
    EXPECT_FALSE(dbrpc_ids_may_use_fd(other, -1, false));
}

TEST_F(FileRule, OnlyRegularFilesAndSearchableDirectories) {
    const std::string fifo = dir_ + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    EXPECT_FALSE(judged(other, open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC), false));
    const std::string logs = dir_ + "/logs";
    ASSERT_EQ(mkdir(logs.c_str(), 0777), 0);
    ASSERT_EQ(chmod(logs.c_str(), 0777), 0);
    EXPECT_TRUE(judged(other, open(logs.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), true));
    ASSERT_EQ(chmod(logs.c_str(), 0775), 0);
    EXPECT_FALSE(judged(other, open(logs.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), true));
    ASSERT_EQ(chmod(logs.c_str(), 0776), 0);  // writable, not searchable
    EXPECT_FALSE(judged(other, open(logs.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), true));
}

// A link opened by its name is judged where it leads: a readable file in a
// directory the ids may not search is refused, until they may.
TEST_F(FileRule, ALinkIsJudgedWhereItLeads) {
    const std::string hidden = dir_ + "/hidden";
    ASSERT_EQ(mkdir(hidden.c_str(), 0700), 0);
    ASSERT_EQ(chmod(hidden.c_str(), 0700), 0);
    std::ofstream(hidden + "/data") << "x";
    ASSERT_EQ(chmod((hidden + "/data").c_str(), 0644), 0);
    fs::create_symlink(hidden + "/data", dir_ + "/vob_db.d01");
    const std::string link = dir_ + "/vob_db.d01";
    EXPECT_FALSE(judged(other, open(link.c_str(), O_RDONLY | O_CLOEXEC), false));
    ASSERT_EQ(chmod(hidden.c_str(), 0711), 0);
    EXPECT_TRUE(judged(other, open(link.c_str(), O_RDONLY | O_CLOEXEC), false));
    // The same file reached by its own name in a directory above that is
    // not searchable is refused too.
    ASSERT_EQ(chmod(dir_.c_str(), 0700), 0);
    EXPECT_FALSE(judged(other, open((hidden + "/data").c_str(), O_RDONLY | O_CLOEXEC), false));
}

}  // namespace

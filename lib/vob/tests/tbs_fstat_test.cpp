// File-status conversions: the full form keeps every stored field, the
// servers' form narrows the size only as its flag says, and a local file's
// status is its own (a symbolic link is not followed) with a 64-bit size.
#include "lib/vob/names/tbs_fstat.h"

#include "tests/common/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

tbs_fstat_db_t sample() {
    tbs_fstat_db_t d{};
    d.words[0] = 1;
    d.words[1] = 0644;
    d.words[2] = 0xa5a5a5a5;
    d.words[3] = 7;
    d.owner = credutl_sid_unix(1000, CREDUTL_SID_UNIX_UID);
    d.group = credutl_sid_unix(100, CREDUTL_SID_UNIX_GID);
    d.size = 0x100000002ull;
    d.word = 9;
    for (int i = 0; i < 4; ++i) d.times[i] = {1700000000 + i, 10 * i};
    return d;
}

TEST(TbsFstatConversions, TheFullFormKeepsEveryStoredField) {
    tbs_fstat_db_t d = sample(), back;
    tbs_fstat_full_t f;
    ASSERT_EQ(tbs_fstat_cvt_to_full(&d, &f), 0);
    EXPECT_EQ(f.type, 1u);
    EXPECT_EQ(f.mode, 0644u);
    EXPECT_EQ(f.third, 0u);
    EXPECT_EQ(std::memcmp(&f.owner, &d.owner, sizeof d.owner), 0);
    EXPECT_EQ(std::memcmp(&f.group, &d.group, sizeof d.group), 0);
    f.third = 1;  // what a temporary container's copy carries
    std::memset(&back, 0xee, sizeof back);
    ASSERT_EQ(tbs_fstat_cvt_from_full(&f, &back), 0);
    EXPECT_EQ(std::memcmp(&back, &d, sizeof d), 0);
}

TEST(TbsFstatConversions, TheServersFormNarrowsTheSizeByItsFlag) {
    struct {
        uint64_t size;
        int flag;
        tbs_status_t st;
        uint32_t word;
    } rows[] = {
        {5, 1, 0, 5},
        {0xffffffffull, 1, 0, 0xffffffffu},
        {0x100000002ull, 1, tbs_errno2status(EOVERFLOW), 0},
        {0x100000002ull, 0, 0, 0xffffffffu},
        {5, 2, TBS_ST_INVALID_ARGUMENT, 0},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.size);
        tbs_fstat_db_t d = sample();
        d.size = r.size;
        tbs_fstat_t s{};
        s.words[6] = 0x77;
        EXPECT_EQ(tbs_fstat_cvt_from_db(&d, r.flag, &s), r.st);
        if (r.st != 0) {
            EXPECT_EQ(s.words[6], 0x77u);  // left alone
            continue;
        }
        EXPECT_EQ(s.words[6], r.word);
        EXPECT_EQ(s.words[1], 0644u);
        EXPECT_EQ(s.words[4], 1000u);
        EXPECT_EQ(s.words[5], 100u);
        EXPECT_EQ(s.times[2].tv_sec, 1700000002);
    }
}

TEST(TbsFstatConversions, ALocalFilesStatusIsItsOwn) {
    orvo_test::temp_dir dir;
    std::string file = dir.path() + "/f", link = dir.path() + "/l", sub = dir.path() + "/d";
    int fd = open(file.c_str(), O_CREAT | O_WRONLY, 0640);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fchmod(fd, 0640), 0);
    // A size beyond 32 bits, without writing it.
    ASSERT_EQ(ftruncate(fd, off_t(0x100000010ll)), 0);
    close(fd);
    ASSERT_EQ(symlink("f", link.c_str()), 0);
    ASSERT_EQ(mkdir(sub.c_str(), 0750), 0);
    ASSERT_EQ(chmod(sub.c_str(), 0750), 0);

    tbs_fstat_db_t d;
    int err = -1;
    ASSERT_EQ(tbs_get_fstat_db(file.c_str(), 1, &d, &err), 0);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(d.words[0], 1u);
    EXPECT_EQ(d.words[1], 0640u);
    EXPECT_EQ(d.size, 0x100000010ull);
    EXPECT_EQ(credutl_sid_to_unix_uid(&d.owner), credutl_uid_t(getuid()));
    EXPECT_EQ(credutl_sid_to_unix_gid(&d.group), credutl_gid_t(getegid()));

    ASSERT_EQ(tbs_get_fstat_db(link.c_str(), 0, &d, &err), 0);
    EXPECT_EQ(d.words[0], 5u);
    EXPECT_EQ(d.size, 1u);  // the link's own size: the text "f"

    ASSERT_EQ(tbs_get_fstat_db(sub.c_str(), 1, &d, &err), 0);
    EXPECT_EQ(d.words[0], 2u);
    EXPECT_EQ(d.words[1], 0750u);

    EXPECT_NE(tbs_get_fstat_db((dir.path() + "/none").c_str(), 1, &d, &err), 0);
    EXPECT_EQ(err, ENOENT);
    EXPECT_EQ(d.size, 0u);
    EXPECT_NE(tbs_get_fstat_db(file.c_str(), 7, &d, &err), 0);
    EXPECT_EQ(err, EINVAL);

    // A status read elsewhere gives the same stored form, times in order
    // modification, access, change, modification.
    struct stat st{};
    ASSERT_EQ(lstat(file.c_str(), &st), 0);
    tbs_fstat_db_t from{}, by_path{};
    tbs_fstat_db_from_stat(&st, &from);
    ASSERT_EQ(tbs_get_fstat_db(file.c_str(), 0, &by_path, &err), 0);
    EXPECT_EQ(std::memcmp(&from, &by_path, sizeof from), 0);
    EXPECT_EQ(from.times[1].tv_sec, int32_t(st.st_atim.tv_sec));
    EXPECT_EQ(from.times[1].tv_usec, int32_t(st.st_atim.tv_nsec / 1000));
    EXPECT_EQ(from.times[3].tv_sec, int32_t(st.st_mtim.tv_sec));
}

}  // namespace

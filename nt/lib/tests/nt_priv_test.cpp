/*
 * Checks the read-only and archive attributes, which are mapped to permission bits, by path and by
 * descriptor. The test makes two files and a link, tries the calls through the link, then swaps
 * the link over a file already held open. After each stage the target's mode must still be 0644.
 */
#include "nt/lib/nt_priv.h"

#include "tests/common/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// Uses lstat, so a link would report its own mode; a failed lookup gives mode_t(-1), which no real
// mode equals.
mode_t mode_of(const std::string &p) {
    struct stat st {};
    return lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}

void make(const std::string &p, mode_t mode) {
    FILE *f = fopen(p.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    // The umask limits the mode fopen creates with, but not chmod, so the exact bits are set here.
    ASSERT_EQ(chmod(p.c_str(), mode), 0);
}

// Read-only goes on and off the object named, never on what a link names;
// a descriptor keeps its object when the name is swapped for a link.
TEST(NtFileAttributes, ReadOnlyChangesTheObjectItselfNeverALinksTarget) {
    orvo_test::temp_dir d("ntpriv_");
    const std::string target = d.path() + "/target", link = d.path() + "/link", file = d.path() + "/file";
    make(target, 0644);
    make(file, 0664);
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EQ(nt_set_file_readonly(link.c_str()), 0);
    EXPECT_EQ(mode_of(target), 0644u);
    EXPECT_EQ(nt_get_file_readonly(link.c_str()), 0) << "a link itself is not read-only";
    nt_unset_file_readonly(link.c_str());
    EXPECT_EQ(mode_of(target), 0644u);
    EXPECT_EQ(nt_set_file_archive(link.c_str()), 1);

    // O_PATH refers to the file without opening its contents, and keeps it alive after the rename
    // takes its name.
    const int held = open(file.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(rename(link.c_str(), file.c_str()), 0) << "the name now a link to target";
    EXPECT_EQ(nt_set_file_readonly_fd(held), 1);
    EXPECT_EQ(nt_get_file_readonly_fd(held), 1);
    EXPECT_EQ(nt_unset_file_readonly_fd(held), 1);
    EXPECT_EQ(nt_get_file_readonly_fd(held), 0);
    EXPECT_EQ(mode_of(target), 0644u);
    struct stat st {};
    ASSERT_EQ(fstat(held, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u) << "0664 less its write bits, then the owner's back";
    close(held);
    EXPECT_EQ(nt_set_file_readonly((d.path() + "/none").c_str()), 0);
    EXPECT_EQ(nt_get_file_readonly((d.path() + "/none").c_str()), 1);
}

}  // namespace

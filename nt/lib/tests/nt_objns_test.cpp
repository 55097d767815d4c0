/*
 * Runs symlink expansion and parent-process lookup against the real file system and real
 * processes. The expansion test builds a chain of links in a temporary directory, compares the
 * results of two routes to one place, then turns to counted wide strings. The directory is removed
 * by the last step, so an earlier fatal assertion leaves it behind.
 */
#include "nt/lib/nt_objns.h"

#include "nt/lib/ntutil.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

TEST(NtObjns, ExpansionFollowsLinksAndStopsAtMissingParts) {
    char tmpl[] = "/tmp/objnsXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string d = tmpl;
    ASSERT_EQ(mkdir((d + "/work").c_str(), 0700), 0);
    ASSERT_EQ(symlink((d + "/work").c_str(), (d + "/subst").c_str()), 0);  // like a substituted drive
    ASSERT_EQ(symlink("subst", (d + "/chain").c_str()), 0);
    char a[1024], b[1024];
    ASSERT_EQ(nt_expand_symlinks_in_pname((d + "/chain/x/y").c_str(), 1, sizeof a, a), 0);
    ASSERT_EQ(nt_expand_symlinks_in_pname((d + "/work/x/y").c_str(), 1, sizeof b, b), 0);
    EXPECT_STREQ(a, b);
    ASSERT_EQ(nt_expand_symlinks_in_pname((d + "/chain/x").c_str(), 0, sizeof a, a), 0);
    EXPECT_EQ(std::string(a), d + "/chain/x");  // not expanded unless asked

    // Wide form with a counted string whose maximum is too small: 111.
    char16_t buf[8] = u"/tmp";
    // Lengths count bytes: 8 is four UTF-16 units.
    nt_counted_wstr_t s{8, sizeof buf, buf};
    std::u16string longw(1100, u'a');
    longw = u"/" + longw;
    char16_t big[1200];
    std::copy(longw.begin(), longw.end(), big);
    big[longw.size()] = 0;
    // 1101 units make 2202 bytes, above the stated maximum of 2048.
    nt_counted_wstr_t l{static_cast<uint16_t>(longw.size() * 2), 2048, big};
    EXPECT_EQ(ntx_expand_symlinks_in_ob_pname(&l), -1);
    EXPECT_EQ(nt_get_last_error(), 111u);
    EXPECT_EQ(ntx_expand_symlinks_in_ob_pname(&s), 0);
    std::string cmd = "rm -rf " + d;
    ASSERT_EQ(system(cmd.c_str()), 0);
}

TEST(NtObjns, ParentProcess) {
    EXPECT_EQ(nt_get_parent_pid(getpid()), getppid());
    pid_t child = fork();
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    // Until it is reaped, the dead child stays in the process table as a zombie.
    waitpid(child, nullptr, 0);
    EXPECT_EQ(nt_get_parent_pid(child), 0);  // no longer exists
}

}  // namespace

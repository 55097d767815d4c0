// The account directory derived from the Linux users and groups: the RIDs
// of uids and gids, high ids (nobody, nogroup) included.
#include "platform/accounts.h"

#include "tests/common/temp_dir.h"

#include <grp.h>
#include <pwd.h>

#include <cstdlib>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace {

// ORVO_ACCOUNTS_FILE unset while it lives: the Linux accounts.
struct linux_accounts {
    std::string saved;
    bool had = false;
    linux_accounts() {
        if (const char *f = getenv("ORVO_ACCOUNTS_FILE")) had = true, saved = f;
        unsetenv("ORVO_ACCOUNTS_FILE");
        host_accounts_reload();
    }
    ~linux_accounts() {
        if (had) setenv("ORVO_ACCOUNTS_FILE", saved.c_str(), 1);
        host_accounts_reload();
    }
};

}  // namespace

TEST(HostAccounts, RidsOfUidsAndGidsNeverMeet) {
    struct row {
        uint32_t id, user, group;  // 0: left out
    } rows[] = {
        {0, 0x1000, 0x8000},
        {1000, 0x13e8, 0x83e8},
        {0x6fff, 0x7fff, 0xefff},
        {0x7000, 0x40007000, 0xf000},
        {0x7fff, 0x40007fff, 0xffff},
        {0x8000, 0x40008000, 0x60008000},
        {65534, 0x4000fffe, 0x6000fffe},
        {0x1fffffff, 0x5fffffff, 0x7fffffff},
        {0x20000000, 0, 0},
        {0xfffffffe, 0, 0},
    };
    std::set<uint32_t> users, groups;
    for (const row &r : rows) {
        EXPECT_EQ(host_rid_of_uid(r.id), r.user) << r.id;
        EXPECT_EQ(host_rid_of_gid(r.id), r.group) << r.id;
        if (r.user) users.insert(r.user);
        if (r.group) groups.insert(r.group);
    }
    for (uint32_t u : users) EXPECT_EQ(groups.count(u), 0u) << u;
}

// nobody and nogroup (65534) are accounts of the directory, as every
// user and group with an id below 0x20000000 is.
TEST(HostAccounts, EveryLinuxUserAndGroupHasAnAccount) {
    orvo_test::host_root root{"accounts_"};
    linux_accounts linux;
    const std::string domain = host_accounts().account_domain.sid;
    ASSERT_EQ(domain.rfind("S-1-5-21-", 0), 0u) << domain;
    int users = 0, groups = 0;
    setpwent();
    while (struct passwd *pw = getpwent()) {
        if (!host_rid_of_uid(pw->pw_uid)) continue;
        const host_account_t *a = host_account_by_uid(pw->pw_uid);
        ASSERT_NE(a, nullptr) << pw->pw_name;
        EXPECT_EQ(a->name, pw->pw_name);
        EXPECT_EQ(a->sid, domain + "-" + std::to_string(host_rid_of_uid(pw->pw_uid))) << pw->pw_name;
        ++users;
    }
    endpwent();
    setgrent();
    while (struct group *gr = getgrent()) {
        if (!host_rid_of_gid(gr->gr_gid)) continue;
        const host_account_t *g = host_group_by_name(host_accounts().account_domain.name, gr->gr_name);
        ASSERT_NE(g, nullptr) << gr->gr_name;
        EXPECT_EQ(g->gid, long(gr->gr_gid)) << gr->gr_name;
        EXPECT_EQ(g->sid, domain + "-" + std::to_string(host_rid_of_gid(gr->gr_gid))) << gr->gr_name;
        ++groups;
    }
    endgrent();
    EXPECT_GT(users, 0);
    EXPECT_GT(groups, 0);
    if (getpwuid(65534)) {
        const host_account_t *nobody = host_account_by_uid(65534);
        ASSERT_NE(nobody, nullptr);
        EXPECT_EQ(nobody->sid, domain + "-" + std::to_string(0x4000fffe));
    }
}

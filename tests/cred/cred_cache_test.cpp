// Two processes share the account caches of the host's shared-memory area.
#include "lib/ks/credutl.h"
#include "lib/ks/tests/support/cred_env.h"
#include "tests/common/peer.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

// Checks the account lookups by counting reads of the host's accounts: an answer that leaves the
// count unchanged came without reading them. A forked child looks a SID up first and the parent
// then asks for the same one, so the order of fork, wait and lookup matters. The second test
// checks the text dumped for caches that hold nothing.
TEST(CredCache, ALookupInOneProcessServesTheOther) {
    ORVO_NEEDS_ROOT("shares the caches through the shared area, trusted only when root or the product group owns it");
    cred_test::host_env env;
    credutl_sid_t alice = cred_test::sid("NT:S-1-5-21-10-20-30-1001");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const credutl_passwd_sid_t *p = credutl_getpwsid(&alice);
        // _exit keeps the child from running the rest of the test and the exit handlers it
        // inherited; the comparison reaches the parent as the exit status.
        _exit(p && std::strcmp(p->name, "CORP\\alice") == 0 ? 0 : 1);
    }
    int status = 0;
    // Waiting first ensures that the child's lookup has finished before the parent starts
    // counting.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    unsigned long before = host_accounts_read_count();
    const credutl_passwd_sid_t *p = credutl_getpwsid(&alice);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(host_accounts_read_count(), before);
    EXPECT_STREQ(p->name, "CORP\\alice");
    EXPECT_STREQ(p->group_name, "CORP\\Domain Users");
    EXPECT_EQ(std::strlen(p->home_dir), 50u);  // cut, and cached all the same

    // After priming, the process user's short name resolves.
    const credutl_passwd_sid_t *me = credutl_getpwnam("alice");
    ASSERT_NE(me, nullptr);
    EXPECT_TRUE(credutl_sid_eq(&me->usid, &alice));

    // A name longer than the key field is served but never cached.
    std::string longname(300, 'x');
    before = host_accounts_read_count();
    EXPECT_EQ(credutl_getpwnam(longname.c_str()), nullptr);
    unsigned long once = host_accounts_read_count() - before;
    EXPECT_GT(once, 0u);
    credutl_getpwnam(longname.c_str());
    // Both lookups count from the same start, so the repeat must cost as much as the first: if
    // once is 3, the total is 6. A remembered miss would leave it at 3.
    EXPECT_EQ(host_accounts_read_count() - before, 2 * once);
    before = host_accounts_read_count();
    ASSERT_NE(credutl_getpwnam("CORP\\alice"), nullptr);
    credutl_getpwnam("CORP\\alice");
    unsigned long cached = host_accounts_read_count() - before;
    credutl_getpwnam("CORP\\alice");
    // The count before the third lookup is the baseline, so the first two may read the accounts
    // but the third must add nothing.
    EXPECT_EQ(host_accounts_read_count() - before, cached);

    // "nobody" in any case is the fixed entry, without the directory.
    before = host_accounts_read_count();
    const credutl_passwd_sid_t *n = credutl_getpwnam("NoBody");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->uid, -2);
    EXPECT_EQ(host_accounts_read_count(), before);
    // The name "nobody" has an entry, but looking up the nobody SID itself yields none.
    EXPECT_EQ(credutl_getpwsid(&CREDUTL_SID_NOBODY), nullptr);
    EXPECT_EQ(credutl_getpwsid(&CREDUTL_SID_DONTCARE), nullptr);

}

TEST(CredCache, DumpOfEmptyCaches) {
    cred_test::host_env env;
    testing::internal::CaptureStdout();
    ntcreds_dump_cache();
    std::string want;
    for (const char *n : {"Uid->Passwd info", "User name->Passwd info", "Sid->Passwd info",
                          "Gid->Group info", "Group name->Group info", "Sid->Group info"})
        want += std::string(n) + "\n    Empty\n\n";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), want);
}

}  // namespace

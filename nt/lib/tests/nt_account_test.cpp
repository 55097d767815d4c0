// Account names asked for before main: a static initialiser of another
// library may call the platform layer before this one's statics exist.
#include "nt/lib/nt_account.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {

constexpr const char *kVar = "ORVO_TEST_PREMAIN_ACCOUNTS";

const char kAccounts[] =
    "account-domain|HOST|S-1-5-21-1-2-3\n"
    "primary-domain|CORP|S-1-5-21-10-20-30\n"
    "account|user|CORP|alice|S-1-5-21-10-20-30-1001|513|Alice||\n"
    "account|group|CORP|Domain Users|S-1-5-21-10-20-30-513|\n"
    "token|CORP\\alice\n";

// In the child, runs before main (this file's initialisers come ahead of
// the libraries' on the link line), prints what it found and leaves.
const bool premain_done = [] {
    const char *root = getenv(kVar);
    if (!root) return false;
    std::string f = std::string(root) + "/accounts";
    std::ofstream(f) << kAccounts;
    setenv("ORVO_HOST_ROOT", root, 1);
    setenv("ORVO_ACCOUNTS_FILE", f.c_str(), 1);
    const char *user = nt_get_user_name();
    char qualified[322] = "";
    int found = nt_lookup_account_name(nullptr, "alice", nullptr, 0, nullptr, 0, nullptr, qualified);
    printf("%s|%d|%s\n", user ? user : "(null)", found, qualified);
    fflush(stdout);
    _exit(0);
}();

TEST(NtAccount, NamesAskedForBeforeMain) {
    char tmpl[] = "/tmp/ntacctXXXXXX";
    std::string root = mkdtemp(tmpl);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        setenv(kVar, root.c_str(), 1);
        execl("/proc/self/exe", "nt_account_test", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buf[256];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(out, "CORP\\alice|1|CORP\\alice\n");
    EXPECT_FALSE(premain_done);
    (void)system(("rm -rf " + root).c_str());
}

}  // namespace

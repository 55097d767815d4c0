// A host for storage-security tests: an account directory whose users map
// to Linux uids (root 0, alice 1001, bob 1002), the product group "korvel",
// a storage area any of them can reach, and children that run as one of
// those users or as root without the ownership privileges.
#pragma once

#include "lib/ks/ntregy.h"
#include "lib/ks/server_id_nt.h"
#include "lib/ks/tests/support/cred_env.h"
#include "nt/lib/nt_sid.h"
#include "tests/common/peer.h"

#include <linux/capability.h>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <strings.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace storage_test {

inline const char kAccounts[] =
    "account-domain|HOST|S-1-5-21-1-2-3\n"
    "primary-domain|CORP|S-1-5-21-10-20-30\n"
    "account|user|HOST|root|S-1-5-21-1-2-3-500|513|Root|||uid=0\n"
    "account|user|CORP|alice|S-1-5-21-10-20-30-1001|513|Alice|||uid=1001\n"
    "account|user|HOST|bob|S-1-5-21-1-2-3-1002|513|Bob|||uid=1002\n"
    "account|group|HOST|None|S-1-5-21-1-2-3-513|\n"
    "account|group|CORP|Domain Users|S-1-5-21-10-20-30-513|\n"
    "account|group|HOST|korvel|S-1-5-21-1-2-3-2000|||||gid=2000\n"
    "account|group|CORP|Staff|S-1-5-21-10-20-30-1100|||||gid=1100\n"
    "account|group|CORP|Builders|S-1-5-21-10-20-30-1200|||||gid=1200\n"
    "member|CORP\\Staff|CORP\\alice\n"
    "member|HOST\\korvel|HOST\\root\n";

// The identity accounts_with_this_user() gives an ordinary user.
inline std::string added_user_sid(uid_t uid) { return "S-1-5-21-1-2-3-" + std::to_string(100000 + uid); }

// kAccounts, and for a run that is not root's its own user as well
// (HOST\<name>, uid=, a member of the product group), so that an ordinary
// user's processes have an account and own what they make.  The name
// "nobody" stands for no account, so Linux's nobody gets uid<N> instead:
// the account can then be found by its name too.
inline std::string accounts_with_this_user() {
    std::string t = kAccounts;
    const uid_t uid = geteuid();
    if (uid == 0) return t;
    const struct passwd *pw = getpwuid(uid);
    const std::string name =
        pw && strcasecmp(pw->pw_name, "nobody") != 0 ? pw->pw_name : "uid" + std::to_string(uid);
    t += "account|user|HOST|" + name + "|" + added_user_sid(uid) + "|513|||" +
         "|uid=" + std::to_string(uid) + "\nmember|HOST\\korvel|HOST\\" + name + "\n";
    return t;
}

inline const char kRoot[] = "NT:S-1-5-21-1-2-3-500", kAlice[] = "NT:S-1-5-21-10-20-30-1001",
                  kBob[] = "NT:S-1-5-21-1-2-3-1002", kKorvel[] = "NT:S-1-5-21-1-2-3-2000",
                  kStaff[] = "NT:S-1-5-21-10-20-30-1100", kBuilders[] = "NT:S-1-5-21-10-20-30-1200",
                  kAdmins[] = "NT:S-1-5-32-544", kEveryone[] = "NT:S-1-1-0";

// This process's identity under accounts_with_this_user(): root's, or
// the account added for an ordinary user.
inline std::string this_user_sid() {
    const uid_t uid = geteuid();
    return uid == 0 ? std::string(kRoot) : "NT:" + added_user_sid(uid);
}

using cred_test::sid;
using cred_test::text;

// A Windows SID of an identity text.
inline std::vector<uint8_t> nt(const char *t) {
    credutl_sid_t s = sid(t);
    unsigned char buf[68] = {};
    credutl_sid_to_nt_sid(&s, sizeof buf, buf);
    return std::vector<uint8_t>(buf, buf + nt_sid_length(buf));
}

inline credutl_sid_credentials_t ids(const char *user, const char *group) {
    credutl_sid_credentials_t c{};
    c.user = sid(user);
    c.group = sid(group);
    return c;
}
inline credutl_sid_credentials_t dontcare() {
    credutl_sid_credentials_t c{};
    c.user = CREDUTL_SID_DONTCARE;
    c.group = CREDUTL_SID_DONTCARE;
    return c;
}

struct env {
    cred_test::host_env host{accounts_with_this_user().c_str()};
    orvo_test::temp_dir area{"storage_"};
    env() {
        // Host-name checks read the host's configuration directory.
        host.dir.make_dirs("var/config");
        ntregy_set_param(NTREGY_HOST_DATA, host.root.c_str(), nullptr);
        chmod(host.root.c_str(), 0755);
        chmod((host.root + "/accounts").c_str(), 0644);
        chmod(area.path().c_str(), 0755);
        server_enable_network_write(0);
    }
    std::string path(const std::string &rel) const { return area / rel; }
};

inline std::string read_file(const std::string &p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
inline bool exists(const std::string &p) { return access(p.c_str(), F_OK) == 0; }

// What a child printed and how it ended.
struct child_out {
    int code = -1;
    std::string out, err;
};

enum class as { unprivileged_root, user, user_overriding_dac };

// What the tests of this host need root for (ORVO_NEEDS_ROOT): children
// that run as its users, storage objects that belong to them, and this
// process standing for root.
inline constexpr char kRunsAsOtherUsers[] = "runs callers as other users (alice, bob)";
inline constexpr char kOwnedByOthers[] = "makes storage objects owned by another user";
inline constexpr char kCallerIsRoot[] = "this process stands for root, privileged on the server";

inline void set_caps(uint64_t keep) {
    __user_cap_header_struct hdr{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    syscall(SYS_capget, &hdr, data);
    for (int i = 0; i < 2; i++) {
        uint32_t k = static_cast<uint32_t>(keep >> (32 * i));
        data[i].effective &= k;
        data[i].permitted &= k;
        data[i].inheritable &= k;
    }
    if (syscall(SYS_capset, &hdr, data) != 0) _exit(96);
}

// Runs fn in a child: root without CAP_CHOWN and CAP_FOWNER, or the Linux
// user uid (keeping only CAP_DAC_OVERRIDE for user_overriding_dac).  The
// child's result is fn's value (0 to 255).
inline child_out run_as(as who, uid_t uid, const std::function<int()> &fn) {
    int po[2], pe[2];
    child_out r;
    if (pipe(po) != 0 || pipe(pe) != 0) return r;
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(po[1], 1);
        dup2(pe[1], 2);
        close(po[0]), close(pe[0]), close(po[1]), close(pe[1]);
        if (who == as::unprivileged_root) {
            set_caps(~((1ull << CAP_CHOWN) | (1ull << CAP_FOWNER)));
        } else {
            if (who == as::user_overriding_dac) prctl(PR_SET_KEEPCAPS, 1);
            if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0)
                _exit(95);
            if (who == as::user_overriding_dac) {
                __user_cap_header_struct hdr{_LINUX_CAPABILITY_VERSION_3, 0};
                __user_cap_data_struct data[2]{};
                data[0].effective = data[0].permitted = 1u << CAP_DAC_OVERRIDE;
                if (syscall(SYS_capset, &hdr, data) != 0) _exit(94);
            }
        }
        cred_test::host_env::reload();
        int rc = fn();
        fflush(stdout);
        fflush(stderr);
        _exit(rc & 0xFF);
    }
    close(po[1]), close(pe[1]);
    auto drain = [](int fd, std::string &s) {
        char buf[4096];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
        close(fd);
    };
    drain(po[0], r.out);
    drain(pe[0], r.err);
    int st = 0;
    waitpid(pid, &st, 0);
    r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// Runs fn and returns what it wrote to standard error.
inline std::string stderr_of(const std::function<void()> &fn) {
    testing::internal::CaptureStderr();
    fn();
    return testing::internal::GetCapturedStderr();
}
inline std::string stdout_of(const std::function<void()> &fn) {
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
}

}  // namespace storage_test

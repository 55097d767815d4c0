// Who poold serves, tried as other local users would: the libtirpc client
// run as another Linux uid (setpriv) against poold as root on loopback.
// A stranger (no account, or an account in none of the VOB's groups) is
// refused every call that changes a file, with or without a claimed
// AUTH_SYS uid 0, and every file stays as it was; the owner and a member
// of a VOB group are served inside a pool; pathnames outside a pool are
// refused for root too.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/run_cmd.h"
#include "tests/poold/support/poold_accounts.h"

namespace fs = std::filesystem;
using namespace poold_test;

namespace {

// Every name below dir with its kind, mode, size, time and contents.
std::string snapshot(const std::string &dir) {
    std::string out;
    for (const auto &e : fs::recursive_directory_iterator(dir)) {
        struct stat st {};
        lstat(e.path().c_str(), &st);
        out += e.path().string() + " " + std::to_string(st.st_mode) + " " +
               std::to_string(st.st_uid) + " " + std::to_string(st.st_size) + " " +
               std::to_string(st.st_mtime);
        if (S_ISREG(st.st_mode)) {
            std::ifstream in(e.path());
            std::stringstream text;
            text << in.rdbuf();
            out += " [" + text.str() + "]";
        }
        out += "\n";
    }
    return out;
}

// The client lines that would change target (as the client writes it).
std::vector<std::string> changes_of(const std::string &t) {
    return {
        "remove " + t,
        "replace " + t + " -",
        "replace " + t + " s\\sdft\\b",
        "replace s\\sdft\\b " + t,
        "rename " + t + " s\\sdft\\moved",
        "rename s\\sdft\\b " + t,
        "protect " + t + " 0666 vob",
        "protect4 " + t + " 0666 vob",
        "plist 0666 " + t,
        "rights " + t + " 0777",
        "create " + t + " 1 1 0666 100 vob",
        "create " + t + " 0 2 0777 100 vob",
        "perm s\\sdft\\t " + t + " 0 200",
        "perm4 s\\sdft\\t " + t + " 1 200",
        "perm " + t + " s\\sdft\\p 0 200",
        "fsync " + t,
        "fsacls " + t,
    };
}

class PooldCallers : public PooldAccounts {};

TEST_F(PooldCallers, AStrangerIsRefusedEveryChangeAndNothingChanges) {
    const char *const targets[] = {"s\\sdft\\a", "s\\sdft\\dir", "s\\sdft\\new", "db", "db\\vob_db.dbd",
                                   "replica_uuid", "vob_oid", "identity.sd", "s", "c\\cdft"};
    const std::string before = snapshot(s.dir);
    struct who {
        const char *what;
        int uid;
        const char *proto;
        bool claims_root, every_target;
    } strangers[] = {
        {"no account, tcp", kNobody, "tcp", false, true},
        {"no account claiming uid 0, udp", kNobody, "udp", true, false},
        {"an account in no VOB group, udp", kMallory, "udp", false, false},
        {"an account in no VOB group claiming uid 0, tcp", kMallory, "tcp", true, true},
    };
    for (const who &w : strangers) {
        SCOPED_TRACE(w.what);
        client c(w.proto, w.proto[0] == 'u' ? p.udp : p.tcp, s.replica_uuid, w.uid);
        if (w.claims_root) ASSERT_EQ(c.call("auth 0 0"), "ok");
        // Reading calls are served.
        EXPECT_EQ(c.call("contact 5").rfind("status 0 ", 0), 0u);
        EXPECT_EQ(c.call("check s\\sdft\\a 0644").rfind("status 0 flags ", 0), 0u);
        EXPECT_EQ(c.call("setup"), "status 1063");
        for (const char *t : targets) {
            if (!w.every_target && std::string(t) != "s\\sdft\\a" && std::string(t) != "db") continue;
            for (const std::string &line : changes_of(t)) {
                const std::string answer = c.call(line);
                EXPECT_EQ(answer.substr(0, 11), "status 1063") << line << ": " << answer;
            }
        }
    }
    EXPECT_EQ(snapshot(s.dir), before) << "names, modes, owners, sizes and contents as before";
    EXPECT_FALSE(fs::exists(at("poold.conf")));
}

TEST_F(PooldCallers, TheOwnerAndAVobGroupMemberAreServedInsideAPool) {
    for (int uid : {kAlice, kBob}) {
        SCOPED_TRACE(uid == kAlice ? "a member of a VOB group" : "the owner");
        const std::string n = uid == kAlice ? "n" : "o";
        client c("tcp", p.tcp, s.replica_uuid, uid);
        const struct {
            std::string line, answer;
        } rows[] = {
            {"create s\\sdft\\" + n + " 0 1 0644 100 vob", "status 0 length 8 name s/sdft/" + n},
            {"fsync s\\sdft\\" + n, "status 0"},
            {"rename s\\sdft\\" + n + " s\\sdft\\" + n + "2", "status 0"},
            {"protect s\\sdft\\" + n + "2 0640 vob", "status 0"},
            {"rights s\\sdft\\" + n + "2 0040", "status 0"},
            {"create s\\sdft\\" + n + "t 0 1 0600 100 vob", "status 0 length 9 name s/sdft/" + n + "t"},
            {"perm s\\sdft\\" + n + "t s\\sdft\\" + n + "p 0 200", ""},
            {"replace s\\sdft\\" + n + "2 s\\sdft\\" + n + "p", "status 0"},
            {"remove s\\sdft\\" + n + "p", "status 0"},
            {"create s\\sdft\\dir\\" + n + " 0 2 0755 100 vob", "status 0 length 12 name s/sdft/dir/" + n},
            {"remove s\\sdft\\dir\\" + n, "status 0"},
            {"fsacls s\\sdft", "status 0 result 0"},
        };
        for (const auto &r : rows) {
            const std::string answer = c.call(r.line);
            if (r.answer.empty())
                EXPECT_EQ(answer.rfind("status 0 ", 0), 0u) << r.line << ": " << answer;
            else
                EXPECT_EQ(answer, r.answer) << r.line;
        }
        for (const char *gone : {"", "2", "t", "p"}) EXPECT_FALSE(fs::exists(at("s/sdft/" + n + gone)));
        // Outside a pool the owner is refused as well.
        EXPECT_EQ(c.call("remove db"), "status 1063");
    }
    client c("tcp", p.tcp, s.replica_uuid, kAlice);
    EXPECT_EQ(c.call("setup"), "status 0");
    EXPECT_TRUE(fs::exists(at("poold.conf")));
}

TEST_F(PooldCallers, PathnamesOutsideAPoolAreRefusedForRootToo) {
    const char *const targets[] = {"db", "db\\vob_db.dbd", "replica_uuid", "vob_oid", "identity.sd",
                                   ".hostname", "s", "s\\sdft", "c\\cdft", "c"};
    const std::string before = snapshot(s.dir);
    client c("tcp", p.tcp, s.replica_uuid);
    for (const char *t : targets)
        for (const std::string &line : changes_of(t)) {
            // A pool's own directory is what check_fs_acls takes.
            if (line.rfind("fsacls s\\", 0) == 0 || line.rfind("fsacls c\\", 0) == 0) continue;
            const std::string answer = c.call(line);
            EXPECT_EQ(answer.substr(0, 11), "status 1063") << line << ": " << answer;
        }
    EXPECT_EQ(snapshot(s.dir), before);
    EXPECT_TRUE(p.saw("Illegal attempt to access container " + s.dir + "\\db: Not in VOB")) << p.out;
}

// The broker takes a registration that would stand in for a live server
// (its program, version and uuid, or its process) only from root or the
// uid that registered it: another user's poold (390514/3) and xferd
// (390527/1) under this VOB's replica uuid are refused, finds still give
// the real servers' ports, and the real ones register again after a
// restart.
TEST_F(PooldCallers, OnlyItsOwnUserRegistersOverALiveServer) {
    const std::string uuid = vobsvr_test::words(s.replica_uuid);
    auto broker = [&](const std::string &as, int pid, const std::string &args) {
        std::string cmd = "HUBD_PEER_UUID='" + uuid + "' HUBD_PEER_PID=" + std::to_string(pid) + " ";
        if (!as.empty()) cmd += "setpriv --reuid=" + as + " --regid=" + as + " --clear-groups ";
        std::string out = orvo_test::run_cmd(cmd + HUBD_PEER + " tcp 127.0.0.1 " +
                                             std::to_string(g_broker->port) + " " + args);
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    };
    // The VOB's xferd, registered by root for a live process.
    ASSERT_EQ(broker("", getpid(), "register 390527 1 " + s.dir + " 7777"), "register status=0");
    const struct {
        const char *what;
        std::string as;
        int pid;
        std::string args;
    } refused[] = {
        {"poold's program", "65534", 1, "register 390514 3 /other 9999"},
        {"xferd's program", "65534", 1, "register 390527 1 " + s.dir + " 9999"},
        {"poold's process", "65534", p.pid(), "register 390514 3 " + s.dir + " 9999"},
        {"an owner of another VOB", "1002", 1, "register 390514 3 " + s.dir + " 9999"},
    };
    for (const auto &r : refused)
        EXPECT_EQ(broker(r.as, r.pid, r.args), "register status=1063") << r.what;
    const std::string find_poold = broker("", 1, "find 390514 3 " + s.dir);
    EXPECT_NE(find_poold.find("ports=1:" + std::to_string(p.tcp)), std::string::npos) << find_poold;
    EXPECT_NE(broker("", 1, "find 390527 1 " + s.dir).find("ports=1:7777"), std::string::npos);
    EXPECT_TRUE(g_broker->reported("refused register 1 390514 3 uid=65534"));
    // The owner's server restarts: its registration is taken again.
    {
        client c("tcp", p.tcp, s.replica_uuid);
        EXPECT_EQ(c.call("exit"), "status 0");
        EXPECT_EQ(p.wait(), 0);
    }
    server again;
    ASSERT_TRUE(again.start({s.dir})) << again.out;
    EXPECT_NE(broker("", 1, "find 390514 3 " + s.dir).find("ports=1:" + std::to_string(again.tcp)),
              std::string::npos);
    // A live record of another user (a process with no record of its own
    // stands for its server): that user re-registers, a stranger may not.
    const std::string live = std::to_string(g_broker->proc.pid());
    tbs_uuid_t other;
    tbs_uuid_gen(&other);
    const std::string mine = "HUBD_PEER_UUID='" + vobsvr_test::words(other) + "' HUBD_PEER_PID=" + live +
                             " setpriv --reuid=1002 --regid=1002 --clear-groups " + HUBD_PEER +
                             " tcp 127.0.0.1 " + std::to_string(g_broker->port) + " register 390527 1 /bobs ";
    EXPECT_EQ(orvo_test::run_cmd(mine + "6001"), "register status=0\n");
    EXPECT_EQ(orvo_test::run_cmd(mine + "6002"), "register status=0\n") << "its own user again";
    const std::string stranger = "HUBD_PEER_UUID='" + vobsvr_test::words(other) + "' HUBD_PEER_PID=" + live +
                                 " setpriv --reuid=65534 --regid=65534 --clear-groups " + HUBD_PEER +
                                 " tcp 127.0.0.1 " + std::to_string(g_broker->port) + " register 390527 1 /bobs 6003";
    EXPECT_EQ(orvo_test::run_cmd(stranger), "register status=1063\n");
}

}  // namespace

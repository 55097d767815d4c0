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
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "lib/hubd/client/hubd_xdr.h"
#include "lib/ks/credutl.h"
#include "lib/ks/server_id_nt.h"
#include "lib/ks/xdr.h"
#include "lib/vob/clients/vobsvr_xdr.h"
#include "tests/common/busy_close.h"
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

// Calls of poold's protocol as raw messages, each with a sequence number
// of its own (the duplicate cache answers a repeated one by itself).
struct raw_calls {
    tbs_uuid_t uuid;
    uint32_t seq = 1000;
    vobsvr_hdr_req_t hdr() { return {99, ++seq, uuid}; }
    std::string msg(uint32_t proc, const std::string &args) {
        return orvo_test::rpc_call(seq, VOBSVR, VOBSVR_VERS, proc, args);
    }
    std::string remove(const char *pn) {
        return msg(15, encode(xdr_vobsvr_remove_container_req_t, vobsvr_remove_container_req_t{hdr(), const_cast<char *>(pn)}));
    }
    std::string rename(const char *from, const char *to) {
        return msg(10, encode(xdr_vobsvr_rename_container_req_t,
                              vobsvr_rename_container_req_t{hdr(), const_cast<char *>(from), const_cast<char *>(to)}));
    }
    std::string protect(const char *pn, const credutl_sid_credentials_t &owner, uint32_t mode) {
        return msg(29, encode(xdr_vobsvr_protect_container_v8_req_t,
                              vobsvr_protect_container_v8_req_t{hdr(), const_cast<char *>(pn), owner, mode}));
    }
    std::string exit() { return msg(2, encode(xdr_vobsvr_null_req_t, vobsvr_null_req_t{hdr()})); }
    // A stranger's refused removes: work for the server, nothing changed.
    std::vector<std::string> busy(int n) {
        std::vector<std::string> v;
        for (int i = 0; i < n; ++i) v.push_back(remove("s/sdft/none"));
        return v;
    }
};

// The trick of a hostile local user: poold kept busy on one connection, a
// change sent on a second connection closed at once.  poold judges that
// call by the peer it named at accept (the stranger), or, when the socket
// had gone before the accept, names no peer and serves nothing on it:
// never by the closed socket's leftover row, which reads uid 0.
TEST_F(PooldCallers, ABusyServerJudgesAClosedConnectionByItsPeerAtAccept) {
    raw_calls rc{s.replica_uuid};
    credutl_sid_credentials_t owner{};
    ASSERT_EQ(server_get_ids(s.dir.c_str(), &owner), 0);
    const std::string before = snapshot(s.dir);
    auto mode_of = [&](const char *rel) {
        struct stat st {};
        return lstat(at(rel).c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    };
    const int t_mode = mode_of("s/sdft/t");
    const struct {
        const char *what;
        std::string change;
        std::function<bool()> intact;
    } changes[] = {
        {"remove", rc.remove("s/sdft/a"), [&] { return fs::exists(at("s/sdft/a")); }},
        {"protect 0666", rc.protect("s/sdft/t", owner, 0666), [&] { return mode_of("s/sdft/t") == t_mode; }},
        {"rename", rc.rename("s/sdft/b", "s/sdft/moved"), [&] { return !fs::exists(at("s/sdft/moved")); }},
        {"exit", rc.exit(), [&] { return orvo_test::still_running(p.pid()); }},
    };
    for (const auto &c : changes) {
        SCOPED_TRACE(c.what);
        const orvo_test::busy_close_seen seen =
            orvo_test::busy_then_close(p.tcp, kMallory, rc.busy(150), c.change);
        EXPECT_TRUE(seen.busy_started);
        EXPECT_EQ(seen.busy_replies, 150);
        EXPECT_TRUE(c.intact()) << "refused";
        EXPECT_TRUE(snapshot(s.dir) == before) << "names, modes, owners, sizes and contents as before";
        EXPECT_TRUE(orvo_test::still_running(p.pid())) << "poold running";
        client root("tcp", p.tcp, s.replica_uuid);
        EXPECT_EQ(root.call("contact 5").rfind("status 0 ", 0), 0u) << "poold serving";
    }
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

namespace {

// The broker's registration of a server as a raw message.
std::string register_msg(uint32_t seq, uint32_t prog, uint32_t vers, const tbs_uuid_t &uuid, const std::string &path,
                         uint32_t port, int32_t pid) {
    hubd_register_server_req_t q{};
    q.hdr = {1, seq};
    q.trait = {prog, vers, 2};
    q.uuid = uuid;
    q.pathname = const_cast<char *>(path.c_str());
    q.ports.count = 1;
    q.ports.ports[0] = {AF_INET, port};
    q.pid = pid;
    return orvo_test::rpc_call(seq, HUBD_PROGRAM, HUBD_VERSION, 2, encode(xdr_hubd_register_server_req_t, q));
}

// The broker's libtirpc client as a user ("": root) for a record of pid.
std::string broker_peer(const std::string &uuid_words, int pid, const std::string &as, const std::string &args) {
    std::string cmd = "HUBD_PEER_UUID='" + uuid_words + "' HUBD_PEER_PID=" + std::to_string(pid) + " ";
    if (!as.empty()) cmd += "setpriv --reuid=" + as + " --regid=" + as + " --clear-groups ";
    std::string out =
        orvo_test::run_cmd(cmd + HUBD_PEER + " tcp 127.0.0.1 " + std::to_string(g_broker->port) + " " + args);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

}  // namespace

// The trick against the broker: kept busy by a stranger's refused
// registrations on one connection, a registration of a fake poold for this
// VOB on a second one, closed at once.  Refused: finds still give poold's
// own port.
TEST_F(PooldCallers, ABusyBrokerJudgesAClosedConnectionByItsPeerAtAccept) {
    std::vector<std::string> busy;
    uint32_t seq = 5000;
    for (int i = 0; i < 150; ++i)
        busy.push_back(register_msg(++seq, VOBSVR, VOBSVR_VERS, s.replica_uuid, s.dir, 9999, 1));
    const std::string fake = register_msg(++seq, VOBSVR, VOBSVR_VERS, s.replica_uuid, s.dir, 9998, 1);
    const orvo_test::busy_close_seen seen = orvo_test::busy_then_close(g_broker->port, kNobody, busy, fake);
    EXPECT_TRUE(seen.busy_started);
    EXPECT_EQ(seen.busy_replies, 150);
    const std::string uuid = vobsvr_test::words(s.replica_uuid);
    const std::string find = broker_peer(uuid, 1, "", "find 390514 3 " + s.dir);
    EXPECT_NE(find.find("ports=1:" + std::to_string(p.tcp)), std::string::npos) << find;
    EXPECT_FALSE(g_broker->reported("register 1 390514 3 2 " + s.dir + " inet:9998")) << "the fake was taken";
    EXPECT_NE(broker_peer(uuid, 1, "", "contact 3").find(" status=0 "), std::string::npos) << "the broker serving";
}

// A record keeps its user when its server dies: another uid registers the
// same program, version and uuid again only as root does; the state of a
// server's records changes only for root or its own user.
TEST_F(PooldCallers, TheBrokerKeepsARecordsUserAfterItsServerDied) {
    const std::string uuid = vobsvr_test::words(s.replica_uuid);
    {
        client c("tcp", p.tcp, s.replica_uuid);
        EXPECT_EQ(c.call("exit"), "status 0");
        EXPECT_EQ(p.wait(), 0);
    }
    const struct {
        const char *what;
        std::string as;
        int pid;
        std::string args;
        std::string answer;
    } rows[] = {
        {"another uid as the dead poold", "65534", 4243, "register 390514 3 " + s.dir + " 9999", "register status=1063"},
        {"another uid, another path", "1002", 4243, "register 390514 3 /elsewhere 9999", "register status=1063"},
        {"another uid claiming the dead poold's pid", "65534", p.pid(), "register 390514 3 " + s.dir + " 9999",
         "register status=1063"},
        {"root", "", 4244, "register 390514 3 " + s.dir + " 7001", "register status=0"},
        {"the same uid again (root)", "", 4244, "register 390514 3 " + s.dir + " 7002", "register status=0"},
        {"another uid over root's new record", "65534", 4243, "register 390514 3 " + s.dir + " 9999",
         "register status=1063"},
    };
    for (const auto &r : rows) EXPECT_EQ(broker_peer(uuid, r.pid, r.as, r.args), r.answer) << r.what;
    const std::string find = broker_peer(uuid, 1, "", "find 390514 3 " + s.dir);
    EXPECT_NE(find.find("ports=1:7002"), std::string::npos) << find;
    EXPECT_TRUE(g_broker->reported("refused register 4243 390514 3 uid=65534"));

    // Busy and idle of a record (root's) from another uid change nothing;
    // from root they do.
    tbs_uuid_t other;
    tbs_uuid_gen(&other);
    const std::string w = vobsvr_test::words(other);
    const int pid = 4300 + g_serial;
    const std::string busy = "busy " + std::to_string(pid) + " ";
    ASSERT_EQ(broker_peer(w, pid, "", "register 390527 1 /busy 6100"), "register status=0");
    EXPECT_EQ(broker_peer(w, pid, "65534", "busy"), "busy status=1063");
    EXPECT_EQ(broker_peer(w, pid, "65534", "idle 0"), "idle status=1063");
    EXPECT_TRUE(g_broker->reported("refused " + busy + "uid=65534"));
    EXPECT_FALSE(g_broker->reported(busy)) << "no state changed";
    EXPECT_EQ(broker_peer(w, pid, "", "busy"), "busy status=0");
    EXPECT_TRUE(g_broker->reported(busy));
}

// The storage-pool client against the libtirpc peer serving a real storage
// directory on loopback, found through the stand-in broker: handles over
// UDP and TCP (time-out, levels, the wrong server, a silent or killed
// one), every stub on real files, the level rules and the conversions of
// transport failures, messages, the lock between two clients, and the safe
// pathname forms on both sides.
#include "lib/vob/clients/vobsvr_clnt.h"

#include "lib/hubd/client/hubd.h"
#include "lib/hubd/client/tests/support/hubd_env.h"
#include "lib/ks/stg.h"
#include "lib/ks/xdr.h"
#include "lib/tbs/tbs_xdr.h"
#include "tests/common/peer.h"
#include "tests/vobsvr/support/peer_args.h"
#include "tests/common/run_cmd.h"
#include "tests/common/script_proc.h"
#include "tests/common/temp_dir.h"
#include "tests/hubd/support/broker_proc.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using vobsvr_test::acl_of;
using vobsvr_test::words;

// The name goes into the handle calls and comes back in the messages, so the literal texts with
// "localhost" further down depend on this value.
const char *kHost = "localhost";

// The stand-in broker tells servers apart by the first word of the uuid.
tbs_uuid_t uuid_of(uint32_t n) { return tbs_uuid_t{n, 0, 0, 0, 0, {0, 0, 0, 0, 0, 0}}; }


// lstat looks at the entry itself, so a symbolic link counts as present even when its target is
// missing.
bool exists(const std::string &p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
}

// The struct starts zeroed, so a path that lstat cannot read gives mode 0. A comparison with a
// nonzero mode then fails instead of reading stray memory. Links are not followed.
mode_t mode_of(const std::string &p) {
    struct stat st{};
    lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

// Counts directory entries through the shell, where ls -A leaves out "." and "..". The path is put
// in unquoted, so it has to be free of spaces and shell characters.
int entries(const std::string &dir) {
    return std::atoi(orvo_test::run_cmd("ls -A " + dir + " | wc -l").c_str());
}

// One peer serving its own storage directory, listed with the broker
// under its own storage pathname (with ".udp" for its datagram port: the
// stand-in broker does not tell the transports apart).
struct pool_peer {
    // Members are destroyed in reverse order, so proc goes before the directory it serves. Keep
    // dir declared first.
    orvo_test::temp_dir dir{"vobsvr_"};
    orvo_test::script_proc proc;
    std::string key;
    tbs_uuid_t uuid{};
    int udp = 0, tcp = 0;

    // Runs the peer and lists both of its ports with the broker. The order matters: the ports are
    // known only once the ready line has been read, and the broker entries need them. A false
    // return means the peer cannot be found through the broker on at least one transport.
    bool start(broker_proc &broker, uint32_t n) {
        uuid = uuid_of(n);
        key = "/vobs/pool" + std::to_string(n);
        // words() gives four groups of eight hex digits with one space between them, 35 characters
        // in total. The groups therefore begin at 0, 9, 18 and 27, and the peer takes each as its
        // own argument.
        if (!proc.start({VOBSVR_PEER, "serve", dir.path(), words(uuid).substr(0, 8),
                         words(uuid).substr(9, 8), words(uuid).substr(18, 8), words(uuid).substr(27, 8)}))
            return false;
        std::string l = proc.read_line(5000);
        if (std::sscanf(l.c_str(), "ready udp %d tcp %d", &udp, &tcp) != 2) return false;
        // The tests put their containers under "s", so it is made before the broker can send a
        // client here.
        mkdir((dir.path() + "/s").c_str(), 0755);
        std::string word = " " + std::to_string(n);
        // The number before the key is 2 with the TCP port and 1 with the UDP port, the same pair
        // vobsvr_get_protocol returns. The trailing word is n in decimal, which is also the first
        // field of the uuid from uuid_of(n). Testing rfind at position 0 checks that the reply
        // begins with "ok", and the UDP entry is sent only if the TCP one was accepted.
        return broker.cmd("server 390514 3 2 " + key + " inet:" + std::to_string(tcp) + word)
                       .rfind("ok", 0) == 0 &&
               broker.cmd("server 390514 3 1 " + key + ".udp inet:" + std::to_string(udp) + word)
                       .rfind("ok", 0) == 0;
    }
    std::string cmd(const std::string &c) { return proc.command(c); }
    // The parameter hides the member of the same name: here tcp is a transport flag, not the port
    // number.
    std::string key_of(int tcp) const { return tcp ? key : key + ".udp"; }
    // Returns the peer's journal as lines, without the closing "ok" of the command. Reading does
    // not empty it, so counts grow until the peer gets "reset". Tests either reset first or
    // compare with an earlier count.
    std::vector<std::string> journal() {
        std::istringstream in(cmd("journal"));
        std::vector<std::string> out;
        std::string l;
        while (std::getline(in, l))
            if (l != "ok") out.push_back(l);
        return out;
    }
    // Journal lines of the procedure.
    std::vector<std::string> calls(int proc_number) {
        std::vector<std::string> out;
        // The space after the number is part of the match; without it, procedure 3 would also pick
        // up the lines of 30, 36, 37 and 38.
        std::string p = "proc=" + std::to_string(proc_number) + " ";
        for (const std::string &l : journal())
            if (l.rfind(p, 0) == 0) out.push_back(l);
        return out;
    }
    std::string file(const std::string &rel) const { return dir.path() + "/" + rel; }
};

// Credentials of the test process itself, from its effective user and group. The vob owner test
// compares the owner with the same effective user id.
credutl_sid_credentials_t me() {
    credutl_sid_credentials_t c{};
    c.user = credutl_sid_unix(uint32_t(geteuid()), CREDUTL_SID_UNIX_UID);
    c.group = credutl_sid_unix(uint32_t(getegid()), CREDUTL_SID_UNIX_GID);
    return c;
}


// Shares one broker among the tests of the suite but gives each test a fresh peer, with its own
// directory, uuid and storage pathname. Journals, scripted answers and sticky errors thus do not
// pass from one test to the next, while the broker's call counts do.
class VobsvrClient : public testing::Test {
protected:
    static void SetUpTestSuite() {
        hubd_env();
        broker_ = new broker_proc;
        // A broker that did not start is left as a null pointer, so the assertion in SetUp reports
        // it and no test goes on to dereference it.
        if (!broker_->start({"-a", "127.0.0.1", "-a", "::1"})) {
            delete broker_;
            broker_ = nullptr;
            return;
        }
        short_times();
    }
    static void TearDownTestSuite() {
        delete broker_;
        broker_ = nullptr;
    }
    void SetUp() override {
        ORVO_REQUIRE_PEER(access(VOBSVR_PEER, X_OK) == 0, "the libtirpc storage-pool peer");
        ASSERT_NE(broker_, nullptr) << "the stand-in broker did not start";
        // The times, the interrupt flag and the environment variable belong to the process, not to
        // a handle, so a test could inherit them from the one before. The time-out test, for
        // example, ends with the variable set to "1201". They are put right before the test opens
        // its handles, because a handle takes its call time-out from the variable when it is
        // opened.
        vobsvr_times_t t{{0, 300000}, {0, 100000}, 200};
        vobsvr_set_times(&t);
        vobsvr_interrupt_lock_waits(0);
        unsetenv("KORVEL_VOBSVR_CLNT_TIMEOUT");
        // The counter goes up before use, so the first test gets 0x1001, which is
        // "/vobs/pool4097". Earlier peers may still be listed with the shared broker, hence a new
        // number for each start.
        ASSERT_TRUE(peer_.start(*broker_, ++next_));
    }
    void TearDown() override { vobsvr_set_times(nullptr); }

    // Checks the status and that a handle comes back exactly when success was wanted. These are
    // non-fatal expectations, so a caller that uses the handle has to assert that it is not null.
    // The caller also frees it.
    vobsvr_handle_t *open(int tcp, tbs_status_t want = 0) {
        vobsvr_handle_t *h = nullptr;
        EXPECT_EQ(vobsvr_get_handle(kHost, peer_.key_of(tcp).c_str(), &peer_.uuid, tcp, &h), want);
        EXPECT_EQ(h != nullptr, want == 0);
        return h;
    }

    static broker_proc *broker_;
    static uint32_t next_;
    pool_peer peer_;
};
broker_proc *VobsvrClient::broker_;
// Peers are numbered upwards from here. The range has to stay clear of 0xbeef and 0xdead, which
// tests use for servers that must not match.
uint32_t VobsvrClient::next_ = 0x1000;

TEST_F(VobsvrClient, TheCallTimeOutComesFromTheVariable) {
    // The value counts only if the whole string is a positive number: "12x" and "-5" fall back to
    // 120 seconds just as an unset variable does. Larger values are cut to 1200, so 1201 gives
    // 1200, and so does a number too big for an integer.
    struct {
        const char *value;
        int seconds;
    } rows[] = {{nullptr, 120}, {"0", 120}, {"-5", 120}, {"abc", 120}, {"12x", 120},
                {"1201", 1200}, {"1200", 1200}, {"1", 1}, {"99999999999999999999", 1200}};
    for (auto &r : rows) {
        SCOPED_TRACE(r.value ? r.value : "(unset)");
        if (r.value) setenv("KORVEL_VOBSVR_CLNT_TIMEOUT", r.value, 1);
        else unsetenv("KORVEL_VOBSVR_CLNT_TIMEOUT");
        EXPECT_EQ(vobsvr_config_timeout(), r.seconds);
    }
    // A handle of either transport takes it.
    for (int tcp : {0, 1}) {
        // Each transport gets a value that the rules change, "1201" to 1200 and "abc" to 120, so
        // the handle is shown to hold the adjusted time-out and not the raw text.
        setenv("KORVEL_VOBSVR_CLNT_TIMEOUT", tcp ? "1201" : "abc", 1);
        vobsvr_handle_t *h = open(tcp);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->timeout.tv_sec, tcp ? 1200 : 120);
        EXPECT_EQ(vobsvr_get_protocol(h), tcp ? 2 : 1);
        // Freeing takes the address of the pointer and sets it to null, so a second use of the
        // stale handle cannot go unnoticed.
        vobsvr_free_handle(&h);
        EXPECT_EQ(h, nullptr);
    }
    EXPECT_EQ(vobsvr_get_protocol(nullptr), 0);
}

TEST_F(VobsvrClient, TheContactAgreesALevel) {
    for (int tcp : {0, 1}) {
        SCOPED_TRACE(tcp ? "tcp" : "udp");
        // The TCP round starts after the UDP round has left the peer at "levels 3 3". The reset
        // brings back the default levels and an empty journal, on which the counts below rely.
        ASSERT_EQ(peer_.cmd("reset"), "ok");
        vobsvr_handle_t *h = open(tcp);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->level, 5);
        EXPECT_EQ(vobsvr_geterror(h), 0);
        sockaddr_storage sa{};
        EXPECT_EQ(vobsvr_get_addr(h, &sa), 0);
        EXPECT_EQ(sa.ss_family, AF_INET);
        vobsvr_free_handle(&h);
        EXPECT_EQ(peer_.calls(1).size(), 1u);

        // A server of level 4: one more contact, with the next sequence number.
        ASSERT_EQ(peer_.cmd("levels 4 4"), "ok");
        h = open(tcp);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->level, 4);
        // The journal holds three contacts by now. The first belongs to the handle already freed;
        // the other two are the new handle's, which offers level 5 with sequence 0 and then level
        // 4 with sequence 1.
        std::vector<std::string> c = peer_.calls(1);
        ASSERT_EQ(c.size(), 3u);
        EXPECT_NE(c[1].find("seq=0 "), std::string::npos) << c[1];
        EXPECT_NE(c[1].find("level=5"), std::string::npos) << c[1];
        EXPECT_NE(c[2].find("seq=1 "), std::string::npos) << c[2];
        EXPECT_NE(c[2].find("level=4"), std::string::npos) << c[2];
        // Both carry the handle's one stamp.
        auto stamp = [](const std::string &l) {
            // The field must be present in the line: if find fails, substr throws on the position
            // npos.
            size_t at = l.find("stamp=");
            return l.substr(at, l.find(' ', at) - at);
        };
        EXPECT_EQ(stamp(c[1]), stamp(c[2]));
        vobsvr_free_handle(&h);

        // A level the client does not know, and a server of level 3 only.
        ASSERT_EQ(peer_.cmd("reset"), "ok");
        ASSERT_EQ(peer_.cmd("reply-level 6"), "ok");
        open(tcp, 1007);
        // Clears the scripted reply level, and also the journal, so that the single contact
        // counted at the end is the one made against level 3.
        ASSERT_EQ(peer_.cmd("reset"), "ok");
        ASSERT_EQ(peer_.cmd("levels 3 3"), "ok");
        testing::internal::CaptureStderr();
        open(tcp, 1007);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(peer_.calls(1).size(), 1u);  // 1007 with level 3: no second contact
    }
}

TEST_F(VobsvrClient, AnotherServersUuidIsRefused) {
    tbs_uuid_t other = uuid_of(0xdead);
    // The peer keeps its broker entry but answers with a different uuid. The client therefore
    // finds it and reaches it, and refuses it only on the answer. The message names the uuid that
    // answered, not the one asked for.
    ASSERT_EQ(peer_.cmd("uuid " + words(other)), "ok");
    char text[TBS_UUID_STR_SIZE];
    tbs_uuid_to_str(&other, text);
    for (int tcp : {0, 1}) {
        testing::internal::CaptureStderr();
        open(tcp, 1001);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(std::string("Connected to wrong poold '") + text + "'"), std::string::npos)
            << err;
    }
}

TEST_F(VobsvrClient, ASilentServerIsAskedTwelveTimes) {
    ASSERT_EQ(peer_.cmd("silent 1"), "ok");
    // Twelve tries run on both transports, so the waits are cut to a tenth of the fixture's
    // values.
    vobsvr_times_t t{{0, 30000}, {0, 10000}, 200};
    vobsvr_set_times(&t);
    for (int tcp : {0, 1}) {
        SCOPED_TRACE(tcp ? "tcp" : "udp");
        // Both counts are taken as differences. The broker has served earlier tests, and the
        // peer's journal still holds the UDP round when the TCP round begins. Twelve new lookups
        // show that the client goes back to the broker for each try.
        unsigned finds = broker_->calls(HUBD_PROC_FIND_SERVER);
        size_t contacts = peer_.calls(1).size();
        testing::internal::CaptureStderr();
        open(tcp, 1001);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(broker_->calls(HUBD_PROC_FIND_SERVER), finds + 12);
        // Over UDP a retransmission may bring a contact twice.
        EXPECT_GE(peer_.calls(1).size(), contacts + 12);
        if (tcp) {
            EXPECT_EQ(peer_.calls(1).size(), contacts + 12);
        }
        EXPECT_NE(err.find("Timed out trying to start poold for vob localhost:" + peer_.key_of(tcp) + "\n"),
                  std::string::npos) << err;
        EXPECT_NE(err.find("See hubd or vob error logs on host localhost"), std::string::npos);
        // The two messages tell the cases apart: "Timed out" when a server was found but stayed
        // silent, "Problem starting" when the broker had no entry, as checked next.
        EXPECT_EQ(err.find("Problem starting"), std::string::npos);
    }
    // A storage pathname the broker does not know.
    testing::internal::CaptureStderr();
    vobsvr_handle_t *h = nullptr;
    tbs_uuid_t nobody = uuid_of(0xbeef);
    EXPECT_EQ(vobsvr_get_handle(kHost, "/vobs/nowhere", &nobody, 1, &h), 1001);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Problem starting poold for vob localhost:/vobs/nowhere"),
              std::string::npos);
}

TEST_F(VobsvrClient, AKilledServerLeavesTheHandleSticky) {
    for (int tcp : {0, 1}) {
        SCOPED_TRACE(tcp ? "tcp" : "udp");
        // The peer is stopped on purpose, so the test uses one of its own per transport and leaves
        // the fixture's running.
        pool_peer other;
        ASSERT_TRUE(other.start(*broker_, ++next_));
        vobsvr_handle_t *h = nullptr;
        ASSERT_EQ(vobsvr_get_handle(kHost, other.key_of(tcp).c_str(), &other.uuid, tcp, &h), 0);
        credutl_sid_credentials_t c = me();
        char buf[1024];
        // This call has to succeed first, so that the failure below comes from a handle that was
        // working when its server went away.
        ASSERT_EQ(vobsvr_create_container(h, "s/a", 0, &c, 1, 0644, sizeof buf, buf), 0);
        other.proc.stop();
        // The handle was opened with the default of 120 seconds; with 0.3 seconds the call to the
        // dead server fails quickly.
        h->timeout = {0, 300000};
        testing::internal::CaptureStderr();
        EXPECT_EQ(vobsvr_create_container(h, "s/b", 0, &c, 1, 0644, sizeof buf, buf), 1004);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("vobsvr_create_container call failed"), std::string::npos) << err;
        EXPECT_EQ(vobsvr_geterror(h), 1004);
        tbs_timeval_t now;
        testing::internal::CaptureStderr();
        // A different stub on the same handle reports the same error, and vobsvr_geterror still
        // returns it afterwards. The way on from such an error is a new handle.
        EXPECT_EQ(vobsvr_get_time(h, &now), 1004);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(vobsvr_geterror(h), 1004);
        vobsvr_free_handle(&h);
    }
}

TEST_F(VobsvrClient, EveryStubWorksOnRealFiles) {
    vobsvr_handle_t *h = open(1);
    ASSERT_NE(h, nullptr);
    credutl_sid_credentials_t c = me();
    char buf[1024];
    // Create: a second time 1067, silently; unique makes ".1".
    ASSERT_EQ(vobsvr_create_container(h, "s/f", 0, &c, 1, 0640, sizeof buf, buf), 0);
    EXPECT_STREQ(buf, "s/f");
    EXPECT_EQ(mode_of(peer_.file("s/f")), 0640u);
    testing::internal::CaptureStderr();
    EXPECT_EQ(vobsvr_create_container(h, "s/f", 0, &c, 1, 0640, sizeof buf, buf), 1067);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The backslash is accepted as a separator and comes back as "/". As "s/f" exists and a unique
    // name is asked for, the result is "s/f.1", created with mode 0600, which the replace step
    // below depends on.
    ASSERT_EQ(vobsvr_create_container(h, "s\\f", 1, &c, 1, 0600, sizeof buf, buf), 0);
    EXPECT_STREQ(buf, "s/f.1");
    ASSERT_EQ(vobsvr_create_container(h, "s/d", 0, &c, 2, 0750, sizeof buf, buf), 0);
    EXPECT_EQ(mode_of(peer_.file("s/d")), 0750u);
    // A returned pathname longer than the caller's buffer fails to decode.
    char small[4];
    // "s/long_name" needs 12 bytes with its terminator and the buffer has 4. The failure does not
    // stick: the same handle serves the calls that follow.
    testing::internal::CaptureStderr();
    EXPECT_NE(vobsvr_create_container(h, "s/long_name", 0, &c, 1, 0600, sizeof small, small), 0);
    testing::internal::GetCapturedStderr();

    tbs_timeval_t now{};
    ASSERT_EQ(vobsvr_get_time(h, &now), 0);
    EXPECT_GT(now.tv_sec, 1600000000);
    // The sequence number is 32 bits on the wire and wraps.
    h->sequence = 0xffffffffu;
    ASSERT_EQ(vobsvr_get_time(h, &now), 0);
    ASSERT_EQ(vobsvr_get_time(h, &now), 0);
    // Entry 0 is the call made before the sequence was moved; entries 1 and 2 show 4294967295 and
    // then 0.
    std::vector<std::string> times = peer_.calls(3);
    ASSERT_EQ(times.size(), 3u);
    EXPECT_NE(times[1].find(" seq=4294967295 "), std::string::npos) << times[1];
    EXPECT_NE(times[2].find(" seq=0 "), std::string::npos) << times[2];
    credutl_sid_credentials_t owner{};
    ASSERT_EQ(vobsvr_get_vob_owner(h, &owner), 0);
    uint32_t id = 0;
    uint8_t kind = 0;
    ASSERT_TRUE(credutl_sid_unix_id(&owner.user, &id, &kind));
    EXPECT_EQ(id, uint32_t(geteuid()));

    EXPECT_EQ(vobsvr_fsync_container(h, "s/f"), 0);
    EXPECT_EQ(vobsvr_rename_container(h, "s/f.1", "s/r"), 0);
    EXPECT_TRUE(exists(peer_.file("s/r")));
    // The file at "s/r" is the former "s/f.1" with mode 0600, while "s/f" had 0640. Finding 0600
    // at "s/f" and nothing at "s/r" proves that the replacement took the place and kept its own
    // mode.
    EXPECT_EQ(vobsvr_replace_container(h, "s/f", "s/r"), 0);
    EXPECT_FALSE(exists(peer_.file("s/r")));
    EXPECT_EQ(mode_of(peer_.file("s/f")), 0600u);  // the replacement's
    // Results start at -1 here and below, so a stub that leaves its output untouched cannot pass
    // for one that returned 0.
    int preserving = -1;
    EXPECT_EQ(vobsvr_preserving_container(h, "s/f", &preserving), 0);
    EXPECT_EQ(preserving, 0);
    EXPECT_EQ(vobsvr_setup(h), 0);
    int result = -1;
    char *note = nullptr;
    // The status tells whether the question was answered, and result carries the answer. With a
    // null feature name the call still returns 0, but result is 1 and there is no note. A note
    // that is returned belongs to the caller, who frees it with stg_free.
    EXPECT_EQ(vobsvr_feature_check(h, "protect_list", 5, &result, &note), 0);
    EXPECT_EQ(result, 0);
    ASSERT_NE(note, nullptr);
    EXPECT_STREQ(note, "batches of 50");
    stg_free(note);
    EXPECT_EQ(vobsvr_feature_check(h, nullptr, 5, &result, &note), 0);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(note, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(vobsvr_symlink(h, "../x", "s/link"), 1001);  // the server does not make links
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Vob server operation \"Symlink\" failed."),
              std::string::npos);

    // Protection, one and a list that stops at its first failure.
    vob_eacl_obj_mappable_t none = vob_eacl_obj_mappable_t_NULL;
    EXPECT_EQ(vobsvr_protect_container(h, "s/f", &c, 0444, &none), 0);
    EXPECT_EQ(mode_of(peer_.file("s/f")), 0444u);
    // The mask names the rights to take away: 0444 without 0044 leaves 0400.
    EXPECT_EQ(vobsvr_remove_container_rights(h, "s/f", 0044), 0);
    EXPECT_EQ(mode_of(peer_.file("s/f")), 0400u);
    const char *list[] = {"s/f", "s/d", "s/missing", "s/f"};
    int failed = -1;
    testing::internal::CaptureStderr();
    // Entries 0 and 1 are changed before entry 2 fails, so failed is 2 and "s/d" already has its
    // new mode. Work done before the failure is not undone.
    EXPECT_EQ(vobsvr_protect_container_list(h, 4, list, &c, 0700, &none, &failed), 1002);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(failed, 2);
    EXPECT_EQ(mode_of(peer_.file("s/d")), 0700u);
    // The same array with a count of 2 stops short of the missing entry. It also leaves "s/f" at
    // 0600, the mode the protection checks below expect.
    EXPECT_EQ(vobsvr_protect_container_list(h, 2, list, &c, 0600, &none, &failed), 0);
    EXPECT_EQ(vobsvr_protect_container_list(h, 0, nullptr, &c, 0600, &none, &failed), 0);
    // One more than the 50 named in the feature note, so the call is refused with 1072. An empty
    // list with a null array is accepted.
    std::vector<const char *> many(51, "s/f");
    EXPECT_EQ(vobsvr_protect_container_list(h, 51, many.data(), &c, 0600, &none, &failed), 1072);

    // Check: the same protection, another, a missing container.
    uint32_t flags = 9;
    char *report = nullptr;
    ASSERT_EQ(vobsvr_check_container_protections(h, "s/f", &c, 0600, &none, &flags, &report), 0);
    EXPECT_EQ(flags, 0u);
    ASSERT_NE(report, nullptr);
    EXPECT_NE(std::string(report).find("actual mode 600"), std::string::npos) << report;
    stg_free(report);
    ASSERT_EQ(vobsvr_check_container_protections(h, "s/f", &c, 0644, &none, &flags, &report), 0);
    EXPECT_EQ(flags, 2u);
    stg_free(report);
    ASSERT_EQ(vobsvr_check_container_protections(h, "s/none", &c, 0644, &none, &flags, &report), 0);
    EXPECT_EQ(flags, 1u);
    stg_free(report);
    // A report the server cut gets the suffix naming the host.
    ASSERT_EQ(peer_.cmd("report 9000"), "ok");
    ASSERT_EQ(vobsvr_check_container_protections(h, "s/f", &c, 0600, &none, &flags, &report), 0);
    ASSERT_NE(report, nullptr);
    // Copied before the buffer is freed, as the comparisons run afterwards. Of the 9000 bytes
    // scripted, 8700 are kept and the suffix follows directly.
    std::string r = report;
    stg_free(report);
    EXPECT_EQ(r.size(), 8700 + std::strlen("...\nOutput truncated to fit into network packet; see "
                                           "vob_log on VOB server host \"localhost\".\n"));
    EXPECT_EQ(r.substr(8700), "...\nOutput truncated to fit into network packet; see vob_log on "
                              "VOB server host \"localhost\".\n");
    int fs = -1;
    EXPECT_EQ(vobsvr_check_fs_acls(h, "s/f", &none, &fs), 0);
    EXPECT_EQ(fs, 1);

    // Make permanent: a plain name, a unique tag, an existing name.
    ASSERT_EQ(vobsvr_create_container(h, "s/tmp_1", 0, &c, 1, 0600, sizeof buf, buf), 0);
    {
        // The unnamed stream is destroyed at the end of its statement, which flushes and closes
        // the file. The five bytes are thus on disk when the server reads the size, expected below
        // as 5.
        std::ofstream(peer_.file("s/tmp_1")) << "hello";
    }
    uint64_t size = 0;
    tbs_timeval_t when{};
    ASSERT_EQ(vobsvr_make_container_permanent(h, "s/tmp_1", "s/perm", 0, 0, sizeof buf, 1, &c, 0444,
                                              &none, buf, &size, &when), 0);
    EXPECT_STREQ(buf, "s/perm");
    EXPECT_EQ(size, 5u);
    EXPECT_GT(when.tv_sec, 1600000000);
    EXPECT_EQ(mode_of(peer_.file("s/perm")), 0444u);
    ASSERT_EQ(vobsvr_create_container(h, "s/tmp_2", 0, &c, 1, 0600, sizeof buf, buf), 0);
    testing::internal::CaptureStderr();
    // The refused call leaves "s/tmp_2" where it was, which lets the next call move the same
    // container under a unique name. Null is allowed for the size and the time.
    EXPECT_EQ(vobsvr_make_container_permanent(h, "s/tmp_2", "s/perm", 0, 0, sizeof buf, 0, &c, 0,
                                              &none, buf, nullptr, nullptr), 1067);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(vobsvr_make_container_permanent(h, "s/tmp_2", "s/perm", 1, 0, sizeof buf, 0, &c, 0,
                                              &none, buf, nullptr, nullptr), 0);
    EXPECT_EQ(std::string(buf).rfind("s/perm-", 0), 0u) << buf;
    // "s/perm-" is seven characters, so the tag added to it has two.
    EXPECT_EQ(std::strlen(buf), 9u);
    EXPECT_TRUE(exists(peer_.file(buf)));

    EXPECT_EQ(vobsvr_remove_container(h, "s/perm"), 0);
    EXPECT_FALSE(exists(peer_.file("s/perm")));
    // Several calls above returned an error status, yet the handle reports none: a status the
    // server sends, or an argument refused by the client, is not kept on it.
    EXPECT_EQ(vobsvr_geterror(h), 0);
    vobsvr_free_handle(&h);
}

TEST_F(VobsvrClient, AFailedStatusIsPrintedUnlessSilent) {
    vobsvr_handle_t *h = open(0);
    ASSERT_NE(h, nullptr);
    credutl_sid_credentials_t c = me();
    char buf[1024];
    struct {
        const char *script;
        tbs_status_t st;
        bool printed;
    } rows[] = {{"answer 28 1067", 1067, false}, {"answer 28 1051", 1051, true},
                {"answer 28 1001", 1001, true}};
    for (auto &r : rows) {
        SCOPED_TRACE(r.script);
        // Makes the peer answer procedure 28, container creation, with the given status. 1067
        // stays silent because it means the name is taken, which a caller may well expect; the
        // other two are printed.
        ASSERT_EQ(peer_.cmd(r.script), "ok");
        testing::internal::CaptureStderr();
        EXPECT_EQ(vobsvr_create_container(h, "s/x", 0, &c, 1, 0600, sizeof buf, buf), r.st);
        std::string err = testing::internal::GetCapturedStderr();
        if (r.printed) {
            EXPECT_NE(err.find("Vob server operation \"Create Container\" failed.\n"
                               "           Additional information may be available in the vob_log "
                               "on host \"localhost\""),
                      std::string::npos) << err;
        } else {
            EXPECT_EQ(err, "");
        }
    }
    EXPECT_EQ(vobsvr_geterror(h), 0);  // a status is no transport failure
    vobsvr_free_handle(&h);
}

TEST_F(VobsvrClient, LevelFourUsesTheOldFormsOnly) {
    ASSERT_EQ(peer_.cmd("levels 4 4"), "ok");
    vobsvr_handle_t *h = open(1);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(h->level, 4);
    credutl_sid_credentials_t c = me();
    char buf[1024];
    ASSERT_EQ(vobsvr_create_container(h, "s/f", 0, &c, 1, 0600, sizeof buf, buf), 0);
    tbs_sid_acl_h_t acl = acl_of(1);
    vob_eacl_obj_mappable_t with{5, acl, 0x80000000}, none = vob_eacl_obj_mappable_t_NULL;
    // Taken before the four refused calls. An unchanged journal shows that the client turned them
    // down from the agreed level alone, without asking the server.
    size_t before = peer_.journal().size();
    EXPECT_EQ(vobsvr_protect_container(h, "s/f", &c, 0444, &with), 1007);
    uint32_t flags;
    char *report = nullptr;
    EXPECT_EQ(vobsvr_check_container_protections(h, "s/f", &c, 0444, &with, &flags, &report), 1007);
    EXPECT_EQ(vobsvr_make_container_permanent(h, "s/f", "s/p", 0, 0, sizeof buf, 1, &c, 0, &none,
                                              buf, nullptr, nullptr), 1007);
    EXPECT_EQ(vobsvr_lock_server(h), 1007);
    EXPECT_EQ(peer_.journal().size(), before);  // nothing was sent
    // Without an ACL the request fits the old form, so it goes out as procedure 29 and not 38. The
    // check and the move below likewise use 30, and 36 instead of 37.
    EXPECT_EQ(vobsvr_protect_container(h, "s/f", &c, 0444, &none), 0);
    EXPECT_EQ(peer_.calls(29).size(), 1u);
    EXPECT_EQ(peer_.calls(38).size(), 0u);
    EXPECT_EQ(mode_of(peer_.file("s/f")), 0444u);
    ASSERT_EQ(vobsvr_check_container_protections(h, "s/f", &c, 0444, &none, &flags, &report), 0);
    EXPECT_EQ(flags, 0u);
    EXPECT_NE(report, nullptr);
    stg_free(report);
    EXPECT_EQ(peer_.calls(30).size(), 1u);
    // The same move was refused above with the protection flag at 1; with 0 it is sent. It also
    // renames the container, so the last check asks for "s/p".
    ASSERT_EQ(vobsvr_make_container_permanent(h, "s/f", "s/p", 0, 0, sizeof buf, 0, &c, 0, &none,
                                              buf, nullptr, nullptr), 0);
    EXPECT_EQ(peer_.calls(36).size(), 1u);
    EXPECT_EQ(peer_.calls(37).size(), 0u);
    // The old check's transport failure names its own stub.
    ASSERT_EQ(peer_.cmd("silent 30"), "ok");
    h->timeout = {0, 200000};
    testing::internal::CaptureStderr();
    EXPECT_EQ(vobsvr_check_container_protections(h, "s/p", &c, 0444, &none, &flags, &report), 1004);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "vobsvr_check_container_protections_v8 call failed"),
              std::string::npos);
    tbs_sid_acl_free(&acl);
    vobsvr_free_handle(&h);
}

TEST_F(VobsvrClient, LevelFiveRulesAndTransportConversions) {
    credutl_sid_credentials_t c = me();
    vob_eacl_obj_mappable_t none = vob_eacl_obj_mappable_t_NULL;
    uint32_t flags;
    char *report = nullptr, buf[1024];
    vobsvr_handle_t *u = open(0), *t = open(1);
    ASSERT_TRUE(u && t);
    ASSERT_EQ(vobsvr_create_container(u, "s/f", 0, &c, 1, 0600, sizeof buf, buf), 0);
    EXPECT_EQ(vobsvr_check_container_protections(u, "s/f", &c, 0600, nullptr, &flags, &report), 1001);
    EXPECT_EQ(vobsvr_lock_server(u), 1072);

    // An ACL that does not fit a datagram: 1113, sticky, silent; TCP carries it.
    tbs_sid_acl_h_t big = acl_of(600), small = acl_of(2);
    vob_eacl_obj_mappable_t large{5, big, 1}, fits{5, small, 1};
    // The large ACL goes over TCP first, which shows that its size alone is no reason for the
    // server to refuse it. The UDP call with two entries is then the last line in the journal.
    EXPECT_EQ(vobsvr_protect_container(t, "s/f", &c, 0600, &large), 0);
    EXPECT_EQ(vobsvr_protect_container(u, "s/f", &c, 0600, &fits), 0);
    ASSERT_EQ(peer_.calls(38).size(), 2u);
    EXPECT_NE(peer_.calls(38).back().find("acl=1"), std::string::npos);
    size_t before = peer_.journal().size();
    testing::internal::CaptureStderr();
    // The request is too big to encode, so nothing reaches the peer. The error stays on the UDP
    // handle all the same, which is why the next part uses the TCP one.
    EXPECT_EQ(vobsvr_protect_container(u, "s/f", &c, 0600, &large), 1113);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(vobsvr_geterror(u), 1113);
    EXPECT_EQ(peer_.journal().size(), before);

    // A server without the protect-list procedure: 1007, sticky, silent.
    ASSERT_EQ(peer_.cmd("lack 41"), "ok");
    const char *list[] = {"s/f"};
    int failed = -1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(vobsvr_protect_container_list(t, 1, list, &c, 0600, &none, &failed), 1007);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(vobsvr_geterror(t), 1007);
    tbs_sid_acl_free(&big);
    tbs_sid_acl_free(&small);
    vobsvr_free_handle(&u);
    vobsvr_free_handle(&t);
}

TEST_F(VobsvrClient, TheLockServesOneClientAtATime) {
    vobsvr_handle_t *a = open(1), *b = open(1);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(vobsvr_lock_server(a), 0);
    ASSERT_EQ(vobsvr_lock_server(a), 0);  // the holder may ask again
    testing::internal::CaptureStdout();
    tbs_status_t got = -1;
    std::thread waiter([&] { got = vobsvr_lock_server(b); });
    // The holder leaves once the second client has been told it is busy
    // and has waited at least once.
    for (int i = 0; i < 500 && peer_.calls(42).size() < 5; ++i) usleep(10000);
    // Freeing the holder's handle is what releases the lock; there is no separate unlock call. The
    // join must come before got is read, since the other thread writes it.
    vobsvr_free_handle(&a);
    waiter.join();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(got, 0);
    const std::string busy = "Poold is busy to handle other client's request.\n"
                             "It will start container reprotection as soon as the poold is released.\n";
    // The busy text appears once although the waiter asked several times.
    EXPECT_EQ(out, busy + "Poold is available now.\n");
    vobsvr_free_handle(&b);
}

TEST_F(VobsvrClient, AWaiterTheServerClosesGetsANewConnection) {
    vobsvr_handle_t *a = open(1), *b = open(1);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(vobsvr_lock_server(a), 0);
    // Only the third value differs from the fixture's, 20000 for 200. The second client must still
    // be waiting when the close command reaches the peer, which "ok 1" confirms.
    vobsvr_times_t t{{0, 300000}, {0, 100000}, 20000};
    vobsvr_set_times(&t);
    testing::internal::CaptureStdout();
    tbs_status_t got = -1;
    std::thread waiter([&] { got = vobsvr_lock_server(b); });
    for (int i = 0; i < 500 && peer_.calls(42).size() < 2; ++i) usleep(10000);
    EXPECT_EQ(peer_.cmd("close-waiters"), "ok 1");
    waiter.join();
    testing::internal::GetCapturedStdout();
    // vobsvr_lock_server itself just reports 1035 for the lost connection. Opening another one is
    // left to vobsvr_get_handle_locked, tested next.
    EXPECT_EQ(got, 1035);
    // An interrupted wait ends too.
    vobsvr_handle_t *c = open(1);
    ASSERT_NE(c, nullptr);
    std::thread second([&] { got = vobsvr_lock_server(c); });
    // The third request is this client's, after one from the holder and one from the closed
    // waiter. The first handle still holds the lock, so the interrupt is what ends this wait.
    for (int i = 0; i < 500 && peer_.calls(42).size() < 3; ++i) usleep(10000);
    vobsvr_interrupt_lock_waits(1);
    second.join();
    // Cleared after the join: the flag has to stay up until the waiter has seen it, and it would
    // end later waits if it were left set.
    vobsvr_interrupt_lock_waits(0);
    EXPECT_EQ(got, 1046);
    vobsvr_free_handle(&a);
    vobsvr_free_handle(&b);
    vobsvr_free_handle(&c);
}

TEST_F(VobsvrClient, TheLockedHandleWaitsForTheHolder) {
    vobsvr_handle_t *a = open(1);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(vobsvr_lock_server(a), 0);
    testing::internal::CaptureStdout();
    vobsvr_handle_t *b = nullptr;
    tbs_status_t got = -1;
    std::thread waiter([&] { got = vobsvr_get_handle_locked(kHost, peer_.key.c_str(), &peer_.uuid, &b); });
    for (int i = 0; i < 500 && peer_.calls(42).size() < 2; ++i) usleep(10000);
    // Closed while waiting: the locked form opens another connection.
    EXPECT_EQ(peer_.cmd("close-waiters"), "ok 1");
    // Two lock requests were made before the close, so a count of four needs two more from the new
    // connection. Only then does the holder leave, which proves that the second connection had to
    // wait as well.
    for (int i = 0; i < 500 && peer_.calls(42).size() < 4; ++i) usleep(10000);
    vobsvr_free_handle(&a);
    waiter.join();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(got, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(vobsvr_get_protocol(b), 2);
    EXPECT_GE(peer_.calls(1).size(), 3u);  // a, b, b again
    vobsvr_free_handle(&b);
}

TEST_F(VobsvrClient, UnsafePathnamesAreRefusedOnBothSides) {
    vobsvr_handle_t *h = open(1);
    ASSERT_NE(h, nullptr);
    credutl_sid_credentials_t c = me();
    vob_eacl_obj_mappable_t none = vob_eacl_obj_mappable_t_NULL;
    char buf[1024];
    // This name is 1024 characters long and refused; the one of 1023 checked below is accepted.
    // The string must outlive the array, which holds a pointer into it.
    std::string longname = "s/" + std::string(1022, 'a');
    const char *bad[] = {"../x", "s/../x", "/etc/passwd", "s\\..\\x", "C:x", "//h/s", "\\\\h\\s",
                         "s/./x", "s//x", "s/", "", ".", "..", longname.c_str()};
    size_t before = peer_.journal().size();
    for (const char *p : bad) {
        SCOPED_TRACE(p);
        // The predicate and the stubs must agree on each name. The rename puts the bad name in the
        // target, the other calls in the source, so both positions are covered.
        EXPECT_FALSE(vobsvr_pname_is_safe(p));
        EXPECT_EQ(vobsvr_create_container(h, p, 0, &c, 1, 0600, sizeof buf, buf), 1072);
        EXPECT_EQ(vobsvr_remove_container(h, p), 1072);
        EXPECT_EQ(vobsvr_rename_container(h, "s/f", p), 1072);
        EXPECT_EQ(vobsvr_protect_container(h, p, &c, 0600, &none), 1072);
        EXPECT_EQ(vobsvr_make_container_permanent(h, p, "s/p", 0, 0, sizeof buf, 0, &c, 0, &none,
                                                  buf, nullptr, nullptr), 1072);
    }
    EXPECT_EQ(vobsvr_create_container(h, nullptr, 0, &c, 1, 0600, sizeof buf, buf), 1072);
    EXPECT_TRUE(vobsvr_pname_is_safe(("s/" + std::string(1021, 'a')).c_str()));
    EXPECT_EQ(peer_.journal().size(), before);  // nothing was sent

    // Sent as they are by a libtirpc client, the peer answers 1063 and makes nothing.
    int made_before = entries(peer_.dir.path()) + entries(peer_.file("s"));
    std::string w = words(peer_.uuid);
    for (const char *p : {"../x", "s/../x", "/tmp/vobsvr_abs_probe", "s\\..\\x", "C:x", "//h/s"}) {
        SCOPED_TRACE(p);
        // The single quotes keep the shell from changing the backslashes. This path does not go
        // through the client's own check, so 1063 is the peer's answer, where the client gives
        // 1072.
        std::string out = orvo_test::run_cmd(std::string(VOBSVR_PEER) + " create " +
                                             std::to_string(peer_.tcp) + " " + w + " '" + p + "'");
        EXPECT_EQ(out, "status 1063\n");
    }
    EXPECT_FALSE(exists("/tmp/vobsvr_abs_probe"));
    EXPECT_FALSE(exists(peer_.dir.path() + "/../x"));
    EXPECT_EQ(entries(peer_.dir.path()) + entries(peer_.file("s")), made_before);

    // A pool directory that links outside: nothing is made there.
    orvo_test::temp_dir outside{"vobsvr_out_"};
    ASSERT_EQ(symlink(outside.path().c_str(), peer_.file("d").c_str()), 0);
    testing::internal::CaptureStderr();
    // "d/x" has nothing wrong in its spelling, so the client sends it, and it is up to the peer to
    // notice that "d" is a link.
    EXPECT_NE(vobsvr_create_container(h, "d/x", 0, &c, 1, 0600, sizeof buf, buf), 0);
    EXPECT_NE(vobsvr_protect_container(h, "d", &c, 0777, &none), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(entries(outside.path()), 0);
    // A protect call that followed the link would have left 0777 on the outside directory.
    EXPECT_EQ(mode_of(outside.path()), 0700u);
    vobsvr_free_handle(&h);
}

}  // namespace

// The stand-in broker against an independent peer: a libtirpc client
// whose XDR routines rpcgen makes from a transcription of the protocol
// (the listings read by hand).  Every procedure, over UDP and TCP; the
// broker decodes the peer's requests with the system's routines, the peer
// decodes the broker's replies with its own.
#include "lib/hubd/client/tests/support/hubd_env.h"
#include "tests/common/run_cmd.h"
#include "tests/hubd/support/broker_proc.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class HubdTirpc : public testing::Test {
protected:
    static void SetUpTestSuite() {
        hubd_env();
        b_ = new broker_proc;
        ASSERT_TRUE(b_->start({"-n", "peerhost"}, {"TZ=Europe/Berlin"}));
        ASSERT_EQ(b_->cmd("server 390515 3 2 /vobs/a inet:5000,inet6:5001"), "ok 1");
        ASSERT_EQ(b_->cmd("server 390514 3 1 /vobs/b inet6:6001"), "ok 2");
        ASSERT_EQ(b_->cmd("client 192.0.2.9 builder 5"), "ok 1");
        ASSERT_EQ(b_->cmd("client ::ffff:192.0.2.10 mapped 6"), "ok 2");
        ASSERT_EQ(b_->cmd("localpath //peerhost/vobs /export/vobs"), "ok");
        ASSERT_EQ(b_->cmd("hostinfo region north"), "ok");
        ASSERT_EQ(b_->cmd("hostinfo options -no_servers"), "ok");
    }
    static void TearDownTestSuite() { delete b_; }
    static std::string peer(const char *proto, const std::string &args) {
        return orvo_test::run_cmd(std::string(HUBD_PEER) + " " + proto + " 127.0.0.1 " +
                                  std::to_string(b_->port) + " " + args);
    }
    static broker_proc *b_;
};
broker_proc *HubdTirpc::b_;

TEST_F(HubdTirpc, EveryReplyDecodes) {
    struct row {
        std::string args, want;
    } rows[] = {
        {"contact 6", "contact seq=5 status=0 version=6\n"},
        {"hostinfo", "hostinfo status=0 hostname=peerhost osname=Linux region=north options=-no_servers\n"},
        {"find 390515 3 /vobs/a", "find status=0 word=0 path=/vobs/a ports=1:5000,2:5001\n"},
        {"find70 390515 3 /vobs/a", "find70 status=0 word=0 path=/vobs/a port=5000\n"},
        {"find 1 1 /none", "find status=1002\n"},
        {"register 390599 1 /p 4444", "register status=0\n"},
        {"idle 1", "idle status=0\n"},
        {"busy", "busy status=0\n"},
        {"alternate", "alternate status=0\n"},
        {"sched 2 3", "sched status=0\n"},
        {"list 8744 0",
         "list status=0 entries=1:/vobs/a:390515:1:5000,2:5001,2:/vobs/b:390514:2:6001,"
         "3:/p:390599:1:4444 done=1\n"},
        {"list 8744 1", "list status=0 entries=2:/vobs/b:390514:2:6001,3:/p:390599:1:4444 done=1\n"},
        {"list70 8744 0",
         "list70 status=0 entries=1:/vobs/a:390515:1:5000,2:/vobs/b:390514:1:0,3:/p:390599:1:4444 "
         "done=1\n"},
        {"list 150 0", "list status=0 entries=1:/vobs/a:390515:1:5000,2:5001,2:/vobs/b:390514:2:6001 done=0\n"},
        {"list 40 0", "list status=0 entries= done=0\n"},
        {"clget 0 10", "clget status=0 cursor=2 done=1 entries=builder@192.0.2.9,mapped@::ffff:192.0.2.10\n"},
        {"clget 1 10", "clget status=0 cursor=2 done=1 entries=mapped@::ffff:192.0.2.10\n"},
        {"clget70 0 1", "clget70 status=0 cursor=1 done=0 entries=builder@192.0.2.9\n"},
        {"clget70 1 1", "clget70 status=0 cursor=2 done=1 entries=mapped@192.0.2.10\n"},
        {"lookup BUILDER", "lookup status=0 host=builder addr=192.0.2.9\n"},
        {"lookup70 mapped", "lookup70 status=0 host=mapped addr=192.0.2.10\n"},
        {"lookup nobody", "lookup status=1002 host=- addr=-\n"},
        {"localpath //peerhost/vobs/a", "localpath status=0 path=/export/vobs/a\n"},
        {"localpath //other/x", "localpath status=1002 path=-\n"},
        {"tz 2021", "tz status=0 flags=0xf7 offset=-60 bias=-60 st=CET dt=CEST sttrans=2021-10-31 3:00 "
                    "dttrans=2021-3-28 2:00\n"},
        {"tz 1970", "tz status=1001\n"},
        {"build nm 5 6", "build status=0 5 6 0 nm peerhost\n"},
        {"toggle 3 srv", "toggle status=0 result=3\n"},
    };
    for (const char *proto : {"udp", "tcp"})
        for (const row &r : rows) {
            // Registration and the client list change with each call; the
            // second pass replays them over the other transport.
            EXPECT_EQ(peer(proto, r.args), r.want) << proto << " " << r.args;
        }
    EXPECT_EQ(peer("udp", "clreg peerx"), "clreg status=0\n");
    EXPECT_EQ(peer("tcp", "lookup peerx"), "lookup status=0 host=peerx addr=127.0.0.1\n");
    // The requests decoded as the peer encoded them.
    EXPECT_TRUE(b_->reported("register 4242 390599 1 2 /p inet:4444"));
    EXPECT_TRUE(b_->reported("idle 4242 1"));
    EXPECT_TRUE(b_->reported("busy 4242 00000001."));
    EXPECT_TRUE(b_->reported("sched 4242 00000001."));
    EXPECT_TRUE(b_->reported("toggle 3 srv"));
}

TEST_F(HubdTirpc, AFailedStatusEndsEveryReply) {
    struct row {
        const char *proc, *args, *want;
    } rows[] = {
        {"1", "contact 6", "contact seq=5 status=1007 version=6\n"},
        {"27", "hostinfo", "hostinfo status=1001\n"},
        {"71", "find 390515 3 /vobs/a", "find status=1001\n"},
        {"73", "list 8744 0", "list status=1001\n"},
        {"75", "clget 0 10", "clget status=1001\n"},
        {"66", "tz 2021", "tz status=1001\n"},
        {"67", "toggle 1 s", "toggle status=1001 result=0\n"},
        {"60", "build nm 5 6", "build status=1001 5 6 0 nm peerhost\n"},
    };
    for (const row &r : rows) {
        std::string status = std::string(r.proc) == "1" ? "1007" : "1001";
        ASSERT_EQ(b_->cmd(std::string("status ") + r.proc + " " + status), "ok");
        EXPECT_EQ(peer("udp", r.args), r.want) << r.args;
    }
    ASSERT_EQ(b_->cmd("noproc 27"), "ok");
    EXPECT_EQ(peer("tcp", "hostinfo"), "err 10\n");  // RPC_PROCUNAVAIL
    ASSERT_EQ(b_->cmd("proc 27"), "ok");
}

}  // namespace

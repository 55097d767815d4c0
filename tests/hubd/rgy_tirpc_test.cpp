// The stand-in registry against an independent peer: a libtirpc client
// whose XDR routines rpcgen makes from a transcription of the registry
// procedures.  The broker decodes the peer's requests with the system's
// routines; the peer decodes the replies of both entry forms with its own.
#include "lib/hubd/client/tests/support/hubd_env.h"
#include "tests/common/run_cmd.h"
#include "tests/hubd/support/rgy_env.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

namespace {

// One broker, started once with a registry, serves the whole suite, and its entries carry over
// from test to test. The first test adds to database 7 only after its table has run, and the
// second borrows only the port number.
class RgyTirpc : public testing::Test {
protected:
    static void SetUpTestSuite() {
        const hubd_test_env &env = hubd_env();
        b_ = new broker_proc;
        ASSERT_TRUE(b_->start({"-r"}));
        // The ids are asserted because the replies expected below spell them out, as in
        // "3:-tag=/other/c;". They count up from 1 only in an empty registry, which is why the
        // tear-down removes the registry file.
        ASSERT_EQ(rgy_add(*b_, RGY_DB_VOB_TAG, "-tag=/vobs/a;-region=north;"), 1u);
        ASSERT_EQ(rgy_add(*b_, RGY_DB_VOB_TAG, "-tag=/vobs/b;"), 2u);
        ASSERT_EQ(rgy_add(*b_, RGY_DB_VOB_TAG, "-tag=/other/c;"), 3u);
        std::string pw = env.root / "hubd/rgy_password";
        // The unnamed stream is destroyed at the end of this statement, so the password is flushed
        // and closed before the mode changes and before a peer asks for access.
        std::ofstream(pw) << "opensesame\n";
        chmod(pw.c_str(), 0600);
    }
    static void TearDownTestSuite() {
        // The broker is stopped by its destructor first, and only then is its registry file
        // removed.
        delete b_;
        rgy_forget_registry();
    }
    // args go through the shell: texts with ";" or "*" are quoted.
    static std::string peer(const char *proto, const std::string &args) {
        return orvo_test::run_cmd(std::string(RGY_PEER) + " " + proto + " 127.0.0.1 " +
                                  std::to_string(b_->port) + " " + args);
    }
    static broker_proc *b_;
};
broker_proc *RgyTirpc::b_;

// The rows show paging in both forms. In form 3, "get 3 2 0" returns entries 1 and 2 with position
// 2, and asking again from 2 returns entry 3 with position 0, the end. Form 1 returns a single
// entry per reply even where four are asked for, so its first position is 1.
TEST_F(RgyTirpc, BothEntryFormsAndTheDoubledPatternCount) {
    struct row {
        const char *form, *args, *want;
    } rows[] = {
        {"3", "get 3 2 0", "get status=0 form=3 position=2 count=2 entries=1:-tag=/vobs/a;-region=north;,2:-tag=/vobs/b;\n"},
        {"3", "get 3 2 2", "get status=0 form=3 position=0 count=1 entries=3:-tag=/other/c;\n"},
        {"3", "get 5 4 0", "get status=0 form=3 position=0 count=0 entries=\n"},
        {"1", "get 3 4 0", "get status=0 form=1 position=1 count=1 entries=1:-tag=/vobs/a;-region=north;\n"},
        {"1", "get 3 4 2", "get status=0 form=1 position=0 count=1 entries=3:-tag=/other/c;\n"},
        {"1", "get 5 4 0", "get status=0 form=1 position=0 count=0 entries=\n"},
        {"1", "find 3 -tag /vobs/b 4", "find status=0 form=1 position=0 count=1 entries=2:-tag=/vobs/b;\n"},
        {"3", "find 3 -tag /none 4", "find status=0 form=3 position=0 count=0 entries=\n"},
        {"3", "pattern 3 9 2 '*-tag=/vobs/*' '*other*'",
         "pattern status=0 form=3 position=0 count=3 entries=1:-tag=/vobs/a;-region=north;,2:-tag=/vobs/b;,3:-tag=/other/c;\n"},
        {"3", "pattern 3 9 1 '*-tag=/vobs/b;'", "pattern status=0 form=3 position=0 count=1 entries=2:-tag=/vobs/b;\n"},
        {"3", "pattern 3 9 2 '*-tag=/vobs/b;'", "pattern status=1072\n"},  // the counts differ
        {"3", "get 12 4 0", "get status=1072\n"},
        {"3", "id 3", nullptr},
        {"3", "stamp 3", "stamp status=0 same=1\n"},
        {"3", "add 7 '-name=x;' stale", "add status=1026\n"},
        {"3", "add 7 '-name=x;-broken' fresh", "add status=1072\n"},
        {"3", "access opensesame", "access status=0\n"},
        {"3", "access wrong", "access status=1063\n"},
        {"3", "dbs 4", "dbs status=0 count=1 4:regions:0\n"},
    };
    // The table runs twice against the same registry, so no row may change it: both add rows
    // expect a refusal. A row whose add succeeded would shift the ids and counts of the second
    // pass.
    for (const char *proto : {"udp", "tcp"})
        for (const row &r : rows) {
            // The entry form is a setting of the broker and not of the request, so it is set
            // before each row.
            ASSERT_EQ(b_->cmd(std::string("rgy form ") + r.form), "ok");
            std::string got = peer(proto, r.args);
            // A null want marks a reply whose stamp can't be known beforehand; only its beginning
            // is compared.
            if (r.want) EXPECT_EQ(got, r.want) << proto << " " << r.args;
            else EXPECT_EQ(got.rfind("id status=0 stamp=", 0), 0u) << got;
        }
    // A fresh stamp adds: two adds, one per transport.
    ASSERT_EQ(b_->cmd("rgy form 3"), "ok");
    // These adds have to stay in this order, since the get below expects y as 1 and z as 2. Ids
    // are counted per database: database 3 has already used 1 to 3, yet database 7 starts at 1.
    EXPECT_EQ(peer("udp", "add 7 '-name=y;' fresh"), "add status=0\n");
    EXPECT_EQ(peer("tcp", "add 7 '-name=z;' fresh"), "add status=0\n");
    EXPECT_EQ(peer("udp", "get 7 9 0"), "get status=0 form=3 position=0 count=2 entries=1:-name=y;,2:-name=z;\n");
    EXPECT_EQ(peer("udp", "dbs -1").rfind("dbs status=0 count=12 0:view_object:0,1:view_tag:0,", 0), 0u);
}

TEST_F(RgyTirpc, AHostWithoutARegistryAnswers1029) {
    broker_proc plain;
    // This broker shares the port but listens on another loopback address, has a host root of its
    // own and is not given "-r". Naming "-p" here also keeps start() from adding a port itself.
    ASSERT_TRUE(plain.start({"-a", "127.0.0.2", "-p", std::to_string(b_->port)},
                            {"ORVO_HOST_ROOT=" + hubd_env().root.path() + "/var"}));
    std::string base = std::string(RGY_PEER) + " udp 127.0.0.2 " + std::to_string(b_->port) + " ";
    EXPECT_EQ(orvo_test::run_cmd(base + "get 3 2 0"), "get status=1029\n");
    EXPECT_EQ(orvo_test::run_cmd(base + "access x"), "access status=1029\n");
    EXPECT_EQ(plain.cmd("rgy list 3"), "error no registry");
}

}  // namespace

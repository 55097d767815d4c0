// The mount client against an rpcgen-built MOUNT server on loopback rpcbind.
#include "lib/ks/shwmnt.h"

#include "lib/ks/clnt.h"
#include "tests/common/peer.h"
#include "tests/mount/support/mount_peer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using listing = std::vector<std::string>;  // "dir: g1 g2"

// Copies each export into one string, so the result may be used after the list is freed. An export
// without groups gives "/home:", and a null list gives an empty vector.
listing flatten(shwmnt_exports_t list) {
    listing out;
    for (shwmnt_export_t *e = list; e; e = e->next) {
        std::string line = std::string(e->dir) + ":";
        for (shwmnt_group_t *g = e->groups; g; g = g->next) line += std::string(" ") + g->name;
        out.push_back(line);
    }
    return out;
}

class ShwmntPeer : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        ORVO_REQUIRE_PEER(mount_test::peer_available(&why), why);
    }
    // A number of this process's own lets tests that pass it run without the program lock.
    // shwmnt_get_export_list takes no program number, so the tests that call it serve 100005 and
    // take the lock.
    const uint32_t prog = mount_test::private_program();
};

TEST_F(ShwmntPeer, ThreeExportsOfTwoGroupsDecodeAndFree) {
    // The words reach the server as arguments without a shell, so "*" is not expanded.
    mount_test::server srv(prog, {"/export/a=g1,g2", "/b/deep/dir=host1,host2", "/=@net,*"});
    ASSERT_TRUE(srv.ready());
    ks_clnt_t *c = shwmnt_open_transport("127.0.0.1", prog, 0);
    ASSERT_NE(c, nullptr);
    shwmnt_exports_t list = nullptr;
    uint32_t arg = 0;
    ASSERT_EQ(ReturnExportList_V1(&arg, c, &list, {10, 0}), 0);
    EXPECT_EQ(flatten(list),
              (listing{"/export/a: g1 g2", "/b/deep/dir: host1 host2", "/: @net *"}));
    // One call takes both the list and the client, and nulls the caller's client pointer.
    shwmnt_free_export_list(&c, list);
    EXPECT_EQ(c, nullptr);
}

TEST_F(ShwmntPeer, EmptyListIsNullAndItsClientStillFreed) {
    mount_test::server srv(prog, {});
    ASSERT_TRUE(srv.ready());
    ks_clnt_t *c = shwmnt_open_transport("127.0.0.1", prog, 1);
    ASSERT_NE(c, nullptr);
    // A non-null start value shows that the call itself stores null for an empty list; it must not
    // be dereferenced.
    shwmnt_exports_t list = reinterpret_cast<shwmnt_exports_t>(1);
    uint32_t arg = 0;
    EXPECT_EQ(ReturnExportList_V1(&arg, c, &list, {10, 0}), 0);
    EXPECT_EQ(list, nullptr);
    // An empty list still leaves an open client, so this call is needed with a null list too.
    shwmnt_free_export_list(&c, list);
    EXPECT_EQ(c, nullptr);
}

TEST_F(ShwmntPeer, ExportListOfTheMountProgram) {
    // Declared before the server so that it is destroyed after it.
    mount_test::program_lock hold;
    {
        mount_test::server srv(0, {"/vol=eng,qa", "/home"});
        ASSERT_TRUE(srv.ready());
        ks_clnt_t *c = nullptr;
        shwmnt_exports_t list = shwmnt_get_export_list("localhost", &c);
        EXPECT_NE(c, nullptr);
        EXPECT_EQ(flatten(list), (listing{"/vol: eng qa", "/home:"}));
        shwmnt_free_export_list(&c, list);
        EXPECT_EQ(c, nullptr);
    }
    // The server is gone: the create error with "SHWMNT", no list, no client.
    ks_clnt_t *c = reinterpret_cast<ks_clnt_t *>(1);
    testing::internal::CaptureStderr();
    shwmnt_exports_t list = shwmnt_get_export_list("127.0.0.1", &c);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(list, nullptr);
    // The pointer started as 1, so null here proves that the failed creation cleared it.
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(err.rfind("SHWMNT: ", 0), 0u) << err;
    // The server's destructor waited for its exit, by which time it had unregistered, so rpcbind
    // no longer knows the program.
    EXPECT_NE(err.find("Program not registered"), std::string::npos) << err;
}

TEST_F(ShwmntPeer, FailedExportCallGivesNoListAndKeepsTheClient) {
    mount_test::program_lock hold;
    // The server recognises "-noproc" only as its single argument after the program number; beside
    // other words it would be taken for a directory.
    mount_test::server srv(0, {"-noproc"});
    ASSERT_TRUE(srv.ready());
    ks_clnt_t *c = nullptr;
    testing::internal::CaptureStderr();
    shwmnt_exports_t list = shwmnt_get_export_list("127.0.0.1", &c);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(list, nullptr);  // never the error routine's all-ones cell
    // Unlike a failed creation, a refused call leaves the client with the caller, who must still
    // free it.
    EXPECT_NE(c, nullptr);
    EXPECT_EQ(err.rfind("ReturnExportList_V1: ", 0), 0u) << err;
    EXPECT_NE(err.find("Procedure unavailable"), std::string::npos) << err;
    shwmnt_free_export_list(&c, list);
    EXPECT_EQ(c, nullptr);
}

TEST_F(ShwmntPeer, FailedCallIsReportedWithItsStatus) {
    // Declared outside the block so that the connected client outlives its server and the call
    // below meets a dead peer.
    ks_clnt_t *c;
    {
        mount_test::server srv(prog, {"/x"});
        ASSERT_TRUE(srv.ready());
        c = shwmnt_open_transport("127.0.0.1", prog, 0);
        ASSERT_NE(c, nullptr);
    }
    shwmnt_exports_t list = nullptr;
    uint32_t arg = 0;
    testing::internal::CaptureStderr();
    int st = ReturnExportList_V1(&arg, c, &list, {5, 0});
    std::string err = testing::internal::GetCapturedStderr();
    // Only a nonzero status is required, since the exact RPC error is not what this test fixes.
    EXPECT_NE(st, 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(err.rfind("ReturnExportList_V1: ", 0), 0u) << err;
    shwmnt_free_export_list(&c, list);
}

// Uses no fixture: both calls fail on their null argument, so neither the peer program nor rpcbind
// is needed.
TEST(Shwmnt, NoServerNameOrNoClient) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(shwmnt_open_transport(nullptr, 0, 0), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "shwmnt_open_transport(): servername (nil)!\n");
    shwmnt_exports_t list = nullptr;
    uint32_t arg = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ReturnExportList_V1(&arg, nullptr, &list, {1, 0}), 16);
    // Only the start of the message is compared; text after the colon may vary.
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("*ReturnExportList:Client Handle=(nil)!: ", 0), 0u);
}

}  // namespace

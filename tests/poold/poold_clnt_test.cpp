// The object library's storage-pool client against poold, found through
// the broker over UDP and over TCP.
#include <gtest/gtest.h>

#include <string>

#include "lib/ks/stg.h"
#include "lib/vob/vobsvr_clnt.h"
#include "tests/common/vob_storage.h"
#include "tests/poold/support/poold_env.h"

using namespace poold_test;

namespace {

TEST_F(Poold, TheLibraryClientCallsTheServiceProceduresAndStopsIt) {
    const stg s = make_stg("clnt");
    server p;
    ASSERT_TRUE(p.start({s.dir}));
    const std::string host = orvo_test::this_host();
    for (int tcp : {0, 1}) {
        vobsvr_handle_t *h = nullptr;
        ASSERT_EQ(vobsvr_get_handle(host.c_str(), s.dir.c_str(), &s.replica_uuid, tcp, &h), 0)
            << tcp;
        EXPECT_EQ(h->level, 5);
        EXPECT_EQ(vobsvr_get_protocol(h), tcp ? 2 : 1);
        tbs_timeval_t now{};
        EXPECT_EQ(vobsvr_get_time(h, &now), 0);
        EXPECT_GT(now.tv_sec, 0);
        int answer = -1;
        char *note = nullptr;
        EXPECT_EQ(vobsvr_feature_check(h, "checkvob", 2, &answer, &note), 0);
        EXPECT_EQ(answer, 2);
        EXPECT_EQ(note, nullptr);
        credutl_sid_credentials_t owner{};
        EXPECT_EQ(vobsvr_get_vob_owner(h, &owner), 0);
        credutl_sid_credentials_t want{};
        ASSERT_EQ(server_get_ids(s.dir.c_str(), &want), 0);
        EXPECT_EQ(credutl_sid_eq(&owner.user, &want.user), 1);
        EXPECT_EQ(vobsvr_symlink(h, "target", "s/sdft/link"), 1001);
        EXPECT_EQ(vobsvr_lock_server(h), tcp ? 0 : 1072);
        if (tcp) {
            EXPECT_EQ(vobsvr_exit(h), 0);
        }
        vobsvr_free_handle(&h);
    }
    EXPECT_EQ(p.wait(), 0);
    EXPECT_TRUE(p.saw("Exiting, status = 0")) << p.out;
}

}  // namespace

// The object library's storage-pool client against poold, found through
// the broker over UDP and over TCP: the service procedures, and every
// container stub on real files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "lib/ks/stg.h"
#include "lib/vob/clients/vobsvr_clnt.h"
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

// Each container stub of the client, over both protocols, on a poold of
// the storage directory: what the library sends, poold decodes and does,
// and its replies decode.
TEST_F(PooldOnStg, EveryContainerStubOfTheLibraryClientWorksAgainstPoold) {
    start("stubs");
    const std::string host = orvo_test::this_host();
    credutl_sid_credentials_t c{};
    ASSERT_EQ(server_get_ids(s.dir.c_str(), &c), 0);
    const vob_eacl_obj_mappable_t none = vob_eacl_obj_mappable_t_NULL;
    for (int tcp : {0, 1}) {
        SCOPED_TRACE(tcp ? "tcp" : "udp");
        const std::string d = std::string("s/p") + char('0' + tcp);
        std::filesystem::create_directories(at(d));
        auto rel = [&](const char *leaf) { return d + "/" + leaf; };
        vobsvr_handle_t *h = nullptr;
        ASSERT_EQ(vobsvr_get_handle(host.c_str(), s.dir.c_str(), &s.replica_uuid, tcp, &h), 0);
        char buf[1024];
        ASSERT_EQ(vobsvr_create_container(h, rel("f").c_str(), 0, &c, 1, 0640, sizeof buf, buf), 0);
        EXPECT_EQ(std::string(buf), rel("f"));
        EXPECT_EQ(mode_of(rel("f")), 0640u);
        ASSERT_EQ(vobsvr_create_container(h, rel("f").c_str(), 1, &c, 1, 0600, sizeof buf, buf), 0);
        EXPECT_EQ(std::string(buf), rel("f") + ".1");
        ASSERT_EQ(vobsvr_create_container(h, rel("d").c_str(), 0, &c, 2, 0750, sizeof buf, buf), 0);
        EXPECT_EQ(mode_of(rel("d")), 0750u);
        EXPECT_EQ(vobsvr_fsync_container(h, rel("f").c_str()), 0);
        EXPECT_EQ(vobsvr_rename_container(h, (rel("f") + ".1").c_str(), rel("r").c_str()), 0);
        EXPECT_EQ(mode_of(rel("r")), 0600u);
        EXPECT_EQ(vobsvr_protect_container(h, rel("f").c_str(), &c, 0444, &none), 0);
        EXPECT_EQ(mode_of(rel("f")), 0444u);
        EXPECT_EQ(vobsvr_remove_container_rights(h, rel("f").c_str(), 0044), 0);
        EXPECT_EQ(mode_of(rel("f")), 0400u);
        const std::string f = rel("f"), dd = rel("d"), gone = rel("missing");
        const char *list[] = {f.c_str(), dd.c_str(), gone.c_str(), f.c_str()};
        int failed = -1;
        EXPECT_EQ(vobsvr_protect_container_list(h, 4, list, &c, 0700, &none, &failed), 1052);
        EXPECT_EQ(failed, 2);
        EXPECT_EQ(mode_of(rel("d")), 0700u);
        uint32_t flags = 9;
        char *report = nullptr;
        ASSERT_EQ(vobsvr_check_container_protections(h, f.c_str(), &c, 0700, &none, &flags, &report), 0);
        EXPECT_EQ(flags, 0u);
        stg_free(report);
        ASSERT_EQ(vobsvr_check_container_protections(h, f.c_str(), &c, 0644, &none, &flags, &report), 0);
        EXPECT_EQ(flags, 2u);
        stg_free(report);
        ASSERT_EQ(vobsvr_check_container_protections(h, gone.c_str(), &c, 0644, &none, &flags, &report), 0);
        EXPECT_EQ(flags, 1u);
        EXPECT_EQ(report, nullptr);
        int fs = -1;
        EXPECT_EQ(vobsvr_check_fs_acls(h, d.c_str(), &none, &fs), 0);
        EXPECT_EQ(fs, 0);
        // Make permanent: the name, the size and a time; read-only.
        ASSERT_EQ(vobsvr_create_container(h, rel("tmp").c_str(), 0, &c, 1, 0600, sizeof buf, buf), 0);
        std::ofstream(at(rel("tmp"))) << "hello";
        uint64_t size = 0;
        tbs_timeval_t when{};
        ASSERT_EQ(vobsvr_make_container_permanent(h, rel("tmp").c_str(), rel("perm").c_str(), 0, 0,
                                                  sizeof buf, 0, &c, 0, &none, buf, &size, &when),
                  0);
        EXPECT_EQ(std::string(buf), rel("perm"));
        EXPECT_EQ(size, 5u);
        EXPECT_GT(when.tv_sec, 1600000000);
        EXPECT_EQ(mode_of(rel("perm")) & 0222, 0u);
        // Replace (deferred deletion off), preserving, remove.
        EXPECT_EQ(vobsvr_replace_container(h, rel("r").c_str(), rel("perm").c_str()), 0);
        EXPECT_FALSE(std::filesystem::exists(at(rel("r"))));
        int preserving = -1;
        EXPECT_EQ(vobsvr_preserving_container(h, rel("perm").c_str(), &preserving), 0);
        EXPECT_EQ(preserving, 0);
        EXPECT_EQ(vobsvr_remove_container(h, rel("perm").c_str()), 0);
        EXPECT_FALSE(std::filesystem::exists(at(rel("perm"))));
        EXPECT_EQ(vobsvr_setup(h), 0);
        EXPECT_TRUE(std::filesystem::exists(at("poold.conf")));
        EXPECT_EQ(vobsvr_geterror(h), 0);
        vobsvr_free_handle(&h);
    }
}

}  // namespace

// File status and ACLs of operation-log entries prepared for another
// replica: the owner, group and ACL entries rewritten into the ids of the
// UNIX host 127.0.0.2 that holds the VOB's storage, or the nobody identity
// when identities are not mapped.
#include "lib/vob/query/oplog.h"

#include "lib/tbs/tests/support/acl_env.h"
#include "tests/credmap/support/credmap_env.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace credmap_test;
using CredmapOplog = fixture;

// A handle whose storage host is known without the registry.
struct handle {
    vobinfo_t v{};
    handle(const char *host) {
        v.fs_host = const_cast<char *>(host);
        v.fs_path = const_cast<char *>("/vobs/one");
    }
    ~handle() {
        v.fs_host = nullptr;
        v.fs_path = nullptr;
    }
};

TEST_F(CredmapOplog, FileStatusTakesTheStorageHostsIdsOrNobody) {
    handle h(kUnixHost);
    tbs_fstat_db_t src{};
    src.words[1] = 0644;
    src.size = 12;
    src.owner = corp(1001);
    src.group = corp(513);
    tbs_fstat_db_t dst{};
    ASSERT_EQ(oplog_set_fstat_db(&h.v, &src, 1, &dst), 0);
    EXPECT_EQ(text(dst.owner), text(unix_uid(kJoeUid)));
    EXPECT_EQ(text(dst.group), text(unix_gid(kUsersGid)));
    EXPECT_EQ(dst.size, 12u);
    EXPECT_EQ(dst.words[1], 0644u);
    ASSERT_EQ(oplog_set_fstat_db(&h.v, &src, 0, &dst), 0);
    EXPECT_EQ(text(dst.owner), text(CREDUTL_SID_NOBODY));
    EXPECT_EQ(text(dst.group), text(CREDUTL_SID_NOBODY));

    tbs_fstat_t fs{};
    ASSERT_EQ(oplog_set_fstat(&h.v, &src, 1, &fs), 0);
    EXPECT_EQ(fs.words[4], uint32_t(kJoeUid));
    EXPECT_EQ(fs.words[5], uint32_t(kUsersGid));
    EXPECT_EQ(fs.words[6], 12u);

    // A host without the service: its failure comes back.
    handle bare(kBareHost);
    acl_test::capture cap;
    EXPECT_EQ(oplog_set_fstat_db(&bare.v, &src, 1, &dst), 1002);
}

TEST_F(CredmapOplog, ObjectAclsTakeTheStorageHostsIds) {
    handle h(kUnixHost);
    tbs_sid_acl_id_t joe{TBS_ACL_ID_KIND_USER, nullptr, nullptr, corp(1001)};
    acl_test::sid_acl acl({{joe, 0x7}});
    oplog_obj_acl_t src{17, acl.h}, dst{0, nullptr};
    ASSERT_EQ(oplog_set_obj_acl(&h.v, &src, &dst), 0);
    EXPECT_EQ(dst.mtype, 17);
    ASSERT_NE(dst.acl, nullptr);
    unsigned cursor = 0;
    tbs_acl_cooked_ent_t *e = tbs_sid_acl_next_entry(dst.acl, &cursor);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(text(e->id.sid), text(unix_uid(kJoeUid)));
    tbs_sid_acl_free(&dst.acl);

    tbs_rolemap_acl_h_t out = nullptr;
    EXPECT_EQ(oplog_set_rolemap_acl(&h.v, nullptr, &out), 0);
    EXPECT_EQ(out, nullptr);
}

TEST_F(CredmapOplog, NullArgumentsAreRefused) {
    handle h(kUnixHost);
    tbs_fstat_db_t s{}, d{};
    oplog_obj_acl_t a{};
    tbs_rolemap_acl_h_t r = nullptr;
    acl_test::capture cap;
    EXPECT_EQ(oplog_set_fstat_db(nullptr, &s, 0, &d), 1072);
    EXPECT_EQ(oplog_set_fstat_db(&h.v, nullptr, 0, &d), 1072);
    EXPECT_EQ(oplog_set_fstat_db(&h.v, &s, 1, nullptr), 1072);
    EXPECT_EQ(oplog_set_obj_acl(&h.v, nullptr, &a), 1072);
    EXPECT_EQ(oplog_set_obj_acl(nullptr, &a, &a), 1072);
    EXPECT_EQ(oplog_set_rolemap_acl(nullptr, nullptr, &r), 1072);
    EXPECT_EQ(oplog_set_rolemap_acl(&h.v, nullptr, nullptr), 1072);
}

}  // namespace

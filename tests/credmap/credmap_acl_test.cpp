// Mapping the identities of stored objects to and from the UNIX host
// 127.0.0.2: file owners, SID ACLs in the strict, lenient and quiet modes,
// role maps, and identities of the wrong type.
#include "lib/credmap/client/credmap_int.h"
#include "lib/tbs/tests/support/acl_env.h"
#include "tests/credmap/support/credmap_env.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace credmap_test;

using CredmapAcl = fixture;

// Drives the mapping calls with hand-built ACLs, role maps and file records, and compares the
// result, the status and the printed messages. user_id and group_id wrap a SID as an ACL identity,
// and entries flattens an ACL to texts that can be compared in one step. In these tests an
// identity without a counterpart gives 1001 when the mapping is refused and 1033 when a lenient
// mode still returns a result.
tbs_sid_acl_id_t user_id(const credutl_sid_t &s) {
    return {TBS_ACL_ID_KIND_USER, nullptr, nullptr, s};
}
tbs_sid_acl_id_t group_id(const credutl_sid_t &s) {
    return {TBS_ACL_ID_KIND_GROUP, nullptr, nullptr, s};
}

// The entries of an ACL as "kind:SID:perms" texts, in order.
std::vector<std::string> entries(tbs_sid_acl_h_t acl) {
    std::vector<std::string> out;
    unsigned cursor = 0;
    while (tbs_acl_cooked_ent_t *e = tbs_sid_acl_next_entry(acl, &cursor))
        out.push_back(std::to_string(e->id.kind) + ":" + text(e->id.sid) + ":" +
                      std::to_string(e->perms));
    return out;
}

TEST_F(CredmapAcl, EveryoneAndRoleEntriesPassWithoutACall) {
    acl_test::sid_acl acl({{acl_test::everyone(), 0x1}, {acl_test::role("builders"), 0x3}});
    // Taken as a baseline, so that calls made before this point do not count.
    unsigned calls = svc().all_calls();
    tbs_sid_acl_h_t out = nullptr;
    for (int dir = 0; dir < 2; ++dir) {
        tbs_status_t st = dir ? credmap_sid_acl_remote_to_local(kUnixHost, CREDMAP_MODE_STRICT, acl.h, &out)
                              : credmap_sid_acl_local_to_remote(kUnixHost, acl.h, &out);
        ASSERT_EQ(st, 0) << dir;
        ASSERT_NE(out, nullptr);
        // Compared in both orders, so the check does not depend on which ACL comes first.
        EXPECT_TRUE(tbs_sid_acl_cmp_acl(&out, &acl.h));
        EXPECT_TRUE(tbs_sid_acl_cmp_acl(&acl.h, &out));
        tbs_sid_acl_free(&out);
    }
    EXPECT_EQ(svc().all_calls(), calls);
    // No ACL: nothing to map.
    EXPECT_EQ(credmap_sid_acl_local_to_remote(kUnixHost, nullptr, &out), 0);
    EXPECT_EQ(out, nullptr);
    // Modes outside 0 to 2.
    EXPECT_EQ(credmap_sid_acl_remote_to_local(kUnixHost, 3, acl.h, &out), 1072);
    EXPECT_EQ(credmap_sid_acl_remote_to_local(kUnixHost, -1, acl.h, &out), 1072);
    EXPECT_EQ(out, nullptr);
}

TEST_F(CredmapAcl, StrictLenientAndQuietModes) {
    // The first user has a local counterpart, corp(1001); uid 7777 has none and is what sets the
    // three modes apart.
    const credutl_sid_t known = unix_uid(kJoeUid), stranger = unix_uid(7777);
    acl_test::sid_acl acl({{user_id(known), 0x7}, {user_id(stranger), 0x1}, {acl_test::everyone(), 0x1}});
    // Kind, SID and permissions as entries() writes them: joe already carries the local SID, while
    // odd keeps the remote one.
    const std::string joe = "1:" + text(corp(1001)) + ":7", odd = "1:" + text(stranger) + ":1",
                      all = "4:NOBODY:1";
    const std::string failed = "Unable to map user ID \"" + text(stranger) +
                               "\" from remote host 127.0.0.2 to local ID: ";
    const std::string more = "More information might be available in hubd or credmap logs on host: "
                             "\"127.0.0.2\".\n";
    // With one unknown user among three entries, strict returns no ACL, lenient drops that entry
    // and warns, and quiet keeps it with its remote SID and prints nothing.
    struct {
        int mode;
        tbs_status_t status;
        std::vector<std::string> result;  // empty: no ACL
        const char *severity;             // null: no message
    } cases[] = {
        {CREDMAP_MODE_STRICT, 1001, {}, "Error: "},
        {CREDMAP_MODE_LENIENT, 1033, {joe, all}, "Warning: "},
        {CREDMAP_MODE_LENIENT_QUIET, 1033, {joe, odd, all}, nullptr},
    };
    for (const auto &c : cases) {
        tbs_sid_acl_h_t out = nullptr;
        // A fresh capture for each mode keeps one mode's messages out of the next mode's checks.
        acl_test::capture cap;
        EXPECT_EQ(credmap_sid_acl_remote_to_local(kUnixHost, c.mode, acl.h, &out), c.status) << c.mode;
        if (c.result.empty()) {
            EXPECT_EQ(out, nullptr);
        } else {
            ASSERT_NE(out, nullptr) << c.mode;
            EXPECT_EQ(entries(out), c.result) << c.mode;
        }
        // In the strict case out is null here, so the free is also called without an ACL.
        tbs_sid_acl_free(&out);
        if (c.severity) {
            EXPECT_TRUE(cap.has(c.severity + failed)) << c.mode << cap.err;
            EXPECT_TRUE(cap.has(more)) << cap.err;
        } else {
            EXPECT_EQ(cap.out + cap.err, "") << c.mode;
        }
    }
}

// Tracing the subsystem turns the quiet mode's messages on, and at level 2
// every identity that does not map is traced with what it got.
TEST_F(CredmapAcl, TracingShowsWhatTheQuietModeKeeps) {
    const credutl_sid_t stranger = unix_uid(7777);
    acl_test::sid_acl acl({{user_id(stranger), 0x1}});
    imsg_set_trace_subsys("credmap/clnt");
    imsg_set_trace_verbosity(2);
    tbs_sid_acl_h_t out = nullptr;
    std::string all;
    {
        acl_test::capture cap;
        // The status is the same as without tracing; what changes is the output.
        EXPECT_EQ(credmap_sid_acl_remote_to_local(kUnixHost, CREDMAP_MODE_LENIENT_QUIET, acl.h, &out),
                  1033);
        all = cap.out + cap.err;
    }
    // The trace level outlives this test, so it is put back before the checks and later tests stay
    // quiet.
    imsg_set_trace_verbosity(0);
    tbs_sid_acl_free(&out);
    EXPECT_NE(all.find("can't convert remote user, got SID: NOBODY\n"), std::string::npos) << all;
    EXPECT_NE(all.find("Warning: Unable to map user ID \"" + text(stranger)), std::string::npos) << all;
}

TEST_F(CredmapAcl, LocalToRemoteWantsTheHostsKindOfSid) {
    acl_test::sid_acl acl({{user_id(corp(1001)), 0x7}, {group_id(corp(2001)), 0x1}});
    tbs_sid_acl_h_t out = nullptr;
    ASSERT_EQ(credmap_sid_acl_local_to_remote(kUnixHost, acl.h, &out), 0);
    // Users and groups map separately: corp(1001) becomes Joe's uid, and group corp(2001) becomes
    // kUsersGid + 1, just as 2002 becomes kUsersGid + 2 below.
    EXPECT_EQ(entries(out), (std::vector<std::string>{"1:" + text(unix_uid(kJoeUid)) + ":7",
                                                      "2:" + text(unix_gid(kUsersGid + 1)) + ":1"}));
    tbs_sid_acl_free(&out);

    // CORP\ann is known there by an NT SID: no UNIX identity for a UNIX host.
    acl_test::sid_acl ann({{user_id(corp(1002)), 0x7}});
    acl_test::capture cap;
    // The status is 1072 rather than 1001: ann does have a mapping, but to a SID of the wrong type
    // for this host.
    EXPECT_EQ(credmap_sid_acl_local_to_remote(kUnixHost, ann.h, &out), 1072);
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(cap.has("Error: Unable to map local user ID \"" + text(corp(1002)) +
                        "\" to remote host 127.0.0.2: "))
        << cap.err;

    // One identity in place.
    tbs_sid_acl_id_t id = group_id(corp(2002));
    EXPECT_EQ(credmap_sid_acl_id_local_to_remote(kUnixHost, &id), 0);
    EXPECT_EQ(text(id.sid), text(unix_gid(kUsersGid + 2)));
    id = group_id(corp(2003));  // g03 is not known there
    EXPECT_EQ(credmap_sid_acl_id_local_to_remote(kUnixHost, &id), 1001);
    // On failure the identity is overwritten with NOBODY, so a caller that needs the old value has
    // to keep a copy.
    EXPECT_EQ(id.sid.type, CREDUTL_SID_TYPE_NOBODY);
    tbs_sid_acl_id_t everyone = acl_test::everyone();
    // Everyone names no account, so it succeeds without a counterpart on the host.
    EXPECT_EQ(credmap_sid_acl_id_local_to_remote(kUnixHost, &everyone), 0);
}

TEST_F(CredmapAcl, RoleMapsFollowTheSameRules) {
    tbs_rolemap_acl_h_t map = nullptr;
    ASSERT_EQ(tbs_rolemap_acl_create(&map), 0);
    tbs_sid_acl_id_t role = acl_test::role("builders");
    tbs_sid_acl_id_t joe = user_id(unix_uid(kJoeUid)), stranger = user_id(unix_uid(7777));
    // One role gets two members, one that maps and one that does not, so the map meets the same
    // choice as the ACLs above.
    ASSERT_EQ(tbs_rolemap_acl_add_role_binding(map, &role, &joe), 0);
    ASSERT_EQ(tbs_rolemap_acl_add_role_binding(map, &role, &stranger), 0);
    tbs_rolemap_acl_h_t out = nullptr;
    {
        acl_test::capture cap;
        // One unknown member is enough to refuse the whole map in strict mode.
        EXPECT_EQ(credmap_rolemap_remote_to_local(kUnixHost, CREDMAP_MODE_STRICT, map, &out), 1001);
        EXPECT_EQ(out, nullptr);
    }
    ASSERT_EQ(credmap_rolemap_remote_to_local(kUnixHost, CREDMAP_MODE_LENIENT_QUIET, map, &out), 1033);
    ASSERT_NE(out, nullptr);
    // Finding the binding by the original role shows that the role itself was carried over
    // unchanged and that its members were mapped.
    tbs_rolemap_acl_role_binding_t *b = tbs_rolemap_acl_find_role_binding(out, &role);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->count, 2u);
    EXPECT_EQ(text(b->ids[0].sid), text(corp(1001)));
    // The unknown member keeps its remote SID and its place after joe, as in the quiet ACL case.
    EXPECT_EQ(text(b->ids[1].sid), text(unix_uid(7777)));
    tbs_rolemap_acl_free(&out);

    // And back the other way.
    tbs_rolemap_acl_h_t local = nullptr;
    ASSERT_EQ(tbs_rolemap_acl_create(&local), 0);
    tbs_sid_acl_id_t corp_joe = user_id(corp(1001));
    ASSERT_EQ(tbs_rolemap_acl_add_role_binding(local, &role, &corp_joe), 0);
    // out was freed above, so the variable can take the new map.
    ASSERT_EQ(credmap_rolemap_local_to_remote(kUnixHost, local, &out), 0);
    b = tbs_rolemap_acl_find_role_binding(out, &role);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(text(b->ids[0].sid), text(unix_uid(kJoeUid)));
    tbs_rolemap_acl_free(&out);
    tbs_rolemap_acl_free(&local);
    tbs_rolemap_acl_free(&map);
}

TEST_F(CredmapAcl, FileOwners) {
    tbs_fstat_db_t st{};
    st.owner = corp(1001);
    st.group = corp(513);
    // The record is rewritten in place, owner and group together, and the call back must restore
    // both: 1001 to Joe's uid and 513 to kUsersGid, then the reverse.
    ASSERT_EQ(credmap_fstat_db_local_to_remote(kUnixHost, &st), 0);
    EXPECT_EQ(text(st.owner), text(unix_uid(kJoeUid)));
    EXPECT_EQ(text(st.group), text(unix_gid(kUsersGid)));
    ASSERT_EQ(credmap_fstat_db_remote_to_local(kUnixHost, &st), 0);
    EXPECT_EQ(text(st.owner), text(corp(1001)));
    EXPECT_EQ(text(st.group), text(corp(513)));

    // A failed mapping leaves the record as it was.
    tbs_fstat_db_t bare = st;
    acl_test::capture cap;
    // This host gives 1002, not the 1001 of an unknown identity, and the owner must still be the
    // local SID afterwards.
    EXPECT_EQ(credmap_fstat_db_local_to_remote(kBareHost, &bare), 1002);
    EXPECT_EQ(text(bare.owner), text(corp(1001)));
}

}  // namespace

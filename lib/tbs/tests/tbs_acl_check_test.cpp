// Permission checks over a fixture account directory: the ordered check of
// plain ACLs through SID credentials (the SID cache) and through account
// names, and the walk of SID ACLs in ACL order.
#include "lib/tbs/tbs_acl.h"
#include "lib/ks/tests/support/cred_env.h"
#include "lib/tbs/tests/support/acl_env.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace acl_test;

namespace {

// Alice, Staff and Domain Users share the prefix 10-20-30, while bob and kKorvel are under 1-2-3.
// The texts have to agree with the fixture directory, because the tests compare them with SIDs
// looked up by name.
const char kAlice[] = "NT:S-1-5-21-10-20-30-1001", kBob[] = "NT:S-1-5-21-1-2-3-1002",
           kStaff[] = "NT:S-1-5-21-10-20-30-1100", kUsers[] = "NT:S-1-5-21-10-20-30-513",
           kKorvel[] = "NT:S-1-5-21-1-2-3-2000";

struct TbsAclCheck : ::testing::Test {
    // GoogleTest builds a new fixture object for each test, so every test starts with its own
    // account directory.
    cred_test::host_env host;
};

struct entry {
    tbs_acl_id_kind_t kind;
    const char *domain, *name;
    tbs_acl_permission_set_t perms;
};

// alice of CORP, primary group Domain Users, also in Staff.
TEST_F(TbsAclCheck, OrderedCheckThroughSidsAndThroughNames) {
    // Apart from the role, each entry has a bit of its own, so a granted bit tells which entry
    // gave it. The role's 0xFF covers bit 0x1, so the first row would be granted if roles counted.
    const entry ghost{TBS_ACL_ID_KIND_USER, "CORP", "ghost", 0x1}, all{TBS_ACL_ID_KIND_EVERYONE, 0, 0, 0x2},
        staff{TBS_ACL_ID_KIND_GROUP, "CORP", "Staff", 0x4}, alice{TBS_ACL_ID_KIND_USER, "CORP", "alice", 0x8},
        users{TBS_ACL_ID_KIND_GROUP, "CORP", "Domain Users", 0x10}, dom{TBS_ACL_ID_KIND_DOMAIN, "corp", 0, 0x20},
        other_dom{TBS_ACL_ID_KIND_DOMAIN, "HOST", 0, 0x40}, dev{TBS_ACL_ID_KIND_ROLE, 0, "dev", 0xFF},
        ou{TBS_ACL_ID_KIND_OWNER_USER, 0, 0, 0x100}, og{TBS_ACL_ID_KIND_OWNER_GROUP, 0, 0, 0x200},
        bob{TBS_ACL_ID_KIND_USER, "HOST", "bob", 0x400};
    // `granted` is 1 only when all the wanted bits are collected. For 0xE, Everyone gives 0x2,
    // Staff 0x4 and alice 0x8; the unknown account's 0x1 is not asked for.
    struct row {
        const char *what;
        std::vector<entry> acl;
        tbs_acl_permission_set_t wanted;
        int is_owner, in_group;
        int granted;
    } rows[] = {
        {"a role entry never counts", {dev}, 0x1, 1, 1, 0},
        {"an unknown account grants nothing", {ghost, all, staff}, 0x1, 0, 0, 0},
        {"... but Everyone still does", {ghost, all, staff}, 0x2, 0, 0, 1},
        {"... and a group of the list", {ghost, all, staff}, 0x4, 0, 0, 1},
        {"rights add up over the steps", {ghost, all, staff, alice}, 0xE, 0, 0, 1},
        {"the user entry", {alice, bob}, 0x8, 0, 0, 1},
        {"another user's entry", {alice, bob}, 0x400, 0, 0, 0},
        {"the primary group", {users}, 0x10, 0, 0, 1},
        {"the client's domain, in any case", {other_dom, dom}, 0x20, 0, 0, 1},
        {"another domain", {other_dom}, 0x40, 0, 0, 0},
        {"owner entries apply to the owner", {ou, og}, 0x300, 1, 1, 1},
        {"... and not otherwise", {ou, og}, 0x100, 0, 1, 0},
        {"... nor the group's", {ou, og}, 0x200, 1, 0, 0},
    };
    // Both clients describe the same person, once by SIDs and once by names, and each row must
    // come out the same for both.
    nt_client by_sid(kAlice, kUsers, {kStaff});
    named_client by_name("CORP", "CORP\\alice", "CORP\\Domain Users", {"CORP\\Staff"});
    for (const row &r : rows) {
        for (const credutl_client_t *client : {&by_sid.client, &by_name.client}) {
            SCOPED_TRACE(std::string(r.what) + (client == &by_sid.client ? " (SIDs)" : " (names)"));
            // A new ACL for each client, so that a SID cache built during one check cannot affect
            // the other.
            plain_acl a;
            for (const entry &e : r.acl) ASSERT_EQ(a.set(plain(e.kind, e.domain, e.name), e.perms), 0);
            // Starts at -1, which is neither answer, so a check that leaves the result unwritten
            // fails the comparison.
            int granted = -1;
            ASSERT_EQ(tbs_acl_check_permission(a.h, r.wanted, client, r.is_owner, r.in_group, &granted), 0);
            EXPECT_EQ(granted, r.granted);
        }
    }
}

TEST_F(TbsAclCheck, TheSidCacheIsBuiltOnceAndDroppedOnChange) {
    plain_acl a;
    ASSERT_EQ(a.set(plain(TBS_ACL_ID_KIND_USER, "CORP", "ghost"), 1), 0);
    ASSERT_EQ(a.set(plain(TBS_ACL_ID_KIND_USER, "CORP", "alice"), 2), 0);
    // No further groups: only the user entry can grant the bit asked for.
    nt_client alice(kAlice, kUsers, {});
    int granted = 0;
    {
        // The message about the unknown account is looked for with tracing on. Both helpers end
        // with the block, before the cache itself is examined.
        tracing t(1);
        capture c;
        ASSERT_EQ(tbs_acl_check_permission(a.h, 2, &alice.client, 0, 0, &granted), 0);
        EXPECT_TRUE(c.has("Unable to convert \"CORP\",\"ghost\" to user SID.\n")) << c.err;
    }
    EXPECT_EQ(granted, 1);
    ASSERT_NE(a.h->cooked, nullptr);
    // The unresolved account keeps its place in the cache as an entry of kind NONE with the nobody
    // SID, so the cooked entries still line up with the plain ones.
    ASSERT_EQ(a.h->cooked->count, 2u);
    EXPECT_EQ(a.h->cooked->ents[0].id.kind, TBS_ACL_ID_KIND_NONE);
    EXPECT_TRUE(credutl_sid_eq(&a.h->cooked->ents[0].id.sid, &CREDUTL_SID_NOBODY));
    EXPECT_EQ(a.h->cooked->ents[1].id.kind, TBS_ACL_ID_KIND_USER);
    credutl_sid_t al = sid_of(kAlice);
    EXPECT_TRUE(credutl_sid_eq(&a.h->cooked->ents[1].id.sid, &al));
    // A copy keeps the cache; a change drops it, a refused set too.
    tbs_acl_h_t copy = nullptr;
    // The copy is freed right after the look at its cache; the checks that follow are on the first
    // ACL.
    ASSERT_EQ(tbs_acl_copy(a.h, &copy), 0);
    EXPECT_NE(copy->cooked, nullptr);
    tbs_acl_free(&copy);
    // Keeps whatever the refused call prints out of the test output.
    capture c;
    // The permission bit is refused with status 1072 and yet the cache is gone: a set drops it
    // whether or not the entry is accepted.
    EXPECT_EQ(a.set(plain(TBS_ACL_ID_KIND_EVERYONE), 0x10000000), 1072);
    EXPECT_EQ(a.h->cooked, nullptr);
}

TEST_F(TbsAclCheck, NamesOfAnotherDomainDoNotMatch) {
    plain_acl a;
    ASSERT_EQ(a.set(plain(TBS_ACL_ID_KIND_USER, "CORP", "alice"), 1), 0);
    // The account part is the same "alice"; only the domain differs. The check must succeed as a
    // call and still grant nothing.
    named_client other("OTHER", "OTHER\\alice", "OTHER\\Domain Users", {});
    int granted = -1;
    ASSERT_EQ(tbs_acl_check_permission(a.h, 1, &other.client, 0, 0, &granted), 0);
    EXPECT_EQ(granted, 0);
}

TEST_F(TbsAclCheck, WalkInAclOrder) {
    credutl_sid_t alice = sid_of(kAlice), bob = sid_of(kBob), staff = sid_of(kStaff),
                  korvel = sid_of(kKorvel);
    // The Owner-User entry carries bob's SID: it applies to the owner all
    // the same.
    sid_acl a{{sid_id(TBS_ACL_ID_KIND_OWNER_USER, kBob), 0x1}, {group(kStaff), 0x2},
              {sid_id(TBS_ACL_ID_KIND_OWNER_GROUP), 0x4}, {domain("CORP"), 0x8},
              {role("dev"), 0x10}, {user(kAlice), 0x20}, {everyone(), 0x40}};
    // Filled by hand to reach the walk without a client. `groups` borrows the address of the local
    // `staff`, so the count must stay 1 and nothing here is to be freed.
    credutl_whole_credentials_t creds{};
    creds.user = alice;
    creds.group = sid_of(kUsers);
    creds.count = 1;
    creds.groups = &staff;
    // A null `owner` or `owning_group` means that none is given, and the matching owner entries
    // then do not apply.
    struct row {
        const char *what;
        tbs_acl_permission_set_t wanted;
        const credutl_sid_t *owner, *owning_group;
        int granted;
    } rows[] = {
        {"owner whatever the entry's SID", 0x1, &alice, nullptr, 1},
        {"not the owner", 0x1, &bob, nullptr, 0},
        {"no owner given", 0x1, nullptr, nullptr, 0},
        {"a group the client holds", 0x2, nullptr, nullptr, 1},
        {"the owning group held", 0x4, nullptr, &staff, 1},
        {"the owning group not held", 0x4, nullptr, &korvel, 0},
        {"domains never", 0x8, &alice, &staff, 0},
        {"roles never", 0x10, &alice, &staff, 0},
        {"user and everyone together", 0x60, nullptr, nullptr, 1},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        int granted = -1;
        // Here ownership is decided by comparing the given SIDs with the credentials, where the
        // plain check is handed ready-made flags. Asking for 0x60 needs both alice's 0x20 and
        // Everyone's 0x40.
        ASSERT_EQ(tbs_sid_acl_check_permission_creds(a.h, r.wanted, &creds, r.owner, r.owning_group, &granted), 0);
        EXPECT_EQ(granted, r.granted);
    }
    // Clients of both kinds go through the same walk.
    nt_client by_sid(kAlice, kUsers, {kStaff});
    named_client by_name("CORP", "CORP\\alice", "CORP\\Domain Users", {"CORP\\Staff"});
    for (const credutl_client_t *client : {&by_sid.client, &by_name.client}) {
        int granted = -1;
        // 0x23 is made up of three entries: 0x1 as owner, 0x2 through Staff and 0x20 as alice.
        // Losing any one of them would turn the answer to 0.
        ASSERT_EQ(tbs_sid_acl_check_permission(a.h, 0x23, client, &alice, nullptr, &granted), 0);
        EXPECT_EQ(granted, 1);
        // `granted` still holds 1 from the check before, so reading 0 shows that a refusal writes
        // the result too.
        ASSERT_EQ(tbs_sid_acl_check_permission(a.h, 0x4, client, &alice, &korvel, &granted), 0);
        EXPECT_EQ(granted, 0);
    }
}

TEST_F(TbsAclCheck, TraceOfARefusal) {
    plain_acl a;
    ASSERT_EQ(a.set(plain(TBS_ACL_ID_KIND_EVERYONE), 0x1), 0);
    named_client alice("CORP", "CORP\\alice", "CORP\\Domain Users", {"CORP\\Staff"});
    int granted = -1;
    {
        // A refusal without tracing must print nothing on either stream.
        capture quiet;
        ASSERT_EQ(tbs_acl_check_permission(a.h, 0x3, &alice.client, 0, 0, &granted), 0);
        EXPECT_EQ(quiet.out + quiet.err, "");
    }
    // Tracing starts only after the quiet check, and level 2 is where the details of the decision
    // are expected.
    tracing t(2);
    capture c;
    ASSERT_EQ(tbs_acl_check_permission(a.h, 0x3, &alice.client, 0, 0, &granted), 0);
    EXPECT_EQ(granted, 0);
    // Everyone allows 0x1 of the 0x3 asked for, so 0x3 without 0x1 leaves 0x2 missing. The client
    // line gives the domain, then user, primary group and further groups joined by commas.
    for (const char *line : {"ACL permission is NOT granted.\n", "Missing:   0x00000002.\n",
                             "Requested: 0x00000003.\n", "Allowed:   0x00000001.\n",
                             "Client: CORP CORP\\alice,CORP\\Domain Users,CORP\\Staff\n"})
        EXPECT_TRUE(c.has(line)) << line << c.err;
    // Without this the "Missing:" line of the refusal would still be in the capture, and the last
    // expectation would fail.
    c.clear();
    ASSERT_EQ(tbs_acl_check_permission(a.h, 0x1, &alice.client, 0, 0, &granted), 0);
    EXPECT_TRUE(c.has("ACL permission is granted.\n")) << c.err;
    EXPECT_FALSE(c.has("Missing:"));
}

}  // namespace

// The ACL model: entries set, merged, refused, removed, compared and copied
// in both forms, and the operations that rewrite SID identities.
#include "lib/tbs/tbs_acl.h"
#include "lib/tbs/tests/support/acl_env.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace acl_test;

namespace {

const char kAlice[] = "NT:S-1-5-21-10-20-30-1001", kBob[] = "NT:S-1-5-21-1-2-3-1002",
           kStaff[] = "NT:S-1-5-21-10-20-30-1100", kUsers[] = "NT:S-1-5-21-10-20-30-513";

// The second set finds the first entry because domain and name compare without case. It replaces
// the bits and does not merge them: 0x3 followed by 0x4 leaves 0x4, not 0x7.
TEST(TbsAcl, SettingAnEqualIdentityTakesItsSpellingAndSet) {
    plain_acl a;
    ASSERT_EQ(a.set(plain(TBS_ACL_ID_KIND_USER, "CORP", "alice"), 0x3), 0);
    ASSERT_EQ(a.set(plain(TBS_ACL_ID_KIND_USER, "corp", "ALICE"), 0x4), 0);
    ASSERT_EQ(tbs_acl_num_entries(a.h), 1u);
    // The cursor must start at 0; tbs_acl_next_entry moves it on and returns null once the entries
    // run out, here on the second call.
    unsigned cur = 0;
    tbs_acl_ent_t *e = tbs_acl_next_entry(a.h, &cur);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->id.domain, "corp");
    EXPECT_STREQ(e->id.name, "ALICE");
    EXPECT_EQ(e->perms, 0x4u);
    EXPECT_EQ(tbs_acl_next_entry(a.h, &cur), nullptr);
}

TEST(TbsAcl, RefusedIdentitiesAndSetsLeaveTheAclAsItWas) {
    // Unknown kinds and empty sets give 1072, a missing domain or name 1001. The last two sets are
    // not zero as passed, but hold no bit that an entry stores, so they count as empty.
    struct row {
        const char *what;
        tbs_acl_id_t id;
        tbs_acl_permission_set_t perms;
        tbs_status_t st;
        const char *msg;
    } rows[] = {
        {"kind 9", plain(static_cast<tbs_acl_id_kind_t>(9), "D", "n"), 1, 1072,
         "Unrecognized ACL identity type (9).\n"},
        {"kind 0", plain(TBS_ACL_ID_KIND_NONE, "D", "n"), 1, 1072, "Unrecognized ACL identity type (0).\n"},
        {"user without domain", plain(TBS_ACL_ID_KIND_USER, "", "alice"), 1, 1001,
         "ACL identity's domain must not be empty.\n"},
        {"user without name", plain(TBS_ACL_ID_KIND_USER, "alice", ""), 1, 1001,
         "ACL identity's name must not be empty.\n"},
        {"domain without domain", plain(TBS_ACL_ID_KIND_DOMAIN, nullptr, "x"), 1, 1001,
         "ACL identity's domain must not be empty.\n"},
        {"role without name", plain(TBS_ACL_ID_KIND_ROLE, "x", nullptr), 1, 1001,
         "ACL identity's name must not be empty.\n"},
        {"a generic bit alone", plain(TBS_ACL_ID_KIND_EVERYONE), 0x10000000, 1072, "Empty permission set.\n"},
        {"the reserved bit alone", plain(TBS_ACL_ID_KIND_EVERYONE), 0x08000000, 1072, "Empty permission set.\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        plain_acl a;
        // The seed entry is what a refused call could damage. The last two rows name this same
        // identity, so its bits must still be 1 afterwards and not the refused set.
        ASSERT_EQ(a.set(plain(TBS_ACL_ID_KIND_EVERYONE), 1), 0);
        capture c;
        EXPECT_EQ(tbs_acl_set_entry(a.h, &r.id, r.perms), r.st);
        EXPECT_TRUE(c.has(r.msg)) << c.err;
        EXPECT_EQ(tbs_acl_num_entries(a.h), 1u);
        EXPECT_EQ(a.h->ents[0].perms, 1u);
    }
}

TEST(TbsAcl, SidFormChecksRoleNames) {
    // A dash is fine inside a name but not at its start: "dev_team-2.x" passes and "-lead" fails.
    // Null and "" are refused alike, with a message of their own.
    struct row {
        const char *name;
        tbs_status_t st;
        const char *msg;
    } rows[] = {
        {"builders", 0, nullptr},
        {"dev_team-2.x", 0, nullptr},
        {"", 1001, "ACL identity's role name must not be empty.\n"},
        {nullptr, 1001, "ACL identity's role name must not be empty.\n"},
        {"-lead", 1001, "Invalid role name \"-lead\".\n"},
        {"two words", 1001, "Invalid role name \"two words\".\n"},
        {"a/b", 1001, "Invalid role name \"a/b\".\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name ? r.name : "(null)");
        sid_acl a;
        tbs_sid_acl_id_t id = role(r.name);
        capture c;
        EXPECT_EQ(tbs_sid_acl_set_entry(a.h, &id, 1), r.st);
        if (r.msg) {
            EXPECT_TRUE(c.has(r.msg)) << c.err;
        }
        EXPECT_EQ(a.size(), r.st ? 0u : 1u);
    }
    // The plain form takes any role name that is not empty.
    plain_acl p;
    EXPECT_EQ(p.set(plain(TBS_ACL_ID_KIND_ROLE, nullptr, "-lead"), 1), 0);
}

TEST(TbsAcl, EntriesKeepOnlyTheStoredBits) {
    sid_acl a;
    tbs_sid_acl_id_t e = everyone();
    // The top five bits are masked off without an error, as long as something is left: 0xFFFFFFFF
    // becomes 0x07FFFFFF.
    ASSERT_EQ(tbs_sid_acl_set_entry(a.h, &e, 0xFFFFFFFF), 0);
    EXPECT_EQ(a[0].perms, 0x07FFFFFFu);
}

TEST(TbsAcl, SidIdentitiesOfOneAccountAreOneWhateverTheirNames) {
    sid_acl a;
    tbs_sid_acl_id_t x = user(kAlice), y = user(kAlice);
    // The fields are plain char pointers, so the literals need a cast; nothing may write to these
    // strings or free them.
    x.domain = const_cast<char *>("CORP");
    x.name = const_cast<char *>("alice");
    y.name = const_cast<char *>("somebody");
    ASSERT_EQ(tbs_sid_acl_set_entry(a.h, &x, 1), 0);
    ASSERT_EQ(tbs_sid_acl_set_entry(a.h, &y, 2), 0);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].perms, 2u);
    // The SID alone identifies an account, so the entry drops the caller's domain and name and
    // holds empty strings.
    EXPECT_STREQ(a[0].id.domain, "");
    EXPECT_STREQ(a[0].id.name, "");
    // Domains and roles compare without case; the entry takes the new text.
    tbs_sid_acl_id_t d1 = domain("CORP"), d2 = domain("corp");
    ASSERT_EQ(tbs_sid_acl_set_entry(a.h, &d1, 1), 0);
    ASSERT_EQ(tbs_sid_acl_set_entry(a.h, &d2, 4), 0);
    ASSERT_EQ(a.size(), 2u);
    EXPECT_STREQ(a[1].id.domain, "corp");
    EXPECT_EQ(a[1].perms, 4u);
}

TEST(TbsAcl, RemovingMovesTheLastEntryIntoTheSlot) {
    plain_acl a;
    for (const char *n : {"one", "two", "three"}) ASSERT_EQ(a.set(plain(TBS_ACL_ID_KIND_USER, "D", n), 1), 0);
    tbs_acl_id_t one = plain(TBS_ACL_ID_KIND_USER, "d", "ONE");
    ASSERT_EQ(tbs_acl_remove_entry(a.h, &one), 0);
    ASSERT_EQ(tbs_acl_num_entries(a.h), 2u);
    // The order is not kept: one, two, three becomes three, two. Code that removes entries while
    // walking by index must look at the same slot again.
    EXPECT_STREQ(a.h->ents[0].id.name, "three");
    EXPECT_STREQ(a.h->ents[1].id.name, "two");
    EXPECT_EQ(tbs_acl_remove_entry(a.h, &one), 1002);
    EXPECT_EQ(tbs_acl_find_entry(a.h, &one), nullptr);

    sid_acl s{{user(kAlice), 1}};
    tbs_sid_acl_id_t alice = user(kAlice);
    ASSERT_EQ(tbs_sid_acl_remove_entry(s.h, &alice), 0);
    EXPECT_EQ(s.size(), 0u);
    EXPECT_EQ(tbs_sid_acl_remove_entry(s.h, &alice), 1002);
}

TEST(TbsAcl, ComparisonIsOneSided) {
    // The result is 1 when both sides have the same number of entries and the left bits are all
    // found on the right. 0x1 lies within 0x3, but 0x3 does not lie within 0x1, so swapping the
    // arguments changes the answer.
    struct row {
        const char *what;
        std::vector<tbs_acl_permission_set_t> a, b;  // sets of the users one, two, ...
        int a_in_b, b_in_a;
    } rows[] = {
        {"more bits on the right", {0x1}, {0x3}, 1, 0},
        {"equal", {0x1, 0x2}, {0x1, 0x2}, 1, 1},
        {"counts differ", {0x1}, {0x1, 0x2}, 0, 0},
        {"both empty", {}, {}, 1, 1},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        plain_acl a, b;
        sid_acl sa, sb;
        // Two SIDs limit a row to two sets a side, since fill uses the position of a set as the
        // index here.
        const char *sids[] = {kAlice, kBob};
        auto fill = [&](plain_acl &p, sid_acl &s, const std::vector<tbs_acl_permission_set_t> &sets) {
            for (size_t i = 0; i < sets.size(); i++) {
                p.set(plain(TBS_ACL_ID_KIND_USER, "D", i ? "two" : "one"), sets[i]);
                tbs_sid_acl_id_t u = user(sids[i]);
                tbs_sid_acl_set_entry(s.h, &u, sets[i]);
            }
        };
        fill(a, sa, r.a);
        fill(b, sb, r.b);
        EXPECT_EQ(tbs_acl_cmp_acl(&a.h, &b.h), r.a_in_b);
        EXPECT_EQ(tbs_acl_cmp_acl(&b.h, &a.h), r.b_in_a);
        EXPECT_EQ(tbs_sid_acl_cmp_acl(&sa.h, &sb.h), r.a_in_b);
        EXPECT_EQ(tbs_sid_acl_cmp_acl(&sb.h, &sa.h), r.b_in_a);
    }
    // A null ACL and an ACL without entries are different things to the comparison: null equals
    // null, but null against empty gives 0 in both directions.
    tbs_acl_h_t none = nullptr;
    plain_acl empty;
    EXPECT_EQ(tbs_acl_cmp_acl(&none, &none), 1);
    EXPECT_EQ(tbs_acl_cmp_acl(&none, &empty.h), 0);
    EXPECT_EQ(tbs_acl_cmp_acl(&empty.h, &none), 0);
}

TEST(TbsAcl, PlainCopiesAreValidatedAndMerged) {
    // A stored list may hold what setting would merge: two spellings of one
    // account.  Its copy holds one entry, with the second spelling and set.
    plain_acl a;
    a.set(plain(TBS_ACL_ID_KIND_USER, "CORP", "alice"), 1);
    a.set(plain(TBS_ACL_ID_KIND_USER, "CORP", "bob"), 2);
    tbs_acl_h_t flat = nullptr;
    ASSERT_EQ(tbs_acl_get_acl(a.h, &flat), 0);
    // The list owns its strings and tbs_acl_free_acl releases them later, so the old name is freed
    // and the new one made with the stg_ functions.
    stg_free(flat->ents[1].id.name);
    flat->ents[1].id.name = stg_strdup("ALICE");
    tbs_acl_h_t copy = nullptr;
    ASSERT_EQ(tbs_acl_copy(flat, &copy), 0);
    ASSERT_EQ(tbs_acl_num_entries(copy), 1u);
    EXPECT_STREQ(copy->ents[0].id.name, "ALICE");
    EXPECT_EQ(copy->ents[0].perms, 2u);
    tbs_acl_free(&copy);
    // A refused entry fails the copy and leaves nothing.
    flat->ents[0].perms = 0x10000000;
    capture c;
    EXPECT_EQ(tbs_acl_copy(flat, &copy), 1072);
    EXPECT_EQ(copy, nullptr);
    // Freeing clears the handle, which makes the second call on it harmless; tbs_acl_free likewise
    // accepts a null pointer.
    tbs_acl_free_acl(&flat);
    EXPECT_EQ(flat, nullptr);
    tbs_acl_free_acl(&flat);
    tbs_acl_free(nullptr);
}

TEST(TbsAcl, StoredListsRoundTrip) {
    sid_acl a{{user(kAlice), 1}, {domain("CORP"), 2}, {role("dev"), 4}, {everyone(), 8}};
    tbs_sid_acl_h_t flat = nullptr, back = nullptr;
    ASSERT_EQ(tbs_sid_acl_get_acl(a.h, &flat), 0);
    // The null handle makes tbs_sid_acl_set_acl create the ACL. Comparison is one-sided, so both
    // directions are needed below to show that the two ACLs are equal.
    ASSERT_EQ(tbs_sid_acl_set_acl(&back, flat), 0);
    ASSERT_EQ(tbs_sid_acl_num_entries(back), 4u);
    EXPECT_EQ(tbs_sid_acl_cmp_acl(&a.h, &back), 1);
    EXPECT_EQ(tbs_sid_acl_cmp_acl(&back, &a.h), 1);
    EXPECT_STREQ(back->cooked->ents[2].id.name, "dev");
    // The names must be separate allocations, since both ACLs are freed on their own.
    EXPECT_NE(back->cooked->ents[2].id.name, a[2].id.name);
    // 42 a SID entry plus its strings: "" "" / "CORP" / "dev" / "" "".
    EXPECT_EQ(tbs_sid_acl_size(a.h), 4 * 42u + 4 + 3);
    tbs_sid_acl_free_acl(&flat);
    tbs_sid_acl_free(&back);
}

TEST(TbsAcl, ReplacingAnIdentity) {
    // Equal identities: nothing to do, even when old has no entry.
    sid_acl a{{user(kAlice), 1}, {group(kStaff), 2}, {role("dev"), 4}};
    tbs_sid_acl_id_t bob = user(kBob), alice = user(kAlice), staff = group(kStaff);
    EXPECT_EQ(tbs_sid_acl_replace_id(a.h, &bob, &bob), 0);
    EXPECT_EQ(tbs_sid_acl_replace_id(a.h, &bob, &alice), 1002);
    // A new identity takes the old entry's slot; the entry keeps its kind.
    tbs_sid_acl_id_t users = group(kUsers);
    ASSERT_EQ(tbs_sid_acl_replace_id(a.h, &staff, &users), 0);
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[1].id.kind, TBS_ACL_ID_KIND_GROUP);
    EXPECT_TRUE(credutl_sid_eq(&a[1].id.sid, &users.sid));
    EXPECT_EQ(a[1].perms, 2u);
    tbs_sid_acl_id_t dev = role("dev"), ops = role("ops");
    ASSERT_EQ(tbs_sid_acl_replace_id(a.h, &dev, &ops), 0);
    EXPECT_STREQ(a[2].id.name, "ops");
    // An identity that has an entry takes the old one's rights; the old goes.
    ASSERT_EQ(tbs_sid_acl_replace_id(a.h, &alice, &users), 0);
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0].id.kind, TBS_ACL_ID_KIND_ROLE);
    EXPECT_EQ(a[1].perms, 3u);
    // The new identity is checked.
    tbs_sid_acl_id_t bad = role("-x");
    capture c;
    EXPECT_EQ(tbs_sid_acl_replace_id(a.h, &ops, &bad), 1001);
}

TEST(TbsAcl, FilteringByCredentials) {
    // Each entry has a bit of its own, so the union of the kept bits tells exactly which entries
    // passed. The bits also rise from entry to entry, which lets the loop below check the order.
    sid_acl a{{user(kAlice), 0x1},     {user(kBob), 0x2},
              {group(kStaff), 0x4},    {group(kUsers), 0x8},
              {sid_id(TBS_ACL_ID_KIND_OWNER_USER), 0x10}, {sid_id(TBS_ACL_ID_KIND_OWNER_GROUP), 0x20},
              {domain("CORP"), 0x40},  {everyone(), 0x80},
              {role("dev"), 0x100}};
    credutl_sid_credentials_t alice{}, owner{};
    credutl_sid_t staff = sid_of(kStaff), users = sid_of(kUsers);
    credutl_sid_t au = sid_of(kAlice);
    // Alice gets Users as her main group and Staff as an extra one, so both group entries match
    // her. The owner credentials name Alice and Staff, so the owner-user and owner-group entries
    // match her as well once an owner is given.
    credutl_init_sid_credentials(&au, &users, 1, &staff, &alice);
    credutl_init_sid_credentials(&au, &staff, 0, nullptr, &owner);
    struct row {
        const char *what;
        const credutl_sid_credentials_t *creds, *owner;
        // Without an owner, Bob and both owner entries drop out: 0x1FF less 0x2, 0x10 and 0x20 is
        // 0x1CD. With the owner just Bob goes, leaving 0x1FD. Null credentials filter nothing.
        tbs_acl_permission_set_t kept;  // the union of the kept entries' bits
    } rows[] = {
        {"no credentials", nullptr, nullptr, 0x1FF},
        {"alice, not owner", &alice, nullptr, 0x1 | 0x4 | 0x8 | 0x40 | 0x80 | 0x100},
        {"alice, owner", &alice, &owner, 0x1FF & ~0x2u},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        tbs_sid_acl_h_t out = nullptr;
        ASSERT_EQ(tbs_sid_acl_filter(a.h, r.creds, r.owner, &out), 0);
        tbs_acl_permission_set_t kept = 0, last = 0;
        for (unsigned i = 0; i < tbs_sid_acl_num_entries(out); i++) {
            EXPECT_GT(out->cooked->ents[i].perms, last) << "order kept";
            last = out->cooked->ents[i].perms;
            kept |= last;
        }
        EXPECT_EQ(kept, r.kept);
        tbs_sid_acl_free(&out);
    }
    // With credentials, an entry of no known kind ends the filter.
    a.h->cooked->ents[1].id.kind = static_cast<tbs_acl_id_kind_t>(42);
    tbs_sid_acl_h_t out = nullptr;
    EXPECT_EQ(tbs_sid_acl_filter(a.h, &alice, nullptr, &out), 1001);
    EXPECT_EQ(out, nullptr);
}

TEST(TbsAcl, FoldingUsersAndGroupsIntoOneIdentity) {
    sid_acl a{{user(kAlice), 0x1}, {everyone(), 0x2}, {user(kBob), 0x4}, {group(kStaff), 0x8}, {group(kUsers), 0x10}};
    credutl_sid_credentials_t ids{};
    ids.user = sid_of("NT:S-1-5-21-9-9-9-500");
    ids.group = sid_of("NT:S-1-5-21-9-9-9-513");
    tbs_sid_acl_h_t out = nullptr;
    ASSERT_EQ(tbs_sid_acl_replace_sid_ids(a.h, &ids, &out), 0);
    // Five entries become three. Everyone is carried over first, then come one user with 0x1 | 0x4
    // = 0x5 and one group with 0x8 | 0x10 = 0x18, so the folded entries lose their old places.
    ASSERT_EQ(tbs_sid_acl_num_entries(out), 3u);
    const tbs_acl_cooked_ent_t *e = out->cooked->ents;
    EXPECT_EQ(e[0].id.kind, TBS_ACL_ID_KIND_EVERYONE);
    EXPECT_EQ(e[1].id.kind, TBS_ACL_ID_KIND_USER);
    EXPECT_TRUE(credutl_sid_eq(&e[1].id.sid, &ids.user));
    EXPECT_EQ(e[1].perms, 0x5u);
    EXPECT_EQ(e[2].id.kind, TBS_ACL_ID_KIND_GROUP);
    EXPECT_EQ(e[2].perms, 0x18u);
    tbs_sid_acl_free(&out);
}

}  // namespace

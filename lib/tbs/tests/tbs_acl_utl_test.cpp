// Text forms of ACLs: permission texts, identity texts in both forms, ACL
// and role-map files with their line-numbered errors, and the listings.
#include "lib/tbs/tbs_acl_utl.h"
#include "lib/ks/tests/support/cred_env.h"
#include "lib/tbs/tests/support/acl_env.h"

#include "lib/ks/imsg.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

using namespace acl_test;

namespace {

const char kAlice[] = "NT:S-1-5-21-10-20-30-1001", kStaff[] = "NT:S-1-5-21-10-20-30-1100";

// The fields are the expansions of Read, Change, Execute and Full, in that order. With zeros a
// generic right expands to nothing, and no set is shortened to a generic name.
const tbs_acl_generic_map_t kNoMap{};
const tbs_acl_generic_map_t kFullMap{0, 0, 0, 0x001F01FF};
// Full is the union of the other three, so 0x7 could be written in two ways; this makes the order
// of compression visible.
const tbs_acl_generic_map_t kSmallMap{0x1, 0x2, 0x4, 0x7};
// These rows name the same bits as Read and Change in kSmallMap, so a set parsed from
// "Checkin,Full" is 0x1 | 0x7 = 0x7.
const tbs_acl_perm_name_t kNames[] = {{"Checkin", 0x1}, {"Checkout", 0x2}};

std::string perm_text(tbs_acl_permission_set_t p, const tbs_acl_generic_map_t &m,
                      const tbs_acl_perm_name_t *t = nullptr, int n = 0) {
    return tbs_acl_utl_perm_set_to_str(p, t, n, &m);
}

TEST(TbsAclUtl, PermissionSetsToText) {
    // A generic name needs all of its bits. 0x001F01FE lacks 0x1, so it is not Full and is spelled
    // out by parts. 0x10005 gives Delete for 0x10000, Execute for 0x4 and Read for 0x1, but not
    // Full, as 0x2 is missing. Bits that no row names end up under an "Other" name.
    struct row {
        tbs_acl_permission_set_t perms;
        const tbs_acl_generic_map_t *map;
        bool names;
        const char *text;
    } rows[] = {
        {0x00070000, &kNoMap, false, "Delete,AclRead,AclWrite"},
        {0x00400000, &kNoMap, false, "StandardOther"},
        {0, &kNoMap, false, ""},
        {0x00010001, &kNoMap, false, "SpecificOther,Delete"},
        {0x08000000, &kNoMap, false, "Reserved"},
        {0x001F01FF, &kFullMap, false, "Full"},
        {0x001F01FE, &kFullMap, false, "SpecificOther,Delete,AclRead,AclWrite,StandardOther"},
        {0x00010003, &kNoMap, true, "Checkin,Checkout,Delete"},
        {0x00000004, &kNoMap, true, "SpecificOther"},
        // Full compresses before Change and Read, which it contains.
        {0x7, &kSmallMap, false, "Full"},
        {0x3, &kSmallMap, false, "Read,Change"},
        {0x10005, &kSmallMap, false, "Delete,Execute,Read"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(perm_text(r.perms, *r.map, r.names ? kNames : nullptr, r.names ? 2 : 0), r.text);
    }
}

TEST(TbsAclUtl, PermissionTextsToSets) {
    // Names match without case and empty items between commas are skipped. Generic rights are
    // expanded while parsing: "read,CHANGE" gives 0x1 | 0x2 = 0x3, and "Delete,checkin" gives
    // 0x10000 | 0x1.
    struct row {
        const char *text;
        const tbs_acl_generic_map_t *map;
        tbs_status_t st;
        tbs_acl_permission_set_t perms;
    } rows[] = {
        {"read,CHANGE", &kSmallMap, 0, 0x3},
        {"Read,,Change", &kSmallMap, 0, 0x3},
        {",Read,", &kSmallMap, 0, 0x1},
        {"GenericOther", &kSmallMap, 0, 0x7},
        {"Full", &kFullMap, 0, 0x001F01FF},
        {"Read", &kNoMap, 0, 0},  // no expansion: the right goes
        {"Delete,checkin", &kNoMap, 0, 0x00010001},
        {"", &kSmallMap, 0, 0},
        {"Rd", &kSmallMap, 1072, 0xDEAD},
        {"Read,Rd", &kSmallMap, 1072, 0xDEAD},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.text);
        // A marker value shows that a failed parse does not touch the output, not even for
        // "Read,Rd", where the first name was good.
        tbs_acl_permission_set_t out = 0xDEAD;
        capture c;
        EXPECT_EQ(tbs_acl_utl_perm_set_from_str(r.text, kNames, 2, r.map, &out), r.st);
        EXPECT_EQ(out, r.perms);
        if (r.st) {
            EXPECT_TRUE(c.has("Unrecognized ACL permission: \"Rd\".\n")) << c.err;
        }
    }
    tbs_acl_permission_set_t out = 0;
    // The first text grants and the second takes away: 0x001F01FF without Delete's 0x00010000
    // leaves 0x001E01FF.
    ASSERT_EQ(tbs_acl_utl_perm_set_from_combined_strings("Full", "Delete", nullptr, 0, &kFullMap, &out), 0);
    EXPECT_EQ(out, 0x001F01FFu & ~0x00010000u);
    // Rows beyond what the joined table holds are not used.
    std::vector<tbs_acl_perm_name_t> many(60, tbs_acl_perm_name_t{"Extra", 0x1});
    // The wanted name sits in the very last row, so it falls outside the joined table and is
    // reported as unknown, though the caller did supply it.
    many[59] = {"Last", 0x2};
    capture c;
    EXPECT_EQ(tbs_acl_utl_perm_set_from_str("Last", many.data(), 60, &kNoMap, &out), 1072);
}

TEST(TbsAclUtl, GenericChildMap) {
    const tbs_acl_generic_map_t map{0x1, 0x00010003, 0, 0x001F01FF};
    tbs_acl_generic_child_map_t cm;
    ASSERT_EQ(tbs_acl_utl_get_generic_child_map(kNames, 2, &map, &cm), 0);
    // Copies the names out, so the comparison is by text and reads no further than count.
    auto names = [](const tbs_acl_generic_child_t &c) {
        std::vector<std::string> v;
        for (uint32_t i = 0; i < c.count; i++) v.push_back(c.names[i]);
        return v;
    };
    EXPECT_STREQ(cm.read.name, "Read");
    EXPECT_EQ(names(cm.read), (std::vector<std::string>{"Checkin"}));
    EXPECT_STREQ(cm.change.name, "Change");
    // Change is 0x00010003, which splits into Checkin 0x1, Checkout 0x2 and Delete 0x10000. Read
    // covers 0x1 and so lists Checkin alone, and Execute maps to 0 and has neither a name nor
    // children.
    EXPECT_EQ(names(cm.change), (std::vector<std::string>{"Checkin", "Checkout", "Delete"}));
    EXPECT_EQ(cm.execute.name, nullptr);
    EXPECT_EQ(cm.execute.count, 0u);
    // A row leaves its bits behind whether named or not: SpecificOther takes
    // the low bits the caller's rows left, StandardOther the rest.
    EXPECT_EQ(names(cm.full), (std::vector<std::string>{"Checkin", "Checkout", "Delete", "AclRead", "AclWrite"}));
    tbs_acl_free_generic_child_map(&cm);
    EXPECT_EQ(cm.full.names, nullptr);
}

// Identity texts in the SID form are resolved through account lookups, so the host environment has
// to exist before a test body runs.
struct TbsAclText : ::testing::Test {
    cred_test::host_env host;
};

TEST_F(TbsAclText, IdentityTexts) {
    char buf[1024];
    // An absent domain still leaves its backslash, as in "Group:\Staff". Kinds without a qualifier
    // ignore the strings they carry, so "x" and "y" do not appear after "Owner-Group:".
    struct row {
        tbs_acl_id_t id;
        const char *text;
    } plain_rows[] = {
        {plain(TBS_ACL_ID_KIND_USER, "CORP", "alice"), "User:CORP\\alice"},
        {plain(TBS_ACL_ID_KIND_GROUP, nullptr, "Staff"), "Group:\\Staff"},
        {plain(TBS_ACL_ID_KIND_DOMAIN, "CORP"), "Domain:CORP"},
        {plain(TBS_ACL_ID_KIND_ROLE, nullptr, "dev"), "Role:dev"},
        {plain(TBS_ACL_ID_KIND_OWNER_GROUP, "x", "y"), "Owner-Group:"},
    };
    for (const row &r : plain_rows) {
        ASSERT_EQ(tbs_acl_utl_id_to_str(&r.id, sizeof buf, buf), 0);
        EXPECT_STREQ(buf, r.text);
    }
    // The account name is looked up from the SID. A SID that no account has is written in its own
    // text form instead, and the call still succeeds.
    struct sid_row {
        tbs_sid_acl_id_t id;
        const char *text;
    } sid_rows[] = {
        {user(kAlice), "User:CORP\\alice"},
        {group(kStaff), "Group:CORP\\Staff"},
        {user("NT:S-1-5-21-7-7-7-7"), "User:NT:S-1-5-21-7-7-7-7"},
        {role("dev"), "Role:dev"},
        {everyone(), "Everyone:"},
    };
    for (const sid_row &r : sid_rows) {
        ASSERT_EQ(tbs_sid_acl_utl_id_to_str(&r.id, sizeof buf, buf), 0);
        EXPECT_STREQ(buf, r.text);
    }
    capture c;
    tbs_sid_acl_id_t d = domain("CORP");
    // The SID form has no text for a domain, although the same kind is written without trouble in
    // the plain form above.
    EXPECT_EQ(tbs_sid_acl_utl_id_to_str(&d, sizeof buf, buf), 1072);
    EXPECT_TRUE(c.has("Unrecognized ACL identity type (3).\n"));
    tbs_acl_id_t bad = plain(static_cast<tbs_acl_id_kind_t>(9), "a", "b");
    EXPECT_EQ(tbs_acl_utl_id_qual_to_str(&bad, sizeof buf, buf), 1072);
    tbs_acl_id_t u = plain(TBS_ACL_ID_KIND_USER, "CORP", "alice");
    // "User:CORP\alice" has 15 characters and needs a 16th byte for the terminator, so 15 is the
    // largest size that fails.
    EXPECT_EQ(tbs_acl_utl_id_to_str(&u, 15, buf), 1084);
    EXPECT_TRUE(c.has("String buffer too small.\n"));
    EXPECT_EQ(tbs_acl_utl_id_to_str(&u, 16, buf), 0);
    EXPECT_STREQ(tbs_acl_utl_id_kind_to_str(TBS_ACL_ID_KIND_NONE), "<id-kind-none>");
    EXPECT_STREQ(tbs_acl_utl_id_kind_to_str(TBS_ACL_ID_KIND_OWNER_USER), "Owner-User");
    // An unknown kind yields a message instead of null, and the text carries its own newline.
    EXPECT_STREQ(tbs_acl_utl_id_kind_to_str(static_cast<tbs_acl_id_kind_t>(-1)),
                 "Unrecognized ACL identity type (-1).\n");
}

TEST_F(TbsAclText, ParsingIdentities) {
    // The first slash or backslash splits domain from name, so "CORP/alice/x" has the name
    // "alice/x". Without a separator the text becomes the domain, except for a role, which takes
    // the part before the slash as its name and drops the rest.
    struct row {
        const char *text;
        tbs_status_t st;
        tbs_acl_id_kind_t kind;
        const char *domain, *name;
    } plain_rows[] = {
        {"User:CORP\\alice", 0, TBS_ACL_ID_KIND_USER, "CORP", "alice"},
        {"user:CORP/alice/x", 0, TBS_ACL_ID_KIND_USER, "CORP", "alice/x"},
        {"User:alice", 0, TBS_ACL_ID_KIND_USER, "alice", ""},
        {"Domain:CORP", 0, TBS_ACL_ID_KIND_DOMAIN, "CORP", ""},
        {"Role:builders/extra", 0, TBS_ACL_ID_KIND_ROLE, "", "builders"},
        {"everyone", 0, TBS_ACL_ID_KIND_EVERYONE, "", ""},
        {"Bogus:x", 1072, TBS_ACL_ID_KIND_NONE, nullptr, nullptr},
    };
    for (const row &r : plain_rows) {
        SCOPED_TRACE(r.text);
        // Left unset on purpose of the check: the parser must fill it in even when it fails, since
        // its kind is read and it is freed in both cases.
        tbs_acl_id_t id;
        capture c;
        EXPECT_EQ(tbs_acl_utl_id_from_str(r.text, &id), r.st);
        EXPECT_EQ(id.kind, r.kind);
        if (r.domain) {
            EXPECT_STREQ(id.domain, r.domain);
            EXPECT_STREQ(id.name, r.name);
        }
        tbs_acl_free_id(&id);
    }
    // "User:alice" parses, and setting it is refused for the empty name.
    tbs_acl_id_t id;
    ASSERT_EQ(tbs_acl_utl_id_from_str("User:alice", &id), 0);
    plain_acl a;
    {
        capture c;
        EXPECT_EQ(tbs_acl_set_entry(a.h, &id, 1), 1001);
        EXPECT_TRUE(c.has("ACL identity's name must not be empty.\n"));
    }
    tbs_acl_free_id(&id);

    // Domain and name are matched without case, so "corp/staff" finds CORP\Staff. A kind the SID
    // form does not take gives 1072, while a well-formed name with no account gives 1001.
    struct sid_row {
        const char *text;
        tbs_status_t st;
        tbs_acl_id_kind_t kind;
        const char *sid;  // null: NOBODY
        const char *msg;
    } sid_rows[] = {
        {"User:CORP\\alice", 0, TBS_ACL_ID_KIND_USER, kAlice, nullptr},
        {"Group:corp/staff", 0, TBS_ACL_ID_KIND_GROUP, kStaff, nullptr},
        {"Owner-User:", 0, TBS_ACL_ID_KIND_OWNER_USER, nullptr, nullptr},
        {"Role:builders/extra", 0, TBS_ACL_ID_KIND_ROLE, nullptr, nullptr},
        {"Domain:CORP", 1072, TBS_ACL_ID_KIND_NONE, nullptr, "Unrecognized ACL identity type \"Domain\".\n"},
        {"User:CORP\\ghost", 1001, TBS_ACL_ID_KIND_NONE, nullptr, "Unknown ACL identity: CORP\\ghost.\n"},
    };
    for (const sid_row &r : sid_rows) {
        SCOPED_TRACE(r.text);
        tbs_sid_acl_id_t sid;
        capture c;
        EXPECT_EQ(tbs_sid_acl_utl_id_from_str(r.text, &sid), r.st);
        EXPECT_EQ(sid.kind, r.kind);
        // Identities without an account, such as roles and Owner-User, hold NOBODY, and a failed
        // parse leaves the same value.
        credutl_sid_t want = r.sid ? sid_of(r.sid) : credutl_sid_t(CREDUTL_SID_NOBODY);
        EXPECT_TRUE(credutl_sid_eq(&sid.sid, &want));
        if (r.msg) {
            EXPECT_TRUE(c.has(r.msg)) << c.err;
        }
        if (r.kind == TBS_ACL_ID_KIND_ROLE) {
            EXPECT_STREQ(sid.name, "builders");
        }
        tbs_sid_acl_free_id(&sid);
    }
}

struct TbsAclFile : TbsAclText {
    orvo_test::temp_dir dir{"tbs_acl_"};
    // Reuses one file name, so a later call replaces the earlier text and a returned path is good
    // until the next write.
    std::string write(const std::string &text) {
        std::string p = dir / "acl";
        // Binary mode keeps "\r\n" as given. The stream is a temporary, closed at the end of this
        // statement, so the text is on disk before a parser opens it.
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
};

TEST_F(TbsAclFile, ReadsEntriesCommentsAndLineEnds) {
    // Five lines give three entries: the comment and the empty line are skipped, a tab or blanks
    // separate identity and permissions, and blanks and a carriage return at the end are dropped.
    std::string p = write(
        "# policy of the builders\n"
        "\n"
        "User:CORP\\alice\tRead,Change\r\n"
        "   Everyone: Read   \n"
        "Group:CORP\\Staff Checkin,Full\n");
    tbs_acl_h_t a = nullptr;
    ASSERT_EQ(tbs_acl_utl_parse(p.c_str(), kNames, 2, &kSmallMap, &a), 0);
    ASSERT_EQ(tbs_acl_num_entries(a), 3u);
    EXPECT_STREQ(a->ents[0].id.name, "alice");
    EXPECT_EQ(a->ents[0].perms, 0x3u);
    EXPECT_EQ(a->ents[1].id.kind, TBS_ACL_ID_KIND_EVERYONE);  // split at the last blank
    EXPECT_EQ(a->ents[1].perms, 0x1u);
    EXPECT_EQ(a->ents[2].perms, 0x7u);
    tbs_acl_free(&a);

    tbs_sid_acl_h_t s = nullptr;
    ASSERT_EQ(tbs_sid_acl_utl_parse(p.c_str(), kNames, 2, &kSmallMap, &s), 0);
    ASSERT_EQ(tbs_sid_acl_num_entries(s), 3u);
    credutl_sid_t staff = sid_of(kStaff);
    EXPECT_TRUE(credutl_sid_eq(&s->cooked->ents[2].id.sid, &staff));
    // What the stream listing writes reads back the same.
    std::string listed = dir / "listed";
    FILE *f = std::fopen(listed.c_str(), "w");
    ASSERT_EQ(tbs_sid_acl_utl_output(f, s, kNames, 2, &kSmallMap), 0);
    // Closing flushes the listing; parsing it earlier could see a file that is empty or cut short.
    std::fclose(f);
    tbs_sid_acl_h_t back = nullptr;
    ASSERT_EQ(tbs_sid_acl_utl_parse(listed.c_str(), kNames, 2, &kSmallMap, &back), 0);
    EXPECT_EQ(tbs_sid_acl_cmp_acl(&s, &back), 1);
    EXPECT_EQ(tbs_sid_acl_cmp_acl(&back, &s), 1);
    tbs_sid_acl_free(&back);
    tbs_sid_acl_free(&s);
}

TEST_F(TbsAclFile, ErrorsNameTheirLine) {
    struct row {
        const char *what;
        const char *text;
        bool sid_form;
        tbs_status_t st;
        std::string msg;
    } rows[] = {
        {"syntax", "Everyone: Read\nEveryone:Read\n", false, 1001,
         "Syntax error on line 2.\nEach ACL entry has the form:\n    identity_type:identity access_type\n"},
        {"identity", "\n\nBogus:x Read\n", false, 1072, "Problem parsing identity \"Bogus:x\" on line 3.\n"},
        {"unknown account", "User:CORP\\ghost Read\n", true, 1001,
         "Problem parsing identity \"User:CORP\\ghost\" on line 1.\n"},
        {"permission", "Everyone: Rd\n", false, 1072,
         std::string("Problem parsing permission set \"Rd\" on line 1: ") + tbs_strerror(1072) + ".\n"},
        {"set", "# x\nUser:alice Read\n", false, 1001,
         std::string("Unable to set ACL entry for line 2: ") + tbs_strerror(1001) + ".\n"},
        {"empty set", "Everyone: Execute\n", true, 1072,
         std::string("Unable to set ACL entry for line 1: ") + tbs_strerror(1072) + ".\n"},
        // An indented comment is an entry line for the plain parser.
        {"indented comment, plain", "  # the builders\n", false, 1072,
         "Problem parsing identity \"# the\" on line 1.\n"},
    };
    // Execute expands to 0 here, so "Everyone: Execute" parses well and fails later, when the
    // empty set is refused for the entry.
    const tbs_acl_generic_map_t no_execute{0x1, 0x2, 0, 0x3};
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        std::string p = write(r.text);
        capture c;
        // Starts as a non-null pointer that is no ACL, to prove that a failed parse stores null.
        // One variable serves both parsers, as they take the same handle type.
        tbs_acl_h_t out = reinterpret_cast<tbs_acl_h_t>(&c);
        tbs_status_t st = r.sid_form ? tbs_sid_acl_utl_parse(p.c_str(), nullptr, 0, &no_execute, &out)
                                     : tbs_acl_utl_parse(p.c_str(), nullptr, 0, &no_execute, &out);
        EXPECT_EQ(st, r.st);
        EXPECT_EQ(out, nullptr);
        EXPECT_TRUE(c.has(r.msg)) << c.err;
    }
    // The SID parser skips the indented comment.
    std::string p = write("  # the builders\nEveryone: Read\n");
    tbs_sid_acl_h_t s = nullptr;
    ASSERT_EQ(tbs_sid_acl_utl_parse(p.c_str(), nullptr, 0, &no_execute, &s), 0);
    EXPECT_EQ(tbs_sid_acl_num_entries(s), 1u);
    tbs_sid_acl_free(&s);
    // A missing file.
    capture c;
    std::string missing = dir / "missing";
    EXPECT_EQ(tbs_acl_utl_parse(missing.c_str(), nullptr, 0, &kSmallMap, &s), 1052);
    EXPECT_TRUE(c.has("Unable to open file \"" + missing + "\"")) << c.err;
}

TEST_F(TbsAclFile, OneLineIntoAnExistingAcl) {
    sid_acl a{{everyone(), 0x1}};
    // The caller supplies the line number, which is used just for messages. Blanks around the
    // parts and the newline are skipped, and the entry is added to those already in the ACL.
    ASSERT_EQ(tbs_sid_acl_utl_parse_str("  Group:CORP\\Staff  Read,Change\n", 7, nullptr, 0, &kSmallMap, a.h), 0);
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[1].perms, 0x3u);
    // An empty line is a success that adds nothing, so callers can pass lines on without looking
    // for empty ones first.
    EXPECT_EQ(tbs_sid_acl_utl_parse_str("", 8, nullptr, 0, &kSmallMap, a.h), 0);
    capture c;
    EXPECT_EQ(tbs_sid_acl_utl_parse_str("Everyone:", 9, nullptr, 0, &kSmallMap, a.h), 1001);
    EXPECT_TRUE(c.has("Syntax error on line 9.\n"));
    EXPECT_EQ(a.size(), 2u);
}

TEST_F(TbsAclFile, RoleMapFiles) {
    // "role:DEV" matches "dev" without case and its arrow needs no blanks, so the three bindings
    // fall under two roles, the first with two identities. The first spelling "dev" stays, unlike
    // in an ACL, where the later spelling wins.
    std::string p = write(
        "# who builds\n"
        "  # still a comment\n"
        "Role:dev --> User:CORP\\alice\n"
        "role:DEV-->Group:CORP\\Staff\r\n"
        "Role:ops --> Role:dev\n");
    tbs_rolemap_acl_h_t m = nullptr;
    ASSERT_EQ(tbs_rolemap_acl_utl_parse(p.c_str(), &m), 0);
    ASSERT_EQ(tbs_rolemap_acl_num_role_bindings(m), 2u);
    EXPECT_EQ(tbs_rolemap_acl_num_role_binding_ids(&m->bindings[0]), 2u);
    EXPECT_STREQ(m->bindings[0].role.name, "dev");
    std::string listed = dir / "listed";
    FILE *f = std::fopen(listed.c_str(), "w");
    ASSERT_EQ(tbs_rolemap_acl_utl_output(f, m), 0);
    std::fclose(f);
    std::ifstream in(listed);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The stream listing writes one line for each pair of role and identity, so a role with two
    // identities appears twice, in the form the parser reads.
    EXPECT_EQ(text,
              "Role:dev --> User:CORP\\alice\n"
              "Role:dev --> Group:CORP\\Staff\n"
              "Role:ops --> Role:dev\n");
    tbs_rolemap_acl_free(&m);

    const char *form = "Each rolemap entry has the form: \"Role:identity --> identity_type:identity\"\n";
    struct row {
        const char *what, *text, *msg, *more;
        tbs_status_t st;
    } rows[] = {
        {"no arrow", "Role:dev User:CORP\\alice\n", "Unable to set role-identity binding for line 1.\n",
         form, 1001},
        {"bad side", "\nRole:dev --> User:CORP\\ghost\n",
         "Problem parsing identity \"User:CORP\\ghost\" on line 2.\n", "Unknown ACL identity: CORP\\ghost.\n",
         1001},
        {"not a role", "User:CORP\\alice --> Role:dev\n", "Identity  must be a role.\n",
         "Unable to set role-identity binding for line 1.\n", 1072},
        {"circular", "Role:a --> Role:b\nRole:b --> Role:a\n", "Role: b is circularly defined.\n",
         "Unable to set role-identity binding for line 2.\n", 1072},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        std::string q = write(r.text);
        capture c;
        EXPECT_EQ(tbs_rolemap_acl_utl_parse(q.c_str(), &m), r.st);
        // The handle must be null after each failure, including the circular row, where one
        // binding had already been stored.
        EXPECT_EQ(m, nullptr);
        EXPECT_TRUE(c.has(r.msg)) << c.err;
        EXPECT_TRUE(c.has(r.more)) << c.err;
    }
}

TEST_F(TbsAclText, Listings) {
    capture c;
    plain_acl empty;
    ASSERT_EQ(tbs_acl_utl_print(empty.h, nullptr, 0, &kSmallMap), 0);
    // A null ACL is listed like an empty one. The default indents differ: none for the plain form,
    // six blanks for the SID form and four for a role map.
    sid_acl none(nullptr);
    ASSERT_EQ(tbs_sid_acl_utl_print(none.h, nullptr, 0, &kSmallMap), 0);
    rolemap no_roles;
    ASSERT_EQ(tbs_rolemap_acl_utl_print(no_roles.h), 0);
    EXPECT_EQ(c.out, "# <empty acl>\n      # <empty acl>\n    # <empty rolemap>\n");
    // Drops the empty listings, so the comparison below sees just what is printed from here on.
    c.clear();

    plain_acl p;
    p.set(plain(TBS_ACL_ID_KIND_USER, "CORP", "alice"), 0x3);
    p.set(plain(TBS_ACL_ID_KIND_EVERYONE), 0x1);
    ASSERT_EQ(tbs_acl_utl_print(p.h, nullptr, 0, &kSmallMap), 0);
    sid_acl s{{user(kAlice), 0x3}, {domain("CORP"), 0x1}, {everyone(), 0x1}};
    // The domain has no text in the SID form, so printing ends after Alice and the Everyone entry
    // behind it is not shown; the call returns 0 all the same.
    ASSERT_EQ(tbs_sid_acl_utl_print_indent(s.h, nullptr, 0, &kSmallMap, 2), 0);  // stops at the domain
    rolemap m;
    m.bind("dev", user(kAlice));
    m.bind("dev", everyone());
    ASSERT_EQ(tbs_rolemap_acl_utl_print(m.h), 0);
    EXPECT_EQ(c.out,
              "    User:CORP\\alice Read,Change\n"
              "    Everyone: Read\n"
              "  User:CORP\\alice Read,Change\n"
              "    Role:dev\n"
              "      User:CORP\\alice\n"
              "      Everyone:\n");
    EXPECT_TRUE(c.has("Unrecognized ACL identity type (3).\n"));

    imsg_list_t list;
    imsg_list_create(&list);
    EXPECT_EQ(tbs_acl_to_imsg_list(p.h, nullptr, 0, &kSmallMap, &list), 0);
    // Unlike the print call, this one reports the domain as 1072. Alice's line was added before
    // the failure and stays in the list, after the two lines of the plain ACL.
    EXPECT_EQ(tbs_sid_acl_to_imsg_list(s.h, nullptr, 0, &kSmallMap, &list), 1072);
    size_t len = 0;
    EXPECT_STREQ(imsg_list_get_buf(&list, &len),
                 "    User:CORP\\alice Read,Change\n"
                 "    Everyone: Read\n"
                 "    User:CORP\\alice Read,Change\n");
    // Comes after the comparison, which still reads the text out of the list.
    imsg_list_destroy(&list);
}

}  // namespace

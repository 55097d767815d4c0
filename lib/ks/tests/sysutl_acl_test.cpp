// POSIX-style access lists written as DACLs and read back.
#include "lib/ks/sysutl_acl.h"
#include "lib/ks/tests/support/storage_env.h"

#include "platform/filesec.h"
#include "include/ks_errno.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace storage_test;

namespace {

// Owns one list: the constructor makes it and the destructor frees it through the handle's
// address. A test can therefore free it early and put another list into the same field.
struct acl_holder {
    sysutl_acl_t acl = nullptr;
    acl_holder() { sysutl_acl_init(0, &acl); }
    ~acl_holder() { sysutl_acl_free(reinterpret_cast<void **>(&acl)); }
    // A failed ASSERT here leaves add alone, so the calling test goes on. who is null for tags
    // without a qualifier, such as MASK.
    void add(int tag, const char *who, int perms) {
        sysutl_acl_entry_t e = nullptr;
        sysutl_acl_permset_t ps = nullptr;
        ASSERT_EQ(sysutl_acl_create_entry(&acl, &e), 0);
        ASSERT_EQ(sysutl_acl_set_tag_type(e, tag), 0);
        if (who) {
            credutl_sid_t q = sid(who);
            ASSERT_EQ(sysutl_acl_set_qualifier(e, &q), 0);
        }
        // Nothing stores the set back: bits added through ps count for the entry itself. The two
        // frees give up the handles only, and the entry stays in the list.
        sysutl_acl_get_permset(e, &ps);
        sysutl_acl_add_perm(ps, perms);
        sysutl_acl_free(reinterpret_cast<void **>(&ps));
        sysutl_acl_free(reinterpret_cast<void **>(&e));
    }
    std::vector<int> tags() {
        std::vector<int> t;
        sysutl_acl_entry_t e = nullptr;
        // Ends on an error or on a null entry. Each handle is freed before the next call
        // overwrites e.
        for (int w = SYSUTL_ACL_FIRST_ENTRY; sysutl_acl_get_entry(acl, w, &e) == 0 && e; w = SYSUTL_ACL_NEXT_ENTRY) {
            int tag = 0;
            sysutl_acl_get_tag_type(e, &tag);
            t.push_back(tag);
            sysutl_acl_free(reinterpret_cast<void **>(&e));
        }
        return t;
    }
};

}  // namespace

TEST(SysutlAcl, WritesTheFixedShapeAndReadsItBackReversed) {
    env e;
    acl_holder a;
    a.add(SYSUTL_ACL_USER_OBJ, kAlice, SYSUTL_ACL_READ | SYSUTL_ACL_WRITE);
    a.add(SYSUTL_ACL_GROUP_OBJ, kStaff, SYSUTL_ACL_READ);
    a.add(SYSUTL_ACL_OTHER, nullptr, SYSUTL_ACL_READ);
    std::string f = e.path("f");
    ASSERT_EQ(sysutl_acl_set_nt_sd(f.c_str(), 0, a.acl), 0);
    host_sd_t sd;
    ASSERT_EQ(host_get_file_security(f.c_str(), &sd), 0u);
    // Three entries make five ACEs: two fixed ones in front, then the entries in the order they
    // were added. Read alone gives 0x00120089 for kStaff and kEveryone alike.
    struct {
        uint8_t type;
        const char *who;
        uint32_t mask;
    } want[] = {{HOST_ACE_DENIED, "NT:S-1-5-2", 0x00010116}, {HOST_ACE_ALLOWED, kKorvel, 0x001F01FF},
                {HOST_ACE_ALLOWED, kAlice, 0x001F019F},      {HOST_ACE_ALLOWED, kStaff, 0x00120089},
                {HOST_ACE_ALLOWED, kEveryone, 0x00120089}};
    ASSERT_EQ(sd.dacl.aces.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); i++) {
        EXPECT_EQ(sd.dacl.aces[i].type, want[i].type) << i;
        EXPECT_EQ(sd.dacl.aces[i].sid, nt(want[i].who)) << i;
        EXPECT_EQ(sd.dacl.aces[i].mask, want[i].mask) << i;
        EXPECT_EQ(sd.dacl.aces[i].flags, 0) << i;
    }
    acl_holder back;
    // The constructor has already made a list, and reading the file would overwrite its only
    // handle.
    sysutl_acl_free(reinterpret_cast<void **>(&back.acl));
    ASSERT_EQ(sysutl_acl_get_file(f.c_str(), 0, &back.acl), 0);
    EXPECT_EQ(back.tags(), (std::vector<int>{SYSUTL_ACL_OTHER, SYSUTL_ACL_GROUP_OBJ, SYSUTL_ACL_USER_OBJ}));
    int eq = 0;
    // Equality does not depend on order: a runs USER_OBJ, GROUP_OBJ, OTHER and back runs the other
    // way.
    ASSERT_EQ(sysutl_acl_eq(a.acl, back.acl, &eq), 0);
    EXPECT_EQ(eq, 1);
    // Access by the list.
    credutl_whole_credentials_t bob{};
    // The list names neither kBob nor kBuilders, so only the read right of kEveryone can serve
    // him. A refusal is reported through allowed, while the call itself still returns 0.
    bob.user = sid(kBob);
    bob.group = sid(kBuilders);
    int allowed = -1;
    ASSERT_EQ(server_check_fsobj_access_acl(f.c_str(), &bob, 1, &allowed), 0);
    EXPECT_EQ(allowed, 1);
    ASSERT_EQ(server_check_fsobj_access_acl(f.c_str(), &bob, 0, &allowed), 0);
    EXPECT_EQ(allowed, 0);
}

TEST(SysutlAcl, NamedEntriesReverseOnRewrite) {
    env e;
    acl_holder a;
    a.add(SYSUTL_ACL_USER_OBJ, kAlice, 7);
    a.add(SYSUTL_ACL_USER, kBob, 4);
    a.add(SYSUTL_ACL_USER, kRoot, 4);
    a.add(SYSUTL_ACL_GROUP_OBJ, kStaff, 5);
    a.add(SYSUTL_ACL_GROUP, kBuilders, 4);
    a.add(SYSUTL_ACL_MASK, nullptr, 7);
    a.add(SYSUTL_ACL_USER_OBJ, kBob, 7);  // a second one is not written
    a.add(SYSUTL_ACL_OTHER, nullptr, 0);
    std::string f = e.path("f");
    ASSERT_EQ(sysutl_acl_set_nt_sd(f.c_str(), 0, a.acl), 0);
    host_sd_t sd;
    ASSERT_EQ(host_get_file_security(f.c_str(), &sd), 0u);
    // Two fixed ACEs at 0 and 1 plus six from the eight entries, so two entries leave no ACE of
    // their own. USER_OBJ is at 2, which puts the named users at 3 and 4.
    ASSERT_EQ(sd.dacl.aces.size(), 8u);
    EXPECT_EQ(sd.dacl.aces[3].sid, nt(kBob));
    EXPECT_EQ(sd.dacl.aces[4].sid, nt(kRoot));
    acl_holder back;
    sysutl_acl_free(reinterpret_cast<void **>(&back.acl));
    ASSERT_EQ(sysutl_acl_get_file(f.c_str(), 0, &back.acl), 0);
    int eq = 0;
    ASSERT_EQ(sysutl_acl_eq(a.acl, back.acl, &eq), 0);
    EXPECT_EQ(eq, 1);
    // Reading reverses the entries, while writing keeps the order of the list among entries of one
    // kind. One round trip therefore swaps the two named users at 3 and 4.
    ASSERT_EQ(sysutl_acl_set_nt_sd(f.c_str(), 0, back.acl), 0);
    ASSERT_EQ(host_get_file_security(f.c_str(), &sd), 0u);
    EXPECT_EQ(sd.dacl.aces[3].sid, nt(kRoot));
    EXPECT_EQ(sd.dacl.aces[4].sid, nt(kBob));
}

TEST(SysutlAcl, RefusedDacls) {
    env e;
    acl_holder a;
    a.add(SYSUTL_ACL_USER_OBJ, kAlice, 6);
    a.add(SYSUTL_ACL_USER, kBob, 4);
    a.add(SYSUTL_ACL_GROUP_OBJ, kStaff, 4);
    a.add(SYSUTL_ACL_OTHER, nullptr, 4);
    std::string f = e.path("f");
    ASSERT_EQ(sysutl_acl_set_nt_sd(f.c_str(), 0, a.acl), 0);
    host_sd_t good;
    ASSERT_EQ(host_get_file_security(f.c_str(), &good), 0u);
    // The good DACL holds the two fixed ACEs, then kAlice at 2, kBob at 3, kStaff at 4 and
    // kEveryone at 5. Each change breaks one rule of that shape; the first removes 3 and 4 and
    // leaves four ACEs.
    struct {
        const char *what;
        std::function<void(host_sd_t &)> change;
    } cases[] = {
        {"four ACEs", [](host_sd_t &s) { s.dacl.aces.erase(s.dacl.aces.begin() + 3, s.dacl.aces.begin() + 5); }},
        {"Everyone not last", [](host_sd_t &s) { std::swap(s.dacl.aces[4], s.dacl.aces[5]); }},
        {"user after group", [](host_sd_t &s) { std::swap(s.dacl.aces[3], s.dacl.aces[4]); }},
        {"no NETWORK entry first", [](host_sd_t &s) { s.dacl.aces[0].type = HOST_ACE_ALLOWED; }},
        {"a denied entry", [](host_sd_t &s) { s.dacl.aces[3].type = HOST_ACE_DENIED; }},
    };
    for (auto &c : cases) {
        // A fresh copy for each case keeps the changes from adding up.
        host_sd_t sd = good;
        c.change(sd);
        ASSERT_EQ(host_set_file_security(f.c_str(), HOST_DACL_INFO, sd), 0u) << c.what;
        sysutl_acl_t back = nullptr;
        // Storing such a DACL succeeds; it is the reading that refuses it. The output handle stays
        // null, so the caller has nothing to free.
        EXPECT_EQ(sysutl_acl_get_file(f.c_str(), 0, &back), 1336) << c.what;
        EXPECT_EQ(back, nullptr);
    }
    // A new entry whose tag was never set.
    acl_holder untagged;
    sysutl_acl_entry_t en = nullptr;
    // The entry joins the list at once and its tag is a separate step, so the list is invalid in
    // between. Freeing the handle does not take the entry out again.
    ASSERT_EQ(sysutl_acl_create_entry(&untagged.acl, &en), 0);
    sysutl_acl_free(reinterpret_cast<void **>(&en));
    // Starts at 1 so that the 0 below must have been written by the failing call.
    int valid = 1;
    EXPECT_EQ(sysutl_acl_valid(untagged.acl, &valid), KS_EINVAL);
    EXPECT_EQ(valid, 0);
    EXPECT_EQ(sysutl_acl_valid(a.acl, &valid), 0);
    EXPECT_EQ(valid, 1);
}

TEST(SysutlAcl, TextAndPermissions) {
    env e;
    acl_holder a;
    a.add(SYSUTL_ACL_USER_OBJ, kAlice, 0);
    a.add(SYSUTL_ACL_GROUP_OBJ, kStaff, 4);
    sysutl_acl_entry_t en = nullptr;
    sysutl_acl_permset_t ps = nullptr;
    ASSERT_EQ(sysutl_acl_get_entry(a.acl, SYSUTL_ACL_FIRST_ENTRY, &en), 0);
    ASSERT_EQ(sysutl_acl_get_permset(en, &ps), 0);
    sysutl_acl_clear_perms(ps);
    sysutl_acl_add_perm(ps, 7);
    int has = -1;
    // One permission is checked at a time: 3 combines two bits, so it is refused and has is set to
    // 0.
    EXPECT_EQ(sysutl_acl_check_perm(ps, 3, &has), KS_EINVAL);
    EXPECT_EQ(has, 0);
    EXPECT_EQ(sysutl_acl_check_perm(ps, SYSUTL_ACL_EXECUTE, &has), 0);
    EXPECT_EQ(has, 1);
    sysutl_acl_free(reinterpret_cast<void **>(&ps));
    sysutl_acl_free(reinterpret_cast<void **>(&en));
    char *text = nullptr;
    int len = 0;
    ASSERT_EQ(sysutl_acl_to_text(a.acl, &len, &text), 0);
    // Read, write and execute make 0x001301BF: one line with the letter C.
    // The read-only mask 0x00120089 names its six rights.
    std::string t = text;
    // The length does not count the terminating null.
    EXPECT_EQ(static_cast<size_t>(len), t.size());
    std::string g = "CORP\\Staff:";
    // The rights line up under the mask, so the pad is as wide as the name and its colon: 11
    // blanks for "CORP\Staff:".
    std::string pad(g.size(), ' ');
    EXPECT_EQ(t, "CORP\\alice:(001301bf)C\tUSER_OBJ\r\n" + g + "(00120089)\tGROUP_OBJ\r\n" + pad +
                     "READ_CONTROL\r\n" + pad + "SYNCHRONIZE\r\n" + pad + "FILE_GENERIC_READ\r\n" + pad +
                     "FILE_READ_DATA\r\n" + pad + "FILE_READ_EA\r\n" + pad + "FILE_READ_ATTRIBUTES\r\n");
    // The same free function takes text as well as handles and clears the caller's pointer.
    sysutl_acl_free(reinterpret_cast<void **>(&text));
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(sysutl_acl_from_text("x", nullptr), KS_ENOSYS);
}

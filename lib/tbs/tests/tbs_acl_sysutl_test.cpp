// SID ACLs turned into storage ACLs, read back as the DACLs they write.
#include "lib/tbs/tbs_acl.h"
#include "lib/ks/tests/support/storage_env.h"
#include "lib/tbs/tests/support/acl_env.h"

#include "platform/filesec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using acl_test::capture;
using acl_test::sid_acl;
using namespace storage_test;

// The masks share bits, so rows join them with | and not by adding: R and ALWAYS both hold 0x80,
// and R | ALWAYS is 0x120089. W | ALWAYS | OWNER_EXTRA comes to 0x1F0196.
constexpr uint32_t R = 0x89, W = 0x10116, X = 0x20, ALWAYS = 0x120080, OWNER_EXTRA = 0xD0000;

struct ace {
    const char *who;
    uint32_t mask;
    // Compares the texts, since pointers to equal SIDs may differ; who must not be null, because a
    // std::string is built from it.
    bool operator==(const ace &o) const { return std::string(who) == o.who && mask == o.mask; }
};
std::ostream &operator<<(std::ostream &os, const ace &a) { return os << a.who << std::hex << " 0x" << a.mask; }

// The entries after the two fixed ones of the DACL the ACL writes.
std::vector<ace> written(env &e, sysutl_acl_t acl) {
    // The counter outlives the call, so a row writes to a new path and cannot read back the DACL
    // of an earlier row.
    static int n = 0;
    std::string f = e.path("obj" + std::to_string(n++));
    EXPECT_EQ(sysutl_acl_set_nt_sd(f.c_str(), 0, acl), 0);
    host_sd_t sd;
    EXPECT_EQ(host_get_file_security(f.c_str(), &sd), 0u);
    std::vector<ace> out;
    const char *names[] = {kAlice, kBob, kStaff, kKorvel, kEveryone};
    // Skips the two fixed entries unchecked; a DACL with two entries or fewer gives an empty
    // vector.
    for (size_t i = 2; i < sd.dacl.aces.size(); i++) {
        // A SID outside the five names stays in the result as "?", so an unexpected entry fails
        // the comparison instead of vanishing.
        const char *who = "?";
        for (const char *n : names)
            if (sd.dacl.aces[i].sid == nt(n)) who = n;
        out.push_back({who, sd.dacl.aces[i].mask});
    }
    return out;
}

struct TbsAclSysutl : ::testing::Test {
    env e;
    // Alice and Staff head the expected DACLs for this reason, even in rows whose ACL names
    // neither of them.
    credutl_sid_credentials_t owner = ids(kAlice, kStaff);
};

tbs_sid_acl_id_t id_of(tbs_acl_id_kind_t kind, const char *sid = nullptr) { return acl_test::sid_id(kind, sid); }

TEST_F(TbsAclSysutl, EntriesAndModeBecomeStorageEntries) {
    ORVO_NEEDS_ROOT(kOwnedByOthers);
    credutl_sid_t unix_user;
    credutl_unix_uid_to_sid(1001, &unix_user);
    tbs_sid_acl_id_t unix_id{TBS_ACL_ID_KIND_USER, nullptr, nullptr, unix_user};
    // The wanted set is 0x1 for all rows. Everyone with 0x3 contains it and gets the R of the last
    // digit of 0644; Everyone with 0x2 does not, and is left with ALWAYS.
    struct row {
        const char *what;
        std::vector<std::pair<tbs_sid_acl_id_t, tbs_acl_permission_set_t>> acl;
        // A read bit in the mode is not enough without a granting entry. With 0750 and just an
        // owner entry, the owner gets R, W and X, while the group's digit 5 yields X alone.
        int mode;
        std::vector<ace> dacl;
    } rows[] = {
        {"only Everyone grants what is wanted",
         {{acl_test::everyone(), 0x3}},
         0644,
         {{kAlice, W | ALWAYS | OWNER_EXTRA}, {kStaff, ALWAYS}, {kEveryone, R | ALWAYS}}},
        {"Everyone without all that is wanted",
         {{acl_test::everyone(), 0x2}},
         0644,
         {{kAlice, W | ALWAYS | OWNER_EXTRA}, {kStaff, ALWAYS}, {kEveryone, ALWAYS}}},
        {"the owner entry and the owner's mode bits",
         {{id_of(TBS_ACL_ID_KIND_OWNER_USER), 0x1}},
         0750,
         {{kAlice, R | W | X | ALWAYS | OWNER_EXTRA}, {kAlice, R | W | X | ALWAYS}, {kStaff, X | ALWAYS}, {kEveryone, ALWAYS}}},
        {"users and groups, the owning group twice",
         {{id_of(TBS_ACL_ID_KIND_USER, kBob), 0x1}, {id_of(TBS_ACL_ID_KIND_USER, kAlice), 0x1},
          {id_of(TBS_ACL_ID_KIND_GROUP, kKorvel), 0x1}, {id_of(TBS_ACL_ID_KIND_GROUP, kStaff), 0x1},
          {id_of(TBS_ACL_ID_KIND_OWNER_GROUP), 0x1}},
         0664,
         {{kAlice, W | ALWAYS | OWNER_EXTRA}, {kBob, R | W | ALWAYS}, {kAlice, R | W | ALWAYS},
          {kStaff, R | W | ALWAYS}, {kKorvel, R | W | ALWAYS}, {kStaff, R | W | ALWAYS}, {kEveryone, ALWAYS}}},
        {"domains and roles have no storage form",
         {{acl_test::domain("CORP"), 0x1}, {acl_test::role("dev"), 0x1}},
         0644,
         {{kAlice, W | ALWAYS | OWNER_EXTRA}, {kStaff, ALWAYS}, {kEveryone, ALWAYS}}},
        {"a UNIX identity is left out",
         {{unix_id, 0x1}, {acl_test::everyone(), 0x1}},
         0644,
         {{kAlice, W | ALWAYS | OWNER_EXTRA}, {kStaff, ALWAYS}, {kEveryone, R | ALWAYS}}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        sid_acl a;
        for (const auto &en : r.acl) ASSERT_EQ(tbs_sid_acl_set_entry(a.h, &en.first, en.second), 0);
        sysutl_acl_t out = nullptr;
        // Identities that cannot be converted are dropped and the call still returns 0, so the
        // loss shows in the DACL and not in the status.
        ASSERT_EQ(tbs_sid_acl_convert_to_sysutl_acl(a.h, &owner, r.mode, 0x1, &out), 0);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(written(e, out), r.dacl);
        sysutl_acl_free(reinterpret_cast<void **>(&out));
    }
}

TEST_F(TbsAclSysutl, ALeftOutEntryIsTraced) {
    ORVO_NEEDS_ROOT(kOwnedByOthers);
    credutl_sid_t unix_user;
    credutl_unix_uid_to_sid(1001, &unix_user);
    tbs_sid_acl_id_t unix_id{TBS_ACL_ID_KIND_USER, nullptr, nullptr, unix_user};
    sid_acl a{{unix_id, 0x1}};
    acl_test::tracing t(3);
    capture c;
    sysutl_acl_t out = nullptr;
    ASSERT_EQ(tbs_sid_acl_convert_to_sysutl_acl(a.h, &owner, 0644, 0x1, &out), 0);
    char text[CREDUTL_SID_STR_MAX];
    EXPECT_TRUE(c.has(std::string("tbs_sid_acl_convert_to_sysutl_acl: error from tbs_acl_add_sysutl_ace: \"") +
                      tbs_strerror(1072) + "\" for sid: \"" + credutl_sid_to_str(&unix_user, text) + "\"\n"))
        << c.err;
    EXPECT_TRUE(c.has("sysutl_acl_valid says: YES\n")) << c.err;
    // Owner, owning group and Everyone remain; the UNIX user adds no fourth entry.
    EXPECT_EQ(written(e, out).size(), 3u);
    sysutl_acl_free(reinterpret_cast<void **>(&out));
}

TEST_F(TbsAclSysutl, NothingToConvertAndFailures) {
    // Starts as a non-null pointer that is no ACL, so the null checks below prove that the call
    // itself cleared it.
    sysutl_acl_t out = reinterpret_cast<sysutl_acl_t>(&owner);
    EXPECT_EQ(tbs_sid_acl_convert_to_sysutl_acl(nullptr, &owner, 0644, 1, &out), 0);
    EXPECT_EQ(out, nullptr);
    sid_acl empty;
    EXPECT_EQ(tbs_sid_acl_convert_to_sysutl_acl(empty.h, &owner, 0644, 1, &out), 0);
    EXPECT_EQ(out, nullptr);
    // An owner without a Windows identity cannot be written.
    sid_acl a{{acl_test::everyone(), 0x1}};
    credutl_sid_credentials_t unix_owner{};
    credutl_unix_uid_to_sid(1001, &unix_owner.user);
    credutl_unix_gid_to_sid(1001, &unix_owner.group);
    acl_test::tracing t(1);
    capture c;
    // The same kind of identity that is skipped as an entry is fatal as the owner: the call
    // returns 1072 and hands back no partial ACL.
    EXPECT_EQ(tbs_sid_acl_convert_to_sysutl_acl(a.h, &unix_owner, 0644, 1, &out), 1072);
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(c.has(std::string("tbs_sid_acl_convert_to_sysutl_acl: \"") + tbs_strerror(1072) + "\"\n")) << c.err;
}

}  // namespace

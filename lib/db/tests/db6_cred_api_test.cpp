// The exported object reads behind a credential check on schema 80: names
// cut to the buffer, the check object standing in for the object, lookups
// by name (a missing name is not checked; old clients' kind 28 finds a
// change-management activity), the quick name calls' own transaction, the
// stored file attributes; sizes refused before the buffer is touched, and
// every call refused on schema 54.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "lib/db/api/db1_util.h"
#include "lib/db/api/db2_obj.h"
#include "lib/db/api/db6_cred.h"
#include "lib/db/api/db6_policy.h"
#include "lib/db/core/db__obj.h"
#include "lib/db/tests/support/db_api_support.h"
#include "lib/db/tests/support/db_sec_support.h"
#include "lib/db/tests/support/vob_builder.h"

namespace {

using namespace db_test;
// Kind 28 is only used as a lookup argument here. The activity itself is created as 38, so finding
// it under 28 shows that the lookup translates the kind.
constexpr vob_mtype_t kElem = 5, kLabelType = 20, kCgActivity = 28, kCmActivity = 38,
                      kPolicy = 43, kRolemap = 44;
constexpr tbs_acl_permission_set_t R = 0x1;
// No object made by these tests has this dbid, so it stands for a missing object.
constexpr tbs_dbid_t kUnknown = 987653;

// Label types: alice reads; elements and activities: Everyone reads.
class CredApi : public DbApiTest<S80> {
protected:
    // The order matters: the policy gets its ACLs, the role map is tied to the policy, and the
    // role map becomes the default. The objects are built without a role map of their own, so they
    // are judged through that default.
    void SetUp() override {
        DbApiTest<S80>::SetUp();
        vob_builder b(h());
        const tbs_dbid_t policy = b.object(kPolicy, "P"), def = b.object(kRolemap, "default");
        acl_list acls{{kLabelType, {{sec_user("alice"), R}}},
                      {kElem, {{sec_everyone(), R}}},
                      {kCmActivity, {{sec_everyone(), R}}}};
        set_policy(h(), policy, acls);
        // The ACLs name a user and Everyone directly, so no role has to be bound to anyone.
        bindings none{};
        set_rolemap(h(), def, policy, none);
        ASSERT_EQ(update([&] { return db_set_wk_obj(h(), DB_WK_DEFAULT_ROLEMAP, def); }), 0);
        label = b.object(kLabelType, "abcd");
        elem = b.object(kElem, "e");
        act = b.object(kCmActivity, "act1");
        alice = account_creds("alice");
        bob = account_creds("bob");
    }
    // The SID form's name call: its result and the buffer.
    db_status_t name(tbs_dbid_t obj, tbs_dbid_t check, int32_t len, const credutl_sid_credentials_t &c,
                     std::string *out, bool quick = false) {
        // At least one byte is allocated, so data() points to real storage even for a len of 0.
        // The 'x' fill holds no terminator, so an empty result means the call itself wrote one,
        // and strnlen keeps the read inside the buffer if it did not.
        std::vector<char> buf(size_t(len > 0 ? len : 1), 'x');
        const db_status_t r = quick ? db_obj_get_name_cred_quick(h(), obj, check, len, &c, R, buf.data())
                                    : db_obj_get_name_cred(h(), obj, check, len, &c, R, buf.data());
        *out = std::string(buf.data(), strnlen(buf.data(), buf.size()));
        return r;
    }
    sec_accounts accounts_;
    tbs_dbid_t label = 0, elem = 0, act = 0;
    credutl_sid_credentials_t alice{}, bob{};
};

// A name of len - 1 characters fits; one of len is cut and gives 1; the
// check object alone is judged.
TEST_F(CredApi, NamesCutToTheBufferBehindTheCheck) {
    struct row {
        const char *what;
        // 0 means the named object is judged itself; any other dbid is judged in its place while
        // the name still comes from the object.
        tbs_dbid_t check;
        const credutl_sid_credentials_t *c;
        int32_t len;
        db_status_t result;
        const char *name;
    };
    // "abcd" needs 5 bytes with its terminator. With 4, three characters and the terminator remain
    // and the result is 1; with 1, only the terminator fits. Bob has no right on label types,
    // hence 17, but Everyone may read elements, so judging elem lets him have the label's name.
    const row rows[] = {
        {"fits with its terminator", 0, &alice, 5, 0, "abcd"},
        {"one short: cut", 0, &alice, 4, 1, "abc"},
        {"a byte: empty and cut", 0, &alice, 1, 1, ""},
        {"the object itself is judged: denied", 0, &bob, 5, 17, ""},
        {"another check object is judged instead", elem, &bob, 5, 0, "abcd"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        std::string got;
        EXPECT_EQ(name(label, r.check, r.len, *r.c, &got), r.result);
        EXPECT_EQ(got, r.name);
    }
    // The whole-credentials form answers alike.
    credutl_whole_credentials_t w{};
    ASSERT_EQ(credutl_sid_credentials_to_whole(&bob, &w), 0);
    // Filled beforehand so that the empty string after the denial proves the call cleared the
    // buffer.
    char buf[8] = "zzzzzzz";
    EXPECT_EQ(db_obj_get_name_whole_cred(h(), label, 0, 8, &w, R, buf), 17);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(db_obj_get_name_whole_cred(h(), label, elem, 8, &w, R, buf), 0);
    EXPECT_STREQ(buf, "abcd");
    credutl_free_whole_credentials(&w);
    // A missing object is not the caller's input: 1 and message 103.
    std::string got, err;
    // The plain call reports a missing object as 1 with a message holding the dbid, while the
    // quick call gives 8 and no message.
    EXPECT_EQ(run_err([&] { return name(kUnknown, 0, 8, alice, &got); }, &err), 1);
    EXPECT_NE(err.find("Database identifier " + std::to_string(kUnknown)), std::string::npos) << err;
    EXPECT_EQ(db_end_trans(h()), 0);
}

// A len of 0 or less is refused before the buffer is touched.
TEST_F(CredApi, ANameSizeOfNothingIsRefused) {
    for (int32_t len : {0, -1}) {
        for (bool quick : {false, true}) {
            SCOPED_TRACE(std::to_string(len) + (quick ? " quick" : ""));
            // The buffer is passed directly instead of going through name(), because the test must
            // see that its old content survives.
            char buf[4] = "abc";
            std::string err;
            EXPECT_EQ(run_err([&] {
                          return quick ? db_obj_get_name_cred_quick(h(), label, 0, len, &alice, R, buf)
                                       : db_obj_get_name_cred(h(), label, 0, len, &alice, R, buf);
                      }, &err),
                      1);
            // The match stops before the line number, so edits to the source that raises the error
            // do not break the test.
            EXPECT_NE(err.find("Internal error in \"lib\\db\\db6\" line "), std::string::npos) << err;
            EXPECT_STREQ(buf, "abc");
            // A transaction left open would make the next quick call fail with the same 1 for
            // another reason, so it is ended before the next round.
            if (h()->trans_kind) EXPECT_EQ(db_end_trans(h()), 0);
        }
    }
}

// A quick call refuses to join the client's transaction and leaves it as
// it was; on its own it leaves no transaction, a missing object gives 8.
TEST_F(CredApi, QuickNamesRunInATransactionOfTheirOwn) {
    std::string got;
    for (int kind : {1, 2}) {
        ASSERT_EQ(db_start_trans(h(), kind, 1), 0);
        // Alice may read the label and the name fits in 8 bytes, so the open transaction is what
        // causes this refusal.
        EXPECT_EQ(name(label, 0, 8, alice, &got, true), 1);
        EXPECT_EQ(h()->trans_kind, kind);
        EXPECT_EQ(db_end_trans(h()), 0);
    }
    EXPECT_EQ(name(label, 0, 8, alice, &got, true), 0);
    EXPECT_EQ(got, "abcd");
    // 0 means no transaction is open. It is checked after success, denial and a missing object,
    // since each path has to clean up.
    EXPECT_EQ(h()->trans_kind, 0);
    EXPECT_EQ(name(label, 0, 8, bob, &got, true), 17);
    EXPECT_EQ(h()->trans_kind, 0);
    std::string err;
    EXPECT_EQ(run_err([&] { return name(kUnknown, 0, 8, alice, &got, true); }, &err), 8);
    EXPECT_EQ(err, "");
    EXPECT_EQ(h()->trans_kind, 0);
    credutl_whole_credentials_t w{};
    ASSERT_EQ(credutl_sid_credentials_to_whole(&alice, &w), 0);
    char buf[8] = {};
    EXPECT_EQ(db_obj_get_name_whole_cred_quick(h(), label, 0, 8, &w, R, buf), 0);
    EXPECT_STREQ(buf, "abcd");
    EXPECT_EQ(h()->trans_kind, 0);
    credutl_free_whole_credentials(&w);
}

// The name is resolved before rights are judged: bob may not read label types, yet he gets 2 for
// an unknown name and 17 only for one that exists.
TEST_F(CredApi, LookupsByName) {
    struct row {
        const char *what;
        vob_mtype_t mtype;
        const char *name;
        const credutl_sid_credentials_t *c;
        db_status_t result;
        tbs_dbid_t found;
    };
    // Bob's success in the last row also shows that rights are judged by kind 38, as the policy
    // has no ACL for 28.
    const row rows[] = {
        {"found and allowed", kLabelType, "abcd", &alice, 0, label},
        {"found and denied", kLabelType, "abcd", &bob, 17, 0},
        {"no such name: no check", kLabelType, "none", &bob, 2, 0},
        {"old clients' activities find kind 38", kCgActivity, "act1", &bob, 0, act},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        // Starts at 77 so that the 0 expected on failure proves the output is cleared, not merely
        // left alone.
        tbs_dbid_t got = 77;
        EXPECT_EQ(db_obj_resolve_name_cred(h(), r.mtype, r.name, r.c, R, &got), r.result);
        EXPECT_EQ(got, r.found);
    }
    credutl_whole_credentials_t w{};
    ASSERT_EQ(credutl_sid_credentials_to_whole(&alice, &w), 0);
    tbs_dbid_t got = 0;
    EXPECT_EQ(db_obj_resolve_name_whole_cred(h(), kLabelType, "abcd", &w, R, &got), 0);
    EXPECT_EQ(got, label);
    credutl_free_whole_credentials(&w);
    EXPECT_EQ(db_end_trans(h()), 0);
}

TEST_F(CredApi, StoredFileAttributesBehindTheCheck) {
    tbs_fstat_db_t fs{}, got{};
    fs.words[0] = 0640;
    fs.size = 123;
    // Only the label gets attributes; elem stays without them for the result 2 below.
    ASSERT_EQ(update([&] { return db_obj_set_fstat_db(h(), label, &fs); }), 0);
    EXPECT_EQ(db_obj_get_fstat_db_cred(h(), label, 0, &alice, R, &got), 0);
    EXPECT_EQ(got.words[0], 0640u);
    EXPECT_EQ(got.size, 123u);
    // got still holds 123 from the allowed read, which would hide a write by the denied call, so
    // it is overwritten with a pattern first.
    std::memset(&got, 0x5a, sizeof got);
    EXPECT_EQ(db_obj_get_fstat_db_cred(h(), label, 0, &bob, R, &got), 17);
    EXPECT_EQ(got.size, 0x5a5a5a5a5a5a5a5aull) << "a denied read writes nothing";
    // Allowed, but without stored attributes.
    EXPECT_EQ(db_obj_get_fstat_db_cred(h(), elem, 0, &bob, R, &got), 2);
    EXPECT_EQ(db_obj_get_fstat_db_cred(h(), kUnknown, 0, &bob, R, &got), 8);
    credutl_whole_credentials_t w{};
    ASSERT_EQ(credutl_sid_credentials_to_whole(&bob, &w), 0);
    // Elem is judged but the label's attributes are returned: elem has none, so 123 can only come
    // from the label.
    EXPECT_EQ(db_obj_get_fstat_db_whole_cred(h(), label, elem, &w, R, &got), 0);
    EXPECT_EQ(got.size, 123u);
    credutl_free_whole_credentials(&w);
    EXPECT_EQ(db_end_trans(h()), 0);
}

class CredApi54 : public DbApiTest<S54> {};

TEST_F(CredApi54, EveryCallIsRefused) {
    // A real object, so the refusal cannot be put down to a missing one.
    const tbs_dbid_t o = vob_builder(h()).object(kLabelType, "L");
    const std::string m87 = "Invalid RPC sent for current schema from 'tester' for VOB " + dir_;
    // Empty credentials are enough, because the expected refusal concerns the schema and not the
    // caller's rights.
    const credutl_sid_credentials_t c{};
    const credutl_whole_credentials_t w{};
    char buf[8] = {};
    tbs_dbid_t d = 0;
    tbs_fstat_db_t fs{};
    db_handle_t *H = h();
    const std::vector<std::function<db_status_t()>> calls = {
        [&] { return db_obj_get_name_cred(H, o, 0, 8, &c, R, buf); },
        [&] { return db_obj_get_name_whole_cred(H, o, 0, 8, &w, R, buf); },
        [&] { return db_obj_get_name_cred_quick(H, o, 0, 8, &c, R, buf); },
        [&] { return db_obj_get_name_whole_cred_quick(H, o, 0, 8, &w, R, buf); },
        [&] { return db_obj_resolve_name_cred(H, kLabelType, "L", &c, R, &d); },
        [&] { return db_obj_resolve_name_whole_cred(H, kLabelType, "L", &w, R, &d); },
        [&] { return db_obj_get_fstat_db_cred(H, o, 0, &c, R, &fs); },
        [&] { return db_obj_get_fstat_db_whole_cred(H, o, 0, &w, R, &fs); },
    };
    for (size_t i = 0; i < calls.size(); ++i) {
        // The index identifies the failing call in the list, counted from 0: 4 is
        // db_obj_resolve_name_cred.
        SCOPED_TRACE(i);
        std::string err;
        EXPECT_EQ(run_err(calls[i], &err), 1);
        EXPECT_NE(err.find(m87), std::string::npos) << err;
        // Keeps the quick calls at 2 and 3 from meeting a transaction left by an earlier call.
        if (H->trans_kind) EXPECT_EQ(db_end_trans(H), 0);
    }
}

}  // namespace

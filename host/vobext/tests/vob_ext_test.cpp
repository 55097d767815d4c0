// The maintenance tools' object-library entries on real databases: a tag
// resolved through the stand-in registry, a replica read by its oid, file
// status written inside and outside a held transaction, a policy's ACLs and
// a rolemap's bindings stored back, and the name conversions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/vobext/vob_ext.h"
#include "lib/db/api/db1.h"
#include "lib/db/api/db1_util.h"
#include "lib/db/api/db2_obj.h"
#include "lib/db/api/db6_policy.h"
#include "lib/db/api/db_frame.h"
#include "lib/db/api/db_trans.h"
#include "lib/db/tests/support/db_sec_support.h"
#include "lib/vob/handle/map_register.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"
#include "lib/vob/names/utl_names.h"
#include "lib/vob/api/vob_calls.h"
#include "lib/vob/api/vob_ob.h"

using namespace vob_test;

namespace {

constexpr const char *kAlice = "NT:S-1-5-21-10-20-30-1001", *kBob = "NT:S-1-5-21-1-2-3-1002",
                     *kStaff = "NT:S-1-5-21-10-20-30-1100";

// EXPECT rather than ASSERT, because gtest's ASSERT cannot stand in a function that returns a
// value; bad text fails the test.
credutl_sid_t sid_of(const char *text) {
    credutl_sid_t s{};
    EXPECT_EQ(credutl_str_to_sid(text, &s), 0) << text;
    return s;
}
tbs_sid_acl_id_t user(const char *text) { return {TBS_ACL_ID_KIND_USER, nullptr, nullptr, sid_of(text)}; }
tbs_sid_acl_id_t group(const char *text) { return {TBS_ACL_ID_KIND_GROUP, nullptr, nullptr, sid_of(text)}; }
// A role goes by name, so its SID is the nobody SID. The id borrows the string, which must outlive
// it, as a literal does.
tbs_sid_acl_id_t role(const char *name) {
    return {TBS_ACL_ID_KIND_ROLE, nullptr, const_cast<char *>(name), CREDUTL_SID_NOBODY};
}

class VobExt : public vob_fixture {
protected:
    void SetUp() override {
        open("vobext", [&](db_handle_t *h, db_test::vob_builder &b) {
            policy_ = b.object(43, "pol");
            rolemap_ = b.object(44, "rm");
            replica_ = b.object(24, "here");
            elem_ = b.element(1);
            // This process's user (root under CI) may read the policy and rolemap.
            const std::string self = storage_test::this_user_sid();
            // Kind 8 is the one vob_policy_get_info does not carry, so it shows whether a store
            // through the info keeps it.
            db_test::acl_list acls{{5, {{user(kAlice), 0x4001}}},
                                   {8, {{group(kStaff), 0x4000}}},
                                   {43, {{user(kAlice), 0x4000}, {user(self.c_str()), 0x4000}}},
                                   {44, {{user(self.c_str()), 0x4000}}}};
            db_test::set_policy(h, policy_, acls);
            db_test::bindings bind{{"dev", {user(kAlice), group(kStaff)}}};
            db_test::set_rolemap(h, rolemap_, policy_, bind);
            // Each step runs only if those before it returned 0; the first nonzero status is the
            // callback's result.
            db_test::store_in_update(h, [&] {
                db_status_t r = db_set_wk_obj(h, 21, replica_);
                if (!r) r = db_set_wk_obj(h, 81, rolemap_);  // the default rolemap
                return r ? r : db_obj_set_info(h, replica_, 0x100);
            });
        });
    }
    // Every stored kind of the policy and its ACL's entry count, by the
    // database's own read.
    std::string stored_kinds() {
        // Reads through the database layer, since vob_policy_get_info leaves kind 8 out. Each kind
        // adds its number, a colon, the entry count and a space, so kind 43 with two users gives
        // 43:2 and the string ends in a space.
        db_handle_t *h = nullptr;
        EXPECT_EQ(map_db_start_trans(v_, 1, 1, &h), 0);
        std::string out;
        int32_t iter = 0;
        db_mtype_acl_list_t l{};
        EXPECT_EQ(db_policy_get_info(h, policy_, &iter, &l, -1), 0);
        for (uint32_t i = 0; i < l.count; ++i)
            out += std::to_string(l.entries[i].mtype) + ":" +
                   std::to_string(tbs_sid_acl_num_entries(l.entries[i].acl)) + " ";
        db_policy_free_data(h, &l);
        // A nonzero iter is a cursor still open; it is closed while the transaction still runs.
        if (iter) db_cursor_close(h, &iter);
        EXPECT_EQ(map_db_end_trans(v_, &h), 0);
        return out;
    }
    tbs_dbid_t policy_ = 0, rolemap_ = 0, replica_ = 0;
    db_test::vob_builder::element_t elem_;
};

TEST_F(VobExt, ResolvesATagOfTheDefaultRegion) {
    rgy_object(s_);
    rgy_tag(s_, "/vobs/ext");
    vobinfo_t *v = nullptr;
    ASSERT_EQ(vob_resolve_vob("/vobs/ext", &v), 0);
    EXPECT_EQ(v, v_);
    EXPECT_NE(vob_resolve_vob("/vobs/none", &v), 0);
    // Null and not the handle of the first call, because the out pointer is cleared before the
    // registry is asked.
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(vob_resolve_vob("", &v), 1072);
}

TEST_F(VobExt, ReadsTheReplicaByItsOid) {
    tbs_oid_t oid{};
    // The test goes from dbid to oid, and vob_replica_get_info goes back from oid to dbid.
    ASSERT_EQ(vob_obj_get_oid(v_, replica_, &oid), 0);
    vob_replica_info_t info{};
    vob_fx_preserve_t preserve = 0;
    ASSERT_EQ(vob_replica_get_info(v_, &oid, 1, &info, &preserve), 0);
    EXPECT_EQ(preserve, 1);
    EXPECT_EQ(vob_replica_free_info(v_, &info), 0);
    EXPECT_EQ(vob_replica_get_info(v_, &oid, 2, &info, &preserve), 1072);
}

TEST_F(VobExt, FileStatusIsWrittenInTheCallersTransaction) {
    const tbs_dbid_t e = elem_.element;
    tbs_fstat_db_t f{};
    // Starts from the stored record, so the fields not set below are written back unchanged.
    ASSERT_EQ(vob_obj_get_stored_fstat_db(v_, e, &f), 0);
    f.owner = sid_of(kBob);
    f.group = sid_of(kStaff);
    f.words[1] = 0640;
    // Aborted with the held transaction: nothing stays.
    ASSERT_EQ(vob_ob_start_trans(v_, 1), 0);
    // Nests in the held transaction, so its own end makes nothing permanent and the abort below
    // undoes the write.
    ASSERT_EQ(vob_obj_set_fstat_db(v_, e, &f), 0);
    ASSERT_EQ(vob_ob_abort_trans(v_), 0);
    tbs_fstat_db_t back{};
    ASSERT_EQ(vob_obj_get_stored_fstat_db(v_, e, &back), 0);
    EXPECT_FALSE(credutl_sid_eq(&back.owner, &f.owner));
    // Committed by itself.
    ASSERT_EQ(vob_obj_set_fstat_db(v_, e, &f), 0);
    // With no transaction held, the call above opened and ended one itself, so the record has
    // changed for good.
    ASSERT_EQ(vob_obj_get_stored_fstat_db(v_, e, &back), 0);
    EXPECT_TRUE(credutl_sid_eq(&back.owner, &f.owner));
    EXPECT_TRUE(credutl_sid_eq(&back.group, &f.group));
    EXPECT_EQ(back.words[1], 0640u);
}

TEST_F(VobExt, PolicyAclsAreStoredBackKeepingTheKindsNotRead) {
    EXPECT_EQ(stored_kinds(), "5:1 8:1 43:2 44:1 ");
    vob_policy_info_t info{};
    ASSERT_EQ(vob_policy_get_info(v_, policy_, &info), 0);
    ASSERT_EQ(info.count, 3);  // the policy info holds kinds 1, 5, 43 and 44 only
    tbs_mtype_sid_acl_t *e = nullptr;
    ASSERT_EQ(vob_utl_get_obj_acl_from_policy_info(2, &info, &e), 0);  // 2 reads as 5
    EXPECT_EQ(e->mtype, 5);
    // The info can hold kind 1, but this policy has no such ACL.
    EXPECT_EQ(vob_utl_get_obj_acl_from_policy_info(1, &info, &e), 1002);
    ASSERT_EQ(vob_utl_get_obj_acl_from_policy_info(5, &info, &e), 0);
    const tbs_sid_acl_id_t a = user(kAlice), b = user(kBob);
    // The entry points into info, so this edit is what vob_policy_set_acl_info stores. Bob takes
    // Alice's place and kind 5 keeps its one entry.
    ASSERT_EQ(tbs_sid_acl_replace_id(e->acl, &a, &b), 0);
    ASSERT_EQ(vob_policy_set_acl_info(v_, policy_, &info), 0);
    vob_policy_free_info(&info);
    // Kind 8 survives although info never held it, and no kind is lost or doubled.
    EXPECT_EQ(stored_kinds(), "5:1 8:1 43:2 44:1 ");
    ASSERT_EQ(vob_policy_get_info(v_, policy_, &info), 0);
    ASSERT_EQ(vob_utl_get_obj_acl_from_policy_info(5, &info, &e), 0);
    EXPECT_NE(tbs_sid_acl_find_entry(e->acl, &b), nullptr);
    EXPECT_EQ(tbs_sid_acl_find_entry(e->acl, &a), nullptr);
    vob_policy_free_info(&info);
}

TEST_F(VobExt, RolemapBindingsAreStoredBack) {
    vob_rolemap_info_t info{};
    ASSERT_EQ(vob_rolemap_get_info(v_, rolemap_, &info), 0);
    const tbs_sid_acl_id_t r = role("dev"), a = user(kAlice), b = user(kBob);
    // The ids of dev go from Alice and staff to Bob and staff, so the count at the end is still 2.
    ASSERT_EQ(tbs_rolemap_acl_replace_role_binding(info.bindings, &r, &a, &b), 0);
    ASSERT_EQ(vob_rolemap_set_info(v_, rolemap_, &info), 0);
    vob_rolemap_free_info(&info);
    ASSERT_EQ(vob_rolemap_get_info(v_, rolemap_, &info), 0);
    EXPECT_EQ(info.policy, policy_);
    tbs_rolemap_acl_role_binding_t *got = tbs_rolemap_acl_find_role_binding(info.bindings, &r);
    ASSERT_NE(got, nullptr);
    EXPECT_NE(tbs_rolemap_acl_find_binding_id(got, &b), nullptr);
    EXPECT_EQ(tbs_rolemap_acl_find_binding_id(got, &a), nullptr);
    EXPECT_EQ(tbs_rolemap_acl_num_role_binding_ids(got), 2u);
    vob_rolemap_free_info(&info);
}

TEST(VobExtNames, MetaTypesAndStorageKinds) {
    // The round trip also proves that these nine kinds have nine different names.
    for (vob_mtype_t m : {2, 5, 6, 8, 9, 12, 13, 43, 44})
        EXPECT_EQ(vob_utl_str_to_mtype(vob_utl_mtype_to_str(m)), m) << m;
    EXPECT_EQ(vob_utl_str_to_mtype("no such kind"), 0);
    EXPECT_EQ(vob_utl_str_to_mtype(nullptr), 0);
    // 0 and 6 lie just outside the valid range 1 to 5. Kinds 3 and 5 share a word, so a word does
    // not lead back to one kind.
    const struct {
        vob_mtype_t kind;
        const char *word;
    } rows[] = {{1, "ROOT"}, {2, "DIRECTORY"}, {3, "FILE"}, {4, "TREE"}, {5, "FILE"}, {0, "?"}, {6, "?"}};
    for (const auto &r : rows) EXPECT_STREQ(vob_utl_act_mtype_to_str(r.kind, 1), r.word) << r.kind;
    EXPECT_STREQ(vob_utl_act_mtype_to_str(5, 0), utl_mtype_to_str(5));
}

}  // namespace

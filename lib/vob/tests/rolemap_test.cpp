// Rolemaps and policies on a real feature-level-8 database: a default
// rolemap (also the VOB object's) whose policy has a VOB entry naming the
// role "admin" and Owner-User, an element entry, and rolemap and policy
// entries bob may not read; a second policy with an element entry only
// and no rolemap.  Bob, a stranger, runs in a child.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "include/credutl_sid.h"
#include "lib/db/api/db1.h"
#include "lib/db/api/db1_util.h"
#include "lib/db/api/db2_obj.h"
#include "lib/db/api/db6.h"
#include "lib/db/api/db6_perm.h"
#include "lib/db/api/db6_policy.h"
#include "lib/db/api/db_trans.h"
#include "lib/db/tests/support/db_sec_support.h"
#include "lib/ks/tests/support/storage_env.h"
#include "lib/vob/handle/map_cache.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/access/rolemap.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"
#include "lib/vob/api/vob_calls.h"

using namespace vob_test;
using storage_test::as;
using storage_test::run_as;

namespace {

// The uid the child takes on. No ACL built in SetUp names it, which is why the checked reads end
// in 1063 for bob.
constexpr uid_t kBob = 1002;
constexpr const char *kRootSid = "NT:S-1-5-21-1-2-3-500", *kAliceSid = "NT:S-1-5-21-10-20-30-1001";
constexpr tbs_acl_permission_set_t kReadInfo = 0x4000;

// An ACL entry id for a user given by SID string. The kind alone is not enough here, so the SID is
// parsed into the NOBODY value the id starts with.
tbs_sid_acl_id_t user(const char *sid) {
    tbs_sid_acl_id_t id{TBS_ACL_ID_KIND_USER, nullptr, nullptr, CREDUTL_SID_NOBODY};
    credutl_str_to_sid(sid, &id.sid);
    return id;
}
// An id that carries a kind and perhaps a name, but no SID of its own. The name is pointed to and
// not copied, so it must outlive the id; the callers pass string literals.
tbs_sid_acl_id_t special(tbs_acl_id_kind_t kind, const char *name = "") {
    return tbs_sid_acl_id_t{kind, nullptr, const_cast<char *>(name), CREDUTL_SID_NOBODY};
}

// Matched as part of the output, without whatever the message printer puts around the text.
const char kOwnerUserWarning[] =
    "The effective ACL contains the \"Owner-User\" account for the VOB ACL.";
const char kOwnerGroupWarning[] =
    "The effective ACL contains the \"Owner-Group\" account for the VOB ACL.";

// Rebuilds the database for each test. policy_ reaches the VOB object through deflt_, while bare_
// is reached by nothing, and most expectations turn on that difference: which ACL governs the VOB,
// which walk finds a rolemap, and which change deserves an owner warning.
class Rolemap : public vob_fixture {
protected:
    void SetUp() override {
        open("rolemap", [&](db_handle_t *h, db_test::vob_builder &b) {
            policy_ = b.object(43, "DP");
            bare_ = b.object(43, "bare");
            deflt_ = b.object(44, "default");
            replica_ = b.object(24, "here");
            elem_ = b.element(1);
            // This process's user stands where root does under CI.
            const std::string self = storage_test::this_user_sid();
            const tbs_sid_acl_id_t root = user(self.c_str()), alice = user(kAliceSid);
            // Keyed by object kind. The entry for kind 1 is the one the owner warnings look at: it
            // names Owner-User outright, but Owner-Group nowhere. The entries for 43 and 44 decide
            // who may read the policy and the rolemap.
            db_test::acl_list acls{
                {1, {{root, kReadInfo}, {special(TBS_ACL_ID_KIND_ROLE, "admin"), kReadInfo},
                     {special(TBS_ACL_ID_KIND_OWNER_USER), kReadInfo}}},
                {5, {{root, kReadInfo}, {alice, kReadInfo | 0x1}}},
                {43, {{root, kReadInfo}, {alice, kReadInfo}}},
                {44, {{root, kReadInfo}, {alice, kReadInfo}}}};
            // Stored before the rolemap below, which refers to it.
            db_test::set_policy(h, policy_, acls);
            db_test::acl_list bare{{5, {{alice, kReadInfo}}}, {43, {{root, kReadInfo}}}};
            db_test::set_policy(h, bare_, bare);
            // The stored rolemap binds "admin" to nobody, so an Owner-Group warning can come only
            // from the changed infos that the tests pass in.
            db_test::bindings none{};
            db_test::set_rolemap(h, deflt_, policy_, none);
            db_test::store_in_update(h, [&] {
                // Each step runs only while r is still 0, so the first failure is what the update
                // returns and the later steps are left out.
                db_status_t r = db_set_wk_obj(h, 81, deflt_);
                tbs_dbid_t vob = 0;
                if (!r) r = db_get_wk_obj(h, 1, &vob);
                // Puts the VOB object under deflt_. Without this the rolemap would protect no
                // object, and changing it or its policy would not concern the VOB's ACL.
                if (!r) r = db_obj_assoc_rolemap(h, vob, deflt_);
                if (!r) r = db_set_wk_obj(h, 21, replica_);
                if (!r) r = db_obj_set_info(h, replica_, 0x100);  // preserves identities
                return r ? r : db_vob_set_acl_enforcement(h, 2);
            });
        });
        db_handle_t *h = nullptr;
        ASSERT_EQ(map_db_start_trans(v_, 1, 1, &h), 0);
        ASSERT_EQ(map_db_end_trans(v_, &h), 0);
        // Set by hand on the session after a first transaction has run, so that anything taken up
        // when the database is opened comes before these values and does not replace them.
        // preserving() keeps the same order for the feature level.
        v_->feature_level = 8;
        v_->acl_enforcement = 2;
        ASSERT_EQ(map_db_start_trans(v_, 1, 1, &h), 0);
        ASSERT_EQ(db_get_wk_obj(h, 1, &vob_), 0);
        ASSERT_EQ(map_db_end_trans(v_, &h), 0);
    }
    // The replica's identity-preserving flag, stored anew.
    void preserving(bool on) {
        // The session lets go of the database first, because the edit below opens the same storage
        // by another way.
        ASSERT_EQ(map_db_close(v_), 0);
        edit_db(s_, [&](db_handle_t *h, db_test::vob_builder &) {
            db_test::store_in_update(h, [&] { return db_obj_set_info(h, replica_, on ? 0x100 : 0); });
        }, 0x5000);
        // The flag was changed behind the session's back, so its cached preserve mode has to be
        // dealt with before the next query. Otherwise the owner warnings could still follow the
        // old setting.
        ASSERT_EQ(map_fx_preserve_mode_cache_action(v_, 3), 0);
        db_handle_t *h = nullptr;
        ASSERT_EQ(map_db_start_trans(v_, 1, 1, &h), 0);
        ASSERT_EQ(map_db_end_trans(v_, &h), 0);
        v_->feature_level = 8;
    }
    // A child's status as bob (255 when the call failed to run).
    template <class F>
    int as_bob(F &&f) {
        // A child's exit code keeps eight bits of the status, so 1063 arrives as 39 and the tables
        // compare with 1063 & 0xff. What f writes to captured variables stays in the child; a
        // check on an output has to be folded into the returned status.
        return run_as(as::user_overriding_dac, kBob, [&] { return int(f()); }).code;
    }
    tbs_dbid_t policy_ = 0, bare_ = 0, deflt_ = 0, replica_ = 0, vob_ = 0;
    db_test::vob_builder::element_t elem_;
    // Constructed with the fixture, before SetUp runs, so its counts may include calls made while
    // the database was being set up. A test that needs exact counts resets it first.
    call_hook hook_;
};

TEST_F(Rolemap, ReadabilityOfRolemapsAndPolicies) {
    ORVO_NEEDS_ROOT(storage_test::kRunsAsOtherUsers);
    // Bob may read neither the rolemap nor the policy.
    struct Case {
        const char *what;
        std::function<tbs_status_t()> f;
        int want;
    };
    // The flags run in opposite directions. A 1 asks rolemap_get_info and policy_get_info for the
    // check, while for rolemap_get_policy a 1 skips it and 0 has it made.
    const Case cases[] = {
        {"unchecked info", [&] {
             vob_rolemap_info_t i{};
             tbs_status_t st = rolemap_get_info(v_, deflt_, 0, &i);
             // 99 tells a wrong policy id apart from a failure of the call, since the status is
             // all that comes back from the child.
             if (!st && i.policy != policy_) st = 99;
             rolemap_free_info(&i);
             return st;
         }, 0},
        {"checked info", [&] { vob_rolemap_info_t i{}; return rolemap_get_info(v_, deflt_, 1, &i); }, 1063 & 0xff},
        {"policy, checked", [&] { tbs_dbid_t p = 0; return rolemap_get_policy(v_, deflt_, 0, &p); }, 1063 & 0xff},
        {"policy, skipped", [&] { tbs_dbid_t p = 0; return rolemap_get_policy(v_, deflt_, 1, &p); }, 0},
        {"checked policy read", [&] { vob_policy_info_t i{}; return policy_get_info(v_, policy_, 1, &i); }, 1063 & 0xff},
        {"unchecked policy read", [&] {
             vob_policy_info_t i{};
             tbs_status_t st = policy_get_info(v_, policy_, 0, &i);
             policy_free_info(&i);
             return st;
         }, 0},
        {"one policy ACL", [&] { tbs_mtype_sid_acl_t a{}; return policy_get_acl(v_, policy_, 5, &a); }, 1063 & 0xff},
        {"effective ACL, checked", [&] {
             vob_eacl_info_t e{};
             return rolemap_get_effective_acl_info(v_, deflt_, nullptr, nullptr, nullptr, 0, &e, 0, nullptr);
         }, 1063 & 0xff},
    };
    for (const Case &c : cases) EXPECT_EQ(as_bob(c.f), c.want) << c.what;
}

TEST_F(Rolemap, PolicyContentsByKind) {
    vob_policy_info_t info{};
    ASSERT_EQ(policy_get_info(v_, policy_, 1, &info), 0);
    // One ACL for each kind stored in SetUp, returned in ascending order of kind.
    ASSERT_EQ(info.count, 4);
    const vob_mtype_t kinds[] = {1, 5, 43, 44};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(info.acls[i].mtype, kinds[i]);
        EXPECT_NE(info.acls[i].acl, nullptr);
    }
    // The entries for this process's user, the role "admin" and Owner-User. The role counts as one
    // entry and is not expanded by its bindings here.
    EXPECT_EQ(tbs_sid_acl_num_entries(info.acls[0].acl), 3u);
    policy_free_info(&info);

    // asked is the kind passed in and kind the one expected in the answer. Asking for 2 yields the
    // ACL labelled 5.
    struct Case {
        vob_mtype_t asked, kind;
        tbs_status_t want;
    };
    // Directory elements share the file-element entry.
    const Case cases[] = {{2, 5, 0}, {5, 5, 0}, {1, 1, 0}, {44, 44, 0}, {20, 0, 1002}};
    for (const Case &c : cases) {
        // The 77 shows that the output is written even when there is no such entry: for kind 20
        // the call returns 1002 and leaves kind 0 with a null ACL.
        tbs_mtype_sid_acl_t a{77, nullptr};
        EXPECT_EQ(policy_get_acl(v_, policy_, c.asked, &a), c.want) << c.asked;
        EXPECT_EQ(a.mtype, c.kind) << c.asked;
        EXPECT_EQ(a.acl != nullptr, c.want == 0) << c.asked;
        tbs_sid_acl_free(&a.acl);
    }
    // Not a policy: refused whether tracing or not.
    tbs_mtype_sid_acl_t a{};
    // Empties the log first, so the text found below must come from the refused call.
    take_error_log();
    stderr_of([&] { EXPECT_EQ(policy_get_acl(v_, deflt_, 5, &a), 1001); });
    const std::string err = take_error_log();
    EXPECT_NE(err.find("not supported for object of type"), std::string::npos) << err;
    vob_policy_info_t none{};
    stderr_of([&] { EXPECT_EQ(policy_get_info(v_, elem_.element, 0, &none), 1001); });
    EXPECT_EQ(none.count, 0);
    take_error_log();
}

TEST_F(Rolemap, ComparingInfos) {
    // a and b are separate objects with the same contents, so a comparison of the map pointers
    // would not pass for equality.
    db_test::bindings a{{"admin", {user(kAliceSid)}}}, b{{"admin", {user(kAliceSid)}}},
        c{{"admin", {user(kRootSid)}}};
    const vob_rolemap_info_t pa{policy_, a.map}, pb{policy_, b.map}, pc{policy_, c.map},
        other{bare_, a.map}, absent{policy_, nullptr};
    // The result is 1 for equal and 0 for different, unlike memcmp. A difference in either the
    // policy or the map is enough, two null maps are equal, and a null map differs from one with a
    // binding.
    EXPECT_EQ(rolemap_cmp_info(&pa, &pb), 1);
    EXPECT_EQ(rolemap_cmp_info(&pa, &pc), 0);
    EXPECT_EQ(rolemap_cmp_info(&pa, &other), 0);
    EXPECT_EQ(rolemap_cmp_info(&absent, &absent), 1);
    EXPECT_EQ(rolemap_cmp_info(&pa, &absent), 0);
}

TEST_F(Rolemap, WalksEndOnTheirLastBatch) {
    // One rolemap: a final non-empty batch, then a null cursor with the
    // count left alone.
    ob_cursor_t *cursor = nullptr;
    tbs_dbid_t got[4] = {};
    int n = -1;
    // There is room for four and one is found, yet the cursor stays open after this call. The end
    // is learnt only from the next one.
    ASSERT_EQ(policy_next_rolemaps(v_, policy_, &cursor, 4, got, &n), 0);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(got[0], deflt_);
    ASSERT_NE(cursor, nullptr);
    n = 77;
    ASSERT_EQ(policy_next_rolemaps(v_, policy_, &cursor, 4, got, &n), 0);
    EXPECT_EQ(cursor, nullptr);
    // The call that ends the walk does not write the count, so a caller has to look at the cursor
    // before trusting n. Otherwise the old value, here 77, would be taken for a batch.
    EXPECT_EQ(n, 77);
    // No rolemap: an empty final batch ends the walk at once.
    n = -1;
    ASSERT_EQ(policy_next_rolemaps(v_, bare_, &cursor, 4, got, &n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(cursor, nullptr);
    // The database closes again: no cursor is left open.
    EXPECT_EQ(map_db_close(v_), 0);
}

TEST_F(Rolemap, EffectiveAclIdByFeatureLevel) {
    tbs_dbid_t eacl = 99;
    int exist = -1;
    // Changes the session's copy only. That is enough to take the older path while the stored
    // database stays as it was built.
    v_->feature_level = 7;
    // Drops what was counted up to here, so the zero expected below speaks for the level 7 calls
    // alone.
    hook_.reset();
    ASSERT_EQ(rolemap_get_eacl(v_, deflt_, &eacl), 0);
    // Below level 8 a rolemap has no effective ACL id: the call succeeds with 0 and does not ask
    // the database.
    EXPECT_EQ(eacl, 0u);
    // The walk is of id 0, under which no object lies; the VOB object lies
    // under the rolemap's own id.
    ASSERT_EQ(rolemap_objs_exist(v_, deflt_, &exist), 0);
    EXPECT_EQ(exist, 0);
    EXPECT_EQ(hook_.count("db_rolemap_get_eacl"), 0);
    EXPECT_GE(hook_.count("db_rolemap_next_objs"), 1);
    v_->feature_level = 8;
    ASSERT_EQ(rolemap_get_eacl(v_, deflt_, &eacl), 0);
    // Checked before rolemap_objs_exist is called again, as that call needs the id too and could
    // add to the count.
    EXPECT_EQ(hook_.count("db_rolemap_get_eacl"), 1);
    EXPECT_NE(eacl, 0u);
    ASSERT_EQ(rolemap_objs_exist(v_, deflt_, &exist), 0);
    // The object found is the VOB object, which SetUp placed under this rolemap.
    EXPECT_EQ(exist, 1);
    EXPECT_EQ(map_db_close(v_), 0);
}

TEST_F(Rolemap, DataGoneInAContinuedRead) {
    // The forced answer 8 is given once and then used up. That lets the same read succeed at the
    // end of the test with the real data.
    hook_.answer("db_rolemap_get_info", 8, 1);
    vob_rolemap_info_t i{77, nullptr};
    std::string err = stderr_of([&] { EXPECT_NE(rolemap_get_info(v_, deflt_, 0, &i), 0); });
    EXPECT_NE(err.find("Unable to continue list operation due to missing data. Please try again."),
              std::string::npos) << err;
    EXPECT_EQ(i.policy, 77u);  // written only on success
    // The policy read goes through the same treatment of status 8, checked here by a shorter part
    // of the message.
    hook_.answer("db_policy_get_info", 8, 1);
    vob_policy_info_t p{};
    err = stderr_of([&] { EXPECT_NE(policy_get_info(v_, policy_, 0, &p), 0); });
    EXPECT_NE(err.find("missing data"), std::string::npos) << err;
    take_error_log();
    // The session is usable afterwards.
    ASSERT_EQ(rolemap_get_info(v_, deflt_, 0, &i), 0);
    rolemap_free_info(&i);
}

TEST_F(Rolemap, OwnerWarningsOnlyOnAPreservingReplica) {
    db_test::bindings owner_bound{{"admin", {special(TBS_ACL_ID_KIND_OWNER_GROUP)}}};
    const vob_rolemap_info_t change{policy_, owner_bound.map};
    db_test::acl_list new_acls{{1, {{special(TBS_ACL_ID_KIND_OWNER_GROUP), kReadInfo}}}};
    vob_policy_info_t new_policy{1, {{1, nullptr}, {0, nullptr}, {0, nullptr}, {0, nullptr}}};
    // The ACL is borrowed from new_acls, which must therefore outlive new_policy. new_policy is
    // not passed to policy_free_info for the same reason.
    new_policy.acls[0].acl = new_acls.list().entries[0].acl;
    vob_policy_info_t no_vob_entry{0, {}};

    struct Case {
        const char *what;
        std::function<tbs_status_t()> f;
        bool user, group;
    };
    // The changed rolemap gives both warnings because the policy's VOB entry names Owner-User
    // itself and reaches Owner-Group through "admin". The new policy ACL gives just the
    // Owner-Group one, as it takes the place of the entry with Owner-User. An element under the
    // same rolemap gives none, and neither does bare_, which has no rolemap leading to the VOB.
    const Case cases[] = {
        {"protecting the VOB", [&] { return rolemap_warn_if_protecting_vob_acl(v_, vob_, deflt_); }, true, false},
        {"protecting an element", [&] { return rolemap_warn_if_protecting_vob_acl(v_, elem_.element, deflt_); }, false, false},
        {"rolemap binding Owner-Group", [&] { return rolemap_warn_if_modifying_vob_acl(v_, deflt_, &change, policy_); }, true, true},
        {"policy without VOB entry", [&] { return rolemap_warn_if_modifying_vob_acl(v_, deflt_, &change, bare_); }, false, false},
        {"policy's new VOB ACL", [&] { return policy_warn_if_modifying_vob_acl(v_, policy_, &new_policy); }, false, true},
        {"new policy info without VOB entry", [&] { return policy_warn_if_modifying_vob_acl(v_, policy_, &no_vob_entry); }, false, false},
        {"not the VOB's policy", [&] { return policy_warn_if_modifying_vob_acl(v_, bare_, &new_policy); }, false, false},
    };
    for (bool on : {true, false}) {
        preserving(on);
        for (const Case &c : cases) {
            // The status is 0 with and without a warning, so a warning never turns the change
            // down.
            std::string err = stderr_of([&] { EXPECT_EQ(c.f(), 0) << c.what; });
            EXPECT_EQ(err.find(kOwnerUserWarning) != std::string::npos, on && c.user) << c.what << err;
            EXPECT_EQ(err.find(kOwnerGroupWarning) != std::string::npos, on && c.group) << c.what << err;
        }
    }
}

TEST_F(Rolemap, EffectiveAclsAndPolicyOid) {
    const vob_mtype_t kind = 1;
    vob_eacl_info_t e{};
    tbs_oid_t oid{};
    // One kind is asked for, so the first ACL returned must be of that kind. The last argument
    // also receives the oid of the rolemap's policy, compared below with the one the session
    // reports.
    ASSERT_EQ(rolemap_get_effective_acl_info(v_, deflt_, nullptr, &kind, nullptr, 1, &e, 0, &oid), 0);
    ASSERT_GE(e.count, 1);
    EXPECT_EQ(e.acls[0].mtype, 1);
    tbs_oid_t want{};
    ASSERT_EQ(map_obj_get_oid(v_, policy_, &want), 0);
    EXPECT_EQ(std::memcmp(&oid, &want, sizeof oid), 0);
    rolemap_effective_acl_free_info(&e);
    // The table of the rolemap messages.
    const imsg_msg_table_t *t = _rolemap_vob_msg_table_adr();
    ASSERT_NE(t, nullptr);
    // Pins the name, set number and size of the message table, so adding or removing a message
    // means changing the count here.
    EXPECT_STREQ(t->subsystem, "vob/rolemap");
    EXPECT_EQ(t->set, 79);
    EXPECT_EQ(t->count, 12);
}

// The exported calls over the same VOB: the readability checks inserted,
// and each owner warning once at a preserving replica, none elsewhere.
TEST_F(Rolemap, ExportedCallsCheckReadabilityAndWarnOncePerOwner) {
    ORVO_NEEDS_ROOT(storage_test::kRunsAsOtherUsers);
    // The exported call takes no check argument, and bob is refused just as with a 1 passed to
    // rolemap_get_info.
    EXPECT_EQ(as_bob([&] { vob_rolemap_info_t i{}; return vob_rolemap_get_info(v_, deflt_, &i); }), 1063 & 0xff);
    // 0 in the skip-check flag: the policy read is checked too.
    EXPECT_EQ(as_bob([&] { tbs_dbid_t p = 0; return vob_rolemap_get_policy(v_, deflt_, &p); }), 1063 & 0xff);
    vob_rolemap_info_t mine{};
    // This process's user has an entry in the ACL for kind 44, so the same call succeeds outside
    // the child.
    ASSERT_EQ(vob_rolemap_get_info(v_, deflt_, &mine), 0);
    EXPECT_EQ(mine.policy, policy_);
    EXPECT_EQ(vob_rolemap_free_info(&mine), 0);

    db_test::bindings owner_bound{{"admin", {special(TBS_ACL_ID_KIND_OWNER_GROUP)}}};
    const vob_rolemap_info_t change{policy_, owner_bound.map};
    // Counts occurrences where the earlier test only looks for one, because a warning printed
    // twice would pass a plain search.
    auto count = [](const std::string &err, const char *text) {
        int n = 0;
        for (size_t at = err.find(text); at != std::string::npos; at = err.find(text, at + 1)) ++n;
        return n;
    };
    // user and group are the numbers of warnings expected at a preserving replica; at any other
    // both are taken as 0.
    struct { const char *what; std::function<tbs_status_t()> f; int user, group; } cases[] = {
        {"modifying: Owner-User in the policy, Owner-Group bound",
         [&] { return vob_rolemap_warn_if_modifying_vob_acl(v_, deflt_, &change, policy_); }, 1, 1},
        {"protecting the VOB object", [&] { return vob_rolemap_warn_if_protecting_vob_acl(v_, vob_, deflt_); }, 1, 0},
        {"protecting an element", [&] { return vob_rolemap_warn_if_protecting_vob_acl(v_, elem_.element, deflt_); }, 0, 0},
    };
    for (bool on : {true, false}) {
        preserving(on);
        for (const auto &c : cases) {
            std::string err = stderr_of([&] { EXPECT_EQ(c.f(), 0) << c.what; });
            EXPECT_EQ(count(err, kOwnerUserWarning), on ? c.user : 0) << c.what << err;
            EXPECT_EQ(count(err, kOwnerGroupWarning), on ? c.group : 0) << c.what << err;
            // Stricter than the two counts: without the preserving flag nothing at all may reach
            // stderr.
            if (!on) EXPECT_EQ(err, "") << c.what;
        }
    }
}

}  // namespace

// The simple creation and modification checks, policies, rolemaps and
// setting a rolemap: root is this process, alice (not the VOB owner) runs
// in a child.  Objects are mastered here; one policy is mastered by a
// replica preserving permissions only, one by a replica preserving identities.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "lib/db/api/db1.h"
#include "lib/db/api/db1_util.h"
#include "lib/db/api/db2_obj.h"
#include "lib/db/api/db4_trtype.h"
#include "lib/db/api/db6.h"
#include "lib/db/api/db_trans.h"
#include "lib/db/tests/support/db_sec_support.h"
#include "include/credutl_sid.h"
#include "lib/ks/tests/support/storage_env.h"
#include "lib/vob/access/acc_create.h"
#include "lib/vob/access/acc_locks.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"
#include "lib/vob/names/utl_names.h"

using namespace vob_test;
using storage_test::child_out;

namespace {

// User ids for the caller column of the check rows. Root is the test process itself, so a row for
// alice needs a process that may change its user.
constexpr uid_t kRoot = 0, kAlice = 1001;

// The objects are arranged so that one condition at a time can refuse a call: mastership through
// perms_pol_ and idents_pol_, the predefined rule through wk_, locks through lock(), and identity
// or privilege through the caller.
class AccModify : public vob_fixture {
protected:
    void SetUp() override {
        open("accmodify", [&](db_handle_t *h, db_test::vob_builder &b) {
            here_ = b.object(24, "near");
            perms_ = b.object(24, "perms");
            idents_ = b.object(24, "idents");
            type_ = b.object(16, "ht");
            perms_pol_ = b.object(43, "P_perms");
            idents_pol_ = b.object(43, "P_idents");
            policy_ = b.object(43, "P1");
            policy2_ = b.object(43, "P2");
            rolemap_ = b.object(44, "RM");
            // Well-known 77, 80, 81 and 35, each of its number's kind.
            for (vob_mtype_t m : {15, 43}) wk_.push_back(b.object(m, ("wk" + std::to_string(m)).c_str()));
            // The order of wk_ matters, as it is paired by index with the numbers 77, 80, 81 and
            // 35 below. rolemap_ itself serves as number 81, so wk_[2] and rolemap_ are the same
            // object.
            wk_.push_back(rolemap_);
            wk_.push_back(b.object(16, "wk16"));
            // Policies grant root everything, through the default rolemap.
            tbs_sid_acl_id_t root{TBS_ACL_ID_KIND_USER, nullptr, nullptr, CREDUTL_SID_NOBODY};
            // Replaces the placeholder CREDUTL_SID_NOBODY before the entry is copied into the
            // lists below; after that a change to root would no longer reach them.
            credutl_str_to_sid("NT:S-1-5-21-1-2-3-500", &root.sid);
            // One list for each kind the policies govern, 43 and 44. Root is the only identity
            // named, so alice gets nothing from them.
            db_test::acl_list acls{{43, {{root, 0xfffff}}}, {44, {{root, 0xfffff}}}};
            for (tbs_dbid_t p : {policy_, policy2_, perms_pol_, idents_pol_}) db_test::set_policy(h, p, acls);
            db_test::bindings none{};
            // The rolemap leads to policy_ with no role bound, so the entries that name root
            // directly are the only source of rights.
            db_test::set_rolemap(h, rolemap_, policy_, none);
            ASSERT_EQ(db_start_trans(h, 2, 1), 0);
            ASSERT_EQ(db_set_wk_obj(h, 21, here_), 0);
            const vob_wkobj_t numbers[] = {77, 80, 81, 35};
            // Index i ties the two lists together: wk_[0] becomes 77, wk_[1] 80, wk_[2] 81 and
            // wk_[3] 35.
            for (size_t i = 0; i < wk_.size(); ++i) ASSERT_EQ(db_set_wk_obj(h, numbers[i], wk_[i]), 0);
            // Objects mastered by the local replica. rolemap_ comes in twice, here and again
            // through wk_, which only sets the same master a second time. The two policies left
            // out get their foreign masters just below.
            std::vector<tbs_dbid_t> mine = {type_, policy_, policy2_, rolemap_};
            mine.insert(mine.end(), wk_.begin(), wk_.end());
            for (tbs_dbid_t o : mine) ASSERT_EQ(db_obj_set_master(h, o, here_), 0);
            ASSERT_EQ(db_obj_set_master(h, perms_pol_, perms_), 0);
            ASSERT_EQ(db_obj_set_master(h, idents_pol_, idents_), 0);
            // perms_ and idents_ differ in one flag, and SetRolemapMastershipByPreserveMode relies
            // on exactly that difference. The well-known objects get 0x1, as the predefined rule
            // needs the mark besides the number.
            std::vector<std::pair<tbs_dbid_t, uint32_t>> flagged = {{perms_, 0x10000u}, {idents_, 0x100u}};
            for (tbs_dbid_t o : wk_) flagged.push_back({o, 0x1u});
            for (auto [replica, flag] : flagged) {
                vob_object_flags_t flags = 0;
                vob_mtype_t m = 0;
                tbs_dbid_t type = 0;
                tbs_oid_t oid{};
                ASSERT_EQ(db_obj_get_info(h, replica, &flags, &m, &type, &oid), 0);
                // The new bit is added to the flags just read, so whatever creation had set stays.
                ASSERT_EQ(db_obj_set_info(h, replica, flags | flag), 0);
            }
            ASSERT_EQ(db_get_wk_obj(h, 1, &vob_), 0);
        });
        // The VOB gets an owner that is neither root nor alice, so a pass for one of them cannot
        // come from owning the VOB.
        own_locally(v_, "NT:S-1-5-21-10-20-30-1999");
        v_->feature_level = 5;
    }
    void lock(tbs_dbid_t obj) { lock_obj(v_, obj); }
    // Looks in the set that the latest check left behind, so it must be called before another
    // check runs. With an empty set, s and s + n are equal and the answer is false.
    static bool in_lock_set(tbs_dbid_t d) {
        int n = 0;
        const tbs_dbid_t *s = acc__lock_set(&n);
        return std::find(s, s + n, d) != s + n;
    }
    tbs_dbid_t here_ = 0, perms_ = 0, idents_ = 0, type_ = 0, perms_pol_ = 0, idents_pol_ = 0,
               policy_ = 0, policy2_ = 0, rolemap_ = 0, vob_ = 0;
    std::vector<tbs_dbid_t> wk_;
    test_clock clock_;
    call_hook hook_;
};

// The VOB object is locked for all rows, so a result of 0 or 1001 means that the lock was not what
// decided. Locks hold for root too, which gets 1040 wherever they are tested.
TEST_F(AccModify, SimpleChecksOnALockedVob) {
    ORVO_NEEDS_ROOT(storage_test::kRunsAsOtherUsers);
    lock(vob_);
    lock(type_);
    // Each row holds a label, the caller, the call, the wanted status and the texts its output
    // must contain. Kind 38 yields 0 for root and 1001 for alice on the same locked VOB, while 70
    // and 0 give root 1040. An unknown kind gives 1072.
    const std::vector<check_row> rows = {
        // rmvob tests no lock: identity alone decides.
        {"rmvob by root", kRoot, [&] { return acc_check_simple(38, v_); }, 0, {}},
        {"rmvob by alice", kAlice, [&] { return acc_check_simple(38, v_); }, 1001, {}},
        {"reconstruct, locked", kRoot, [&] { return acc_check_simple(70, v_); }, 1040, {}},
        {"kind 0, locked", kRoot, [&] { return acc_check_simple(0, v_); }, 1040, {}},
        {"bad kind", kRoot, [&] { return acc_check_simple(5, v_); }, 1072, {}},
        {"mkstate, locked VOB", kAlice, [&] { return acc_check_simple_create(59, v_, 0); }, 1040, {}},
        {"mkpool, bad kind", kRoot, [&] { return acc_check_simple_create(5, v_, 0); }, 1072, {}},
    };
    run_check_rows(rows);
    take_error_log();
}

// Here the VOB object stays unlocked and only type_ is locked. Together with the test above this
// separates the two locks: kind 59 gave alice 1040 there and gives 0 here.
TEST_F(AccModify, CreationTestsTheVobLockAndIdentity) {
    ORVO_NEEDS_ROOT(storage_test::kRunsAsOtherUsers);
    lock(type_);
    // Kind 28 adds the identity test that 59 lacks, so alice is refused and root is not. The last
    // row passes type_ as the third argument where the others pass 0, and its lock then stops even
    // root.
    const std::vector<check_row> rows = {
        // mkstate: only the VOB object's lock, no identity.
        {"mkstate by alice", kAlice, [&] { return acc_check_simple_create(59, v_, 0); }, 0, {}},
        {"mkpool by alice", kAlice, [&] { return acc_check_simple_create(28, v_, 0); }, 1001, {}},
        {"mkpool by root", kRoot, [&] { return acc_check_simple_create(28, v_, 0); }, 0, {}},
        {"mkdo without group", kAlice, [&] { return acc_check_do_create(34, v_, nullptr); }, 0, {}},
        {"mkrole through a locked type", kRoot, [&] { return acc_check_simple_create(60, v_, type_); }, 1040, {}},
    };
    run_check_rows(rows);
    take_error_log();
}

// The last argument 1 waives the identity test. What remains depends on the kind: 35 still asks
// for privilege, 83 does not, and both stay subject to mastership, the predefined rule and locks.
TEST_F(AccModify, SimpleModifyIdentityExemptAndPredefined) {
    ORVO_NEEDS_ROOT(storage_test::kRunsAsOtherUsers);
    // Mastership and the predefined rule both refuse with 1001, so the row for number 35 also asks
    // for this text to prove which of them it was.
    const std::string predefined = acc_text(30, acc__op_text(83), utl_mtype_to_str(16));
    // perms_pol_ is mastered by perms_: the plain call refuses it, and the variant with one more
    // argument set to 1 lets it through.
    const std::vector<check_row> rows = {
        // modtype is a modifying kind: exempt from identity, privilege decides.
        {"modtype exempt, alice", kAlice, [&] { return acc_check_simple_modify(35, v_, type_, 1); }, 1051, {}},
        {"modtype exempt, root", kRoot, [&] { return acc_check_simple_modify(35, v_, type_, 1); }, 0, {}},
        // rmuser is not: neither identity nor privilege is tested.
        {"rmuser exempt, alice", kAlice, [&] { return acc_check_simple_modify(83, v_, type_, 1); }, 0, {}},
        {"rmuser on 77", kAlice, [&] { return acc_check_simple_modify(83, v_, wk_[0], 1); }, 0, {}},
        {"rmuser on 80", kAlice, [&] { return acc_check_simple_modify(83, v_, wk_[1], 1); }, 0, {}},
        {"rmuser on 81", kAlice, [&] { return acc_check_simple_modify(83, v_, wk_[2], 1); }, 0, {}},
        {"rmuser on 35", kRoot, [&] { return acc_check_simple_modify(83, v_, wk_[3], 1); }, 1001, {predefined}},
        {"rmuser mastered elsewhere", kRoot, [&] { return acc_check_simple_modify(83, v_, perms_pol_, 1); }, 1001, {}},
        {"rmuser, mastership exempt", kRoot,
         [&] { return acc_check_simple_modify_perm_opt_master_opt(83, v_, perms_pol_, 1, 1); }, 0, {}},
        // Waived: counts as identity-tested, so no privilege fallback.
        {"modtype waived, alice", kAlice, [&] { return acc_check_simple_modify_no_root(35, v_, type_, 1, 1); }, 0, {}},
        {"bad kind", kRoot, [&] { return acc_check_simple_modify(5, v_, type_, 0); }, 1072, {}},
    };
    run_check_rows(rows);
    // Locked only after the rows, which need type_ unlocked. The call that passed for alice now
    // gives 1040 even to root, so the waived identity test does not waive the lock.
    lock(type_);
    stderr_of([&] { EXPECT_EQ(acc_check_simple_modify(83, v_, type_, 1), 1040); });
    take_error_log();
}

// With the identity test exempt a modifying kind lets only the VOB owner
// (bob here) or a privileged caller through; a kind that is not modifying
// lets anyone through.
TEST_F(AccModify, IdentityExemptModifyingKindsPassTheVobOwner) {
    ORVO_NEEDS_ROOT(storage_test::kRunsAsOtherUsers);
    constexpr uid_t kBob = 1002;
    // Makes bob the owner in place of the one set by SetUp. Bob and alice are both ordinary users,
    // so ownership is what separates 0 from 1051 in the first two rows.
    own_locally(v_, "NT:S-1-5-21-1-2-3-1002");
    v_->feature_level = 5;
    const std::vector<check_row> rows = {
        {"modtype exempt, the VOB owner", kBob, [&] { return acc_check_simple_modify(35, v_, type_, 1); }, 0, {}},
        {"modtype exempt, alice", kAlice, [&] { return acc_check_simple_modify(35, v_, type_, 1); }, 1051, {}},
        {"modtype exempt, root", kRoot, [&] { return acc_check_simple_modify(35, v_, type_, 1); }, 0, {}},
        {"rmuser exempt, alice", kAlice, [&] { return acc_check_simple_modify(83, v_, type_, 1); }, 0, {}, true},
    };
    run_check_rows(rows);
    take_error_log();
}

// The fifth argument is the new policy and the sixth the current one. Several calls drop the
// status because only the lock set they leave behind is of interest.
TEST_F(AccModify, ModifyRolemapLocksPoliciesOnlyWhenChanged) {
    // New and current policy are equal, so nothing about the policy changes and its lock does not
    // count. The rolemap's own lock is always part of the set.
    stderr_of([&] { (void)acc_check_modify_rolemap(131, v_, 0, rolemap_, policy_, policy_, 1, 0); });
    EXPECT_FALSE(in_lock_set(policy_));
    EXPECT_TRUE(in_lock_set(rolemap_));
    stderr_of([&] { (void)acc_check_modify_rolemap(131, v_, 0, rolemap_, policy2_, policy_, 1, 0); });
    // A change takes rights away under one policy and grants them under the other, so both the old
    // and the new policy must be in the set.
    EXPECT_TRUE(in_lock_set(policy_));
    EXPECT_TRUE(in_lock_set(policy2_));
    // A new policy mastered elsewhere is refused before the locks.
    stderr_of([&] { EXPECT_EQ(acc_check_modify_rolemap(131, v_, 0, rolemap_, perms_pol_, policy_, 1, 0), 1001); });
    // Operation 131 needs a new policy and answers 1072 without one. Operation 126, used next,
    // accepts 0 there and gets as far as the locks.
    stderr_of([&] { EXPECT_EQ(acc_check_modify_rolemap(131, v_, 0, rolemap_, 0, policy_, 1, 0), 1072); });
    // Comes after the calls above because a locked policy_ could change what they return; from
    // here on it explains each 1040.
    lock(policy_);
    stderr_of([&] { EXPECT_EQ(acc_check_modify_rolemap(126, v_, 0, rolemap_, 0, policy_, 1, 0), 1040); });
    stderr_of([&] { EXPECT_EQ(acc_check_modify_policy(130, v_, policy_, 1, 1), 1040); });
    // policy_ is still locked, yet the answer is 1072 and not 1040: an operation this check does
    // not handle is rejected before any lock is looked at.
    stderr_of([&] { EXPECT_EQ(acc_check_modify_policy(131, v_, policy_, 1, 1), 1072); });
    stderr_of([&] { EXPECT_EQ(acc_check_modify_type(130, v_, type_, 0, 1), 1072); });
    take_error_log();
}

TEST_F(AccModify, SetRolemapMastershipByPreserveMode) {
    ORVO_NEEDS_ROOT(storage_test::kCallerIsRoot);
    struct Case {
        const char *what;
        tbs_dbid_t obj;
        int rule;
        bool refused;
    };
    // The second and third rows differ only in how the foreign master replica is flagged, and the
    // third and fourth only in the rule argument. A refusal therefore needs all of it: a foreign
    // master, one that preserves identities, and the rule switched on.
    const Case cases[] = {
        {"mastered here", policy_, 1, false},
        {"other master preserving permissions", perms_pol_, 1, false},
        {"other master preserving identities", idents_pol_, 1, true},
        {"rule off", idents_pol_, 0, false},
    };
    // Raised from the 5 set in SetUp, for this test's handle only.
    v_->feature_level = 8;
    for (const Case &c : cases) {
        // Starts at -1, which is neither granted nor denied, so the expected 1 must have been
        // written by the check itself.
        int granted = -1;
        tbs_status_t st = 0;
        std::string err = stderr_of([&] { st = acc_check_set_rolemap(v_, c.obj, 43, rolemap_, c.rule, &granted); });
        if (c.refused) {
            EXPECT_EQ(st, 1001) << c.what << err;
        } else {
            // The streamed operands are evaluated only when the expectation fails, so on success
            // the error log is not emptied here.
            EXPECT_EQ(st, 0) << c.what << err << take_error_log();
            EXPECT_EQ(granted, 1) << c.what << take_error_log();
        }
    }
    int granted = -1;
    // policy_ with this rule passed in the first row, so the missing rolemap alone causes the
    // 1072.
    stderr_of([&] { EXPECT_EQ(acc_check_set_rolemap(v_, policy_, 43, 0, 1, &granted), 1072); });
    take_error_log();
}

}  // namespace

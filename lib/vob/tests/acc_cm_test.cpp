// Change-management checks with real callers: alice runs in a child, root
// is this process.  Bob owns the first activity, alice the second; one
// activity is locked, one is mastered by another replica; well-known
// object 60 is set; the VOB is at feature level 8.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "include/credutl_sid.h"
#include "lib/db/api/db1.h"
#include "lib/db/api/db1_util.h"
#include "lib/db/api/db2_obj.h"
#include "lib/db/api/db3_attr.h"
#include "lib/db/api/db4_trtype.h"
#include "lib/db/api/db5_info.h"
#include "lib/db/api/db_trans.h"
#include "lib/ks/tests/support/storage_env.h"
#include "lib/vob/access/acc_cm.h"
#include "lib/vob/handle/map_modes.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"

using namespace vob_test;
using storage_test::child_out;

namespace {

// Uids of the callers, root being the test process itself. The 1001 here is alice's uid; the 1001
// in the row tables below is a status, so changing one must not touch the other.
constexpr uid_t kRoot = 0, kAlice = 1001;
constexpr const char *kAliceSid = "NT:S-1-5-21-10-20-30-1001", *kBobSid = "NT:S-1-5-21-1-2-3-1002",
                     *kStaffSid = "NT:S-1-5-21-10-20-30-1100";

// SetUp gives each object one property that can refuse a check: an owner, a lock or a foreign
// master. A row that names an object therefore tests one rule, and tables compare calls that
// differ in a single argument. Giving an object a second such property would blur which test
// refused.
class AccCm : public vob_fixture {
protected:
    void SetUp() override {
        open("acccm", [&](db_handle_t *h, db_test::vob_builder &b) {
            here_ = b.object(24, "near");
            far_ = b.object(24, "far");
            bobs_ = b.object(38, "bobs");
            alices_ = b.object(38, "alices");
            locked_ = b.object(38, "locked");
            remote_ = b.object(38, "remote");
            comp_ = b.object(35, "comp");
            stream_ = b.object(39, "stream");
            wk60_ = b.object(32, "wk60");
            // At feature level 8 the database shows these kinds as themselves.
            tbs_dbid_t fl_type = b.object(15, "FeatureLevel");
            ASSERT_EQ(db_start_trans(h, 2, 1), 0);
            ASSERT_EQ(db_attr_type_set_info(h, fl_type, 1, 0), 0);
            ASSERT_EQ(db_ob_raise_feature_level(h, 8), 0);
            // Well-known object 21 is set to here_, and an object counts as mastered in this
            // replica when its master is that same object. Everything in the loop below gets
            // here_, so mastership cannot be what refuses it.
            ASSERT_EQ(db_set_wk_obj(h, 21, here_), 0);
            ASSERT_EQ(db_set_wk_obj(h, 60, wk60_), 0);
            for (tbs_dbid_t o : {bobs_, alices_, locked_, comp_, stream_, wk60_})
                ASSERT_EQ(db_obj_set_master(h, o, here_), 0);
            // The one object with a foreign master. It has bob as owner and no lock, so a 1001
            // that root gets on it comes from mastership.
            ASSERT_EQ(db_obj_set_master(h, remote_, far_), 0);
            // The stream and object 60 get no owner in this loop, so rows that use them cannot be
            // read as ownership tests. bobs_ and alices_ differ in owner alone: both have staff as
            // group and mode 0644.
            for (auto [o, owner] : {std::pair{bobs_, kBobSid}, std::pair{alices_, kAliceSid},
                                    std::pair{locked_, kBobSid}, std::pair{remote_, kBobSid},
                                    std::pair{comp_, kBobSid}}) {
                tbs_fstat_db_t f{};
                f.words[0] = 1;
                f.words[1] = 0644;
                credutl_str_to_sid(owner, &f.owner);
                credutl_str_to_sid(kStaffSid, &f.group);
                ASSERT_EQ(db_obj_set_fstat_db(h, o, &f), 0);
            }
            // The lock names no exempted users: the list is null and its count 0. Root rows on
            // locked_ therefore expect 1040 as well.
            vob_lock_info_t lock{0, nullptr, 0};
            ASSERT_EQ(db_obj_set_lock(h, locked_, &lock, 0), 0);
            // The VOB object's id is kept because one test locks it later; it stays unlocked here,
            // since its lock would refuse nearly all the rows that expect 0.
            ASSERT_EQ(db_get_wk_obj(h, 1, &vob_), 0);
        });
        // The VOB's owner is an account that is neither alice nor bob. When alice passes an
        // identity test, it is thus the object's owner that let her through, not ownership of the
        // VOB.
        own_locally(v_, "NT:S-1-5-21-10-20-30-1999");
    }
    tbs_dbid_t here_ = 0, far_ = 0, bobs_ = 0, alices_ = 0, locked_ = 0, remote_ = 0, comp_ = 0,
               stream_ = 0, wk60_ = 0, vob_ = 0;
    test_clock clock_;
    call_hook hook_;
};

TEST_F(AccCm, FamilyChecksAndActivities) {
    ORVO_NEEDS_ROOT(storage_test::kRunsAsOtherUsers);
    // The rows work in pairs. Removing kind 38 gives alice 1001 on bob's object and 0 on her own,
    // so removal tests the owner; modifying bob's object gives her 0, so modification does not,
    // while the locked one still refuses root with 1040. Privilege does not replace mastership
    // either: root gets 1001 on remote_.
    const std::vector<check_row> rows = {
        {"mk kind 34", kRoot, [&] { return acc_check_mk_tqx_vob_obj(v_, 34); }, 1001, {}, true},
        {"rm kind 42", kRoot, [&] { return acc_check_rm_tqx_vob_obj(v_, bobs_, 42); }, 1001, {}, true},
        {"mkactivity kind", kAlice, [&] { return acc_check_mk_tqx_vob_obj(v_, 38); }, 0, {}, true},
        {"rm bob's by alice", kAlice, [&] { return acc_check_rm_tqx_vob_obj(v_, bobs_, 38); }, 1001, {}},
        {"rm alice's by alice", kAlice, [&] { return acc_check_rm_tqx_vob_obj(v_, alices_, 38); }, 0, {}, true},
        {"rm remote", kRoot, [&] { return acc_check_rm_tqx_vob_obj(v_, remote_, 38); }, 1001, {}},
        {"mod locked", kRoot, [&] { return acc_check_mod_tqx_vob_obj(v_, locked_, 38); }, 1040, {}},
        {"mod bob's by alice", kAlice, [&] { return acc_check_mod_tqx_vob_obj(v_, bobs_, 38); }, 0, {}, true},
        // Outside type-2 VOBs removing an activity tests no identity.
        {"rmactivity bob's by alice", kAlice, [&] { return acc_check_rmactivity(v_, bobs_); }, 0, {}, true},
        {"rmactivity locked", kAlice, [&] { return acc_check_rmactivity(v_, locked_); }, 1040, {}},
        {"rmcheckpoint bob's by alice", kAlice, [&] { return acc_check_rmcheckpoint(v_, bobs_); }, 0, {}, true},
        {"moduser bob's by alice", kAlice, [&] { return acc_check_moduser(v_, bobs_, 0, 1); }, 1001, {}},
        {"moduser with remote second", kRoot, [&] { return acc_check_moduser(v_, bobs_, remote_, 0); }, 1001, {}},
        {"setstream bad kind", kRoot, [&] { return acc_check_setstream(97, v_); }, 1072, {}},
        {"setactivity bad kind", kRoot, [&] { return acc_check_setactivity(97, v_, bobs_); }, 1072, {}},
        {"setactivity none, locked object", kRoot, [&] { return acc_check_setactivity(112, v_, locked_); }, 0, {}, true},
        {"setactivity locked", kRoot, [&] { return acc_check_setactivity(95, v_, locked_); }, 1040, {}},
        {"chstream", kAlice, [&] { return acc_check_chstream(v_, stream_); }, 0, {}, true},
    };
    run_check_rows(rows);
    // The VOB type changes after the first table because that table expects the opposite answer:
    // rmactivity and rmcheckpoint on bob's object give alice 0 there and 1001 from here on. Her
    // own activity still passes, so it is the owner that decides in type 2.
    ASSERT_EQ(map_set_vob_type(v_, 2), 0);
    const std::vector<check_row> type2 = {
        {"rmactivity bob's, type 2", kAlice, [&] { return acc_check_rmactivity(v_, bobs_); }, 1001, {}},
        {"rmactivity alice's, type 2", kAlice, [&] { return acc_check_rmactivity(v_, alices_); }, 0, {}, true},
        {"rmcheckpoint bob's, type 2", kAlice, [&] { return acc_check_rmcheckpoint(v_, bobs_); }, 1001, {}},
    };
    run_check_rows(type2);
    take_error_log();
}

TEST_F(AccCm, SetworkTestsItemsMastershipAndLocksByKind) {
    const tbs_dbid_t locked[] = {locked_}, remote[] = {remote_};
    // The same locked item is passed with two kinds: 78 answers 0 and 68 answers 1040, so the kind
    // selects whether item locks count. The remote item is refused under 78 on the stream, yet
    // passes under 68 when the target is object 60.
    const std::vector<check_row> rows = {
        // unsetwork: the items' mastership, not their locks.
        {"78, locked item", kRoot, [&] { return acc_check_setwork(78, v_, stream_, locked, 1); }, 0, {}, true},
        {"68, locked item", kRoot, [&] { return acc_check_setwork(68, v_, stream_, locked, 1); }, 1040, {}},
        {"78, remote item", kRoot, [&] { return acc_check_setwork(78, v_, stream_, remote, 1); }, 1001, {}},
        // Well-known object 60: the VOB lock alone.
        {"on 60, remote item", kRoot, [&] { return acc_check_setwork(68, v_, wk60_, remote, 1); }, 0, {}, true},
        {"bad kind", kRoot, [&] { return acc_check_setwork(69, v_, stream_, locked, 1); }, 1072, {}},
    };
    run_check_rows(rows);
    // Locked after the table, because its rows need an unlocked VOB. The next call repeats the row
    // "on 60, remote item", which gave 0, and now gets 1040: the lock is what that target still
    // tests.
    lock_obj(v_, vob_);
    stderr_of([&] { EXPECT_EQ(acc_check_setwork(68, v_, wk60_, remote, 1), 1040); });
    stderr_of([&] { EXPECT_EQ(acc_check_setstream(116, v_), 1040); });
    take_error_log();
}

TEST_F(AccCm, SummedPermissionOverAList) {
    ORVO_NEEDS_ROOT(storage_test::kRunsAsOtherUsers);
    const std::vector<tbs_dbid_t> owned_second = {bobs_, alices_}, locked_second = {bobs_, locked_},
                                  with_comp = {alices_, comp_}, comp_first = {comp_, alices_},
                                  only_zero = {0, 0}, bobs_only = {bobs_}, skip = {0, alices_};
    // Builds a check that runs later, after sum has returned. The list is captured by value, so
    // the pointer and the count passed to the check come from the closure's own copy.
    auto sum = [&](const std::vector<tbs_dbid_t> &l) {
        return [&, l] { return acc_check_sum_permission(v_, int(l.size()), l.data()); };
    };
    // Order within a list matters. {bobs_, alices_} gives 0, so a refusal of the first entry does
    // not end the walk; {comp_, alices_} gives 1001, so a component does, although alice's own
    // object follows. With {bobs_, locked_} the lock's 1040 replaces the earlier 1001. Zero
    // entries are passed over, and a list with nothing to test is refused with 1001.
    const std::vector<check_row> rows = {
        {"owning the second", kAlice, sum(owned_second), 0, {}, true},
        {"a locked second after a refused first", kAlice, sum(locked_second), 1040, {}},
        {"first passes before the component", kAlice, sum(with_comp), 0, {}, true},
        {"a component", kAlice, sum(comp_first), 1001, {}, true},
        {"only zero entries", kAlice, sum(only_zero), 1001, {}, true},
        {"zero skipped", kAlice, sum(skip), 0, {}, true},
        {"refused, printed for the last", kAlice, sum(bobs_only), 1001, {}},
        {"count 0", kAlice, [&] { return acc_check_sum_permission(v_, 0, owned_second.data()); }, 1001, {}, true},
    };
    run_check_rows(rows);
    // Runs the refused single-entry list again to look at its stderr: the refusal has to be
    // printed as well as returned.
    child_out printed = check_as(kAlice, sum(bobs_only));
    EXPECT_NE(printed.err, "");
    take_error_log();
}

TEST_F(AccCm, UsersAndCheckpoints) {
    // The count decides how far the array is read. With 2 the check reaches remote_ and answers
    // 1001; with 1 it sees just alices_, mastered here and unlocked, and answers 0. No call in
    // this test runs as another user, so it has no root requirement.
    const acc_user_entry_t users[] = {{alices_}, {remote_}}, locked[] = {{locked_}};
    stderr_of([&] { EXPECT_EQ(acc_check_mkuser(v_, users, 2), 1001); });
    stderr_of([&] { EXPECT_EQ(acc_check_mkuser(v_, locked, 1), 1040); });
    EXPECT_EQ(acc_check_mkuser(v_, users, 1), 0);
    EXPECT_EQ(acc_check_mkcheckpoint(v_), 0);
    stderr_of([&] { EXPECT_EQ(acc_check_modcheckpoint(v_, remote_), 1001); });
    stderr_of([&] { EXPECT_EQ(acc_check_modbaseline(v_, locked_), 1040); });
    EXPECT_EQ(acc_check_modactivity(v_, alices_), 0);
    take_error_log();
}

}  // namespace

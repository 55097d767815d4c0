// Lock checks on real databases: the lock set of each kind, one database
// test for an unlocked set, the reports of each lock form, exempt users,
// recovery, obsolete locks, container fixing, collect mode, and a locked
// global definition in a second (administrative) VOB tested across a half
// commit.  The stranger runs in a child with the test host's accounts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/db/api/db1.h"
#include "lib/db/api/db1_util.h"
#include "lib/db/api/db2_ver.h"
#include "lib/db/api/db4_trtype.h"
#include "lib/db/api/db_trans.h"
#include "lib/ks/tests/support/storage_env.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/names/vob_hook.h"
#include "lib/vob/access/acc_locks.h"
#include "lib/vob/model/branch.h"
#include "lib/vob/handle/map_modes.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"
#include "lib/vob/names/utl_names.h"
#include "lib/vob/handle/map_hooks.h"
#include "lib/vob/names/vob_ops.h"

using namespace vob_test;
using storage_test::as;
using storage_test::run_as;

namespace {

using gtype_sig = tbs_status_t(vobinfo_t *, tbs_dbid_t, vobinfo_t **, tbs_dbid_t *);

constexpr uid_t kAlice = 1001, kStranger = 1002;
constexpr vob_op_t kCheckout = 10, kChmaster = 49, kProtect = 30;

bool has(const std::string &err, const std::string &text) { return err.find(text) != std::string::npos; }

// Sets (users: exempt names) or removes the lock of obj in h's database.
void set_lock(db_handle_t *h, tbs_dbid_t obj, bool on, std::vector<const char *> users = {},
              bool obsolete = false) {
    vob_lock_info_t old{};
    int32_t flags = 0;
    if (db_obj_get_lock_info(h, obj, &old, &flags) == 0) {
        db_free_lock_info(h, &old);
        ASSERT_EQ(db_obj_delete_lock(h, obj), 0);
    }
    if (!on) return;
    // The lock borrows the caller's name array, which has to live until db_obj_set_lock returns.
    // With no users the count is 0 and nobody is exempt.
    vob_lock_info_t lock{static_cast<int32_t>(users.size()), const_cast<char **>(users.data()), 0};
    ASSERT_EQ(db_obj_set_lock(h, obj, &lock, obsolete ? 0x2 : 0), 0);
}

// The fixture has one VOB with a version on a side branch, plus a second VOB holding only a label
// type GL. Tests place locks through edit, which commits them, and then run check in this process
// or in a child. The lock set is state outside the handle, so a test that reads it directly clears
// it first.
class AccLocks : public vob_fixture {
protected:
    void SetUp() override {
        open("acclocks", [&](db_handle_t *h, db_test::vob_builder &b) {
            here_ = b.object(24, "here");
            dev_ = b.branch_type("dev");
            pool_ = b.object(12, "pool");
            local_ = b.label_type("GL");
            plain_ = b.label_type("PLAIN");
            // A typed file element with a main branch and versions 0 and 1.
            eltype_ = b.object(13, "text");
            tbs_dbid_t main_type = b.branch_type("trunk");
            e_.element = b.object(5, nullptr, eltype_);
            e_.main = b.object(11, nullptr, main_type);
            ASSERT_EQ(db_start_trans(h, 2, 1), 0);
            ASSERT_EQ(db_elem_sprout_main_branch(h, e_.element, e_.main), 0);
            for (int i = 0; i < 2; ++i) e_.versions.push_back(b.append(e_.main));
            // The dev branch grows from version 1 and ver_ is its first appended version. So
            // ver_'s lock set names branch_ and dev_, but not the main branch or its type.
            branch_ = b.sprout(e_.versions[1], dev_);
            ver_ = b.append(branch_);
            ASSERT_EQ(db_set_wk_obj(h, 21, here_), 0);
            ASSERT_EQ(db_get_wk_obj(h, 1, &vob_), 0);
        });
        admin_s_ = make_storage("accadmin");
        edit_db(admin_s_, [&](db_handle_t *, db_test::vob_builder &b) { gl_ = b.label_type("GL"); },
                0x5000);
        admin_ = register_storage(admin_s_);
        ASSERT_NE(admin_, nullptr);
        take_error_log();
    }
    void TearDown() override {
        vob_double<gtype_sig>("type_find_gtype") = nullptr;
        map_set_fix_cntr_ign_locks(v_, 0);
        if (admin_) EXPECT_EQ(map_db_close_vob(&admin_), 0);
        vob_fixture::TearDown();
    }
    // Changes v's database in a transaction of its own.
    template <class F>
    void edit(vobinfo_t *v, F &&f) {
        db_handle_t *h = nullptr;
        ASSERT_EQ(map_db_start_trans(v, 1, 2, &h), 0);
        // An ASSERT that fails inside f returns from f alone, so the transaction is still ended.
        // Ending it here is what lets a later check, also one in a child, see the new lock.
        f(h);
        ASSERT_EQ(map_db_end_trans(v, &h), 0);
    }
    void lock(tbs_dbid_t obj, bool on, std::vector<const char *> users = {}, bool obsolete = false) {
        edit(v_, [&](db_handle_t *h) { set_lock(h, obj, on, users, obsolete); });
    }
    // The lock set of objs (with pools), tested for op with this process's credentials.
    tbs_status_t check(vob_op_t op, std::vector<tbs_dbid_t> objs) {
        return acc_check_referenced_objs(v_, op, static_cast<int>(objs.size()), objs.data());
    }
    std::vector<tbs_dbid_t> lock_set() {
        int n = 0;
        const tbs_dbid_t *s = acc__lock_set(&n);
        // Copied out, so the result outlives the next clear or add.
        return std::vector<tbs_dbid_t>(s, s + n);
    }
    tbs_dbid_t here_ = 0, dev_ = 0, pool_ = 0, local_ = 0, plain_ = 0, branch_ = 0, ver_ = 0,
               vob_ = 0, eltype_ = 0, gl_ = 0;
    db_test::vob_builder::element_t e_;
    storage admin_s_;
    vobinfo_t *admin_ = nullptr;
    test_clock clock_;
    call_hook hook_;
};

TEST_F(AccLocks, LockSetOfEachKindInOrder) {
    set_pools(v_, e_.element, pool_);
    struct Case { const char *what; tbs_dbid_t obj; int pool; std::vector<tbs_dbid_t> want; };
    // The order matters, since collect mode reports in it. A version puts the branch type before
    // the element, a branch puts it after; the pool, when asked for, comes just before the version
    // itself.
    const Case cases[] = {
        {"version", ver_, 0, {vob_, eltype_, dev_, e_.element, branch_, ver_}},
        {"version with its pool", ver_, 1, {vob_, eltype_, dev_, e_.element, branch_, pool_, ver_}},
        {"branch", branch_, 0, {vob_, eltype_, e_.element, dev_, branch_}},
        {"element", e_.element, 1, {vob_, eltype_, pool_, e_.element}},
        {"replica without a type: not itself", here_, 1, {vob_}},
        {"label type", plain_, 1, {vob_, plain_}},
        {"none", 0, 1, {vob_}},
    };
    for (const Case &c : cases) {
        // Adding accumulates, so without the clear a case would also show the objects of the one
        // before it.
        acc__lock_set_clear();
        ASSERT_EQ(acc_lock_set_add_obj(v_, c.obj, c.pool), 0) << c.what;
        EXPECT_EQ(lock_set(), c.want) << c.what;
    }
    // Duplicates are not added again.
    acc__lock_set_clear();
    ASSERT_EQ(acc_lock_set_add_obj(v_, ver_, 0), 0);
    // All five objects of the branch are already among the version's six, so nothing is added. The
    // first order stays: dev_ remains before the element, though the branch alone would list it
    // after.
    ASSERT_EQ(acc_lock_set_add_obj(v_, branch_, 0), 0);
    EXPECT_EQ(lock_set(), (std::vector<tbs_dbid_t>{vob_, eltype_, dev_, e_.element, branch_, ver_}));
}

TEST_F(AccLocks, UnlockedSetIsOneDatabaseTest) {
    // Drops the calls counted during SetUp.
    hook_.reset();
    std::string err = stderr_of([&] { EXPECT_EQ(check(kCheckout, {ver_}), 0); });
    EXPECT_EQ(err, "");
    EXPECT_EQ(hook_.count("db_obj_check_locks"), 1);
    EXPECT_EQ(hook_.count("db_obj_get_lock_info"), 0);
    // One lookup for each member of the version's set: VOB, element type, branch type, element,
    // branch and version. The lock details are not read, because the single test already said that
    // nothing is locked.
    EXPECT_EQ(hook_.count("type_find_gtype"), 6);
    EXPECT_EQ(v_->tr_lvl, 0);
}

TEST_F(AccLocks, StrangerIsRefusedByEachLockForm) {
    ORVO_NEEDS_ROOT(storage_test::kRunsAsOtherUsers);
    const std::string co = utl_op_to_long_str(kCheckout);
    char pname[1024];
    ASSERT_EQ(branch_get_pname(v_, branch_, sizeof pname, pname), 0);
    struct Case { const char *what; tbs_dbid_t obj; bool obsolete; std::string want; };
    // Messages 8 and 10 are for elements and carry no name; 9 and 11 are for other objects and do.
    // The second of each pair is for an obsolete lock. Each locked object is in ver_'s lock set,
    // so checking ver_ meets it.
    const Case cases[] = {
        {"file element", e_.element, false, acc_text(8, utl_mtype_to_str(5), co.c_str())},
        {"branch", branch_, false, acc_text(9, utl_mtype_to_str(11), pname, co.c_str())},
        {"obsolete branch", branch_, true, acc_text(11, utl_mtype_to_str(11), pname, co.c_str())},
        {"obsolete element", e_.element, true, acc_text(10, utl_mtype_to_str(5), co.c_str())},
        {"VOB", vob_, false, acc_text(9, utl_mtype_to_str(1), map_get_any_vob_name(v_), co.c_str())},
    };
    for (const Case &c : cases) {
        lock(c.obj, true, {}, c.obsolete);
        auto r = run_as(as::user_overriding_dac, kStranger, [&] {
            tbs_status_t st = check(kCheckout, {ver_});
            return st == 1040 ? 0 : 1;
        });
        EXPECT_EQ(r.code, 0) << c.what << r.err;
        EXPECT_TRUE(has(r.err, c.want)) << c.what << ": " << r.err;
        // Removed before the next case, so that each report comes from one lock.
        lock(c.obj, false);
    }
    // The expected texts above come from the same acc_text as the code under test, so a changed
    // wording would go unnoticed; this line pins it literally.
    EXPECT_EQ(acc_text(8, "file element", "checkout"), "Lock on file element prevents operation \"checkout\".\n");
}

TEST_F(AccLocks, ExemptUsersPassAndAreListed) {
    ORVO_NEEDS_ROOT(storage_test::kRunsAsOtherUsers);
    lock(branch_, true, {"alice", "carol"});
    // A stranger is refused and told who is exempt.
    auto r = run_as(as::user_overriding_dac, kStranger, [&] { return check(kCheckout, {ver_}) == 1040 ? 0 : 1; });
    EXPECT_EQ(r.code, 0) << r.err;
    // Each exempt name is printed with a space before it, in the order the lock holds them.
    EXPECT_TRUE(has(r.err, acc_text(12, " alice carol"))) << r.err;
    // A user the lock lists passes.
    r = run_as(as::user_overriding_dac, kAlice, [&] { return check(kCheckout, {ver_}); });
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

TEST_F(AccLocks, AwaitingRecoveryBlocksEveryoneWithMessage37Alone) {
    edit(v_, [&](db_handle_t *h) {
        vob_object_flags_t flags = 0;
        vob_mtype_t m = 0;
        tbs_dbid_t type = 0;
        tbs_oid_t oid{};
        ASSERT_EQ(db_obj_get_info(h, here_, &flags, &m, &type, &oid), 0);
        // The flags are read first and one bit is added, which keeps the others. They are read
        // anew for the VOB, because the same variables are reused.
        ASSERT_EQ(db_obj_set_info(h, here_, flags | 0x800), 0);
        ASSERT_EQ(db_obj_get_info(h, vob_, &flags, &m, &type, &oid), 0);
        ASSERT_EQ(db_obj_set_info(h, vob_, flags | 0x40), 0);  // replicated
    });
    // The handle has its own replication setting, so it is set as well as the bit in the database.
    ASSERT_EQ(map_set_replication(v_, 1), 0);
    // This lock would by itself give a "Lock on" message and an exemption list. Their absence
    // below shows that the recovery state is reported instead of the lock, not beside it.
    lock(e_.element, true, {"alice"});
    for (vob_op_t op : {kCheckout, kChmaster}) {
        std::string err = stderr_of([&] { EXPECT_EQ(check(op, {ver_}), 1040) << op; });
        EXPECT_EQ(err.find(acc_text(37, utl_op_to_long_str(op))) != std::string::npos, true) << err;
        EXPECT_FALSE(has(err, "Lock on")) << err;
        EXPECT_FALSE(has(err, "except")) << err;
    }
}

TEST_F(AccLocks, ObsoleteLockBlocksAllButChmaster) {
    lock(plain_, true, {}, true);
    // Operation 0 is included, so the expected text takes its name from acc__op_text.
    for (vob_op_t op : {kCheckout, kProtect, vob_op_t{0}}) {
        std::string err = stderr_of([&] { EXPECT_EQ(check(op, {plain_}), 1040) << op; });
        EXPECT_TRUE(has(err, acc_text(11, utl_mtype_to_str(20), "PLAIN", acc__op_text(op)))) << err;
    }
    EXPECT_EQ(check(kChmaster, {plain_}), 0);
    // A lock that is not obsolete blocks chmaster too.
    lock(plain_, true);
    // Relocking replaced the obsolete lock, so the same operation that just passed is now refused.
    stderr_of([&] { EXPECT_EQ(check(kChmaster, {plain_}), 1040); });
}

TEST_F(AccLocks, ContainerFixingIgnoresFileElementAndPoolLocks) {
    set_pools(v_, e_.element, pool_);
    ASSERT_EQ(map_set_fix_cntr_ign_locks(v_, 1), 0);
    lock(e_.element, true);
    lock(pool_, true);
    EXPECT_EQ(check(kCheckout, {ver_}), 0);
    // The VOB is not among the locks that container fixing ignores, so the check fails although
    // the element and pool locks still pass.
    lock(vob_, true);
    std::string err = stderr_of([&] { EXPECT_EQ(check(kCheckout, {ver_}), 1040); });
    EXPECT_TRUE(has(err, utl_mtype_to_str(1))) << err;
    ASSERT_EQ(map_set_fix_cntr_ign_locks(v_, 0), 0);
    // With the VOB unlocked again, the refusal below can come only from the element and pool locks
    // that were ignored before.
    lock(vob_, false);
    stderr_of([&] { EXPECT_EQ(check(kCheckout, {ver_}), 1040); });
}

TEST_F(AccLocks, CollectModeGathersUpToMaxSilently) {
    lock(e_.element, true);
    lock(branch_, true);
    lock(ver_, true);
    // acc_check_locks_genl takes no objects; it tests the lock set as it stands, so the set has to
    // be filled first. The later call with the larger maximum uses the same filling.
    acc__lock_set_clear();
    ASSERT_EQ(acc_lock_set_add_obj(v_, ver_, 0), 0);
    acc_creds creds;
    ASSERT_EQ(creds.fetch(), 0);
    // Three slots match the three locks placed above. The second call passes a maximum of 5, so
    // another lock on this version's path would need a larger array.
    tbs_oid_t oids[3]{};
    int count = -1;
    std::string err = stderr_of([&] {
        EXPECT_EQ(acc_check_locks_genl(v_, creds.get(), kCheckout, 2, oids, &count), 1040);
    });
    EXPECT_EQ(err, "");
    // The locked objects are fourth, fifth and sixth in the lock set. A maximum of 2 takes the
    // first two, the element and the branch, and leaves out the version.
    EXPECT_EQ(count, 2);
    tbs_oid_t e{}, b{};
    ASSERT_EQ(map_obj_get_oid(v_, e_.element, &e), 0);
    ASSERT_EQ(map_obj_get_oid(v_, branch_, &b), 0);
    EXPECT_EQ(text(oids[0]), text(e));
    EXPECT_EQ(text(oids[1]), text(b));
    EXPECT_EQ(v_->tr_lvl, 0);
    // A larger maximum collects all three and still answers 1040.
    EXPECT_EQ(acc_check_locks_genl(v_, creds.get(), kCheckout, 5, oids, &count), 1040);
    EXPECT_EQ(count, 3);
}

TEST_F(AccLocks, LockedGlobalDefinitionAcrossAHalfCommit) {
    // The copy's definition is GL in the admin VOB; other types are ordinary.
    vob_double<gtype_sig>("type_find_gtype") = [&](vobinfo_t *, tbs_dbid_t t, vobinfo_t **gv, tbs_dbid_t *g) {
        *gv = t == local_ ? admin_ : nullptr;
        *g = t == local_ ? gl_ : 0;
        return 0;
    };
    edit(admin_, [&](db_handle_t *h) { set_lock(h, gl_, true); });
    db_handle_t *h1 = nullptr, *h2 = nullptr;
    // Two nested transactions show that the check copes with a caller that is already more than
    // one level deep.
    ASSERT_EQ(map_db_start_trans(v_, 1, 1, &h1), 0);
    ASSERT_EQ(map_db_start_trans(v_, 1, 1, &h2), 0);
    ASSERT_EQ(v_->tr_lvl, 2);
    std::string err = stderr_of([&] { EXPECT_EQ(check(kCheckout, {local_}), 1040); });
    EXPECT_TRUE(has(err, acc_text(26, utl_mtype_to_str(20), "GL", map_get_any_vob_name(admin_), "checkout")))
        << err;
    EXPECT_EQ(v_->tr_lvl, 2);
    // The level still reads 2, yet the handle now reports the half commit. Both transactions must
    // still end without error, the inner one first.
    int half = 0;
    ASSERT_EQ(map_half_trans_committed(v_, &half), 0);
    EXPECT_EQ(half, 1);
    ASSERT_EQ(map_db_end_trans(v_, &h2), 0);
    ASSERT_EQ(map_db_end_trans(v_, &h1), 0);
    // Unlocked: the copy enters the global-type list and is not looked up again
    // within the transaction; the list empties when the transaction ends.
    edit(admin_, [&](db_handle_t *h) { set_lock(h, gl_, false); });
    // An outer transaction is held open here because the global-type list lives as long as the
    // transaction does. Without it the second check would look local_ up again.
    ASSERT_EQ(map_db_start_trans(v_, 1, 1, &h1), 0);
    EXPECT_EQ(check(kCheckout, {local_}), 0);
    hook_.reset();
    EXPECT_EQ(check(kCheckout, {local_}), 0);
    EXPECT_EQ(hook_.count("type_find_gtype"), 1);  // the VOB object only
    ASSERT_EQ(map_db_end_trans(v_, &h1), 0);
    hook_.reset();
    EXPECT_EQ(check(kCheckout, {local_}), 0);
    // The VOB object and local_ are both looked up, since the list was emptied with the
    // transaction.
    EXPECT_EQ(hook_.count("type_find_gtype"), 2);
}

TEST_F(AccLocks, MissingGlobalDefinitionStopsOnlyTheUnprivileged) {
    ORVO_NEEDS_ROOT(storage_test::kRunsAsOtherUsers);
    // The copy's definition cannot be found.
    vob_double<gtype_sig>("type_find_gtype") = [&](vobinfo_t *, tbs_dbid_t t, vobinfo_t **, tbs_dbid_t *) {
        return t == local_ ? TBS_ST_NOT_FOUND : 0;
    };
    EXPECT_EQ(check(kCheckout, {local_}), 0);
    auto r = run_as(as::user_overriding_dac, kStranger, [&] {
        // This 1002 is the status of the check, not the stranger's uid.
        return check(kCheckout, {local_}) == 1002 ? 0 : 1;
    });
    EXPECT_EQ(r.code, 0) << r.err;
    take_error_log();
}

TEST_F(AccLocks, ReplayPassesEveryLock) {
    // The VOB object is in every lock set listed above, so this lock would refuse any of those
    // checks outside replay.
    lock(vob_, true);
    tbs_oid_t originator{};
    ASSERT_EQ(map_set_replay(v_, 1, &originator), 0);
    EXPECT_EQ(check(kCheckout, {ver_}), 0);
    ASSERT_EQ(map_set_replay(v_, 0, &originator), 0);
    // Fetching the credentials is made to fail. The answer is then 1001 and silent, not 1040,
    // although the VOB is still locked.
    hook_.answer("credutl_get_complete_whole_credentials", 1);
    std::string err = stderr_of([&] { EXPECT_EQ(check(kCheckout, {ver_}), 1001); });
    EXPECT_EQ(err, "");
}

}  // namespace

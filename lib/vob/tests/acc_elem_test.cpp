// Element and branch checks with real callers: alice (in staff) and bob
// run in children with the test host's accounts, root is this process.
// Each element has its own owner, group and set-ID bits and a branch of
// type dev mastered here; one more branch is mastered by another replica,
// one more element is locked.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "include/credutl_sid.h"
#include "lib/db/api/db1.h"
#include "lib/db/api/db1_util.h"
#include "lib/db/api/db2_obj.h"
#include "lib/db/api/db_trans.h"
#include "lib/db/api/db6.h"
#include "lib/db/tests/support/db_sec_support.h"
#include "lib/db/api/db4.h"
#include "lib/db/api/db4_trtype.h"
#include "lib/ks/credutl.h"
#include "lib/ks/tests/support/storage_env.h"
#include "lib/vob/access/acc_cm.h"
#include "lib/vob/access/acc_create.h"
#include "lib/vob/access/acc_elem.h"
#include "lib/vob/access/acc_frame.h"
#include "lib/vob/model/branch.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"
#include "lib/vob/handle/map_hooks.h"

using namespace vob_test;
using storage_test::as;
using storage_test::child_out;
using storage_test::run_as;

namespace {

// The two numbers agree with the ends of the matching SIDs below. A Row's caller is one of these
// uids, while its want is a status, and 1001 occurs as both.
constexpr uid_t kRoot = 0, kAlice = 1001, kBob = 1002;
constexpr const char *kRootSid = "NT:S-1-5-21-1-2-3-500", *kAliceSid = "NT:S-1-5-21-10-20-30-1001", *kBobSid = "NT:S-1-5-21-1-2-3-1002",
                     *kStaffSid = "NT:S-1-5-21-10-20-30-1100",
                     *kBuildersSid = "NT:S-1-5-21-10-20-30-1200",
                     *kOwnerSid = "NT:S-1-5-21-10-20-30-1999";

// Builds the status record stored on an element. The set-ID bits travel in the mode: 04644 is 0644
// with set-user-ID (04000), 02644 with set-group-ID (02000), and 06644 with both.
tbs_fstat_db_t owned(const char *owner, const char *group, uint32_t mode) {
    tbs_fstat_db_t f{};
    f.words[0] = 1;
    f.words[1] = mode;
    credutl_str_to_sid(owner, &f.owner);
    credutl_str_to_sid(group, &f.group);
    return f;
}

bool has(const std::string &err, const std::string &text) { return err.find(text) != std::string::npos; }

// An element of the fixture: its file status and its dev branch.
struct elem_t {
    // The three values written in the fixture's initialisers come first, so {kAliceSid, kStaffSid,
    // 0644} fills them and leaves the ids 0 until SetUp creates the objects. A new field belongs
    // after mode.
    const char *owner, *group;
    uint32_t mode;
    tbs_dbid_t element = 0, version = 0, branch = 0;
};

// SetUp builds one database for element, branch, lock and ACL checks. The members describe the
// wanted owners and modes before SetUp runs; it creates the objects, writes the ids back into the
// same members and stores the file status. Tests then change the handle or the database further,
// mostly in an update transaction closed before the first check.
class AccElem : public vob_fixture {
protected:
    void SetUp() override {
        open("accelem", [&](db_handle_t *h, db_test::vob_builder &b) {
            tbs_dbid_t policy = b.object(43, "DP"), deflt = b.object(44, "default");
            tbs_sid_acl_id_t root{TBS_ACL_ID_KIND_USER, nullptr, nullptr, CREDUTL_SID_NOBODY};
            credutl_str_to_sid(kRootSid, &root.sid);
            // Both lists have root's SID as their one entry. Alice and bob therefore match nothing
            // once acls_deny turns enforcement on, whatever they own.
            db_test::acl_list acls{{1, {{root, 0x4000}}}, {5, {{root, 0x4000 | 0x1 | 0x10000}}}};
            db_test::set_policy(h, policy, acls);
            db_test::bindings none{};
            db_test::set_rolemap(h, deflt, policy, none);
            // Both settings go in as one update, and a failure to set the rolemap is returned at
            // once, so enforcement is not turned on without the default rolemap in place.
            db_test::store_in_update(h, [&] {
                db_status_t r = db_set_wk_obj(h, 81, deflt);
                return r ? r : db_vob_set_acl_enforcement(h, 2);
            });
            hl35_ = b.object(16, "ht35");
            far_ = b.object(24, "far");
            here_ = b.object(24, "near");
            dev_ = b.branch_type("dev");
            // Six elements, each with its first version and a dev branch sprouted from it. The
            // same list appears again below, where owners and masters are set; an element added to
            // one loop has to be added to the other, or it would have ids but no file status and
            // no local master.
            for (elem_t *e : {&plain_, &uid_, &both_gid_refuses_, &both_uid_refuses_, &gid_, &bobs_uid_}) {
                auto made = b.element(1);
                e->element = made.element;
                e->version = made.versions[0];
                e->branch = b.sprout(made.versions[0], dev_);
            }
            // The foreign branch hangs off an element whose id is not kept. Tests pass it together
            // with plain_.element, so the owner tests look at plain_ while mastership is that of
            // this branch.
            far_branch_ = b.sprout(b.element(1).versions[0], dev_);
            // The locked element is made outside the loops: it gets an element and a branch, while
            // its version stays 0 and its owner and group stay null. Checks that need a version
            // must take one from another element.
            auto locked = b.element(1);
            locked_.element = locked.element;
            locked_.branch = b.sprout(locked.versions[0], dev_);
            ASSERT_EQ(db_start_trans(h, 2, 1), 0);
            // The replica that counts as this one. Branches with here_ as master pass the
            // mastership tests, and far_branch_, given far_ below, fails them.
            ASSERT_EQ(db_set_wk_obj(h, 21, here_), 0);
            ASSERT_EQ(db_set_wk_obj(h, 35, hl35_), 0);
            for (elem_t *e : {&plain_, &uid_, &both_gid_refuses_, &both_uid_refuses_, &gid_, &bobs_uid_}) {
                tbs_fstat_db_t f = owned(e->owner, e->group, e->mode);
                ASSERT_EQ(db_obj_set_fstat_db(h, e->element, &f), 0);
                ASSERT_EQ(db_obj_set_master(h, e->branch, here_), 0);
                ASSERT_EQ(db_obj_set_master(h, e->element, here_), 0);
            }
            for (tbs_dbid_t o : {dev_, locked_.element, locked_.branch})
                ASSERT_EQ(db_obj_set_master(h, o, here_), 0);
            ASSERT_EQ(db_obj_set_master(h, far_branch_, far_), 0);
            tbs_dbid_t vob = 0;
            ASSERT_EQ(db_get_wk_obj(h, 1, &vob), 0);
            // The flags are read first so that the write below adds 0x40 to what is already there.
            // Writing 0x40 alone would clear the VOB object's other flags.
            vob_object_flags_t flags = 0;
            vob_mtype_t m = 0;
            tbs_dbid_t type = 0;
            tbs_oid_t vo{};
            ASSERT_EQ(db_obj_get_info(h, vob, &flags, &m, &type, &vo), 0);
            ASSERT_EQ(db_obj_set_info(h, vob, flags | 0x40), 0);  // replicated
            vob_lock_info_t lock{0, nullptr, 0};
            // The lock is set on the element and not on its branch, yet rows that pass
            // locked_.branch expect 1040. They show that a lock on the element reaches its
            // branches.
            ASSERT_EQ(db_obj_set_lock(h, locked_.element, &lock, 0), 0);
        });
        // An account that no test runs as. Alice and bob thus get no rights from owning the VOB,
        // until a test calls own_locally again with another SID.
        own_locally(v_, kOwnerSid);
    }
    // The check's status as uid (this process for root) and its stderr.
    child_out as_user(uid_t uid, const std::function<tbs_status_t()> &f) { return check_as(uid, f); }
    // ACLs govern elements: the default rolemap's policy grants only root
    // (reading and checking out).
    void acls_deny() {
        // Changes the handle alone; the rolemap and the enforcement setting were stored by SetUp.
        // Tests that do not call this see decisions by owner, group and set-ID bits instead.
        v_->feature_level = 8;
        v_->acl_enforcement = 2;
    }
    // Each pairing isolates one test for alice, who is in staff but not in builders. She owns
    // both_gid_refuses_ and fails on its group; she is in the group of both_uid_refuses_ and fails
    // on its owner. bobs_uid_ serves the ACL test, where bob has to pass the owner test before the
    // ACL refuses him.
    elem_t plain_{kAliceSid, kStaffSid, 0644}, uid_{kAliceSid, kStaffSid, 04644},
        both_gid_refuses_{kAliceSid, kBuildersSid, 06644}, both_uid_refuses_{kBobSid, kStaffSid, 06644},
        gid_{kBobSid, kStaffSid, 02644}, bobs_uid_{kBobSid, kStaffSid, 04644}, locked_{};
    tbs_dbid_t far_ = 0, here_ = 0, dev_ = 0, far_branch_ = 0, hl35_ = 0;
    test_clock clock_;
    call_hook hook_;
};

// One call with its caller, the status it must give and the texts its stderr must or must not
// hold. The lists matter because several refusals share the status 1001, and the text tells which
// test refused.
struct Row {
    const char *what;
    uid_t caller;
    std::function<tbs_status_t()> check;
    tbs_status_t want;
    std::vector<std::string> stderr_has, stderr_lacks;
};

void run_rows(AccElem *t, const std::vector<Row> &rows,
              const std::function<child_out(uid_t, const std::function<tbs_status_t()> &)> &as) {
    for (const Row &r : rows) {
        child_out got = as(r.caller, r.check);
        // A child can hand back just the low byte of a status, so both sides are compared in that
        // form: 1001 becomes 233, 1040 becomes 16, 1041 becomes 17, 1047 becomes 23 and 1072
        // becomes 48. A multiple of 256 would look like success. The message is evaluated on
        // failure alone, so passing rows leave the error log for the test to inspect.
        EXPECT_EQ(got.code, int(r.want & 0xff)) << r.what << "\n" << got.err << take_error_log();
        for (const std::string &s : r.stderr_has) EXPECT_TRUE(has(got.err, s)) << r.what << ": " << s << "\n" << got.err;
        for (const std::string &s : r.stderr_lacks) EXPECT_FALSE(has(got.err, s)) << r.what << ": " << s << "\n" << got.err;
    }
    (void)t;
}

TEST_F(AccElem, CheckoutBySetIdBitsOwnersAndMastership) {
    ORVO_NEEDS_ROOT(storage_test::kRunsAsOtherUsers);
    // Two refusals with the same status 1001 but different texts. The rows use them to tell a
    // set-ID refusal from the ordinary missing permission.
    const std::string setid = acc_text(17), no_perm = acc_text(0, "checkout");
    // The closure outlives this call, so the two flags are captured by value. The element is held
    // by reference, which works because callers pass fixture members; a temporary elem_t would be
    // gone by the time the row runs.
    auto co = [&](const elem_t &e, int reserved = 1, int nonmastered = 0) {
        return [&, reserved, nonmastered] { return acc_check_checkout(v_, e.element, e.branch, reserved, nonmastered); };
    };
    // The last three rows hold the foreign branch fixed and vary the flags, with root as caller.
    // Reserved 1 with nonmastered 0 or 1 gives 1001; reserved 0 with nonmastered 1 gives 0. A
    // reserved checkout thus needs local mastership even when nonmastered is set, and privilege
    // does not replace it.
    const std::vector<Row> rows = {
        {"element owner", kAlice, co(plain_), 0, {}, {no_perm}},
        {"stranger", kBob, co(plain_), 1001, {no_perm}, {setid}},
        {"privileged", kRoot, co(plain_), 0, {}, {}},
        {"set-user-ID, stranger", kBob, co(uid_), 1001, {setid}, {}},
        {"set-user-ID, owner", kAlice, co(uid_), 0, {}, {setid}},
        // Alice owns it but is not in builders: set-group-ID decides.
        {"both bits, group refuses", kAlice, co(both_gid_refuses_), 1001, {setid}, {}},
        // Alice is in staff but does not own it: set-user-ID runs first.
        {"both bits, owner refuses", kAlice, co(both_uid_refuses_), 1001, {setid}, {}},
        {"set-group-ID, group member", kAlice, co(gid_), 0, {}, {setid}},
        {"locked branch", kAlice, [&] { return acc_check_checkout(v_, plain_.element, locked_.branch, 1, 0); }, 1040, {}, {}},
        {"reserved, mastered elsewhere", kRoot, [&] { return acc_check_checkout(v_, plain_.element, far_branch_, 1, 0); }, 1001, {}, {}},
        {"unreserved nonmastered: no mastership test", kRoot, [&] { return acc_check_checkout(v_, plain_.element, far_branch_, 0, 1); }, 0, {}, {}},
        {"reserved nonmastered tests mastership", kRoot, [&] { return acc_check_checkout(v_, plain_.element, far_branch_, 1, 1); }, 1001, {}, {}},
    };
    run_rows(this, rows, [&](uid_t u, const std::function<tbs_status_t()> &f) { return as_user(u, f); });
    take_error_log();
}

// The check's reads share one read transaction; none stays open after a
// pass, a refusal or a failing read inside it.
TEST_F(AccElem, CheckoutReadsShareOneTransactionLeftClosed) {
    struct Case {
        const char *what;
        tbs_dbid_t elem, branch;
        const char *fails;  // a database call answering 7, or null
        tbs_status_t want;
        int ends;  // db_end_trans calls
    };
    // A refusal is a normal end, so the locked and the foreign branch expect one db_end_trans just
    // like the pass. The failing read expects none, because its transaction has to be aborted
    // instead.
    const Case cases[] = {
        {"pass", plain_.element, plain_.branch, nullptr, 0, 1},
        {"locked branch", plain_.element, locked_.branch, nullptr, 1040, 1},
        {"mastered elsewhere", plain_.element, far_branch_, nullptr, 1001, 1},
        {"lock read fails", plain_.element, plain_.branch, "db_obj_check_locks", 7, 0},
    };
    for (const Case &c : cases) {
        // Warm: the getters' caches hold what the check reads.
        stderr_of([&] { acc_check_checkout(v_, c.elem, c.branch, 1, 0); });
        // Clears the counts of the warming call, so that the numbers below belong to the second
        // call alone. The checks run in this process, where the hook can count them.
        hook_.reset();
        if (c.fails) hook_.answer(c.fails, 7, 1);
        tbs_status_t st = 0;
        stderr_of([&] { st = acc_check_checkout(v_, c.elem, c.branch, 1, 0); });
        if (c.fails) {
            // The exact status is left open here: the injected 7 may be reported under another
            // number. What is fixed is that the check fails and aborts once.
            EXPECT_NE(st, 0) << c.what;
            EXPECT_EQ(hook_.count("db_abort_trans"), 1) << c.what;
        } else {
            EXPECT_EQ(st, c.want) << c.what;
        }
        EXPECT_EQ(hook_.count("db_end_trans"), c.ends) << c.what;
        // Both the nesting level and the open flag must be back at 0. A level left at 1 would make
        // the next caller join a transaction that nobody ends.
        EXPECT_EQ(v_->tr_lvl, 0) << c.what;
        EXPECT_EQ(v_->tr_on, 0) << c.what;
        // Removes the injected failure before the handle is used again, so the transaction below
        // is judged by the state the check left and not by the hook.
        hook_.clear("db_obj_check_locks");
        // The handle takes the next transaction.
        db_handle_t *h = nullptr;
        EXPECT_EQ(map_db_start_trans(v_, 1, 1, &h), 0) << c.what;
        EXPECT_EQ(map_db_end_trans(v_, &h), 0) << c.what;
    }
    take_error_log();
}

TEST_F(AccElem, SetIdBitsDoNotReplaceTheAcl) {
    ORVO_NEEDS_ROOT(storage_test::kRunsAsOtherUsers);
    acls_deny();
    // Part of the ACL refusal's text. Together with the absence of text 17 it proves that the
    // set-ID test passed and the ACL then refused; status 1001 alone fits both.
    const std::string denied = "does not grant you";
    const std::vector<Row> rows = {
        // Bob passes the set-user-ID test as owner; the ACL refuses.
        {"checkout, set-user-ID owner, ACL denies", kBob,
         [&] { return acc_check_checkout(v_, bobs_uid_.element, bobs_uid_.branch, 1, 0); }, 1001, {denied}, {acc_text(17)}},
        {"checkout, set-group-ID member, ACL denies", kAlice,
         [&] { return acc_check_checkout(v_, gid_.element, gid_.branch, 1, 0); }, 1001, {denied}, {acc_text(17)}},
        {"rmelem, ACL denies", kAlice, [&] { return acc_check_rmelem(v_, plain_.element); }, 1001, {denied}, {}},
    };
    // Emptied before the rows, so that the empty log expected at the end speaks for these three
    // checks and not for the set-up.
    take_error_log();
    run_rows(this, rows, [&](uid_t u, const std::function<tbs_status_t()> &f) { return as_user(u, f); });
    // Refused by the ACL test itself, not by a failure on its way.
    EXPECT_EQ(take_error_log(), "");
}

// An ordinary ACL denial of a checkout for another user: the check's
// status and the catalogue's denial text, never an internal error (no such
// line on stderr, nothing in the internal-error log).
TEST_F(AccElem, AnAclDenialIsTheChecksStatusAndTextNoInternalError) {
    ORVO_NEEDS_ROOT(storage_test::kRunsAsOtherUsers);
    acls_deny();
    take_error_log();
    // Alice owns plain_ and bob does not, yet both get the same status and text. Under an enforced
    // ACL, owning the element does not help.
    for (uid_t who : {kAlice, kBob}) {
        child_out got = as_user(who, [&] { return acc_check_checkout(v_, plain_.element, plain_.branch, 1, 0); });
        EXPECT_EQ(got.code, int(TBS_ST_ERROR & 0xff)) << who << "\n" << got.err;
        EXPECT_TRUE(has(got.err, acc_text(0, "checkout"))) << who << "\n" << got.err;
        EXPECT_TRUE(has(got.err, "does not grant you")) << who << "\n" << got.err;
        // Both spellings are looked for, since a search for one would miss a line printed with the
        // other.
        EXPECT_FALSE(has(got.err, "INTERNAL ERROR")) << who << "\n" << got.err;
        EXPECT_FALSE(has(got.err, "Internal Error")) << who << "\n" << got.err;
        EXPECT_EQ(take_error_log(), "") << who;
    }
}

TEST_F(AccElem, CheckinAndBranchChecks) {
    ORVO_NEEDS_ROOT(storage_test::kRunsAsOtherUsers);
    // Statuses differ by check for the same cause: on the foreign branch checkin answers 1041 and
    // names both replicas, while rmbranch answers 1001. Foreign and locked branches are tried as
    // root, so identity cannot be what refuses; strangers are tried on unlocked branches mastered
    // here, so only identity can.
    const std::vector<Row> rows = {
        {"checkin by the element owner", kAlice,
         [&] { return acc_check_checkin(v_, plain_.element, plain_.branch, plain_.version); }, 0, {}, {}},
        // Messages 18 and 21 name this replica and the branch's master.
        {"checkin on a foreign branch", kRoot,
         [&] { return acc_check_checkin(v_, plain_.element, far_branch_, plain_.version); }, 1041,
         {acc_text(18, acc__op_text(13), "near", map_get_any_vob_name(v_)), "\" is \"far\".\n"}, {}},
        {"checkin, set-user-ID, stranger", kBob,
         [&] { return acc_check_checkin(v_, uid_.element, uid_.branch, uid_.version); }, 1001, {acc_text(17)}, {}},
        {"checkin, locked branch", kRoot,
         [&] { return acc_check_checkin(v_, plain_.element, locked_.branch, plain_.version); }, 1040, {}, {}},
        {"mkbranch by the owner", kAlice, [&] { return acc_check_mkbranch(v_, plain_.element, dev_, 0); }, 0, {}, {}},
        {"mkbranch by a stranger", kBob, [&] { return acc_check_mkbranch(v_, plain_.element, dev_, 0); }, 1001, {}, {}},
        {"rmbranch foreign", kRoot, [&] { return acc_check_rmbranch(v_, plain_.element, far_branch_); }, 1001, {}, {}},
        {"rmbranch by a stranger", kBob, [&] { return acc_check_rmbranch(v_, plain_.element, plain_.branch); }, 1001, {}, {}},
        {"rmelem by the owner", kAlice, [&] { return acc_check_rmelem(v_, plain_.element); }, 0, {}, {}},
        {"rmelem by a stranger", kBob, [&] { return acc_check_rmelem(v_, plain_.element); }, 1001, {}, {}},
        {"modcheckout bad kind", kRoot, [&] { return acc_check_modcheckout(10, v_, plain_.branch); }, 1072, {}, {}},
        {"unreserve by the owner", kAlice, [&] { return acc_check_modcheckout(41, v_, plain_.branch); }, 0, {}, {}},
        {"reserve by a stranger", kBob, [&] { return acc_check_modcheckout(37, v_, plain_.branch); }, 1001, {}, {}},
        {"rmdo by a stranger, owner-only", kBob, [&] { return acc_check_rmdo(v_, plain_.version, plain_.element, 1); }, 1001, {}, {}},
        {"rmdo by root", kRoot, [&] { return acc_check_rmdo(v_, plain_.version, plain_.element, 1); }, 0, {}, {}},
    };
    run_rows(this, rows, [&](uid_t u, const std::function<tbs_status_t()> &f) { return as_user(u, f); });
    take_error_log();
}

}  // namespace

namespace {

TEST_F(AccElem, LockingMastershipChangesAndRequests) {
    ORVO_NEEDS_ROOT(storage_test::kRunsAsOtherUsers);
    tbs_dbid_t vob = 0;
    db_handle_t *h = nullptr;
    // The lock goes in through an update transaction that is ended before the first row. The
    // checks open transactions of their own on the same handle and must find the lock committed.
    ASSERT_EQ(map_db_start_trans(v_, 1, 2, &h), 0);
    ASSERT_EQ(db_get_wk_obj(h, 1, &vob), 0);
    vob_lock_info_t lock{0, nullptr, 0};
    ASSERT_EQ(db_obj_set_lock(h, vob, &lock, 0), 0);
    ASSERT_EQ(map_db_end_trans(v_, &h), 0);
    // -1 is a value the check does not write, so the tests below can tell "not reached" from "read
    // and found 0".
    int deleting = -1, deleted = -1, count = 0;
    tbs_oid_t oids[4] = {};
    // Asks with room for 0 locked objects, although the array has 4 places. Without room a lock is
    // a refusal; the direct call further down passes 4 and gets a list instead.
    auto request = [&](tbs_dbid_t obj, tbs_dbid_t from) {
        return [&, obj, from] {
            return acc_check_reqmaster(v_, obj, from, 1, &deleting, &deleted, 0, oids, &count);
        };
    };
    // With the VOB object locked, kind 9 on that object gives 0, since otherwise its lock could
    // not be taken off. Kind 8 on it gives 1040, and so does kind 9 on an element. The two
    // requests for the foreign branch answer 1047 and 1041 rather than 1040, so the mastership
    // questions are settled before the lock test.
    const std::vector<Row> rows = {
        {"unlocking the locked VOB object", kRoot, [&] { return acc_check_lock_unlock(9, v_, vob, 0); }, 0, {}, {}},
        {"locking under the VOB's lock", kRoot, [&] { return acc_check_lock_unlock(8, v_, vob, 0); }, 1040, {}, {}},
        {"unlocking an element under the VOB's lock", kRoot, [&] { return acc_check_lock_unlock(9, v_, plain_.element, 0); }, 1040, {}, {}},
        {"lock kind checked", kRoot, [&] { return acc_check_lock_unlock(10, v_, vob, 0); }, 1072, {}, {}},
        {"chmaster under the VOB's lock", kRoot, [&] { return acc_check_chmaster(v_, plain_.branch, 0); }, 1040, {}, {}},
        {"request by the master itself", kRoot, request(far_branch_, far_), 1047, {}, {acc_text(34)}},
        {"request of what another replica masters", kRoot, request(far_branch_, here_), 1041, {}, {}},
    };
    run_rows(this, rows, [&](uid_t u, const std::function<tbs_status_t()> &f) { return as_user(u, f); });
    // This can be checked because the rows ran as root in this process; a child's writes to these
    // variables would not arrive here.
    EXPECT_EQ(deleting, -1);  // never read for those refusals
    EXPECT_EQ(deleted, -1);
    // plain_.branch is mastered here and far_ asks for it, so the mastership questions are passed
    // and the lock test is reached, which refuses with 1040.
    run_rows(this, {{"request under the VOB's lock", kRoot, request(plain_.branch, far_), 1040, {}, {}}},
             [&](uid_t u, const std::function<tbs_status_t()> &f) { return as_user(u, f); });
    // With room for the locked objects they are reported and the check goes on.
    EXPECT_EQ(acc_check_reqmaster(v_, plain_.branch, far_, 1, &deleting, &deleted, 4, oids, &count), 0);
    // At least the VOB object's lock is reported. The two flags are now 0 instead of -1: the check
    // went past the locks and read the requesting replica's state.
    EXPECT_GE(count, 1);
    EXPECT_EQ(deleting, 0);
    EXPECT_EQ(deleted, 0);
    take_error_log();
}

TEST_F(AccElem, ChmasterOfADeletingMasterSkipsMastershipAndLocks) {
    ORVO_NEEDS_ROOT(storage_test::kRunsAsOtherUsers);
    // Alice owns the element; the branch's master far is being deleted.
    db_handle_t *h = nullptr;
    // Three obstacles are set up in one transaction: the branch gets a foreign master, that master
    // is marked as being deleted, and the VOB object is locked. Without the second, the first and
    // third would refuse the change, so alice's 0 below shows that both are skipped.
    ASSERT_EQ(map_db_start_trans(v_, 1, 2, &h), 0);
    ASSERT_EQ(db_obj_set_master(h, plain_.branch, far_), 0);
    ASSERT_EQ(db_obj_set_info(h, far_, 0x200), 0);
    tbs_dbid_t vob = 0;
    ASSERT_EQ(db_get_wk_obj(h, 1, &vob), 0);
    vob_lock_info_t lock{0, nullptr, 0};
    ASSERT_EQ(db_obj_set_lock(h, vob, &lock, 0), 0);
    ASSERT_EQ(map_db_end_trans(v_, &h), 0);
    // Alice and bob make the same call and get 0 and 1001, so ownership still decides. In the
    // request row far_ is the one asking, and being deleted counts against it there: the same mark
    // that eases chmaster refuses reqmaster. With room 0 the row passes null for the id array.
    const std::vector<Row> rows = {
        {"element owner", kAlice, [&] { return acc_check_chmaster(v_, plain_.branch, 0); }, 0, {}, {}},
        {"stranger: the identity test still runs", kBob, [&] { return acc_check_chmaster(v_, plain_.branch, 0); }, 1001, {}, {}},
        {"request by a replica being deleted", kRoot,
         [&] { int d = 0, g = 0, n = 0; return acc_check_reqmaster(v_, uid_.branch, far_, 0, &g, &d, 0, nullptr, &n); },
         1001, {acc_text(34)}, {}},
    };
    run_rows(this, rows, [&](uid_t u, const std::function<tbs_status_t()> &f) { return as_user(u, f); });
    take_error_log();
}

TEST_F(AccElem, NewObjectsNeedAGroupOfTheVob) {
    ORVO_NEEDS_ROOT(storage_test::kRunsAsOtherUsers);
    // One group the VOB accepts and one it does not. Alice makes the same mkelem call with each,
    // so the group alone turns 0 into 1001.
    credutl_group_sid_t in{}, out{};
    credutl_str_to_sid("NT:S-1-5-21-10-20-30-513", &in.sid);  // the VOB owner's group
    credutl_str_to_sid(kBuildersSid, &out.sid);
    // The locked row uses the accepted group, which leaves the lock as the sole reason to refuse.
    // A null group is a wrong argument, answered with 1072 before any question of rights, even for
    // root.
    const std::vector<Row> rows = {
        {"mkelem, the owner's group", kAlice, [&] { return acc_check_mkelem(v_, plain_.element, 0, 0, &in); }, 0, {}, {}},
        {"mkelem, another group", kAlice, [&] { return acc_check_mkelem(v_, plain_.element, 0, 0, &out); }, 1001,
         {"not in the VOB's group list"}, {}},
        {"mkelem, locked", kAlice, [&] { return acc_check_mkelem(v_, locked_.element, 0, 0, &in); }, 1040, {}, {}},
        {"mkslink, another group", kAlice, [&] { return acc_check_mkslink(v_, &out); }, 1001, {"not in the VOB's group list"}, {}},
        {"mkslink without group", kRoot, [&] { return acc_check_mkslink(v_, nullptr); }, 1072, {}, {}},
    };
    run_rows(this, rows, [&](uid_t u, const std::function<tbs_status_t()> &f) { return as_user(u, f); });
    take_error_log();
}

}  // namespace

namespace {

TEST_F(AccElem, HyperlinksVersionsAndProtection) {
    ORVO_NEEDS_ROOT(storage_test::kRunsAsOtherUsers);
    tbs_dbid_t vob = 0, main = 0;
    // The version's own branch is not the dev branch in plain_.branch, which was sprouted from
    // that version. SetUp gave this one no master.
    ASSERT_EQ(map_ver_get_branch(v_, plain_.version, &main), 0);
    db_handle_t *h = nullptr;
    ASSERT_EQ(map_db_start_trans(v_, 1, 2, &h), 0);
    ASSERT_EQ(db_get_wk_obj(h, 1, &vob), 0);
    // Makes the version's branch local, so that the version checks below answer on identity and do
    // not stop at mastership.
    ASSERT_EQ(db_obj_set_master(h, main, here_), 0);
    ASSERT_EQ(map_db_end_trans(v_, &h), 0);
    // A SID of the don't-care type asks for no change of group. It lets the protect rows test the
    // owner alone, while builders brings in the group tests.
    credutl_group_sid_t dontcare{}, builders{};
    dontcare.sid.type = CREDUTL_SID_TYPE_DONTCARE;
    credutl_str_to_sid(kBuildersSid, &builders.sid);
    // The exempt flag is the one thing that varies between calls. For bob, 0 gives status 0 and 1
    // gives 1001: type 35 on the VOB object needs no identity unless the flag is set.
    auto hlink35 = [&](int exempt) {
        return [&, exempt] { return acc_check_modify_hlink(21, v_, vob, hl35_, 0, 1, 0, 0, exempt, nullptr); };
    };
    // Protecting to builders shows two tests in turn. Alice is not a member and gets text 13; root
    // passes that test and is stopped by the VOB's group list. In the last two rows the fourth
    // argument of moddir goes from 0 to 1, which drops the identity test and turns bob's 1001 into
    // 0.
    const std::vector<Row> rows = {
        {"type 35 on the VOB object, stranger", kBob, hlink35(0), 0, {}, {}},
        {"type 35 on the VOB object, exempt flag set", kBob, hlink35(1), 1001, {}, {}},
        {"hyperlink kind checked", kRoot, [&] { return acc_check_modify_hlink(22, v_, vob, hl35_, 0, 1, 0, 0, 0, nullptr); }, 1072, {}, {}},
        {"protect, group unchanged, owner", kAlice, [&] { return acc_check_protect(v_, plain_.element, &dontcare, 0); }, 0, {}, {}},
        {"protect by a stranger", kBob, [&] { return acc_check_protect(v_, plain_.element, &dontcare, 0); }, 1001, {}, {}},
        {"protect to a group alice is not in", kAlice, [&] { return acc_check_protect(v_, plain_.element, &builders, 0); }, 1001,
         {acc_text(13)}, {}},
        {"protect to a group outside the VOB's list", kRoot, [&] { return acc_check_protect(v_, plain_.element, &builders, 0); }, 1001,
         {"not in the VOB's group list"}, {}},
        {"rmver by a stranger", kBob, [&] { return acc_check_rmver(v_, plain_.element, plain_.version); }, 1001, {}, {}},
        {"modify_md kind checked", kRoot, [&] { return acc_check_modify_md(21, v_, plain_.version, dev_); }, 1072, {}, {}},
        {"chtype without a type", kRoot, [&] { return acc_check_chtype(v_, plain_.element, 0, 0); }, 1072, {}, {}},
        {"chtype of a foreign branch", kRoot, [&] { return acc_check_chtype(v_, far_branch_, dev_, 0); }, 1001, {}, {}},
        {"moddir kind checked", kRoot, [&] { return acc_check_moddir(10, v_, plain_.version, 0, 1); }, 1072, {}, {}},
        {"rmname by a stranger", kBob, [&] { return acc_check_moddir(17, v_, plain_.version, 0, 1); }, 1001, {}, {}},
        {"rmname by a stranger, identity skipped", kBob, [&] { return acc_check_moddir(17, v_, plain_.version, 1, 1); }, 0, {}, {}},
    };
    run_rows(this, rows, [&](uid_t u, const std::function<tbs_status_t()> &f) { return as_user(u, f); });
    // Privileged: no label-type tests.
    hook_.reset();
    take_error_log();
    EXPECT_EQ(acc_check_rmver(v_, plain_.element, plain_.version), 0) << take_error_log();
    // Counting the label reads shows that the tests were skipped. The status 0 alone would not,
    // since this version has no labels that could refuse.
    EXPECT_EQ(hook_.count("db_ver_next_labels"), 0);
    // Under the VOB's lock type 35 stops at the lock test.
    ASSERT_EQ(map_db_start_trans(v_, 1, 2, &h), 0);
    vob_lock_info_t lock{0, nullptr, 0};
    // The lock comes after the big table because its first row makes the very same call,
    // hlink35(0) by bob, and expects 0. Now it must give 1040, so the identity exemption does not
    // cover locks.
    ASSERT_EQ(db_obj_set_lock(h, vob, &lock, 0), 0);
    ASSERT_EQ(map_db_end_trans(v_, &h), 0);
    run_rows(this, {{"type 35 on the locked VOB object", kBob, hlink35(0), 1040, {}, {}}},
             [&](uid_t u, const std::function<tbs_status_t()> &f) { return as_user(u, f); });
    take_error_log();
}

// A kind outside a composite check's set is the invalid-arguments error
// (the basic-types message naming the check, logged) and 1072, before the
// lock test.
TEST_F(AccElem, KindOutsideACheckSetIsInvalid) {
    // Pairs a call with the function name its log entry must contain. This can be an inner
    // function's name and not that of the function called.
    struct Case {
        const char *fn;  // the name the logged error carries
        std::function<tbs_status_t()> f;
    };
    // Copied into locals so that the closures below can hold them by reference; they live until
    // the loop at the end has run. The ids are valid ones, which leaves the kind as the wrong
    // argument.
    const tbs_dbid_t br = plain_.branch, ver = plain_.version, el = plain_.element;
    const tbs_dbid_t items[] = {br};
    // A kind is wrong for a given check, not in general: 10 is refused by modcheckout, moddir and
    // lock_unlock, and 21 by modify_md, although modify_hlink takes 21 in the test above. When a
    // check learns a new kind, its case here needs one that is still outside the set.
    const Case cases[] = {
        {"acc_check_modcheckout", [&] { return acc_check_modcheckout(10, v_, br); }},
        {"acc_check_moddir", [&] { return acc_check_moddir(10, v_, ver, 0, 1); }},
        {"acc_check_lock_unlock", [&] { return acc_check_lock_unlock(10, v_, el, 0); }},
        {"acc_check_modify_md", [&] { return acc_check_modify_md(21, v_, ver, dev_); }},
        {"acc_check_modify_hlink", [&] { return acc_check_modify_hlink(22, v_, el, hl35_, 0, 1, 0, 0, 0, nullptr); }},
        {"acc_check_setstream", [&] { return acc_check_setstream(97, v_); }},
        {"acc_check_setactivity", [&] { return acc_check_setactivity(97, v_, el); }},
        {"acc_check_setwork", [&] { return acc_check_setwork(69, v_, el, items, 1); }},
        {"acc_check_simple", [&] { return acc_check_simple(5, v_); }},
        {"acc_check_simple_create_subr", [&] { return acc_check_simple_create(5, v_, 0); }},
        // The simple-modify exports log their common body's name.
        {"acc_check_simple_modify_perm_opt_master_opt_int", [&] { return acc_check_simple_modify(5, v_, el, 0); }},
        {"acc_check_simple_modify_perm_opt_master_opt_int", [&] { return acc_check_simple_modify_no_root(38, v_, el, 0, 0); }},
        {"acc_check_simple_modify_perm_opt_master_opt_int",
         [&] { return acc_check_simple_modify_perm_opt_master_opt(68, v_, el, 0, 1); }},
        {"acc_check_modify_type_int", [&] { return acc_check_modify_type(130, v_, dev_, 0, 1); }},
        {"acc_check_modify_policy", [&] { return acc_check_modify_policy(131, v_, dev_, 1, 1); }},
        {"acc_check_modify_rolemap", [&] { return acc_check_modify_rolemap(130, v_, 0, dev_, 0, 0, 1, 0); }},
    };
    take_error_log();
    for (const Case &c : cases) {
        // Reset for each case, so the count of 0 below belongs to this call. No lock read means
        // the kind was tested first; on a locked object the caller would still get 1072.
        hook_.reset();
        tbs_status_t st = 0;
        stderr_of([&] { st = c.f(); });
        EXPECT_EQ(st, 1072) << c.fn;
        EXPECT_EQ(hook_.count("db_obj_check_locks"), 0) << c.fn;
        // Taken once per case, which empties the log. A name logged by an earlier case therefore
        // cannot satisfy the search for this one.
        const std::string log = take_error_log();
        EXPECT_NE(log.find(c.fn), std::string::npos) << c.fn << "\n" << log;
    }
}

}  // namespace

namespace {

// A version labelled with a locked label type: the label type's test
// refuses the element owner; the VOB owner (bob here) and a privileged
// caller skip it.
TEST_F(AccElem, RemovingALabelledVersionSkipsTheLabelTestForTheVobOwner) {
    ORVO_NEEDS_ROOT(storage_test::kRunsAsOtherUsers);
    tbs_dbid_t main = 0;
    ASSERT_EQ(map_ver_get_branch(v_, plain_.version, &main), 0);
    db_handle_t *h = nullptr;
    ASSERT_EQ(map_db_start_trans(v_, 1, 2, &h), 0);
    {
        db_test::vob_builder b(h, 0x9000);
        const tbs_dbid_t rel = b.label_type("REL");
        b.label(rel, {plain_.version});
        // The version's branch and the label type are both mastered here. With a foreign master on
        // either, the check could answer 1001 and never show the 1040 this test is after.
        for (tbs_dbid_t o : {main, rel}) ASSERT_EQ(db_obj_set_master(h, o, here_), 0);
        vob_lock_info_t lock{0, nullptr, 0};
        // The label type is locked, not the element or its branch. Alice's 1040 can thus come only
        // through the label on the version.
        ASSERT_EQ(db_obj_set_lock(h, rel, &lock, 0), 0);
    }
    ASSERT_EQ(map_db_end_trans(v_, &h), 0);
    // Makes bob the VOB's owner. SetUp gave the VOB to another account, under which the same call
    // by bob is refused with 1001 as a stranger's.
    own_locally(v_, kBobSid);
    // The text that goes with the label refusal. It must appear for alice and be absent for the
    // two callers who skip the test.
    const std::string labelled = acc_text(39);
    auto rmver = [&] { return acc_check_rmver(v_, plain_.element, plain_.version); };
    // The call is the same in each row, so the caller is the one difference. Alice owns the
    // element and passes the identity test, but that does not excuse her from the label type's
    // lock.
    const std::vector<Row> rows = {
        {"the element owner: the locked label type refuses", kAlice, rmver, 1040, {labelled}, {}},
        {"the VOB owner: no label-type test", kBob, rmver, 0, {}, {labelled}},
        {"privileged: no label-type test", kRoot, rmver, 0, {}, {labelled}},
    };
    run_rows(this, rows, [&](uid_t u, const std::function<tbs_status_t()> &f) { return as_user(u, f); });
    take_error_log();
}

// Cancelling a view's checkout: the view's checkout of the branch, then the
// uncheckout check on its version.
TEST_F(AccElem, UncheckoutOfAViewsCheckout) {
    ORVO_NEEDS_ROOT(storage_test::kRunsAsOtherUsers);
    tbs_dbid_t co = 0;
    tbs_uuid_t uuid{};
    db_handle_t *h = nullptr;
    ASSERT_EQ(map_db_start_trans(v_, 1, 2, &h), 0);
    {
        db_test::vob_builder b(h, 0x9000);
        const tbs_dbid_t view = b.view("coview");
        co = b.checkout_in(plain_.branch, view, 1);
        // Gives the checked-out version a local master, so that the uncheckout check decides on
        // identity in the rows below.
        b.master(co, here_);
        char text1[256], text2[256];
        // Reads back the uuid the database holds for the view, since the check finds the checkout
        // by uuid. The two text buffers are there for the call and are not used afterwards.
        ASSERT_EQ(db_view_get(h, view, &uuid, sizeof text1, text1, sizeof text2, text2), 0);
    }
    ASSERT_EQ(map_db_end_trans(v_, &h), 0);
    // A uuid that belongs to no view here, for the row where the branch is not checked out in the
    // view asked for.
    const tbs_uuid_t elsewhere = fresh_uuid();
    // 99: the call passed without naming the view's checkout.
    auto ok = [&](const tbs_uuid_t *view, const char *tag) {
        // The pointers are copied into the closure, and what they point at, uuid and elsewhere,
        // lives to the end of the test. The info record is local to each run.
        return [&, view, tag] {
            vob_ckout_info_t info{};
            tbs_status_t st = branch_ok_to_uncheckout(v_, plain_.branch, view, tag, 0, &info);
            // 99 replaces a success alone, when the reported version is not the one checked out
            // above; a refusal keeps its own status. It survives the cut to the low byte
            // unchanged, so it cannot be read as 0.
            return st == 0 && info.dbid2 != co ? tbs_status_t(99) : st;
        };
    };
    // Alice is refused in the last row although she owns the element: finding the view's checkout
    // comes before the permission test. That is why its text names the view and the permission
    // text must be missing, while bob, asking about the right view, gets the permission text.
    const std::vector<Row> rows = {
        {"the element owner", kAlice, ok(&uuid, "coview"), 0, {}, {}},
        {"privileged", kRoot, ok(&uuid, "coview"), 0, {}, {}},
        {"a stranger", kBob, ok(&uuid, "coview"), 1001, {acc_text(0, acc__op_text(27))}, {}},
        {"no checkout in that view", kAlice, ok(&elsewhere, "elsewhere"), 1001,
         {"of element is not checked out to view \"elsewhere\""}, {acc_text(0, acc__op_text(27))}},
    };
    run_rows(this, rows, [&](uid_t u, const std::function<tbs_status_t()> &f) { return as_user(u, f); });
    // The same arguments that passed for root above, but with nowhere to put the result: the
    // missing info pointer is a wrong argument, answered with 1072.
    EXPECT_EQ(branch_ok_to_uncheckout(v_, plain_.branch, &uuid, "coview", 0, nullptr), 1072);
    take_error_log();
}

}  // namespace

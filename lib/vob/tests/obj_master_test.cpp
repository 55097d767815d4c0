// Mastership on a real database: default-mastered branches resolved
// through their type, versions through their checkout or branch, local
// mastership against this replica, and the denial test's checks with and
// without a report, the blockers of a transfer and the request check.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "lib/db/api/db1.h"
#include "lib/db/api/db1_util.h"
#include "lib/db/api/db_trans.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/map_props.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/model/obj_master.h"
#include "lib/vob/tests/support/vob_doubles.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"
#include "lib/vob/model/ver_ckout.h"

using namespace vob_test;

namespace {

// The same bit 0x400000 has two meanings: on a replica it enables requests, on a branch type it
// denies them for the type's branches. Which one applies depends on the object it is set on.
// 0x200000 denies requests for the very object that carries it.
constexpr uint32_t kEnabled = 0x400000, kTypeDenies = 0x400000, kObjDenies = 0x200000;
using lock_test_sig = tbs_status_t(vobinfo_t *, tbs_dbid_t, int, vob_op_t,
                                   const credutl_sid_credentials_t *, int);
using reqmaster_sig = tbs_status_t(vobinfo_t *, tbs_dbid_t, tbs_dbid_t, int, int *, int *, int,
                                   tbs_oid_t *, int *);

// Sets (on) or clears mask in the object's flag word.
void set_flags(db_handle_t *h, tbs_dbid_t obj, uint32_t mask, bool on) {
    // The whole word is read first and written back with one mask changed, so flags set earlier on
    // the same object survive. A failed ASSERT leaves just this helper, not its caller.
    vob_object_flags_t flags = 0;
    vob_mtype_t m = 0;
    tbs_dbid_t type = 0;
    tbs_oid_t oid{};
    ASSERT_EQ(db_obj_get_info(h, obj, &flags, &m, &type, &oid), 0);
    ASSERT_EQ(db_obj_set_info(h, obj, on ? flags | mask : flags & ~mask), 0);
}

// A replica of 0 gives the object no master of its own; for a branch this means that its type
// answers instead.
void set_master(db_handle_t *h, tbs_dbid_t obj, tbs_dbid_t replica) {
    ASSERT_EQ(db_obj_set_master(h, obj, replica), 0);
}

class ObjMaster : public vob_fixture {
protected:
    void SetUp() override {
        open("master", [&](db_handle_t *h, db_test::vob_builder &b) {
            r_ = b.object(24, "R");
            here_ = b.object(24, "here");
            dev_ = b.branch_type("dev");
            gdev_ = b.branch_type("global dev");
            pool_ = b.object(12, "pool");
            lbtype_ = b.label_type("REL");
            // deflt_ and owned_ sprout from the same version and have the same type, so the master
            // set further down is what makes their answers differ.
            auto e = b.element(2);
            deflt_ = b.sprout(e.versions[1], dev_);
            plain_ver_ = b.append(deflt_);
            owned_ = b.sprout(e.versions[1], dev_);
            // Two more elements carry one branch and one checkout each: mine_ is mastered here but
            // its checkout by R, while other_ and its checkout both have no master of their own.
            auto f = b.element(1);
            mine_ = b.sprout(f.versions[0], dev_);
            own_ck_ = b.checkout(mine_);
            auto g = b.element(1);
            other_ = b.sprout(g.versions[0], dev_);
            plain_ck_ = b.checkout(other_);
            ASSERT_EQ(db_start_trans(h, 2, 1), 0);
            // Entry 21 of the well-known objects makes here_ this replica. Local mastership is
            // measured against it, and it is the master reported for the pool.
            ASSERT_EQ(db_set_wk_obj(h, 21, here_), 0);
            // dev_ belongs to R, so default branches of this type resolve to r_ although the VOB
            // is the replica here_.
            set_master(h, dev_, r_);
            set_master(h, lbtype_, here_);
            set_master(h, deflt_, 0);
            set_master(h, other_, 0);
            set_master(h, owned_, here_);
            set_master(h, mine_, here_);
            set_master(h, own_ck_, r_);
            set_master(h, plain_ck_, 0);
        });
    }
    // Sets (on) or clears mask in the object's flag word.
    void flag(tbs_dbid_t obj, uint32_t mask, bool on) {
        // Runs in a transaction of its own, so the change is finished before the test makes its
        // next query.
        db_handle_t *h = nullptr;
        ASSERT_EQ(map_db_start_trans(v_, 1, 2, &h), 0);
        set_flags(h, obj, mask, on);
        ASSERT_EQ(map_db_end_trans(v_, &h), 0);
    }
    tbs_dbid_t r_ = 0, here_ = 0, dev_ = 0, gdev_ = 0, pool_ = 0, lbtype_ = 0, deflt_ = 0, plain_ver_ = 0,
               owned_ = 0, mine_ = 0, own_ck_ = 0, other_ = 0, plain_ck_ = 0;
    test_clock clock_;  // held still: the VOB facts (feature level) stay fresh
    // Counts calls by name and can force the status a named call returns.
    call_hook hook_;
};

TEST_F(ObjMaster, MasterOfEachKindAndTheRawAnswer) {
    struct Case { const char *what; tbs_dbid_t *obj; tbs_dbid_t *resolved, *raw; };
    // The table holds pointers, so the raw answer "no master of its own" needs a variable to point
    // at.
    tbs_dbid_t zero = 0;
    // The raw answer differs from the resolved one where the object itself has master 0, as deflt_
    // and plain_ck_ do. A version that is not checked out answers r_ both times: the raw request
    // does not stop at its default branch.
    const Case cases[] = {
        {"default branch", &deflt_, &r_, &zero},
        {"branch of its own master", &owned_, &here_, &here_},
        {"branch type", &dev_, &r_, &r_},
        {"label type", &lbtype_, &here_, &here_},
        {"version not checked out, default branch", &plain_ver_, &r_, &r_},
        {"checkout mastered by R", &own_ck_, &r_, &r_},
        {"ordinary checkout, default branch", &plain_ck_, &r_, &zero},
        {"pool: this replica", &pool_, &here_, &here_},
    };
    for (const Case &c : cases) {
        tbs_dbid_t got = 99, raw = 99;
        // The third argument selects the answer: 0 follows a default master to the type, 1 returns
        // what the object itself carries.
        EXPECT_EQ(obj_get_master(v_, *c.obj, 0, &got), 0) << c.what;
        EXPECT_EQ(obj_get_master(v_, *c.obj, 1, &raw), 0) << c.what;
        EXPECT_EQ(got, *c.resolved) << c.what;
        EXPECT_EQ(raw, *c.raw) << c.what;
    }
    tbs_dbid_t got = 0;
    EXPECT_EQ(obj_get_branch_master(v_, deflt_, 0, &got), 0);
    EXPECT_EQ(got, r_);
    EXPECT_EQ(obj_get_branch_master(v_, deflt_, 1, &got), 0);
    EXPECT_EQ(got, 0);
    vob_ckout_info_t ck{};
    ASSERT_EQ(ver_get_ckout_info(v_, own_ck_, &ck), 0);
    // The dbid in the checkout information is that of the branch the checkout is on, not that of
    // the version asked about.
    EXPECT_EQ(ck.dbid, mine_);
    // Below feature level 2 the checkout's branch answers.
    v_->feature_level = 1;
    // mine_ is mastered by here_ and its checkout by r_, so the two levels give different answers
    // for the same ck.
    EXPECT_EQ(ver_ckout_get_master(v_, &ck, &got), 0);
    EXPECT_EQ(got, here_);
    v_->feature_level = 2;
    EXPECT_EQ(ver_ckout_get_master(v_, &ck, &got), 0);
    EXPECT_EQ(got, r_);
    // Asking for checkout information of a version that is not checked out is an error, 1002,
    // while ver_is_checked_out answers the same version with status 0 and co 0.
    EXPECT_EQ(ver_get_ckout_info(v_, plain_ver_, &ck), 1002);
    int co = -1;
    EXPECT_EQ(ver_is_checked_out(v_, plain_ck_, &co), 0);
    EXPECT_EQ(co, 1);
    EXPECT_EQ(ver_is_checked_out(v_, plain_ver_, &co), 0);
    EXPECT_EQ(co, 0);
    // None of the queries above may leave a transaction open on the handle.
    EXPECT_EQ(v_->tr_on, 0);
}

TEST_F(ObjMaster, LocalMastershipIsAgainstThisReplica) {
    struct Case { tbs_dbid_t *obj; int local; };
    // deflt_ has no master of its own but is still not local: its type dev_ belongs to R. The
    // resolved master is what gets compared with here_.
    const Case cases[] = {{&owned_, 1}, {&lbtype_, 1}, {&dev_, 0}, {&deflt_, 0}};
    for (const Case &c : cases) {
        int local = -1;
        EXPECT_EQ(obj_has_local_mastership(v_, *c.obj, &local), 0) << *c.obj;
        EXPECT_EQ(local, c.local) << *c.obj;
    }
    int local = 0;
    EXPECT_EQ(obj_has_local_mastership(v_, 0, &local), 1072);
    take_error_log();
}

TEST_F(ObjMaster, DenialChecksInOrderWithAndWithoutReport) {
    int denied = 0;
    v_->feature_level = 1;
    // The feature level is tested before anything else about the branch: at level 1 the request is
    // refused with 1043 and no verdict is given.
    EXPECT_EQ(obj_reqmaster_is_denied(v_, deflt_, &denied), 1043);
    v_->feature_level = 2;
    // replica: requests enabled; type, branch: deny flags.
    struct Case { bool enabled, type_denies, obj_denies; int denied, enabled_st, type_st, obj_st; };
    // In a report 3 means the check passed and 2 that it denied. With a report the checks go on
    // after a denial: the last row, with all three reasons present, yields 2, 2, 2 and not just a
    // first 2.
    const Case cases[] = {
        {true, false, false, 0, 3, 3, 3},
        {false, false, false, 1, 2, 3, 3},
        {true, true, false, 1, 3, 2, 3},
        {true, false, true, 1, 3, 3, 2},
        {false, true, true, 1, 2, 2, 2},
    };
    for (const Case &c : cases) {
        flag(here_, kEnabled, c.enabled);
        flag(dev_, kTypeDenies, c.type_denies);
        flag(deflt_, kObjDenies, c.obj_denies);
        // Set again after the three flag transactions, because the denial test needs level 2 and
        // would otherwise depend on what opening the database left in the handle.
        v_->feature_level = 2;
        std::string where = std::to_string(c.enabled) + std::to_string(c.type_denies) +
                            std::to_string(c.obj_denies);
        denied = -1;
        EXPECT_EQ(obj_reqmaster_is_denied(v_, deflt_, &denied), 0) << where;
        EXPECT_EQ(denied, c.denied) << where;
        obj_reqmaster_report_t rec{};
        // 1 is the state of a check that was not made. Starting from it, the expected 2 or 3
        // proves that the check really ran.
        rec.requests_enabled_check = rec.type_allows_check = rec.object_allows_check = 1;
        denied = -1;
        EXPECT_EQ(obj_reqmaster_is_denied_genl(v_, deflt_, 1, &denied, &rec), 0) << where;
        EXPECT_EQ(denied, c.denied) << where;
        EXPECT_EQ(rec.requests_enabled_check, c.enabled_st) << where;
        EXPECT_EQ(rec.type_allows_check, c.type_st) << where;
        EXPECT_EQ(rec.object_allows_check, c.obj_st) << where;
    }
    // Off on this replica: no type is asked without a report.
    flag(here_, kEnabled, false);
    v_->feature_level = 2;
    // Clears the counts of the table above, so that the 0 expected for type_get_globalness covers
    // just the next call.
    hook_.reset();
    EXPECT_EQ(obj_reqmaster_is_denied(v_, deflt_, &denied), 0);
    EXPECT_EQ(denied, 1);
    EXPECT_EQ(hook_.count("type_get_globalness"), 0);
    // A branch type is judged by its own flag alone.
    flag(here_, kEnabled, true);
    // Here dev_ is itself the object asked about, so the object bit 0x200000 is set on it, and not
    // just the bit that speaks for its branches.
    flag(dev_, kObjDenies, true);
    v_->feature_level = 2;
    EXPECT_EQ(obj_reqmaster_is_denied(v_, dev_, &denied), 0);
    EXPECT_EQ(denied, 1);
    // Wrong kinds and a report without its record.
    EXPECT_EQ(obj_reqmaster_is_denied(v_, pool_, &denied), 1072);
    // The 1 asks for a report, which needs a record to write to; a null one is refused.
    EXPECT_EQ(obj_reqmaster_is_denied_genl(v_, deflt_, 1, &denied, nullptr), 1072);
    EXPECT_EQ(v_->tr_on, 0);
    take_error_log();
}

}  // namespace

TEST_F(ObjMaster, ALocalCopyOfAGlobalTypeIsJudgedByItsDefinition) {
    // dev_ is a local copy of gdev_ (the global definition, here in the same VOB).
    scoped_double<type_get_globalness_sig> globalness{
        "type_get_globalness", [&](vobinfo_t *, tbs_dbid_t type, int *g) -> tbs_status_t {
            *g = type == dev_ ? 2 : 0;
            // Globalness 2 marks dev_ as a local copy, which sends the denial test on to
            // type_find_gtype; other types answer 0.
            return 0;
        }};
    scoped_double<type_find_gtype_sig> gtype{
        "type_find_gtype", [&](vobinfo_t *v, tbs_dbid_t type, vobinfo_t **gv, tbs_dbid_t *g) -> tbs_status_t {
            // A lookup is expected just for the local copy. The answer stays in the same VOB
            // handle, so the definition's flags can be set with flag() like those of dev_.
            EXPECT_EQ(type, dev_);
            *gv = v;
            *g = gdev_;
            return 0;
        }};
    flag(here_, kEnabled, true);
    struct Case { bool local_denies, global_denies; int denied; };
    // The middle row is the telling one: the local copy denies, its definition does not, and the
    // verdict is 0. The flag on the copy has no weight.
    const Case cases[] = {{false, true, 1}, {true, false, 0}, {false, false, 0}};
    for (const Case &c : cases) {
        flag(dev_, kTypeDenies, c.local_denies);
        flag(gdev_, kTypeDenies, c.global_denies);
        v_->feature_level = 2;
        obj_reqmaster_report_t rec{};
        int denied = -1;
        EXPECT_EQ(obj_reqmaster_is_denied_genl(v_, deflt_, 1, &denied, &rec), 0);
        EXPECT_EQ(denied, c.denied) << c.local_denies << c.global_denies;
        EXPECT_EQ(rec.type_allows_check, c.denied ? 2 : 3);
    }
    // A global definition that cannot be found fails the test.
    hook_.answer("type_find_gtype", 1002);
    int denied = -1;
    // The last row left requests enabled and both types without a deny flag, so the 1002 can only
    // stem from the failed lookup, and it is passed on unchanged.
    EXPECT_EQ(obj_reqmaster_is_denied(v_, deflt_, &denied), 1002);
    EXPECT_EQ(v_->tr_on, 0);
    take_error_log();
}

// A branch type mastered here with default-mastered branches: two locked,
// one with an ordinary checkout, one denying requests, one plain; a branch
// with a self-mastered checkout and one of its own master (locked, with a
// checkout) that is never examined.  A second type has eleven locked
// branches.  The access layer's request and lock checks are doubles: the
// lock test answers 1040 for the objects in locked_.
class ObjReqMaster : public vob_fixture {
protected:
    void SetUp() override {
        open("reqmaster", [&](db_handle_t *h, db_test::vob_builder &b) {
            here_ = b.object(24, "here");
            asker_ = b.object(24, "asker");
            dev_ = b.branch_type("dev");
            many_ = b.branch_type("many");
            pool_ = b.object(12, "pool");
            auto e = b.element(1);
            auto f = b.element(1);
            // Five branches share version 0 of the first element, so the one checkout on ck_ is
            // also met when the element of another branch is searched. It must be told apart by
            // its branch.
            lock_a_ = b.sprout(e.versions[0], dev_);
            lock_b_ = b.sprout(e.versions[0], dev_);
            ck_ = b.sprout(e.versions[0], dev_);
            deny_ = b.sprout(e.versions[0], dev_);
            plain_ = b.sprout(e.versions[0], dev_);
            self_ = b.sprout(f.versions[0], dev_);
            owned_ = b.sprout(f.versions[0], dev_);
            // The three checkouts are made alike; their masters, set below, decide whether they
            // block. Master 0 makes an ordinary one, a master of its own takes self_ck out of the
            // blockers.
            tbs_dbid_t ordinary = b.checkout(ck_), self_ck = b.checkout(self_), owned_ck = b.checkout(owned_);
            ck_ver_ = ordinary;
            plain_ver_ = b.append(plain_);
            // Eleven is one more than the ten locked oids a report can hold.
            for (int i = 0; i < 11; ++i) eleven_.push_back(b.sprout(f.versions[0], many_));
            ASSERT_EQ(db_start_trans(h, 2, 1), 0);
            ASSERT_EQ(db_set_wk_obj(h, 21, here_), 0);
            for (tbs_dbid_t t : {dev_, many_}) set_master(h, t, here_);
            for (tbs_dbid_t br : {lock_a_, lock_b_, ck_, deny_, plain_, self_}) set_master(h, br, 0);
            for (tbs_dbid_t br : eleven_) set_master(h, br, 0);
            // owned_ is the one dev_ branch with a master of its own. It would survive a transfer
            // of the type's default branches, so the search must pass over it.
            set_master(h, owned_, here_);
            set_master(h, ordinary, 0);
            set_master(h, owned_ck, 0);
            set_master(h, self_ck, asker_);
            set_flags(h, here_, kEnabled, true);
            set_flags(h, deny_, kObjDenies, true);
        });
        // owned_ is listed as locked on purpose: if the search did examine it, it would show up
        // among the blockers.
        locked_ = {lock_a_, lock_b_, owned_};
        locked_.insert(eleven_.begin(), eleven_.end());
        db_handle_t *h = nullptr;  // the database open: the level set below holds
        ASSERT_EQ(map_db_start_trans(v_, 1, 1, &h), 0);
        ASSERT_EQ(map_db_end_trans(v_, &h), 0);
        v_->feature_level = 2;
    }
    // Turns a dbid into the text of its oid, the form in which reports and warnings name objects.
    std::string oid_text(tbs_dbid_t obj) {
        tbs_oid_t oid{};
        EXPECT_EQ(map_obj_get_oid(v_, obj, &oid), 0);
        return text(oid);
    }
    tbs_dbid_t here_ = 0, asker_ = 0, dev_ = 0, many_ = 0, pool_ = 0, lock_a_ = 0, lock_b_ = 0,
               ck_ = 0, deny_ = 0, plain_ = 0, self_ = 0, owned_ = 0, ck_ver_ = 0, plain_ver_ = 0;
    std::vector<tbs_dbid_t> eleven_;
    // Read at the time of the call by the lock test double, so a test can lock or free objects by
    // changing this set.
    std::set<tbs_dbid_t> locked_;
    // What the request check of the access layer answers, with its outputs.
    tbs_status_t acc_status_ = 0;
    // Handed out by the double independently of acc_status_, so a test can combine a raised flag
    // with a status of 0.
    int deleting_ = 0, deleted_ = 0;
    std::vector<tbs_dbid_t> acc_lists_;  // locked objects it reports
    test_clock clock_;
    // Declared before the doubles, so it is constructed before them and destroyed after them.
    call_hook hook_;
    std::unique_ptr<scoped_double<elem_next_ckouts_sig>> ckouts_ = ckouts_from_db();
    std::unique_ptr<scoped_double<brtype_next_objs_sig>> branches_ = branches_from_db();
    scoped_double<lock_test_sig> locks_{
        "acc_check_locks_on_obj_genl",
        [this](vobinfo_t *, tbs_dbid_t obj, int global, vob_op_t op, const credutl_sid_credentials_t *,
               int) -> tbs_status_t {
            // Both arguments are checked on each call: the callers under test must ask for this
            // object alone, not globally, and for operation 49.
            EXPECT_EQ(global, 0);
            EXPECT_EQ(op, 49);
            return locked_.count(obj) ? 1040 : 0;
        }};
    scoped_double<reqmaster_sig> acc_{
        "acc_check_reqmaster",
        [this](vobinfo_t *, tbs_dbid_t, tbs_dbid_t replica, int, int *deleting, int *deleted, int max,
               tbs_oid_t *oids, int *count) -> tbs_status_t {
            EXPECT_EQ(replica, asker_);
            *deleting = deleting_;
            *deleted = deleted_;
            *count = 0;
            // Stops filling at max as the caller gave it, so a long list cannot run past the
            // caller's array.
            for (tbs_dbid_t obj : acc_lists_)
                if (*count < max) EXPECT_EQ(map_obj_get_oid(v_, obj, &oids[(*count)++]), 0);
            return acc_status_;
        }};
};

TEST_F(ObjReqMaster, BlockingCheckoutsAreOrdinaryOnesOnTheBranchItself) {
    // ck_, self_ and owned_ have checkouts; plain_ shares ck_'s element.
    struct Case { tbs_dbid_t *branch; int has; };
    // plain_ answers 0 although its element has a checkout, because that one is on ck_. self_
    // answers 0 because its checkout has a master of its own. owned_ answers 1: the branch's own
    // master plays no part in this query.
    const Case cases[] = {{&ck_, 1}, {&self_, 0}, {&plain_, 0}, {&owned_, 1}, {&lock_a_, 0}};
    for (const Case &c : cases) {
        int has = -1;
        EXPECT_EQ(obj_branch_has_blocking_ckouts(v_, *c.branch, &has), 0) << *c.branch;
        EXPECT_EQ(has, c.has) << *c.branch;
    }
    // A failing read closes the cursor.
    hook_.answer("db_ckout_get_info", 7, 1);
    int has = -1;
    EXPECT_NE(obj_branch_has_blocking_ckouts(v_, ck_, &has), 0);
    // has started at -1, so the 0 shows that the output is cleared even when the search fails.
    EXPECT_EQ(has, 0);
    EXPECT_EQ(v_->open_cursors, 0);
    EXPECT_EQ(v_->tr_on, 0);
    take_error_log();
}

TEST_F(ObjReqMaster, BlockersOfATypeAreItsDefaultMasteredBranchesAndTheTypeItself) {
    auto entries = [](const obj_chmaster_blockers_t &b) {
        std::vector<std::pair<tbs_dbid_t, uint32_t>> out;
        for (int i = 0; i < b.count; ++i) out.emplace_back(b.entries[i].dbid, b.entries[i].flags);
        return out;
    };
    // Locks the type as well. The search without the denial flag must not list it, the one with
    // the flag must.
    locked_.insert(dev_);
    obj_chmaster_blockers_t b{};
    ASSERT_EQ(obj_brtype_has_chmaster_blockers(v_, dev_, 0, &b), 0);
    using list = std::vector<std::pair<tbs_dbid_t, uint32_t>>;
    // The flags are 1 for a checkout, 2 for a lock and 4 for denied requests. self_ and owned_ are
    // missing, and deny_ is not looked for with a third argument of 0.
    EXPECT_EQ(entries(b), (list{{lock_a_, 2}, {lock_b_, 2}, {ck_, 1}}));
    EXPECT_EQ(b.ckout_count, 1);
    EXPECT_EQ(b.locked_count, 2);
    EXPECT_EQ(b.denying_count, 0);
    // With the denial flag the same list grows by the denying branch and the locked type.
    obj_chmaster_blockers_t d{};
    ASSERT_EQ(obj_brtype_has_chmaster_blockers(v_, dev_, 1, &d), 0);
    // The type itself comes last, after its branches, and counts as locked: two branches and the
    // type make the 3 below.
    EXPECT_EQ(entries(d), (list{{lock_a_, 2}, {lock_b_, 2}, {ck_, 1}, {deny_, 4}, {dev_, 2}}));
    EXPECT_EQ(d.locked_count, 3);
    EXPECT_EQ(d.denying_count, 1);
    // The caller owns the entries of a filled list and gives them back here; the null pointer
    // afterwards keeps the list from holding on to freed memory.
    for (obj_chmaster_blockers_t *l : {&b, &d}) {
        EXPECT_EQ(obj_brtype_free_chmaster_blockers(v_, l), 0);
        EXPECT_EQ(l->entries, nullptr);
    }
    EXPECT_EQ(obj_brtype_has_chmaster_blockers(v_, dev_, 1, nullptr), 1072);
    // A lock test that fails fails the search; the cursor is closed.
    locked_.clear();
    // With locked_ empty the double would answer 0 for every object, so the failure comes from the
    // forced status alone.
    hook_.answer("acc_check_locks_on_obj_genl", 1001, 1);
    obj_chmaster_blockers_t f{};
    EXPECT_EQ(obj_brtype_has_chmaster_blockers(v_, dev_, 1, &f), 1001);
    // The list is freed after a failed search too, since it may already hold entries found before
    // the failure.
    obj_brtype_free_chmaster_blockers(v_, &f);
    EXPECT_EQ(v_->open_cursors, 0);
    EXPECT_EQ(v_->tr_on, 0);
    take_error_log();
}

TEST_F(ObjReqMaster, ReportOnATypeRecordsEveryBlocker) {
    obj_reqmaster_report_t rec{};
    // Filled with a pattern that is neither zero nor a valid state, so the fields checked below
    // must have been written by the call, including those that stay at "passed".
    std::memset(&rec, 0x55, sizeof rec);
    tbs_status_t st = 1;
    std::string err = stderr_of([&] { st = obj_chk_req_master_genl(v_, dev_, asker_, 1, &rec); });
    // With a report, blockers do not turn into an error status. The call succeeds and the caller
    // has to read the states.
    EXPECT_EQ(st, 0);
    EXPECT_EQ(rec.done, 1);
    EXPECT_EQ(rec.master_check, 3);
    EXPECT_EQ(rec.replica_flag_200_check, 3);
    EXPECT_EQ(rec.replica_flag_400_check, 3);
    EXPECT_EQ(rec.requests_enabled_check, 3);
    // The type itself denies nothing, hence 3 here. The denying branch deny_ is recorded in
    // type_allows_check instead, which is 2.
    EXPECT_EQ(rec.object_allows_check, 3);
    EXPECT_EQ(rec.lock_check, 2);
    EXPECT_EQ(rec.ckout_check, 2);
    EXPECT_EQ(rec.type_allows_check, 2);
    ASSERT_EQ(rec.locked_count, 2u);
    EXPECT_EQ(text(rec.locked_oids[0]), oid_text(lock_a_));
    EXPECT_EQ(text(rec.locked_oids[1]), oid_text(lock_b_));
    // One warning per blocker, in the list's order.
    const std::string want[] = {
        "The branch with oid:" + oid_text(lock_a_) + " is locked",
        "The branch with oid:" + oid_text(lock_b_) + " is locked",
        "A checkout on branch with oid:" + oid_text(ck_) + " prevents transfer",
        "Requests for mastership of the branch with oid:" + oid_text(deny_) + " are denied",
    };
    size_t at = 0;
    for (const std::string &w : want) {
        // Each search starts where the last warning was found, so a warning printed too early in
        // the output is not accepted.
        size_t found = err.find(w, at);
        EXPECT_NE(found, std::string::npos) << w << "\n" << err;
        if (found != std::string::npos) at = found;
    }
    // owned_ is locked and checked out, yet nothing may be printed about it, as it has a master of
    // its own.
    EXPECT_EQ(err.find(oid_text(owned_)), std::string::npos) << err;
    EXPECT_EQ(v_->open_cursors, 0);
    EXPECT_EQ(v_->tr_on, 0);
}

TEST_F(ObjReqMaster, ElevenLockedBranchesRecordTheFirstTen) {
    obj_reqmaster_report_t rec{};
    stderr_of([&] { EXPECT_EQ(obj_chk_req_master_genl(v_, many_, asker_, 1, &rec), 0); });
    // The number recorded is capped at ten and does not tell that an eleventh branch was locked.
    ASSERT_EQ(rec.locked_count, 10u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(text(rec.locked_oids[i]), oid_text(eleven_[size_t(i)])) << i;
    EXPECT_EQ(rec.lock_check, 2);
    EXPECT_EQ(rec.ckout_check, 3);
    EXPECT_EQ(rec.type_allows_check, 1);  // a type is not judged by a type
    // Locks the access layer listed come first and share the ten places.
    acc_lists_ = {plain_};
    // Cleared before reuse, so that the ten oids below cannot be those of the first report.
    rec = {};
    stderr_of([&] { EXPECT_EQ(obj_chk_req_master_genl(v_, many_, asker_, 1, &rec), 0); });
    ASSERT_EQ(rec.locked_count, 10u);
    EXPECT_EQ(text(rec.locked_oids[0]), oid_text(plain_));
    // plain_ takes place 0, which leaves places 1 to 9 for eleven_[0] to eleven_[8]; the last two
    // branches no longer fit.
    EXPECT_EQ(text(rec.locked_oids[9]), oid_text(eleven_[8]));
}

TEST_F(ObjReqMaster, VerdictsWithoutReportAndTheirStatesInTheReport) {
    // Each row: the object, the access layer's answer and flags, whether
    // requests are enabled here; the plain verdict; the report's result
    // and states (master, 200, 400, lock, enabled, type, object, checkout).
    struct Case {
        const char *what;
        tbs_dbid_t *obj;
        tbs_status_t acc;
        int deleting, deleted;
        bool enabled;
        tbs_status_t plain, reported;
        int states[8];
    };
    // Without a report the first obstacle decides: 1040 for a lock, 1039 for a denial, 1038 for a
    // checkout. "requests off here" uses the checked-out ck_ and still gives 1039, so denial goes
    // before checkouts. In the report these become states with status 0, whereas a refusal by the
    // access layer is returned as it is and leaves later states at 1. A raised flag with status 0
    // ends the plain call with 1001 but lets the report go on.
    const Case cases[] = {
        {"free branch", &plain_, 0, 0, 0, true, 0, 0, {3, 3, 3, 3, 3, 3, 3, 3}},
        {"checked-out branch", &ck_, 0, 0, 0, true, 1038, 0, {3, 3, 3, 3, 3, 3, 3, 2}},
        {"its checked-out version", &ck_ver_, 0, 0, 0, true, 1038, 0, {3, 3, 3, 3, 3, 3, 3, 2}},
        {"a version of a free branch", &plain_ver_, 0, 0, 0, true, 0, 0, {3, 3, 3, 3, 3, 3, 3, 3}},
        {"denying branch", &deny_, 0, 0, 0, true, 1039, 0, {3, 3, 3, 3, 3, 3, 2, 3}},
        {"requests off here", &ck_, 0, 0, 0, false, 1039, 0, {3, 3, 3, 3, 2, 3, 3, 2}},
        {"locked type's branches", &dev_, 0, 0, 0, true, 1040, 0, {3, 3, 3, 2, 3, 2, 3, 2}},
        {"not the master", &plain_, 1041, 0, 0, true, 1041, 1041, {2, 1, 1, 1, 1, 1, 1, 1}},
        {"asker being deleted", &plain_, 1001, 1, 0, true, 1001, 1001, {1, 2, 3, 1, 1, 1, 1, 1}},
        {"asker deleted", &plain_, 1001, 0, 1, true, 1001, 1001, {1, 3, 2, 1, 1, 1, 1, 1}},
        {"flag without refusal", &plain_, 0, 1, 0, true, 1001, 0, {3, 2, 3, 3, 3, 3, 3, 3}},
    };
    for (const Case &c : cases) {
        acc_status_ = c.acc;
        deleting_ = c.deleting;
        deleted_ = c.deleted;
        db_handle_t *h = nullptr;
        // The replica's flag is changed in a transaction that ends before the verdict's own one
        // begins.
        ASSERT_EQ(map_db_start_trans(v_, 1, 2, &h), 0);
        set_flags(h, here_, kEnabled, c.enabled);
        ASSERT_EQ(map_db_end_trans(v_, &h), 0);
        v_->feature_level = 2;
        hook_.reset();
        // A verdict leaves the caller's transaction open.
        ASSERT_EQ(map_db_start_trans(v_, 1, 2, &h), 0);
        // The level is set after the transaction has started, so the verdict is reached at level
        // 2.
        v_->feature_level = 2;
        stderr_of([&] { EXPECT_EQ(obj_chk_req_master(v_, *c.obj, asker_), c.plain) << c.what; });
        // The verdict runs inside a transaction the test opened; ending that is left to the test,
        // whatever the status was.
        EXPECT_EQ(map_db_trans_in_progress(v_), 1) << c.what;
        EXPECT_EQ(map_db_end_trans(v_, &h), 0) << c.what;
        v_->feature_level = 2;
        // Applies to "denying branch" and "requests off here": a denial is returned without
        // reading the checkouts of the element.
        if (c.plain == 1039) {
            EXPECT_EQ(hook_.count("elem_next_ckouts"), 0) << c.what;
        }
        // This time no transaction is open around the call, so the one it needs for itself must be
        // closed again, also on the refused rows.
        obj_reqmaster_report_t rec{};
        stderr_of([&] { EXPECT_EQ(obj_chk_req_master_genl(v_, *c.obj, asker_, 1, &rec), c.reported) << c.what; });
        const int got[8] = {rec.master_check, rec.replica_flag_200_check, rec.replica_flag_400_check,
                            rec.lock_check, rec.requests_enabled_check, rec.type_allows_check,
                            rec.object_allows_check, rec.ckout_check};
        // Compared as vectors, so a mismatch prints the eight states side by side.
        EXPECT_EQ(std::vector<int>(got, got + 8), std::vector<int>(c.states, c.states + 8)) << c.what;
        EXPECT_EQ(rec.done, 1) << c.what;
        EXPECT_EQ(v_->open_cursors, 0) << c.what;
        EXPECT_EQ(v_->tr_on, 0) << c.what;
    }
    take_error_log();
}

TEST_F(ObjReqMaster, LevelKindAndMissingRecordAreRefusedBeforeAnyCheck) {
    v_->feature_level = 1;
    hook_.reset();
    EXPECT_EQ(obj_chk_req_master(v_, plain_, asker_), 1043);
    // A refusal for the level comes before the access layer is asked, which spares it requests
    // that could not be carried out.
    EXPECT_EQ(hook_.count("acc_check_reqmaster"), 0);
    v_->feature_level = 2;
    obj_reqmaster_report_t rec{};
    // Emptied here, so that the text expected after the next call comes from that call.
    take_error_log();
    EXPECT_EQ(obj_chk_req_master_genl(v_, pool_, asker_, 1, &rec), 1072);
    EXPECT_NE(take_error_log(), "");  // a wrong kind is an internal error
    EXPECT_EQ(obj_chk_req_master_genl(v_, plain_, asker_, 1, nullptr), 1072);
    EXPECT_EQ(hook_.count("acc_check_reqmaster"), 0);
    EXPECT_EQ(v_->tr_on, 0);
    take_error_log();
}

// The same VOB with the access layer's real request check and lock test:
// the objects in locked_ carry locks for everyone in the database; this
// process (root) is the privileged caller.
class ObjReqMasterReal : public ObjReqMaster {
protected:
    void SetUp() override {
        ObjReqMaster::SetUp();
        // A failed ASSERT in the base SetUp only returns from there. Without this test the code
        // below would go on with a VOB that may not be open.
        if (HasFatalFailure()) return;
        vob_double<lock_test_sig>("acc_check_locks_on_obj_genl") = nullptr;
        vob_double<reqmaster_sig>("acc_check_reqmaster") = nullptr;
        // The set that fed the lock double now becomes real locks, including the one on owned_, so
        // both fixtures describe the same state.
        for (tbs_dbid_t obj : locked_) lock_obj(v_, obj);
        own_locally(v_, "NT:S-1-5-21-10-20-30-1999");  // the identity test's VOB owner
        // Comes last, after the steps that work on the database, so the tests start at level 2.
        v_->feature_level = 2;
    }
};

TEST_F(ObjReqMasterReal, ReportsThroughTheRealRequestCheck) {
    struct Case {
        const char *what;
        tbs_dbid_t *type;
        int lock, ckout, type_allows;
        std::vector<tbs_dbid_t *> oids;  // the locked oids listed, in order
    };
    std::vector<tbs_dbid_t *> ten;
    // Ten of the eleven locked branches, in the order of creation, which is also the order the
    // report lists them in.
    for (size_t i = 0; i < 10; ++i) ten.push_back(&eleven_[i]);
    const Case cases[] = {
        // Two locked default branches, one with a checkout, one denying.
        {"dev", &dev_, 2, 2, 2, {&lock_a_, &lock_b_}},
        {"eleven locked", &many_, 2, 3, 1, ten},
    };
    for (const Case &c : cases) {
        obj_reqmaster_report_t rec{};
        std::memset(&rec, 0x55, sizeof rec);
        tbs_status_t st = 1;
        stderr_of([&] { st = obj_chk_req_master_genl(v_, *c.type, asker_, 1, &rec); });
        // The log is taken only if the check fails, because Googletest evaluates the streamed part
        // just then; it explains an unexpected status.
        EXPECT_EQ(st, 0) << c.what << take_error_log();
        EXPECT_EQ(rec.done, 1) << c.what;
        EXPECT_EQ(rec.master_check, 3) << c.what;
        EXPECT_EQ(rec.lock_check, c.lock) << c.what;
        EXPECT_EQ(rec.ckout_check, c.ckout) << c.what;
        EXPECT_EQ(rec.type_allows_check, c.type_allows) << c.what;
        // An ASSERT, because the loop below indexes the recorded oids by the expected number.
        ASSERT_EQ(rec.locked_count, c.oids.size()) << c.what;
        for (size_t i = 0; i < c.oids.size(); ++i)
            EXPECT_EQ(text(rec.locked_oids[i]), oid_text(*c.oids[i])) << c.what << " " << i;
        EXPECT_EQ(v_->open_cursors, 0) << c.what;
        EXPECT_EQ(v_->tr_on, 0) << c.what;
    }
}

TEST_F(ObjReqMasterReal, VerdictsThroughTheRealRequestCheck) {
    ORVO_NEEDS_ROOT(storage_test::kCallerIsRoot);
    // Requests off here: 1039 before any checkout is read.
    db_handle_t *h = nullptr;
    ASSERT_EQ(map_db_start_trans(v_, 1, 2, &h), 0);
    set_flags(h, here_, kEnabled, false);
    ASSERT_EQ(map_db_end_trans(v_, &h), 0);
    v_->feature_level = 2;
    hook_.reset();
    // ck_ has an ordinary checkout, which alone would give 1038. The 1039 therefore shows that the
    // replica's flag is judged first, and without a report nothing is printed.
    std::string err = stderr_of([&] { EXPECT_EQ(obj_chk_req_master(v_, ck_, asker_), 1039); });
    EXPECT_EQ(err, "");
    EXPECT_EQ(hook_.count("elem_next_ckouts"), 0);
    EXPECT_EQ(hook_.count("db_obj_check_locks"), 1);  // the real check ran
    EXPECT_EQ(v_->tr_on, 0);
    take_error_log();
}

// Mastership on a real database: default-mastered branches resolved
// through their type, versions through their checkout or branch, local
// mastership against this replica, and the denial test's checks with and
// without a report.
#include <gtest/gtest.h>

#include <string>

#include "lib/db/db1.h"
#include "lib/db/db1_util.h"
#include "lib/db/db_trans.h"
#include "lib/vob/map_props.h"
#include "lib/vob/map_session.h"
#include "lib/vob/obj_master.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"
#include "lib/vob/ver_ckout.h"

using namespace vob_test;

namespace {

constexpr uint32_t kEnabled = 0x400000, kTypeDenies = 0x400000, kObjDenies = 0x200000;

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
            pool_ = b.object(12, "pool");
            lbtype_ = b.label_type("REL");
            auto e = b.element(2);
            deflt_ = b.sprout(e.versions[1], dev_);
            plain_ver_ = b.append(deflt_);
            owned_ = b.sprout(e.versions[1], dev_);
            auto f = b.element(1);
            mine_ = b.sprout(f.versions[0], dev_);
            own_ck_ = b.checkout(mine_);
            auto g = b.element(1);
            other_ = b.sprout(g.versions[0], dev_);
            plain_ck_ = b.checkout(other_);
            ASSERT_EQ(db_start_trans(h, 2, 1), 0);
            ASSERT_EQ(db_set_wk_obj(h, 21, here_), 0);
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
        db_handle_t *h = nullptr;
        ASSERT_EQ(map_db_start_trans(v_, 1, 2, &h), 0);
        vob_object_flags_t flags = 0;
        vob_mtype_t m = 0;
        tbs_dbid_t type = 0;
        tbs_oid_t oid{};
        ASSERT_EQ(db_obj_get_info(h, obj, &flags, &m, &type, &oid), 0);
        ASSERT_EQ(db_obj_set_info(h, obj, on ? flags | mask : flags & ~mask), 0);
        ASSERT_EQ(map_db_end_trans(v_, &h), 0);
    }
    tbs_dbid_t r_ = 0, here_ = 0, dev_ = 0, pool_ = 0, lbtype_ = 0, deflt_ = 0, plain_ver_ = 0,
               owned_ = 0, mine_ = 0, own_ck_ = 0, other_ = 0, plain_ck_ = 0;
    test_clock clock_;  // held still: the VOB facts (feature level) stay fresh
    call_hook hook_;
};

TEST_F(ObjMaster, MasterOfEachKindAndTheRawAnswer) {
    struct Case { const char *what; tbs_dbid_t *obj; tbs_dbid_t *resolved, *raw; };
    tbs_dbid_t zero = 0;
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
    EXPECT_EQ(ck.dbid, mine_);
    // Below feature level 2 the checkout's branch answers.
    v_->feature_level = 1;
    EXPECT_EQ(ver_ckout_get_master(v_, &ck, &got), 0);
    EXPECT_EQ(got, here_);
    v_->feature_level = 2;
    EXPECT_EQ(ver_ckout_get_master(v_, &ck, &got), 0);
    EXPECT_EQ(got, r_);
    EXPECT_EQ(ver_get_ckout_info(v_, plain_ver_, &ck), 1002);
    int co = -1;
    EXPECT_EQ(ver_is_checked_out(v_, plain_ck_, &co), 0);
    EXPECT_EQ(co, 1);
    EXPECT_EQ(ver_is_checked_out(v_, plain_ver_, &co), 0);
    EXPECT_EQ(co, 0);
    EXPECT_EQ(v_->tr_on, 0);
}

TEST_F(ObjMaster, LocalMastershipIsAgainstThisReplica) {
    struct Case { tbs_dbid_t *obj; int local; };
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
    EXPECT_EQ(obj_reqmaster_is_denied(v_, deflt_, &denied), 1043);
    v_->feature_level = 2;
    // replica: requests enabled; type, branch: deny flags.
    struct Case { bool enabled, type_denies, obj_denies; int denied, enabled_st, type_st, obj_st; };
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
        v_->feature_level = 2;
        std::string where = std::to_string(c.enabled) + std::to_string(c.type_denies) +
                            std::to_string(c.obj_denies);
        denied = -1;
        EXPECT_EQ(obj_reqmaster_is_denied(v_, deflt_, &denied), 0) << where;
        EXPECT_EQ(denied, c.denied) << where;
        obj_reqmaster_report_t rec{};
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
    hook_.reset();
    EXPECT_EQ(obj_reqmaster_is_denied(v_, deflt_, &denied), 0);
    EXPECT_EQ(denied, 1);
    EXPECT_EQ(hook_.count("type_get_globalness"), 0);
    // A branch type is judged by its own flag alone.
    flag(here_, kEnabled, true);
    flag(dev_, kObjDenies, true);
    v_->feature_level = 2;
    EXPECT_EQ(obj_reqmaster_is_denied(v_, dev_, &denied), 0);
    EXPECT_EQ(denied, 1);
    // Wrong kinds and a report without its record.
    EXPECT_EQ(obj_reqmaster_is_denied(v_, pool_, &denied), 1072);
    EXPECT_EQ(obj_reqmaster_is_denied_genl(v_, deflt_, 1, &denied, nullptr), 1072);
    EXPECT_EQ(v_->tr_on, 0);
    take_error_log();
}

}  // namespace

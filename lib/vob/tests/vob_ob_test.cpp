// The exported VOB-level calls on real databases at feature levels 4, 5, 7
// and 8: what each row adds to its operation (stored outputs, inserted
// constants, conversions, bounds).
#include "lib/vob/api/vob_ob.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "lib/db/api/db1.h"
#include "lib/db/api/db2_event.h"
#include "lib/db/api/db1_util.h"
#include "lib/db/api/db3_attr.h"
#include "lib/db/api/db5_info.h"
#include "lib/db/api/db_trans.h"
#include "lib/hubd/client/rgy.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"

using namespace vob_test;

namespace {

// An event time past 2^31 seconds (the 32-bit field reads it negative).
constexpr uint32_t kLateSecond = 0x80000005u;

class VobOb : public vob_fixture {
protected:
    void SetUp() override {
        open("vobob", [&](db_handle_t *h, db_test::vob_builder &b) {
            x_ = b.object(db_test::kMtypeBranchType, "x");
            b.object(db_test::kMtypeBranchType, "y");
            for (int i = 0; i < 3; ++i) b.event(x_, 0, 1000 + i, 7);
            b.event(x_, 0, static_cast<int32_t>(kLateSecond), 9);
            tbs_dbid_t fl_type = b.object(15, "FeatureLevel");
            if (h->trans_kind) {
                ASSERT_EQ(db_end_trans(h), 0);
            }
            ASSERT_EQ(db_start_trans(h, 2, 1), 0);
            ASSERT_EQ(db_attr_type_set_info(h, fl_type, 1, 0), 0);
            // The VOB object says it carries a feature level.
            tbs_dbid_t vob = 0;
            vob_object_flags_t flags = 0;
            ASSERT_EQ(db_get_wk_obj(h, 1, &vob), 0);
            ASSERT_EQ(db_obj_get_info(h, vob, &flags, nullptr, nullptr, nullptr), 0);
            ASSERT_EQ(db_obj_set_info(h, vob, flags | 0x40000), 0);
            ASSERT_EQ(db_end_trans(h), 0);
            set_level_in(h, 8);
        });
    }
    static void set_level_in(db_handle_t *h, int level) {
        if (h->trans_kind) {
            ASSERT_EQ(db_end_trans(h), 0);
        }
        ASSERT_EQ(db_start_trans(h, 2, 1), 0);
        ASSERT_EQ(db_ob_raise_feature_level(h, level), 0);
        ASSERT_EQ(db_end_trans(h), 0);
    }
    // The stored level, read by the handle after a fresh open.
    void set_level(int level) {
        ASSERT_EQ(map_db_close(v_), 0);
        edit_db(s_, [&](db_handle_t *h, db_test::vob_builder &) { set_level_in(h, level); },
                0x3000 + level);
        db_handle_t *h = nullptr;
        ASSERT_EQ(map_db_start_trans(v_, 1, 1, &h), 0);
        ASSERT_EQ(map_db_end_trans(v_, &h), 0);
    }
    call_hook hook_;
    tbs_dbid_t x_ = 0;
};

TEST_F(VobOb, AclAndLargeFileSupportByFeatureLevel) {
    struct {
        int level, acls, lfs;
    } cases[] = {{4, 0, 0}, {5, 0, 1}, {7, 0, 1}, {8, 1, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.level);
        set_level(c.level);
        int level = -1, acls = -1, lfs = -1;
        ASSERT_EQ(vob_ob_get_feature_level(v_, &level), 0);
        EXPECT_EQ(level, c.level);
        EXPECT_EQ(vob_ob_supports_acls(v_, &acls), 0);
        EXPECT_EQ(vob_ob_supports_lfs(v_, &lfs), 0);
        EXPECT_EQ(acls, c.acls);
        EXPECT_EQ(lfs, c.lfs);
    }
    // A level that cannot be read answers 0 with the failure.
    ASSERT_EQ(map_db_close(v_), 0);
    v_->vob_info_stale = 1;
    hook_.answer("db_open_db", 1, 1);
    hook_.answer("db_open_db_skip_host_check", 1, 1);
    hook_.answer("db_get_wk_obj", 1, 1);
    int acls = -1;
    stderr_of([&] { EXPECT_NE(vob_ob_supports_acls(v_, &acls), 0); });
    EXPECT_EQ(acls, 0);
    take_error_log();
}

TEST_F(VobOb, OutputsStoredWhateverTheStatusOrOnlyOnSuccess) {
    unsigned long gen = 777;
    ASSERT_EQ(vob_ob_get_gen_num(v_, &gen), 0);
    EXPECT_NE(gen, 777u);
    hook_.answer("db_get_db_gen_num", 1, 1);
    gen = 777;
    stderr_of([&] { EXPECT_NE(vob_ob_get_gen_num(v_, &gen), 0); });
    EXPECT_EQ(gen, 0u);
    int local = 9, pc = 9;
    EXPECT_EQ(vob_ob_is_local_vob(v_, &local), 0);
    EXPECT_EQ(local, 1);
    EXPECT_EQ(vob_ob_is_pc_line_count(v_, &pc), 0);
    EXPECT_EQ(pc, 0);
    tbs_dbid_t root = 0, wk = 0;
    EXPECT_EQ(vob_ob_get_root_nsdir_elem(v_, &root), 0);
    EXPECT_EQ(vob_ob_get_wk_obj(v_, 2, &wk), 0);
    EXPECT_EQ(root, wk);
    take_error_log();
}

TEST_F(VobOb, DestroyHandleRefusedWhileACursorIsOpen) {
    ob_cursor_t *cursor = nullptr;
    tbs_dbid_t got[1];
    int n = 0;
    ASSERT_EQ(vob_ob_next_objs_all(v_, db_test::kMtypeBranchType, &cursor, 1, got, &n), 0);
    ASSERT_NE(cursor, nullptr);
    vobinfo_t *cell = v_;
    stderr_of([&] { EXPECT_NE(vob_ob_destroy_handle(&cell), 0); });
    EXPECT_EQ(cell, v_);
    EXPECT_EQ(v_->tag, VOBINFO_TAG);
    double size = 0;
    EXPECT_EQ(vob_ob_get_db_size(v_, &size), 0);
    EXPECT_EQ(vob_ob_cursor_close(v_, &cursor), 0);
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(vob_ob_destroy_handle(&cell), 0);
    EXPECT_EQ(cell, nullptr);
    v_ = nullptr;
    take_error_log();
}

TEST_F(VobOb, LegacyEventsAreTheCurrentOnesInWholeSeconds) {
    for (int level : {8, 6}) {
        SCOPED_TRACE(level);
        set_level(level);
        for (int backward : {0, 1}) {
            vob_event_long_info_t now[8];
            vob_event_legacy_long_info_t old[8];
            int n = -1, m = -1;
            ASSERT_EQ(vob_ob_what_changed(v_, backward, 0, 8, now, &n), 0);
            ASSERT_EQ(vob_ob_what_changed_legacy(v_, backward, 0, 8, old, &m), 0);
            ASSERT_EQ(n, m);
            ASSERT_GE(n, 4);
            bool late = false;
            for (int i = 0; i < n; ++i) {
                EXPECT_EQ(old[i].dbid, now[i].dbid);
                EXPECT_EQ(old[i].kind, now[i].kind);
                EXPECT_EQ(old[i].oid.time_low, now[i].oid.time_low);
                EXPECT_EQ(old[i].order, now[i].order);
                EXPECT_EQ(old[i].time, int64_t(uint32_t(now[i].time.tv_sec)));
                EXPECT_GT(old[i].time, 0);
                late |= old[i].time == int64_t(kLateSecond);
            }
            EXPECT_TRUE(late);
            // The order the boolean asks for.
            EXPECT_EQ(backward ? now[0].dbid > now[n - 1].dbid : now[0].dbid < now[n - 1].dbid, true);
        }
    }
}

TEST_F(VobOb, LegacyEventsRefuseAMaximumTheyCannotHold) {
    vob_event_legacy_long_info_t old[2];
    hook_.reset();
    for (int max : {-1, VOB_WHAT_CHANGED_MAX + 1, 0x7fffffff}) {
        int n = 5;
        EXPECT_EQ(vob_ob_what_changed_legacy(v_, 0, 0, max, old, &n), 1072) << max;
        EXPECT_EQ(n, 5);
    }
    EXPECT_EQ(hook_.count("db_next_events"), 0);
    int n = -1;
    EXPECT_EQ(vob_ob_what_changed_legacy(v_, 0, 0, 0, old, &n), 0);
    EXPECT_EQ(n, 0);
}

TEST_F(VobOb, CloseIdleRunsTheProgramsHookThenClosesIdleDatabases) {
    test_clock clock;
    static int hook_runs = 0;
    vob_ob_set_hooks([] { ++hook_runs; }, nullptr, nullptr, nullptr);
    db_handle_t *h = nullptr;
    ASSERT_EQ(map_db_start_trans(v_, 1, 1, &h), 0);
    ASSERT_EQ(map_db_end_trans(v_, &h), 0);
    ASSERT_NE(v_->dbh, nullptr);
    EXPECT_EQ(vob_ob_close_idle(), 0);
    EXPECT_EQ(hook_runs, 1);
    EXPECT_NE(v_->dbh, nullptr);
    clock.advance_s(301);
    EXPECT_EQ(vob_ob_close_idle(), 0);
    EXPECT_EQ(hook_runs, 2);
    EXPECT_EQ(v_->dbh, nullptr);
    vob_ob_set_hooks(nullptr, nullptr, nullptr, nullptr);
}

TEST_F(VobOb, PrivilegeOfAClosedVobIsATruthValue) {
    ORVO_NEEDS_ROOT(storage_test::kCallerIsRoot);
    // The pool server's answers: this process is privileged.
    hook_.answer("vobsvr_get_handle", 0);
    hook_.answer("vobsvr_contact_call", 0);
    hook_.answer("vobsvr_get_vob_owner", 0);
    EXPECT_EQ(vob_ob_is_privileged_closed("h", "/p", &s_.replica), 1);
    hook_.answer("vobsvr_get_vob_owner", 1004, 1);  // the check says no
    stderr_of([&] { EXPECT_EQ(vob_ob_is_privileged_closed("h", "/p", &s_.replica), 0); });
    hook_.answer("vobsvr_get_handle", 1002, 1);  // the check fails
    EXPECT_EQ(vob_ob_is_privileged_closed("h", "/p", &s_.replica), 0);
}

TEST_F(VobOb, NoRegistryAttributesMeanModeZero) {
    int mode = 7;
    // No registry entry at all, then one without attributes.
    EXPECT_EQ(vob_ob_get_vob_obj_rep_rgy_attr(v_, &mode), 0);
    EXPECT_EQ(mode, 0);
    rgy_object(s_);
    mode = 7;
    EXPECT_EQ(vob_ob_get_vob_obj_rep_rgy_attr(v_, &mode), 0);
    EXPECT_EQ(mode, 0);
}

TEST(VobObSyncMode, FromARegistryEntrysAttributes) {
    setup();
    struct {
        const char *attrs;
        int mode;
    } cases[] = {{"replicated", 1}, {"a=1, replicated=x", 2}, {"b,replicated,c", 1},
                 {"replicatedx", 0}, {"", 0}, {nullptr, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.attrs ? c.attrs : "(none)");
        rgy_entry_t *e = nullptr;
        ASSERT_EQ(rgy_create_entry(RGY_DB_VOB_OBJECT, nullptr, &e), 0);
        if (c.attrs) {
            ASSERT_EQ(rgy_setstring_in_entry(e, RGY_ITEM_ATTRIBUTES, c.attrs), 0);
        }
        int mode = 9;
        EXPECT_EQ(vob_ob_get_sync_mode_from_entry(e, &mode), 0);
        EXPECT_EQ(mode, c.mode);
        rgy_delete_entry(&e);
    }
}

}  // namespace

// The exported element and derived-object reference calls on a real
// database: lookups forwarded to the element operations, the pool list's
// end, the sync-lock flag bit, an id string as of a time, and a reference
// change of 0 that touches nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/db/api/db1.h"
#include "lib/db/api/db5_info.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"
#include "lib/vob/api/vob_calls.h"

using namespace vob_test;

namespace {

class VobElemCalls : public vob_fixture {
protected:
    void SetUp() override {
        open("elcalls", [&](db_handle_t *h, db_test::vob_builder &b) {
            e_ = b.element(3);
            locked_ = b.element(1);
            other_ = b.element(1);
            pool_ = b.object(kMtypePool, "sdft");
            ASSERT_EQ(db_start_trans(h, 2, 1), 0);
            const tbs_dbid_t info[2] = {0, pool_};
            ASSERT_EQ(db_elem_set_info(h, e_.element, info, 2), 0);
            ASSERT_EQ(db_obj_set_info(h, locked_.element, 0x80000), 0);
            ASSERT_EQ(db_obj_set_info(h, other_.element, 0x40000 | 0x100000), 0);
        });
    }
    static constexpr vob_mtype_t kMtypePool = 12;
    db_test::vob_builder::element_t e_, locked_, other_;
    tbs_dbid_t pool_ = 0;
};

TEST_F(VobElemCalls, LookupsPoolsAndTheSyncLockBit) {
    tbs_dbid_t out = 99;
    EXPECT_EQ(vob_elem_get_main_branch(v_, e_.element, &out), 0);
    EXPECT_EQ(out, e_.main);
    out = 99;
    EXPECT_EQ(vob_elem_get_branch(v_, e_.element, "main", &out), 0);
    EXPECT_EQ(out, e_.main);
    out = 99;
    EXPECT_EQ(vob_elem_idstr_to_version(v_, e_.element, "/main/2", &out), 0);
    EXPECT_EQ(out, e_.versions[2]);
    // As of no time: the version the id string names.
    out = 99;
    tbs_boolean_t newer = 7;
    EXPECT_EQ(vob_elem_idstr_time_to_version(v_, e_.element, "/main/1", nullptr, &out, &newer), 0);
    EXPECT_EQ(out, e_.versions[1]);

    struct { int index; tbs_dbid_t pool; const char *what; } pools[] = {
        {1, pool_, "the source pool"},
        {2, 0, "past the list"},
        {9, 0, "far past the list"},
    };
    for (const auto &p : pools) {
        tbs_dbid_t pool = 99;
        EXPECT_EQ(vob_elem_get_pool(v_, e_.element, p.index, &pool), 0) << p.what;
        EXPECT_EQ(pool, p.pool) << p.what;
    }

    struct { tbs_dbid_t elem; int locked; const char *what; } locks[] = {
        {locked_.element, 1, "flag 0x80000"},
        {other_.element, 0, "the neighbouring bits only"},
        {e_.element, 0, "no flags"},
    };
    for (const auto &l : locks) {
        int answer = 7;
        EXPECT_EQ(vob_elem_is_sync_locked(v_, l.elem, &answer), 0) << l.what;
        EXPECT_EQ(answer != 0, l.locked != 0) << l.what;
    }
    EXPECT_EQ(v_->tr_on, 0);
}

TEST_F(VobElemCalls, ReferenceChangeOfZeroTouchesNothing) {
    call_hook hook;
    std::vector<std::string> calls;
    hook.watch([&](const std::string &c) { calls.push_back(c); });
    tbs_oid_t dobj{};
    tbs_uuid_t view{};
    dobj.time_low = 5;
    view.time_low = 6;
    EXPECT_EQ(vob_do_oid_update_ref(v_, &dobj, &view, 0), 0);
    EXPECT_TRUE(calls.empty()) << testing::PrintToString(calls);
    EXPECT_EQ(v_->tr_on, 0);
    // A change of 1 does reach the database (whatever it answers).
    stderr_of([&] { vob_do_oid_update_ref(v_, &dobj, &view, 1); });
    EXPECT_FALSE(calls.empty());
    take_error_log();
}

}  // namespace

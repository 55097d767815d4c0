// The exported calls of what hangs on an object (attributes, triggers,
// hyperlinks and their far ends, events, parent directories, view records,
// process variables): every call forwarded on a counting fake of the
// operation layer with its inserted constants; on a real database an
// absent attribute, process variable and hyperlink, the attribute read's
// null arguments, and the far ends of 130 hyperlinks read at most 128 a
// call, each once.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "lib/db/api/db1.h"
#include "lib/db/api/db1_util.h"
#include "lib/db/api/db5_proc.h"
#include "lib/db/api/db6.h"
#include "lib/db/api/db_trans.h"
#include "lib/ks/stg.h"
#include "lib/vob/model/obj_attrs.h"
#include "lib/vob/model/obj_events.h"
#include "lib/vob/model/obj_fstat.h"
#include "lib/vob/model/obj_hlinks.h"
#include "lib/vob/model/obj_ident.h"
#include "lib/vob/model/obj_pvars.h"
#include "lib/vob/pools/obj_data.h"
#include "lib/vob/tests/support/op_fake.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"
#include "lib/vob/api/vob_calls.h"

using namespace vob_test;

namespace {

constexpr int32_t kAnswer = 4713;  // what every faked operation answers

class VobObjHangsFake : public ::testing::Test {
protected:
    void SetUp() override {
        host();
        OP_FAKE_ANSWER(fake_, obj_has_attr, kAnswer);
        OP_FAKE_ANSWER(fake_, obj_next_attrs, kAnswer);
        OP_FAKE_ANSWER(fake_, obj_has_trigger, kAnswer);
        OP_FAKE_ANSWER(fake_, obj_next_triggers, kAnswer);
        OP_FAKE_ANSWER(fake_, obj_has_hlink, kAnswer);
        OP_FAKE_ANSWER(fake_, obj_find_hlink, kAnswer);
        OP_FAKE_ANSWER(fake_, obj_find_wk_hlink, kAnswer);
        OP_FAKE_ANSWER(fake_, obj_next_hlinks, kAnswer);
        OP_FAKE_ANSWER(fake_, obj_next_batch_hlinks, kAnswer);
        OP_FAKE_ANSWER(fake_, obj_next_hlink_objs, kAnswer);
        OP_FAKE_ANSWER(fake_, obj_next_hlink_objs_genl, kAnswer);
        OP_FAKE_ANSWER(fake_, obj_next_evenths, kAnswer);
        OP_FAKE_ANSWER(fake_, obj_next_long_events, kAnswer);
        OP_FAKE_ANSWER(fake_, obj_find_event, kAnswer);
        OP_FAKE_ANSWER(fake_, obj_find_md_event, kAnswer);
        OP_FAKE_ANSWER(fake_, obj_next_parent_nsdirs, kAnswer);
        OP_FAKE_ANSWER(fake_, obj_next_parent_nsdir_vers_byelem, kAnswer);
        OP_FAKE_ANSWER(fake_, obj_get_view_info, kAnswer);
        OP_FAKE_ANSWER(fake_, obj_get_view_info_by_oid, kAnswer);
        OP_FAKE_ANSWER(fake_, obj_get_data_pname, kAnswer);
        OP_FAKE_ANSWER(fake_, obj_get_process_var, kAnswer);
        OP_FAKE_ANSWER(fake_, obj_free_process_var, kAnswer);
        OP_FAKE_ANSWER(fake_, obj_next_process_var, kAnswer);
        OP_FAKE_ANSWER(fake_, obj_free_next_process_var, kAnswer);
        OP_FAKE_ANSWER(fake_, obj_test_process_var, kAnswer);
    }
    vobinfo_t vob_, other_;
    vobinfo_t *v_ = &vob_, *o_ = &other_, *vobhs_[2] = {};
    op_fake fake_;
    tbs_dbid_t ids_[2] = {}, ids2_[2] = {}, cell_ = 0;
    int answer_ = 0, n_ = 0, flags_[2] = {};
    ob_cursor_t *cursor_ = nullptr;
    vob_value_t values_[2] = {};
    vob_event_long_info_t long_[2] = {};
    vob_event_info_t info_{};
    tbs_oid_t oid_{};
    vob_mtype_t kind_ = 0;
    tbs_fstat_db_t fstat_{};
    char buf_[16] = {}, *name_ = nullptr, *value_ = nullptr;
};

TEST_F(VobObjHangsFake, EveryCallForwardsItsArgumentsAndInsertsItsConstants) {
    vobinfo_t *v = v_;
    stg_area_t *area = STG_AREA_HEAP;
    vobinfo_t **hv = &o_;
    char *text = buf_;
    const char *var = "state", *val = "open";
    const std::vector<fwd_row> rows = {
        {"has_attr", [&] { return vob_obj_has_attr(v, 301, 51, &answer_); }, {call_text("obj_has_attr", v, 301, 51, &answer_)}, kAnswer},
        {"next_attrs", [&] { return vob_obj_next_attrs(v, 302, &cursor_, 2, area, ids_, values_, &n_); },
         {call_text("obj_next_attrs", v, 302, &cursor_, 2, area, ids_, values_, &n_)}, kAnswer},
        {"has_trigger", [&] { return vob_obj_has_trigger(v, 303, 52, 3, &answer_); }, {call_text("obj_has_trigger", v, 303, 52, 3, &answer_)}, kAnswer},
        {"next_triggers", [&] { return vob_obj_next_triggers(v, 304, 4, &cursor_, 2, ids_, &n_); },
         {call_text("obj_next_triggers", v, 304, 4, &cursor_, 2, ids_, &n_)}, kAnswer},
        {"has_hlink", [&] { return vob_obj_has_hlink(v, 305, 53, 1, &answer_); }, {call_text("obj_has_hlink", v, 305, 53, 1, &answer_)}, kAnswer},
        {"find_hlink", [&] { return vob_obj_find_hlink(v, 306, o_, 307, 54, hv, &cell_); },
         {call_text("obj_find_hlink", v, 306, o_, 307, 54, hv, &cell_)}, kAnswer},
        {"find_wk_hlink", [&] { return vob_obj_find_wk_hlink(v, 308, o_, 309, 13, hv, &cell_); },
         {call_text("obj_find_wk_hlink", v, 308, o_, 309, 13, hv, &cell_)}, kAnswer},
        {"next_hlinks", [&] { return vob_obj_next_hlinks(v, 310, 55, 2, &cursor_, 2, ids_, &n_); },
         {call_text("obj_next_hlinks", v, 310, 55, 2, &cursor_, 2, ids_, &n_)}, kAnswer},
        {"next_batch_hlinks", [&] { return vob_obj_next_batch_hlinks(v, 311, 56, 1, &cursor_, 2, 7, ids_, &n_); },
         {call_text("obj_next_batch_hlinks", v, 311, 56, 1, &cursor_, 2, 7, ids_, &n_)}, kAnswer},
        {"next_hlink_objs", [&] { return vob_obj_next_hlink_objs(v, 312, 57, 1, &cursor_, 2, vobhs_, ids_, flags_, &n_); },
         {call_text("obj_next_hlink_objs", v, 312, 57, 1, &cursor_, 2, vobhs_, ids_, flags_, &n_)}, kAnswer},
        {"next_hlink_objs_always_true: 0, the direction, 1, 0",
         [&] { return vob_obj_next_hlink_objs_always_true(v, 313, 58, 2, &cursor_, 2, vobhs_, ids2_, flags_, &n_); },
         {call_text("obj_next_hlink_objs_genl", v, 313, 58, 0, 2, 1, 0, &cursor_, 2, vobhs_, ids2_, flags_, &n_)}, kAnswer},
        {"next_evenths", [&] { return vob_obj_next_evenths(v, 314, 1, &cursor_, 2, ids_, &n_); },
         {call_text("obj_next_evenths", v, 314, 1, &cursor_, 2, ids_, &n_)}, kAnswer},
        {"next_long_events", [&] { return vob_obj_next_long_events(v, 315, 1, &cursor_, 2, 3, 4, 5, 6, 2, 7, long_, &n_); },
         {call_text("obj_next_long_events", v, 315, 1, &cursor_, 2, 3, 4, 5, 6, 2, 7, long_, &n_)}, kAnswer},
        {"find_event: a null handle cell before the record", [&] { return vob_obj_find_event(v, 316, 5, area, &info_); },
         {call_text("obj_find_event", v, 316, 5, area, nullptr, &info_)}, kAnswer},
        {"find_eventh: option 0 and a null record cell", [&] { return vob_obj_find_eventh(v, 317, 6, &cell_); },
         {call_text("obj_find_event", v, 317, 6, nullptr, &cell_, nullptr)}, kAnswer},
        {"find_md_event: a null handle cell", [&] { return vob_obj_find_md_event(v, 318, 9, 319, area, &info_); },
         {call_text("obj_find_md_event", v, 318, 9, 319, area, nullptr, &info_)}, kAnswer},
        {"next_parent_nsdirs", [&] { return vob_obj_next_parent_nsdirs(v, 320, 1, &cursor_, 2, ids_, &n_); },
         {call_text("obj_next_parent_nsdirs", v, 320, 1, &cursor_, 2, ids_, &n_)}, kAnswer},
        {"next_parent_nsdir_vers_byelem", [&] { return vob_obj_next_parent_nsdir_vers_byelem(v, 321, 322, &cursor_, 2, ids_, &n_); },
         {call_text("obj_next_parent_nsdir_vers_byelem", v, 321, 322, &cursor_, 2, ids_, &n_)}, kAnswer},
        {"get_view_info", [&] { return vob_obj_get_view_info(v, 323, 1, 59, 2, &oid_, &kind_, &cell_, &fstat_, &answer_); },
         {call_text("obj_get_view_info", v, 323, 1, 59, 2, &oid_, &kind_, &cell_, &fstat_, &answer_)}, kAnswer},
        {"get_view_info_by_oid", [&] { return vob_obj_get_view_info_by_oid(v, &oid_, 0, 60, 1, &cell_, &kind_, ids_, &fstat_, &answer_); },
         {call_text("obj_get_view_info_by_oid", v, &oid_, 0, 60, 1, &cell_, &kind_, ids_, &fstat_, &answer_)}, kAnswer},
        {"get_data_pname", [&] { return vob_obj_get_data_pname(v, 324, &oid_, 325, 1, sizeof buf_, buf_); },
         {call_text("obj_get_data_pname", v, 324, &oid_, 325, 1, sizeof buf_, buf_)}, kAnswer},
        {"get_process_var", [&] { return vob_obj_get_process_var(v, 326, var, area, &value_); },
         {call_text("obj_get_process_var", v, 326, var, area, &value_)}, kAnswer},
        {"free_process_var", [&] { return vob_obj_free_process_var(v, text); }, {call_text("obj_free_process_var", v, text)}, kAnswer},
        {"next_process_var", [&] { return vob_obj_next_process_var(v, 327, &cursor_, area, &name_, &value_); },
         {call_text("obj_next_process_var", v, 327, &cursor_, area, &name_, &value_)}, kAnswer},
        {"free_next_process_var", [&] { return vob_obj_free_next_process_var(v, text, text + 1); },
         {call_text("obj_free_next_process_var", v, text, text + 1)}, kAnswer},
        {"test_process_var", [&] { return vob_obj_test_process_var(v, 328, var, val); }, {call_text("obj_test_process_var", v, 328, var, val)}, kAnswer},
    };
    run_fwd_rows(fake_, rows);
    // The attribute read clears the value before the operation sees it.
    vob_value_t seen{};
    fake_.act<obj_get_attr>("obj_get_attr", [&](vobinfo_t *, tbs_dbid_t, tbs_dbid_t, stg_area_t *, vob_value_t *val) {
        seen = *val;
        return kAnswer;
    });
    vob_value_t value{};
    value.vtype = 3;
    EXPECT_EQ(vob_obj_get_attr(v, 329, 61, area, &value), kAnswer);
    EXPECT_EQ(fake_.take(), std::vector<std::string>{call_text("obj_get_attr", v, 329, 61, area, &value)});
    EXPECT_EQ(seen.vtype, 0);
}

// Attributes, a process variable and 130 hyperlinks from one label type.
class VobObjHangs : public vob_fixture {
protected:
    void SetUp() override {
        open("objhangs", [&](db_handle_t *h, db_test::vob_builder &b) {
            ht_ = b.object(16, "ht");
            from_ = b.label_type("from");
            lone_ = b.label_type("lone");
            attype_ = b.object(15, "count");
            for (int i = 0; i < 130; ++i) {
                tbs_dbid_t to = b.object(20, ("t" + std::to_string(i)).c_str());
                ends_.insert(to);
                b.hyperlink(ht_, from_, to, s_.vob_oid);
            }
            ASSERT_EQ(db_start_trans(h, 2, 1), 0);
            ASSERT_EQ(db_process_set_var(h, from_, "state", 1, 0, "open"), 0);
        });
    }
    tbs_dbid_t ht_ = 0, from_ = 0, lone_ = 0, attype_ = 0;
    std::set<tbs_dbid_t> ends_;
};

TEST_F(VobObjHangs, AbsentThingsNullArgumentsAndFarEndsAtMost128ACall) {
    int answer = 7;
    EXPECT_EQ(vob_obj_has_attr(v_, from_, attype_, &answer), 0);
    EXPECT_EQ(answer, 0);

    struct { const char *value; int32_t want; } vars[] = {{nullptr, 1002}, {"x", 1087}};
    for (const auto &c : vars) EXPECT_EQ(vob_obj_test_process_var(v_, lone_, "state", c.value), c.want);
    EXPECT_EQ(vob_obj_test_process_var(v_, from_, "state", "open"), 0);

    // Null object, type, area or result: 1072, the result cleared.
    std::string err = stderr_of([&] {
        struct { tbs_dbid_t obj, type; stg_area_t *area; bool result; const char *what; } nulls[] = {
            {0, attype_, STG_AREA_HEAP, true, "object"},
            {from_, 0, STG_AREA_HEAP, true, "type"},
            {from_, attype_, nullptr, true, "area"},
            {from_, attype_, STG_AREA_HEAP, false, "result"},
        };
        for (const auto &c : nulls) {
            vob_value_t value{};
            value.vtype = 3;
            value.u.integer = 99;
            EXPECT_EQ(vob_obj_get_attr(v_, c.obj, c.type, c.area, c.result ? &value : nullptr), 1072) << c.what;
            if (!c.result) continue;
            EXPECT_EQ(value.vtype, 0) << c.what;
            EXPECT_EQ(value.u.integer, 0) << c.what;
        }
    });
    take_error_log();

    vobinfo_t *hv = nullptr;
    tbs_dbid_t hlink = 9;
    EXPECT_EQ(vob_obj_find_hlink(v_, lone_, v_, *ends_.begin(), ht_, &hv, &hlink), 1002);
    EXPECT_EQ(vob_obj_find_hlink(v_, from_, v_, *ends_.begin(), ht_, &hv, &hlink), 0);
    EXPECT_NE(hlink, 0u);

    // The far ends at max 500: 128 a call, each end once, then the end.
    std::vector<int> counts;
    std::multiset<tbs_dbid_t> seen;
    ob_cursor_t *cursor = nullptr;
    std::vector<vobinfo_t *> vobhs(500);
    std::vector<tbs_dbid_t> objs(500);
    std::vector<int> unavailable(500);
    for (int call = 0; call < 10; ++call) {
        int n = -1;
        ASSERT_EQ(vob_obj_next_hlink_objs(v_, from_, ht_, 1, &cursor, 500, vobhs.data(), objs.data(),
                                          unavailable.data(), &n), 0);
        counts.push_back(n);
        for (int i = 0; i < n; ++i) {
            seen.insert(objs[size_t(i)]);
            EXPECT_EQ(vobhs[size_t(i)], v_);
        }
        if (!cursor) break;
    }
    ASSERT_GE(counts.size(), 2u);
    EXPECT_EQ(counts[0], 128);
    EXPECT_EQ(counts[1], 2);
    EXPECT_EQ(seen, std::multiset<tbs_dbid_t>(ends_.begin(), ends_.end()));
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(v_->open_cursors, 0);
    EXPECT_EQ(v_->tr_on, 0);
}

}  // namespace

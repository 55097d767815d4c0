// The exported version, version-map and work calls: every call forwarded
// on a counting fake of the operation layer (arguments as given, the
// inserted constants and conversions), the task names through their
// scratch array (bounds, an injected allocation failure, a later failure,
// the names copied and the records' own names handed back), and on a real
// database a checked-out version's number, tasks by feature level and the
// interest probe.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "lib/db/api/db6_task.h"
#include "lib/db/api/db_trans.h"
#include "lib/ks/stg.h"
#include "lib/vob/model/obj_pvars.h"
#include "lib/vob/model/ver_ckout.h"
#include "lib/vob/pools/ver_data.h"
#include "lib/vob/model/ver_ident.h"
#include "lib/vob/model/vermap.h"
#include "lib/vob/tests/support/op_fake.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"
#include "lib/vob/api/vob_api.h"
#include "lib/vob/api/vob_calls.h"
#include "lib/vob/model/work_items.h"

using namespace vob_test;

namespace {

constexpr int32_t kAnswer = 4711;  // what every faked operation answers

class VobVerFake : public ::testing::Test {
protected:
    void SetUp() override {
        host();
        OP_FAKE_ANSWER(fake_, ver_get_elem, kAnswer);
        OP_FAKE_ANSWER(fake_, ver_get_elems, kAnswer);
        OP_FAKE_ANSWER(fake_, ver_get_elems_crdes, kAnswer);
        OP_FAKE_ANSWER(fake_, ver_get_branch, kAnswer);
        OP_FAKE_ANSWER(fake_, ver_get_branch_types, kAnswer);
        OP_FAKE_ANSWER(fake_, ver_get_details, kAnswer);
        OP_FAKE_ANSWER(fake_, ver_get_idstr, kAnswer);
        OP_FAKE_ANSWER(fake_, ver_get_source_pname, kAnswer);
        OP_FAKE_ANSWER(fake_, ver_get_data, kAnswer);
        OP_FAKE_ANSWER(fake_, ver_get_data_text_mode, kAnswer);
        OP_FAKE_ANSWER(fake_, ver_get_data_pname, kAnswer);
        OP_FAKE_ANSWER(fake_, ver_get_annotated_data, kAnswer);
        OP_FAKE_ANSWER(fake_, ver_construct_cltxt_prep_suf, kAnswer);
        OP_FAKE_ANSWER(fake_, ver_construct_cltxt_pname, kAnswer);
        OP_FAKE_ANSWER(fake_, ver_construct_cltxt_cleanup, kAnswer);
        OP_FAKE_ANSWER(fake_, ver_get_ckout_info, kAnswer);
        OP_FAKE_ANSWER(fake_, ver_get_pred_ver, kAnswer);
        OP_FAKE_ANSWER(fake_, ver_has_label, kAnswer);
        OP_FAKE_ANSWER(fake_, ver_find_merge, kAnswer);
        OP_FAKE_ANSWER(fake_, ver_next_sub_branches, kAnswer);
        OP_FAKE_ANSWER(fake_, ver_next_labels, kAnswer);
        OP_FAKE_ANSWER(fake_, ver_next_inh_hlinks, kAnswer);
        OP_FAKE_ANSWER(fake_, ver_is_checked_out, kAnswer);
        OP_FAKE_ANSWER(fake_, ver_ckout_get_master, kAnswer);
        OP_FAKE_ANSWER(fake_, vermap_lookup_ver, kAnswer);
        OP_FAKE_ANSWER(fake_, vermap_get_info, kAnswer);
        OP_FAKE_ANSWER(fake_, work_view_has_work, kAnswer);
    }
    vobinfo_t vob_;
    vobinfo_t *v_ = &vob_;
    op_fake fake_;
    call_hook hook_;
    tbs_dbid_t ids_[3] = {31, 32, 33}, a_[3] = {}, b_[3] = {}, cell_ = 0;
    vob_ver_num_t nums_[3] = {};
    char buf_[64] = {};
    int answer_ = 0, n_ = 0;
    ob_cursor_t *cursor_ = nullptr;
    tbs_oid_t oid_{};
    vob_cltxt_info_t ctx_{};
    vob_ckout_info_t ckout_{};
    vob_inh_hlink_t inh_[2] = {};
    tbs_uuid_t view_{};
};

TEST_F(VobVerFake, EveryCallForwardsItsArgumentsAsGiven) {
    vobinfo_t *v = v_;
    void *out = &answer_;
    const tbs_text_mode_t mode = 3;
    const std::vector<fwd_row> rows = {
        {"get_elem", [&] { return vob_ver_get_elem(v, 101, &cell_); }, {call_text("ver_get_elem", v, 101, &cell_)}, kAnswer},
        {"get_elems", [&] { return vob_ver_get_elems(v, 3, ids_, a_); }, {call_text("ver_get_elems", v, 3, ids_, a_)}, kAnswer},
        {"get_elems_crdes", [&] { return vob_ver_get_elems_crdes(v, 2, ids_, a_, b_); },
         {call_text("ver_get_elems_crdes", v, 2, ids_, a_, b_)}, kAnswer},
        {"get_branch", [&] { return vob_ver_get_branch(v, 102, &cell_); }, {call_text("ver_get_branch", v, 102, &cell_)}, kAnswer},
        {"get_branch_types", [&] { return vob_ver_get_branch_types(v, 3, ids_, b_); },
         {call_text("ver_get_branch_types", v, 3, ids_, b_)}, kAnswer},
        {"get_details", [&] { return vob_ver_get_details(v, 3, ids_, a_, b_, nums_); },
         {call_text("ver_get_details", v, 3, ids_, a_, b_, nums_)}, kAnswer},
        {"get_idstr", [&] { return vob_ver_get_idstr(v, 103, sizeof buf_, buf_); },
         {call_text("ver_get_idstr", v, 103, sizeof buf_, buf_)}, kAnswer},
        {"get_source_pname", [&] { return vob_ver_get_source_pname(v, 104, 7, 1, 20, buf_); },
         {call_text("ver_get_source_pname", v, 104, 7, 1, 20, buf_)}, kAnswer},
        {"get_data", [&] { return vob_ver_get_data(v, 105, 2, 21, buf_); }, {call_text("ver_get_data", v, 105, 2, 21, buf_)}, kAnswer},
        {"get_data_text_mode (the mode by value)", [&] { return vob_ver_get_data_text_mode(v, 106, 1, &mode, 22, buf_); },
         {call_text("ver_get_data_text_mode", v, 106, 1, 3, 22, buf_)}, kAnswer},
        {"get_data_pname", [&] { return vob_ver_get_data_pname(v, 107, &oid_, 8, 0, 23, buf_); },
         {call_text("ver_get_data_pname", v, 107, &oid_, 8, 0, 23, buf_)}, kAnswer},
        {"get_annotated_data", [&] { return vob_ver_get_annotated_data(v, 108, 1, out); },
         {call_text("ver_get_annotated_data", v, 108, 1, out)}, kAnswer},
        {"construct_cltxt_prep_suf", [&] { return vob_ver_construct_cltxt_prep_suf(v, 109, &oid_, 9, 1, ".x", 24, buf_, &ctx_); },
         {call_text("ver_construct_cltxt_prep_suf", v, 109, &oid_, 9, 1, ".x", 24, buf_, &ctx_)}, kAnswer},
        {"construct_cltxt_pname", [&] { return vob_ver_construct_cltxt_pname(v, 110, &oid_, 10, 2, 25, buf_, &answer_); },
         {call_text("ver_construct_cltxt_pname", v, 110, &oid_, 10, 2, 25, buf_, &answer_)}, kAnswer},
        {"construct_cltxt_cleanup", [&] { return vob_ver_construct_cltxt_cleanup(v, &ctx_, 26, buf_); },
         {call_text("ver_construct_cltxt_cleanup", v, &ctx_, 26, buf_)}, kAnswer},
        {"get_ckout_info", [&] { return vob_ver_get_ckout_info(v, 111, &ckout_); }, {call_text("ver_get_ckout_info", v, 111, &ckout_)}, kAnswer},
        {"get_pred_ver", [&] { return vob_ver_get_pred_ver(v, 112, &cell_); }, {call_text("ver_get_pred_ver", v, 112, &cell_)}, kAnswer},
        {"has_label", [&] { return vob_ver_has_label(v, 113, 40, &answer_); }, {call_text("ver_has_label", v, 113, 40, &answer_)}, kAnswer},
        {"find_merge", [&] { return vob_ver_find_merge(v, 114, 115, &cell_); }, {call_text("ver_find_merge", v, 114, 115, &cell_)}, kAnswer},
        {"next_sub_branches", [&] { return vob_ver_next_sub_branches(v, 116, &cursor_, 3, a_, &n_); },
         {call_text("ver_next_sub_branches", v, 116, &cursor_, 3, a_, &n_)}, kAnswer},
        {"next_labels", [&] { return vob_ver_next_labels(v, 117, &cursor_, 2, a_, &n_); },
         {call_text("ver_next_labels", v, 117, &cursor_, 2, a_, &n_)}, kAnswer},
        {"next_inh_hlinks", [&] { return vob_ver_next_inh_hlinks(v, 118, 119, 41, 1, &cursor_, 2, inh_, &n_); },
         {call_text("ver_next_inh_hlinks", v, 118, 119, 41, 1, &cursor_, 2, inh_, &n_)}, kAnswer},
        {"is_checked_out", [&] { return vob_ver_is_checked_out(v, 120, &answer_); }, {call_text("ver_is_checked_out", v, 120, &answer_)}, kAnswer},
        {"ckout_get_master", [&] { return vob_ver_ckout_get_master(v, &ckout_, &cell_); },
         {call_text("ver_ckout_get_master", v, &ckout_, &cell_)}, kAnswer},
        {"vermap_lookup_ver", [&] { return vob_vermap_lookup_ver(v, 42, 121, &cell_); },
         {call_text("vermap_lookup_ver", v, 42, 121, &cell_)}, kAnswer},
        {"vermap_get_info", [&] { return vob_vermap_get_info(v, 43, &cell_); }, {call_text("vermap_get_info", v, 43, &cell_)}, kAnswer},
        {"work_view_has_work", [&] { return vob_work_view_has_work(v, &view_, &answer_); },
         {call_text("work_view_has_work", v, &view_, &answer_)}, kAnswer},
    };
    run_fwd_rows(fake_, rows);
    EXPECT_EQ(hook_.count("ver_get_elem"), 1);
    // The text mode's pointer is refused before the operation.
    EXPECT_EQ(vob_ver_get_data_text_mode(v, 106, 1, nullptr, 22, buf_), 1072);
    EXPECT_TRUE(fake_.take().empty());
    take_error_log();
}

TEST_F(VobVerFake, ConvertedArgumentsAndLocalCells) {
    // The number: a local cell, copied on success, 0 after a failure.
    int32_t num_status = 0;
    fake_.act<ver_get_ver_num>("ver_get_ver_num", [&](vobinfo_t *, tbs_dbid_t, vob_ver_num_t *num) {
        *num = 17;
        return num_status;
    });
    vob_ver_num_t num = 5;
    EXPECT_EQ(vob_ver_get_ver_num(v_, 130, &num), 0);
    EXPECT_EQ(num, 17u);
    num_status = 1002;
    EXPECT_EQ(vob_ver_get_ver_num(v_, 130, &num), 1002);
    EXPECT_EQ(num, 0u);
    fake_.take();
    EXPECT_EQ(vob_ver_get_ver_num(v_, 130, &num), 1002);
    // The interest flags as a mask; the found mask into the int cell.
    fake_.act<ver_is_interesting>("ver_is_interesting", [](vobinfo_t *, tbs_dbid_t, uint32_t mask, uint32_t *found) {
        *found = mask & 0x5;
        return int32_t(0);
    });
    int found = -1;
    EXPECT_EQ(vob_ver_is_interesting(v_, 131, 0x1f, &found), 0);
    EXPECT_EQ(found, 0x5);
    // The task's versions: a null task name inserted, the dbid by pointer.
    tbs_dbid_t seen_task = 0;
    fake_.act<ver_task_get_vers>("ver_task_get_vers",
                                 [&](vobinfo_t *, const char *, tbs_dbid_t *task, ob_cursor_t **, int,
                                     tbs_dbid_t *, int *) {
                                     seen_task = *task;
                                     return kAnswer;
                                 });
    EXPECT_EQ(vob_ver_task_get_vers(v_, 132, &cursor_, 4, a_, &n_), kAnswer);
    EXPECT_EQ(seen_task, 132u);
    std::vector<std::string> calls = fake_.take();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_TRUE(call_matches(calls[0], call_text("ver_get_ver_num", v_, 130, any_arg{}))) << calls[0];
    EXPECT_TRUE(call_matches(calls[1], call_text("ver_is_interesting", v_, 131, 31, any_arg{}))) << calls[1];
    EXPECT_TRUE(call_matches(calls[2], call_text("ver_task_get_vers", v_, nullptr, any_arg{}, &cursor_, 4,
                                                 &a_[0], &n_)))
        << calls[2];
}

TEST_F(VobVerFake, TaskNamesThroughTheScratchArray) {
    // The operation fills two records with names of its own; the free
    // operation hands them back.
    vob_task_info_t *seen = nullptr;
    fake_.act<obj_get_tasks>("obj_get_tasks", [&](vobinfo_t *, tbs_dbid_t, ob_cursor_t **, int max,
                                                 vob_task_info_t *tasks, int *n) {
        seen = tasks;
        EXPECT_GE(max, 2);
        tasks[0] = {7, 1, stg_strdup("fix-1")};
        tasks[1] = {8, 1, stg_strdup("fix-2")};
        *n = 2;
        return int32_t(0);
    });
    fake_.act<obj_free_tasks>("obj_free_tasks", [](vobinfo_t *, int count, vob_task_info_t *tasks) {
        for (int i = 0; i < count; ++i) stg_free(tasks[i].name);
        return int32_t(0);
    });
    char *names[4] = {};
    int n = -1;
    EXPECT_EQ(vob_ver_get_tasks(v_, 140, &cursor_, 4, names, &n), 0);
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(names[0], "fix-1");
    EXPECT_STREQ(names[1], "fix-2");
    EXPECT_EQ(names[2], nullptr);
    std::vector<std::string> calls = fake_.take();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], call_text("obj_get_tasks", v_, 140, &cursor_, 4, seen, &n));
    EXPECT_EQ(calls[1], call_text("obj_free_tasks", v_, 2, seen));
    EXPECT_EQ(hook_.count("stg_malloc"), 1);
    vob_ver_free_tasks(n, names);
    // A count of 0 frees nothing (a freed bad pointer would fail under ASan).
    char *bad[1] = {reinterpret_cast<char *>(0x10)};
    vob_ver_free_tasks(0, bad);
}

TEST_F(VobVerFake, TaskScratchBoundsAllocationFailureAndALaterFailure) {
    fake_.act<obj_get_tasks>("obj_get_tasks", [](vobinfo_t *, tbs_dbid_t, ob_cursor_t **, int,
                                                vob_task_info_t *, int *n) {
        *n = 0;
        return int32_t(1001);
    });
    OP_FAKE_ANSWER(fake_, obj_free_tasks, 0);
    char *names[2] = {};
    struct { int max; int32_t want; int allocs; const char *what; } cases[] = {
        {-1, 1072, 0, "negative"},
        {VOB_VER_TASKS_MAX + 1, 1072, 0, "above 64 Ki"},
        {0x7fffffff, 1072, 0, "overflowing"},
        {VOB_VER_TASKS_MAX, 1001, 1, "at the bound: the later failure, scratch freed"},
        {2, 1001, 1, "a later failure frees the scratch array"},
    };
    for (const auto &c : cases) {
        hook_.reset();
        fake_.take();
        int n = 9;
        EXPECT_EQ(vob_ver_get_tasks(v_, 141, &cursor_, c.max, names, &n), c.want) << c.what;
        EXPECT_EQ(hook_.count("stg_malloc"), c.allocs) << c.what;
        EXPECT_EQ(hook_.count("obj_get_tasks"), c.allocs) << c.what;
        EXPECT_EQ(hook_.count("obj_free_tasks"), 0) << c.what;
    }
    // The scratch array cannot be had: 1062, the operation never runs.
    hook_.reset();
    hook_.answer("stg_malloc", 1062);
    int n = 9;
    EXPECT_EQ(vob_ver_get_tasks(v_, 142, &cursor_, 2, names, &n), 1062);
    EXPECT_EQ(hook_.count("obj_get_tasks"), 0);
    EXPECT_EQ(names[0], nullptr);
    // Null cells: 1072 before anything.
    hook_.reset();
    EXPECT_EQ(vob_ver_get_tasks(v_, 142, &cursor_, 2, nullptr, &n), 1072);
    EXPECT_EQ(vob_ver_get_tasks(v_, 142, &cursor_, 2, names, nullptr), 1072);
    EXPECT_EQ(hook_.count("stg_malloc"), 0);
    take_error_log();
}

TEST(VobVerRows, FullFrameExceptTheNameFree) {
    int rows = 0;
    for (const vob_call_t &r : kVobApiRows) {
        const std::string m = r.module;
        if (m != "vob_ver" && m != "vob_vermap" && m != "vob_work") continue;
        ++rows;
        const bool plain = std::strcmp(r.name, "vob_ver_free_tasks") == 0;
        EXPECT_EQ(r.shape, plain ? VOB_SHAPE_P : VOB_SHAPE_F) << r.name;
    }
    EXPECT_EQ(rows, 32);
}

// On a real database.
class VobVerCalls : public vob_fixture {
protected:
    void SetUp() override {
        open("vercalls", [&](db_handle_t *h, db_test::vob_builder &b) {
            e_ = b.element(2);
            co_ = b.checkout(e_.main);
            ASSERT_EQ(db_start_trans(h, 2, 1), 0);
            vob_task_info_t tasks[2] = {{0, 1, const_cast<char *>("task-a")},
                                        {0, 1, const_cast<char *>("task-b")}};
            ASSERT_EQ(db_obj_tasks_associate(h, e_.versions[1], 0, 2, tasks), 0);
        });
    }
    db_test::vob_builder::element_t e_;
    tbs_dbid_t co_ = 0;
    test_clock clock_;  // held still: the VOB facts (feature level) stay fresh
    call_hook hook_;
};

TEST_F(VobVerCalls, NumberOfACheckedOutVersionTasksByLevelAndTheInterestProbe) {
    vob_ver_num_t num = 99;
    EXPECT_EQ(vob_ver_get_ver_num(v_, e_.versions[1], &num), 0);
    EXPECT_EQ(num, 1u);
    num = 99;
    EXPECT_EQ(vob_ver_get_ver_num(v_, co_, &num), 1002);
    EXPECT_EQ(num, 0u);

    set_feature_level(v_, 7);
    std::vector<std::string> got;
    ob_cursor_t *cursor = nullptr;
    for (int i = 0; i < 5; ++i) {
        char *names[1] = {};
        int n = -1;
        ASSERT_EQ(vob_ver_get_tasks(v_, e_.versions[1], &cursor, 1, names, &n), 0);
        for (int k = 0; k < n; ++k) got.push_back(names[k]);
        vob_ver_free_tasks(n, names);
        if (!cursor) break;
    }
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(got, (std::vector<std::string>{"task-a", "task-b"}));
    EXPECT_EQ(v_->open_cursors, 0);

    // Below level 7: 0, a null cell, count 0, no names.
    set_feature_level(v_, 6);
    char *names[2] = {reinterpret_cast<char *>(0x10), nullptr};
    int n = -1;
    cursor = nullptr;
    hook_.reset();
    EXPECT_EQ(vob_ver_get_tasks(v_, e_.versions[1], &cursor, 2, names, &n), 0);
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(names[0], reinterpret_cast<char *>(0x10));
    EXPECT_EQ(hook_.count("db_obj_get_tasks"), 0);

    struct { uint32_t flags; int level; int found; int task_reads; } cases[] = {
        {0, 7, 0, 0}, {0x10, 6, 0, 0}, {0x10, 7, 0x10, 1}, {0x12, 7, 0x10, 1},
    };
    for (const auto &c : cases) {
        set_feature_level(v_, c.level);
        hook_.reset();
        int found = -1;
        EXPECT_EQ(vob_ver_is_interesting(v_, e_.versions[1], int(c.flags), &found), 0) << c.flags;
        EXPECT_EQ(found, c.found) << c.flags << " at " << c.level;
        EXPECT_EQ(hook_.count("db_obj_get_tasks"), c.task_reads) << c.flags << " at " << c.level;
    }
    EXPECT_EQ(v_->tr_on, 0);
    EXPECT_EQ(v_->open_cursors, 0);
}

}  // namespace

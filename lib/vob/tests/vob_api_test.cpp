// The exported calls' frame: the three shapes around a counting fake
// operation, held transactions and operation groups on the event loop's
// clock, and the table of rows.
#include "lib/vob/api/vob_api.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "lib/ks/imsg.h"
#include "lib/ks/stg.h"
#include "lib/vob/handle/map_msgs.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"
#include "lib/vob/api/vob_calls.h"
#include "lib/vob/api/vob_ob.h"

using namespace vob_test;

namespace {

// The three rows differ in shape, and their line tags 17, 27 and 37 differ too, so a message that
// quotes a tag identifies its row. They are constants at namespace scope because the frame takes a
// row as a template argument by reference.
constexpr vob_call_t kFakeF = {"vob_fake_full", "vob_fake", 17, VOB_SHAPE_F, "fake", "", ""};
constexpr vob_call_t kFakeT = {"vob_fake_trace", "vob_fake", 27, VOB_SHAPE_T, "fake", "", ""};
constexpr vob_call_t kFakeP = {"vob_fake_plain", "vob_fake", 37, VOB_SHAPE_P, "fake", "", ""};

// What the fake operation does when called.
enum class act { ok, leave_nested, raise, start_read };

// Tracing of "vob" (and more) at a level for a scope.
struct traced {
    // The destructor sets level 0 and an empty selection instead of restoring earlier values, so
    // an inner scope would also end the tracing of an outer one.
    traced(const char *subsys, int level) {
        imsg_set_trace_subsys(subsys);
        imsg_set_trace_verbosity(level);
    }
    ~traced() {
        imsg_set_trace_verbosity(0);
        imsg_set_trace_subsys("");
    }
};

class VobApiFrame : public vob_fixture {
protected:
    void SetUp() override {
        open("api", [](db_handle_t *, db_test::vob_builder &) {});
    }
    // A failed ASSERT leaves a test early, possibly with a transaction still held, and one test
    // leaves a level open on purpose. Hold and transaction are therefore dealt with before the
    // base fixture tears down.
    void TearDown() override {
        map_db_adjust_hold_count(v_, 0);
        map_db_abort_on_exception(v_);
        vob_fixture::TearDown();
    }
    // The fake operation: counts, prints a line of its own, then acts.
    tbs_status_t fake(vobinfo_t *v, act a) {
        // Counted before acting, so a call that raises is counted as well.
        ++calls_;
        imsg_print_shared(IMSG_TYPE_TRACE, "vob", "fake ran\n", -1);
        switch (a) {
        // 5 here and 6 for start_read are arbitrary nonzero results. Seeing them at the caller
        // proves that the frame hands the operation's own status through.
        case act::ok:
            return 5;
        // Two starts and one end leave the nesting level at 1, while the operation itself reports
        // 0. Any error the caller sees must then come from the frame.
        case act::leave_nested:
            EXPECT_EQ(map_db_start_trans(v, 1, 2, nullptr), 0);
            EXPECT_EQ(map_db_start_trans(v, 1, 2, nullptr), 0);
            {
                // The end call takes the address of a handle pointer, so it gets a local copy and
                // not the field in v.
                db_handle_t *h = v->dbh;
                EXPECT_EQ(map_db_end_trans(v, &h), 0);
            }
            return 0;
        // The raise comes with one transaction level open, so the frame has something to abort on
        // the way out.
        case act::raise:
            EXPECT_EQ(map_db_start_trans(v, 1, 1, nullptr), 0);
            pfm_raise(77);
            return 0;
        case act::start_read: {
            db_handle_t *h = nullptr;
            EXPECT_EQ(map_db_start_trans(v, 1, 1, &h), 0);
            EXPECT_EQ(map_db_end_trans(v, &h), 0);
            return 6;
        }
        }
        return 0;
    }
    // The row is a template parameter, so each shape is a separate instantiation of the frame. The
    // operation goes in as a callable and runs wherever that shape places it.
    template <const vob_call_t &C>
    tbs_status_t call(vobinfo_t *v, act a) {
        return vob__frame<C>(v, [&] { return fake(v, a); });
    }
    // The status a raise brought to this (the caller's) cleanup record.
    int raised_through(act a) {
        // The status returned by the call is dropped; 0 from here means that no raise arrived.
        // After one did, pfm_enable runs once, and the raise test then expects an inhibit count of
        // 0.
        int st = pfm_guarded([&] { call<kFakeF>(v_, a); });
        if (st) pfm_enable();
        return st;
    }
    call_hook hook_;
    int calls_ = 0;
};

// Covers level and selection together: "vob" at 2 is too low, and "vob/map" at 3 selects a
// narrower name that does not include "vob" itself.
TEST_F(VobApiFrame, TraceOnlyAtLevelThreeWithVobSelectedAndBeforeTheOperation) {
    struct {
        const char *subsys;
        int level;
        bool traced;
    } cases[] = {{"", 0, false}, {"vob", 2, false}, {"vob/map", 3, false}, {"vob", 3, true},
                 {"vob", 4, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.subsys) + " " + std::to_string(c.level));
        traced t(c.subsys, c.level);
        for (int shape = 0; shape < 3; ++shape) {
            std::string out = stderr_of([&] {
                tbs_status_t st = shape == 0   ? call<kFakeF>(v_, act::ok)
                                  : shape == 1 ? call<kFakeT>(v_, act::ok)
                                               : call<kFakeP>(v_, act::ok);
                EXPECT_EQ(st, 5);
            });
            const char *name = shape == 0 ? "vob_fake_full called\n"
                               : shape == 1 ? "vob_fake_trace called\n"
                                            : "vob_fake_plain called\n";
            size_t at = out.find(name);
            // The third shape, the plain one, must stay silent even where tracing is on.
            if (c.traced && shape < 2) {
                ASSERT_NE(at, std::string::npos) << out;
                // Comparing positions in the captured text proves the order: the frame's line has
                // to stand before the one the operation prints.
                EXPECT_LT(at, out.find("fake ran")) << out;
            } else {
                EXPECT_EQ(at, std::string::npos) << out;
            }
            if (!c.traced) {
                EXPECT_EQ(out.find("called"), std::string::npos) << out;
            }
        }
    }
    // Five cases times three shapes: tracing must never decide whether the operation runs.
    EXPECT_EQ(calls_, 15);
    EXPECT_EQ(take_error_log(), "");
}

// TRACE_VERBOSITY and TRACE_SUBSYS as a process starts with them (read at
// the first trace, in a fresh process).
TEST(VobApiEnv, TraceFollowsTheEnvironment) {
    // The threadsafe style starts the test binary anew for each death test, so the child has not
    // yet traced anything and the variables set in it are still read.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct {
        const char *level, *subsys;
        bool traced;
    } cases[] = {{"3", "vob", true}, {"2", "vob", false}, {"3", "vob/map", false}};
    for (const auto &c : cases) {
        // The child turns its finding into an exit code, 0 when the trace line is present or
        // absent as the case expects and 1 otherwise. Setting the variables inside the child keeps
        // them out of the parent's environment.
        EXPECT_EXIT(
            {
                setenv("TRACE_VERBOSITY", c.level, 1);
                setenv("TRACE_SUBSYS", c.subsys, 1);
                testing::internal::CaptureStderr();
                vob__frame<kFakeF>(nullptr, [] { return tbs_status_t(0); });
                std::string out = testing::internal::GetCapturedStderr();
                std::exit((out.find("vob_fake_full called") != std::string::npos) == c.traced ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << c.level << " " << c.subsys;
    }
}

TEST_F(VobApiFrame, LeftOverNestedTransactionIsAbortedAndGives1001) {
    // The operation returned 0, so the 1001 is the frame's own, given because the level was still
    // 1 when the operation came back.
    stderr_of([&] { EXPECT_EQ(call<kFakeF>(v_, act::leave_nested), 1001); });
    EXPECT_NE(take_error_log().find(msg(MAP_FORCING_ABORT, map_get_any_vob_name(v_))),
              std::string::npos);
    EXPECT_EQ(v_->tr_lvl, 0);
    EXPECT_EQ(v_->tr_on, 0);
    EXPECT_EQ(hook_.count("db_abort_trans"), 1);
    // The trace-only shape has no check: the level stays for its caller.
    EXPECT_EQ(call<kFakeT>(v_, act::leave_nested), 0);
    // Two starts less one end. The open level is left for TearDown to abort.
    EXPECT_EQ(v_->tr_lvl, 1);
    EXPECT_EQ(take_error_log(), "");
}

TEST_F(VobApiFrame, RaiseAbortsAndReachesTheCallersRecordWithItsStatus) {
    traced t("vob", 1);
    std::string out = stderr_of([&] { EXPECT_EQ(raised_through(act::raise), 77); });
    // The text is built from the row's module and line tag, here "vob_fake" and 17.
    EXPECT_NE(out.find("Handling signal at \"vob_fake\":17."), std::string::npos) << out;
    EXPECT_EQ(v_->tr_lvl, 0);
    EXPECT_EQ(v_->tr_on, 0);
    EXPECT_EQ(hook_.count("db_abort_trans"), 1);
    // The raise must not leave the thread's inhibit count raised once it has been handled.
    EXPECT_EQ(pfm_inhibit_count(), 0);
    // The handle works on.
    EXPECT_EQ(call<kFakeF>(v_, act::start_read), 6);
    EXPECT_EQ(take_error_log(), "");
}

TEST_F(VobApiFrame, NullHandlePassesAndBadTagIs1001) {
    // With no handle there is no transaction state to check, and the operation's 5 comes back
    // unchanged.
    EXPECT_EQ(call<kFakeF>(nullptr, act::ok), 5);
    EXPECT_EQ(take_error_log(), "");
    vobinfo_t bad;
    bad.tag = 0x12345678;
    stderr_of([&] { EXPECT_EQ(call<kFakeF>(&bad, act::ok), 1001); });
    std::string log = take_error_log();
    EXPECT_NE(log.find("Invalid VOB handle passed to libvob routine"), std::string::npos) << log;
    // Both calls reached the operation. The bad tag therefore replaces the 5 with 1001 but does
    // not keep the operation from running.
    EXPECT_EQ(calls_, 2);
}

TEST_F(VobApiFrame, LinkCountsCallTracesAfterItsWork) {
    // Selects two names at once, since the operation's line and the exported call's line are
    // traced under different subsystems.
    traced t("vob:vob/do", 3);
    ob_cursor_t *cursor = nullptr;
    tbs_uuid_t view = fresh_uuid();
    tbs_oid_t oids[4];
    int32_t counts[4];
    // Starts at -1 so that the 0 expected below must have been written by the call. The view's
    // uuid is fresh, so there are no counts to return.
    int n = -1;
    std::string out = stderr_of([&] {
        EXPECT_EQ(vob_do_lc_next_view_link_counts(v_, &view, &cursor, 4, oids, counts, &n), 0);
    });
    EXPECT_EQ(n, 0);
    EXPECT_EQ(cursor, nullptr);
    size_t op = out.find("do_lc_next_view_link_counts called");
    size_t wrapper = out.find("vob_do_lc_next_view_link_counts called");
    ASSERT_NE(op, std::string::npos) << out;
    ASSERT_NE(wrapper, std::string::npos) << out;
    // The operation's text is also the tail of the wrapper's text. Were the wrapper's line first
    // or alone, the search for op would hit inside it, four characters after wrapper, and this
    // comparison would fail.
    EXPECT_LT(op, wrapper) << out;
}

TEST_F(VobApiFrame, HandlelessCallsTraceOrNotByTheirShape) {
    traced t("vob", 3);
    vob_hlink_info_t gone{};
    // With both flags set, the formatter must print its placeholders instead of reading an id or a
    // name from the otherwise zeroed struct.
    gone.hlink_unavailable = 1;
    gone.from_unavailable = 1;
    char *text = nullptr;
    std::string out = stderr_of([&] {
        EXPECT_EQ(vob_hlink_fmt_info(&gone, nullptr, "/t", STG_AREA_HEAP, &text), 0);
    });
    EXPECT_NE(out.find("vob_hlink_fmt_info called"), std::string::npos) << out;
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "<hlink-id not available>  <object not available> -> /t");
    ob__array_free(text);
    vob_rolemap_info_t info{};
    vob_eacl_info_t eacl{};
    // Both free calls accept a zeroed struct and return 0. They print no trace line although "vob"
    // is still traced at level 3.
    out = stderr_of([&] {
        EXPECT_EQ(vob_rolemap_free_info(&info), 0);
        EXPECT_EQ(vob_rolemap_effective_acl_free_info(&eacl), 0);
    });
    EXPECT_EQ(out.find("called"), std::string::npos) << out;
}

// ---- held transactions ----

TEST_F(VobApiFrame, HeldTransactionSurvivesCallsMadeInsideIt) {
    ASSERT_EQ(vob_ob_start_trans(v_, 0), 0);
    EXPECT_EQ(v_->hold_count, 1);
    EXPECT_EQ(vob_ob_is_in_trans(v_), 1);
    // The operation's start and end nest inside the held transaction, taking the level from 1 to 2
    // and back. The frame must not take the remaining level for a leftover, which would give 1001
    // and an abort.
    EXPECT_EQ(call<kFakeF>(v_, act::start_read), 6);
    double size = 0;
    EXPECT_EQ(vob_ob_get_db_size(v_, &size), 0);
    EXPECT_EQ(v_->tr_lvl, 1);
    EXPECT_EQ(v_->tr_on, 1);
    EXPECT_EQ(hook_.count("db_abort_trans"), 0);
    ASSERT_EQ(vob_ob_end_trans(v_), 0);
    EXPECT_EQ(v_->hold_count, 0);
    EXPECT_EQ(vob_ob_is_in_trans(v_), 0);
    // Ending with none open.
    stderr_of([&] { EXPECT_EQ(vob_ob_end_trans(v_), 1001); });
    EXPECT_NE(take_error_log().find(msg(MAP_NESTING)), std::string::npos);
    // A failed end leaves the count at 0 and does not push it below.
    EXPECT_EQ(v_->hold_count, 0);
    // No handle, a handle with a wrong tag: 0 after an internal error.
    vobinfo_t bad;
    bad.tag = 1;
    stderr_of([&] {
        EXPECT_EQ(vob_ob_is_in_trans(nullptr), 0);
        EXPECT_EQ(vob_ob_is_in_trans(&bad), 0);
    });
    std::string log = take_error_log();
    EXPECT_NE(log.find(msg(MAP_NULL_HANDLE)), std::string::npos) << log;
    EXPECT_NE(log.find("Invalid VOB handle passed to libvob routine"), std::string::npos) << log;
    // A write transaction: intent 2.
    ASSERT_EQ(vob_ob_start_trans(v_, 1), 0);
    // The second argument of the start call chooses the intent; the earlier start with 0 was for
    // reading.
    EXPECT_EQ(v_->intent, 2);
    EXPECT_EQ(vob_ob_abort_trans(v_), 0);
    EXPECT_EQ(v_->hold_count, 0);
}

// After a raise the transaction is gone but the client's hold is still counted. Only the abort
// call clears it: the end call finds no transaction, gives 1001 and leaves the hold at 1.
TEST_F(VobApiFrame, RaiseDropsAHeldTransactionButKeepsTheHold) {
    ASSERT_EQ(vob_ob_start_trans(v_, 1), 0);
    std::string out = stderr_of([&] { EXPECT_EQ(raised_through(act::raise), 77); });
    EXPECT_NE(out.find("aborted a transaction held across calls"), std::string::npos) << out;
    EXPECT_EQ(v_->tr_on, 0);
    EXPECT_EQ(v_->tr_lvl, 0);
    EXPECT_EQ(v_->hold_count, 1);
    stderr_of([&] { EXPECT_EQ(vob_ob_end_trans(v_), 1001); });
    EXPECT_EQ(v_->hold_count, 1);
    EXPECT_EQ(vob_ob_abort_trans(v_), 0);
    EXPECT_EQ(v_->hold_count, 0);
    take_error_log();
    // Warned once per handle.
    ASSERT_EQ(vob_ob_start_trans(v_, 1), 0);
    // The same handle raises again under a new hold. The transaction is dropped as before, but
    // without the warning.
    out = stderr_of([&] { EXPECT_EQ(raised_through(act::raise), 77); });
    EXPECT_EQ(out.find("aborted a transaction held across calls"), std::string::npos) << out;
    EXPECT_EQ(vob_ob_abort_trans(v_), 0);
}

// ---- operation groups ----

class VobApiGroup : public VobApiFrame {
protected:
    // Built with the fixture, so it is in place before SetUp opens the handle, and it outlives
    // TearDown.
    test_clock clock_;
};

TEST_F(VobApiGroup, GroupEndsAfterFiftyMillisecondsOnTheEventLoop) {
    ASSERT_EQ(vob_ob_start_op_group(v_), 0);
    EXPECT_EQ(v_->hold_count, 1);
    // The timer marks a running group, and it is what later releases the hold taken here.
    ASSERT_NE(v_->op_group_timer, nullptr);
    // A call in the group reads inside the held transaction.
    EXPECT_EQ(call<kFakeF>(v_, act::start_read), 6);
    EXPECT_EQ(v_->tr_on, 1);
    // A second start while the group is on: 0, no second timer.
    rt_event *timer = v_->op_group_timer;
    EXPECT_EQ(vob_ob_start_op_group(v_), 0);
    // The same pointer and a hold count still at 1 show that the repeated start changed nothing,
    // so a single expiry is enough to end the group.
    EXPECT_EQ(v_->op_group_timer, timer);
    EXPECT_EQ(v_->hold_count, 1);
    // 49 ms is just short of the limit and the group must survive it; one more makes 50 and ends
    // it. Advancing the clock fires nothing by itself, so run_due follows each step.
    clock_.advance_ms(49);
    test_clock::run_due();
    EXPECT_EQ(v_->tr_on, 1);
    clock_.advance_ms(1);
    test_clock::run_due();
    EXPECT_EQ(v_->tr_on, 0);
    EXPECT_EQ(v_->hold_count, 0);
    EXPECT_EQ(v_->op_group_timer, nullptr);
    // Stopping a group that has already expired is no error: both variants return 0 and log
    // nothing.
    for (auto stop : {vob_ob_stop_op_group, vob_ob_stop_op_group_next})
        EXPECT_EQ(stop(v_), 0);
    EXPECT_EQ(take_error_log(), "");
}

TEST_F(VobApiGroup, StartInsideATransactionRegistersNoTimer) {
    ASSERT_EQ(vob_ob_start_trans(v_, 0), 0);
    EXPECT_EQ(vob_ob_start_op_group(v_), 0);
    EXPECT_EQ(v_->op_group_timer, nullptr);
    // The count stays at the client's 1: the group start returned 0 without adding a hold of its
    // own.
    EXPECT_EQ(v_->hold_count, 1);
    // Stop with the client's hold and no timer: the transaction is ended, 1001.
    for (auto stop : {vob_ob_stop_op_group, vob_ob_stop_op_group_next}) {
        // The first pass uses the transaction opened above. Its stop ends that one, so the second
        // pass has to open another.
        if (!v_->tr_on) {
            ASSERT_EQ(vob_ob_start_trans(v_, 0), 0);
        }
        // Empties the log first, so that the message found below belongs to this stop.
        take_error_log();
        stderr_of([&] { EXPECT_EQ(stop(v_), 1001); });
        EXPECT_NE(take_error_log().find("Unexpected error."), std::string::npos);
        EXPECT_EQ(v_->tr_on, 0);
        EXPECT_EQ(v_->hold_count, 0);
    }
}

TEST_F(VobApiGroup, RaiseInAGroupedCallEndsTheGroup) {
    for (auto stop : {vob_ob_stop_op_group, vob_ob_stop_op_group_next}) {
        ASSERT_EQ(vob_ob_start_op_group(v_), 0);
        ASSERT_NE(v_->op_group_timer, nullptr);
        std::string out = stderr_of([&] { EXPECT_EQ(raised_through(act::raise), 77); });
        // The warning is for holds taken by a client. A group's hold is dropped silently, and the
        // count returns to 0 with no abort call needed.
        EXPECT_EQ(out.find("held across calls"), std::string::npos) << out;
        EXPECT_EQ(v_->op_group_timer, nullptr);
        EXPECT_EQ(v_->hold_count, 0);
        EXPECT_EQ(v_->tr_on, 0);
        EXPECT_EQ(v_->tr_lvl, 0);
        // Stopping after the raise has already ended the group gives 0, like a stop after expiry.
        EXPECT_EQ(stop(v_), 0);
        // Nothing fires later.
        clock_.advance_ms(100);
        test_clock::run_due();
        EXPECT_EQ(v_->tr_on, 0);
    }
    EXPECT_EQ(take_error_log(), "");
}

// ---- the table ----

TEST(VobApiRows, NamesUniqueAndLineTagsUniqueWithinAModule) {
    std::set<std::string> names, tags;
    for (const vob_call_t &r : kVobApiRows) {
        EXPECT_TRUE(names.insert(r.name).second) << r.name;
        // The key joins module and line, for example "vob_fake:17", so two modules may use the
        // same number. The message for a raise quotes just this pair, and a duplicate would make
        // two calls look alike there.
        EXPECT_TRUE(tags.insert(std::string(r.module) + ":" + std::to_string(r.line)).second) << r.name;
        EXPECT_EQ(std::strncmp(r.name, "vob_", 4), 0) << r.name;
        // Checks the first character, so a row without an operation name fails.
        EXPECT_NE(r.op[0], '\0') << r.name;
    }
}

// The shapes the calls have, spot-checked per kind of row.
TEST(VobApiRows, ShapesOfTheVobLevelCalls) {
    struct {
        const char *name;
        vob_shape_t shape;
    } cases[] = {
        {"vob_ob_start_trans", VOB_SHAPE_T},      {"vob_ob_stop_op_group_next", VOB_SHAPE_T},
        {"vob_ob_get_db_size", VOB_SHAPE_F},      {"vob_ob_close_all", VOB_SHAPE_F},
        {"vob_ob_what_changed_legacy", VOB_SHAPE_F}, {"vob_ob_destroy_handle", VOB_SHAPE_T},
        {"vob_ob_gen_oid", VOB_SHAPE_T},          {"vob_ob_is_privileged_closed", VOB_SHAPE_P},
        {"vob_ob_srfm_enabled", VOB_SHAPE_P},     {"vob_ob_register_replica", VOB_SHAPE_T},
        {"vob_ob_get_tag", VOB_SHAPE_T},          {"vob_ob_stg_pname_to_vobh", VOB_SHAPE_P},
        {"vob_ob_stg_item_leaf_name", VOB_SHAPE_P}, {"vob_ob_vrfy_stg_path", VOB_SHAPE_P},
        {"vob_ob_stg_pname_to_vob_uuid", VOB_SHAPE_T}, {"vob_ob_stg_pname_to_replica_uuid", VOB_SHAPE_T},
        {"vob_do_lc_next_view_link_counts", VOB_SHAPE_L},
    };
    for (const auto &c : cases) {
        const vob_call_t *row = nullptr;
        // The search does not stop at a match; the uniqueness test above ensures that there is at
        // most one.
        for (const vob_call_t &r : kVobApiRows)
            if (std::strcmp(r.name, c.name) == 0) row = &r;
        // A misspelt or removed name ends the test here, before the null row is read.
        ASSERT_NE(row, nullptr) << c.name;
        EXPECT_EQ(row->shape, c.shape) << c.name;
    }
    // The VOB-level modules' full-frame calls.
    int f = 0;
    // Each comparison adds 1 or 0, which counts the full-frame rows of the two modules. Adding or
    // removing such a row, or changing its shape, means updating the total below.
    for (const vob_call_t &r : kVobApiRows)
        f += r.shape == VOB_SHAPE_F &&
             (std::strcmp(r.module, "vob_ob") == 0 || std::strcmp(r.module, "vob_ob_n") == 0);
    EXPECT_EQ(f, 59);
}

}  // namespace

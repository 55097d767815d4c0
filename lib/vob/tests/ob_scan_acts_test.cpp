// The activity scans on a real schema-54 database of older-model
// activities: the cursor protocol, stamp order both ways, the activity type
// and the example activity, each filter word reaching the database, the
// user filter in place (exactly the well-known "unassigned" user and the
// role held; every record freed), and failures that leave the cursor.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "lib/db/api/db1_util.h"
#include "lib/db/api/db5_activity.h"
#include "lib/db/api/db5_user.h"
#include "lib/db/tests/support/seeded_vob.h"
#include "lib/vob/model/ob_scan.h"
#include "lib/vob/tests/support/vob_doubles.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"
#include "lib/vob/api/vob_ob.h"

using namespace vob_test;

namespace {

constexpr vob_mtype_t kActype = 27, kActivity = 28, kStateType = 29, kState = 30, kRole = 31,
                      kUser = 32;
using ids = std::vector<tbs_dbid_t>;

struct words {
    uint32_t w[OB_ACT_FILTER_WORDS] = {};
    words &set(int at, uint32_t v) {
        w[at] = v;
        return *this;
    }
};

// A scan as both accessors take it (the by-stamp one has no user).
using scan_fn = tbs_status_t (*)(vobinfo_t *, const uint32_t *, tbs_dbid_t, tbs_dbid_t, tbs_dbid_t,
                                 ob_cursor_t **, int, tbs_dbid_t *, int *);
tbs_status_t by_dtsm(vobinfo_t *v, const uint32_t *f, tbs_dbid_t t, tbs_dbid_t e, tbs_dbid_t,
                     ob_cursor_t **c, int max, tbs_dbid_t *out, int *n) {
    return ob_next_activities_by_dtsm(v, f, t, e, c, max, out, n);
}
struct scan_kind {
    const char *name;
    scan_fn fn;
    const char *db_call;
};
const scan_kind kScans[] = {{"by_dtsm", by_dtsm, "db_next_order_activities"},
                            {"entries", ob_next_activities, "db_activity_next_entries"}};

// The database's activity records read and freed as usual, the scan's own
// reads (selection 12) noted: their activities, and how many of them were
// read while the one before was still held.  Frees go with the newest
// read still held (the role checks read and free their records inside).
class record_watch {
public:
    ids read;
    int overlapping = 0;
    size_t held() const { return held_.size(); }

private:
    std::vector<uint32_t> held_;
    scoped_double<decltype(db_activity_get_info)> get_{
        "db_activity_get_info",
        [this](db_handle_t *h, tbs_dbid_t a, vob_act_fetch_t mask, vob_activity_info_t *info,
               time_t *stamp, uint32_t *count) -> db_status_t {
            const db_status_t r = db_activity_get_info(h, a, mask, info, stamp, count);
            if (r || !info) return r;
            if (mask == 12) {
                read.push_back(a);
                overlapping += std::count(held_.begin(), held_.end(), 12u) > 0;
            }
            held_.push_back(mask);
            return r;
        }};
    scoped_double<decltype(db_activity_free_info)> free_{
        "db_activity_free_info", [this](db_handle_t *h, vob_activity_info_t *info) -> db_status_t {
            if (!held_.empty()) held_.pop_back();
            return db_activity_free_info(h, info);
        }};
};

// Activities made in stamp order (so dbid order is stamp order too): a
// root "project" and under it tasks and defects, two of them below a3.
class ObScanActs : public vob_fixture {
protected:
    void SetUp() override {
        open("acts", [&](db_handle_t *h, db_test::vob_builder &b) {
            kim_ = b.object(kUser, "kim");
            lee_ = b.object(kUser, "lee");
            u41_ = b.object(kUser, "unassigned");
            EXPECT_EQ(db_test::update_in(h, [&] { return db_set_wk_obj(h, 41, u41_); }), 0);
            b.flags(u41_, 0x1);
            dev_ = b.object(kRole, "developer");
            lead_ = b.object(kRole, "lead");
            qa_ = b.object(kRole, "qa");
            project_ = b.object(kActype, "project");
            task_ = b.object(kActype, "task");
            defect_ = b.object(kActype, "defect");
            lifecycle_ = b.object(kStateType, "lifecycle");
            open_ = b.object(kState, "open", lifecycle_);
            auto make = [&](const char *name, tbs_dbid_t type, tbs_dbid_t parent, uint32_t stamp,
                            ids users, tbs_dbid_t role, tbs_dbid_t state = 0) {
                const tbs_dbid_t a = b.object(kActivity, name, type);
                vob_activity_info_t in{};
                in.dbid1 = parent;
                in.n_dbids = static_cast<int32_t>(users.size());
                in.dbids = users.data();
                in.dbid3 = role;
                in.dbid4 = state;
                const uint32_t mask = 0x40000 | 0x8 | 0x4 | (state ? 0x100000 : 0);
                EXPECT_EQ(db_test::update_in(h, [&] { return db_activity_set_info(h, a, mask, &in); }), 0);
                EXPECT_EQ(db_test::update_in(h, [&] { return db_activity_set_dtsm(h, a, stamp); }), 0);
                return a;
            };
            root_ = make("root", project_, 0, 50, {}, 0);
            a1_ = make("a1", task_, root_, 100, {u41_}, dev_);
            a2_ = make("a2", task_, root_, 200, {kim_}, dev_);
            a3_ = make("a3", defect_, root_, 300, {u41_}, dev_);
            a4_ = make("a4", task_, root_, 400, {u41_, kim_}, dev_);
            a5_ = make("a5", task_, root_, 500, {u41_}, lead_);
            a6_ = make("a6", task_, root_, 600, {}, dev_);
            a7_ = make("a7", task_, root_, 700, {u41_}, qa_);  // qa is mapped nowhere
            a8_ = make("a8", task_, root_, 800, {u41_}, dev_, open_);
            c1_ = make("c1", defect_, a3_, 900, {u41_}, dev_);
            c2_ = make("c2", task_, a3_, 1000, {kim_}, lead_);
            const tbs_dbid_t devs[] = {kim_}, leads[] = {lee_};
            EXPECT_EQ(db_test::update_in(h, [&] { return db_role_set_map(h, root_, dev_, devs, 1); }), 0);
            EXPECT_EQ(db_test::update_in(h, [&] { return db_role_set_map(h, root_, lead_, leads, 1); }), 0);
            const tbs_dbid_t view = b.view("work_view");
            tbs_dbid_t entry = 0;
            EXPECT_EQ(db_test::update_in(h, [&] { return db_work_create_entry(h, a8_, kim_, view, &entry); }), 0);
        }, 54);
        all_ = {root_, a1_, a2_, a3_, a4_, a5_, a6_, a7_, a8_, c1_, c2_};
    }

    // Every batch of a scan to its end (at most 50 calls), each batch's
    // activities in turn; the scan must succeed and release its cursor.
    std::vector<ids> batches(const scan_kind &s, const words &f, tbs_dbid_t type, tbs_dbid_t example,
                             tbs_dbid_t user, int max) {
        std::vector<ids> got;
        ob_cursor_t *cursor = nullptr;
        std::vector<tbs_dbid_t> out(static_cast<size_t>(max));
        int calls = 0;
        do {
            int n = -1;
            EXPECT_EQ(s.fn(v_, f.w, type, example, user, &cursor, max, out.data(), &n), 0) << s.name;
            EXPECT_GE(n, 0);
            EXPECT_LE(n, max);
            got.emplace_back(out.begin(), out.begin() + std::max(n, 0));
        } while (cursor && ++calls < 50);
        EXPECT_EQ(cursor, nullptr) << s.name;
        EXPECT_EQ(v_->open_cursors, 0) << s.name;
        EXPECT_EQ(v_->tr_lvl, 0) << s.name;
        return got;
    }
    ids scan(const scan_kind &s, const words &f, tbs_dbid_t type, tbs_dbid_t example,
             tbs_dbid_t user = 0, int max = 2) {
        ids all;
        for (const ids &b : batches(s, f, type, example, user, max)) all.insert(all.end(), b.begin(), b.end());
        return all;
    }

    tbs_dbid_t kim_ = 0, lee_ = 0, u41_ = 0, dev_ = 0, lead_ = 0, qa_ = 0;
    tbs_dbid_t project_ = 0, task_ = 0, defect_ = 0, lifecycle_ = 0, open_ = 0;
    tbs_dbid_t root_ = 0, a1_ = 0, a2_ = 0, a3_ = 0, a4_ = 0, a5_ = 0, a6_ = 0, a7_ = 0, a8_ = 0;
    tbs_dbid_t c1_ = 0, c2_ = 0;
    ids all_;
    test_clock clock_;
    call_hook hook_;
};

// A batch that ends the walk and is not empty marks the cursor done: the
// next call only frees it (no database call, count 0).  A full last batch
// leaves the database's walk open: the next call finds nothing and frees
// the cursor at once.  A cursor closed early closes the database's walk.
TEST_F(ObScanActs, CursorProtocol) {
    for (const scan_kind &s : kScans) {
        SCOPED_TRACE(s.name);
        hook_.reset();
        std::vector<ids> got = batches(s, {}, 0, 0, 0, 4);
        ASSERT_EQ(got.size(), 4u);
        EXPECT_EQ(got[0], (ids{root_, a1_, a2_, a3_}));
        EXPECT_EQ(got[2], (ids{a8_, c1_, c2_}));
        EXPECT_EQ(got[3], ids{});
        EXPECT_EQ(hook_.count(s.db_call), 3);

        hook_.reset();
        got = batches(s, {}, 0, 0, 0, 11);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0], all_);
        EXPECT_EQ(got[1], ids{});
        EXPECT_EQ(hook_.count(s.db_call), 2);

        hook_.reset();
        ob_cursor_t *cursor = nullptr;
        tbs_dbid_t out[2];
        int n = 0;
        ASSERT_EQ(s.fn(v_, words{}.w, 0, 0, 0, &cursor, 2, out, &n), 0);
        EXPECT_EQ(n, 2);
        ASSERT_NE(cursor, nullptr);
        EXPECT_EQ(v_->open_cursors, 1);
        EXPECT_EQ(ob_cursor_close(v_, &cursor), 0);
        EXPECT_EQ(hook_.count("db_cursor_close"), 1);
        EXPECT_EQ(v_->open_cursors, 0);
    }
}

// Upward or downward, only the stamps after the start; the other scan
// takes neither word and goes upward through all.
TEST_F(ObScanActs, StampOrderBothWays) {
    struct Case { uint32_t down, start; ids want; };
    const Case cases[] = {
        {0, 0, all_},
        {1, 0, ids(all_.rbegin(), all_.rend())},
        {0, 500, {a6_, a7_, a8_, c1_, c2_}},
        {1, 500, {c2_, c1_, a8_, a7_, a6_}},
        {1, 1000, {}},
    };
    for (const Case &c : cases) {
        words f = words{}.set(OB_ACT_DOWNWARD, c.down).set(OB_ACT_START, c.start);
        EXPECT_EQ(scan(kScans[0], f, 0, 0), c.want) << c.down << " from " << c.start;
        EXPECT_EQ(scan(kScans[1], f, 0, 0), all_) << c.down << " from " << c.start;
    }
}

// The given type filters; without one the example's type does; the
// example also confines the scan to itself and the activities below it.
TEST_F(ObScanActs, ActivityTypeAndExampleActivity) {
    struct Case { const char *what; tbs_dbid_t type, example; ids want; };
    const Case cases[] = {
        {"neither", 0, 0, all_},
        {"type", defect_, 0, {a3_, c1_}},
        {"the project type", project_, 0, {root_}},
        {"example's type, below it", 0, a3_, {a3_, c1_}},
        {"example a task without children", 0, a1_, {a1_}},
        {"the given type wins", task_, a3_, {c2_}},
        {"the root's type", 0, root_, {root_}},
        {"type and the root", task_, root_, {a1_, a2_, a4_, a5_, a6_, a7_, a8_, c2_}},
    };
    for (const scan_kind &s : kScans)
        for (const Case &c : cases) EXPECT_EQ(scan(s, {}, c.type, c.example), c.want) << s.name << ": " << c.what;
}

// Each filter word is the database's filter of its name.
TEST_F(ObScanActs, FilterWordsReachTheDatabase) {
    struct Case { const char *what; words f; ids want; };
    const Case cases[] = {
        {"role", words{}.set(OB_ACT_ROLE, lead_), {a5_, c2_}},
        {"assigned user", words{}.set(OB_ACT_USER, kim_), {a2_, a4_, c2_}},
        {"user and role", words{}.set(OB_ACT_USER, kim_).set(OB_ACT_ROLE, dev_), {a2_, a4_}},
        {"state", words{}.set(OB_ACT_STATE, open_), {a8_}},
        {"state type", words{}.set(OB_ACT_STATE_TYPE, lifecycle_), {a8_}},
        {"work entries", words{}.set(OB_ACT_WORK, 1), {a8_}},
        {"role nobody has", words{}.set(OB_ACT_ROLE, qa_).set(OB_ACT_USER, lee_), {}},
    };
    for (const scan_kind &s : kScans)
        for (const Case &c : cases) EXPECT_EQ(scan(s, c.f, 0, 0), c.want) << s.name << ": " << c.what;
}

// With a user, a batch keeps (in order, at its front) only the activities
// whose assigned users are exactly the well-known user 41 and whose role
// the user holds; each activity's record is read once and freed, and the
// role check prints nothing.
TEST_F(ObScanActs, UserFilterKeepsUnassignedActivitiesOfAHeldRole) {
    const scan_kind &s = kScans[1];
    std::string err;
    std::vector<ids> got;
    {
        record_watch w;
        err = stderr_of([&] { got = batches(s, {}, 0, 0, kim_, 3); });
        EXPECT_EQ(w.read, all_);
        EXPECT_EQ(w.overlapping, 0);
        EXPECT_EQ(w.held(), 0u);
    }
    // Batches of the database: {root a1 a2} {a3 a4 a5} {a6 a7 a8} {c1 c2}.
    EXPECT_EQ(got, (std::vector<ids>{{a1_}, {a3_}, {a8_}, {c1_}, {}}));
    EXPECT_EQ(err, "");
    EXPECT_EQ(hook_.count("db_activity_get_info"), hook_.count("db_activity_free_info"));

    struct Case { const char *what; words f; tbs_dbid_t type, user; ids want; };
    const Case cases[] = {
        {"lee holds lead", {}, 0, lee_, {a5_}},
        {"with a type", {}, defect_, kim_, {a3_, c1_}},
        {"with a database filter", words{}.set(OB_ACT_ROLE, lead_), 0, lee_, {a5_}},
        {"the unassigned user itself", {}, 0, u41_, {a1_, a3_, a5_, a8_, c1_}},
        {"no user: every one", words{}.set(OB_ACT_ROLE, lead_), 0, 0, {a5_, c2_}},
    };
    for (const Case &c : cases) {
        hook_.reset();
        EXPECT_EQ(scan(s, c.f, c.type, 0, c.user, 4), c.want) << c.what;
        EXPECT_EQ(hook_.count("db_activity_get_info"), hook_.count("db_activity_free_info")) << c.what;
        if (!c.user) {
            EXPECT_EQ(hook_.count("db_activity_get_info"), 0) << c.what;
        }
    }

    // The exported call is this scan.
    ob_cursor_t *cursor = nullptr;
    tbs_dbid_t out[16];
    int n = 0;
    ASSERT_EQ(vob_ob_next_activities(v_, words{}.w, 0, 0, kim_, &cursor, 16, out, &n), 0);
    EXPECT_EQ(ids(out, out + n), (ids{a1_, a3_, a8_, c1_}));
    EXPECT_EQ(ob_cursor_close(v_, &cursor), 0);
    EXPECT_EQ(v_->open_cursors, 0);
}

// An unassigned activity that names no role has no role to hold: it is
// dropped for every user, quietly, and the scan goes on.
TEST_F(ObScanActs, AnUnassignedActivityWithoutARoleIsDropped) {
    db_handle_t *h = nullptr;
    ASSERT_EQ(map_db_start_trans(v_, 1, 2, &h), 0);
    db_test::vob_builder b(h, 0x9000);
    const tbs_dbid_t a9 = b.object(kActivity, "a9", task_);
    tbs_dbid_t users[] = {u41_};
    vob_activity_info_t in{};
    in.dbid1 = root_;
    in.n_dbids = 1;
    in.dbids = users;
    ASSERT_EQ(db_activity_set_info(h, a9, 0x40000 | 0x8, &in), 0);
    ASSERT_EQ(db_activity_set_dtsm(h, a9, 1100), 0);
    ASSERT_EQ(map_db_end_trans(v_, &h), 0);
    take_error_log();
    for (tbs_dbid_t user : {kim_, u41_}) {
        std::string err;
        ids got;
        err = stderr_of([&] { got = scan(kScans[1], {}, 0, 0, user, 4); });
        EXPECT_EQ(std::count(got.begin(), got.end(), a9), 0) << user;
        EXPECT_EQ(got.size(), user == kim_ ? 4u : 5u) << user;
        EXPECT_EQ(err, "") << user;
        EXPECT_EQ(take_error_log(), "") << user;
    }
    EXPECT_EQ(scan(kScans[1], {}, 0, 0, 0, 4).back(), a9);
}

// Failures give count 0, leave the cursor for the caller to close and no
// transaction behind; the handle scans again afterwards.
TEST_F(ObScanActs, FailuresLeaveTheCursorForTheCaller) {
    const tbs_dbid_t gone = 0xdead;
    struct Case {
        const char *what;
        const scan_kind &s;
        words f;
        tbs_dbid_t type, example, user;
        int db_calls, records;  // listing calls made; records read
        std::function<void()> arrange;
    };
    const words no_state = words{}.set(OB_ACT_STATE, gone);
    const Case cases[] = {
        {"unknown example, no type", kScans[0], {}, 0, gone, 0, 0, 0, nullptr},
        {"unknown example, no type", kScans[1], {}, 0, gone, kim_, 0, 0, nullptr},
        {"the database refuses an unknown state", kScans[0], no_state, 0, 0, 0, 1, 0, nullptr},
        {"the database refuses an unknown state", kScans[1], no_state, 0, 0, kim_, 1, 0, nullptr},
        {"listing refused", kScans[1], {}, 0, 0, kim_, 1, 0,
         [&] { hook_.answer("db_activity_next_entries", 8, 1); }},
        // The second record read fails: the first was freed already.
        {"record refused", kScans[1], {}, 0, 0, kim_, 1, 2, [&] {
             hook_.watch([&](const std::string &call) {
                 if (call == "db_activity_get_info" && hook_.count(call) == 2)
                     hook_.answer("db_activity_get_info", 8, 1);
             });
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.s.name) + ": " + c.what);
        hook_.reset();
        hook_.watch(nullptr);
        if (c.arrange) c.arrange();
        ob_cursor_t *cursor = nullptr;
        tbs_dbid_t out[4];
        int n = -1;
        tbs_status_t st = 0;
        stderr_of([&] { st = c.s.fn(v_, c.f.w, c.type, c.example, c.user, &cursor, 4, out, &n); });
        EXPECT_NE(st, 0);
        EXPECT_EQ(n, 0);
        EXPECT_EQ(hook_.count(c.s.db_call), c.db_calls);
        EXPECT_EQ(hook_.count("db_activity_get_info"), c.records);
        EXPECT_EQ(hook_.count("db_activity_free_info"), c.records ? c.records - 1 : 0);
        EXPECT_EQ(v_->tr_lvl, 0);
        ASSERT_NE(cursor, nullptr);
        EXPECT_EQ(v_->open_cursors, 1);
        EXPECT_EQ(ob_cursor_close(v_, &cursor), 0);
        EXPECT_EQ(v_->open_cursors, 0);
        hook_.watch(nullptr);
        take_error_log();
    }
    EXPECT_EQ(scan(kScans[1], {}, 0, 0, kim_, 4), (ids{a1_, a3_, a8_, c1_}));
    // A null filter is refused before anything starts.
    ob_cursor_t *cursor = nullptr;
    tbs_dbid_t out[4];
    int n = -1;
    stderr_of([&] {
        EXPECT_EQ(ob_next_activities(v_, nullptr, 0, 0, 0, &cursor, 4, out, &n), 1072);
        EXPECT_EQ(ob_next_activities_by_dtsm(v_, nullptr, 0, 0, &cursor, 4, out, &n), 1072);
    });
    EXPECT_EQ(cursor, nullptr);
    EXPECT_NE(take_error_log().find("ob_next_activities_by_dtsm"), std::string::npos);
}

}  // namespace

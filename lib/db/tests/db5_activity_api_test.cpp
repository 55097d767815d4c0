// The exported calls of activity types and activities: change-set counts
// that never go down in both schemas (kept by schema-80 activities only),
// the info masks with an absent info, user dbids checked only when the
// mask selects them, the two filtered walks (their examination limit, the
// stamp order downward), the schema-80 argument rules, the stamp calls
// and the ancestor test where schema 80 keeps nothing, and timelines.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "lib/db/api/db5_activity.h"
#include "lib/db/api/db6_cm_activity.h"
#include "lib/db/api/db6_stream.h"
#include "lib/db/cm/db__activity.h"
#include "lib/db/tests/support/db_api_support.h"
#include "lib/db/tests/support/vob_builder.h"

namespace {

using namespace db_test;
using ids = std::vector<tbs_dbid_t>;

constexpr vob_mtype_t kActype = 27, kCgActivity = 28, kComponent = 35, kFolder = 36, kProject = 37,
                      kCmActivity = 38, kStream = 39, kTimeline = 40, kBaseline = 41;
constexpr tbs_dbid_t kUnknown = 987651;

template <class S>
class ActivityApi : public DbApiTest<S> {
protected:
    tbs_dbid_t obj(vob_mtype_t m) {
        if (this->h()->trans_kind == 1) EXPECT_EQ(db_end_trans(this->h()), 0);
        return vob_builder(this->h(), serial_ += 0x100).object(m);
    }
    tbs_dbid_t act() { return obj(S::schema == 54 ? kCgActivity : kCmActivity); }
    uint32_t count_of(tbs_dbid_t a) {
        uint32_t n = 777;
        time_t stamp = 0;
        EXPECT_EQ(db_activity_get_info(this->h(), a, DB_ACT_CSET_COUNT, nullptr, &stamp, &n), 0);
        return n;
    }
    db_status_t set_count(tbs_dbid_t a, uint32_t n, std::string *err = nullptr) {
        return run_err([&] { return this->update([&] { return db_activity_cset_set_count(this->h(), a, n); }); },
                       err);
    }
    uint32_t modify(tbs_dbid_t a) {
        uint32_t n = 999;
        EXPECT_EQ(this->update([&] { return db_activity_cset_modify(this->h(), a, &n); }), 0);
        return n;
    }
    uint32_t serial_ = 0x4000;
};
TYPED_TEST_SUITE(ActivityApi, DbSchemas);
using ActivityApi80 = ActivityApi<S80>;
using ActivityApi54 = ActivityApi<S54>;

// An activity at 4 goes to 5 and stays there; the same count again is
// accepted, a lower one refused and nothing changes.
TYPED_TEST(ActivityApi, TheChangeSetCountNeverGoesDown) {
    const tbs_dbid_t a = this->act();
    ASSERT_EQ(this->set_count(a, 4), 0);
    EXPECT_EQ(this->modify(a), 5u);
    EXPECT_EQ(this->count_of(a), 5u);
    EXPECT_EQ(this->set_count(a, 5), 0);
    EXPECT_EQ(this->count_of(a), 5u);
    std::string err;
    EXPECT_EQ(this->set_count(a, 3, &err), 1);
    EXPECT_NE(err.find("Internal error in \"lib/db/db__activity\" line "), std::string::npos) << err;
    EXPECT_EQ(this->count_of(a), 5u);
    EXPECT_EQ(db_end_trans(this->h()), 0);
}

// Schema 80 keeps the count of kind 38 only: the other change-management
// kinds read and keep 0, a baseline is refused.
TEST_F(ActivityApi80, OnlyChangeManagementActivitiesKeepACount) {
    struct row {
        vob_mtype_t kind;
        db_status_t result;
        uint32_t first, second;
    };
    for (const row &r : {row{kCmActivity, 0, 1, 2}, row{kStream, 0, 0, 0}, row{kFolder, 0, 0, 0},
                         row{kProject, 0, 0, 0}, row{kComponent, 0, 0, 0}, row{kTimeline, 0, 0, 0},
                         row{kBaseline, 1, 0, 0}}) {
        SCOPED_TRACE(r.kind);
        const tbs_dbid_t o = this->obj(r.kind);
        uint32_t n = 999;
        std::string err;
        EXPECT_EQ(run_err([&] { return this->update([&] { return db_activity_cset_modify(h(), o, &n); }); }, &err),
                  r.result);
        if (r.result != 0) {
            EXPECT_NE(err.find("Internal error in "), std::string::npos) << err;
            continue;
        }
        EXPECT_EQ(n, r.first);
        EXPECT_EQ(this->modify(o), r.second);
    }
}

// Without an info only the stamp and the count are filled, and only as
// the mask asks.
TYPED_TEST(ActivityApi, AnAbsentInfoFillsOnlyTheOutParameters) {
    db_handle_t *h = this->h();
    const tbs_dbid_t a = this->act();
    ASSERT_EQ(this->set_count(a, 6), 0);
    ASSERT_EQ(this->update([&] { return db_activity_set_dtsm(h, a, 77); }), 0);
    const time_t want = TypeParam::schema == 54 ? 77 : 0;
    time_t stamp = -1;
    uint32_t n = 999;
    EXPECT_EQ(db_activity_get_info(h, a, DB_ACT_STAMP, nullptr, &stamp, &n), 0);
    EXPECT_EQ(stamp, want);
    EXPECT_EQ(n, 999u);
    stamp = -1;
    EXPECT_EQ(db_activity_get_info(h, a, DB_ACT_STAMP | DB_ACT_CSET_COUNT | DB_ACT_NAME | DB_ACT_USERS,
                                   nullptr, &stamp, &n),
              0);
    EXPECT_EQ(stamp, want);
    EXPECT_EQ(n, 6u);
    EXPECT_EQ(db_end_trans(h), 0);
}

// The user dbids of an info are the caller's only when the mask selects
// them.
TEST_F(ActivityApi54, UsersAreLookedUpOnlyWhenTheMaskSelectsThem) {
    const tbs_dbid_t a = act();
    tbs_dbid_t users[] = {kUnknown};
    vob_activity_info_t in{};
    in.n_dbids = 1;
    in.dbids = users;
    EXPECT_EQ(update([&] { return db_activity_set_info(h(), a, DB_ACT_USERS, &in); }), 8);
    EXPECT_EQ(update([&] { return db_activity_set_info(h(), a, 0, &in); }), 0);
}

// A step examines at most max(max, 128) activities: none matching gives
// count 0 with the iteration open, and the walk goes on to its end.
TEST_F(ActivityApi54, AnOrderedWalkOfNoMatchGoesOnPastItsExaminationLimit) {
    const tbs_dbid_t role = obj(kActype);
    ASSERT_EQ(db_start_trans(h(), 2, 1), 0);
    for (int i = 0; i < 140; ++i) {
        const tbs_dbid_t a = act();
        ASSERT_EQ(db_activity_set_dtsm(h(), a, 1000 + i), 0);
    }
    ASSERT_EQ(db_end_trans(h()), 0);
    int32_t it = 0, n = -1;
    tbs_dbid_t out[4];
    ASSERT_EQ(db_next_order_activities(h(), 0, 0, 0, 0, 0, 0, role, 0, 0, 0, &it, 4, out, &n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_NE(it, 0);
    ASSERT_EQ(db_next_order_activities(h(), 0, 0, 0, 0, 0, 0, role, 0, 0, 0, &it, 4, out, &n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(it, 0);
    EXPECT_EQ(db_end_trans(h()), 0);
}

// Downward from 10: only stamps above 10, the newest first; upward from 10
// the rest in stamp order.
TEST_F(ActivityApi54, TheOrderedWalkFollowsTheStamps) {
    ids made;
    ASSERT_EQ(db_start_trans(h(), 2, 1), 0);
    for (time_t stamp : {5, 10, 11, 20, 15}) {
        made.push_back(act());
        ASSERT_EQ(db_activity_set_dtsm(h(), made.back(), stamp), 0);
    }
    ASSERT_EQ(db_end_trans(h()), 0);
    for (int32_t max : {1, 2, 8}) {
        SCOPED_TRACE(max);
        EXPECT_EQ(iterate(max, [&](int32_t *it, int32_t m, tbs_dbid_t *o, int32_t *n) {
                      return db_next_order_activities(h(), 1, 10, 0, 0, 0, 0, 0, 0, 0, 0, it, m, o, n);
                  }),
                  (ids{made[3], made[4], made[2]}));
        EXPECT_EQ(iterate(max, [&](int32_t *it, int32_t m, tbs_dbid_t *o, int32_t *n) {
                      return db_next_order_activities(h(), 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, it, m, o, n);
                  }),
                  (ids{made[2], made[4], made[3]}));
    }
    EXPECT_EQ(db_end_trans(h()), 0);
}

// An unknown state filter is a missing dbid (8) on the first step of
// either walk; no iteration is left open and nothing leaks (LSan).
TEST_F(ActivityApi54, AWalkGivenAnUnknownStateIsRefusedAndKeepsNothing) {
    obj(kCgActivity);
    for (int walk = 0; walk < 2; ++walk) {
        SCOPED_TRACE(walk);
        int32_t it = 0, n = -1;
        tbs_dbid_t out[4];
        EXPECT_EQ(walk ? db_activity_next_entries(h(), 0, 0, kUnknown, 0, 0, 0, 0, &it, 4, out, &n)
                       : db_next_order_activities(h(), 0, 0, 0, 0, 0, kUnknown, 0, 0, 0, 0, &it, 4, out, &n),
                  8);
        EXPECT_EQ(it, 0);
        EXPECT_EQ(n, 0);
        EXPECT_EQ(db_end_trans(h()), 0);
    }
}

// Schema 80 lists change-management objects by the name of the object
// type; a type, state or role given there is refused.
TEST_F(ActivityApi80, NextEntriesTakesNoProcessModelFiltersOnSchema80) {
    const tbs_dbid_t stream = obj(kStream), a = obj(kCmActivity);
    const tbs_dbid_t type = vob_builder(h(), 0x9100).object(kActype, "activity");
    ASSERT_EQ(update([&] {
                  vob_tqx_activity_info_t in{nullptr, stream, 0, 0};
                  return db_tqx_activity_set_info(h(), a, &in);
              }),
              0);
    EXPECT_EQ(iterate(4, [&](int32_t *it, int32_t m, tbs_dbid_t *o, int32_t *n) {
                  return db_activity_next_entries(h(), 0, 0, 0, 0, type, stream, 0, it, m, o, n);
              }),
              ids{a});
    int32_t it = 0, n = 0;
    tbs_dbid_t out[4];
    std::string err;
    EXPECT_EQ(run_err([&] { return db_activity_next_entries(h(), type, 0, 0, 0, type, 0, 0, &it, 4, out, &n); }, &err),
              1);
    EXPECT_NE(err.find("Internal error in "), std::string::npos) << err;
    EXPECT_EQ(it, 0);
    EXPECT_EQ(db_end_trans(h()), 0);
}

// Where schema 80 keeps nothing the outputs are 0 and the result 0;
// schema 54 stamps the activity with the time of the call.
TYPED_TEST(ActivityApi, TouchStampsOnlyWhereAStampIsKept) {
    db_handle_t *h = this->h();
    const tbs_dbid_t a = this->act();
    time_t stamp = -1;
    const time_t before = time(nullptr);
    ASSERT_EQ(this->update([&] { return db_activity_touch(h, a, &stamp); }), 0);
    time_t got = -1;
    EXPECT_EQ(db_activity_get_info(h, a, DB_ACT_STAMP, nullptr, &got, nullptr), 0);
    if (TypeParam::schema == 54) {
        EXPECT_GE(stamp, before);
        EXPECT_LE(stamp, time(nullptr));
        EXPECT_EQ(got, stamp);
    } else {
        EXPECT_EQ(stamp, 0);
        EXPECT_EQ(got, 0);
    }
    EXPECT_EQ(db_end_trans(h), 0);
}

TEST_F(ActivityApi80, TheAncestorTestAnswers0ForKindsWithoutOne) {
    ids made;
    for (vob_mtype_t kind : {kComponent, kProject, kStream, kTimeline}) made.push_back(obj(kind));
    for (tbs_dbid_t o : made) {
        SCOPED_TRACE(o);
        int32_t answer = 5;
        EXPECT_EQ(db_activity_is_anc_activity(h(), o, o, &answer), 0);
        EXPECT_EQ(answer, 0);
    }
    EXPECT_EQ(db_end_trans(h()), 0);
}

// Schema 54: an activity and its sub-activities, the ancestor test up the
// parents.
TEST_F(ActivityApi54, SubActivitiesAndAncestors) {
    const tbs_dbid_t top = act(), mid = act(), leaf = act(), other = act();
    for (auto [child, parent] : {std::pair{mid, top}, std::pair{leaf, mid}}) {
        vob_activity_info_t in{};
        in.dbid1 = parent;
        ASSERT_EQ(update([&, child = child] { return db_activity_set_info(h(), child, DB_ACT_PARENT, &in); }), 0);
    }
    EXPECT_EQ(iterate(1, [&](int32_t *it, int32_t m, tbs_dbid_t *o, int32_t *n) {
                  return db_activity_next_sub_activities(h(), top, it, m, o, n);
              }),
              ids{mid});
    struct row {
        tbs_dbid_t anc, act;
        int32_t answer;
    };
    for (const row &r : {row{top, leaf, 1}, row{leaf, leaf, 1}, row{leaf, top, 0}, row{other, leaf, 0}}) {
        int32_t answer = 5;
        EXPECT_EQ(db_activity_is_anc_activity(h(), r.anc, r.act, &answer), 0);
        EXPECT_EQ(answer, r.answer) << r.anc << " over " << r.act;
    }
    int32_t answer = 0;
    EXPECT_EQ(db_activity_is_anc_activity(h(), top, kUnknown, &answer), 8);
    EXPECT_EQ(db_end_trans(h()), 0);
}

// A timeline comes back as it was stored, a time above 32 bits included;
// the free takes it back.
TYPED_TEST(ActivityApi, ATimelineComesBackAsStored) {
    db_handle_t *h = this->h();
    const tbs_dbid_t a = TypeParam::schema == 54 ? this->act() : this->obj(kTimeline);
    const vob_timeline_t entries[] = {{time_t(0x123456789), 3, 41}, {time_t(7), 1, 42}};
    ASSERT_EQ(this->update([&] { return db_activity_set_timeline(h, a, 2, entries); }), 0);
    uint32_t n = 0;
    vob_timeline_t *got = nullptr;
    ASSERT_EQ(db_activity_get_timeline(h, a, &n, &got), 0);
    ASSERT_EQ(n, 2u);
    for (uint32_t i = 0; i < n; ++i) {
        EXPECT_EQ(got[i].time, entries[i].time);
        EXPECT_EQ(got[i].kind, entries[i].kind);
        EXPECT_EQ(got[i].dbid, entries[i].dbid);
    }
    EXPECT_EQ(db_activity_free_timeline(h, 0, got), 0);
    EXPECT_EQ(db_end_trans(h), 0);
    // A count no stored list can hold is refused before the array is read.
    std::string err;
    EXPECT_EQ(run_err([&] { return this->update([&] { return db_activity_set_timeline(h, a, 0x80000000u, entries); }); },
                      &err),
              1);
    EXPECT_NE(err.find("Internal error in \"lib\\db\\db5\" line "), std::string::npos) << err;
}

// An activity type's info round trip; its dbid member is the caller's.
TYPED_TEST(ActivityApi, AnActivityTypeKeepsItsInfo) {
    db_handle_t *h = this->h();
    const tbs_dbid_t t = this->obj(kActype), ref = this->obj(kActype);
    vob_actype_info_t in{3, const_cast<char *>("name"), 9, ref, const_cast<char *>("text")};
    ASSERT_EQ(this->update([&] { return db_actype_set_info(h, t, &in); }), 0);
    vob_actype_info_t out{};
    ASSERT_EQ(db_actype_get_info(h, t, &out), 0);
    EXPECT_EQ(out.kind, 3);
    EXPECT_STREQ(out.name, "name");
    EXPECT_EQ(out.word, 9u);
    EXPECT_EQ(out.dbid, ref);
    EXPECT_STREQ(out.str, "text");
    EXPECT_EQ(db_actype_free_info(h, &out), 0);
    EXPECT_EQ(this->update([&] { return db_actype_set_info(h, kUnknown, &in); }), 8);
}

}  // namespace

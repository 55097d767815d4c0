// Work lists.  Schema 54: entry records, a second entry of one triple
// refused, the two scans with their per-call key limits.  Schema 80: the
// view associations as entries, their users (well-known objects 59 and 60)
// and the listings by filter, the all-links scan among them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/db/cm/db__user.h"
#include "lib/db/core/db__view.h"
#include "lib/db/cm/db__work.h"
#include "lib/db/tests/support/db_ref_support.h"

namespace {

constexpr vob_mtype_t kState = 30, kUser = 32;

template <class S>
class Work : public RefTest<S> {
protected:
    db_handle_t *h() { return ObjTest<S>::h(); }
    tbs_dbid_t view(uint32_t n) {
        tbs_uuid_t u{};
        u.time_low = n;
        u.node[2] = 0x77;
        tbs_dbid_t v = 0;
        EXPECT_EQ(this->run([&] { v = db__view_create_view<S>(h(), &u, "host:/v", ("v" + std::to_string(n)).c_str()); }), 0);
        return v;
    }
    // An object of mtype m whose kind's records are not built yet: a state
    // object relabelled.
    tbs_dbid_t plant(vob_mtype_t m, uint32_t serial) {
        tbs_dbid_t d = this->make(kState, ("p" + std::to_string(serial)).c_str(), serial);
        EXPECT_EQ(d_lookup_key(S::OBJECT_F::dbid, &d, this->task(), -1), 0);
        typename S::OBJECT_t r{};
        EXPECT_EQ(d_read_record(&r, this->task(), -1), 0);
        r.mtype = m;  // a member of key 6024: the record is rewritten whole
        EXPECT_EQ(d_write_record(&r, this->task(), -1), 0);
        return d;
    }
    // One call's batch; *open tells whether the cursor stayed open.
    std::vector<tbs_dbid_t> batch(tbs_dbid_t a, tbs_dbid_t u, tbs_dbid_t v, db__cursor_t **c, int32_t max,
                                  int result = 0) {
        std::vector<tbs_dbid_t> buf(size_t(max) + 1, 0);
        int32_t n = -1;
        EXPECT_EQ(this->run([&] { db__work_next_entries<S>(h(), a, u, v, c, max, buf.data(), &n); }), result);
        buf.resize(size_t(n > 0 ? n : 0));
        return buf;
    }
    std::vector<tbs_dbid_t> all(tbs_dbid_t a, tbs_dbid_t u, tbs_dbid_t v, int32_t max) {
        std::vector<tbs_dbid_t> out;
        db__cursor_t *c = nullptr;
        do {
            auto b = batch(a, u, v, &c, max);
            out.insert(out.end(), b.begin(), b.end());
        } while (c);
        return out;
    }
    tbs_dbid_t create(tbs_dbid_t a, tbs_dbid_t u, tbs_dbid_t v, int result = 0) {
        tbs_dbid_t e = 0xdead;
        EXPECT_EQ(this->run([&] { db__work_create_entry<S>(h(), a, u, v, &e); }), result);
        this->h()->trans_failed = 0;
        return e;
    }
};

using Work54 = Work<S54>;
using Work80 = Work<S80>;

TEST_F(Work54, EntriesHoldTheirViewAndUserAndAreOnePerTriple) {
    tbs_dbid_t u = make(kUser, "u", 1), v = view(1), w = view(2);
    const tbs_dbid_t act = 0x51, other = 0x52;
    tbs_dbid_t e = create(act, u, v);
    tbs_dbid_t f = create(act, u, w);
    tbs_dbid_t g = create(other, u, v);
    EXPECT_EQ(view_refs(v), 2);
    EXPECT_EQ(user_refs(u), 3);
    create(act, u, v, 1);
    EXPECT_EQ(count(S54::WORK_ENTRY), 3);
    tbs_dbid_t a = 0, uu = 0, vv = 0;
    ASSERT_EQ(run([&] { db__work_get_entry_54(h(), f, &a, &uu, &vv); }), 0);
    EXPECT_EQ(a, act);
    EXPECT_EQ(uu, u);
    EXPECT_EQ(vv, w);
    // Scans: by activity with each filter, by user and view.
    EXPECT_EQ(all(act, 0, 0, 1), (std::vector<tbs_dbid_t>{e, f}));
    EXPECT_EQ(all(act, u, v, 5), (std::vector<tbs_dbid_t>{e}));
    EXPECT_EQ(all(act, 0, w, 5), (std::vector<tbs_dbid_t>{f}));
    EXPECT_EQ(all(0, u, v, 5), (std::vector<tbs_dbid_t>{e, g}));
    EXPECT_EQ(all(0, 0, w, 5), (std::vector<tbs_dbid_t>{f}));
    EXPECT_EQ(all(0, 0, 0, 2).size(), 3u);
    EXPECT_TRUE(all(act, u + 1, 0, 5).empty());
    // A batch of no entries is refused (the scans write before they count).
    db__cursor_t *none = nullptr;
    EXPECT_TRUE(batch(act, 0, 0, &none, 0, 1).empty());
    EXPECT_EQ(none, nullptr);
    h()->trans_failed = 0;
    ASSERT_EQ(run([&] { db__work_delete_entry_54(h(), e); }), 0);
    EXPECT_EQ(view_refs(v), 1);
    EXPECT_EQ(user_refs(u), 2);
    EXPECT_EQ(run([&] {
        db__err_input_dbids(1, e);
        db__work_delete_entry_54(h(), e);
    }), 8);
}

// A filtered scan examines at most max(max, 128) keys per call by activity
// and max(max, 512) by user and view: a batch can come back short, or empty,
// with the cursor open.
TEST_F(Work54, AFilteredScanMayReturnFewerThanMaxWithTheCursorOpen) {
    tbs_dbid_t u = make(kUser, "u", 1);
    const tbs_dbid_t act = 0x51;
    std::vector<tbs_dbid_t> views, entries;
    for (uint32_t i = 0; i < 150; ++i) views.push_back(view(i + 1));
    for (tbs_dbid_t v : views) entries.push_back(create(act, u, v));
    db__cursor_t *c = nullptr;
    // Mode 0 (activity and view): the wanted view is the 140th key.
    EXPECT_TRUE(batch(act, 0, views[139], &c, 1).empty());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(batch(act, 0, views[139], &c, 1), (std::vector<tbs_dbid_t>{entries[139]}));
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(batch(act, 0, views[139], &c, 1).empty());
    EXPECT_EQ(c, nullptr);

    // Mode 1 (view only): 600 keys of one view before the wanted one.
    tbs_dbid_t v0 = view(1000), v1 = view(1001);
    for (tbs_dbid_t a = 1; a <= 600; ++a) create(0x1000 + a, u, v0);
    tbs_dbid_t wanted = create(0x10, u, v1);
    EXPECT_TRUE(batch(0, 0, v1, &c, 1).empty());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(batch(0, 0, v1, &c, 1), (std::vector<tbs_dbid_t>{wanted}));
    EXPECT_TRUE(batch(0, 0, v1, &c, 1).empty());
    EXPECT_EQ(c, nullptr);
}

class Work80Links : public Work80 {
protected:
    void SetUp() override {
        Work80::SetUp();
        u59 = make(kUser, "activity users", 901);
        u60 = make(kUser, "stream users", 902);
        ASSERT_EQ(run([&] {
            db__obj_add_wk_obj_80(h(), 59, u59);
            db__obj_add_wk_obj_80(h(), 60, u60);
        }), 0);
        act = plant(38, 1);
        act2 = plant(38, 2);
        str = plant(39, 3);
        str2 = plant(39, 4);
        v1 = view(1);
        v2 = view(2);
        v3 = view(3);
    }
    tbs_dbid_t u59 = 0, u60 = 0, act = 0, act2 = 0, str = 0, str2 = 0, v1 = 0, v2 = 0, v3 = 0;
};

TEST_F(Work80Links, EntriesAreTheViewsAssociationsWithWellKnownUsers) {
    tbs_dbid_t ea = create(act, 0x999, v1);  // the user is not stored
    tbs_dbid_t es = create(str, 0, v1);
    EXPECT_NE(ea, 0u);
    EXPECT_NE(es, 0u);
    EXPECT_NE(ea, es);
    // A view keeps its first activity: the second create makes nothing.
    EXPECT_EQ(create(act2, 0, v1), 0u);
    tbs_dbid_t a = 0, u = 0, v = 0;
    ASSERT_EQ(run([&] { db__work_get_entry_80(h(), ea, &a, &u, &v); }), 0);
    EXPECT_EQ(a, act);
    EXPECT_EQ(u, u59);
    EXPECT_EQ(v, v1);
    ASSERT_EQ(run([&] { db__work_get_entry_80(h(), es, &a, &u, &v); }), 0);
    EXPECT_EQ(a, str);
    EXPECT_EQ(u, u60);
    EXPECT_EQ(user_refs(u59), 1);
    EXPECT_EQ(view_refs(v1), 2);
    // Objects of other kinds are refused.
    tbs_dbid_t st = make(kState, "state", 50);
    create(st, 0, v2, 1);
    // An id that is no association is an engine failure.
    EXPECT_EQ(run([&] { db__work_get_entry_80(h(), 0x20000999, &a, &u, &v); }), 1);
    ASSERT_EQ(run([&] { db__work_delete_entry_80(h(), ea); }), 0);
    EXPECT_EQ(view_refs(v1), 1);
    ASSERT_EQ(run([&] { db__tqx_view_get_activity_80(h(), v1, &a); }), 0);
    EXPECT_EQ(a, 0u);
}

TEST_F(Work80Links, ListingsByFilter) {
    tbs_dbid_t a1 = create(act, 0, v1), s1 = create(str, 0, v1);
    tbs_dbid_t s2 = create(str, 0, v2);
    tbs_dbid_t a3 = create(act, 0, v3);  // no stream: listed after the views with one
    tbs_dbid_t s3 = 0;
    (void)s3;
    db__cursor_t *c = nullptr;
    // A view alone: its stream association first; max 1 only that one.
    EXPECT_EQ(batch(0, 0, v1, &c, 2), (std::vector<tbs_dbid_t>{s1, a1}));
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(batch(0, 0, v1, &c, 1), (std::vector<tbs_dbid_t>{s1}));
    EXPECT_EQ(c, nullptr);
    // The all-links scan, one at a time: every association of every view,
    // those of views with a stream association first.
    EXPECT_EQ(batch(0, 0, 0, &c, 1), (std::vector<tbs_dbid_t>{a1}));
    EXPECT_EQ(batch(0, 0, 0, &c, 1), (std::vector<tbs_dbid_t>{s1}));
    EXPECT_EQ(batch(0, 0, 0, &c, 1), (std::vector<tbs_dbid_t>{s2}));
    EXPECT_EQ(batch(0, 0, 0, &c, 1), (std::vector<tbs_dbid_t>{a3}));
    EXPECT_TRUE(batch(0, 0, 0, &c, 1).empty());
    EXPECT_EQ(c, nullptr);
    for (int32_t max : {2, 3, 4, 10})
        EXPECT_EQ(all(0, 0, 0, max), (std::vector<tbs_dbid_t>{a1, s1, s2, a3})) << max;
    // By well-known user: every activity (stream) association in id order.
    EXPECT_EQ(all(0, u59, 0, 1), (std::vector<tbs_dbid_t>{a1, a3}));
    EXPECT_EQ(all(0, u60, 0, 5), (std::vector<tbs_dbid_t>{s1, s2}));
    EXPECT_TRUE(all(0, v2, 0, 5).empty());  // another user: nothing
    EXPECT_EQ(all(0, u60, v2, 5), (std::vector<tbs_dbid_t>{s2}));
    EXPECT_TRUE(batch(0, v2, v2, &c, 5, 1).empty());
    // By object: the associations of an activity or a stream.
    EXPECT_EQ(all(act, 0, 0, 1), (std::vector<tbs_dbid_t>{a1, a3}));
    EXPECT_EQ(all(str, 0, 0, 2), (std::vector<tbs_dbid_t>{s1, s2}));
    EXPECT_EQ(all(str, u60, 0, 2), (std::vector<tbs_dbid_t>{s1, s2}));
    EXPECT_TRUE(all(act2, 0, 0, 2).empty());
    EXPECT_EQ(all(act, 0, v1, 2), (std::vector<tbs_dbid_t>{a1}));
    EXPECT_EQ(all(str2, u60, v2, 2), (std::vector<tbs_dbid_t>{s2}));  // A is not compared
    EXPECT_TRUE(batch(act, u60, v1, &c, 2, 1).empty());
    EXPECT_TRUE(batch(act, u59, 0, &c, 2, 1).empty());
    // Kinds without work entries give nothing; others are refused.
    EXPECT_TRUE(all(plant(37, 60), 0, 0, 2).empty());
    EXPECT_TRUE(batch(make(kState, "s", 61), 0, 0, &c, 2, 1).empty());
    EXPECT_EQ(c, nullptr);
}

// The views without a stream association come after the others, found by
// their activity association; that phase examines at most 512 views a
// call, so past many views listed already a batch comes back short with
// the cursor open and the next call goes on from there.
TEST_F(Work80Links, TheActivityPhaseOfTheScanIsBoundedPerCall) {
    std::vector<tbs_dbid_t> first;
    for (uint32_t i = 0; i < 520; ++i) {
        const tbs_dbid_t v = view(100 + i);
        first.push_back(create(act, 0, v));
        first.push_back(create(str, 0, v));
    }
    const tbs_dbid_t alone = create(act2, 0, v1);
    db__cursor_t *c = nullptr;
    EXPECT_EQ(batch(0, 0, 0, &c, 5000), first);
    ASSERT_NE(c, nullptr) << "512 views examined: the cursor stays open";
    EXPECT_EQ(batch(0, 0, 0, &c, 5000), std::vector<tbs_dbid_t>{alone});
    EXPECT_EQ(c, nullptr);
}

}  // namespace

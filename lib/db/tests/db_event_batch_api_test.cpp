// Event batch readers through the exported calls over both schemas: the
// event order resumed from keys, the lh order with its continuation ids,
// the long records (what a client of an older level sees, the elements of
// versions and branches, legacy times), an element's and an object's
// events, and the visible batch.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/db/api/db2_event.h"
#include "lib/db/api/db2_event_batch.h"
#include "lib/db/core/db__stats.h"
#include "lib/db/core/db__vob.h"
#include "lib/db/api/db_frame.h"
#include "lib/db/api/db_trans.h"
#include "lib/db/tests/support/db_api_support.h"
#include "lib/db/tests/support/vob_builder.h"
#include "lib/ks/hash.h"

namespace {

using db_test::run_err;
using db_test::stdout_of;
using ids = std::vector<tbs_dbid_t>;

template <class S>
class EventBatchApi : public DbApiTest<S> {
protected:
    void SetUp() override {
        DbApiTest<S>::SetUp();
        b_ = std::make_unique<db_test::vob_builder>(this->h());
    }
    // Every event of the event order from the key, in batches of n.
    ids order(db_event_order_key_t key, int32_t n, int *batches = nullptr) {
        ids all;
        int calls = 0;
        for (;;) {
            std::vector<vob_event_long_info_t> buf(static_cast<size_t>(n));
            int32_t count = -1;
            EXPECT_EQ(db_next_events(this->h(), key, n, buf.data(), &count), 0);
            ++calls;
            for (int32_t i = 0; i < count; ++i) all.push_back(buf[size_t(i)].dbid);
            if (count < n || calls > 50) break;
            key.last = buf[size_t(n - 1)].dbid;
        }
        if (batches) *batches = calls;
        return all;
    }
    template <class Step>
    std::vector<vob_event_long_info_t> records(int32_t n, Step &&step) {
        std::vector<vob_event_long_info_t> all;
        int32_t it = 0;
        int calls = 0;
        do {
            std::vector<vob_event_long_info_t> buf(static_cast<size_t>(n));
            int32_t count = -1;
            EXPECT_EQ(step(&it, n, buf.data(), &count), 0);
            all.insert(all.end(), buf.begin(), buf.begin() + std::max(count, 0));
        } while (it != 0 && ++calls < 50);
        return all;
    }
    static ids dbids_of(const std::vector<vob_event_long_info_t> &r) {
        ids out;
        for (const auto &e : r) out.push_back(e.dbid);
        return out;
    }
    std::vector<vob_event_long_info_t> lh(int32_t n) {
        return records(n, [&](int32_t *it, int32_t m, vob_event_long_info_t *o, int32_t *c) {
            return db_next_lh_events(this->h(), it, m, o, c);
        });
    }
    std::vector<vob_event_long_info_t> elem(tbs_dbid_t e, int32_t n) {
        return records(n, [&](int32_t *it, int32_t m, vob_event_long_info_t *o, int32_t *c) {
            return db_elem_next_events(this->h(), e, it, m, o, c);
        });
    }
    std::vector<vob_event_long_info_t> obj(tbs_dbid_t o, vob_mtype_t mtype, int32_t want,
                                           int32_t n = 4) {
        return records(n, [&](int32_t *it, int32_t m, vob_event_long_info_t *out, int32_t *c) {
            return db_obj_next_long_events(this->h(), o, mtype, it, {}, m, want, out, c);
        });
    }
    // An event made by the builder, a read transaction ended first.
    tbs_dbid_t ev(tbs_dbid_t object, tbs_dbid_t element, int32_t sec, int32_t usec = 0) {
        if (this->h()->trans_kind == 1) {
            EXPECT_EQ(db_end_trans(this->h()), 0);
        }
        return b_->event(object, element, sec, usec);
    }
    std::unique_ptr<db_test::vob_builder> b_;
};
TYPED_TEST_SUITE(EventBatchApi, DbSchemas);

TYPED_TEST(EventBatchApi, EventOrder) {
    db_handle_t *h = this->h();
    const tbs_dbid_t x = this->b_->object(db_test::kMtypeBranchType, "x");
    EXPECT_EQ(this->order({0, 0}, 4), ids{});
    ids made;
    for (int i = 0; i < 6; ++i) made.push_back(this->ev(x, 0, 100 - i));
    const ids newest(made.rbegin(), made.rend());
    int batches = 0;
    EXPECT_EQ(this->order({0, 0}, 4, &batches), made);
    EXPECT_EQ(batches, 2);
    EXPECT_EQ(this->order({1, 0}, 4), newest);
    // A batch of exactly n, then count 0.
    EXPECT_EQ(this->order({0, 0}, 3, &batches), made);
    EXPECT_EQ(batches, 3);
    EXPECT_EQ(this->order({0, 0}, 6, &batches), made);
    EXPECT_EQ(batches, 2);
    // Resuming after d, also once d is gone.
    const tbs_dbid_t d = made[2];
    EXPECT_EQ(this->order({0, d}, 8), (ids{made[3], made[4], made[5]}));
    EXPECT_EQ(this->order({1, d}, 8), (ids{made[1], made[0]}));
    ASSERT_EQ(this->update([&] { return db_event_delete(h, d); }), 0);
    EXPECT_EQ(this->order({0, d}, 8), (ids{made[3], made[4], made[5]}));

    // The records: object and element filled, legacy seconds sign-extended.
    vob_event_long_info_t one[1] = {};
    int32_t count = 0;
    ASSERT_EQ(db_next_events(h, {0, 0}, 1, one, &count), 0);
    EXPECT_EQ(one[0].dbid, made[0]);
    EXPECT_EQ(one[0].word, made[0]);
    EXPECT_EQ(one[0].dbid2, x);
    EXPECT_EQ(one[0].mtype, db_test::kMtypeBranchType);
    EXPECT_EQ(one[0].dbid3, 0u);
    EXPECT_EQ(one[0].kind, 1);
    EXPECT_EQ(one[0].time.tv_sec, 100);
}

TYPED_TEST(EventBatchApi, LegacyRecordsSignExtendSeconds) {
    db_handle_t *h = this->h();
    const tbs_dbid_t x = this->b_->object(db_test::kMtypeBranchType, "x");
    const tbs_dbid_t ev = this->ev(x, 0, -2, 500);
    vob_event_legacy_long_info_t out[2] = {};
    int32_t count = 0;
    ASSERT_EQ(db_next_events_legacy(h, {0, 0}, 2, out, &count), 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(out[0].dbid, ev);
    EXPECT_EQ(out[0].time, time_t(-2));
    EXPECT_EQ(out[0].dbid2, x);
    int32_t it = 0;
    ASSERT_EQ(db_next_lh_events_legacy(h, &it, 2, out, &count), 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(out[0].time, time_t(-2));
    EXPECT_EQ(it, 0);
}

TYPED_TEST(EventBatchApi, LhOrderAndItsContinuation) {
    db_handle_t *h = this->h();
    const tbs_dbid_t x = this->b_->object(db_test::kMtypeBranchType, "x");
    const tbs_dbid_t a = this->ev(x, 0, 300), b = this->ev(x, 0, 100);
    const tbs_dbid_t c = this->ev(x, 0, 200);
    EXPECT_EQ(this->dbids_of(this->lh(1)), (ids{a, c, b}));
    EXPECT_EQ(this->dbids_of(this->lh(5)), (ids{a, c, b}));
    // A full last step keeps its id; the next ends with 0 and id 0.
    int32_t it = 0, count = -1;
    vob_event_long_info_t buf[3];
    ASSERT_EQ(db_next_lh_events(h, &it, 3, buf, &count), 0);
    EXPECT_EQ(count, 3);
    EXPECT_NE(it, 0);
    ASSERT_EQ(db_next_lh_events(h, &it, 3, buf, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(it, 0);
    it = 31337;
    EXPECT_EQ(db_next_lh_events(h, &it, 3, buf, &count), 1);
}

TYPED_TEST(EventBatchApi, ElementsOfTheRecords) {
    db_test::vob_builder &b = *this->b_;
    const auto e = b.element(2);
    const tbs_dbid_t other = b.element(1).element;
    const tbs_dbid_t ee = this->ev(e.element, e.element, 10);
    const tbs_dbid_t eb = this->ev(e.main, e.element, 20);
    const tbs_dbid_t ev = this->ev(e.versions[1], e.element, 30);
    const tbs_dbid_t loose = this->ev(e.versions[0], 0, 40);  // names no element
    this->ev(other, other, 50);
    // The element's batch: the events created with it, newest first.
    const auto recs = this->elem(e.element, 2);
    EXPECT_EQ(this->dbids_of(recs), (ids{ev, eb, ee}));
    for (const auto &r : recs) EXPECT_EQ(r.dbid3, e.element);
    {
        int32_t it = 0, count = 0;
        vob_event_long_info_t buf[2];
        EXPECT_EQ(run_err([&] { return db_elem_next_events(this->h(), 765439, &it, 2, buf, &count); }), 8);
    }
    // As the object batch of an element.
    EXPECT_EQ(this->dbids_of(this->obj(e.element, db_test::kMtypeFileElem, 1)), (ids{ev, eb, ee}));
    // A branch with want-element: its element, the branch's own events.
    auto br = this->obj(e.main, db_test::kMtypeBranch, 1);
    ASSERT_EQ(br.size(), 1u);
    EXPECT_EQ(br[0].dbid, eb);
    EXPECT_EQ(br[0].dbid3, e.element);
    EXPECT_EQ(br[0].mtype, db_test::kMtypeBranch);
    br = this->obj(e.main, db_test::kMtypeBranch, 0);
    ASSERT_EQ(br.size(), 1u);
    EXPECT_EQ(br[0].dbid3, 0u);
    // A version's record by the lh order carries its element even when the
    // event names none.
    const auto all = this->lh(8);
    ASSERT_FALSE(all.empty());
    const auto it = std::find_if(all.begin(), all.end(), [&](const auto &r) { return r.dbid == loose; });
    ASSERT_NE(it, all.end());
    EXPECT_EQ(it->dbid3, e.element);
    EXPECT_EQ(it->mtype, db_test::kMtypeVersion);
}

TYPED_TEST(EventBatchApi, OtherMtypesKeepTheCallersMtype) {
    const tbs_dbid_t x = this->b_->object(db_test::kMtypeBranchType, "x");
    const tbs_dbid_t ev = this->ev(x, 0, 10);
    std::vector<vob_event_long_info_t> buf(2);
    for (auto &r : buf) {
        r.oid.time_low = 0xabcd;
        r.oid2.time_low = 0xef01;
    }
    int32_t it = 0, count = -1;
    ASSERT_EQ(db_obj_next_long_events(this->h(), x, 12, &it, {}, 2, 1, buf.data(), &count), 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(buf[0].dbid, ev);
    EXPECT_EQ(buf[0].dbid2, x);
    EXPECT_EQ(buf[0].mtype, 12);
    EXPECT_EQ(buf[0].dbid3, 0u);
    EXPECT_EQ(buf[0].oid.time_low, 0xabcdu);
    EXPECT_EQ(buf[0].oid2.time_low, 0xef01u);
}

TYPED_TEST(EventBatchApi, TimeBoundsOfTheObjectBatch) {
    const tbs_dbid_t x = this->b_->object(db_test::kMtypeBranchType, "x");
    ids made;
    for (int32_t s : {100, 200, 300, 400}) made.push_back(this->ev(x, 0, s, 7));
    auto within = [&](db_event_bounds_t bounds) {
        ids out;
        int32_t it = 0, count = 0;
        int calls = 0;
        do {
            vob_event_long_info_t buf[1];
            EXPECT_EQ(db_obj_next_long_events(this->h(), x, 14, &it, bounds, 1, 0, buf, &count), 0);
            if (count) out.push_back(buf[0].dbid);
        } while (it && ++calls < 20);
        return out;
    };
    EXPECT_EQ(within({}), (ids{made[3], made[2], made[1], made[0]}));
    // From second 300 on (the whole second included) down to above 100.
    EXPECT_EQ(within({300, 0, 100, 0}), (ids{made[2], made[1]}));
}

TYPED_TEST(EventBatchApi, OlderClientsSeeOldMtypes) {
    if (TypeParam::schema == 54) GTEST_SKIP() << "schema 54 holds no streams or baselines";
    db_handle_t *h = this->h();
    const tbs_dbid_t stream = this->b_->object(39, "s"), baseline = this->b_->object(41, "b");
    const tbs_dbid_t es = this->ev(stream, 0, 1), eb = this->ev(baseline, 0, 2);
    struct row {
        vob_feature_level_t level;
        vob_mtype_t stream, baseline;
    } rows[] = {{6, 28, 33}, {7, 39, 41}};
    const vob_feature_level_t saved = h->client_fl, family = h->family_fl;
    h->family_fl = 7;
    for (const row &r : rows) {
        SCOPED_TRACE(r.level);
        h->client_fl = r.level;
        vob_event_long_info_t out[2];
        int32_t count = 0;
        ASSERT_EQ(db_next_events(h, {0, 0}, 2, out, &count), 0);
        ASSERT_EQ(count, 2);
        EXPECT_EQ(out[0].dbid, es);
        EXPECT_EQ(out[0].mtype, r.stream);
        EXPECT_EQ(out[1].dbid, eb);
        EXPECT_EQ(out[1].mtype, r.baseline);
    }
    h->client_fl = saved;
    h->family_fl = family;
}

TYPED_TEST(EventBatchApi, VisibleBatch) {
    db_handle_t *h = this->h();
    const tbs_dbid_t x = this->b_->object(db_test::kMtypeBranchType, "x");
    if (TypeParam::schema != 54) this->b_->object(1, "vob");
    for (int i = 0; i < 3; ++i) this->ev(x, 0, 10 + i);
    credutl_sid_credentials_t creds{};
    creds.user = credutl_sid_unix(7, CREDUTL_SID_UNIX_UID);
    creds.group = credutl_sid_unix(21, CREDUTL_SID_UNIX_GID);
    auto visible = [&](int32_t n, int *short_open) {
        return this->records(n, [&](int32_t *it, int32_t m, vob_event_long_info_t *o, int32_t *c) {
            const db_status_t r = db_next_lh_events_visible(h, it, m, &creds, 1, 1, o, c);
            if (*it != 0 && *c < m) ++*short_open;
            return r;
        });
    };
    if (TypeParam::schema == 54) {
        int32_t it = 0, count = 0;
        vob_event_long_info_t buf[2];
        std::string err;
        EXPECT_EQ(run_err([&] { return db_next_lh_events_visible(h, &it, 2, &creds, 1, 1, buf, &count); }, &err), 1);
        EXPECT_NE(err.find("Invalid RPC sent for current schema"), std::string::npos) << err;
        return;
    }
    // Only events of objects that need no rights: as the lh batch, also
    // while the VOB enforces ACLs.
    for (int32_t level : {0, 3}) {
        SCOPED_TRACE(level);
        if (level) {
            ASSERT_EQ(this->update([&] {
                db__vob_set_acl_enforcement_80(h, level);
                return db_status_t(0);
            }), 0);
        }
        int short_open = 0;
        EXPECT_EQ(this->dbids_of(visible(2, &short_open)), this->dbids_of(this->lh(2)));
        EXPECT_EQ(short_open, 0);
    }
}

// Events of the VOB object in a VOB without a default role map: nothing
// to check them against, so every event is listed, whatever the stored
// enforcement says.
TYPED_TEST(EventBatchApi, VisibleBatchWithoutDefaultRoleMapListsEveryEvent) {
    if (TypeParam::schema == 54) return;
    db_handle_t *h = this->h();
    const tbs_dbid_t vob = this->b_->object(1, "vob");
    const tbs_dbid_t x = this->b_->object(db_test::kMtypeBranchType, "x");
    for (int i = 0; i < 3; ++i) this->ev(vob, 0, 10 + i);
    this->ev(x, 0, 20);
    credutl_sid_credentials_t creds{};
    creds.user = credutl_sid_unix(7, CREDUTL_SID_UNIX_UID);
    creds.group = credutl_sid_unix(21, CREDUTL_SID_UNIX_GID);
    for (int32_t level : {0, 1, 2}) {
        SCOPED_TRACE(level);
        ASSERT_EQ(this->update([&] {
            db__vob_set_acl_enforcement_80(h, level);
            return db_status_t(0);
        }), 0);
        auto got = this->records(3, [&](int32_t *it, int32_t m, vob_event_long_info_t *o, int32_t *c) {
            return db_next_lh_events_visible(h, it, m, &creds, 1, 1, o, c);
        });
        EXPECT_EQ(this->dbids_of(got), this->dbids_of(this->lh(3)));
        EXPECT_EQ(got.size(), 4u);
    }
}

// The statistics names each batch call records: the forwarding calls leave
// the element call's name alone, the legacy ones add their own (the
// element call inside them is a nested call).
TYPED_TEST(EventBatchApi, EachCallRecordsItsOwnStatisticsName) {
    db_handle_t *h = this->h();
    const auto e = this->b_->element(1);
    const tbs_dbid_t x = this->b_->object(db_test::kMtypeBranchType, "x");
    this->ev(e.element, e.element, 10);
    this->ev(x, 0, 20);
    h->stats = db__stats_alloc(h);
    db_stats_state.stats_collect = 1;
    auto calls_of = [&](const char *name) {
        void *data = nullptr;
        if (!h->stats->stats_call_table ||
            !hash_str_lookup(h->stats->stats_call_table, name, nullptr, &data))
            return 0;
        return static_cast<db__stats_call_t *>(data)->calls;
    };
    const char *names[] = {"db_elem_next_events_ext", "db_elem_next_events_legacy",
                           "db_obj_next_long_events", "db_obj_next_long_events_legacy"};
    struct row {
        const char *what;
        std::function<db_status_t(int32_t *, vob_event_long_info_t *,
                                  vob_event_legacy_long_info_t *, int32_t *)>
            call;
        int counts[4];  // of names, after the call
        bool nested;
    } rows[] = {
        {"elem", [&](int32_t *it, vob_event_long_info_t *o, vob_event_legacy_long_info_t *, int32_t *c) {
             return db_elem_next_events(h, e.element, it, 4, o, c);
         }, {1, 0, 0, 0}, false},
        {"elem legacy", [&](int32_t *it, vob_event_long_info_t *, vob_event_legacy_long_info_t *l, int32_t *c) {
             return db_elem_next_events_legacy(h, e.element, it, 4, l, c);
         }, {2, 1, 0, 0}, true},
        {"obj of an element", [&](int32_t *it, vob_event_long_info_t *o, vob_event_legacy_long_info_t *, int32_t *c) {
             return db_obj_next_long_events(h, e.element, db_test::kMtypeFileElem, it, {}, 4, 1, o, c);
         }, {3, 1, 0, 0}, false},
        {"obj legacy of an element", [&](int32_t *it, vob_event_long_info_t *, vob_event_legacy_long_info_t *l, int32_t *c) {
             return db_obj_next_long_events_legacy(h, e.element, db_test::kMtypeFileElem, it, {}, 4, 1, l, c);
         }, {4, 1, 0, 1}, true},
        {"obj", [&](int32_t *it, vob_event_long_info_t *o, vob_event_legacy_long_info_t *, int32_t *c) {
             return db_obj_next_long_events(h, x, db_test::kMtypeBranchType, it, {}, 4, 1, o, c);
         }, {4, 1, 1, 1}, false},
        {"obj legacy", [&](int32_t *it, vob_event_long_info_t *, vob_event_legacy_long_info_t *l, int32_t *c) {
             return db_obj_next_long_events_legacy(h, x, db_test::kMtypeBranchType, it, {}, 4, 1, l, c);
         }, {4, 1, 1, 2}, false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        int32_t it = 0, count = -1;
        vob_event_long_info_t out[4];
        vob_event_legacy_long_info_t legacy[4];
        db_status_t st = 1;
        const std::string said = db_test::stderr_of([&] { st = r.call(&it, out, legacy, &count); });
        EXPECT_EQ(st, 0);
        EXPECT_EQ(count, 1);
        EXPECT_EQ(it, 0);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(calls_of(names[i]), r.counts[i]) << names[i];
        EXPECT_EQ(said.find("Nested libdb calls") != std::string::npos, r.nested) << said;
        if (r.nested) {
            EXPECT_NE(said.find(std::string("db_elem_next_events_ext)")), std::string::npos) << said;
        }
    }
    // A bad handle: refused by the legacy call's own frame.
    int32_t it = 0, count = -1;
    vob_event_legacy_long_info_t legacy[1];
    EXPECT_EQ(db_elem_next_events_legacy(nullptr, e.element, &it, 1, legacy, &count), 1);
    EXPECT_EQ(count, 0);
    db_stats_state.stats_collect = 0;
    stdout_of([&] { db__stats_collect_test(h->stats); });
    db__stats_free(&h->stats);
}

}  // namespace

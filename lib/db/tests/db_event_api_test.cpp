// Event records through the exported calls over both schemas: creation in
// the current and the legacy form, the strings read back, changes,
// deletion, and the iteration over one object's events.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/db/api/db2_event.h"
#include "lib/db/api/db_frame.h"
#include "lib/db/api/db_trans.h"
#include "lib/db/tests/support/db_api_support.h"
#include "lib/db/tests/support/vob_builder.h"

namespace {

using db_test::run_err;
using ids = std::vector<tbs_dbid_t>;

constexpr tbs_dbid_t kUnknown = 765431;

template <class S>
class EventApi : public DbApiTest<S> {
protected:
    void SetUp() override {
        DbApiTest<S>::SetUp();
        b_ = std::make_unique<db_test::vob_builder>(this->h());
        e = b_->element(2);
        x = b_->object(db_test::kMtypeBranchType, "x");
    }
    ids obj_events(tbs_dbid_t object, int32_t newest_first, int32_t max) {
        return this->iterate(max, [&](int32_t *it, int32_t n, tbs_dbid_t *out, int32_t *count) {
            return db_obj_next_events(this->h(), object, newest_first, it, n, out, count);
        });
    }
    vob_event_info_t info_of(tbs_dbid_t ev) {
        vob_event_info_t i{};
        EXPECT_EQ(db_event_get_info(this->h(), ev, &i), 0);
        return i;
    }
    // An event made by the builder, a read transaction ended first.
    tbs_dbid_t ev(tbs_dbid_t object, tbs_dbid_t element, int32_t sec, int32_t usec = 0) {
        if (this->h()->trans_kind == 1) EXPECT_EQ(db_end_trans(this->h()), 0);
        return b_->event(object, element, sec, usec);
    }
    std::unique_ptr<db_test::vob_builder> b_;
    db_test::vob_builder::element_t e;
    tbs_dbid_t x = 0;
};
TYPED_TEST_SUITE(EventApi, DbSchemas);

TYPED_TEST(EventApi, CreateReadsBackEveryField) {
    db_handle_t *h = this->h();
    char u[] = "alice", g[] = "staff", f[] = "Alice A.", host[] = "box", c[] = "made it";
    vob_event_info_t in{nullptr, 3, {5000, 42}, u, g, f, host, c, this->x, 17};
    tbs_dbid_t ev = 0;
    ASSERT_EQ(this->update([&] { return db_event_create(h, this->e.main, this->e.element, &in, &ev); }), 0);
    vob_event_info_t out = this->info_of(ev);
    EXPECT_EQ(out.area, nullptr);
    EXPECT_EQ(out.kind, 3);
    EXPECT_EQ(out.time.tv_sec, 5000);
    EXPECT_EQ(out.time.tv_usec, TypeParam::schema == 54 ? 0 : 42);
    EXPECT_STREQ(out.str1, "alice");
    EXPECT_STREQ(out.str2, "staff");
    EXPECT_STREQ(out.str3, "Alice A.");
    EXPECT_STREQ(out.str4, "box");
    EXPECT_STREQ(out.str5, "made it");
    EXPECT_EQ(out.dbid, this->x);
    EXPECT_EQ(out.order, 17);
    EXPECT_EQ(db_event_free(h, &out), 0);

    tbs_dbid_t obj = 0, elem = 0;
    EXPECT_EQ(db_event_get_obj(h, ev, &obj, &elem), 0);
    EXPECT_EQ(obj, this->e.main);
    EXPECT_EQ(elem, this->e.element);
    const tbs_dbid_t plain = this->ev(this->x, 0, 10);
    EXPECT_EQ(db_event_get_obj(h, plain, &obj, &elem), 0);
    EXPECT_EQ(elem, 0u);

    // Changes: the comment and the two operation fields.
    ASSERT_EQ(this->update([&] { return db_event_set_comment(h, ev, "later"); }), 0);
    ASSERT_EQ(this->update([&] { return db_event_set_info(h, ev, 0, 9); }), 0);
    out = this->info_of(ev);
    EXPECT_STREQ(out.str5, "later");
    EXPECT_EQ(out.dbid, 0u);
    EXPECT_EQ(out.order, 9);
    EXPECT_EQ(db_event_free(h, &out), 0);
}

TYPED_TEST(EventApi, NullStringsReadBackEmpty) {
    db_handle_t *h = this->h();
    char u[] = "u";
    vob_event_info_t in{nullptr, 1, {7, 0}, u, nullptr, nullptr, nullptr, nullptr, 0, 0};
    tbs_dbid_t ev = 0;
    ASSERT_EQ(this->update([&] { return db_event_create(h, this->x, 0, &in, &ev); }), 0);
    vob_event_info_t out = this->info_of(ev);
    for (const char *s : {out.str2, out.str3, out.str4, out.str5}) {
        ASSERT_NE(s, nullptr);
        EXPECT_STREQ(s, "");
    }
    EXPECT_EQ(db_event_free(h, &out), 0);
}

TYPED_TEST(EventApi, LegacyTimes) {
    db_handle_t *h = this->h();
    char s[] = "s";
    struct row {
        const char *name;
        time_t legacy;          // given to the legacy create
        int32_t stored_sec;     // read back in the current form
        time_t legacy_back;     // read back in the legacy form
    } rows[] = {
        {"plain", 1000, 1000, 1000},
        {"above 32 bits: the low word", (time_t(1) << 32) + 7, 7, 7},
        {"low word all ones: sign-extended back", time_t(0xffffffff), -1, -1},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        vob_event_legacy_info_t in{nullptr, 2, r.legacy, s, s, s, s, s, 0, 0};
        tbs_dbid_t ev = 0;
        ASSERT_EQ(this->update([&] { return db_event_legacy_create(h, this->x, 0, &in, &ev); }), 0);
        vob_event_info_t cur = this->info_of(ev);
        EXPECT_EQ(cur.time.tv_sec, r.stored_sec);
        EXPECT_EQ(cur.time.tv_usec, 0);
        EXPECT_EQ(db_event_free(h, &cur), 0);
        vob_event_legacy_info_t old{};
        ASSERT_EQ(db_event_legacy_get_info(h, ev, &old), 0);
        EXPECT_EQ(old.time, r.legacy_back);
        EXPECT_STREQ(old.str1, "s");
        EXPECT_EQ(db_event_legacy_free(h, &old), 0);
    }
    // A current event's microseconds are dropped by the legacy get.
    const tbs_dbid_t ev = this->ev(this->x, 0, 77, 123);
    vob_event_legacy_info_t old{};
    ASSERT_EQ(db_event_legacy_get_info(h, ev, &old), 0);
    EXPECT_EQ(old.time, 77);
    EXPECT_EQ(db_event_legacy_free(h, &old), 0);
}

TYPED_TEST(EventApi, ObjectEventsInTimeOrder) {
    db_test::vob_builder &b = *this->b_;
    const tbs_dbid_t o = this->x;
    const tbs_dbid_t late = this->ev(o, 0, 900);
    const tbs_dbid_t u5 = this->ev(o, 0, 500, 5), u1 = this->ev(o, 0, 500, 1);
    const tbs_dbid_t u9 = this->ev(o, 0, 500, 9), u9b = this->ev(o, 0, 500, 9);
    const tbs_dbid_t early = this->ev(o, 0, 100);
    this->ev(this->e.element, 0, 600);  // another object's
    ids newest;
    if (TypeParam::schema == 54) {
        // Whole seconds: one second's events by dbid only.
        newest = {late, u9b, u9, u1, u5, early};
    } else {
        newest = {late, u9b, u9, u5, u1, early};
    }
    for (int32_t max : {1, 2, 6, 7}) {
        SCOPED_TRACE(max);
        EXPECT_EQ(this->obj_events(o, 1, max), newest);
        EXPECT_EQ(this->obj_events(o, 0, max), ids(newest.rbegin(), newest.rend()));
    }
}

TYPED_TEST(EventApi, FullStepKeepsTheIdThenEnds) {
    db_handle_t *h = this->h();
    const tbs_dbid_t a = this->ev(this->x, 0, 1), b = this->ev(this->x, 0, 2);
    int32_t it = 0, n = -1;
    tbs_dbid_t out[2] = {};
    ASSERT_EQ(db_obj_next_events(h, this->x, 1, &it, 2, out, &n), 0);
    EXPECT_EQ(n, 2);
    EXPECT_NE(it, 0);
    EXPECT_EQ(out[0], b);
    EXPECT_EQ(out[1], a);
    tbs_dbid_t untouched[2] = {99, 99};
    ASSERT_EQ(db_obj_next_events(h, this->x, 1, &it, 2, untouched, &n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(it, 0);
    // No events: id 0 at once.
    ASSERT_EQ(db_obj_next_events(h, this->e.element, 0, &it, 2, out, &n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(it, 0);
    // A continuation id never issued.
    it = 4242;
    EXPECT_EQ(db_obj_next_events(h, this->x, 1, &it, 2, out, &n), 1);
}

TYPED_TEST(EventApi, Deletion) {
    db_handle_t *h = this->h();
    db_test::vob_builder &b = *this->b_;
    const tbs_dbid_t a = this->ev(this->x, 0, 1), c = this->ev(this->x, 0, 2), d = this->ev(this->x, 0, 3);
    EXPECT_EQ(this->update([&] { return db_events_delete(h, nullptr, 0); }), 0);
    EXPECT_EQ(this->obj_events(this->x, 0, 8), (ids{a, c, d}));
    EXPECT_EQ(this->update([&] { return db_event_delete(h, c); }), 0);
    EXPECT_EQ(this->obj_events(this->x, 0, 8), (ids{a, d}));
    const tbs_dbid_t both[] = {a, d};
    EXPECT_EQ(this->update([&] { return db_events_delete(h, both, 2); }), 0);
    EXPECT_EQ(this->obj_events(this->x, 0, 8), ids{});

    // An unknown event among several: 8, and the loop stops there.
    const tbs_dbid_t e1 = this->ev(this->x, 0, 4), e2 = this->ev(this->x, 0, 5);
    ASSERT_EQ(db_start_trans(h, 2, 1), 0);
    const tbs_dbid_t mixed[] = {e1, kUnknown, e2};
    EXPECT_EQ(run_err([&] { return db_events_delete(h, mixed, 3); }), 8);
    EXPECT_EQ(this->obj_events(this->x, 0, 8), ids{e2});
    EXPECT_EQ(db_abort_trans(h), 0);
}

TYPED_TEST(EventApi, UnknownEventsAndRefusals) {
    db_handle_t *h = this->h();
    vob_event_info_t i{};
    tbs_dbid_t o = 0, el = 0;
    std::string err;
    EXPECT_EQ(run_err([&] { return db_event_get_info(h, kUnknown, &i); }, &err), 8);
    EXPECT_EQ(err, "");
    EXPECT_EQ(run_err([&] { return db_event_get_obj(h, kUnknown, &o, &el); }), 8);
    EXPECT_EQ(this->update([&] { return run_err([&] { return db_event_delete(h, kUnknown); }); }), 8);
    // An update call outside an update transaction is refused.
    const tbs_dbid_t ev = this->ev(this->x, 0, 1);
    EXPECT_EQ(run_err([&] { return db_event_set_comment(h, ev, "no"); }, &err), 1);
    EXPECT_NE(err.find("lib\\db\\db2"), std::string::npos) << err;
    EXPECT_EQ(db_event_free(h, nullptr), 0);
}

}  // namespace

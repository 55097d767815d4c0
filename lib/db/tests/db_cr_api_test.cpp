// The exported configuration-record calls over both schemas: a create over
// a linked oid that makes nothing, the sweep of stranded records by age
// (the records' clock set by the test), by view and by maximum, removal by
// view 32 a step, the lookups by derived object, the reads and frees.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/db/api/db3_cr.h"
#include "lib/db/api/db4.h"
#include "lib/db/api/db_frame.h"
#include "lib/db/api/db_trans.h"
#include "lib/db/tests/support/db_api_support.h"

namespace {

using db_test::run_err;

constexpr tbs_dbid_t kUnknown = 987654;

tbs_oid_t oid(uint32_t serial) {
    tbs_oid_t o{};
    o.time_low = serial;
    o.time_mid = 0x61;
    o.node[0] = 0x3c;
    return o;
}

// The records' clock while a test runs.
int64_t g_now = 1'700'000'000;
int64_t test_clock(int64_t *out) {
    if (out) *out = g_now;
    return g_now;
}

template <class S>
class CrApi : public DbApiTest<S> {
protected:
    void SetUp() override {
        DbApiTest<S>::SetUp();
        saved_ = db__cr_clock;
        db__cr_clock = test_clock;
    }
    void TearDown() override {
        db__cr_clock = saved_;
        DbApiTest<S>::TearDown();
    }
    tbs_dbid_t view(uint32_t n) {
        tbs_uuid_t u{};
        u.time_low = n;
        u.node[1] = 0x77;
        tbs_dbid_t v = 0;
        int32_t created = 0;
        EXPECT_EQ(this->update([&] { return db_view_create(this->h(), &u, "host:/v", "v", &v, &created); }), 0);
        return v;
    }
    // A record of the oids' serials, with a view or (view 0) a body.
    db_status_t create(std::vector<uint32_t> serials, tbs_dbid_t view, tbs_dbid_t *cr,
                       std::vector<tbs_dbid_t> subs = {}) {
        std::vector<tbs_oid_t> oids;
        for (uint32_t s : serials) oids.push_back(oid(s));
        unsigned char bytes[3] = {'a', 'b', 'c'};
        tbs_cr_compressed_t body{2, 3, bytes};
        const db__cr_item_t items[2] = {{1, 2}, {3, 4}};
        return this->update([&] {
            return db_cr_create(this->h(), view, view ? nullptr : &body, oids.data(), int32_t(oids.size()),
                                subs.data(), int32_t(subs.size()), 11, 12, items, 2, cr);
        });
    }
    tbs_dbid_t make(uint32_t serial, tbs_dbid_t view = 0) {
        tbs_dbid_t cr = 0;
        EXPECT_EQ(create({serial}, view, &cr), 0);
        return cr;
    }
    tbs_dbid_t lookup(uint32_t serial) {
        const tbs_oid_t o = oid(serial);
        tbs_dbid_t cr = 99;
        const db_status_t r = db_cr_lookup_by_do(this->h(), &o, &cr);
        EXPECT_EQ(r == 0, cr != 0);
        EXPECT_EQ(db_end_trans(this->h()), 0);
        return cr;
    }
    // deleted, remaining
    std::pair<int32_t, int32_t> sweep(tbs_dbid_t view, int32_t min_age, int32_t max) {
        int32_t deleted = -1, remaining = -1;
        EXPECT_EQ(this->update([&] {
            return db_cr_delete_strands(this->h(), view, min_age, max, &deleted, &remaining);
        }), 0);
        return {deleted, remaining};
    }
    int64_t (*saved_)(int64_t *) = nullptr;
};
TYPED_TEST_SUITE(CrApi, DbSchemas);

TYPED_TEST(CrApi, ACreateOverALinkedOidMakesNothing) {
    db_handle_t *h = this->h();
    const tbs_dbid_t first = this->make(1);
    const tbs_dbid_t sub = this->make(5);
    tbs_dbid_t cr = 77;
    EXPECT_EQ(this->create({2, 1}, 0, &cr, {sub}), 16);
    EXPECT_EQ(cr, 0u);
    // No record, no link of oid 2 and no reference on the sub-record: two
    // records stay stranded and oid 2 is free to link.
    EXPECT_EQ(this->lookup(2), 0u);
    EXPECT_EQ(this->lookup(1), first);
    EXPECT_EQ(this->sweep(0, 0, 0), std::make_pair(0, 2));
    EXPECT_EQ(this->create({2}, 0, &cr, {sub}), 0);
    EXPECT_NE(cr, 0u);
    EXPECT_EQ(this->sweep(0, 0, 0), std::make_pair(0, 2));  // sub left the list
    // Unknown dbids the caller passes are 8; no derived object is refused.
    EXPECT_EQ(this->create({3}, kUnknown, &cr), 8);
    EXPECT_EQ(this->create({3}, 0, &cr, {kUnknown}), 8);
    EXPECT_EQ(run_err([&] { return this->create({}, 0, &cr); }), 1);
    EXPECT_EQ(db_end_trans(h), 0);
}

TYPED_TEST(CrApi, TheSweepTakesStrandedRecordsByAgeViewAndMaximum) {
    const tbs_dbid_t v = this->view(1);
    this->make(1);
    g_now += 1800;
    this->make(2, v);
    this->make(3, v);
    // Half an hour and none: a minimum of an hour keeps both younger ones.
    g_now += 1800;
    EXPECT_EQ(this->sweep(0, 3600, 10), std::make_pair(1, 2));
    EXPECT_EQ(this->lookup(1), 0u);
    // Maximum 0 deletes nothing and counts.
    EXPECT_EQ(this->sweep(0, 0, 0), std::make_pair(0, 2));
    EXPECT_EQ(this->sweep(0, 0, -1), std::make_pair(0, 2));
    // The view filter; maximum 1.
    this->make(4);
    EXPECT_EQ(this->sweep(v, 0, 1), std::make_pair(1, 2));
    EXPECT_EQ(this->sweep(v, 0, 10), std::make_pair(1, 1));
    EXPECT_NE(this->lookup(4), 0u);
    // Never referenced, any age.
    EXPECT_EQ(this->sweep(0, 0, 10), std::make_pair(1, 0));
    EXPECT_EQ(this->lookup(4), 0u);
    // A creation time ahead of the clock is age 0.
    g_now += 100;
    this->make(5);
    g_now -= 100;
    EXPECT_EQ(this->sweep(0, 1, 10), std::make_pair(0, 1));
}

TYPED_TEST(CrApi, RemovalByViewGoes32AStep) {
    db_handle_t *h = this->h();
    struct cas { int records; std::vector<int32_t> steps; };
    uint32_t serial = 1;
    for (const cas &c : {cas{70, {32, 32, 6}}, cas{32, {32, 0}}, cas{0, {0}}}) {
        SCOPED_TRACE(c.records);
        const tbs_dbid_t v = this->view(serial);
        const tbs_dbid_t other = this->make(serial++ * 1000);
        for (int i = 0; i < c.records; ++i) this->make(serial * 1000 + uint32_t(i), v);
        ++serial;
        std::vector<int32_t> got;
        int32_t it = 0, removed = -1;
        ASSERT_EQ(db_start_trans(h, 2, 1), 0);
        do {
            ASSERT_EQ(db_cr_remove_by_view(h, v, &it, &removed), 0);
            got.push_back(removed);
            EXPECT_EQ(it != 0, removed == 32);
        } while (it != 0 && got.size() < 10);
        ASSERT_EQ(db_end_trans(h), 0);
        EXPECT_EQ(got, c.steps);
        EXPECT_EQ(this->lookup((serial - 2) * 1000), other);  // another view's stays
    }
}

TYPED_TEST(CrApi, LookupsByDerivedObject) {
    db_handle_t *h = this->h();
    const tbs_dbid_t a = this->make(1);
    tbs_dbid_t cr = 99;
    const tbs_oid_t unlinked = oid(2);
    EXPECT_EQ(db_cr_lookup_by_do(h, &unlinked, &cr), 2);
    EXPECT_EQ(cr, 0u);
    const tbs_oid_t o1 = oid(1), o3 = oid(3);
    const tbs_oid_t *oids[3] = {&o3, &o1, &unlinked};
    tbs_dbid_t crs[3] = {7, 7, 7};
    int32_t done = -1;
    ASSERT_EQ(db_cr_lookup_by_dos(h, 3, oids, crs, &done), 0);
    EXPECT_EQ(done, 3);
    EXPECT_EQ(std::vector<tbs_dbid_t>(crs, crs + 3), (std::vector<tbs_dbid_t>{0, a, 0}));
    // A record gains a derived object; one already linked is refused.
    EXPECT_EQ(this->update([&] { return db_cr_add_do(h, a, &o3); }), 0);
    EXPECT_EQ(this->lookup(3), a);
    EXPECT_EQ(run_err([&] { return this->update([&] { return db_cr_add_do(h, a, &o1); }); }), 1);
    EXPECT_EQ(this->update([&] { return db_cr_add_do(h, kUnknown, &unlinked); }), 8);
    EXPECT_EQ(db_end_trans(h), 0);
}

TYPED_TEST(CrApi, ThePartsReadBackAndAreFreed) {
    db_handle_t *h = this->h();
    const tbs_dbid_t sub = this->make(9);
    tbs_dbid_t cr = 0;
    ASSERT_EQ(this->create({1, 2}, 0, &cr, {sub}), 0);
    tbs_dbid_t view = 5;
    tbs_cr_compressed_t *body = nullptr;
    tbs_oid_t *dos = nullptr;
    tbs_dbid_t *subs = nullptr;
    db__cr_item_t *items = nullptr;
    int32_t do_count = 0, sub_count = 0, item_count = 0, shop1 = 0, shop2 = 0;
    ASSERT_EQ(db_cr_get(h, cr, &view, &body, &dos, &do_count, &subs, &sub_count, &shop1, &shop2, &items,
                        &item_count), 0);
    EXPECT_EQ(view, 0u);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(body->data), body->length), "abc");
    EXPECT_EQ(do_count, 2);
    EXPECT_EQ(sub_count, 1);
    EXPECT_EQ(subs[0], sub);
    EXPECT_EQ(shop1, 11);
    EXPECT_EQ(shop2, 12);
    ASSERT_EQ(item_count, 2);
    EXPECT_EQ(items[1].hash1 + items[1].hash2, 7u);
    EXPECT_EQ(db_cr_free(h, body, dos, do_count, subs, sub_count, items, item_count), 0);
    // Nothing wanted; a list without its count is refused.
    EXPECT_EQ(db_cr_get(h, cr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                        nullptr), 0);
    EXPECT_EQ(run_err([&] {
        return db_cr_get(h, cr, nullptr, nullptr, &dos, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    }), 1);
    EXPECT_EQ(db_cr_get(h, kUnknown, &view, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                        nullptr, nullptr), 8);
    EXPECT_EQ(db_cr_free(h, nullptr, nullptr, 0, nullptr, 0, nullptr, 0), 0);
    EXPECT_EQ(db_end_trans(h), 0);

    // The body gives way to a view and back; exactly one is given.
    const tbs_dbid_t v = this->view(1);
    EXPECT_EQ(this->update([&] { return db_cr_set_data(h, cr, v, nullptr); }), 0);
    ASSERT_EQ(db_cr_get(h, cr, &view, &body, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                        nullptr), 0);
    EXPECT_EQ(view, v);
    EXPECT_EQ(body, nullptr);
    EXPECT_EQ(db_end_trans(h), 0);
    EXPECT_EQ(run_err([&] { return this->update([&] { return db_cr_set_data(h, cr, 0, nullptr); }); }), 1);
    EXPECT_EQ(this->update([&] { return db_cr_set_data(h, cr, kUnknown, nullptr); }), 8);
}

}  // namespace

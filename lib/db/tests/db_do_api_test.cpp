// The exported derived-object and link-count calls over both schemas: the
// count check of db_do_set_info ahead of every other check, names and
// storage read back, the existence-only read, the containers call, the
// shopping and view listings' step protocol, and the link counts of area 2
// under their own transactions: the nil-view fallback, missing totals,
// batches, a negative total, deletes and the listings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "lib/db/api/db1.h"
#include "lib/db/api/db2_obj.h"
#include "lib/db/api/db3_cr.h"
#include "lib/db/api/db3_do.h"
#include "lib/db/api/db4.h"
#include "lib/db/api/db_frame.h"
#include "lib/db/api/db_trans.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/tests/support/db_api_support.h"

namespace {

using db_test::msg;
using db_test::run_err;

constexpr vob_mtype_t kDo = 9;
constexpr tbs_dbid_t kUnknown = 987654;
const std::string kRefusal = "Internal error in \"lib\\db\\db3\" line ";

tbs_oid_t oid(uint32_t serial) {
    tbs_oid_t o{};
    o.time_low = serial;
    o.time_mid = 0x44;
    o.node[2] = 0x5a;
    return o;
}
tbs_uuid_t uuid(uint32_t n) {
    tbs_uuid_t u{};
    u.time_low = n;
    u.node[5] = 0x2e;
    return u;
}

template <class S>
class DoApi : public DbApiTest<S> {
protected:
    // A derived object of the serial (its oid is oid(serial)).
    tbs_dbid_t make_do(uint32_t serial) {
        tbs_dbid_t d = 0;
        const tbs_oid_t o = oid(serial);
        EXPECT_EQ(this->update([&] { return db_obj_create(this->h(), &o, kDo, nullptr, 0, 0, nullptr, &d); }), 0);
        return d;
    }
    tbs_dbid_t view(uint32_t n) {
        tbs_dbid_t v = 0;
        int32_t created = 0;
        const tbs_uuid_t u = uuid(n);
        EXPECT_EQ(this->update([&] { return db_view_create(this->h(), &u, "host:/v", "v", &v, &created); }), 0);
        return v;
    }
    // A configuration record of the derived object of the serial.
    tbs_dbid_t cr_of(uint32_t serial, int32_t shop1, int32_t shop2, std::vector<db__cr_item_t> items = {}) {
        unsigned char b = 'b';
        tbs_cr_compressed_t body{1, 1, &b};
        const tbs_oid_t o = oid(serial);
        tbs_dbid_t cr = 0;
        EXPECT_EQ(this->update([&] {
            return db_cr_create(this->h(), 0, &body, &o, 1, nullptr, 0, shop1, shop2, items.data(),
                                int32_t(items.size()), &cr);
        }), 0);
        return cr;
    }
    db_status_t set_info(tbs_dbid_t d, std::vector<tbs_dbid_t> dirs, std::vector<const char *> names,
                         int32_t in_container, tbs_dbid_t storage, tbs_dbid_t listing, tbs_dbid_t cr) {
        return this->update([&] {
            return db_do_set_info(this->h(), d, dirs.data(), names.data(), int32_t(dirs.size()),
                                  in_container, storage, listing, cr);
        });
    }
    std::vector<std::string> names_of(tbs_dbid_t d) {
        tbs_dbid_t *dirs = nullptr;
        char **names = nullptr;
        int32_t n = 0;
        EXPECT_EQ(db_do_get_info(this->h(), d, &dirs, &names, &n, nullptr, nullptr, nullptr, nullptr), 0);
        std::vector<std::string> out;
        for (int32_t i = 0; i < n; ++i) out.push_back(std::to_string(dirs[i]) + ":" + names[i]);
        EXPECT_EQ(db_do_free_info(this->h(), dirs, names, n), 0);
        return out;
    }
    // Runs f in an update transaction of area 2 (committed on 0, else
    // aborted); its result.
    template <class F>
    db_status_t lc(F &&f) {
        if (this->h_.trans_kind) {
            EXPECT_EQ(db_end_trans(this->h()), 0);
        }
        EXPECT_EQ(db_start_trans(this->h(), 2, 2), 0);
        const db_status_t r = f();
        EXPECT_EQ(r == 0 || r == 2 ? db_end_trans(this->h()) : db_abort_trans(this->h()), 0);
        return r;
    }
    db_status_t up(const tbs_oid_t &o, const tbs_uuid_t &v, int32_t delta) {
        return lc([&] { return db_do_lc_update(this->h(), &o, &v, delta); });
    }
    int32_t total(const tbs_oid_t &o) {
        int32_t t = -99;
        const db_status_t r = db_do_lc_get(this->h(), &o, &t);
        EXPECT_EQ(db_end_trans(this->h()), 0);
        return r == 0 ? t : -1;
    }
    int32_t of_view(const tbs_oid_t &o, const tbs_uuid_t &v) {
        int32_t c = -99, done = 0;
        EXPECT_EQ(db_do_get_view_link_counts(this->h(), &v, &o, 1, &c, &done), 0);
        EXPECT_EQ(db_end_trans(this->h()), 0);
        return c;
    }
    // Every (oid serial, total) of the listing of totals at most threshold.
    std::vector<std::pair<uint32_t, int32_t>> totals(int32_t threshold) {
        std::vector<std::pair<uint32_t, int32_t>> out;
        int32_t it = 0, calls = 0;
        do {
            tbs_oid_t oids[2];
            int32_t counts[2], n = -1;
            EXPECT_EQ(db_do_lc_next_link_counts(this->h(), threshold, &it, 2, oids, counts, &n), 0);
            for (int32_t i = 0; i < n; ++i) out.push_back({oids[i].time_low, counts[i]});
        } while (it && ++calls < 50);
        EXPECT_EQ(db_end_trans(this->h()), 0);
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<std::pair<uint32_t, int32_t>> views_of(const tbs_oid_t &o) {
        std::vector<std::pair<uint32_t, int32_t>> out;
        int32_t it = 0, calls = 0;
        do {
            tbs_uuid_t vs[2];
            int32_t counts[2], n = -1;
            EXPECT_EQ(db_do_lc_next_views(this->h(), &o, &it, 2, vs, counts, &n), 0);
            for (int32_t i = 0; i < n; ++i) out.push_back({vs[i].time_low, counts[i]});
        } while (it && ++calls < 50);
        EXPECT_EQ(db_end_trans(this->h()), 0);
        std::sort(out.begin(), out.end());
        return out;
    }
};
TYPED_TEST_SUITE(DoApi, DbSchemas);

// The count comes first: refused with the call's tag whatever the deadman,
// the transaction or the dbids; nothing changes.
TYPED_TEST(DoApi, ASetInfoWithoutNamesIsRefusedBeforeEveryOtherCheck) {
    db_handle_t *h = this->h();
    const tbs_dbid_t d = this->make_do(1), v = this->view(1);
    ASSERT_EQ(this->set_info(d, {0x10}, {"a.o"}, 0, v, 0, 0), 0);
    const tbs_dbid_t dirs[1] = {0x10};
    const char *names[1] = {"b.o"};
    struct state { const char *what; int deadman, kind; tbs_dbid_t dobj; int32_t count; };
    for (const state &s : {state{"no transaction, deadman", -1, 0, d, 0},
                           state{"read transaction", 0, 1, d, -1},
                           state{"update, unknown dbid", 0, 2, kUnknown, 0}}) {
        SCOPED_TRACE(s.what);
        if (s.kind) {
            ASSERT_EQ(db_start_trans(h, s.kind, 1), 0);
        }
        h->deadman_countdown = s.deadman;
        std::string err;
        EXPECT_EQ(run_err([&] { return db_do_set_info(h, s.dobj, dirs, names, s.count, 0, v, 0, 0); }, &err), 1);
        EXPECT_NE(err.find(kRefusal), std::string::npos) << err;
        h->deadman_countdown = 0;
        if (s.kind == 2) {
            EXPECT_EQ(db_abort_trans(h), 0);
        } else if (s.kind) {
            EXPECT_EQ(db_end_trans(h), 0);
        }
    }
    EXPECT_EQ(this->names_of(d), std::vector<std::string>{"16:a.o"});
    EXPECT_EQ(db_end_trans(h), 0);
}

TYPED_TEST(DoApi, NamesStorageAndRecordReadBackAndMove) {
    db_handle_t *h = this->h();
    const tbs_dbid_t d = this->make_do(1), v = this->view(1), v2 = this->view(2);
    const tbs_dbid_t cr = this->cr_of(1, 5, 6);
    ASSERT_EQ(this->set_info(d, {0x10, 0x20}, {"a.o", "b.o"}, 0, v, 0, cr), 0);
    // A record other than the one linked to the oid is refused.
    const tbs_dbid_t other = this->cr_of(2, 5, 6);
    std::string err;
    EXPECT_EQ(run_err([&] { return this->set_info(d, {0x10}, {"c.o"}, 0, v, 0, other); }, &err), 1);
    EXPECT_NE(err.find("Internal error in "), std::string::npos) << err;
    // Unknown dbids the caller passes are 8.
    EXPECT_EQ(this->set_info(d, {0x10}, {"c.o"}, 0, kUnknown, 0, cr), 8);

    EXPECT_EQ(this->names_of(d), (std::vector<std::string>{"16:a.o", "32:b.o"}));
    int32_t in_container = -1;
    tbs_dbid_t storage = 0, listing = 9, got_cr = 0;
    ASSERT_EQ(db_do_get_info(h, d, nullptr, nullptr, nullptr, &in_container, &storage, &listing, &got_cr), 0);
    EXPECT_EQ(in_container, 0);
    EXPECT_EQ(storage, v);
    EXPECT_EQ(listing, 0u);
    EXPECT_EQ(got_cr, cr);
    // Every output null only checks that it exists.
    EXPECT_EQ(db_do_get_info(h, d, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(db_do_get_info(h, kUnknown, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 8);
    // The three lists go together.
    tbs_dbid_t *dirs = nullptr;
    EXPECT_EQ(run_err([&] { return db_do_get_info(h, d, &dirs, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); }), 1);
    EXPECT_EQ(dirs, nullptr);
    EXPECT_EQ(db_do_free_info(h, nullptr, nullptr, 0), 0);

    ASSERT_EQ(this->update([&] { return db_do_move(h, d, 0, v2, 0); }), 0);
    ASSERT_EQ(db_do_get_info(h, d, nullptr, nullptr, nullptr, nullptr, &storage, nullptr, nullptr), 0);
    EXPECT_EQ(storage, v2);
    EXPECT_EQ(this->update([&] { return db_do_move(h, d, 0, kUnknown, 0); }), 8);
    EXPECT_EQ(db_end_trans(h), 0);
}

TYPED_TEST(DoApi, ContainersGiveAnEntryAndANamePerOidUntilOneDoesNotFit) {
    db_handle_t *h = this->h();
    const tbs_dbid_t in_view = this->make_do(1), in_container = this->make_do(2), v = this->view(1);
    tbs_dbid_t c = 0;
    ASSERT_EQ(this->update([&] { return db_container_create(h, "/pool/c1", &c); }), 0);
    ASSERT_EQ(this->set_info(in_view, {0x10}, {"a.o"}, 0, v, 0, 0), 0);
    ASSERT_EQ(this->set_info(in_container, {0x10}, {"b.o"}, 1, c, 0, 0), 0);
    const tbs_oid_t oids[3] = {oid(1), oid(7), oid(2)};  // oid(7) names nothing
    vob_do_container_info_t infos[3];
    std::memset(infos, 0x7f, sizeof infos);
    char buf[64];
    int32_t used = -1, done = -1;
    ASSERT_EQ(db_do_containers(h, oids, 3, infos, sizeof buf, buf, &used, &done), 0);
    EXPECT_EQ(done, 3);
    EXPECT_EQ(used, 1 + 1 + 9);  // "/pool/c1" and its NUL
    EXPECT_EQ(infos[0].do_dbid, in_view);
    EXPECT_EQ(infos[0].has_container, 0);
    EXPECT_EQ(infos[1].do_dbid, 0u);
    EXPECT_EQ(infos[2].do_dbid, in_container);
    EXPECT_NE(infos[2].has_container, 0);
    EXPECT_EQ(std::string(buf, size_t(used)), std::string("\0\0/pool/c1\0", 11));
    // A name fits while used + its length stays below the size.
    ASSERT_EQ(db_do_containers(h, oids, 3, infos, 11, buf, &used, &done), 0);
    EXPECT_EQ(done, 3);
    ASSERT_EQ(db_do_containers(h, oids, 3, infos, 10, buf, &used, &done), 0);
    EXPECT_EQ(done, 2);
    EXPECT_EQ(used, 2);
    ASSERT_EQ(db_do_containers(h, oids, 3, infos, 0, buf, &used, &done), 0);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(used, 0);
    EXPECT_EQ(db_end_trans(h), 0);
}

TYPED_TEST(DoApi, NamedAndShoppingListingsGoOneStepAtATime) {
    db_handle_t *h = this->h();
    const tbs_dbid_t v = this->view(1);
    const tbs_dbid_t a = this->make_do(1), b = this->make_do(2);
    ASSERT_EQ(this->set_info(a, {0x10}, {"x.o"}, 0, v, 0, this->cr_of(1, 5, 6)), 0);
    ASSERT_EQ(this->set_info(b, {0x10}, {"x.o"}, 0, v, 0, this->cr_of(2, 5, 7)), 0);

    auto named = [&](const char *name) {
        return this->iterate(1, [&](int32_t *it, int32_t max, tbs_dbid_t *out, int32_t *n) {
            return db_do_next_named_dos(h, it, 0x10, name, max, out, n);
        });
    };
    std::vector<tbs_dbid_t> got = named("x.o");
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<tbs_dbid_t>{a, b}));
    EXPECT_EQ(named(nullptr).size(), 2u);
    EXPECT_TRUE(named("never-stored.o").empty());

    // A name the string table does not hold: 0, id 0, output untouched.
    int32_t it = 0;
    tbs_dbid_t out = 77;
    EXPECT_EQ(db_next_shopping_dos(h, 0x10, "never-stored.o", 5, 0, &it, nullptr, 0, &out), 0);
    EXPECT_EQ(it, 0);
    EXPECT_EQ(out, 77u);
    // One candidate a step; the step that finds none ends the iteration.
    std::vector<tbs_dbid_t> cands;
    for (int step = 0; step < 5; ++step) {
        out = 77;
        ASSERT_EQ(db_next_shopping_dos(h, 0x10, "x.o", 5, 0, &it, nullptr, 0, &out), 0);
        if (it == 0) break;
        cands.push_back(out);
    }
    EXPECT_EQ(it, 0);
    EXPECT_EQ(out, 77u);
    std::sort(cands.begin(), cands.end());
    EXPECT_EQ(cands, (std::vector<tbs_dbid_t>{a, b}));
    // The second shopping value selects.
    ASSERT_EQ(db_next_shopping_dos(h, 0x10, "x.o", 5, 7, &it, nullptr, 0, &out), 0);
    EXPECT_NE(it, 0);
    EXPECT_EQ(out, b);
    EXPECT_EQ(db_cursor_close(h, &it), 0);
    EXPECT_EQ(db_end_trans(h), 0);
}

// A step reads a bounded number of keys: past 1024 derived objects of
// another view the first step finds none and the iteration goes on.
TYPED_TEST(DoApi, AViewListingStepMayBeEmptyWithTheIterationOpen) {
    db_handle_t *h = this->h();
    const tbs_dbid_t v = this->view(1), other = this->view(2);
    const tbs_dbid_t mine = this->make_do(1);
    ASSERT_EQ(this->set_info(mine, {0x10}, {"m.o"}, 0, v, 0, 0), 0);
    ASSERT_EQ(this->update([&] {
        for (uint32_t i = 0; i < 1030; ++i) {
            tbs_dbid_t d = 0;
            const tbs_oid_t o = oid(0x100 + i);
            const tbs_dbid_t dir = 0x10;
            const char *name = "o.o";
            db_status_t r = db_obj_create(h, &o, kDo, nullptr, 0, 0, nullptr, &d);
            if (r == 0) r = db_do_set_info(h, d, &dir, &name, 1, 0, other, 0, 0);
            if (r != 0) return r;
        }
        return db_status_t(0);
    }), 0);
    int32_t it = 0, n = -1;
    tbs_dbid_t out[4];
    ASSERT_EQ(db_view_next_dos(h, v, &it, 1, out, &n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_NE(it, 0);
    std::vector<tbs_dbid_t> rest;
    for (int calls = 0; it != 0 && calls < 10; ++calls) {
        ASSERT_EQ(db_view_next_dos(h, v, &it, 1, out, &n), 0);
        rest.insert(rest.end(), out, out + n);
    }
    EXPECT_EQ(it, 0);
    EXPECT_EQ(rest, std::vector<tbs_dbid_t>{mine});
    EXPECT_EQ(db_end_trans(h), 0);
}

// ---- link counts ----

TYPED_TEST(DoApi, LinkCountsChangeOnlyInTheirOwnArea) {
    db_handle_t *h = this->h();
    const tbs_oid_t o = oid(1);
    const tbs_uuid_t v = uuid(1);
    ASSERT_EQ(db_start_trans(h, 2, 1), 0);
    std::string err;
    EXPECT_EQ(run_err([&] { return db_do_lc_update(h, &o, &v, 1); }, &err), 1);
    EXPECT_NE(err.find(kRefusal), std::string::npos) << err;
    EXPECT_EQ(db_abort_trans(h), 0);
    // A read in area 1 is no place for a link-count read either.
    ASSERT_EQ(db_start_trans(h, 1, 1), 0);
    int32_t t = 0;
    EXPECT_EQ(run_err([&] { return db_do_lc_get(h, &o, &t); }), 1);
    EXPECT_EQ(db_end_trans(h), 0);

    EXPECT_EQ(this->up(o, v, 1), 0);
    // The read starts a read transaction of area 2 and leaves it open.
    ASSERT_EQ(db_do_lc_get(h, &o, &t), 0);
    EXPECT_EQ(t, 1);
    EXPECT_EQ(h->trans_kind, 1);
    EXPECT_EQ(h->trans_area, 2);
    // An area-1 call under it is refused.
    EXPECT_EQ(run_err([&] { return db_do_get_info(h, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); }), 1);
    EXPECT_EQ(db_end_trans(h), 0);
}

TYPED_TEST(DoApi, ADropForAViewWithoutLinksFallsBackToTheNilView) {
    const tbs_oid_t o = oid(1);
    const tbs_uuid_t v = uuid(1), w = uuid(2);
    EXPECT_EQ(this->up(o, TBS_UUID_NULL, 1), 0);
    EXPECT_EQ(this->up(o, v, 1), 0);
    EXPECT_EQ(this->total(o), 2);
    // w has no record: the nil view's goes down, and the total.
    EXPECT_EQ(this->up(o, w, -1), 0);
    EXPECT_EQ(this->total(o), 1);
    EXPECT_EQ(this->of_view(o, TBS_UUID_NULL), 0);
    EXPECT_EQ(this->of_view(o, v), 1);
    // Neither has one now: 0 and nothing changes.
    EXPECT_EQ(this->up(o, w, -1), 0);
    EXPECT_EQ(this->total(o), 1);
    // Without a total a drop is 2 and makes nothing.
    const tbs_oid_t none = oid(2);
    EXPECT_EQ(this->up(none, v, -1), 2);
    EXPECT_EQ(this->total(none), -1);
    // A step other than +1 and -1 is refused.
    EXPECT_EQ(run_err([&] { return this->up(o, v, 2); }), 1);
    EXPECT_EQ(this->total(o), 1);
}

TYPED_TEST(DoApi, ABatchAppliesEveryEntryAndReportsAMissingTotal) {
    db_handle_t *h = this->h();
    const tbs_uuid_t v = uuid(1);
    const tbs_oid_t oids[3] = {oid(1), oid(2), oid(3)};
    ASSERT_EQ(this->up(oids[0], v, 1), 0);
    const int32_t deltas[3] = {1, -1, 1};
    EXPECT_EQ(this->lc([&] { return db_do_lc_update_batch(h, oids, &v, deltas, 3); }), 2);
    EXPECT_EQ(this->total(oids[0]), 2);
    EXPECT_EQ(this->total(oids[1]), -1);
    EXPECT_EQ(this->total(oids[2]), 1);  // made by its +1
    const int32_t ups[3] = {1, 1, 1};
    EXPECT_EQ(this->lc([&] { return db_do_lc_update_batch(h, oids, &v, ups, 3); }), 0);
    EXPECT_EQ(this->total(oids[1]), 1);
}

TYPED_TEST(DoApi, ANegativeTotalPrintsMessage35AndFails) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    const tbs_oid_t o = oid(1);
    const tbs_uuid_t v = uuid(1);
    ASSERT_EQ(this->up(o, v, 1), 0);
    // Damage: a total below its views' counts.
    ASSERT_EQ(db_start_trans(h, 2, 2), 0);
    ASSERT_EQ(d_first_of_type(S::DO_LINK_TOTAL, &h->task, -1), 0);
    int32_t zero = 0;
    ASSERT_EQ(d_write_field(S::DO_LINK_TOTAL_F::total, &zero, &h->task, -1), 0);
    ASSERT_EQ(db_end_trans(h), 0);
    std::string err;
    EXPECT_EQ(run_err([&] { return this->up(o, v, -1); }, &err), 1);
    char text[TBS_UUID_STR_SIZE];
    EXPECT_NE(err.find(msg(35, tbs_oid_to_str(&o, text), -1)), std::string::npos) << err;
    // The failed update left the stored counts as they were.
    EXPECT_EQ(this->total(o), 0);
    EXPECT_EQ(this->of_view(o, v), 1);
}

TYPED_TEST(DoApi, DeletesAndListingsOfLinkCounts) {
    db_handle_t *h = this->h();
    const tbs_uuid_t v = uuid(1), w = uuid(2);
    const tbs_oid_t a = oid(1), b = oid(2), c = oid(3);
    ASSERT_EQ(this->lc([&] { return db_do_lc_create(h, &a); }), 0);
    ASSERT_EQ(this->lc([&] { return db_do_lc_create(h, &a); }), 0);  // a total of 0 stays
    ASSERT_EQ(this->up(b, w, 1), 0);
    ASSERT_EQ(this->up(b, w, 1), 0);
    ASSERT_EQ(this->up(c, v, 1), 0);
    ASSERT_EQ(this->up(c, w, 1), 0);
    using counts = std::vector<std::pair<uint32_t, int32_t>>;
    EXPECT_EQ(this->totals(0), (counts{{1, 0}}));
    EXPECT_EQ(this->totals(-1), (counts{{1, 0}, {2, 2}, {3, 2}}));
    EXPECT_EQ(this->totals(1), (counts{{1, 0}}));
    EXPECT_EQ(this->views_of(c), (counts{{1, 1}, {2, 1}}));

    // Three oids of which the view links only the second.
    const tbs_oid_t three[3] = {a, b, c};
    int32_t got[3] = {-1, -1, -1}, done = 0;
    ASSERT_EQ(db_do_get_view_link_counts(h, &w, three, 3, got, &done), 0);
    EXPECT_EQ(done, 3);
    ASSERT_EQ(db_do_get_view_link_counts(h, &v, three, 3, got, &done), 0);
    EXPECT_EQ(std::vector<int32_t>(got, got + 3), (std::vector<int32_t>{0, 0, 1}));
    const tbs_oid_t second[3] = {a, b, oid(9)};
    ASSERT_EQ(db_do_get_view_link_counts(h, &w, second, 3, got, &done), 0);
    EXPECT_EQ(std::vector<int32_t>(got, got + 3), (std::vector<int32_t>{0, 2, 0}));
    EXPECT_EQ(done, 3);

    // Each view once over all of them; then the view's oids.
    std::vector<uint32_t> views;
    int32_t it = 0, n = 0, calls = 0;
    do {
        tbs_uuid_t vs[1];
        ASSERT_EQ(db_do_lc_all_next_views(h, &it, 1, vs, &n), 0);
        for (int32_t i = 0; i < n; ++i) views.push_back(vs[i].time_low);
    } while (it && ++calls < 20);
    std::sort(views.begin(), views.end());
    EXPECT_EQ(views, (std::vector<uint32_t>{1, 2}));
    tbs_oid_t os[4];
    int32_t cs[4];
    it = 0;
    ASSERT_EQ(db_do_lc_next_view_link_counts(h, &w, &it, 4, os, cs, &n), 0);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(db_end_trans(h), 0);

    // A delete takes the per-view records along; a second finds nothing.
    EXPECT_EQ(this->lc([&] { return db_do_lc_delete(h, &c); }), 0);
    EXPECT_TRUE(this->views_of(c).empty());
    EXPECT_EQ(this->total(c), -1);
    EXPECT_EQ(this->lc([&] { return db_do_lc_delete(h, &c); }), 2);
    EXPECT_EQ(this->of_view(c, v), 0);
}

}  // namespace

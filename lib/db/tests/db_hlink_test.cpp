// Hyperlinks and arrows over both schemas, in one database: an arrow
// record with both ends here, arrow second records of hyperlinks kept
// elsewhere (their hash and generated dbids), the readers by dbid and
// oid, the object and type iterations with their phases and scan limit,
// the refused deletes, hyperlink types, inherited hyperlinks and the
// merge test of two branches.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/db/core/db__bra.h"
#include "lib/db/core/db__hlink.h"
#include "lib/db/core/db__misc.h"
#include "lib/db/core/db__obj.h"
#include "lib/db/core/db__str.h"
#include "lib/db/core/db__ver.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/tests/support/db_obj_support.h"

namespace {

constexpr vob_mtype_t kVob = 1, kElem = 5, kVersion = 8, kHlink = 10, kBranch = 11,
                      kElemType = 13, kBranchType = 14, kHlinkType = 16;

// An oid of another VOB: serial n, bytes 9 and 10 as given (swapping them
// keeps the oid hash).
tbs_oid_t foreign(uint32_t n, uint8_t b9 = 1, uint8_t b10 = 2) {
    tbs_oid_t o{};
    o.time_low = n;
    o.time_mid = 0x99;
    o.clock_seq_low = b9;
    o.node[0] = b10;
    return o;
}

template <class S>
class Hlink : public ObjTest<S> {
protected:
    void SetUp() override {
        ObjTest<S>::SetUp();
        vob = make(kVob, "vob");
        vob_oid = this->oid(serial_ - 1);
        T = make(kHlinkType, "Merge");
        T2 = make(kHlinkType, "Other");
    }
    db_handle_t *h() { return ObjTest<S>::h(); }
    tbs_dbid_t make(vob_mtype_t m, const char *name = nullptr, tbs_dbid_t type = 0) {
        return this->ObjTest<S>::make(m, name, serial_++, nullptr, type);
    }
    tbs_oid_t oid_of(tbs_dbid_t d) {
        tbs_oid_t o{};
        EXPECT_EQ(this->run([&] { db__obj_dbid_to_oid<S>(h(), d, &o); }), 0);
        return o;
    }
    // A hyperlink of the type from one local object to another: its arrow.
    tbs_dbid_t link(tbs_dbid_t from, tbs_dbid_t to, tbs_dbid_t type = 0) {
        type = type ? type : T;
        tbs_dbid_t hl = make(kHlink, nullptr, type), arrow = 0;
        db_arrow_info_t in{type, vob_oid, oid_of(hl), vob_oid, oid_of(from), vob_oid, oid_of(to)};
        EXPECT_EQ(this->run([&] { arrow = db__hlink_create_arrow<S>(h(), &in); }), 0);
        EXPECT_EQ(arrow, hl);
        return arrow;
    }
    // The arrow of a hyperlink kept in VOB x with its from-end there and its
    // to-end here.
    tbs_dbid_t arriving(const tbs_oid_t &hlink, tbs_dbid_t to, int *r = nullptr) {
        const tbs_oid_t x = foreign(1);
        db_arrow_info_t in{T, x, hlink, x, foreign(50), vob_oid, oid_of(to)};
        tbs_dbid_t arrow = 0;
        int got = this->run([&] { arrow = db__hlink_create_arrow<S>(h(), &in); });
        if (r) *r = got;
        else EXPECT_EQ(got, 0);
        return arrow;
    }
    template <class F>
    std::vector<tbs_dbid_t> all(F &&next, int32_t max = 2, int *calls = nullptr) {
        return this->listing(std::forward<F>(next), max, calls);
    }
    std::vector<tbs_dbid_t> arrows_of(tbs_dbid_t obj, int32_t from, tbs_dbid_t type = 0) {
        return all([&](db__cursor_t **c, int32_t max, tbs_dbid_t *out, int32_t *n) {
            db__hlink_next_obj_arrows<S>(h(), obj, from, type, c, max, out, n);
        });
    }
    // An element's main branch with n versions, and a branch sprouted at
    // version at (-1: none) with m versions.
    tbs_dbid_t branch(tbs_dbid_t parent, tbs_dbid_t at, int n, std::vector<tbs_dbid_t> *vers) {
        tbs_dbid_t bt = make(kBranchType, ("b" + std::to_string(serial_)).c_str());
        tbs_dbid_t b = make(kBranch, nullptr, bt);
        EXPECT_EQ(this->run([&] { db__bra_sprout_bra<S>(h(), b, parent, at); }), 0);
        for (int i = 0; i < n; ++i) {
            tbs_dbid_t v = make(kVersion);
            const tbs_timeval_t t{100 + i, 0};
            EXPECT_EQ(this->run([&] { db__ver_append_ver_to_bra<S>(h(), v, b, &t); }), 0);
            vers->push_back(v);
        }
        return b;
    }
    int32_t merged(tbs_dbid_t from, tbs_dbid_t to, tbs_dbid_t *arrow = nullptr, tbs_dbid_t type = 0) {
        int32_t r = -1;
        tbs_dbid_t a = 99;
        EXPECT_EQ(this->run([&] { r = db__hlink_find_merge<S>(h(), type ? type : T, from, to, &a); }), 0);
        if (arrow) *arrow = a;
        return r;
    }
    uint32_t serial_ = 100;
    tbs_dbid_t vob = 0, T = 0, T2 = 0;
    tbs_oid_t vob_oid{};
};
TYPED_TEST_SUITE(Hlink, DbSchemas);

bool same(const tbs_oid_t &a, const tbs_oid_t &b) { return std::memcmp(&a, &b, 16) == 0; }

TYPED_TEST(Hlink, BothEndsHereMakeOneArrowRecordFoundFromEitherEnd) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    tbs_dbid_t a = this->make(kElemType, "a"), b = this->make(kElemType, "b");
    tbs_dbid_t arrow = this->link(a, b);
    EXPECT_EQ(this->count(S::HLINK_ARROW), 1);
    EXPECT_EQ(this->count(S::HLINK_ARROW_2), 0);
    // Both keys: by the near (from) end and by the local far (to) end.
    ASSERT_EQ(d_lookup_key(S::HLINK_ARROW_F::dbid, &arrow, this->task(), -1), 0);
    EXPECT_EQ(d_test_optional_key(S::HLINK_ARROW_F::by_far, this->task(), -1), 0);
    EXPECT_EQ(this->arrows_of(a, 1), std::vector<tbs_dbid_t>{arrow});
    EXPECT_EQ(this->arrows_of(b, 0), std::vector<tbs_dbid_t>{arrow});
    EXPECT_EQ(this->arrows_of(a, 0), std::vector<tbs_dbid_t>{});
    EXPECT_EQ(this->arrows_of(b, 1), std::vector<tbs_dbid_t>{});
    EXPECT_EQ(this->arrows_of(a, 1, this->T2), std::vector<tbs_dbid_t>{});
    db_arrow_info_t got{};
    ASSERT_EQ(this->run([&] { db__hlink_get_arrow<S>(h, arrow, &got); }), 0);
    EXPECT_EQ(got.hlink_type, this->T);
    EXPECT_TRUE(same(got.hlink_oid, this->oid_of(arrow)));
    EXPECT_TRUE(same(got.from_oid, this->oid_of(a)) && same(got.to_oid, this->oid_of(b)));
    EXPECT_TRUE(same(got.from_vob_oid, this->vob_oid) && same(got.to_vob_oid, this->vob_oid));
    tbs_dbid_t found = 0;
    tbs_oid_t hl = this->oid_of(arrow);
    ASSERT_EQ(this->run([&] { found = db__hlink_find_arrow<S>(h, &hl); }), 0);
    EXPECT_EQ(found, arrow);
    // A second arrow of the hyperlink, and the ends' and the hyperlink's
    // deletes while the arrow stands, are refused.
    db_arrow_info_t again{this->T, this->vob_oid, hl, this->vob_oid, this->oid_of(a), this->vob_oid,
                          this->oid_of(b)};
    EXPECT_EQ(this->run([&] { db__hlink_create_arrow<S>(h, &again); }), 1);
    for (tbs_dbid_t d : {a, b, arrow}) EXPECT_EQ(this->run([&] { db__obj_delete_obj<S>(h, d); }), 1) << d;
    std::vector<tbs_dbid_t> hlinks = this->all([&](db__cursor_t **c, int32_t max, tbs_dbid_t *out, int32_t *n) {
        db__obj_next_objs<S>(h, kHlink, c, max, out, n);
    });
    EXPECT_EQ(hlinks, std::vector<tbs_dbid_t>{arrow});
    ASSERT_EQ(this->run([&] { db__hlink_delete_arrow<S>(h, arrow); }), 0);
    for (tbs_dbid_t d : {a, b, arrow}) EXPECT_EQ(this->run([&] { db__obj_delete_obj<S>(h, d); }), 0) << d;
    EXPECT_EQ(this->count(S::HLINK_ARROW), 0);
}

// Hyperlinks kept in another VOB: the first of a hash takes the hash as
// its dbid, the next a generated one under key 53000; both are found by
// oid, read back, and their far ends come back as the VOB and the
// hyperlink's oid.
TYPED_TEST(Hlink, ArrowSecondRecordsTakeTheHashThenAGeneratedDbid) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    tbs_dbid_t b = this->make(kElemType, "b");
    const tbs_oid_t h1 = foreign(7, 1, 2), h2 = foreign(7, 2, 1), none = foreign(8);
    ASSERT_EQ(tbs_oid_to_hash32(&h1), tbs_oid_to_hash32(&h2));
    tbs_dbid_t a1 = this->arriving(h1, b), a2 = this->arriving(h2, b);
    EXPECT_EQ(a1, db__hlink_oid_hash(&h1));
    EXPECT_EQ(a2 & DB_DBID_CLASS_BITS, DB_ARROW_GENERATED);
    ASSERT_EQ(d_lookup_key(S::HLINK_ARROW_2_F::dbid, &a2, this->task(), -1), 0);
    EXPECT_EQ(this->count(S::HLINK_ARROW_2), 2);
    for (auto [o, want] : {std::pair{h1, a1}, std::pair{h2, a2}, std::pair{none, tbs_dbid_t(0)}}) {
        tbs_dbid_t found = 99;
        ASSERT_EQ(this->run([&, &o = o] { found = db__hlink_find_arrow<S>(h, &o); }), 0);
        EXPECT_EQ(found, want);
    }
    db_arrow_info_t got{};
    ASSERT_EQ(this->run([&] { db__hlink_get_arrow<S>(h, a2, &got); }), 0);
    EXPECT_TRUE(same(got.hlink_oid, h2) && same(got.hlink_vob_oid, foreign(1)));
    EXPECT_TRUE(same(got.from_vob_oid, foreign(1)) && same(got.from_oid, foreign(50)));
    EXPECT_TRUE(same(got.to_vob_oid, this->vob_oid) && same(got.to_oid, this->oid_of(b)));
    EXPECT_EQ(this->arrows_of(b, 0), (std::vector<tbs_dbid_t>{a2, a1}));  // by dbid

    const tbs_dbid_t arrows[] = {a1, a2};
    tbs_dbid_t ends[2] = {}, types[2] = {};
    tbs_oid_t vobs[2] = {}, oids[2] = {};
    int32_t n = 0;
    ASSERT_EQ(this->run([&] { db__hlink_get_arrows_dbids<S>(h, arrows, 2, 1, ends, types, vobs, oids, &n); }), 0);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(ends[0], 0u);
    EXPECT_TRUE(same(vobs[1], foreign(1)) && same(oids[1], h2));
    EXPECT_EQ(types[1], this->T);
    ASSERT_EQ(this->run([&] { db__hlink_get_arrows_dbids<S>(h, arrows, 2, 0, ends, types, vobs, oids, &n); }), 0);
    EXPECT_EQ(ends[0], b);
    const tbs_oid_t by_oid[] = {none, h2};
    ends[1] = 0;
    vobs[0] = foreign(3);
    ASSERT_EQ(this->run([&] { db__hlink_oids_get_objs<S>(h, by_oid, 2, 0, ends, types, vobs, oids, &n); }), 0);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(ends[0], 0u);
    EXPECT_TRUE(same(vobs[0], tbs_oid_t{}));
    EXPECT_EQ(ends[1], b);
    for (int32_t less : {0, -3}) {
        ASSERT_EQ(this->run([&] { db__hlink_oids_get_objs<S>(h, by_oid, less, 0, ends, types, vobs, oids, &n); }), 0);
        EXPECT_EQ(n, less);
    }

    // Arrow dbids of no kind are refused, missing ones of a kind are
    // missing dbids (8 for the caller's own).
    for (tbs_dbid_t bad : {0x60000000u, 0xE0000001u})
        EXPECT_EQ(this->run([&] { db__hlink_delete_arrow<S>(h, bad); }), 1) << bad;
    for (tbs_dbid_t missing : {db__hlink_oid_hash(&none), a2 + 1, tbs_dbid_t(12345)})
        EXPECT_EQ(this->run([&] {
            db__err_input_dbids(1, missing);
            db__hlink_delete_arrow<S>(h, missing);
        }), 8) << missing;
    // The hash's first arrow goes; the second is still found by its oid.
    ASSERT_EQ(this->run([&] { db__hlink_delete_arrow<S>(h, a1); }), 0);
    tbs_dbid_t found = 0;
    ASSERT_EQ(this->run([&] { found = db__hlink_find_arrow<S>(h, &h2); }), 0);
    EXPECT_EQ(found, a2);
    // A description that does not fit this database is refused.
    const tbs_oid_t x = foreign(1);
    db_arrow_info_t wrong{this->T, x, foreign(9), x, foreign(50), x, this->oid_of(b)};
    EXPECT_EQ(this->run([&] { db__hlink_create_arrow<S>(h, &wrong); }), 1);
}

TYPED_TEST(Hlink, ReadsByDbidTakeFiftyAndTypeWalksGoKindByKind) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    int calls = 0;
    auto by_type = [&](tbs_dbid_t type, int32_t max) {
        return this->all([&](db__cursor_t **c, int32_t mx, tbs_dbid_t *out, int32_t *n) {
            db__hlink_type_next_arrows<S>(h, type, c, mx, out, n);
        }, max, &calls);
    };
    EXPECT_EQ(by_type(0, 5), std::vector<tbs_dbid_t>{});
    EXPECT_EQ(calls, 2);
    tbs_dbid_t a = this->make(kElemType, "a"), b = this->make(kElemType, "b");
    std::vector<tbs_dbid_t> arrows;
    for (int i = 0; i < 80; ++i) arrows.push_back(this->link(a, b, i == 79 ? this->T2 : 0));
    tbs_dbid_t second = this->arriving(foreign(5), b);
    std::vector<tbs_dbid_t> ends(80), types(80);
    std::vector<tbs_oid_t> vobs(80), oids(80);
    int32_t n = 0;
    ASSERT_EQ(this->run([&] {
        db__hlink_get_arrows_dbids<S>(h, arrows.data(), 80, 0, ends.data(), types.data(), vobs.data(),
                                      oids.data(), &n);
    }), 0);
    EXPECT_EQ(n, 50);
    EXPECT_EQ(ends[49], b);
    std::vector<tbs_dbid_t> every = arrows;
    every.push_back(second);
    EXPECT_EQ(by_type(0, 7), every);
    std::vector<tbs_dbid_t> of_t(arrows.begin(), arrows.end() - 1);
    of_t.push_back(second);
    EXPECT_EQ(by_type(this->T, 100), of_t);
    EXPECT_EQ(by_type(this->T2, 3), std::vector<tbs_dbid_t>{arrows.back()});

    // With a type and a scan limit, calls end after that many keys.
    std::vector<tbs_dbid_t> got = this->all([&](db__cursor_t **c, int32_t mx, tbs_dbid_t *out, int32_t *cnt) {
        db__hlink_next_obj_batch_arrows<S>(h, a, 1, this->T2, c, mx, 10, out, cnt);
    }, 5, &calls);
    EXPECT_EQ(got, std::vector<tbs_dbid_t>{arrows.back()});
    EXPECT_GE(calls, 8);
    EXPECT_EQ(this->arrows_of(b, 0).size(), 81u);
}

// Versions v0 <- v1 (v1 the newer): two hyperlinks of the type on v1, one
// on v0, one of another type on v0.
TYPED_TEST(Hlink, InheritedHyperlinksWalkBackThroughThePredecessors) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    std::vector<tbs_dbid_t> v;
    tbs_dbid_t e = this->make(kElem);
    this->branch(e, 0, 2, &v);
    tbs_dbid_t target = this->make(kElemType, "t");
    tbs_dbid_t on1a = this->link(v[1], target), on1b = this->link(target, v[1]), on0 = this->link(v[0], target);
    tbs_dbid_t other = this->link(v[0], target, this->T2);
    struct row {
        tbs_dbid_t stop, type;
        int32_t nearest;
        std::vector<std::pair<tbs_dbid_t, int32_t>> want;  // (arrow, depth), list order
    } rows[] = {
        {0, 0, 1, {{other, 1}, {on1b, 0}, {on1a, 0}}},
        {0, 0, 0, {{other, 1}, {on0, 1}, {on1b, 0}, {on1a, 0}}},
        {0, this->T, 1, {{on1b, 0}, {on1a, 0}}},
        {v[1], 0, 0, {{on1b, 0}, {on1a, 0}}},
        {0, this->T2, 1, {{other, 1}}},
    };
    for (const row &r : rows) {
        db_inherited_hlink_t *list = nullptr;
        ASSERT_EQ(this->run([&] { list = db__hlink_get_inherited_hlinks<S>(h, v[1], r.stop, r.type, r.nearest); }), 0);
        std::vector<std::pair<tbs_dbid_t, int32_t>> got;
        for (db_inherited_hlink_t *p = list; p; p = p->next) {
            tbs_dbid_t arrow = 0;
            ASSERT_EQ(this->run([&] { arrow = db__hlink_find_arrow<S>(h, &p->hlink_oid); }), 0);
            got.emplace_back(arrow, p->depth);
            EXPECT_EQ(p->version, v[1 - p->depth]);
        }
        EXPECT_EQ(got, r.want) << r.stop << " " << r.type << " " << r.nearest;
        db__hlink_free_inherited_hlinks<S>(&list);
        EXPECT_EQ(list, nullptr);
    }
}

// Main branch M with versions 0 to 2; B sprouted at M's latest version
// (and D below B), C at an older one.
TYPED_TEST(Hlink, TheMergeTest) {
    using S = TypeParam;
    std::vector<tbs_dbid_t> m, b, c, d, none;
    tbs_dbid_t e = this->make(kElem);
    tbs_dbid_t M = this->branch(e, 0, 3, &m);
    tbs_dbid_t B = this->branch(M, m[2], 1, &b), C = this->branch(M, m[1], 2, &c);
    tbs_dbid_t D = this->branch(B, b[0], 0, &d), X = this->branch(C, c[0], 0, &none);
    EXPECT_EQ(this->merged(M, M), 1);
    EXPECT_EQ(this->merged(X, X), 0);
    EXPECT_EQ(this->merged(M, B), 1);
    EXPECT_EQ(this->merged(M, D), 1);
    EXPECT_EQ(this->merged(M, C), 0);
    EXPECT_EQ(this->merged(B, M), 0);
    // Merge arrows from M's latest version: the one to C's highest number
    // is taken; arrows of another type count for nothing.
    tbs_dbid_t to1 = this->link(m[2], c[1]), to0 = this->link(m[2], c[0]);
    this->link(m[1], c[1]);
    tbs_dbid_t arrow = 0;
    EXPECT_EQ(this->merged(M, C, &arrow), 1);
    EXPECT_EQ(arrow, to1);
    EXPECT_NE(arrow, to0);
    EXPECT_EQ(this->merged(M, C, &arrow, this->T2), 0);
    EXPECT_EQ(arrow, 0u);
}

// A branch record damaged into a cycle: the walk back from its version
// meets that version again, and the merge test's climb goes round; both
// are refused instead of running for ever.
TYPED_TEST(Hlink, DamagedTreesAreRefusedInsteadOfWalkedForEver) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    std::vector<tbs_dbid_t> m, b;
    tbs_dbid_t e = this->make(kElem);
    tbs_dbid_t M = this->branch(e, 0, 1, &m), B = this->branch(M, m[0], 1, &b);
    auto patch = [&](tbs_dbid_t parent, tbs_dbid_t parent_version) {
        typename S::BRANCH_t r{};
        ASSERT_EQ(d_lookup_key(S::BRANCH_F::dbid, &B, this->task(), -1), 0);
        ASSERT_EQ(d_read_record(&r, this->task(), -1), 0);
        r.parent = parent;
        r.parent_version = parent_version;
        ASSERT_EQ(d_write_record(&r, this->task(), -1), 0);
    };
    patch(M, b[0]);
    db_inherited_hlink_t *list = nullptr;
    EXPECT_EQ(this->run([&] { list = db__hlink_get_inherited_hlinks<S>(h, b[0], 0, 0, 0); }), 1);
    EXPECT_EQ(list, nullptr);
    patch(B, b[0]);
    tbs_dbid_t arrow = 0;
    EXPECT_EQ(this->run([&] { db__hlink_find_merge<S>(h, this->T, M, B, &arrow); }), 1);
}

TYPED_TEST(Hlink, HyperlinkTypesKeepTheirTexts) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    const int strings = this->strings();
    ASSERT_EQ(this->run([&] { db__hlink_type_update_info<S>(h, this->T, 5, "from text", 2, "to text", 3); }), 0);
    ASSERT_EQ(this->run([&] { db__hlink_type_update_info<S>(h, this->T, 6, "from text", 4, nullptr, 1); }), 0);
    EXPECT_EQ(this->strings(), strings + 1);
    int32_t flags = 0;
    uint64_t t1 = 0, t2 = 9;
    vob_occurs_t o1 = 0, o2 = 0;
    ASSERT_EQ(this->run([&] { db__hlink_type_get_info<S>(h, this->T, &flags, &t1, &o1, &t2, &o2); }), 0);
    EXPECT_EQ(flags, 6);
    EXPECT_EQ(o1, 4);
    EXPECT_EQ(o2, 1);
    EXPECT_EQ(t2, 0u);
    char *text = nullptr;
    ASSERT_EQ(this->run([&] { text = db__str_get_ascii_str<S>(h, t1); }), 0);
    EXPECT_STREQ(text, "from text");
    db__str_free_str<S>(&text);
    std::vector<tbs_dbid_t> listed = this->all([&](db__cursor_t **c, int32_t max, tbs_dbid_t *out, int32_t *n) {
        db__obj_next_objs<S>(h, kHlinkType, c, max, out, n);
    });
    EXPECT_EQ(listed, (std::vector<tbs_dbid_t>{this->T, this->T2}));
    ASSERT_EQ(this->run([&] { db__obj_delete_obj<S>(h, this->T); }), 0);
    EXPECT_EQ(this->count(S::HLINK_TYPE), 1);
    EXPECT_EQ(this->strings(), strings - 1);  // the type's name went too
    db__cursor_t *c = nullptr;
    tbs_dbid_t out[2];
    int32_t n = 0;
    EXPECT_EQ(this->run([&] { db__hlink_type_next_objs<S>(h, kElemType, &c, 2, out, &n); }), 1);
    EXPECT_EQ(this->run([&] { db__hlink_next_objs<S>(h, kElemType, &c, 2, out, &n); }), 1);
}

}  // namespace

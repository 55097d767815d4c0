// The exported hyperlink-type, arrow and merge calls over both schemas, on
// databases opened as the servers open them (two of them in one process
// for the hyperlinks across VOBs): the arrows each VOB records, the far
// ends read back as VOB and hyperlink oids, texts cut to their buffers,
// missing arrows, the inherited-hyperlink iteration and its handles, the
// merge call, and a close that frees what a caller left open.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/db/api/db1.h"
#include "lib/db/api/db4.h"
#include "lib/db/core/db__attr.h"
#include "lib/db/core/db__hlink.h"
#include "lib/db/api/db_open.h"
#include "lib/db/api/db_trans.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/tests/support/db_api_support.h"

namespace {

constexpr vob_mtype_t kVob = 1, kElem = 5, kVersion = 8, kHlink = 10, kBranch = 11,
                      kElemType = 13, kBranchType = 14, kHlinkType = 16;

bool same(const tbs_oid_t &a, const tbs_oid_t &b) { return std::memcmp(&a, &b, 16) == 0; }

// One open database of the test's schema with its VOB object and a
// hyperlink type; objects are made in update transactions by oid serial.
struct vob {
    db_handle_t *h = nullptr;
    tbs_oid_t oid{};
    tbs_dbid_t type = 0;
    uint32_t base = 0, serial = 0;

    tbs_oid_t oid_of(uint32_t n) const {
        tbs_oid_t o{};
        o.time_low = base + n;
        o.time_mid = 0x33;
        return o;
    }
    tbs_dbid_t make(vob_mtype_t m, const char *name = nullptr, tbs_dbid_t t = 0, tbs_oid_t *out = nullptr) {
        tbs_oid_t o = oid_of(++serial);
        tbs_dbid_t d = 0;
        EXPECT_EQ(db_obj_create(h, &o, m, name, t, 0, nullptr, &d), 0) << "mtype " << m;
        if (out) *out = o;
        return d;
    }
};

class HlinkApi : public DbOpenTest {
protected:
    vob open(const std::string &name, uint32_t base) {
        std::string dir = make(name);
        vob v;
        v.base = base;
        EXPECT_EQ(db_open_db_skip_host_check("client", dir.c_str(), 2, 9, &v.h), 0);
        EXPECT_EQ(db_start_trans(v.h, 2, 1), 0);
        v.make(kVob, "vob", 0, &v.oid);
        v.type = v.make(kHlinkType, "Merge");
        return v;
    }
    int count(db_handle_t *h, int32_t rec) {
        int n = 0;
        for (int32_t st = d_first_of_type(rec, &h->task, -1); st == 0; st = d_next_of_type(&h->task, -1)) ++n;
        return n;
    }
    template <class R>
    R first(db_handle_t *h, int32_t rec) {
        R r{};
        EXPECT_EQ(d_first_of_type(rec, &h->task, -1), 0);
        EXPECT_EQ(d_read_record(&r, &h->task, -1), 0);
        return r;
    }
    int32_t rec(int32_t r80, int32_t r54) { return GetParam() == 54 ? r54 : r80; }
};
INSTANTIATE_TEST_SUITE_P(Schemas, HlinkApi, ::testing::Values(80, 54));

// The hyperlink in VOB A from an object of A to an object of B: an arrow
// record in A and an arrow second record in B, each naming the other VOB.
TEST_P(HlinkApi, AHyperlinkAcrossTwoVobsLeavesAnArrowInEach) {
    vob a = open("a", 0x1000), b = open("b", 0x2000);
    tbs_oid_t x_oid{}, y_oid{}, hl_oid{};
    tbs_dbid_t x = a.make(kElemType, "x", 0, &x_oid), hl = a.make(kHlink, nullptr, a.type, &hl_oid);
    tbs_dbid_t y = b.make(kElemType, "y", 0, &y_oid);
    tbs_dbid_t in_a = 0, in_b = 0;
    ASSERT_EQ(db_arrow_create(a.h, a.type, &a.oid, &hl_oid, &a.oid, &x_oid, &b.oid, &y_oid, &in_a), 0);
    ASSERT_EQ(db_arrow_create(b.h, b.type, &a.oid, &hl_oid, &a.oid, &x_oid, &b.oid, &y_oid, &in_b), 0);
    EXPECT_EQ(in_a, hl);
    EXPECT_EQ(in_b, db__hlink_oid_hash(&hl_oid));

    auto ra = first<S80::HLINK_ARROW_t>(a.h, rec(S80::HLINK_ARROW, S54::HLINK_ARROW));
    EXPECT_EQ(ra.from_end, 1);
    EXPECT_EQ(ra.near_end, x);
    EXPECT_EQ(ra.far_end, 0u);
    EXPECT_EQ(std::memcmp(ra.far_vob_oid, &b.oid, 16), 0);
    EXPECT_EQ(std::memcmp(ra.far_oid, &y_oid, 16), 0);
    auto rb = first<S80::HLINK_ARROW_2_t>(b.h, rec(S80::HLINK_ARROW_2, S54::HLINK_ARROW_2));
    EXPECT_EQ(rb.far_is_from, 1);
    EXPECT_EQ(rb.local_end, y);
    EXPECT_EQ(count(a.h, rec(S80::HLINK_ARROW_2, S54::HLINK_ARROW_2)), 0);
    EXPECT_EQ(count(b.h, rec(S80::HLINK_ARROW, S54::HLINK_ARROW)), 0);

    // The far ends come back as the other VOB and the hyperlink's oid.
    tbs_dbid_t end = 99, type = 0;
    tbs_oid_t vob_oid{}, oid{};
    int32_t n = 0;
    ASSERT_EQ(db_arrows_get_objs(a.h, &in_a, 1, 0, &end, &type, &vob_oid, &oid, &n), 0);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(end, 99u);
    EXPECT_TRUE(same(vob_oid, b.oid) && same(oid, hl_oid));
    EXPECT_EQ(type, a.type);
    ASSERT_EQ(db_arrows_get_objs(b.h, &in_b, 1, 1, &end, &type, &vob_oid, &oid, &n), 0);
    EXPECT_TRUE(same(vob_oid, a.oid) && same(oid, hl_oid));
    EXPECT_EQ(type, b.type);
    ASSERT_EQ(db_arrows_oids_get_objs(b.h, &hl_oid, 1, 0, &end, &type, &vob_oid, &oid, &n), 0);
    EXPECT_EQ(end, y);
    tbs_oid_t g_vob{}, g_hl{}, g_fv{}, g_f{}, g_tv{}, g_t{};
    ASSERT_EQ(db_arrow_get(b.h, in_b, &type, &g_vob, &g_hl, &g_fv, &g_f, &g_tv, &g_t), 0);
    EXPECT_TRUE(same(g_vob, a.oid) && same(g_hl, hl_oid) && same(g_fv, a.oid) && same(g_f, x_oid) &&
                same(g_tv, b.oid) && same(g_t, y_oid));

    tbs_dbid_t found = 99;
    EXPECT_EQ(db_hlink_find_arrow(a.h, &hl_oid, &found), 0);
    EXPECT_EQ(found, hl);
    tbs_oid_t elsewhere = a.oid_of(500);
    EXPECT_EQ(db_hlink_find_arrow(b.h, &elsewhere, &found), 2);
    EXPECT_EQ(found, 0u);
    int32_t it = 0;
    tbs_dbid_t arrows[4];
    ASSERT_EQ(db_obj_next_arrows(b.h, y, 0, 0, &it, 4, arrows, &n), 0);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(it, 0);

    ASSERT_EQ(db_arrow_delete(b.h, in_b), 0);
    ASSERT_EQ(db_arrow_delete(a.h, in_a), 0);
    EXPECT_EQ(db_obj_delete(a.h, hl), 0);
    for (vob *v : {&a, &b}) {
        EXPECT_EQ(db_end_trans(v->h), 0);
        EXPECT_EQ(db_close_db(v->h), 0);
    }
}

TEST_P(HlinkApi, TextsAreCutToTheirBuffersAndMissingArrowsAreMissingDbids) {
    vob a = open("a", 0x1000);
    ASSERT_EQ(db_hlink_type_set_info(a.h, a.type, 3, "first text", 1, "second", 2), 0);
    char t1[1] = {'x'}, t2[16] = {};
    int32_t flags = 0;
    vob_occurs_t o1 = 0, o2 = 0;
    EXPECT_EQ(db_hlink_type_get_info(a.h, a.type, &flags, 1, t1, &o1, sizeof t2, t2, &o2), 14);
    EXPECT_EQ(t1[0], '\0');
    EXPECT_STREQ(t2, "second");
    EXPECT_EQ(flags, 3);
    EXPECT_EQ(o1, 1);
    EXPECT_EQ(o2, 2);
    char big[16] = {};
    EXPECT_EQ(db_hlink_type_get_info(a.h, a.type, &flags, sizeof big, big, &o1, sizeof t2, t2, &o2), 0);
    EXPECT_STREQ(big, "first text");

    const tbs_dbid_t missing[] = {12345, DB_ARROW_HASHED | 7};
    tbs_dbid_t end = 0, type = 0;
    tbs_oid_t vob_oid{}, oid{};
    int32_t n = -1;
    for (tbs_dbid_t m : missing) {
        EXPECT_EQ(db_arrows_get_objs(a.h, &m, 1, 1, &end, &type, &vob_oid, &oid, &n), 8) << m;
        EXPECT_EQ(db_arrow_get(a.h, m, &type, &vob_oid, &oid, &vob_oid, &oid, &vob_oid, &oid), 8) << m;
    }
    int32_t it = 0;
    tbs_dbid_t arrows[2];
    EXPECT_EQ(db_hlink_type_next_arrows(a.h, 0, &it, 2, arrows, &n), 0);
    EXPECT_NE(it, 0);
    EXPECT_EQ(db_hlink_type_next_arrows(a.h, 0, &it, 2, arrows, &n), 0);
    EXPECT_EQ(it, 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(db_end_trans(a.h), 0);
}

// A version with three hyperlinks of its own; the merge call on its
// branch; a close with holders and an iteration left open.
TEST_P(HlinkApi, TheInheritedIterationAndTheMergeCall) {
    vob a = open("a", 0x1000);
    db_handle_t *h = a.h;
    tbs_dbid_t e = a.make(kElem), bt = a.make(kBranchType, "main");
    tbs_dbid_t m = a.make(kBranch, nullptr, bt), empty = a.make(kBranch, nullptr, bt);
    ASSERT_EQ(db_elem_sprout_main_branch(h, e, m), 0);
    tbs_oid_t v_oid{};
    tbs_dbid_t v = a.make(kVersion, nullptr, 0, &v_oid);
    const tbs_timeval_t t{100, 0};
    ASSERT_EQ(db_branch_add_ver(h, m, v, &t), 0);
    tbs_oid_t target_oid{};
    a.make(kElemType, "t", 0, &target_oid);
    for (int i = 0; i < 3; ++i) {
        tbs_oid_t hl_oid{};
        a.make(kHlink, nullptr, a.type, &hl_oid);
        tbs_dbid_t arrow = 0;
        ASSERT_EQ(db_arrow_create(h, a.type, &a.oid, &hl_oid, &a.oid, &v_oid, &a.oid, &target_oid, &arrow), 0);
    }
    struct call {
        int32_t max;
        int32_t count;
        bool open;
    };
    for (auto calls : {std::vector<call>{{3, 3, true}, {3, 0, false}}, std::vector<call>{{5, 3, false}}}) {
        int32_t it = 0;
        for (const call &c : calls) {
            db_inherited_hlink_entry_t out[5] = {};
            int32_t n = -1;
            ASSERT_EQ(db_ver_next_inherited_hlinks(h, v, 0, 0, 0, &it, c.max, out, &n), 0);
            EXPECT_EQ(n, c.count);
            EXPECT_EQ(it != 0, c.open);
            if (n) EXPECT_EQ(out[0].version, v);
        }
    }
    int32_t foreign = 123456, n = 0;
    db_inherited_hlink_entry_t out[1];
    EXPECT_EQ(db_ver_next_inherited_hlinks(h, v, 0, 0, 0, &foreign, 1, out, &n), 1);

    tbs_dbid_t arrow = 99;
    EXPECT_EQ(db_branch_find_merge(h, a.type, m, m, &arrow), 0);
    EXPECT_EQ(arrow, 0u);
    EXPECT_EQ(db_branch_find_merge(h, a.type, empty, empty, &arrow), 2);
    EXPECT_EQ(db_branch_find_merge(h, a.type, m, 77777, &arrow), 8);

    // Left open: an inherited iteration and two holders; the close frees
    // them (the sanitizer's leak check tells).
    int32_t it = 0;
    ASSERT_EQ(db_ver_next_inherited_hlinks(h, v, 0, 0, 0, &it, 1, out, &n), 0);
    ASSERT_NE(it, 0);
    ASSERT_EQ(db_test::call([&] {
        db__attr_create_bytes_value_80(h, "left", 4);
        db__attr_create_bytes_value_80(h, "open", 4);
    }), 0);
    ASSERT_NE(h->bytes_values, nullptr);
    EXPECT_EQ(db_end_trans(h), 0);
    EXPECT_EQ(db_close_db(h), 0);
}

}  // namespace

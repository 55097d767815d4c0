// Hyperlinks across two registered VOBs, A and B, and a third VOB that is
// not registered (unreachable): the objects at the other ends, the search
// for a hyperlink to an object, the search for a well-known hyperlink
// (which side it reads, one VOB's transaction at a time, no cursor left
// open on any exit) and the merge of two versions, through the hyperlink
// library's real cross-VOB readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "lib/db/api/db1.h"
#include "lib/db/api/db1_util.h"
#include "lib/db/api/db4.h"
#include "lib/ks/stg.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/model/hlink.h"
#include "lib/vob/model/obj_hlinks.h"
#include "lib/vob/model/ver_ckout.h"
#include "lib/vob/handle/map_hooks.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"

using namespace vob_test;

namespace {

constexpr vob_wkobj_t kMergeWk = 13;
constexpr vob_mtype_t kHlinkKind = 10, kHltypeKind = 16, kObjKind = 20;

// One end of a hyperlink: the VOB ('a', 'b' or 'g' for the unreachable
// one) and the object's name there.
struct end_t {
    char vob;
    std::string name;
};
struct hlink_row {
    end_t from, to;
    bool merge;  // the well-known merge type, else the plain type "ht"
    int copies;
    bool wk23_in_b = false;  // in B of type "w23" (well-known 23, none in A)
};

// The hyperlinks of the world; all are kept in A, their from ends are in A.
// b_two: 2 arriving merges; b_20: 20 (a_one's only leaving one, 19 from
// a_many); b_five: 5 (one of a_twelve's 12 leaving ones, 4 from a_many);
// b_w: 4 of well-known type 23, which only B has;
// a_hub: 5 from A itself (a_s1's one, a_s4's four);
// a_five: 5 leaving plain ones to distinct objects; a_fan: 130 leaving
// plain ones to B, A and the unreachable VOB in turn.
const std::vector<hlink_row> &rows() {
    static const std::vector<hlink_row> r = {
        {{'a', "a_two"}, {'b', "b_two"}, true, 1},
        {{'a', "a_x"}, {'b', "b_two"}, true, 1},
        {{'a', "a_one"}, {'b', "b_20"}, true, 1},
        {{'a', "a_many"}, {'b', "b_20"}, true, 19},
        {{'a', "a_twelve"}, {'b', "b_pad"}, true, 6},
        {{'a', "a_twelve"}, {'b', "b_five"}, true, 1},
        {{'a', "a_twelve"}, {'b', "b_pad"}, true, 5},
        {{'a', "a_many"}, {'b', "b_five"}, true, 4},
        {{'a', "a_one"}, {'b', "b_two"}, false, 1},
        {{'a', "a_s1"}, {'a', "a_hub"}, true, 1},
        {{'a', "a_s4"}, {'a', "a_hub"}, true, 4},
        {{'a', "a_w"}, {'b', "b_w"}, false, 4, true},
        {{'a', "a_five"}, {'a', "t1"}, false, 1},
        {{'a', "a_five"}, {'b', "t2"}, false, 1},
        {{'a', "a_five"}, {'a', "t3"}, false, 1},
        {{'a', "a_five"}, {'g', "t4"}, false, 1},
        {{'a', "a_five"}, {'b', "t5"}, false, 1},
    };
    return r;
}

struct world_t {
    storage sa, sb;
    tbs_oid_t ghost_vob{};
    vobinfo_t *a = nullptr, *b = nullptr;
    std::map<std::string, tbs_dbid_t> dbid;  // "a:name" -> dbid
    std::map<std::string, tbs_oid_t> oid;    // "a:name" -> oid
    std::map<std::string, tbs_dbid_t> by_oid;  // "<vob oid>/<oid>" -> dbid
    tbs_dbid_t merge_a = 0, merge_b = 0, ht_a = 0, ht_b = 0, w23_b = 0;
    db_test::vob_builder::element_t elem;
    tbs_dbid_t ver_merge = 0;  // elem's version 0 merged into version 2
    std::vector<tbs_dbid_t> fan_hlinks, five_hlinks;  // in creation order
    int fan_to_b = 0, fan_to_a = 0, fan_to_ghost = 0;
};
world_t *g_world = nullptr;

std::string key(const tbs_oid_t &vob, const tbs_oid_t &o) { return text(vob) + "/" + text(o); }

const tbs_oid_t &vob_oid_of(const world_t &w, char vob) {
    return vob == 'a' ? w.sa.vob_oid : vob == 'b' ? w.sb.vob_oid : w.ghost_vob;
}

// Objects named by the rows in one VOB ('a' or 'b'), and the two types
// (the merge type as well-known object 13).
void make_objects(world_t &w, db_handle_t *h, db_test::vob_builder &bld, char vob) {
    const storage &s = vob == 'a' ? w.sa : w.sb;
    auto record = [&](const std::string &name, tbs_dbid_t d) {
        tbs_oid_t o{};
        EXPECT_EQ(db_obj_get_oid(h, d, &o), 0);
        w.dbid[std::string(1, vob) + ":" + name] = d;
        w.oid[std::string(1, vob) + ":" + name] = o;
        w.by_oid[key(s.vob_oid, o)] = d;
    };
    tbs_dbid_t merge = bld.object(kHltypeKind, "merge"), ht = bld.object(kHltypeKind, "ht");
    // The rest in one update transaction (edit_db ends it).
    ASSERT_EQ(db_start_trans(h, 2, 1), 0);
    EXPECT_EQ(db_set_wk_obj(h, kMergeWk, merge), 0);
    if (vob == 'b') {
        w.w23_b = bld.object(kHltypeKind, "w23");
        EXPECT_EQ(db_set_wk_obj(h, 23, w.w23_b), 0);
    }
    (vob == 'a' ? w.merge_a : w.merge_b) = merge;
    (vob == 'a' ? w.ht_a : w.ht_b) = ht;
    for (const hlink_row &r : rows())
        for (const end_t *e : {&r.from, &r.to})
            if (e->vob == vob && !w.dbid.count(std::string(1, vob) + ":" + e->name))
                record(e->name, bld.object(kObjKind, e->name.c_str()));
    if (vob == 'a') record("a_fan", bld.object(kObjKind, "a_fan"));
}

tbs_oid_t end_oid(world_t &w, const end_t &e) {
    if (e.vob == 'g') {
        tbs_oid_t o{};
        o.time_low = 0x9000 + static_cast<uint32_t>(e.name.size());
        return o;
    }
    return w.oid[std::string(1, e.vob) + ":" + e.name];
}

// The hyperlinks: each an object of A with its arrows in A, and in B when
// its to end is there.
struct pending_arrow {
    tbs_dbid_t type_in_b;
    tbs_oid_t hlink, from, to_vob, to;
};

void make_world() {
    auto *w = new world_t;
    w->sa = make_storage("hlv_a");
    w->sb = make_storage("hlv_b");
    w->ghost_vob = fresh_oid();
    std::vector<pending_arrow> in_b;
    edit_db(w->sb, [&](db_handle_t *h, db_test::vob_builder &bld) { make_objects(*w, h, bld, 'b'); }, 0x5000);
    edit_db(w->sa, [&](db_handle_t *h, db_test::vob_builder &bld) {
        make_objects(*w, h, bld, 'a');
        auto link = [&](bool merge, const end_t &from, const end_t &to, bool wk23_in_b = false) {
            tbs_dbid_t type = merge ? w->merge_a : w->ht_a;
            tbs_dbid_t hl = bld.object(kHlinkKind, nullptr, type);
            tbs_oid_t hl_oid{};
            EXPECT_EQ(db_obj_get_oid(h, hl, &hl_oid), 0);
            w->by_oid[key(w->sa.vob_oid, hl_oid)] = hl;
            const tbs_oid_t from_oid = end_oid(*w, from), to_oid = end_oid(*w, to);
            const tbs_oid_t &to_vob = vob_oid_of(*w, to.vob);
            tbs_dbid_t arrow = 0;
            EXPECT_EQ(db_arrow_create(h, type, &w->sa.vob_oid, &hl_oid, &w->sa.vob_oid, &from_oid,
                                      &to_vob, &to_oid, &arrow),
                      0);
            const tbs_dbid_t type_in_b = wk23_in_b ? w->w23_b : merge ? w->merge_b : w->ht_b;
            if (to.vob == 'b') in_b.push_back({type_in_b, hl_oid, from_oid, to_vob, to_oid});
            return hl;
        };
        for (const hlink_row &r : rows())
            for (int i = 0; i < r.copies; ++i) {
                tbs_dbid_t hl = link(r.merge, r.from, r.to, r.wk23_in_b);
                if (r.from.name == "a_five") w->five_hlinks.push_back(hl);
            }
        const end_t fan{'a', "a_fan"}, turns[] = {{'b', "b_pad"}, {'a', "a_two"}, {'g', "far"}};
        for (int i = 0; i < 130; ++i) w->fan_hlinks.push_back(link(false, fan, turns[i % 3]));
        w->fan_to_b = 44, w->fan_to_a = 43, w->fan_to_ghost = 43;
        // A merge between two versions of one element.
        w->elem = bld.element(3);
        const end_t v0{'a', "v0"}, v2{'a', "v2"};
        for (int i : {0, 2}) {
            tbs_oid_t o{};
            EXPECT_EQ(db_obj_get_oid(h, w->elem.versions[static_cast<size_t>(i)], &o), 0);
            w->oid[i ? "a:v2" : "a:v0"] = o;
            w->by_oid[key(w->sa.vob_oid, o)] = w->elem.versions[static_cast<size_t>(i)];
        }
        w->ver_merge = link(true, v0, v2);
    });
    edit_db(w->sb, [&](db_handle_t *h, db_test::vob_builder &) {
        ASSERT_EQ(db_start_trans(h, 2, 1), 0);
        for (const pending_arrow &p : in_b) {
            tbs_dbid_t arrow = 0;
            EXPECT_EQ(db_arrow_create(h, p.type_in_b, &w->sa.vob_oid, &p.hlink,
                                      &w->sa.vob_oid, &p.from, &p.to_vob, &p.to, &arrow),
                      0);
        }
    }, 0x7000);
    w->a = register_storage(w->sa);
    w->b = register_storage(w->sb);
    take_error_log();
    g_world = w;
}

class HlinkVobs : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setup();
        make_world();
    }
    static void TearDownTestSuite() {
        if (g_world) {
            EXPECT_EQ(map_db_close_vob(&g_world->a), 0);
            EXPECT_EQ(map_db_close_vob(&g_world->b), 0);
            delete g_world;
            g_world = nullptr;
        }
    }
    void SetUp() override {
        ASSERT_NE(g_world, nullptr);
        ASSERT_NE(w().a, nullptr);
        ASSERT_NE(w().b, nullptr);
        // Which VOB's transaction each batch read ('A', 'B') and each run of
        // hyperlink reads ('a', 'b') ran in; both held at once at any call
        // counts as a fault.
        hook_.watch([this](const std::string &call) {
            const bool in_a = w().a->tr_on, in_b = w().b->tr_on;
            if (in_a && in_b) ++both_held_;
            const char side = in_a ? (in_b ? '?' : 'A') : in_b ? 'B' : '-';
            if (call == "db_obj_next_arrows") {
                sides_ += side;
            } else if (call == "hlink_hlinkh_get_info") {
                const char c = static_cast<char>(std::tolower(side));
                if (sides_.empty() || sides_.back() != c) sides_ += c;
            }
        });
    }
    void TearDown() override {
        EXPECT_EQ(both_held_, 0);
        expect_idle();
        take_error_log();
    }
    static world_t &w() { return *g_world; }
    static tbs_dbid_t d(const std::string &name) {
        auto it = w().dbid.find(name);
        EXPECT_NE(it, w().dbid.end()) << name;
        return it == w().dbid.end() ? 0 : it->second;
    }
    static vobinfo_t *h(char vob) { return vob == 'a' ? w().a : w().b; }
    // No cursor open and no transaction held on either VOB.
    static void expect_idle() {
        for (vobinfo_t *v : {w().a, w().b}) {
            EXPECT_EQ(v->open_cursors, 0);
            EXPECT_EQ(v->tr_on, 0);
            EXPECT_EQ(v->tr_lvl, 0);
        }
    }
    call_hook hook_;
    std::string sides_;
    int both_held_ = 0;
};

// The other ends of a_fan's 130 arrows (B, A and the unreachable VOB in
// turn) and of b_pad's arriving ones, at most 128 a call whatever max.
TEST_F(HlinkVobs, OtherEndsComeAtMost128ACallWithUnreachableOnesFlagged) {
    struct Case {
        char vob;
        const char *obj;
        char type;  // 'h' plain, 'm' merge, '0' all
        int direction, max;
        std::vector<int> batches;
    };
    const Case cases[] = {
        {'a', "a:a_fan", 'h', 1, 500, {128, 2}},
        {'a', "a:a_fan", '0', 1, 50, {50, 50, 30}},
        {'b', "b:b_pad", 'h', 0, 500, {44}},
        {'b', "b:b_pad", 'm', 0, 4, {4, 4, 3}},
        {'a', "a:a_fan", 'm', 1, 500, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.obj) + " max " + std::to_string(c.max));
        vobinfo_t *v = h(c.vob);
        tbs_dbid_t type = c.type == '0' ? 0 : c.type == 'm' ? (c.vob == 'a' ? w().merge_a : w().merge_b)
                                                            : (c.vob == 'a' ? w().ht_a : w().ht_b);
        ob_cursor_t *cursor = nullptr;
        std::vector<int> batches;
        std::map<std::string, int> seen;  // "a" / "b" / "unreachable" -> count
        do {
            std::vector<vobinfo_t *> vobhs(static_cast<size_t>(c.max), reinterpret_cast<vobinfo_t *>(8));
            std::vector<tbs_dbid_t> dbids(static_cast<size_t>(c.max), 77);
            std::vector<int> flags(static_cast<size_t>(c.max), 5);
            int n = -1;
            ASSERT_EQ(obj_next_hlink_objs(v, d(c.obj), type, c.direction, &cursor, c.max,
                                          vobhs.data(), dbids.data(), flags.data(), &n),
                      0);
            if (n > 0) batches.push_back(n);
            for (int i = 0; i < n; ++i) {
                if (flags[i] == 1) {
                    EXPECT_EQ(vobhs[i], nullptr);
                    EXPECT_EQ(dbids[i], 0u);
                    ++seen["unreachable"];
                } else {
                    ASSERT_EQ(flags[i], 0);
                    ASSERT_TRUE(vobhs[i] == w().a || vobhs[i] == w().b);
                    const char side = vobhs[i] == w().a ? 'a' : 'b';
                    ++seen[std::string(1, side)];
                    if (c.direction == 1 && side == 'a') {
                        EXPECT_EQ(dbids[i], d("a:a_two"));
                    } else if (c.direction == 1) {
                        EXPECT_EQ(dbids[i], d("b:b_pad"));
                    } else {
                        EXPECT_TRUE(dbids[i] == d("a:a_fan") || dbids[i] == d("a:a_twelve"));
                    }
                }
            }
            ASSERT_LE(batches.size(), 5u);
        } while (cursor);
        EXPECT_EQ(batches, c.batches);
        if (c.direction == 1 && !c.batches.empty()) {
            EXPECT_EQ(seen["b"], w().fan_to_b);
            EXPECT_EQ(seen["a"], w().fan_to_a);
            EXPECT_EQ(seen["unreachable"], w().fan_to_ghost);
        }
        expect_idle();
    }
}

TEST_F(HlinkVobs, OtherEndsFailureGivesCountZeroAbortsTheCallersTransaction) {
    vobinfo_t *v = w().a;
    std::vector<vobinfo_t *> vobhs(8);
    std::vector<tbs_dbid_t> dbids(8);
    std::vector<int> flags(8);
    ob_cursor_t *cursor = nullptr;
    db_handle_t *dbh = nullptr;
    ASSERT_EQ(map_db_start_trans(v, 1, 1, &dbh), 0);
    hook_.answer("hlink_hlinkhs_get_objs", 1001, 1);
    int n = -1;
    EXPECT_EQ(obj_next_hlink_objs(v, d("a:a_fan"), 0, 1, &cursor, 8, vobhs.data(), dbids.data(),
                                  flags.data(), &n),
              1001);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(v->tr_lvl, 0);
    EXPECT_EQ(v->tr_on, 0);
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(ob_cursor_close(v, &cursor), 0);

    // Null outputs and a non-positive max are refused before any read.
    hook_.reset();
    EXPECT_EQ(obj_next_hlink_objs(v, d("a:a_fan"), 0, 1, &cursor, 8, vobhs.data(), dbids.data(),
                                  nullptr, &n),
              1072);
    EXPECT_EQ(obj_next_hlink_objs_genl(v, d("a:a_fan"), 0, 0, 1, 0, 0, &cursor, 0, vobhs.data(),
                                       dbids.data(), flags.data(), &n),
              1072);
    EXPECT_EQ(hook_.count("db_obj_next_arrows"), 0);
    EXPECT_EQ(cursor, nullptr);
}

// a_five's plain hyperlinks, to t1..t5 in A, B and the unreachable VOB:
// each reachable one is found where it stands among the arrows, reading no
// arrow after it and leaving no cursor open.
TEST_F(HlinkVobs, FindHyperlinkStopsAtItsMatchWithNoCursorOpen) {
    vobinfo_t *a = w().a;
    // The order in which the arrows come.
    std::vector<tbs_dbid_t> order;
    {
        ob_cursor_t *cursor = nullptr;
        tbs_dbid_t arrows[8];
        int n = 0;
        do {
            n = 0;
            ASSERT_EQ(obj_next_hlinks(a, d("a:a_five"), w().ht_a, 1, &cursor, 8, arrows, &n), 0);
            order.insert(order.end(), arrows, arrows + n);
        } while (cursor);
    }
    ASSERT_EQ(order.size(), 5u);
    const struct {
        const char *to;
        char vob;
        size_t row;
    } targets[] = {{"t1", 'a', 0}, {"t2", 'b', 1}, {"t3", 'a', 2}, {"t5", 'b', 4}};
    for (const auto &t : targets) {
        SCOPED_TRACE(t.to);
        const tbs_dbid_t want = w().five_hlinks[t.row];
        // The arrow of A's own hyperlink is the hyperlink itself.
        const auto pos = static_cast<int>(std::find(order.begin(), order.end(), want) - order.begin());
        ASSERT_LT(pos, 5);
        hook_.reset();
        vobinfo_t *hv = nullptr;
        tbs_dbid_t hl = 0;
        EXPECT_EQ(obj_find_hlink(a, d("a:a_five"), h(t.vob), d(std::string(1, t.vob) + ":" + t.to),
                                 w().ht_a, &hv, &hl),
                  0);
        EXPECT_EQ(hv, a);
        EXPECT_EQ(hl, want);
        EXPECT_EQ(hook_.count("db_obj_next_arrows"), pos + 1);
        EXPECT_EQ(hook_.count("hlink_hlinkh_get_info"), pos + 1);
        expect_idle();
    }

    // None to b_two from a_five; a_one's plain one to b_two is not a merge.
    struct Miss {
        const char *from, *to;
        tbs_dbid_t type;
        tbs_status_t st;
    };
    const Miss misses[] = {{"a:a_five", "b:b_two", w().ht_a, 1002},
                           {"a:a_one", "b:b_two", w().merge_a, 1002},
                           {"a:a_one", "b:b_two", d("a:a_one"), 1072},
                           {"a:a_one", "b:b_two", 0, 1072}};
    for (const Miss &m : misses) {
        SCOPED_TRACE(std::string(m.from) + " " + m.to + " " + std::to_string(m.type));
        vobinfo_t *hv = reinterpret_cast<vobinfo_t *>(8);
        tbs_dbid_t hl = 9;
        EXPECT_EQ(obj_find_hlink(a, d(m.from), w().b, d(m.to), m.type, &hv, &hl), m.st);
        if (m.st == 1002) {
            EXPECT_EQ(hv, nullptr);
            EXPECT_EQ(hl, 0u);
        }
        expect_idle();
    }
    vobinfo_t *hv = nullptr;
    tbs_dbid_t hl = 0;
    EXPECT_EQ(obj_find_hlink(a, d("a:a_one"), w().b, d("b:b_two"), w().ht_a, &hv, &hl), 0);
    EXPECT_EQ(hv, a);

    // A failure at the second arrow closes the cursor and aborts the
    // transaction (the first one's record names nothing).
    int reads = 0;
    hook_.replace("hlink_hlinkh_get_info", [&] { return ++reads == 2 ? 1001 : 0; });
    EXPECT_EQ(obj_find_hlink(a, d("a:a_five"), w().b, d("b:t5"), w().ht_a, &hv, &hl), 1001);
    EXPECT_EQ(reads, 2);
    expect_idle();
}

// Which side the well-known search reads: 'B' and 'A' a batch of arrows,
// 'b' and 'a' the hyperlinks of a batch, each in that VOB's transaction
// alone.
TEST_F(HlinkVobs, WellKnownSearchReadsTheSmallerSideOneVobAtATime) {
    struct Case {
        const char *from, *to;
        vob_wkobj_t wk;
        bool found;
        const char *sides;
        char to_vob = 'b';
    };
    const Case cases[] = {
        // b_two has 2 arriving merges: only B's side is read.
        {"a_two", "b_two", 13, true, "Bb"},
        {"a_one", "b_two", 13, false, "Bb"},
        // b_20 has 20, a_one 1 leaving: A's side first, B read only once.
        {"a_one", "b_20", 13, true, "BAa"},
        {"a_x", "b_20", 13, false, "BAa"},
        // b_five has 5, a_twelve's first batch 10: back to B's first batch.
        {"a_twelve", "b_five", 13, true, "BAb"},
        // b_20's first batch of 10 is not smaller than a_many's (of 23).
        {"a_many", "b_20", 13, true, "BAa"},
        // No type of number 24 in B: nothing to read.
        {"a_two", "b_two", 24, false, ""},
        // Number 23 is a type in B only: B's side alone answers.
        {"a_w", "b_w", 23, true, "Bb"},
        // Both ends in A: one transaction throughout, the same roads.
        {"a_s1", "a_hub", 13, true, "AAa", 'a'},
        {"a_s4", "a_hub", 13, true, "AAa", 'a'},
        {"a_two", "a_hub", 13, false, "AAa", 'a'},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to + " wk " + std::to_string(c.wk));
        hook_.reset();
        sides_.clear();
        vobinfo_t *hv = reinterpret_cast<vobinfo_t *>(8);
        tbs_dbid_t hl = 9;
        const std::string to = std::string(1, c.to_vob) + ":" + c.to;
        EXPECT_EQ(obj_find_wk_hlink(w().a, d(std::string("a:") + c.from), h(c.to_vob), d(to), c.wk,
                                    &hv, &hl),
                  c.found ? 0 : 1002);
        EXPECT_EQ(sides_, c.sides);
        if (c.found) {
            EXPECT_EQ(hv, w().a);
            vob_mtype_t m = 0;
            ASSERT_EQ(map_obj_get_mtype(w().a, hl, &m), 0);
            EXPECT_EQ(m, kHlinkKind);
            // It joins the two objects (its arrow in A is the hyperlink).
            vob_hlink_info_t info{};
            ASSERT_EQ(hlink_hlinkh_get_info(w().a, hl, STG_AREA_HEAP, 0, &info), 0);
            EXPECT_TRUE(info.from_vobh == w().a && info.from == d(std::string("a:") + c.from));
            EXPECT_TRUE(info.to_vobh == h(c.to_vob) && info.to == d(to));
            hlink_free_hlink_info(&info);
        } else {
            EXPECT_EQ(hv, nullptr);
            EXPECT_EQ(hl, 0u);
        }
        expect_idle();
    }
}

// Every number that is not a hyperlink type is refused before either VOB
// is touched; every hyperlink type number is searched.
TEST_F(HlinkVobs, WellKnownSearchRefusesOtherNumbersTouchingNoVob) {
    const int refused[] = {1, 0, 12, 14, 21, 22, 33, 34, 37, 65, 70, 75, 77, 86, 87, 88};
    int all = 0;
    hook_.watch([&](const std::string &) { ++all; });
    for (int n : refused) {
        SCOPED_TRACE(n);
        vobinfo_t *hv = nullptr;
        tbs_dbid_t hl = 0;
        all = 0;
        EXPECT_EQ(obj_find_wk_hlink(w().a, d("a:a_two"), w().b, d("b:b_two"),
                                    static_cast<vob_wkobj_t>(n), &hv, &hl),
                  1072);
        EXPECT_EQ(all, 0);
        EXPECT_EQ(w().a->tr_on + w().b->tr_on, 0);
        take_error_log();
    }
    const int searched[] = {13, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 35, 36, 66, 67, 68, 69, 76};
    for (int n : searched) {
        SCOPED_TRACE(n);
        vobinfo_t *hv = nullptr;
        tbs_dbid_t hl = 0;
        EXPECT_EQ(obj_find_wk_hlink(w().a, d("a:a_two"), w().b, d("b:b_two"),
                                    static_cast<vob_wkobj_t>(n), &hv, &hl),
                  n == 13 ? 0 : 1002);
    }
}

// A failure at the first hyperlink read, on each road of the search,
// closes both cursors and leaves no transaction on either VOB.
TEST_F(HlinkVobs, WellKnownSearchFailureClosesBothCursors) {
    const char *roads[][2] = {{"a_two", "b_two"}, {"a_one", "b_20"}, {"a_twelve", "b_five"}};
    for (const auto &r : roads) {
        SCOPED_TRACE(std::string(r[0]) + " -> " + r[1]);
        hook_.answer("hlink_hlinkh_get_info", 1001, 1);
        vobinfo_t *hv = nullptr;
        tbs_dbid_t hl = 0;
        EXPECT_EQ(obj_find_wk_hlink(w().a, d(std::string("a:") + r[0]), w().b,
                                    d(std::string("b:") + r[1]), kMergeWk, &hv, &hl),
                  1001);
        expect_idle();
        hook_.clear("hlink_hlinkh_get_info");
    }
}

TEST_F(HlinkVobs, MergeOfTwoVersionsIsTheWellKnownMergeHyperlink) {
    const auto &v = w().elem.versions;
    struct Case {
        size_t from, to;
        tbs_status_t st;
    };
    const Case cases[] = {{0, 2, 0}, {2, 0, 1002}, {1, 2, 1002}, {0, 1, 1002}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
        tbs_dbid_t hl = 9;
        EXPECT_EQ(ver_find_merge(w().a, v[c.from], v[c.to], &hl), c.st);
        EXPECT_EQ(hl, c.st ? 0u : w().ver_merge);
        expect_idle();
    }
    EXPECT_EQ(ver_find_merge(w().a, v[0], v[2], nullptr), 1072);
}

}  // namespace

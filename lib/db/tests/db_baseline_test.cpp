// Baselines, components and timelines (schema 80): owners and their sets,
// lists stored as unshared strings (empty lists, one use dropped per
// replacement, the stored last word of a baseline entry), damaged lists
// refused, deletes, the stream's child-baseline test, and every schema-54
// call refused.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "lib/db/cm/db__baseline.h"
#include "lib/db/cm/db__component.h"
#include "lib/db/core/db__hlink.h"
#include "lib/db/cm/db__stream.h"
#include "lib/db/core/db__str.h"
#include "lib/db/cm/db__timeline.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_set.h"
#include "lib/ks/stg.h"
#include "lib/db/tests/support/db_tree_support.h"

namespace {

using db_test::msg;
using ids = std::vector<tbs_dbid_t>;
// These values are the mtypes passed to make and to the listing calls. The schema 54 table at the
// end of the file writes 35, 40 and 41 out as literals.
constexpr vob_mtype_t kComponent = 35, kStream = 39, kTimeline = 40, kBaseline = 41;

// Helpers for the schema 80 tests. Some go through the db__tqx calls, while member, field and
// put_field work on the stored records directly, so a test can check or change what the calls
// themselves do not show.
class Baseline : public TreeTest {
protected:
    // Gives baseline b an owner and two texts, and returns the result of run: 0 on success, 1 when
    // refused. The mtype slot is passed as 0, so the kind of owner has to come from the dbid. The
    // texts are copied into local strings because the struct takes writable char pointers. The
    // failed flag is cleared afterwards so that a refused call does not spoil the next one.
    int set_owner(tbs_dbid_t b, tbs_dbid_t owner, const char *t1 = "one", const char *t2 = "two") {
        std::string a = t1, c = t2;
        vob_tqx_baseline_info_t in{owner, 0, a.data(), c.data()};
        int r = run([&] { db__tqx_baseline_set_info_80(h(), b, &in); });
        h()->trans_failed = 0;
        return r;
    }
    // Owner and owner mtype, or {0, 0} when get info fails.
    std::pair<tbs_dbid_t, vob_mtype_t> owner(tbs_dbid_t b) {
        vob_tqx_baseline_info_t i{};
        if (run([&] { db__tqx_baseline_get_info_80(h(), b, &i); }) != 0) return {0, 0};
        db__tqx_baseline_free_info_80(&i);
        // The two values are read from the local struct after the free call has released what the
        // get handed out.
        return {i.dbid, i.mtype};
    }
    // The key lookup makes the record current and the set test then applies to that current
    // record, so the order matters. Status 0 from d_test_connected means the record is a member of
    // the set.
    bool member(int32_t key, tbs_dbid_t d, int32_t set) {
        EXPECT_EQ(d_lookup_key(key, &d, task(), -1), 0);
        return d_test_connected(set, task(), -1) == 0;
    }
    // Reads a string id straight from the record. The result is 0 when the record holds no string.
    // EXPECT is used because gtest's ASSERT macros cannot return from a function that yields a
    // value.
    db__str_id_t field(int32_t key, tbs_dbid_t d, int32_t f) {
        db__str_id_t id = 0;
        EXPECT_EQ(d_lookup_key(key, &d, task(), -1), 0);
        EXPECT_EQ(d_read_field(f, &id, task(), -1), 0);
        return id;
    }
    // Writes a string id into a record without going through the setters, which take whole entries
    // and so could not store a list of odd length. A failed ASSERT here leaves only this helper,
    // not the test that called it.
    void put_field(int32_t key, tbs_dbid_t d, int32_t f, db__str_id_t id) {
        ASSERT_EQ(d_lookup_key(key, &d, task(), -1), 0);
        ASSERT_EQ(d_write_field(f, &id, task(), -1), 0);
    }
    int32_t uses(db__str_id_t id) { return str_.record<S80>(id).use_count; }
    static void expect_same(const std::vector<vob_timeline_t> &got, const std::vector<vob_timeline_t> &want) {
        // The sizes must match before the loop, because the loop indexes both vectors by the
        // length of got.
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].time, want[i].time) << i;
            EXPECT_EQ(got[i].kind, want[i].kind) << i;
            EXPECT_EQ(got[i].dbid, want[i].dbid) << i;
        }
    }
    // Copies the stored list into a vector and frees the array. If the call fails, n is still -1
    // and e still null, so the max makes an empty range instead of a negative one.
    std::vector<vob_timeline_t> timeline(tbs_dbid_t t) {
        vob_timeline_t *e = nullptr;
        int32_t n = -1;
        EXPECT_EQ(run([&] { db__tqx_timeline_get_baseline_80(h(), t, &n, &e); }), 0);
        std::vector<vob_timeline_t> out(e, e + std::max(n, 0));
        db__tqx_timeline_free_baseline_80(e);
        return out;
    }
};

// A baseline can sit in one timeline set and one component set at the same time. The test joins b1
// and b2 in opposite orders to show that the reported owner depends on the kind, not on which came
// first.
TEST_F(Baseline, OwnersJoinTheirSetsAndATimelineWins) {
    tbs_dbid_t c = make(kComponent, "c", 1), c2 = make(kComponent, "c2", 2);
    tbs_dbid_t t = make(kTimeline, "t", 3), t2 = make(kTimeline, "t2", 4);
    tbs_dbid_t b1 = make(kBaseline, "b1", 5), b2 = make(kBaseline, "b2", 6);
    ASSERT_EQ(set_owner(b1, t), 0);
    EXPECT_TRUE(member(S80::TQX_BASELINE_F::dbid, b1, S80::SET_TIMELINE_BASELINES));
    EXPECT_FALSE(member(S80::TQX_BASELINE_F::dbid, b1, S80::SET_COMPONENT_BASELINES));
    EXPECT_EQ(owner(b1), std::make_pair(t, kTimeline));
    ASSERT_EQ(set_owner(b2, c), 0);
    EXPECT_TRUE(member(S80::TQX_BASELINE_F::dbid, b2, S80::SET_COMPONENT_BASELINES));
    EXPECT_EQ(owner(b2), std::make_pair(c, kComponent));
    // A later owner of the same kind leaves the baseline where it was.
    ASSERT_EQ(set_owner(b1, t2), 0);
    // The call still returns 0 here: a second owner of the same kind is passed over without an
    // error.
    ASSERT_EQ(set_owner(b2, c2), 0);
    EXPECT_EQ(owner(b1), std::make_pair(t, kTimeline));
    EXPECT_EQ(owner(b2), std::make_pair(c, kComponent));
    // One of the other kind adds the second membership; the timeline is reported.
    ASSERT_EQ(set_owner(b2, t2), 0);
    EXPECT_TRUE(member(S80::TQX_BASELINE_F::dbid, b2, S80::SET_COMPONENT_BASELINES));
    EXPECT_EQ(owner(b2), std::make_pair(t2, kTimeline));
    // The reverse order of b2: b1 had its timeline first and now gains component c. The timeline t
    // is still the one reported, and c stays hidden until t is deleted.
    ASSERT_EQ(set_owner(b1, c), 0);
    EXPECT_EQ(owner(b1), std::make_pair(t, kTimeline));
    // Owner 0 only replaces the texts; an owner of neither kind is a missing dbid.
    ASSERT_EQ(set_owner(b1, 0, "new", ""), 0);
    // The info is read directly because owner() throws the texts away.
    vob_tqx_baseline_info_t i{};
    ASSERT_EQ(run([&] { db__tqx_baseline_get_info_80(h(), b1, &i); }), 0);
    EXPECT_STREQ(i.str1, "new");
    EXPECT_STREQ(i.str2, "");
    db__tqx_baseline_free_info_80(&i);
    // 0x1234 is not the dbid of any component or timeline made here, so the call is refused with
    // 1.
    EXPECT_EQ(set_owner(b1, 0x1234), 1);
    // A baseline of no owner has no info to give.
    tbs_dbid_t b3 = make(kBaseline, "b3", 7);
    EXPECT_EQ(owner(b3), std::make_pair(tbs_dbid_t(0), vob_mtype_t(0)));
    // Deleting an owner disconnects its baselines, which stay.
    ASSERT_EQ(run([&] { db__tqx_timeline_delete_obj_80(h(), t); }), 0);
    // With t gone, the membership in c made earlier shows through. Once c is deleted too, b1 has
    // no owner left and get info fails again.
    EXPECT_EQ(owner(b1), std::make_pair(c, kComponent));
    ASSERT_EQ(run([&] { db__tqx_component_delete_obj_80(h(), c); }), 0);
    EXPECT_EQ(owner(b1), std::make_pair(tbs_dbid_t(0), vob_mtype_t(0)));
    // A null cursor starts the listing. The buffer holds 4 and there are 3 baselines, so one call
    // returns them all and leaves the cursor null. The mtype passed is 0, which this listing
    // accepts.
    db__cursor_t *cur = nullptr;
    tbs_dbid_t got[4];
    int32_t n = 0;
    ASSERT_EQ(run([&] { db__tqx_baseline_next_objs_80(h(), 0, &cur, 4, got, &n); }), 0);
    EXPECT_EQ(ids(got, got + n), (ids{b1, b2, b3}));
    EXPECT_EQ(cur, nullptr);
}

TEST_F(Baseline, ListsAreUnsharedStringsReplacedWhole) {
    tbs_dbid_t c = make(kComponent, "c", 1), t = make(kTimeline, "t", 2), b = make(kBaseline, "b", 3);
    tbs_dbid_t t2 = make(kTimeline, "t2", 4);
    // The local hides the method of the same name, even in its own initializer, hence this->. The
    // count is taken before any list is stored and compared again after the deletes at the end.
    const int strings = this->strings();
    // Empty lists store no string and read count 0 with no array.
    vob_timeline_t *e = reinterpret_cast<vob_timeline_t *>(1);
    // Both outputs start at values an empty list cannot give, so the 0 and the null below prove
    // that the call wrote them.
    int32_t n = -1;
    ASSERT_EQ(run([&] { db__tqx_timeline_set_baseline_80(h(), t, 0, nullptr); }), 0);
    ASSERT_EQ(run([&] { db__tqx_timeline_get_baseline_80(h(), t, &n, &e); }), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(field(S80::TQX_TIMELINE_F::dbid, t, S80::TQX_TIMELINE_F::list), 0u);

    // Entries come back as given; equal lists still get strings of their own.
    std::vector<vob_timeline_t> entries = {{-5, 1, 0x10}, {1700000000, 2, 0x11}, {7, 3, b}};
    // The entries include a negative time and all three kinds used in these tests, so a lost sign
    // or swapped field would show.
    ASSERT_EQ(run([&] { db__tqx_timeline_set_baseline_80(h(), t, 3, entries.data()); }), 0);
    std::vector<vob_timeline_t> back = timeline(t);
    expect_same(back, entries);
    ASSERT_EQ(run([&] { db__tqx_timeline_set_baseline_80(h(), t2, 3, entries.data()); }), 0);
    db__str_id_t first = field(S80::TQX_TIMELINE_F::dbid, t, S80::TQX_TIMELINE_F::list);
    EXPECT_NE(first, field(S80::TQX_TIMELINE_F::dbid, t2, S80::TQX_TIMELINE_F::list));

    // A new list drops exactly one use of the old string.
    str_.set_use_count<S80>(first, 3);
    ASSERT_EQ(run([&] { db__tqx_timeline_set_baseline_80(h(), t, 1, entries.data()); }), 0);
    EXPECT_EQ(uses(first), 2);
    // The timeline no longer refers to this string. Setting its count to 1 lets a single delete
    // remove it; otherwise it would remain and upset the string total at the end.
    str_.set_use_count<S80>(first, 1);
    ASSERT_EQ(run([&] { db__str_delete_str_80(h(), first); }), 0);

    // A component's entries keep value and dbid; the last word reads 0.
    std::vector<vob_baseline_t> bl(2);
    std::memset(bl.data(), 0xee, sizeof(vob_baseline_t) * 2);  // padding the caller left dirty
    // Only time and dbid are set, so the remaining bytes of each entry keep 0xee. The stored
    // string is read raw below to show that these bytes did not reach it.
    bl[0].time = 11;
    bl[0].dbid = b;
    bl[1].time = -1;
    bl[1].dbid = 0x77;
    ASSERT_EQ(run([&] { db__tqx_component_set_baseline_80(h(), c, 2, bl.data()); }), 0);
    db__str_id_t cl = field(S80::TQX_COMPONENT_F::dbid, c, S80::TQX_COMPONENT_F::list);
    char *bytes = nullptr;
    int32_t len = 0;
    ASSERT_EQ(run([&] { db__str_get_str_80(h(), cl, &bytes, &len); }), 0);
    // Two entries of 16 bytes each make 32.
    ASSERT_EQ(len, 32);
    for (int i = 0; i < 2; ++i) {
        uint32_t last = 1;
        // The last word is at offset 12 of each entry: bytes 12 to 15 for the first and 28 to 31
        // for the second. Using memcpy avoids assuming that the char buffer is aligned for a
        // uint32_t.
        std::memcpy(&last, bytes + 16 * i + 12, 4);
        EXPECT_EQ(last, 0u);
    }
    db__str_free_str_80(&bytes);
    vob_baseline_t *got = nullptr;
    ASSERT_EQ(run([&] { db__tqx_component_get_baseline_80(h(), c, &n, &got); }), 0);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(got[0].time, 11);
    EXPECT_EQ(got[0].dbid, b);
    EXPECT_EQ(got[1].time, -1);
    EXPECT_EQ(got[1].dbid, 0x77u);
    db__tqx_component_free_baseline_80(got);

    // A baseline's change set: 8-byte entries, replaced whole.
    std::vector<vob_checkpoint_cset_list_t> cs = {{0x21, 1}, {0x22, 0xffffffff}};
    vob_checkpoint_cset_list_t *cg = nullptr;
    ASSERT_EQ(run([&] { db__tqx_baseline_set_changeset_80(h(), b, 2, cs.data()); }), 0);
    ASSERT_EQ(run([&] { db__tqx_baseline_get_changeset_80(h(), b, &n, &cg); }), 0);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(cg[1].dbid, 0x22u);
    EXPECT_EQ(cg[1].word, 0xffffffffu);
    db__tqx_baseline_free_changeset_80(cg);
    ASSERT_EQ(run([&] { db__tqx_baseline_set_changeset_80(h(), b, 0, nullptr); }), 0);
    // n is still 2 and cg still holds the old address from the earlier read, so 0 and null can
    // only come from this call.
    ASSERT_EQ(run([&] { db__tqx_baseline_get_changeset_80(h(), b, &n, &cg); }), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(cg, nullptr);

    // Deletes take the records and every string they held.
    ASSERT_EQ(set_owner(b, c), 0);
    ASSERT_EQ(run([&] {
        db__tqx_baseline_delete_obj_80(h(), b);
        db__tqx_timeline_delete_obj_80(h(), t);
        db__tqx_timeline_delete_obj_80(h(), t2);
        db__tqx_component_delete_obj_80(h(), c);
    }), 0);
    EXPECT_EQ(this->strings(), strings);
    // Counts cannot be negative, so a sum of 0 means each of the three is 0.
    EXPECT_EQ(count(S80::TQX_BASELINE) + count(S80::TQX_TIMELINE) + count(S80::TQX_COMPONENT), 0);
}

TEST_F(Baseline, DamagedListsAndBadCountsAreRefused) {
    tbs_dbid_t c = make(kComponent, "c", 1), t = make(kTimeline, "t", 2), b = make(kBaseline, "b", 3);
    // Stored lists whose length is no whole number of entries.
    struct row {
        // Here key and d find the record, f is the list field to overwrite, len is the byte length
        // of the bad string and read is the getter that must refuse it.
        int32_t key, f;
        tbs_dbid_t d;
        int32_t len;
        std::function<void()> read;
    };
    vob_timeline_t *e = nullptr;
    vob_baseline_t *bl = nullptr;
    vob_checkpoint_cset_list_t *cs = nullptr;
    int32_t n = 0;
    // A length of 8 is half of a 16-byte component entry, 12 is one and a half 8-byte change set
    // entries, and 17 is a multiple of no size except 1 and 17.
    const std::vector<row> rows = {
        {S80::TQX_TIMELINE_F::dbid, S80::TQX_TIMELINE_F::list, t, 17,
         [&] { db__tqx_timeline_get_baseline_80(h(), t, &n, &e); }},
        {S80::TQX_COMPONENT_F::dbid, S80::TQX_COMPONENT_F::list, c, 8,
         [&] { db__tqx_component_get_baseline_80(h(), c, &n, &bl); }},
        {S80::TQX_BASELINE_F::dbid, S80::TQX_BASELINE_F::cset, b, 12,
         [&] { db__tqx_baseline_get_changeset_80(h(), b, &n, &cs); }},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.len);
        std::string bytes(size_t(r.len), 'x');
        db__str_id_t id = 0;
        ASSERT_EQ(run([&] { id = db__str_store_unshared_str_80(h(), bytes.data(), r.len); }), 0);
        put_field(r.key, r.d, r.f, id);
        std::string err;
        h()->trans_failed = 0;
        EXPECT_EQ(run(r.read, &err), 1);
        // Only the start of the path is matched, because the rest differs with the module that
        // reports the error.
        EXPECT_NE(err.find("Internal error in \"lib/db/db__"), std::string::npos) << err;
    }
    // The refused timeline read handed out no array.
    EXPECT_EQ(e, nullptr);
    // Negative counts.
    h()->trans_failed = 0;
    EXPECT_EQ(run([&] { db__tqx_timeline_set_baseline_80(h(), t, -1, nullptr); }), 1);
    h()->trans_failed = 0;
    EXPECT_EQ(run([&] { db__tqx_baseline_set_changeset_80(h(), b, -2, nullptr); }), 1);
    h()->trans_failed = 0;
    // The listings of components and timelines need their mtypes.
    db__cursor_t *cur = nullptr;
    tbs_dbid_t got[2];
    // Each listing is given the other one's mtype and must refuse it. The cursor has to stay null,
    // since it is used for both calls.
    EXPECT_EQ(run([&] { db__tqx_component_next_objs_80(h(), kTimeline, &cur, 2, got, &n); }), 1);
    h()->trans_failed = 0;
    EXPECT_EQ(run([&] { db__tqx_timeline_next_objs_80(h(), kComponent, &cur, 2, got, &n); }), 1);
    h()->trans_failed = 0;
    EXPECT_EQ(cur, nullptr);
    // The lambda ignores the second argument that list supplies and passes kTimeline in its place.
    // It also shows that listing works again after the refusals.
    EXPECT_EQ(list([&](db_handle_t *hh, tbs_dbid_t, db__cursor_t **cc, int32_t m, tbs_dbid_t *o,
                       int32_t *k) { return db__tqx_timeline_next_objs_80(hh, kTimeline, cc, m, o, k); },
                   0, 1),
              (ids{t}));
}

// A timeline keeps the first stream it is given, and the child-baseline test of a stream looks at
// the lists of its timelines.
TEST_F(Baseline, TimelinesKeepTheirFirstStreamAndShowItsBaselines) {
    tbs_dbid_t s = make(kStream, "s", 1), s2 = make(kStream, "s2", 2);
    tbs_dbid_t t = make(kTimeline, "t", 3);
    vob_tqx_timeline_info_t in{s};
    vob_tqx_timeline_info_t out{};
    // Without a stream get info fails as the engine reports it.
    EXPECT_EQ(run([&] { db__tqx_timeline_get_info_80(h(), t, &out); }), 1);
    h()->trans_failed = 0;
    ASSERT_EQ(run([&] { db__tqx_timeline_set_info_80(h(), t, &in); }), 0);
    in.owner = s2;
    // Setting a second stream succeeds but changes nothing: the owner read back is still s.
    ASSERT_EQ(run([&] { db__tqx_timeline_set_info_80(h(), t, &in); }), 0);
    ASSERT_EQ(run([&] { db__tqx_timeline_get_info_80(h(), t, &out); }), 0);
    EXPECT_EQ(out.owner, s);
    // The stream has child baselines exactly when a list holds a kind-3 entry.
    int32_t yes = -1;
    std::vector<vob_timeline_t> arrows = {{1, 1, 0x50}, {2, 2, 0x51}};
    ASSERT_EQ(run([&] { db__tqx_timeline_set_baseline_80(h(), t, 2, arrows.data()); }), 0);
    ASSERT_EQ(run([&] { db__tqx_stream_has_child_baselines_80(h(), s, &yes); }), 0);
    EXPECT_EQ(yes, 0);
    // The list with kinds 1 and 2 answered 0. Adding an entry of kind 3 turns the answer to 1.
    arrows.push_back({3, 3, 0x52});
    ASSERT_EQ(run([&] { db__tqx_timeline_set_baseline_80(h(), t, 3, arrows.data()); }), 0);
    ASSERT_EQ(run([&] { db__tqx_stream_has_child_baselines_80(h(), s, &yes); }), 0);
    EXPECT_EQ(yes, 1);
    // The timeline never moved to s2, so its kind 3 entry does not count there.
    ASSERT_EQ(run([&] { db__tqx_stream_has_child_baselines_80(h(), s2, &yes); }), 0);
    EXPECT_EQ(yes, 0);
}

// Stores one entry of each kind with dbids of real objects, then follows the two arrow entries
// back to the hyperlinks they name.
TEST_F(Baseline, TimelineEntriesNameArrowsAndBaselines) {
    tbs_dbid_t vob = make(1, "vob", 1);
    tbs_oid_t vob_oid = oid(1);
    (void)vob;
    tbs_dbid_t type = make(16, "Merge", 2), t = make(kTimeline, "t", 3), b = make(kBaseline, "b", 4);
    // This opens a run of its own, so it is called while the arrow structs are being filled,
    // before the run that creates the arrow.
    auto oid_of = [&](tbs_dbid_t d) {
        tbs_oid_t o{};
        EXPECT_EQ(run([&] { db__obj_dbid_to_oid_80(h(), d, &o); }), 0);
        return o;
    };
    // A local hyperlink from the baseline to the timeline, and one that
    // arrives at the baseline from another VOB (a hash dbid).
    tbs_dbid_t hl = make(10, nullptr, 5, nullptr, type), local = 0, arriving = 0;
    // After the type come three pairs of VOB oid and object oid: the hyperlink itself, the end it
    // leaves and the end it reaches.
    db_arrow_info_t in{type, vob_oid, oid_of(hl), vob_oid, oid_of(b), vob_oid, oid_of(t)};
    ASSERT_EQ(run([&] { local = db__hlink_create_arrow_80(h(), &in); }), 0);
    tbs_oid_t x{}, far{}, other{};
    // Three distinct oids stand for things outside this database: x is the other VOB, far the
    // object the link leaves and other the hyperlink.
    x.time_low = 0x501;
    far.time_low = 0x502;
    other.time_low = 0x503;
    db_arrow_info_t in2{type, x, other, x, far, vob_oid, oid_of(b)};
    ASSERT_EQ(run([&] { arriving = db__hlink_create_arrow_80(h(), &in2); }), 0);
    // The mask keeps the top three bits, which must be 010 for a hash dbid. For example,
    // 0x40000123 masked gives 0x40000000.
    ASSERT_EQ(arriving & 0xe0000000u, 0x40000000u);
    std::vector<vob_timeline_t> entries = {{100, 1, local}, {200, 2, arriving}, {300, 3, b}};
    ASSERT_EQ(run([&] { db__tqx_timeline_set_baseline_80(h(), t, 3, entries.data()); }), 0);
    std::vector<vob_timeline_t> back = timeline(t);
    expect_same(back, entries);
    // The arrows the entries name are the ones stored.
    for (size_t i = 0; i < 2; ++i) {
        db_arrow_info_t got{};
        ASSERT_EQ(run([&] { db__hlink_get_arrow_80(h(), back[i].dbid, &got); }), 0);
        EXPECT_EQ(got.hlink_type, type);
    }
}

// Runs on a schema 54 database, where these calls exist but must fail.
class Baseline54 : public ObjTest<S54> {};

TEST_F(Baseline54, EveryCallButTheFreesIsRefused) {
    std::string client = "old_client";
    // The handle keeps a pointer into the local string, so the test sets it back to null before
    // the string goes out of scope.
    h()->client = client.data();
    db__cursor_t *c = nullptr;
    tbs_dbid_t buf[1];
    int32_t n = 0;
    vob_tqx_baseline_info_t bi{};
    vob_tqx_timeline_info_t ti{};
    vob_checkpoint_cset_list_t *cs = nullptr;
    vob_baseline_t *bl = nullptr;
    vob_timeline_t *tl = nullptr;
    struct row {
        // The module name expected in the error text, which tells which source reported the
        // refusal.
        const char *module;
        std::function<void()> call;
    };
    const std::vector<row> calls = {
        {"baseline", [&] { db__tqx_baseline_create_obj_54(h(), 5); }},
        {"baseline", [&] { db__tqx_baseline_set_info_54(h(), 5, &bi); }},
        {"baseline", [&] { db__tqx_baseline_get_info_54(h(), 5, &bi); }},
        {"baseline", [&] { db__tqx_baseline_set_changeset_54(h(), 5, 0, cs); }},
        {"baseline", [&] { db__tqx_baseline_get_changeset_54(h(), 5, &n, &cs); }},
        {"baseline", [&] { db__tqx_baseline_delete_obj_54(h(), 5); }},
        {"baseline", [&] { db__tqx_baseline_next_objs_54(h(), 41, &c, 1, buf, &n); }},
        {"component", [&] { db__tqx_component_create_obj_54(h(), 5); }},
        {"component", [&] { db__tqx_component_delete_obj_54(h(), 5); }},
        {"component", [&] { db__tqx_component_next_objs_54(h(), 35, &c, 1, buf, &n); }},
        {"component", [&] { db__tqx_component_set_baseline_54(h(), 5, 0, bl); }},
        {"component", [&] { db__tqx_component_get_baseline_54(h(), 5, &n, &bl); }},
        {"timeline", [&] { db__tqx_timeline_create_obj_54(h(), 5); }},
        {"timeline", [&] { db__tqx_timeline_set_info_54(h(), 5, &ti); }},
        {"timeline", [&] { db__tqx_timeline_get_info_54(h(), 5, &ti); }},
        {"timeline", [&] { db__tqx_timeline_delete_obj_54(h(), 5); }},
        {"timeline", [&] { db__tqx_timeline_next_objs_54(h(), 40, &c, 1, buf, &n); }},
        {"timeline", [&] { db__tqx_timeline_set_baseline_54(h(), 5, 0, tl); }},
        {"timeline", [&] { db__tqx_timeline_get_baseline_54(h(), 5, &n, &tl); }},
    };
    for (const row &r : calls) {
        std::string err;
        // The previous row failed by design, so the flag is cleared before each call.
        h()->trans_failed = 0;
        EXPECT_EQ(run(r.call, &err), 1);
        EXPECT_NE(err.find(msg(DB_MSG_WRONG_SCHEMA, "old_client", h()->directory)), std::string::npos) << err;
        // The closing quote is part of the match, so the path must end right after the module
        // name.
        EXPECT_NE(err.find(std::string("Internal error in \"lib/db/db__") + r.module + "\""),
                  std::string::npos)
            << err;
    }
    h()->trans_failed = 0;
    // The free functions take memory from stg_malloc. Only str1 is filled; str2 is still null from
    // the initializer, so this also covers a null text. The free must set str1 back to null.
    bi.str1 = static_cast<char *>(stg_malloc(4));
    db__tqx_baseline_free_info_54(&bi);
    EXPECT_EQ(bi.str1, nullptr);
    db__tqx_baseline_free_changeset_54(static_cast<vob_checkpoint_cset_list_t *>(stg_malloc(8)));
    db__tqx_component_free_baseline_54(static_cast<vob_baseline_t *>(stg_malloc(16)));
    db__tqx_timeline_free_baseline_54(static_cast<vob_timeline_t *>(stg_malloc(16)));
    h()->client = nullptr;
}

}  // namespace

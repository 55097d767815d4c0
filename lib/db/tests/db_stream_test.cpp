// Streams (schema 80): parents and their sets, the one-level and post-order
// listings in batches of every size, templates, legacy ids, the refused
// cycles, and every schema-54 call refused.  Activities, timelines and
// projects are planted as records until their modules land.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "lib/db/cm/db__stream.h"
#include "lib/db/core/db__view.h"
#include "lib/db/core/db__str.h"
#include "lib/db/engine/dbe_set.h"
#include "lib/db/engine/dbe_status.h"
#include "lib/ks/stg.h"
#include "lib/db/tests/support/db_tree_support.h"

namespace {

using db_test::msg;
using ids = std::vector<tbs_dbid_t>;

// Records whose modules have no calls yet are stored directly with the d_ functions, while streams
// are made and changed through the calls under test. Direct access also lets a test build states
// that set info would refuse, such as a cycle.
class Stream : public TreeTest {
protected:
    tbs_dbid_t stream(const char *name, uint32_t serial) { return make(39, name, serial); }
    // A record of type rec with dbid d (a planted project, activity or timeline).
    template <class R>
    tbs_dbid_t plant(int32_t rec, R r) {
        // An EXPECT rather than an ASSERT, because a fatal gtest assertion needs a function
        // returning void and this one returns the dbid.
        EXPECT_EQ(d_create_record(rec, &r, task(), -1), 0);
        return r.dbid;
    }
    tbs_dbid_t project(tbs_dbid_t d) { return plant(S80::TQX_PROJECT, S80::TQX_PROJECT_t{d, 0}); }
    // An activity of stream s.
    tbs_dbid_t activity(tbs_dbid_t d, tbs_dbid_t s, uint32_t csets = 0) {
        S80::TQX_ACTIVITY_t a{};
        a.dbid = d;
        a.cset_count = csets;
        plant(S80::TQX_ACTIVITY, a);
        connect(S80::TQX_STREAM_F::dbid, s, S80::SET_STREAM_ACTIVITIES, S80::TQX_ACTIVITY_F::dbid, d);
        return d;
    }
    // Works through the engine's current record and current owner, so the order is fixed. The
    // first lookup makes the owner the current record and the next call keeps it as owner of the
    // set; only then may the second lookup replace the current record with the member, which the
    // last call links in. Nothing checks for cycles here. A failed ASSERT leaves only this helper,
    // not the test that called it.
    void connect(int32_t owner_key, tbs_dbid_t owner, int32_t set, int32_t member_key, tbs_dbid_t member) {
        ASSERT_EQ(d_lookup_key(owner_key, &owner, task(), -1), 0);
        ASSERT_EQ(d_current_to_owner(set, task(), -1), 0);
        ASSERT_EQ(d_lookup_key(member_key, &member, task(), -1), 0);
        ASSERT_EQ(d_connect_member(set, task(), -1), 0);
    }
    // Gives what run returns: 0 when the parent was accepted, 1 when the call was refused. The
    // name is copied into n because the info struct wants a writable pointer, and n has to live
    // until run is done. Without a name the call gets a null pointer, not an empty string.
    int set_parent(tbs_dbid_t s, tbs_dbid_t parent, const char *name = nullptr) {
        std::string n = name ? name : "";
        vob_tqx_stream_info_t info{name ? n.data() : nullptr, parent, 0, 0};
        int r = run([&] { db__tqx_stream_set_info_80(h(), s, &info); });
        // A refusal is an expected result in these tests, so the failure mark is cleared before it
        // can affect the next call on the same handle.
        h()->trans_failed = 0;
        return r;
    }
    // On success the caller owns what the struct holds and hands it back with
    // db__tqx_stream_free_info_80.
    vob_tqx_stream_info_t info(tbs_dbid_t s) {
        vob_tqx_stream_info_t i{};
        EXPECT_EQ(run([&] { db__tqx_stream_get_info_80(h(), s, &i); }), 0);
        return i;
    }
};

// The tree is project p over root, root over A and B, and A over A1 and A2. Post-order puts
// children before their parent, so the streams come as A1, A2, A, B; the root is where the walk
// starts and is not listed itself, though its own activities are, at the very end.
TEST_F(Stream, PostOrderListingsInEveryBatchSize) {
    tbs_dbid_t r = stream("root", 1), a = stream("A", 2), b = stream("B", 3), a1 = stream("A1", 4),
               a2 = stream("A2", 5);
    tbs_dbid_t p = project(0x2000);
    ASSERT_EQ(set_parent(r, p), 0);
    ASSERT_EQ(set_parent(a, r), 0);
    ASSERT_EQ(set_parent(b, r), 0);
    ASSERT_EQ(set_parent(a1, a), 0);
    ASSERT_EQ(set_parent(a2, a), 0);
    std::map<tbs_dbid_t, ids> acts;
    uint32_t next = 0x3000;
    // The dbids are handed out in this order: A1 gets 0x3000 and 0x3001, A2 0x3002, A 0x3003, B
    // none and the root 0x3004 and 0x3005. B makes the walk pass a stream that adds nothing to a
    // batch.
    for (auto [s, n] : std::vector<std::pair<tbs_dbid_t, int>>{{a1, 2}, {a2, 1}, {a, 1}, {b, 0}, {r, 2}})
        for (int i = 0; i < n; ++i) acts[s].push_back(activity(next++, s));
    ids want_acts;
    for (tbs_dbid_t s : {a1, a2, a, b, r}) want_acts.insert(want_acts.end(), acts[s].begin(), acts[s].end());
    // There are four streams and six activities to list, so sizes 1 to 7 cover batches that end in
    // the middle of a stream's activities, that fit exactly, and that are larger than the whole
    // result.
    for (int32_t max = 1; max <= 7; ++max) {
        SCOPED_TRACE("max " + std::to_string(max));
        EXPECT_EQ(list(db__tqx_stream_get_child_streams_rec_80, r, max), (ids{a1, a2, a, b}));
        EXPECT_EQ(list(db__tqx_stream_get_child_activities_rec_80, r, max), want_acts);
        EXPECT_EQ(list(db__tqx_stream_get_child_streams_80, r, max), (ids{a, b}));
    }
    // A leaf lists its own activities; without children nothing below.
    EXPECT_EQ(list(db__tqx_stream_get_child_activities_rec_80, a1, 1), acts[a1]);
    EXPECT_TRUE(list(db__tqx_stream_get_child_streams_rec_80, a1, 3).empty());
    // A one-level batch filled exactly at the last member is closed; one
    // filled before it stays open.
    db__cursor_t *c = nullptr;
    tbs_dbid_t buf[2];
    int32_t n = 0;
    // The root has exactly two direct children, so a batch of 2 ends on the last one and a batch
    // of 1 leaves B to come.
    ASSERT_EQ(run([&] { db__tqx_stream_get_child_streams_80(h(), r, &c, 2, buf, &n); }), 0);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(c, nullptr);
    ASSERT_EQ(run([&] { db__tqx_stream_get_child_streams_80(h(), r, &c, 1, buf, &n); }), 0);
    EXPECT_NE(c, nullptr);
    // This listing was not run to its end, so the cursor has to be closed here before c is used to
    // start another kind of listing.
    db__cursor_close(h(), &c);
    // Modification counts and the tests for children.
    vob_tqx_activity_modcount_t mc[3];
    // Room for three but only two activities directly under the root: those of A1, A2 and A must
    // not be counted.
    ASSERT_EQ(run([&] { db__tqx_stream_get_child_activities_with_modcount_80(h(), r, &c, 3, mc, &n); }), 0);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(mc[1].dbid, acts[r][1]);
    int32_t yes = -1;
    ASSERT_EQ(run([&] { db__tqx_stream_has_child_streams_80(h(), b, &yes); }), 0);
    EXPECT_EQ(yes, 0);
    // A1 has no child streams, but its two activities are enough to make it a stream with child
    // objects.
    ASSERT_EQ(run([&] { db__tqx_stream_has_child_objs_80(h(), a1, &yes); }), 0);
    EXPECT_EQ(yes, 1);
    tbs_dbid_t proj = 0;
    // Only the root is connected to the project, so the answer for A2 is found by going up through
    // A and the root.
    ASSERT_EQ(run([&] { db__tqx_stream_get_project_80(h(), a2, &proj); }), 0);
    EXPECT_EQ(proj, p);

    // A walk resumed at a stream that has gone gives 8 and ends.
    ASSERT_EQ(run([&] { db__tqx_stream_get_child_streams_rec_80(h(), r, &c, 1, buf, &n); }), 0);
    ASSERT_NE(c, nullptr);
    tbs_dbid_t gone = a2;  // the next to be listed
    ASSERT_EQ(d_lookup_key(S80::TQX_STREAM_F::dbid, &gone, task(), -1), 0);
    ASSERT_EQ(d_delete_record(task(), -1), 0);
    int32_t res = -1;
    // The missing stream is not raised as an error: run still gives 0, and the 8 is the call's own
    // return value.
    ASSERT_EQ(run([&] { res = db__tqx_stream_get_child_streams_rec_80(h(), r, &c, 1, buf, &n); }), 0);
    EXPECT_EQ(res, 8);
    EXPECT_EQ(c, nullptr);
}

TEST_F(Stream, ParentsAreKeptAndCyclesRefused) {
    tbs_dbid_t p = project(0x2000), q = project(0x2001);
    tbs_dbid_t s = stream("s", 1), t = stream("t", 2), c = stream("c", 3), g = stream("g", 4);
    ASSERT_EQ(set_parent(s, p, "first"), 0);
    ASSERT_EQ(set_parent(s, q, "second"), 0);  // keeps p
    vob_tqx_stream_info_t i = info(s);
    EXPECT_STREQ(i.name, "second");
    EXPECT_EQ(i.dbid, p);
    EXPECT_EQ(i.mtype, 37);
    EXPECT_EQ(i.flag, 0);
    db__tqx_stream_free_info_80(&i);
    // A parent stream as well: a member of both sets, reported by the stream.
    ASSERT_EQ(set_parent(t, p), 0);
    // s is now in the sets of both p and t. Info names t, with type 39 for a stream, where it gave
    // 37 for the project before.
    ASSERT_EQ(set_parent(s, t), 0);
    i = info(s);
    EXPECT_EQ(i.dbid, t);
    EXPECT_EQ(i.mtype, 39);
    db__tqx_stream_free_info_80(&i);
    // The stream itself or a descendant as parent is refused; nothing moves.
    ASSERT_EQ(set_parent(c, s), 0);
    ASSERT_EQ(set_parent(g, c), 0);
    // The chain is now t, s, c, g from the top. g lies two levels below s and three below t, so
    // the test for descendants has to look further than direct children.
    EXPECT_EQ(set_parent(s, g), 1);
    EXPECT_EQ(set_parent(s, s), 1);
    EXPECT_EQ(set_parent(t, g), 1);
    i = info(g);
    EXPECT_EQ(i.dbid, c);
    db__tqx_stream_free_info_80(&i);
    EXPECT_EQ(list(db__tqx_stream_get_child_streams_rec_80, t, 2), (ids{g, c, s}));
    // A stored cycle (made behind set info's back) stops the walks.
    ASSERT_EQ(set_parent(t, 0), 0);
    // Closes the ring t, s, c, g and back to t, a link that set_parent refused above.
    connect(S80::TQX_STREAM_F::dbid, g, S80::SET_STREAM_CHILDREN, S80::TQX_STREAM_F::dbid, t);
    tbs_dbid_t proj = 0;
    std::string err;
    h()->trans_failed = 0;
    EXPECT_EQ(run([&] { db__tqx_stream_get_project_80(h(), g, &proj); }), 0);  // g -> c -> s, under p
    db__cursor_t *cur = nullptr;
    tbs_dbid_t buf[8];
    int32_t n = 0;
    // Room for 8 is more than the four streams in the ring, so a full batch cannot end the walk
    // before it comes round to t again.
    EXPECT_EQ(run([&] { db__tqx_stream_get_child_streams_rec_80(h(), t, &cur, 8, buf, &n); }, &err), 1);
    EXPECT_NE(err.find("Internal error in \"lib/db/db__stream\""), std::string::npos) << err;
    db__cursor_close(h(), &cur);
}

// A walk resumed at a stream that has since been moved into a stored
// cycle away from its root meets a stream twice in one step: refused
// instead of going round.
TEST_F(Stream, AResumedWalkInsideAStoredCycleIsRefused) {
    tbs_dbid_t r = stream("r", 1), x = stream("x", 2), y = stream("y", 3), b = stream("b", 4);
    ASSERT_EQ(set_parent(x, r), 0);
    ASSERT_EQ(set_parent(y, r), 0);
    db__cursor_t *cur = nullptr;
    tbs_dbid_t buf[8];
    int32_t n = 0;
    // The batch of 1 gives x and leaves the cursor open with y still to come.
    ASSERT_EQ(run([&] { db__tqx_stream_get_child_streams_rec_80(h(), r, &cur, 1, buf, &n); }), 0);
    ASSERT_EQ(n, 1);
    ASSERT_EQ(buf[0], x);
    ASSERT_NE(cur, nullptr);
    // y leaves r and becomes b's child while b is y's.
    ASSERT_EQ(d_lookup_key(S80::TQX_STREAM_F::dbid, &y, task(), -1), 0);
    ASSERT_EQ(d_test_connected(S80::SET_STREAM_CHILDREN, task(), -1), 0);
    // The disconnect works on the current member of the set, so y is first looked up as the
    // current record and then made the current member.
    ASSERT_EQ(d_current_to_member(S80::SET_STREAM_CHILDREN, task(), -1), 0);
    const int32_t st = d_disconnect_member(S80::SET_STREAM_CHILDREN, task(), -1);
    // y was the last child of r, so the engine may report the end of the set after taking it out;
    // both results mean it is disconnected.
    ASSERT_TRUE(st == DBE_OK || st == DBE_END_OF_SET) << st;
    // With these two links y and b own each other, and neither going down nor going up from y
    // leads back to r, where the walk would end.
    connect(S80::TQX_STREAM_F::dbid, y, S80::SET_STREAM_CHILDREN, S80::TQX_STREAM_F::dbid, b);
    connect(S80::TQX_STREAM_F::dbid, b, S80::SET_STREAM_CHILDREN, S80::TQX_STREAM_F::dbid, y);
    std::string err;
    EXPECT_EQ(run([&] { db__tqx_stream_get_child_streams_rec_80(h(), r, &cur, 8, buf, &n); }, &err), 1);
    EXPECT_NE(err.find("Internal error in \"lib/db/db__stream\""), std::string::npos) << err;
    h()->trans_failed = 0;
    db__cursor_close(h(), &cur);
}

TEST_F(Stream, TemplatesLegacyIdsAndTheAllStreamsListing) {
    tbs_dbid_t p = project(0x2000);
    tbs_dbid_t s = stream("s", 1), tpl = stream("tpl", 2), u = stream("u", 3);
    ASSERT_EQ(set_parent(s, p), 0);
    std::string name = "template";
    vob_tqx_stream_info_t in{name.data(), p, 0, 0};
    // Stores a name and a parent as the plain set info does, but the stream then reports flag 1
    // instead of 0.
    ASSERT_EQ(run([&] { db__tqx_stream_template_set_info_80(h(), tpl, &in); }), 0);
    vob_tqx_stream_info_t i = info(tpl);
    EXPECT_EQ(i.dbid, p);
    EXPECT_EQ(i.mtype, 37);
    EXPECT_EQ(i.flag, 1);
    EXPECT_STREQ(i.name, "template");
    db__tqx_stream_free_info_80(&i);
    tbs_dbid_t proj = 0;
    ASSERT_EQ(run([&] { db__tqx_stream_get_project_80(h(), tpl, &proj); }), 0);
    EXPECT_EQ(proj, p);
    for (int32_t max : {1, 2, 3}) {
        ids got;
        db__cursor_t *c = nullptr;
        // A null cursor both starts a listing and marks its end, so the test has to come after the
        // call. A last call that finds nothing more would give n as 0 and add nothing.
        do {
            tbs_dbid_t buf[3];
            int32_t n = 0;
            ASSERT_EQ(run([&] { db__obj_next_objs_80(h(), 39, &c, max, buf, &n); }), 0);
            got.insert(got.end(), buf, buf + n);
        } while (c);
        EXPECT_EQ(got, (ids{s, tpl, u}));  // templates included
    }
    tbs_dbid_t x = 0, y = 0, z = 0;
    ASSERT_EQ(run([&] {
        db__tqx_stream_set_legacy_info_80(h(), s, 0xa, 0xb, 0xc);
        db__tqx_stream_get_legacy_info_80(h(), s, &x, &y, &z);
    }), 0);
    // The two calls order their values differently: the third value set, 0xc, comes back first,
    // followed by 0xa and 0xb.
    EXPECT_EQ((ids{x, y, z}), (ids{0xc, 0xa, 0xb}));
    // A stream with no parent at all has no info to give.
    EXPECT_EQ(run([&] { db__tqx_stream_get_info_80(h(), u, &i); }), 1);
}

TEST_F(Stream, BaselinesAreTheObjectEntriesOfTheTimelines) {
    tbs_dbid_t s = stream("s", 1);
    // Builds the timeline's list as 16-byte entries with the kind as a 32-bit integer at offset 8
    // and zeros elsewhere, so two kinds make 32 bytes. The bytes are stored as a string first, and
    // the record keeps the id this gives.
    auto timeline = [&](tbs_dbid_t d, std::vector<int32_t> kinds) {
        std::string bytes;
        for (int32_t k : kinds) {
            char e[16] = {};
            std::memcpy(e + 8, &k, 4);
            bytes.append(e, 16);
        }
        S80::TQX_TIMELINE_t t{};
        t.dbid = d;
        ASSERT_EQ(run([&] { t.list = db__str_store_str_80(h(), bytes.data(), int32_t(bytes.size())); }), 0);
        plant(S80::TQX_TIMELINE, t);
        connect(S80::TQX_STREAM_F::dbid, s, S80::SET_STREAM_TIMELINES, S80::TQX_TIMELINE_F::dbid, d);
    };
    int32_t yes = -1;
    timeline(0x4000, {1, 2});
    ASSERT_EQ(run([&] { db__tqx_stream_has_child_baselines_80(h(), s, &yes); }), 0);
    EXPECT_EQ(yes, 0);
    // Kinds 1 and 2 did not count as baselines; the 3 here does. The first timeline still has
    // none, so the search has to go on to the second.
    timeline(0x4001, {2, 3});
    ASSERT_EQ(run([&] { db__tqx_stream_has_child_baselines_80(h(), s, &yes); }), 0);
    EXPECT_EQ(yes, 1);
    EXPECT_EQ(list(db__tqx_stream_get_child_timelines_80, s, 1), (ids{0x4000, 0x4001}));
}

TEST_F(Stream, TheViewsOfAStreamInViewOrder) {
    tbs_dbid_t users = make(32, "stream users", 90);
    ASSERT_EQ(run([&] { db__obj_add_wk_obj_80(h(), 60, users); }), 0);
    tbs_dbid_t s = stream("s", 1), t = stream("t", 2);
    ids views;
    // Views 0, 1 and 3 go to s and view 2 to t, so the listing for s has to step over a view of
    // another stream. Each view gets its own uuid through time_low.
    for (uint32_t i = 0; i < 4; ++i) {
        tbs_uuid_t u{};
        u.time_low = i + 1;
        tbs_dbid_t v = 0;
        ASSERT_EQ(run([&] { v = db__view_create_view_80(h(), &u, "h:/v", "v"); }), 0);
        ASSERT_EQ(run([&] { db__tqx_view_set_stream_80(h(), v, i == 2 ? t : s); }), 0);
        if (i != 2) views.push_back(v);
    }
    for (int32_t max : {1, 2, 3, 4}) EXPECT_EQ(list(db__tqx_stream_get_views_80, s, max), views) << max;
    EXPECT_EQ(list(db__tqx_stream_get_views_80, t, 1).size(), 1u);
}

class Stream54 : public ObjTest<S54> {};

TEST_F(Stream54, EveryCallButFreeInfoIsRefused) {
    std::string client = "old_client";
    h()->client = client.data();
    db__cursor_t *c = nullptr;
    tbs_dbid_t buf[1], x;
    int32_t n = 0;
    vob_tqx_stream_info_t i{};
    vob_tqx_activity_modcount_t mc[1];
    // The calls share the variables above by reference. No stream 5 is made in this test, so the
    // messages checked below show that the schema is what each call is refused for.
    const std::vector<std::function<void()>> calls = {
        [&] { db__tqx_stream_create_obj_54(h(), 5); },
        [&] { db__tqx_stream_set_info_54(h(), 5, &i); },
        [&] { db__tqx_stream_template_set_info_54(h(), 5, &i); },
        [&] { db__tqx_stream_get_info_54(h(), 5, &i); },
        [&] { db__tqx_stream_delete_obj_54(h(), 5); },
        [&] { db__tqx_stream_get_all_streams_54(h(), &c, 1, buf, &n); },
        [&] { db__tqx_stream_next_objs_54(h(), 39, &c, 1, buf, &n); },
        [&] { db__tqx_stream_get_child_streams_54(h(), 5, &c, 1, buf, &n); },
        [&] { db__tqx_stream_get_child_activities_54(h(), 5, &c, 1, buf, &n); },
        [&] { db__tqx_stream_get_child_timelines_54(h(), 5, &c, 1, buf, &n); },
        [&] { db__tqx_stream_get_child_activities_with_modcount_54(h(), 5, &c, 1, mc, &n); },
        [&] { db__tqx_stream_get_child_streams_rec_54(h(), 5, &c, 1, buf, &n); },
        [&] { db__tqx_stream_get_child_activities_rec_54(h(), 5, &c, 1, buf, &n); },
        [&] { db__tqx_stream_get_views_54(h(), 5, &c, 1, buf, &n); },
        [&] { db__tqx_stream_has_child_activities_54(h(), 5, &n); },
        [&] { db__tqx_stream_has_child_streams_54(h(), 5, &n); },
        [&] { db__tqx_stream_has_child_baselines_54(h(), 5, &n); },
        [&] { db__tqx_stream_has_child_objs_54(h(), 5, &n); },
        [&] { db__tqx_stream_get_project_54(h(), 5, &x); },
        [&] { db__tqx_stream_set_legacy_info_54(h(), 5, 1, 2, 3); },
        [&] { db__tqx_stream_get_legacy_info_54(h(), 5, &x, &x, &x); },
    };
    for (const auto &call : calls) {
        std::string err;
        h()->trans_failed = 0;
        EXPECT_EQ(run(call, &err), 1);
        EXPECT_NE(err.find(msg(DB_MSG_WRONG_SCHEMA, "old_client", h()->directory)), std::string::npos) << err;
        EXPECT_NE(err.find("Internal error in \"lib/db/db__stream\""), std::string::npos) << err;
    }
    h()->trans_failed = 0;
    // Freeing needs no schema, so this call works where the others fail. The name comes from
    // stg_malloc because the call releases it, and it must also set the pointer to null.
    i.name = static_cast<char *>(stg_malloc(4));
    db__tqx_stream_free_info_54(&i);
    EXPECT_EQ(i.name, nullptr);
    // The handle points into the local string, which ends with this test.
    h()->client = nullptr;
}

}  // namespace

// Process-model activities of schema 54: the main record, its times record
// and user links; info set and read field by field, the references they
// hold, the state type copied into every link, the modification stamp,
// the walks up the tree with and without isolation, the sub-activity
// listing, the filtered listings by stamp and by user, and the delete.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "lib/db/cm/db__activity.h"
#include "lib/db/cm/db__role.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/tests/support/db_ref_support.h"

namespace {

using ids = std::vector<tbs_dbid_t>;
// Object kinds handed to make. The listing of process-model objects accepts kCgActivity and
// refuses kUser, as the last test here shows.
constexpr vob_mtype_t kCgActivity = 28, kStateType = 29, kState = 30, kRole = 31, kUser = 32;
// One mask bit for each member of the times record, in the order of its initializer: {7, 1000,
// 2000, 8, 3000, 4000, 9} fills word1, time1, time2, word2, time3, time4 and kind. TIME_C alone
// therefore reads time3.
constexpr uint32_t kAllTimes = DB_ACT_WORD_A | DB_ACT_TIME_A | DB_ACT_TIME_B | DB_ACT_WORD_B |
                               DB_ACT_TIME_C | DB_ACT_TIME_D | DB_ACT_WORD_C;

// Fixture whose helpers wrap one database call each and hand back its result, 0 for success and 1
// for a refusal. Writes go through set, reads through get, and the raw records are scanned or
// counted where the interface shows too little, as with the state type inside a link.
class Act54 : public RefTest<S54> {
protected:
    // Counts up with every object made, so the objects of one test differ in number and name.
    uint32_t serial_ = 1;
    // The type matters for states: a state is tied to its state type when it is made, so the type
    // object has to exist first.
    tbs_dbid_t obj(vob_mtype_t m, tbs_dbid_t type = 0) {
        return make(m, ("o" + std::to_string(serial_)).c_str(), serial_++, nullptr, type);
    }
    tbs_dbid_t act() { return obj(kCgActivity); }
    // Takes the info by value, so a caller can change one member and pass the same struct again.
    // The failure mark is cleared afterwards, which lets a refused call be followed by further
    // calls in the same test.
    int set(tbs_dbid_t a, uint32_t mask, vob_activity_info_t in) {
        int r = run([&] { db__activity_set_info_54(h(), a, mask, &in); });
        h()->trans_failed = 0;
        return r;
    }
    // Writes the flags together with the parent. Leaving flags out therefore stores 0 and clears
    // DB_ACT_ISOLATED on an activity that had it.
    int set_parent(tbs_dbid_t a, tbs_dbid_t parent, uint32_t flags = 0) {
        vob_activity_info_t in{};
        in.dbid1 = parent;
        in.word = flags;
        return set(a, DB_ACT_PARENT | DB_ACT_FLAGS, in);
    }
    // The given list replaces the stored one as a whole; an empty list passes a count of 0 and
    // removes every link of the activity.
    int set_users(tbs_dbid_t a, ids users) {
        vob_activity_info_t in{};
        in.n_dbids = int32_t(users.size());
        in.dbids = users.data();
        return set(a, DB_ACT_USERS, in);
    }
    // The struct is filled with 0x5a first, so a zero or null found later was written by the call
    // and is no leftover. stamp needs room for two words. A result that holds strings or users has
    // to be freed by the caller.
    vob_activity_info_t get(tbs_dbid_t a, uint32_t mask, uint32_t *stamp = nullptr, uint32_t *cs = nullptr) {
        vob_activity_info_t out;
        std::memset(&out, 0x5a, sizeof out);
        EXPECT_EQ(run([&] { db__activity_get_info_54(h(), a, mask, &out, stamp, cs); }), 0);
        return out;
    }
    // Copies the user list out before the info that owns it is freed. With no users the range is
    // null plus 0, which gives an empty vector.
    ids users_of(tbs_dbid_t a) {
        vob_activity_info_t i = get(a, DB_ACT_USERS);
        ids out(i.dbids, i.dbids + i.n_dbids);
        db__activity_free_info_54(&i);
        return out;
    }
    // Every link record: (activity, user, state type).
    std::vector<std::array<uint32_t, 3>> links() {
        std::vector<std::array<uint32_t, 3>> out;
        // Scans the records directly, in the order the engine returns them. The tests compare this
        // order with the order of the user array, so the result must not be sorted here.
        for (int32_t st = d_first_of_type(S54::ACTIVITY_3, task(), -1); st == 0; st = d_next_of_type(task(), -1)) {
            S54::ACTIVITY_3_t l{};
            EXPECT_EQ(d_read_record(&l, task(), -1), 0);
            out.push_back({l.activity, l.user, l.state_type});
        }
        return out;
    }
    // Reads the count stored in the state's own record, which shows whether an activity took or
    // gave back its reference.
    int32_t state_refs(tbs_dbid_t s) { return refs(S54::STATE_F::dbid, S54::STATE_F::ref_count, s); }
    int32_t role_refs(tbs_dbid_t r) { return refs(S54::ROLE_F::dbid, S54::ROLE_F::ref_count, r); }
    // The supposed ancestor comes first and the activity where the walk starts second; a nonzero
    // iso makes isolated activities stop the walk. r starts at -1 so that an answer that was not
    // written matches neither 0 nor 1.
    int32_t anc(tbs_dbid_t a, tbs_dbid_t x, int32_t iso) {
        int32_t r = -1;
        EXPECT_EQ(run([&] { db__activity_is_anc_activity_54(h(), a, x, iso, &r); }), 0);
        return r;
    }
    // Replaces the modification stamp with a chosen small number, so the order of the listings
    // does not depend on the clock.
    void stamp(tbs_dbid_t a, uint32_t t) {
        ASSERT_EQ(run([&] { db__activity_set_dtsm_54(h(), a, t); }), 0);
    }
    // One call of the listing by stamp.
    ids order(int32_t backward, uint32_t start, db__cursor_t **c, int32_t max, tbs_dbid_t role = 0,
              tbs_dbid_t state = 0) {
        // The buffer has exactly max slots and is cut to the number returned. If the call writes
        // no count, n stays -1 and the result is empty. The caller owns the cursor and passes it
        // again for the next batch.
        ids buf(static_cast<size_t>(max));
        int32_t n = -1;
        EXPECT_EQ(run([&] {
            // The call wants state before role, while this helper takes role before state. A 0 in
            // either place means no filter.
            db__next_order_activities_54(h(), backward, start, 0, 0, 0, state, role, 0, 0, 0, c, max,
                                         buf.data(), &n);
        }), 0);
        buf.resize(size_t(std::max(n, 0)));
        return buf;
    }
    // Ends when the cursor is null and not when a batch is empty, because a filtered listing may
    // return nothing and still have more to come. A cursor still open after 100 calls fails the
    // check below instead of hanging the test.
    ids order_all(int32_t backward, uint32_t start, int32_t max, tbs_dbid_t role = 0) {
        ids out;
        db__cursor_t *c = nullptr;
        for (int guard = 0; guard < 100; ++guard) {
            ids got = order(backward, start, &c, max, role);
            out.insert(out.end(), got.begin(), got.end());
            if (!c) break;
        }
        EXPECT_EQ(c, nullptr);
        return out;
    }
};

TEST_F(Act54, InfoIsStoredFieldByFieldWithItsReferences) {
    tbs_dbid_t a = act(), parent = act();
    // Each new activity has a main record and a times record, so two activities give two of each.
    EXPECT_EQ(count(S54::ACTIVITY), 2);
    EXPECT_EQ(count(S54::ACTIVITY_2), 2);
    // Preset to 9 so that the zeros expected below must come from the call.
    uint32_t st[2] = {9, 9}, cs = 9;
    vob_activity_info_t i = get(a, DB_ACT_WORD_A | DB_ACT_WORD_B | DB_ACT_TIME_A | DB_ACT_WORD_C |
                                       DB_ACT_NAME | DB_ACT_STAMP | DB_ACT_CSET_COUNT, st, &cs);
    // In a new activity word1 and word2 read as all ones, while the times and kind read as 0.
    EXPECT_EQ(i.times.word1, 0xffffffffu);
    EXPECT_EQ(i.times.word2, 0xffffffffu);
    EXPECT_EQ(i.times.time1, 0);
    EXPECT_EQ(i.times.kind, 0);
    EXPECT_STREQ(i.name, "");
    // Creation sets the stamp from the clock, and 5 seconds of difference are allowed. Both sides
    // are widened to 64 bits because an unsigned difference of -1 would wrap to a huge value.
    EXPECT_LE(std::abs(int64_t(st[0]) - int64_t(std::time(nullptr))), 5);
    EXPECT_EQ(st[1], 0u);
    EXPECT_EQ(cs, 0u);
    db__activity_free_info_54(&i);

    // Two states of two types and two roles, so the later change can show the old reference
    // dropped and the new one taken.
    tbs_dbid_t type1 = obj(kStateType), type2 = obj(kStateType);
    tbs_dbid_t s1 = obj(kState, type1), s2 = obj(kState, type2), r1 = obj(kRole), r2 = obj(kRole);
    std::string n = "name", t2 = "second", t3 = "third";
    vob_activity_info_t in{};
    in.name = n.data();
    in.dbid1 = parent;
    in.uuid.time_low = 0x1234;
    in.times = {7, 1000, 2000, 8, 3000, 4000, 9};
    in.dbid3 = r1;
    in.dbid4 = s1;
    in.str1 = t2.data();
    in.str2 = t3.data();
    in.word = DB_ACT_ISOLATED;
    const uint32_t all = DB_ACT_NAME | DB_ACT_PARENT | DB_ACT_UUID | kAllTimes | DB_ACT_ROLE |
                         DB_ACT_STATE | DB_ACT_TEXT2 | DB_ACT_TEXT3 | DB_ACT_FLAGS;
    ASSERT_EQ(set(a, all, in), 0);
    i = get(a, all);
    EXPECT_STREQ(i.name, "name");
    EXPECT_STREQ(i.str1, "second");
    EXPECT_STREQ(i.str2, "third");
    EXPECT_EQ(i.dbid1, parent);
    EXPECT_EQ(i.uuid.time_low, 0x1234u);
    EXPECT_EQ(i.times.word1, 7u);
    EXPECT_EQ(i.times.time2, 2000);
    EXPECT_EQ(i.times.word2, 8u);
    EXPECT_EQ(i.times.time4, 4000);
    EXPECT_EQ(i.times.kind, 9);
    EXPECT_EQ(i.dbid3, r1);
    EXPECT_EQ(i.dbid4, s1);
    EXPECT_EQ(i.word, DB_ACT_ISOLATED);
    db__activity_free_info_54(&i);
    // One store takes one reference on the state and one on the role.
    EXPECT_EQ(state_refs(s1), 1);
    EXPECT_EQ(role_refs(r1), 1);
    // Fields outside the mask stay; a new state and role move the references.
    in = {};
    in.dbid3 = r2;
    in.dbid4 = s2;
    ASSERT_EQ(set(a, DB_ACT_ROLE | DB_ACT_STATE, in), 0);
    i = get(a, DB_ACT_NAME | DB_ACT_ROLE | DB_ACT_STATE | DB_ACT_TIME_C);
    EXPECT_STREQ(i.name, "name");
    EXPECT_EQ(i.times.time3, 3000);
    EXPECT_EQ(i.dbid3, r2);
    db__activity_free_info_54(&i);
    EXPECT_EQ((std::vector<int32_t>{state_refs(s1), state_refs(s2), role_refs(r1), role_refs(r2)}),
              (std::vector<int32_t>{0, 1, 0, 1}));

    // Change-set counts never go back; the timeline is kept as given.
    uint32_t c = 4;
    // The third argument chooses the direction: 1 stores from c, 0 reads into c. Here 4 is
    // accepted, 3 is refused with result 1, and the read still finds 4.
    ASSERT_EQ(run([&] { db__activity_access_cset_count_54(h(), a, 1, &c); }), 0);
    c = 3;
    EXPECT_EQ(run([&] { db__activity_access_cset_count_54(h(), a, 1, &c); }), 1);
    h()->trans_failed = 0;
    c = 0;
    ASSERT_EQ(run([&] { db__activity_access_cset_count_54(h(), a, 0, &c); }), 0);
    EXPECT_EQ(c, 4u);
    // Each entry is {time, kind, dbid}, so the second one carries dbid 0x71.
    std::vector<vob_timeline_t> tl = {{5, 1, 0x70}, {6, 3, 0x71}};
    vob_timeline_t *e = nullptr;
    int32_t count_out = 0;
    ASSERT_EQ(run([&] { db__activity_set_timeline_54(h(), a, 2, tl.data()); }), 0);
    ASSERT_EQ(run([&] { db__activity_get_timeline_54(h(), a, &count_out, &e); }), 0);
    ASSERT_EQ(count_out, 2);
    EXPECT_EQ(e[1].dbid, 0x71u);
    db__activity_free_timeline_54(e);

    // The delete gives back every reference and string and both records.
    tbs_dbid_t u = obj(kUser);
    // Adds a user link, so the delete also has a link record and a user reference to give back.
    ASSERT_EQ(set_users(a, {u}), 0);
    EXPECT_EQ(user_refs(u), 1);
    const int strings = this->strings();
    ASSERT_EQ(run([&] { db__activity_delete_obj_54(h(), a); }), 0);
    // Four strings go: the three texts and the timeline, which is kept as one more string. The
    // count was taken after the user link was added, so that link plays no part in it.
    EXPECT_EQ(this->strings(), strings - 4);
    EXPECT_EQ((std::vector<int32_t>{state_refs(s2), role_refs(r2), user_refs(u)}),
              (std::vector<int32_t>{0, 0, 0}));
    // The parent activity stays, with both of its records.
    EXPECT_EQ(count(S54::ACTIVITY), 1);
    EXPECT_EQ(count(S54::ACTIVITY_2), 1);
    EXPECT_TRUE(links().empty());
}

TEST_F(Act54, UserLinksFollowTheStateTypeAndTheArrayOrder) {
    tbs_dbid_t a = act(), b = act();
    tbs_dbid_t type1 = obj(kStateType), type2 = obj(kStateType);
    tbs_dbid_t s1 = obj(kState, type1), s2 = obj(kState, type2);
    tbs_dbid_t u1 = obj(kUser), u2 = obj(kUser), u3 = obj(kUser);
    vob_activity_info_t in{};
    in.dbid4 = s1;
    ASSERT_EQ(set(a, DB_ACT_STATE, in), 0);
    // The users are given in the reverse of the order they were made, so a list sorted by dbid
    // would not pass.
    ASSERT_EQ(set_users(a, {u2, u1}), 0);
    // b has a user but no state, so its link carries type 0; it also shows that changes to a leave
    // other links alone.
    ASSERT_EQ(set_users(b, {u3}), 0);
    EXPECT_EQ(users_of(a), (ids{u2, u1}));
    using link = std::array<uint32_t, 3>;
    auto of = [&](tbs_dbid_t act_dbid) {
        std::vector<link> out;
        for (const link &l : links())
            if (l.at(0) == act_dbid) out.push_back(l);
        return out;
    };
    EXPECT_EQ(of(a), (std::vector<link>{{a, u2, type1}, {a, u1, type1}}));
    // A state of another type rewrites the type in every link of a only.
    in.dbid4 = s2;
    ASSERT_EQ(set(a, DB_ACT_STATE, in), 0);
    EXPECT_EQ(of(a), (std::vector<link>{{a, u2, type2}, {a, u1, type2}}));
    EXPECT_EQ(of(b), (std::vector<link>{{b, u3, 0}}));
    // New users replace every link, in the new order.
    ASSERT_EQ(set_users(a, {u3, u2}), 0);
    EXPECT_EQ(users_of(a), (ids{u3, u2}));
    // u1 is no longer linked and drops to 0, u2 is in the old and the new list and stays at 1, and
    // u3 is counted once for a and once for b.
    EXPECT_EQ((std::vector<int32_t>{user_refs(u1), user_refs(u2), user_refs(u3)}),
              (std::vector<int32_t>{0, 1, 2}));
    ASSERT_EQ(set_users(a, {}), 0);
    vob_activity_info_t i = get(a, DB_ACT_USERS);
    // A count of 0 comes with a null list, which get's fill pattern proves was written by the
    // call.
    EXPECT_EQ(i.n_dbids, 0);
    EXPECT_EQ(i.dbids, nullptr);

    // The listing of entries by user, with and without a state type.
    ASSERT_EQ(set_users(a, {u3}), 0);
    stamp(a, 10);
    stamp(b, 20);
    auto entries = [&](tbs_dbid_t st, tbs_dbid_t user, int32_t max) {
        ids out;
        db__cursor_t *c = nullptr;
        // The bound keeps a cursor that stays open from looping for good; the comparison of the
        // collected list then shows the fault.
        for (int guard = 0; guard < 20; ++guard) {
            ids buf(static_cast<size_t>(max));
            int32_t n = 0;
            EXPECT_EQ(run([&] {
                db__activity_next_entries_54(h(), st, user, 0, 0, 0, 0, 0, &c, max, buf.data(), &n);
            }), 0);
            out.insert(out.end(), buf.begin(), buf.begin() + n);
            if (!c) break;
        }
        return out;
    };
    // For user u3, b with stamp 20 comes before a with stamp 10, and batches of one must continue
    // correctly. Filtering by type2 leaves a alone, since b's link has type 0. type1 finds
    // nothing, because a's link was made while its state was of type2.
    EXPECT_EQ(entries(0, u3, 1), (ids{b, a}));
    EXPECT_EQ(entries(type2, u3, 2), (ids{a}));
    EXPECT_EQ(entries(type1, u3, 2), (ids{}));
    EXPECT_EQ(entries(type2, 0, 1), (ids{a}));
    EXPECT_EQ(entries(0, 0, 1), (ids{a, b}));
}

TEST_F(Act54, StampsTouchAndTheListingsByStamp) {
    tbs_dbid_t a = act();
    uint32_t out[2] = {0, 9};
    // Touch returns the new stamp in two words, the second being 0; the stored stamp must be the
    // same pair.
    ASSERT_EQ(run([&] { db__activity_touch_54(h(), a, out); }), 0);
    EXPECT_EQ(out[1], 0u);
    uint32_t st[2] = {1, 1};
    vob_activity_info_t i = get(a, DB_ACT_STAMP, st);
    EXPECT_EQ(st[0], out[0]);
    EXPECT_EQ(st[1], 0u);
    stamp(a, 300);
    tbs_dbid_t type1 = obj(kStateType), type2 = obj(kStateType);
    tbs_dbid_t s1 = obj(kState, type1), s2 = obj(kState, type2);
    tbs_dbid_t b = act(), c = act(), d = act(), e = act();
    vob_activity_info_t in{};
    // b gets the state of type2 and d that of type1, so among the three stamps of 300 the order by
    // type (a, d, b) differs from the order by dbid (a, b, d).
    in.dbid4 = s2;
    ASSERT_EQ(set(b, DB_ACT_STATE, in), 0);
    in.dbid4 = s1;
    ASSERT_EQ(set(d, DB_ACT_STATE, in), 0);
    stamp(b, 300);
    stamp(c, 100);
    stamp(d, 300);
    stamp(e, 200);
    // Ties of a stamp come in (state type, dbid) key order: a (type 0), then d
    // (type1), then b (type2); walked backward that order is reversed.
    for (int32_t max : {1, 2, 10}) {
        // Batches of 1 and 2 break inside the group of equal stamps, so the cursor must resume
        // between ties without repeating or losing one.
        SCOPED_TRACE(max);
        EXPECT_EQ(order_all(1, 0, max), (ids{b, d, a, e, c}));
        // Walking backward, start is the lower end: from the newest down, c with stamp 100 lies
        // below 150 and is left out.
        EXPECT_EQ(order_all(1, 150, max), (ids{b, d, a, e}));
        // Walking forward, start itself is excluded: c has stamp 100 exactly and does not appear,
        // while start 0 below takes it in.
        EXPECT_EQ(order_all(0, 100, max), (ids{e, a, d, b}));
        EXPECT_EQ(order_all(0, 0, max), (ids{c, e, a, d, b}));
    }
    // The state filter takes the state's type.
    db__cursor_t *cur = nullptr;
    EXPECT_EQ(order(1, 0, &cur, 5, 0, s1), (ids{d}));
    EXPECT_EQ(cur, nullptr);
}

TEST_F(Act54, AFilterThatMatchesNothingReturnsShortBatchesWithTheCursorOpen) {
    std::vector<tbs_dbid_t> all;
    for (int i = 0; i < 130; ++i) all.push_back(act());
    tbs_dbid_t r = obj(kRole), last = all.back();
    vob_activity_info_t in{};
    in.dbid3 = r;
    ASSERT_EQ(set(last, DB_ACT_ROLE, in), 0);
    stamp(last, 1);  // the oldest: examined last when walking backward
    db__cursor_t *c = nullptr;
    // With 130 activities and one match at the far end, the first call gives up before reaching it
    // and leaves the cursor open. The second finds it, and the third finds nothing more and closes
    // the cursor. An empty batch is therefore no sign of the end.
    EXPECT_TRUE(order(1, 0, &c, 1, r).empty());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(order(1, 0, &c, 1, r), (ids{last}));
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(order(1, 0, &c, 1, r).empty());
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(order_all(1, 0, 200).size(), 130u);
}

TEST_F(Act54, WalksUpTheTreeStopAtIsolatedActivities) {
    // top <- iso (isolated) <- mid <- x; top <- y
    tbs_dbid_t top = act(), iso = act(), mid = act(), x = act(), y = act();
    ASSERT_EQ(set_parent(iso, top, DB_ACT_ISOLATED), 0);
    ASSERT_EQ(set_parent(mid, iso), 0);
    ASSERT_EQ(set_parent(x, mid), 0);
    ASSERT_EQ(set_parent(y, top), 0);
    // From x the walk goes mid, iso, top. With isolation it ends at iso, which still counts as an
    // ancestor, but top is no longer reached. An activity counts as its own ancestor.
    EXPECT_EQ(anc(top, x, 0), 1);
    EXPECT_EQ(anc(top, x, 1), 0);
    EXPECT_EQ(anc(iso, x, 1), 1);
    EXPECT_EQ(anc(x, x, 1), 1);
    EXPECT_EQ(anc(y, x, 0), 0);
    tbs_dbid_t p = 0;
    ASSERT_EQ(run([&] { db__activity_get_parent_activity_54(h(), x, &p); }), 0);
    EXPECT_EQ(p, mid);
    int32_t r = -1;
    // x and mid both lie below iso and match. y lies below top, outside iso, so x and y do not,
    // while y and top do.
    ASSERT_EQ(run([&] { db__activity_has_same_non_iso_anc_54(h(), x, mid, &r); }), 0);
    EXPECT_EQ(r, 1);
    ASSERT_EQ(run([&] { db__activity_has_same_non_iso_anc_54(h(), x, y, &r); }), 0);
    EXPECT_EQ(r, 0);
    ASSERT_EQ(run([&] { db__activity_has_same_non_iso_anc_54(h(), y, top, &r); }), 0);
    EXPECT_EQ(r, 1);
    // A stored cycle is cut off by the step limit.
    ASSERT_EQ(set_parent(top, x), 0);
    h()->trans_failed = 0;
    // Storing the cycle was accepted, so the walk has to protect itself. From x it runs mid, iso,
    // top and back to x without meeting y, and ends with result 1.
    EXPECT_EQ(run([&] { db__activity_is_anc_activity_54(h(), y, x, 0, &r); }), 1);
    h()->trans_failed = 0;
    // Sub-activities in dbid order, in every batch size.
    for (int32_t max : {1, 2, 3}) {
        ids got;
        db__cursor_t *c = nullptr;
        // The cursor is null before the first call as well as after the last, so the condition can
        // only be tested after a call.
        do {
            tbs_dbid_t buf[3];
            int32_t n = 0;
            ASSERT_EQ(run([&] { db__activity_next_sub_activities_54(h(), top, &c, max, buf, &n); }), 0);
            got.insert(got.end(), buf, buf + n);
        } while (c);
        // The cycle does not disturb this listing: x has mid as its parent and is not among the
        // children of top.
        EXPECT_EQ(got, (ids{iso, y}));
    }
    ids all;
    db__cursor_t *c = nullptr;
    tbs_dbid_t buf[8];
    int32_t n = 0;
    h()->trans_failed = 0;
    // Another kind is refused, and the same cursor variable then starts the accepted listing,
    // whose five activities fit into one batch of 8.
    EXPECT_EQ(run([&] { db__activity_next_objs_54(h(), kUser, &c, 8, buf, &n); }), 1);
    h()->trans_failed = 0;
    ASSERT_EQ(run([&] { db__activity_next_objs_54(h(), kCgActivity, &c, 8, buf, &n); }), 0);
    EXPECT_EQ(ids(buf, buf + n), (ids{top, iso, mid, x, y}));
}

}  // namespace

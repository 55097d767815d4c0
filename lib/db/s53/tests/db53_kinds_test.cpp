// Schema-53 hyperlink types, views, trigger types, attribute values and
// events: one-word lists, 49 bytes of a value inline, joined event texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/db/core/db__attr.h"
#include "lib/db/core/db__cursor.h"
#include "lib/db/core/db__event.h"
#include "lib/db/core/db__hlink.h"
#include "lib/db/core/db__obj.h"
#include "lib/db/core/db__str.h"
#include "lib/db/core/db__trigger.h"
#include "lib/db/core/db__view.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/tests/support/db_fixture.h"

namespace {

using db_test::call;

// Runs each test on a fresh schema-53 database and checks results below the API as well, by
// reading records through the engine. The helpers move the engine's current record, so a test must
// not count on its position after calling one.
class Kinds53 : public DbFixture {
protected:
    void SetUp() override { make_db(53); }
    // The seed fills the whole oid, so two objects in one test need different seeds to get
    // different oids.
    tbs_dbid_t object(uint8_t seed) {
        tbs_oid_t o{};
        std::memset(&o, seed, sizeof o);
        tbs_dbid_t d = 0;
        EXPECT_EQ(call([&] { d = db__obj_create_obj_53(&h_, &o, 13, nullptr, 0, 0, nullptr, 0); }), 0);
        return d;
    }
    // A string id is the database address of its record. It can therefore be made the current
    // address directly, with no key lookup, before the record is read for its use count.
    int32_t uses(db__str_id_t id) {
        S53::STRING_t r{};
        db_address a = id;
        EXPECT_EQ(d_set_current_address(&a, &h_.task, -1), 0);
        EXPECT_EQ(d_read_record(&r, &h_.task, -1), 0);
        return r.use_count;
    }
    // The string is built from the returned length and not up to a NUL, so stored lists and joined
    // texts with zero bytes come back whole.
    std::string bytes(db__str_id_t id) {
        char *b = nullptr;
        int32_t n = 0;
        EXPECT_EQ(call([&] { db__str_get_str_53(&h_, id, &b, &n); }), 0);
        std::string s(b, size_t(n));
        db__str_free_str_53(&b);
        return s;
    }
    // The result is a copy taken at the time of the call. After an update through the API the
    // record has to be read again to see the change.
    template <class R>
    R record_of(int32_t key, tbs_dbid_t dbid) {
        R r{};
        EXPECT_EQ(d_lookup_key(key, &dbid, &h_.task, -1), 0);
        EXPECT_EQ(d_read_record(&r, &h_.task, -1), 0);
        return r;
    }
};

TEST_F(Kinds53, AHyperlinkTypeRewrittenWithTheSameTextsKeepsItsUseCounts) {
    ASSERT_EQ(call([&] {
        db__hlink_type_create_obj_53(&h_, 40);
        db__hlink_type_update_info_53(&h_, 40, 1, "from text", 2, "to text", 3);
    }), 0);
    uint64_t t1 = 0, t2 = 0;
    int32_t flags = 0;
    vob_occurs_t o1 = 0, o2 = 0;
    ASSERT_EQ(call([&] { db__hlink_type_get_info_53(&h_, 40, &flags, &t1, &o1, &t2, &o2); }), 0);
    EXPECT_EQ(uses(db__str_id_t(t1)), 1);
    // Writing the same texts again has to balance the uses: a count of 2 below would mean that the
    // rewrite took a use and did not give the earlier one back.
    ASSERT_EQ(call([&] { db__hlink_type_update_info_53(&h_, 40, 1, "from text", 2, "to text", 3); }), 0);
    uint64_t u1 = 0, u2 = 0;
    ASSERT_EQ(call([&] { db__hlink_type_get_info_53(&h_, 40, &flags, &u1, &o1, &u2, &o2); }), 0);
    EXPECT_EQ(u1, t1);
    EXPECT_EQ(u2, t2);
    EXPECT_EQ(uses(db__str_id_t(t1)), 1);
    EXPECT_EQ(uses(db__str_id_t(t2)), 1);
    // The API hands text ids out in 64 bits while the record holds one word, hence the casts when
    // the two are compared.
    S53::HLINK_TYPE_t r = record_of<S53::HLINK_TYPE_t>(S53::HLINK_TYPE_F::dbid, 40);
    EXPECT_EQ(r.text1, db__str_id_t(t1));
    EXPECT_EQ(r.occurs2, 3);
}

TEST_F(Kinds53, AViewWhoseTextsNoStringHoldsIsNotListed) {
    tbs_uuid_t u{};
    std::memset(&u, 7, sizeof u);
    ASSERT_EQ(call([&] { db__view_create_view_53(&h_, &u, "host", "view-tag"); }), 0);
    const struct {
        const char *text1, *text2;
        int32_t found;
    } rows[] = {{"host", "view-tag", 1}, {"nohost", "notag", 0}, {"host", "notag", 0}};
    // The third row mixes a stored text with one that was never stored, and one missing text is
    // enough for an empty result. One call with room for 4 finishes every row, so the cursor is
    // null afterwards.
    for (const auto &w : rows) {
        SCOPED_TRACE(w.text2);
        db__cursor_t *c = nullptr;
        tbs_dbid_t out[4] = {};
        int32_t n = -1;
        ASSERT_EQ(call([&] { db__view_next_views_53(&h_, w.text1, w.text2, &c, 4, out, &n); }), 0);
        EXPECT_EQ(n, w.found);
        EXPECT_EQ(c, nullptr);
    }
}

// Trigger types: the names list holds one word per name; only the first
// four mask words are kept, so words 5 to 8 never make a candidate.
TEST_F(Kinds53, TriggerTypeListsAndTheFourMaskWords) {
    char a[] = "first", b[] = "second";
    char *names[] = {a, b};
    vob_trtype_info_t info{};
    info.flag1 = 1;  // on all objects
    info.n_strs = 2;
    info.strs = names;
    // The words are indexed from 0, so index 5 is the sixth word and lies outside the four that
    // are kept (indexes 0 to 3).
    info.opvec.words[5] = 0x10;
    ASSERT_EQ(call([&] {
        db__trigger_create_obj_53(&h_, 60);
        db__trigger_set_info_53(&h_, 60, &info);
        db__trigger_create_obj_53(&h_, 61);
    }), 0);
    S53::TRIGGER_TYPE_t r = record_of<S53::TRIGGER_TYPE_t>(S53::TRIGGER_TYPE_F::dbid, 60);
    // Two names at 4 bytes an id make 8 bytes.
    EXPECT_EQ(bytes(r.strings).size(), 8u);
    // Type 61 was created but never given any info, so both of its list fields are still 0, which
    // stands for no list.
    S53::TRIGGER_TYPE_t empty = record_of<S53::TRIGGER_TYPE_t>(S53::TRIGGER_TYPE_F::dbid, 61);
    EXPECT_EQ(empty.strings, 0u);
    EXPECT_EQ(empty.kind_texts, 0u);
    vob_trtype_info_t back{};
    ASSERT_EQ(call([&] { db__trigger_get_info_53(&h_, 60, &back); }), 0);
    ASSERT_EQ(back.n_strs, 2u);
    EXPECT_STREQ(back.strs[1], "second");
    EXPECT_EQ(back.opvec.words[5], 0u);
    db__trigger_free_info_53(&h_, &back);

    tbs_dbid_t obj = object(3);
    // Adds up the batches until the call sets the cursor back to null. As n starts at -1, a call
    // that failed to write it would lower the total and show up in the count.
    auto candidates = [&](const vob_opvec_t &ops) {
        db__cursor_t *c = nullptr;
        tbs_dbid_t out[8] = {};
        int32_t n = -1, total = 0;
        do {
            EXPECT_EQ(call([&] { db__trigger_next_candidates_53(&h_, obj, &ops, &c, 8, out, &n); }), 0);
            total += n;
        } while (c);
        return total;
    };
    vob_opvec_t high{};
    high.words[5] = 0x10;
    EXPECT_EQ(candidates(high), 0);
    // The mask bit at index 5 is still set in info. The one candidate found below therefore comes
    // from the bit at index 1, which falls within the kept words.
    info.opvec.words[1] = 0x4;
    ASSERT_EQ(call([&] { db__trigger_set_info_53(&h_, 60, &info); }), 0);
    vob_opvec_t low{};
    low.words[1] = 0x4;
    EXPECT_EQ(candidates(low), 1);
}

// 49 encoded bytes fit the record; 50 put one byte in an overflow string;
// values equal for 49 bytes are told apart by the value search.
TEST_F(Kinds53, AttributeValuesKeepFortyNineBytesInline) {
    tbs_dbid_t a = object(1), b = object(2);
    ASSERT_EQ(call([&] {
        db__attr_create_obj_53(&h_, 70);
        db__attr_set_info_53(&h_, 70, DB_VTYPE_OPAQUE, 0);
    }), 0);
    // A failed ASSERT in this lambda leaves the lambda and not the test, so the checks after a
    // failed set still run.
    auto set = [&](tbs_dbid_t obj, const std::string &v) {
        ASSERT_EQ(call([&] {
            db_attr_value_t value{};
            value.holder = db__attr_create_bytes_value_53(&h_, v.data(), int32_t(v.size()));
            db__attr_set_obj_attr_53(&h_, obj, 70, &value);
        }), 0);
    };
    auto stored = [&](tbs_dbid_t obj) {
        // The lookup takes the raw bytes of this struct as the key, so the object must come before
        // the type.
        struct key {
            tbs_dbid_t object, type;
        } k{obj, 70};
        S53::ATTR_VALUE_t r{};
        EXPECT_EQ(d_lookup_key(S53::ATTR_VALUE_F::by_object, &k, &h_.task, -1), 0);
        EXPECT_EQ(d_read_record(&r, &h_.task, -1), 0);
        return r;
    };
    std::string v49(49, 'v');
    set(a, v49);
    EXPECT_EQ(stored(a).size, 49);
    EXPECT_EQ(stored(a).overflow, 0u);
    set(a, v49 + "A");
    set(b, v49 + "B");
    // The 50 bytes split into 49 in the record and the single byte "A" in the overflow string. The
    // value of b ends in "B", so its overflow has to be another string.
    S53::ATTR_VALUE_t ra = stored(a);
    EXPECT_EQ(ra.size, 50);
    ASSERT_NE(ra.overflow, 0u);
    EXPECT_EQ(bytes(ra.overflow), "A");
    EXPECT_NE(stored(b).overflow, ra.overflow);

    db_attr_value_t got{};
    int32_t r = 0;
    ASSERT_EQ(call([&] { r = db__attr_get_obj_attr_53(&h_, b, 70, &got); }), 0);
    EXPECT_EQ(r, 1);
    const void *data = nullptr;
    int32_t n = 0;
    ASSERT_EQ(call([&] { db__attr_get_bytes_value_53(&h_, got.holder, &data, &n); }), 0);
    EXPECT_EQ(std::string(static_cast<const char *>(data), size_t(n)), v49 + "B");

    db__cursor_t *c = nullptr;
    tbs_dbid_t out[4] = {};
    int32_t count = 0, total = 0;
    std::vector<tbs_dbid_t> found;
    ASSERT_EQ(call([&] {
        db_attr_value_t want{};
        // The wanted value has the same first 49 bytes as the value of a. A search that compared
        // just the inline part would return both objects, while the expected list holds b alone.
        want.holder = db__attr_create_bytes_value_53(&h_, (v49 + "B").data(), 50);
        do {
            db__attr_next_attr_value_objs_53(&h_, 70, &want, 0, 0, &c, 4, out, &count);
            found.insert(found.end(), out, out + count);
            total += count;
        } while (c);
    }), 0);
    EXPECT_EQ(found, (std::vector<tbs_dbid_t>{b}));
}

TEST_F(Kinds53, EventsJoinTheirFirstThreeTexts) {
    tbs_dbid_t obj = object(5);
    vob_event_info_t info{};
    info.time.tv_sec = 1000;
    char comment1[] = "first comment", comment2[] = "second comment";
    // Only the comment is filled in; str1 to str3 stay null, to show how missing texts are joined.
    info.str5 = comment1;
    tbs_dbid_t ev = 0;
    ASSERT_EQ(call([&] { ev = db__event_create_event_53(&h_, &info, obj, 0); }), 0);
    S53::EVENT_t r = record_of<S53::EVENT_t>(S53::EVENT_F::dbid, ev);
    // Each null text is stored as an empty one with its terminator, which makes three zero bytes.
    // The length 3 is needed because a std::string built from the literal alone would stop at the
    // first NUL and be empty.
    EXPECT_EQ(bytes(r.names), std::string("\0\0\0", 3));
    vob_event_info_t back{};
    tbs_dbid_t dbid = 0;
    ASSERT_EQ(call([&] { db__event_get_event_info_53(&h_, ev, &back, &dbid); }), 0);
    EXPECT_STREQ(back.str1, "");
    EXPECT_STREQ(back.str2, "");
    EXPECT_STREQ(back.str3, "");
    EXPECT_STREQ(back.str5, "first comment");
    db__event_free_event_info_53(&back);

    // A second event shares the comment; a new comment on the first drops
    // one use of it and leaves the joined texts alone.
    tbs_dbid_t ev2 = 0;
    ASSERT_EQ(call([&] { ev2 = db__event_create_event_53(&h_, &info, obj, 0); }), 0);
    EXPECT_EQ(uses(r.comment), 2);
    ASSERT_EQ(call([&] { db__event_update_comment_53(&h_, ev, comment2); }), 0);
    // r is the copy read before the update, so r.comment still names the old string, now used by
    // the second event alone.
    EXPECT_EQ(uses(r.comment), 1);
    S53::EVENT_t after = record_of<S53::EVENT_t>(S53::EVENT_F::dbid, ev);
    EXPECT_EQ(after.names, r.names);
    EXPECT_EQ(bytes(after.comment), "second comment");

    // A start time above 2^32 - 1 enters the key as its low word.
    const struct {
        uint32_t lo;
        int32_t hi;
        int32_t found;
    } rows[] = {{1000, 0, 2}, {1000, 1, 2}, {999, 1, 0}};
    for (const auto &w : rows) {
        SCOPED_TRACE(std::to_string(w.hi) + ":" + std::to_string(w.lo));
        db__cursor_t *c = nullptr;
        tbs_dbid_t out[4] = {};
        int32_t n = -1;
        ASSERT_EQ(call([&] { db__event_next_obj_events_ext_53(&h_, obj, 1, &c, w.lo, w.hi, 0, 0, 4, out, &n); }),
                  0);
        EXPECT_EQ(n, w.found);
        // An iteration that has not ended leaves its cursor open, so it is closed before the next
        // row starts with a null one.
        if (c) {
            ASSERT_EQ(call([&] { db__cursor_close(&h_, &c); }), 0);
        }
    }
    (void)ev2;
}

}  // namespace

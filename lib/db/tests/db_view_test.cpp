// Views over both schemas: finding by uuid without storing, the reference
// counts and the last drop, texts and their buffers, the listing by second
// text with and without a filter, view db objects, and the associations
// (schema 80 reads; schema 54 refuses them).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "lib/db/core/db__view.h"
#include "lib/db/tests/support/db_obj_support.h"

namespace {

using db_test::msg;

// Views in one test differ just by n, and the same n finds the view again.
tbs_uuid_t uuid(uint32_t n) {
    tbs_uuid_t u{};
    u.time_low = n;
    u.node[5] = 0x33;
    return u;
}

template <class S>
class View : public ObjTest<S> {
protected:
    // Stores a view and returns its dbid. Its reference count starts at 0, so it stays until
    // something adds a reference and the last one is dropped.
    tbs_dbid_t create(uint32_t n, const char *t1, const char *t2) {
        tbs_dbid_t v = 0;
        tbs_uuid_t u = uuid(n);
        EXPECT_EQ(this->run([&] { v = db__view_create_view<S>(this->h(), &u, t1, t2); }), 0);
        return v;
    }
    // Starts at 99, so a 0 returned for an unknown uuid was written by the lookup.
    tbs_dbid_t find(uint32_t n) {
        tbs_dbid_t v = 99;
        tbs_uuid_t u = uuid(n);
        EXPECT_EQ(this->run([&] { v = db__view_find_view<S>(this->h(), &u); }), 0);
        return v;
    }
    // Reads the count straight from the record, not through the view calls under test. The key
    // lookup has to come first, because it makes the record current for the field read.
    int32_t refs(tbs_dbid_t v) {
        EXPECT_EQ(d_lookup_key(S::VIEW_F::dbid, &v, this->task(), -1), 0);
        int32_t n = -1;
        EXPECT_EQ(d_read_field(S::VIEW_F::ref_count, &n, this->task(), -1), 0);
        return n;
    }
    // Collects a whole listing in pages of max. A null cursor starts it, and the call sets the
    // cursor back to null when there is no more, which ends the loop. Small pages therefore test
    // that the cursor resumes in the right place.
    std::vector<tbs_dbid_t> views(const char *t1, const char *t2, int32_t max) {
        std::vector<tbs_dbid_t> out;
        db__cursor_t *c = nullptr;
        do {
            std::vector<tbs_dbid_t> buf(static_cast<size_t>(max));
            int32_t n = -1;
            EXPECT_EQ(this->run([&] { db__view_next_views<S>(this->h(), t1, t2, &c, max, buf.data(), &n); }), 0);
            out.insert(out.end(), buf.begin(), buf.begin() + std::max(n, 0));
        } while (c);
        return out;
    }
};
TYPED_TEST_SUITE(View, DbSchemas);

TYPED_TEST(View, FindingANeverStoredUuidStoresNothing) {
    const int strings = this->strings();
    EXPECT_EQ(this->find(7), 0u);
    // Looking up an unknown uuid must not leave a string behind, so the string count stays the
    // same.
    EXPECT_EQ(this->strings(), strings);
    tbs_dbid_t v = this->create(7, "host:/views/a", "a");
    EXPECT_EQ(this->find(7), v);
    EXPECT_EQ(this->find(8), 0u);
    EXPECT_EQ(this->refs(v), 0);
}

TYPED_TEST(View, TheLastDropDeletesTheViewAndItsThreeStrings) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    const int strings = this->strings();
    tbs_dbid_t v = this->create(1, "host:/views/one", "one");
    tbs_dbid_t kept = this->create(2, "host:/views/two", "two");
    // Two views with three strings each make six.
    EXPECT_EQ(this->strings(), strings + 6);
    // Two references added and one dropped leave 1, so the view must survive this step.
    ASSERT_EQ(this->run([&] {
        db__view_add_ref<S>(h, v);
        db__view_add_ref<S>(h, v);
        db__view_drop_ref<S>(h, v);
    }), 0);
    EXPECT_EQ(this->refs(v), 1);
    ASSERT_EQ(this->run([&] { db__view_drop_ref<S>(h, v); }), 0);
    EXPECT_EQ(this->find(1), 0u);
    // Three of the six strings are gone and the three of the second view remain.
    EXPECT_EQ(this->strings(), strings + 3);
    EXPECT_EQ(this->count(S::VIEW), 1);
    // The never-referenced view stays; dropping it below 0 is refused.
    EXPECT_EQ(this->find(2), kept);
    EXPECT_EQ(this->run([&] { db__view_drop_ref<S>(h, kept); }), 1);
    EXPECT_EQ(this->refs(kept), 0);
    // A missing view the caller named is a dbid error.
    EXPECT_EQ(this->run([&] {
        // Marks v, deleted above, as a dbid that came from the caller. That is what makes the
        // missing record an 8.
        db__err_input_dbids(1, v);
        db__view_add_ref<S>(h, v);
    }), 8);
}

TYPED_TEST(View, TextsAndTheirBuffers) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    tbs_dbid_t v = this->create(1, "host:/views/abc", "abc");
    // A size counts the terminator. "host:/views/abc" has 15 characters and needs 16 bytes, so 15
    // bytes hold 14 of them; "abc" needs 4, so 3 hold "ab". One text being cut does not affect the
    // other.
    struct row {
        int32_t size1, size2;
        int32_t result;
        const char *t1, *t2;
    } rows[] = {
        {64, 64, 0, "host:/views/abc", "abc"},
        {15, 64, 14, "host:/views/ab", "abc"},  // one byte too small
        {64, 3, 14, "host:/views/abc", "ab"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::to_string(r.size1) + "/" + std::to_string(r.size2));
        char b1[64] = "", b2[64] = "";
        tbs_uuid_t got{};
        int32_t res = -1;
        // A text that does not fit is an ordinary return value: run gives 0 and 14 arrives in res.
        ASSERT_EQ(this->run([&] { res = db__view_get_view<S>(h, v, &got, r.size1, b1, r.size2, b2); }), 0);
        EXPECT_EQ(res, r.result);
        EXPECT_STREQ(b1, r.t1);
        EXPECT_STREQ(b2, r.t2);
        tbs_uuid_t want = uuid(1);
        EXPECT_TRUE(tbs_uuid_eq(&got, &want));
    }
    const int strings = this->strings();
    // Only the second text changes. Its old string goes and the new one comes, so the number of
    // strings stays level.
    ASSERT_EQ(this->run([&] { db__view_update_view<S>(h, v, "host:/views/abc", "renamed"); }), 0);
    EXPECT_EQ(this->strings(), strings);
    char b1[64], b2[64];
    tbs_uuid_t got{};
    ASSERT_EQ(this->run([&] { db__view_get_view<S>(h, v, &got, 64, b1, 64, b2); }), 0);
    EXPECT_STREQ(b2, "renamed");
}

TYPED_TEST(View, ListingsBySecondText) {
    // A filter has to match both texts. b shares the second text with a but not the first, and d
    // the first but not the second; c equals a in both, so those two are listed together.
    tbs_dbid_t a = this->create(1, "h1:/a", "tag");
    tbs_dbid_t b = this->create(2, "h2:/b", "tag");
    tbs_dbid_t c = this->create(3, "h1:/a", "tag");
    tbs_dbid_t d = this->create(4, "h1:/a", "other");
    std::vector<tbs_dbid_t> all = this->views(nullptr, nullptr, 1);
    EXPECT_EQ(all.size(), 4u);
    // Pages of 3 take two calls for four views and must give the same order as pages of 1.
    EXPECT_EQ(this->views(nullptr, nullptr, 3), all);
    EXPECT_EQ(this->views("h1:/a", "tag", 1), (std::vector<tbs_dbid_t>{a, c}));
    EXPECT_EQ(this->views("h1:/a", "other", 5), (std::vector<tbs_dbid_t>{d}));
    EXPECT_EQ(this->views("h2:/b", "tag", 5), (std::vector<tbs_dbid_t>{b}));
    // A filter text that was never stored matches nothing and is no error.
    EXPECT_TRUE(this->views("never", "tag", 5).empty());
    // Only one filter text is refused.
    db__cursor_t *cur = nullptr;
    tbs_dbid_t buf[1];
    int32_t n = 0;
    EXPECT_EQ(this->run([&] { db__view_next_views<TypeParam>(this->h(), "h1:/a", nullptr, &cur, 1, buf, &n); }), 1);
    EXPECT_EQ(cur, nullptr);
}

TYPED_TEST(View, ViewDbObjectsMakeTheirViewOnTheFirstSetInfo) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    tbs_dbid_t o = this->make(VOB_MTYPE_VIEW_DB, "vdb", 5);
    EXPECT_EQ(this->count(S::VIEW_DB), 1);
    char b1[32] = "untouched", b2[32] = "untouched";
    int32_t res = -1;
    // Without a view the call still returns 0, and it neither writes the buffers nor creates a
    // view.
    ASSERT_EQ(this->run([&] { res = db__view_db_get_info<S>(h, o, 32, b1, 32, b2); }), 0);
    EXPECT_EQ(res, 0);
    EXPECT_STREQ(b1, "untouched");
    EXPECT_EQ(this->count(S::VIEW), 0);

    ASSERT_EQ(this->run([&] { db__view_db_set_info<S>(h, o, "first", "1"); }), 0);
    // The view's uuid is derived from the object's oid, so the serial here must be the 5 that was
    // passed to make.
    tbs_oid_t oid = this->oid(5);
    tbs_uuid_t u;
    tbs_oid_to_uuid(&oid, &u);
    tbs_dbid_t v = 0;
    ASSERT_EQ(this->run([&] { v = db__view_find_view<S>(h, &u); }), 0);
    ASSERT_NE(v, 0u);
    // The one reference is held by the view db object itself.
    EXPECT_EQ(this->refs(v), 1);
    // A second call finds the view made by the first and updates its texts. A new view or an extra
    // reference would show in the counts below.
    ASSERT_EQ(this->run([&] { db__view_db_set_info<S>(h, o, "second", "2"); }), 0);
    EXPECT_EQ(this->count(S::VIEW), 1);
    EXPECT_EQ(this->refs(v), 1);
    ASSERT_EQ(this->run([&] { res = db__view_db_get_info<S>(h, o, 32, b1, 32, b2); }), 0);
    EXPECT_STREQ(b1, "second");
    EXPECT_STREQ(b2, "2");

    // Listed as objects of mtype 25; deleting the object drops the view.
    std::vector<tbs_dbid_t> got(4);
    int32_t n = 0;
    db__cursor_t *c = nullptr;
    ASSERT_EQ(this->run([&] { db__obj_next_objs<S>(h, VOB_MTYPE_VIEW_DB, &c, 4, got.data(), &n); }), 0);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(got[0], o);
    EXPECT_EQ(c, nullptr);
    // The listing for view db objects accepts their own mtype, 25; 24 is refused with 1.
    EXPECT_EQ(this->run([&] { db__view_db_next_objs<S>(h, 24, &c, 4, got.data(), &n); }), 1);
    // Deleting the object drops the only reference, and that in turn deletes the view.
    ASSERT_EQ(this->run([&] { db__obj_delete_obj<S>(h, o); }), 0);
    EXPECT_EQ(this->count(S::VIEW), 0);
    EXPECT_EQ(this->count(S::VIEW_DB), 0);
}

// The association calls are named per schema and behave differently, so each schema has its own
// plain fixture. These are not templates, which is why run and h need no this-> here.
class ViewAssoc80 : public ObjTest<S80> {};
class ViewAssoc54 : public ObjTest<S54> {};

TEST_F(ViewAssoc80, ReadsOfAViewWithoutAssociations) {
    tbs_uuid_t u = uuid(1);
    tbs_dbid_t v = 0, act = 9, str = 9;
    ASSERT_EQ(run([&] { v = db__view_create_view_80(h(), &u, "a", "b"); }), 0);
    // The reads write 0 over the starting 9, and removing an association that is not there is
    // accepted and leaves the view in place.
    ASSERT_EQ(run([&] {
        db__tqx_view_get_activity_80(h(), v, &act);
        db__tqx_view_get_stream_80(h(), v, &str);
        db__tqx_view_remove_activity_80(h(), v);
        db__tqx_view_remove_stream_80(h(), v);
    }), 0);
    EXPECT_EQ(act, 0u);
    EXPECT_EQ(str, 0u);
    EXPECT_EQ(count(S80::VIEW), 1);
    db__cursor_t *c = nullptr;
    db__view_assoc_t pairs[2];
    int32_t n = -1;
    // With no associations the first call already gives count 0 and leaves the cursor null, so a
    // loop over pages would stop at once.
    ASSERT_EQ(run([&] { db__tqx_view_get_all_activity_assocs_80(h(), &c, 2, pairs, &n); }), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(c, nullptr);
}

TEST_F(ViewAssoc54, EveryAssociationCallIsRefused) {
    // The handle gets a pointer into this local string, which therefore has to outlive the calls
    // below. The name is expected in the error text.
    std::string client = "view_server";
    h()->client = client.data();
    tbs_dbid_t v = 0, out = 0;
    tbs_uuid_t u = uuid(1);
    // The view really exists, so the refusals below come from the schema and not from a missing
    // view.
    ASSERT_EQ(run([&] { v = db__view_create_view_54(h(), &u, "a", "b"); }), 0);
    db__cursor_t *c = nullptr;
    db__view_assoc_t pairs[1];
    int32_t n = 0;
    const std::vector<std::function<void()>> calls = {
        [&] { db__tqx_view_set_activity_54(h(), v, 5); },
        [&] { db__tqx_view_get_activity_54(h(), v, &out); },
        [&] { db__tqx_view_remove_activity_54(h(), v); },
        [&] { db__tqx_view_set_stream_54(h(), v, 5); },
        [&] { db__tqx_view_get_stream_54(h(), v, &out); },
        [&] { db__tqx_view_remove_stream_54(h(), v); },
        [&] { db__tqx_view_get_all_activity_assocs_54(h(), &c, 1, pairs, &n); },
        [&] { db__tqx_view_get_all_stream_assocs_54(h(), &c, 1, pairs, &n); },
    };
    for (const auto &call : calls) {
        std::string err;
        // Each refused call sets trans_failed to 1. Without this reset only the first pass would
        // prove anything, since the later ones would find the flag already set.
        h()->trans_failed = 0;
        EXPECT_EQ(run(call, &err), 1);
        EXPECT_NE(err.find(msg(DB_MSG_WRONG_SCHEMA, "view_server", h()->directory)), std::string::npos)
            << err;
        EXPECT_NE(err.find("Internal error in \"lib/db/db__view\""), std::string::npos) << err;
        EXPECT_EQ(h()->trans_failed, 1);
    }
    // The string ends with this test but the handle lives on into the fixture's teardown, so the
    // pointer is taken back.
    h()->client = nullptr;
}

}  // namespace

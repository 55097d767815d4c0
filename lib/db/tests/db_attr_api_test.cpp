// Attribute types and values through the exported calls over both
// schemas: value types, defaults, the restriction's moves, bounds and
// enumerations, values of objects of each value type, and the bytes
// handles of string and opaque values.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "lib/db/api/db2_obj.h"
#include "lib/db/api/db3_attr.h"
#include "lib/db/api/db_frame.h"
#include "lib/db/api/db_trans.h"
#include "lib/db/tests/support/db_api_support.h"
#include "lib/db/tests/support/vob_builder.h"

namespace {

using db_test::run_err;
using ids = std::vector<tbs_dbid_t>;

// Runs the exported attribute calls against a test database, once for each schema in DbSchemas.
// SetUp opens the handle, then creates an integer attribute type A, an element with two versions
// and a plain object x, which the tests share. Changes to the database go through update(), while
// reads and bytes handle calls are made directly on the handle. Calls expected to be refused go
// through run_err, which yields the status and can hand back the error text. The statuses told
// apart here are 0 for success, 1 for a refusal, 2 for a value that is absent and 8 for an unknown
// dbid.
constexpr tbs_dbid_t kUnknown = 765433;
constexpr vob_mtype_t kMtypeAttrType = 15;

// Value-initialises the whole value first, so the members other than the integer are zero rather
// than indeterminate when a call reads or copies them.
db_attr_value_t int_value(int32_t i) {
    db_attr_value_t v{};
    v.integer = i;
    return v;
}

template <class S>
class AttrApi : public DbApiTest<S> {
protected:
    // The order matters: the base opens the handle that the builder takes, and typed() and the
    // later lines need the builder. Changing it would dereference a null b_.
    void SetUp() override {
        DbApiTest<S>::SetUp();
        b_ = std::make_unique<db_test::vob_builder>(this->h());
        A = typed("A", DB_VTYPE_INTEGER);
        e = b_->element(2);
        x = b_->object(db_test::kMtypeBranchType, "x");
    }
    // Creates the attribute type object and then gives it its value type in a second update, since
    // the object alone does not carry one. The flags are set to 0.
    tbs_dbid_t typed(const char *name, vob_vtype_t vtype) {
        // Earlier direct reads can leave a transaction of kind 1 open. It is ended here, before
        // the builder and the update below write.
        if (this->h()->trans_kind == 1) EXPECT_EQ(db_end_trans(this->h()), 0);
        const tbs_dbid_t t = b_->object(kMtypeAttrType, name);
        EXPECT_EQ(this->update([&] { return db_attr_type_set_info(this->h(), t, vtype, 0); }), 0);
        return t;
    }
    // Returns the restriction code that the tests compare with: 1 for unrestricted, 2 for an
    // enumeration, 3 for bounds. The other three outputs are read because the call fills them
    // together.
    int32_t restriction(tbs_dbid_t t) {
        int32_t vt = 0, r = 0, d = 0, f = 0;
        EXPECT_EQ(db_attr_type_get_info(this->h(), t, &vt, &r, &d, &f), 0);
        return r;
    }
    // A bytes handle's whole value.
    std::string bytes_of(db_attr_bytes_h_t bh) {
        // Starts at -1 so that a failed size call is told apart from a size of 0. The clamp below
        // then keeps -1 from turning into a huge size_t.
        int32_t n = -1;
        EXPECT_EQ(db_attr_get_value_size(this->h(), bh, &n), 0);
        std::string s(size_t(std::max(n, 0)), '\0');
        int32_t got = -1;
        // Reads from offset 0 with the full size as the maximum, so one call is enough. With a
        // size of 0 there is nothing to read and the call is left out.
        if (n > 0) EXPECT_EQ(db_attr_next_bytes(this->h(), bh, 0, n, s.data(), &got), 0);
        return s;
    }
    // Passes the length explicitly, so embedded zero bytes survive: a 4-byte string with a zero at
    // index 1 is stored as 4 bytes. The caller owns the handle and frees it with
    // db_attr_free_value, unless the test leaves it for the close.
    db_attr_bytes_h_t make_bytes(const std::string &s) {
        db_attr_bytes_h_t bh = 0;
        EXPECT_EQ(db_attr_create_value(this->h(), s.data(), int32_t(s.size()), &bh), 0);
        return bh;
    }
    // Held by pointer because the builder needs an open handle, which exists only once the base
    // SetUp has run.
    std::unique_ptr<db_test::vob_builder> b_;
    tbs_dbid_t A = 0, x = 0;
    // Has two versions; the scope tests use them together with the element's own dbid and its main
    // branch.
    db_test::vob_builder::element_t e;
};
TYPED_TEST_SUITE(AttrApi, DbSchemas);

TYPED_TEST(AttrApi, InfoAndDefault) {
    db_handle_t *h = this->h();
    const tbs_dbid_t t = this->b_->object(kMtypeAttrType, "T");
    ASSERT_EQ(this->update([&] { return db_attr_type_set_info(h, t, DB_VTYPE_REAL, 0x55); }), 0);
    // The default flag starts at 7, which is neither 0 nor 1, so reading 0 below proves that the
    // call wrote it.
    int32_t vt = 0, r = 0, d = 7, f = 0;
    EXPECT_EQ(db_attr_type_get_info(h, t, &vt, &r, &d, &f), 0);
    EXPECT_EQ(vt, DB_VTYPE_REAL);
    EXPECT_EQ(r, DB_ATTR_UNRESTRICTED);
    EXPECT_EQ(d, 0);
    EXPECT_EQ(f, 0x55);
    db_attr_value_t v{};
    v.real = 2.5;
    ASSERT_EQ(this->update([&] { return db_attr_type_set_default(h, t, &v); }), 0);
    EXPECT_EQ(db_attr_type_get_info(h, t, &vt, &r, &d, &f), 0);
    EXPECT_EQ(d, 1);
    db_attr_value_t out{};
    EXPECT_EQ(db_attr_type_get_default(h, t, &out), 0);
    EXPECT_EQ(out.real, 2.5);
    ASSERT_EQ(this->update([&] { return db_attr_type_delete_default(h, t); }), 0);
    // The repeat has nothing left to delete and still succeeds, so callers need not check for a
    // default first.
    ASSERT_EQ(this->update([&] { return db_attr_type_delete_default(h, t); }), 0);
    // No default stored: refused.
    std::string err;
    EXPECT_EQ(run_err([&] { return db_attr_type_get_default(h, t, &out); }, &err), 1);
    EXPECT_NE(err.find("Internal error"), std::string::npos) << err;
    // An unknown dbid gives 8, distinct from the 1 given for a known type that has no default.
    EXPECT_EQ(run_err([&] { return db_attr_type_get_info(h, kUnknown, &vt, &r, &d, &f); }), 8);
}

// Walks the restriction through 1, 2, 1, 3 and back to 1. An enumeration and bounds exclude one
// another, so changing from one to the other needs a delete in between.
TYPED_TEST(AttrApi, RestrictionMoves) {
    db_handle_t *h = this->h();
    const tbs_dbid_t A = this->A;
    // Deliberately unsorted: reading back 3, 1, 2 shows that the order given is kept, where a
    // listing sorted by value would give 1, 2, 3.
    const db_attr_value_t vals[] = {int_value(3), int_value(1), int_value(2)};
    const db_attr_value_t lo = int_value(-5), hi = int_value(5);
    auto set_enum = [&] { return db_attr_type_set_enum(h, A, vals, 3); };
    auto set_bounds = [&] { return db_attr_type_set_bounds(h, A, 2, &lo, 2, &hi); };
    EXPECT_EQ(this->restriction(A), 1);
    ASSERT_EQ(this->update(set_enum), 0);
    EXPECT_EQ(this->restriction(A), 2);
    // Bounds over an enumeration: refused, nothing changed.
    EXPECT_EQ(this->update([&] { return run_err(set_bounds); }), 1);
    EXPECT_EQ(this->restriction(A), 2);
    db_attr_value_t got[4] = {};
    int32_t it = 0, n = 0;
    // The buffer has room for four, one more than is stored, so a single call returns the three
    // values and n tells how many slots were filled.
    ASSERT_EQ(db_attr_type_next_enums(h, A, &it, 4, got, &n), 0);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(got[0].integer, 3);
    EXPECT_EQ(got[1].integer, 1);
    EXPECT_EQ(got[2].integer, 2);
    ASSERT_EQ(this->update([&] { return db_attr_type_delete_enum(h, A); }), 0);
    EXPECT_EQ(this->restriction(A), 1);
    ASSERT_EQ(this->update(set_bounds), 0);
    EXPECT_EQ(this->restriction(A), 3);
    // The same refusal the other way round: an enumeration over bounds fails and the code stays 3.
    EXPECT_EQ(this->update([&] { return run_err(set_enum); }), 1);
    EXPECT_EQ(this->restriction(A), 3);
    ASSERT_EQ(this->update([&] { return db_attr_type_delete_bounds(h, A); }), 0);
    EXPECT_EQ(this->restriction(A), 1);
    // Without bounds or enumeration the deletes change nothing.
    ASSERT_EQ(this->update([&] { return db_attr_type_delete_bounds(h, A); }), 0);
    ASSERT_EQ(this->update([&] { return db_attr_type_delete_enum(h, A); }), 0);
    EXPECT_EQ(this->restriction(A), 1);
}

TYPED_TEST(AttrApi, DeleteBoundsIsAnUpdateCall) {
    db_handle_t *h = this->h();
    const db_attr_value_t lo = int_value(0), hi = int_value(9);
    ASSERT_EQ(this->update([&] { return db_attr_type_set_bounds(h, this->A, 2, &lo, 2, &hi); }), 0);
    // Neither without a transaction nor in a read one: refused, kept.
    if (h->trans_kind) ASSERT_EQ(db_end_trans(h), 0);
    std::string err;
    EXPECT_EQ(run_err([&] { return db_attr_type_delete_bounds(h, this->A); }, &err), 1);
    // The refused call must not leave behind a transaction of its own.
    EXPECT_EQ(h->trans_kind, 0);
    ASSERT_EQ(db_start_trans(h, 1, 1), 0);
    EXPECT_EQ(run_err([&] { return db_attr_type_delete_bounds(h, this->A); }, &err), 1);
    EXPECT_NE(err.find("lib\\db\\db3"), std::string::npos) << err;
    // Read inside the read transaction that is still open. The code is still 3, so neither refused
    // delete removed the bounds.
    EXPECT_EQ(this->restriction(this->A), 3);
}

// The rows run on the same type without a delete between them, so this also shows that setting
// bounds over existing bounds replaces them.
TYPED_TEST(AttrApi, BoundsOfEachKind) {
    db_handle_t *h = this->h();
    const db_attr_value_t lo = int_value(-3), hi = int_value(30);
    struct row {
        const char *name;
        int32_t lower_kind, upper_kind;
    } rows[] = {{"both", 2, 4}, {"no lower bound", DB_ATTR_NO_BOUND, 2},
                {"no upper bound", 2, DB_ATTR_NO_BOUND}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        // Both value pointers are passed in every row; for a side of kind DB_ATTR_NO_BOUND the
        // value has no effect on what is read back.
        ASSERT_EQ(this->update([&] {
            return db_attr_type_set_bounds(h, this->A, r.lower_kind, &lo, r.upper_kind, &hi);
        }), 0);
        int32_t lk = 0, uk = 0;
        // 777 marks an output that was not written. For the row without a lower bound, l stays 777
        // while u becomes 30, so callers must look at the kind before using the value.
        db_attr_value_t l = int_value(777), u = int_value(777);
        ASSERT_EQ(db_attr_type_get_bounds(h, this->A, &lk, &l, &uk, &u), 0);
        EXPECT_EQ(lk, r.lower_kind);
        EXPECT_EQ(uk, r.upper_kind);
        EXPECT_EQ(l.integer, r.lower_kind == DB_ATTR_NO_BOUND ? 777 : -3);
        EXPECT_EQ(u.integer, r.upper_kind == DB_ATTR_NO_BOUND ? 777 : 30);
    }
}

TYPED_TEST(AttrApi, ValuesOfEachTypeRoundTrip) {
    db_handle_t *h = this->h();
    const tbs_dbid_t I = this->A, R = this->typed("R", DB_VTYPE_REAL);
    const tbs_dbid_t T = this->typed("T", DB_VTYPE_TIME), Str = this->typed("S", DB_VTYPE_STRING);
    const tbs_dbid_t O = this->typed("O", DB_VTYPE_OPAQUE);
    const tbs_dbid_t o = this->x;
    // The same object and type are used in each round, so every set after the first replaces a
    // stored value. The limits catch any narrowing or sign loss.
    for (int32_t i : {0, -1, INT32_MIN, INT32_MAX}) {
        const db_attr_value_t v = int_value(i);
        ASSERT_EQ(this->update([&] { return db_obj_set_attr(h, o, I, &v); }), 0);
        db_attr_value_t out{};
        ASSERT_EQ(db_obj_get_attr(h, o, I, &out), 0);
        EXPECT_EQ(out.integer, i);
    }
    // Covers values near the largest magnitude, the smallest denormal, negative zero and a
    // fraction with no exact binary form.
    for (double d : {1.7e308, -1.7e308, 5e-324, -0.0, 1.0 / 3}) {
        db_attr_value_t v{};
        v.real = d;
        ASSERT_EQ(this->update([&] { return db_obj_set_attr(h, o, R, &v); }), 0);
        db_attr_value_t out{};
        ASSERT_EQ(db_obj_get_attr(h, o, R, &out), 0);
        // Compares the bytes because -0.0 == 0.0 holds, so a lost sign would pass an ordinary
        // comparison.
        EXPECT_EQ(std::memcmp(&out.real, &d, sizeof d), 0) << d;
    }
    {
        db_attr_value_t v{};
        // Seconds before the epoch together with the largest microsecond count below a full
        // second. The pair must come back as it was given, not normalised.
        v.time = {-2, 999999};
        ASSERT_EQ(this->update([&] { return db_obj_set_attr(h, o, T, &v); }), 0);
        db_attr_value_t out{};
        ASSERT_EQ(db_obj_get_attr(h, o, T, &out), 0);
        EXPECT_EQ(out.time.tv_sec, -2);
        EXPECT_EQ(out.time.tv_usec, 999999);
    }
    // The length 4 is needed for the blob: built from the literal alone, the string would end at
    // the zero byte and hold just "a".
    const std::string text(300, 'q'), blob("a\0b\xff", 4);
    // The string type comes twice, so a 300-byte value is replaced by one of a single byte and
    // nothing of the longer one may show through.
    for (auto [type, bytes] : {std::pair{Str, text}, std::pair{O, blob}, std::pair{Str, std::string("s")}}) {
        db_attr_value_t v{};
        v.holder = int32_t(this->make_bytes(bytes));
        // The binding is copied into the capture by name because C++17 does not let a lambda
        // capture a structured binding directly.
        ASSERT_EQ(this->update([&, type = type] { return db_obj_set_attr(h, o, type, &v); }), 0);
        // The input handle is freed before the value is read back, which shows that the stored
        // value does not depend on it.
        EXPECT_EQ(db_attr_free_value(h, db_attr_bytes_h_t(v.holder)), 0);
        db_attr_value_t out{};
        ASSERT_EQ(db_obj_get_attr(h, o, type, &out), 0);
        // The read creates a handle of its own, which the caller has to free as well.
        ASSERT_NE(out.holder, 0);
        EXPECT_EQ(this->bytes_of(db_attr_bytes_h_t(out.holder)), bytes);
        EXPECT_EQ(db_attr_free_value(h, db_attr_bytes_h_t(out.holder)), 0);
    }
    // The object's values by attribute type.
    tbs_dbid_t types[8] = {};
    db_attr_value_t vals[8] = {};
    int32_t it = 0, n = 0;
    ASSERT_EQ(db_obj_next_attrs(h, o, &it, 8, types, vals, &n), 0);
    // Five values for six kinds of set above: integer, real, time, string and opaque. The second
    // string replaced the first instead of adding a value.
    EXPECT_EQ(n, 5);
    for (int32_t i = 0; i < n; ++i)
        if (vals[i].holder) EXPECT_EQ(db_attr_free_value(h, db_attr_bytes_h_t(vals[i].holder)), 0);
}

TYPED_TEST(AttrApi, AbsentValuesAndDrops) {
    db_handle_t *h = this->h();
    // Two different members are preset so that the checks after the call show the output was left
    // alone when there is no value.
    db_attr_value_t out = int_value(4242);
    out.real = 9.5;
    EXPECT_EQ(db_obj_get_attr(h, this->x, this->A, &out), 2);
    EXPECT_EQ(out.integer, 4242);
    EXPECT_EQ(out.real, 9.5);
    // Dropping a value that is not there gives 2 as well, and is a plain status rather than a
    // refusal.
    EXPECT_EQ(this->update([&] { return db_obj_drop_attr(h, this->x, this->A); }), 2);
    const db_attr_value_t v = int_value(6);
    ASSERT_EQ(this->update([&] { return db_obj_set_attr(h, this->x, this->A, &v); }), 0);
    EXPECT_EQ(this->update([&] { return db_obj_drop_attr(h, this->x, this->A); }), 0);
    EXPECT_EQ(db_obj_get_attr(h, this->x, this->A, &out), 2);
    // Both the object and the type are checked: either one being unknown gives 8 instead of the 2
    // for a missing value.
    EXPECT_EQ(run_err([&] { return db_obj_get_attr(h, kUnknown, this->A, &out); }), 8);
    EXPECT_EQ(run_err([&] { return db_obj_get_attr(h, this->x, kUnknown, &out); }), 8);
}

TYPED_TEST(AttrApi, TypesAndObjectsOfAnAttributeType) {
    db_handle_t *h = this->h();
    const tbs_dbid_t bt = this->b_->branch_type("bt");
    ASSERT_EQ(this->update([&] { return db_type_add_attr_type(h, bt, this->A); }), 0);
    EXPECT_EQ(this->iterate(1, [&](int32_t *it, int32_t m, tbs_dbid_t *out, int32_t *n) {
        return db_type_next_attr_types(h, bt, it, m, out, n);
    }), ids{this->A});
    EXPECT_EQ(this->iterate(1, [&](int32_t *it, int32_t m, tbs_dbid_t *out, int32_t *n) {
        return db_attr_type_next_types(h, this->A, it, m, out, n);
    }), ids{bt});
    const db_attr_value_t one = int_value(1), two = int_value(2);
    const tbs_dbid_t v0 = this->e.versions[0], v1 = this->e.versions[1];
    ASSERT_EQ(this->update([&] { return db_obj_set_attr(h, this->x, this->A, &one); }), 0);
    // x and v0 share the value 1 and v1 has 2, so a search by value and a search by scope give
    // different sets.
    ASSERT_EQ(this->update([&] { return db_obj_set_attr(h, v0, this->A, &one); }), 0);
    ASSERT_EQ(this->update([&] { return db_obj_set_attr(h, v1, this->A, &two); }), 0);
    // Sorts the result so that the comparison does not rest on the order in which the objects are
    // found. Scope 0 takes in objects of any kind, including x, which is no version.
    auto objs = [&](tbs_dbid_t scope) {
        ids all = this->iterate(1, [&](int32_t *it, int32_t m, tbs_dbid_t *out, int32_t *n) {
            return db_attr_type_next_objs(h, this->A, scope, 0, it, m, out, n);
        });
        std::sort(all.begin(), all.end());
        return all;
    };
    auto with = [&](const db_attr_value_t &v, tbs_dbid_t scope) {
        ids all = this->iterate(1, [&](int32_t *it, int32_t m, tbs_dbid_t *out, int32_t *n) {
            return db_next_attr_value_objs(h, this->A, &v, scope, 0, it, m, out, n);
        });
        std::sort(all.begin(), all.end());
        return all;
    };
    ids every{this->x, v0, v1};
    std::sort(every.begin(), every.end());
    EXPECT_EQ(objs(0), every);
    // The element as scope leaves x out. The expected list is not sorted here, so it relies on v0
    // having the lower dbid.
    EXPECT_EQ(objs(this->e.element), (ids{v0, v1}));
    ids ones{this->x, v0};
    std::sort(ones.begin(), ones.end());
    EXPECT_EQ(with(one, 0), ones);
    // A branch works as a scope too: v1 is on the main branch and is the one version there with
    // the value 2.
    EXPECT_EQ(with(two, this->e.main), ids{v1});
    int32_t it = 0, n = 0;
    tbs_dbid_t out[4];
    EXPECT_EQ(run_err([&] { return db_next_attr_value_objs(h, this->A, &one, kUnknown, 0, &it, 4, out, &n); }), 8);
}

TYPED_TEST(AttrApi, BytesHandleReads) {
    db_handle_t *h = this->h();
    const db_attr_bytes_h_t bh = this->make_bytes("0123456789");
    struct row {
        const char *name;
        int32_t offset, max, count;
        const char *want;  // the buffer after the call
    } rows[] = {
        {"from the start", 0, 4, 4, "0123......"},
        {"in the middle", 3, 2, 2, "34........"},
        {"max past the end: the rest", 7, 100, 3, "789......."},
        {"offset at the length", 10, 5, 0, ".........."},
        {"offset beyond it", 11, 5, 0, ".........."},
        {"max 0", 2, 0, 0, ".........."},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        // Ten dots and the terminator. Dots that remain show bytes the call did not touch: with
        // offset 7 and max 100, three bytes are copied, n is 3 and seven dots stay. The call adds
        // no terminator of its own.
        char buf[11] = "..........";
        int32_t n = -1;
        EXPECT_EQ(db_attr_next_bytes(h, bh, r.offset, r.max, buf, &n), 0);
        EXPECT_EQ(n, r.count);
        EXPECT_STREQ(buf, r.want);
    }
    // A negative offset or max: refused before any byte moves.
    for (auto [off, max] : {std::pair{-1, 4}, std::pair{0, -1}}) {
        char buf[11] = "..........";
        // Preset to -7 to show that a refused read leaves the count untouched as well as the
        // buffer.
        int32_t n = -7;
        std::string err;
        EXPECT_EQ(run_err([&, off = off, max = max] { return db_attr_next_bytes(h, bh, off, max, buf, &n); }, &err), 1);
        EXPECT_NE(err.find("Internal error in \"lib\\db\\db3\""), std::string::npos) << err;
        EXPECT_STREQ(buf, "..........");
        EXPECT_EQ(n, -7);
    }
    // Length 0: a real handle of size 0.
    const db_attr_bytes_h_t empty = this->make_bytes("");
    EXPECT_NE(empty, 0u);
    int32_t size = -1;
    EXPECT_EQ(db_attr_get_value_size(h, empty, &size), 0);
    EXPECT_EQ(size, 0);
    // An unknown handle: refused.
    EXPECT_EQ(run_err([&] { return db_attr_get_value_size(h, 991, &size); }), 1);
    EXPECT_EQ(db_attr_free_value(h, empty), 0);
    EXPECT_EQ(db_attr_free_value(h, bh), 0);
}

TYPED_TEST(AttrApi, BytesHandleFrees) {
    db_handle_t *h = this->h();
    const db_attr_bytes_h_t bh = this->make_bytes("abc");
    // Handle 0 stands for no value, and freeing it succeeds without doing anything.
    EXPECT_EQ(db_attr_free_value(h, 0), 0);
    std::string err;
    EXPECT_EQ(run_err([&] { return db_attr_free_value(h, bh); }, &err), 0);
    // The first free took the handle off the list, so the same number is now unknown and is
    // refused with 1.
    EXPECT_EQ(run_err([&] { return db_attr_free_value(h, bh); }, &err), 1);
    EXPECT_EQ(err, "");
    // The handle keeps its live values in this list, which must be empty again once the last one
    // is freed.
    EXPECT_EQ(h->bytes_values, nullptr);
}

TYPED_TEST(AttrApi, BytesHandlesShareTheCounterWithIterations) {
    db_handle_t *h = this->h();
    db_test::vob_builder &b = *this->b_;
    const tbs_dbid_t t1 = b.branch_type("t1"), t2 = b.branch_type("t2");
    for (tbs_dbid_t t : {t1, t2})
        ASSERT_EQ(this->update([&] { return db_type_add_attr_type(h, t, this->A); }), 0);
    if (h->trans_kind) ASSERT_EQ(db_end_trans(h), 0);
    int32_t it = 0, n = 0;
    // Room for one type out of two, so the first call cannot finish and leaves the iteration open
    // with a nonzero id.
    tbs_dbid_t out[1];
    ASSERT_EQ(db_attr_type_next_types(h, this->A, &it, 1, out, &n), 0);
    ASSERT_NE(it, 0);
    const db_attr_bytes_h_t bh = this->make_bytes("between");
    // One counter numbers both kinds. If the iteration got 5, the bytes handle gets 6 and the
    // iteration opened below gets 7.
    EXPECT_EQ(int64_t(bh), int64_t(it) + 1);
    // Each kind is refused by the other's call and stays.
    int32_t as_iter = int32_t(bh);
    EXPECT_EQ(db_cursor_close(h, &as_iter), 1);
    EXPECT_EQ(db_attr_free_value(h, db_attr_bytes_h_t(it)), 1);
    EXPECT_EQ(this->bytes_of(bh), "between");
    // The refused free did not disturb the iteration, which goes on and delivers the second type.
    ASSERT_EQ(db_attr_type_next_types(h, this->A, &it, 1, out, &n), 0);
    EXPECT_EQ(n, 1);
    int32_t it2 = 0;
    ASSERT_EQ(db_attr_type_next_types(h, this->A, &it2, 1, out, &n), 0);
    EXPECT_EQ(int64_t(it2), int64_t(bh) + 1);
    EXPECT_EQ(db_cursor_close(h, &it2), 0);
    EXPECT_EQ(db_cursor_close(h, &it), 0);
    EXPECT_EQ(db_attr_free_value(h, bh), 0);
}

TYPED_TEST(AttrApi, HolderCallsNeedNoTransactionAndSurviveTheDeadman) {
    db_handle_t *h = this->h();
    if (h->trans_kind) ASSERT_EQ(db_end_trans(h), 0);
    // At -1, calls that run inside a frame are cut off, as the type read at the end shows; the
    // bytes handle calls must still work.
    h->deadman_countdown = -1;
    db_attr_bytes_h_t bh = 0;
    int32_t size = -1, n = -1;
    char buf[4] = {};
    EXPECT_EQ(db_attr_create_value(h, "xyz", 3, &bh), 0);
    EXPECT_EQ(db_attr_get_value_size(h, bh, &size), 0);
    EXPECT_EQ(size, 3);
    // Offset 1 leaves two of the three bytes, so max 4 gives n 2. The terminator that the string
    // comparison needs comes from the zeroed buffer.
    EXPECT_EQ(db_attr_next_bytes(h, bh, 1, 4, buf, &n), 0);
    EXPECT_EQ(n, 2);
    EXPECT_STREQ(buf, "yz");
    EXPECT_EQ(db_attr_free_value(h, bh), 0);
    EXPECT_EQ(h->trans_kind, 0);
    // A framed read is cut off meanwhile.
    int32_t vt, r, d, f;
    EXPECT_EQ(db_attr_type_get_info(h, this->A, &vt, &r, &d, &f), 1);
    // Put back so that later framed calls on this handle are not cut off too.
    h->deadman_countdown = 0;
}

TYPED_TEST(AttrApi, HoldersLeftAtCloseAreFreed) {
    // LSan sees a leak if the handle's close leaves one.
    this->make_bytes("kept until the close");
    db_attr_value_t v{};
    const tbs_dbid_t S_ = this->typed("S", DB_VTYPE_STRING);
    v.holder = int32_t(this->make_bytes("value"));
    ASSERT_EQ(this->update([&] { return db_obj_set_attr(this->h(), this->x, S_, &v); }), 0);
    db_attr_value_t out{};
    ASSERT_EQ(db_obj_get_attr(this->h(), this->x, S_, &out), 0);
    // Three handles are still open here: the unused one, the input of the set and the one made by
    // the read. The close therefore has something to free.
    EXPECT_NE(this->h()->bytes_values, nullptr);
}

}  // namespace

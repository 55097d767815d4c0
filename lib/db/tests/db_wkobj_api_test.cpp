// An object's well-known type and the loader's object-type table through
// the exported calls: the index of the type's slot (0 for object 0, no
// type, a type in no slot), the table's pairs taken back first entered
// first with the others kept, and the table refused on schema 54.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/db/api/db1_util.h"
#include "lib/db/api/db2_wkobj.h"
#include "lib/db/tests/support/db_api_support.h"
#include "lib/db/tests/support/vob_builder.h"

namespace {

using db_test::run_err;

// The tests run once per schema in DbSchemas; those that hold for one schema skip themselves on
// the others by TypeParam::schema.
template <class S>
class WkobjApi : public DbApiTest<S> {};
TYPED_TEST_SUITE(WkobjApi, DbSchemas);

// Builds a distinct oid from a small number: the last node byte keeps the low 8 bits, so 11 gives
// time_low 11 and node[5] 11. oid_of(99) serves as a marker that no call should hand back.
tbs_oid_t oid_of(uint32_t n) {
    tbs_oid_t o{};
    o.time_low = n;
    o.node[5] = uint8_t(n);
    return o;
}

TYPED_TEST(WkobjApi, TheIndexOfTheTypesSlot) {
    db_handle_t *h = this->h();
    db_test::vob_builder b(h);
    const tbs_dbid_t in_slot = b.object(db_test::kMtypeBranchType, "wk");
    const tbs_dbid_t plain = b.object(db_test::kMtypeBranchType, "plain");
    ASSERT_EQ(this->update([&] { return db_set_wk_obj(h, 55, in_slot); }), 0);
    // Apart from their names, this object and the next differ only in their type, so the type's
    // slot is what sets their answers apart.
    const tbs_dbid_t of_wk = b.object(db_test::kMtypeLabelType, "a", in_slot);
    const tbs_dbid_t of_plain = b.object(db_test::kMtypeLabelType, "b", plain);
    const tbs_dbid_t untyped = b.object(db_test::kMtypeLabelType, "c");
    struct {
        const char *what;
        tbs_dbid_t obj;
        vob_wkobj_t want;
    } cases[] = {
        {"object 0", 0, 0},
        {"a type in slot 55", of_wk, TypeParam::schema == 80 ? 55 : 0},
        {"a type in no slot", of_plain, 0},
        {"no type", untyped, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Starting at -1 makes sure that a 0 was written by the call and not left over.
        vob_wkobj_t index = -1;
        std::string err;
        EXPECT_EQ(run_err([&] { return db_obj_get_wkobj_type(h, c.obj, &index); }, &err), 0);
        EXPECT_EQ(index, c.want);
        EXPECT_EQ(err, "");
        EXPECT_EQ(h->trans_kind, 1) << "the implicit read stays open";
    }
    vob_wkobj_t index = -1;
    // An id that no object has gives 8, whereas object 0 is accepted and gives index 0.
    EXPECT_EQ(run_err([&] { return db_obj_get_wkobj_type(h, 987657, &index); }), 8);
}

// Two pairs of one oid come back in the order they were entered, each
// once; then the null oid.  Other oids keep their pairs.
TYPED_TEST(WkobjApi, TablePairsComeBackOnceEach) {
    if (TypeParam::schema != 80) GTEST_SKIP() << "schema 80 only";
    db_handle_t *h = this->h();
    const tbs_oid_t a = oid_of(1), b = oid_of(2), t1 = oid_of(11), t2 = oid_of(12), t3 = oid_of(13);
    const tbs_oid_t never = oid_of(3);
    ASSERT_EQ(this->update([&] {
        // b's pair goes in between a's two, so the order checked below is that of one oid's own
        // pairs. The first failure stops the chain and becomes the update's result.
        db_status_t r = db_obj_type_set_type(h, &a, &t1);
        if (!r) r = db_obj_type_set_type(h, &b, &t3);
        if (!r) r = db_obj_type_set_type(h, &a, &t2);
        return r;
    }), 0);
    std::vector<tbs_oid_t> got;
    ASSERT_EQ(this->update([&] {
        // Three takes for two pairs: the third succeeds too and must overwrite the marker with the
        // null oid.
        for (int i = 0; i < 3; ++i) {
            tbs_oid_t t = oid_of(99);
            if (db_status_t r = db_obj_type_get_and_rm_type(h, &a, &t)) return r;
            got.push_back(t);
        }
        tbs_oid_t t = oid_of(99);
        if (db_status_t r = db_obj_type_get_and_rm_type(h, &never, &t)) return r;
        got.push_back(t);
        // The cast gives this return the same type as the others, as the lambda's deduced return
        // type requires.
        return db_status_t(0);
    }), 0);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_TRUE(tbs_oid_eq(&got[0], &t1));
    EXPECT_TRUE(tbs_oid_eq(&got[1], &t2));
    EXPECT_TRUE(tbs_oid_eq(&got[2], &TBS_OID_NULL));
    EXPECT_TRUE(tbs_oid_eq(&got[3], &TBS_OID_NULL));
    tbs_oid_t t{};
    // A separate update after the takes on a shows that b's pair outlived them.
    ASSERT_EQ(this->update([&] { return db_obj_type_get_and_rm_type(h, &b, &t); }), 0);
    EXPECT_TRUE(tbs_oid_eq(&t, &t3));
}

TYPED_TEST(WkobjApi, TheTableIsRefusedOnSchema54) {
    if (TypeParam::schema != 54) GTEST_SKIP() << "schema 54 only";
    db_handle_t *h = this->h();
    const tbs_oid_t a = oid_of(1);
    tbs_oid_t t = oid_of(99);
    for (int which = 0; which < 2; ++which) {
        SCOPED_TRACE(which);
        std::string err;
        EXPECT_EQ(run_err([&] {
            return this->update([&] {
                // Round 0 tries to store a pair, round 1 to take one; both must fail with the same
                // two messages.
                return which ? db_obj_type_get_and_rm_type(h, &a, &t) : db_obj_type_set_type(h, &a, &a);
            });
        }, &err), 1);
        EXPECT_NE(err.find("Invalid RPC sent for current schema from 'tester'"), std::string::npos) << err;
        EXPECT_NE(err.find("Internal error in \"lib/db/db__obj\""), std::string::npos) << err;
    }
}

}  // namespace

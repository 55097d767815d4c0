// The exported reads of VOB properties: the defaults without a VOB object,
// the stored values, the read transaction they start and leave open, and
// the refusal of a schema-54 database.
#include <gtest/gtest.h>

#include <string>

#include "lib/db/db6.h"
#include "lib/db/db__obj.h"
#include "lib/db/db__vob.h"
#include "lib/db/db_trans.h"
#include "lib/db/tests/support/db_api_support.h"

namespace {

template <class S>
class VobApi : public DbApiTest<S> {
protected:
    // A VOB object with the given settings, committed.
    void make_vob(int32_t acl, int32_t min_fl) {
        db_handle_t *h = this->h();
        ASSERT_EQ(db_start_trans(h, 2, 1), 0);
        tbs_oid_t oid{};
        oid.time_low = 77;
        ASSERT_EQ(db_test::call([&] {
            db__obj_create_obj<S>(h, &oid, VOB_MTYPE_VOB, "vob", 0, 0, nullptr, 0);
            db__vob_set_acl_enforcement<S>(h, acl);
            db__vob_set_min_client_fl<S>(h, min_fl);
        }), 0);
        ASSERT_EQ(db_end_trans(h), 0);
    }
};
using Schema80 = ::testing::Types<S80>;
TYPED_TEST_SUITE(VobApi, Schema80);

TYPED_TEST(VobApi, DefaultsThenStoredValuesInAReadTransaction) {
    db_handle_t *h = this->h();
    int32_t acl = -1, fl = -1;
    EXPECT_EQ(db_vob_get_acl_enforcement(h, &acl), 0);
    EXPECT_EQ(h->trans_kind, 1);  // started and left open
    EXPECT_EQ(db_vob_get_min_client_fl(h, &fl), 0);
    EXPECT_EQ(acl, 0);
    EXPECT_EQ(fl, 5);
    ASSERT_EQ(db_end_trans(h), 0);
    this->make_vob(3, 9);
    EXPECT_EQ(db_vob_get_acl_enforcement(h, &acl), 0);
    EXPECT_EQ(db_vob_get_min_client_fl(h, &fl), 0);
    EXPECT_EQ(acl, 3);
    EXPECT_EQ(fl, 9);
    ASSERT_EQ(db_end_trans(h), 0);
}

class VobApi54 : public DbApiTest<S54> {};
TEST_F(VobApi54, TheReadsAreRefused) {
    int32_t v = -1;
    std::string err;
    EXPECT_EQ(db_test::run_err([&] { return db_vob_get_min_client_fl(h(), &v); }, &err), 1);
    EXPECT_NE(err.find("Invalid RPC sent for current schema from 'tester'"), std::string::npos) << err;
    EXPECT_EQ(db_test::run_err([&] { return db_vob_get_acl_enforcement(h(), &v); }), 1);
    EXPECT_EQ(v, -1);
    db_abort_trans(h());
}

}  // namespace

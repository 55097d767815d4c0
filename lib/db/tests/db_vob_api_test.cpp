// The exported reads of VOB properties: the defaults without a VOB object,
// the stored values, the read transaction they start and leave open, and
// the refusal of a schema-54 database.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "lib/db/api/db6.h"
#include "lib/db/core/db__obj.h"
#include "lib/db/core/db__vob.h"
#include "lib/db/api/db_open.h"
#include "lib/db/api/db_trans.h"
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
    int32_t acl = -1;
    vob_feature_level_t fl = 99;
    EXPECT_EQ(db_vob_get_acl_enforcement(h, &acl), 0);
    EXPECT_EQ(h->trans_kind, 1);  // started and left open
    EXPECT_EQ(db_vob_get_min_client_fl(h, &fl), 0);
    EXPECT_EQ(acl, 0);
    EXPECT_EQ(fl, 5u);
    ASSERT_EQ(db_end_trans(h), 0);
    this->make_vob(3, 9);
    EXPECT_EQ(db_vob_get_acl_enforcement(h, &acl), 0);
    EXPECT_EQ(db_vob_get_min_client_fl(h, &fl), 0);
    EXPECT_EQ(acl, 3);
    EXPECT_EQ(fl, 9u);
    ASSERT_EQ(db_end_trans(h), 0);
}

class VobApi54 : public DbApiTest<S54> {};
TEST_F(VobApi54, TheReadsAreRefused) {
    int32_t v = -1;
    vob_feature_level_t fl = 99;
    std::string err;
    EXPECT_EQ(db_test::run_err([&] { return db_vob_get_min_client_fl(h(), &fl); }, &err), 1);
    EXPECT_NE(err.find("Invalid RPC sent for current schema from 'tester'"), std::string::npos) << err;
    EXPECT_EQ(db_test::run_err([&] { return db_vob_get_acl_enforcement(h(), &v); }), 1);
    EXPECT_EQ(v, -1);
    db_abort_trans(h());
}

// The open's gates read the VOB's stored settings: a minimum client
// feature level of 9 refuses a client at 8 (12, no handle) and admits 9;
// enforcement 3 refuses 9 and admits 10 (2 needs 8).
class OpenGates : public ::testing::Test {
protected:
    void SetUp() override {
        db_test::warden();
        dir_ = db_test::host_root() + "/gates_" + std::to_string(serial_++);
        std::filesystem::create_directories(dir_);
        ASSERT_EQ(db_create_db_schema("c", dir_.c_str(), 0, 80), 0);
    }
    void TearDown() override {
        db_shut_all_dbs();
        db__known_dbs_reset_for_tests();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    // The VOB object with these settings, committed.
    void settings(int32_t acl, vob_feature_level_t min_fl, bool make_vob) {
        db_handle_t *h = nullptr;
        ASSERT_EQ(db_open_db_skip_host_check("c", dir_.c_str(), 2, 99, &h), 0);
        ASSERT_EQ(db_start_trans(h, 2, 1), 0);
        tbs_oid_t oid{};
        oid.time_low = 5;
        ASSERT_EQ(db_test::call([&] {
            if (make_vob) db__obj_create_obj_80(h, &oid, VOB_MTYPE_VOB, "vob", 0, 0, nullptr, 0);
            db__vob_set_acl_enforcement_80(h, acl);
            db__vob_set_min_client_fl_80(h, min_fl);
        }), 0);
        ASSERT_EQ(db_end_trans(h), 0);
        ASSERT_EQ(db_close_db(h), 0);
    }
    // The open's result at a client level; an admitted handle is closed.
    db_status_t open_at(vob_feature_level_t fl) {
        db_handle_t *h = reinterpret_cast<db_handle_t *>(1);
        std::string err;
        db_status_t r = db_test::run_err([&] { return db_open_db_skip_host_check("c", dir_.c_str(), 1, fl, &h); }, &err);
        EXPECT_EQ(err, "") << "at " << fl;
        if (r != 0) {
            EXPECT_EQ(h, nullptr);
            EXPECT_EQ(db_num_known_dbs > 0 ? db_known_dbs[0] : nullptr, nullptr);
        } else {
            EXPECT_EQ(h->trans_kind, 0);
            db_close_db(h);
        }
        return r;
    }
    std::string dir_;
    static inline int serial_ = 0;
};

TEST_F(OpenGates, TheStoredMinimumAndEnforcementDecide) {
    settings(1, 9, true);
    EXPECT_EQ(open_at(8), 12);
    EXPECT_EQ(open_at(9), 0);
    settings(3, 5, false);
    EXPECT_EQ(open_at(9), 12);
    EXPECT_EQ(open_at(10), 0);
    settings(2, 5, false);
    EXPECT_EQ(open_at(7), 12);
    EXPECT_EQ(open_at(8), 0);
}

}  // namespace

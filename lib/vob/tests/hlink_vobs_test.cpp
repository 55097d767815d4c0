// Hyperlinks whose object lies in another VOB: a caller's transaction at
// level 3 is committed while the other VOB is read and restarted at level
// 3 with its area and intent, after success and after each failure (the
// other VOB's read failing, a VOB not registered here).
#include <gtest/gtest.h>

#include <string>

#include "lib/db/db1.h"
#include "lib/db/db4.h"
#include "lib/db/db_trans.h"
#include "lib/vob/hlink.h"
#include "lib/vob/map_session.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"

using namespace vob_test;

namespace {

// A holds arrows of a hyperlink kept in B and of one kept in a VOB that is
// not registered; B holds the hyperlink object.  A also holds a hyperlink
// wholly its own.
class HlinkAcrossVobs : public vob_fixture {
protected:
    void SetUp() override {
        setup();
        sb_ = make_storage("hl other");
        edit_db(sb_, [&](db_handle_t *h, db_test::vob_builder &b) {
            const tbs_dbid_t type = b.object(16, "Merge");
            b_link_ = b.object(10, nullptr, type);
            ASSERT_EQ(db_start_trans(h, 2, 1), 0);
            ASSERT_EQ(db_obj_get_oid(h, b_link_, &b_link_oid_), 0);
        }, 0x7000);  // oids apart from the caller's
        ghost_ = fresh_oid();
        open("hl caller", [&](db_handle_t *h, db_test::vob_builder &b) {
            const tbs_dbid_t type = b.object(16, "Merge");
            const tbs_dbid_t from = b.object(20, "f");
            own_arrow_ = b.hyperlink(type, from, b.object(20, "t"), s_.vob_oid);
            ASSERT_EQ(db_start_trans(h, 2, 1), 0);
            tbs_oid_t from_oid{}, to_oid = fresh_oid(), ghost_link = fresh_oid();
            ASSERT_EQ(db_obj_get_oid(h, from, &from_oid), 0);
            ASSERT_EQ(db_arrow_create(h, type, &sb_.vob_oid, &b_link_oid_, &s_.vob_oid, &from_oid,
                                      &sb_.vob_oid, &to_oid, &to_b_),
                      0);
            tbs_dbid_t t = 0;
            tbs_oid_t o1{}, own_link_oid{}, o3{}, o4{}, o5{}, o6{};
            ASSERT_EQ(db_arrow_get(h, own_arrow_, &t, &o1, &own_link_oid, &o3, &o4, &o5, &o6), 0);
            ASSERT_EQ(db_obj_oid_to_dbid(h, &own_link_oid, &own_link_), 0);
            ASSERT_EQ(db_arrow_create(h, type, &ghost_, &ghost_link, &s_.vob_oid, &from_oid, &ghost_,
                                      &to_oid, &to_ghost_),
                      0);
        });
        vb_ = register_storage(sb_);
        ASSERT_NE(vb_, nullptr);
        take_error_log();
    }
    void TearDown() override {
        while (v_ && v_->tr_lvl) {
            db_handle_t *dbh = v_->dbh;
            map_db_end_trans(v_, &dbh);
        }
        if (vb_) EXPECT_EQ(map_db_close_vob(&vb_), 0);
        vob_fixture::TearDown();
    }
    void start_level3() {
        for (int i = 0; i < 3; ++i) {
            db_handle_t *dbh = nullptr;
            ASSERT_EQ(map_db_start_trans(v_, 1, 1, &dbh), 0);
        }
    }
    void expect_level3(const char *what) {
        int area = -1, intent = -1, level = -1;
        ASSERT_EQ(map_get_curr_trans_info(v_, &area, &intent, &level), 0);
        EXPECT_EQ(level, 3) << what;
        EXPECT_EQ(area, 1) << what;
        EXPECT_EQ(intent, 1) << what;
        EXPECT_EQ(map_db_trans_in_progress(v_), 1) << what;
        EXPECT_EQ(vb_->tr_lvl, 0) << what;
    }
    storage sb_;
    vobinfo_t *vb_ = nullptr;
    tbs_oid_t ghost_{}, b_link_oid_{};
    tbs_dbid_t b_link_ = 0, to_b_ = 0, to_ghost_ = 0, own_arrow_ = 0, own_link_ = 0;
    call_hook hook_;
};

TEST_F(HlinkAcrossVobs, OtherVobReadRestoresTheCallersLevels) {
    start_level3();
    vobinfo_t *hv = nullptr;
    tbs_dbid_t hl = 0;
    int ends = 0;
    hook_.watch([&](const std::string &c) { ends += c == "db_end_trans"; });
    tbs_status_t st = hlink_hlinkh_get_hlink(v_, to_b_, &hv, &hl);
    hook_.watch(nullptr);
    ASSERT_EQ(st, 0);
    EXPECT_GT(ends, 0);  // the caller's levels were committed meanwhile
    EXPECT_EQ(hv, vb_);
    EXPECT_EQ(hl, b_link_);
    expect_level3("success");
}

TEST_F(HlinkAcrossVobs, FailuresInTheOtherVobRestoreTheCallersLevelsToo) {
    start_level3();
    vobinfo_t *hv = reinterpret_cast<vobinfo_t *>(0x1);
    tbs_dbid_t hl = 5;
    hook_.answer("db_obj_oid_to_dbid", 7, 1);
    stderr_of([&] { EXPECT_NE(hlink_hlinkh_get_hlink(v_, to_b_, &hv, &hl), 0); });
    EXPECT_EQ(hv, nullptr);
    EXPECT_EQ(hl, 0u);
    expect_level3("read failing");
    stderr_of([&] { EXPECT_NE(hlink_hlinkh_get_hlink(v_, to_ghost_, &hv, &hl), 0); });
    EXPECT_EQ(hv, nullptr);
    expect_level3("unregistered");
    take_error_log();
}

TEST_F(HlinkAcrossVobs, OwnVobIsNotSuspended) {
    start_level3();
    int ends = 0;
    hook_.watch([&](const std::string &c) { ends += c == "db_end_trans"; });
    vobinfo_t *hv = nullptr;
    tbs_dbid_t hl = 0;
    tbs_status_t st = hlink_hlinkh_get_hlink(v_, own_arrow_, &hv, &hl);
    hook_.watch(nullptr);
    ASSERT_EQ(st, 0);
    EXPECT_EQ(hv, v_);
    EXPECT_EQ(hl, own_link_);
    EXPECT_EQ(ends, 0);
    expect_level3("own VOB");
}

}  // namespace

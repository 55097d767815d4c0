// Hyperlinks whose object or ends lie in another VOB: a caller's
// transaction at level 3 is committed while the other VOB is read and
// restarted at level 3 with its area and intent, after success and after
// each failure (the other VOB's read failing, a VOB not registered here);
// information records of hyperlinks wholly the caller's, single-ended and
// across VOBs; batches of ends over two VOBs and an unregistered one.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lib/db/api/db1.h"
#include "lib/db/api/db4.h"
#include "lib/db/api/db_trans.h"
#include "lib/ks/stg.h"
#include "lib/vob/model/hlink.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/names/vob_hook.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"

using namespace vob_test;

namespace {

// A holds arrows of a hyperlink kept in B and of one kept in a VOB that is
// not registered; B holds the hyperlink object, its arrow (to-end: bt) and
// a second hyperlink to B without an arrow there (to_lost_).  A also holds
// a hyperlink wholly its own and a single-ended one.
class HlinkAcrossVobs : public vob_fixture {
protected:
    void SetUp() override {
        setup();
        sb_ = make_storage("hl other");
        edit_db(sb_, [&](db_handle_t *h, db_test::vob_builder &b) {
            const tbs_dbid_t type = b.object(16, "Merge");
            b_link_ = b.object(10, nullptr, type);
            lost_link_ = b.object(10, nullptr, type);
            b_type_ = type;
            b_to_ = b.object(20, "bt");
            ASSERT_EQ(db_start_trans(h, 2, 1), 0);
            ASSERT_EQ(db_obj_get_oid(h, b_link_, &b_link_oid_), 0);
            ASSERT_EQ(db_obj_get_oid(h, lost_link_, &lost_link_oid_), 0);
            tbs_oid_t bt{}, somewhere = fresh_oid(), someone = fresh_oid();
            ASSERT_EQ(db_obj_get_oid(h, b_to_, &bt), 0);
            tbs_dbid_t arrow = 0;
            ASSERT_EQ(db_arrow_create(h, type, &sb_.vob_oid, &b_link_oid_, &somewhere, &someone,
                                      &sb_.vob_oid, &bt, &arrow),
                      0);
        }, 0x7000);  // oids apart from the caller's
        ghost_ = fresh_oid();
        open("hl caller", [&](db_handle_t *h, db_test::vob_builder &b) {
            const tbs_dbid_t type = b.object(16, "Merge");
            const tbs_dbid_t from = b.object(20, "f");
            from_ = from;
            own_to_ = b.object(20, "t");
            own_arrow_ = b.hyperlink(type, from, own_to_, s_.vob_oid);
            single_ = b.object(10, nullptr, type);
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
            ASSERT_EQ(db_arrow_create(h, type, &sb_.vob_oid, &lost_link_oid_, &s_.vob_oid, &from_oid,
                                      &sb_.vob_oid, &to_oid, &to_lost_),
                      0);
            tbs_oid_t single_oid{}, none{};
            ASSERT_EQ(db_obj_get_oid(h, single_, &single_oid), 0);
            tbs_dbid_t single_arrow = 0;
            ASSERT_EQ(db_arrow_create(h, type, &s_.vob_oid, &single_oid, &s_.vob_oid, &from_oid, &none,
                                      &none, &single_arrow),
                      0);
            ASSERT_EQ(single_arrow, single_);  // the object's own dbid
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
    tbs_oid_t ghost_{}, b_link_oid_{}, lost_link_oid_{};
    tbs_dbid_t b_link_ = 0, to_b_ = 0, to_ghost_ = 0, own_arrow_ = 0, own_link_ = 0;
    tbs_dbid_t from_ = 0, own_to_ = 0, single_ = 0, b_to_ = 0, b_type_ = 0, lost_link_ = 0, to_lost_ = 0;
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

// Wholly the caller's: nothing suspended, one arrow for both ends (freed
// once); single-ended: no to-end, not unavailable.
TEST_F(HlinkAcrossVobs, OwnAndSingleEndedRecords) {
    start_level3();
    int ends = 0;
    hook_.watch([&](const std::string &c) { ends += c == "db_end_trans"; });
    vob_hlink_info_t info{};
    ASSERT_EQ(hlink_hlinkh_get_info(v_, own_arrow_, STG_AREA_HEAP, 0, &info), 0);
    hook_.watch(nullptr);
    EXPECT_EQ(ends, 0);
    EXPECT_EQ(info.hlink_vobh, v_);
    EXPECT_EQ(info.hlink, own_link_);
    EXPECT_EQ(info.from_vobh, v_);
    EXPECT_EQ(info.from, from_);
    EXPECT_EQ(info.to_vobh, v_);
    EXPECT_EQ(info.to, own_to_);
    ASSERT_NE(info.from_arrow, nullptr);
    EXPECT_EQ(info.from_arrow, info.to_arrow);
    EXPECT_EQ(info.hlink_unavailable + info.from_unavailable + info.to_unavailable + info.arrow_missing, 0);
    EXPECT_EQ(hlink_free_hlink_info(&info), 0);
    EXPECT_EQ(info.from_arrow, nullptr);
    EXPECT_EQ(info.to_arrow, nullptr);
    expect_level3("own VOB");

    info = vob_hlink_info_t{};
    ASSERT_EQ(hlink_get_info(v_, single_, STG_AREA_HEAP, 0, &info), 0);
    EXPECT_EQ(info.hlink, single_);
    EXPECT_EQ(info.from, from_);
    EXPECT_EQ(info.to_vobh, nullptr);
    EXPECT_EQ(info.to, 0u);
    EXPECT_EQ(info.to_unavailable, 0);
    EXPECT_EQ(info.to_arrow, nullptr);
    hlink_free_hlink_info(&info);

    vobinfo_t *ov = reinterpret_cast<vobinfo_t *>(0x1);
    tbs_dbid_t obj = 9;
    int flag = 7;
    ASSERT_EQ(hlink_hlinkh_get_one_obj(v_, single_, 1, 0, 0, &ov, &obj, &flag), 0);
    EXPECT_EQ(ov, nullptr);
    EXPECT_EQ(obj, 0u);
    EXPECT_EQ(flag, 0);
    ASSERT_EQ(hlink_hlinkh_get_one_obj(v_, single_, 0, 0, 0, &ov, &obj, &flag), 0);
    EXPECT_EQ(ov, v_);
    EXPECT_EQ(obj, from_);
    expect_level3("single-ended");
    EXPECT_EQ(hlink_hlinkh_get_info(v_, own_arrow_, STG_AREA_HEAP, 0, nullptr), 1072);
    take_error_log();
}

// The record across VOBs at level 3: the hyperlink and its to-end in B
// (the to-object named by B's arrow), after success and after the read in
// B fails.
TEST_F(HlinkAcrossVobs, RecordAcrossVobsKeepsTheCallersLevel) {
    start_level3();
    vob_hlink_info_t info{};
    ASSERT_EQ(hlink_hlinkh_get_info(v_, to_b_, STG_AREA_HEAP, 0, &info), 0);
    EXPECT_EQ(info.hlink_vobh, vb_);
    EXPECT_EQ(info.hlink, b_link_);
    EXPECT_EQ(info.from_vobh, v_);
    EXPECT_EQ(info.from, from_);
    EXPECT_EQ(info.to_vobh, vb_);
    EXPECT_EQ(info.to, b_to_);
    EXPECT_EQ(info.to_hltype, b_type_);
    ASSERT_NE(info.to_arrow, nullptr);
    EXPECT_NE(info.to_arrow, info.from_arrow);
    EXPECT_EQ(info.to_arrow->vobh, vb_);
    EXPECT_EQ(info.hlink_unavailable + info.from_unavailable + info.to_unavailable + info.arrow_missing, 0);
    hlink_free_hlink_info(&info);
    expect_level3("success");

    // B holds no arrow of to_lost_: missing, its to-end not found there.
    ASSERT_EQ(hlink_hlinkh_get_info(v_, to_lost_, STG_AREA_HEAP, 0, &info), 0);
    EXPECT_EQ(info.hlink, lost_link_);
    EXPECT_EQ(info.arrow_missing, 1);
    EXPECT_EQ(info.to_unavailable, 1);
    EXPECT_EQ(info.to, 0u);
    hlink_free_hlink_info(&info);
    expect_level3("arrow missing");

    // Unregistered: flagged, not failed.
    stderr_of([&] { ASSERT_EQ(hlink_hlinkh_get_info(v_, to_ghost_, STG_AREA_HEAP, 1, &info), 0); });
    EXPECT_EQ(info.hlink_unavailable, 1);
    EXPECT_EQ(info.to_unavailable, 1);
    EXPECT_EQ(info.hlink_vobh, nullptr);
    EXPECT_EQ(info.from, from_);
    hlink_free_hlink_info(&info);
    expect_level3("unregistered");

    // B incompatible (database status 12: 1007) while its arrow is read:
    // the to-end is unavailable, the call succeeds with the rest kept.
    int arrow_reads = 0;
    hook_.watch([&](const std::string &c) {
        if (c == "db_arrow_get" && ++arrow_reads == 2) hook_.answer("db_arrow_get", 12, 1);
    });
    stderr_of([&] { ASSERT_EQ(hlink_hlinkh_get_info(v_, to_b_, STG_AREA_HEAP, 0, &info), 0); });
    hook_.watch(nullptr);
    EXPECT_EQ(arrow_reads, 2);
    EXPECT_EQ(info.hlink, b_link_);
    EXPECT_EQ(info.from, from_);
    EXPECT_EQ(info.to_unavailable, 1);
    EXPECT_EQ(info.to_vobh, nullptr);
    EXPECT_EQ(info.to, 0u);
    hlink_free_hlink_info(&info);
    expect_level3("incompatible");

    hook_.answer("db_obj_oid_to_dbid", 7, 1);
    stderr_of([&] { EXPECT_NE(hlink_hlinkh_get_info(v_, to_b_, STG_AREA_HEAP, 0, &info), 0); });
    EXPECT_EQ(info.from_arrow, nullptr);
    EXPECT_EQ(info.to_arrow, nullptr);
    expect_level3("read failing");
    take_error_log();
}

// 120 handles: 60 to B (bt), 30 to A's own to-end, 30 to the unregistered
// VOB; 50 handles at most to a database call, in either VOB.
TEST_F(HlinkAcrossVobs, BatchOverTwoVobsAndAnUnregisteredOne) {
    std::vector<tbs_dbid_t> handles;
    for (int i = 0; i < 120; ++i) handles.push_back(i % 4 < 2 ? to_b_ : i % 4 == 2 ? own_arrow_ : to_ghost_);
    for (int tolerate : {1, 0}) {
        SCOPED_TRACE(tolerate);
        start_level3();
        std::vector<vobinfo_t *> vobhs(120, reinterpret_cast<vobinfo_t *>(0x8));
        std::vector<tbs_dbid_t> dbids(120, 77);
        int flag = 0;
        hook_.reset();
        std::string err = stderr_of([&] {
            ASSERT_EQ(hlink_hlinkhs_get_objs(v_, handles.data(), 120, 1, tolerate, 1, vobhs.data(),
                                             dbids.data(), &flag),
                      0);
        });
        EXPECT_EQ(err, "");  // quiet
        EXPECT_EQ(flag, 1);
        EXPECT_EQ(hook_.count("db_arrows_get_objs"), 3);       // 50, 50, 20 in A
        EXPECT_EQ(hook_.count("db_arrows_oids_get_objs"), 2);  // 50, 10 in B
        EXPECT_EQ(hook_.count("hlink_hlinkh_get_one_obj"), 0);
        for (size_t i = 0; i < 120; ++i) {
            const int k = static_cast<int>(i % 4);
            EXPECT_EQ(vobhs[i], k < 2 ? vb_ : k == 2 ? v_ : nullptr) << i;
            EXPECT_EQ(dbids[i], k < 2 ? b_to_ : k == 2 ? own_to_ : 0u) << i;
        }
        expect_level3("batch");
        while (v_->tr_lvl) {
            db_handle_t *dbh = v_->dbh;
            ASSERT_EQ(map_db_end_trans(v_, &dbh), 0);
        }
    }
    // A batch entry without the selected end is no such end, not unavailable.
    const tbs_dbid_t mixed[] = {single_, own_arrow_};
    vobinfo_t *mv[2];
    tbs_dbid_t md[2];
    int mflag = 5;
    ASSERT_EQ(hlink_hlinkhs_get_objs(v_, mixed, 2, 1, 0, 0, mv, md, &mflag), 0);
    EXPECT_EQ(mv[0], nullptr);
    EXPECT_EQ(md[0], 0u);
    EXPECT_EQ(mv[1], v_);
    EXPECT_EQ(md[1], own_to_);
    EXPECT_EQ(mflag, 0);
    EXPECT_EQ(hlink_hlinkhs_get_objs(v_, nullptr, 1, 1, 0, 0, nullptr, nullptr, nullptr), 1072);
    take_error_log();
}

// Without tolerate an entry the single-entry fallback reports unavailable
// (B holds no arrow of it, or the fallback meets an incompatible VOB) is
// marked and the later entries still resolve; a failing fallback fails.
TEST_F(HlinkAcrossVobs, StrictBatchMarksAnUnavailableEndAndGoesOn) {
    using sig = tbs_status_t(vobinfo_t *, tbs_dbid_t, int, int, int, vobinfo_t **, tbs_dbid_t *, int *);
    const tbs_dbid_t handles[] = {to_lost_, to_b_, own_arrow_, to_b_};
    struct Case {
        const char *what;
        std::function<sig> fallback;
        tbs_status_t st;
    };
    const Case cases[] = {
        {"no arrow there", nullptr, 0},
        {"incompatible",
         [](vobinfo_t *, tbs_dbid_t, int, int, int, vobinfo_t **ov, tbs_dbid_t *obj, int *flag) {
             *ov = nullptr;
             *obj = 0;
             *flag = 1;  // the fallback's 1007 from the other VOB
             return tbs_status_t{0};
         },
         0},
        {"fallback failing",
         [](vobinfo_t *, tbs_dbid_t, int, int, int, vobinfo_t **, tbs_dbid_t *, int *) {
             return tbs_status_t{1001};
         },
         1001},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        vob_double<sig>("hlink_hlinkh_get_one_obj") = c.fallback;
        vobinfo_t *vobhs[4];
        tbs_dbid_t dbids[4];
        int flag = 0;
        EXPECT_EQ(hlink_hlinkhs_get_objs(v_, handles, 4, 1, 0, 0, vobhs, dbids, &flag), c.st);
        if (c.st) continue;
        EXPECT_EQ(flag, 1);
        EXPECT_EQ(vobhs[0], nullptr);
        EXPECT_EQ(dbids[0], 0u);
        EXPECT_EQ(vobhs[1], vb_);
        EXPECT_EQ(dbids[1], b_to_);
        EXPECT_EQ(vobhs[2], v_);
        EXPECT_EQ(dbids[2], own_to_);
        EXPECT_EQ(vobhs[3], vb_);
    }
    vob_double<sig>("hlink_hlinkh_get_one_obj") = nullptr;
    EXPECT_EQ(v_->tr_lvl, 0);
    take_error_log();
}

// One end across VOBs, by the other VOB's arrow; what is unavailable is
// flagged with a null handle; with tolerate any failure there is.
TEST_F(HlinkAcrossVobs, OneEndAcrossVobs) {
    struct Case {
        const char *what;
        tbs_dbid_t *handle;
        int tolerate;
        db_status_t find_fails;  // db_hlink_find_arrow in B
        tbs_status_t st;
        bool in_b, flagged;
        tbs_dbid_t *obj;
    };
    tbs_dbid_t none = 0;
    const Case cases[] = {
        {"to B", &to_b_, 0, 0, 0, true, false, &b_to_},
        {"no arrow in B, object not there", &to_lost_, 0, 0, 0, false, true, &none},
        {"unregistered", &to_ghost_, 0, 0, 0, false, true, &none},
        {"incompatible", &to_b_, 0, 12, 0, false, true, &none},
        {"failing", &to_b_, 0, 7, 1001, false, false, &none},
        {"failing, tolerated", &to_b_, 1, 7, 0, false, true, &none},
        {"own", &own_arrow_, 0, 0, 0, false, false, &own_to_},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        start_level3();
        if (c.find_fails) hook_.answer("db_hlink_find_arrow", c.find_fails, 1);
        vobinfo_t *ov = reinterpret_cast<vobinfo_t *>(0x1);
        tbs_dbid_t obj = 9;
        int flag = 7;
        stderr_of([&] {
            EXPECT_EQ(hlink_hlinkh_get_one_obj(v_, *c.handle, 1, c.tolerate, 1, &ov, &obj, &flag), c.st);
        });
        hook_.clear("db_hlink_find_arrow");
        EXPECT_EQ(obj, *c.obj);
        if (!c.st) {
            EXPECT_EQ(flag, c.flagged ? 1 : 0);
            EXPECT_EQ(ov, c.in_b ? vb_ : c.flagged ? nullptr : v_);
        }
        expect_level3(c.what);
        while (v_->tr_lvl) {
            db_handle_t *dbh = v_->dbh;
            ASSERT_EQ(map_db_end_trans(v_, &dbh), 0);
        }
    }
    take_error_log();
}

}  // namespace

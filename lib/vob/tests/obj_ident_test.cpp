// Object identity and kind queries on a real database: the batch readers'
// transactions of at most 64 lookups, null entries, extended names of
// kinds without one, elements of other kinds, merge types and selector
// kinds refined in a VOB of type 2 (at feature level 8 for the
// change-management kinds), and the feature-level attribute type.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/db/api/db1.h"
#include "lib/db/api/db3_attr.h"
#include "lib/db/api/db5_info.h"
#include "lib/vob/model/attype.h"
#include "lib/db/api/db_trans.h"
#include "lib/ks/stg.h"
#include "lib/vob/handle/map_modes.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/model/obj_ident.h"
#include "lib/vob/tests/support/vob_objects.h"
#include "lib/vob/names/vob_hook.h"

using namespace vob_test;

namespace {

// Holds the ids of the objects that open() creates for the tests below. Googletest makes a new
// fixture object for each test, so ids and VOB changes do not carry over between them.
class VobObjIdent : public vob_fixture {
protected:
    void SetUp() override {
        open("ident", [&](db_handle_t *h, db_test::vob_builder &b) {
            // 130 is two full batches of 64 and a rest of 2, so the batch test crosses the limit
            // twice and still has a short last transaction.
            for (int i = 0; i < 130; ++i) many_.push_back(b.label_type(("l" + std::to_string(i)).c_str()));
            hlink_ = b.object(10);
            pool_ = b.object(12, "pool");
            eltype_ = b.object(13, "merging");
            newer_ = b.object(13, "newer");
            timeline_ = b.object(40, "tl");
            baseline_ = b.object(33, "bl");
            elem_ = b.element(2);
            ASSERT_EQ(db_start_trans(h, 2, 1), 0);
            // The merge type sits in the info word from bit 9 up: 3 << 9 is 0x600, which
            // obj_get_mergetype reads back as 3.
            ASSERT_EQ(db_obj_set_info(h, eltype_, 3u << 9), 0);
            // 0x800 is bit 11, just above the two bits used for eltype_. With 1 << 9 the word is
            // 0xA00, and the added bit makes the merge type unknown to this client.
            ASSERT_EQ(db_obj_set_info(h, newer_, 0x800u | (1u << 9)), 0);
        });
    }
    std::vector<tbs_dbid_t> many_;
    tbs_dbid_t hlink_ = 0, pool_ = 0, eltype_ = 0, newer_ = 0, timeline_ = 0, baseline_ = 0;
    db_test::vob_builder::element_t elem_;
};

TEST_F(VobObjIdent, BatchReadersEndTheirTransactionEvery64Lookups) {
    // Lookups counted between the ends of the outer transactions.
    std::vector<int> per_trans;
    int lookups = 0;
    vob_set_hook([&](const char *call, int32_t *) {
        std::string c = call;
        // rfind with position 0 is a starts-with test, so calls whose names merely begin with
        // db_obj_get_info are counted as well.
        if (c.rfind("db_obj_get_info", 0) == 0) ++lookups;
        if (c == "db_end_trans") {
            // The count restarts at each end of a transaction, so every entry is the number of
            // lookups in one transaction and not a running total.
            per_trans.push_back(lookups);
            lookups = 0;
        }
        // The hook only watches: it returns false and leaves the status alone, and the kinds
        // checked below are those of the database.
        return false;
    });
    // 99 is not an expected kind, so an entry the reader left unwritten would fail the check for
    // 20.
    std::vector<vob_mtype_t> m(many_.size(), 99);
    ASSERT_EQ(obj_get_mtypes(v_, many_.data(), static_cast<int>(many_.size()), m.data()), 0);
    EXPECT_EQ(per_trans, (std::vector<int>{64, 64, 2}));
    for (vob_mtype_t k : m) EXPECT_EQ(k, 20);

    // A null dbid is skipped and stays 0; an unknown one fails alone.
    tbs_dbid_t mixed[] = {many_[0], 0, 0x7FFFFFF0, pool_};
    // The 9s show that the two zeros expected below are written by the reader and are not left
    // over from the caller.
    vob_mtype_t out[4] = {9, 9, 9, 9};
    stderr_of([&] { EXPECT_EQ(obj_get_mtypes(v_, mixed, 4, out), 0); });
    EXPECT_EQ(out[0], 20);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], 12);
    EXPECT_EQ(map_db_trans_in_progress(v_), 0);
}

TEST_F(VobObjIdent, KindsWithoutAnExtendedNameOrElementGiveEmptyAndZero) {
    char buf[16] = "junk";
    ASSERT_EQ(obj_get_name_ext(v_, hlink_, sizeof buf, buf), 0);
    EXPECT_STREQ(buf, "");
    // Even an empty name needs a byte for its terminator, so a buffer size of 0 is refused with
    // 1084.
    EXPECT_EQ(obj_get_name_ext(v_, hlink_, 0, buf), 1084);
    EXPECT_EQ(map_db_trans_in_progress(v_), 0);

    stg_area_t *area = stg_create_area(64);
    tbs_dbid_t ids[] = {hlink_, 0};
    // The value 1 is a marker that is not to be dereferenced. It differs from both expected
    // results, the empty string for hlink_ and the null pointer for the null dbid.
    char *names[2] = {reinterpret_cast<char *>(1), reinterpret_cast<char *>(1)};
    ASSERT_EQ(obj_get_name_exts(v_, ids, 2, area, names), 0);
    EXPECT_STREQ(names[0], "");
    EXPECT_EQ(names[1], nullptr);
    stg_delete_area(&area);

    struct Case {
        tbs_dbid_t obj, elem, branch;
    };
    // The pool belongs to no element. An element answers itself but has no branch, a version
    // answers the branch it is on, and a branch answers itself.
    for (Case c : {Case{pool_, 0, 0}, Case{elem_.element, elem_.element, 0},
                   Case{elem_.versions[1], elem_.element, elem_.main},
                   Case{elem_.main, elem_.element, elem_.main}}) {
        tbs_dbid_t e = 99, b = 99;
        ASSERT_EQ(obj_get_elem(v_, c.obj, &e), 0);
        ASSERT_EQ(obj_get_branch(v_, c.obj, &b), 0);
        EXPECT_EQ(e, c.elem) << c.obj;
        EXPECT_EQ(b, c.branch) << c.obj;
    }

    char name[32] = "junk";
    ASSERT_EQ(obj_get_name_sil(v_, pool_, sizeof name, name), 0);
    EXPECT_STREQ(name, "pool");
    // The buffer still holds "pool" from the call before, so the empty string shows that an
    // unknown id clears it although the status is 0.
    ASSERT_EQ(obj_get_name_sil(v_, 0x7FFFFFF0, sizeof name, name), 0);
    EXPECT_STREQ(name, "");
    int exists = 5;
    ASSERT_EQ(obj_exists(v_, 0x7FFFFFF0, &exists), 0);
    EXPECT_EQ(exists, 0);
    ASSERT_EQ(obj_exists(v_, pool_, &exists), 0);
    EXPECT_EQ(exists, 1);
}

TEST_F(VobObjIdent, MergeTypesAndTheUnknownMergeBit) {
    int mt = -1;
    ASSERT_EQ(obj_get_mergetype(v_, eltype_, &mt), 0);
    EXPECT_EQ(mt, 3);
    tbs_status_t st = 0;
    // eltype_ left mt at 3. The refused call must not touch it, which the last check confirms.
    std::string err = stderr_of([&] { st = obj_get_mergetype(v_, newer_, &mt); });
    EXPECT_EQ(st, 1001);
    EXPECT_NE(err.find("Unknown mergetype - possibly set by newer client.\n"), std::string::npos) << err;
    EXPECT_EQ(mt, 3);
}

TEST_F(VobObjIdent, SelectorKindsAreRefinedOnlyInVobsOfType2) {
    // The database shows its change-management kinds as 28 to this client;
    // the older baseline (33) keeps its kind and is refined.
    struct Case {
        tbs_dbid_t obj;
        int plain, type2;
    };
    auto run_cases = [&](const Case (&cases)[3]) {
        for (int vob_type : {0, 2}) {
            // The second pass leaves the VOB at type 2, so the checks on a version and on a null
            // dbid after the table run with that type.
            ASSERT_EQ(map_set_vob_type(v_, vob_type), 0);
            for (const Case &c : cases) {
                int kind = 0;
                ASSERT_EQ(obj_get_selector_kind(v_, c.obj, &kind), 0);
                EXPECT_EQ(kind, vob_type == 2 ? c.type2 : c.plain) << c.obj;
            }
        }
    };
    const Case cases[] = {{pool_, 6, 6}, {baseline_, 23, 39}, {timeline_, 18, 18}};
    run_cases(cases);

    // Versions have no selector kind.
    int kind = 0;
    // Empties the log first, so that the name found in it afterwards comes from the refused call.
    take_error_log();
    EXPECT_EQ(obj_get_selector_kind(v_, elem_.versions[0], &kind), 1001);
    EXPECT_NE(take_error_log().find("obj_get_selector_kind"), std::string::npos);
    EXPECT_EQ(obj_get_selector_kind(v_, 0, &kind), 1072);
}

}  // namespace

namespace {

// A VOB at feature level 8, where the database shows the change-management
// kinds as themselves.
class VobObjIdentLevel8 : public vob_fixture {
protected:
    void SetUp() override {
        open("ident8", [&](db_handle_t *h, db_test::vob_builder &b) {
            fl_type_ = b.object(15, "FeatureLevel");
            timeline_ = b.object(40, "tl");
            folder_ = b.object(36, "fo");
            ASSERT_EQ(db_start_trans(h, 2, 1), 0);
            // The type is set up before the level is raised; the lookup at the end of the test
            // must then find this same object.
            ASSERT_EQ(db_attr_type_set_info(h, fl_type_, 1, 0), 0);
            ASSERT_EQ(db_ob_raise_feature_level(h, 8), 0);
        });
    }
    tbs_dbid_t fl_type_ = 0, timeline_ = 0, folder_ = 0;
};

TEST_F(VobObjIdentLevel8, ATimelineIsAnAnyactivityInAVobOfType2) {
    vob_mtype_t m[2] = {};
    tbs_dbid_t ids[] = {timeline_, folder_};
    ASSERT_EQ(obj_get_mtypes(v_, ids, 2, m), 0);
    // The plain kinds are asserted first: 40 and 36 come through unchanged at level 8, so the
    // refined answers 37 and 34 below start from these and not from 28.
    ASSERT_EQ(m[0], 40);
    ASSERT_EQ(m[1], 36);
    ASSERT_EQ(map_set_vob_type(v_, 2), 0);
    int kind = 0;
    ASSERT_EQ(obj_get_selector_kind(v_, timeline_, &kind), 0);
    EXPECT_EQ(kind, 37);
    ASSERT_EQ(obj_get_selector_kind(v_, folder_, &kind), 0);
    EXPECT_EQ(kind, 34);
    // The feature-level attribute type is well-known object 70 now.
    tbs_dbid_t t = 0;
    ASSERT_EQ(attype_lookup_feature_level_attype(v_, &t), 0);
    EXPECT_EQ(t, fl_type_);
}

}  // namespace

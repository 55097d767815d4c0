// The dump format of an open database: its schema and the VOB's feature
// level ("FeatureLevel" by well-known slot 70 or by name, its integer on
// the VOB object), read through the exported calls.
#include <gtest/gtest.h>

#include <memory>

#include "lib/db/api/db1_util.h"
#include "lib/db/api/db3_attr.h"
#include "lib/db/dump/db__dump_fmt.h"
#include "lib/db/api/db_trans.h"
#include "lib/db/tests/support/db_api_support.h"
#include "lib/db/tests/support/vob_builder.h"

namespace {

constexpr vob_mtype_t kMtypeAttrType = 15, kMtypeVob = 1;

// The parameter is the schema version the database is opened with. SetUp makes sure there is a VOB
// object in well-known slot 1, as the level is an attribute value on that object.
class DumpFormatChoice : public DbApiFixture, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        open_api(GetParam());
        b_ = std::make_unique<db_test::vob_builder>(h());
        tbs_dbid_t v = 0;
        if (db_get_wk_obj(h(), 1, &v) != 0 || v == 0) {
            // A transaction still open after the lookup is ended before the object is made and the
            // slot is set.
            if (h()->trans_kind == 1) ASSERT_EQ(db_end_trans(h()), 0);
            v = b_->object(kMtypeVob, "vob");
            ASSERT_EQ(update([&] { return db_set_wk_obj(h(), 1, v); }), 0);
        }
        vob_ = v;
    }
    // Makes an attribute type that holds integers but puts no value on the VOB; that takes a
    // set_level call with the id returned here.
    tbs_dbid_t level_type(const char *name) {
        if (h()->trans_kind == 1) EXPECT_EQ(db_end_trans(h()), 0);
        const tbs_dbid_t t = b_->object(kMtypeAttrType, name);
        EXPECT_EQ(update([&] { return db_attr_type_set_info(h(), t, DB_VTYPE_INTEGER, 0); }), 0);
        return t;
    }
    void set_level(tbs_dbid_t type, int32_t level) {
        db_attr_value_t v{};
        v.integer = level;
        ASSERT_EQ(update([&] { return db_obj_set_attr(h(), vob_, type, &v); }), 0);
    }
    // Follows the same steps as a dump: the schema is read from the database directory, the level
    // through the open handle, and both go into the choice.
    int32_t format() {
        int32_t schema = 0, current = 0, level = 0;
        EXPECT_EQ(db_get_schema_version("tester", dir_.c_str(), &schema, &current), 0);
        EXPECT_EQ(schema, GetParam());
        EXPECT_EQ(db__dump_feature_level(h(), &level), 0);
        return db__dump_choose_format(schema, level);
    }
    int32_t level() {
        // Starts at -1 so that a call that leaves it unset cannot pass for a real level.
        int32_t level = -1;
        EXPECT_EQ(db__dump_feature_level(h(), &level), 0);
        return level;
    }
    std::unique_ptr<db_test::vob_builder> b_;
    tbs_dbid_t vob_ = 0;
};

TEST_P(DumpFormatChoice, NoFeatureLevelTypeIsLevelOne) {
    EXPECT_EQ(level(), 1);
    EXPECT_EQ(format(), 35);
    // A type with no value on the VOB: still 1.
    level_type("FeatureLevel");
    EXPECT_EQ(level(), 1);
}

TEST_P(DumpFormatChoice, LevelsByWellKnownSlot) {
    // The name is deliberately not "FeatureLevel", so the type can be found only through slot 70.
    const tbs_dbid_t t = level_type("FeatureLevelByAnyName");
    ASSERT_EQ(update([&] { return db_set_wk_obj(h(), 70, t); }), 0);
    const bool s80 = GetParam() == 80;
    struct row {
        // At schema 54 the level is still read back as set but has no effect on the format, which
        // stays 35.
        int32_t level, format;
    } rows[] = {{1, 35}, {6, 35}, {7, s80 ? 38 : 35}, {8, s80 ? 39 : 35}, {9, s80 ? 39 : 35}};
    for (const row &r : rows) {
        set_level(t, r.level);
        EXPECT_EQ(level(), r.level);
        EXPECT_EQ(format(), r.format) << r.level;
    }
}

TEST_P(DumpFormatChoice, FoundByNameWithSlot70Empty) {
    // This other integer type is made first, so a search that took the first attribute type would
    // find no value and report level 1 instead of 8.
    level_type("NotTheLevel");
    const tbs_dbid_t t = level_type("FeatureLevel");
    tbs_dbid_t slot = 1;
    // Status 2 shows that the slot is empty, so the level can come only from the name.
    EXPECT_EQ(db_get_wk_obj(h(), 70, &slot), 2);
    set_level(t, 8);
    EXPECT_EQ(level(), 8);
    EXPECT_EQ(format(), GetParam() == 80 ? 39 : 35);
}

INSTANTIATE_TEST_SUITE_P(Schemas, DumpFormatChoice, ::testing::Values(80, 54),
                         [](const auto &i) { return "s" + std::to_string(i.param); });

}  // namespace

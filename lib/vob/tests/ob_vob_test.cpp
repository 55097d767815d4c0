// VOB properties on a real database: object kinds by feature level, the
// level-7 reads, the VOB object's switches and the database's disk usage.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "lib/db/api/db1.h"
#include "lib/db/api/db1_util.h"
#include "lib/vob/handle/map_modes.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/handle/ob_vob.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"

using namespace vob_test;
namespace fs = std::filesystem;

namespace {

class ObVob : public vob_fixture {
protected:
    void SetUp() override {
        open("obvob", [](db_handle_t *h, db_test::vob_builder &) {
            tbs_dbid_t vob = 0;
            ASSERT_EQ(db_start_trans(h, 2, 1), 0);
            ASSERT_EQ(db_get_wk_obj(h, 1, &vob), 0);
            EXPECT_EQ(db_obj_set_info(h, vob, 0x800000 | 0x4000000), 0);
            EXPECT_EQ(db_end_trans(h), 0);
        });
        db_handle_t *h = nullptr;
        ASSERT_EQ(map_db_start_trans(v_, 1, 1, &h), 0);
        ASSERT_EQ(map_db_end_trans(v_, &h), 0);
    }
    test_clock clock_;
    call_hook hook_;
};

TEST_F(ObVob, KindCountsAndLevel7ReadsFollowTheFeatureLevel) {
    struct Case { int level, mtypes; };
    for (Case c : {Case{5, 35}, Case{6, 35}, Case{7, 43}, Case{8, 45}, Case{9, 45}}) {
        v_->feature_level = c.level;
        int n = 0;
        ASSERT_EQ(ob_get_num_mtypes(v_, &n), 0);
        EXPECT_EQ(n, c.mtypes) << c.level;
    }
    // Below level 7 the outputs stay as they were, without a database call.
    v_->feature_level = 6;
    hook_.reset();
    int min_level = -77;
    vob_evil_twin_info_t et{-5, 9};
    EXPECT_EQ(ob_get_min_client_flevel(v_, &min_level), 0);
    EXPECT_EQ(ob_evil_twin_get_info(v_, &et), 0);
    EXPECT_EQ(min_level, -77);
    EXPECT_EQ(et.enforcement, -5);
    EXPECT_EQ(hook_.count("db_vob_get_min_client_fl") + hook_.count("db_vob_evil_twin_get_info"), 0);
    v_->feature_level = 7;
    EXPECT_EQ(ob_get_min_client_flevel(v_, &min_level), 0);
    EXPECT_EQ(hook_.count("db_vob_get_min_client_fl"), 1);
    EXPECT_NE(min_level, -77);
    // A database failure is reported through the frame.
    hook_.answer("db_vob_get_min_client_fl", 1);
    EXPECT_NE(ob_get_min_client_flevel(v_, &min_level), 0);
}

TEST_F(ObVob, SwitchesReadTheVobObjectFlags) {
    EXPECT_EQ(ob_remote_privileged_allowed(v_), 0);
    EXPECT_EQ(ob_atomic_checkin_enabled(v_), 1);
    EXPECT_EQ(ob_srfm_enabled(v_), 0);
    int mod_master = 7;
    ASSERT_EQ(ob_is_mod_master_enabled(v_, &mod_master), 0);
    EXPECT_EQ(mod_master, 0);
    tbs_oid_t originator{};
    ASSERT_EQ(map_set_replay(v_, 1, &originator), 0);
    EXPECT_EQ(ob_remote_privileged_allowed(v_), 1);
    ASSERT_EQ(map_set_replay(v_, 0, &originator), 0);
    // An unreadable VOB object allows remote privilege and enables nothing.
    hook_.answer("db_get_wk_obj", 1);
    hook_.answer("db_obj_get_info_quick", 1);
    hook_.answer("db_obj_get_info", 1);
    EXPECT_EQ(ob_remote_privileged_allowed(v_), 1);
    EXPECT_EQ(ob_atomic_checkin_enabled(v_), 0);
}

TEST_F(ObVob, SchemaAndMaximumLevel) {
    int dir = 0, lib = 0, max = 0;
    ASSERT_EQ(ob_get_schema_version(v_, &dir, &lib), 0);
    EXPECT_EQ(lib, 80);
    EXPECT_EQ(dir, 80);
    ASSERT_EQ(ob_get_max_feature_level(v_, &max), 0);
    EXPECT_EQ(max, 9);
    // The directory's version file decides: a schema-54 database allows 5.
    ASSERT_EQ(map_db_close(v_), 0);
    const std::string version = s_.db + "/vob_db_schema_version";
    std::string held;
    std::getline(std::ifstream(version), held);
    std::ofstream(version, std::ios::trunc) << "54\n";
    ASSERT_EQ(ob_get_schema_version(v_, &dir, &lib), 0);
    EXPECT_EQ(dir, 54);
    ASSERT_EQ(ob_get_max_feature_level(v_, &max), 0);
    EXPECT_EQ(max, 5);
    std::ofstream(version, std::ios::trunc) << held << "\n";
}

TEST_F(ObVob, DatabaseSizeExcludesShadowAndFallsBackToReformat) {
    ASSERT_EQ(map_db_close(v_), 0);
    double with = 0, without = 0;
    ASSERT_EQ(ob_get_db_size(v_, &with), 0);
    EXPECT_GT(with, 0);
    fs::create_directory(s_.db + "/shadow");
    std::ofstream(s_.db + "/shadow/big") << std::string(64 * 1024, 'x');
    ASSERT_EQ(ob_get_db_size(v_, &without), 0);
    EXPECT_EQ(without, with);  // the shadow's files do not count
    fs::remove_all(s_.db + "/shadow");
    // No "db": the size of "db.reformat"; neither: 0 and 1001.
    fs::rename(s_.db, s_.dir + "/db.reformat");
    std::ofstream(s_.dir + "/db.reformat/extra") << std::string(8192, 'y');
    double reformat = 0;
    ASSERT_EQ(ob_get_db_size(v_, &reformat), 0);
    EXPECT_GE(reformat, with + 8192);
    fs::rename(s_.dir + "/db.reformat", s_.dir + "/elsewhere");
    double none = 5;
    EXPECT_EQ(ob_get_db_size(v_, &none), 1001);
    EXPECT_EQ(none, 0);
    fs::rename(s_.dir + "/elsewhere", s_.db);
    fs::remove(s_.db + "/extra");
}

// fileutl_du's two walks: a database directory that is a link to the
// files elsewhere counts what it points at; a shadow directory that is a
// link counts as the link, in the tree and in what is taken off, so the
// answer is the same; a real shadow is taken off whole.
TEST_F(ObVob, DatabaseSizeFollowsALinkedDatabaseDirectoryOnly) {
    ASSERT_EQ(map_db_close(v_), 0);
    double plain = 0;
    ASSERT_EQ(ob_get_db_size(v_, &plain), 0);
    ASSERT_GT(plain, 0);
    const std::string moved = s_.dir + "/db.moved", outside = s_.dir + "/shadow.outside";
    fs::rename(s_.db, moved);
    fs::create_directory_symlink(moved, s_.db);
    double linked = 0;
    ASSERT_EQ(ob_get_db_size(v_, &linked), 0);
    EXPECT_EQ(linked, plain);
    fs::create_directory(outside);
    std::ofstream(outside + "/big") << std::string(64 * 1024, 'x');
    fs::create_directory_symlink(outside, moved + "/shadow");
    double shadow_link = 0;
    ASSERT_EQ(ob_get_db_size(v_, &shadow_link), 0);
    EXPECT_EQ(shadow_link, plain);
    fs::remove(moved + "/shadow");
    fs::create_directory(moved + "/shadow");
    fs::create_directory(moved + "/shadow/deeper");
    std::ofstream(moved + "/shadow/deeper/big") << std::string(64 * 1024, 'x');
    double shadow = 0;
    ASSERT_EQ(ob_get_db_size(v_, &shadow), 0);
    EXPECT_EQ(shadow, plain);
    fs::remove_all(moved + "/shadow");
    fs::remove_all(outside);
    fs::remove(s_.db);
    fs::rename(moved, s_.db);
}

}  // namespace

// Pools of a real database: "pool_id" files written from a pool object and
// read back for every pool kind, and the storage listing's pool kinds 6 to
// 8 as the VOB-wide pool scan decides them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "lib/db/api/db4.h"
#include "lib/db/api/db_trans.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/map_stg.h"
#include "lib/vob/tests/support/vob_objects.h"

using namespace vob_test;
namespace fs = std::filesystem;

namespace {

constexpr vob_mtype_t kPool = 12;

// Makes the pool-kind directories "c", "d", "s" with one entry each.
void pool_dirs(const std::string &stg) {
    for (const char *d : {"c/cdft", "d/ddft", "s/sdft"}) fs::create_directories(stg + "/" + d);
}

// The storage listing's pool-kind entries and their kinds.
std::map<std::string, int> pool_entries(vobinfo_t *v, tbs_status_t *st) {
    char **names = nullptr;
    int *kinds = nullptr;
    int n = 0;
    *st = map_get_stg_info(v, &names, &n, &kinds);
    std::map<std::string, int> got;
    for (int i = 0; i < n; ++i)
        if (std::string(names[i]).find('/') != std::string::npos) got[names[i]] = kinds[i];
    map_free_stg_info(names, n, kinds);
    return got;
}

class VobStgPools : public vob_fixture {
protected:
    // Pools of kinds 1 to 3 ("s", "d", "c") and one of kind 4 (no letter).
    void SetUp() override {
        open("pools", [&](db_handle_t *h, db_test::vob_builder &b) {
            const char *names[] = {"sdft", "ddft", "cdft", "xdft"};
            for (int k = 0; k < 4; ++k) pools_[k] = b.object(kPool, names[k]);
            ASSERT_EQ(db_start_trans(h, 2, 1), 0);
            for (int k = 0; k < 4; ++k) {
                char name[] = "pool";
                const vob_pool_info_t info{k + 1, 0, 0, 0, name};
                ASSERT_EQ(db_pool_set_info(h, pools_[k], &info), 0);
            }
        });
    }
    tbs_dbid_t pools_[4] = {};
};

TEST_F(VobStgPools, PoolIdFilesRoundTripForEveryKind) {
    tbs_oid_t vob_oid;
    tbs_uuid_t replica;
    ASSERT_EQ(map_get_vob_oid(v_, &vob_oid), 0);
    ASSERT_EQ(map_get_replica_uuid(v_, &replica), 0);
    EXPECT_EQ(text(vob_oid), text(s_.vob_oid));
    const struct {
        int index;
        const char *dir;
        int32_t kind;
        char letter;
    } rows[] = {{0, "s/sdft", 1, 's'}, {1, "d/ddft", 2, 'd'}, {2, "c/cdft", 3, 'c'}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.dir);
        const std::string dir = s_.dir + "/" + r.dir;
        fs::create_directories(dir);
        ASSERT_EQ(map_set_pool_stg_id_info(v_, pools_[r.index], (dir + "/pool_id").c_str()), 0);
        std::ifstream in(dir + "/pool_id");
        std::string line;
        std::getline(in, line);
        EXPECT_EQ(line.rfind(std::string("poolkind=") + r.letter + " pool_oid=", 0), 0u) << line;
        map_pool_id_t id{};
        tbs_status_t status = -1;
        ASSERT_EQ(map_get_pool_stg_id_info(v_, dir.c_str(), &id, &status), 0);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(id.poolkind, r.kind);
        tbs_oid_t pool_oid;
        ASSERT_EQ(map_obj_get_oid(v_, pools_[r.index], &pool_oid), 0);
        EXPECT_EQ(text(id.pool_oid), text(pool_oid));
        EXPECT_EQ(text(id.replica_uuid), text(replica));
        EXPECT_EQ(text(id.vob_oid), text(vob_oid));
    }
    // The pool listing of kind 1 finds the written record.
    int n = 0;
    map_pool_stg_t *pools = nullptr;
    ASSERT_EQ(map_get_pool_stg_info(v_, 1, &n, &pools), 0);
    ASSERT_EQ(n, 1);
    EXPECT_STREQ(pools[0].name, "s/sdft");
    ASSERT_NE(pools[0].pool_id, nullptr);
    EXPECT_EQ(pools[0].pool_id->poolkind, 1);
    map_free_pool_stg_info(pools, n);
    // A kind without a letter writes nothing: an internal error.
    const std::string bad = s_.dir + "/x_pool_id";
    stderr_of([&] { EXPECT_EQ(map_set_pool_stg_id_info(v_, pools_[3], bad.c_str()), 1001); });
    EXPECT_FALSE(fs::exists(bad));
    take_error_log();
}

TEST_F(VobStgPools, ListingCountsEveryPoolEntryAsAPoolWhenPoolPathnamesFail) {
    // The database has pools, but their pathnames cannot be read yet: the
    // failed pool listing makes every pool-kind entry a pool.
    pool_dirs(s_.dir);
    tbs_status_t st = -1;
    std::map<std::string, int> got;
    stderr_of([&] { got = pool_entries(v_, &st); });
    take_error_log();
    EXPECT_EQ(st, 0);
    const std::map<std::string, int> want = {{"c/cdft", 6}, {"d/ddft", 7}, {"s/sdft", 8}};
    EXPECT_EQ(got, want);
}

class VobStgNoPools : public vob_fixture {
protected:
    void SetUp() override {
        open("nopools", [](db_handle_t *, db_test::vob_builder &b) { b.label_type("L"); });
    }
};

TEST_F(VobStgNoPools, ListingOfAVobWithoutPoolsMarksNoEntryAsAPool) {
    pool_dirs(s_.dir);
    tbs_status_t st = -1;
    std::map<std::string, int> got = pool_entries(v_, &st);
    EXPECT_EQ(st, 0);
    const std::map<std::string, int> want = {{"c/cdft", 0}, {"d/ddft", 0}, {"s/sdft", 0}};
    EXPECT_EQ(got, want);
    int n = -1;
    char **pnames = nullptr;
    EXPECT_EQ(map_get_all_pools_pnames(v_, 0, nullptr, &n, &pnames), 0);
    EXPECT_EQ(n, 0);
    map_free_strings(pnames, n);
}

}  // namespace

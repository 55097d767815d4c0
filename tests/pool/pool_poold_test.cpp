// The object library's storage-pool calls against a real poold started by
// hand on the VOB's own storage directory (registered with the stand-in
// broker): a temporary source container made and made permanent.
#include "tests/pool/support/pool_peer.h"

#include "lib/ks/ntregy.h"
#include "lib/ks/server_id_nt.h"
#include "lib/vob/pools/pool_tmp.h"
#include "tests/common/vob_storage.h"

namespace {

class PoolPoold : public vob_fixture {
protected:
    void SetUp() override {
        ORVO_REQUIRE_PEER(access(POOLD, X_OK) == 0, "poold");
        open("poolpoold", [&](db_handle_t *h, db_test::vob_builder &b) {
            src_ = b.object(12, "sdft");
            vob_pool_info_t info{1, 0, 0, 0, nullptr};
            db_test::store_in_update(h, [&] { return db_pool_set_info(h, src_, &info); });
        });
        ASSERT_EQ(server_save_ids(s_.dir.c_str()), 0);
        fs::create_directories(s_.dir + "/s/sdft");
        // poold reads its VOB tag in the host's region at start-up.
        ntregy_set_param(NTREGY_REGION, "north", nullptr);
        ASSERT_TRUE(poold_.start({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", POOLD, s_.dir, "-d"}));
        for (std::string l; !(l = poold_.read_line(5000)).empty();) {
            out_ += l + "\n";
            if (l.find("wait_time=") != std::string::npos) break;
        }
        ASSERT_NE(out_.find("wait_time="), std::string::npos) << out_;
    }
    void TearDown() override {
        if (v_) map_vobsvr_free_handle(v_);
        poold_.stop();
        vob_fixture::TearDown();
    }
    orvo_test::script_proc poold_;
    std::string out_;
    tbs_dbid_t src_ = 0;
};

TEST_F(PoolPoold, ATemporarySourceContainerIsMadeAndMadePermanent) {
    tbs_oid_t oid{};
    tbs_uuid_gen(reinterpret_cast<tbs_uuid_t *>(&oid));
    tbs_fstat_full_t r{};
    r.type = 1;
    r.mode = 0444;
    // The VOB's own group: poold refuses any other.
    credutl_sid_credentials_t ids{};
    ASSERT_EQ(server_get_ids(s_.dir.c_str(), &ids), 0);
    r.owner = ids.user;
    r.group = ids.group;
    char tmp[1024];
    ASSERT_EQ(pool_create_tmp_source_container_full(v_, src_, &oid, &r, sizeof tmp, tmp), 0)
        << out_ << take_error_log();
    const std::string pool = s_.dir + "/s/sdft/";
    EXPECT_TRUE(fs::is_regular_file(pool + tmp)) << tmp;
    std::ofstream(pool + tmp) << "data";
    tbs_fstat_db_t f{};
    f.words[0] = 1;
    f.words[1] = 0664;
    char made[1024];
    ASSERT_EQ(pool_make_source_container_permanent(v_, src_, &oid, &oid, 0, &f, "whole_copy", tmp,
                                                   sizeof made, made),
              0)
        << take_error_log();
    EXPECT_FALSE(fs::exists(pool + tmp));
    EXPECT_TRUE(fs::is_regular_file(pool + made)) << made;
    EXPECT_EQ(mode_of(pool + made) & 0222, 0u);
}

}  // namespace

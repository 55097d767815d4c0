// Local users against poold as root: a storage directory that bob owns
// with CORP\Staff (alice) as a VOB group, an account (mallory) in none of
// the VOB's groups, the pools searchable by everyone, and poold on it.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "lib/ks/credutl.h"
#include "lib/ks/server_id_nt.h"
#include "tests/common/run_cmd.h"
#include "tests/poold/support/poold_env.h"

namespace poold_test {

inline constexpr int kNobody = 65534;  // no account of the host
inline constexpr int kAlice = 1001;    // CORP\Staff, made a VOB group
inline constexpr int kBob = 1002;      // the storage directory's owner
inline constexpr int kMallory = 1003;  // an account in none of the VOB's groups

class PooldAccounts : public PooldIdentity {
protected:
    void SetUp() override {
        PooldIdentity::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ORVO_NEEDS_ROOT("clients of other uids and a storage that bob owns");
        ORVO_REQUIRE_PEER(!orvo_test::run_cmd("command -v setpriv").empty(),
                          "setpriv (clients of other uids)");
        // An account whose only group is one the VOB does not have.
        std::ofstream(hubd_env().root / "accounts", std::ios::app)
            << "account|group|HOST|outsiders|S-1-5-21-1-2-3-3000|||||gid=3000\n"
               "account|user|HOST|mallory|S-1-5-21-1-2-3-1003|3000|Mallory|||uid=1003\n";
        s = make_stg("callers");
        for (const char *d : {"s/sdft/dir", "c/cdft", "db"}) std::filesystem::create_directories(at(d));
        for (const char *f : {"s/sdft/a", "s/sdft/b", "s/sdft/t", "c/cdft/x", "db/vob_db.dbd"})
            std::ofstream(at(f)) << "text of " << f;
        chmod(at("s/sdft/a").c_str(), 0644);
        credutl_sid_t staff{};
        ASSERT_EQ(credutl_str_to_sid(storage_test::kStaff, &staff), 0);
        ASSERT_EQ(server_add_group_id(s.dir.c_str(), &staff), 0);
        // The pools are searchable by everyone; bob owns the storage.
        for (const char *d : {"", "/s", "/s/sdft", "/c", "/c/cdft"}) chmod((s.dir + d).c_str(), 0755);
        ASSERT_EQ(chown(s.dir.c_str(), kBob, kBob), 0);
        if (start_now) ASSERT_TRUE(p.start({s.dir})) << p.out;
    }
    std::string at(const std::string &rel) const { return s.dir + "/" + rel; }
    bool start_now = true;  // a fixture that adds a tag first starts poold itself
    stg s;
    server p;
};

}  // namespace poold_test

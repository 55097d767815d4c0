// The statistics switches: the options db_enable_statistics adds to
// db.conf (exactly four lines on a host without one, only the missing ones
// beside the administrator's), once per process, their removal by
// db_disable_statistics, and file failures that leave db.conf as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "lib/db/api/db1_util.h"
#include "lib/db/tests/support/db_fixture.h"
#include "lib/tbs/tbs_product.h"

namespace {

namespace fs = std::filesystem;

class StatsSwitch : public ::testing::Test {
protected:
    void SetUp() override {
        db_test::host_root();
        char dir[1024];
        tbs_product_host_config_dir(dir, nullptr);
        fs::create_directories(dir);
        conf_ = std::string(dir) + "/db.conf";
        fs::remove(conf_);
        fs::remove_all(conf_ + ".tmp");
        db__stats_switch_reset_for_tests();
    }
    void TearDown() override {
        fs::remove(conf_);
        fs::remove_all(conf_ + ".tmp");
        db__stats_switch_reset_for_tests();
    }
    std::string read() {
        std::ifstream in(conf_, std::ios::binary);
        if (!in) return "<none>";
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void write(const std::string &text) { std::ofstream(conf_, std::ios::binary) << text; }
    std::string conf_;
};

constexpr char kAll[] = "-locks_wait\n-locks_held 1\n-retain\n-collect -1\n";

TEST_F(StatsSwitch, ANewFileGetsExactlyTheFourOptions) {
    db_disable_statistics();  // nothing enabled yet
    EXPECT_EQ(read(), "<none>");
    db_enable_statistics();
    EXPECT_EQ(read(), kAll);
    // Once per process.
    write("-timeout 5\n");
    db_enable_statistics();
    EXPECT_EQ(read(), "-timeout 5\n");
    write(std::string("-timeout 5\n") + kAll);
    db_disable_statistics();
    EXPECT_EQ(read(), "-timeout 5\n");
    // Enabled again after the disable.
    db_enable_statistics();
    EXPECT_EQ(read(), std::string("-timeout 5\n") + kAll);
}

TEST_F(StatsSwitch, TheAdministratorsLinesStay) {
    struct row {
        std::string before, enabled, disabled;
    };
    const row rows[] = {
        {"-collect 30\n", "-collect 30\n-locks_wait\n-locks_held 1\n-retain\n", "-collect 30\n"},
        {"-retain\n-deadman 90\r\n-locks_held 5\n",
         "-retain\n-deadman 90\r\n-locks_held 5\n-locks_wait\n-collect -1\n",
         "-retain\n-deadman 90\r\n-locks_held 5\n"},
        {"-locks_wait 3\n-locks_held 2\n-retain\n-collect 0\n", "-locks_wait 3\n-locks_held 2\n-retain\n-collect 0\n",
         "-locks_wait 3\n-locks_held 2\n-retain\n-collect 0\n"},
    };
    for (const row &r : rows) {
        db__stats_switch_reset_for_tests();
        write(r.before);
        db_enable_statistics();
        EXPECT_EQ(read(), r.enabled) << r.before;
        db_disable_statistics();
        EXPECT_EQ(read(), r.disabled) << r.before;
    }
}

TEST_F(StatsSwitch, FailuresLeaveTheFileAsItWas) {
    write("-collect 30\n");
    fs::create_directories(conf_ + ".tmp");  // the temporary file cannot be written
    const std::string err = db_test::stderr_of([] { db_enable_statistics(); });
    EXPECT_NE(err.find("Unable to open file \"" + conf_ + ".tmp\""), std::string::npos) << err;
    EXPECT_EQ(read(), "-collect 30\n");
    // Not enabled: the next enable tries again.
    fs::remove_all(conf_ + ".tmp");
    db_enable_statistics();
    EXPECT_EQ(read(), "-collect 30\n-locks_wait\n-locks_held 1\n-retain\n");
    // A db.conf that went away cannot be cleaned; it stays away.
    fs::remove(conf_);
    const std::string err2 = db_test::stderr_of([] { db_disable_statistics(); });
    EXPECT_NE(err2.find("Unable to open file \"" + conf_ + "\""), std::string::npos) << err2;
    EXPECT_EQ(read(), "<none>");
}

}  // namespace

#include "lib/db/tests/support/db_fixture.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>

#include "lib/db/core/db__ctrl.h"
#include "lib/db/core/db__dict.h"
#include "lib/db/engine/dbe_open.h"
#include "lib/db/engine/dbe_task.h"
#include "lib/ks/ntregy.h"
#include "tests/common/temp_dir.h"

namespace fs = std::filesystem;

namespace {

std::unique_ptr<orvo_test::host_root> g_root;
std::unique_ptr<warden_proc> g_warden;

// Removes the host root and stops the warden when the binary ends.
class root_env : public ::testing::Environment {
public:
    void TearDown() override {
        if (g_warden) g_warden->stop();
        g_warden.reset();
        g_root.reset();
    }
};
[[maybe_unused]] ::testing::Environment *const g_env =
    ::testing::AddGlobalTestEnvironment(new root_env);

}  // namespace

namespace db_test {

const std::string &host_root() {
    if (!g_root) {
        g_root = std::make_unique<orvo_test::host_root>("orvo_db_root_");
        // Host data (the error log of internal errors) under the root too.
        fs::create_directories(g_root->path() + "/var/log");
        EXPECT_EQ(ntregy_set_param(NTREGY_HOST_DATA, g_root->path().c_str(), nullptr), 0u);
        // The product's server directory is the build tree's bin/, which
        // holds the dictionary templates.
        std::string home = fs::path(DB_DICT_DIR).parent_path().string();
        EXPECT_EQ(ntregy_set_param(NTREGY_PRODUCT_HOME, home.c_str(), nullptr), 0u);
    }
    return g_root->path();
}

warden_proc &warden() {
    host_root();
    if (!g_warden) g_warden = std::make_unique<warden_proc>();
    if (!g_warden->running()) EXPECT_TRUE(g_warden->start("warden")) << "the warden did not start";
    return *g_warden;
}

std::string dict_template(int schema) {
    return std::string(DB_DICT_DIR) + "/" + db__dict_template_name(schema);
}

}  // namespace db_test

void DbFixture::make_db(int schema, const char *mode) {
    static std::atomic<int> serial{0};
    ASSERT_TRUE(mode[0] == 'o' || mode[0] == 's') << mode;
    dir_ = db_test::host_root() + "/vob" + std::to_string(schema) + "_" + std::to_string(getpid()) +
           "_" + std::to_string(serial++);
    fs::create_directories(dir_);
    dbe_reset_for_tests();
    // The activity files lie in the host's "db" directory; tasks that tests
    // make by hand get a user id.
    unsetenv("DBTAF");
    setenv("DBUSERID", "dbtest", 1);
    bool shared = mode[0] == 's';
    if (shared) db_test::warden();
    int32_t r = -1;
    ASSERT_EQ(db_test::call([&] { r = db__ctrl_create_db(dir_.c_str(), schema); }), 0);
    ASSERT_EQ(r, 0);
    h_.magic = DB_HANDLE_MAGIC;
    h_.directory = dir_.data();
    ASSERT_EQ(db_test::call([&] { r = db__ctrl_open_db(dir_.c_str(), 0, shared ? 0 : 1, &h_); }), 0);
    ASSERT_EQ(r, 0);
    ASSERT_EQ(h_.schema, schema);
}

void DbFixture::close_db() {
    if (!h_.task) return;
    EXPECT_EQ(db_test::call([&] { db__ctrl_close_db(&h_); }), 0);
    if (h_.task) {
        d_close_db(task());
        d_destroy_task(task());
        h_.task = nullptr;
    }
}

void DbFixture::TearDown() {
    close_db();
    dbe_reset_for_tests();
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

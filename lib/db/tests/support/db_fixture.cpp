#include "lib/db/tests/support/db_fixture.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>

#include "lib/db/db__dict.h"
#include "lib/db/engine/dbe_open.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_set.h"
#include "lib/db/engine/dbe_slots.h"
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
    dir_ = db_test::host_root() + "/vob" + std::to_string(schema) + "_" + std::to_string(getpid()) +
           "_" + std::to_string(serial++);
    fs::create_directories(dir_ + "/logs");
    fs::copy_file(db_test::dict_template(schema), dir_ + "/vob_db.dbd");
    dbe_reset_for_tests();
    // The activity files live below the file path, like every engine file.
    unsetenv("DBTAF");
    setenv("DBUSERID", "dbtest", 1);
    bool shared = mode[0] == 's';
    if (shared) db_test::warden();
    ASSERT_EQ(d_create_task(task()), 0);
    std::string slash = dir_ + "/";
    // Every engine file, the dictionary too, is found below the file path.
    ASSERT_EQ(d_set_file_path(slash.c_str(), task()), 0);
    ASSERT_EQ(d_set_log_dir("logs/", task()), 0);
    if (shared) ASSERT_EQ(d_set_lockmgr("warden", task()), 0);
    // The files are initialised in an exclusive open; the system record is
    // the current owner of its sets from the next open on.
    ASSERT_EQ(d_open_db("vob_db", "o", task()), 0);
    ASSERT_EQ(d_init_database(task(), -1), 0);
    ASSERT_EQ(d_close_db(task()), 0);
    ASSERT_EQ(d_open_db("vob_db", mode, task()), 0);
    h_.magic = DB_HANDLE_MAGIC;
    h_.schema = schema;
    h_.directory = dir_.data();
}

void DbFixture::plant_control_records() {
    const int32_t area[3] = {1, 0, 0};
    const int32_t db[9] = {2, 0, 0, 0, 0, 0, 0, 0, 0};
    const int32_t set = h_.schema == 54 ? S54::SET_DB_CTRL : S80::SET_DB_CTRL;
    static_assert(sizeof area == sizeof(S80::AREA1_CTRL_t) && sizeof db == sizeof(S80::DB_CTRL_t));
    static_assert(S80::AREA1_CTRL == S54::AREA1_CTRL && S80::AREA2_CTRL == S54::AREA2_CTRL &&
                  S80::DB_CTRL == S54::DB_CTRL);
    ASSERT_EQ(d_create_record(S80::AREA1_CTRL, area, task(), -1), 0);
    ASSERT_EQ(d_create_record(S80::AREA2_CTRL, area, task(), -1), 0);
    ASSERT_EQ(d_create_record(S80::DB_CTRL, db, task(), -1), 0);
    ASSERT_EQ(d_connect_member(set, task(), -1), 0);
}

void DbFixture::close_db() {
    if (!h_.task) return;
    d_close_db(task());
    d_destroy_task(task());
    h_.task = nullptr;
}

void DbFixture::TearDown() {
    close_db();
    dbe_reset_for_tests();
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

// The open of a VOB database with the registry host check, against the
// stand-in registry on loopback and the stand-in lock manager: replicas
// that are not registered, registered here under another path, registered
// on another host; the storage directory's host file; a registry that does
// not answer; and the close of one VOB's handles.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "include/tbs_uuid.h"
#include "lib/db/core/db__err.h"
#include "lib/db/api/db_frame.h"
#include "lib/db/api/db_handle.h"
#include "lib/db/api/db_open.h"
#include "lib/db/api/db_trans.h"
#include "lib/hubd/client/tests/support/hubd_env.h"
#include "lib/ks/imsg.h"
#include "tests/common/warden_proc.h"
#include "tests/hubd/support/rgy_env.h"

namespace fs = std::filesystem;

namespace {

std::string text(const tbs_uuid_t &u) {
    char buf[TBS_UUID_STR_SIZE];
    return tbs_uuid_to_str(&u, buf);
}

template <class... A>
std::string msg(int index, A... args) {
    char buf[2048];
    imsg_snprintf(buf, sizeof buf, _db_db_msg_table_adr(), index, args...);
    return buf;
}

std::string this_host() {
    char h[256] = "";
    gethostname(h, sizeof h - 1);
    return h;
}

// What standard error received while f ran, and f's result.
template <class F>
int run(F &&f, std::string *err) {
    testing::internal::CaptureStderr();
    int r = f();
    *err = testing::internal::GetCapturedStderr();
    return r;
}

class OpenWithRegistry : public testing::TestWithParam<int> {
protected:
    static void SetUpTestSuite() {
        hubd_env();
        // The dictionary templates in the product's server directory.
        for (const char *t : {"vob_db_80.dbd", "vob_db_54.dbd"})
            fs::copy_file(std::string(DB_DICT_DIR) + "/" + t, hubd_env().home + "/bin/" + t,
                          fs::copy_options::overwrite_existing);
        broker_ = new broker_proc;
        ASSERT_TRUE(broker_->start({"-r"}));
        warden_ = new warden_proc;
        ASSERT_TRUE(warden_->start("warden"));
        rgy_short_times();
        rgy_names_install();
        hubd_env().write_alt_hostnames("host1.test\n");
        setenv("DBUSERID", "opener", 1);
    }
    static void TearDownTestSuite() {
        delete warden_;
        delete broker_;
    }
    void SetUp() override {
        rgy_use_hosts("host1.test", "");
        base_ = hubd_env().root / ("vobs" + std::to_string(serial_++));
        fs::create_directories(base_);
    }
    void TearDown() override {
        db_shut_all_dbs();
        db__known_dbs_reset_for_tests();
        std::error_code ec;
        fs::remove_all(base_, ec);
    }
    // A storage directory with its replica uuid, its host file and (when
    // db) a database "db" of the test's schema.
    std::string storage(const std::string &name, const tbs_uuid_t &u, const std::string &host,
                        bool db = true) {
        std::string s = base_ + "/" + name;
        fs::create_directories(s);
        std::ofstream(s + "/replica_uuid") << text(u) << "\n";
        std::ofstream(s + "/.hostname") << host << "\n";
        if (db) {
            fs::create_directories(s + "/db");
            EXPECT_EQ(db_create_db_schema("c", (s + "/db").c_str(), 0, GetParam()), 0);
        }
        return s;
    }
    void enroll(const tbs_uuid_t &u, const std::string &host, const std::string &local) {
        ASSERT_NE(rgy_add(*broker_, RGY_DB_VOB_OBJECT,
                          "-vob_replica=" + text(u) + ";-hostname=" + host + ";-local_path=" + local + ";"),
                  0u);
    }
    static tbs_uuid_t fresh() {
        tbs_uuid_t u;
        tbs_uuid_gen(&u);
        return u;
    }
    std::string base_;
    static inline broker_proc *broker_ = nullptr;
    static inline warden_proc *warden_ = nullptr;
    static inline int serial_ = 0;
};
INSTANTIATE_TEST_SUITE_P(Schemas, OpenWithRegistry, testing::Values(80, 54));

TEST_P(OpenWithRegistry, AnUnregisteredReplicaOpensTheClientsPathWithAWarning) {
    std::string s = storage("u", fresh(), this_host());
    std::string path = s + "/db";
    db_handle_t *h = nullptr;
    std::string err;
    ASSERT_EQ(run([&] { return db_open_db("cmd", path.c_str(), 2, 9, &h); }, &err), 0);
    EXPECT_NE(err.find(msg(84, "cmd", path.c_str())), std::string::npos) << err;
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(std::string(h->directory), path);
    EXPECT_EQ(db_close_db(h), 0);
}

TEST_P(OpenWithRegistry, AnUnregisteredReplicaOfAnotherHostIsRefused) {
    std::string s = storage("o", fresh(), "elsewhere.test");
    db_handle_t *h = reinterpret_cast<db_handle_t *>(1);
    std::string err;
    EXPECT_EQ(run([&] { return db_open_db(nullptr, (s + "/db").c_str(), 2, 9, &h); }, &err), 1);
    EXPECT_NE(err.find(msg(83, "")), std::string::npos) << err;
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(db_num_known_dbs, 0);
}

// A registered replica is opened where the registry says it lies; on
// another host it is refused.
TEST_P(OpenWithRegistry, ARegisteredReplicaOpensItsLocalPathOnThisHostOnly) {
    tbs_uuid_t here = fresh(), there = fresh();
    std::string real = storage("real", here, this_host());
    std::string alias = storage("alias", here, this_host(), false);
    enroll(here, this_host(), real);
    db_handle_t *h = nullptr;
    std::string err;
    ASSERT_EQ(run([&] { return db_open_db("cmd", (alias + "/db").c_str(), 2, 9, &h); }, &err), 0);
    EXPECT_EQ(err, "");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(std::string(h->directory), real + "/db");
    std::string far = storage("far", there, this_host());
    enroll(there, "elsewhere.test", far);
    db_handle_t *h2 = reinterpret_cast<db_handle_t *>(1);
    EXPECT_EQ(run([&] { return db_open_db("cmd", (far + "/db").c_str(), 2, 9, &h2); }, &err), 1);
    EXPECT_NE(err.find(msg(83, "elsewhere.test")), std::string::npos) << err;
    EXPECT_EQ(h2, nullptr);
    // Without the check the same path opens.
    EXPECT_EQ(db_open_db_skip_host_check("cmd", (far + "/db").c_str(), 1, 9, &h2), 0);
    EXPECT_EQ(db_close_db(h2), 0);
    EXPECT_EQ(db_close_db(h), 0);
}

TEST_P(OpenWithRegistry, ARegistryThatDoesNotAnswerRefusesTheOpen) {
    tbs_uuid_t u = fresh();
    std::string s = storage("d", u, this_host());
    rgy_use_hosts("dead.test", "");
    db_handle_t *h = reinterpret_cast<db_handle_t *>(1);
    std::string err;
    EXPECT_EQ(run([&] { return db_open_db("cmd", (s + "/db").c_str(), 2, 9, &h); }, &err), 1);
    EXPECT_NE(err.find("Error searching for replica " + text(u) + " in registry: "), std::string::npos)
        << err;
    EXPECT_EQ(h, nullptr);
    // A storage directory without a replica uuid cannot be looked up.
    rgy_use_hosts("host1.test", "");
    fs::remove(s + "/replica_uuid");
    EXPECT_EQ(run([&] { return db_open_db("cmd", (s + "/db").c_str(), 2, 9, &h); }, &err), 1);
}

// The close of one VOB's handles goes by the registry's local path.
TEST_P(OpenWithRegistry, DetachClosesTheHandlesOfOneVobOnly) {
    tbs_uuid_t a = fresh(), b = fresh();
    std::string sa = storage("a", a, this_host()), sb = storage("b", b, this_host());
    enroll(a, this_host(), sa);
    db_handle_t *ha = nullptr, *ha2 = nullptr, *hb = nullptr;
    ASSERT_EQ(db_open_db("cmd", (sa + "/db").c_str(), 2, 9, &ha), 0);
    ASSERT_EQ(db_open_db_skip_host_check("cmd", (sa + "/db").c_str(), 2, 9, &ha2), 0);
    std::string err;
    ASSERT_EQ(run([&] { return db_open_db("cmd", (sb + "/db").c_str(), 2, 9, &hb); }, &err), 0);
    ASSERT_EQ(db_start_trans(ha, 2, 1), 0);
    EXPECT_EQ(db_detach_from_vob("cmd", sa.c_str()), 0);
    EXPECT_EQ(db__known_dbs_find(ha), -1);
    EXPECT_EQ(db__known_dbs_find(ha2), -1);
    EXPECT_EQ(db__known_dbs_find(hb), 2);
    EXPECT_STREQ(db_this_call, "No Call");
    // b is not registered: nothing of it is closed.
    EXPECT_EQ(db_detach_from_vob("cmd", sb.c_str()), 2);
    EXPECT_EQ(db__known_dbs_find(hb), 2);
    EXPECT_EQ(db_close_db(hb), 0);
}

// The detach by replica uuid text: the registry names the storage
// directory; an unregistered uuid is not found, an unreadable or null
// text fails, and nothing of another VOB is closed.
TEST_P(OpenWithRegistry, DetachByReplicaUuidClosesThatReplicaOnly) {
    tbs_uuid_t a = fresh(), b = fresh();
    std::string sa = storage("ua", a, this_host()), sb = storage("ub", b, this_host());
    enroll(a, this_host(), sa);
    enroll(b, this_host(), sb);
    db_handle_t *ha = nullptr, *hb = nullptr;
    ASSERT_EQ(db_open_db("cmd", (sa + "/db").c_str(), 2, 9, &ha), 0);
    ASSERT_EQ(db_open_db("cmd", (sb + "/db").c_str(), 2, 9, &hb), 0);
    int32_t ia = db__known_dbs_find(ha), ib = db__known_dbs_find(hb);
    ASSERT_GE(ia, 0);
    ASSERT_GE(ib, 0);
    ASSERT_EQ(db_start_trans(ha, 2, 1), 0);
    std::string unknown = text(fresh());
    struct {
        const char *what;
        const char *text;
        db_status_t want;
    } const refused[] = {
        {"null text", nullptr, 1},
        {"empty text", "", 1},
        {"not a uuid", "replica-a", 1},
        {"a storage directory", sa.c_str(), 1},
        {"unregistered uuid", unknown.c_str(), 2},
    };
    for (const auto &c : refused) {
        EXPECT_EQ(db_detach_from_replica("cmd", c.text), c.want) << c.what;
        EXPECT_EQ(db__known_dbs_find(ha), ia) << c.what;
        EXPECT_EQ(db__known_dbs_find(hb), ib) << c.what;
        EXPECT_STREQ(db_this_call, "No Call") << c.what;
    }
    EXPECT_EQ(db_detach_from_replica("cmd", text(a).c_str()), 0);
    EXPECT_EQ(db__known_dbs_find(ha), -1);
    EXPECT_EQ(db__known_dbs_find(hb), ib);
    // Again: nothing left of a to close.
    EXPECT_EQ(db_detach_from_replica("cmd", text(a).c_str()), 0);
    EXPECT_EQ(db__known_dbs_find(hb), ib);
    EXPECT_EQ(db_close_db(hb), 0);
}

}  // namespace

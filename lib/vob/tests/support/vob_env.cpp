#include "lib/vob/tests/support/vob_env.h"

#include <cstdarg>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "lib/db/api/db1.h"
#include "lib/db/api/db1_util.h"
#include "lib/db/api/db_open.h"
#include "lib/db/api/db_trans.h"
#include "lib/hubd/client/rgy.h"
#include "lib/hubd/client/tests/support/hubd_env.h"
#include "lib/ks/imsg.h"
#include "lib/ks/tests/support/storage_env.h"
#include "lib/ks/rt.h"
#include "lib/vob/access/acc_frame.h"
#include "lib/vob/handle/map_msgs.h"
#include "lib/vob/handle/map_register.h"
#include "tests/common/vob_storage.h"
#include "tests/common/warden_proc.h"
#include "tests/hubd/support/rgy_env.h"

namespace fs = std::filesystem;

namespace vob_test {

namespace {

broker_proc *g_broker = nullptr;
warden_proc *g_warden = nullptr;
int g_serial = 0;

struct timeval g_now = {1800000000, 0};
void clock_fn(struct timeval *tv) { *tv = g_now; }

}  // namespace

void host() {
    static bool done = false;
    if (done) return;
    done = true;
    const hubd_test_env &env = hubd_env();
    const std::string f = env.root / "accounts";
    std::ofstream(f) << storage_test::accounts_with_this_user();
    // No nimfs device here: every driver lookup finds nothing mounted.
    setenv("ORVO_NO_NIMFS", "TRUE", 1);
    setenv("ORVO_ACCOUNTS_FILE", f.c_str(), 1);
    cred_test::host_env::reload();
}

void setup() {
    if (g_broker) return;
    host();
    const hubd_test_env &env = hubd_env();
    for (const char *t : {"vob_db_80.dbd", "vob_db_54.dbd"})
        fs::copy_file(std::string(DB_DICT_DIR) + "/" + t, env.home + "/bin/" + t,
                      fs::copy_options::overwrite_existing);
    g_broker = new broker_proc;
    ASSERT_TRUE(g_broker->start({"-r"})) << "the broker did not start (" << HUBD << ")";
    g_warden = new warden_proc;
    ASSERT_TRUE(g_warden->start("warden")) << "the warden did not start";
    rgy_short_times();
    rgy_use_hosts("localhost", "");
    rgy_set_process_default_region("north");
    rgy_cache_action(0);
    setenv("DBUSERID", "vob_test", 1);
}

broker_proc &broker() { return *g_broker; }

const std::string &root() {
    static const std::string r = hubd_env().root.path();
    return r;
}

std::string text(const tbs_uuid_t &u) {
    char buf[TBS_UUID_STR_SIZE];
    return tbs_uuid_to_str(&u, buf);
}

std::string text(const tbs_oid_t &o) {
    char buf[TBS_UUID_STR_SIZE];
    return tbs_oid_to_str(&o, buf);
}

tbs_uuid_t fresh_uuid() {
    tbs_uuid_t u;
    tbs_uuid_gen(&u);
    return u;
}

tbs_oid_t fresh_oid() {
    tbs_oid_t o;
    tbs_uuid_gen(&o);
    return o;
}

namespace {

void fill_db(const storage &s, int32_t schema = 0x7fffffff) {
    fs::create_directories(s.db);
    ASSERT_EQ(db_create_db_schema("vob_test", s.db.c_str(), 0, schema), 0);
    db_handle_t *h = nullptr;
    ASSERT_EQ(db_open_db_skip_host_check("vob_test", s.db.c_str(), 2, 9, &h), 0);
    tbs_dbid_t vob = 0;
    EXPECT_EQ(db_start_trans(h, 2, 1), 0);
    EXPECT_EQ(db_obj_create(h, &s.vob_oid, 1, "vob", 0, 0, nullptr, &vob), 0);
    EXPECT_EQ(db_set_wk_obj(h, 1, vob), 0);
    EXPECT_EQ(db_end_trans(h), 0);
    EXPECT_EQ(db_close_db(h), 0);
}

}  // namespace

storage make_storage(const std::string &name, bool with_db, int32_t schema) {
    storage s;
    s.vob_oid = fresh_oid();
    s.replica = fresh_uuid();
    s.dir = root() + "/vobs/" + name + std::to_string(g_serial++);
    s.db = orvo_test::make_storage_dir(s.dir, text(s.replica), text(s.vob_oid));
    if (with_db) fill_db(s, schema);
    return s;
}

void recreate_db(const storage &s) {
    int32_t gen = 0;
    db_handle_t *h = nullptr;
    ASSERT_EQ(db_open_db_skip_host_check("vob_test", s.db.c_str(), 2, 9, &h), 0);
    EXPECT_EQ(db_get_db_gen_num(h, &gen), 0);
    EXPECT_EQ(db_end_trans(h), 0);
    EXPECT_EQ(db_close_db(h), 0);
    ASSERT_EQ(db_delete_db("vob_test", s.db.c_str()), 0);
    fill_db(s);
    // A new database has a generation number of its own.
    ASSERT_EQ(db_open_db_skip_host_check("vob_test", s.db.c_str(), 2, 9, &h), 0);
    EXPECT_EQ(db_start_trans(h, 2, 1), 0);
    EXPECT_EQ(db_dl_utl_set_db_gen_num(h, gen + 1), 0);
    EXPECT_EQ(db_end_trans(h), 0);
    EXPECT_EQ(db_close_db(h), 0);
}

vobinfo_t *register_storage(const storage &s) {
    rgy_object(s);
    vobinfo_t *v = nullptr;
    const std::string host = orvo_test::this_host();
    EXPECT_EQ(map_long_register_replica(&s.replica, &s.vob_oid, nullptr, s.dir.c_str(),
                                        host.c_str(), s.dir.c_str(), 1, 1, &v),
              0);
    return v;
}

void rgy_object(const storage &s, const std::string &host) {
    EXPECT_NE(rgy_add(*g_broker, RGY_DB_VOB_OBJECT,
                      "-vob_family=" + text(s.vob_oid) + ";-vob_replica=" + text(s.replica) +
                          ";-hostname=" + (host.empty() ? orvo_test::this_host() : host) +
                          ";-local_path=" + s.dir + ";"),
              0u);
}

void rgy_tag(const storage &s, const std::string &tag, const std::string &extra, bool with_global) {
    EXPECT_NE(rgy_add(*g_broker, RGY_DB_VOB_TAG,
                      "-tag=" + tag + ";-vob_replica=" + text(s.replica) +
                          ";-region=north;-hostname=" + orvo_test::this_host() + ";" +
                          (with_global ? "-global_path=" + s.dir + ";" : std::string()) + extra),
              0u);
}

call_hook::call_hook() {
    vob_set_hook([this](const char *call, int32_t *status) {
        counts_[call]++;
        if (watch_) watch_(call);
        auto it = rules_.find(call);
        if (it == rules_.end() || it->second.left == 0) return false;
        if (it->second.left > 0) it->second.left--;
        *status = it->second.f ? it->second.f() : it->second.status;
        return true;
    });
}

call_hook::~call_hook() { vob_set_hook(nullptr); }

int call_hook::count(const std::string &call) const {
    auto it = counts_.find(call);
    return it == counts_.end() ? 0 : it->second;
}

void call_hook::answer(const std::string &call, int32_t st, int n) {
    rule r;
    r.status = st;
    r.left = n;
    rules_[call] = r;
}

void call_hook::replace(const std::string &call, std::function<int32_t()> f) {
    rule r;
    r.f = std::move(f);
    rules_[call] = r;
}

void call_hook::clear(const std::string &call) { rules_.erase(call); }

test_clock::test_clock() { rt_set_clock(clock_fn); }
test_clock::~test_clock() { rt_set_clock(nullptr); }

void test_clock::advance_ms(long ms) {
    int64_t us = int64_t(g_now.tv_sec) * 1000000 + g_now.tv_usec + int64_t(ms) * 1000;
    g_now.tv_sec = us / 1000000;
    g_now.tv_usec = us % 1000000;
}

namespace {
void stop_loop(void *) { rt_shutdown(); }
}  // namespace

void test_clock::run_due() {
    // Behind every timer due now; the loop runs a timer once its time has
    // passed, so the clock moves on by a microsecond.
    struct timeval zero = {0, 0};
    rt_sched_rel(stop_loop, nullptr, &zero);
    int64_t us = int64_t(g_now.tv_sec) * 1000000 + g_now.tv_usec + 1;
    g_now = {static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
    rt_run();
}

std::string take_error_log() {
    const std::string path = root() + "/var/log/error_log";
    std::ifstream in(path);
    std::string all((std::istreambuf_iterator<char>(in)), {});
    in.close();
    std::ofstream(path, std::ios::trunc);
    return all;
}

namespace {
std::string format(const imsg_msg_table_t *table, int index, va_list ap) {
    char buf[2048];
    imsg_vsnprintf(buf, sizeof buf, table, index, ap);
    return buf;
}
}  // namespace

std::string msg(int index, ...) {
    va_list ap;
    va_start(ap, index);
    std::string r = format(_map_vob_msg_table_adr(), index, ap);
    va_end(ap);
    return r;
}

std::string acc_text(int index, ...) {
    va_list ap;
    va_start(ap, index);
    std::string r = format(_acc_vob_msg_table_adr(), index, ap);
    va_end(ap);
    return r;
}

}  // namespace vob_test

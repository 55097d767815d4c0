#include "tests/recordd/support/recordd_env.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "include/tbs_uuid.h"
#include "lib/db/api/db1.h"
#include "lib/db/api/db1_util.h"
#include "lib/db/api/db_open.h"
#include "lib/db/api/db_trans.h"
#include "lib/hubd/client/tests/support/hubd_env.h"
#include "tests/common/vob_storage.h"
#include "tests/hubd/support/rgy_env.h"

namespace fs = std::filesystem;

const struct timeval recordd_timeout = {10, 0};

namespace {

broker_proc *g_broker = nullptr;
warden_proc *g_warden = nullptr;
int g_serial = 0;

void pause_ms(int ms) {
    struct timespec ts {0, ms * 1000000L};
    nanosleep(&ts, nullptr);
}

}  // namespace

bool recordd_env::setup() {
    if (g_broker) return true;
    const hubd_test_env &env = hubd_env();
    for (const char *t : {"vob_db_80.dbd", "vob_db_54.dbd"})
        fs::copy_file(std::string(DB_DICT_DIR) + "/" + t, env.home + "/bin/" + t,
                      fs::copy_options::overwrite_existing);
    env.root.make_dirs("hubd");
    std::ofstream(env.root / "hubd/servers.conf")
        << "# prog vers protocols pathname command\n"
        << "390515 3 tcp - " << RECORDD << "\n";
    g_broker = new broker_proc;
    if (!g_broker->start({"-r"})) return false;
    g_warden = new warden_proc;
    if (!g_warden->start("warden")) return false;
    rgy_short_times();
    rgy_use_hosts("localhost", "");
    setenv("DBUSERID", "recordd_test", 1);
    return true;
}

broker_proc &recordd_env::broker() { return *g_broker; }

std::string recordd_env::storage(const std::string &name) {
    std::string s = hubd_env().root / ("vobs/" + name + std::to_string(g_serial++));
    tbs_uuid_t u;
    tbs_uuid_gen(&u);
    char buf[TBS_UUID_STR_SIZE];
    return orvo_test::make_storage_dir(s, tbs_uuid_to_str(&u, buf));
}

uint32_t recordd_env::add_vob_object(const std::string &dir) {
    db_handle_t *h = nullptr;
    if (db_open_db_skip_host_check("recordd_test", dir.c_str(), 2, 9, &h) != 0) return 0;
    tbs_oid_t oid;
    tbs_uuid_gen(&oid);
    tbs_dbid_t vob = 0;
    if (db_start_trans(h, 2, 1) != 0 || db_obj_create(h, &oid, 1, "vob", 0, 0, nullptr, &vob) != 0 ||
        db_set_wk_obj(h, 1, vob) != 0 || db_end_trans(h) != 0)
        vob = 0;
    db_close_db(h);
    return vob;
}

std::vector<std::string> recordd_env::reports_of(int pid) {
    std::vector<std::string> mine;
    std::string p = std::to_string(pid);
    for (const std::string &l : g_broker->lines("reports"))
        if (l.find(" " + p + " ") != std::string::npos || l == "idle " + p + " 0" ||
            l == "idle " + p + " 1")
            mine.push_back(l);
    return mine;
}

bool recordd_env::wait_report(const std::string &text) {
    for (int i = 0; i < 200; ++i) {
        if (g_broker->reported(text)) return true;
        pause_ms(10);
    }
    return false;
}

int recordd_env::count_reports(int pid, const std::string &text) {
    int k = 0;
    for (const std::string &l : reports_of(pid)) k += l == text;
    return k;
}

bool recordd_env::wait_reports(int pid, const std::string &text, int n) {
    for (int i = 0; i < 200; ++i) {
        if (count_reports(pid, text) >= n) return true;
        pause_ms(10);
    }
    return false;
}

std::string recordd_env::server_logs() {
    std::string all;
    for (const auto &e : fs::recursive_directory_iterator(hubd_env().root.path()))
        if (e.path().filename().string().rfind("recordd_log", 0) == 0) {
            std::ifstream in(e.path());
            all += std::string(std::istreambuf_iterator<char>(in), {});
        }
    return all;
}

bool recordd_by_hand::start(const std::vector<std::string> &args, const std::vector<std::string> &env) {
    std::vector<std::string> a = {RECORDD};
    a.insert(a.end(), args.begin(), args.end());
    if (!proc.start(a, env)) return false;
    std::string tag = "register " + std::to_string(proc.pid()) + " 390515 3 2 ";
    for (int i = 0; i < 500; ++i) {
        for (const std::string &l : recordd_env::broker().lines("reports"))
            if (l.rfind(tag, 0) == 0) {
                size_t p = l.rfind(':');
                port = std::atoi(l.c_str() + p + 1);
                return port > 0;
            }
        pause_ms(10);
    }
    return false;
}

ks_clnt_t *recordd_client(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int sock = -1;
    return ks_clnttcp_create(&a, DBRPC_PROGRAM, DBRPC_VERS, &sock, 0, 0);
}

int call_contact(ks_clnt_t *c, uint32_t version, uint32_t *accepted) {
    dbrpc_contact_req_t req{};
    req.version = version;
    dbrpc_contact_reply_t rep{};
    int r = dbrpc_clnt_1(c, 0, &req, &rep, recordd_timeout);
    if (r != 0) return -1000 - r;
    if (accepted) *accepted = rep.version ? *rep.version : 0xdead;
    int st = rep.status;
    xdr_free(ks_xdrproc<xdr_dbrpc_contact_reply_t>, &rep);
    return st;
}

int call_open(ks_clnt_t *c, const std::string &dir, int32_t *index, int32_t intent) {
    dbrpc_open_db_req_t req{};
    req.client = const_cast<char *>("recordd_test");
    req.dir = const_cast<char *>(dir.c_str());
    req.intent = intent;
    req.fl = 9;
    dbrpc_open_db_reply_t rep{};
    int r = dbrpc_clnt_337(c, 0, &req, &rep, recordd_timeout);
    if (r != 0) return -1000 - r;
    *index = rep.handle ? *rep.handle : -99;
    int st = rep.status;
    xdr_free(ks_xdrproc<xdr_dbrpc_open_db_reply_t>, &rep);
    return st;
}

// The calls whose arguments are the header and the handle: 4, 80, 81, 201, 202.
int call_handle_only(ks_clnt_t *c, uint32_t proc, int32_t index) {
    dbrpc_close_db_req_t req{};
    dbrpc_close_db_reply_t rep{};
    dbrpc_client_handle_index = index;
    int r = ks_clnt_call(c, proc, ks_xdrproc<xdr_dbrpc_close_db_req_t_client>, &req,
                         ks_xdrproc<xdr_dbrpc_close_db_reply_t>, &rep, recordd_timeout);
    return r != 0 ? -1000 - r : rep.status;
}

int call_create_schema(ks_clnt_t *c, const std::string &dir, int32_t schema) {
    dbrpc_create_db_schema_req_t req{};
    req.client = const_cast<char *>("recordd_test");
    req.dir = const_cast<char *>(dir.c_str());
    req.schema = schema;
    dbrpc_create_db_schema_reply_t rep{};
    int r = dbrpc_clnt_374(c, 0, &req, &rep, recordd_timeout);
    return r != 0 ? -1000 - r : rep.status;
}

// The host of the xferd tests: the stand-in broker (with its registry) and
// lock manager, VOB storage directories that vobgen makes and tags, xferd
// started by hand with its output read back, and the libtirpc client
// driven line by line.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "include/credutl_sid.h"
#include "include/tbs_uuid.h"
#include "lib/hubd/client/tests/support/hubd_env.h"
#include "lib/ks/ntregy.h"
#include "lib/ks/server_id_nt.h"
#include "lib/ks/tests/support/storage_env.h"
#include "lib/tbs/tbs_product.h"
#include "lib/kvfs/client/kvfs_xdr.h"
#include "lib/ks/xdr.h"
#include "lib/tbs/tbs_xdr.h"
#include "tests/common/raw_rpc.h"
#include "tests/common/run_cmd.h"
#include "tests/common/script_proc.h"
#include "tests/common/temp_dir.h"
#include "tests/common/vob_storage.h"
#include "tests/common/warden_proc.h"
#include "tests/hubd/support/broker_proc.h"
#include "tests/hubd/support/rgy_env.h"
#include "tests/vobsvr/support/peer_args.h"

namespace xferd_test {

namespace fs = std::filesystem;
using vobsvr_test::words;

inline broker_proc *g_broker = nullptr;
inline warden_proc *g_warden = nullptr;
inline int g_serial = 0;

inline void pause_ms(int ms) {
    struct timespec ts {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

// The command's exit status with its output (both streams) in *out.
inline int run(const std::string &cmd, std::string *out) {
    std::string all = orvo_test::run_cmd(cmd + " 2>&1; echo \"rc=$?\"");
    size_t p = all.rfind("rc=");
    *out = all.substr(0, p);
    return p == std::string::npos ? -1 : std::atoi(all.c_str() + p + 3);
}

inline std::string text_of(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct stg {
    std::string dir;
    tbs_uuid_t replica{};
    std::string at(const std::string &rel) const { return dir + "/" + rel; }
};

// Protects a file (its whole path) for the storage directory's identity
// (owner and VOB group) with mode, as poold protects containers.
inline void protect_path(const stg &s, const std::string &path, int mode) {
    credutl_sid_credentials_t ids = storage_test::ids(storage_test::kRoot, storage_test::kKorvel);
    if (fs::exists(s.at("identity.sd"))) ASSERT_EQ(server_get_ids(s.dir.c_str(), &ids), 0) << s.dir;
    ASSERT_EQ(server_protect_fsobj(path.c_str(), &ids, -1, mode), 0) << path;
}
// The same for a file below the storage directory.
inline void protect(const stg &s, const std::string &rel, int mode) { protect_path(s, s.at(rel), mode); }

// A VOB storage directory that vobgen makes and tags (pools s/sdft,
// c/cdft, d/ddft), with the containers given as POOL/NAME:SIZE and the
// tag's mount options (pool maps) given.
inline stg make_vob(const std::string &name, const std::vector<std::string> &containers = {},
                    const std::string &mount_options = "") {
    stg s;
    s.dir = hubd_env().root / ("vobs/" + name + std::to_string(g_serial));
    std::string cmd = std::string(VOBGEN) + " -elements 3 -storage " + s.dir + " -tag /vobs/" +
                      name + std::to_string(g_serial++);
    if (!mount_options.empty()) cmd += " -mount_options " + mount_options;
    for (const std::string &c : containers) cmd += " -container " + c;
    std::string out;
    EXPECT_EQ(run(cmd, &out), 0) << out;
    std::string replica;
    std::ifstream(s.dir + "/replica_uuid") >> replica;
    EXPECT_EQ(tbs_str_to_uuid(replica.c_str(), &s.replica), 0) << replica;
    // The identity in the SIDs of the accounts file: root, the VOB group korvel.
    auto pg = storage_test::nt(storage_test::kKorvel);
    auto ids = storage_test::ids(storage_test::kRoot, storage_test::kKorvel);
    EXPECT_EQ(server_write_ids(s.dir.c_str(), pg.data(), &ids, 0), 0) << s.dir;
    for (const char *d : {"s", "s/sdft", "c", "c/cdft", "d", "d/ddft"}) protect(s, d, 0755);
    for (const std::string &c : containers) {
        const std::string rel = c.substr(0, c.find(':'));
        for (size_t k = rel.find('/', 7); k != std::string::npos; k = rel.find('/', k + 1))
            protect(s, rel.substr(0, k), 0755);
        protect(s, rel, 0644);
    }
    return s;
}

// A view storage directory: its uuid file and a file.
inline stg make_view(const std::string &name) {
    stg s;
    s.dir = hubd_env().root / ("views/" + name + std::to_string(g_serial++));
    fs::create_directories(s.dir + "/sub");
    tbs_uuid_gen(&s.replica);
    char text[TBS_UUID_STR_SIZE];
    std::ofstream(s.dir + "/view_uuid") << tbs_uuid_to_str(&s.replica, text) << "\n";
    std::ofstream(s.dir + "/sub/f") << "view data";
    protect(s, "sub", 0755);
    protect(s, "sub/f", 0644);
    return s;
}

inline std::vector<std::string> reports_of(int pid) { return g_broker->reports_of(pid); }

// xferd by hand, with -d 1 first (output on the console) unless debug is
// off (output in kvfs_log), its output gathered as it is read.
struct server {
    bool start(std::vector<std::string> args, std::vector<std::string> env = {},
               uint32_t program = 390527, bool debug = true) {
        std::vector<std::string> a = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", XFERD};
        if (debug) a.insert(a.end(), {"-d", "1"});
        a.insert(a.end(), args.begin(), args.end());
        bool idle_set = false;
        for (const std::string &e : env) idle_set |= e.rfind("XFERD_IDLE_SECONDS=", 0) == 0;
        if (!idle_set) env.push_back("XFERD_IDLE_SECONDS=60");
        if (!proc.start(a, env)) return false;
        const std::string tag = "register " + std::to_string(proc.pid()) + " " +
                                std::to_string(program) + " 1 2 ";
        for (int i = 0; i < 1000; ++i) {
            for (const std::string &l : g_broker->lines("reports"))
                if (l.rfind(tag, 0) == 0) {
                    registered = l;
                    port = std::atoi(l.c_str() + l.rfind(':') + 1);
                    return port > 0;
                }
            pause_ms(10);
        }
        for (std::string l; !(l = proc.read_line(200)).empty();) out += l + "\n";
        return false;
    }
    // Whether a line holding text comes within ms.
    bool saw(const std::string &text, int ms = 5000) {
        for (;;) {
            if (out.find(text) != std::string::npos) return true;
            std::string l = proc.read_line(ms);
            if (l.empty()) return false;
            out += l + "\n";
        }
    }
    // Its exit status once it ends (ms), its output read to the end.
    int wait(int ms = 10000) {
        for (std::string l; !(l = proc.read_line(ms)).empty();) out += l + "\n";
        return proc.wait(ms);
    }
    int pid() const { return proc.pid(); }
    orvo_test::script_proc proc;
    std::string out, registered;
    int port = 0;
};

// The credential layer's number of an identity text ("NT:S-1-...").
inline std::string id_of(const char *identity) {
    credutl_sid_t sid{};
    EXPECT_EQ(credutl_str_to_sid(identity, &sid), 0) << identity;
    return std::to_string(uint32_t(credutl_sid_to_uid(&sid)));
}

// The libtirpc client on a port, claiming the user and group given (root
// and korvel by default); as runs it (for example setpriv).
struct client {
    client(int port, uint32_t program = 390527, const std::string &as = "",
           const char *user = storage_test::kRoot, const char *group = storage_test::kKorvel) {
        std::vector<std::string> a = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1"};
        if (!as.empty()) {
            std::istringstream in(as);
            for (std::string w; in >> w;) a.push_back(w);
        }
        a.insert(a.end(), {KVFS_CLIENT, std::to_string(program), std::to_string(port), id_of(user),
                           id_of(group)});
        EXPECT_TRUE(proc.start(a));
    }
    // The answer without its "ok ".
    std::string call(const std::string &line) {
        std::string r = proc.command(line);
        return r.rfind("ok ", 0) == 0 ? r.substr(3) : r;
    }
    void stop() { proc.stop(); }
    orvo_test::script_proc proc;
};

// ---- raw requests ----

// A call of proc with AUTH_UNIX of root in korvel (machine "t", no groups).
inline std::string call_of(uint32_t xid, uint32_t proc, const std::string &args) {
    std::string s;
    for (uint32_t v : {xid, 0u, 2u, KVFS_PROG, KVFS_VERS, proc, 1u, 24u, 0u, 1u})
        orvo_test::put_word(&s, v);
    s += std::string("t\0\0\0", 4);
    const uint32_t uid = uint32_t(std::stoul(id_of(storage_test::kRoot))),
                   gid = uint32_t(std::stoul(id_of(storage_test::kKorvel)));
    for (uint32_t v : {uid, gid, 0u, 0u, 0u}) orvo_test::put_word(&s, v);
    return s + args;
}

// The accept state of a reply (or -1).
inline int state_of(const std::string &reply, uint32_t xid) {
    using orvo_test::word_at;
    if (reply.size() < 24 || word_at(reply, 0) != xid || word_at(reply, 1) != 1 ||
        word_at(reply, 2) != 0)
        return -1;
    return int(word_at(reply, 5));
}

// A request header: stamp 7, the sequence.
inline std::string hdr(uint32_t seq) {
    std::string s;
    for (uint32_t v : {0u, 7u, seq}) orvo_test::put_word(&s, v);
    return s;
}

// The receive-file call of a regular file of size bytes, mode 0644.
inline std::string store_call(uint32_t xid, const std::string &name, uint64_t size) {
    std::string args = hdr(xid);
    orvo_test::put_word(&args, uint32_t(name.size()));
    args += name + std::string((4 - name.size() % 4) % 4, '\0');
    tbs_fstat_db_t rec{};
    rec.words[0] = 1;
    rec.words[1] = 0644;
    rec.size = size;
    std::string enc(512, '\0');
    ks_xdr_t x;
    xdrmem_create(&x, enc.data(), uint32_t(enc.size()), XDR_ENCODE);
    EXPECT_TRUE(xdr_tbs_fstat_db_t(&x, &rec));
    enc.resize(xdr_getpos(&x));
    return call_of(xid, 7, args + enc);
}

class Xferd : public testing::Test {
protected:
    // Every test gives its storage directory to root (make_vob): another
    // user's run stops here, before the host and its servers start.
    void SetUp() override {
        ORVO_NEEDS_ROOT(orvo_test::kIdentityFilesNeedRoot);
        if (g_broker) return;
        // The accounts of the storage tests (root in the product group
        // "korvel") before anything of the host is read, so that every
        // process, and the credential caches, know the same SIDs.
        static orvo_test::temp_dir accounts_dir("xferd_accounts_");
        chmod(accounts_dir.path().c_str(), 0755);
        const std::string accounts = accounts_dir / "accounts";
        std::ofstream(accounts) << storage_test::kAccounts;
        chmod(accounts.c_str(), 0644);
        setenv("ORVO_ACCOUNTS_FILE", accounts.c_str(), 1);
        const hubd_test_env &env = hubd_env();
        env.root.make_dirs("hubd");
        env.root.make_dirs("var/cache");
        env.root.make_dirs("var/config");
        for (const char *t : {"vob_db_80.dbd", "vob_db_54.dbd"})
            fs::copy_file(std::string(DB_DICT_DIR) + "/" + t, env.home + "/bin/" + t,
                          fs::copy_options::overwrite_existing);
        g_broker = new broker_proc;
        ASSERT_TRUE(g_broker->start({"-r"})) << "the broker did not start (" << HUBD << ")";
        g_warden = new warden_proc;
        ASSERT_TRUE(g_warden->start("warden")) << "the warden did not start";
        rgy_short_times();
        rgy_use_hosts("localhost", "");
        ntregy_set_param(NTREGY_REGION, "north", nullptr);
    }
    void TearDown() override {
        if (!g_broker) return;  // the host was never set up
        for (int id : {NTREGY_DISABLE_KVFS_SERVER, NTREGY_KVFS_SERVER_MAX_CONNECTIONS,
                       NTREGY_KVFS_SERVER_DATA_TIMEOUT})
            ntregy_del_param(id, nullptr);
        char buf[1024];
        fs::remove(tbs_product_host_config_dir(buf, "kvfs.conf"));
    }
};

}  // namespace xferd_test

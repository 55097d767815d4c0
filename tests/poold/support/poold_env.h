// The host of the poold tests: the stand-in broker, storage directories
// (with or without an identity), poold started by hand with its output
// read back, and the libtirpc client driven line by line.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <time.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <fstream>
#include <string>
#include <vector>

#include "platform/filesec.h"
#include "include/tbs_uuid.h"
#include "lib/hubd/client/tests/support/hubd_env.h"
#include "lib/ks/ntregy.h"
#include "lib/ks/server_id_nt.h"
#include "lib/ks/xdr.h"
#include "lib/ks/tests/support/storage_env.h"
#include "tests/common/run_cmd.h"
#include "tests/common/script_proc.h"
#include "tests/common/vob_storage.h"
#include "tests/hubd/support/broker_proc.h"
#include "tests/hubd/support/rgy_env.h"
#include "tests/vobsvr/support/peer_args.h"

namespace poold_test {

inline broker_proc *g_broker = nullptr;
inline constexpr char kRegion[] = "north";
inline int g_serial = 0;

inline void pause_ms(int ms) {
    struct timespec ts {0, ms * 1000000L};
    nanosleep(&ts, nullptr);
}

// The command's exit status with its output (both streams) in *out.
inline int run(const std::string &cmd, std::string *out) {
    std::string all = orvo_test::run_cmd(cmd + " 2>&1; echo \"rc=$?\"");
    size_t p = all.rfind("rc=");
    *out = all.substr(0, p);
    return p == std::string::npos ? -1 : std::atoi(all.c_str() + p + 3);
}

inline sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Every name below dir with its kind, mode, size and modification time.
inline std::string tree(const std::string &dir) {
    std::string out;
    for (const auto &e : std::filesystem::recursive_directory_iterator(dir)) {
        struct stat st {};
        lstat(e.path().c_str(), &st);
        out += e.path().string() + " " + std::to_string(st.st_mode) + " " +
               std::to_string(st.st_size) + " " + std::to_string(st.st_mtime) + "\n";
    }
    return out;
}

// A record's XDR bytes, written by the system's own routine.
template <class T>
std::string encode(int (*fn)(ks_xdr_t *, T *), T value) {
    std::string buf(8192, '\0');
    ks_xdr_t x;
    xdrmem_create(&x, buf.data(), uint32_t(buf.size()), XDR_ENCODE);
    EXPECT_TRUE(fn(&x, &value));
    buf.resize(xdr_getpos(&x));
    return buf;
}

struct stg {
    std::string dir;
    tbs_uuid_t replica_uuid{}, vob_uuid{};
};

// A storage directory: uuid files, a host file naming this host and (with
// identity) the identity files of its owner; null_oid: a null VOB uuid.
inline stg make_stg(const std::string &name, bool identity = true, bool null_oid = false) {
    stg s;
    s.dir = hubd_env().root / ("vobs/" + name + std::to_string(g_serial++));
    tbs_uuid_gen(&s.replica_uuid);
    if (!null_oid) tbs_uuid_gen(&s.vob_uuid);
    char a[TBS_UUID_STR_SIZE], b[TBS_UUID_STR_SIZE];
    orvo_test::make_storage_dir(s.dir, tbs_uuid_to_str(&s.replica_uuid, a),
                                tbs_uuid_to_str(&s.vob_uuid, b));
    if (identity) {
        EXPECT_EQ(server_save_ids(s.dir.c_str()), 0) << s.dir;
    } else {
        // A volume without ACLs and no identity files: no identity.
        std::ofstream(s.dir + "/" + HOST_NO_ACL_MARKER);
    }
    return s;
}

inline std::vector<std::string> reports_of(int pid) { return g_broker->reports_of(pid); }

struct registration {
    int udp = 0, tcp = 0;           // the IPv4 ports
    int udp_line = -1, tcp_line = -1;  // their places in the report log
    std::string registered_udp, registered_tcp;
};

// Waits (5 s) for both registrations of pid.
inline bool wait_registered(int pid, registration *r) {
    const std::string u = "register " + std::to_string(pid) + " 390514 3 1 ";
    const std::string t = "register " + std::to_string(pid) + " 390514 3 2 ";
    for (int i = 0; i < 500; ++i) {
        std::vector<std::string> all = g_broker->lines("reports");
        for (size_t k = 0; k < all.size(); ++k) {
            const std::string &l = all[k];
            const size_t colon = l.rfind(':');
            int port = colon == std::string::npos ? 0 : std::atoi(l.c_str() + colon + 1);
            if (l.rfind(u, 0) == 0) r->udp = port, r->udp_line = int(k), r->registered_udp = l;
            if (l.rfind(t, 0) == 0) r->tcp = port, r->tcp_line = int(k), r->registered_tcp = l;
        }
        if (r->udp > 0 && r->tcp > 0) return true;
        pause_ms(10);
    }
    return false;
}

// poold by hand with -d (last, so that a path first is swapped with it),
// its output gathered as it is read.
struct server : registration {
    bool start(std::vector<std::string> args, const std::vector<std::string> &env = {}) {
        std::vector<std::string> a = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", POOLD};
        a.insert(a.end(), args.begin(), args.end());
        a.push_back("-d");
        if (!proc.start(a, env)) return false;
        return wait_registered(proc.pid(), this);
    }
    // Whether a line holding text comes within 5 s.
    bool saw(const std::string &text) {
        for (;;) {
            if (out.find(text) != std::string::npos) return true;
            std::string l = proc.read_line(5000);
            if (l.empty()) return false;
            out += l + "\n";
        }
    }
    // What it wrote so far, read without waiting (a busy server's pipe
    // never fills).
    void drain() {
        for (std::string l; !(l = proc.read_line(0)).empty();) out += l + "\n";
    }
    // Its exit status once it ends (10 s), its output read to the end.
    int wait() {
        for (std::string l; !(l = proc.read_line(10000)).empty();) out += l + "\n";
        return proc.wait(10000);
    }
    int pid() const { return proc.pid(); }
    orvo_test::script_proc proc;
    std::string out;
};

// The libtirpc client on one protocol; with uid, run as that Linux user
// (and group, no supplementary groups) by setpriv.
struct client {
    client(const std::string &proto, int port, const tbs_uuid_t &uuid, int uid = -1) {
        std::vector<std::string> a;
        if (uid >= 0)
            a = {"/bin/sh", "-c", "exec setpriv \"$@\"", "setpriv", "--reuid=" + std::to_string(uid),
                 "--regid=" + std::to_string(uid), "--clear-groups"};
        a.insert(a.end(), {POOLD_CLIENT, proto, std::to_string(port)});
        std::string w = vobsvr_test::words(uuid);
        for (size_t p = 0; p <= w.size(); p += 9) a.push_back(w.substr(p, 8));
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

class Poold : public testing::Test {
protected:
    // The broker, started by the suite's first test.
    void SetUp() override {
        if (g_broker) return;
        const hubd_test_env &env = hubd_env();
        env.root.make_dirs("hubd");
        env.root.make_dirs("var/cache");
        env.root.make_dirs("var/config");
        const std::string accounts = env.root / "accounts";
        std::ofstream(accounts) << storage_test::accounts_with_this_user();
        setenv("ORVO_ACCOUNTS_FILE", accounts.c_str(), 1);
        cred_test::host_env::reload();
        // The broker serves the registry: poold reads its VOB tag's mount
        // options at start-up, in the host's region.
        ntregy_set_param(NTREGY_ORVO_REGY, "localhost", nullptr);
        ntregy_set_param(NTREGY_REGION, kRegion, nullptr);
        g_broker = new broker_proc;
        ASSERT_TRUE(g_broker->start({"-r"})) << "the broker did not start (" << HUBD << ")";
    }
};

// Tests whose storage directories have identity files (the run user's
// own, as root or as an ordinary user).
class PooldIdentity : public Poold {};

// poold by hand on a storage directory of its own with the source pool
// "s/sdft", and a TCP client.
class PooldOnStg : public PooldIdentity {
protected:
    void start(const std::string &name, std::vector<std::string> flags = {}) {
        s = make_stg(name);
        std::filesystem::create_directories(s.dir + "/s/sdft");
        flags.insert(flags.begin(), s.dir);
        ASSERT_TRUE(p.start(flags)) << p.out;
        c = std::make_unique<client>("tcp", p.tcp, s.replica_uuid);
    }
    std::string call(const std::string &line) { return c->call(line); }
    std::string at(const std::string &rel) const { return s.dir + "/" + rel; }
    // The permission bits of a path below the storage directory (-1: none).
    mode_t mode_of(const std::string &rel) const {
        struct stat st {};
        return lstat(at(rel).c_str(), &st) == 0 ? (st.st_mode & 07777) : mode_t(-1);
    }
    stg s;
    server p;
    std::unique_ptr<client> c;
};

}  // namespace poold_test

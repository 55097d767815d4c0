// The pool tests' fixture: a VOB whose storage-pool server is the libtirpc
// peer serving the VOB's own storage directory (one port for UDP and TCP),
// with a source pool "sdft", a second pool "s2" and three elements.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "include/credutl_sid.h"
#include "lib/db/api/db2_obj.h"
#include "lib/db/api/db4.h"
#include "lib/db/api/db_trans.h"
#include "lib/db/tests/support/db_sec_support.h"
#include "lib/ks/credutl.h"
#include "lib/ks/xdr.h"
#include "lib/tbs/tbs_acl.h"
#include "lib/tbs/tbs_xdr.h"
#include "lib/vob/handle/map_modes.h"
#include "lib/vob/handle/map_register.h"
#include "lib/vob/handle/map_servers.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/pools/pool.h"
#include "lib/vob/pools/pool_protect.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"
#include "lib/vob/handle/vobinfo.h"
#include "lib/vob/clients/vobsvr_clnt.h"
#include "tests/common/peer.h"
#include "tests/vobsvr/support/peer_args.h"
#include "tests/common/script_proc.h"

using namespace vob_test;
namespace fs = std::filesystem;

namespace {

using vobsvr_test::acl_of;
using vobsvr_test::words;


// Looks at the entry itself and does not follow a symbolic link. The structure starts zeroed, so a
// path that cannot be read gives 0 and fails a comparison with a real mode.
inline mode_t mode_of(const std::string &p) {
    struct stat st{};
    lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

// Matches may overlap, as the search goes on one character after the last hit: "aa" is counted
// twice in "aaa".
inline size_t count_of(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}


// SetUp builds the VOB first, since the peer needs its directory and replica, then starts the
// peer, and registers its port with the broker last. From then on the client finds the peer by
// itself, and tests steer it through cmd() and read its work from journal().
class PoolPeer : public vob_fixture {
protected:
    void SetUp() override {
        ORVO_REQUIRE_PEER(access(VOBSVR_PEER, X_OK) == 0, "the libtirpc storage-pool peer");
        tbs_fstat_db_t f{};
        f.words[0] = 1;
        f.words[1] = 0664;
        f.owner = credutl_sid_unix(0, CREDUTL_SID_UNIX_UID);
        f.group = credutl_sid_unix(0, CREDUTL_SID_UNIX_GID);
        open("poolpeer", [&](db_handle_t *h, db_test::vob_builder &b) {
            src_ = b.object(12, "sdft");
            other_ = b.object(12, "s2");
            vob_pool_info_t info{1, 0, 0, 0, nullptr};
            db_test::store_in_update(h, [&] { return db_pool_set_info(h, src_, &info); });
            db_test::store_in_update(h, [&] { return db_pool_set_info(h, other_, &info); });
            for (int i = 0; i < 3; ++i) {
                elems_.push_back(b.element(1));
                // Elements 0 and 1 get 0664 and element 2 gets 0644, so tests have a pair of equal
                // protections and one that differs.
                f.words[1] = i == 2 ? 0644 : 0664;
                db_test::store_in_update(h, [&] { return db_obj_set_fstat_db(h, elems_.back().element, &f); });
            }
            // The hook runs last, so a derived fixture can already use src_, other_ and elems_.
            build(h, b);
        });
        db_handle_t *h = nullptr;
        ASSERT_EQ(map_db_start_trans(v_, 1, 1, &h), 0);
        ASSERT_EQ(map_db_end_trans(v_, &h), 0);
        // The replica is written as four groups of eight characters with one separator between
        // them, hence the offsets 0, 9, 18 and 27.
        std::string w = words(s_.replica);
        ASSERT_TRUE(peer_.start({VOBSVR_PEER, "serve", s_.dir, w.substr(0, 8), w.substr(9, 8),
                                 w.substr(18, 8), w.substr(27, 8)}));
        int udp = 0, tcp = 0;
        // Waiting for the ready line also supplies the port, which the registration below cannot
        // do without.
        ASSERT_EQ(std::sscanf(peer_.read_line(5000).c_str(), "ready udp %d tcp %d", &udp, &tcp), 2);
        ASSERT_EQ(udp, tcp) << "the peer needs one port for both transports";
        port_ = tcp;
        const char *host = nullptr, *path = nullptr;
        ASSERT_EQ(map_get_fsname(v_, &host, &path), 0);
        ASSERT_EQ(broker()
                      .cmd("server 390514 3 2 " + std::string(path) + " inet:" + std::to_string(tcp) +
                           " " + text(s_.replica))
                      .rfind("ok", 0),
                  0u);
        pool_ = s_.dir + "/s/sdft";
        // Tests name containers under ab/ without making the directory, and creating a container
        // does not do it for them.
        fs::create_directories(pool_ + "/ab");
        vobsvr_times_t t{{0, 500000}, {0, 200000}, 200};
        // The times are set without a handle and so outlive this VOB; TearDown puts them back with
        // a null pointer.
        vobsvr_set_times(&t);
    }
    // More objects of a derived fixture, in the same build.
    virtual void build(db_handle_t *, db_test::vob_builder &) {}
    void TearDown() override {
        // v_ is null when SetUp stopped before the VOB was open. The server handle is released
        // while the VOB still exists.
        if (v_) map_vobsvr_free_handle(v_);
        vobsvr_set_times(nullptr);
        vob_fixture::TearDown();
    }
    // Returns the entries in order of arrival, for one procedure or, with 0, for all. They pile up
    // until a "reset" command.
    std::vector<std::string> journal(int proc = 0) {
        std::istringstream in(peer_.command("journal"));
        std::vector<std::string> out;
        // The blank after the number keeps procedure 3 from matching 38.
        std::string p = "proc=" + std::to_string(proc) + " ";
        for (std::string l; std::getline(in, l);)
            if (l != "ok" && (proc == 0 || l.rfind(p, 0) == 0)) out.push_back(l);
        return out;
    }
    std::string cmd(const std::string &c) { return peer_.command(c); }
    // A container file of mode 0666 in the pool.
    std::string make(const std::string &rel) {
        std::string p = pool_ + "/" + rel;
        fs::create_directories(fs::path(p).parent_path());
        std::ofstream(p) << "data";
        // Set explicitly because the umask would narrow the mode. Protection removes write bits,
        // so 0666 shows clearly that a container was not touched.
        chmod(p.c_str(), 0666);
        return rel;
    }
    // Describes a container, type 1, owned by uid 0. Only the group can be varied, for the test of
    // a group outside the owner's list.
    tbs_fstat_full_t record(uint32_t mode, uint32_t gid = 0) {
        tbs_fstat_full_t r{};
        r.type = 1;
        r.mode = mode;
        r.owner = credutl_sid_unix(0, CREDUTL_SID_UNIX_UID);
        r.group = credutl_sid_unix(gid, CREDUTL_SID_UNIX_GID);
        return r;
    }
    // Valid for 0 to 2, the elements made in SetUp; the index is not checked.
    tbs_dbid_t elem(int i) const { return elems_[size_t(i)].element; }

    orvo_test::script_proc peer_;
    int port_ = 0;  // the peer's port (UDP and TCP)
    tbs_dbid_t src_ = 0, other_ = 0;
    std::vector<db_test::vob_builder::element_t> elems_;
    // Full path of the first pool's directory, set in SetUp. The peer's journal and the error
    // messages name the same place as s/sdft.
    std::string pool_;
};

}  // namespace

// recordd's opens, creates and deletes tried by another local user (a
// child of this process as uid 65534) against recordd as root: a database
// directory the user could not open itself is refused with 17 and
// nothing is opened or changed, also when the registry would redirect
// the open there; a directory the user owns, or may read, opens for them
// with the intent its modes allow.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "lib/ks/rpc.h"
#include "tests/common/peer.h"
#include "tests/common/script_proc.h"
#include "tests/common/vob_storage.h"
#include "tests/hubd/support/rgy_env.h"
#include "tests/recordd/support/recordd_env.h"

namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;

void pause_ms(int ms) {
    struct timespec ts {0, ms * 1000000L};
    nanosleep(&ts, nullptr);
}

// The calls, on a connection of their own as uid: their statuses in
// order (-1000 - the RPC status when one was not served).  The connection
// waits while the last client's is still being closed.
std::vector<int> as_user(int port, uid_t uid, const std::function<std::vector<int>(ks_clnt_t *)> &calls) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        if (uid != 0 && (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 ||
                         setresuid(uid, uid, uid) != 0))
            _exit(100);
        std::string text;
        for (int i = 0; i < 40; ++i) {
            ks_clnt_t *c = recordd_client(port);
            if (!c) _exit(101);
            if (call_contact(c, 11) == -1000 - KS_RPC_AUTHERROR) {
                ks_clnt_destroy(c);
                pause_ms(50);
                continue;
            }
            for (int st : calls(c)) text += std::to_string(st) + " ";
            ks_clnt_destroy(c);
            break;
        }
        if (write(fds[1], text.data(), text.size()) != ssize_t(text.size())) _exit(102);
        _exit(0);
    }
    close(fds[1]);
    std::string got;
    char buf[256];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
    close(fds[0]);
    EXPECT_EQ(orvo_test::wait_child(child, 20000), 0);
    std::vector<int> out;
    std::istringstream in(got);
    for (int v; in >> v;) out.push_back(v);
    return out;
}

// A call of a directory row (219, 2, 476): its status, or -1000 - the RPC
// status.
template <class Req, class Rep, int (*Call)(ks_clnt_t *, int32_t, Req *, Rep *, struct timeval)>
int dir_call(ks_clnt_t *c, const std::string &dir) {
    Req q{};
    q.client = const_cast<char *>("t");
    q.dir = const_cast<char *>(dir.c_str());
    if constexpr (requires { q.requester; }) q.requester = const_cast<char *>("someone");
    Rep r{};
    int rpc = Call(c, 0, &q, &r, recordd_timeout);
    return rpc ? -1000 - rpc : r.status;
}
constexpr auto create_db = dir_call<dbrpc_create_db_req_t, dbrpc_create_db_reply_t, dbrpc_clnt_219>;
constexpr auto delete_db = dir_call<dbrpc_delete_db_req_t, dbrpc_delete_db_reply_t, dbrpc_clnt_2>;
constexpr auto delete_db_log =
    dir_call<dbrpc_delete_db_log_req_t, dbrpc_delete_db_log_reply_t, dbrpc_clnt_476>;

int set_intent(ks_clnt_t *c, int32_t index, int32_t intent) {
    dbrpc_set_intent_req_t q{};
    q.intent = intent;
    dbrpc_set_intent_reply_t r{};
    int rpc = dbrpc_clnt_5(c, index, &q, &r, recordd_timeout);
    return rpc ? -1000 - rpc : r.status;
}

class RecorddCallers : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(recordd_env::setup()); }
    void SetUp() override {
        ORVO_NEEDS_ROOT("makes a peer of another user");
        ASSERT_TRUE(r.start({"-d"}));
    }
    // A database made by root through the server, its directory given
    // mode and owner; the directories above it searchable by everyone.
    std::string made(const std::string &name, mode_t mode, uid_t owner = 0) {
        const std::string dir = recordd_env::storage(name);
        fs::create_directories(dir);
        // Search bits added, none taken away: the temporary directory above
        // keeps its own mode (sticky and writable by all).
        for (fs::path p = dir; p != p.root_path(); p = p.parent_path()) {
            struct stat st;
            if (stat(p.c_str(), &st) == 0 && (st.st_mode & 0111) != 0111) chmod(p.c_str(), (st.st_mode & 07777) | 0111);
        }
        EXPECT_EQ(as_user(r.port, 0, [&](ks_clnt_t *c) { return std::vector<int>{call_create_schema(c, dir, 80)}; }),
                  std::vector<int>{0});
        EXPECT_EQ(chmod(dir.c_str(), mode), 0);
        EXPECT_EQ(chown(dir.c_str(), owner, owner), 0);
        return dir;
    }
    // Every entry of dir (not below logs/) given mode, and owner.
    static void set_files(const std::string &dir, mode_t mode, uid_t owner = 0) {
        for (const auto &e : fs::directory_iterator(dir)) {
            if (!e.is_regular_file()) continue;
            EXPECT_EQ(chmod(e.path().c_str(), mode), 0);
            EXPECT_EQ(chown(e.path().c_str(), owner, owner), 0);
        }
    }
    recordd_by_hand r;
};

TEST_F(RecorddCallers, ADirectoryOnlyRootMayOpenIsRefusedWith17AndStaysWhole) {
    const std::string dir = made("private", 0700);
    const std::string version = dir + "/vob_db_schema_version";
    ASSERT_TRUE(fs::exists(version));
    std::vector<int> got = as_user(r.port, kNobody, [&](ks_clnt_t *c) {
        int32_t a = -5, b = -5;
        std::vector<int> st = {call_open(c, dir, &a, 1), call_open(c, dir, &b, 2)};
        st.push_back(a == -1 && b == -1 ? 0 : 1);  // no handle given out
        st.push_back(call_create_schema(c, dir, 80));
        st.push_back(create_db(c, dir));
        st.push_back(delete_db(c, dir));
        st.push_back(delete_db_log(c, dir));
        return st;
    });
    EXPECT_EQ(got, (std::vector<int>{17, 17, 0, 17, 17, 17, 17}));
    EXPECT_TRUE(fs::exists(version)) << "nothing deleted";
    // Root opens it, for reading and for an update.
    got = as_user(r.port, 0, [&](ks_clnt_t *c) {
        int32_t a = -1, b = -1;
        return std::vector<int>{call_open(c, dir, &a, 1), call_open(c, dir, &b, 2)};
    });
    EXPECT_EQ(got, (std::vector<int>{0, 0}));
}

TEST_F(RecorddCallers, OpensFollowTheDirectorysOwnerAndModes) {
    const std::string own = made("owned", 0700, kNobody), readable = made("readable", 0755);
    // The user's database is theirs to its files; the other's files are
    // readable by all.
    set_files(own, 0600, kNobody);
    ASSERT_EQ(chown((own + "/logs").c_str(), kNobody, kNobody), 0);
    set_files(readable, 0644);
    std::vector<int> got = as_user(r.port, kNobody, [&](ks_clnt_t *c) {
        int32_t a = -1, b = -1, h = -1, k = -1;
        std::vector<int> st = {call_open(c, own, &a, 1), call_open(c, own, &b, 2),
                               call_open(c, readable, &h, 1), call_open(c, readable, &k, 2)};
        // A handle opened for reading is not turned into one for updates.
        st.push_back(set_intent(c, h, 2));
        st.push_back(set_intent(c, h, 1));
        st.push_back(set_intent(c, a, 2));
        // Creating and deleting need a privileged peer, its own directory or not.
        st.push_back(delete_db(c, own));
        return st;
    });
    EXPECT_EQ(got, (std::vector<int>{0, 0, 0, 17, 17, 0, 0, 17}));
    EXPECT_TRUE(fs::exists(own + "/vob_db_schema_version"));
}

// The registry turns an open of <storage>/db into one of its replica's
// registered local path: a storage directory of the user's naming the
// uuid of a VOB whose database they may not open is refused too.
TEST_F(RecorddCallers, AnOpenTheRegistryRedirectsIsJudgedWhereItLeads) {
    const std::string real = made("real", 0700);
    const std::string real_stg = fs::path(real).parent_path().string();
    std::string uuid;
    std::ifstream(real_stg + "/replica_uuid") >> uuid;
    ASSERT_FALSE(uuid.empty());
    ASSERT_NE(rgy_add(recordd_env::broker(), RGY_DB_VOB_OBJECT,
                      "-vob_replica=" + uuid + ";-hostname=" + orvo_test::this_host() +
                          ";-local_path=" + real_stg + ";"),
              0u);
    // The user's own storage directory holds the registered uuid and a
    // database directory of their own.
    const std::string mine = made("decoy", 0700, kNobody);
    const std::string mine_stg = fs::path(mine).parent_path().string();
    std::ofstream(mine_stg + "/replica_uuid") << uuid << "\n";
    ASSERT_EQ(chown(mine_stg.c_str(), kNobody, kNobody), 0);
    std::vector<int> got = as_user(r.port, kNobody, [&](ks_clnt_t *c) {
        int32_t a = -1, b = -1;
        return std::vector<int>{call_open(c, mine, &a, 1), call_open(c, mine, &b, 2)};
    });
    EXPECT_EQ(got, (std::vector<int>{17, 17}));
    got = as_user(r.port, 0, [&](ks_clnt_t *c) {
        int32_t a = -1;
        return std::vector<int>{call_open(c, mine, &a, 1)};
    });
    EXPECT_EQ(got, std::vector<int>{0}) << "root may";
}

// The files of the database are judged, not only its directory: the
// modes vobgen gives (directory 0755, files 0600, all root's) keep another
// user out, for reading and for updating, whichever file is the one they
// may not read.
TEST_F(RecorddCallers, FilesTheCallerMayNotReadRefuseTheOpenWith17) {
    const std::string dir = made("vobgen", 0755);
    set_files(dir, 0600);
    std::vector<int> got = as_user(r.port, kNobody, [&](ks_clnt_t *c) {
        int32_t a = -5, b = -5;
        std::vector<int> st = {call_open(c, dir, &a, 1), call_open(c, dir, &b, 2)};
        st.push_back(a == -1 && b == -1 ? 0 : 1);
        return st;
    });
    EXPECT_EQ(got, (std::vector<int>{17, 17, 0}));
    // One file at a time that others may not read, the rest 0644.
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir))
        if (e.is_regular_file()) names.push_back(e.path().filename().string());
    for (const char *must : {"vob_db.dbd", "vob_db_schema_version", "vob_db.str_file", "vob_db.d01", "vob_db.k01"})
        EXPECT_NE(std::find(names.begin(), names.end(), must), names.end()) << must;
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        set_files(dir, 0644);
        ASSERT_EQ(chmod((dir + "/" + name).c_str(), 0600), 0);
        got = as_user(r.port, kNobody, [&](ks_clnt_t *c) {
            int32_t a = -5;
            return std::vector<int>{call_open(c, dir, &a, 1), a};
        });
        EXPECT_EQ(got, (std::vector<int>{17, -1}));
    }
    // Root is served whatever the modes.
    set_files(dir, 0600);
    got = as_user(r.port, 0, [&](ks_clnt_t *c) {
        int32_t a = -1, b = -1;
        return std::vector<int>{call_open(c, dir, &a, 1), call_open(c, dir, &b, 2)};
    });
    EXPECT_EQ(got, (std::vector<int>{0, 0}));
}

// A caller who may read every file is served for reading; an update needs
// every file and the log directory writable for them, at the open and when
// a handle's intent is raised.
TEST_F(RecorddCallers, ACallerWhoMayUseEveryFileIsServed) {
    const std::string dir = made("shared", 0755, kNobody);
    const std::string logs = dir + "/logs";
    set_files(dir, 0644);
    ASSERT_EQ(chmod(logs.c_str(), 0777), 0);
    auto opens = [&](std::vector<int32_t> intents) {
        return as_user(r.port, kNobody, [&](ks_clnt_t *c) {
            std::vector<int> st;
            for (int32_t intent : intents) {
                int32_t h = -5;
                st.push_back(call_open(c, dir, &h, intent));
                if (intent == 1 && h >= 0) st.push_back(set_intent(c, h, 2));
            }
            return st;
        });
    };
    // Readable, not writable: read 0, raised to update 17, update 17.
    EXPECT_EQ(opens({1, 2}), (std::vector<int>{0, 17, 17}));
    set_files(dir, 0666);
    EXPECT_EQ(opens({1, 2}), (std::vector<int>{0, 0, 0}));
    // The log directory closed to them: reading still, no update.
    ASSERT_EQ(chmod(logs.c_str(), 0755), 0);
    EXPECT_EQ(opens({1, 2}), (std::vector<int>{0, 17, 17}));
    // Their own files: served, whatever the modes say.
    set_files(dir, 0600, kNobody);
    ASSERT_EQ(chown(logs.c_str(), kNobody, kNobody), 0);
    EXPECT_EQ(opens({1, 2}), (std::vector<int>{0, 0, 0}));
}

// A file of the database that is a link to a file the caller could not
// reach (its directory not searchable for them) is refused though the
// file's own modes would let them read it.
TEST_F(RecorddCallers, AFileReachedThroughALinkIsJudgedWhereItLies) {
    const std::string dir = made("linked", 0755, kNobody);
    set_files(dir, 0644);
    const std::string hidden = recordd_env::storage("hidden");
    fs::create_directories(hidden);
    ASSERT_EQ(chmod(hidden.c_str(), 0700), 0);
    const std::string moved = hidden + "/vob_db.d01";
    fs::copy_file(dir + "/vob_db.d01", moved);
    ASSERT_EQ(chmod(moved.c_str(), 0644), 0);
    fs::remove(dir + "/vob_db.d01");
    fs::create_symlink(moved, dir + "/vob_db.d01");
    std::vector<int> got = as_user(r.port, kNobody, [&](ks_clnt_t *c) {
        int32_t a = -5;
        return std::vector<int>{call_open(c, dir, &a, 1)};
    });
    EXPECT_EQ(got, std::vector<int>{17});
    // Once they may search the directory it lies in, it opens.
    ASSERT_EQ(chmod(hidden.c_str(), 0711), 0);
    got = as_user(r.port, kNobody, [&](ks_clnt_t *c) {
        int32_t a = -5;
        return std::vector<int>{call_open(c, dir, &a, 1)};
    });
    EXPECT_EQ(got, std::vector<int>{0});
}

}  // namespace

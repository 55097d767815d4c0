// Opens and closes of database handles over both schemas, without the
// registry: the table of open handles, the feature-level gates of schema
// 80, refusals, the closes of every handle, the handle's settings, and the
// create and delete of database directories.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "lib/db/core/db__ctrl.h"
#include "lib/db/core/db__lock.h"
#include "lib/db/api/db_frame.h"
#include "lib/db/api/db_open.h"
#include "lib/db/api/db_trans.h"
#include "lib/db/engine/dbe_fileio.h"
#include "lib/db/tests/support/db_api_support.h"
#include "lib/tbs/tbs_product.h"

namespace fs = std::filesystem;

namespace {

using db_test::msg;
using db_test::run_err;

constexpr db_call_t kSetLock = {"test_set_lock", DB_CALL_UPDATE, 1};
constexpr db_call_t kNextLocks = {"test_next_locked_objs", DB_CALL_ITER, 1};

class Open : public DbOpenTest {
protected:
    db_handle_t *open(const std::string &dir, int32_t fl = 9, db_status_t want = 0) {
        db_handle_t *h = reinterpret_cast<db_handle_t *>(1);
        EXPECT_EQ(db_open_db_skip_host_check("client", dir.c_str(), 2, fl, &h), want);
        if (want != 0) EXPECT_EQ(h, nullptr);
        return h;
    }
    int32_t slot(db_handle_t *h) { return db__known_dbs_find(h); }
};
INSTANTIATE_TEST_SUITE_P(Schemas, Open, ::testing::Values(80, 54));

TEST_P(Open, AnOpenHandleIsFilledAndEnteredAndItsSlotIsReused) {
    std::string dir = make("a");
    db_handle_t *h = open(dir);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->magic, DB_HANDLE_MAGIC);
    EXPECT_STREQ(h->client, "client");
    EXPECT_EQ(std::string(h->directory), dir);
    EXPECT_EQ(h->schema, GetParam());
    EXPECT_EQ(h->intent, 2);
    EXPECT_EQ(h->client_fl, 9);
    EXPECT_EQ(h->force_write, 1);
    EXPECT_EQ(h->trans_kind, 0);
    EXPECT_EQ(h->client_version, 0);
    EXPECT_EQ(h->iter_nodes, nullptr);
    EXPECT_EQ(h->client_sync, 0);
    EXPECT_EQ(h->client_obsolete_replica, 0);
    EXPECT_EQ(slot(h), 0);
    db_handle_t *h2 = open(dir);
    EXPECT_EQ(slot(h2), 1);
    EXPECT_EQ(db_close_db(h), 0);
    EXPECT_EQ(db_num_known_dbs, 2);
    db_handle_t *h3 = open(dir);
    EXPECT_EQ(slot(h3), 0);
    EXPECT_EQ(db_num_known_dbs, 2);
    // Six open at once grow the table; the indexes stay.
    std::vector<db_handle_t *> more;
    for (int i = 0; i < 4; ++i) more.push_back(open(dir));
    EXPECT_EQ(db__known_dbs_capacity(), 10u);
    EXPECT_EQ(slot(h3), 0);
    EXPECT_EQ(slot(h2), 1);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(slot(more[size_t(i)]), 2 + i);
    EXPECT_EQ(db_shut_all_dbs(), 0);
    for (int32_t i = 0; i < db_num_known_dbs; ++i) EXPECT_EQ(db_known_dbs[i], nullptr);
    EXPECT_STREQ(db_this_call, "No Call");
}

// Schema 80 compares the client's feature level with the VOB's minimum (5
// in a VOB that records none); schema 54 has no gates.
TEST_P(Open, FeatureLevelGatesOfSchema80) {
    std::string dir = make("fl");
    const bool gated = GetParam() == 80;
    std::string err;
    EXPECT_EQ(run_err([&] {
        db_handle_t *h = open(dir, 4, gated ? 12 : 0);
        return h ? db_close_db(h) : 0;
    }, &err), 0);
    EXPECT_EQ(err, "");
    EXPECT_EQ(db_num_known_dbs > 0 ? db_known_dbs[0] : nullptr, nullptr);
    db_handle_t *h = open(dir, 5);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->trans_kind, 0);
    EXPECT_EQ(db_close_db(h), 0);
}

// The load program's open: no transactions, its own page cache, feature
// level 9; transactions still start and end.
TEST_P(Open, AnOpenWithoutTransactions) {
    std::string dir = make("nt");
    db_handle_t *h = nullptr;
    ASSERT_EQ(db_open_db_no_trans("load", dir.c_str(), 2, 100, 0, &h), 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->client_fl, 9);
    EXPECT_EQ(h->force_write, 1);
    ASSERT_EQ(db_start_trans(h, 2, 1), 0);
    EXPECT_EQ(db_area_lock(h), 0);
    EXPECT_EQ(db_end_trans(h), 0);
    int32_t locked = -1;
    EXPECT_EQ(db_area_get_lock(h, 1, &locked), 0);
    EXPECT_EQ(locked, 1);
    EXPECT_EQ(db_end_trans(h), 0);
    EXPECT_EQ(db_close_db(h), 0);
}

// The client string's claims become the handle's flags at the open.
TEST_P(Open, ClientClaimsBecomeHandleFlags) {
    std::string dir = make("claims");
    struct row {
        const char *client;
        int32_t sync, obsolete;
    } rows[] = {{"mt sync", 1, 0}, {"rmreplica -obsolete_replica", 0, 1},
                {"sync -obsolete_replica", 1, 1}, {"Sync", 0, 0}, {nullptr, 0, 0}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.client ? r.client : "(none)");
        db_handle_t *h = nullptr;
        ASSERT_EQ(db_open_db_skip_host_check(r.client, dir.c_str(), 1, 9, &h), 0);
        EXPECT_STREQ(h->client, r.client ? r.client : "");
        EXPECT_EQ(h->client_sync, r.sync);
        EXPECT_EQ(h->client_obsolete_replica, r.obsolete);
        EXPECT_EQ(db_close_db(h), 0);
    }
}

// The feature-level reads of schema 80 run in a read transaction; a start
// that times out refuses the open with its status and leaves no handle.
TEST_P(Open, AFeatureLevelReadThatCannotStartRefusesTheOpen) {
    std::string dir = make("busy");
    db_test::holder writer;
    writer.hold(dir, GetParam(), 2, 1, 'w');
    ASSERT_EQ(db_test::warden().command("expire 1"), "ok");
    const bool gated = GetParam() == 80;
    db_handle_t *h = reinterpret_cast<db_handle_t *>(1);
    std::string err;
    EXPECT_EQ(run_err([&] { return db_open_db_skip_host_check("c", dir.c_str(), 1, 9, &h); }, &err),
              gated ? 4 : 0);
    EXPECT_EQ(err.find(msg(90, dir.c_str())) != std::string::npos, gated) << err;
    EXPECT_EQ(h == nullptr, gated);
    if (h && !gated) EXPECT_EQ(db_close_db(h), 0);
    // Schema 54 asked no lock: the time-out must not reach a later test.
    ASSERT_EQ(db_test::warden().command("expire 0"), "ok");
    writer.release();
    for (int32_t i = 0; i < db_num_known_dbs; ++i) EXPECT_EQ(db_known_dbs[i], nullptr);
}

TEST_P(Open, RefusedOpensLeaveNoHandle) {
    std::string dir = make("r");
    db_handle_t *h = reinterpret_cast<db_handle_t *>(1);
    std::string err;
    EXPECT_EQ(run_err([&] { return db_open_db_skip_host_check("c", dir.c_str(), 3, 9, &h); }, &err), 1);
    EXPECT_NE(err.find("Internal error in \"lib/db/db1\""), std::string::npos) << err;
    EXPECT_EQ(h, nullptr);
    h = reinterpret_cast<db_handle_t *>(1);
    std::string none = root_ + "/none";
    fs::create_directories(none);
    EXPECT_EQ(run_err([&] { return db_open_db_skip_host_check("c", none.c_str(), 1, 9, &h); }, &err), 1);
    EXPECT_NE(err.find(msg(77, none.c_str(), "vob_db_schema_version")), std::string::npos) << err;
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(db_num_known_dbs, 0);
}

// A close with a transaction open is refused and the handle stays open;
// iterations left open are closed with the handle.
TEST_P(Open, CloseNeedsNoTransactionAndClosesIterations) {
    std::string dir = make("c");
    db_handle_t *h = open(dir);
    ASSERT_EQ(db_start_trans(h, 2, 1), 0);
    static vob_lock_info_t none{};
    for (tbs_dbid_t d = 1; d <= 3; ++d)
        ASSERT_EQ((db__export<kSetLock, DB__OPS(db__lock_set_lock)>(h, {d}, d, &none, int32_t(0))), 0);
    std::string err;
    EXPECT_EQ(run_err([&] { return db_close_db(h); }, &err), 1);
    EXPECT_NE(err.find("Internal error in \"lib/db/db1\""), std::string::npos) << err;
    EXPECT_EQ(slot(h), 0);
    EXPECT_EQ(db_end_trans(h), 1) << "the refused close did not mark the update";
    int32_t iter = 0, n = 0;
    tbs_dbid_t out[3];
    ASSERT_EQ(db_start_trans(h, 2, 1), 0);
    for (tbs_dbid_t d = 1; d <= 3; ++d)
        ASSERT_EQ((db__export<kSetLock, DB__OPS(db__lock_set_lock)>(h, {d}, d, &none, int32_t(0))), 0);
    ASSERT_EQ(db_end_trans(h), 0);
    ASSERT_EQ(db__iter_call(kNextLocks, h, {}, &iter, [&](db__cursor_t **c) {
        DB__BY_SCHEMA(h, db__lock_next_locks)(h, c, 1, out, &n);
    }), 0);
    ASSERT_NE(iter, 0);
    ASSERT_EQ(db_end_trans(h), 0);
    EXPECT_EQ(db_close_db(h), 0);
    EXPECT_EQ(db_num_known_dbs, 1);
    EXPECT_EQ(db_known_dbs[0], nullptr);
    // The freed handle is refused without being read.
    EXPECT_EQ(run_err([&] { return db_start_trans(h, 1, 1); }, &err), 1);
    EXPECT_EQ(err, "");
}

TEST_P(Open, ShutAllAbortsOpenTransactions) {
    std::string dir = make("s");
    db_handle_t *a = open(dir), *b = open(dir);
    ASSERT_EQ(db_start_trans(a, 2, 1), 0);
    ASSERT_EQ(db_area_lock(a), 0);
    ASSERT_EQ(db_start_trans(b, 1, 2), 0);
    std::strcpy(db_debug_string, "dbg");
    EXPECT_EQ(db_shut_all_dbs(), 0);
    EXPECT_STREQ(db_debug_string, "");
    EXPECT_EQ(db_known_dbs[0], nullptr);
    EXPECT_EQ(db_known_dbs[1], nullptr);
    db_handle_t *c = open(dir);
    int32_t locked = -1;
    EXPECT_EQ(db_area_get_lock(c, 1, &locked), 0);
    EXPECT_EQ(locked, 0) << "the aborted update was committed";
    EXPECT_EQ(db_end_trans(c), 0);
}

TEST_P(Open, SettingsOfAnOpenHandle) {
    db_handle_t *h = open(make("set"));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(db_client_version(h, 0), 0);
    EXPECT_EQ(h->client_version, 2);
    EXPECT_EQ(db_client_version(h, 5), 0);
    EXPECT_EQ(h->client_version, 5);
    EXPECT_EQ(db_set_intent(h, 1), 0);
    EXPECT_EQ(h->intent, 1);
    EXPECT_EQ(run_err([&] { return db_start_trans(h, 2, 1); }), 1);
    for (int32_t bad : {0, 3}) EXPECT_EQ(run_err([&] { return db_set_intent(h, bad); }), 1);
    ASSERT_EQ(db_start_trans(h, 1, 1), 0);
    EXPECT_EQ(run_err([&] { return db_set_intent(h, 2); }), 1);
    EXPECT_EQ(h->intent, 1);
    EXPECT_EQ(db_end_trans(h), 0);
    EXPECT_EQ(db_set_effective_ids_from_db_dir(h->directory), 0);
    db_enable_dynamic_effective_ids_switch();
}

// The create of db_create_db is schema 54; the deletes remove the
// database's own files and say who removed it.
TEST_P(Open, CreateAndDelete) {
    std::string dir = root_ + "/cd";
    fs::create_directories(dir);
    EXPECT_EQ(db_create_db("c", dir.c_str()), 0);
    db_handle_t *h = open(dir);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->schema, 54);
    EXPECT_EQ(db_close_db(h), 0);
    fs::path other = fs::path(dir) / "keep.txt";
    { std::ofstream(other) << "x"; }
    std::string out = db_test::stdout_of([&] { EXPECT_EQ(db_delete_db_log("c", dir.c_str(), "admin"), 0); });
    EXPECT_NE(out.find(msg(104, dir.c_str(), "admin")), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(fs::path(dir) / "vob_db_schema_version"));
    EXPECT_FALSE(fs::exists(fs::path(dir) / "vob_db.dbd"));
    EXPECT_TRUE(fs::exists(other));
    std::string dir2 = make("cd2");
    EXPECT_EQ(db_delete_db("c", dir2.c_str()), 0);
    EXPECT_FALSE(fs::exists(fs::path(dir2) / "vob_db_schema_version"));
    // Nothing to delete: a report and 1.
    EXPECT_EQ(run_err([&] { return db_delete_db("c", dir2.c_str()); }), 1);
    // Schemas this library does not make: older than every one 5, else 6.
    EXPECT_EQ(run_err([&] { return db_create_db_schema("c", dir2.c_str(), 0, 53); }), 5);
    EXPECT_EQ(run_err([&] { return db_create_db_schema("c", dir2.c_str(), 0, 81); }), 6);
}

// An update: the lock of object dbid set in a transaction of its own.
void update(db_handle_t *h, tbs_dbid_t dbid) {
    static vob_lock_info_t none{};
    ASSERT_EQ(db_start_trans(h, 2, 1), 0);
    ASSERT_EQ((db__export<kSetLock, DB__OPS(db__lock_set_lock)>(h, {dbid}, dbid, &none, int32_t(0))), 0);
    ASSERT_EQ(db_end_trans(h), 0);
}

std::string host_journal() {
    char dir[1024];
    tbs_product_host_priv_dir(dir, "db");
    return std::string(dir) + "/kestrel.tjf";
}

// The length the host's journal records in its header.
uint32_t journal_length() {
    std::ifstream in(host_journal(), std::ios::binary);
    uint8_t h[12] = {};
    in.read(reinterpret_cast<char *>(h), sizeof h);
    return uint32_t(h[8] | h[9] << 8 | h[10] << 16 | uint32_t(h[11]) << 24);
}

// The files forced to disk while the recorder is installed.
std::vector<std::string> g_synced;
void record_sync(dbe_fio_op op, int fd, int64_t, size_t) {
    char buf[4096];
    ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf - 1);
    if (op == dbe_fio_op::sync && n > 0) g_synced.emplace_back(buf, size_t(n));
}

// Two databases journalled into the host's one journal; one of them goes,
// deleted or removed by an administrator.  The other one's checkpoints,
// lock requests and updates go on.  The delete first forces the files the
// journal lists to disk, and drops nothing of the journal.
TEST_P(Open, ADatabaseThatGoesLeavesTheOthersCheckpointsAndLocksWorking) {
    for (bool deleted : {true, false}) {
        SCOPED_TRACE(deleted ? "deleted" : "removed");
        std::string a = make(deleted ? "a1" : "a2"), b = make(deleted ? "b1" : "b2");
        db_handle_t *ha = open(a), *hb = open(b);
        ASSERT_NE(ha, nullptr);
        ASSERT_NE(hb, nullptr);
        update(ha, 1);
        update(hb, 1);
        EXPECT_EQ(db_close_db(ha), 0);
        std::ifstream in(a + "/vob_db.dbd", std::ios::binary);
        const std::vector<uint8_t> dict((std::istreambuf_iterator<char>(in)), {});
        std::vector<std::string> files;
        ASSERT_TRUE(db__ctrl_dict_file_names(dict.data(), dict.size(), &files));
        const uint32_t journal = journal_length();
        ASSERT_GT(journal, 28u);
        if (deleted) {
            g_synced.clear();
            dbe_fio_set_observer(record_sync);
            EXPECT_EQ(db_delete_db("c", a.c_str()), 0);
            dbe_fio_set_observer(nullptr);
            for (const std::string &f : files)
                EXPECT_EQ(std::count(g_synced.begin(), g_synced.end(), a + "/" + f), 1) << f;
            EXPECT_FALSE(fs::exists(a + "/vob_db_schema_version"));
        } else {
            fs::remove_all(a);
        }
        EXPECT_EQ(journal_length(), journal);
        db_test::checkpoint(hb);
        EXPECT_NE(db_test::warden().command("status").find(" checkpoint 0"), std::string::npos);
        EXPECT_EQ(journal_length(), 28u);
        update(hb, 2);
        EXPECT_GT(journal_length(), 28u);
        EXPECT_EQ(db_close_db(hb), 0);
    }
}

// While the journal cannot release the files (another process holds its
// header lock) the delete removes nothing.
TEST_P(Open, ADeleteTheJournalCannotReleaseRemovesNothing) {
    std::string a = make("a");
    db_handle_t *ha = open(a);
    ASSERT_NE(ha, nullptr);
    update(ha, 1);
    EXPECT_EQ(db_close_db(ha), 0);
    int other = ::open(host_journal().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(dbe_fio_lock(other, 0, 28), 0);
    std::string err;
    EXPECT_EQ(run_err([&] { return db_delete_db("c", a.c_str()); }, &err), 1);
    ::close(other);
    EXPECT_NE(err.find("tjf lock failed"), std::string::npos) << err;
    EXPECT_NE(err.find("DBMS error in \"lib/db/db__ctrl\""), std::string::npos) << err;
    for (const char *f : {"vob_db_schema_version", "vob_db.dbd", "vob_db.str_file"})
        EXPECT_TRUE(fs::exists(a + "/" + f)) << f;
    EXPECT_EQ(db_delete_db("c", a.c_str()), 0);
    EXPECT_FALSE(fs::exists(a + "/vob_db_schema_version"));
}

// Opens judged for a caller: every file the handle reads goes to the judge
// through the descriptor read, with whether it is written; a refusal is 17
// with nothing left open, at the open and at a raise of the intent (the
// engine's later opens: its own tests).
class JudgedOpen : public Open {
protected:
    // The names of the entries of dir (and "logs") by device and inode.
    static std::map<std::pair<dev_t, ino_t>, std::string> names_of(const std::string &dir) {
        std::map<std::pair<dev_t, ino_t>, std::string> names;
        for (const auto &e : fs::directory_iterator(dir)) {
            struct stat st {};
            if (stat(e.path().c_str(), &st) == 0) names[{st.st_dev, st.st_ino}] = e.path().filename();
        }
        return names;
    }
    // A judge that notes each file (name:w when asked for an update) and
    // refuses the names in refused.
    db_file_judge_t judge(const std::string &dir) {
        names = names_of(dir);
        return [this](int fd, bool update) {
            struct stat st {};
            if (fstat(fd, &st) != 0) return false;
            const std::string name = names[{st.st_dev, st.st_ino}];
            seen.insert(name + (update ? ":w" : ""));
            return refused.count(name) == 0 && !(update && refused.count(name + ":w"));
        };
    }
    db_status_t open_judged(const std::string &dir, int32_t intent, db_handle_t **h) {
        *h = reinterpret_cast<db_handle_t *>(1);
        seen.clear();
        std::string err;
        const db_status_t r = run_err([&] { return db_open_db_judged("c", dir.c_str(), intent, 9, 0, judge(dir), h); }, &err);
        if (r != 0 && r != 17) ADD_FAILURE() << err;
        return r;
    }
    std::map<std::pair<dev_t, ino_t>, std::string> names;
    std::set<std::string> seen, refused;
};
INSTANTIATE_TEST_SUITE_P(Schemas, JudgedOpen, ::testing::Values(80, 54));

TEST_P(JudgedOpen, EveryFileTheHandleReadsIsJudgedForItsIntent) {
    const std::string dir = make("every");
    std::set<std::string> data;
    for (const auto &e : fs::directory_iterator(dir)) {
        const std::string n = e.path().filename();
        if (n.rfind("vob_db.d", 0) == 0 && n != "vob_db.dbd") data.insert(n);
        if (n.rfind("vob_db.k", 0) == 0) data.insert(n);
    }
    ASSERT_GE(data.size(), 2u);
    db_handle_t *h = nullptr;
    ASSERT_EQ(open_judged(dir, 1, &h), 0);
    std::set<std::string> want = data;
    want.insert({"vob_db.dbd", "vob_db_schema_version", "vob_db.str_file"});
    EXPECT_EQ(seen, want);
    // Raised to an update: what is written, and the log directory.
    seen.clear();
    EXPECT_EQ(db_set_intent(h, 2), 0);
    std::set<std::string> written{"vob_db.str_file:w", "logs:w"};
    for (const std::string &n : data) written.insert(n + ":w");
    EXPECT_EQ(seen, written);
    EXPECT_EQ(db_close_db(h), 0);
    // Opened for an update: the dictionary and version file are only read.
    ASSERT_EQ(open_judged(dir, 2, &h), 0);
    want = written;
    want.insert({"vob_db.dbd", "vob_db_schema_version"});
    EXPECT_EQ(seen, want);
    EXPECT_EQ(db_close_db(h), 0);
}

TEST_P(JudgedOpen, AFileRefusedRefusesTheOpenWith17AndLeavesNothingOpen) {
    const std::string dir = make("refused");
    struct row {
        const char *refused;
        int32_t intent;
    } rows[] = {
        {"vob_db_schema_version", 1}, {"vob_db.dbd", 1}, {"vob_db.d01", 1},
        {"vob_db.k02", 1},           {"vob_db.str_file", 1}, {"vob_db.d03:w", 2},
        {"vob_db.str_file:w", 2},    {"logs:w", 2},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.refused);
        refused = {r.refused};
        db_handle_t *h = nullptr;
        EXPECT_EQ(open_judged(dir, r.intent, &h), 17);
        EXPECT_EQ(h, nullptr);
        for (int32_t i = 0; i < db_num_known_dbs; ++i) EXPECT_EQ(db_known_dbs[i], nullptr);
    }
    // What an update needs does not stop a read.
    db_handle_t *h = nullptr;
    ASSERT_EQ(open_judged(dir, 1, &h), 0);
    EXPECT_EQ(db_set_intent(h, 2), 17);
    EXPECT_EQ(h->intent, 1);
    EXPECT_EQ(db_set_intent(h, 1), 0);
    refused.clear();
    EXPECT_EQ(db_set_intent(h, 2), 0);
    EXPECT_EQ(db_close_db(h), 0);
    // No refused open kept a lock on the database: it deletes.
    EXPECT_EQ(db_delete_db("c", dir.c_str()), 0);
}

}  // namespace

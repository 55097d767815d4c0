// A remote dump through recordd against dbspill on the same database, in
// one run: a database of DUMP_BENCH_OBJECTS objects (100,000 by default),
// each with its creation event, is dumped by dbspill (the process, its
// wall time) and through recordd by a client of the system's RPC layer
// (150, 151 slices of 1024 bytes with the move to area 2, 152), rounds
// interleaved.  Prints objects per second (median and range of 5 rounds) and the ratio
// recordd/dbspill; the target is at least 0.9.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/db/api/db1.h"
#include "lib/db/api/db1_util.h"
#include "lib/db/api/db2_event.h"
#include "lib/db/api/db_open.h"
#include "lib/db/api/db_trans.h"
#include "tests/recordd/support/recordd_env.h"

namespace fs = std::filesystem;

namespace {

// Fills one database, then times two ways of dumping it in turn: dbspill_seconds starts a new
// process each round, while remote_seconds reuses one recordd connection and one handle that main
// opens before the rounds. Both return elapsed seconds, which main turns into objects per second,
// sorts and prints. fill must have committed and closed the database before either side reads it.
// An error in filling or dumping ends the process through fail, so no table is printed from a
// partial run.
constexpr int ROUNDS = 5;

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "remote_dump_bench: %s\n", what);
    std::fflush(stderr);
    std::_Exit(1);
}

double now() {
    // The steady clock does not jump when the system time is set, so a difference of two readings
    // is a true duration.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// n file elements with their creation events, a replica and the VOB object.
void fill(const std::string &db, int n) {
    db_handle_t *h = nullptr;
    if (db_open_db_skip_host_check("bench", db.c_str(), 2, 9, &h) != 0) fail("open");
    uint32_t serial = 0x100;
    char u[] = "u", g[] = "g", f[] = "f", host[] = "h", c[] = "c";
    // Makes one object with its event and returns the object's dbid. The serial keeps the oids
    // distinct: the first call gets 0x101, so time_low is 257 and the event info carries 1000 +
    // 257 = 1257.
    auto made = [&](vob_mtype_t mtype, const char *name) {
        tbs_oid_t o{};
        o.time_low = ++serial;
        o.time_mid = 0xbe;
        tbs_dbid_t d = 0, e = 0;
        if (db_obj_create(h, &o, mtype, name, 0, 0, nullptr, &d) != 0) fail("object");
        vob_event_info_t info{nullptr, 1, {int32_t(1000 + serial), 0}, u, g, f, host, c, 0, 0};
        if (db_event_create(h, d, 0, &info, &e) != 0) fail("event");
        return d;
    };
    if (db_start_trans(h, 2, 1) != 0) fail("transaction");
    if (db_set_wk_obj(h, 21, made(24, "rep")) != 0 || db_set_wk_obj(h, 1, made(1, "vob")) != 0) fail("slots");
    for (int i = 0; i < n; ++i) {
        made(5, nullptr);
        // Commits after every 1000 objects, at i = 999, 1999 and so on, which bounds the size of a
        // transaction. A new one is opened even after the last object, so the db_end_trans below
        // has a transaction to end for any n.
        if (i % 1000 == 999 && (db_end_trans(h) != 0 || db_start_trans(h, 2, 1) != 0)) fail("renewal");
    }
    if (db_end_trans(h) != 0 || db_close_db(h) != 0) fail("close");
}

double dbspill_seconds(const std::string &db, const std::string &dir) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    // Clearing the directory stays outside the measured time; fork, exec and the wait for the exit
    // are inside it.
    const double t0 = now();
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0 || !freopen("/dev/null", "w", stdout)) std::_Exit(120);
        setenv("DBUSERID", "benchspill", 1);
        execl(DBSPILL, "dbspill", db.c_str(), static_cast<char *>(nullptr));
        // Reached only when execl fails. _Exit leaves stdio buffers copied from the parent
        // unflushed, and the nonzero status makes the parent fail the run.
        std::_Exit(121);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) fail("dbspill failed");
    return now() - t0;
}

// Returns 0 only when the call went through and the server accepted it: -1 stands for a failed
// RPC, another value is the reply's status.
int start_read(ks_clnt_t *c, int32_t h, int32_t area) {
    dbrpc_start_trans_get_info_req_t req{};
    req.kind = 1, req.area = area;
    dbrpc_start_trans_get_info_reply_t rep{};
    if (dbrpc_clnt_322(c, h, &req, &rep, recordd_timeout) != 0) return -1;
    const int s = rep.status;
    xdr_free(ks_xdrproc<xdr_dbrpc_start_trans_get_info_reply_t>, &rep);
    return s;
}

int g_slices = 0;

double remote_seconds(ks_clnt_t *c, int32_t h, const std::string &dir) {
    // Counts afresh each round, so main prints the slices of the last remote dump, not a sum.
    g_slices = 0;
    fs::remove_all(dir);
    fs::create_directories(dir);
    const double t0 = now();
    if (start_read(c, h, 1) != 0) fail("read transaction");
    dbrpc_dump_open_req_t oq{};
    oq.dump_dir = const_cast<char *>(dir.c_str());
    dbrpc_dump_open_reply_t orep{};
    if (dbrpc_clnt_150(c, h, &oq, &orep, recordd_timeout) != 0 || orep.status != 0) fail("150");
    // Copied out because orep.dump points into memory that xdr_free releases; the later slices and
    // the close need the value.
    uint32_t session = *orep.dump;
    xdr_free(ks_xdrproc<xdr_dbrpc_dump_open_reply_t>, &orep);
    for (int done = 0; !done;) {
        dbrpc_dump_more_req_t mq{};
        mq.dump = session, mq.size = 1024;
        dbrpc_dump_more_reply_t mrep{};
        if (dbrpc_clnt_151(c, h, &mq, &mrep, recordd_timeout) != 0 || mrep.status != 0) fail("151");
        ++g_slices;
        // Both flags are read before xdr_free for the same reason.
        const bool next = *mrep.next_area;
        done = *mrep.done;
        xdr_free(ks_xdrproc<xdr_dbrpc_dump_more_reply_t>, &mrep);
        // The move ends the current transaction before starting the one on area 2, while the dump
        // session carries on. It must happen before the next slice is asked for. If the last slice
        // also asks for the move, a transaction is still open for the final call of 80.
        if (next && (call_handle_only(c, 80, h) != 0 || start_read(c, h, 2) != 0)) fail("area 2");
    }
    dbrpc_dump_close_req_t cq{};
    cq.dump = &session;
    dbrpc_dump_close_reply_t crep{};
    if (dbrpc_clnt_152(c, h, &cq, &crep, recordd_timeout) != 0 || crep.status != 0) fail("152");
    xdr_free(ks_xdrproc<xdr_dbrpc_dump_close_reply_t>, &crep);
    if (call_handle_only(c, 80, h) != 0) fail("end");
    return now() - t0;
}

}  // namespace

int main() {
    int objects = 100000;
    // Text that is no number gives 0 from atoi, which is raised to 1, so the rates stay above zero
    // and the ratio has a nonzero divisor.
    if (const char *n = std::getenv("DUMP_BENCH_OBJECTS")) objects = std::max(1, std::atoi(n));
    if (!recordd_env::setup()) fail("no broker or lock manager");
    const std::string db = recordd_env::storage("dumpbench");
    fs::create_directories(db);
    if (db_create_db_schema("bench", db.c_str(), 0, 80) != 0) fail("create");
    fill(db, objects);
    const std::string base = fs::path(db).parent_path().string();

    recordd_by_hand server;
    if (!server.start({"-d"})) fail("recordd did not start");
    ks_clnt_t *c = recordd_client(server.port);
    int32_t h = -1;
    // The order matters: the contact call comes before the open, and the open fills h, which the
    // remote rounds use.
    if (!c || call_contact(c, 11) != 0 || call_open(c, db, &h, 1) != 0) fail("recordd open");

    std::vector<double> local, remote;
    for (int k = 0; k < ROUNDS; ++k) {
        local.push_back(objects / dbspill_seconds(db, base + "/bench_dbspill"));
        remote.push_back(objects / remote_seconds(c, h, base + "/bench_remote"));
    }
    std::sort(local.begin(), local.end());
    std::sort(remote.begin(), remote.end());
    // With 5 sorted rounds index 2 is the median, and front and back are the slowest and fastest
    // rates. An even ROUNDS would pick the upper of the two middle values.
    const double l = local[ROUNDS / 2], r = remote[ROUNDS / 2];
    std::printf("remote_dump_bench: %d objects, %d interleaved rounds, median [range]; %d slices a remote dump\n\n",
                objects, ROUNDS, g_slices);
    char rr[48], rl[48];
    std::snprintf(rr, sizeof rr, "%.0f [%.0f-%.0f]", r, remote.front(), remote.back());
    std::snprintf(rl, sizeof rl, "%.0f [%.0f-%.0f]", l, local.front(), local.back());
    std::printf("%-24s %26s %26s %7s %7s\n", "objects/s", "recordd", "dbspill", "ratio", "target");
    // Above 1 means recordd is faster: 45,000 against 50,000 objects per second prints 0.90. The
    // target is only shown; a lower ratio does not change the exit status.
    std::printf("%-24s %26s %26s %7.2f %7s\n", "dump (1024-byte slices)", rr, rl, r / l, ">=0.90");
    // The handle's last call needs the client, and the client needs a running server, hence this
    // order.
    call_handle_only(c, 4, h);
    ks_clnt_destroy(c);
    server.proc.stop();
    return 0;
}

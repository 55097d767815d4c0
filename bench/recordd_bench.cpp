// recordd against a libtirpc server doing the same work, in one run: a
// libtirpc client calls procedure 0 and procedure 8 (a well-known slot, in
// an open read transaction) on recordd and on a libtirpc server whose
// procedure 8 calls the same db_get_wk_obj on the same database.  Prints
// calls per second (median and range of 7 rounds) and the ratios recordd/libtirpc;
// the targets are at least 1.0 for procedure 0 and 0.9 for procedure 8.
// Then procedure 76 (db_next_objs) walks every object of a kind (100,000
// file elements; RECORDD_BENCH_OBJECTS) with maxima of 1, 64 and 1024 on
// both servers, 5 whole walks each: elements per second, target at least 0.9.
//
//   ninja -C build/rel recordd_bench recordd hubd warden vob_dicts
//   taskset -c 0-3 build/rel/bench/recordd_bench    # both servers inherit the cores
//
// Figures (Release, cores 12 and 13 of a shared 15-core machine at load
// 15-20, three runs): 76 at max 1024, recordd/libtirpc elements/s
// 1,634,861/1,741,269 = 0.94, 1,936,001/2,008,814 = 0.96,
// 1,906,673/1,821,938 = 1.05 (0.02 before: replies over the 4,000-byte
// record buffer went as a fragment and a tail that Nagle held for the
// client's delayed ACK; now every connection sets TCP_NODELAY and sends
// 64 KiB fragments in one send).  Max 1: 0.96-1.06; max 64: 0.93-1.37;
// null 0.84-1.05 and procedure 8 0.90-1.04 (the load moves them).
#include <arpa/inet.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <utility>
#include <string>
#include <vector>

#include "bench/bench_series.h"
#include "bench/recordd_bench_tirpc.h"
#include "lib/db/api/db1.h"
#include "lib/db/api/db1_util.h"
#include "lib/db/api/db2_obj.h"
#include "lib/db/api/db_open.h"
#include "lib/db/api/db_trans.h"
#include "tests/recordd/support/recordd_env.h"

namespace fs = std::filesystem;

namespace {

constexpr int ROUNDS = 7;
constexpr int WALK_ROUNDS = 5;  // whole walks of procedure 76 per maximum
int CALLS = 4000;
db_handle_t *g_handle = nullptr;

int32_t get_wk(uint32_t slot, uint32_t *dbid) {
    tbs_dbid_t d = 0;
    int32_t st = db_get_wk_obj(g_handle, static_cast<int32_t>(slot), &d);
    *dbid = d;
    return st;
}

int32_t next_objs(int32_t mtype, uint32_t *cursor, int32_t max, uint32_t *dbids, int32_t *count) {
    return db_next_objs(g_handle, mtype, reinterpret_cast<int32_t *>(cursor), max, dbids, count);
}

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "recordd_bench: %s\n", what);
    std::fflush(stderr);
    std::_Exit(1);
}

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double round_of(const std::function<bool()> &call) {
    double t0 = now();
    for (int i = 0; i < CALLS; ++i)
        if (!call()) fail("a call failed");
    return CALLS / (now() - t0);
}

using bench::series;

// Calls per second of both contenders, their rounds interleaved so that
// both see the same load of the machine.
std::pair<series, series> rates(const std::function<bool()> &ours, const std::function<bool()> &theirs) {
    series a, b;
    for (int k = 0; k < ROUNDS; ++k) {
        a.v.push_back(round_of(ours));
        b.v.push_back(round_of(theirs));
    }
    return {a, b};
}

// A row: both sides' median [range], the ratio of the medians, the target.
void row(const char *what, const series &a, const series &b, const char *target) {
    char ra[48], rb[48];
    std::snprintf(ra, sizeof ra, "%.0f [%.0f-%.0f]", a.median(), a.lo(), a.hi());
    std::snprintf(rb, sizeof rb, "%.0f [%.0f-%.0f]", b.median(), b.lo(), b.hi());
    std::printf("%-28s %30s %30s %7.2f %7s\n", what, ra, rb, a.median() / b.median(), target);
}

void word(std::string &s, uint32_t w) {
    w = htonl(w);
    s.append(reinterpret_cast<const char *>(&w), 4);
}
void text(std::string &s, const std::string &t) {
    word(s, static_cast<uint32_t>(t.size()));
    s += t;
    s.append((4 - t.size() % 4) % 4, '\0');
}

}  // namespace

int main() {
    if (const char *n = std::getenv("RECORDD_BENCH_CALLS")) CALLS = std::max(1, std::atoi(n));
    if (!recordd_env::setup()) fail("no broker or lock manager");
    std::string db = recordd_env::storage("bench");
    fs::create_directories(db);
    if (db_create_db_schema("bench", db.c_str(), 0, 80) != 0) fail("create");
    uint32_t vob = recordd_env::add_vob_object(db);
    if (!vob) fail("no VOB object");
    int objects = 100000;
    if (const char *n = std::getenv("RECORDD_BENCH_OBJECTS")) objects = std::max(1, std::atoi(n));
    {
        db_handle_t *h = nullptr;
        if (db_open_db_skip_host_check("bench", db.c_str(), 2, 9, &h) != 0 || db_start_trans(h, 2, 1) != 0)
            fail("open to fill");
        for (int k = 0; k < objects; ++k) {
            tbs_oid_t o{};
            o.time_low = static_cast<uint32_t>(k + 1), o.time_mid = 0x76;
            tbs_dbid_t d = 0;
            if (db_obj_create(h, &o, 5, nullptr, 0, 0, nullptr, &d) != 0) fail("an object");
        }
        if (db_end_trans(h) != 0 || db_close_db(h) != 0) fail("fill");
    }

    // The libtirpc server, in a child with the database open for reading.
    int pipefd[2];
    if (pipe(pipefd) != 0) fail("pipe");
    pid_t peer = fork();
    if (peer == 0) {
        close(pipefd[0]);
        if (db_open_db_skip_host_check("bench", db.c_str(), 1, 9, &g_handle) != 0 ||
            db_start_trans(g_handle, 1, 1) != 0)
            std::_Exit(1);
        recordd_tirpc::serve(pipefd[1], get_wk, next_objs);
    }
    close(pipefd[1]);
    uint16_t peer_port = 0;
    if (read(pipefd[0], &peer_port, sizeof peer_port) != sizeof peer_port) fail("libtirpc server");

    recordd_by_hand server;
    if (!server.start({"-d"})) fail("recordd did not start");

    recordd_tirpc::client *ours = recordd_tirpc::tcp_client(static_cast<uint16_t>(server.port));
    recordd_tirpc::client *theirs = recordd_tirpc::tcp_client(peer_port);
    if (!ours || !theirs) fail("clients");
    // recordd: contact, open for reading, a read transaction in area 1.
    int32_t st = -1;
    uint32_t value = 0;
    std::string contact, open, trans;
    word(contact, 0), word(contact, 11);
    word(open, 0), text(open, "bench"), text(open, db), word(open, 1), word(open, 9);
    if (!recordd_tirpc::raw_call(ours, 1, contact.data(), contact.size(), &st, &value) || st != 0)
        fail("contact");
    if (!recordd_tirpc::raw_call(ours, 337, open.data(), open.size(), &st, &value) || st != 0)
        fail("open");
    int32_t handle = static_cast<int32_t>(value);
    word(trans, 0), word(trans, static_cast<uint32_t>(handle)), word(trans, 1), word(trans, 1), word(trans, 0);
    if (!recordd_tirpc::raw_call(ours, 322, trans.data(), trans.size(), &st, &value) || st != 0)
        fail("start of the read transaction");

    auto wk = [&](recordd_tirpc::client *c, int32_t h) {
        return [c, h, vob] {
            uint32_t d = 0;
            return recordd_tirpc::wk_call(c, h, 1, &d) && d == vob;
        };
    };
    auto [n_ours, n_theirs] = rates([&] { return recordd_tirpc::null_call(ours); },
                                    [&] { return recordd_tirpc::null_call(theirs); });
    auto [w_ours, w_theirs] = rates(wk(ours, handle), wk(theirs, 0));

    std::printf("recordd_bench: %d interleaved rounds of %d calls, median [range]; libtirpc client on loopback\n\n",
                ROUNDS, CALLS);
    std::printf("%-28s %30s %30s %7s %7s\n", "calls/s", "recordd", "libtirpc", "ratio", "target");
    row("0 null", n_ours, n_theirs, ">=1.00");
    row("8 db_get_wk_obj (read trans)", w_ours, w_theirs, ">=0.90");


    // Procedure 76: whole walks, elements per second.
    std::vector<uint32_t> room(1024);
    auto walk_rate = [&](recordd_tirpc::client *c, int32_t h, int32_t max) {
        double t0 = now();
        uint32_t cursor = 0;
        long seen = 0;
        do {
            int32_t n = 0;
            if (!recordd_tirpc::next_objs_call(c, h, 5, &cursor, max, room.data(), &n)) fail("a walk step");
            seen += n;
        } while (cursor != 0);
        if (seen != objects) fail("a walk missed objects");
        return seen / (now() - t0);
    };
    std::printf("\n%-28s %30s %30s %7s %7s\n", "elements/s", "recordd", "libtirpc", "ratio", "target");
    for (int32_t max : {1, 64, 1024}) {
        series a, b;
        for (int k = 0; k < WALK_ROUNDS; ++k) {
            a.v.push_back(walk_rate(ours, handle, max));
            b.v.push_back(walk_rate(theirs, 0, max));
        }
        char what[40];
        std::snprintf(what, sizeof what, "76 db_next_objs max %d", max);
        row(what, a, b, ">=0.90");
    }

    recordd_tirpc::destroy(ours);
    recordd_tirpc::destroy(theirs);
    kill(peer, SIGKILL);  // the runtime keeps SIGTERM blocked in the child
    waitpid(peer, nullptr, 0);
    server.proc.stop();
    return 0;
}

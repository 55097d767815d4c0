// The dispatcher served in this process, on loopback, with requests made
// from the wire layout of every served procedure: random values, handle
// indexes that name open, closed and no databases, pathnames inside the
// test's directory.  After every reply no per-call cell is left and the
// per-call area does not grow; the sanitizers check the rest.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/zqrpc/zqrpc.h"
#include "lib/db/api/db_open.h"
#include "lib/ks/svc.h"
#include "lib/recordd/dbrpc_dispatch.h"
#include "tests/recordd/support/recordd_env.h"
#include "tests/recordd/support/recordd_inproc.h"

namespace fs = std::filesystem;

namespace {

std::atomic<int> g_cells_left{0};
std::atomic<size_t> g_area_max{0};
std::atomic<int> g_calls{0};

void serve_and_check(ks_svc_req_t *rq, ks_xprt_t *xprt) {
    dbrpc_dispatch(rq, xprt);
    if (zq_live_cells() != 0) ++g_cells_left;
    size_t b = zq_area_bytes();
    if (b > g_area_max) g_area_max = b;
    ++g_calls;
}

// The request bytes of one procedure, from its layout line's arguments.
struct request_maker {
    std::mt19937 &rng;
    std::string dir;  // the test's directory
    std::vector<std::string> paths;
    // The one index whose handle takes locks: two handles of one database
    // in one single-threaded server would wait on each other's locks.
    int32_t handle = 0;
    // Every string and pathname travels null (length -1).
    bool null_texts = false;

    uint32_t pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); }
    void word(std::string &out, uint32_t w) {
        w = htonl(w);
        out.append(reinterpret_cast<const char *>(&w), 4);
    }
    void text(std::string &out, const std::string &s) {
        word(out, static_cast<uint32_t>(s.size()));
        out += s;
        out.append((4 - s.size() % 4) % 4, '\0');
    }
    void value(std::string &out, const std::string &type) {
        if (type == "tbs_oid_t" || type == "tbs_uuid_t") {
            for (int i = 0; i < 4; ++i) word(out, rng());
        } else if (type == "enum") {
            word(out, pick(4));
        } else if (type == "char") {
            word(out, 'a' + pick(26));
        } else if (type == "dbrpc_debug_string_t") {
            uint32_t kind = pick(2);
            word(out, kind);
            if (kind == 0) {
                word(out, 1);
                word(out, 'q');
            } else {
                text(out, "soak " + std::to_string(rng()));
            }
        } else if (type == "long" || type == "int") {
            uint32_t choices[] = {0, 1, 2, 54, 80, 100, 0x7fffffff};
            word(out, choices[pick(7)]);
        } else {
            word(out, pick(3) == 0 ? rng() : pick(100));
        }
    }
    std::string make(const std::string &args) {
        std::string out;
        std::istringstream in(args);
        for (std::string item; std::getline(in, item, ';');) {
            while (!item.empty() && item.front() == ' ') item.erase(0, 1);
            while (!item.empty() && item.back() == ' ') item.pop_back();
            if (item == "H") {
                word(out, pick(2) || null_texts ? 0 : 0x100);
                continue;
            }
            if (item == "handle") {
                int32_t choices[] = {-1, handle, handle, handle, 64};
                word(out, static_cast<uint32_t>(null_texts ? handle : choices[pick(5)]));
                continue;
            }
            std::string decl = item.substr(item.find(':') + 2);
            if (null_texts && (decl == "string" || decl.rfind("pname", 0) == 0)) {
                word(out, 0xFFFFFFFFu);
            } else if (decl == "string") {
                text(out, "soak client " + std::to_string(pick(1000)));
            } else if (decl.rfind("pname", 0) == 0) {
                text(out, paths[pick(static_cast<uint32_t>(paths.size()))]);
            } else if (decl.rfind("opt ", 0) == 0) {
                std::string t = decl.substr(4);
                t = t.substr(0, t.find(' '));
                word(out, 1);
                value(out, t);
            } else {
                value(out, decl);
            }
        }
        return out;
    }
};

struct raw_args {
    const std::string *bytes;
};
int xdr_raw_args(ks_xdr_t *x, raw_args *a) {
    return xdr_opaque(x, const_cast<char *>(a->bytes->data()), static_cast<uint32_t>(a->bytes->size()));
}

class RecorddSoak : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(recordd_env::setup()); }
};

// A schema-80 database with its VOB object, in a storage directory of its
// own.
void make_db(const char *name, std::string *db) {
    *db = recordd_env::storage(name);
    fs::create_directories(*db);
    ASSERT_EQ(db_create_db_schema("t", db->c_str(), 0, 80), 0);
    ASSERT_NE(recordd_env::add_vob_object(*db), 0u);
}

// Procedures left out of the generated calls: the opens and slices of dumps
// and loads keep a read transaction open on their handle, which would hold
// the area locks of the other handles on the same database until the lock
// manager's time-out (their own tests drive them; their closes stay in).
const std::set<uint32_t> kKeptOut = {150, 151, 153, 154};

// Procedure number and arguments of every row of the wire layout but those
// kept out; with texts_only, of the rows with a string or pathname only.
std::vector<std::pair<uint32_t, std::string>> rows_of_layout(bool texts_only) {
    std::vector<std::pair<uint32_t, std::string>> rows;
    std::istringstream layout(dbrpc_wire_layout);
    for (std::string line; std::getline(layout, line);) {
        size_t a = line.find(" | "), b = line.find(" | ", a + 3);
        const uint32_t n = static_cast<uint32_t>(std::stoul(line));
        std::string args = line.substr(a + 3, b - a - 3);
        if (kKeptOut.count(n)) continue;
        if (texts_only && args.find(": string") == std::string::npos && args.find(": pname") == std::string::npos)
            continue;
        rows.push_back({n, args});
    }
    return rows;
}

// The server in this process and a client of it that made contact and
// opened db as handle h.
struct session {
    recordd_inproc server;
    ks_clnt_t *c = nullptr;
    int32_t h = -1;
};
void open_session(const std::string &db, session *s) {
    ASSERT_TRUE(s->server.start(serve_and_check));
    s->c = recordd_client(s->server.port);
    ASSERT_NE(s->c, nullptr);
    ASSERT_EQ(call_contact(s->c, 11), 0);
    ASSERT_EQ(call_open(s->c, db, &s->h), 0);
}

// Procedure n with the encoded arguments bytes: the RPC result, and when
// answered the reply's first word (its status) in *status.
int call_raw(ks_clnt_t *c, uint32_t n, const std::string &bytes, int32_t *status) {
    raw_args args{&bytes};
    const dbrpc_proc_t *p = dbrpc_proc_of(n);
    if (!p) {
        ADD_FAILURE() << "no procedure " << n;
        return -1;
    }
    std::vector<unsigned char> reply(p->rep_size + 16, 0);
    int r = ks_clnt_call(c, n, ks_xdrproc<xdr_raw_args>, &args, p->rep_xdr, reply.data(), recordd_timeout);
    if (r == 0) {
        std::memcpy(status, reply.data(), 4);
        xdr_free(p->rep_xdr, reply.data());
    }
    return r;
}

TEST_F(RecorddSoak, TenThousandGeneratedCallsLeaveNoCellAndNoGrowth) {
    std::mt19937 rng(12345);
    request_maker maker{rng, "", {}};
    std::string db;
    ASSERT_NO_FATAL_FAILURE(make_db("soak", &db));
    std::string base = fs::path(db).parent_path();
    maker.paths = {db, db, base + "/new_db", base + "/missing/db", base + "/other"};

    const std::vector<std::pair<uint32_t, std::string>> rows = rows_of_layout(false);
    size_t served = 0;
    for (int n = 1; n < DBRPC_PROC_LIMIT; ++n)
        served += dbrpc_procs[n].call && !(dbrpc_procs[n].flags & DBRPC_F_PENDING);
    ASSERT_EQ(rows.size() + kKeptOut.size(), served);

    session s;
    ASSERT_NO_FATAL_FAILURE(open_session(db, &s));
    maker.handle = s.h;

    size_t area_after_warmup = 0;
    int failures = 0;
    for (int i = 0; i < 10000; ++i) {
        const auto &row = rows[maker.pick(static_cast<uint32_t>(rows.size()))];
        int32_t status = 0;
        int r = call_raw(s.c, row.first, maker.make(row.second), &status);
        if (r != 0 && r != KS_RPC_CANTDECODEARGS) ++failures;
        if (i == 500) area_after_warmup = g_area_max;
    }
    ks_clnt_destroy(s.c);
    s.server.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(g_calls.load(), 10002);
    EXPECT_EQ(g_cells_left.load(), 0);
    EXPECT_EQ(g_area_max.load(), area_after_warmup);
}

// Every row with a string or pathname, called with all of them null:
// each call is answered (a nullable pathname reaches its call, a null
// string reaches its call as a null pointer, anything else fails to
// decode) and the server, running in this process, goes on.
TEST_F(RecorddSoak, EveryRowAnswersWithItsTextsSentNull) {
    std::mt19937 rng(777);
    request_maker maker{rng, "", {}};
    maker.null_texts = true;
    std::string db;
    ASSERT_NO_FATAL_FAILURE(make_db("nulls", &db));
    maker.paths = {db};

    const std::vector<std::pair<uint32_t, std::string>> rows = rows_of_layout(true);
    ASSERT_GT(rows.size(), 20u);

    session s;
    ASSERT_NO_FATAL_FAILURE(open_session(db, &s));
    maker.handle = s.h;
    std::map<uint32_t, int32_t> status;  // the first word of each answered reply
    for (const auto &[n, args] : rows) {
        SCOPED_TRACE(n);
        int32_t st = 0;
        int r = call_raw(s.c, n, maker.make(args), &st);
        ASSERT_TRUE(r == 0 || r == KS_RPC_CANTDECODEARGS) << r;
        if (r == 0) status[n] = st;
    }
    ks_clnt_destroy(s.c);
    s.server.join();
    EXPECT_EQ(g_cells_left.load(), 0);
    // 351 with a null replica fails with 1; 207 with a null pathname
    // answers the library's schema.
    ASSERT_TRUE(status.count(351));
    EXPECT_EQ(status[351], 1);
    ASSERT_TRUE(status.count(207));
    EXPECT_EQ(status[207], 0);
}

}  // namespace

// recordd's dump, load, view, view-database, pool and element procedures,
// called over loopback against the running server: a remote dump of the
// sample VOB slice by slice against dbspill's dump of it, a remote load
// of that dump into a fresh database, handles that name no session, and
// the view, pool and element rows on a small database.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "lib/db/api/db1.h"
#include "lib/db/api/db1_util.h"
#include "lib/db/api/db2_obj.h"
#include "lib/db/api/db3_do.h"
#include "lib/db/api/db4.h"
#include "lib/db/api/db_open.h"
#include "lib/db/api/db_trans.h"
#include "lib/db/tests/support/vob_builder.h"
#include "tests/common/run_cmd.h"
#include "tests/dbspill/support/dbspill_run.h"
#include "tests/dbspill/support/sample_vob.h"
#include "tests/recordd/support/recordd_env.h"

namespace fs = std::filesystem;

namespace {

// A reply that frees what decoding allocated when it goes.
template <class Rep, int (*Xdr)(ks_xdr_t *, Rep *)>
struct reply_of {
    Rep r{};
    int rpc = -1;
    reply_of() = default;
    reply_of(const reply_of &) = delete;
    ~reply_of() {
        if (rpc == 0) xdr_free(ks_xdrproc<Xdr>, &r);
    }
    Rep *operator->() { return &r; }
};

// Procedure N of record REC on handle index H with the request REQ.
#define CALL(N, REC, H, REQ)                                                                   \
    ([&] {                                                                                     \
        auto a = std::make_unique<reply_of<dbrpc_##REC##_reply_t, xdr_dbrpc_##REC##_reply_t>>(); \
        a->rpc = dbrpc_clnt_##N(c, H, &(REQ), &a->r, recordd_timeout);                         \
        EXPECT_EQ(a->rpc, 0) << "procedure " << N;                                            \
        return a;                                                                              \
    }())

int status_of(int rpc, int status) { return rpc == 0 ? status : -1000 - rpc; }

// A read transaction of area on handle index h (322).
int start_read(ks_clnt_t *c, int32_t h, int32_t area) {
    dbrpc_start_trans_get_info_req_t req{};
    req.kind = 1, req.area = area;
    auto a = CALL(322, start_trans_get_info, h, req);
    return status_of(a->rpc, a->r.status);
}

// What a remote dump gave.
struct remote_dump {
    int open = -1, close = -1, switches = 0, calls = 0;
    uint32_t close_cell = 0xdead;
    std::string output;  // the non-empty texts, a line each
};

// A dump of the database open on handle index h into dir, driven as
// dbspill drives it: a read transaction, 150, 151 until done (the
// transaction moved to area 2 when next_area comes back set), 152.
remote_dump dump_remotely(ks_clnt_t *c, int32_t h, const std::string &dir, int32_t replica = 0) {
    remote_dump d;
    EXPECT_EQ(start_read(c, h, 1), 0);
    dbrpc_dump_open_req_t oq{};
    oq.dump_dir = const_cast<char *>(dir.c_str());
    oq.replica = replica;
    auto o = CALL(150, dump_open, h, oq);
    d.open = status_of(o->rpc, o->r.status);
    if (d.open != 0 || !o->r.dump) return d;
    uint32_t session = *o->r.dump;
    for (int done = 0; !done && d.calls < 1000; ++d.calls) {
        dbrpc_dump_more_req_t mq{};
        mq.dump = session, mq.size = 1024;
        auto m = CALL(151, dump_more, h, mq);
        if (m->rpc != 0 || m->r.status != 0) {
            ADD_FAILURE() << "151: " << status_of(m->rpc, m->r.status);
            break;
        }
        EXPECT_EQ(m->r.size, 1024);
        if (m->r.text && m->r.text[0]) d.output += std::string(m->r.text) + "\n";
        if (m->r.next_area && *m->r.next_area) {
            ++d.switches;
            EXPECT_EQ(call_handle_only(c, 80, h), 0);
            EXPECT_EQ(start_read(c, h, 2), 0);
        }
        done = m->r.done ? *m->r.done : 1;
    }
    dbrpc_dump_close_req_t cq{};
    cq.dump = &session;
    auto cl = CALL(152, dump_close, h, cq);
    d.close = status_of(cl->rpc, cl->r.status);
    if (cl->r.dump) d.close_cell = *cl->r.dump;
    EXPECT_EQ(call_handle_only(c, 80, h), 0);
    return d;
}

// dbspill's dump of db into dir (made): its exit status.
int dbspill(const std::string &db, const std::string &dir) {
    fs::create_directories(dir);
    dbspill_test::run_result r = dbspill_test::run_dbspill({db}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.status;
}

class RecorddDump : public testing::TestWithParam<int> {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(recordd_env::setup()); }
    void SetUp() override {
        ASSERT_TRUE(server.start({"-d"}));
        c = recordd_client(server.port);
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(call_contact(c, 11), 0);
    }
    void TearDown() override {
        if (c) ks_clnt_destroy(c);
    }
    recordd_by_hand server;
    ks_clnt_t *c = nullptr;
};
INSTANTIATE_TEST_SUITE_P(Schemas, RecorddDump, testing::Values(80, 54));

// The remote dump writes dbspill's files byte for byte, and they load
// back (dbfill) into a database that dumps to the same files again.
TEST_P(RecorddDump, ARemoteDumpMatchesDbspillAndLoadsBack) {
    const std::string db = recordd_env::storage("rdump");
    ASSERT_TRUE(dump_test::make_sample_db(db, GetParam(), "recordd_test"));
    const std::string base = fs::path(db).parent_path().string();
    ASSERT_EQ(dbspill(db, base + "/by_dbspill"), 0);

    int32_t h = -1;
    ASSERT_EQ(call_open(c, db, &h, 1), 0);
    fs::create_directories(base + "/remote");
    remote_dump d = dump_remotely(c, h, base + "/remote");
    EXPECT_EQ(d.open, 0);
    EXPECT_EQ(d.close, 0);
    EXPECT_EQ(d.close_cell, 0u) << "152 answers with the handle cell 0";
    EXPECT_EQ(d.switches, 1);
    EXPECT_GE(d.calls, 3);
    EXPECT_NE(d.output.find("events dumped."), std::string::npos) << d.output;
    EXPECT_EQ(dump_test::dump_files(base + "/remote"), dump_test::dump_files(base + "/by_dbspill"));
    EXPECT_EQ(call_handle_only(c, 4, h), 0);

    // dbfill of the remote dump into a fresh database, then dbspill again.
    const std::string refilled = base + "/refilled";
    fs::create_directories(refilled);
    orvo_test::program_result fill = orvo_test::run_program(
        DBFILL, "dbfill", {"-sch", std::to_string(GetParam()), refilled}, base + "/remote",
        {"ORVO_ACCOUNTS_FILE=" + dbspill_test::accounts_file()});
    ASSERT_EQ(fill.status, 0) << fill.out << fill.err;
    ASSERT_EQ(dbspill(refilled, base + "/of_refilled"), 0);
    // The load counts one more database generation; all else is the same.
    EXPECT_EQ(dump_test::dump_files(base + "/of_refilled"),
              dump_test::next_generation(dump_test::dump_files(base + "/by_dbspill")));

    // The load through the server: the loader needs a database open
    // without transactions (dbfill's open) and the server opens shared, so
    // 153 refuses with 1 and no session, inside an update transaction
    // (322) as outside; nothing is loaded: the fresh database's slot 21
    // stays empty.
    const std::string fresh = recordd_env::storage("rload");
    fs::create_directories(fresh);
    ASSERT_EQ(call_create_schema(c, fresh, GetParam()), 0);
    int32_t f = -1;
    ASSERT_EQ(call_open(c, fresh, &f, 2), 0);
    const std::string remote = base + "/remote";
    for (bool in_trans : {true, false}) {
        SCOPED_TRACE(in_trans ? "after 322" : "without a transaction");
        if (in_trans) {
            dbrpc_start_trans_get_info_req_t tq{};
            tq.kind = 2, tq.area = 1;
            auto t = CALL(322, start_trans_get_info, f, tq);
            EXPECT_EQ(t->r.status, 0);
        }
        dbrpc_load_open_req_t lq{};
        lq.dump_dir = const_cast<char *>(remote.c_str());
        lq.schema = GetParam();
        auto lo = CALL(153, load_open, f, lq);
        EXPECT_EQ(lo->r.status, 1);
        EXPECT_TRUE(lo->r.load == nullptr || *lo->r.load == 0u);
        if (in_trans) call_handle_only(c, 81, f);
    }
    dbrpc_get_wk_obj_req_t wk{};
    wk.slot = 21;
    auto w = CALL(8, get_wk_obj, f, wk);
    EXPECT_EQ(w->r.status, 2) << "slot 21 stays empty";
    call_handle_only(c, 81, f);
    EXPECT_EQ(call_handle_only(c, 4, f), 0);
}

// Dump and load handles that name no session of the database handle get
// the calls' error status; the server goes on serving.
TEST_P(RecorddDump, HandlesThatNameNoSessionAreRefused) {
    const std::string db = recordd_env::storage("nosession");
    fs::create_directories(db);
    ASSERT_EQ(call_create_schema(c, db, GetParam()), 0);
    int32_t h = -1;
    ASSERT_EQ(call_open(c, db, &h, 2), 0);
    for (uint32_t bad : {0u, 7u, 0xffffffffu}) {
        SCOPED_TRACE(bad);
        dbrpc_dump_more_req_t dm{};
        dm.dump = bad, dm.size = 64;
        auto a = CALL(151, dump_more, h, dm);
        EXPECT_NE(a->r.status, 0);
        dbrpc_load_more_req_t lm{};
        lm.load = bad, lm.size = 64;
        auto b = CALL(154, load_more, h, lm);
        EXPECT_NE(b->r.status, 0);
        uint32_t cell = bad;
        dbrpc_dump_close_req_t dc{};
        dc.dump = &cell;
        auto x = CALL(152, dump_close, h, dc);
        EXPECT_EQ(x->r.status, 1);
        dbrpc_load_close_req_t lc{};
        lc.load = &cell;
        auto y = CALL(155, load_close, h, lc);
        EXPECT_EQ(y->r.status, 1);
    }
    // A handle index that names no database: the calls' status 1.
    dbrpc_dump_more_req_t dm{};
    dm.dump = 1, dm.size = 64;
    auto a = CALL(151, dump_more, 7, dm);
    EXPECT_EQ(a->r.status, 1);
    call_handle_only(c, 81, h);  // a slice may have left its read transaction
    EXPECT_EQ(call_handle_only(c, 4, h), 0);
}

}  // namespace

namespace {

// A database of the test's schema with a pool holding three elements and
// three derived objects, and a view-database object.
struct small_vob {
    tbs_dbid_t pool = 0, view_db = 0;
    std::vector<tbs_dbid_t> elements, dos;
};

db_status_t in_update(db_handle_t *h, const std::function<db_status_t()> &f) {
    if (db_status_t st = db_start_trans(h, 2, 1)) return st;
    const db_status_t r = f();
    const db_status_t end = r == 0 ? db_end_trans(h) : db_abort_trans(h);
    return r ? r : end;
}

small_vob make_small_vob(const std::string &dir, int schema) {
    small_vob v;
    fs::create_directories(dir);
    EXPECT_EQ(db_create_db_schema("recordd_test", dir.c_str(), 0, schema), 0);
    db_handle_t *h = nullptr;
    EXPECT_EQ(db_open_db_skip_host_check("recordd_test", dir.c_str(), 2, 9, &h), 0);
    if (!h) return v;
    db_test::vob_builder b(h);
    const tbs_dbid_t vob = b.object(1, "vob");
    EXPECT_EQ(in_update(h, [&] { return db_set_wk_obj(h, 1, vob); }), 0);
    v.pool = b.object(12, "sdft");
    char name[] = "sdft";
    const vob_pool_info_t info{1, 0, 0, 0, name};
    EXPECT_EQ(in_update(h, [&] { return db_pool_set_info(h, v.pool, &info); }), 0);
    const tbs_dbid_t pools[2] = {0, v.pool};
    for (int i = 0; i < 3; ++i) {
        v.elements.push_back(b.element(1).element);
        EXPECT_EQ(in_update(h, [&] { return db_elem_set_info(h, v.elements.back(), pools, 2); }), 0);
    }
    const tbs_dbid_t dir_elem = b.directory(1).element;
    for (int i = 0; i < 3; ++i) {
        const tbs_dbid_t d = b.object(9);
        const std::string path = "d/" + std::to_string(i);
        const char *leaf = "obj.o";
        tbs_dbid_t container = 0;
        EXPECT_EQ(in_update(h, [&] {
            if (db_status_t st = db_container_create(h, path.c_str(), &container)) return st;
            return db_do_set_info(h, d, &dir_elem, &leaf, 1, 1, container, v.pool, 0);
        }), 0);
        v.dos.push_back(d);
    }
    v.view_db = b.object(25);
    EXPECT_EQ(db_close_db(h), 0);
    return v;
}

// Every element of an iterator walked with max 1, and the calls made; the
// walk ends when the cursor comes back 0.
template <class F>
std::vector<uint32_t> walk(F &&next, int *calls) {
    std::vector<uint32_t> all;
    uint32_t cursor = 0;
    *calls = 0;
    do {
        ++*calls;
        if (!next(&cursor, &all)) break;
    } while (cursor != 0 && *calls < 100);
    return all;
}

}  // namespace

// Views, view-database objects, pools, pool lists and crde references
// through the server.
TEST_P(RecorddDump, ViewsPoolsAndElements) {
    const std::string db = recordd_env::storage("views");
    small_vob v = make_small_vob(db, GetParam());
    ASSERT_EQ(v.elements.size(), 3u);
    int32_t h = -1;
    ASSERT_EQ(call_open(c, db, &h, 2), 0);
    // Read calls start a read transaction and leave it open: it is ended
    // before each update and before the close.
    auto end_reads = [&] { call_handle_only(c, 80, h); };
    auto update = [&](const std::function<void()> &body) {
        end_reads();
        dbrpc_start_trans_get_info_req_t st{};
        st.kind = 2, st.area = 1;
        auto a = CALL(322, start_trans_get_info, h, st);
        ASSERT_EQ(a->r.status, 0);
        body();
        EXPECT_EQ(call_handle_only(c, 80, h), 0);
    };

    // 157 twice for one uuid: the same view, created 0, its texts replaced.
    tbs_uuid_t u{};
    u.time_low = 0x51ab;
    u.node[5] = 9;
    uint32_t view = 0;
    update([&] {
        dbrpc_view_create_req_t q{};
        q.view_uuid = &u;
        q.text1 = const_cast<char *>("host:/first"), q.text2 = const_cast<char *>("first");
        auto a = CALL(157, view_create, h, q);
        EXPECT_EQ(a->r.status, 0);
        ASSERT_NE(a->r.view, nullptr);
        ASSERT_NE(a->r.created, nullptr);
        EXPECT_EQ(*a->r.created, 1);
        view = *a->r.view;
        q.text1 = const_cast<char *>("host:/second"), q.text2 = const_cast<char *>("second");
        auto b = CALL(157, view_create, h, q);
        EXPECT_EQ(b->r.status, 0);
        EXPECT_EQ(*b->r.view, view);
        EXPECT_EQ(*b->r.created, 0);
    });
    ASSERT_NE(view, 0u);
    dbrpc_view_get_req_t g{};
    g.view = view, g.size1 = 64, g.size2 = 64;
    {
        auto a = CALL(159, view_get, h, g);
        EXPECT_EQ(a->r.status, 0);
        ASSERT_NE(a->r.view_uuid, nullptr);
        EXPECT_EQ(std::memcmp(a->r.view_uuid, &u, sizeof u), 0);
        EXPECT_EQ(a->r.size1, 64);
        EXPECT_STREQ(a->r.text1, "host:/second");
        EXPECT_EQ(a->r.size2, 64);
        EXPECT_STREQ(a->r.text2, "second");
    }
    for (auto sizes : {std::pair<int32_t, int32_t>{4, 64}, {64, 3}}) {
        g.size1 = sizes.first, g.size2 = sizes.second;
        auto a = CALL(159, view_get, h, g);
        EXPECT_EQ(a->r.status, 14) << sizes.first << " " << sizes.second;
        EXPECT_EQ(a->r.size1, sizes.first);
    }
    {
        dbrpc_view_find_req_t q{};
        q.view_uuid = &u;
        auto a = CALL(160, view_find, h, q);
        EXPECT_EQ(a->r.status, 0);
        EXPECT_EQ(*a->r.view, view);
        tbs_uuid_t other{};
        other.time_low = 0x77;
        q.view_uuid = &other;
        auto b = CALL(160, view_find, h, q);
        EXPECT_EQ(b->r.status, 2);
    }
    int calls = 0;
    std::vector<uint32_t> views = walk(
        [&](uint32_t *cursor, std::vector<uint32_t> *all) {
            dbrpc_next_views_req_t q{};
            q.cursor = cursor, q.max = 1;
            auto a = CALL(161, next_views, h, q);
            EXPECT_EQ(a->r.status, 0);
            EXPECT_EQ(a->r.max, 1);
            for (int32_t i = 0; a->r.count && i < *a->r.count; ++i) all->push_back(a->r.views[i]);
            *cursor = a->r.cursor ? *a->r.cursor : 0;
            return a->r.status == 0;
        },
        &calls);
    EXPECT_EQ(views, std::vector<uint32_t>{view});

    // A view-database object's texts.
    update([&] {
        dbrpc_view_db_set_info_req_t q{};
        q.view_db = v.view_db, q.text1 = const_cast<char *>("host:/vdb"), q.text2 = const_cast<char *>("vdb tag");
        auto a = CALL(316, view_db_set_info, h, q);
        EXPECT_EQ(a->r.status, 0);
    });
    {
        dbrpc_view_db_get_info_req_t q{};
        q.view_db = v.view_db, q.size1 = 32, q.size2 = 32;
        auto a = CALL(317, view_db_get_info, h, q);
        EXPECT_EQ(a->r.status, 0);
        EXPECT_EQ(a->r.size1, 32);
        EXPECT_STREQ(a->r.text1, "host:/vdb");
        EXPECT_STREQ(a->r.text2, "vdb tag");
    }

    // The pool's record, replaced and read back; its free routine hands
    // the name back to the library.
    update([&] {
        char name[] = "renamed";
        vob_pool_info_t info{2, 5, 6, 7, name};
        dbrpc_pool_set_info_req_t q{};
        q.pool = v.pool, q.info = &info;
        auto a = CALL(170, pool_set_info, h, q);
        EXPECT_EQ(a->r.status, 0);
    });
    {
        dbrpc_pool_get_info_req_t q{};
        q.pool = v.pool;
        auto a = CALL(171, pool_get_info, h, q);
        EXPECT_EQ(a->r.status, 0);
        ASSERT_NE(a->r.info, nullptr);
        EXPECT_EQ(a->r.info->kind, 2);
        EXPECT_EQ(a->r.info->int1, 5);
        EXPECT_EQ(a->r.info->int3, 7);
        EXPECT_STREQ(a->r.info->name, "renamed");
    }

    // An element's pool list, and a maximum below the stored count.
    uint32_t list[3] = {0, v.pool, v.pool};
    update([&] {
        dbrpc_elem_set_info_req_t q{};
        q.n = 3, q.element = v.elements[0], q.pools = list;
        auto a = CALL(172, elem_set_info, h, q);
        EXPECT_EQ(a->r.status, 0);
    });
    for (int32_t max : {4, 1}) {
        SCOPED_TRACE(max);
        dbrpc_elem_get_info_req_t q{};
        q.element = v.elements[0], q.max = max;
        auto a = CALL(173, elem_get_info, h, q);
        EXPECT_EQ(a->r.status, 0);
        ASSERT_NE(a->r.count, nullptr);
        EXPECT_EQ(*a->r.count, 3);
        EXPECT_EQ(a->r.max, max);
        ASSERT_EQ(a->r.pools_len, uint32_t(std::min(max, 3)));
        for (uint32_t i = 0; i < a->r.pools_len; ++i) EXPECT_EQ(a->r.pools[i], list[i]);
    }

    // crde references: the element's, and that element's own.
    update([&] {
        for (int i = 0; i < 2; ++i) {
            dbrpc_elem_set_crde_req_t q{};
            q.element = v.elements[size_t(i)], q.crde = v.elements[size_t(i) + 1];
            auto a = CALL(338, elem_set_crde, h, q);
            EXPECT_EQ(a->r.status, 0);
        }
    });
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        dbrpc_elem_get_crde_req_t q{};
        q.element = v.elements[size_t(i)];
        auto a = CALL(339, elem_get_crde, h, q);
        EXPECT_EQ(a->r.status, 0);
        ASSERT_NE(a->r.crde, nullptr);
        ASSERT_NE(a->r.crde2, nullptr);
        EXPECT_EQ(*a->r.crde, i < 2 ? v.elements[size_t(i) + 1] : 0u);
        EXPECT_EQ(*a->r.crde2, i < 1 ? v.elements[2] : 0u);
    }

    // The pool's derived objects and elements walked one at a time: each
    // once, the last cursor 0.
    std::vector<uint32_t> dos = walk(
        [&](uint32_t *cursor, std::vector<uint32_t> *all) {
            dbrpc_pool_next_dos_req_t q{};
            q.pool = v.pool, q.cursor = cursor, q.max = 1;
            auto a = CALL(175, pool_next_dos, h, q);
            EXPECT_EQ(a->r.status, 0);
            EXPECT_LE(*a->r.count, 1);
            for (int32_t i = 0; i < *a->r.count; ++i) all->push_back(a->r.dos[i]);
            *cursor = *a->r.cursor;
            return a->r.status == 0;
        },
        &calls);
    EXPECT_EQ(std::multiset<uint32_t>(dos.begin(), dos.end()), std::multiset<uint32_t>(v.dos.begin(), v.dos.end()));
    std::vector<uint32_t> elements = walk(
        [&](uint32_t *cursor, std::vector<uint32_t> *all) {
            dbrpc_pool_next_elems_req_t q{};
            q.pool = v.pool, q.cursor = cursor, q.max = 1;
            auto a = CALL(176, pool_next_elems, h, q);
            EXPECT_EQ(a->r.status, 0);
            EXPECT_LE(*a->r.count, 1);
            for (int32_t i = 0; i < *a->r.count; ++i) all->push_back(a->r.elements[i]);
            *cursor = *a->r.cursor;
            return a->r.status == 0;
        },
        &calls);
    EXPECT_EQ(std::multiset<uint32_t>(elements.begin(), elements.end()),
              std::multiset<uint32_t>(v.elements.begin(), v.elements.end()));
    EXPECT_GE(calls, 3);
    end_reads();
    EXPECT_EQ(call_handle_only(c, 4, h), 0);
}

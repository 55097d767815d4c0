// Dump and load sessions against a scripted double of the dump writer and
// the loader (its steps, the step after which the next-area flag comes, its
// progress texts): the area of each step's transaction, the close calls,
// the deadman, unknown ids, empty table entries and the close of the
// database with sessions left open.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/db/api/db4_dl.h"
#include "lib/db/dump/db__dl.h"
#include "lib/db/api/db_handle.h"
#include "lib/db/api/db_frame.h"
#include "lib/db/api/db_open.h"
#include "lib/db/api/db_trans.h"
#include "lib/db/tests/support/db_api_support.h"
#include "lib/db/tests/support/db_fixture.h"

namespace fs = std::filesystem;

namespace {

// The double's sessions, handed out as the writer's and the loader's
// (incomplete) session types.
struct dump_double {
    int step = 0;
};
struct load_double {
    int step = 0;
};
dump_double *of(db__dump_session_t *s) { return reinterpret_cast<dump_double *>(s); }
load_double *of(db__load_session_t *s) { return reinterpret_cast<load_double *>(s); }

using db_test::run_err;

struct script {
    int steps = 5;
    int area_flag_after = 3;  // the next-area flag comes with this step
    std::vector<std::string> texts = {"one", "", "three", "a progress line longer than ten", "five"};
    int load_steps = 3;
    std::vector<int> areas;       // the transaction's area at each dump step
    std::vector<int> load_trans;  // the transaction kind at each load step
    std::string dumped_from, opened_dir;
    int dump_closes = 0, load_closes = 0;
} *g = nullptr;

db__dump_session_t *dump_open(db_handle_t *h, const char *dir, int32_t, const char *dump_dir) {
    g->dumped_from = dir;
    g->opened_dir = dump_dir;
    (void)h;
    return reinterpret_cast<db__dump_session_t *>(new dump_double);
}
int32_t dump_more(db_handle_t *h, db__dump_session_t *s, int32_t max, char *text, int32_t *next_area,
                  int32_t *done) {
    dump_double *d = of(s);
    const std::string &t = g->texts[size_t(d->step) % g->texts.size()];
    ++d->step;
    g->areas.push_back(h->trans_area);
    // The writer's contract: at most max - 1 characters and the NUL.
    size_t n = std::min(t.size(), size_t(max - 1));
    t.copy(text, n);
    text[n] = 0;
    *next_area = d->step == g->area_flag_after;
    *done = d->step >= g->steps;
    return *done;
}
int32_t dump_which_area(db_handle_t *, db__dump_session_t *s) { return of(s)->step < g->area_flag_after ? 1 : 2; }
void dump_close(db_handle_t *, db__dump_session_t **s) {
    ++g->dump_closes;
    delete of(*s);
    *s = nullptr;
}
db__load_session_t *load_open(db_handle_t *, const char *dump_dir, int32_t, int32_t *dumped) {
    g->opened_dir = dump_dir;
    *dumped = 54;
    return reinterpret_cast<db__load_session_t *>(new load_double);
}
void load_more(db_handle_t *h, db__load_session_t *s, int32_t max, char *text, int32_t *done) {
    load_double *d = of(s);
    ++d->step;
    g->load_trans.push_back(h->trans_kind);
    std::snprintf(text, size_t(max), "loaded %d", d->step);
    *done = d->step >= g->load_steps;
}
void load_close(db_handle_t *, db__load_session_t **s) {
    ++g->load_closes;
    delete of(*s);
    *s = nullptr;
}

class Sessions : public ::testing::TestWithParam<int> {
protected:
    script sc;
    db__dl_table_t saved{};
    db_handle_t *h = nullptr;
    std::string root;
    static inline int serial = 0;
    void SetUp() override {
        g = &sc;
        saved = db__dl_table;
        db__dl_table = {dump_open, dump_more, dump_which_area, dump_close, load_open, load_more, load_close, nullptr};
        db_test::warden();
        root = db_test::host_root() + "/dl_" + std::to_string(serial++);
        fs::create_directories(root + "/db");
        ASSERT_EQ(db_create_db_schema("c", (root + "/db").c_str(), 0, GetParam()), 0);
        ASSERT_EQ(db_open_db_skip_host_check("client", (root + "/db").c_str(), 1, 9, &h), 0);
        // The stand-in sessions touch no records: the shared handle may pass
        // for one opened for loading (db_open_db_no_trans marks it).
        h->no_trans = 1;
    }
    void TearDown() override {
        if (h) {
            if (h->trans_kind) db_abort_trans(h);
            EXPECT_EQ(db_close_db(h), 0);
        }
        db__known_dbs_reset_for_tests();
        db__dl_table = saved;
        g = nullptr;
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    std::string dump_dir() const { return root + "/dump"; }
};
INSTANTIATE_TEST_SUITE_P(Schemas, Sessions, ::testing::Values(80, 54));

TEST_P(Sessions, ADumpMovesFromArea1ToArea2AndClosesOnce) {
    ASSERT_EQ(db_start_trans(h, 1, 1), 0);
    int32_t id = 0;
    ASSERT_EQ(db_dump_open(h, dump_dir().c_str(), 0, &id), 0);
    EXPECT_NE(id, 0);
    EXPECT_EQ(sc.dumped_from, h->directory);
    EXPECT_EQ(sc.opened_dir, dump_dir());
    std::vector<std::string> texts;
    int32_t done = 0, flags = 0;
    for (int calls = 0; !done && calls < 20; ++calls) {
        char text[1024];
        int32_t next_area = 0;
        ASSERT_EQ(db_dump_more(h, id, sizeof text, text, &next_area, &done), 0);
        texts.push_back(text);
        if (next_area) {
            ++flags;
            // The caller ends its transaction and starts none: the next
            // call gets a read transaction of area 2 of its own.
            ASSERT_EQ(db_end_trans(h), 0);
        }
    }
    EXPECT_EQ(flags, 1);
    EXPECT_EQ(sc.areas, (std::vector<int>{1, 1, 1, 2, 2}));
    EXPECT_EQ(texts, (std::vector<std::string>{"one", "", "three", "a progress line longer than ten", "five"}));
    EXPECT_EQ(h->trans_kind, 1);
    EXPECT_EQ(h->trans_area, 2);
    // A session id is no iteration handle.
    int32_t copy = id;
    EXPECT_EQ(db_cursor_close(h, &copy), 1);
    EXPECT_EQ(db_dump_close(h, &id), 0);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(db_dump_close(h, &id), 1);
    EXPECT_EQ(sc.dump_closes, 1);
    EXPECT_EQ(h->iter_nodes, nullptr);
    EXPECT_EQ(db_end_trans(h), 0);
}

TEST_P(Sessions, TextIsCutToTheMaximumAndAWrongAreaIsRefused) {
    int32_t id = 0;
    ASSERT_EQ(db_dump_open(h, dump_dir().c_str(), 1, &id), 0);  // a transaction of area 1 for the call
    EXPECT_EQ(h->trans_area, 1);
    sc.texts = {"a progress line much longer than ten characters"};
    char text[32];
    std::fill(std::begin(text), std::end(text), 'Z');
    int32_t next_area = 0, done = 0;
    ASSERT_EQ(db_dump_more(h, id, 10, text, &next_area, &done), 0);
    EXPECT_EQ(std::string(text), "a progres");
    for (size_t i = 10; i < sizeof text; ++i) EXPECT_EQ(text[i], 'Z') << i;
    // A maximum below 1 is refused before the writer runs.
    std::string err;
    EXPECT_EQ(run_err([&] { return db_dump_more(h, id, 0, text, &next_area, &done); }, &err), 1);
    EXPECT_NE(err.find("lib/db/db4"), std::string::npos);
    EXPECT_EQ(sc.areas.size(), 1u);
    for (int i = 0; i < 2; ++i) ASSERT_EQ(db_dump_more(h, id, 10, text, &next_area, &done), 0);
    EXPECT_EQ(next_area, 1);
    // The area-1 transaction is still open: the area-2 step is refused.
    EXPECT_EQ(run_err([&] { return db_dump_more(h, id, 10, text, &next_area, &done); }, &err), 1);
    EXPECT_EQ(sc.areas.size(), 3u);
    EXPECT_EQ(db_abort_trans(h), 0);
    ASSERT_EQ(db_dump_more(h, id, 10, text, &next_area, &done), 0);
    EXPECT_EQ(sc.areas.back(), 2);
    EXPECT_EQ(db_dump_close(h, &id), 0);
    EXPECT_EQ(db_end_trans(h), 0);
}

TEST_P(Sessions, LoadCallsWorkAfterTheDeadmanAndDumpOpenDoesNot) {
    h->deadman_countdown = -1;
    int32_t id = 7;
    std::string err;
    EXPECT_EQ(run_err([&] { return db_dump_open(h, dump_dir().c_str(), 0, &id); }, &err), 1);
    EXPECT_EQ(err, "");
    EXPECT_EQ(id, 7);
    int32_t dumped = 0;
    ASSERT_EQ(db_load_open(h, dump_dir().c_str(), GetParam(), &dumped, &id), 0);
    EXPECT_EQ(dumped, 54);
    int32_t done = 0;
    std::vector<std::string> texts;
    for (int calls = 0; !done && calls < 10; ++calls) {
        char text[64];
        ASSERT_EQ(db_load_more(h, id, sizeof text, text, &done), 0);
        texts.push_back(text);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"loaded 1", "loaded 2", "loaded 3"}));
    EXPECT_EQ(sc.load_trans, (std::vector<int>{0, 0, 0}));  // no transaction of the calls
    // A load session is not closed as a dump session.
    int32_t copy = id;
    EXPECT_EQ(db_dump_close(h, &copy), 1);
    EXPECT_EQ(copy, id);
    EXPECT_EQ(db_load_close(h, &id), 0);
    EXPECT_EQ(db_load_close(h, &id), 1);
    EXPECT_EQ(sc.load_closes, 1);
    h->deadman_countdown = 0;
}

TEST_P(Sessions, UnknownIdsAndEmptyEntriesAreRefused) {
    char text[16];
    int32_t next_area = 0, done = 0, id = 12345;
    std::string err;
    EXPECT_EQ(run_err([&] { return db_dump_more(h, id, 16, text, &next_area, &done); }, &err), 1);
    EXPECT_NE(err.find("lib/db/db4"), std::string::npos);
    EXPECT_EQ(run_err([&] { return db_load_more(h, id, 16, text, &done); }), 1);
    EXPECT_EQ(run_err([&] { return db_load_close(h, &id); }, &err), 1);
    EXPECT_EQ(err, "");
    EXPECT_EQ(id, 12345);
    // Dump directories a client may not name.
    int32_t dumped = 0;
    for (const char *dir : std::initializer_list<const char *>{"relative/dump", "", "/a/../b", "/a/..", "..", nullptr}) {
        SCOPED_TRACE(dir ? dir : "null");
        EXPECT_EQ(run_err([&] { return db_load_open(h, dir, GetParam(), &dumped, &id); }), 1);
        EXPECT_EQ(run_err([&] { return db_dump_open(h, dir, 0, &id); }), 1);
        if (h->trans_kind) db_end_trans(h);
    }
    EXPECT_TRUE(sc.opened_dir.empty());
    for (const char *dir : {"/a/..b/c", "/a/./b", "/dump/"}) {
        SCOPED_TRACE(dir);
        int32_t s = 0;
        ASSERT_EQ(db_load_open(h, dir, GetParam(), &dumped, &s), 0);
        EXPECT_EQ(db_load_close(h, &s), 0);
    }
    db__dl_table = {};
    EXPECT_EQ(run_err([&] { return db_load_open(h, dump_dir().c_str(), GetParam(), &dumped, &id); }), 1);
    EXPECT_EQ(run_err([&] { return db_dump_open(h, dump_dir().c_str(), 0, &id); }), 1);
    if (h->trans_kind) {
        EXPECT_EQ(db_end_trans(h), 0);
    }
}

// A load on a handle opened with transactions (a server's shared open) is
// refused at its open with a message: nothing reaches the loader.
TEST_P(Sessions, LoadOpenRefusesAHandleNotOpenedForLoading) {
    h->no_trans = 0;
    int32_t dumped = -5, id = 9;
    std::string err;
    EXPECT_EQ(run_err([&] { return db_load_open(h, dump_dir().c_str(), GetParam(), &dumped, &id); }, &err), 1);
    EXPECT_NE(err.find("A load needs its database opened without transactions"), std::string::npos) << err;
    EXPECT_NE(err.find(h->directory), std::string::npos) << err;
    EXPECT_TRUE(sc.opened_dir.empty());
    EXPECT_EQ(id, 9);
    EXPECT_EQ(dumped, -5);
    EXPECT_EQ(h->iter_nodes, nullptr);
}

TEST_P(Sessions, ClosingTheDatabaseClosesSessionsLeftOpen) {
    int32_t dump = 0, load = 0, dumped = 0;
    ASSERT_EQ(db_dump_open(h, dump_dir().c_str(), 0, &dump), 0);
    ASSERT_EQ(db_end_trans(h), 0);
    ASSERT_EQ(db_load_open(h, dump_dir().c_str(), GetParam(), &dumped, &load), 0);
    EXPECT_NE(dump, load);
    EXPECT_EQ(db_close_db(h), 0);
    h = nullptr;
    EXPECT_EQ(sc.dump_closes, 1);
    EXPECT_EQ(sc.load_closes, 1);
}

}  // namespace

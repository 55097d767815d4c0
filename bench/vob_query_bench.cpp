// Element queries on one element of 1k, 10k and 100k versions spread over
// 100 branches (main and 99 sprouted from it, one of type dev): kind 3 of
// lbtype_sub(REL) (one version a branch), !attype(A) (every seventh carries
// A) and brtype(dev) && created_since(d) (each version has its creation
// event; d splits the dev branch's versions in half), against the same
// answers by hand-written database calls on the handle's own database
// handle, in the same run with the caches holding the database.  Rounds
// interleave both sides; each prints queries a second as median
// [min..max] and the ratio of the medians (target >= 0.5 at 100k, and the
// 100k ratio >= 0.8 x the 10k one).  Both sides must give the same
// objects.  With SQLite installed, a third column (information only: its
// layout is not the database's) answers the same three queries from
// tables of the same versions, branches, labels, attributes and times.
//
//   vob_query_bench [rounds] [sizes...]   (defaults 5 and 1000 10000
//   100000; by hand, not in CI; pin it, e.g. taskset -c 9).
//
// As run by hand (bench/README.md gives the builds and the pinning):
//
// Kind-3 queries on one element of 1k, 10k and 100k versions over 100
// branches, against the same answers from hand-written database calls on
// the handle's database handle in the same run (both sides must agree).
// Queries a second, median [range] of 5 interleaved rounds, Release, one
// core (targets: >= 0.5 at 100k; the 100k ratio >= 0.8 x the 10k one):
//
// | versions | query | queries/s | by hand/s | ratio |
// | --- | --- | --- | --- | --- |
// | 10k | `lbtype_sub(REL)` | 18,469 [15,169..19,217] | 29,595 [25,877..30,427] | 0.62 |
// | 10k | `!attype(A)` | 61.0 [58.7..62.5] | 54.7 [50.9..55.1] | 1.11 |
// | 10k | `brtype(dev) && created_since(d)` | 5,293 [4,979..5,348] | 8,453 [7,980..8,686] | 0.63 |
// | 100k | `lbtype_sub(REL)` | 22,617 [16,157..24,087] | 39,111 [37,931..39,171] | 0.58 |
// | 100k | `!attype(A)` | 6.0 [5.9..6.2] | 5.3 [5.2..5.4] | 1.14 |
// | 100k | `brtype(dev) && created_since(d)` | 504 [502..510] | 829 [765..862] | 0.61 |
//
// With SQLite installed a third line per query answers it from a table of
// the same versions (branch, label, attribute and time columns, indexed):
// information only, since its layout is not the database's.  One run
// (5 rounds, `taskset -c 9`), as printed at 100k: `lbtype_sub(REL)` query
// 14256.9 [5028.5..17877.6], by hand 22143.0 [5570.7..37730.9], ratio 0.64,
// SQLite 57735.1 [21361.8..69856.8]; `!attype(A)` query 5.4 [4.6..6.1], by
// hand 5.0 [4.1..5.2], ratio 1.09, SQLite 129.2 [94.2..142.2];
// `brtype(dev) && created_since(d)` query 382.3 [379.3..388.4], by hand
// 597.4 [584.7..654.3], ratio 0.64, SQLite 11565.0 [10362.2..11875.4]
// (at 10k: 0.56, 1.11, 0.62).
//
// REL labels one version a branch (the label type allows one a branch), so
// the first query stays at 100 objects at every size.  The result set's
// hash index keeps the set work linear: `!attype(A)` goes from 61 to 6 a
// second for ten times the versions.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/vob_bench_host.h"
#include "lib/db/api/db1.h"
#include "lib/db/api/db1_util.h"
#include "lib/db/api/db2_event.h"
#include "lib/db/api/db2_obj.h"
#include "lib/db/api/db3_attr.h"
#include "lib/db/api/db3_label.h"
#include "lib/db/api/db_frame.h"
#include "lib/db/api/db_open.h"
#include "lib/db/api/db_trans.h"
#include "lib/db/tests/support/vob_builder.h"
#include "lib/ks/stg.h"
#include "lib/vob/handle/map_cache.h"
#include "lib/vob/query/query_eval.h"
#include "tests/common/vob_storage.h"
#include "tests/common/warden_proc.h"

#ifdef ORVO_BENCH_SQLITE
#include <sqlite3.h>
#endif

namespace fs = std::filesystem;

namespace {

using clock_type = std::chrono::steady_clock;
using vob_bench::fail;
using vob_bench::series;

constexpr int kBranches = 100;
constexpr int32_t kSplit = 500000;  // creation times run from 0 upwards

// One version as the SQLite side stores it.
struct ver_row {
    tbs_dbid_t id;
    int branch;  // 0 main, i the i-th sprouted branch
    bool rel, a;
    int32_t time;
};

struct fixture {
    vobinfo_t *v = nullptr;
    tbs_dbid_t elem = 0, rel = 0, attr = 0, dev_t = 0;
    std::string since;  // the date text of kSplit
    std::vector<ver_row> rows;
    int dev_branch = 0;
};

fixture make_vob(const std::string &dir, int versions) {
    const std::string db = orvo_test::make_storage_dir(dir, "", "");
    fs::create_directories(db);
    CHECK(db_create_db_schema("vob_query_bench", db.c_str(), 0, 80));
    db_handle_t *h = nullptr;
    CHECK(db_open_db_skip_host_check("vob_query_bench", db.c_str(), 2, 9, &h));
    fixture f;
    tbs_oid_t vob_oid{};
    {
        db_test::vob_builder b(h);
        CHECK(db_start_trans(h, 2, 1));
        const tbs_dbid_t vob = b.object(1, "vob");
        CHECK(db_set_wk_obj(h, 1, vob));
        CHECK(db_obj_get_oid(h, vob, &vob_oid));
        f.rel = b.label_type("REL");
        f.attr = b.object(15, "A");
        CHECK(db_attr_type_set_info(h, f.attr, VOB_VTYPE_INTEGER, 0));
        f.dev_t = b.branch_type("dev");
        const tbs_dbid_t other_t = b.branch_type("other");
        const int per = versions / kBranches;
        auto e = b.element(per);
        CHECK(db_end_trans(h));
        CHECK(db_start_trans(h, 2, 1));
        f.elem = e.element;
        std::vector<tbs_dbid_t> all = e.versions;
        std::vector<int> branch_of(all.size(), 0);
        // Updates in transactions of about 500 steps.
        long steps = 0;
        auto chunk = [&] {
            if (++steps % 500) return;
            CHECK(db_end_trans(h));
            CHECK(db_start_trans(h, 2, 1));
        };
        for (int i = 1; i < kBranches; ++i) {
            tbs_dbid_t br = b.sprout(e.versions[static_cast<size_t>(i % per)], i == kBranches / 2 ? f.dev_t : other_t);
            for (int k = 0; k < per; ++k) {
                all.push_back(b.append(br));
                branch_of.push_back(i);
                chunk();
            }
        }
        db_attr_value_t a{};
        a.integer = 1;
        for (size_t i = 0; i < all.size(); ++i) {
            const bool rel = i % static_cast<size_t>(per) == 1, has_a = i % 7 == 0;
            if (rel) b.label(f.rel, {all[i]});  // one a branch
            if (has_a) CHECK(db_obj_set_attr(h, all[i], f.attr, &a));
            // Alternate halves of every branch before and after the split.
            const int32_t t = (i % static_cast<size_t>(per)) < static_cast<size_t>(per / 2) ? 1000 : kSplit + 1000;
            b.event(all[i], f.elem, t + static_cast<int32_t>(i), 0, "u");
            f.rows.push_back({all[i], branch_of[i], rel, has_a, t + static_cast<int32_t>(i)});
            chunk();
        }
        CHECK(db_end_trans(h));
    }
    CHECK(db_close_db(h));
    f.dev_branch = kBranches / 2;
    f.v = vob_bench::open_handle(dir, db, vob_oid);
    // kSplit as a date text (the run's time zone is UTC).
    f.since = "06-Jan-1970.18:53:20";
    return f;
}

std::vector<tbs_dbid_t> by_query(const fixture &f, const char *text) {
    tbs_dbid_t *objs = nullptr;
    int n = 0;
    CHECK(elem_eval_query(f.v, f.elem, 0, text, 3, -1, STG_AREA_HEAP, &objs, &n));
    std::vector<tbs_dbid_t> r(objs, objs + n);
    stg_free(objs);
    return r;
}

// Every id of a database iteration: next(&iter, max, ids, &count).
template <class Next>
std::vector<tbs_dbid_t> collect(Next next) {
    std::vector<tbs_dbid_t> out;
    tbs_dbid_t buf[64];
    int32_t iter = 0;
    do {
        int32_t got = 0;
        CHECK(next(&iter, 64, buf, &got));
        out.insert(out.end(), buf, buf + got);
    } while (iter);
    return out;
}

// Every version of the element: each branch's versions, and after each
// version those of the branches sprouting from it.
void all_versions(db_handle_t *h, tbs_dbid_t branch, std::vector<tbs_dbid_t> *out) {
    for (tbs_dbid_t v : collect([&](int32_t *it, int32_t m, tbs_dbid_t *b, int32_t *n) {
             return db_branch_next_vers(h, branch, it, m, b, n);
         })) {
        out->push_back(v);
        for (tbs_dbid_t sub : collect([&](int32_t *it, int32_t m, tbs_dbid_t *b, int32_t *n) {
                 return db_ver_next_sub_branches(h, v, it, m, b, n);
             }))
            all_versions(h, sub, out);
    }
}

std::vector<tbs_dbid_t> by_hand(const fixture &f, int which) {
    db_handle_t *h = f.v->dbh;
    CHECK(db_start_trans(h, 1, 1));
    std::vector<tbs_dbid_t> out;
    if (which == 0) {
        out = collect([&](int32_t *it, int32_t m, tbs_dbid_t *b, int32_t *n) {
            return db_label_next_vers(h, f.rel, f.elem, 0, it, m, b, n);
        });
    } else if (which == 1) {
        tbs_dbid_t main = 0;
        CHECK(db_elem_get_main_branch(h, f.elem, &main));
        std::vector<tbs_dbid_t> all;
        all_versions(h, main, &all);
        for (tbs_dbid_t v : all) {
            db_attr_value_t val{};
            db_status_t r = db_obj_get_attr(h, v, f.attr, &val);
            if (r == 2) out.push_back(v);
            else CHECK(r);
        }
    } else {
        for (tbs_dbid_t br : collect([&](int32_t *it, int32_t m, tbs_dbid_t *b, int32_t *n) {
                 return db_branch_next_named_branches(h, f.elem, f.dev_t, it, m, b, n);
             })) {
            for (tbs_dbid_t v : collect([&](int32_t *it, int32_t m, tbs_dbid_t *b, int32_t *n) {
                     return db_branch_next_vers(h, br, it, m, b, n);
                 })) {
                int32_t it = 0, got = 0;
                tbs_dbid_t ev = 0;
                CHECK(db_obj_next_events(h, v, 0, &it, 1, &ev, &got));
                if (it) db_cursor_close(h, &it);
                if (!got) continue;
                vob_event_info_t info{};
                CHECK(db_event_get_info(h, ev, &info));
                if (info.kind == 1 && static_cast<uint32_t>(info.time.tv_sec) >= uint32_t(kSplit)) out.push_back(v);
                db_event_free(h, &info);
            }
        }
    }
    CHECK(db_end_trans(h));
    return out;
}

#ifdef ORVO_BENCH_SQLITE
// The same versions in SQLite: ver(id, branch, rel, a, time), indexed by
// label, attribute and branch; one prepared query for each of the three.
struct sqlite_side {
    sqlite3 *db = nullptr;
    sqlite3_stmt *q[3] = {};
    void exec(const char *sql) {
        if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(sqlite3_errmsg(db), 0);
    }
    sqlite_side(const std::string &file, const fixture &f) {
        fs::remove(file);
        if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) fail("sqlite3_open", 0);
        exec("CREATE TABLE ver(id INTEGER PRIMARY KEY, branch INTEGER, rel INTEGER, a INTEGER, time INTEGER);"
             "CREATE TABLE branch(id INTEGER PRIMARY KEY, dev INTEGER);"
             "CREATE INDEX ver_rel ON ver(rel); CREATE INDEX ver_a ON ver(a);"
             "CREATE INDEX ver_branch ON ver(branch, time);");
        exec("BEGIN");
        sqlite3_stmt *add = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO ver VALUES(?,?,?,?,?)", -1, &add, nullptr);
        for (const ver_row &r : f.rows) {
            sqlite3_bind_int64(add, 1, r.id);
            sqlite3_bind_int(add, 2, r.branch);
            sqlite3_bind_int(add, 3, r.rel);
            sqlite3_bind_int(add, 4, r.a);
            sqlite3_bind_int(add, 5, r.time);
            if (sqlite3_step(add) != SQLITE_DONE) fail(sqlite3_errmsg(db), 0);
            sqlite3_reset(add);
        }
        sqlite3_finalize(add);
        for (int b = 0; b < kBranches; ++b)
            exec(("INSERT INTO branch VALUES(" + std::to_string(b) + "," +
                  std::to_string(b == f.dev_branch) + ")").c_str());
        exec("COMMIT");
        const std::string split = std::to_string(kSplit);
        const std::string sql[3] = {
            "SELECT id FROM ver WHERE rel = 1",
            "SELECT id FROM ver WHERE a = 0",
            "SELECT ver.id FROM branch JOIN ver ON ver.branch = branch.id WHERE branch.dev = 1 AND ver.time >= " + split};
        for (int i = 0; i < 3; ++i)
            if (sqlite3_prepare_v2(db, sql[i].c_str(), -1, &q[i], nullptr) != SQLITE_OK) fail(sqlite3_errmsg(db), i);
    }
    ~sqlite_side() {
        for (sqlite3_stmt *s : q) sqlite3_finalize(s);
        sqlite3_close(db);
    }
    std::vector<tbs_dbid_t> run(int which) {
        std::vector<tbs_dbid_t> out;
        sqlite3_stmt *s = q[which];
        while (sqlite3_step(s) == SQLITE_ROW) out.push_back(static_cast<tbs_dbid_t>(sqlite3_column_int64(s, 0)));
        sqlite3_reset(s);
        return out;
    }
};
#endif

template <class F>
double per_s(int reps, F &&f) {
    auto a = clock_type::now();
    for (int i = 0; i < reps; ++i) f();
    return reps / std::chrono::duration<double>(clock_type::now() - a).count();
}

}  // namespace

int main(int argc, char **argv) {
    const int rounds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 5;
    std::vector<int> sizes;
    for (int i = 2; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {1000, 10000, 100000};

    setenv("TZ", "UTC", 1);
    tzset();
    const std::string root = vob_bench::make_host_root("vob_query_bench", "vobquerybench");
    warden_proc warden;
    if (!warden.start("warden")) fail("the warden did not start", 0);
    std::printf("vob_query_bench: %d rounds; queries/s, median [min..max]\n", rounds);
    for (int size : sizes) {
        fixture f = make_vob(root + "/vob" + std::to_string(size), size);
        CHECK(map_all_cache_action(nullptr, 5, 1));
        const std::string since = "created_since(" + f.since + ")";
        const std::string texts[] = {"lbtype_sub(REL)", "!attype(A)", "brtype(dev) && " + since};
#ifdef ORVO_BENCH_SQLITE
        sqlite_side lite(root + "/vob" + std::to_string(size) + ".sqlite", f);
#endif
        for (int q = 0; q < 3; ++q) {
            std::vector<tbs_dbid_t> a = by_query(f, texts[q].c_str()), b = by_hand(f, q);
            std::vector<tbs_dbid_t> sa = a, sb = b;
            std::sort(sa.begin(), sa.end());
            std::sort(sb.begin(), sb.end());
            if (sa != sb) fail("the two sides differ", long(a.size()) * 1000000 + long(b.size()));
            const int reps = std::max(1, 200000 / size);
            series qs, hs, ls;
#ifdef ORVO_BENCH_SQLITE
            std::vector<tbs_dbid_t> c = lite.run(q);
            std::sort(c.begin(), c.end());
            if (c != sa) fail("SQLite differs", long(c.size()));
#endif
            for (int r = 0; r < rounds; ++r) {
                qs.v.push_back(per_s(reps, [&] { by_query(f, texts[q].c_str()); }));
                hs.v.push_back(per_s(reps, [&] { by_hand(f, q); }));
#ifdef ORVO_BENCH_SQLITE
                ls.v.push_back(per_s(reps, [&] { lite.run(q); }));
#endif
            }
            std::printf("%6d versions  %-40s query %9.1f [%.1f..%.1f]  by hand %9.1f [%.1f..%.1f]  "
                        "ratio %.2f  (%zu objects)\n",
                        size, texts[q].c_str(), qs.median(), qs.lo(), qs.hi(), hs.median(), hs.lo(),
                        hs.hi(), qs.median() / hs.median(), a.size());
#ifdef ORVO_BENCH_SQLITE
            std::printf("%6d versions  %-40s SQLite (information) %9.1f [%.1f..%.1f]\n", size,
                        texts[q].c_str(), ls.median(), ls.lo(), ls.hi());
#endif
        }
    }
    return 0;
}

// The exported calls of labels, symbolic-link texts and the string table
// as rows of the call table, over both schemas: each row in the frame
// (handle check, deadman, classes and their transactions, input dbids,
// statistics, the inhibit count), and the continuation ids the iterating
// rows hand out over two handles.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "lib/db/api/db3_label.h"
#include "lib/db/api/db3_slink.h"
#include "lib/db/core/db__attr.h"
#include "lib/db/core/db__misc.h"
#include "lib/db/core/db__stats.h"
#include "lib/db/api/db_frame.h"
#include "lib/db/api/db_open.h"
#include "lib/db/api/db_trans.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/tests/support/call_rows.h"
#include "lib/db/tests/support/db_api_support.h"
#include "lib/db/tests/support/vob_builder.h"
#include "lib/ks/hash.h"
#include "lib/ks/stg.h"

namespace {

using db_test::msg;
using db_test::run_err;
using db_test::stdout_of;

constexpr tbs_dbid_t kUnknown = 987654;

// One exported call with arguments that work on the fixture content, and
// the same call with one of its input dbids unknown (null: it has none).
using row = db_test::call_row;

template <class S>
class CallTable : public DbApiTest<S> {
protected:
    void SetUp() override {
        DbApiTest<S>::SetUp();
        db_test::vob_builder b(this->h());
        e = b.element(3);
        L = b.label_type("L");
        L2 = b.label_type("L2");
        L3 = b.label_type("L3");
        b.label(L, {e.versions[1]});
        S_ = b.slink("target");
        db2_.make(b);
        if constexpr (S::schema == 80) db6_.make(b);
        ea_.make(b);
        do_.make(b);
        db5_.make(b);
        wk_.make(b);
        model_.make(b);
        if constexpr (S::schema == 80) cm_.make(b);
        this->h_.stats = db__stats_alloc(this->h());
        db_stats_state.stats_collect = 1;
    }
    void TearDown() override {
        db_stats_state.stats_collect = 0;
        stdout_of([&] { db__stats_collect_test(this->h_.stats); });
        db__stats_free(&this->h_.stats);
        DbApiTest<S>::TearDown();
    }
    int calls_of(const char *name) {
        void *data = nullptr;
        db__stats_t *s = this->h_.stats;
        if (!s->stats_call_table || !hash_str_lookup(s->stats_call_table, name, nullptr, &data))
            return 0;
        return static_cast<db__stats_call_t *>(data)->calls;
    }
    // The stored state a refused call must leave alone: the string table
    // and the labels of the element.
    std::string snapshot() {
        db_handle_t *h = this->h();
        std::string out = stdout_of([&] { db_debug_dump_str_table(h); });
        int32_t it = 0, n = 0;
        tbs_dbid_t vers[16], types[16];
        EXPECT_EQ(db_elem_next_labelled_vers(h, e.element, &it, 16, vers, types, &n), 0);
        for (int32_t i = 0; i < n; ++i) out += std::to_string(vers[i]) + ":" + std::to_string(types[i]) + " ";
        return out;
    }
    std::vector<row> rows() {
        const tbs_dbid_t v0 = e.versions[0], v1 = e.versions[1], E = e.element;
        auto lookups = [this](tbs_dbid_t scope) {
            return [this, scope](db_handle_t *h) {
                tbs_dbid_t scopes[] = {e.element, scope}, out[2];
                int32_t any = 0, more[2] = {}, done = 0;
                return db_label_lookups(h, L, scopes, 2, 0, out, &any, more, &done);
            };
        };
        const auto iter = db_test::first_step;
        char *buf = buf_;
        std::vector<row> all = {
            {"db_label_apply", DB_CALL_UPDATE, 0, [=](db_handle_t *h) { return db_label_apply(h, L2, v0); },
             [=](db_handle_t *h) { return db_label_apply(h, L2, kUnknown); }},
            {"db_label_apply_vers", DB_CALL_UPDATE, 0,
             [=](db_handle_t *h) { return db_label_apply_vers(h, L3, &v0, 1); },
             [=](db_handle_t *h) { return db_label_apply_vers(h, L3, &kUnknown, 1); }},
            {"db_label_remove", DB_CALL_UPDATE, 0, [=](db_handle_t *h) { return db_label_remove(h, L2, v0); },
             [=](db_handle_t *h) { return db_label_remove(h, kUnknown, v0); }},
            {"db_slink_set_text", DB_CALL_UPDATE, 0,
             [this](db_handle_t *h) { return db_slink_set_text(h, S_, "elsewhere"); },
             [](db_handle_t *h) { return db_slink_set_text(h, kUnknown, "x"); }},
            {"db_slink_get_text", DB_CALL_READ, 0,
             [this, buf](db_handle_t *h) { return db_slink_get_text(h, S_, 64, buf); },
             [buf](db_handle_t *h) { return db_slink_get_text(h, kUnknown, 64, buf); }},
            {"db_debug_dump_str_table", DB_CALL_READ, 0,
             [](db_handle_t *h) {
                 db_status_t r = 1;
                 stdout_of([&] { r = db_debug_dump_str_table(h); });
                 return r;
             },
             nullptr},
            {"db_label_lookup", DB_CALL_READ, 0,
             [=, this](db_handle_t *h) {
                 tbs_dbid_t v = 0;
                 int32_t more = 0;
                 return db_label_lookup(h, L, E, 0, &v, &more);
             },
             [=, this](db_handle_t *h) {
                 tbs_dbid_t v = 0;
                 int32_t more = 0;
                 return db_label_lookup(h, L, kUnknown, 0, &v, &more);
             }},
            {"db_label_lookups", DB_CALL_READ, 0, lookups(E), lookups(kUnknown)},
            {"db_ver_next_labels", DB_CALL_ITER, 0,
             iter([=](db_handle_t *h, int32_t *it, tbs_dbid_t *o, int32_t *n) { return db_ver_next_labels(h, v1, it, 8, o, n); }),
             iter([](db_handle_t *h, int32_t *it, tbs_dbid_t *o, int32_t *n) { return db_ver_next_labels(h, kUnknown, it, 8, o, n); })},
            {"db_label_next_vers", DB_CALL_ITER, 0,
             iter([this](db_handle_t *h, int32_t *it, tbs_dbid_t *o, int32_t *n) { return db_label_next_vers(h, L, 0, 0, it, 8, o, n); }),
             iter([](db_handle_t *h, int32_t *it, tbs_dbid_t *o, int32_t *n) { return db_label_next_vers(h, kUnknown, 0, 0, it, 8, o, n); })},
            {"db_elem_next_labelled_vers", DB_CALL_ITER, 0,
             iter([=](db_handle_t *h, int32_t *it, tbs_dbid_t *o, int32_t *n) {
                 tbs_dbid_t types[8];
                 return db_elem_next_labelled_vers(h, E, it, 8, o, types, n);
             }),
             iter([](db_handle_t *h, int32_t *it, tbs_dbid_t *o, int32_t *n) {
                 tbs_dbid_t types[8];
                 return db_elem_next_labelled_vers(h, kUnknown, it, 8, o, types, n);
             })},
            {"db_cursor_close", DB_CALL_NONE, 0,
             [](db_handle_t *h) {
                 int32_t it = 0;
                 return db_cursor_close(h, &it);
             },
             nullptr},
        };
        for (row &r : db2_.rows()) all.push_back(std::move(r));
        if constexpr (S::schema == 80)
            for (row &r : db6_.rows()) all.push_back(std::move(r));
        for (row &r : ea_.rows()) all.push_back(std::move(r));
        for (row &r : do_.rows()) all.push_back(std::move(r));
        for (row &r : db5_.rows()) all.push_back(std::move(r));
        for (row &r : wk_.rows()) all.push_back(std::move(r));
        for (row &r : model_.rows()) all.push_back(std::move(r));
        if constexpr (S::schema == 80)
            for (row &r : cm_.rows()) all.push_back(std::move(r));
        return all;
    }
    // The row's call: its result, what it printed; the inhibit count must
    // be as before and db_this_call the row's name.
    db_status_t run(const row &r, const std::function<db_status_t(db_handle_t *)> &f,
                    std::string *err = nullptr) {
        const int inhibit = pfm_inhibit_count();
        db_status_t st = run_err([&] { return f(this->h()); }, err);
        EXPECT_EQ(pfm_inhibit_count(), inhibit);
        EXPECT_STREQ(db_this_call, r.name);
        return st;
    }

    db_test::vob_builder::element_t e;
    tbs_dbid_t L = 0, L2 = 0, L3 = 0, S_ = 0;
    char buf_[64] = {};
    db_test::db2_rows db2_;
    db_test::db6_rows db6_;  // schema 80 only
    db_test::event_attr_rows ea_;
    db_test::db3_do_rows do_;
    db_test::db5_rows db5_;
    db_test::wkobj_rows wk_;
    db_test::db5_model_rows model_;
    db_test::cm_rows cm_;  // schema 80 only
};
TYPED_TEST_SUITE(CallTable, DbSchemas);

// A handle whose validity word is wrong is refused before the frame
// touches anything of it.
TYPED_TEST(CallTable, AnInvalidHandleIsRefusedUntouched) {
    db_handle_t *h = this->h();
    for (const row &r : this->rows()) {
        SCOPED_TRACE(r.name);
        const int before = this->calls_of(r.name);
        db__iter_node_t *nodes = h->iter_nodes;
        h->activity = 0;
        h->magic = 0xdbdbdbdau;
        std::string err;
        EXPECT_EQ(this->run(r, r.call, &err), 1);
        h->magic = DB_HANDLE_MAGIC;
        EXPECT_EQ(err, "");
        EXPECT_EQ(h->activity, 0);
        EXPECT_EQ(h->iter_nodes, nodes);
        EXPECT_EQ(this->calls_of(r.name), before);
        EXPECT_EQ(h->trans_kind, 0);
    }
}

// Read rows start a read transaction of area 1 and leave it open; the next
// read joins it.  Update rows are refused under it (message 24 with the
// file's tag) and change nothing; in an update they do their work.  Every
// row counts in the statistics under its name.
TYPED_TEST(CallTable, EachRowRunsInTheTransactionItsClassNeeds) {
    db_handle_t *h = this->h();
    for (const row &r : this->rows()) {
        SCOPED_TRACE(r.name);
        const std::string tag = std::string("Internal error in \"") + r.src + "\" line ";
        const int before = this->calls_of(r.name);
        if (r.cls == DB_CALL_UPDATE) {
            ASSERT_EQ(db_start_trans(h, 1, 1), 0);
            const std::string was = this->snapshot();
            std::string err;
            EXPECT_EQ(this->run(r, r.call, &err), 1);
            EXPECT_NE(err.find(tag), std::string::npos) << err;
            EXPECT_EQ(this->snapshot(), was);
            EXPECT_EQ(db_end_trans(h), 0);
            ASSERT_EQ(db_start_trans(h, 2, 1), 0);
            EXPECT_EQ(this->run(r, r.call), r.normal);
            EXPECT_EQ(db_end_trans(h), 0);
            EXPECT_EQ(this->calls_of(r.name), before + 2);
            continue;
        }
        const int starts = this->calls_of("db_start_trans");
        EXPECT_EQ(this->run(r, r.call), r.normal);
        if (r.cls == DB_CALL_NONE) {
            EXPECT_EQ(h->trans_kind, 0);
            EXPECT_EQ(this->calls_of(r.name), before + 1);
            continue;
        }
        EXPECT_EQ(h->trans_kind, 1);
        EXPECT_EQ(h->trans_area, 1);
        EXPECT_EQ(this->run(r, r.call), r.normal);
        EXPECT_EQ(h->trans_kind, 1);
        EXPECT_EQ(this->calls_of("db_start_trans"), starts + 1);
        EXPECT_EQ(this->calls_of(r.name), before + 2);
        EXPECT_EQ(db_end_trans(h), 0);
    }
}

// Once the deadman cut the client off every framed row gives 1 without a
// word or a transaction; db_cursor_close still works.
TYPED_TEST(CallTable, AfterTheDeadmanOnlyTheCursorCloseWorks) {
    db_handle_t *h = this->h();
    for (const row &r : this->rows()) {
        SCOPED_TRACE(r.name);
        h->deadman_countdown = -1;
        std::string err;
        EXPECT_EQ(this->run(r, r.call, &err), r.cls == DB_CALL_NONE ? 0 : 1);
        EXPECT_EQ(err, "");
        EXPECT_EQ(h->trans_kind, 0);
        EXPECT_EQ(h->activity, 1);
    }
    h->deadman_countdown = 0;
}

// An unknown dbid the caller passed gives 8 and prints nothing.
TYPED_TEST(CallTable, AMissingInputDbidGives8) {
    db_handle_t *h = this->h();
    for (const row &r : this->rows()) {
        if (!r.missing) continue;
        SCOPED_TRACE(r.name);
        ASSERT_EQ(db_start_trans(h, r.cls == DB_CALL_UPDATE ? 2 : 1, 1), 0);
        std::string err;
        EXPECT_EQ(this->run(r, r.missing, &err), 8);
        EXPECT_EQ(err, "");
        EXPECT_EQ(db_end_trans(h), 0);
    }
}

// A dbid the database itself names but does not hold gives 1 and message
// 103: the labelled version's record is gone.
TYPED_TEST(CallTable, AMissingStoredDbidGives1With103) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    const tbs_dbid_t v1 = this->e.versions[1];
    ASSERT_EQ(db_start_trans(h, 2, 1), 0);
    ASSERT_EQ(db_test::call([&] {
        db__misc_really_find_dbid<S>(h, S::VERSION_F::dbid, v1, "test", 1);
        DB__CHECK(h, d_delete_record(&h->task, -1), "test");
    }), 0);
    tbs_dbid_t v = 0;
    int32_t more = 0;
    std::string err;
    EXPECT_EQ(run_err([&] { return db_label_lookup(h, this->L, this->e.element, 1, &v, &more); }, &err), 1);
    const std::string m = "Database identifier " + std::to_string(v1) + " requested by client \"tester\"";
    EXPECT_NE(err.find(m), std::string::npos) << err;
    EXPECT_EQ(db_abort_trans(h), 0);
}

// A read row whose implicit transaction cannot get its lock in time gives
// 4 and leaves no transaction.
TYPED_TEST(CallTable, AReadRowWhoseLockIsWithheldGives4) {
    db_handle_t *h = this->h();
    db_test::holder writer;
    writer.hold(this->dir_, TypeParam::schema, 2, 1, 'w');
    for (const row &r : this->rows()) {
        if (r.cls != DB_CALL_READ && r.cls != DB_CALL_ITER) continue;
        SCOPED_TRACE(r.name);
        ASSERT_EQ(db_test::warden().command("expire 1"), "ok");
        std::string err;
        EXPECT_EQ(this->run(r, r.call, &err), 4);
        EXPECT_EQ(h->trans_kind, 0);
    }
    ASSERT_EQ(db_test::warden().command("expire 0"), "ok");
    writer.release();
}

// Row options: a statistics key apart from the name, a free row (no
// deadman, transaction or dbids), and iterators registering their key on
// the first step only or on every step.
TYPED_TEST(CallTable, RowOptions) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    auto ok = [] { return db_status_t(0); };
    static constexpr db_call_t kKeyed = {"test_keyed", DB_CALL_READ, 1, DB_SRC_DB3, "test_key"};
    EXPECT_EQ(db__call(kKeyed, h, {}, ok), 0);
    EXPECT_STREQ(db_this_call, "test_keyed");
    EXPECT_EQ(this->calls_of("test_key"), 1);
    EXPECT_EQ(this->calls_of("test_keyed"), 0);
    EXPECT_EQ(db_end_trans(h), 0);

    static constexpr db_call_t kFree = {"test_free", DB_CALL_FREE, 0, DB_SRC_DB3};
    h->deadman_countdown = -1;
    EXPECT_EQ(db__call(kFree, h, {}, ok), 0);
    EXPECT_EQ(h->trans_kind, 0);
    h->deadman_countdown = 0;
    auto find_unknown = [&] {
        db__misc_really_find_dbid<S>(h, S::OBJECT_F::dbid, kUnknown, "test", 1);
        return db_status_t(0);
    };
    ASSERT_EQ(db_start_trans(h, 1, 1), 0);
    std::string err;
    EXPECT_EQ(run_err([&] { return db__call(kFree, h, {kUnknown}, find_unknown); }, &err), 1);
    EXPECT_NE(err.find("Database identifier " + std::to_string(kUnknown)), std::string::npos) << err;

    static constexpr db_call_t kFirst = {"test_first", DB_CALL_ITER, 1, DB_SRC_DB3};
    static constexpr db_call_t kEvery = {"test_every", DB_CALL_ITER, 1, DB_SRC_DB3, nullptr, DB_DBIDS_EVERY};
    for (const db_call_t *c : {&kFirst, &kEvery}) {
        SCOPED_TRACE(c->name);
        int32_t it = 0;
        ASSERT_EQ(db__iter_call(*c, h, {kUnknown}, &it, [&](db__cursor_t **cur) { *cur = db__cursor_create(h, nullptr); }), 0);
        ASSERT_NE(it, 0);
        EXPECT_EQ(run_err([&] { return db__iter_call(*c, h, {kUnknown}, &it, [&](db__cursor_t **) { find_unknown(); }); }),
                  c == &kEvery ? 8 : 1);
        EXPECT_EQ(db_cursor_close(h, &it), 0);
    }
    EXPECT_EQ(db_end_trans(h), 0);
}

// ---- continuation ids ----

template <class S>
class Continuation : public CallTable<S> {
protected:
    void TearDown() override {
        if (other_) {
            if (other_->trans_kind) db_end_trans(other_);
            EXPECT_EQ(db_close_db(other_), 0);
        }
        CallTable<S>::TearDown();
    }
    // A second open database with an element of two labelled versions.
    void open_other() {
        db_stats_state.stats_collect = 0;
        other_dir_ = this->dir_ + "_other";
        std::filesystem::create_directories(other_dir_);
        ASSERT_EQ(db_create_db_schema("c", other_dir_.c_str(), 0, S::schema), 0);
        ASSERT_EQ(db_open_db_skip_host_check("c", other_dir_.c_str(), 2, 99, &other_), 0);
        db_test::vob_builder b(other_, 0x5000);
        other_e_ = b.element(2);
        const tbs_dbid_t lt = b.label_type("X");
        const tbs_dbid_t sub = b.sprout(other_e_.versions[0], b.branch_type("sub"));
        b.label(lt, {other_e_.versions[1], b.append(sub)});
    }
    // One step over the element's labelled versions, one at a time.
    db_status_t step(db_handle_t *h, tbs_dbid_t element, int32_t *it) {
        tbs_dbid_t v[1], t[1];
        int32_t n = -1;
        return db_elem_next_labelled_vers(h, element, it, 1, v, t, &n);
    }
    int nodes(db_handle_t *h) {
        int n = 0;
        for (db__iter_node_t *p = h->iter_nodes; p; p = p->next) ++n;
        return n;
    }
    db_handle_t *other_ = nullptr;
    std::string other_dir_;
    db_test::vob_builder::element_t other_e_;
};
TYPED_TEST_SUITE(Continuation, DbSchemas);

TYPED_TEST(Continuation, IdsCountUpOverEveryHandleAndNameOnlyTheirIteration) {
    db_handle_t *h = this->h();
    this->open_other();
    db_handle_t *o = this->other_;
    db_test::vob_builder b(h, 0x9000);
    b.label(this->L2, {this->e.versions[2]});
    db__next_h = 1;
    int32_t a = 0, other = 0, a2 = 0;
    ASSERT_EQ(this->step(h, this->e.element, &a), 0);
    ASSERT_EQ(this->step(o, this->other_e_.element, &other), 0);
    ASSERT_EQ(this->step(h, this->e.element, &a2), 0);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(other, 2);
    EXPECT_EQ(a2, 3);
    EXPECT_EQ(this->nodes(h), 2);
    // Ids of another handle, never issued or finished name nothing here.
    std::string err;
    int32_t foreign = other, never = 77;
    EXPECT_EQ(run_err([&] { return this->step(h, this->e.element, &foreign); }, &err), 1);
    EXPECT_EQ(run_err([&] { return db_cursor_close(h, &never); }, &err), 1);
    EXPECT_EQ(err, "");
    EXPECT_EQ(foreign, other);
    EXPECT_EQ(never, 77);
    EXPECT_EQ(this->step(h, this->e.element, &a), 0);
    EXPECT_EQ(a, 1) << "the same cursor keeps its id";
    const int32_t finished = a;
    EXPECT_EQ(this->step(h, this->e.element, &a), 0);
    EXPECT_EQ(a, 0);
    int32_t stale = finished;
    EXPECT_EQ(run_err([&] { return this->step(h, this->e.element, &stale); }, &err), 1);
    EXPECT_EQ(err, "");
    // Closing twice: 0, then the id is 0 and the old id names nothing.
    int32_t copy = a2;
    EXPECT_EQ(db_cursor_close(h, &a2), 0);
    EXPECT_EQ(a2, 0);
    EXPECT_EQ(db_cursor_close(h, &copy), 1);
    EXPECT_EQ(this->nodes(h), 0);
    // A restarted iteration gets a higher id.
    ASSERT_EQ(this->step(h, this->e.element, &a2), 0);
    EXPECT_GT(a2, 3);
    // The other handle's close ends its iteration with it.
    EXPECT_EQ(this->nodes(o), 1);
    EXPECT_EQ(db_end_trans(o), 0);
    EXPECT_EQ(db_close_db(o), 0);
    this->other_ = nullptr;
    EXPECT_EQ(db_cursor_close(h, &a2), 0);
}

TYPED_TEST(Continuation, AnEmptyIterationLeavesNoNode) {
    db_handle_t *h = this->h();
    const uint32_t next = db__next_h;
    int32_t it = 0, n = -1;
    tbs_dbid_t out[4];
    EXPECT_EQ(db_ver_next_labels(h, this->e.versions[2], &it, 4, out, &n), 0);
    EXPECT_EQ(it, 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(this->nodes(h), 0);
    EXPECT_EQ(db__next_h, next);
}

// A node of another kind (a session) is no iteration: the id is refused
// by the iterating calls and db_cursor_close, and the node stays.
TYPED_TEST(Continuation, ANodeOfAnotherKindIsRefusedAndStays) {
    db_handle_t *h = this->h();
    auto *session = static_cast<db__iter_node_t *>(stg_malloc(sizeof(db__iter_node_t)));
    *session = {db__take_h(h), nullptr, h->iter_nodes, DB__NODE_LOAD, nullptr};
    h->iter_nodes = session;
    int32_t id = session->id;
    std::string err;
    EXPECT_EQ(run_err([&] { return db_cursor_close(h, &id); }, &err), 1);
    EXPECT_EQ(run_err([&] { return this->step(h, this->e.element, &id); }, &err), 1);
    EXPECT_EQ(err, "");
    EXPECT_EQ(id, session->id);
    EXPECT_EQ(h->iter_nodes, session);
    h->iter_nodes = session->next;
    stg_free(session);
    // Bytes holders sit on a list of their own: their ids name no
    // iteration, and an iteration's id names no holder.
    using S = TypeParam;
    int32_t holder = 0;
    ASSERT_EQ(db_test::call([&] { holder = db__attr_create_bytes_value<S>(h, "abc", 3); }), 0);
    int32_t hid = holder;
    EXPECT_EQ(run_err([&] { return db_cursor_close(h, &hid); }, &err), 1);
    EXPECT_EQ(run_err([&] { return this->step(h, this->e.element, &hid); }, &err), 1);
    EXPECT_EQ(err, "");
    EXPECT_EQ(hid, holder);
    ASSERT_EQ(db_end_trans(h), 0);
    db_test::vob_builder b(h, 0x9000);
    b.label(this->L2, {this->e.versions[2]});
    int32_t it = 0;
    ASSERT_EQ(this->step(h, this->e.element, &it), 0);
    ASSERT_NE(it, 0);
    const void *data = nullptr;
    int32_t len = 0;
    EXPECT_EQ(run_err([&] { return db_test::call([&] { db__attr_get_bytes_value<S>(h, it, &data, &len); }); }), 1);
    EXPECT_EQ(this->nodes(h), 1);
    EXPECT_EQ(db_test::call([&] { db__attr_get_bytes_value<S>(h, holder, &data, &len); }), 0);
    EXPECT_EQ(len, 3);
    EXPECT_EQ(db_cursor_close(h, &it), 0);
    EXPECT_EQ(db_end_trans(h), 0);
}

// A wrapped counter refuses the step that needs an id (message 24) and
// keeps refusing; the step's cursor is closed, no node is left.
TYPED_TEST(Continuation, AWrappedCounterIsARefusal) {
    db_handle_t *h = this->h();
    db_test::vob_builder b(h, 0x9000);
    b.label(this->L2, {this->e.versions[2]});
    const uint32_t saved = db__next_h;
    db__next_h = 0;
    for (int i = 0; i < 2; ++i) {
        int32_t it = 0;
        std::string err;
        EXPECT_EQ(run_err([&] { return this->step(h, this->e.element, &it); }, &err), 1);
        EXPECT_NE(err.find("Internal error in \"lib/db/db_frame\" line "), std::string::npos) << err;
        EXPECT_EQ(it, 0);
        EXPECT_EQ(this->nodes(h), 0);
    }
    // A bytes holder needs an id too.
    std::string err;
    EXPECT_EQ(run_err([&] { return db_test::call([&] { db__attr_create_bytes_value<TypeParam>(h, "abc", 3); }); }, &err), 1);
    EXPECT_NE(err.find("Internal error in \"lib/db/db_frame\" line "), std::string::npos) << err;
    EXPECT_EQ(h->bytes_values, nullptr);
    EXPECT_EQ(db__next_h, 0u);
    db__next_h = saved;
    EXPECT_EQ(db_end_trans(h), 0);
}

// After the deadman a left iteration can still be ended.
TYPED_TEST(Continuation, TheCursorCloseWorksAfterTheDeadman) {
    db_handle_t *h = this->h();
    db_test::vob_builder b(h, 0x9000);
    b.label(this->L2, {this->e.versions[2]});
    int32_t it = 0;
    ASSERT_EQ(this->step(h, this->e.element, &it), 0);
    ASSERT_NE(it, 0);
    ASSERT_EQ(db_abort_trans(h), 0);
    h->deadman_countdown = -1;
    EXPECT_EQ(db_cursor_close(h, &it), 0);
    EXPECT_EQ(it, 0);
    EXPECT_EQ(this->nodes(h), 0);
    h->deadman_countdown = 0;
}

}  // namespace

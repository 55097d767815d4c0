// The call frame of the exported calls over both schemas: handle checks
// against the table of open handles, the transaction each kind of call
// needs, results 1, 2 and 8, other raised statuses passing through, and
// the iterator protocol over the object-lock listing.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "lib/db/core/db__lock.h"
#include "lib/db/core/db__misc.h"
#include "lib/db/api/db_frame.h"
#include "lib/db/api/db_trans.h"
#include "lib/db/engine/dbe_trx.h"
#include "lib/db/tests/support/db_api_support.h"
#include "lib/ks/stg.h"

namespace {

using db_test::msg;
using db_test::stderr_of;

// Calls of each kind, as the call table holds them.
constexpr db_call_t kRead = {"test_read", DB_CALL_READ, 1};
constexpr db_call_t kRead2 = {"test_read2", DB_CALL_READ, 2};
constexpr db_call_t kUpdate = {"test_update", DB_CALL_UPDATE, 1};
constexpr db_call_t kQuick = {"test_quick", DB_CALL_QUICK, 1};
constexpr db_call_t kNone = {"test_none", DB_CALL_NONE, 0};
constexpr db_call_t kLockInfo = {"test_get_lock_info", DB_CALL_READ, 1};
constexpr db_call_t kSetLock = {"test_set_lock", DB_CALL_UPDATE, 1};
constexpr db_call_t kNextLocks = {"test_next_locked_objs", DB_CALL_ITER, 1};

db_status_t get_lock_info(db_handle_t *h, tbs_dbid_t obj, vob_lock_info_t *l, int32_t *flags) {
    return db__export_lookup<kLockInfo, DB__OPS(db__lock_get_lock_info)>(h, {obj}, obj, l, flags);
}
db_status_t set_lock(db_handle_t *h, tbs_dbid_t obj) {
    static vob_lock_info_t none{};
    return db__export<kSetLock, DB__OPS(db__lock_set_lock)>(h, {obj}, obj, &none, int32_t(0));
}
db_status_t next_locks(db_handle_t *h, int32_t *iter, int32_t max, tbs_dbid_t *out, int32_t *n) {
    return db__iter_call(kNextLocks, h, {}, iter, [&](db__cursor_t **c) {
        DB__BY_SCHEMA(h, db__lock_next_locks)(h, c, max, out, n);
    });
}

template <class S>
class Frame : public DbApiTest<S> {
protected:
    template <class F>
    int run(F &&f, std::string *err = nullptr) {
        return db_test::run_err(std::forward<F>(f), err);
    }
    db_status_t read(const db_call_t &c = kRead) {
        return db__call(c, this->h(), {}, [] { return db_status_t(0); });
    }
    db_status_t update() {
        return db__call(kUpdate, this->h(), {}, [] { return db_status_t(0); });
    }
    int iteration_nodes() {
        int n = 0;
        for (db__iter_node_t *p = this->h_.iter_nodes; p; p = p->next) ++n;
        return n;
    }
};
TYPED_TEST_SUITE(Frame, DbSchemas);

const std::string kInternal = "Internal error in \"lib/db/db_frame\"";

// A handle that is not open is refused without a word, before anything is
// read from it (a freed one is never in the table).
TYPED_TEST(Frame, HandlesNotOpenAreRefusedSilently) {
    auto *freed = new db_handle_t(this->h_);
    delete freed;
    db_handle_t closed = this->h_;
    closed.magic = 0;
    db__known_dbs_enter(&closed);
    db_handle_t *handles[] = {nullptr, freed, &closed};
    for (db_handle_t *p : handles) {
        for (const db_call_t *c : {&kRead, &kUpdate, &kQuick, &kNone}) {
            SCOPED_TRACE(c->name);
            std::string err;
            bool ran = false;
            EXPECT_EQ(this->run([&] { return db__call(*c, p, {}, [&] { ran = true; return db_status_t(0); }); }, &err), 1);
            EXPECT_EQ(err, "");
            EXPECT_FALSE(ran);
        }
        std::string err;
        EXPECT_EQ(this->run([&] { return db_start_trans(p, 1, 1); }, &err), 1);
        EXPECT_EQ(this->run([&] { return db_end_trans(p); }, &err), 1);
        EXPECT_EQ(err, "");
    }
    db__known_dbs_remove(&closed);
    EXPECT_EQ(this->h_.trans_kind, 0);
}

TYPED_TEST(Frame, AReadCallLeavesItsTransactionOpenForTheCaller) {
    db_handle_t *h = this->h();
    EXPECT_EQ(this->read(), 0);
    EXPECT_STREQ(db_this_call, "test_read");
    EXPECT_EQ(h->trans_kind, 1);
    EXPECT_EQ(h->trans_area, 1);
    EXPECT_EQ(this->read(), 0);
    EXPECT_EQ(db_end_trans(h), 0);
    EXPECT_EQ(h->trans_kind, 0);
    // In the open update of its area it reads within it.
    ASSERT_EQ(db_start_trans(h, 2, 1), 0);
    EXPECT_EQ(this->read(), 0);
    EXPECT_EQ(h->trans_kind, 2);
    EXPECT_EQ(db_end_trans(h), 0);
    // An area-2 read starts its own transaction there.
    EXPECT_EQ(this->read(kRead2), 0);
    EXPECT_EQ(h->trans_area, 2);
    EXPECT_EQ(db_end_trans(h), 0);
}

// Calls outside the transaction their kind needs print message 24 and
// return 1; the process and the open transaction go on.
TYPED_TEST(Frame, CallsOutsideTheirTransactionAreRefused) {
    db_handle_t *h = this->h();
    struct row {
        const char *name;
        int32_t kind, area;  // the open transaction (0: none)
        std::function<db_status_t()> call;
    } rows[] = {
        {"update without a transaction", 0, 0, [&] { return this->update(); }},
        {"update in a read transaction", 1, 1, [&] { return this->update(); }},
        {"update in area 2", 2, 2, [&] { return this->update(); }},
        {"read in the other area", 1, 2, [&] { return this->read(); }},
        {"area-2 read in an area-1 update", 2, 1, [&] { return this->read(kRead2); }},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        if (r.kind) ASSERT_EQ(db_start_trans(h, r.kind, r.area), 0);
        std::string err;
        EXPECT_EQ(this->run(r.call, &err), 1);
        EXPECT_NE(err.find(kInternal), std::string::npos) << err;
        EXPECT_EQ(h->trans_kind, r.kind == 3 ? 2 : r.kind);
        EXPECT_EQ(db_end_trans(h), r.kind == 2 ? 1 : 0);
    }
    EXPECT_EQ(this->update(), 1);
    // A row names the source file of its call.
    static constexpr db_call_t kInDb5 = {"test_update5", DB_CALL_UPDATE, 1, "lib/db/db5"};
    std::string err;
    EXPECT_EQ(this->run([&] { return db__call(kInDb5, h, {}, [] { return db_status_t(0); }); }, &err), 1);
    EXPECT_NE(err.find("Internal error in \"lib/db/db5\""), std::string::npos) << err;
}

TYPED_TEST(Frame, QuickCallsRunInATransactionOfTheirOwn) {
    db_handle_t *h = this->h();
    int32_t seen_kind = -1;
    auto quick = [&] {
        return db__call(kQuick, h, {}, [&] {
            seen_kind = h->trans_kind;
            return db_status_t(0);
        });
    };
    EXPECT_EQ(quick(), 0);
    EXPECT_EQ(seen_kind, 1);
    EXPECT_EQ(h->trans_kind, 0);
    ASSERT_EQ(db_start_trans(h, 1, 1), 0);
    std::string err;
    seen_kind = -1;
    EXPECT_EQ(this->run(quick, &err), 1);
    EXPECT_EQ(err, "");
    EXPECT_EQ(seen_kind, -1);
    EXPECT_EQ(h->trans_kind, 1);
    EXPECT_EQ(db_end_trans(h), 0);
    // A reported failure inside still ends its transaction.
    EXPECT_EQ(this->run([&] { return db__call(kQuick, h, {}, [&]() -> db_status_t { db__err_abort_call(); }); }), 1);
    EXPECT_EQ(h->trans_kind, 0);
}

// A read call leaves its read transaction open; a quick call after it is
// refused with 1 (nothing printed, nothing run) and the read stays the
// caller's to end, after which quick calls work again.
TYPED_TEST(Frame, AQuickCallAfterAReadCallIsRefusedUntilTheReadEnds) {
    db_handle_t *h = this->h();
    bool ran = false;
    auto quick = [&] { return db__call(kQuick, h, {}, [&] { ran = true; return db_status_t(0); }); };
    ASSERT_EQ(this->read(), 0);
    ASSERT_EQ(h->trans_kind, 1);
    std::string err;
    EXPECT_EQ(this->run(quick, &err), 1);
    EXPECT_EQ(err, "");
    EXPECT_FALSE(ran);
    EXPECT_EQ(h->trans_kind, 1);
    EXPECT_EQ(h->trans_area, 1);
    EXPECT_EQ(db_end_trans(h), 0);
    EXPECT_EQ(quick(), 0);
    EXPECT_TRUE(ran);
    EXPECT_EQ(h->trans_kind, 0);
}

// A quick call whose work succeeded answers what its own end of
// transaction answers: here the end cannot free the read's locks while the
// engine task is inside a transaction the work left behind.
TYPED_TEST(Frame, AQuickCallReturnsTheResultOfItsOwnEnd) {
    db_handle_t *h = this->h();
    std::string err;
    db_status_t r = -1;
    err = db_test::stderr_of([&] {
        r = db__call(kQuick, h, {}, [&] { return db_status_t(d_begin_trans("stray", &h->task)); });
    });
    EXPECT_EQ(r, 1);
    EXPECT_NE(err.find("-29"), std::string::npos) << err;
    EXPECT_EQ(d_abort_trans(&h->task), 0);
    EXPECT_EQ(db_end_trans(h), 0);
    EXPECT_EQ(h->trans_kind, 0);
    // The work's own failure is what the call answers.
    EXPECT_EQ(this->run([&] { return db__call(kQuick, h, {}, [] { return db_status_t(2); }); }), 2);
    EXPECT_EQ(h->trans_kind, 0);
}

// Results: 2 for a lookup that finds nothing, 8 for a missing dbid the
// caller passed, 1 (message 103) for one it did not; other statuses pass
// through the frame unchanged.
TYPED_TEST(Frame, LookupMissesMissingDbidsAndForeignStatuses) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    vob_lock_info_t l{};
    int32_t flags = 0;
    std::string err;
    EXPECT_EQ(this->run([&] { return get_lock_info(h, 77, &l, &flags); }, &err), 2);
    EXPECT_EQ(err, "");
    EXPECT_EQ(db_end_trans(h), 0);
    ASSERT_EQ(db_start_trans(h, 2, 1), 0);
    EXPECT_EQ(set_lock(h, 77), 0);
    EXPECT_EQ(get_lock_info(h, 77, &l, &flags), 0);
    db__lock_free_lock_info<S>(h, &l);
    EXPECT_EQ(db_end_trans(h), 0);
    auto find = [&](tbs_dbid_t passed, tbs_dbid_t looked_up) {
        return db__call(kRead, h, {passed}, [&] {
            db__misc_really_find_dbid<S>(h, S::OBJ_LOCK_F::dbid, looked_up, "test", 1);
            return db_status_t(0);
        });
    };
    EXPECT_EQ(this->run([&] { return find(1234, 1234); }, &err), 8);
    EXPECT_EQ(err, "");
    EXPECT_EQ(this->run([&] { return find(1234, 4321); }, &err), 1);
    EXPECT_NE(err.find("Database identifier 4321 requested by client \"tester\""), std::string::npos) << err;
    EXPECT_EQ(find(77, 77), 0);
    EXPECT_EQ(db_end_trans(h), 0);
    int caught = 0;
    const int inhibit = pfm_inhibit_count();
    int st = pfm_guarded([&] { db__call(kNone, h, {}, []() -> db_status_t { pfm_raise(4); }); });
    if (st) {
        caught = st;
        pfm_enable();
    }
    EXPECT_EQ(caught, 4);
    EXPECT_EQ(pfm_inhibit_count(), inhibit);
}

TYPED_TEST(Frame, AfterTheDeadmanFiredOnlyCallsWithoutTransactionWork) {
    db_handle_t *h = this->h();
    db_test::fake_clock clock;
    ASSERT_EQ(this->read(), 0);
    stderr_of([&] { clock.run_seconds(60); });
    ASSERT_EQ(h->deadman_countdown, -1);
    EXPECT_EQ(this->read(), 1);
    EXPECT_EQ(this->update(), 1);
    EXPECT_EQ(db__call(kNone, h, {}, [] { return db_status_t(0); }), 0);
    EXPECT_EQ(db__call(kQuick, h, {}, [] { return db_status_t(0); }), 0);
    EXPECT_EQ(db_end_trans(h), 0);
    EXPECT_EQ(this->read(), 0);
    EXPECT_EQ(db_end_trans(h), 0);
}

// ---- the iterator protocol ----

TYPED_TEST(Frame, IterationsComeInBatchesUnderHandlesNeverReused) {
    db_handle_t *h = this->h();
    ASSERT_EQ(db_start_trans(h, 2, 1), 0);
    for (tbs_dbid_t d = 1; d <= 25; ++d) ASSERT_EQ(set_lock(h, d), 0);
    ASSERT_EQ(db_end_trans(h), 0);
    std::set<int32_t> used;
    auto list_all = [&](int32_t max) {
        std::vector<int32_t> batches;
        std::vector<tbs_dbid_t> all;
        int32_t iter = 0;
        const uint32_t next = db__next_h;
        do {
            tbs_dbid_t out[30];
            int32_t n = -1;
            EXPECT_EQ(next_locks(h, &iter, max, out, &n), 0);
            batches.push_back(n);
            all.insert(all.end(), out, out + n);
            if (iter) {
                // One id for the whole iteration, taken from the counter.
                EXPECT_EQ(uint32_t(iter), next);
                EXPECT_EQ(this->iteration_nodes(), 1);
                used.insert(iter);
            }
        } while (iter != 0 && batches.size() < 10);
        EXPECT_EQ(all.size(), 25u);
        EXPECT_EQ(this->iteration_nodes(), 0);
        return batches;
    };
    EXPECT_EQ(list_all(10), (std::vector<int32_t>{10, 10, 5}));
    EXPECT_EQ(list_all(10), (std::vector<int32_t>{10, 10, 5}));
    EXPECT_EQ(used.size(), 2u);
    const uint32_t next = db__next_h;
    EXPECT_EQ(list_all(30), std::vector<int32_t>{25});
    EXPECT_EQ(db__next_h, next) << "a single batch took an id";
    EXPECT_EQ(db_end_trans(h), 0);
}

TYPED_TEST(Frame, StaleAndClosedIterationHandles) {
    db_handle_t *h = this->h();
    ASSERT_EQ(db_start_trans(h, 2, 1), 0);
    for (tbs_dbid_t d = 1; d <= 5; ++d) ASSERT_EQ(set_lock(h, d), 0);
    tbs_dbid_t out[5];
    int32_t n = 0, iter = 0;
    ASSERT_EQ(next_locks(h, &iter, 2, out, &n), 0);
    ASSERT_NE(iter, 0);
    const int32_t first = iter;
    // Closed early: its node goes, and the handle names nothing after.
    EXPECT_EQ(db_cursor_close(h, &iter), 0);
    EXPECT_EQ(iter, 0);
    EXPECT_EQ(this->iteration_nodes(), 0);
    EXPECT_EQ(db_cursor_close(h, &iter), 0);
    int32_t stale = first;
    std::string err;
    EXPECT_EQ(this->run([&] { return next_locks(h, &stale, 2, out, &n); }, &err), 1);
    EXPECT_EQ(err, "");
    stale = first;
    EXPECT_EQ(db_cursor_close(h, &stale), 1);
    // A dump or load session's id is no iteration handle.
    auto *session = static_cast<db__iter_node_t *>(stg_malloc(sizeof(db__iter_node_t)));
    *session = {db__take_h(), nullptr, h->iter_nodes, DB__NODE_DUMP, nullptr};
    h->iter_nodes = session;
    int32_t sid = session->id;
    EXPECT_EQ(db_cursor_close(h, &sid), 1);
    EXPECT_EQ(sid, session->id);
    EXPECT_EQ(this->run([&] { return next_locks(h, &sid, 2, out, &n); }), 1);
    db__iter_close_all(h);
    EXPECT_EQ(h->iter_nodes, session);
    h->iter_nodes = session->next;
    stg_free(session);
    // An iteration left open is closed with its handle.
    ASSERT_EQ(next_locks(h, &iter, 2, out, &n), 0);
    EXPECT_NE(iter, first);
    EXPECT_EQ(this->iteration_nodes(), 1);
    db__iter_close_all(h);
    EXPECT_EQ(this->iteration_nodes(), 0);
    EXPECT_EQ(db_end_trans(h), 0);
}

}  // namespace

// The call frame of the exported database calls and the iterator protocol.
//
// An exported call is one row {name, kind, area} and a body; the frame
// records the name, arms a cleanup record, starts the error state, checks
// the handle (against db_known_dbs before anything is read from it), sets
// the activity flag, runs the statistics, registers the input dbids, checks
// the deadman, joins or starts the transaction the kind needs, runs the
// body and turns an unwind of 666 into 1, or 8 for a missing input dbid.
// Any other raised status passes through.
//
//     inline constexpr db_call_t kGetOid = {"db_obj_get_oid", DB_CALL_READ, 1};
//     db_status_t db_obj_get_oid(db_handle_t *h, tbs_dbid_t d, tbs_oid_t *oid) {
//         return db__export<kGetOid, DB__OPS(db__obj_get_oid)>(h, {d}, d, oid);
//     }
//
// or, where the result needs more than the operation's return value, a body:
//
//     return db__call(kGetOid, h, {d}, [&] { ...; return db_status_t(0); });
//
// Iterators (db__iter_call) hand the caller an iteration handle from
// db__next_h for the record-layer cursor; the handle's iteration nodes hold
// the open ones, newest first.
//
// A row is db_call_t {name, kind, area, source file, statistics key, dbid
// rule}: the file its refusals name (the frame's by default), the key the
// statistics count it under (the name by default), whether an iterator
// registers its key dbids on its first step or on every step.
// db__export<row, DB__OPS(op)> picks the _80 / _54 pair by the handle's
// schema; db__export_lookup gives 2 when the operation found nothing.  The
// frame notes the inhibit count (a difference at the end is a panic) and
// refuses silently (1) a handle that is null, not in db_known_dbs or whose
// magic is not 0xdbdbdbdb.  Then the identity switch, the activity flag,
// the statistics and the input dbids, then by kind:
// - DB_CALL_READ / _ITER: the deadman check; a read transaction of the
//   row's area started with db_start_trans_piggy when none is open and left
//   open; an open one of the other area is refused.
// - DB_CALL_UPDATE: deadman check; the open update of the row's area
//   required.
// - DB_CALL_QUICK: 1 in any transaction; its own read transaction in area
//   1, ended after the body, also after a failure.
// - DB_CALL_NONE: settings, frees, the transaction calls; db_cursor_close.
// - DB_CALL_FREE: frees: no dbids, deadman or transaction.
//
// db_row_t {row, op80, op54} holds a row with the two builds of its routine
// and db__run(row, h, {dbids}, args...) runs it.  Source tags are constants
// (DB_SRC_DB2, _DB3, _DB5, _DB6: lib\db\db3, ...), never __FILE__.
// db__call_n(row, h, dbids, n, body, check): a call whose argument check
// comes before its input dbids, deadman and transaction runs it as check
// (after the handle check and the statistics), so its refusal is 1 in any
// state of the handle.
//
// Iterators: db__iter_call(row, h, {key dbids}, &iter_h, body(cursor**)).
// Handle 0 starts (key dbids registered); any other must name one of the
// handle's nodes (else 1, nothing printed).  A changed cursor replaces the
// node (a new id from db__next_h, which starts at 1 and is never reused); a
// finished iteration leaves the handle 0 and no node.  A counter that
// wrapped to 0 stays there and refuses every take (message 24, result 1);
// so do a node that cannot be allocated and an old node no longer on the
// list. The step's new cursor is closed first, so nothing leaks and no id
// is handed out twice.  db_cursor_close ends one early; the handle's close
// closes the cursors of the nodes left.  Nodes come from stg_malloc and
// carry a kind (DB__NODE_ITER, _DUMP, _LOAD: dump and load sessions take
// their ids from the same counter and keep their state in the node's
// session); db_cursor_close and the iterators see iterations only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <type_traits>

#include "include/tbs_types.h"
#include "lib/db/core/db__cursor.h"
#include "lib/db/core/db__err.h"
#include "lib/db/api/db_handle.h"
#include "lib/ks/pfm.h"

enum db_call_kind_t : int32_t {
    DB_CALL_READ,    // joins or starts (and leaves open) a read transaction of its area
    DB_CALL_UPDATE,  // needs the open update transaction of its area
    DB_CALL_ITER,    // a read call over the iterator protocol (db__iter_call)
    DB_CALL_QUICK,   // refused in a transaction; runs in a read transaction of its own
    DB_CALL_NONE,    // settings and frees: no transaction, no deadman check
    DB_CALL_FREE,    // frees what a call returned: no transaction, deadman or dbids
};

// Which steps of an iterator register its input dbids.
enum db_call_dbids_t : int32_t { DB_DBIDS_FIRST, DB_DBIDS_EVERY };

// One row of the call table.
struct db_call_t {
    const char *name;
    db_call_kind_t kind;
    int32_t area;                 // 1 or 2 (read, update and iterator calls)
    const char *src = nullptr;    // the source its refusals name (null: the frame's)
    const char *stats = nullptr;  // the statistics key (null: the name)
    db_call_dbids_t dbids = DB_DBIDS_FIRST;
};

// Source tags of the exported calls' files, as their messages print them.
inline constexpr char DB_SRC_DB2[] = "lib\\db\\db2";
inline constexpr char DB_SRC_DB3[] = "lib\\db\\db3";
inline constexpr char DB_SRC_DB5[] = "lib\\db\\db5";
inline constexpr char DB_SRC_DB6[] = "lib\\db\\db6";

// Exported data: the name of the exported call that ran last ("No Call" at
// start and after the closes of every handle) and the caller's debug text.
extern const char *db_this_call;
inline constexpr int DB_DEBUG_STRING_SIZE = 1024;
extern char db_debug_string[DB_DEBUG_STRING_SIZE];

// The counter every id handed out for later calls comes from (iteration,
// dump and load handles, bytes holders); starts at 1.
extern uint32_t db__next_h;
// The next id.  Once the counter has wrapped to 0 every take is refused
// (message 24; h's open transaction marked failed) and no id is reused.
int32_t db__take_h(db_handle_t *h = nullptr);

// The two builds of a record-layer operation, for db__export.
#define DB__OPS(name) name##_80, name##_54

// The frame's state during one call (the body does not touch it).
struct db__frame_t {
    const db_call_t *call;
    db_handle_t *h;
    int inhibit;        // the thread's inhibit count at entry
    bool handle_ok;     // the handle passed the check
    bool quick_trans;   // a quick call started its transaction
    db__stats_t *stats; // the handle's statistics, ended after the body
                        // (the handle's close frees the handle first)
};

// Steps 1 and 3 (name, error state); the inhibit count is noted.
void db__frame_begin(db__frame_t *f, const db_call_t &c, db_handle_t *h);
// Steps 4 to 10: handle, identity, activity, statistics, dbids, deadman,
// transaction.  0 to go on, else the call's result.  Refusals unwind.
// check (when given) runs after the statistics, before the dbids.
db_status_t db__frame_enter(db__frame_t *f, const tbs_dbid_t *dbids, size_t n,
                            void (*check)(const void *) = nullptr, const void *arg = nullptr);
// The normal end (statistics, identity); then the release and the check.
void db__frame_leave(db__frame_t *f);
void db__frame_check_inhibit(const db__frame_t *f);
// The handler's end: the result of status (1 or 8; other statuses are
// raised again).
db_status_t db__frame_caught(db__frame_t *f, int status);
// A quick call's own transaction end after its work: the work's result
// when it failed, else the end's.
db_status_t db__frame_quick_end(db__frame_t *f, db_status_t r);

// Runs body (returning db_status_t) as one exported call; check (a
// callable, or nullptr) is the argument check that comes before the input
// dbids, the deadman and the transaction: its refusal gives 1 whatever
// state the handle is in.
template <class W, class C = std::nullptr_t>
db_status_t db__call_n(const db_call_t &c, db_handle_t *h, const tbs_dbid_t *dbids, size_t n,
                       W &&body, const C &check = nullptr) {
    db__frame_t f;
    db__frame_begin(&f, c, h);
    pfm_cleanup_rec_t rec;
    pfm_guard guard(&rec);
    db_status_t r;
    try {
        if constexpr (std::is_null_pointer_v<C>) {
            r = db__frame_enter(&f, dbids, n);
        } else {
            r = db__frame_enter(&f, dbids, n, [](const void *p) { (*static_cast<const C *>(p))(); },
                                &check);
        }
        if (r == 0) r = body();
        db__frame_leave(&f);
        guard.release();
    } catch (const pfm_raised &e) {
        int st = guard.caught(e);
        return db__frame_caught(&f, st);
    }
    db__frame_check_inhibit(&f);
    return c.kind == DB_CALL_QUICK ? db__frame_quick_end(&f, r) : r;
}
template <class W>
db_status_t db__call(const db_call_t &c, db_handle_t *h, std::initializer_list<tbs_dbid_t> dbids,
                     W &&body) {
    return db__call_n(c, h, dbids.begin(), dbids.size(), std::forward<W>(body));
}

// The result of a record-layer operation: 0 for one that returns nothing,
// else what it returns.
template <class F>
db_status_t db__op_result(F &&run) {
    if constexpr (std::is_void_v<decltype(run())>) {
        run();
        return 0;
    } else {
        return db_status_t(run());
    }
}

// A table row instantiated: the operation of the handle's schema with the
// call's arguments, inside the frame of the row.
template <const db_call_t &C, auto Op80, auto Op54, class... A>
db_status_t db__export(db_handle_t *h, std::initializer_list<tbs_dbid_t> dbids, A... a) {
    return db__call(C, h, dbids, [&] {
        return db__op_result([&] { return (h->schema == 54 || h->schema == 53) ? Op54(h, a...) : Op80(h, a...); });
    });
}

// A row with its record code: the call and the two builds of its
// operation (DB__OPS), one constant per exported call.
template <class Op>
struct db_row_t {
    db_call_t call;
    Op op80, op54;
    Op of(const db_handle_t *h) const { return (h->schema == 54 || h->schema == 53) ? op54 : op80; }
};
template <class Op>
db_row_t(db_call_t, Op, Op) -> db_row_t<Op>;

// The row's operation with the call's arguments, inside the row's frame.
template <class Op, class... A>
db_status_t db__run(const db_row_t<Op> &r, db_handle_t *h, std::initializer_list<tbs_dbid_t> dbids,
                    A... a) {
    return db__call(r.call, h, dbids, [&] { return db__op_result([&] { return r.of(h)(h, a...); }); });
}

// A lookup row: as db__export, but an operation that found nothing (0 or
// a null id) gives 2.
template <const db_call_t &C, auto Op80, auto Op54, class... A>
db_status_t db__export_lookup(db_handle_t *h, std::initializer_list<tbs_dbid_t> dbids, A... a) {
    return db__call(C, h, dbids, [&] {
        return db_status_t(((h->schema == 54 || h->schema == 53) ? Op54(h, a...) : Op80(h, a...)) ? 0 : 2);
    });
}

// The iterator protocol around body(db__cursor_t **cursor): an iteration
// handle of 0 starts an iteration (the key's dbids registered; on every
// step for a DB_DBIDS_EVERY row), any other must name one of the handle's
// iterations (else the call returns 1, nothing printed).  A changed cursor
// replaces the node; a finished iteration leaves the handle 0.  A node
// that cannot be made (memory, a wrapped counter) or has gone is refused
// as an internal error, the new cursor closed.
void db__iter_resume(db_handle_t *h, int32_t iter_h, db__iter_node_t **node, db__cursor_t **cursor);
void db__iter_update(db_handle_t *h, int32_t *iter_h, db__iter_node_t *node, db__cursor_t *given,
                     db__cursor_t *cursor);
template <class W>
db_status_t db__iter_call(const db_call_t &c, db_handle_t *h, std::initializer_list<tbs_dbid_t> key,
                          int32_t *iter_h, W &&body) {
    const bool all = *iter_h == 0 || c.dbids == DB_DBIDS_EVERY;
    return db__call_n(c, h, key.begin(), all ? key.size() : 0, [&] {
        db__iter_node_t *node = nullptr;
        db__cursor_t *cursor = nullptr;
        db__iter_resume(h, *iter_h, &node, &cursor);
        db__cursor_t *given = cursor;
        // A cursor the body made is no node's yet: a raise out of the body
        // takes it along (db__iter_update looks after its own).
        struct close_new {
            db_handle_t *h;
            db__cursor_t **cursor, *given;
            bool armed = true;
            int unwinding = std::uncaught_exceptions();
            ~close_new() {
                if (armed && std::uncaught_exceptions() > unwinding && *cursor != given)
                    db__cursor_close(h, cursor);
            }
        } on_raise{h, &cursor, given};
        body(&cursor);
        on_raise.armed = false;
        db__iter_update(h, iter_h, node, given, cursor);
        return db_status_t(0);
    });
}

// Ends an iteration early: 0 for handle 0 or a handle of this database
// (cursor closed, node freed, *iter_h 0), 1 for one that names no
// iteration (a session's id included).  No transaction, deadman check or
// dispatch: it works after the deadman and outside a transaction.
db_status_t db_cursor_close(db_handle_t *h, int32_t *iter_h);

// Closes every iteration's cursor and frees its node; sessions stay.
void db__iter_close_all(db_handle_t *h);

// The objects a call names whose record code reads them by key only: each
// one (0 excepted) is looked up, so that an unknown one the caller passed
// gives 8 as the frame's input dbids say.
void db__require_objects(db_handle_t *h, std::initializer_list<tbs_dbid_t> dbids);
// db__run with the objects looked up first.
template <class Op, class... A>
db_status_t db__run_known(const db_row_t<Op> &r, db_handle_t *h,
                          std::initializer_list<tbs_dbid_t> dbids,
                          std::initializer_list<tbs_dbid_t> objects, A... a) {
    return db__call(r.call, h, dbids, [&] {
        db__require_objects(h, objects);
        return db__op_result([&] { return r.of(h)(h, a...); });
    });
}
// A free row's operation from the record code's free, which takes no
// handle: DB__FREE_OPS(db__x_free_info) in place of DB__OPS.
template <auto Free>
struct db__free_op;
template <class... A, void (*Free)(A...)>
struct db__free_op<Free> {
    static void run(db_handle_t *, A... a) { Free(a...); }
};
#define DB__FREE_OPS(name) &db__free_op<name##_80>::run, &db__free_op<name##_54>::run

// A row's iterating record code over the iterator protocol: called with
// the row's arguments, the working cursor, max, out and count; the key's
// n dbids registered on the first step (every step for DB_DBIDS_EVERY).
// The result is the record code's (0, or 8 for a resume point that has
// gone), *count 0 before the step.
template <class Op, class Out, class... A>
db_status_t db__iter_run(const db_row_t<Op> &r, db_handle_t *h, const tbs_dbid_t *key, size_t n,
                         int32_t *iter_h, int32_t max, Out *out, int32_t *count, A... a) {
    *count = 0;
    const bool all = *iter_h == 0 || r.call.dbids == DB_DBIDS_EVERY;
    return db__call_n(r.call, h, key, all ? n : 0, [&] {
        db__iter_node_t *node = nullptr;
        db__cursor_t *cursor = nullptr;
        db__iter_resume(h, *iter_h, &node, &cursor);
        db__cursor_t *given = cursor;
        const db_status_t st = db_status_t(r.of(h)(h, a..., &cursor, max, out, count));
        db__iter_update(h, iter_h, node, given, cursor);
        return st;
    });
}

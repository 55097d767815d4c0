// Shapes the exported change-management calls share (db6_folder,
// db6_stream, db6_cm_activity, db6_timeline): call-table rows of
// lib\db\db6 and the record code of a one-key listing.
//
// The listing steps (db__iter_run, db_frame.h) pass the record code's own
// status on: 8 for a direct member that has gone, the iteration kept.  The
// macros here make the exported one-key calls from their rows.  Folders,
// projects, streams, components, baselines, change-management activities,
// view links, timelines, the project-VOB record and the credential-checked
// object reads are rows of lib\db\db6, schema 80 only (schema 54: message
// 87 and 1 for every call but the frees), area 1.
#pragma once

#include <cstdint>

#include "include/tbs_types.h"
#include "lib/db/core/db__cursor.h"
#include "lib/db/core/db__err.h"
#include "lib/db/api/db_frame.h"

namespace db6_tqx {

constexpr db_call_t R(const char *name) { return {name, DB_CALL_READ, 1, DB_SRC_DB6}; }
constexpr db_call_t U(const char *name) { return {name, DB_CALL_UPDATE, 1, DB_SRC_DB6}; }
constexpr db_call_t F(const char *name) { return {name, DB_CALL_FREE, 0, DB_SRC_DB6}; }
// An iterator whose key is registered on the first step only.
constexpr db_call_t I(const char *name) { return {name, DB_CALL_ITER, 1, DB_SRC_DB6}; }
// An iterator whose key is registered on every step.
constexpr db_call_t IE(const char *name) {
    return {name, DB_CALL_ITER, 1, DB_SRC_DB6, nullptr, DB_DBIDS_EVERY};
}

// The record code of a listing under one key object.
using listing_fn = int32_t (*)(db_handle_t *, tbs_dbid_t, db__cursor_t **, int32_t, tbs_dbid_t *,
                               int32_t *);
// ... of a listing of the whole database.
using all_fn = int32_t (*)(db_handle_t *, db__cursor_t **, int32_t, tbs_dbid_t *, int32_t *);

// A subtree walk whose vanished resume point ends the iteration quietly
// (count 0, result 0).
template <listing_fn Op>
int32_t quiet(db_handle_t *h, tbs_dbid_t key, db__cursor_t **c, int32_t max, tbs_dbid_t *out,
              int32_t *count) {
    Op(h, key, c, max, out, count);
    return 0;
}

// A listing's step under key.
template <class Op>
db_status_t list(const db_row_t<Op> &row, db_handle_t *h, tbs_dbid_t key, int32_t *iter_h,
                 int32_t max, tbs_dbid_t *out, int32_t *count) {
    return db__iter_run(row, h, &key, 1, iter_h, max, out, count, key);
}
// A listing's step over the database.
template <class Op>
db_status_t list_all(const db_row_t<Op> &row, db_handle_t *h, int32_t *iter_h, int32_t max,
                     tbs_dbid_t *out, int32_t *count) {
    return db__iter_run(row, h, nullptr, 0, iter_h, max, out, count);
}

// A free call: fn(data) of the handle's schema.
template <class Fn, class T>
db_status_t free_call(const db_call_t &c, db_handle_t *h, Fn fn80, Fn fn54, T *data) {
    return db__call(c, h, {}, [&] {
        ((h->schema == 54 || h->schema == 53) ? fn54 : fn80)(data);
        return db_status_t(0);
    });
}

}  // namespace db6_tqx

// The exported call name over row: a listing under one key object, a
// listing of the database, and a call of one key dbid (registered) and one
// further argument of type T.
#define DB6_LISTING(name, row)                                                                  \
    db_status_t name(db_handle_t *h, tbs_dbid_t key, int32_t *iter_h, int32_t max,              \
                     tbs_dbid_t *out, int32_t *count) {                                         \
        return db6_tqx::list(row, h, key, iter_h, max, out, count);                             \
    }
#define DB6_LISTING_ALL(name, row)                                                              \
    db_status_t name(db_handle_t *h, int32_t *iter_h, int32_t max, tbs_dbid_t *out,             \
                     int32_t *count) {                                                          \
        return db6_tqx::list_all(row, h, iter_h, max, out, count);                              \
    }
#define DB6_KEYED(name, row, T)                                                                 \
    db_status_t name(db_handle_t *h, tbs_dbid_t key, T arg) { return db__run(row, h, {key}, key, arg); }

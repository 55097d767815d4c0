// The accessor frame: what every accessor of the object library shares.
//
// Frame of a get accessor: entry trace ("vob" message 2 at level 3 under
// the module's trace name), argument checks (basic-types message 38 and
// 1072), a read transaction (area 1, intent 1; nested accessors join the
// caller's), the database calls, the end of the transaction, 0.  Failure
// path (ob__failure): "vob" message 3 with the function, file and line
// (and message 1 for not found) while the module traces at level 1; a
// pending database status is reported and translated
// (map_db_report_error_trace), the transaction aborted.
//
// ob_cursor_t: the batch cursor of every _next_ accessor, on the heap from
// the first call until the call that returns it null or ob_cursor_close;
// each open cursor counts against its handle (map_new_open_cursor), whose
// database cannot close meanwhile.  db_cursor is the database's
// continuation (0 before the first batch and after the end); done is set
// when the end came with a non-empty batch, so that the next call only
// frees the cursor.  This frame leaves a database iteration that the
// accessor still holds to the caller's ob_cursor_close; failures leave the
// cursor allocated and n at 0.
//
// Debug-only kind checks run while the module traces at level 1 (off: the
// argument passes unchecked, the database refuses a wrong kind itself).
// Whole credentials are passed while the handle allows it; a database
// answer 12 clears the flag for good and the SID form is used.  Below
// feature level 7 events come as legacy records (64-bit time), converted
// field by field (seconds: the low 32 bits, microseconds 0).  Growable
// arrays double (or grow to count + 1) in their area; the heap's old block
// is freed; a failed allocation nulls the array.
#pragma once

#include <cstdint>

#include "lib/db/api/db_handle.h"
#include "lib/ks/credutl.h"
#include "lib/ks/imsg.h"
#include "lib/tbs/tbs_vob_xdr.h"
#include "lib/vob/handle/vobinfo.h"
#include "lib/vob/names/vob_msg_tables.h"

struct ob_cursor_t {
    int32_t db_cursor;
    int done;
};

// A null cursor: 0 at once; else the cursor is freed and *cursor cleared.
tbs_status_t ob_cursor_close(vobinfo_t *vobh, ob_cursor_t **cursor);

// The read transaction of an accessor (area 1, intent 1); dbh stays null
// until it started or joined one.
struct ob_read_tx {
    vobinfo_t *v;
    db_handle_t *dbh = nullptr;
    explicit ob_read_tx(vobinfo_t *vobh) : v(vobh) {}
    tbs_status_t start();
    tbs_status_t end();
    bool open() const { return dbh != nullptr; }
};

// Entry trace of fn under module.
void ob__entry_trace(const char *module, const char *fn);
// The failure trace alone (getters whose failure has no transaction).
void ob__failure_trace(const char *module, const char *fn, const char *file, int line,
                       db_status_t db_status, tbs_status_t result);
// The failure path; returns the result (the translation of a pending
// database status, else result).  dbh: the accessor's transaction slot.
tbs_status_t ob__failure(vobinfo_t *vobh, db_handle_t **dbh, const char *module, const char *fn,
                         const char *file, int line, db_status_t db_status, tbs_status_t result);
// The frame's refusal of a null argument: an internal error under "vob"
// with basic-types message 38 naming fn, 1072.
tbs_status_t ob__null_argument(const char *fn, const char *file, int line);
// An internal error of "vob" message 0 naming fn and the kind's name: 1001.
tbs_status_t ob__kind_not_supported(const char *module, const char *fn, vob_mtype_t mtype,
                                    const char *file, int line);
// The debug-only kind check of an argument: 0 when tracing is off or the
// kind is one of kinds; else 1001 after the internal error.
tbs_status_t ob__debug_kind_check(vobinfo_t *vobh, const char *module, const char *fn,
                                  tbs_dbid_t dbid, const vob_mtype_t *kinds, int nkinds,
                                  const char *file, int line);

// The whole-credential fallback: whole(creds) while the handle accepts
// whole credentials, sid(creds) once it answered 12 (or did before).  The
// caller's credentials are fetched and released here; 1001 when they
// cannot be had.  *db_status: the database call's status.
template <class Whole, class Sid>
tbs_status_t ob__with_creds(vobinfo_t *vobh, Whole whole, Sid sid, db_status_t *db_status);

// Cursor protocol.  Begin: a new cursor (counted), or a done one freed
// (*finished 1: return 0 at once).  After a batch of n: the end of the
// iteration frees an empty cursor or marks a non-empty one done.
tbs_status_t ob__cursor_begin(vobinfo_t *vobh, ob_cursor_t **cursor, int *finished);
void ob__cursor_after_batch(vobinfo_t *vobh, ob_cursor_t **cursor, int n);

// Adds room for one element to a growable array (first element's address,
// null for a new one) of count elements; the array's address afterwards,
// null when the allocation failed.
void *ob__array_grow(void *array, stg_area_t *area, uint32_t elsize, uint32_t count);
// A new growable array with room for capacity elements (at least 1), null
// when the allocation failed.
void *ob__array_new(stg_area_t *area, uint32_t elsize, uint32_t capacity);
// Frees a growable array of the heap.
void ob__array_free(void *array);
// Legacy event records into the current form.
void ob__convert_legacy_events(const vob_event_legacy_long_info_t *in, int n,
                               vob_event_long_info_t *out);
// Every field of an event record but its time, in order (either form).
template <class A, class B>
void ob__copy_event_fields(const A &a, B &b) {
    b.dbid = a.dbid;
    b.word = a.word;
    b.kind = a.kind;
    b.dbid2 = a.dbid2;
    b.oid = a.oid;
    b.mtype = a.mtype;
    b.dbid3 = a.dbid3;
    b.oid2 = a.oid2;
    b.dbid4 = a.dbid4;
    b.order = a.order;
}

// The credentials access checks use: the process's, or a copy of the RPC
// caller's while they are set (map_set_caller_creds).
tbs_status_t ob__get_creds(credutl_whole_credentials_t *creds);

// ---- template bodies ----
template <class Whole, class Sid>
tbs_status_t ob__with_creds(vobinfo_t *vobh, Whole whole, Sid sid, db_status_t *db_status) {
    credutl_whole_credentials_t creds{};
    if (ob__get_creds(&creds)) return 1001;
    db_status_t r = 0;
    if (vobh->whole_creds_ok) {
        r = whole(&creds);
        if (r == 12) vobh->whole_creds_ok = 0;
    }
    if (!vobh->whole_creds_ok) {
        credutl_sid_credentials_t sc{};
        credutl_whole_credentials_to_sid(&creds, 1, &sc);
        r = sid(&sc);
    }
    credutl_free_whole_credentials(&creds);
    *db_status = r;
    return 0;
}

// One batch of a next accessor under the cursor protocol: the entry
// trace, the cursor's begin, a read transaction, iter(dbh, &db_cursor,
// &count) for the database's batch, the cursor's end of iteration, then
// post(dbh, count) for the accessor's own work on the batch.  *n is the
// count on success, 0 on failure (the cursor stays for ob_cursor_close),
// untouched when a done cursor is only freed.
template <class Iter, class Post>
tbs_status_t ob__next_batch(vobinfo_t *vobh, const char *module, const char *fn,
                            const char *file, int line, ob_cursor_t **cursor, int *n, Iter iter,
                            Post post) {
    ob__entry_trace(module, fn);
    if (!cursor || !n) return ob__null_argument(fn, file, line);
    int finished = 0;
    if (tbs_status_t st = ob__cursor_begin(vobh, cursor, &finished)) {
        *n = 0;
        return ob__failure(vobh, nullptr, module, fn, file, line, 0, st);
    }
    if (finished) return 0;
    *n = 0;
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return ob__failure(vobh, &tx.dbh, module, fn, file, line, 0, st);
    int32_t got = 0;
    db_status_t r = iter(tx.dbh, &(*cursor)->db_cursor, &got);
    if (r != 0) return ob__failure(vobh, &tx.dbh, module, fn, file, line, r, 0);
    if (got < 0) got = 0;
    ob__cursor_after_batch(vobh, cursor, got);
    if (tbs_status_t st = post(tx.dbh, got)) return ob__failure(vobh, &tx.dbh, module, fn, file, line, 0, st);
    if (tbs_status_t st = tx.end()) return ob__failure(vobh, &tx.dbh, module, fn, file, line, 0, st);
    *n = got;
    return 0;
}
template <class Iter>
tbs_status_t ob__next_batch(vobinfo_t *vobh, const char *module, const char *fn,
                            const char *file, int line, ob_cursor_t **cursor, int *n, Iter iter) {
    return ob__next_batch(vobh, module, fn, file, line, cursor, n, iter,
                          [](db_handle_t *, int32_t) -> tbs_status_t { return 0; });
}

// A next accessor whose key object has the trace-gated kind check; a done
// cursor is only freed, without the check.
template <class Iter>
tbs_status_t ob__next_batch_checked(vobinfo_t *vobh, const char *module, const char *fn,
                                    const char *file, int line, tbs_dbid_t key,
                                    const vob_mtype_t *kinds, int nkinds, ob_cursor_t **cursor,
                                    int *n, Iter iter) {
    if (!(cursor && *cursor && (*cursor)->done)) {
        if (tbs_status_t st = ob__debug_kind_check(vobh, module, fn, key, kinds, nkinds, file, line)) {
            if (n) *n = 0;
            return ob__failure(vobh, nullptr, module, fn, file, line, 0, st);
        }
    }
    return ob__next_batch(vobh, module, fn, file, line, cursor, n, iter);
}

// Whether next(&cursor, &entry, &n), a next accessor asked for batches of
// 1, yields an entry: *exist 1 at the first, the cursor closed; the cursor
// is closed on failure too.
template <class Next>
tbs_status_t ob__any_entry(vobinfo_t *vobh, int *exist, Next next) {
    ob_cursor_t *cursor = nullptr;
    do {
        tbs_dbid_t entry = 0;
        int n = 0;
        if (tbs_status_t st = next(&cursor, &entry, &n)) {
            ob_cursor_close(vobh, &cursor);
            return st;
        }
        if (n > 0) {
            *exist = 1;
            return ob_cursor_close(vobh, &cursor);
        }
    } while (cursor);
    return 0;
}

// A get accessor of one result: the entry trace, a null out is 1072, *out
// cleared, then body(dbh, &value, &db_status) inside a read transaction;
// *out is set only on success.  A nonzero status of body, or a database
// status it left, leaves through the failure path at line.
template <class T, class Body>
tbs_status_t ob__get(vobinfo_t *vobh, const char *module, const char *fn, const char *file,
                     int line, T *out, Body body) {
    ob__entry_trace(module, fn);
    if (!out) return ob__null_argument(fn, file, line);
    *out = T{};
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return ob__failure(vobh, &tx.dbh, module, fn, file, line, 0, st);
    T value{};
    db_status_t r = 0;
    tbs_status_t st = body(tx.dbh, &value, &r);
    if (st || r) return ob__failure(vobh, &tx.dbh, module, fn, file, line, r, st);
    if ((st = tx.end())) return ob__failure(vobh, &tx.dbh, module, fn, file, line, 0, st);
    *out = value;
    return 0;
}

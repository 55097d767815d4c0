/*
 * Answers questions about an element type by reading its type record, flag, merge type and
 * attribute-type list. The two info getters share read_elem_mtype, which does one read transaction
 * for both. The attribute check walks the type's list in batches and prints an error naming both
 * types when it finds no match. Failures inside the transactions opened here leave through FAIL,
 * which passes on the transaction's handle.
 */
#include "lib/vob/model/eltype.h"

#include "include/tbs_status.h"
#include "lib/db/api/db2_obj.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/model/obj_ident.h"
#include "lib/vob/model/type.h"
#include "lib/vob/names/vob_hook.h"
#include "lib/vob/names/vob_msg_tables.h"

namespace {

constexpr const char *kMod = "vob/eltype";

// The "vob/eltype" text of a refused attribute type.
constexpr int kNotAllowed = 1;

// One-element arrays, since KIND_CHECK passes a fixed count of 1; a second kind added here would
// need that count changed too.
constexpr vob_mtype_t kEltypeKind[] = {13};
constexpr vob_mtype_t kAttypeKind[] = {15};

// Both macros expect a variable named vobh in scope. Being macros, they record the line of the
// failing check, not that of a helper. FAIL takes a database status in r or a tbs status in st,
// with 0 for the one that does not apply.
#define FAIL(dbh, fn, r, st) ob__failure(vobh, dbh, kMod, fn, __FILE__, __LINE__, r, st)
#define KIND_CHECK(fn, dbid, kinds) \
    ob__debug_kind_check(vobh, kMod, fn, dbid, kinds, 1, __FILE__, __LINE__)

// The element mtype of the type record (its second word).
tbs_status_t read_elem_mtype(vobinfo_t *vobh, const char *fn, tbs_dbid_t eltype,
                             vob_mtype_t *elem_mtype, int *flag) {
    ob__entry_trace(kMod, fn);
    // The outputs are cleared up front and set only after the transaction has ended, so a failure
    // after this check leaves them zero.
    if (!elem_mtype) return ob__null_argument(fn, __FILE__, __LINE__);
    *elem_mtype = 0;
    if (flag) *flag = 0;
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    if (tbs_status_t st = KIND_CHECK(fn, eltype, kEltypeKind)) return FAIL(&tx.dbh, fn, 0, st);
    char name[256];
    vob_occurs_t occurs = 0;
    vob_mtype_t m = 0;
    db_status_t r = vob_call("db_type_get_info", [&] {
        return db_type_get_info(tx.dbh, eltype, &occurs, &m, sizeof name, name);
    });
    if (r) return FAIL(&tx.dbh, fn, r, 0);
    int set = 0;
    // A null flag means the caller does not want it, which saves the extra read.
    if (flag) {
        if (tbs_status_t st = obj_get_flag(vobh, eltype, 0x10, &set)) return FAIL(&tx.dbh, fn, 0, st);
    }
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    *elem_mtype = m;
    if (flag) *flag = set;
    return 0;
}

}  // namespace

tbs_status_t eltype_get_info(vobinfo_t *vobh, tbs_dbid_t eltype, vob_mtype_t *elem_mtype,
                             int *flag) {
    // The helper treats a null flag as not wanted, so this entry point has to refuse it itself.
    if (!flag) return ob__null_argument("eltype_get_info", __FILE__, __LINE__);
    return read_elem_mtype(vobh, "eltype_get_info", eltype, elem_mtype, flag);
}

tbs_status_t eltype_get_elem_mtype(vobinfo_t *vobh, tbs_dbid_t eltype, vob_mtype_t *elem_mtype) {
    return read_elem_mtype(vobh, "eltype_get_elem_mtype", eltype, elem_mtype, nullptr);
}

tbs_status_t eltype_get_mergetype(vobinfo_t *vobh, tbs_dbid_t eltype, int *mergetype) {
    const char *fn = "eltype_get_mergetype";
    // The lambda ignores the handle and the database status because both of its calls work from
    // vobh and return a tbs status.
    return ob__get(vobh, kMod, fn, __FILE__, __LINE__, mergetype,
                   [&](db_handle_t *, int *m, db_status_t *) {
                       if (tbs_status_t st = KIND_CHECK(fn, eltype, kEltypeKind)) return st;
                       return obj_get_mergetype(vobh, eltype, m);
                   });
}

tbs_status_t eltype_check_attype(vobinfo_t *vobh, tbs_dbid_t eltype, tbs_dbid_t attype) {
    const char *fn = "eltype_check_attype";
    ob__entry_trace(kMod, fn);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    // The argument checks run only while tracing is on; otherwise a zero or wrong dbid goes
    // straight to the list walk.
    if (imsg_get_desired_verbosity() >= 1 && imsg_should_trace(kMod, 1)) {
        if (!eltype || !attype) {
            tbs_log_int_error("vob", _tbs_cmsg_tbs_msg_table_adr(), 38, __FILE__, __LINE__, nullptr, fn);
            return FAIL(&tx.dbh, fn, 0, TBS_ST_ERROR);
        }
        if (tbs_status_t st = KIND_CHECK(fn, eltype, kEltypeKind)) return FAIL(&tx.dbh, fn, 0, st);
        if (tbs_status_t st = KIND_CHECK(fn, attype, kAttypeKind)) return FAIL(&tx.dbh, fn, 0, st);
    }
    ob_cursor_t *cursor = nullptr;
    // The cursor is null before the first batch and again after the last, so falling out of the
    // loop leaves nothing to close. Leaving early, on an error or a match, needs the explicit
    // close.
    do {
        tbs_dbid_t batch[8];
        int n = 0;
        if (tbs_status_t st = type_next_attr_types(vobh, eltype, &cursor, 8, batch, &n)) {
            ob_cursor_close(vobh, &cursor);
            return FAIL(&tx.dbh, fn, 0, st);
        }
        for (int i = 0; i < n; ++i) {
            if (batch[i] != attype) continue;
            // The cursor is closed before the transaction ends, and success is reported only if
            // both steps work.
            if (tbs_status_t st = ob_cursor_close(vobh, &cursor)) return FAIL(&tx.dbh, fn, 0, st);
            if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
            return 0;
        }
    } while (cursor);
    // Reached only when the whole list held no match. The names are read while the transaction is
    // still open, attribute type first, in the order the message takes them.
    char an[256], en[256];
    if (tbs_status_t st = map_obj_get_name(vobh, attype, sizeof an, an)) return FAIL(&tx.dbh, fn, 0, st);
    if (tbs_status_t st = map_obj_get_name(vobh, eltype, sizeof en, en)) return FAIL(&tx.dbh, fn, 0, st);
    imsg_print(IMSG_TYPE_ERROR, _eltype_vob_msg_table_adr(), kNotAllowed, an, en);
    return FAIL(&tx.dbh, fn, 0, TBS_ST_ERROR);
}

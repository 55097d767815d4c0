/*
 * Answers questions about an element (branches, checkouts, labels, events, tasks) through database
 * calls wrapped in vob_call. The typical single-answer path clears the output, starts an
 * ob_read_tx, checks the element's kind, asks the database, ends the transaction and then fills
 * the output. Cursor accessors instead hand a fetch callback to ob__next_batch or
 * ob__next_batch_checked, and their position lives in the caller's cursor. Two statuses travel
 * side by side: db_status_t from the database, where 2 is taken as "not found", and tbs_status_t
 * from the layers above; FAIL takes both. Nothing is kept here between calls.
 */
#include "lib/vob/model/elem.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "include/tbs_status.h"
#include "include/tbs_uuid.h"
#include "lib/db/api/db1.h"
#include "lib/db/api/db2_event_batch.h"
#include "lib/db/api/db2_ver.h"
#include "lib/db/api/db3_label.h"
#include "lib/db/api/db4.h"
#include "lib/db/api/db6_task.h"
#include "lib/db/api/db_frame.h"
#include "lib/ks/fileutl.h"
#include "lib/ks/stg.h"
#include "lib/vob/access/acc_elem.h"
#include "lib/vob/model/branch.h"
#include "lib/vob/model/elem_info.h"
#include "lib/vob/model/lbtype.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/map_modes.h"
#include "lib/vob/handle/map_msgs.h"
#include "lib/vob/handle/map_props.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/handle/ob_vob.h"
#include "lib/vob/model/obj_hlinks.h"
#include "lib/vob/model/type.h"
#include "lib/vob/model/ver_ckout.h"
#include "lib/vob/names/vob_hook.h"
#include "lib/vob/names/vob_msg_tables.h"

namespace {

constexpr const char *kMod = "vob/elem";
// The element kinds accepted here. elem_get_main_branch tests the same two by hand and
// elem_get_ver_mtype maps them to version kinds, so a new kind has to be added in all three
// places, along with the count 2 that is passed beside this array.
constexpr vob_mtype_t kElemKinds[] = {5, 2};
constexpr vob_mtype_t kLbtypeKind[] = {20};
// Bounds the number of lookups per read transaction in the element-by-element path of
// elem_get_label_vers, and sizes the array that its batch call fills.
constexpr int kChunk = 100;

// Messages of the "vob/elem" table.
enum {
    // The values are indexes into the message table, so they must stay in step with it; the gaps
    // are entries not used here.
    M_MANY_CKOUTS = 0, M_NO_CKOUT = 1, M_HAS_SUB = 2, M_HAS_BRANCH = 3, M_MANY_LABELS = 6,
    M_REPLACED_VIEW = 10, M_LOST_FOUND = 26,
};

// Reads vobh from the calling scope, so it works only where a variable of that name exists. It is
// a macro so that __FILE__ and __LINE__ are those of the failing call. Pass the database status in
// r or the other status in st, with 0 for the one that does not apply; dbh is null when no
// transaction is open.
#define FAIL(dbh, fn, r, st) ob__failure(vobh, dbh, kMod, fn, __FILE__, __LINE__, r, st)

// line is passed in by the caller so that a failed check points at the accessor and not at this
// helper.
tbs_status_t check_elem(vobinfo_t *vobh, const char *fn, tbs_dbid_t elem, int line) {
    return ob__debug_kind_check(vobh, kMod, fn, elem, kElemKinds, 2, __FILE__, line);
}

void unexpected(int line) {
    tbs_log_int_error("vob", _tbs_cmsg_tbs_msg_table_adr(), MAP_B_UNEXPECTED, __FILE__, line, nullptr);
}

// The arguments after index are untyped varargs: their number, order and types must match the
// placeholders of that message, and the compiler will not check them.
void print(int index, ...) {
    va_list ap;
    va_start(ap, index);
    imsg_print_sharedv(IMSG_TYPE_ERROR, kMod, _elem_vob_msg_table_adr(), index, ap);
    va_end(ap);
}

// The name of obj, "?" when it cannot be read.
void name_or_q(vobinfo_t *vobh, tbs_dbid_t obj, size_t size, char *buf) {
    // Used while a message is being built, so a failed name read must not replace the error being
    // reported; it degrades to "?" instead.
    if (map_obj_get_name(vobh, obj, size, buf)) std::snprintf(buf, size, "?");
}

void pname_or_q(vobinfo_t *vobh, tbs_dbid_t branch, size_t size, char *buf) {
    if (branch_get_pname(vobh, branch, size, buf)) std::snprintf(buf, size, "?");
}

// The label type's name and message 6.
void many_labels(vobinfo_t *vobh, tbs_dbid_t lbtype) {
    char name[256];
    name_or_q(vobh, lbtype, sizeof name, name);
    print(M_MANY_LABELS, name);
}

// Runs each(info, master) over the element's checkouts (in view, 0: all),
// batches of 4, inside the caller's transaction; each returns nonzero to
// stop with that status.  The database iteration is closed on every exit.
template <class Each>
tbs_status_t each_ckout(vobinfo_t *vobh, db_handle_t *h, tbs_dbid_t elem, tbs_dbid_t view,
                        db_status_t *db_status, Each each) {
    // The database moves iter along and sets it to 0 when the listing is finished. A nonzero value
    // after the loop therefore means an early stop, and the iteration must still be closed.
    int32_t iter = 0;
    tbs_status_t st = 0;
    do {
        tbs_dbid_t ids[4];
        int32_t got = 0;
        db_status_t r = vob_call("db_next_ckouts", [&] { return db_next_ckouts(h, elem, view, &iter, 4, ids, &got); });
        // A database failure goes into *db_status while the return value stays 0, so callers must
        // test both. On success *db_status is not written, so the caller must set it to 0
        // beforehand.
        if (r) {
            *db_status = r;
            break;
        }
        // st stops both loops: with three ids fetched and each failing on the second, the third is
        // not read and no further batch is asked for.
        for (int32_t i = 0; i < got && !st; ++i) {
            vob_ckout_info_t info{};
            tbs_dbid_t master = 0;
            st = ver_ckout_get_info(vobh, ids[i], &info);
            // each can rely on a complete record and a known master, because it is skipped when
            // either read fails.
            if (!st) st = ver_ckout_get_master(vobh, &info, &master);
            if (!st) st = each(info, master);
        }
    } while (!st && iter);
    if (iter) db_cursor_close(h, &iter);
    return st;
}

// The label lookups (a test's double may answer).
using lookups_sig = db_status_t(db_handle_t *, tbs_dbid_t, const tbs_dbid_t *, int32_t, int32_t,
                                tbs_dbid_t *, int32_t *, int32_t *, int32_t *);
using lookup_sig = db_status_t(db_handle_t *, tbs_dbid_t, tbs_dbid_t, int32_t, tbs_dbid_t *, int32_t *);

// Asks for one version; a nonzero *more means further versions carry the label type in this scope,
// which the callers here treat as an error. Status 2 means no version carries it.
db_status_t label_lookup(db_handle_t *h, tbs_dbid_t lbtype, tbs_dbid_t scope, tbs_dbid_t *v, int32_t *more) {
    return vob_call_double<lookup_sig>(
        "db_label_lookup", [&] { return db_label_lookup(h, lbtype, scope, 1, v, more); }, h, lbtype, scope,
        int32_t(1), v, more);
}

// The feature level of a cursor accessor; its failure clears *n.
tbs_status_t level_of(vobinfo_t *vobh, const char *fn, int *n, int *level) {
    tbs_status_t st = map_get_feature_level(vobh, level);
    if (!st) return 0;
    // Cleared so that a caller who looks at the count after a failure does not read entries that
    // were never filled.
    if (n) *n = 0;
    return FAIL(nullptr, fn, 0, st);
}

}  // namespace

tbs_status_t elem_get_main_branch(vobinfo_t *vobh, tbs_dbid_t elem, tbs_dbid_t *branch) {
    const char *fn = "elem_get_main_branch";
    return ob__get(vobh, kMod, fn, __FILE__, __LINE__, branch,
                   [&](db_handle_t *h, tbs_dbid_t *out, db_status_t *r) -> tbs_status_t {
                       // The callback has two ways to report: a database status goes into *r with
                       // a return of 0, any other failure is returned directly.
                       vob_mtype_t m = 0;
                       if (tbs_status_t st = map_obj_get_mtype(vobh, elem, &m)) return st;
                       // This test is always made and names the offending kind, unlike the
                       // accessors that go through check_elem.
                       if (m != 5 && m != 2) return ob__kind_not_supported(kMod, fn, m, __FILE__, __LINE__);
                       *r = vob_call("db_elem_get_main_branch", [&] { return db_elem_get_main_branch(h, elem, out); });
                       return 0;
                   });
}

tbs_status_t elem_get_ckout_branch(vobinfo_t *vobh, tbs_dbid_t elem, const char *view_host,
                                   const char *view_pname, const tbs_uuid_t *view_uuid, int quiet,
                                   tbs_dbid_t *branch) {
    const char *fn = "elem_get_ckout_branch";
    ob__entry_trace(kMod, fn);
    if (!branch || !view_uuid) return ob__null_argument(fn, __FILE__, __LINE__);
    *branch = 0;
    // Null names become empty strings because strcmp and the messages below need real strings.
    const char *host = view_host ? view_host : "";
    const char *pname = view_pname ? view_pname : "";
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    if (tbs_status_t st = check_elem(vobh, fn, elem, __LINE__)) return FAIL(&tx.dbh, fn, 0, st);
    // Object 21 stands for this replica; a checkout counts as a match only when its master equals
    // this id.
    tbs_dbid_t here = 0;
    if (tbs_status_t st = map_get_wk_obj(vobh, 21, &here)) return FAIL(&tx.dbh, fn, 0, st);
    tbs_dbid_t found = 0;
    bool replaced = false;
    tbs_uuid_t replaced_uuid{};
    db_status_t r = 0;
    tbs_status_t st = each_ckout(vobh, tx.dbh, elem, 0, &r, [&](const vob_ckout_info_t &c, tbs_dbid_t master) -> tbs_status_t {
        if (master == here) {
            // The uuid alone decides a match. Host and path serve the messages, since they may be
            // the same for two different views.
            if (!tbs_uuid_eq(&c.uuid, view_uuid)) return 0;
            // Two matching checkouts of one element in one view leave no single answer, so the
            // call fails with a message even when quiet is set.
            if (found) {
                print(M_MANY_CKOUTS, host, pname);
                return TBS_ST_ERROR;
            }
            found = c.dbid;
        } else if (!found && !replaced && !quiet && std::strcmp(c.name, host) == 0 &&
                   std::strcmp(c.pname, pname) == 0) {
            replaced = true;
            replaced_uuid = c.uuid;
        }
        return 0;
    });
    // Both statuses are needed here: st carries a stop from the callback or a record read, r a
    // failed fetch inside each_ckout.
    if (st || r) return FAIL(&tx.dbh, fn, r, st);
    // Without quiet, finding nothing is an error with a message. With quiet, control falls through
    // to a normal end of the transaction and 1002.
    if (!found && !quiet) {
        if (replaced) {
            char u[TBS_UUID_STR_SIZE];
            print(M_REPLACED_VIEW, host, pname, tbs_uuid_to_str(&replaced_uuid, u));
        } else {
            print(M_NO_CKOUT, host, pname);
        }
        return FAIL(&tx.dbh, fn, 0, TBS_ST_ERROR);
    }
    // The output is set only after the transaction has ended well, so a failing end leaves *branch
    // at 0.
    if ((st = tx.end())) return FAIL(&tx.dbh, fn, 0, st);
    if (!found) return TBS_ST_NOT_FOUND;
    *branch = found;
    return 0;
}

tbs_status_t elem_get_ckout(vobinfo_t *vobh, tbs_dbid_t elem, const tbs_uuid_t *view_uuid,
                            vob_ckout_info_t *ckout) {
    using sig = tbs_status_t(vobinfo_t *, tbs_dbid_t, const tbs_uuid_t *, vob_ckout_info_t *);
    const char *fn = "elem_get_ckout";
    return vob_call_double<sig>(fn, [&]() -> tbs_status_t {
        ob__entry_trace(kMod, fn);
        if (!ckout || !view_uuid) return ob__null_argument(fn, __FILE__, __LINE__);
        ob_read_tx tx(vobh);
        if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
        if (tbs_status_t st = check_elem(vobh, fn, elem, __LINE__)) return FAIL(&tx.dbh, fn, 0, st);
        tbs_dbid_t view = 0;
        db_status_t r = vob_call("db_view_find", [&] { return db_view_find(tx.dbh, view_uuid, &view); });
        // An unknown view is an ordinary answer, not a failure: the transaction is ended normally
        // and the caller gets 1002, with *ckout untouched.
        if (r == 2) {
            if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
            return TBS_ST_NOT_FOUND;
        }
        if (r) return FAIL(&tx.dbh, fn, r, 0);
        tbs_dbid_t here = 0;
        if (tbs_status_t st = map_get_wk_obj(vobh, 21, &here)) return FAIL(&tx.dbh, fn, 0, st);
        // The record holds the match; without one, the last listed.
        bool found = false;
        // Passing view narrows the listing to that view's checkouts, so unlike
        // elem_get_ckout_branch no uuid has to be compared. r is 0 at this point, as each_ckout
        // requires.
        tbs_status_t st = each_ckout(vobh, tx.dbh, elem, view, &r, [&](const vob_ckout_info_t &c, tbs_dbid_t master) -> tbs_status_t {
            if (master != here) {
                // Once a match is stored, later checkouts mastered elsewhere must not overwrite
                // it. Without a match the caller gets 1002 but can still see a foreign checkout in
                // the record.
                if (!found) *ckout = c;
                return 0;
            }
            // A second checkout mastered here in the same view is treated as an internal
            // inconsistency, logged rather than explained to the user.
            if (found) {
                unexpected(__LINE__);
                return TBS_ST_ERROR;
            }
            *ckout = c;
            found = true;
            return 0;
        });
        if (st || r) return FAIL(&tx.dbh, fn, r, st);
        if ((st = tx.end())) return FAIL(&tx.dbh, fn, 0, st);
        return found ? 0 : TBS_ST_NOT_FOUND;
    }, vobh, elem, view_uuid, ckout);
}

tbs_status_t elem_get_label_ver(vobinfo_t *vobh, tbs_dbid_t elem, tbs_dbid_t lbtype,
                                tbs_dbid_t *version) {
    const char *fn = "elem_get_label_ver";
    ob__entry_trace(kMod, fn);
    if (!version) return ob__null_argument(fn, __FILE__, __LINE__);
    *version = 0;
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    if (tbs_status_t st = check_elem(vobh, fn, elem, __LINE__)) return FAIL(&tx.dbh, fn, 0, st);
    if (tbs_status_t st = ob__debug_kind_check(vobh, kMod, fn, lbtype, kLbtypeKind, 1, __FILE__, __LINE__))
        return FAIL(&tx.dbh, fn, 0, st);
    tbs_dbid_t v = 0;
    int32_t more = 0;
    db_status_t r = label_lookup(tx.dbh, lbtype, elem, &v, &more);
    if (r == 2) {
        if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
        return TBS_ST_NOT_FOUND;
    }
    if (r) return FAIL(&tx.dbh, fn, r, 0);
    // With several labelled versions the one in v would be an arbitrary pick, so the call fails
    // and *version stays 0.
    if (more) {
        many_labels(vobh, lbtype);
        return FAIL(&tx.dbh, fn, 0, TBS_ST_ERROR);
    }
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    *version = v;
    return 0;
}

tbs_status_t elem_get_label_vers(vobinfo_t *vobh, int count, const tbs_dbid_t *elems,
                                 tbs_dbid_t lbtype, tbs_dbid_t *versions) {
    const char *fn = "elem_get_label_vers";
    ob__entry_trace(kMod, fn);
    // A count of 0 is accepted with null arrays and returns 0 without any lookup.
    if (count < 0 || (count && (!elems || !versions))) return ob__null_argument(fn, __FILE__, __LINE__);
    // Elements without the label are not reported one by one, so 0 has to be in place beforehand
    // as their answer.
    std::fill(versions, versions + count, 0);
    if (tbs_status_t st = ob__debug_kind_check(vobh, kMod, fn, lbtype, kLbtypeKind, 1, __FILE__, __LINE__))
        return FAIL(nullptr, fn, 0, st);
    // All elements are checked before the first lookup, so a wrong kind anywhere in the list fails
    // the call while versions still holds only zeros.
    for (int i = 0; i < count; ++i)
        if (tbs_status_t st = check_elem(vobh, fn, elems[i], __LINE__)) return FAIL(nullptr, fn, 0, st);
    bool per_element = false;
    // Each pass starts a new read transaction and handles the next part of the list. If calls
    // serve 100 at a time, 250 elements take i through 0, 100 and 200, and the last pass with done
    // 50 ends the loop. The parts are read in separate transactions, so the whole is not one
    // consistent snapshot.
    for (int i = 0; i < count && !per_element;) {
        ob_read_tx tx(vobh);
        if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
        int32_t more[kChunk] = {};
        int32_t any = 0, done = 0;
        db_status_t r = vob_call_double<lookups_sig>(
            "db_label_lookups",
            [&] { return db_label_lookups(tx.dbh, lbtype, elems + i, count - i, 1, versions + i, &any, more, &done); },
            tx.dbh, lbtype, elems + i, count - i, 1, versions + i, &any, more, &done);
        // Status 12 says the batch form is not available. The transaction is ended normally, since
        // this is a change of method and not a failure.
        if (r == 12) {
            if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
            per_element = true;
            break;
        }
        if (r) return FAIL(&tx.dbh, fn, r, 0);
        if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
        // One element with several labelled versions fails the whole call. Entries filled by this
        // and earlier passes stay in versions, so callers must not use the array after an error.
        if (any) {
            many_labels(vobh, lbtype);
            // The handle is null because this pass's transaction has already ended; the
            // per-element path below reports the same case from inside its transaction.
            return FAIL(nullptr, fn, 0, TBS_ST_ERROR);
        }
        if (done <= 0 || done > count - i) {  // no progress: never loop
            unexpected(__LINE__);
            return FAIL(nullptr, fn, 0, TBS_ST_ERROR);
        }
        i += done;
    }
    if (!per_element) return 0;
    // The fallback starts again at element 0, so results of earlier batch passes are wiped.
    // Otherwise an element whose lookup now answers 2 would keep an old version.
    std::fill(versions, versions + count, 0);
    // Splits the work so that no transaction covers more than 100 lookups: 250 elements give the
    // ranges 0 to 99, 100 to 199 and 200 to 249.
    for (int i = 0; i < count; i += kChunk) {
        ob_read_tx tx(vobh);
        if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
        for (int j = i; j < std::min(count, i + kChunk); ++j) {
            int32_t more = 0;
            tbs_dbid_t v = 0;
            db_status_t r = label_lookup(tx.dbh, lbtype, elems[j], &v, &more);
            // No label on this element; its entry keeps the 0 from the fill and the loop goes on.
            if (r == 2) continue;
            if (r) return FAIL(&tx.dbh, fn, r, 0);
            if (more) {
                many_labels(vobh, lbtype);
                return FAIL(&tx.dbh, fn, 0, TBS_ST_ERROR);
            }
            versions[j] = v;
        }
        if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    }
    return 0;
}

tbs_status_t elem_get_pool(vobinfo_t *vobh, tbs_dbid_t elem, int kind, tbs_dbid_t *pool) {
    using sig = db_status_t(db_handle_t *, tbs_dbid_t, int32_t, tbs_dbid_t *, int32_t *);
    const char *fn = "elem_get_pool";
    return ob__get(vobh, kMod, fn, __FILE__, __LINE__, pool,
                   [&](db_handle_t *h, tbs_dbid_t *out, db_status_t *r) -> tbs_status_t {
                       tbs_dbid_t info[4] = {};
                       int32_t n = 0;
                       *r = vob_call_double<sig>("db_elem_get_info",
                                                 [&] { return db_elem_get_info(h, elem, 4, info, &n); },
                                                 h, elem, 4, info, &n);
                       if (*r) return 0;
                       // The info array holds four words, so a larger count breaks the agreement
                       // with the database and is logged instead of being used as an index bound.
                       if (n >= 5) {
                           unexpected(__LINE__);
                           return TBS_ST_ERROR;
                       }
                       *out = kind >= 0 && kind < n ? info[kind] : 0;
                       return 0;
                   });
}

tbs_status_t elem_get_ver_mtype(vobinfo_t *vobh, tbs_dbid_t elem, vob_mtype_t *mtype) {
    const char *fn = "elem_get_ver_mtype";
    ob__entry_trace(kMod, fn);
    if (!mtype) return ob__null_argument(fn, __FILE__, __LINE__);
    *mtype = 0;
    vob_mtype_t m = 0;
    if (tbs_status_t st = map_obj_get_mtype(vobh, elem, &m)) return st;
    switch (m) {
    // Maps the element's kind to the kind of its versions: 2 gives 3 and 5 gives 8. Kind 4 gets
    // its own printed message, anything else is logged as unexpected; *mtype stays 0 in both
    // cases.
    case 2: *mtype = 3; return 0;
    case 5: *mtype = 8; return 0;
    case 4:
        imsg_print_shared(IMSG_TYPE_ERROR, "vob", _tbs_cmsg_tbs_msg_table_adr(), 37);
        return TBS_ST_ERROR;
    default:
        unexpected(__LINE__);
        return TBS_ST_ERROR;
    }
}

tbs_status_t elem_next_ckouts(vobinfo_t *vobh, tbs_dbid_t elem, ob_cursor_t **cursor, int max,
                              vob_ckout_info_t *ckouts, int *n) {
    using sig = tbs_status_t(vobinfo_t *, tbs_dbid_t, ob_cursor_t **, int, vob_ckout_info_t *, int *);
    const char *fn = "elem_next_ckouts";
    if (n) *n = 0;
    return vob_call_double<sig>(fn, [&]() -> tbs_status_t {
        // The caller's max is forced into 0 to 1024: 5000 becomes 1024 and -3 becomes 0. ckouts
        // needs room for that many records. The id buffer has at least one slot so that data() is
        // a valid pointer even for 0.
        const int m = std::clamp(max, 0, 1024);
        std::vector<tbs_dbid_t> ids(static_cast<size_t>(std::max(m, 1)));
        // A cursor already marked done skips the kind check, so a last call on a finished listing
        // cannot fail because of the element.
        if (!(cursor && *cursor && (*cursor)->done))
            if (tbs_status_t st = check_elem(vobh, fn, elem, __LINE__)) return FAIL(nullptr, fn, 0, st);
        // Works in two steps that share ids: the first callback fetches raw ids, the second turns
        // each into a full record at the same index. ids must outlive both, which is why it sits
        // outside them.
        return ob__next_batch(
            vobh, kMod, fn, __FILE__, __LINE__, cursor, n,
            [&](db_handle_t *h, int32_t *c, int32_t *got) {
                return vob_call("db_next_ckouts", [&] { return db_next_ckouts(h, elem, 0, c, m, ids.data(), got); });
            },
            [&](db_handle_t *, int32_t got) -> tbs_status_t {
                for (int32_t i = 0; i < got; ++i)
                    if (tbs_status_t st = ver_ckout_get_info(vobh, ids[size_t(i)], &ckouts[i])) return st;
                return 0;
            });
    }, vobh, elem, cursor, max, ckouts, n);
}

tbs_status_t elem_next_long_events(vobinfo_t *vobh, tbs_dbid_t elem, ob_cursor_t **cursor,
                                   int max, vob_event_long_info_t *events, int *n) {
    const char *fn = "elem_next_long_events";
    int level = 0;
    if (tbs_status_t st = level_of(vobh, fn, n, &level)) return st;
    return ob__next_batch_checked(
        vobh, kMod, fn, __FILE__, __LINE__, elem, kElemKinds, 2, cursor, n,
        [&](db_handle_t *h, int32_t *c, int32_t *got) -> db_status_t {
            // Both forms move the same cursor value. The legacy form needs a buffer of its own
            // because its records have another layout, and it is converted before the callback
            // returns, while the buffer still exists.
            if (level >= 7)
                return vob_call("db_elem_next_events", [&] { return db_elem_next_events(h, elem, c, max, events, got); });
            std::vector<vob_event_legacy_long_info_t> legacy(static_cast<size_t>(std::max(max, 1)));
            db_status_t r = vob_call("db_elem_next_events_legacy", [&] {
                return db_elem_next_events_legacy(h, elem, c, max, legacy.data(), got);
            });
            // The count is capped at max, so the conversion stays within both the legacy buffer
            // and the caller's array.
            if (!r && *got > 0) ob__convert_legacy_events(legacy.data(), std::min(*got, max), events);
            return r;
        });
}

tbs_status_t elem_next_label_vers(vobinfo_t *vobh, tbs_dbid_t elem, ob_cursor_t **cursor,
                                  int max, tbs_dbid_t *versions, tbs_dbid_t *lbtypes, int *n) {
    // versions and lbtypes are filled in parallel: entry i of one belongs to entry i of the other.
    return ob__next_batch_checked(
        vobh, kMod, "elem_next_label_vers", __FILE__, __LINE__, elem, kElemKinds, 2, cursor, n,
        [&](db_handle_t *h, int32_t *c, int32_t *got) {
            return vob_call("db_elem_next_labelled_vers", [&] {
                return db_elem_next_labelled_vers(h, elem, c, max, versions, lbtypes, got);
            });
        });
}

tbs_status_t elem_is_text_file(vobinfo_t *vobh, tbs_dbid_t elem, int *is_text) {
    using sig = tbs_status_t(vobinfo_t *, tbs_dbid_t, int *);
    const char *fn = "elem_is_text_file";
    if (!is_text) return ob__null_argument(fn, __FILE__, __LINE__);
    *is_text = 0;
    return vob_call_double<sig>(fn, [&]() -> tbs_status_t {
        ob__entry_trace(kMod, fn);
        ob_read_tx tx(vobh);
        if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
        tbs_dbid_t type = 0, text = 0;
        int has = 0;
        tbs_status_t st = map_obj_get_type(vobh, elem, &type);
        if (!st) st = map_get_wk_obj(vobh, 8, &text);
        // An exact type match needs no supertype search. If either id is 0 both branches are
        // skipped and the answer is 0 with success.
        if (!st && type && type == text) has = 1;
        else if (!st && type && text) st = type_has_supertype(vobh, type, text, &has);
        // The chain of !st tests keeps the first failure, so one exit below serves all steps, and
        // *is_text is set only after a good end.
        if (!st) st = tx.end();
        if (st) return FAIL(&tx.dbh, fn, 0, st);
        *is_text = has ? 1 : 0;
        return 0;
    }, vobh, elem, is_text);
}

tbs_status_t elem_ok_to_create_branch(vobinfo_t *vobh, tbs_dbid_t elem, tbs_dbid_t version,
                                      tbs_dbid_t brtype, int access_check, int quiet,
                                      int perm_arg, tbs_dbid_t *existing) {
    const char *fn = "elem_ok_to_create_branch";
    ob__entry_trace(kMod, fn);
    if (existing) *existing = 0;
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    // The check against object 17 applies only when a version is given; without one, creation
    // under that element is not refused here.
    if (version) {
        tbs_dbid_t lost = 0;
        if (tbs_status_t st = map_get_wk_obj(vobh, 17, &lost)) return FAIL(&tx.dbh, fn, 0, st);
        if (lost && elem == lost) {
            print(M_LOST_FOUND);
            return FAIL(&tx.dbh, fn, 0, TBS_ST_ERROR);
        }
    }
    if (access_check)
        if (tbs_status_t st = acc_check_mkbranch(vobh, elem, brtype, perm_arg)) return FAIL(&tx.dbh, fn, 0, st);
    vob_occurs_t occurs = 0;
    if (tbs_status_t st = type_get_occurs(vobh, brtype, &occurs)) return FAIL(&tx.dbh, fn, 0, st);
    char tname[256];
    // Refuses with in the way: quiet 1002 after a normal end, else the
    // message (made by say) and 1001.
    auto refuse = [&](tbs_dbid_t in_way, auto say) -> tbs_status_t {
        // Set in both modes, so a caller that gets 1001 can also learn which branch is in the way.
        if (existing) *existing = in_way;
        if (quiet) {
            if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
            return TBS_ST_NOT_FOUND;
        }
        // Must run before say(), because both messages read the type name from tname, which is not
        // filled earlier.
        name_or_q(vobh, brtype, sizeof tname, tname);
        say();
        return FAIL(&tx.dbh, fn, 0, TBS_ST_ERROR);
    };
    // An occurs value of 1 allows one branch of the type in the whole element, so the search
    // covers the element and not just the given version's branch.
    if (occurs == 1) {
        // One existing branch is enough to refuse, so a single entry is fetched. The iteration may
        // have more to give and is closed right away, before r is tested, so that the failure exit
        // does not leave it open.
        int32_t iter = 0, got = 0;
        tbs_dbid_t first = 0;
        db_status_t r = vob_call("db_branch_next_named_branches", [&] {
            return db_branch_next_named_branches(tx.dbh, elem, brtype, &iter, 1, &first, &got);
        });
        if (iter) db_cursor_close(tx.dbh, &iter);
        if (r) return FAIL(&tx.dbh, fn, r, 0);
        if (got > 0 && first)
            return refuse(first, [&] {
                char pname[1024];
                pname_or_q(vobh, first, sizeof pname, pname);
                print(M_HAS_BRANCH, tname, pname);
            });
    }
    // Applies whatever the occurs value is: a sub-branch of this type already on the version's
    // branch blocks a second one. Status 2 is the good case here and passes on.
    if (version) {
        tbs_dbid_t branch = 0, sub = 0;
        if (tbs_status_t st = map_ver_get_branch(vobh, version, &branch)) return FAIL(&tx.dbh, fn, 0, st);
        db_status_t r = vob_call("db_branch_lookup_sub_branch", [&] {
            return db_branch_lookup_sub_branch(tx.dbh, branch, brtype, &sub);
        });
        if (r && r != 2) return FAIL(&tx.dbh, fn, r, 0);
        if (r == 0 && sub)
            return refuse(sub, [&] {
                char pname[1024];
                pname_or_q(vobh, branch, sizeof pname, pname);
                // The arguments differ from the message above: here the parent branch comes first
                // and then the type, whereas M_HAS_BRANCH takes the type and then the existing
                // branch.
                print(M_HAS_SUB, pname, tname);
            });
    }
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    return 0;
}

tbs_status_t elem_chk_pending_branch(vobinfo_t *vobh, tbs_dbid_t, tbs_dbid_t version,
                                     tbs_dbid_t brtype, const tbs_oid_t *oid, int *pending) {
    const char *fn = "elem_chk_pending_branch";
    ob__entry_trace(kMod, fn);
    if (!pending || !oid) return ob__null_argument(fn, __FILE__, __LINE__);
    *pending = 0;
    // A version of 0 is reported like a null argument, but the result is fixed at 1001.
    if (!version) {
        ob__null_argument(fn, __FILE__, __LINE__);
        return TBS_ST_ERROR;
    }
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    tbs_dbid_t branch = 0, sub = 0;
    if (tbs_status_t st = map_ver_get_branch(vobh, version, &branch)) return FAIL(&tx.dbh, fn, 0, st);
    db_status_t r = vob_call("db_branch_lookup_sub_branch", [&] {
        return db_branch_lookup_sub_branch(tx.dbh, branch, brtype, &sub);
    });
    if (r && r != 2) return FAIL(&tx.dbh, fn, r, 0);
    int flag = 0;
    // No sub-branch (status 2) skips this block, and the answer is 0 with success.
    if (r == 0 && sub) {
        tbs_dbid_t pred = 0;
        tbs_oid_t sub_oid{};
        r = vob_call("db_branch_get_pred_ver", [&] { return db_branch_get_pred_ver(tx.dbh, sub, &pred); });
        if (r) return FAIL(&tx.dbh, fn, r, 0);
        if (tbs_status_t st = map_obj_get_oid(vobh, sub, &sub_oid)) return FAIL(&tx.dbh, fn, 0, st);
        // Both conditions are needed: a sub-branch with the right oid that sprouts from another
        // version of the same branch is not the pending one.
        flag = tbs_oid_eq(&sub_oid, oid) && pred == version;
    }
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    *pending = flag;
    return 0;
}

tbs_status_t elem_get_crde(vobinfo_t *vobh, tbs_dbid_t elem, tbs_dbid_t *crde) {
    const char *fn = "elem_get_crde";
    return ob__get(vobh, kMod, fn, __FILE__, __LINE__, crde,
                   [&](db_handle_t *h, tbs_dbid_t *out, db_status_t *r) -> tbs_status_t {
                       if (tbs_status_t st = check_elem(vobh, fn, elem, __LINE__)) return st;
                       tbs_dbid_t ref = 0, second = 0;
                       *r = vob_call("db_elem_get_crde", [&] { return db_elem_get_crde(h, elem, &ref, &second); });
                       if (*r) return 0;
                       // The two ids have to agree before either is used. With 7 and 7 the answer
                       // is 7; with 0 and 0 the fallback below runs; with 7 and 9 the callback
                       // succeeds without setting *out.
                       if (ref != second) return 0;
                       if (ref) {
                           *out = ref;
                           return 0;
                       }
                       // Fallback for an element with no id of its own: object 2 is the answer if
                       // it carries a hyperlink of the type held in object 66. If either object is
                       // 0, the link test is skipped and the answer is 0.
                       tbs_dbid_t wk2 = 0, hltype = 0;
                       int has = 0;
                       if (tbs_status_t st = map_get_wk_obj(vobh, 2, &wk2)) return st;
                       if (tbs_status_t st = map_get_wk_obj(vobh, 66, &hltype)) return st;
                       if (wk2 && hltype)
                           if (tbs_status_t st = obj_has_hlink(vobh, wk2, hltype, 0, &has)) return st;
                       *out = has ? wk2 : 0;
                       return 0;
                   });
}

tbs_status_t elem_has_large_versions(vobinfo_t *vobh, tbs_dbid_t elem, int *large) {
    const char *fn = "elem_has_large_versions";
    ob__entry_trace(kMod, fn);
    if (!large) return ob__null_argument(fn, __FILE__, __LINE__);
    *large = 0;
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    if (tbs_status_t st = check_elem(vobh, fn, elem, __LINE__)) return FAIL(&tx.dbh, fn, 0, st);
    tbs_dbid_t main = 0;
    if (tbs_status_t st = elem_get_main_branch(vobh, elem, &main)) return FAIL(&tx.dbh, fn, 0, st);
    // Owned by this function once filled, so each exit after the fetch frees it. It stays null
    // when the element has no main branch; the loop then does not run and the answer is 0.
    elem_info_t *info = nullptr;
    if (main)
        if (tbs_status_t st = elem_get_elem_info(vobh, elem, 15, &main, 1, nullptr, 0, 1, &info))
            return FAIL(&tx.dbh, fn, 0, st);
    if (tbs_status_t st = tx.end()) {
        elem_info_free(&info);
        return FAIL(&tx.dbh, fn, 0, st);
    }
    int flag = 0;
    // Runs after the transaction has ended, which is why failures inside pass a null handle. The
    // first large version ends the loop, since one is enough for the answer.
    for (int i = 0; info && i < info->n_vers && !flag; ++i) {
        tbs_fstat_db_t fs{};
        if (tbs_status_t st = map_obj_get_fstat_db(vobh, info->vers[i]->dbid, &fs)) {
            elem_info_free(&info);
            return FAIL(nullptr, fn, 0, st);
        }
        // The size is handed over as its low and high 32-bit halves: 4294967301 bytes become 5 and
        // 1.
        flag = fileutl_chk_large_file_overflow(static_cast<uint32_t>(fs.size),
                                               static_cast<uint32_t>(fs.size >> 32), nullptr);
    }
    elem_info_free(&info);
    *large = flag ? 1 : 0;
    return 0;
}

tbs_status_t elem_check_modmaster(vobinfo_t *vobh, tbs_dbid_t elem, int *forbidden) {
    const char *fn = "elem_check_modmaster";
    ob__entry_trace(kMod, fn);
    if (!forbidden) return ob__null_argument(fn, __FILE__, __LINE__);
    *forbidden = 0;
    int replicated = 0, enabled = 0;
    if (tbs_status_t st = map_is_replicated(vobh, &replicated)) return st;
    // Without replication, or with modification by master switched off, the labels are not read at
    // all and the answer is 0.
    if (!replicated) return 0;
    if (tbs_status_t st = ob_is_mod_master_enabled(vobh, &enabled)) return st;
    if (!enabled) return 0;
    ob_cursor_t *cursor = nullptr;
    do {
        tbs_dbid_t vers[50], types[50];
        int n = 0;
        // Only the types matter for the test; vers is there because the accessor fills both
        // arrays.
        if (tbs_status_t st = elem_next_label_vers(vobh, elem, &cursor, 50, vers, types, &n)) {
            ob_cursor_close(vobh, &cursor);
            return st;
        }
        // One forbidding label type settles the answer, so this loop and the outer one both stop
        // at the first nonzero result.
        for (int i = 0; i < n && !*forbidden; ++i)
            if (tbs_status_t st = lbtype_check_modmaster(vobh, types[i], forbidden)) {
                ob_cursor_close(vobh, &cursor);
                return st;
            }
    } while (cursor && !*forbidden);
    // Reached with an open cursor when a forbidding type ended the loop early, so the close is
    // needed here too; its status becomes the result.
    return ob_cursor_close(vobh, &cursor);
}

tbs_status_t elem_get_vers_with_tasks(vobinfo_t *vobh, tbs_dbid_t elem, ob_cursor_t **cursor,
                                      int max, tbs_dbid_t *versions, int *n) {
    const char *fn = "elem_get_vers_with_tasks";
    // Rejects an element of 0 up front. *n is not cleared on this exit, so callers must test the
    // status before reading it.
    if (!vobh || !elem || !versions) return ob__null_argument(fn, __FILE__, __LINE__);
    int level = 0;
    if (tbs_status_t st = level_of(vobh, fn, n, &level)) return st;
    return ob__next_batch_checked(
        vobh, kMod, fn, __FILE__, __LINE__, elem, kElemKinds, 2, cursor, n,
        [&](db_handle_t *h, int32_t *c, int32_t *got) -> db_status_t {
            // Older databases are not asked at all. Zeroing both the position and the count
            // reports a finished, empty listing with success, so a calling loop ends normally.
            if (level < 7) {
                *c = 0;
                *got = 0;
                return 0;
            }
            return vob_call("db_task_find_vers_by_elem", [&] {
                return db_task_find_vers_by_elem(h, elem, c, max, versions, got);
            });
        });
}

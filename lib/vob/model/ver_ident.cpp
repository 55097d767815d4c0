/*
 * Answers questions about what a version is: its element, branch, predecessor, number, branch type
 * and printable name, singly or for lists. Single readers run in one read transaction and check
 * the version's kind first. List readers share list_batches, which sends slices of the caller's
 * arrays to the database; on status 12 some go on to list_fallback and the others report an error.
 * The printable name is built from the branch path and from ver_get_ver_num, whose
 * TBS_ST_NOT_FOUND means checked out and is not a failure. The message table for "vob/ver" is
 * defined here too.
 */
#include "lib/vob/model/ver_ident.h"

#include <algorithm>
#include <cstdio>

#include "include/tbs_status.h"
#include "lib/db/api/db2_ver.h"
#include "lib/ks/strutl.h"
#include "lib/vob/model/branch.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/map_msgs.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/model/obj_hlinks.h"
#include "lib/vob/model/obj_perm.h"
#include "lib/vob/names/vob_hook.h"
#include "lib/vob/handle/map_hooks.h"

namespace {

constexpr const char *kMod = "vob/ver";

// The first member is the message's own number and the trailing comment its position in the array.
// The two drift apart where numbers are skipped: message 11 is at position 7.
constexpr imsg_msg_def kDefs[] = {
    {1, "Version label of type \"%s\" already on element.\n"},  // 0
    {2, "Version label of type \"%s\" already on branch.\n"},  // 1
    {3, "Can't record merge arrow between versions from different elements.\n"},  // 2
    {4, "Can't delete merge arrow -- no arrow recorded between the given versions.\n"},  // 3
    {5, "Merge arrow already exists from \"%s\" to \"%s\".\n"},  // 4
    {6, "Can't delete \"%s\" label on version \"%s\": label not found.\n"},  // 5
    {7, "Unrecognized container status returned by version manager: %d.\n"},  // 6
    {11, "Moved label \"%s\" from version \"%s\"."},  // 7
    {12, "Moved label \"%s\" to version \"%s\"."},  // 8
    {16, "Trouble applying label to \"%s\".\n"},  // 9
    {17, "Version has no data.\n"},  // 10
    {18, "Found more than one common ancestor version:\n"},  // 11
    {19, "No common ancestor version found.\n"},  // 12
    {20, "Selected ancestor version \"%s\".\n"},  // 13
    {21, "(%s) Unable to create temporary file: %s.\n"},  // 14
    {22, "Trouble applying label to dbid \"0x%x\".\n"},  // 15
    {24, "Cannot modify an lbtype that is a version map.\n"},  // 16
    {25, "Modifying an lbtype that is a version map should be done only for repair purposes under the supervision of Customer Support.\n"},  // 17
    {29, "Trouble removing label from \"%s\".\n"},  // 18
    {30, "Trouble removing label from dbid \"0x%x\".\n"},  // 19
    {31, "VOB schema, feature level, and element's type manager must support large file versions.\n"},  // 20
    {33, "Can't apply modmaster label type to checked out version.\n"},  // 21
};
IMSG_DEFINE_TABLE(kVerTable, "vob_lib", "vob/ver", 28, kDefs);
// Adding or removing an entry stops the build here until the count is changed as well.
static_assert(sizeof kDefs / sizeof kDefs[0] == 22);

constexpr vob_mtype_t kVersionKinds[] = {3, 6, 8};
// The number that a checked-out version carries. ver_get_ver_num confirms it with the database
// before it reports the version as checked out.
constexpr vob_ver_num_t kCheckedOut = 0xFFFFFFFFu;

#define FAIL(dbh, fn, r, st) ob__failure(vobh, dbh, kMod, fn, __FILE__, __LINE__, r, st)

// Takes the line from its caller, so that a failed check points at the reader that made it.
tbs_status_t check_version(vobinfo_t *vobh, const char *fn, tbs_dbid_t v, int line) {
    return ob__debug_kind_check(vobh, kMod, fn, v, kVersionKinds, 3, __FILE__, line);
}

// A list reader: batches of at most cap versions, one read transaction
// each, the debug check on every entry of a batch, then call(from, size,
// &handled) for the database's answer.  *db_status: the call's status
// when it failed.
template <class Call>
tbs_status_t list_batches(vobinfo_t *vobh, const char *fn, int n, const tbs_dbid_t *versions,
                          int cap, Call call, db_status_t *db_status) {
    *db_status = 0;
    int done = 0;
    // An empty list never enters the loop, so it succeeds without opening a transaction.
    while (done < n) {
        // The last batch is whatever remains: 230 versions with a cap of 100 go as 100, 100 and 30
        // when every batch is fully handled.
        int size = std::min(n - done, cap);
        ob_read_tx tx(vobh);
        if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
        for (int i = done; i < done + size; ++i)
            if (tbs_status_t st = check_version(vobh, fn, versions[i], __LINE__)) return FAIL(&tx.dbh, fn, 0, st);
        int32_t handled = 0;
        db_status_t r = call(tx.dbh, done, size, &handled);
        // Status 12 is left for the caller to judge: the function returns 0 and passes the 12
        // through *db_status. The whole list is given up at this point, even if earlier batches
        // were already answered.
        if (r == 12) {
            tx.end();
            *db_status = 12;
            return 0;
        }
        if (r) return FAIL(&tx.dbh, fn, r, 0);
        if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
        // done would not advance, so the loop would repeat the same batch for ever.
        if (handled <= 0) {
            // A database that answers nothing would never finish the list.
            tbs_log_int_error(kMod, _tbs_cmsg_tbs_msg_table_adr(), MAP_B_UNEXPECTED, __FILE__, __LINE__, nullptr);
            return TBS_ST_ERROR;
        }
        // The database may answer part of a batch, and the next one starts at the first unanswered
        // entry. If 40 of 100 were handled in a list of 230, the next batch covers entries 40 to
        // 139. The minimum keeps a larger answer from skipping entries.
        done += std::min<int>(handled, size);
    }
    return 0;
}

// The fallback of the list readers: entry by entry, 100 a transaction.
template <class Entry>
tbs_status_t list_fallback(vobinfo_t *vobh, const char *fn, int n, const tbs_dbid_t *versions,
                           Entry entry) {
    // Each round opens a new transaction, so a long list is not read under a single one. The first
    // failing entry ends the work, and results already stored for earlier entries stay in the
    // caller's arrays.
    for (int done = 0; done < n;) {
        int size = std::min(n - done, 100);
        ob_read_tx tx(vobh);
        if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
        for (int i = done; i < done + size; ++i) {
            if (tbs_status_t st = check_version(vobh, fn, versions[i], __LINE__)) return FAIL(&tx.dbh, fn, 0, st);
            if (tbs_status_t st = entry(tx.dbh, i)) return FAIL(&tx.dbh, fn, 0, st);
        }
        if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
        done += size;
    }
    return 0;
}

// A count of 0 is valid even with null arrays; a negative count is not. With entries to read, both
// arrays must be given.
bool bad_list(int n, const void *a, const void *b) { return n < 0 || (n > 0 && (!a || !b)); }

}  // namespace

// The table has internal linkage in this source, so other code reaches it through this function.
const imsg_msg_table_t *_ver_vob_msg_table_adr() { return &kVerTable; }

// Each step runs only if the ones before it succeeded, and every failure meets in one place that
// clears the output. *elem is therefore 0 even when the lookup worked but the transaction did not
// end properly.
tbs_status_t ver_get_elem(vobinfo_t *vobh, tbs_dbid_t version, tbs_dbid_t *elem) {
    const char *fn = "ver_get_elem";
    ob__entry_trace(kMod, fn);
    if (!elem) return ob__null_argument(fn, __FILE__, __LINE__);
    ob_read_tx tx(vobh);
    tbs_status_t st = tx.start();
    if (!st) st = check_version(vobh, fn, version, __LINE__);
    if (!st) st = map_ver_get_elem(vobh, version, elem);
    if (!st) st = tx.end();
    if (st) {
        *elem = 0;
        return FAIL(&tx.dbh, fn, 0, st);
    }
    return 0;
}

// Follows the same chain as ver_get_elem: the first error skips the remaining steps and the caller
// gets a branch of 0.
tbs_status_t ver_get_branch(vobinfo_t *vobh, tbs_dbid_t version, tbs_dbid_t *branch) {
    const char *fn = "ver_get_branch";
    ob__entry_trace(kMod, fn);
    if (!branch) return ob__null_argument(fn, __FILE__, __LINE__);
    ob_read_tx tx(vobh);
    tbs_status_t st = tx.start();
    if (!st) st = check_version(vobh, fn, version, __LINE__);
    if (!st) st = map_ver_get_branch(vobh, version, branch);
    if (!st) st = tx.end();
    if (st) {
        *branch = 0;
        return FAIL(&tx.dbh, fn, 0, st);
    }
    return 0;
}

// The result is held in a local and stored only after the transaction has ended; until then *pred
// is the 0 set at the start.
tbs_status_t ver_get_pred_ver(vobinfo_t *vobh, tbs_dbid_t version, tbs_dbid_t *pred) {
    const char *fn = "ver_get_pred_ver";
    ob__entry_trace(kMod, fn);
    if (!pred) return ob__null_argument(fn, __FILE__, __LINE__);
    *pred = 0;
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    if (tbs_status_t st = check_version(vobh, fn, version, __LINE__)) return FAIL(&tx.dbh, fn, 0, st);
    tbs_dbid_t p = 0;
    // The database call fills these two as well, but this function gives back only the
    // predecessor.
    int32_t co = 0, same = 0;
    db_status_t r = vob_call("db_ver_get_pred_ver", [&] { return db_ver_get_pred_ver(tx.dbh, version, &p, &co, &same); });
    if (r) return FAIL(&tx.dbh, fn, r, 0);
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    *pred = p;
    return 0;
}

// Has two answers that carry a number: 0 for an ordinary version and TBS_ST_NOT_FOUND for a
// checked-out one. *number is written in both cases and left alone on a real error, so callers
// must tell TBS_ST_NOT_FOUND from the other statuses.
tbs_status_t ver_get_ver_num(vobinfo_t *vobh, tbs_dbid_t version, vob_ver_num_t *number) {
    const char *fn = "ver_get_ver_num";
    ob__entry_trace(kMod, fn);
    if (!number) return ob__null_argument(fn, __FILE__, __LINE__);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    if (tbs_status_t st = check_version(vobh, fn, version, __LINE__)) return FAIL(&tx.dbh, fn, 0, st);
    vob_ver_num_t num = 0;
    db_status_t r = vob_call("db_ver_get_ver_num", [&] { return db_ver_get_ver_num(tx.dbh, version, &num); });
    if (r) return FAIL(&tx.dbh, fn, r, 0);
    tbs_status_t result = 0;
    // The special number alone does not settle it. If the database then finds no checkout (status
    // 2), the result stays 0 and the number is returned as it was read.
    if (num == kCheckedOut) {
        tbs_dbid_t co = 0;
        r = vob_call("db_ver_get_ckout", [&] { return db_ver_get_ckout(tx.dbh, version, &co); });
        if (r == 0) result = TBS_ST_NOT_FOUND;
        else if (r != 2) return FAIL(&tx.dbh, fn, r, 0);
    }
    // The result is kept aside so that the transaction is ended in the checked-out case too.
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    *number = num;
    return result;
}

// Tries the database's list call in batches of 100 and, if that ends with status 12, looks up
// every element singly.
tbs_status_t ver_get_elems(vobinfo_t *vobh, int n, const tbs_dbid_t *versions, tbs_dbid_t *elems) {
    const char *fn = "ver_get_elems";
    ob__entry_trace(kMod, fn);
    if (bad_list(n, versions, elems)) return ob__null_argument(fn, __FILE__, __LINE__);
    db_status_t r = 0;
    tbs_status_t st = list_batches(vobh, fn, n, versions, 100,
                                   [&](db_handle_t *h, int from, int size, int32_t *handled) {
                                       return vob_call("db_ver_get_elems", [&] {
                                           return db_ver_get_elems(h, versions + from, size, elems + from, handled);
                                       });
                                   }, &r);
    // Leaves on success and on real errors alike; only status 12 goes on. The fallback starts
    // again from entry 0 and overwrites what earlier batches had filled in.
    if (st || r != 12) return st;
    return list_fallback(vobh, fn, n, versions, [&](db_handle_t *, int i) {
        return map_ver_get_elem(vobh, versions[i], &elems[i]);
    });
}

tbs_status_t ver_get_details(vobinfo_t *vobh, int n, const tbs_dbid_t *versions,
                             tbs_dbid_t *elems, tbs_dbid_t *branches, vob_ver_num_t *numbers) {
    const char *fn = "ver_get_details";
    ob__entry_trace(kMod, fn);
    // Two calls cover the four arrays, each of which must be given when n is above 0.
    if (bad_list(n, versions, elems) || bad_list(n, branches, numbers)) return ob__null_argument(fn, __FILE__, __LINE__);
    db_status_t r = 0;
    tbs_status_t st = list_batches(vobh, fn, n, versions, 100,
                                   [&](db_handle_t *h, int from, int size, int32_t *handled) {
                                       return vob_call("db_ver_get_details", [&] {
                                           return db_ver_get_details(h, versions + from, size, elems + from,
                                                                     branches + from, numbers + from, handled);
                                       });
                                   }, &r);
    if (st || r != 12) return st;
    return list_fallback(vobh, fn, n, versions, [&](db_handle_t *h, int i) -> tbs_status_t {
        if (tbs_status_t s = map_ver_get_elem(vobh, versions[i], &elems[i])) return s;
        if (tbs_status_t s = map_ver_get_branch(vobh, versions[i], &branches[i])) return s;
        // This is the number as stored. Unlike ver_get_ver_num, it does not look for a checkout,
        // so a checked-out version does not end the list with TBS_ST_NOT_FOUND.
        db_status_t dr = vob_call("db_ver_get_ver_num", [&] { return db_ver_get_ver_num(h, versions[i], &numbers[i]); });
        // list_fallback expects a library status, so a database error is reported and converted
        // before it is returned.
        return dr ? map_db_report_error_trace(vobh, dr, kMod, __FILE__, __LINE__) : 0;
    });
}

// Has no entry-by-entry way, so status 12 from the batches is turned into a reported error.
// Batches are limited to 50 here.
tbs_status_t ver_get_branch_types(vobinfo_t *vobh, int n, const tbs_dbid_t *versions,
                                  tbs_dbid_t *brtypes) {
    const char *fn = "ver_get_branch_types";
    ob__entry_trace(kMod, fn);
    if (bad_list(n, versions, brtypes)) return ob__null_argument(fn, __FILE__, __LINE__);
    db_status_t r = 0;
    tbs_status_t st = list_batches(vobh, fn, n, versions, 50,
                                   [&](db_handle_t *h, int from, int size, int32_t *handled) {
                                       return vob_call("db_ver_get_branch_types", [&] {
                                           return db_ver_get_branch_types(h, versions + from, size, brtypes + from, handled);
                                       });
                                   }, &r);
    if (!st && r == 12) st = map_db_report_error_trace(vobh, r, kMod, __FILE__, __LINE__);
    return st;
}

tbs_status_t ver_get_elems_crdes(vobinfo_t *vobh, int n, const tbs_dbid_t *versions,
                                 tbs_dbid_t *elems, tbs_dbid_t *crdes) {
    const char *fn = "ver_get_elems_crdes";
    ob__entry_trace(kMod, fn);
    if (bad_list(n, versions, elems) || (n > 0 && !crdes)) return ob__null_argument(fn, __FILE__, __LINE__);
    db_status_t r = 0;
    tbs_status_t st = list_batches(vobh, fn, n, versions, 50,
                                   [&](db_handle_t *h, int from, int size, int32_t *handled) {
                                       // Holds the second dbid of each entry in the batch. Its
                                       // length must be at least the cap of 50 given to
                                       // list_batches, so the two numbers have to change together.
                                       tbs_dbid_t second[50] = {};
                                       db_status_t dr = vob_call("db_ver_get_elems_crdes", [&] {
                                           return db_ver_get_elems_crdes(h, versions + from, size, elems + from,
                                                                         crdes + from, second, handled);
                                       });
                                       // An entry keeps its value only when both dbids agree: 7
                                       // and 7 give 7, 7 and 9 give 0. The comparison is made only
                                       // after a successful call, and the bound on size keeps it
                                       // inside second.
                                       if (dr == 0)
                                           for (int i = 0; i < *handled && i < size; ++i)
                                               if (crdes[from + i] != second[i]) crdes[from + i] = 0;
                                       return dr;
                                   }, &r);
    if (!st && r == 12) st = map_db_report_error_trace(vobh, r, kMod, __FILE__, __LINE__);
    // The test for n == 0 must come before crdes[0] is read, because an empty list may come with a
    // null array.
    if (st || n == 0 || crdes[0] != 0) return st;
    tbs_dbid_t root = 0, hltype = 0;
    if ((st = map_get_wk_obj(vobh, 2, &root))) return st;
    if ((st = map_get_wk_obj(vobh, 66, &hltype))) return st;
    int has = 0;
    if ((st = obj_has_hlink(vobh, root, hltype, 0, &has))) return st;
    if (has)
        for (int i = 0; i < n; ++i) crdes[i] = root;
    return 0;
}

// Builds the branch path, a backslash and then the version number, or a name in place of the
// number when the version is checked out. Branch path \main with number 4 gives \main\4. The text
// is put together locally, and buf is not touched until all the reads have succeeded.
tbs_status_t ver_get_idstr(vobinfo_t *vobh, tbs_dbid_t version, size_t size, char *buf) {
    const char *fn = "ver_get_idstr";
    ob__entry_trace(kMod, fn);
    if (!buf && size) return ob__null_argument(fn, __FILE__, __LINE__);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    vob_mtype_t m = 0;
    // The kind is fetched, not just checked, because obj_is_readable needs it. The three values
    // tested next are those of kVersionKinds and must stay in step with it.
    if (tbs_status_t st = map_obj_get_mtype(vobh, version, &m)) return FAIL(&tx.dbh, fn, 0, st);
    if (m != 3 && m != 6 && m != 8) {
        ob__kind_not_supported("vob", fn, m, __FILE__, __LINE__);
        return FAIL(&tx.dbh, fn, 0, TBS_ST_ERROR);
    }
    int readable = 0;
    if (tbs_status_t st = obj_is_readable(vobh, version, m, &readable)) return FAIL(&tx.dbh, fn, 0, st);
    // An unreadable version gives TBS_ST_NOT_FOUND after a proper end of the transaction, with buf
    // unchanged. A checked-out version does not return that status from here; it gets a name
    // below.
    if (!readable) {
        if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
        return TBS_ST_NOT_FOUND;
    }
    tbs_dbid_t branch = 0;
    if (tbs_status_t st = map_ver_get_branch(vobh, version, &branch)) return FAIL(&tx.dbh, fn, 0, st);
    char pname[1024];
    if (tbs_status_t st = branch_get_pname(vobh, branch, sizeof pname, pname)) return FAIL(&tx.dbh, fn, 0, st);
    vob_ver_num_t num = 0;
    tbs_status_t st = ver_get_ver_num(vobh, version, &num);
    // Has room for the longest parts: 1023 characters of path, the separator, 255 of name and the
    // terminator make 1280, and the array holds 1297.
    char out[1024 + 1 + 256 + 16];
    if (st == 0) {
        std::snprintf(out, sizeof out, "%s%c%lu", pname, '\\', static_cast<unsigned long>(num));
    } else if (st == TBS_ST_NOT_FOUND) {
        tbs_dbid_t wk = 0;
        char name[256];
        if ((st = map_get_wk_obj(vobh, 10, &wk))) return FAIL(&tx.dbh, fn, 0, st);
        if ((st = map_obj_get_name(vobh, wk, sizeof name, name))) return FAIL(&tx.dbh, fn, 0, st);
        std::snprintf(out, sizeof out, "%s%c%s", pname, '\\', name);
    } else {
        return FAIL(&tx.dbh, fn, 0, st);
    }
    // A null buf with size 0 passes the argument check at the top and ends here, in the same
    // logged error and status 1084 as a failed copy into a buffer.
    if (!buf || strutl_cpy_buf(buf, out, size)) {
        tbs_log_int_error("vob", _tbs_cmsg_tbs_msg_table_adr(), 45, __FILE__, __LINE__, nullptr);
        return FAIL(&tx.dbh, fn, 0, 1084);
    }
    if ((st = tx.end())) return FAIL(&tx.dbh, fn, 0, st);
    return 0;
}

/*
 * Reads object attributes (kind, type, flags, oid, name, file status, permission) and well-known
 * object slots for a VOB handle, going to the database only when the handle's caches cannot
 * answer. A typical getter validates the handle and its arguments, probes the cache, reads on a
 * miss, saves the result and only then fills the caller's output. Where credentials must be
 * checked, names and file status skip the cache probe and the database decides with the caller's
 * credentials. The handle also remembers which kinds of read the database refuses:
 * quick_read_state for reads without a transaction and whole_creds_ok for the full credential
 * form. The kind lookup underlies the others, since it decides whether a check applies and whether
 * a version's element is needed.
 */
#include "lib/vob/handle/map_getters.h"

#include <climits>
#include <cstring>

#include "lib/db/api/db1.h"
#include "lib/db/api/db1_util.h"
#include "lib/db/api/db2_obj.h"
#include "lib/db/api/db2_ver.h"
#include "lib/db/api/db6_cred.h"
#include "lib/db/api/db6_perm.h"
#include "lib/ks/hash.h"
#include "lib/ks/pfm.h"
#include "lib/ks/strutl.h"
#include "lib/vob/handle/map_cache.h"
#include "lib/vob/handle/map_modes.h"
#include "lib/vob/handle/map_msgs.h"
#include "lib/vob/handle/map_props.h"
#include "lib/vob/handle/map_servers.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/handle/ob_frame.h"
#include "lib/vob/names/vob_hook.h"
#include "lib/vob/handle/map_hooks.h"

namespace {

constexpr const char *kMod = "vob/map";
constexpr int kMsgNoWkobj = 31, kMsgNoPerm = 94;
constexpr int kTbsBufTooSmall = 45;
// Rights passed down with a credential-checked read, the first for names and the second for file
// status. Unchecked reads do not use them.
constexpr tbs_acl_permission_set_t kMaskName = 0x2000, kMaskFstat = 0x4000;

using read_tx = ob_read_tx;

// Reports a failed step with the file and line of its use. Either dbst carries a database status
// and result is 0, or dbst is 0 and result carries the status of ending the transaction. The tx
// argument is expanded twice, so pass a plain variable.
#define FAIL(tx, fn, dbst, result) ob__failure((tx).v, &(tx).dbh, kMod, fn, __FILE__, __LINE__, dbst, result)

tbs_status_t bad_args(const char *fn) {
    MAP_TBS_INT_ERROR(MAP_B_BAD_ARGS, fn);
    return TBS_ST_ERROR;
}

// Kinds accepted as having a name. Resolving a name always tests this, while reading a name tests
// it only when tracing is at level 1.
bool named_kind(vob_mtype_t m) {
    return (m >= 12 && m <= 18) || m == 20 || m == 24 || (m >= 27 && m <= 44);
}
// The kinds with a containing element: ver_get accepts no other kind under tracing, and check_elem
// looks up an element only for these.
bool version_kind(vob_mtype_t m) { return m == 3 || m == 6 || m == 8; }

// Quick reads are tried while no transaction is open and the database has
// not refused them.
bool quick_ok(vobinfo_t *v) { return !v->tr_on && v->quick_read_state != 1; }

// The database calls take a signed 32-bit length, so larger sizes are clamped: a size of
// 3,000,000,000 is passed as 2,147,483,647, where a plain cast would give a negative length.
int32_t db_size(size_t size) { return size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size); }

// The well-known numbers by kind.
vob_mtype_t wk_mtype(int n) {
    // Each row maps an inclusive range of numbers to a kind, and a kind may own several rows: kind
    // 15 covers 11 to 12, 70 and 77. The ranges do not overlap, so the row order does not matter.
    static const struct {
        vob_mtype_t mtype;
        int lo, hi;
    } rows[] = {
        {1, 1, 1},   {2, 2, 2},   {2, 17, 17}, {12, 14, 16}, {13, 4, 8},   {13, 18, 19},
        {13, 51, 51}, {13, 53, 53}, {13, 71, 74}, {13, 78, 79}, {14, 3, 3},  {15, 11, 12},
        {15, 70, 70}, {15, 77, 77}, {16, 13, 13}, {16, 23, 32}, {16, 35, 36}, {16, 66, 69},
        {16, 76, 76}, {18, 20, 20}, {20, 9, 10},  {20, 75, 75}, {24, 21, 21}, {27, 34, 34},
        {27, 55, 58}, {27, 61, 63}, {28, 33, 33}, {28, 64, 65}, {29, 37, 40}, {29, 45, 45},
        {30, 46, 50}, {31, 43, 44}, {31, 54, 54}, {32, 41, 42}, {32, 59, 60}, {43, 80, 80},
        {44, 81, 81},
    };
    for (const auto &r : rows)
        if (n >= r.lo && n <= r.hi) return r.mtype;
    // Numbers outside the rows, such as 0, 22, 52 and those above 81, have no kind here.
    return 0;
}

// Whether the caller's credentials must be checked for an object of mtype.
tbs_status_t must_check(vobinfo_t *v, vob_mtype_t mtype, int *check) {
    *check = 0;
    int enforced = 0;
    if (tbs_status_t st = acc_check_acls_enforced(v, mtype, &enforced)) return st;
    // Enforcement alone does not force a check: a replay, a server process and a privileged local
    // caller in recovery are exempt. With an exemption, *check stays 0 and the getters take the
    // unchecked path, caches included.
    if (!enforced || map_is_replaying(v) || map_is_server() ||
        map_is_privileged_local_in_recovery(v))
        return 0;
    *check = 1;
    return 0;
}

// The element passed to a checked read: a version's element, else 0.
tbs_status_t check_elem(vobinfo_t *v, tbs_dbid_t dbid, vob_mtype_t mtype, tbs_dbid_t *elem) {
    *elem = 0;
    // For other kinds the checked read gets element 0. For a version the lookup goes through
    // map_ver_get_elem, so it may be answered by the element cache or may cost a read of its own.
    if (!version_kind(mtype)) return 0;
    return map_ver_get_elem(v, dbid, elem);
}

// The outcome of a read in tx (checked: with the caller's credentials): 0
// to go on, else the getter's result; not found ends tx normally.
tbs_status_t read_outcome(read_tx &tx, const char *fn, int line, bool checked, tbs_status_t cst,
                          db_status_t r) {
    // The credentials could not be used, so r holds no result to judge; the transaction is aborted
    // and the credential status goes back unchanged.
    if (cst != 0) {
        map_db_abort_trans(tx.v, &tx.dbh);
        return cst;
    }
    // Status 2 means no such object for both kinds of read. Status 17 is folded into the same
    // answer only for a checked read; in an unchecked one it is reported as a failure.
    if (r == 2 || (checked && r == 17)) {
        tx.end();
        return TBS_ST_NOT_FOUND;
    }
    if (r != 0) {
        tbs_status_t st = ob__failure(tx.v, &tx.dbh, kMod, fn, __FILE__, line, r, 0);
        // Both kinds of failure are reported in the same way, but a checked read returns the
        // general error instead of the status that the report produced.
        return checked ? TBS_ST_ERROR : st;
    }
    return 0;
}

tbs_status_t buf_too_small() {
    MAP_TBS_INT_ERROR(kTbsBufTooSmall);
    // The caller tests for 1084; 45 is only the number of the reported message.
    return 1084;
}

}  // namespace

// Common body of the flags, kind and type getters. Outputs may be null, and only the requested
// ones are probed, but a miss on one of them reads all four attributes and offers them to their
// caches. A get_mtype that misses therefore lets a following get_flags on the same dbid hit,
// provided the flags cache is on.
tbs_status_t map_obj_get_info_general(vobinfo_t *vobh, tbs_dbid_t dbid, uint32_t *flags,
                                      vob_mtype_t *mtype, tbs_dbid_t *type, tbs_oid_t *oid,
                                      int *missed) {
    if (tbs_status_t st = map__validate(vobh)) return st;
    if (!dbid) return bad_args("map_obj_get_info_general");
    // Stays true when no output is requested, so such a call returns 0 without a read and says
    // nothing about whether the object exists.
    bool all = true;
    if (flags && map_objflags_cache_lookup(vobh, dbid, flags) != 0) all = false;
    if (oid && map_oid_cache_lookup(vobh, dbid, oid) != 0) all = false;
    if (mtype && map_mtype_cache_lookup(vobh, dbid, mtype) != 0) all = false;
    if (type && map_objtype_cache_lookup(vobh, dbid, type) != 0) all = false;
    if (all) {
        if (missed) *missed = 0;
        return 0;
    }
    // Set before the read, so the caller sees a miss even when the read then fails.
    if (missed) *missed = 1;
    uint32_t f = 0;
    vob_mtype_t m = 0;
    tbs_dbid_t t = 0;
    tbs_oid_t o = TBS_OID_NULL;
    // Some outputs may already hold cached values when another one missed. Clearing them all means
    // that a failed read leaves zeros, not a mixture of old and new.
    auto reset = [&] {
        if (flags) *flags = 0;
        if (mtype) *mtype = 0;
        if (type) *type = 0;
        if (oid) *oid = TBS_OID_NULL;
    };
    reset();
    // Only prepared here: the transaction begins with start(), so after a successful quick read
    // tx.open() is false and there is nothing to end.
    read_tx tx(vobh);
    bool read = false;
    if (quick_ok(vobh)) {
        db_handle_t *h = nullptr;
        if (tbs_status_t st = map_get_dbh(vobh, 1, 0, &h)) return st;
        db_status_t r = vob_call("db_obj_get_info_quick",
                                 [&] { return db_obj_get_info_quick(h, dbid, &f, &m, &t, &o); });
        // Status 12 is a refusal, not an error. State 1 makes quick_ok false for later calls on
        // this handle, and this call falls through to the read in a transaction.
        if (r == 12) {
            vobh->quick_read_state = 1;
        } else if (r != 0) {
            ob__failure_trace(kMod, "map_obj_get_info_general", __FILE__, __LINE__, r, 0);
            return TBS_ST_ERROR;
        } else {
            vobh->quick_read_state = 2;
            read = true;
        }
    }
    if (!read) {
        if (tbs_status_t st = tx.start()) return st;
        db_handle_t *h = tx.dbh;
        db_status_t r =
            vob_call("db_obj_get_info", [&] { return db_obj_get_info(h, dbid, &f, &m, &t, &o); });
        if (r != 0) return FAIL(tx, "map_obj_get_info_general", r, 0);
    }
    map_objflags_cache_save(vobh, dbid, f);
    map_objtype_cache_save(vobh, dbid, t);
    map_mtype_cache_save(vobh, dbid, m);
    // The pair is saved only if the cache does not already hold exactly this dbid with this oid.
    // The other three values are saved without such a test.
    if (!map__oid_cache_holds(vobh, dbid, &o)) map_oid_cache_save(vobh, dbid, &o);
    if (tx.open())
        if (tbs_status_t st = tx.end()) return FAIL(tx, "map_obj_get_info_general", 0, st);
    if (flags) *flags = f;
    if (mtype) *mtype = m;
    if (type) *type = t;
    if (oid) *oid = o;
    return 0;
}

tbs_status_t map_obj_get_info(vobinfo_t *vobh, tbs_dbid_t dbid, uint32_t *flags,
                              vob_mtype_t *mtype, tbs_dbid_t *type, tbs_oid_t *oid) {
    map__trace(3, "%s called\n", "map_obj_get_info");
    return map_obj_get_info_general(vobh, dbid, flags, mtype, type, oid, nullptr);
}

tbs_status_t map_obj_get_mtype(vobinfo_t *vobh, tbs_dbid_t dbid, vob_mtype_t *mtype) {
    map__trace(3, "%s called\n", "map_obj_get_mtype");
    return map_obj_get_info_general(vobh, dbid, nullptr, mtype, nullptr, nullptr, nullptr);
}

tbs_status_t map_obj_get_mtype_general(vobinfo_t *vobh, tbs_dbid_t dbid, vob_mtype_t *mtype,
                                       int *missed) {
    map__trace(3, "%s called\n", "map_obj_get_mtype_general");
    return map_obj_get_info_general(vobh, dbid, nullptr, mtype, nullptr, nullptr, missed);
}

tbs_status_t map_obj_get_flags(vobinfo_t *vobh, tbs_dbid_t dbid, uint32_t *flags) {
    map__trace(3, "%s called\n", "map_obj_get_flags");
    return map_obj_get_info_general(vobh, dbid, flags, nullptr, nullptr, nullptr, nullptr);
}

tbs_status_t map_obj_get_type(vobinfo_t *vobh, tbs_dbid_t dbid, tbs_dbid_t *type) {
    map__trace(3, "%s called\n", "map_obj_get_type");
    return map_obj_get_info_general(vobh, dbid, nullptr, nullptr, type, nullptr, nullptr);
}

// With use_cache 0 the lookup is skipped but the value read is still saved, so a read-through call
// also refreshes the cache for later callers.
tbs_status_t map_obj_get_oid_general(vobinfo_t *vobh, tbs_dbid_t dbid, tbs_oid_t *oid,
                                     int use_cache) {
    if (tbs_status_t st = map__validate(vobh)) return st;
    if (!dbid || !oid) return bad_args("map_obj_get_oid_general");
    if (use_cache && map_oid_cache_lookup(vobh, dbid, oid) == 0) return 0;
    *oid = TBS_OID_NULL;
    read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return st;
    tbs_oid_t o = TBS_OID_NULL;
    db_handle_t *h = tx.dbh;
    db_status_t r = vob_call("db_obj_get_oid", [&] { return db_obj_get_oid(h, dbid, &o); });
    if (r != 0) return FAIL(tx, "map_obj_get_oid_general", r, 0);
    if (tbs_status_t st = tx.end()) return FAIL(tx, "map_obj_get_oid_general", 0, st);
    map_oid_cache_save(vobh, dbid, &o);
    *oid = o;
    return 0;
}

tbs_status_t map_obj_get_oid(vobinfo_t *vobh, tbs_dbid_t dbid, tbs_oid_t *oid) {
    map__trace(3, "%s called\n", "map_obj_get_oid");
    return map_obj_get_oid_general(vobh, dbid, oid, 1);
}

tbs_status_t map_obj_get_oid_readthru(vobinfo_t *vobh, tbs_dbid_t dbid, tbs_oid_t *oid) {
    map__trace(3, "%s called\n", "map_obj_get_oid_readthru");
    return map_obj_get_oid_general(vobh, dbid, oid, 0);
}

tbs_status_t map_obj_oid_to_dbid(vobinfo_t *vobh, const tbs_oid_t *oid, tbs_dbid_t *dbid) {
    if (tbs_status_t st = map__validate(vobh)) return st;
    // The null oid is rejected here, before it can be used as a key in the cache or the database.
    if (!oid || !dbid || tbs_oid_eq(oid, &TBS_OID_NULL)) return bad_args("map_obj_oid_to_dbid");
    // Searches the oid cache in reverse, from oid to dbid. The search itself does no counting, so
    // the probe and the hit are counted here.
    if (vobh->oid_cache_on) {
        ++vobh->oid_cache_probes;
        if (map__oid_cache_find_dbid(vobh, oid, dbid) == 0) {
            ++vobh->oid_cache_hits;
            return 0;
        }
    }
    *dbid = 0;
    read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return st;
    // If at least one of these three caches is on, a wider read returns the dbid and the
    // attributes together. With only the kind cache on, for example, this one read spares a later
    // kind lookup its own trip to the database.
    bool info = vobh->objflags_cache_on || vobh->mtype_cache_on || vobh->objtype_cache_on;
    tbs_dbid_t d = 0, t = 0;
    uint32_t f = 0;
    vob_mtype_t m = 0;
    db_handle_t *h = tx.dbh;
    db_status_t r = info ? vob_call("db_obj_oid_get_info",
                                    [&] { return db_obj_oid_get_info(h, oid, &d, &f, &m, &t); })
                         : vob_call("db_obj_oid_to_dbid", [&] { return db_obj_oid_to_dbid(h, oid, &d); });
    // An unknown oid is an ordinary answer: the transaction ends normally, nothing is cached and
    // *dbid stays 0.
    if (r == 2) {
        if (tbs_status_t st = tx.end()) return FAIL(tx, "map_obj_oid_to_dbid", 0, st);
        return TBS_ST_NOT_FOUND;
    }
    if (r != 0) return FAIL(tx, "map_obj_oid_to_dbid", r, 0);
    if (tbs_status_t st = tx.end()) return FAIL(tx, "map_obj_oid_to_dbid", 0, st);
    if (info) {
        map_objflags_cache_save(vobh, d, f);
        map_objtype_cache_save(vobh, d, t);
        map_mtype_cache_save(vobh, d, m);
    }
    map_oid_cache_save(vobh, d, oid);
    *dbid = d;
    return 0;
}

// Returns 0 with a zero dbid when the database has no object for the number, so callers must test
// *dbid as well as the status.
tbs_status_t map_get_wk_obj(vobinfo_t *vobh, vob_wkobj_t number, tbs_dbid_t *dbid) {
    if (tbs_status_t st = map__validate(vobh)) return st;
    // The range is that of the 88 cache slots, 0 to 87, since the number indexes the array
    // directly.
    if (!dbid || number < 0 || number >= 88) {
        MAP_TBS_INT_ERROR(MAP_B_BAD_ARGS, "map_get_wk_obj");
        if (dbid) *dbid = 0;
        return 1072;
    }
    ++vobh->wkobj_probes;
    // A zero slot means either not yet read or known to be absent. An absent object is therefore
    // looked up in the database again on each call.
    if (vobh->wkobj_cache[number]) {
        ++vobh->wkobj_hits;
        *dbid = vobh->wkobj_cache[number];
        return 0;
    }
    *dbid = 0;
    read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return st;
    tbs_dbid_t slot = 0;
    db_handle_t *h = tx.dbh;
    db_status_t r = vob_call("db_get_wk_obj", [&] { return db_get_wk_obj(h, number, &slot); });
    if (r == 2) {
        slot = 0;
    } else if (r != 0) {
        MAP_INT_ERROR(kMsgNoWkobj, static_cast<int>(number));
        return FAIL(tx, "map_get_wk_obj", r, 0);
    }
    if (tbs_status_t st = tx.end()) return FAIL(tx, "map_get_wk_obj", 0, st);
    vobh->wkobj_cache[number] = slot;
    *dbid = slot;
    return 0;
}

// Searches the slots whose numbers belong to mtype for dbid; for kind 18 that is slot 20 alone.
// When none matches the result is still 0 and *number is left as it was, so the caller must preset
// it to a value it can recognize.
tbs_status_t map_find_wk_obj(vobinfo_t *vobh, tbs_dbid_t dbid, vob_mtype_t mtype,
                             vob_wkobj_t *number) {
    if (tbs_status_t st = map__validate(vobh)) return st;
    if (!number) return bad_args("map_find_wk_obj");
    read_tx tx(vobh);
    for (int n = 0; n <= 86; ++n) {
        if (wk_mtype(n) != mtype) continue;
        ++vobh->wkobj_probes;
        if (vobh->wkobj_cache[n]) {
            ++vobh->wkobj_hits;
        } else {
            // The transaction is started at the first slot that is not cached and reused for the
            // following ones; a search answered wholly from the cache opens none.
            if (!tx.open() && tx.start() != 0) return TBS_ST_ERROR;
            tbs_dbid_t slot = 0;
            db_handle_t *h = tx.dbh;
            db_status_t r = vob_call("db_get_wk_obj", [&] { return db_get_wk_obj(h, n, &slot); });
            if (r == 2) {
                slot = 0;
            } else if (r != 0) {
                MAP_INT_ERROR(kMsgNoWkobj, n);
                return FAIL(tx, "map_find_wk_obj", r, 0);
            }
            // Slots read on the way are kept even if they do not match, so later searches and
            // map_get_wk_obj benefit from them.
            vobh->wkobj_cache[n] = slot;
        }
        if (vobh->wkobj_cache[n] == dbid) {
            *number = n;
            break;
        }
    }
    if (tx.open())
        if (tbs_status_t st = tx.end()) return FAIL(tx, "map_find_wk_obj", 0, st);
    return 0;
}

namespace {

using ver_db_fn = db_status_t (*)(db_handle_t *, tbs_dbid_t, tbs_dbid_t *);

// Shared body of the element and branch lookups, which differ in the database call, the table and
// the counters. The table and counters are references into the handle, so a table created here
// stays with it for later calls.
tbs_status_t ver_get(vobinfo_t *vobh, tbs_dbid_t version, tbs_dbid_t *out, const char *fn,
                     const char *db_name, ver_db_fn db_fn, hash_table_t *&ht, int on,
                     int32_t &probes, int32_t &hits) {
    // The check of the version's kind costs a lookup of its own and is made only under tracing.
    // Without tracing a wrong dbid goes on to the database call.
    if (map__tracing(1)) {
        if (!version) return bad_args(fn);
        vob_mtype_t m = 0;
        if (tbs_status_t st = map_obj_get_mtype(vobh, version, &m)) return st;
        if (!version_kind(m)) return ob__kind_not_supported(kMod, fn, m, __FILE__, __LINE__);
    }
    if (tbs_status_t st = map__validate(vobh)) return st;
    if (!out) return bad_args(fn);
    // Counted even when the cache is off, so the hit rate falls while it is switched off.
    ++probes;
    uint32_t key = static_cast<uint32_t>(version);
    if (on) {
        // The table is made on first use, before the read, so the save further down can rely on it
        // whenever the cache is on.
        if (!ht) {
            pfm_inhibit();
            ht = hash_flen_create(128, sizeof(tbs_dbid_t), 1, sizeof key);
            pfm_enable();
            if (!ht) pfm_assert_fail("vobinfo_p->verelem_cache != HASH_HT_NULL", __FILE__, __LINE__);
        }
        void *data = nullptr;
        if (hash_flen_lookup(ht, &key, nullptr, &data)) {
            ++hits;
            std::memcpy(out, data, sizeof *out);
            return 0;
        }
    }
    *out = 0;
    read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return st;
    tbs_dbid_t v = 0;
    db_handle_t *h = tx.dbh;
    db_status_t r = vob_call(db_name, [&] { return db_fn(h, version, &v); });
    // There is no separate not-found answer here: any nonzero status, including 2, is reported,
    // aborts the transaction and returns the general error.
    if (r != 0) {
        ob__failure_trace(kMod, fn, __FILE__, __LINE__, r, TBS_ST_ERROR);
        map_db_report_error_trace(vobh, r, kMod, __FILE__, __LINE__);
        map_db_abort_trans(vobh, &tx.dbh);
        return TBS_ST_ERROR;
    }
    if (on) {
        // Entering the key yields a slot that is filled only by the copy after it. Raises are held
        // off across both steps, so that an interruption cannot leave an entry without its value
        // for a later hit to return.
        pfm_inhibit();
        void *data = nullptr;
        hash_flen_enter(ht, &key, nullptr, &data);
        if (!data) pfm_assert_fail("vobinfo_p->verelem_cache != HASH_HT_NULL", __FILE__, __LINE__);
        std::memcpy(data, &v, sizeof v);
        pfm_enable();
    }
    if (tbs_status_t st = tx.end()) return FAIL(tx, fn, 0, st);
    *out = v;
    return 0;
}

}  // namespace

tbs_status_t map_ver_get_elem(vobinfo_t *vobh, tbs_dbid_t version, tbs_dbid_t *element) {
    // The handle must be validated before the call, because building the arguments already reads
    // its fields; the check inside ver_get would come too late for that.
    if (map__validate(vobh)) return TBS_ST_ERROR;
    return ver_get(vobh, version, element, "map_ver_get_elem", "db_ver_get_elem", db_ver_get_elem,
                   vobh->verelem_cache, vobh->verelem_cache_on, vobh->verelem_cache_probes,
                   vobh->verelem_cache_hits);
}

tbs_status_t map_ver_get_branch(vobinfo_t *vobh, tbs_dbid_t version, tbs_dbid_t *branch) {
    if (map__validate(vobh)) return TBS_ST_ERROR;
    return ver_get(vobh, version, branch, "map_ver_get_branch", "db_ver_get_branch",
                   db_ver_get_branch, vobh->verbranch_cache, vobh->verbranch_cache_on,
                   vobh->verbranch_cache_probes, vobh->verbranch_cache_hits);
}

// Copies the name of dbid into buf. Without a credential check it tries the cache, then a quick
// read, then a read in a transaction; with a check the cache is not consulted, and the database
// judges the caller on each call.
tbs_status_t map_obj_get_name(vobinfo_t *vobh, tbs_dbid_t dbid, size_t size, char *buf) {
    constexpr const char *fn = "map_obj_get_name";
    if (tbs_status_t st = map__validate(vobh)) return st;
    if (!buf) return bad_args(fn);
    if (map__tracing(1)) {
        if (!dbid) return bad_args(fn);
        vob_mtype_t m = 0;
        if (tbs_status_t st = map_obj_get_mtype(vobh, dbid, &m)) return st;
        if (!named_kind(m)) return ob__kind_not_supported(kMod, fn, m, __FILE__, __LINE__);
    }
    if (size == 0) return buf_too_small();
    vob_mtype_t mtype = 0;
    // The kind is needed even for a cached name, because it decides whether the credentials must
    // be checked.
    if (tbs_status_t st = map_obj_get_mtype(vobh, dbid, &mtype)) return st;
    int check = 0;
    if (tbs_status_t st = must_check(vobh, mtype, &check)) return st;
    read_tx tx(vobh);
    db_status_t r = 0;
    int32_t len = db_size(size);
    if (!check) {
        if (vobh->name_cache_on) {
            ++vobh->name_cache_probes;
            if (const char *name = map__name_cache_find(vobh, dbid)) {
                ++vobh->name_cache_hits;
                // A hit can still fail: the cached name may be longer than the caller's buffer,
                // which gives the same status as a short buffer in a database read.
                if (strutl_cpy_buf(buf, name, size)) return buf_too_small();
                return 0;
            }
        }
        bool read = false;
        if (quick_ok(vobh)) {
            db_handle_t *h = nullptr;
            if (tbs_status_t st = map_get_dbh(vobh, 1, 0, &h)) return st;
            r = vob_call("db_obj_get_name_quick", [&] { return db_obj_get_name_quick(h, dbid, len, buf); });
            if (r == 0) {
                vobh->quick_read_state = 2;
                read = true;
            } else if (r == 12) {
                vobh->quick_read_state = 1;
            } else if (r == 1) {
                return buf_too_small();
            } else {
                return TBS_ST_ERROR;
            }
        }
        if (!read) {
            if (tbs_status_t st = tx.start()) return st;
            db_handle_t *h = tx.dbh;
            r = vob_call("db_obj_get_name", [&] { return db_obj_get_name(h, dbid, len, buf); });
            // A short buffer is the caller's matter, not a database failure, so the transaction is
            // ended normally instead of going through the failure report.
            if (r == 1) {
                tx.end();
                return buf_too_small();
            }
            if (r != 0) {
                ob__failure(vobh, &tx.dbh, kMod, fn, __FILE__, __LINE__, r, TBS_ST_ERROR);
                return TBS_ST_ERROR;
            }
        }
    } else {
        tbs_dbid_t elem = 0;
        if (tbs_status_t st = check_elem(vobh, dbid, mtype, &elem)) return st;
        // A database that refused quick reads (state 1) is read in a
        // transaction here too.
        bool quick = quick_ok(vobh);
        if (vobh->quick_read_state != 1) vobh->quick_read_state = 2;
        db_handle_t *h = nullptr;
        if (quick) {
            if (tbs_status_t st = map_get_dbh(vobh, 1, 0, &h)) return st;
        } else {
            if (tbs_status_t st = tx.start()) return st;
            h = tx.dbh;
        }
        // Runs one of the two reads, depending on the form of credentials in use. The returned
        // status covers obtaining and using the credentials, while r receives the database's own
        // answer; r means something only when the status is 0.
        tbs_status_t cst = ob__with_creds(
            vobh,
            [&](const credutl_whole_credentials_t *c) {
                return quick ? vob_call("db_obj_get_name_whole_cred_quick", [&] {
                    return db_obj_get_name_whole_cred_quick(h, dbid, elem, len, c, kMaskName, buf);
                })
                             : vob_call("db_obj_get_name_whole_cred", [&] {
                                   return db_obj_get_name_whole_cred(h, dbid, elem, len, c, kMaskName, buf);
                               });
            },
            [&](const credutl_sid_credentials_t *c) {
                return quick ? vob_call("db_obj_get_name_cred_quick", [&] {
                    return db_obj_get_name_cred_quick(h, dbid, elem, len, c, kMaskName, buf);
                })
                             : vob_call("db_obj_get_name_cred", [&] {
                                   return db_obj_get_name_cred(h, dbid, elem, len, c, kMaskName, buf);
                               });
            },
            &r);
        if (cst != 0) {
            if (tx.open()) map_db_abort_trans(vobh, &tx.dbh);
            return cst;
        }
        // The buffer is emptied so that a caller who ignores the status does not read leftover
        // text.
        if (r == 17) {
            if (tx.open()) tx.end();
            buf[0] = '\0';
            return TBS_ST_NOT_FOUND;
        }
        if (r == 1) {
            if (tx.open()) tx.end();
            return buf_too_small();
        }
        if (r != 0) {
            buf[0] = '\0';
            if (!tx.open()) return TBS_ST_ERROR;
            ob__failure(vobh, &tx.dbh, kMod, fn, __FILE__, __LINE__, r, TBS_ST_ERROR);
            return TBS_ST_ERROR;
        }
    }
    // Saved with kind 0 although the kind is known; map__name_cache_resolve learns it when a name
    // is resolved against the entry. Names from checked reads are saved too, but only callers who
    // need no check read them back.
    if (vobh->name_cache_on) map_name_cache_save(vobh, dbid, 0, buf);
    if (tx.open())
        if (tbs_status_t st = tx.end()) return FAIL(tx, fn, 0, st);
    return 0;
}

tbs_status_t map_obj_resolve_name(vobinfo_t *vobh, vob_mtype_t mtype, const char *name,
                                  tbs_dbid_t *dbid) {
    constexpr const char *fn = "map_obj_resolve_name";
    if (tbs_status_t st = map__validate(vobh)) return st;
    if (!name || !dbid) return bad_args(fn);
    if (!named_kind(mtype)) return ob__kind_not_supported(kMod, fn, mtype, __FILE__, __LINE__);
    int check = 0;
    if (tbs_status_t st = must_check(vobh, mtype, &check)) return st;
    // The cache can answer only for callers who need no check, since its entries do not record who
    // may see a name.
    if (!check && vobh->name_cache_on && vobh->name_cache) {
        tbs_status_t st = map__name_cache_resolve(vobh, mtype, name, dbid, map_obj_get_mtype);
        // Only a miss goes on to the database. A hit returns 0, and a failure to learn an entry's
        // kind is passed to the caller.
        if (st != TBS_ST_NOT_FOUND) return st;
    }
    *dbid = 0;
    read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return st;
    tbs_dbid_t d = 0;
    db_handle_t *h = tx.dbh;
    db_status_t r = 0;
    tbs_status_t cst = 0;
    if (!check) {
        r = vob_call("db_obj_resolve_name", [&] { return db_obj_resolve_name(h, mtype, name, &d); });
    } else {
        cst = ob__with_creds(
            vobh,
            [&](const credutl_whole_credentials_t *c) {
                return vob_call("db_obj_resolve_name_whole_cred", [&] {
                    return db_obj_resolve_name_whole_cred(h, mtype, name, c, kMaskName, &d);
                });
            },
            [&](const credutl_sid_credentials_t *c) {
                return vob_call("db_obj_resolve_name_cred", [&] {
                    return db_obj_resolve_name_cred(h, mtype, name, c, kMaskName, &d);
                });
            },
            &r);
    }
    if (tbs_status_t st = read_outcome(tx, fn, __LINE__, check, cst, r)) return st;
    // Saved under the requested kind, so a later search need not look up the kind of this entry.
    if (vobh->name_cache_on) map_name_cache_save(vobh, d, mtype, name);
    if (tbs_status_t st = tx.end()) return FAIL(tx, fn, 0, st);
    *dbid = d;
    return 0;
}

namespace {

// With check_flag 0 the kind is not looked up and enforcement is not considered, so the cache and
// the unchecked read serve any caller. With check_flag 1 the cache is used only if must_check
// finds that no check is needed.
tbs_status_t fstat_body(vobinfo_t *vobh, tbs_dbid_t dbid, tbs_fstat_db_t *fstat, int check_flag) {
    constexpr const char *fn = "map_obj_get_fstat_db";
    if (tbs_status_t st = map__validate(vobh)) return st;
    if (!dbid || !fstat) return bad_args(fn);
    int check = 0;
    vob_mtype_t mtype = 0;
    if (check_flag) {
        if (tbs_status_t st = map_obj_get_mtype(vobh, dbid, &mtype)) return st;
        if (tbs_status_t st = must_check(vobh, mtype, &check)) return st;
    }
    if (!check && map_fstat_cache_lookup(vobh, dbid, fstat) == 0) return 0;
    tbs_dbid_t elem = 0;
    if (check)
        if (tbs_status_t st = check_elem(vobh, dbid, mtype, &elem)) return st;
    read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return st;
    tbs_fstat_db_t f{};
    db_handle_t *h = tx.dbh;
    db_status_t r = 0;
    tbs_status_t cst = 0;
    if (!check) {
        r = vob_call("db_obj_get_fstat_db", [&] { return db_obj_get_fstat_db(h, dbid, &f); });
    } else {
        cst = ob__with_creds(
            vobh,
            [&](const credutl_whole_credentials_t *c) {
                return vob_call("db_obj_get_fstat_db_whole_cred", [&] {
                    return db_obj_get_fstat_db_whole_cred(h, dbid, elem, c, kMaskFstat, &f);
                });
            },
            [&](const credutl_sid_credentials_t *c) {
                return vob_call("db_obj_get_fstat_db_cred", [&] {
                    return db_obj_get_fstat_db_cred(h, dbid, elem, c, kMaskFstat, &f);
                });
            },
            &r);
    }
    if (tbs_status_t st = read_outcome(tx, fn, __LINE__, check, cst, r)) return st;
    if (tbs_status_t st = tx.end()) return FAIL(tx, fn, 0, st);
    // Only calls made with check_flag 1 fill the cache; a read without the permission step may use
    // it but adds nothing.
    if (check_flag) map_fstat_cache_save(vobh, dbid, &f);
    *fstat = f;
    return 0;
}

}  // namespace

tbs_status_t map_obj_get_fstat_db(vobinfo_t *vobh, tbs_dbid_t dbid, tbs_fstat_db_t *fstat) {
    map__trace(3, "%s called\n", "map_obj_get_fstat_db");
    return fstat_body(vobh, dbid, fstat, 1);
}

tbs_status_t map_obj_get_fstat_db_no_perm(vobinfo_t *vobh, tbs_dbid_t dbid,
                                          tbs_fstat_db_t *fstat) {
    map__trace(3, "%s called\n", "map_obj_get_fstat_db_no_perm");
    return fstat_body(vobh, dbid, fstat, 0);
}

// Permissions are cached by dbid alone, so the cache can serve just one set of credentials, kept
// in perm_creds. Another caller gets a correct answer from the database but neither reads nor
// fills the cache. From here on each return must free creds.
tbs_status_t map_obj_get_permission(vobinfo_t *vobh, tbs_dbid_t dbid,
                                    tbs_acl_permission_set_t *perm) {
    constexpr const char *fn = "map_obj_get_permission";
    if (tbs_status_t st = map__validate(vobh)) return st;
    if (!dbid || !perm) return bad_args(fn);
    credutl_whole_credentials_t creds{};
    if (ob__get_creds(&creds)) return TBS_ST_ERROR;
    bool owner = false;
    // No owner yet, so this caller becomes it. The copy is made with raises deferred, so that the
    // handle does not keep half-copied credentials.
    if (vobh->perm_creds.user.type == CREDUTL_SID_TYPE_NOBODY) {
        pfm_inhibit();
        credutl_copy_whole_credentials(&creds, &vobh->perm_creds);
        pfm_enable();
        owner = true;
    } else {
        owner = credutl_compare_whole_credentials(&creds, &vobh->perm_creds) != 0;
    }
    if (owner && map_objperm_cache_lookup(vobh, dbid, perm) == 0) {
        credutl_free_whole_credentials(&creds);
        return 0;
    }
    *perm = 0;
    read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) {
        credutl_free_whole_credentials(&creds);
        return st;
    }
    tbs_acl_permission_set_t p = 0;
    db_handle_t *h = tx.dbh;
    db_status_t r = 0;
    if (vobh->whole_creds_ok) {
        r = vob_call("db_obj_get_permission_whole",
                     [&] { return db_obj_get_permission_whole(h, dbid, &creds, &p); });
        // Status 12 means this form of the call is refused. Clearing the flag makes the next test
        // repeat the read at once with the SID form, and later calls on the handle skip the first
        // attempt.
        if (r == 12) vobh->whole_creds_ok = 0;
    }
    if (!vobh->whole_creds_ok) {
        credutl_sid_credentials_t sc{};
        credutl_whole_credentials_to_sid(&creds, 1, &sc);
        r = vob_call("db_obj_get_permission", [&] { return db_obj_get_permission(h, dbid, &sc, &p); });
    }
    // Freed only after both attempts, since the second converts the same credentials.
    credutl_free_whole_credentials(&creds);
    if (r != 0) {
        MAP_INT_ERROR(kMsgNoPerm, static_cast<int>(dbid));
        return FAIL(tx, fn, r, 0);
    }
    if (tbs_status_t st = tx.end()) return FAIL(tx, fn, 0, st);
    // Saving for a caller who is not the owner would hand that caller's permissions to the owner
    // on the next hit.
    if (owner) map_objperm_cache_save(vobh, dbid, p);
    *perm = p;
    return 0;
}

tbs_status_t map_get_whole_creds_ok(vobinfo_t *vobh, int *ok) {
    if (tbs_status_t st = map__validate(vobh)) return st;
    *ok = vobh->whole_creds_ok;
    return 0;
}

tbs_status_t map_set_whole_creds_ok(vobinfo_t *vobh, int ok) {
    if (tbs_status_t st = map__validate(vobh)) return st;
    // A zero sends permission reads straight to the SID form. A nonzero value makes the full form
    // be tried first again, until a status 12 clears it.
    vobh->whole_creds_ok = ok;
    return 0;
}

tbs_status_t obj_get_flag(vobinfo_t *vobh, tbs_dbid_t dbid, uint32_t mask, int *set) {
    ob__entry_trace("vob/obj", "obj_get_flag");
    *set = 0;
    uint32_t flags = 0;
    if (tbs_status_t st = map_obj_get_flags(vobh, dbid, &flags)) return st;
    *set = (flags & mask) != 0;
    return 0;
}

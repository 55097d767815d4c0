/*
 * Answers what an object is and what it belongs to by reading its kind number or flag word and
 * choosing the next lookup from it. Functions that need several database steps hold them in one
 * ob_read_tx (start, look up, end), and FAIL turns an error into the returned status. Short
 * queries such as obj_is_slink go straight to the map getters without a transaction of their own.
 * The array readers obj_get_mtypes and obj_get_name_exts share batch_walk, which cuts the work
 * into transactions and lets single entries fail. Where a question does not fit the object's kind,
 * obj_get_elem and obj_get_branch give 0 with success, so callers must test the result as well as
 * the status.
 */
#include "lib/vob/model/obj_ident.h"

#include "include/tbs_status.h"
#include "lib/db/api/db1.h"
#include "lib/ks/stg.h"
#include "lib/ks/strutl.h"
#include "lib/vob/model/branch.h"
#include "lib/vob/model/do_info.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/map_modes.h"
#include "lib/vob/handle/map_msgs.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/model/ver_ident.h"
#include "lib/vob/names/utl_names.h"
#include "lib/vob/names/vob_hook.h"

namespace {

constexpr const char *kMod = "vob/obj";
// Lookups of a batch reader in one transaction.
constexpr int kBatchPerTrans = 64;

// Uses the name vobh from the calling scope, so a function or template using it must have a
// variable of that name. Callers pass either a database status in r or a tbs status in st, and 0
// for the other.
#define FAIL(dbh, fn, r, st) ob__failure(vobh, dbh, kMod, fn, __FILE__, __LINE__, r, st)

bool is_version(vob_mtype_t m) { return m == 3 || m == 6 || m == 8; }
// Kinds 19, 21 to 23, 25 and 26 are gaps in the range. obj_get_name_sil asks for a stored name
// only when this test passes.
bool is_named(vob_mtype_t m) { return (m >= 12 && m <= 18) || m == 20 || m == 24 || (m >= 27 && m <= 44); }

void tbs_int_error(int index, const char *file, int line) {
    tbs_log_int_error(kMod, _tbs_cmsg_tbs_msg_table_adr(), index, file, line, nullptr);
}

// The batch readers' walk: lookup(i) for each non-null entry, at most 64
// lookups in one transaction; a failed lookup aborts that transaction and
// the walk goes on.  Only the transaction handling fails the walk.
template <class Lookup>
tbs_status_t batch_walk(vobinfo_t *vobh, const char *fn, const tbs_dbid_t *dbids, int count,
                        Lookup lookup) {
    // 150 non-null entries without a failure take three transactions of 64, 64 and 22 lookups; the
    // last is ended after the loop. Null entries neither count nor open a transaction.
    ob_read_tx tx(vobh);
    int done = 0;
    for (int i = 0; i < count; ++i) {
        if (!dbids[i]) continue;
        if (!tx.open()) {
            if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
            done = 0;
        }
        if (lookup(i) != 0) {
            if (tbs_status_t st = map_db_abort_trans(vobh, &tx.dbh)) return st;
            // With the handle cleared, tx no longer counts as open, so the next non-null entry
            // starts a new transaction and done restarts at 0. Without this the walk would go on
            // using the aborted one.
            tx.dbh = nullptr;
            continue;
        }
        if (++done >= kBatchPerTrans)
            if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    }
    if (tx.open())
        if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    return 0;
}

}  // namespace

tbs_status_t obj_exists(vobinfo_t *vobh, tbs_dbid_t dbid, int *exists) {
    const char *fn = "obj_exists";
    ob__entry_trace(kMod, fn);
    if (!exists) return ob__null_argument(fn, __FILE__, __LINE__);
    *exists = 0;
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    vob_mtype_t m = 0;
    db_status_t r = vob_call("db_obj_get_mtype", [&] { return db_obj_get_mtype(tx.dbh, dbid, &m); });
    // Database status 8 is the answer "no such object", not a failure: the transaction then ends
    // normally and exists stays 0.
    if (r != 0 && r != 8) return FAIL(&tx.dbh, fn, r, 0);
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    *exists = r == 0;
    return 0;
}

tbs_status_t obj_get_mtypes(vobinfo_t *vobh, const tbs_dbid_t *dbids, int count,
                            vob_mtype_t *mtypes) {
    const char *fn = "obj_get_mtypes";
    ob__entry_trace(kMod, fn);
    if (count < 0 || (count > 0 && (!dbids || !mtypes))) return ob__null_argument(fn, __FILE__, __LINE__);
    // Zeros go in first because the walk skips null entries and passes over failed ones; a 0
    // afterwards means no kind was read for that entry.
    for (int i = 0; i < count; ++i) mtypes[i] = 0;
    return batch_walk(vobh, fn, dbids, count, [&](int i) {
        vob_mtype_t m = 0;
        tbs_status_t st = map_obj_get_mtype(vobh, dbids[i], &m);
        if (st == 0) mtypes[i] = m;
        return st;
    });
}

// Picks the form of the name by kind: versions, kind 9 and branches (11) each have their own
// builder. The kind must be read first, so an unknown dbid fails here, while obj_get_name_sil
// accepts it.
tbs_status_t obj_get_name_ext(vobinfo_t *vobh, tbs_dbid_t dbid, size_t size, char *buf) {
    const char *fn = "obj_get_name_ext";
    ob__entry_trace(kMod, fn);
    // A null buffer is let through when size is 0; the last branch below tests size before copying
    // for that reason.
    if (!buf && size) return ob__null_argument(fn, __FILE__, __LINE__);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    vob_mtype_t m = 0;
    if (tbs_status_t st = map_obj_get_mtype(vobh, dbid, &m)) return FAIL(&tx.dbh, fn, 0, st);
    tbs_status_t st = 0;
    if (is_version(m)) {
        st = ver_get_idstr(vobh, dbid, size, buf);
    } else if (m == 9) {
        st = do_get_idstr(vobh, dbid, size, buf);
    } else if (m == 11) {
        st = branch_get_pname(vobh, dbid, size, buf);
    } else if (size == 0 || strutl_cpy_buf(buf, "", size)) {
        tbs_int_error(45, __FILE__, __LINE__);
        // Status 1084 reports a result that did not fit. For the kinds without a builder, size 0
        // always ends here.
        st = 1084;
    }
    if (st) return FAIL(&tx.dbh, fn, 0, st);
    if (tbs_status_t est = tx.end()) return FAIL(&tx.dbh, fn, 0, est);
    return 0;
}

tbs_status_t obj_get_name_exts(vobinfo_t *vobh, const tbs_dbid_t *dbids, int count,
                               stg_area_t *area, char **names) {
    const char *fn = "obj_get_name_exts";
    ob__entry_trace(kMod, fn);
    if (count < 0 || (count > 0 && (!dbids || !names))) return ob__null_argument(fn, __FILE__, __LINE__);
    for (int i = 0; i < count; ++i) names[i] = nullptr;
    return batch_walk(vobh, fn, dbids, count, [&](int i) -> tbs_status_t {
        // The buffer lives for one lookup only, so the name is copied into the caller's area
        // before the lambda returns. The area owns the copies; the caller must not free them one
        // by one.
        char buf[1024];
        if (tbs_status_t st = obj_get_name_ext(vobh, dbids[i], sizeof buf, buf)) return st;
        names[i] = stg_area_strdup(area, buf);
        // A failed copy counts as a failed lookup: its entry stays null, the transaction is
        // aborted and the walk continues with the next entry.
        return names[i] ? 0 : TBS_ST_ERROR;
    });
}

// The tolerant name reader: a null dbid, an unknown object and a kind without a name all return 0
// with the buffer as terminated at the start. Real lookup errors still fail the call.
tbs_status_t obj_get_name_sil(vobinfo_t *vobh, tbs_dbid_t dbid, size_t size, char *buf) {
    const char *fn = "obj_get_name_sil";
    ob__entry_trace(kMod, fn);
    if (!buf && size) return ob__null_argument(fn, __FILE__, __LINE__);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    if (size > 0) buf[0] = '\0';
    tbs_status_t st = 0;
    int exists = 0;
    // A null dbid ends the condition before obj_exists is called. The existence test comes before
    // the kind lookup because an unknown dbid must not become an error here.
    if (dbid && (st = obj_exists(vobh, dbid, &exists)) == 0 && exists) {
        vob_mtype_t m = 0;
        st = map_obj_get_mtype(vobh, dbid, &m);
        if (st == 0 && is_named(m)) st = map_obj_get_name(vobh, dbid, size, buf);
    }
    if (st) return FAIL(&tx.dbh, fn, 0, st);
    if (tbs_status_t est = tx.end()) return FAIL(&tx.dbh, fn, 0, est);
    return 0;
}

// The node id is the dbid itself, so no database access takes place and the VOB handle is not
// used.
tbs_status_t obj_get_nodeid(vobinfo_t *, tbs_dbid_t dbid, tbs_dbid_t *nodeid) {
    ob__entry_trace(kMod, "obj_get_nodeid");
    if (!nodeid) return ob__null_argument("obj_get_nodeid", __FILE__, __LINE__);
    *nodeid = dbid;
    return 0;
}

// The whole array goes to the database in one call and one transaction. A failure therefore fails
// the call as a whole, unlike in the batch readers above.
tbs_status_t obj_oids_to_dbids(vobinfo_t *vobh, const tbs_oid_t *oids, int count,
                               tbs_dbid_t *dbids) {
    const char *fn = "obj_oids_to_dbids";
    ob__entry_trace(kMod, fn);
    if (count < 0 || (count > 0 && (!oids || !dbids))) return ob__null_argument(fn, __FILE__, __LINE__);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    int32_t out = 0;
    db_status_t r = vob_call("db_obj_oids_to_dbids",
                             [&] { return db_obj_oids_to_dbids(tx.dbh, oids, count, dbids, &out); });
    if (r) return FAIL(&tx.dbh, fn, r, 0);
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    return 0;
}

// Kinds 2 and 5 are their own element; versions and branches are asked for theirs. Another kind
// gives 0 with success. The output is written only after the transaction has ended well.
tbs_status_t obj_get_elem(vobinfo_t *vobh, tbs_dbid_t dbid, tbs_dbid_t *elem) {
    const char *fn = "obj_get_elem";
    ob__entry_trace(kMod, fn);
    if (!elem) return ob__null_argument(fn, __FILE__, __LINE__);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    vob_mtype_t m = 0;
    if (tbs_status_t st = map_obj_get_mtype(vobh, dbid, &m)) return FAIL(&tx.dbh, fn, 0, st);
    tbs_dbid_t e = 0;
    if (m == 2 || m == 5) {
        e = dbid;
    } else if (is_version(m)) {
        if (tbs_status_t st = map_ver_get_elem(vobh, dbid, &e)) return FAIL(&tx.dbh, fn, 0, st);
    } else if (m == 11) {
        db_status_t r = vob_call("db_branch_get_elem", [&] { return db_branch_get_elem(tx.dbh, dbid, &e); });
        if (r) return FAIL(&tx.dbh, fn, r, 0);
    }
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    *elem = e;
    return 0;
}

tbs_status_t obj_get_branch(vobinfo_t *vobh, tbs_dbid_t dbid, tbs_dbid_t *branch) {
    const char *fn = "obj_get_branch";
    ob__entry_trace(kMod, fn);
    if (!branch) return ob__null_argument(fn, __FILE__, __LINE__);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    vob_mtype_t m = 0;
    if (tbs_status_t st = map_obj_get_mtype(vobh, dbid, &m)) return FAIL(&tx.dbh, fn, 0, st);
    tbs_dbid_t b = 0;
    if (is_version(m)) {
        if (tbs_status_t st = map_ver_get_branch(vobh, dbid, &b)) return FAIL(&tx.dbh, fn, 0, st);
    } else if (m == 11) {
        // A branch is its own branch, so callers may pass either a version or a branch; other
        // kinds leave 0.
        b = dbid;
    }
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    *branch = b;
    return 0;
}

tbs_status_t obj_is_slink(vobinfo_t *vobh, tbs_dbid_t dbid, int *is_slink) {
    ob__entry_trace(kMod, "obj_is_slink");
    if (!is_slink) return ob__null_argument("obj_is_slink", __FILE__, __LINE__);
    vob_mtype_t m = 0;
    if (tbs_status_t st = map_obj_get_mtype(vobh, dbid, &m)) return st;
    *is_slink = m == 7;
    return 0;
}

tbs_status_t obj_find_wkobj(vobinfo_t *vobh, tbs_dbid_t dbid, vob_wkobj_t *number) {
    const char *fn = "obj_find_wkobj";
    ob__entry_trace(kMod, fn);
    if (!vobh || !dbid || !number) return ob__null_argument(fn, __FILE__, __LINE__);
    *number = 0;
    uint32_t flags = 0;
    if (tbs_status_t st = map_obj_get_flags(vobh, dbid, &flags)) return st;
    // Flag bit 0x1 marks the objects worth searching for. Without it the answer is 0 at once, and
    // the lookup by kind and dbid is saved.
    if (!(flags & 0x1)) return 0;
    vob_mtype_t m = 0;
    if (tbs_status_t st = map_obj_get_mtype(vobh, dbid, &m)) return st;
    return map_find_wk_obj(vobh, dbid, m, number);
}

tbs_status_t obj_get_selector_kind(vobinfo_t *vobh, tbs_dbid_t dbid, int *kind) {
    const char *fn = "obj_get_selector_kind";
    ob__entry_trace(kMod, fn);
    if (!vobh || !dbid || !kind) return ob__null_argument(fn, __FILE__, __LINE__);
    vob_mtype_t m = 0;
    if (tbs_status_t st = map_obj_get_mtype(vobh, dbid, &m)) return st;
    // The named kinds plus 1 and 10; the others are refused as unsupported before the general
    // mapping is tried.
    bool accepted = m == 1 || m == 10 || (m >= 12 && m <= 18) || m == 20 || m == 24 || (m >= 27 && m <= 44);
    if (!accepted) return ob__kind_not_supported("vob", fn, m, __FILE__, __LINE__);
    int k = utl_mtype_to_objsel_kind(m);
    // An accepted kind must have a mapping. A 0 here means that the list above and
    // utl_mtype_to_objsel_kind disagree, so a kind added to one needs a place in the other.
    if (k == 0) {
        tbs_int_error(MAP_B_UNEXPECTED, __FILE__, __LINE__);
        return TBS_ST_ERROR;
    }
    int vob_type = 0;
    if (tbs_status_t st = map_get_vob_type(vobh, &vob_type)) return st;
    // In VOBs of type 2 the general kind k is replaced by a finer one. Kind 33 becomes 39
    // directly, while kind 28 needs the well-known number of its type: 56 gives 35, 62 gives 37.
    // Kinds not listed keep the general mapping.
    if (vob_type == 2) {
        // The refinement is indexed by the kind: every kind is checked.
        switch (m) {
        case 28: {
            tbs_dbid_t type = 0;
            if (tbs_status_t st = map_obj_get_type(vobh, dbid, &type)) return st;
            vob_wkobj_t wk = 0;
            // An object without a type leaves wk at 0, which the default case turns into 18, the
            // same as a type that is not well known.
            if (type)
                if (tbs_status_t st = obj_find_wkobj(vobh, type, &wk)) return st;
            switch (wk) {
            case 55: k = 34; break;
            case 56: k = 35; break;
            case 57: k = 36; break;
            case 58: case 62: case 63: k = 37; break;
            case 61: k = 38; break;
            default: k = 18; break;
            }
            break;
        }
        case 33: case 41: k = 39; break;
        case 35: k = 38; break;
        case 36: k = 34; break;
        case 37: k = 35; break;
        case 38: k = 18; break;
        case 39: k = 36; break;
        case 40: case 42: k = 37; break;
        default: break;
        }
    }
    *kind = k;
    return 0;
}

tbs_status_t obj_get_guard_flag(vobinfo_t *vobh, tbs_dbid_t dbid, int *set) {
    return obj_get_flag(vobh, dbid, 0x2000, set);
}

tbs_status_t obj_get_msdos_flag(vobinfo_t *vobh, tbs_dbid_t dbid, int *set) {
    return obj_get_flag(vobh, dbid, 0x1000, set);
}

tbs_status_t obj_get_mod_master(vobinfo_t *vobh, tbs_dbid_t dbid, int *set) {
    if (!set) return ob__null_argument("obj_get_mod_master", __FILE__, __LINE__);
    *set = 0;
    uint32_t flags = 0;
    if (tbs_status_t st = map_obj_get_flags(vobh, dbid, &flags)) return st;
    *set = (flags & 0x2000000) != 0;
    return 0;
}

tbs_status_t obj_get_mergetype(vobinfo_t *vobh, tbs_dbid_t dbid, int *mergetype) {
    ob__entry_trace(kMod, "obj_get_flag");
    if (!mergetype) return ob__null_argument("obj_get_mergetype", __FILE__, __LINE__);
    uint32_t flags = 0;
    if (tbs_status_t st = map_obj_get_flags(vobh, dbid, &flags)) return st;
    // Bit 0x800 is the top bit of the three-bit field read below, so refusing it limits the result
    // to 0 to 3. Flags 0x600 give 3; flags 0x800 would give 4 and are an error.
    if (flags & 0x800) {
        imsg_print_shared(IMSG_TYPE_ERROR, kMod, "Unknown mergetype - possibly set by newer client.\n", -1);
        return TBS_ST_ERROR;
    }
    *mergetype = static_cast<int>((flags >> 9) & 7);
    return 0;
}

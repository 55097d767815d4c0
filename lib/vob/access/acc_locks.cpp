/*
 * Collects the objects whose locks matter to an operation in a process-wide set, then finds and
 * reports the locks that bind the caller. A composite check clears the set, adds each object with
 * its relatives and runs the test, as acc_check_referenced_objs does; the test itself leaves the
 * set filled. acc_check_locks_genl asks the database about the whole set at once, tests single
 * objects through acc_check_locks_on_obj_genl, and then does the same for their global
 * definitions. A second process-wide list remembers local copies already found unlocked, so their
 * definitions are not looked up again.
 */
#include "lib/vob/access/acc_locks.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "include/tbs_status.h"
#include "lib/db/api/db4_trtype.h"
#include "lib/ks/stg.h"
#include "lib/vob/access/acc_reads.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/map_modes.h"
#include "lib/vob/handle/map_props.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/handle/ob_frame.h"
#include "lib/vob/access/utl_acl.h"
#include "lib/vob/names/utl_names.h"
#include "lib/vob/names/vob_hook.h"
#include "lib/vob/handle/map_hooks.h"

namespace {

constexpr const char kMod[] = "vob/acc";

// A process-wide list of dbids without duplicates (16 first, then
// max(count + 1, twice the capacity)).
struct dbid_list {
    std::vector<tbs_dbid_t> v;
    bool has(tbs_dbid_t d) const { return std::find(v.begin(), v.end(), d) != v.end(); }
    // Keeps the order of adding, which is also the order of testing and so decides which lock is
    // reported first.
    void add(tbs_dbid_t d) {
        if (has(d)) return;
        // Capacity runs 16, 32, 64: a full list of 16 takes the largest of 16, 17 and 32.
        if (v.size() == v.capacity())
            v.reserve(std::max<size_t>({16, v.size() + 1, 2 * v.capacity()}));
        v.push_back(d);
    }
};

// Lives on between checks: without a clear, a check also tests what earlier ones added.
dbid_list g_lock_set;
dbid_list g_global_types;  // local copies whose global definition is unlocked
// Non-zero lets acc_clear_type_locked empty the list. The lock test forces it to 1 during a global
// lookup and puts the old value back.
int g_flush_global_types = 1;

bool is_version(vob_mtype_t m) { return m == 3 || m == 6 || m == 8; }

// Whether the lock exempts the caller.
int lock_excludes_user(const vob_lock_info_t *lock, const credutl_sid_credentials_t *creds) {
    return utl_lock_excludes_user(lock, creds);
}

// r is a database status and st an ordinary one; callers pass 0 for the one that does not apply.
// The trace name is fixed, whichever function fails.
tbs_status_t fail(vobinfo_t *vobh, db_handle_t **dbh, int line, db_status_t r, tbs_status_t st) {
    return ob__failure(vobh, dbh, kMod, "acc_check_locks", __FILE__, line, r, st);
}

}  // namespace

// Takes the dbid as it is, 0 included; relatives that may be 0 go through add_some.
tbs_status_t acc_lock_set_add(tbs_dbid_t dbid) {
    g_lock_set.add(dbid);
    return 0;
}

namespace {
// A relative that may be absent (a kind without a type): 0 is not added.
void add_some(tbs_dbid_t dbid) {
    if (dbid) g_lock_set.add(dbid);
}
}  // namespace

// Empties the lock set (the composite checks call it before building).
void acc__lock_set_clear() { g_lock_set.v.clear(); }
// The pointer holds until the next add or clear, since growing the vector may move its storage.
const tbs_dbid_t *acc__lock_set(int *count) {
    *count = static_cast<int>(g_lock_set.v.size());
    return g_lock_set.v.data();
}

// Adds the VOB, then the relatives, then the object itself if its kind takes part. For a version
// of kind 3 with the pool asked for, the order is VOB, element type, branch type, element, branch,
// pool, version. A failing lookup returns at once and leaves what was already added in the set.
tbs_status_t acc_lock_set_add_obj(vobinfo_t *vobh, tbs_dbid_t obj, int include_pool) {
    acc__entry_trace("acc_lock_set_add_obj");
    tbs_dbid_t vob = 0;
    if (tbs_status_t st = map_get_wk_obj(vobh, 1, &vob)) return st;
    acc_lock_set_add(vob);
    // Object 0 means that just the VOB's lock counts.
    if (obj == 0) return 0;
    vob_mtype_t m = 0;
    if (tbs_status_t st = map_obj_get_mtype(vobh, obj, &m)) return st;
    tbs_dbid_t elem = 0;
    if (tbs_status_t st = acc__reads().obj_get_elem(vobh, obj, &elem)) return st;
    tbs_dbid_t branch = 0;
    if (m == 11 || is_version(m)) {
        tbs_dbid_t eltype = 0;
        if (tbs_status_t st = map_obj_get_type(vobh, elem, &eltype)) return st;
        add_some(eltype);
    }
    if (is_version(m)) {
        if (tbs_status_t st = acc__reads().ver_get_branch(vobh, obj, &branch)) return st;
        tbs_dbid_t brtype = 0;
        if (tbs_status_t st = map_obj_get_type(vobh, branch, &brtype)) return st;
        add_some(brtype);
    }
    if (m == 11 || is_version(m)) acc_lock_set_add(elem);
    if (is_version(m)) acc_lock_set_add(branch);
    if (m == 2 || m == 5 || m == 11 || m == 10 || m == 24 || m == 28 || m == 30) {
        tbs_dbid_t type = 0;
        if (tbs_status_t st = map_obj_get_type(vobh, obj, &type)) return st;
        add_some(type);
    }
    if (include_pool && elem != 0) {
        vob_mtype_t em = 0;
        if (tbs_status_t st = map_obj_get_mtype(vobh, elem, &em)) return st;
        // An element whose own kind is 2 is left without a pool lookup.
        if (em != 2) {
            tbs_dbid_t pool = 0;
            if (tbs_status_t st = acc__reads().elem_get_pool(vobh, elem, 1, &pool)) return st;
            if (pool) acc_lock_set_add(pool);
        }
    }
    // Kinds 10 and 24 are not in this list: their types were added above, but they are not added
    // themselves.
    bool self = m == 1 || m == 2 || m == 3 || m == 5 || m == 6 || m == 8 || (m >= 11 && m <= 18) ||
                m == 20 || (m >= 27 && m <= 39) || (m >= 41 && m <= 44);
    if (self) acc_lock_set_add(obj);
    return 0;
}

tbs_status_t acc_lock_set_add_rolemap(vobinfo_t *vobh, tbs_dbid_t obj, vob_mtype_t mtype,
                                      tbs_dbid_t rolemap, int include_pool) {
    acc__entry_trace("acc_lock_set_add_rolemap");
    int level = 0;
    if (tbs_status_t st = map_get_feature_level(vobh, &level)) return st;
    // Below feature level 8 no rolemap is looked up, and the set gets the VOB alone.
    if (level < 8) return acc_lock_set_add_obj(vobh, 0, include_pool);
    tbs_dbid_t rm = rolemap;
    // With an object, the rolemap argument is ignored: the listed kinds look up their own, others
    // get 0. A 0 from either way ends at well-known object 81, so kind 11 always lands there.
    if (obj != 0) {
        rm = 0;
        if (mtype == 1 || mtype == 2 || mtype == 5 || mtype == 43 || mtype == 44)
            if (tbs_status_t st = acc__reads().obj_get_rolemap(vobh, obj, 1, 1, 1, &rm)) return st;
    }
    if (rm == 0)
        if (tbs_status_t st = map_get_wk_obj(vobh, 81, &rm)) return st;
    return acc_lock_set_add_obj(vobh, rm, include_pool);
}

// Works in two modes. With max 0 the first binding lock is printed and ends the test, and oids and
// count may be null. With a positive max nothing is printed about locks; oids are gathered until
// max is reached or the set ends, and one or more gives 1040.
tbs_status_t acc_check_locks_genl(vobinfo_t *vobh, const credutl_whole_credentials_t *creds,
                                  vob_op_t op, int max, tbs_oid_t *oids, int *count) {
    acc__entry_trace("acc_check_locks_genl");
    // The count is zeroed before the replay exit, so a caller reads 0 there too.
    if (max > 0) {
        if (!oids || !count) return acc__bad_args("acc_check_locks_genl", __FILE__, __LINE__);
        *count = 0;
    }
    if (map_is_replaying(vobh)) return 0;
    if (!creds) return acc__bad_args("acc_check_locks_genl", __FILE__, __LINE__);
    credutl_sid_credentials_t sid{};
    credutl_whole_credentials_to_sid(creds, 1, &sid);
    const int quiet = max > 0;
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return fail(vobh, &tx.dbh, __LINE__, 0, st);
    // A copy, so that the walk covers exactly what the database test was given, whatever happens
    // to the process-wide set during the lookups.
    const std::vector<tbs_dbid_t> set = g_lock_set.v;
    int32_t any_locked = 0;
    db_handle_t *h = tx.dbh;
    db_status_t r = vob_call("db_obj_check_locks", [&] {
        return db_obj_check_locks(h, set.data(), static_cast<int32_t>(set.size()), &any_locked);
    });
    if (r) return fail(vobh, &tx.dbh, __LINE__, r, 0);
    int collected = 0;
    // Counts a locked object; true when the test ends here.
    auto locked = [&](tbs_dbid_t local, tbs_status_t *result) {
        // In the printing mode the messages are already out, so the first lock ends the test.
        if (!quiet) {
            *result = 1040;
            return true;
        }
        tbs_oid_t oid{};
        if (tbs_status_t st = map_obj_get_oid(vobh, local, &oid)) {
            *result = st;
            return true;
        }
        oids[collected++] = oid;
        *count = collected;
        *result = 0;
        // With max 2, the first lock returns false and the walk goes on; the second returns true
        // and stops it before oids overflows.
        return collected >= max;
    };
    tbs_status_t result = 0;
    bool done = false;
    for (size_t i = 0; i < set.size() && !done; ++i) {
        const tbs_dbid_t obj = set[i];
        // When the database reports no lock, the local tests are skipped, but the global lookup
        // below still runs for each object.
        if (any_locked) {
            tbs_status_t st = acc_check_locks_on_obj_genl(vobh, obj, 0, op, &sid, quiet);
            if (st == 1040) {
                if ((done = locked(obj, &result))) break;
            } else if (st) {
                return fail(vobh, &tx.dbh, __LINE__, 0, st);
            }
        }
        if (g_global_types.has(obj)) continue;
        // Transactions that end during the lookup may empty the list, so list and switch are saved
        // here. Each way out from here on has to call restore, or the caller's switch setting
        // would be lost.
        const int saved_flush = g_flush_global_types;
        const std::vector<tbs_dbid_t> saved = g_global_types.v;
        auto restore = [&] {
            g_global_types.v = saved;
            g_flush_global_types = saved_flush;
        };
        g_flush_global_types = 1;
        vobinfo_t *gvobh = nullptr;
        tbs_dbid_t gtype = 0;
        tbs_status_t st = acc__reads().type_find_gtype(vobh, obj, &gvobh, &gtype);
        // For a privileged caller, a definition that cannot be found counts as no definition. The
        // object then is not remembered as unlocked, because gtype is 0.
        if (st == TBS_ST_NOT_FOUND && credutl_is_privileged()) {
            st = 0;
            gtype = 0;
        }
        if (st) {
            restore();
            return fail(vobh, &tx.dbh, __LINE__, 0, st);
        }
        tbs_status_t gst = 0;
        if (gtype != 0) {
            int area = 0, intent = 0, level = 0, levels = 0;
            bool committed = false;
            if (gvobh != vobh && map_db_trans_in_progress(vobh)) {
                // Area and intent have to be read while the transaction still runs; the restart
                // below needs them, together with the level count that ending it returns.
                tbs_status_t cs = map_get_curr_trans_info(vobh, &area, &intent, &level);
                if (!cs) cs = map_really_end_trans(vobh, &levels);
                if (!cs) cs = map_set_half_trans_committed(vobh, 1);
                if (cs) {
                    restore();
                    // The step may have failed before or after the transaction ended, so the
                    // handle is taken afresh: the VOB's own if a level is still open, else null.
                    // The failure path must not get a stale one.
                    tx.dbh = vobh->tr_lvl ? vobh->dbh : nullptr;
                    return fail(vobh, &tx.dbh, __LINE__, 0, cs);
                }
                tx.dbh = nullptr;
                committed = true;
            }
            gst = acc_check_locks_on_obj_genl(gvobh, gtype, 1, op, &sid, quiet);
            if (committed) {
                // Comes before the outcome of the global test is looked at, so that a lock found
                // there also leaves the caller's transaction running again.
                if (tbs_status_t rs = map_restart_trans_at_level(vobh, area, intent, levels)) {
                    restore();
                    tx.dbh = vobh->tr_lvl ? vobh->dbh : nullptr;
                    return fail(vobh, &tx.dbh, __LINE__, 0, rs);
                }
                tx.dbh = vobh->dbh;
            }
        }
        restore();
        if (gst == 1040) {
            // The local copy is counted, not the global type: the oid is looked up in this VOB,
            // where gtype would mean nothing.
            done = locked(obj, &result);
            if (result && result != 1040) return fail(vobh, &tx.dbh, __LINE__, 0, result);
        } else if (gst) {
            return fail(vobh, &tx.dbh, __LINE__, 0, gst);
        } else if (gtype != 0) {
            // Has to follow restore, which would otherwise drop the new entry.
            g_global_types.add(obj);
        }
    }
    // Catches a failed oid lookup that ended the loop at the local test.
    if (result && result != 1040) return fail(vobh, &tx.dbh, __LINE__, 0, result);
    // Collecting leaves the result at 0, so the lock answer is set here.
    if (quiet && collected > 0) result = 1040;
    if (tbs_status_t st = tx.end()) return fail(vobh, &tx.dbh, __LINE__, 0, st);
    return result;
}

tbs_status_t acc_check_locks(vobinfo_t *vobh, vob_op_t op,
                             const credutl_whole_credentials_t *creds) {
    acc__entry_trace("acc_check_locks");
    return acc_check_locks_genl(vobh, creds, op, 0, nullptr, nullptr);
}

tbs_status_t acc_check_locks_on_obj_genl(vobinfo_t *vobh, tbs_dbid_t obj, int global,
                                         vob_op_t op, const credutl_sid_credentials_t *creds,
                                         int quiet) {
    acc__entry_trace("acc_check_locks_on_obj_genl");
    vob_lock_info_t lock{};
    tbs_status_t st = acc__reads().obj_get_lock(vobh, obj, STG_AREA_HEAP, &lock);
    if (st == TBS_ST_NOT_FOUND) return 0;
    if (st) return st;
    // The decision has many exits; keeping them in a lambda lets the lock info be freed once,
    // after all of them.
    auto decide = [&]() -> tbs_status_t {
        int awaiting = 0, replicated = 0;
        if (tbs_status_t s = map_is_replicated(vobh, &replicated)) return s;
        if (replicated) {
            tbs_dbid_t here = 0;
            if (tbs_status_t s = map_get_wk_obj(vobh, 21, &here)) return s;
            if (tbs_status_t s = acc__reads().replica_is_awaiting_recovery(vobh, here, &awaiting)) return s;
        }
        vob_mtype_t m = 0;
        // While this replica awaits recovery, none of the exemptions count and the lock binds
        // everyone. Otherwise a lock is passed over for an exempt user, for operation 49 on an
        // obsolete lock, and for kinds 5 and 12 in the handle's ignore mode.
        if (!awaiting) {
            if (lock_excludes_user(&lock, creds)) return 0;
            if (op == 49 && lock.flag) return 0;
            if (tbs_status_t s = map_obj_get_mtype(vobh, obj, &m)) return s;
            if (map_is_fix_cntr_ign_locks(vobh) && (m == 5 || m == 12)) return 0;
        } else if (tbs_status_t s = map_obj_get_mtype(vobh, obj, &m)) {
            return s;
        }
        if (quiet) return 1040;
        // The report answers 0 once it has printed, so 1040 is set after it; a failing name lookup
        // replaces 1040 with its own status.
        if (tbs_status_t s = acc_report_lock_on_obj(vobh, m, obj, global, op, &lock, awaiting))
            return s;
        return 1040;
    };
    st = decide();
    acc__reads().ob_free_lock_info(vobh, &lock);
    return st;
}

tbs_status_t acc_check_locks_on_obj(vobinfo_t *vobh, tbs_dbid_t obj, int global, vob_op_t op,
                                    const credutl_sid_credentials_t *creds) {
    acc__entry_trace("acc_check_locks_on_obj");
    return acc_check_locks_on_obj_genl(vobh, obj, global, op, creds, 0);
}

tbs_status_t acc_report_lock_on_obj(vobinfo_t *vobh, vob_mtype_t mtype, tbs_dbid_t obj,
                                    int global, vob_op_t op, const vob_lock_info_t *lock,
                                    int awaiting_recovery) {
    acc__entry_trace("acc_report_lock_on_obj");
    const char *optext = acc__op_text(op);
    // The recovery message names no object, so the name lookup, which could fail, is skipped.
    if (awaiting_recovery) {
        acc__error(ACC_RESTORE_LOCK, optext);
        return 0;
    }
    char name[1024];
    int named = 0;
    if (tbs_status_t st = acc__display_name(vobh, obj, mtype, sizeof name, name, &named)) return st;
    const char *kind = utl_mtype_to_str(mtype);
    if (mtype == 28 || mtype == 33 || (mtype >= 35 && mtype <= 42)) {
        int sel = 0;
        // Best effort: if the selector kind cannot be read or is 0, the plain kind text stays.
        if (acc__reads().obj_get_selector_kind(vobh, obj, &sel) == 0 && sel != 0) kind = utl_objsel_kind_to_str(sel);
    }
    const char *vob = map_get_any_vob_name(vobh);
    const bool obsolete = lock && lock->flag;
    // Obsolete or not, named or not, local or global gives eight messages. The global ones also
    // take the VOB name, since the definition may live in another VOB.
    if (!global) {
        if (named) acc__error(obsolete ? ACC_LOCK_OBS_NAMED : ACC_LOCK_NAMED, kind, name, optext);
        else acc__error(obsolete ? ACC_LOCK_OBS : ACC_LOCK, kind, optext);
    } else if (named) {
        acc__error(obsolete ? ACC_GLOCK_OBS_NAMED : ACC_GLOCK_NAMED, kind, name, vob, optext);
    } else {
        acc__error(obsolete ? ACC_GLOCK_OBS : ACC_GLOCK, kind, vob, optext);
    }
    if (lock && lock->n_users > 0 && lock->users) {
        char users[1024];
        size_t len = 0;
        users[0] = '\0';
        for (int32_t i = 0; i < lock->n_users; ++i) {
            const char *u = lock->users[i] ? lock->users[i] : "";
            size_t n = std::strlen(u);
            // Each name takes a leading space and must leave room for the terminator; the first
            // that does not fit ends the list, so no name is cut in half. Users "ann" and "bob"
            // give " ann bob".
            if (len + 1 + n >= sizeof users) break;
            users[len++] = ' ';
            std::memcpy(users + len, u, n + 1);
            len += n;
        }
        if (len > 0) acc__error(ACC_LOCK_EXCEPT, users);
    }
    return 0;
}

tbs_status_t acc_check_referenced_objs(vobinfo_t *vobh, vob_op_t op, int count,
                                       const tbs_dbid_t *objs) {
    acc__entry_trace("acc_check_referenced_objs");
    if (count < 0 || (count > 0 && !objs))
        return acc__bad_args("acc_check_referenced_objs", __FILE__, __LINE__);
    // Fetched before the set is cleared, so a failure here leaves the old set untouched.
    acc_creds creds;
    if (tbs_status_t st = creds.fetch()) return st;
    acc__lock_set_clear();
    // Relatives shared by several objects, such as the VOB, enter the set once, because adding
    // skips duplicates.
    for (int i = 0; i < count; ++i)
        if (tbs_status_t st = acc_lock_set_add_obj(vobh, objs[i], 1)) return st;
    return acc_check_locks(vobh, op, creds.get());
}

void acc_clear_type_locked() {
    vob_call("acc_clear_type_locked", [] { return 0; });
    if (g_flush_global_types) g_global_types.v.clear();
}

// Takes effect at the next acc_clear_type_locked; the list itself is not touched here.
void acc_set_flush_lock_cache(int on) { g_flush_global_types = on; }

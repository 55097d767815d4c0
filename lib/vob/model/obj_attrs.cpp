// Locks, attributes and triggers of an object (trace name "vob/obj") and
// the VOB's lock state ("vob/ob").  A lock read into an area other than the
// heap is copied there and the database's record is released on every
// path (also for a count of 0); read into the heap the names stay in the
// database's storage until ob_free_lock_info.
#include "lib/vob/model/obj_attrs.h"

#include <cstdarg>
#include <cstring>
#include <vector>

#include "lib/db/api/db3_attr.h"
#include "lib/db/api/db4_trtype.h"
#include "lib/db/api/db_trans.h"
#include "lib/ks/stg.h"
#include "lib/vob/model/attype.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/map_msgs.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/model/val.h"
#include "lib/vob/names/vob_hook.h"
#include "lib/vob/handle/map_hooks.h"

namespace {

// Reads the locks, attributes and triggers of an object and checks whether the VOB's own lock
// agrees with the locks on its two database areas. Most calls open an ob_read_tx, query the
// database, convert or copy the result into the caller's storage area and end the transaction
// before reporting success. The smaller questions build on the larger ones: obj_get_obsolete on
// obj_get_lock, the has-attribute pair on obj_get_attr, and obj_has_trigger on obj_next_triggers.
// Database records and heap values have to be released by whoever holds them, so much of the
// control flow exists to do that on failures too.
constexpr const char *kMod = "vob/obj";
constexpr const char *kObMod = "vob/ob";
// Tested against the flags that come back beside the lock record: flags 3 gives 1 in the caller's
// flag field, flags 1 gives 0.
constexpr int32_t kObsoleteBit = 0x2;
#define FAIL(dbh, fn, r, st) ob__failure(vobh, dbh, kMod, fn, __FILE__, __LINE__, r, st)
#define OB_FAIL(dbh, fn, r, st) ob__failure(vobh, dbh, kObMod, fn, __FILE__, __LINE__, r, st)

// The text goes through a "%s" format, so a percent sign in it would be printed and not
// interpreted.
void ob_warning(const char *text) { imsg_print_shared(IMSG_TYPE_WARNING, kObMod, "%s", -1, text); }

void no_storage() { imsg_print(IMSG_TYPE_ERROR, _tbs_cmsg_tbs_msg_table_adr(), MAP_B_NO_STORAGE); }

// Converts a database value of attype into the caller's area.
tbs_status_t to_value(vobinfo_t *vobh, tbs_dbid_t attype, const db_attr_value_t *dbv,
                      stg_area_t *area, vob_value_t *out) {
    // The database value is interpreted by the value type its attribute type declares, so that
    // type has to be looked up first.
    vob_vtype_t vtype{};
    if (tbs_status_t st = attype_get_vtype(vobh, attype, &vtype)) return st;
    vob_value_t tmp{};
    if (tbs_status_t st = val_dbvalue_to_value(vobh, vtype, dbv, &tmp)) return st;
    // The converted value is temporary: it is copied into the caller's area and then freed whether
    // or not the copy worked. A failed copy is reported as lack of storage.
    tbs_status_t st = val_copy_value(&tmp, area, out);
    val_free_value(&tmp);
    if (st) no_storage();
    return st;
}

// The VOB object's lock: *locked 1 (*exempt: with exempt users) or 0; the
// record is released either way.  A database failure is left in *r.
tbs_status_t vob_object_lock(vobinfo_t *vobh, db_handle_t *dbh, int *locked, int *exempt,
                             db_status_t *r) {
    tbs_dbid_t vob = 0;
    *r = 0;
    if (tbs_status_t st = map_get_wk_obj(vobh, 1, &vob)) return st;
    vob_lock_info_t rec{};
    int32_t flags = 0;
    db_status_t got = vob_call("db_obj_get_lock_info",
                               [&] { return db_obj_get_lock_info(dbh, vob, &rec, &flags); });
    // Answer 2 means no lock and is a normal result. Any other failure is returned through r with
    // a tbs status of 0, so callers must test both; locked and exempt are not set in that case.
    if (got != 0 && got != 2) {
        *r = got;
        return 0;
    }
    *locked = got == 0;
    *exempt = got == 0 && rec.n_users > 0;
    *r = vob_call("db_free_lock_info", [&] { return db_free_lock_info(dbh, &rec); });
    return 0;
}

}  // namespace

tbs_status_t obj_get_lock(vobinfo_t *vobh, tbs_dbid_t dbid, stg_area_t *area,
                          vob_lock_info_t *lock) {
    const char *fn = "obj_get_lock";
    ob__entry_trace(kMod, fn);
    if (!vobh || !dbid || !area || !lock) return ob__null_argument(fn, __FILE__, __LINE__);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    vob_lock_info_t rec{};
    int32_t flags = 0;
    db_status_t r = vob_call("db_obj_get_lock_info",
                             [&] { return db_obj_get_lock_info(tx.dbh, dbid, &rec, &flags); });
    // Not being locked is an answer and not a failure, so the transaction is ended normally before
    // not found is returned.
    if (r == 2) {
        if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
        return TBS_ST_NOT_FOUND;
    }
    if (r) return FAIL(&tx.dbh, fn, r, 0);
    // Starts out sharing the database's name array. For the heap that is the final result; for any
    // other area the pointer is replaced by a copy below.
    vob_lock_info_t out{rec.n_users, rec.users, (flags & kObsoleteBit) ? 1 : 0};
    if (area != STG_AREA_HEAP) {
        bool ok = true;
        // Cleared so that a lock without exempt users does not keep pointing into the record that
        // is about to be released.
        out.users = nullptr;
        if (rec.n_users > 0) {
            out.users = static_cast<char **>(stg_alloc(area, sizeof(char *) * rec.n_users));
            ok = out.users != nullptr;
            // Stops at the first name that cannot be stored. A null name is copied as an empty
            // string, so every entry of a finished copy is a valid pointer.
            for (int32_t i = 0; ok && i < rec.n_users; ++i) {
                out.users[i] = stg_area_strdup(area, rec.users[i] ? rec.users[i] : "");
                ok = out.users[i] != nullptr;
            }
        }
        // Released before ok is tested, so that a failed copy does not leave the record behind. If
        // both went wrong, the storage failure is the one returned.
        db_status_t fr = vob_call("db_free_lock_info", [&] { return db_free_lock_info(tx.dbh, &rec); });
        if (!ok) {
            no_storage();
            return FAIL(&tx.dbh, fn, 0, TBS_ST_ERROR);
        }
        if (fr) return FAIL(&tx.dbh, fn, fr, 0);
    }
    if (tbs_status_t st = tx.end()) {
        // The caller never receives the lock on this path, so the names left in the database's
        // storage have to be given back here. For other areas the record was already released
        // above.
        if (area == STG_AREA_HEAP) ob_free_lock_info(vobh, &rec);
        return FAIL(&tx.dbh, fn, 0, st);
    }
    *lock = out;
    return 0;
}

tbs_status_t obj_get_obsolete(vobinfo_t *vobh, tbs_dbid_t dbid, int *obsolete) {
    const char *fn = "obj_get_obsolete";
    ob__entry_trace(kMod, fn);
    if (!vobh || !dbid || !obsolete) return ob__null_argument(fn, __FILE__, __LINE__);
    *obsolete = 0;
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    vob_lock_info_t lock{};
    // Asking for the heap avoids copying the names, which are not needed here, but makes this
    // function responsible for ob_free_lock_info below. An object without a lock is not obsolete
    // and leaves the answer at 0.
    tbs_status_t got = obj_get_lock(vobh, dbid, STG_AREA_HEAP, &lock);
    if (got != 0 && got != TBS_ST_NOT_FOUND) return FAIL(&tx.dbh, fn, 0, got);
    if (got == 0) {
        *obsolete = lock.flag ? 1 : 0;
        if (tbs_status_t st = ob_free_lock_info(vobh, &lock)) return FAIL(&tx.dbh, fn, 0, st);
    }
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    return 0;
}

tbs_status_t ob_free_lock_info(vobinfo_t *vobh, vob_lock_info_t *lock) {
    if (!vobh || !lock) return ob__null_argument("ob_free_lock_info", __FILE__, __LINE__);
    db_handle_t *dbh = nullptr;
    // Fetches a handle for area 1 and neither starts nor ends a transaction itself, so it can be
    // called inside a caller's transaction, as obj_get_obsolete does.
    if (tbs_status_t st = map_get_dbh(vobh, 1, 0, &dbh)) return st;
    db_status_t r = vob_call("db_free_lock_info", [&] { return db_free_lock_info(dbh, lock); });
    return r ? map_db_report_error(vobh, r) : 0;
}

tbs_status_t obj_get_attr(vobinfo_t *vobh, tbs_dbid_t dbid, tbs_dbid_t attype, stg_area_t *area,
                          vob_value_t *value) {
    const char *fn = "obj_get_attr";
    ob__entry_trace(kMod, fn);
    if (!vobh || !dbid || !attype || !area || !value) return ob__null_argument(fn, __FILE__, __LINE__);
    *value = vob_value_t{};
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    db_attr_value_t dbv{};
    db_status_t r = vob_call("db_obj_get_attr", [&] { return db_obj_get_attr(tx.dbh, dbid, attype, &dbv); });
    if (r == 2) {
        if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
        return TBS_ST_NOT_FOUND;
    }
    if (r) return FAIL(&tx.dbh, fn, r, 0);
    tbs_status_t st = to_value(vobh, attype, &dbv, area, value);
    // The database's value is released even when the conversion failed. The first error is kept,
    // and the transaction is ended here only if both steps worked; otherwise the handle goes to
    // the failure path.
    tbs_status_t fst = val_free_dbvalue(vobh, &dbv);
    if (!st) st = fst;
    if (!st) st = tx.end();
    if (st) {
        // A heap value is freed here because the caller gets an error and would not free it. For
        // other areas the memory stays with the area. The reset below removes pointers to it in
        // either case.
        if (area == STG_AREA_HEAP) val_free_value(value);
        *value = vob_value_t{};
        return FAIL(&tx.dbh, fn, 0, st);
    }
    return 0;
}

namespace {

// obj_has_attr (value null) and obj_has_attr_value.
tbs_status_t has_attr(vobinfo_t *vobh, const char *fn, tbs_dbid_t dbid, tbs_dbid_t attype,
                      const vob_value_t *want, int *has) {
    ob__entry_trace(kMod, fn);
    if (!vobh || !dbid || !attype || !has) return ob__null_argument(fn, __FILE__, __LINE__);
    *has = 0;
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    vob_value_t got{};
    // Read into the heap, so each path on which the attribute was found must free the value,
    // including the one where the comparison fails.
    tbs_status_t st = obj_get_attr(vobh, dbid, attype, STG_AREA_HEAP, &got);
    if (st != 0 && st != TBS_ST_NOT_FOUND) return FAIL(&tx.dbh, fn, 0, st);
    int answer = st == 0;
    // With a wanted value, presence is not enough: an attribute holding 5 answers 0 when 7 is
    // asked for. Without one, finding the attribute already answers 1.
    if (st == 0 && want) {
        int equal = 0;
        tbs_status_t est = val_eq_value(want, &got, &equal);
        val_free_value(&got);
        if (est) return FAIL(&tx.dbh, fn, 0, est);
        answer = equal ? 1 : 0;
    } else if (st == 0) {
        val_free_value(&got);
    }
    // The answer is stored after the transaction has ended, so a failure leaves has at 0.
    if (tbs_status_t est = tx.end()) return FAIL(&tx.dbh, fn, 0, est);
    *has = answer;
    return 0;
}

}  // namespace

tbs_status_t obj_has_attr(vobinfo_t *vobh, tbs_dbid_t dbid, tbs_dbid_t attype, int *has) {
    return has_attr(vobh, "obj_has_attr", dbid, attype, nullptr, has);
}

tbs_status_t obj_has_attr_value(vobinfo_t *vobh, tbs_dbid_t dbid, tbs_dbid_t attype,
                                const vob_value_t *value, int *has) {
    // Checked here because has_attr takes a null value to mean a test for presence alone, and a
    // null pointer would silently change the question.
    if (!value) return ob__null_argument("obj_has_attr_value", __FILE__, __LINE__);
    return has_attr(vobh, "obj_has_attr_value", dbid, attype, value, has);
}

tbs_status_t obj_next_attrs(vobinfo_t *vobh, tbs_dbid_t dbid, ob_cursor_t **cursor, int max,
                            stg_area_t *area, tbs_dbid_t *attypes, vob_value_t *values, int *n) {
    const char *fn = "obj_next_attrs";
    if (!vobh || !dbid || !cursor || max <= 0 || !area || !attypes || !values || !n)
        return ob__null_argument(fn, __FILE__, __LINE__);
    std::vector<db_attr_value_t> dbv(static_cast<size_t>(max));
    int done = 0;
    tbs_status_t st = ob__next_batch(
        vobh, kMod, fn, __FILE__, __LINE__, cursor, n,
        [&](db_handle_t *dbh, int32_t *db_cursor, int32_t *got) {
            return vob_call("db_obj_next_attrs", [&] {
                return db_obj_next_attrs(dbh, dbid, db_cursor, max, attypes, dbv.data(), got);
            });
        },
        [&](db_handle_t *, int32_t got) -> tbs_status_t {
            tbs_status_t first = 0;
            // Runs through the whole batch even after a failure, since each database value read
            // must still be released. With 5 read and the third conversion failing, values 1 and 2
            // are converted, done is 2, the last two slots are just emptied, and all 5 database
            // values are released.
            for (int32_t i = 0; i < got && i < max; ++i) {
                values[i] = vob_value_t{};
                if (!first) {
                    first = to_value(vobh, attypes[i], &dbv[i], area, &values[i]);
                    if (!first) ++done;
                }
                tbs_status_t fst = val_free_dbvalue(vobh, &dbv[i]);
                if (!first) first = fst;
            }
            return first;
        });
    // Conversion stops at the first error, so the converted values are exactly the first done
    // slots. Freeing them here also covers an error that ob__next_batch returns after the
    // conversion succeeded.
    if (st && area == STG_AREA_HEAP)
        for (int i = 0; i < done; ++i) val_free_value(&values[i]);
    return st;
}

tbs_status_t obj_next_triggers(vobinfo_t *vobh, tbs_dbid_t dbid, uint32_t filter,
                               ob_cursor_t **cursor, int max, tbs_dbid_t *trtypes, int *n) {
    const char *fn = "obj_next_triggers";
    if (!vobh || !dbid || !trtypes) return ob__null_argument(fn, __FILE__, __LINE__);
    return ob__next_batch(vobh, kMod, fn, __FILE__, __LINE__, cursor, n,
                          [&](db_handle_t *dbh, int32_t *db_cursor, int32_t *got) {
                              return vob_call("db_obj_next_trtypes", [&] {
                                  return db_obj_next_trtypes(dbh, dbid, static_cast<int32_t>(filter),
                                                             db_cursor, max, trtypes, got);
                              });
                          });
}

tbs_status_t obj_has_trigger(vobinfo_t *vobh, tbs_dbid_t dbid, tbs_dbid_t trtype,
                             uint32_t filter, int *has) {
    const char *fn = "obj_has_trigger";
    ob__entry_trace(kMod, fn);
    if (!vobh || !dbid || !trtype || !has) return ob__null_argument(fn, __FILE__, __LINE__);
    *has = 0;
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    ob_cursor_t *cursor = nullptr;
    tbs_dbid_t batch[4];
    int found = 0;
    // The cursor is null before the first batch as well as after the last, so the test has to come
    // at the end of the loop. A type in sixth place is found in the second batch of 4.
    do {
        int n = 0;
        if (tbs_status_t st = obj_next_triggers(vobh, dbid, filter, &cursor, 4, batch, &n)) {
            ob_cursor_close(vobh, &cursor);
            return FAIL(&tx.dbh, fn, 0, st);
        }
        for (int i = 0; i < n && !found; ++i) found = batch[i] == trtype;
    } while (cursor && !found);
    // A match can end the loop with the cursor still open in the middle of the list.
    if (tbs_status_t st = ob_cursor_close(vobh, &cursor)) return FAIL(&tx.dbh, fn, 0, st);
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    *has = found;
    return 0;
}

tbs_status_t ob_is_locked(vobinfo_t *vobh, int report, int *inconsistent, int *locked) {
    const char *fn = "ob_is_locked";
    ob__entry_trace(kObMod, fn);
    if (!vobh || !inconsistent || !locked) return ob__null_argument(fn, __FILE__, __LINE__);
    *inconsistent = 0;
    *locked = 0;
    db_handle_t *dbh = nullptr;
    // The two areas are read in separate transactions, one after the other, reusing the same
    // handle variable. Area 1 holds the VOB object's lock and the main area's lock, so both are
    // read before it is ended.
    if (tbs_status_t st = map_db_start_trans(vobh, 1, 1, &dbh)) return OB_FAIL(&dbh, fn, 0, st);
    int vob_locked = 0, exempt = 0;
    int32_t main_locked = 0, links_locked = 0;
    db_status_t r = 0;
    tbs_status_t lst = vob_object_lock(vobh, dbh, &vob_locked, &exempt, &r);
    // Either status alone means failure: lst from finding the VOB object, r from the database.
    if (lst || r) return OB_FAIL(&dbh, fn, r, lst);
    if (db_status_t r = vob_call("db_area_get_lock", [&] { return db_area_get_lock(dbh, 1, &main_locked); }))
        return OB_FAIL(&dbh, fn, r, 0);
    if (tbs_status_t st = map_db_end_trans(vobh, &dbh)) return OB_FAIL(&dbh, fn, 0, st);
    if (tbs_status_t st = map_db_start_trans(vobh, 2, 1, &dbh)) return OB_FAIL(&dbh, fn, 0, st);
    if (db_status_t r = vob_call("db_area_get_lock", [&] { return db_area_get_lock(dbh, 2, &links_locked); }))
        return OB_FAIL(&dbh, fn, r, 0);
    bool both_locked = main_locked && links_locked, both_unlocked = !main_locked && !links_locked;
    // An unlocked VOB needs both areas unlocked, and a VOB locked for everyone needs both locked.
    // With exempt users either state will do as long as the areas agree: main 1 and links 1 is
    // consistent, main 1 and links 0 is not.
    bool bad = !vob_locked ? !both_unlocked : !exempt ? !both_locked : !(both_locked || both_unlocked);
    if (report && bad) {
        ob_warning("VOB is not locked consistently:\n");
        // Exempt is tested first because it is set only together with the lock, so testing the
        // lock first would hide the case of some users.
        ob_warning(exempt       ? "VOB object is locked for some users.\n"
                   : vob_locked ? "VOB object is locked.\n"
                                : "VOB object is unlocked.\n");
        ob_warning(main_locked ? "Main database area is locked.\n" : "Main database area is unlocked.\n");
        ob_warning(links_locked ? "DO link count database area is locked.\n"
                                : "DO link count database area is unlocked.\n");
        ob_warning("If this state persists, unlock VOB (and reset lock if desired).\n");
    }
    // The answers are stored after this. An inconsistent VOB reports locked 0 even if its object
    // is locked, so callers should read inconsistent before relying on locked.
    if (tbs_status_t st = map_db_end_trans(vobh, &dbh)) return OB_FAIL(&dbh, fn, 0, st);
    *inconsistent = bad ? 1 : 0;
    *locked = !bad && vob_locked ? 1 : 0;
    return 0;
}

tbs_status_t ob_is_partially_locked(vobinfo_t *vobh, int *partly) {
    const char *fn = "ob_is_partially_locked";
    ob__entry_trace(kObMod, fn);
    if (!vobh || !partly) return ob__null_argument(fn, __FILE__, __LINE__);
    *partly = 0;
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return OB_FAIL(&tx.dbh, fn, 0, st);
    int vob_locked = 0, exempt = 0;
    db_status_t r = 0;
    // Only the VOB object's lock record is consulted here; the locks of the two areas are not
    // read, so one transaction is enough.
    tbs_status_t lst = vob_object_lock(vobh, tx.dbh, &vob_locked, &exempt, &r);
    if (lst || r) return OB_FAIL(&tx.dbh, fn, r, lst);
    if (tbs_status_t st = tx.end()) return OB_FAIL(&tx.dbh, fn, 0, st);
    *partly = vob_locked;
    return 0;
}

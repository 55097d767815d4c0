// Version checkouts (trace name "vob/ver"): whether a version is checked
// out, its checkout record and the checkout's master.  Record fields:
// flag reserved, dbid the checkout, uuid/name/pname the view's uuid, host
// and path, dbid2 the branch, dbid3 and word the version and number it was
// checked out from, dbid4 the checkout's own master (0 for an ordinary
// checkout).  Labels and sub-branches come in cursors, one database call
// a batch; the label test reads batches of 16 and stops at its match.  A
// merge is the well-known merge hyperlink between two versions of the VOB.
#include "lib/vob/model/ver_ckout.h"

#include "lib/db/api/db1.h"
#include "lib/db/api/db2_ver.h"
#include "lib/db/api/db3_label.h"
#include "lib/db/api/db4.h"
#include "lib/db/api/db6_task.h"
#include "lib/ks/stg.h"
#include "lib/vob/model/lbtype.h"
#include "lib/vob/model/obj_attrs.h"
#include "lib/vob/model/obj_hlinks.h"
#include "lib/vob/model/obj_pvars.h"
#include "lib/vob/handle/map_modes.h"
#include "lib/vob/handle/ob_vob.h"

#include <algorithm>
#include <vector>
#include "lib/vob/model/val.h"
#include "lib/vob/handle/map_hooks.h"
#include "lib/vob/handle/map_props.h"
#include "lib/vob/model/obj_master.h"
#include "lib/vob/names/vob_hook.h"

namespace {

constexpr const char *kMod = "vob/ver";
// Object kinds accepted where a version is expected. check_version passes the length 3 by hand, so
// a kind added here also needs that count changed.
constexpr vob_mtype_t kVersionKinds[] = {3, 6, 8};
// A macro, so that __FILE__ and __LINE__ are those of the failing statement and vobh comes from
// the enclosing function. Uses here pass a database status in r or a library status in st, with 0
// for the other.
#define FAIL(dbh, fn, r, st) ob__failure(vobh, dbh, kMod, fn, __FILE__, __LINE__, r, st)

// db_ver_get_ckout of version: 0 checked out (*ckout), 2 not.
db_status_t get_ckout(db_handle_t *dbh, tbs_dbid_t version, tbs_dbid_t *ckout) {
    return vob_call("db_ver_get_ckout", [&] { return db_ver_get_ckout(dbh, version, ckout); });
}

}  // namespace

// Turns the lookup's two normal answers into a flag: status 0 gives 1, status 2 gives 0, and both
// return success. Any other database status is a failure, with the flag left at the 0 stored at
// the start.
tbs_status_t ver_is_checked_out(vobinfo_t *vobh, tbs_dbid_t version, int *checked_out) {
    const char *fn = "ver_is_checked_out";
    ob__entry_trace(kMod, fn);
    if (!vobh || !version || !checked_out) return ob__null_argument(fn, __FILE__, __LINE__);
    *checked_out = 0;
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    tbs_dbid_t ck = 0;
    db_status_t r = get_ckout(tx.dbh, version, &ck);
    if (r != 0 && r != 2) return FAIL(&tx.dbh, fn, r, 0);
    // The transaction must end cleanly before the answer is given, so a failure here also leaves
    // the flag at 0.
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    *checked_out = r == 0;
    return 0;
}

// Finds the checkout of a version and then reads its record through ver_ckout_get_info, which
// starts a read transaction of its own inside this one. info is written only by that call.
tbs_status_t ver_get_ckout_info(vobinfo_t *vobh, tbs_dbid_t version, vob_ckout_info_t *info) {
    const char *fn = "ver_get_ckout_info";
    ob__entry_trace(kMod, fn);
    if (!vobh || !version || !info) return ob__null_argument(fn, __FILE__, __LINE__);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    tbs_dbid_t ck = 0;
    db_status_t r = get_ckout(tx.dbh, version, &ck);
    if (r == 2) {
        // Not being checked out is a normal answer, so the transaction is ended properly and
        // TBS_ST_NOT_FOUND is returned directly instead of going through FAIL.
        if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
        return TBS_ST_NOT_FOUND;
    }
    if (r) return FAIL(&tx.dbh, fn, r, 0);
    if (tbs_status_t st = ver_ckout_get_info(vobh, ck, info)) return FAIL(&tx.dbh, fn, 0, st);
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    return 0;
}

// Reads the record into a local copy and hands it over only after the transaction has ended, so a
// failure at any step leaves the caller's info untouched.
tbs_status_t ver_ckout_get_info(vobinfo_t *vobh, tbs_dbid_t ckout, vob_ckout_info_t *info) {
    const char *fn = "ver_ckout_get_info";
    ob__entry_trace(kMod, fn);
    if (!vobh || !ckout || !info) return ob__null_argument(fn, __FILE__, __LINE__);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    vob_ckout_info_t c{};
    // The database call needs places for the view and the flags, but neither value reaches the
    // caller's record.
    tbs_dbid_t view = 0;
    int32_t reserved = 0, flags = 0;
    vob_ver_num_t num{};
    db_status_t r = vob_call("db_ckout_get_info", [&] {
        return db_ckout_get_info(tx.dbh, ckout, &c.dbid2, &c.dbid, &view, &reserved, &flags, &c.dbid3,
                                 &num, &c.dbid4, &c.uuid, sizeof c.name, c.name, sizeof c.pname,
                                 c.pname);
    });
    if (r) return FAIL(&tx.dbh, fn, r, 0);
    // Any nonzero reserved value from the database becomes 1, so callers can rely on flag being 0
    // or 1.
    c.flag = reserved ? 1 : 0;
    c.word = static_cast<uint32_t>(num);
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    *info = c;
    return 0;
}

// Chooses between the master stored in the record and the one obj_get_master finds for info->dbid.
// With dbid4 = 77, level 2 answers 77, while level 1 ignores the 77 and asks obj_get_master. A
// dbid4 of 0 takes the second way at every level.
tbs_status_t ver_ckout_get_master(vobinfo_t *vobh, const vob_ckout_info_t *info,
                                  tbs_dbid_t *replica) {
    if (!vobh || !info || !replica) return ob__null_argument("ver_ckout_get_master", __FILE__, __LINE__);
    int level = 0;
    if (tbs_status_t st = map_get_feature_level(vobh, &level)) return st;
    if (level >= 2 && info->dbid4) {
        *replica = info->dbid4;
        return 0;
    }
    return obj_get_master(vobh, info->dbid, 0, replica);
}

namespace {

// The kind check shared by the readers below. The line it passes on is its own, so the function
// name in fn is what tells the callers apart in a report.
tbs_status_t check_version(vobinfo_t *vobh, const char *fn, tbs_dbid_t version) {
    return ob__debug_kind_check(vobh, kMod, fn, version, kVersionKinds, 3, __FILE__, __LINE__);
}

}  // namespace

// One call delivers at most max branches, and the caller keeps passing the same cursor to
// continue. version, max and branches are checked here; cursor and n go to ob__next_batch as they
// are.
tbs_status_t ver_next_sub_branches(vobinfo_t *vobh, tbs_dbid_t version, ob_cursor_t **cursor,
                                   int max, tbs_dbid_t *branches, int *n) {
    const char *fn = "ver_next_sub_branches";
    if (!vobh || !version || max <= 0 || !branches) return ob__null_argument(fn, __FILE__, __LINE__);
    if (tbs_status_t st = check_version(vobh, fn, version)) return st;
    // The lambda holds just the database step. ob__next_batch supplies the handle, the database
    // cursor and the count, so the batch readers in this code differ only in the call they wrap.
    return ob__next_batch(vobh, kMod, fn, __FILE__, __LINE__, cursor, n,
                          [&](db_handle_t *dbh, int32_t *db_cursor, int32_t *got) {
                              return vob_call("db_ver_next_sub_branches", [&] {
                                  return db_ver_next_sub_branches(dbh, version, db_cursor, max, branches, got);
                              });
                          });
}

// Works like ver_next_sub_branches, with label types as the items. ver_has_label,
// ver_is_interesting and ver_check_modmaster all read labels through it, so a change to its cursor
// or count behaviour reaches all three.
tbs_status_t ver_next_labels(vobinfo_t *vobh, tbs_dbid_t version, ob_cursor_t **cursor, int max,
                             tbs_dbid_t *lbtypes, int *n) {
    const char *fn = "ver_next_labels";
    if (!vobh || !version || max <= 0 || !lbtypes) return ob__null_argument(fn, __FILE__, __LINE__);
    if (tbs_status_t st = check_version(vobh, fn, version)) return st;
    return ob__next_batch(vobh, kMod, fn, __FILE__, __LINE__, cursor, n,
                          [&](db_handle_t *dbh, int32_t *db_cursor, int32_t *got) {
                              return vob_call("db_ver_next_labels", [&] {
                                  return db_ver_next_labels(dbh, version, db_cursor, max, lbtypes, got);
                              });
                          });
}

// Answers by walking the version's labels and comparing each with lbtype. has is 0 from the start
// and gets the result only after both the cursor and the transaction have closed without error.
tbs_status_t ver_has_label(vobinfo_t *vobh, tbs_dbid_t version, tbs_dbid_t lbtype, int *has) {
    const char *fn = "ver_has_label";
    ob__entry_trace(kMod, fn);
    if (!vobh || !version || !has) return ob__null_argument(fn, __FILE__, __LINE__);
    *has = 0;
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    // A null cursor starts the walk, and the loop takes a null cursor after a call to mean that
    // the list is finished.
    ob_cursor_t *cursor = nullptr;
    tbs_dbid_t batch[16];
    int found = 0;
    do {
        int n = 0;
        if (tbs_status_t st = ver_next_labels(vobh, version, &cursor, 16, batch, &n)) {
            // The status of this close is dropped on purpose of the return below, which reports
            // the read that failed.
            ob_cursor_close(vobh, &cursor);
            return FAIL(&tx.dbh, fn, 0, st);
        }
        // The !found test stops the scan at the match; without it the next label would overwrite
        // found with 0. With full batches and the match as the 20th label, the second batch finds
        // it at i = 3 and no third batch is read.
        for (int i = 0; i < n && !found; ++i) found = batch[i] == lbtype;
    } while (cursor && !found);
    // After an early match the cursor is still open, so it has to be closed here and not left to
    // the end of the list.
    if (tbs_status_t st = ob_cursor_close(vobh, &cursor)) return FAIL(&tx.dbh, fn, 0, st);
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    *has = found;
    return 0;
}

// Both ends are looked up in the same VOB, so the VOB handle that the search reports for the
// hyperlink is received in a local and not passed on. Direction matters: from and to are not
// interchangeable arguments.
tbs_status_t ver_find_merge(vobinfo_t *vobh, tbs_dbid_t from, tbs_dbid_t to, tbs_dbid_t *hlink) {
    vobinfo_t *hlink_vobh = nullptr;
    return obj_find_wk_hlink(vobh, from, vobh, to, 13, &hlink_vobh, hlink);
}

namespace {

// Pulls one item of max 1 from next(cursor, out) until one comes or the
// cursor ends; *found when one came (the cursor is then closed).  keep(out)
// releases what a delivered item holds.
template <class Item, class Next, class Keep>
tbs_status_t probe(vobinfo_t *vobh, Next next, Keep keep, bool *found) {
    ob_cursor_t *cursor = nullptr;
    *found = false;
    do {
        // A fresh zeroed item for each call, so nothing from an earlier round can reach keep.
        Item item{};
        int n = 0;
        // On failure the cursor is closed first and that close's status is ignored, so the caller
        // sees why the read failed.
        if (tbs_status_t st = next(&cursor, &item, &n)) {
            ob_cursor_close(vobh, &cursor);
            return st;
        }
        // A call may deliver nothing and still leave the cursor open. The loop then asks again,
        // and it ends with *found false only when the cursor becomes null.
        if (n > 0) {
            keep(&item, n);
            *found = true;
        }
    } while (cursor && !*found);
    // Covers both ways out of the loop, including the early one where an item came and the cursor
    // is still open. An error in closing becomes the result even when an item was found.
    return ob_cursor_close(vobh, &cursor);
}

// For items that are plain dbids and hold nothing to release. The void pointer lets it stand in
// for any item type.
void keep_nothing(void *, int) {}

}  // namespace

// Tests each requested bit by trying to fetch a single item of that sort: 0x1 hyperlinks, 0x2
// labels, 0x4 sub-branches, 0x8 attributes, 0x10 tasks. The bits collect in got and reach *found
// only if every probe succeeds. Mask 0x1A at feature level 5, on a version with a label and an
// attribute, gives 0xA, as the task probe is skipped.
tbs_status_t ver_is_interesting(vobinfo_t *vobh, tbs_dbid_t version, uint32_t mask,
                                uint32_t *found) {
    const char *fn = "ver_is_interesting";
    ob__entry_trace(kMod, fn);
    if (!vobh || !version || !found) return ob__null_argument(fn, __FILE__, __LINE__);
    uint32_t got = 0;
    bool hit = false;
    if (mask & 0x1) {
        // Hyperlinks are searched once for each direction value, and a hit in the first makes the
        // second search unnecessary.
        for (int direction : {1, 0}) {
            if (got & 0x1) break;
            if (tbs_status_t st = probe<tbs_dbid_t>(vobh, [&](ob_cursor_t **c, tbs_dbid_t *out, int *n) {
                    return obj_next_hlinks(vobh, version, 0, direction, c, 1, out, n);
                }, keep_nothing, &hit))
                return st;
            if (hit) got |= 0x1;
        }
    }
    if (mask & 0x2) {
        if (tbs_status_t st = probe<tbs_dbid_t>(vobh, [&](ob_cursor_t **c, tbs_dbid_t *out, int *n) {
                return ver_next_labels(vobh, version, c, 1, out, n);
            }, keep_nothing, &hit))
            return st;
        if (hit) got |= 0x2;
    }
    if (mask & 0x4) {
        if (tbs_status_t st = probe<tbs_dbid_t>(vobh, [&](ob_cursor_t **c, tbs_dbid_t *out, int *n) {
                return ver_next_sub_branches(vobh, version, c, 1, out, n);
            }, keep_nothing, &hit))
            return st;
        if (hit) got |= 0x4;
    }
    if (mask & 0x8) {
        // The attribute value is fetched with the heap as its area, so the keep step must free it;
        // the bit needs only the fact that a value came. The attribute type is required by the
        // call and then dropped.
        if (tbs_status_t st = probe<vob_value_t>(vobh, [&](ob_cursor_t **c, vob_value_t *out, int *n) {
                tbs_dbid_t attype = 0;
                return obj_next_attrs(vobh, version, c, 1, STG_AREA_HEAP, &attype, out, n);
            }, [](vob_value_t *v, int) { val_free_value(v); }, &hit))
            return st;
        if (hit) got |= 0x8;
    }
    int level = 0;
    // The level is read whether or not 0x10 was asked for, so an error here fails the call for
    // every mask.
    if (tbs_status_t st = map_get_feature_level(vobh, &level)) return st;
    if ((mask & 0x10) && level >= 7) {
        if (tbs_status_t st = probe<vob_task_info_t>(vobh, [&](ob_cursor_t **c, vob_task_info_t *out, int *n) {
                // Delivered task records are returned through obj_free_tasks with the count of
                // that call, since the probe keeps none of them.
                return obj_get_tasks(vobh, version, c, 1, out, n);
            }, [&](vob_task_info_t *t, int n) { obj_free_tasks(vobh, n, t); }, &hit))
            return st;
        if (hit) got |= 0x10;
    }
    *found = got;
    return 0;
}

// Checks the version's kind and leaves the reading to obj_get_tasks, which also receives cursor,
// max and tasks unchecked.
tbs_status_t ver_get_tasks(vobinfo_t *vobh, tbs_dbid_t version, ob_cursor_t **cursor, int max,
                           vob_task_info_t *tasks, int *n) {
    const char *fn = "ver_get_tasks";
    ob__entry_trace(kMod, fn);
    if (!vobh || !version) return ob__null_argument(fn, __FILE__, __LINE__);
    if (tbs_status_t st = check_version(vobh, fn, version)) return st;
    tbs_status_t st = obj_get_tasks(vobh, version, cursor, max, tasks, n);
    // A failed read must not leave a count that invites the caller to use or free entries. The
    // earlier returns, for a null argument or a wrong kind, do not touch *n.
    if (st && n) *n = 0;
    return st;
}

tbs_status_t ver_free_tasks(vobinfo_t *vobh, int count, vob_task_info_t *tasks) {
    ob__entry_trace(kMod, "ver_free_tasks");
    return obj_free_tasks(vobh, count, tasks);
}

// Lists the versions of a task named by its text, by *task_dbid, or by both; at least one of the
// two pointers must be given. The selector is rebuilt on every call, so the caller passes the same
// task with each batch of one cursor.
tbs_status_t ver_task_get_vers(vobinfo_t *vobh, const char *task, tbs_dbid_t *task_dbid,
                               ob_cursor_t **cursor, int max, tbs_dbid_t *versions, int *n) {
    const char *fn = "ver_task_get_tasks";
    if (!vobh || (!task && !task_dbid) || max <= 0 || !versions)
        return ob__null_argument(fn, __FILE__, __LINE__);
    int level = 0;
    // Below level 7 the answer is an empty list. This way is taken only when the level could be
    // read and both cursor and n are given; otherwise the call goes on to ob__next_batch.
    if (cursor && n && map_get_feature_level(vobh, &level) == 0 && level < 7) {
        ob__entry_trace(kMod, fn);
        *n = 0;
        int finished = 0;
        // The cursor is begun and closed again so that the caller's loop sees a finished list with
        // a count of 0. No transaction is open here, hence the null handle in FAIL.
        if (tbs_status_t st = ob__cursor_begin(vobh, cursor, &finished)) return FAIL(nullptr, fn, 0, st);
        if (!finished) return ob_cursor_close(vobh, cursor);
        return 0;
    }
    // A missing task_dbid becomes 0 in the selector. The const_cast is needed because the
    // selector's text member is not const. The lambda refers to sel, which lives until
    // ob__next_batch returns.
    vob_task_info_t sel{task_dbid ? *task_dbid : 0, 1, const_cast<char *>(task)};
    return ob__next_batch(vobh, kMod, fn, __FILE__, __LINE__, cursor, n,
                          [&](db_handle_t *dbh, int32_t *db_cursor, int32_t *got) {
                              return vob_call("db_task_get_objs", [&] {
                                  return db_task_get_objs(dbh, &sel, db_cursor, max, versions, got);
                              });
                          });
}

// Combines the label reader with the check of each label type. ob__modmaster_walk and
// lbtype_check_modmaster share the caller's forbidden flag, so it is cleared before the walk
// starts.
tbs_status_t ver_check_modmaster(vobinfo_t *vobh, tbs_dbid_t version, int *forbidden) {
    const char *fn = "ver_check_modmaster";
    ob__entry_trace(kMod, fn);
    if (!vobh || !version || !forbidden) return ob__null_argument(fn, __FILE__, __LINE__);
    *forbidden = 0;
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    tbs_status_t st = ob__modmaster_walk(
        vobh,
        [&](ob_cursor_t **c, int max, tbs_dbid_t *labels, int *n) {
            return ver_next_labels(vobh, version, c, max, labels, n);
        },
        [&](tbs_dbid_t lbtype) { return lbtype_check_modmaster(vobh, lbtype, forbidden); }, forbidden);
    if (st) return FAIL(&tx.dbh, fn, 0, st);
    if ((st = tx.end())) return FAIL(&tx.dbh, fn, 0, st);
    return 0;
}

// Fetches a batch of database records and converts each into the caller's form, looking up its
// arrow handle on the way. stop and hltype may be 0, and their kinds are checked only when they
// are given.
tbs_status_t ver_next_inh_hlinks(vobinfo_t *vobh, tbs_dbid_t version, tbs_dbid_t stop,
                                 tbs_dbid_t hltype, int flag, ob_cursor_t **cursor, int max,
                                 vob_inh_hlink_t *hlinks, int *n) {
    const char *fn = "ver_next_inh_hlinks";
    if (!vobh || !version || max <= 0 || !hlinks) return ob__null_argument(fn, __FILE__, __LINE__);
    if (tbs_status_t st = check_version(vobh, fn, version)) return st;
    if (stop) {
        if (tbs_status_t st = check_version(vobh, fn, stop)) return st;
    }
    if (hltype) {
        const vob_mtype_t kind = 16;
        if (tbs_status_t st = ob__debug_kind_check(vobh, kMod, fn, hltype, &kind, 1, __FILE__, __LINE__))
            return st;
    }
    // Records of the database's own size, max of them.
    std::vector<db_inherited_hlink_entry_t> recs(static_cast<size_t>(max));
    return ob__next_batch(
        vobh, kMod, fn, __FILE__, __LINE__, cursor, n,
        [&](db_handle_t *dbh, int32_t *db_cursor, int32_t *got) -> db_status_t {
            db_status_t r = vob_call("db_ver_next_inherited_hlinks", [&] {
                return db_ver_next_inherited_hlinks(dbh, version, stop, hltype, flag, db_cursor, max,
                                                    recs.data(), got);
            });
            // The loop runs only if the batch call returned 0 and stops at the first arrow lookup
            // that fails, whose status becomes the status of the batch. The test against max keeps
            // it inside both recs and hlinks.
            for (int32_t i = 0; r == 0 && i < *got && i < max; ++i) {
                // The arrow handle starts as 0 and is filled by the lookup that follows, so an
                // entry is complete only after both steps.
                hlinks[i] = {recs[i].version, recs[i].hlink_type, 0, recs[i].depth};
                r = vob_call("db_hlink_find_arrow", [&] {
                    return db_hlink_find_arrow(dbh, &recs[i].hlink_oid, &hlinks[i].hlinkh);
                });
            }
            return r;
        });
}

// Gathers the whole list by calling ver_next_inh_hlinks until the cursor ends. The outputs are
// null and 0 until everything has succeeded; an empty list is a success with those same values.
tbs_status_t ver_get_inh_hlinks(vobinfo_t *vobh, tbs_dbid_t version, tbs_dbid_t stop,
                                tbs_dbid_t hltype, int flag, int sort, stg_area_t *area,
                                vob_inh_hlink_t **hlinks, int *count) {
    const char *fn = "ver_get_inh_hlinks";
    // The array belongs to the caller's area and is not freed here on any path, which is why the
    // heap is refused.
    if (!vobh || !area || area == STG_AREA_HEAP || !hlinks || !count)
        return ob__null_argument(fn, __FILE__, __LINE__);
    ob__entry_trace(kMod, fn);
    *hlinks = nullptr;
    *count = 0;
    vob_inh_hlink_t *array = nullptr;
    int total = 0;
    ob_cursor_t *cursor = nullptr;
    do {
        vob_inh_hlink_t batch[8];
        int n = 0;
        if (tbs_status_t st = ver_next_inh_hlinks(vobh, version, stop, hltype, flag, &cursor, 8, batch, &n)) {
            ob_cursor_close(vobh, &cursor);
            return st;
        }
        for (int i = 0; i < n; ++i) {
            // The array grows by one entry at a time and may move, so the returned pointer
            // replaces the old one before the new entry is stored.
            void *grown = ob__array_grow(array, area, sizeof(vob_inh_hlink_t), static_cast<uint32_t>(total));
            if (!grown) {
                ob_cursor_close(vobh, &cursor);
                return TBS_ST_ERROR;
            }
            array = static_cast<vob_inh_hlink_t *>(grown);
            array[total++] = batch[i];
        }
    } while (cursor);
    // std::sort does not keep the order of equal elements, so hyperlinks at the same depth may
    // come out in any order. Without sort, the order is that of the database.
    if (sort && total > 1)
        std::sort(array, array + total,
                  [](const vob_inh_hlink_t &a, const vob_inh_hlink_t &b) { return a.depth < b.depth; });
    *hlinks = array;
    *count = total;
    return 0;
}

// Timelines, change sets and modification lists, the activity filter,
// set-work checks, view-name templates, tasks and work of activities.
#include <algorithm>
#include <cstring>
#include <set>

#include "lib/db/api/db5_activity.h"
#include "lib/db/api/db6_task.h"
#include "lib/ks/stg.h"
#include "lib/ks/strutl.h"
#include "lib/vob/model/act.h"
#include "lib/vob/model/act_frame.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/map_modes.h"
#include "lib/vob/handle/map_props.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/model/obj_ident.h"
#include "lib/vob/model/obj_pvars.h"
#include "lib/vob/model/procdef.h"
#include "lib/vob/model/utl_restart.h"
#include "lib/vob/names/vob_msg_tables.h"

using namespace act_frame;

namespace {

// Each bit asks act_get_info for one part of an activity. As used below, kMaskParent goes with
// dbid1, kMaskRole with dbid3, kMaskState with dbid4 and kMaskUsers with dbids and n_dbids, while
// kMaskStamp and kMaskCsetCount fill the separate out arguments. Read a field only after asking
// for its bit.
constexpr uint32_t kMaskRole = 0x4, kMaskUsers = 0x8, kMaskParent = 0x40000, kMaskState = 0x100000,
                   kMaskStamp = 0x400000, kMaskCsetCount = 0x800000;
// Message indexes. 60 to 63 are printed from the activity table, but 89 is printed from the
// general vob table, so the two groups can't be exchanged.
constexpr int kNoUser = 60, kNotAssigned = 61, kNotActive = 62, kParentNotActive = 63,
              kNotTqx = 89;
constexpr int kModBatch = 150;

// Common reader behind the timeline and the change set list. Both outputs are cleared first and
// filled only after the transaction has ended well, so a failed call leaves null and 0.
tbs_status_t read_timeline(vobinfo_t *vobh, const char *fn, tbs_dbid_t act, stg_area_t *area,
                           vob_timeline_t **entries, uint32_t *n) {
    *entries = nullptr;
    *n = 0;
    if (tbs_status_t st = kind_check(vobh, fn, act, kActivity, __LINE__))
        return ob__failure(vobh, nullptr, kMod, fn, __FILE__, __LINE__, 0, st);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return ACT_FAIL(0, st);
    vob_timeline_t *got = nullptr;
    uint32_t count = 0;
    if (db_status_t r = ACT_DB(db_activity_get_timeline, tx.dbh, act, &count, &got)) return ACT_FAIL(r, 0);
    vob_timeline_t *out = got;
    // For the heap the database layer's own array is handed out as it is. For another area the
    // entries are copied and the caller gets the copy, which belongs to that area. A null array
    // needs no copy and stays null.
    if (area != STG_AREA_HEAP && got) {
        size_t bytes = count * sizeof(vob_timeline_t);
        out = static_cast<vob_timeline_t *>(stg_alloc(area, bytes));
        if (out) std::memcpy(out, got, bytes);
        // The database array is released before the allocation is checked, so a failed stg_alloc
        // doesn't leak it.
        ACT_DB(db_activity_free_timeline, tx.dbh, 0, got);
        if (!out) return ACT_FAIL(0, 1062);
    }
    // Ending the read can still fail after the array is ready. The caller never sees the array
    // then, so a heap array must be released here; a copy stays with its area.
    if (tbs_status_t st = tx.end()) {
        if (area == STG_AREA_HEAP && out) ACT_DB(db_activity_free_timeline, tx.dbh, 0, out);
        return ACT_FAIL(0, st);
    }
    *entries = out;
    *n = count;
    return 0;
}

// Counterpart of read_timeline for heap lists: the array came from the database layer and has to
// go back through it, which is why a vob handle is needed. A null list is reported as a null
// argument, so callers must skip the call when they got no array.
tbs_status_t free_timeline(vobinfo_t *vobh, const char *fn, vob_timeline_t *entries) {
    if (!vobh || !entries) return ob__null_argument(fn, __FILE__, __LINE__);
    db_handle_t *dbh = nullptr;
    if (tbs_status_t st = map_get_dbh(vobh, 1, 0, &dbh)) return st;
    db_status_t r = ACT_DB(db_activity_free_timeline, dbh, 0, entries);
    return r ? map_db_report_error(vobh, r) : 0;
}

// A null list holds nobody. A negative count is raised to 0, because otherwise the end pointer
// would lie before the start and the search would run out of the array.
bool assigned(const vob_activity_info_t &rec, tbs_dbid_t user) {
    return rec.dbids && std::find(rec.dbids, rec.dbids + std::max(rec.n_dbids, 0), user) !=
                            rec.dbids + std::max(rec.n_dbids, 0);
}

}  // namespace

tbs_status_t act_get_timeline(vobinfo_t *vobh, tbs_dbid_t act, stg_area_t *area,
                              vob_timeline_t **entries, uint32_t *n) {
    const char *fn = "act_get_timeline";
    ob__entry_trace(kMod, fn);
    if (!vobh || !act || !area || !entries || !n) return ob__null_argument(fn, __FILE__, __LINE__);
    return read_timeline(vobh, fn, act, area, entries, n);
}

tbs_status_t act_free_timeline(vobinfo_t *vobh, vob_timeline_t *entries, uint32_t) {
    return free_timeline(vobh, "act_free_timeline", entries);
}

// Delivers the same entries as act_get_timeline, but only for a vob of type 2. For other types it
// prints a message and fails with the count at 0 and *entries untouched.
tbs_status_t act_get_cset_list(vobinfo_t *vobh, tbs_dbid_t act, stg_area_t *area,
                               vob_timeline_t **entries, uint32_t *n) {
    const char *fn = "act_get_cset_list";
    ob__entry_trace(kMod, fn);
    if (!vobh || !act || !area || !entries || !n) return ob__null_argument(fn, __FILE__, __LINE__);
    *n = 0;
    int type = 0;
    if (tbs_status_t st = map_get_vob_type(vobh, &type))
        return ob__failure(vobh, nullptr, kMod, fn, __FILE__, __LINE__, 0, st);
    if (type != 2) {
        imsg_print(IMSG_TYPE_ERROR, _vob_vob_msg_table_adr(), kNotTqx, "Get activity change set list");
        return ob__failure(vobh, nullptr, kMod, fn, __FILE__, __LINE__, 0, TBS_ST_ERROR);
    }
    return read_timeline(vobh, fn, act, area, entries, n);
}

tbs_status_t act_free_cset_list(vobinfo_t *vobh, vob_timeline_t *entries, uint32_t) {
    return free_timeline(vobh, "act_free_cset_list", entries);
}

// Builds one pair of id and change set count for the activity itself, followed by one for each
// child that act_next_child_activities returns. An activity with two children gives three pairs,
// with the activity at index 0.
tbs_status_t act_get_cset_mod_list(vobinfo_t *vobh, tbs_dbid_t act, stg_area_t *area,
                                   act_cset_mod_t **list, int *n) {
    const char *fn = "act_get_cset_mod_list";
    ob__entry_trace(kMod, fn);
    if (!vobh || !act || !area || !list || !n) return ob__null_argument(fn, __FILE__, __LINE__);
    *n = 0;
    if (tbs_status_t st = kind_check(vobh, fn, act, kActivity, __LINE__))
        return ob__failure(vobh, nullptr, kMod, fn, __FILE__, __LINE__, 0, st);
    auto *pairs = static_cast<act_cset_mod_t *>(ob__array_new(area, sizeof(act_cset_mod_t), kModBatch));
    if (!pairs) return ob__failure(vobh, nullptr, kMod, fn, __FILE__, __LINE__, 0, 1062);
    utl_transaction_restart_t *restart = nullptr;
    if (tbs_status_t st = utl_setup_transaction_restart(0, 0, &restart)) {
        ob__array_free(pairs);
        return ob__failure(vobh, nullptr, kMod, fn, __FILE__, __LINE__, 0, st);
    }
    ob_read_tx tx(vobh);
    ob_cursor_t *cursor = nullptr;
    uint32_t count = 0;
    // Common error exit from here on. It closes the cursor and frees the pairs and the restart
    // object, so code that has already given up one of them must set its pointer to null first.
    // The line is passed in so that the failure names the failing step.
    auto fail = [&](tbs_status_t st, int line) {
        ob_cursor_close(vobh, &cursor);
        ob__array_free(pairs);
        utl_free_transaction_restart(restart);
        return ob__failure(vobh, &tx.dbh, kMod, fn, __FILE__, line, 0, st);
    };
    if (tbs_status_t st = tx.start()) return fail(st, __LINE__);
    uint32_t mods = 0;
    if (tbs_status_t st = act_get_info(vobh, act, kMaskCsetCount, nullptr, nullptr, nullptr, &mods))
        return fail(st, __LINE__);
    // No growth is needed for this entry, since the array was just created for kModBatch elements.
    pairs[count++] = {act, mods};
    for (;;) {
        // The restart is offered only between batches, when the children of the previous batch
        // have all been added and no batch is half done.
        if (tbs_status_t st = utl_restart_trans(restart, vobh, &tx.dbh)) return fail(st, __LINE__);
        tbs_dbid_t batch[kModBatch];
        int got = 0;
        if (tbs_status_t st = act_next_child_activities(vobh, act, &cursor, kModBatch, batch, &got))
            return fail(st, __LINE__);
        if (!cursor && got == 0) break;
        for (int i = 0; i < got; ++i) {
            if (tbs_status_t st = act_get_info(vobh, batch[i], kMaskCsetCount, nullptr, nullptr, nullptr, &mods))
                return fail(st, __LINE__);
            // Growing may move the array, so pairs must be replaced by the result. After a failure
            // the old array is treated as gone, and the null keeps fail from freeing it a second
            // time.
            auto *grown = static_cast<act_cset_mod_t *>(ob__array_grow(pairs, area, sizeof(act_cset_mod_t), count));
            if (!grown) {
                pairs = nullptr;
                return fail(1062, __LINE__);
            }
            pairs = grown;
            pairs[count++] = {batch[i], mods};
        }
        // A null cursor marks the last batch, which can still hold entries, so this test has to
        // follow the loop above. An empty batch with an open cursor just goes round again.
        if (!cursor) break;
    }
    // Freed and cleared before the transaction ends, because fail would otherwise free the restart
    // object again if tx.end reports an error.
    utl_free_transaction_restart(restart);
    restart = nullptr;
    if (tbs_status_t st = tx.end()) return fail(st, __LINE__);
    *list = pairs;
    *n = static_cast<int>(count);
    return 0;
}

// The list was made by ob__array_new and must be released by ob__array_free, not by a plain
// stg_free. The vob handle is not used.
tbs_status_t act_free_cset_mod_list(vobinfo_t *, act_cset_mod_t *list) {
    ob__array_free(list);
    return 0;
}

// Tests one activity against several criteria that must all hold. A criterion of 0 is not applied,
// so with no criteria a valid activity matches. On failure *match is 0, so callers have to look at
// the status to tell an error from a mismatch.
tbs_status_t act_filter(vobinfo_t *vobh, tbs_dbid_t act, time_t time, tbs_dbid_t act_type,
                        tbs_dbid_t state_type, tbs_dbid_t state, tbs_dbid_t role, tbs_dbid_t user,
                        int *match) {
    const char *fn = "act_filter";
    ob__entry_trace(kMod, fn);
    if (!vobh || !act || !match) return ob__null_argument(fn, __FILE__, __LINE__);
    *match = 0;
    // Pairs each id with the kind it must have. Ids of 0 are criteria that were not given and are
    // skipped.
    const struct {
        tbs_dbid_t id;
        vob_mtype_t kind;
    } checks[] = {{act, kActivity}, {act_type, 27}, {state_type, 29}, {state, 30}, {role, 31}, {user, 32}};
    for (const auto &c : checks)
        if (c.id)
            if (tbs_status_t st = kind_check(vobh, fn, c.id, c.kind, __LINE__))
                return ob__failure(vobh, nullptr, kMod, fn, __FILE__, __LINE__, 0, st);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return ACT_FAIL(0, st);
    // Fetches only what the given criteria need: role and user together give 0x4 | 0x8 = 0xC. The
    // activity type is missing here because test reads it through map_obj_get_type; if it is the
    // only criterion, the mask is 0 and act_get_info is not called.
    uint32_t mask = (state_type || state ? kMaskState : 0) | (role ? kMaskRole : 0) |
                    (user ? kMaskUsers : 0) | (time ? kMaskStamp : 0);
    vob_activity_info_t rec{};
    time_t stamp = 0;
    if (mask)
        if (tbs_status_t st = act_get_info(vobh, act, mask, STG_AREA_HEAP, &rec, &stamp, nullptr))
            return ACT_FAIL(0, st);
    // The tests sit in a lambda so that each early return still passes the single act_free_info
    // below. The status reports errors, and ok reports the match.
    auto test = [&](int *ok) -> tbs_status_t {
        *ok = 0;
        // The time is an inclusive lower limit: for a time of 100, a stamp of 100 passes and 99
        // doesn't. Both sides are compared as unsigned 32-bit numbers, so 0x80000000 counts as
        // later than 0x7FFFFFFF.
        if (time && static_cast<uint32_t>(stamp) < static_cast<uint32_t>(time)) return 0;
        if (act_type) {
            tbs_dbid_t t = 0;
            if (tbs_status_t st = map_obj_get_type(vobh, act, &t)) return st;
            if (t != act_type) return 0;
        }
        // Compares the type of the activity's current state, while the state criterion below
        // compares the state's own id.
        if (state_type) {
            tbs_dbid_t t = 0;
            if (tbs_status_t st = map_obj_get_type(vobh, rec.dbid4, &t)) return st;
            if (t != state_type) return 0;
        }
        if (state && rec.dbid4 != state) return 0;
        if (role && rec.dbid3 != role) return 0;
        if (user && !assigned(rec, user)) return 0;
        *ok = 1;
        return 0;
    };
    int ok = 0;
    tbs_status_t st = test(&ok);
    // Released before either status is looked at, so neither a failed test nor a failed tx.end
    // leaks the record. With a mask of 0 it was never filled.
    if (mask) act_free_info(vobh, &rec);
    if (st) return ACT_FAIL(0, st);
    if ((st = tx.end())) return ACT_FAIL(0, st);
    *match = ok;
    return 0;
}

// Succeeds if the user is assigned to the activity, and the activity and its whole chain of
// parents have a state type with well-known number 38. Other outcomes print a message or log an
// internal error and then fail.
tbs_status_t act_validate_setwork(vobinfo_t *vobh, tbs_dbid_t act, tbs_dbid_t user) {
    const char *fn = "act_validate_setwork";
    ob__entry_trace(kMod, fn);
    if (!vobh || !act) return ob__null_argument(fn, __FILE__, __LINE__);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return ACT_FAIL(0, st);
    vob_activity_info_t rec{};
    // The users are fetched for this activity only. The parents are read further down without
    // them, so assignment isn't checked there.
    if (tbs_status_t st = act_get_info(vobh, act, kMaskParent | kMaskState | kMaskUsers, STG_AREA_HEAP,
                                       &rec, nullptr, nullptr))
        return ACT_FAIL(0, st);
    auto refuse = [&](int line) {
        act_free_info(vobh, &rec);
        return ob__failure(vobh, &tx.dbh, kMod, fn, __FILE__, line, 0, TBS_ST_ERROR);
    };
    // The names are taken by value, so the strings behind the c_str pointers live until imsg_print
    // returns.
    auto print = [&](int index, auto... names) {
        imsg_print(IMSG_TYPE_ERROR, _act_vob_msg_table_adr(), index, names.c_str()...);
    };
    const std::string act_name = name_of(vobh, act, 256);
    vob_wkobj_t first = 0;
    if (rec.n_dbids <= 0 || !rec.dbids) {
        print(kNoUser, act_name);
        return refuse(__LINE__);
    }
    if (tbs_status_t st = obj_find_wkobj(vobh, rec.dbids[0], &first)) {
        act_free_info(vobh, &rec);
        return ACT_FAIL(0, st);
    }
    // Only the first assigned entry is classified. 41 and 42 count as no user, just like an empty
    // list, while 0, 59 and 60 go on to the search through the full list.
    switch (first) {
    case 41:
    case 42:
        print(kNoUser, act_name);
        return refuse(__LINE__);
    case 0:
    case 59:
    case 60:
        if (!assigned(rec, user)) {
            print(kNotAssigned, act_name, name_of(vobh, user, 256));
            return refuse(__LINE__);
        }
        break;
    default:
        unexpected(__LINE__);
        return refuse(__LINE__);
    }
    std::set<tbs_dbid_t> walked;
    for (tbs_dbid_t cur = act;;) {
        // Guards the walk against a loop of parents: with A under B and B under A, the second
        // visit to A stops it here. It also caps the chain at kMaxDepth activities.
        if (!walked.insert(cur).second || walked.size() > kMaxDepth) {
            unexpected(__LINE__);
            return refuse(__LINE__);
        }
        vob_wkobj_t wk = 0;
        if (tbs_status_t st = state_get_sttype_wkobj(vobh, rec.dbid4, &wk)) {
            act_free_info(vobh, &rec);
            return ACT_FAIL(0, st);
        }
        switch (wk) {
        // The one state that lets the walk go on. The parent id is saved before the record holding
        // it is freed, and a parent of 0 means the top was reached and the check passed.
        case 38: {
            tbs_dbid_t parent = rec.dbid1;
            act_free_info(vobh, &rec);
            rec = {};
            if (!parent) {
                if (tbs_status_t st = tx.end()) return ACT_FAIL(0, st);
                return 0;
            }
            if (tbs_status_t st = act_get_info(vobh, parent, kMaskParent | kMaskState, STG_AREA_HEAP,
                                               &rec, nullptr, nullptr))
                return ACT_FAIL(0, st);
            cur = parent;
            continue;
        }
        case 37:
        case 39:
        case 40:
        case 45: {
            std::string state_name = name_of(vobh, rec.dbid4, 256);
            // The message depends on where the walk stopped: at the activity itself, or at an
            // ancestor, which is then named as well.
            if (cur == act) print(kNotActive, act_name, state_name);
            else print(kParentNotActive, act_name, name_of(vobh, cur, 256), state_name);
            return refuse(__LINE__);
        }
        default:
            unexpected(__LINE__);
            return refuse(__LINE__);
        }
    }
}

// Expands a view name template in place: "%USER%_v1" for a user named bob becomes "bob_v1". The
// search runs once, so one placeholder is replaced, and the user is looked up only if there is
// one.
tbs_status_t act_expand_view_str(vobinfo_t *vobh, const char *templ, tbs_dbid_t user, size_t size,
                                 char *buf) {
    const char *fn = "act_expand_view_str";
    if (!buf || size == 0) return ob__null_argument(fn, __FILE__, __LINE__);
    auto fail = [&](tbs_status_t st, int line) {
        return ob__failure(vobh, nullptr, kMod, fn, __FILE__, line, 0, st);
    };
    if (!templ || !*templ) {
        buf[0] = '\0';
        return 0;
    }
    // The raw template must fit into buf first, even if the expanded name would be shorter.
    if (strutl_cpy_buf(buf, templ, size)) return fail(TBS_ST_ERROR, __LINE__);
    int pos = 0;
    if (!strutl_find_str(buf, 0, "%USER%", &pos)) return 0;
    char name[256] = "";
    if (tbs_status_t st = map_obj_get_name(vobh, user, sizeof name, name)) return fail(st, __LINE__);
    // 6 is the length of "%USER%", the text that the name replaces.
    if (strutl_replace_substr(buf, pos, size, 6, name)) return fail(TBS_ST_ERROR, __LINE__);
    return 0;
}

tbs_status_t act_get_tasks(vobinfo_t *vobh, tbs_dbid_t act, ob_cursor_t **cursor, int max,
                           vob_task_info_t *tasks, int *n) {
    const char *fn = "act_get_tasks";
    if (n) *n = 0;
    if (!act) {
        unexpected(__LINE__);
        return ob__failure(vobh, nullptr, kMod, fn, __FILE__, __LINE__, 0, TBS_ST_ERROR);
    }
    if (tbs_status_t st = kind_check(vobh, fn, act, kActivity, __LINE__))
        return ob__failure(vobh, nullptr, kMod, fn, __FILE__, __LINE__, 0, st);
    tbs_status_t st = obj_get_tasks(vobh, act, cursor, max, tasks, n);
    // obj_get_tasks may have set a count before it failed, so it is cleared again and callers
    // never see entries along with an error.
    if (st && n) *n = 0;
    return st;
}

tbs_status_t act_free_tasks(vobinfo_t *vobh, int count, vob_task_info_t *tasks) {
    return obj_free_tasks(vobh, count, tasks);
}

// Lists the objects linked to a task, which is given by name, by id or by both; at least one is
// required.
tbs_status_t act_task_get_acts(vobinfo_t *vobh, const char *task, const tbs_dbid_t *task_dbid,
                               ob_cursor_t **cursor, int max, tbs_dbid_t *objs, int *n) {
    const char *fn = "act_task_get_tasks";
    if (n) *n = 0;
    if (!vobh || (!task && !task_dbid)) return ob__null_argument(fn, __FILE__, __LINE__);
    int level = 0;
    if (tbs_status_t st = map_get_feature_level(vobh, &level))
        return ob__failure(vobh, nullptr, kMod, fn, __FILE__, __LINE__, 0, st);
    // Below feature level 7 the answer is an empty list, not an error. An open cursor is closed so
    // that a caller looping over batches comes to an end.
    if (level < 7) {
        ob__entry_trace(kMod, fn);
        if (cursor && *cursor) ob_cursor_close(vobh, cursor);
        return 0;
    }
    // An id of 0 stands for a task given by name alone. The cast is needed because the field isn't
    // const.
    vob_task_info_t sel{task_dbid ? *task_dbid : 0, 1, const_cast<char *>(task)};
    return ob__next_batch(vobh, kMod, fn, __FILE__, __LINE__, cursor, n,
                          [&](db_handle_t *dbh, int32_t *db_cursor, int32_t *got) {
                              return ACT_DB(db_task_get_objs, dbh, &sel, db_cursor, max, objs, got);
                          });
}

tbs_status_t act_next_work(vobinfo_t *vobh, tbs_dbid_t act, ob_cursor_t **cursor, int max,
                           ob_work_item_t *work, int *n) {
    return ob_next_work(vobh, 0, nullptr, act, cursor, max, work, n);
}

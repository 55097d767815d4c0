// Activity records, state, definition, tree and process variables.
#include "lib/vob/model/act.h"

#include <cstring>
#include <set>
#include <vector>

#include "lib/db/api/db5_activity.h"
#include "lib/ks/stg.h"
#include "lib/vob/model/act_frame.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/map_msgs.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/model/obj_pvars.h"
#include "lib/vob/model/procdef.h"
#include "lib/vob/names/vob_msg_tables.h"

using namespace act_frame;

namespace {

// Fetch-mask bits, paired with the record field that each accessor below reads: dbid1 for the
// parent, uuid for the process definition, dbid4 for the state and word for the flags. A new
// accessor must ask for the bit that fills the field it takes, since the record starts out zeroed.
constexpr uint32_t kMaskParent = 0x40000, kMaskUuid = 0x80000, kMaskState = 0x100000,
                   kMaskFlags = 0x200000;
constexpr int kDefFailed = 16, kRemainingChildren = 41;

// Moves the database's record into the area: texts and users copied, the
// database's record released.  1062 when a copy fails (nothing is left).
tbs_status_t copy_to_area(db_handle_t *dbh, stg_area_t *area, vob_activity_info_t *rec,
                          vob_activity_info_t *out) {
    // The plain fields come over by assignment. The pointers are cleared at once, because they
    // would otherwise still point into the database's record, which is released further down.
    vob_activity_info_t c = *rec;
    c.name = c.str1 = c.str2 = nullptr;
    c.dbids = nullptr;
    bool ok = true;
    // A null text stays null and is no failure. After the first failed allocation ok is false and
    // the remaining copies are skipped.
    auto dup = [&](const char *s, char **to) {
        if (s && ok && !(*to = stg_area_strdup(area, s))) ok = false;
    };
    dup(rec->name, &c.name);
    dup(rec->str1, &c.str1);
    dup(rec->str2, &c.str2);
    if (ok && rec->dbids && rec->n_dbids > 0) {
        size_t bytes = static_cast<size_t>(rec->n_dbids) * sizeof(tbs_dbid_t);
        c.dbids = static_cast<tbs_dbid_t *>(stg_alloc(area, bytes));
        if (c.dbids) std::memcpy(c.dbids, rec->dbids, bytes);
        else ok = false;
    }
    // Keeps the count in step with the pointer, so a record with a count but no list, or with a
    // negative count, comes out as null and 0.
    if (!c.dbids) c.n_dbids = 0;
    // Runs after the last copy and on both outcomes, so the caller must not release rec again,
    // even on 1062. The result goes to out only once every copy has succeeded.
    ACT_DB(db_activity_free_info, dbh, rec);
    if (!ok) return 1062;
    *out = c;
    return 0;
}

}  // namespace

namespace act_frame {

void unexpected(int line) {
    tbs_log_int_error(kMod, _tbs_cmsg_tbs_msg_table_adr(), MAP_B_UNEXPECTED, __FILE__, line, nullptr);
}

// The zeroed buffer makes an empty name read as an empty string. A failed lookup turns into a text
// instead of a status, so callers can build an error message without a second failure path.
std::string name_of(vobinfo_t *vobh, tbs_dbid_t dbid, size_t size) {
    std::vector<char> buf(size, '\0');
    if (map_obj_get_name(vobh, dbid, size, buf.data())) {
        char text[256] = "";
        imsg_snprintf(text, sizeof text, _act_vob_msg_table_adr(), kNotAvailable);
        return text;
    }
    return buf.data();
}

tbs_status_t kind_check(vobinfo_t *vobh, const char *fn, tbs_dbid_t dbid, vob_mtype_t kind, int line) {
    return ob__debug_kind_check(vobh, kMod, fn, dbid, &kind, 1, __FILE__, line);
}

}  // namespace act_frame

// With a null info the record is still fetched, but only the stamp and the modification count
// reach the caller. The area is therefore required only together with info.
tbs_status_t act_get_info(vobinfo_t *vobh, tbs_dbid_t act, vob_act_fetch_t mask, stg_area_t *area,
                          vob_activity_info_t *info, time_t *stamp, uint32_t *mod_count) {
    const char *fn = "act_get_info";
    ob__entry_trace(kMod, fn);
    if (!vobh || !act || (info && !area)) return ob__null_argument(fn, __FILE__, __LINE__);
    if (tbs_status_t st = kind_check(vobh, fn, act, kActivity, __LINE__))
        return ob__failure(vobh, nullptr, kMod, fn, __FILE__, __LINE__, 0, st);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return ACT_FAIL(0, st);
    vob_activity_info_t rec{};
    time_t when = 0;
    uint32_t count = 0;
    // ACT_FAIL takes a database status first and a library status second; the one that does not
    // apply is passed as 0.
    if (db_status_t r = ACT_DB(db_activity_get_info, tx.dbh, act, mask, &rec, &when, &count))
        return ACT_FAIL(r, 0);
    if (!info) {
        // The database fills rec whether or not the caller wants it, so it has to be released here
        // too.
        ACT_DB(db_activity_free_info, tx.dbh, &rec);
    } else if (area == STG_AREA_HEAP) {
        *info = rec;
    } else if (tbs_status_t st = copy_to_area(tx.dbh, area, &rec, info)) {
        // No release of rec on this path, because copy_to_area has already done it.
        return ACT_FAIL(0, st);
    }
    // Both are set before the transaction ends, so a caller may use them only when the call
    // returns 0.
    if (stamp) *stamp = when;
    if (mod_count) *mod_count = count;
    if (tbs_status_t st = tx.end()) {
        // A caller that gets a failure will not free info, so the heap record is released here.
        // Copies in another area stay with that area.
        if (info && area == STG_AREA_HEAP) ACT_DB(db_activity_free_info, tx.dbh, info);
        return ACT_FAIL(0, st);
    }
    return 0;
}

// Meant for records obtained with STG_AREA_HEAP, which are the database's own. A copy made in
// another area belongs to that area and must not come here.
tbs_status_t act_free_info(vobinfo_t *vobh, vob_activity_info_t *info) {
    if (!vobh || !info) return ob__null_argument("act_free_info", __FILE__, __LINE__);
    db_handle_t *dbh = nullptr;
    if (tbs_status_t st = map_get_dbh(vobh, 1, 0, &dbh)) return st;
    db_status_t r = ACT_DB(db_activity_free_info, dbh, info);
    return r ? map_db_report_error(vobh, r) : 0;
}

namespace {

// One field of the activity's record read on the heap.
template <class F>
tbs_status_t one_field(vobinfo_t *vobh, tbs_dbid_t act, uint32_t mask, F take) {
    // take runs between the fetch and the release, so it may copy plain values out but must not
    // keep a pointer from the record. A failing release becomes the result even though the value
    // has already been taken.
    vob_activity_info_t rec{};
    if (tbs_status_t st = act_get_info(vobh, act, mask, STG_AREA_HEAP, &rec, nullptr, nullptr)) return st;
    take(rec);
    return act_free_info(vobh, &rec);
}

}  // namespace

tbs_status_t act_get_state(vobinfo_t *vobh, tbs_dbid_t act, tbs_dbid_t *state) {
    if (!vobh || !act || !state) return ob__null_argument("act_get_state", __FILE__, __LINE__);
    return one_field(vobh, act, kMaskState, [&](const vob_activity_info_t &r) { *state = r.dbid4; });
}

tbs_status_t act_get_parent(vobinfo_t *vobh, tbs_dbid_t act, tbs_dbid_t *parent) {
    if (!vobh || !act || !parent) return ob__null_argument("act_get_parent", __FILE__, __LINE__);
    return one_field(vobh, act, kMaskParent, [&](const vob_activity_info_t &r) { *parent = r.dbid1; });
}

tbs_status_t act_get_isolated(vobinfo_t *vobh, tbs_dbid_t act, int *isolated) {
    if (!vobh || !act || !isolated) return ob__null_argument("act_get_isolated", __FILE__, __LINE__);
    // Tests one bit and reduces it to 0 or 1: a word of 0x30 gives 1, a word of 0x2F gives 0.
    return one_field(vobh, act, kMaskFlags,
                     [&](const vob_activity_info_t &r) { *isolated = (r.word & 0x10) ? 1 : 0; });
}

// Works in two steps: the activity's state is read first, then the work object number is looked up
// from that state. A failure of the first step is returned as it is.
tbs_status_t act_get_sttype_wkobj(vobinfo_t *vobh, tbs_dbid_t act, vob_wkobj_t *number) {
    if (!vobh || !act || !number) return ob__null_argument("act_get_sttype_wkobj", __FILE__, __LINE__);
    tbs_dbid_t state = 0;
    if (tbs_status_t st = act_get_state(vobh, act, &state)) return st;
    return state_get_sttype_wkobj(vobh, state, number);
}

tbs_status_t act_get_procdef(vobinfo_t *vobh, tbs_dbid_t act, vob_procdef_rec_t **def) {
    const char *fn = "act_get_procdef";
    vob_activity_info_t rec{};
    if (tbs_status_t st = act_get_info(vobh, act, kMaskUuid, STG_AREA_HEAP, &rec, nullptr, nullptr))
        return ob__failure(vobh, nullptr, kMod, fn, __FILE__, __LINE__, 0, st);
    // The lookup reads the uuid inside rec, so the record is released only afterwards. The status
    // of the fetch is kept in st, and the status of that release is ignored.
    tbs_status_t st = procdef_fetch(vobh, &rec.uuid, nullptr, def);
    if (st) imsg_print(IMSG_TYPE_ERROR, _act_vob_msg_table_adr(), kDefFailed, map_get_any_vob_name(vobh));
    act_free_info(vobh, &rec);
    return st ? ob__failure(vobh, nullptr, kMod, fn, __FILE__, __LINE__, 0, st) : 0;
}

tbs_status_t act_free_procdef(vobinfo_t *vobh, vob_procdef_rec_t *def) {
    tbs_status_t st = procdef_free(vobh, def);
    return st ? ob__failure(vobh, nullptr, kMod, "act_free_procdef", __FILE__, __LINE__, 0, st) : 0;
}

// One call delivers at most max ids, so children needs room for that many. The caller starts with
// a null cursor and repeats the call until the cursor is null again.
tbs_status_t act_next_child_activities(vobinfo_t *vobh, tbs_dbid_t act, ob_cursor_t **cursor,
                                       int max, tbs_dbid_t *children, int *n) {
    return ob__next_batch(vobh, kMod, "act_next_child_activities", __FILE__, __LINE__, cursor, n,
                          [&](db_handle_t *dbh, int32_t *db_cursor, int32_t *got) {
                              return ACT_DB(db_activity_next_sub_activities, dbh, act, db_cursor, max,
                                        children, got);
                          });
}

tbs_status_t act_is_ancestor(vobinfo_t *vobh, tbs_dbid_t a, tbs_dbid_t b, int *is_anc) {
    const char *fn = "act_is_ancestor";
    ob__entry_trace(kMod, fn);
    if (!vobh || !a || !b || !is_anc) return ob__null_argument(fn, __FILE__, __LINE__);
    // Answered before the kind checks and without a transaction, so equal ids are not looked up at
    // all.
    if (a == b) {
        *is_anc = 1;
        return 0;
    }
    *is_anc = 0;
    for (tbs_dbid_t x : {a, b})
        if (tbs_status_t st = kind_check(vobh, fn, x, kActivity, __LINE__))
            return ob__failure(vobh, nullptr, kMod, fn, __FILE__, __LINE__, 0, st);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return ACT_FAIL(0, st);
    int32_t answer = 0;
    if (db_status_t r = ACT_DB(db_activity_is_anc_activity, tx.dbh, a, b, &answer)) return ACT_FAIL(r, 0);
    if (tbs_status_t st = tx.end()) return ACT_FAIL(0, st);
    *is_anc = answer ? 1 : 0;
    return 0;
}

// Walks the tree with one frame per open level, adding a child to the list when it is met and
// descending into it before its siblings. If 1 has the children 2 and 3, and 2 has the child 4,
// the list becomes 1, 2, 4, 3.
tbs_status_t act_get_expected_deletions(vobinfo_t *vobh, tbs_dbid_t act, int recursive,
                                        stg_area_t *area, tbs_dbid_t **acts, int *n) {
    const char *fn = "act_get_expected_deletions";
    ob__entry_trace(kMod, fn);
    if (!vobh || !act || !area || !acts || !n) return ob__null_argument(fn, __FILE__, __LINE__);
    if (tbs_status_t st = kind_check(vobh, fn, act, kActivity, __LINE__))
        return ob__failure(vobh, nullptr, kMod, fn, __FILE__, __LINE__, 0, st);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return ACT_FAIL(0, st);
    // One level of the walk. batch[i] to batch[n-1] are children still to visit, and the cursor
    // keeps the place for the next batch while deeper levels are being walked.
    struct frame {
        tbs_dbid_t act;
        ob_cursor_t *cursor = nullptr;
        bool started = false;
        tbs_dbid_t batch[16];
        int n = 0, i = 0;
    };
    std::vector<tbs_dbid_t> list{act};
    // Starts with the activity itself, so a link leading back to the start is caught as well.
    std::set<tbs_dbid_t> seen{act};
    std::vector<frame> stack(1);
    stack[0].act = act;
    // Frames up the stack may still hold open cursors, so a failure inside the walk has to leave
    // through here and not through ACT_FAIL.
    auto fail = [&](tbs_status_t st, int line) {
        for (frame &f : stack) ob_cursor_close(vobh, &f.cursor);
        return ob__failure(vobh, &tx.dbh, kMod, fn, __FILE__, line, 0, st);
    };
    while (!stack.empty()) {
        frame &f = stack.back();
        if (f.i < f.n) {
            tbs_dbid_t child = f.batch[f.i++];
            // The first child found ends the call, so a successful call without the flag yields a
            // list of exactly one activity.
            if (!recursive) {
                std::string name = name_of(vobh, f.act, 1024);
                imsg_print(IMSG_TYPE_ERROR, _act_vob_msg_table_adr(), kRemainingChildren, name.c_str());
                return fail(TBS_ST_ERROR, __LINE__);
            }
            // The stack includes the starting activity: a child is accepted while 999 frames are
            // open and refused once there are 1000.
            if (!seen.insert(child).second || stack.size() >= kMaxDepth) {
                unexpected(__LINE__);
                return fail(TBS_ST_ERROR, __LINE__);
            }
            list.push_back(child);
            frame next;
            next.act = child;
            // push_back may move the frames and leave f dangling. That is why the child was copied
            // out beforehand and the loop continues at once to take a new reference.
            stack.push_back(next);
            continue;
        }
        // A null cursor means two things: nothing fetched yet, or nothing left. started tells them
        // apart, and without it a new frame would be dropped before its first batch.
        if (f.started && !f.cursor) {
            stack.pop_back();
            continue;
        }
        f.started = true;
        f.i = f.n = 0;  // a done cursor is only freed, leaving n alone
        if (tbs_status_t st = act_next_child_activities(vobh, f.act, &f.cursor, 16, f.batch, &f.n))
            return fail(st, __LINE__);
    }
    size_t bytes = list.size() * sizeof(tbs_dbid_t);
    auto *out = static_cast<tbs_dbid_t *>(stg_alloc(area, bytes));
    if (!out) return fail(1062, __LINE__);
    std::memcpy(out, list.data(), bytes);
    // Frames are popped only with a null cursor, so none is open once the stack is empty and the
    // plain failure exit is enough.
    if (tbs_status_t st = tx.end()) {
        if (area == STG_AREA_HEAP) stg_free(out);
        return ACT_FAIL(0, st);
    }
    *acts = out;
    *n = static_cast<int>(list.size());
    return 0;
}

tbs_status_t act_get_process_var(vobinfo_t *vobh, tbs_dbid_t act, const char *name,
                                 stg_area_t *area, char **value) {
    const char *fn = "act_get_process_var";
    ob__entry_trace(kMod, fn);
    // Only the handle and the activity are tested here, as the kind check needs them; name, area
    // and value go on to obj_get_process_var unchecked.
    if (!vobh || !act) return ob__null_argument(fn, __FILE__, __LINE__);
    if (tbs_status_t st = kind_check(vobh, fn, act, kActivity, __LINE__))
        return ob__failure(vobh, nullptr, kMod, fn, __FILE__, __LINE__, 0, st);
    return obj_get_process_var(vobh, act, name, area, value);
}

tbs_status_t act_free_process_var(vobinfo_t *vobh, char *value) {
    return obj_free_process_var(vobh, value);
}

tbs_status_t act_next_process_var(vobinfo_t *vobh, tbs_dbid_t act, ob_cursor_t **cursor,
                                  stg_area_t *area, char **name, char **value) {
    const char *fn = "act_next_process_var";
    if (!vobh || !act || !cursor || !area || !name || !value)
        return ob__null_argument(fn, __FILE__, __LINE__);
    // A cursor marked done skips the kind check, so the closing call does not depend on the
    // activity. A null cursor, as on the first call, is checked.
    if (!(*cursor && (*cursor)->done))
        if (tbs_status_t st = kind_check(vobh, fn, act, kActivity, __LINE__))
            return ob__failure(vobh, nullptr, kMod, fn, __FILE__, __LINE__, 0, st);
    return obj_next_process_var(vobh, act, cursor, area, name, value);
}

tbs_status_t act_free_next_process_var(vobinfo_t *vobh, char *name, char *value) {
    return obj_free_next_process_var(vobh, name, value);
}

tbs_status_t act_test_process_var(vobinfo_t *vobh, tbs_dbid_t act, const char *name,
                                  const char *expected) {
    // expected is left out of the test on purpose, since null is a valid question about the
    // variable.
    if (!vobh || !act || !name) return ob__null_argument("act_test_process_var", __FILE__, __LINE__);
    return obj_test_process_var(vobh, act, name, expected);
}

// Role maps of activities and whether a user holds a role.
#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "lib/db/api/db5_user.h"
#include "lib/ks/stg.h"
#include "lib/vob/model/act.h"
#include "lib/vob/model/act_frame.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/model/obj_ident.h"
#include "lib/vob/names/vob_msg_tables.h"

using namespace act_frame;

namespace {

constexpr vob_mtype_t kRole = 31;
// Message numbers for a role without a mapping and for a user who does not hold the role, then the
// largest batch, which also sizes the scratch array in act_next_mapped_roles.
constexpr int kNoMapping = 5, kNotHolder = 6, kMaxMapBatch = 512;

// The activity is checked first, and a failure there leaves the role unchecked. Callers wrap the
// status with ob__failure themselves.
tbs_status_t check_act_role(vobinfo_t *vobh, const char *fn, tbs_dbid_t act, tbs_dbid_t role) {
    if (tbs_status_t st = kind_check(vobh, fn, act, kActivity, __LINE__)) return st;
    return kind_check(vobh, fn, role, kRole, __LINE__);
}

// A list of the database (from get) handed over in area 1 or copied into
// another area (free releases the database's).  Status 2: 1002, no list.
template <class Get, class Free>
tbs_status_t get_list(vobinfo_t *vobh, const char *fn, tbs_dbid_t act, tbs_dbid_t role,
                      stg_area_t *area, tbs_dbid_t **list, int32_t *n, Get get, Free release) {
    ob__entry_trace(kMod, fn);
    if (!vobh || !act || !role || !area || !list || !n) return ob__null_argument(fn, __FILE__, __LINE__);
    *list = nullptr;
    *n = 0;
    if (tbs_status_t st = check_act_role(vobh, fn, act, role))
        return ob__failure(vobh, nullptr, kMod, fn, __FILE__, __LINE__, 0, st);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return ACT_FAIL(0, st);
    tbs_dbid_t *got = nullptr;
    int32_t count = 0;
    db_status_t r = get(tx.dbh, &got, &count);
    // Status 2 and an empty list mean the same to the caller. This is an answer and not a failure,
    // so the transaction ends normally and 1002 is returned without ob__failure. A list that came
    // with a count of 0 is still released.
    if (r == 2 || (r == 0 && count <= 0)) {
        if (got) release(tx.dbh, got, count);
        if (tbs_status_t st = tx.end()) return ACT_FAIL(0, st);
        return TBS_ST_NOT_FOUND;
    }
    if (r) return ACT_FAIL(r, 0);
    tbs_dbid_t *out = got;
    if (area != STG_AREA_HEAP) {
        size_t bytes = static_cast<size_t>(count) * sizeof(tbs_dbid_t);
        out = static_cast<tbs_dbid_t *>(stg_alloc(area, bytes));
        if (out) std::memcpy(out, got, bytes);
        // Comes after the copy but before the test of out, so the database's list is released
        // whether or not the allocation worked.
        release(tx.dbh, got, count);
        if (!out) return ACT_FAIL(0, 1062);
    }
    if (tbs_status_t st = tx.end()) {
        // In area 1 out is the database's own list and would be lost, as the caller receives only
        // the failure. A copy in another area stays with that area.
        if (area == STG_AREA_HEAP) release(tx.dbh, out, count);
        return ACT_FAIL(0, st);
    }
    *list = out;
    *n = count;
    return 0;
}

// Expects the list and count just as the matching getter returned them in area 1. A null list is
// an argument error, so after 1002 there is nothing to pass here.
template <class Free>
tbs_status_t free_list(vobinfo_t *vobh, const char *fn, tbs_dbid_t *list, int32_t n, Free release) {
    if (!vobh || !list) return ob__null_argument(fn, __FILE__, __LINE__);
    db_handle_t *dbh = nullptr;
    if (tbs_status_t st = map_get_dbh(vobh, 1, 0, &dbh)) return st;
    db_status_t r = release(dbh, list, n);
    return r ? map_db_report_error(vobh, r) : 0;
}

// ACT_DB is a macro and cannot be passed as an argument. These two functions give get_list and
// free_list something to call while keeping the database call replaceable in tests.
db_status_t free_map(db_handle_t *dbh, tbs_dbid_t *list, int32_t n) {
    return ACT_DB(db_role_free_map, dbh, list, n);
}
db_status_t free_users(db_handle_t *dbh, tbs_dbid_t *list, int32_t n) {
    return ACT_DB(db_role_free_users, dbh, list, n);
}

}  // namespace

tbs_status_t act_get_role_map(vobinfo_t *vobh, tbs_dbid_t act, tbs_dbid_t role, stg_area_t *area,
                              tbs_dbid_t **list, int32_t *n) {
    return get_list(vobh, "act_get_role_map", act, role, area, list, n,
                    [&](db_handle_t *dbh, tbs_dbid_t **got, int32_t *count) {
                        return ACT_DB(db_role_get_map, dbh, act, role, got, count);
                    },
                    free_map);
}

tbs_status_t act_free_role_map(vobinfo_t *vobh, tbs_dbid_t *list, int32_t n) {
    return free_list(vobh, "act_free_role_map", list, n, free_map);
}

tbs_status_t act_get_role_map_users(vobinfo_t *vobh, tbs_dbid_t act, tbs_dbid_t role,
                                    stg_area_t *area, tbs_dbid_t **list, int32_t *n) {
    // Differs from act_get_role_map only in the database call and its release. The two must stay
    // paired, because get_list hands whatever the getter returned to the given release.
    return get_list(vobh, "act_get_role_map_users", act, role, area, list, n,
                    [&](db_handle_t *dbh, tbs_dbid_t **got, int32_t *count) {
                        return ACT_DB(db_role_get_users, dbh, act, role, got, count);
                    },
                    free_users);
}

tbs_status_t act_free_role_map_users(vobinfo_t *vobh, tbs_dbid_t *list, int32_t n) {
    return free_list(vobh, "act_free_role_map_users", list, n, free_users);
}

tbs_status_t act_has_role_map(vobinfo_t *vobh, tbs_dbid_t act, tbs_dbid_t role, int *has) {
    const char *fn = "act_has_role_map";
    ob__entry_trace(kMod, fn);
    if (!vobh || !act || !role || !has) return ob__null_argument(fn, __FILE__, __LINE__);
    *has = 0;
    if (tbs_status_t st = check_act_role(vobh, fn, act, role))
        return ob__failure(vobh, nullptr, kMod, fn, __FILE__, __LINE__, 0, st);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return ACT_FAIL(0, st);
    tbs_dbid_t *got = nullptr;
    int32_t count = 0;
    db_status_t r = ACT_DB(db_role_get_map, tx.dbh, act, role, &got, &count);
    // Status 2 is the answer no and must not leave through the failure exit.
    if (r && r != 2) return ACT_FAIL(r, 0);
    // The list is fetched only to learn whether the map exists. The answer comes from the status
    // alone, not from the count.
    if (got) free_map(tx.dbh, got, count);
    if (tbs_status_t st = tx.end()) return ACT_FAIL(0, st);
    *has = r == 0 ? 1 : 0;
    return 0;
}

tbs_status_t act_next_mapped_roles(vobinfo_t *vobh, tbs_dbid_t act, ob_cursor_t **cursor, int max,
                                   tbs_dbid_t *roles, int *n) {
    const char *fn = "act_next_mapped_roles";
    // A max of 0 or less is refused like a null pointer. n is cleared first when there is one, so
    // a caller that loops over the results sees none.
    if (!vobh || !act || !cursor || max <= 0 || !roles || !n) {
        if (n) *n = 0;
        return ob__null_argument(fn, __FILE__, __LINE__);
    }
    static const vob_mtype_t kKinds[] = {kActivity};
    // A max of 2000 asks for 512 and a max of 10 asks for 10, so the request never exceeds the
    // scratch array.
    int32_t want = std::min(max, kMaxMapBatch);
    return ob__next_batch_checked(vobh, kMod, fn, __FILE__, __LINE__, act, kKinds, 1, cursor, n,
                                  [&](db_handle_t *dbh, int32_t *db_cursor, int32_t *got) {
                                      // The database call takes a second array beside roles. Its
                                      // contents are not used here, but it needs room for want
                                      // entries.
                                      tbs_dbid_t scratch[kMaxMapBatch];
                                      db_status_t r = ACT_DB(db_role_next_map_entries, dbh, act, db_cursor,
                                                         want, scratch, roles, got);
                                      // Keeps the reported count within what was asked for, since
                                      // roles may have no more than want slots and callers index
                                      // it by this count.
                                      if (*got > want) *got = want;
                                      return r;
                                  });
}

// Walks from the activity to the root and keeps the first mapping met for each role, which makes
// the nearest one win. If activity 7 maps roles 1 and 2, and its parent 3 maps 2 and 5, the roles
// are 1, 2, 5 and the activities beside them 7, 7, 3.
tbs_status_t act_get_inh_mapped_roles(vobinfo_t *vobh, tbs_dbid_t act, stg_area_t *area,
                                      tbs_dbid_t **acts, tbs_dbid_t **roles, int *n) {
    const char *fn = "act_get_inh_mapped_roles";
    ob__entry_trace(kMod, fn);
    if (!vobh || !act || !area || !acts || !roles || !n) return ob__null_argument(fn, __FILE__, __LINE__);
    *n = 0;
    if (tbs_status_t st = kind_check(vobh, fn, act, kActivity, __LINE__))
        return ob__failure(vobh, nullptr, kMod, fn, __FILE__, __LINE__, 0, st);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return ACT_FAIL(0, st);
    std::vector<tbs_dbid_t> by, mapped;
    std::set<tbs_dbid_t> walked;
    ob_cursor_t *cursor = nullptr;
    // The cursor may be open in the middle of an activity's roles, so failures during the walk
    // close it before reporting.
    auto fail = [&](tbs_status_t st, int line) {
        ob_cursor_close(vobh, &cursor);
        return ob__failure(vobh, &tx.dbh, kMod, fn, __FILE__, line, 0, st);
    };
    for (tbs_dbid_t cur = act; cur;) {
        // The size is taken after the insert, so 1000 activities pass and the next one is refused.
        // A repeated activity fails on the insert itself.
        if (!walked.insert(cur).second || walked.size() > kMaxDepth) {
            unexpected(__LINE__);
            return fail(TBS_ST_ERROR, __LINE__);
        }
        // The one cursor serves every activity in turn. The loop runs until it is null, which also
        // leaves it ready to start on the parent.
        do {
            tbs_dbid_t batch[16];
            int got = 0;
            if (tbs_status_t st = act_next_mapped_roles(vobh, cur, &cursor, 16, batch, &got))
                return fail(st, __LINE__);
            for (int i = 0; i < got; ++i) {
                // A role already found lower down is skipped. Otherwise both vectors grow
                // together, so the same index always belongs to one pair.
                if (std::find(mapped.begin(), mapped.end(), batch[i]) != mapped.end()) continue;
                mapped.push_back(batch[i]);
                by.push_back(cur);
            }
        } while (cursor);
        // cur is passed by value and overwritten with its parent. The 0 of a root activity ends
        // the walk.
        if (tbs_status_t st = act_get_parent(vobh, cur, &cur)) return fail(st, __LINE__);
    }
    // Room for at least 16 ids is requested, so an empty result still asks for a real array and a
    // null return can only mean a failed allocation: 3 roles get 16 slots, 40 get 40. The true
    // number is reported in n.
    auto make = [&](const std::vector<tbs_dbid_t> &v) {
        auto *a = static_cast<tbs_dbid_t *>(
            ob__array_new(area, sizeof(tbs_dbid_t), static_cast<uint32_t>(std::max<size_t>(v.size(), 16))));
        if (a && !v.empty()) std::memcpy(a, v.data(), v.size() * sizeof(tbs_dbid_t));
        return a;
    };
    tbs_dbid_t *a = make(by), *r = make(mapped);
    // Either array may have been made while the other failed, so both are handed to
    // ob__array_free.
    if (!a || !r) {
        ob__array_free(a);
        ob__array_free(r);
        return fail(1062, __LINE__);
    }
    if (tbs_status_t st = tx.end()) {
        ob__array_free(a);
        ob__array_free(r);
        return ACT_FAIL(0, st);
    }
    *acts = a;
    *roles = r;
    *n = static_cast<int>(mapped.size());
    return 0;
}

// The arrays come from ob__array_new and have to go back through ob__array_free. The handle and
// the count are not needed for that.
tbs_status_t act_free_inh_mapped_roles(vobinfo_t *, tbs_dbid_t *acts, tbs_dbid_t *roles, int) {
    ob__array_free(acts);
    ob__array_free(roles);
    return 0;
}

// The role's work object number picks the rule: 43 is held by everyone, 44 only by the user
// numbered 42, 54 by no one, and 0 is settled from the role maps. The answer is stored only after
// the transaction has ended, so a failure past the argument check leaves 0 in has.
tbs_status_t act_user_has_role(vobinfo_t *vobh, tbs_dbid_t act, tbs_dbid_t user, tbs_dbid_t role,
                               int quiet, int *has) {
    const char *fn = "act_user_has_role";
    ob__entry_trace(kMod, fn);
    if (!vobh || !act || !has) return ob__null_argument(fn, __FILE__, __LINE__);
    *has = 0;
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return ACT_FAIL(0, st);
    vob_wkobj_t role_wk = 0, user_wk = 0;
    if (tbs_status_t st = obj_find_wkobj(vobh, role, &role_wk)) return ACT_FAIL(0, st);
    if (tbs_status_t st = obj_find_wkobj(vobh, user, &user_wk)) return ACT_FAIL(0, st);
    // Looks up both names only when the message will be printed, so a quiet call skips those
    // reads.
    auto not_holder = [&] {
        if (quiet) return;
        std::string u = name_of(vobh, user, 256), r = name_of(vobh, role, 256);
        imsg_print(IMSG_TYPE_ERROR, _act_vob_msg_table_adr(), kNotHolder, u.c_str(), r.c_str());
    };
    int flag = 0;
    switch (role_wk) {
    case 43: flag = 1; break;
    case 44:
        flag = user_wk == 42;
        if (!flag) not_holder();
        break;
    // The flag stays 0 and no message is printed, even when quiet is not set.
    case 54: break;
    case 0: {
        tbs_dbid_t *acts = nullptr, *roles = nullptr;
        int n = 0;
        if (tbs_status_t st = act_get_inh_mapped_roles(vobh, act, STG_AREA_HEAP, &acts, &roles, &n))
            return ACT_FAIL(0, st);
        // The search has to finish before the arrays are released in the next statement; only the
        // yes or no is kept.
        bool mapped = std::find(roles, roles + n, role) != roles + n;
        act_free_inh_mapped_roles(vobh, acts, roles, n);
        if (!mapped) {
            if (!quiet) {
                std::string r = name_of(vobh, role, 256);
                imsg_print(IMSG_TYPE_ERROR, _act_vob_msg_table_adr(), kNoMapping, r.c_str());
            }
        } else if (user_wk != 0) {
            // Once the role is mapped, a user with a nonzero work object number holds it without
            // the user list being read.
            flag = 1;
        } else {
            tbs_dbid_t *users = nullptr;
            int32_t count = 0;
            tbs_status_t st = act_get_role_map_users(vobh, act, role, STG_AREA_HEAP, &users, &count);
            // 1002 only means that the list is empty. users is then null and the flag becomes 0,
            // which is reported as not holding the role and not as a failure.
            if (st && st != TBS_ST_NOT_FOUND) return ACT_FAIL(0, st);
            flag = users && std::find(users, users + count, user) != users + count;
            if (users) act_free_role_map_users(vobh, users, count);
            if (!flag) not_holder();
        }
        break;
    }
    default:
        // Any other work object number has no rule here, so the call fails instead of answering
        // no.
        unexpected(__LINE__);
        return ACT_FAIL(0, TBS_ST_ERROR);
    }
    if (tbs_status_t st = tx.end()) return ACT_FAIL(0, st);
    *has = flag;
    return 0;
}

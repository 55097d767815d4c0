// VOB-wide object and event scans (trace name "vob/ob").  Kinds beyond the
// feature level's limit are refused (1001) with the cursor left for the
// caller; from level 8 the object and event lists are filtered by the
// caller's rights unless the caller is a privileged local one in ACL
// recovery.  A principal list given on the heap (area 1) is the database's
// own vector and goes back to the database when freed.  The activity scans
// read the example's type inside their read transaction; their user filter
// frees each activity's record before it reads the next one and drops an
// activity that names no role without asking the role check.
#include "lib/vob/model/ob_scan.h"

#include <algorithm>
#include <vector>

#include "lib/db/api/db2_obj.h"
#include "lib/db/api/db4.h"
#include "lib/db/api/db4_trtype.h"
#include "lib/db/api/db5_activity.h"
#include "lib/db/api/db6.h"
#include "lib/db/api/db6_perm.h"
#include "lib/ks/credutl.h"
#include "lib/ks/stg.h"
#include "lib/tbs/tbs_acl_utl.h"
#include "lib/vob/model/act.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/handle/map_props.h"
#include "lib/vob/handle/map_servers.h"
#include "lib/vob/names/utl_names.h"
#include "lib/vob/names/vob_hook.h"
#include "lib/vob/handle/map_hooks.h"

namespace {

constexpr const char *kMod = "vob/ob";
// Rights bits asked for in the filtered scans: the object, policy and rolemap lists ask for
// kReadName alone, the event walk for both, 0x2000 | 0x4000 = 0x6000.
constexpr uint32_t kReadName = 0x2000, kReadInfo = 0x4000;
// Needs a vobh in the calling scope. The failure goes in one of the two status places with 0 in
// the other: r for a database status, st for a tbs one. dbh is null when there is no transaction
// yet.
#define FAIL(dbh, fn, r, st) ob__failure(vobh, dbh, kMod, fn, __FILE__, __LINE__, r, st)

// format is the message text itself; the -1 stands where an index into a message table would go.
void ob_error(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    imsg_print_sharedv(IMSG_TYPE_ERROR, kMod, format, -1, ap);
    va_end(ap);
}

// The limit is the first number refused: at level 6 kind 34 passes and 35 does not, at level 7 the
// last is 42, from level 8 it is 44. Policies and rolemaps (43 and 44) therefore need level 8.
int mtype_limit(int level) { return level <= 6 ? 35 : level == 7 ? 43 : 45; }

// 0 when mtype exists at the feature level (in *level); else message 106, 1001.
tbs_status_t check_kind(vobinfo_t *vobh, vob_mtype_t mtype, int *level) {
    // A failure to read the level is returned as it is, with no message from here. *level is
    // filled before the kind is tested, so callers go on using it without a second read.
    if (tbs_status_t st = map_get_feature_level(vobh, level)) return st;
    if (mtype >= 0 && mtype < mtype_limit(*level)) return 0;
    ob_error("\"%s\" objects are not available at VOB feature level %d.\n", utl_mtype_to_str(mtype),
             *level);
    return TBS_ST_ERROR;
}

// iter gets the database handle, the cursor's position and the place for the count, and returns a
// database status. __LINE__ is this helper's own, so fn is what tells the scans apart in a failure
// report.
template <class Iter>
tbs_status_t batch(vobinfo_t *vobh, const char *fn, ob_cursor_t **cursor, int *n, Iter iter) {
    return ob__next_batch(vobh, kMod, fn, __FILE__, __LINE__, cursor, n, iter);
}

// One batch of an activity scan: the cursor protocol, a read transaction,
// the type (the example's when none is given), list(dbh, type, &db cursor,
// &count), then, with a user, the filter in place.  Failures leave the
// cursor for the caller and the count 0.
template <class List>
tbs_status_t activity_batch(vobinfo_t *vobh, const char *fn, const uint32_t *filter,
                            tbs_dbid_t actype, tbs_dbid_t example, tbs_dbid_t user,
                            ob_cursor_t **cursor, int max, tbs_dbid_t *acts, int *n, List list) {
    ob__entry_trace(kMod, fn);
    // filter is tested here because the list callbacks index it without a test of their own; they
    // run only further down.
    if (!filter || !cursor || !acts || !n) return ob__null_argument(fn, __FILE__, __LINE__);
    *n = 0;
    int finished = 0;
    // A finished cursor is a success with *n 0, and no transaction is opened for it.
    if (tbs_status_t st = ob__cursor_begin(vobh, cursor, &finished)) return FAIL(nullptr, fn, 0, st);
    if (finished) return 0;
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    tbs_dbid_t type = actype;
    // A given type wins and the example's is then not looked up; with neither, type stays 0.
    if (!type && example) {
        if (tbs_status_t st = map_obj_get_type(vobh, example, &type)) return FAIL(&tx.dbh, fn, 0, st);
    }
    int32_t got = 0;
    if (db_status_t r = list(tx.dbh, type, &(*cursor)->db_cursor, &got)) return FAIL(&tx.dbh, fn, r, 0);
    // Cuts the count to what acts can hold: 12 with max 10 becomes 10, and with max -3 the bound
    // is 0. The inner std::max also keeps the upper bound from falling below the lower one, which
    // std::clamp does not allow.
    got = std::clamp(got, 0, std::max(max, 0));
    // The cursor is told the raw count, before the user filter. If 5 activities are found and none
    // is kept, the caller gets *n 0 although the scan may have more to give, so with a user a zero
    // count does not mean the end.
    ob__cursor_after_batch(vobh, cursor, got);
    int kept = got;
    if (user && got > 0) {
        tbs_dbid_t anyone = 0;
        // Read once a batch. If it comes back as 0 no activity can match, and the whole batch is
        // dropped.
        if (tbs_status_t st = map_get_wk_obj(vobh, 41, &anyone)) return FAIL(&tx.dbh, fn, 0, st);
        kept = 0;
        // kept never passes i, so an id is written only over a place already read: {7, 8, 9} with
        // 7 dropped becomes {8, 9, 9} with kept 2. Places past the count hold stale ids.
        for (int32_t i = 0; i < got; ++i) {
            vob_activity_info_t info{};
            // The record is on the heap: once this call has succeeded, no return may come before
            // act_free_info below.
            if (tbs_status_t st = act_get_info(vobh, acts[i], 12, STG_AREA_HEAP, &info, nullptr, nullptr))
                return FAIL(&tx.dbh, fn, 0, st);
            // Starts at 0 for each activity, so one that skips the role check is dropped.
            int has = 0;
            tbs_status_t st = 0;
            // Without a role there is none to hold (the role check refuses 0).
            if (anyone && info.n_dbids == 1 && info.dbids && info.dbids[0] == anyone && info.dbid3)
                st = act_user_has_role(vobh, acts[i], user, info.dbid3, 1, &has);
            // Released before st is looked at, so a failed role check does not leak the record.
            // The check's status wins; the release status counts only when the check went well.
            tbs_status_t fst = act_free_info(vobh, &info);
            if (!st) st = fst;
            if (st) return FAIL(&tx.dbh, fn, 0, st);
            if (has) acts[kept++] = acts[i];
        }
    }
    // *n is set only after the transaction has ended, so a failure here leaves it 0 even though
    // acts has been written.
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    *n = kept;
    return 0;
}

}  // namespace

tbs_status_t ob_next_activities_by_dtsm(vobinfo_t *vobh, const uint32_t *filter,
                                        tbs_dbid_t actype, tbs_dbid_t example,
                                        ob_cursor_t **cursor, int max, tbs_dbid_t *activities,
                                        int *n) {
    // The user is 0, so the filter step is skipped and the count is the database's, cut to max.
    // The callback can capture by reference because it runs before this call returns.
    return activity_batch(
        vobh, "ob_next_activities_by_dtsm", filter, actype, example, 0, cursor, max, activities, n,
        [&](db_handle_t *dbh, tbs_dbid_t type, int32_t *c, int32_t *got) {
            // The two flag words reach the database as 0 or 1, so a word of 4 counts as set; the
            // other words pass unchanged.
            return vob_call("db_next_order_activities", [&] {
                return db_next_order_activities(
                    dbh, filter[OB_ACT_DOWNWARD] ? 1 : 0, filter[OB_ACT_START], 0,
                    filter[OB_ACT_STATE_TYPE], filter[OB_ACT_USER], filter[OB_ACT_STATE],
                    filter[OB_ACT_ROLE], type, example, filter[OB_ACT_WORK] ? 1 : 0, c, max,
                    activities, got);
            });
        });
}

tbs_status_t ob_next_activities(vobinfo_t *vobh, const uint32_t *filter, tbs_dbid_t actype,
                                tbs_dbid_t example, tbs_dbid_t user, ob_cursor_t **cursor,
                                int max, tbs_dbid_t *activities, int *n) {
    // OB_ACT_USER and user are separate filters: the word narrows the database's walk, while user
    // is applied afterwards to the batch that came back. OB_ACT_DOWNWARD and OB_ACT_START are not
    // read here.
    return activity_batch(
        vobh, "ob_next_activities", filter, actype, example, user, cursor, max, activities, n,
        [&](db_handle_t *dbh, tbs_dbid_t type, int32_t *c, int32_t *got) {
            return vob_call("db_activity_next_entries", [&] {
                return db_activity_next_entries(dbh, filter[OB_ACT_STATE_TYPE], filter[OB_ACT_USER],
                                                filter[OB_ACT_STATE], filter[OB_ACT_ROLE], type,
                                                example, filter[OB_ACT_WORK] ? 1 : 0, c, max,
                                                activities, got);
            });
        });
}

// Hands no credentials to the database at any feature level; ob_next_objs_visible is the scan that
// filters by rights.
tbs_status_t ob_next_objs(vobinfo_t *vobh, vob_mtype_t mtype, ob_cursor_t **cursor, int max,
                          tbs_dbid_t *dbids, int *n) {
    const char *fn = "ob_next_objs";
    if (!dbids || !n) return ob__null_argument(fn, __FILE__, __LINE__);
    *n = 0;
    int level = 0;
    if (tbs_status_t st = check_kind(vobh, mtype, &level)) return st;
    return batch(vobh, fn, cursor, n, [&](db_handle_t *dbh, int32_t *c, int32_t *got) {
        return vob_call("db_next_objs", [&] { return db_next_objs(dbh, mtype, c, max, dbids, got); });
    });
}

tbs_status_t ob_next_objs_visible(vobinfo_t *vobh, vob_mtype_t mtype, ob_cursor_t **cursor,
                                  int max, tbs_dbid_t *dbids, int *n) {
    const char *fn = "ob_next_objs_visible";
    // cursor is tested here, unlike in ob_next_objs, because the next step reads *cursor itself.
    if (!dbids || !n || !cursor) return ob__null_argument(fn, __FILE__, __LINE__);
    *n = 0;
    // A finished cursor goes to the shared batch code ahead of the level and kind tests, with a
    // callback that reads nothing and leaves the count alone. Closing a scan thus does not depend
    // on the feature level being readable.
    if (*cursor && (*cursor)->done) return ob__next_batch(vobh, kMod, fn, __FILE__, __LINE__, cursor, n,
                                                          [](db_handle_t *, int32_t *, int32_t *) { return 0; });
    int level = 0;
    if (tbs_status_t st = check_kind(vobh, mtype, &level)) return st;
    const bool filter = level >= 8 && !map_is_privileged_local_in_recovery(vobh);
    return batch(vobh, fn, cursor, n, [&](db_handle_t *dbh, int32_t *c, int32_t *got) -> db_status_t {
        // Without the filter this is the same walk as in ob_next_objs.
        if (!filter)
            return vob_call("db_next_objs", [&] { return db_next_objs(dbh, mtype, c, max, dbids, got); });
        db_status_t r = 0;
        // One callback for each form of credentials. Both make the same walk with the same cursor
        // position and rights, and the database status comes out through r.
        tbs_status_t st = ob__with_creds(
            vobh,
            [&](const credutl_whole_credentials_t *w) {
                return vob_call("db_next_objs_visible_whole", [&] {
                    return db_next_objs_visible_whole(dbh, mtype, c, max, w, kReadName, dbids, got);
                });
            },
            [&](const credutl_sid_credentials_t *s) {
                return vob_call("db_next_objs_visible", [&] {
                    return db_next_objs_visible(dbh, mtype, c, max, s, kReadName, dbids, got);
                });
            },
            &r);
        // The callback can return only a database status, so a credentials failure in st is turned
        // into -1; otherwise r stands.
        return st ? db_status_t(-1) : r;
    });
}

tbs_status_t ob_next_long_events(vobinfo_t *vobh, ob_cursor_t **cursor, int max,
                                 vob_event_long_info_t *events, int *n) {
    const char *fn = "ob_next_long_events";
    if (!events || !n) return ob__null_argument(fn, __FILE__, __LINE__);
    *n = 0;
    int level = 0;
    if (tbs_status_t st = map_get_feature_level(vobh, &level)) return FAIL(nullptr, fn, 0, st);
    credutl_sid_credentials_t creds{};
    const bool filter = level >= 8 && !map_is_privileged_local_in_recovery(vobh);
    // Fetched before the batch begins, so a failure here has not moved the cursor.
    if (filter && credutl_get_sid_credentials(&creds) != 0) return TBS_ST_ERROR;
    // From level 7 the database fills the caller's events directly. At exactly 7 filter is still
    // false and the unfiltered walk runs; the visible one needs 8.
    if (level >= 7)
        return batch(vobh, fn, cursor, n, [&](db_handle_t *dbh, int32_t *c, int32_t *got) {
            if (filter)
                return vob_call("db_next_lh_events_visible", [&] {
                    return db_next_lh_events_visible(dbh, c, max, &creds, kReadName | kReadInfo,
                                                     kReadName | kReadInfo, events, got);
                });
            return vob_call("db_next_lh_events", [&] { return db_next_lh_events(dbh, c, max, events, got); });
        });
    // Below level 7 the records have another layout and are read into this buffer first. The extra
    // element keeps data() pointing at storage when max is 0 or negative.
    std::vector<vob_event_legacy_long_info_t> legacy(static_cast<size_t>(std::max(max, 0)) + 1);
    return ob__next_batch(
        vobh, kMod, fn, __FILE__, __LINE__, cursor, n,
        [&](db_handle_t *dbh, int32_t *c, int32_t *got) {
            return vob_call("db_next_lh_events_legacy",
                            [&] { return db_next_lh_events_legacy(dbh, c, max, legacy.data(), got); });
        },
        [&](db_handle_t *, int32_t got) -> tbs_status_t {
            // Only the got records fetched are converted. Both callbacks use legacy by reference,
            // so it has to live until the batch call returns.
            ob__convert_legacy_events(legacy.data(), got, events);
            return 0;
        });
}

tbs_status_t ob_next_locked_objs(vobinfo_t *vobh, ob_cursor_t **cursor, int max,
                                 tbs_dbid_t *dbids, int *n) {
    // Only dbids is tested here, since the callback passes it straight to the database; cursor and
    // n go on to the shared batch code as they came.
    if (!dbids) return ob__null_argument("ob_next_locked_objs", __FILE__, __LINE__);
    return batch(vobh, "ob_next_locked_objs", cursor, n, [&](db_handle_t *dbh, int32_t *c, int32_t *got) {
        return vob_call("db_next_locked_objs", [&] { return db_next_locked_objs(dbh, c, max, dbids, got); });
    });
}

tbs_status_t ob_next_hlinks_of_any_hltype(vobinfo_t *vobh, ob_cursor_t **cursor, int max,
                                          tbs_dbid_t *arrows, int *n) {
    if (!arrows) return ob__null_argument("ob_next_hlinks_of_any_hltype", __FILE__, __LINE__);
    // Neither this scan nor the one for locked objects looks at the feature level or the caller's
    // rights.
    return batch(vobh, "ob_next_hlinks_of_any_hltype", cursor, n,
                 [&](db_handle_t *dbh, int32_t *c, int32_t *got) {
                     return vob_call("db_hlink_type_next_arrows",
                                     [&] { return db_hlink_type_next_arrows(dbh, 0, c, max, arrows, got); });
                 });
}

// One walk from key, with no cursor: nothing is kept between calls, so a caller who wants to go on
// has to pass a new key.
tbs_status_t ob_what_changed(vobinfo_t *vobh, db_event_order_key_t key, int max,
                             vob_event_long_info_t *events, int *n) {
    const char *fn = "ob_what_changed";
    ob__entry_trace(kMod, fn);
    if (!events || !n) return ob__null_argument(fn, __FILE__, __LINE__);
    *n = 0;
    // Without this a max of -2 would become a huge vector size in the cast below.
    if (max < 0) max = 0;
    int level = 0;
    if (tbs_status_t st = map_get_feature_level(vobh, &level)) return FAIL(nullptr, fn, 0, st);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    int32_t got = 0;
    db_status_t r;
    if (level >= 7) {
        r = vob_call("db_next_events", [&] { return db_next_events(tx.dbh, key, max, events, &got); });
    } else {
        std::vector<vob_event_legacy_long_info_t> legacy(static_cast<size_t>(max) + 1);
        r = vob_call("db_next_events_legacy",
                     [&] { return db_next_events_legacy(tx.dbh, key, max, legacy.data(), &got); });
        // Done only on success, as a failed walk may not have filled the records, and inside this
        // block, because the buffer ends with it.
        if (r == 0) ob__convert_legacy_events(legacy.data(), got, events);
    }
    if (r) return FAIL(&tx.dbh, fn, r, 0);
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    *n = got;
    return 0;
}

tbs_status_t ob_find_evil_twins(vobinfo_t *vobh, tbs_dbid_t dir_elem, vob_mtype_t mtype,
                                int any_kind, ob_cursor_t **cursor, int max, int *n,
                                tbs_dbid_t *elems, tbs_dbid_t *vers1, tbs_dbid_t *vers2,
                                tbs_dbid_t *objs1, tbs_dbid_t *objs2) {
    const char *fn = "ob_find_evil_twins";
    if (!n || !elems || !vers1 || !vers2 || !objs1 || !objs2)
        return ob__null_argument(fn, __FILE__, __LINE__);
    *n = 0;
    *elems = 0;
    int level = 0;
    if (tbs_status_t st = map_get_feature_level(vobh, &level)) return FAIL(nullptr, fn, 0, st);
    if (level < 7) {
        ob_error("Searching for evil twins not supported at feature level %d (requires feature level %d).\n",
                 level, 7);
        return TBS_ST_ERROR;
    }
    (void)max;  // the database answers one pair a step
    // The five outputs are single dbids, not arrays of max. *elems was zeroed above, so a 0 still
    // there after a successful step means no pair was found and the count is 0; otherwise it is 1.
    return batch(vobh, fn, cursor, n, [&](db_handle_t *dbh, int32_t *c, int32_t *got) {
        db_status_t r = vob_call("db_ns_find_evil_twins", [&] {
            return db_ns_find_evil_twins(dbh, dir_elem, mtype, c, any_kind ? 1 : 0, elems, vers1,
                                         vers2, objs1, objs2);
        });
        *got = r == 0 && elems && *elems ? 1 : 0;
        return r;
    });
}

tbs_status_t ob_next_acl_objs_prin_visible(vobinfo_t *vobh, vob_mtype_t mtype,
                                           const char *principal, stg_area_t *area,
                                           tbs_dbid_t **dbids, int *n) {
    const char *fn = "ob_next_acl_objs_prin_visible";
    ob__entry_trace(kMod, fn);
    if (!principal || !area || !dbids || !n) return ob__null_argument(fn, __FILE__, __LINE__);
    *n = 0;
    *dbids = nullptr;
    int level = 0;
    if (tbs_status_t st = check_kind(vobh, mtype, &level)) return st;
    // The kind test comes first: at level 7 a 43 gets 1001 and a message, while a kind such as 5
    // passes that test and is refused here without one.
    if (mtype != 43 && mtype != 44) return TBS_ST_INVALID_ARGUMENT;
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    // 0 only for a privileged local caller in recovery; the credentials are passed either way.
    const tbs_boolean_t check = map_is_privileged_local_in_recovery(vobh) ? 0 : 1;
    tbs_sid_acl_id_t id{};
    if (tbs_status_t st = tbs_sid_acl_utl_id_from_str(principal, &id)) {
        // The caller gets the principal's own error; the status of ending the transaction is
        // ignored.
        tx.end();
        return st;
    }
    db_dbid_array_t list = nullptr;
    uint32_t count = 0;
    db_status_t r = 0;
    // mtype can only be 43 or 44 by now, so the second branch of each callback is the rolemap one.
    tbs_status_t st = ob__with_creds(
        vobh,
        [&](const credutl_whole_credentials_t *w) {
            return mtype == 43 ? vob_call("db_security_principal_get_policies_whole", [&] {
                return db_security_principal_get_policies_whole(tx.dbh, id, w, kReadName, check, &list, &count);
            }) : vob_call("db_security_principal_get_rolemaps_whole", [&] {
                return db_security_principal_get_rolemaps_whole(tx.dbh, id, w, kReadName, check, &list, &count);
            });
        },
        [&](const credutl_sid_credentials_t *c) {
            return mtype == 43 ? vob_call("db_security_principal_get_policies", [&] {
                return db_security_principal_get_policies(tx.dbh, id, c, kReadName, check, &list, &count);
            }) : vob_call("db_security_principal_get_rolemaps", [&] {
                return db_security_principal_get_rolemaps(tx.dbh, id, c, kReadName, check, &list, &count);
            });
        },
        &r);
    // Freed before st and r are looked at, so each return below has already released it.
    tbs_sid_acl_free_id(&id);
    if (st) return FAIL(&tx.dbh, fn, 0, st);
    if (r) return FAIL(&tx.dbh, fn, r, 0);
    // An empty vector is given back at once and the caller gets null with count 0. Such a result
    // must not go to ob_free_acl_objs_prin, which refuses null.
    if (list && count == 0) {
        db_security_principal_free_list(tx.dbh, list, 0);
        list = nullptr;
    }
    // For an area other than the heap the ids are copied and the vector goes back at once, even
    // when the copy could not be allocated (1062). The copy belongs to the area.
    if (area != STG_AREA_HEAP && list) {
        auto *copy = static_cast<tbs_dbid_t *>(stg_alloc(area, sizeof(tbs_dbid_t) * (count ? count : 1)));
        if (copy) std::copy(list, list + count, copy);
        db_security_principal_free_list(tx.dbh, list, static_cast<int32_t>(count));
        if (!copy) return FAIL(&tx.dbh, fn, 0, 1062);
        list = copy;
    }
    if (tbs_status_t e = tx.end()) {
        // The caller never sees the list after this failure, so the database's vector is given
        // back here; a copy stays with its area.
        if (area == STG_AREA_HEAP && list) db_security_principal_free_list(tx.dbh, list, 0);
        return FAIL(&tx.dbh, fn, 0, e);
    }
    *dbids = list;
    *n = static_cast<int>(count);
    return 0;
}

// Only for lists got with the heap area; a copy made in another area is not the database's to
// free.
tbs_status_t ob_free_acl_objs_prin(vobinfo_t *vobh, tbs_dbid_t *dbids) {
    if (!vobh || !dbids) return ob__null_argument("ob_free_acl_objs_prin", __FILE__, __LINE__);
    // The database's vector has its header before the first dbid.
    db_handle_t *dbh = nullptr;
    if (tbs_status_t st = map_get_dbh(vobh, 1, 0, &dbh)) return st;
    db_status_t r = vob_call("db_security_principal_free_list",
                             [&] { return db_security_principal_free_list(dbh, dbids, 0); });
    return r ? map_db_report_error(vobh, r) : 0;
}

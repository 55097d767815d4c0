/*
 * Holds the rules about mastership, global types, predefined objects and blocked mastership
 * changes. Each check stands alone and leaves no state for the others; acc_check_elem_set_crde is
 * the one that builds on another, acc_check_master. The denials of mastership, globalness and
 * predefined objects are printed, whereas acc_check_modmaster_blocked refuses without a message.
 * It follows a hyperlink to a label type that may live in another VOB, and unavailable_status
 * supplies the status when that type cannot be had.
 */
#include "lib/vob/access/acc_master.h"

#include <cstring>

#include "lib/vob/access/acc_reads.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/map_modes.h"
#include "lib/vob/handle/map_register.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/handle/ob_vob.h"
#include "lib/vob/names/utl_names.h"
#include "lib/vob/handle/map_hooks.h"

namespace {

// Why the label type at the hyperlink's to-end could not be had: the status
// of the lookup of its VOB (made again, quietly, with the caller's
// transaction committed meanwhile as the first lookup had it), or 1002
// when that VOB is there but the label type is not.
tbs_status_t unavailable_status(vobinfo_t *vobh, tbs_dbid_t arrow) {
    vob_arrow_info_t a{};
    if (tbs_status_t st = acc__reads().hlink_hlinkh_get_arrow(vobh, arrow, &a)) return st;
    tbs_oid_t own{};
    if (tbs_status_t st = map_get_vob_oid(vobh, &own)) return st;
    // The hyperlink ends in this very VOB, so there is no other VOB to blame and the label type
    // itself is missing.
    if (tbs_oid_eq(&own, &a.to_vob_oid)) return TBS_ST_NOT_FOUND;
    int area = 0, intent = 0, level = 0, levels = 0;
    // Without a running transaction levels stays 0, and nothing is restarted below.
    if (map_db_trans_in_progress(vobh)) {
        if (tbs_status_t st = map_get_curr_trans_info(vobh, &area, &intent, &level)) return st;
        if (tbs_status_t st = map_really_end_trans(vobh, &levels)) return st;
    }
    vobinfo_t *other = nullptr;
    int flag = 0;
    // The status is kept until the transaction runs again. A failing restart takes precedence over
    // it; a lookup that succeeds now gives 1002, since the VOB is there.
    const tbs_status_t st = map_vob_oid_to_vobh(&a.to_vob_oid, 1, &other, &flag);
    if (levels)
        if (tbs_status_t rs = map_restart_trans_at_level(vobh, area, intent, levels)) return rs;
    return st ? st : TBS_ST_NOT_FOUND;
}

}  // namespace

// Passes when the object's master is this replica, well-known object 21. A caller that already
// knows the master passes it in and saves the lookup; 0 has it read from the object.
tbs_status_t acc_check_master(vobinfo_t *vobh, vob_op_t op, tbs_dbid_t obj, tbs_dbid_t master) {
    acc__entry_trace("acc_check_master");
    if (obj == 0) {
        acc__unexpected(__FILE__, __LINE__);
        // The internal error's own 1001 is dropped in favour of the status for invalid arguments.
        return 1072;
    }
    if (map_is_replaying(vobh)) return 0;
    if (master == 0) {
        if (tbs_status_t st = acc__reads().obj_get_master(vobh, obj, 0, &master)) return st;
    }
    tbs_dbid_t here = 0;
    if (tbs_status_t st = map_get_wk_obj(vobh, 21, &here)) return st;
    if (master == here) return 0;
    // Operation 49 is let through for an object mastered elsewhere if the master replica has flag
    // 0x200.
    if (op == 49) {
        int deleting = 0;
        if (tbs_status_t st = obj_get_flag(vobh, master, 0x200, &deleting)) return st;
        if (deleting) return 0;
    }
    // These names and the kind are fetched before the first line is printed, so a failing lookup
    // returns its status without leaving half a denial behind.
    char here_name[256], master_name[256], name[1024];
    if (tbs_status_t st = map_obj_get_name(vobh, here, sizeof here_name, here_name)) return st;
    if (tbs_status_t st = map_obj_get_name(vobh, master, sizeof master_name, master_name)) return st;
    vob_mtype_t mtype = 0;
    if (tbs_status_t st = map_obj_get_mtype(vobh, obj, &mtype)) return st;
    int has = 0;
    // Here a failure does not matter enough to replace the denial: the object is shown as "?"
    // instead.
    if (acc__display_name(vobh, obj, mtype, sizeof name, name, &has) != 0) {
        std::strcpy(name, "?");
        has = 1;
    }
    acc__error(ACC_UNABLE_IN_REPLICA, acc__op_text(op), here_name, map_get_any_vob_name(vobh));
    if (has)
        acc__error(ACC_MASTER_NAMED, utl_mtype_to_str(mtype), name, master_name);
    else
        acc__error(ACC_MASTER, utl_mtype_to_str(mtype), master_name);
    return TBS_ST_ERROR;
}

// Globalness 2 marks a local instance, and the check passes when type and wanted are both 2 or
// both something else. A type of 2 with wanted 0 is denied as a local instance; a type of 1 with
// wanted 2 is denied for not being one. Type 0 passes.
tbs_status_t acc_check_globalness(vob_op_t op, vobinfo_t *vobh, tbs_dbid_t type,
                                  vob_globalness_t wanted) {
    acc__entry_trace("acc_check_globalness");
    if (map_is_replaying(vobh) || type == 0) return 0;
    int globalness = 0;
    if (tbs_status_t st = acc__reads().type_get_globalness(vobh, type, &globalness)) return st;
    if (globalness == 2) {
        if (wanted == 2) return 0;
        vob_mtype_t mtype = 0;
        if (tbs_status_t st = map_obj_get_mtype(vobh, type, &mtype)) return st;
        acc__error(ACC_LOCAL_INSTANCE, acc__op_text(op), utl_mtype_to_str(mtype));
        return TBS_ST_ERROR;
    }
    if (wanted != 2) return 0;
    acc__error(ACC_NOT_LOCAL_INSTANCE);
    return TBS_ST_ERROR;
}

tbs_status_t acc_check_not_predefined(vobinfo_t *vobh, tbs_dbid_t obj, vob_op_t op) {
    acc__entry_trace("acc_check_not_predefined");
    vob_wkobj_t number = 0;
    if (tbs_status_t st = acc__reads().obj_find_wkobj(vobh, obj, &number)) return st;
    // An object that is not well-known gives 0 and passes; well-known objects 77, 80 and 81 are
    // exempt from the rule.
    if (number == 0 || number == 77 || number == 80 || number == 81) return 0;
    vob_mtype_t mtype = 0;
    if (tbs_status_t st = map_obj_get_mtype(vobh, obj, &mtype)) return st;
    acc__error(ACC_PREDEFINED, acc__op_text(op), utl_mtype_to_str(mtype));
    return TBS_ST_ERROR;
}

tbs_status_t acc_check_modmaster_blocked(vobinfo_t *vobh, tbs_dbid_t obj, vob_mtype_t mtype,
                                         vob_op_t op) {
    acc__entry_trace("acc_check_modmaster_blocked");
    if (map_is_replaying(vobh)) return 0;
    int enabled = 0;
    if (tbs_status_t st = ob_is_mod_master_enabled(vobh, &enabled)) return st;
    if (!enabled) return 0;
    int replicated = 0;
    if (tbs_status_t st = map_is_replicated(vobh, &replicated)) return st;
    if (!replicated) return 0;
    // Of all operations, just 66 on kinds 33 and 41 can be blocked; the rest pass before any
    // hyperlink is read.
    if (op != 66 || (mtype != 33 && mtype != 41)) return 0;
    tbs_dbid_t hltype = 0;
    if (tbs_status_t st = map_get_wk_obj(vobh, 69, &hltype)) return st;
    ob_cursor_t *cursor = nullptr;
    tbs_dbid_t arrows[10];
    int n = 0;
    tbs_status_t st = acc__reads().obj_next_hlinks(vobh, obj, hltype, 1, &cursor, 10, arrows, &n);
    // Closed before the status is looked at, so a failing read does not leave the cursor open.
    if (cursor) ob_cursor_close(vobh, &cursor);
    if (st) return st;
    if (n == 0) return 0;
    // What counts is none, one or several: none passes, and several refuse because no single label
    // type can be picked.
    if (n > 1) return TBS_ST_ERROR;
    vobinfo_t *lvobh = nullptr;
    tbs_dbid_t lbtype = 0;
    int unavailable = 0;
    if (tbs_status_t s2 = acc__reads().hlink_hlinkh_get_one_obj(vobh, arrows[0], 1, 0, 0, &lvobh, &lbtype,
                                                   &unavailable))
        return s2;
    // The label type cannot be had: the lookup's failure, not a pass.
    if (unavailable) return unavailable_status(vobh, arrows[0]);
    if (!lvobh || !lbtype) return 0;  // a single-ended hyperlink names no label type
    int blocked = 0;
    // The label type's dbid belongs to the VOB handle that came with it, so the test must use
    // lvobh, not vobh.
    if (tbs_status_t s2 = acc__reads().lbtype_check_modmaster(lvobh, lbtype, &blocked)) return s2;
    return blocked ? TBS_ST_ERROR : 0;
}

tbs_status_t acc_check_elem_set_crde(vobinfo_t *vobh, tbs_dbid_t obj) {
    acc__entry_trace("acc_check_elem_set_crde");
    acc_creds creds;
    // The credentials are not used further; fetching them makes a caller without any fail with
    // 1001 before mastership is read.
    if (tbs_status_t st = creds.fetch()) return st;
    // Operation 0 makes a denial read "modify vob", and master 0 has the master looked up.
    return acc_check_master(vobh, 0, obj, 0);
}

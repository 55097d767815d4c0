/*
 * Decides whether the caller holds one of the identities named by a bit mask, and prints the
 * denial when none fits. acc_check_ident_mask walks bits 1 to 8 upwards, reading owners and events
 * as a bit needs them, and bit 7 goes through acc_check_vob_owner, which can end the whole check
 * with a denial of its own. The pending_remote flag passes through both: accepting the VOB owner
 * sets it to 0, so later calls given the same flag skip the remote rule.
 * acc_check_independent_guard runs the walk with a fixed mask, while acc_ident_check_applies
 * answers separately which kinds are exempt.
 */
#include "lib/vob/access/acc_ident.h"

#include <cstdio>
#include <cstring>

#include "include/tbs_status.h"
#include "lib/ks/stg.h"
#include "lib/ks/sysutl.h"
#include "lib/vob/access/acc_reads.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/map_modes.h"
#include "lib/vob/handle/map_servers.h"
#include "lib/vob/handle/ob_vob.h"
#include "lib/vob/handle/map_hooks.h"
#include "lib/vob/names/vob_ops.h"

namespace {

bool nobody(const credutl_sid_t &s) { return s.type == CREDUTL_SID_TYPE_NOBODY; }

// Owner and group of one object, read at most once per test.
struct owner_group {
    tbs_dbid_t dbid = 0;
    bool read = false;
    credutl_user_sid_t owner{};
    credutl_group_sid_t group{};
    // Set dbid before the first call: once a read has succeeded, later calls return the stored
    // pair. A failed read leaves the flag unset, so the next call tries again.
    tbs_status_t get(vobinfo_t *vobh) {
        if (read) return 0;
        if (tbs_status_t st = acc__reads().obj_get_owner_group(vobh, dbid, &owner, &group)) return st;
        read = true;
        return 0;
    }
    // Needs a successful get first; until then the answer is false, so the zeroed sids of an
    // unread pair never count.
    bool both_nobody() const { return read && nobody(owner.sid) && nobody(group.sid); }
};

// The names of the mask's identities, bit 1 to 8 (0: the privileged one).
constexpr int kBitNames[9] = {-1, ACC_EVENT_USER, ACC_OBJ_GROUP, ACC_ELEM_GROUP, ACC_OBJ_CREATOR,
                              ACC_OBJ_OWNER, ACC_ELEM_OWNER, ACC_VOB_OWNER, 0};

}  // namespace

// Status and answer are separate: a caller who is not the owner gets 0 with *is_owner 0, while an
// owner turned away by the remote rule gets 1001 with the message already printed.
tbs_status_t acc_check_vob_owner(int *pending_remote, vob_op_t op, vobinfo_t *vobh,
                                 const credutl_whole_credentials_t *creds, int *is_owner) {
    acc__entry_trace("acc_check_vob_owner");
    *is_owner = 0;
    credutl_sid_credentials_t *owner = nullptr;
    if (tbs_status_t st = map_get_vob_owner(vobh, &owner)) return st;
    if (!owner || !credutl_has_user(&owner->user, creds)) return 0;
    // A null pending_remote, a cleared flag or an operation that does not modify skips the rule.
    // Otherwise the owner passes if either the VOB admits remote privilege or it is local.
    if (pending_remote && *pending_remote && vob_op_is_modifying(op)) {
        if (!ob_remote_privileged_allowed(vobh) && !map_is_local_vob(vobh)) {
            acc__error(ACC_REMOTE_OWNER);
            return TBS_ST_ERROR;
        }
    }
    if (pending_remote) *pending_remote = 0;
    *is_owner = 1;
    return 0;
}

void acc_print_privileged_identity(int msg_type, vobinfo_t *) {
    imsg_print_shared(msg_type, "vob/acc", _acc_vob_msg_table_adr(), ACC_PRIV_GROUP);
}

tbs_status_t acc_check_ident_mask(int *pending_remote, vobinfo_t *vobh, tbs_dbid_t obj,
                                  tbs_dbid_t elem, tbs_dbid_t event, uint32_t mask,
                                  vob_op_t op, const credutl_whole_credentials_t *creds,
                                  int quiet) {
    acc__entry_trace("acc_check_ident_mask");
    if (map_is_replaying(vobh)) return 0;
    owner_group o, e;
    o.dbid = obj;
    e.dbid = elem;
    // Stays 0 without an object; the cases that look at the kind first leave when obj is 0.
    vob_mtype_t mtype = 0;
    if (obj)
        if (tbs_status_t st = map_obj_get_mtype(vobh, obj, &mtype)) return st;
    // The creator test of bit 4 (also the fallback of bit 5).
    auto creator = [&]() -> bool {
        credutl_user_sid_t user{};
        credutl_group_sid_t group{};
        tbs_status_t st = acc__reads().obj_get_creator_group(vobh, obj, op == 27, &user, &group);
        if (st == 0) return credutl_has_user(&user.sid, creds) != 0;
        // A missing creator record is expected for kind 10 alone; for others it is printed as an
        // internal error. Either way, and for other failing statuses too, the result is just match
        // or no match, so the walk goes on.
        if (st == TBS_ST_NOT_FOUND) {
            if (mtype == 10) return o.both_nobody();
            acc__unexpected(__FILE__, __LINE__);
        }
        return false;
    };
    bool match = false;
    // The first match ends the walk, so later bits cost no reads. A failing owner, event or
    // VOB-owner lookup returns its status at once, even if a later bit might have matched.
    for (int bit = 1; bit <= 8 && !match; ++bit) {
        if (!(mask & (1u << bit))) continue;
        switch (bit) {
        case 1: {
            if (!event) break;
            vob_event_info_t info{};
            if (tbs_status_t st = acc__reads().event_get_info(vobh, event, STG_AREA_HEAP, &info)) return st;
            // The name is copied, up to 255 characters, because the event info is freed before the
            // name is turned into a sid.
            char name[256] = "";
            if (info.str1) std::snprintf(name, sizeof name, "%s", info.str1);
            if (tbs_status_t st = acc__reads().event_info_free(vobh, &info)) return st;
            credutl_sid_t sid{};
            // A user name that yields no sid is no match, not a failure.
            if (sysutl_user_to_usid(name, 1, &sid) != 0) break;
            match = credutl_has_user(&sid, creds) != 0;
            break;
        }
        case 2:
            if (!obj) break;
            if (tbs_status_t st = o.get(vobh)) return st;
            match = credutl_has_group_whole(&o.group.sid, creds) != 0 ||
                    (mtype == 10 && o.both_nobody());
            break;
        case 3:
            if (!elem) break;
            if (tbs_status_t st = e.get(vobh)) return st;
            match = credutl_has_group_whole(&e.group.sid, creds) != 0;
            break;
        case 4:
            if (!obj) break;
            match = creator();
            break;
        case 5:
            if (!obj) break;
            if (tbs_status_t st = o.get(vobh)) return st;
            match = credutl_has_user(&o.owner.sid, creds) != 0;
            // An object owned by nobody falls back to its creator, except for the listed kinds.
            // Kind 12 with such an owner is tested against the creator; kind 2 simply does not
            // match.
            if (!match && nobody(o.owner.sid)) {
                bool skip = mtype == 2 || mtype == 3 || mtype == 5 || mtype == 6 || mtype == 7 ||
                            mtype == 8 || mtype == 9 || mtype == 11 || mtype == 26;
                if (!skip) match = creator();
            }
            break;
        case 6:
            if (!elem) break;
            if (tbs_status_t st = e.get(vobh)) return st;
            match = credutl_has_user(&e.owner.sid, creds) != 0;
            break;
        case 7: {
            int is_owner = 0;
            // A refusal by the remote rule comes back as a status, so it ends the check here and
            // bit 8 is not tried.
            if (tbs_status_t st = acc_check_vob_owner(pending_remote, op, vobh, creds, &is_owner))
                return st;
            match = is_owner != 0;
            break;
        }
        case 8:
            match = map_has_priv_creds_on_server(vobh) != 0;
            break;
        }
    }
    if (match) return 0;
    if (quiet) return TBS_ST_ERROR;
    acc__error(ACC_NO_PERMISSION, acc__op_text(op));
    acc__error(ACC_MUST_BE_ONE_OF);
    // The list names each identity in the mask, including those whose object was absent. Mask 416
    // is 32 + 128 + 256, bits 5, 7 and 8: object owner, VOB owner and privileged identity, with
    // two separators between them.
    bool first = true;
    for (int bit = 1; bit <= 8; ++bit) {
        if (!(mask & (1u << bit))) continue;
        if (!first) acc__tbs_cont(6);
        first = false;
        // Bit 8 has no usable entry in kBitNames, so it must take this path.
        if (bit == 8) acc_print_privileged_identity(IMSG_TYPE_ERROR_CONT, vobh);
        else acc__error_cont(kBitNames[bit]);
    }
    acc__tbs_cont(1);
    return TBS_ST_ERROR;
}

tbs_status_t acc_ident_check_applies(vob_mtype_t mtype, vobinfo_t *vobh, tbs_dbid_t obj,
                                     int *applies) {
    acc__entry_trace("acc_ident_check_applies");
    *applies = 1;
    if (mtype != 28 && mtype != 33) return 0;
    int type = 0;
    if (tbs_status_t st = map_get_vob_type(vobh, &type)) return st;
    // In a VOB whose type is not 2, both kinds are exempt, whatever the object's own type.
    if (type != 2) {
        *applies = 0;
        return 0;
    }
    if (mtype == 28) {
        tbs_dbid_t acttype = 0, wk62 = 0, wk63 = 0;
        if (tbs_status_t st = map_obj_get_type(vobh, obj, &acttype)) return st;
        if (tbs_status_t st = map_get_wk_obj(vobh, 62, &wk62)) return st;
        if (tbs_status_t st = map_get_wk_obj(vobh, 63, &wk63)) return st;
        // The test for 0 keeps an object without a type from matching a well-known object that is
        // absent. Kind 33 is not exempted here.
        if (acttype != 0 && (acttype == wk62 || acttype == wk63)) *applies = 0;
    }
    return 0;
}

tbs_status_t acc_check_independent_guard(vobinfo_t *vobh, tbs_dbid_t obj, vob_op_t op) {
    acc__entry_trace("acc_check_independent_guard");
    acc_creds creds;
    if (tbs_status_t st = creds.fetch()) return st;
    // Starts at 1 so that the remote rule is asked if the walk reaches the VOB owner.
    int pending = 1;
    return acc_check_ident_mask(&pending, vobh, obj, 0, 0, 416, op, creds.get(), 0);
}

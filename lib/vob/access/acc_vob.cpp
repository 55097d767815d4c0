/*
 * Answers whether the caller may change VOB-wide settings, events, replicas, pool data and version
 * maps, with 0 for yes and a status for no. The checks fetch the caller's credentials first, then
 * run tests of privilege, mastership, locks or identity in an order that differs by check. Locks
 * are tested through a set that outlives a call, so locks_of empties it before adding its object.
 * Records that sit above this layer are read through acc__reads().
 */
#include "lib/vob/access/acc_vob.h"

#include "include/tbs_status.h"
#include "lib/vob/access/acc_ident.h"
#include "lib/vob/access/acc_locks.h"
#include "lib/vob/access/acc_master.h"
#include "lib/vob/access/acc_reads.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/map_modes.h"
#include "lib/vob/handle/map_props.h"
#include "lib/vob/handle/map_servers.h"
#include "lib/vob/handle/ob_frame.h"
#include "lib/vob/handle/map_hooks.h"

namespace {

constexpr int kMustBeOneOf = 1, kVobOwner = 6, kArtificialEvent = 16, kOverride = 31,
              kOverrideInVob = 32, kMustBeRoot = 33;

// The lock set emptied, then obj added (with its relatives, or alone).
tbs_status_t locks_of(vobinfo_t *vobh, const acc_creds &creds, vob_op_t op, tbs_dbid_t obj,
                      bool alone) {
    // The set is not passed in but kept between calls, so without this clear an object left by an
    // earlier check could refuse this one.
    acc__lock_set_clear();
    tbs_status_t st = alone ? acc_lock_set_add(obj) : acc_lock_set_add_obj(vobh, obj, 0);
    return st ? st : acc_check_locks(vobh, op, creds.get());
}

tbs_status_t vob_object(vobinfo_t *vobh, tbs_dbid_t *vob) { return map_get_wk_obj(vobh, 1, vob); }

// Identity test with no second object and no event; only the status counts, and what is left in
// pending is dropped.
tbs_status_t ident(vobinfo_t *vobh, const acc_creds &creds, uint32_t mask, tbs_dbid_t obj,
                   vob_op_t op) {
    int pending = 1;
    return acc_check_ident_mask(&pending, vobh, obj, 0, 0, mask, op, creds.get(), 0);
}

// 1 when the caller is the VOB owner.
tbs_status_t is_vob_owner(vobinfo_t *vobh, const acc_creds &creds, int *owner) {
    *owner = 0;
    // The return value is the lookup's status and the answer is in *owner; a missing owner record
    // counts as not the owner.
    credutl_sid_credentials_t *o = nullptr;
    if (tbs_status_t st = map_get_vob_owner(vobh, &o)) return st;
    *owner = o && credutl_has_user(&o->user, creds.get());
    return 0;
}

// "VOB owner, <privileged identity>\n" as continuations of type.
void owner_or_privileged(int type, vobinfo_t *vobh) {
    // Adding 1 turns a message type into its continuation type, so pass a base type such as
    // IMSG_TYPE_ERROR.
    imsg_print(type + 1, _acc_vob_msg_table_adr(), kVobOwner);
    imsg_print(type + 1, _tbs_cmsg_tbs_msg_table_adr(), 6);
    acc_print_privileged_identity(type + 1, vobh);
}

// The privileged VOB-setting checks: replay passes; privilege (1051);
// mastership when op is mastered; the VOB object's locks.
tbs_status_t vob_setting(vobinfo_t *vobh, vob_op_t op, bool mastered) {
    acc_creds creds;
    // Credentials come first, so a failed fetch refuses even during replay; replay then skips
    // privilege, mastership and locks alike.
    if (tbs_status_t st = creds.fetch()) return st;
    if (map_is_replaying(vobh)) return 0;
    if (tbs_status_t st = map_is_privileged(vobh, 0)) return st;
    tbs_dbid_t vob = 0;
    if (tbs_status_t st = vob_object(vobh, &vob)) return st;
    if (mastered)
        if (tbs_status_t st = acc_check_master(vobh, op, vob, 0)) return st;
    // Here the VOB object's relatives count too, while acc_check_protectvob tests its own lock
    // alone.
    return locks_of(vobh, creds, op, vob, false);
}

// Version maps exist for unshared label types only.
tbs_status_t vermap(vobinfo_t *vobh, const char *fn, tbs_dbid_t lbtype, vob_op_t op) {
    acc__entry_trace(fn);
    acc_creds creds;
    if (tbs_status_t st = creds.fetch()) return st;
    int kind = 0;
    if (tbs_status_t st = acc__reads().type_get_master_kind(vobh, lbtype, &kind)) return st;
    // A kind other than 2 is reported as bad arguments before mastership or locks are looked at.
    if (kind != 2) return acc__bad_args(fn, __FILE__, __LINE__);
    if (tbs_status_t st = acc_check_master(vobh, op, lbtype, 0)) return st;
    return locks_of(vobh, creds, op, lbtype, false);
}

}  // namespace

tbs_status_t acc_check_protectvob(vobinfo_t *vobh) {
    acc__entry_trace("acc_check_protectvob");
    acc_creds creds;
    if (tbs_status_t st = creds.fetch()) return st;
    tbs_dbid_t vob = 0;
    if (tbs_status_t st = vob_object(vobh, &vob)) return st;
    // The lock comes before the privileged exemption.
    if (tbs_status_t st = locks_of(vobh, creds, 0, vob, true)) return st;
    if (credutl_is_privileged()) return 0;
    // Unprivileged callers must match mask 384 (256 + 128), tested with object 0 rather than the
    // VOB object.
    return ident(vobh, creds, 384, 0, 0);
}

tbs_status_t acc_check_protectvob_atomic_checkin(vobinfo_t *vobh) {
    acc__entry_trace("acc_check_protectvob_atomic_checkin");
    return vob_setting(vobh, 0, false);
}

tbs_status_t acc_check_protectvob_srfm(vobinfo_t *vobh) {
    acc__entry_trace("acc_check_protectvob_srfm");
    return vob_setting(vobh, 0, false);
}

tbs_status_t acc_check_protectvob_evil_twin(vobinfo_t *vobh) {
    acc__entry_trace("acc_check_protectvob_evil_twin");
    // The one vob_setting caller that tests mastership; it passes operation 120 where the others
    // pass 0.
    return vob_setting(vobh, 120, true);
}

tbs_status_t acc_check_setevent(vobinfo_t *vobh) {
    acc__entry_trace("acc_check_setevent");
    acc_creds creds;
    if (tbs_status_t st = creds.fetch()) return st;
    if (credutl_is_privileged()) return 0;
    int owner = 0;
    if (tbs_status_t st = is_vob_owner(vobh, creds, &owner)) return st;
    if (owner) return 0;
    acc__error(kArtificialEvent);
    acc__error(kMustBeOneOf);
    owner_or_privileged(IMSG_TYPE_ERROR, vobh);
    acc__tbs_cont(1);
    return TBS_ST_ERROR;
}

tbs_status_t acc_check_proceng_override(vobinfo_t *vobh) {
    acc__entry_trace("acc_check_proceng_override");
    acc_creds creds;
    if (tbs_status_t st = creds.fetch()) return st;
    if (credutl_is_privileged()) return 0;
    const imsg_msg_table_t *t = _acc_vob_msg_table_adr();
    // Without a VOB there is no owner to compare with, so privilege alone passes.
    if (vobh) {
        int owner = 0;
        if (tbs_status_t st = is_vob_owner(vobh, creds, &owner)) return st;
        if (owner) return 0;
        imsg_print(IMSG_TYPE_WARNING, t, kOverrideInVob, map_get_any_vob_name(vobh));
        imsg_print(IMSG_TYPE_WARNING, t, kMustBeOneOf);
        owner_or_privileged(IMSG_TYPE_WARNING, vobh);
    } else {
        imsg_print(IMSG_TYPE_WARNING, t, kOverride);
        imsg_print(IMSG_TYPE_WARNING, t, kMustBeRoot);
    }
    imsg_print(IMSG_TYPE_WARNING_CONT, _tbs_cmsg_tbs_msg_table_adr(), 1);
    return TBS_ST_NOT_FOUND;
}

tbs_status_t acc_check_rmreplica(vobinfo_t *vobh, tbs_dbid_t replica) {
    acc__entry_trace("acc_check_rmreplica");
    acc_creds creds;
    if (tbs_status_t st = creds.fetch()) return st;
    // Three tests must pass in turn: mastership of the replica, its locks, then mask 384 with
    // object 0. There is no early pass for a privileged caller here.
    if (tbs_status_t st = acc_check_master(vobh, 46, replica, 0)) return st;
    if (tbs_status_t st = locks_of(vobh, creds, 46, replica, false)) return st;
    return ident(vobh, creds, 384, 0, 46);
}

tbs_status_t acc_check_modpool_data(vobinfo_t *vobh, tbs_dbid_t pool) {
    acc__entry_trace("acc_check_modpool_data");
    acc_creds creds;
    if (tbs_status_t st = creds.fetch()) return st;
    int kind = 0;
    if (tbs_status_t st = map_pool_get_poolkind(vobh, pool, &kind)) return st;
    // A cleartext pool's own lock alone counts.
    return locks_of(vobh, creds, 0, pool, kind == 3);
}

tbs_status_t acc_check_mkvermap(vobinfo_t *vobh, tbs_dbid_t lbtype) {
    return vermap(vobh, "acc_check_mkvermap", lbtype, 19);
}

tbs_status_t acc_check_rmvermap(vobinfo_t *vobh, tbs_dbid_t lbtype) {
    return vermap(vobh, "acc_check_rmvermap", lbtype, 23);
}

tbs_status_t acc_check_modpvar(vobinfo_t *vobh, tbs_dbid_t obj, vob_op_t op, int check_master) {
    acc__entry_trace("acc_check_modpvar");
    acc_creds creds;
    if (tbs_status_t st = creds.fetch()) return st;
    // The caller decides about mastership; the locks are tested either way.
    if (check_master)
        if (tbs_status_t st = acc_check_master(vobh, op, obj, 0)) return st;
    return locks_of(vobh, creds, op, obj, false);
}

tbs_status_t acc_check_chevent(vobinfo_t *vobh, tbs_dbid_t event) {
    acc__entry_trace("acc_check_chevent");
    acc_creds creds;
    if (tbs_status_t st = creds.fetch()) return st;
    tbs_dbid_t obj = 0, obj2 = 0;
    // Mastership, locks and identity are tested on the object the event belongs to, so it must be
    // found before them.
    if (tbs_status_t st = acc__reads().event_get_obj(vobh, event, &obj, &obj2)) return st;
    vob_mtype_t m = 0;
    if (tbs_status_t st = map_obj_get_mtype(vobh, obj, &m)) return st;
    if (tbs_status_t st = acc_check_master(vobh, 44, obj, 0)) return st;
    if (tbs_status_t st = locks_of(vobh, creds, 44, obj, false)) return st;
    int applies = 0;
    if (tbs_status_t st = acc_ident_check_applies(m, vobh, obj, &applies)) return st;
    // Kinds without identity checks pass here, having already passed mastership and locks.
    if (!applies) return 0;
    // With a second object its owner (as the element's) may change the event too.
    int pending = 1;
    // 482 is 418 with bit 64 added, so the second object's owner is accepted only when obj2 is
    // non-zero; for obj2 0 the mask stays 418.
    return acc_check_ident_mask(&pending, vobh, obj, obj2, event, obj2 ? 482 : 418, 44, creds.get(), 0);
}

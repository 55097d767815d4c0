/*
 * Decides whether the caller may create or modify types, policies, rolemaps and other objects. A
 * typical check fetches the caller's credentials, tests mastership, fills one shared lock set and
 * tests it, then finishes with an identity, privilege or ACL test, stopping at the first nonzero
 * status. The lock set outlives a single call, so a check clears it before adding its own objects
 * unless its caller has filled it on purpose. The plain modify entry points choose flags for
 * simple_modify, while the type, policy and rolemap checks can switch off its identity and
 * privilege tests and let an ACL decide afterwards.
 */
#include "lib/vob/access/acc_create.h"

#include <initializer_list>

#include "include/tbs_status.h"
#include "lib/vob/access/acc_acl.h"
#include "lib/vob/access/acc_elem.h"
#include "lib/vob/access/acc_ident.h"
#include "lib/vob/access/acc_locks.h"
#include "lib/vob/access/acc_master.h"
#include "lib/vob/access/acc_reads.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/map_modes.h"
#include "lib/vob/handle/map_props.h"
#include "lib/vob/handle/map_servers.h"
#include "lib/vob/names/vob_ops.h"

namespace {

// Source bits for acc_check_acl_sources. Creation checks ask the VOB's ACL and pass object 0,
// since the new object has no ACL of its own yet; checks on an existing object use kSrcOwn.
constexpr uint32_t kSrcOwn = 1u << 1, kSrcVob = 1u << 3;
constexpr int kGroupNotInVob = 36;
// kDelete is asked of a policy or rolemap for ops 124 and 126, kModProps for ops 130 and 131, and
// kAclWrite of the object whose rolemap is being set.
constexpr tbs_acl_permission_set_t kDelete = 0x10000, kModProps = 0x8000, kAclWrite = 0x40000;

bool one_of(vob_op_t op, std::initializer_list<vob_op_t> ops) {
    for (vob_op_t o : ops)
        if (o == op) return true;
    return false;
}

// Kinds whose instances are changed at their master replica.
bool mastered_kind(vob_mtype_t m) {
    // Two ranges carry most kinds: 14 falls in 13 to 16 and 30 in 27 to 44, so both are mastered,
    // while 12 and 17 match nothing and skip the mastership test.
    return m == 1 || m == 2 || m == 5 || m == 7 || m == 10 || m == 11 || (m >= 13 && m <= 16) ||
           m == 18 || m == 20 || m == 24 || (m >= 27 && m <= 44);
}

// The object's own ACL for a type operation; a refusal is 1001.
tbs_status_t own_acl(vobinfo_t *vobh, vob_op_t op, tbs_dbid_t obj, vob_mtype_t m,
                     tbs_acl_permission_set_t perms) {
    int granted = 0;
    // A query that fails returns its own status; TBS_ST_ERROR below is kept for a query that
    // completed without granting.
    if (tbs_status_t st = acc_check_acl_sources(vobh, 0, op, obj, m, 0, 0, kSrcOwn, perms, 0, &granted))
        return st;
    return granted ? 0 : TBS_ST_ERROR;
}

// The simple-modify body on an object of a known kind.
tbs_status_t simple_modify(const char *fn, vob_op_t op, vobinfo_t *vobh, tbs_dbid_t obj,
                           int priv_exempt, int ident_exempt, int master_exempt, int pending,
                           int keep_set, int priv_waived) {
    // An op outside this list is rejected before anything is read. Supporting another op means
    // adding it here and also deciding whether it belongs in the two shorter lists further down.
    if (!one_of(op, {6, 35, 36, 40, 47, 66, 67, 80, 81, 82, 83, 84, 85, 86, 87, 106, 109, 120, 124,
                     126, 130, 131}))
        return acc__bad_args(fn, __FILE__, __LINE__);
    acc_creds creds;
    if (tbs_status_t st = creds.fetch()) return st;
    vob_mtype_t m = 0;
    if (tbs_status_t st = map_obj_get_mtype(vobh, obj, &m)) return st;
    // These six ops must also pass acc_check_not_predefined, which comes before mastership and
    // locks and so decides which refusal the caller sees first.
    if (one_of(op, {35, 67, 82, 83, 130, 131}))
        if (tbs_status_t st = acc_check_not_predefined(vobh, obj, op)) return st;
    // master_exempt serves acc_check_modify_policy and acc_check_modify_rolemap, which make the
    // mastership test themselves when their own check_master asks for it.
    if (!master_exempt && mastered_kind(m) && m != 17)
        if (tbs_status_t st = acc_check_master(vobh, op, obj, 0)) return st;
    // acc_check_modify_rolemap sets keep_set because it has already added policies to the set;
    // clearing here would drop them and their locks would go untested.
    if (!keep_set) acc__lock_set_clear();
    if (tbs_status_t st = acc_lock_set_add_obj(vobh, obj, 0)) return st;
    // For these ops a lock on the object's rolemap counts as well as one on the object itself.
    if (one_of(op, {6, 40, 106, 109, 124, 126}))
        if (tbs_status_t st = acc_lock_set_add_rolemap(vobh, obj, m, 0, 0)) return st;
    if (tbs_status_t st = acc_check_locks(vobh, op, creds.get())) return st;
    int applies = 0;
    if (tbs_status_t st = acc_ident_check_applies(m, vobh, obj, &applies)) return st;
    bool tested = false;
    if (applies && !ident_exempt) {
        // pending is this function's own copy, so whatever the identity test writes to it does not
        // reach the caller's flag.
        if (tbs_status_t st = acc_check_ident_mask(&pending, vobh, obj, 0, 0, 416, op, creds.get(), 0))
            return st;
        tested = true;
    } else if (applies && priv_waived) {
        tested = true;
    }
    // A modifying op that had no identity test falls back to the privilege test. For example,
    // acc_check_simple_modify with ident_exempt 1 leaves tested false and ends here, and so does
    // an object to which identity does not apply, even with ident_exempt 0.
    if (!priv_exempt && !tested && vob_op_is_modifying(op)) return map_is_privileged(vobh, 0);
    return 0;
}


// Kinds acc_check_mktype accepts at every feature level; 44 is admitted there separately, below
// level 8.
bool type_kind(vob_mtype_t m) { return (m >= 13 && m <= 18) || m == 20 || m == 27 || m == 29 || m == 43; }

// The rolemap that will protect a new object (0: the default).
tbs_status_t add_protecting_rolemap(vobinfo_t *vobh, tbs_dbid_t rolemap) {
    tbs_dbid_t rm = rolemap;
    // Without a given rolemap, well-known object 81 is used, so a lock on the default rolemap
    // counts just as one on a named rolemap does.
    if (!rm)
        if (tbs_status_t st = map_get_wk_obj(vobh, 81, &rm)) return st;
    return acc_lock_set_add_obj(vobh, rm, 0);
}

}  // namespace

// From feature level 8, kind 43 runs as op 123 and is decided by the VOB's ACL. Other kinds run as
// op 5 and are decided by the type-operation ACL if ACLs are enforced for that kind, otherwise by
// the identity rule. Below level 8 the identity rule alone follows the lock test.
tbs_status_t acc_check_mktype(vobinfo_t *vobh, vob_mtype_t type_mtype, tbs_dbid_t rolemap) {
    const char *fn = "acc_check_mktype";
    acc__entry_trace(fn);
    int level = 0;
    if (tbs_status_t st = map_get_feature_level(vobh, &level)) return st;
    const bool acls = level >= 8;
    // From feature level 8 rolemaps are made through acc_check_mkrolemap.
    if (!(type_kind(type_mtype) || (!acls && type_mtype == 44))) return acc__bad_args(fn, __FILE__, __LINE__);
    // Replay skips credentials, locks and ACLs, but the kind has already been checked, so a wrong
    // kind is rejected during replay too.
    if (map_is_replaying(vobh)) return 0;
    acc_creds creds;
    if (tbs_status_t st = creds.fetch()) return st;
    tbs_dbid_t vob = 0;
    if (tbs_status_t st = map_get_wk_obj(vobh, 1, &vob)) return st;
    acc__lock_set_clear();
    if (tbs_status_t st = acc_lock_set_add(vob)) return st;
    // Below level 8 this is false even for kind 43, which then runs as op 5 with no protecting
    // rolemap in the lock set.
    const bool policy = acls && type_mtype == 43;
    if (policy)
        if (tbs_status_t st = add_protecting_rolemap(vobh, rolemap)) return st;
    const vob_op_t op = policy ? 123 : 5;
    if (tbs_status_t st = acc_check_locks(vobh, op, creds.get())) return st;
    int pending = 1;
    auto trigger_ident = [&]() -> tbs_status_t {
        // Kind 17 alone has an identity rule here; any other kind passes once the locks allow it.
        if (type_mtype != 17) return 0;
        return acc_check_ident_mask(&pending, vobh, 0, 0, 0, 384, 5, creds.get(), 0);
    };
    if (!acls) return trigger_ident();
    int granted = 0;
    if (policy) {
        if (tbs_status_t st = acc_check_acl_sources(vobh, 0, 123, 0, 0, 0, 0, kSrcVob, 0x1, 0, &granted))
            return st;
        return granted ? 0 : 1063;
    }
    int enforced = 0;
    if (tbs_status_t st = acc_check_acls_enforced(vobh, type_mtype, &enforced)) return st;
    // A VOB at level 8 or above may still not enforce ACLs for this kind, so the identity rule
    // stays reachable on this path.
    if (!enforced) return trigger_ident();
    if (tbs_status_t st = acc_check_type_operation_acl(vobh, 5, 0, type_mtype, &granted)) return st;
    return granted ? 0 : 1063;
}

// The rolemap does not exist yet, so mastership is tested on the policy it will belong to and
// permission 0x2 is asked of the VOB's ACL.
tbs_status_t acc_check_mkrolemap(vobinfo_t *vobh, tbs_dbid_t policy, tbs_dbid_t rolemap,
                                 int quiet, int *granted) {
    const char *fn = "acc_check_mkrolemap";
    acc__entry_trace(fn);
    if (!granted) return acc__bad_args(fn, __FILE__, __LINE__);
    // Replay grants at once, before credentials, mastership or locks are looked at.
    if (map_is_replaying(vobh)) {
        *granted = 1;
        return 0;
    }
    *granted = 0;
    // *granted is already 0 by now, so each early return below leaves a refusal in it beside the
    // status.
    acc_creds creds;
    if (tbs_status_t st = creds.fetch()) return st;
    if (tbs_status_t st = acc_check_master(vobh, 125, policy, 0)) return st;
    acc__lock_set_clear();
    if (tbs_status_t st = acc_lock_set_add_obj(vobh, policy, 0)) return st;
    int level = 0;
    if (tbs_status_t st = map_get_feature_level(vobh, &level)) return st;
    // From level 8 the lock set holds the policy and the protecting rolemap; below it, the policy
    // and whatever acc_lock_set_add_obj adds for object 0.
    if (level >= 8) {
        if (tbs_status_t st = add_protecting_rolemap(vobh, rolemap)) return st;
    } else if (tbs_status_t st = acc_lock_set_add_obj(vobh, 0, 0)) {
        return st;
    }
    if (tbs_status_t st = acc_check_locks(vobh, 125, creds.get())) return st;
    return acc_check_acl_sources(vobh, quiet, 125, 0, 0, 0, 0, kSrcVob, 0x2, 0, granted);
}

// The three ops take different paths: op 0 is decided by locks alone, op 38 by identity alone, and
// op 70 must pass both.
tbs_status_t acc_check_simple(vob_op_t op, vobinfo_t *vobh) {
    const char *fn = "acc_check_simple";
    acc__entry_trace(fn);
    if (!one_of(op, {0, 38, 70})) return acc__bad_args(fn, __FILE__, __LINE__);
    acc_creds creds;
    if (tbs_status_t st = creds.fetch()) return st;
    if (op != 38) {
        acc__lock_set_clear();
        if (tbs_status_t st = acc_lock_set_add_obj(vobh, 0, 0)) return st;
        if (tbs_status_t st = acc_check_locks(vobh, op, creds.get())) return st;
    }
    if (op == 0) return 0;
    int pending = 1;
    return acc_check_ident_mask(&pending, vobh, 0, 0, 0, 384, op, creds.get(), 0);
}

// Mastership is tested on the type, not on the object about to be created, and just for an
// unshared type. Ops 28, 45 and 64 then need an identity test, and op 34 can need a group test.
tbs_status_t acc_check_simple_create_subr(vob_op_t op, vobinfo_t *vobh, tbs_dbid_t type,
                                          const credutl_group_sid_t *group) {
    const char *fn = "acc_check_simple_create_subr";
    acc__entry_trace(fn);
    if (!one_of(op, {28, 34, 45, 59, 60, 64, 79})) return acc__bad_args(fn, __FILE__, __LINE__);
    acc_creds creds;
    if (tbs_status_t st = creds.fetch()) return st;
    if (type) {
        vob_mtype_t tm = 0;
        if (tbs_status_t st = map_obj_get_mtype(vobh, type, &tm)) return st;
        // Only these kinds are asked for their mastership kind; a type of another kind goes
        // straight to the lock test.
        if (tm == 15 || tm == 16 || tm == 20 || tm == 27 || tm == 29) {
            int kind = 0;
            if (tbs_status_t st = acc__reads().type_get_master_kind(vobh, type, &kind)) return st;
            if (kind == 2)
                if (tbs_status_t st = acc_check_master(vobh, op, type, 0)) return st;
        }
    }
    acc__lock_set_clear();
    if (tbs_status_t st = acc_lock_set_add_obj(vobh, type, 0)) return st;
    if (tbs_status_t st = acc_check_locks(vobh, op, creds.get())) return st;
    if (one_of(op, {28, 45, 64})) {
        int pending = 1;
        if (tbs_status_t st = acc_check_ident_mask(&pending, vobh, 0, 0, 0, 384, op, creds.get(), 0))
            return st;
    }
    // A group passed with another op is ignored, and op 34 with a null group succeeds without a
    // group test.
    if (op == 34 && group) return acc__group_in_vob(vobh, group, kGroupNotInVob);
    return 0;
}

tbs_status_t acc_check_simple_create(vob_op_t op, vobinfo_t *vobh, tbs_dbid_t type) {
    return acc_check_simple_create_subr(op, vobh, type, nullptr);
}

tbs_status_t acc_check_do_create(vob_op_t op, vobinfo_t *vobh, const credutl_group_sid_t *group) {
    return acc_check_simple_create_subr(op, vobh, 0, group);
}

tbs_status_t acc_check_simple_modify_perm_opt_master_opt_int(vob_op_t op, vobinfo_t *vobh,
                                                             tbs_dbid_t obj, int priv_exempt,
                                                             int ident_exempt, int master_exempt,
                                                             int pending_remote, int keep_set,
                                                             int priv_waived) {
    const char *fn = "acc_check_simple_modify_perm_opt_master_opt_int";
    acc__entry_trace(fn);
    return simple_modify(fn, op, vobh, obj, priv_exempt, ident_exempt, master_exempt,
                         pending_remote, keep_set, priv_waived);
}

// The fixed flags keep the privilege fallback and the mastership test on, start the pending flag
// at 1 and use a fresh lock set.
tbs_status_t acc_check_simple_modify(vob_op_t op, vobinfo_t *vobh, tbs_dbid_t obj,
                                     int ident_exempt) {
    return acc_check_simple_modify_perm_opt_master_opt_int(op, vobh, obj, 0, ident_exempt, 0, 1, 0, 0);
}

tbs_status_t acc_check_simple_modify_perm_opt_master_opt(vob_op_t op, vobinfo_t *vobh,
                                                         tbs_dbid_t obj, int ident_exempt,
                                                         int master_exempt) {
    return acc_check_simple_modify_perm_opt_master_opt_int(op, vobh, obj, 0, ident_exempt,
                                                           master_exempt, 1, 0, 0);
}

// priv_waived matters only together with ident_exempt: with ident_exempt 0 the identity test runs
// whatever priv_waived says.
tbs_status_t acc_check_simple_modify_no_root(vob_op_t op, vobinfo_t *vobh, tbs_dbid_t obj,
                                             int ident_exempt, int priv_waived) {
    return acc_check_simple_modify_perm_opt_master_opt_int(op, vobh, obj, 0, ident_exempt, 0, 1, 0,
                                                           priv_waived);
}

tbs_status_t acc_check_modify_type_int(vob_op_t op, vobinfo_t *vobh, tbs_dbid_t type,
                                       int ident_exempt, int pending_remote) {
    const char *fn = "acc_check_modify_type_int";
    acc__entry_trace(fn);
    if (op != 35 && op != 6) return acc__bad_args(fn, __FILE__, __LINE__);
    if (map_is_replaying(vobh)) return 0;
    vob_mtype_t tm = 0;
    if (tbs_status_t st = map_obj_get_mtype(vobh, type, &tm)) return st;
    int enforced = 0;
    if (tbs_status_t st = acc_check_acls_enforced(vobh, tm, &enforced)) return st;
    if (!enforced)
        return simple_modify(fn, op, vobh, type, 0, ident_exempt, 0, pending_remote, 0, 0);
    // With ACLs enforced, simple_modify is left with the predefined, mastership and lock tests,
    // and the type's ACL decides last. ident_exempt plays no part on this path.
    if (tbs_status_t st = simple_modify(fn, op, vobh, type, 1, 1, 0, pending_remote, 0, 0)) return st;
    int granted = 0;
    if (tbs_status_t st = acc_check_type_operation_acl(vobh, op, type, tm, &granted)) return st;
    return granted ? 0 : TBS_ST_ERROR;
}

tbs_status_t acc_check_modify_type(vob_op_t op, vobinfo_t *vobh, tbs_dbid_t type,
                                   int ident_exempt, int pending_remote) {
    return acc_check_modify_type_int(op, vobh, type, ident_exempt, pending_remote);
}

tbs_status_t acc_check_modify_policy(vob_op_t op, vobinfo_t *vobh, tbs_dbid_t policy,
                                     int pending_remote, int check_master) {
    const char *fn = "acc_check_modify_policy";
    acc__entry_trace(fn);
    if (op != 130 && op != 124) return acc__bad_args(fn, __FILE__, __LINE__);
    if (map_is_replaying(vobh)) return 0;
    if (check_master)
        if (tbs_status_t st = acc_check_master(vobh, op, policy, 0)) return st;
    // Mastership was settled above, so simple_modify is told to skip it; with check_master 0 it is
    // not tested at all.
    if (tbs_status_t st = simple_modify(fn, op, vobh, policy, 1, 1, 1, pending_remote, 0, 0))
        return st;
    return own_acl(vobh, op, policy, 43, op == 124 ? kDelete : kModProps);
}

tbs_status_t acc_check_modify_rolemap(vob_op_t op, vobinfo_t *vobh, int, tbs_dbid_t rolemap,
                                      tbs_dbid_t new_policy, tbs_dbid_t cur_policy,
                                      int pending_remote, int check_master) {
    const char *fn = "acc_check_modify_rolemap";
    acc__entry_trace(fn);
    if (map_is_replaying(vobh)) return 0;
    // Op 131 needs a new policy, while op 126 does not use one. This check follows the replay
    // return, so replay does not reach it.
    if (!((op == 131 && new_policy) || op == 126)) return acc__bad_args(fn, __FILE__, __LINE__);
    if (check_master)
        if (tbs_status_t st = acc_check_master(vobh, op, rolemap, 0)) return st;
    acc__lock_set_clear();
    if (op == 126) {
        if (tbs_status_t st = acc_lock_set_add(cur_policy)) return st;
    } else if (new_policy != cur_policy) {
        if (tbs_status_t st = acc_lock_set_add(cur_policy)) return st;
        if (tbs_status_t st = acc_lock_set_add(new_policy)) return st;
        if (tbs_status_t st = acc_check_master(vobh, 131, cur_policy, 0)) return st;
        if (tbs_status_t st = acc_check_master(vobh, 131, new_policy, 0)) return st;
    }
    // keep_set is 1 so the policies added above are tested together with the rolemap in one lock
    // test.
    if (tbs_status_t st = simple_modify(fn, op, vobh, rolemap, 1, 1, 1, pending_remote, 1, 0))
        return st;
    return own_acl(vobh, op, rolemap, 44, op == 126 ? kDelete : kModProps);
}

tbs_status_t acc_check_set_rolemap(vobinfo_t *vobh, tbs_dbid_t obj, vob_mtype_t mtype,
                                   tbs_dbid_t rolemap, int master_rule, int *granted) {
    const char *fn = "acc_check_set_rolemap";
    acc__entry_trace(fn);
    if (!rolemap || !granted) return acc__bad_args(fn, __FILE__, __LINE__);
    if (map_is_replaying(vobh)) {
        *granted = 1;
        return 0;
    }
    *granted = 0;
    // Mastership is tested under rule 1 if the object's master is this replica or is a replica
    // whose preserve mode is 1. With any other remote master the test is skipped and the change
    // may go on here.
    if (master_rule == 1 && mastered_kind(mtype)) {
        tbs_dbid_t master = 0, here = 0;
        if (tbs_status_t st = acc__reads().obj_get_master(vobh, obj, 0, &master)) return st;
        if (tbs_status_t st = map_get_wk_obj(vobh, 21, &here)) return st;
        bool test = master == here;
        if (!test) {
            vob_fx_preserve_t mode{};
            if (tbs_status_t st = map_replica_get_fx_preserve(vobh, master, &mode)) return st;
            test = static_cast<int>(mode) == 1;
        }
        if (test)
            if (tbs_status_t st = acc_check_master(vobh, 127, obj, 0)) return st;
    }
    acc__lock_set_clear();
    if (tbs_status_t st = acc_lock_set_add_obj(vobh, obj, 0)) return st;
    tbs_dbid_t current = 0;
    // The rolemap being replaced joins the lock set beside the new one, so a lock on either stops
    // the change.
    if (tbs_status_t st = acc__reads().obj_get_rolemap(vobh, obj, 1, 1, 1, &current)) return st;
    if (tbs_status_t st = acc_lock_set_add_obj(vobh, current, 0)) return st;
    if (tbs_status_t st = acc_lock_set_add_obj(vobh, rolemap, 0)) return st;
    acc_creds creds;
    if (tbs_status_t st = creds.fetch()) return st;
    // Locks are tested under op 30, the op acc_check_protect uses, whereas mastership and the ACL
    // are tested under op 127.
    if (tbs_status_t st = acc_check_locks(vobh, 30, creds.get())) return st;
    return acc_check_acl_sources(vobh, 0, 127, obj, mtype, 0, 0, kSrcOwn, kAclWrite, 0, granted);
}

/*
 * Decides whether the caller may act on elements, branches, versions, links, locks, mastership and
 * attached metadata. A typical check builds a caller, fetches credentials into it, tests
 * mastership, then locks, then either an ACL or the caller's identity, and stops at the first
 * nonzero status. Where ACLs are enforced, a version is usually judged by its element's ACL, since
 * versions have none of their own here. The lock set is shared by all checks and is cleared and
 * refilled by each, so a check that calls another must have finished its own lock test first, as
 * acc_check_rmver does before it calls acc_check_modify_md.
 */
#include "lib/vob/access/acc_elem.h"

#include <initializer_list>
#include <utility>

#include "include/tbs_status.h"
#include "lib/ks/sysutl.h"
#include "lib/vob/access/acc_acl.h"
#include "lib/vob/access/acc_ident.h"
#include "lib/vob/access/acc_locks.h"
#include "lib/vob/access/acc_master.h"
#include "lib/vob/access/acc_reads.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/map_modes.h"
#include "lib/vob/handle/map_props.h"
#include "lib/vob/handle/map_servers.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/handle/ob_frame.h"

namespace {

// Bits of words[1] in the element's file status; set_id_bits masks out everything else.
constexpr uint32_t kSetUid = 0x800, kSetGid = 0x400;
constexpr int kSetIdRestricts = 17;
// ACL sources by bit: the object's own, the second object's, the VOB's.
constexpr uint32_t kSrcOwn = 1u << 1, kSrcSecond = 1u << 2, kSrcVob = 1u << 3,
                   kSrcPriv = 1u << 5;
// Message numbers. A group missing from the VOB is reported as 36 when an object is created and as
// 35 when acc_check_protect changes an existing one.
constexpr int kGroupNotInVob = 36, kReplicaDeleted = 34, kGroupNotInVobChange = 35,
              kMustBeMember = 13, kLockedLabelType = 39;

// These two groupings steer the ACL choice throughout: an element is judged by its own ACL, a
// version by that of its element.
bool is_version(vob_mtype_t m) { return m == 3 || m == 6 || m == 8; }
bool is_element(vob_mtype_t m) { return m == 2 || m == 5; }

// One check's caller: the whole credentials and the pending-remote flag of
// its identity tests.
struct caller {
    vobinfo_t *v;
    // fetch() has to succeed before ident or locks is used, because both hand creds.get() on;
    // every check here calls it right after building the caller.
    acc_creds creds;
    // Successive identity tests in one check share this flag, such as the set-ID tests and the
    // final test in acc_check_checkin.
    int pending = 1;
    explicit caller(vobinfo_t *vobh) : v(vobh) {}

    // obj and elem are not interchangeable: the first is the object itself, the second the element
    // it belongs to, and callers pass 0 for the one that plays no part.
    tbs_status_t ident(uint32_t mask, tbs_dbid_t obj, tbs_dbid_t elem, vob_op_t op) {
        return acc_check_ident_mask(&pending, v, obj, elem, 0, mask, op, creds.get(), 0);
    }
    // The object's own ACL; a denial is 1001.
    tbs_status_t acl(vob_op_t op, tbs_dbid_t obj, tbs_acl_permission_set_t perms) {
        int granted = 0;
        if (tbs_status_t st = acc_check_acl_sources(v, 0, op, obj, 0, 0, 0, kSrcOwn, perms, 0, &granted))
            return st;
        return granted ? 0 : TBS_ST_ERROR;
    }
    // Elements are asked about as kind 5.
    tbs_status_t element_enforced(int *enforced) {
        *enforced = 0;
        return acc_check_acls_enforced(v, 5, enforced);
    }
    // Objects added (each with or without its pool), then the lock test.
    tbs_status_t locks(vob_op_t op, std::initializer_list<std::pair<tbs_dbid_t, int>> objs) {
        // Clearing first means a second call replaces the earlier set instead of extending it, so
        // all objects of one test must be in one list.
        acc__lock_set_clear();
        for (auto [obj, pool] : objs)
            if (tbs_status_t st = acc_lock_set_add_obj(v, obj, pool)) return st;
        return acc_check_locks(v, op, creds.get());
    }
    // ACL(op; elem; perms) when ACLs govern elements, else Ident(mask).
    tbs_status_t acl_or_ident(vob_op_t op, tbs_dbid_t elem, tbs_acl_permission_set_t perms,
                              uint32_t mask, tbs_dbid_t obj, vob_op_t ident_op) {
        // The ACL and identity tests take separate ops because they can differ:
        // acc_check_modcheckout asks the ACL under op 10 but tests identity under op 37 or 41.
        int enforced = 0;
        if (tbs_status_t st = element_enforced(&enforced)) return st;
        return enforced ? acl(op, elem, perms) : ident(mask, obj, elem, ident_op);
    }
};

// One read transaction held across a check: the reads inside nest in it
// and share one database transaction.  Ended on every exit (an inner
// failure's abort leaves only the nesting level to drop).
struct held_read {
    vobinfo_t *v;
    // Stays null until start() fills it, and the destructor does nothing while it is null.
    db_handle_t *dbh = nullptr;
    explicit held_read(vobinfo_t *vobh) : v(vobh) {}
    tbs_status_t start() { return map_db_start_trans(v, 1, 1, &dbh); }
    ~held_read() {
        if (dbh) map_db_end_trans(v, &dbh);
    }
    // A copy would end the same transaction a second time when it is destroyed, so copying is
    // barred.
    held_read(const held_read &) = delete;
    held_read &operator=(const held_read &) = delete;
};

// The set-ID bits of an element's file status.
tbs_status_t set_id_bits(vobinfo_t *vobh, tbs_dbid_t elem, uint32_t *bits) {
    *bits = 0;
    tbs_fstat_db_t f{};
    if (tbs_status_t st = acc__reads().obj_get_fstat_db(vobh, elem, 0, &f)) return st;
    *bits = f.words[1] & (kSetUid | kSetGid);
    return 0;
}

// The identity tests of the element's set-ID bits (*bits): set-user-ID
// first, then set-group-ID; message 17 after a refusal.
tbs_status_t set_id_tests(caller &c, tbs_dbid_t elem, vob_op_t op, uint32_t *bits) {
    if (tbs_status_t st = set_id_bits(c.v, elem, bits)) return st;
    // With both bits set (0xC00), mask 448 is tested and then 392, and both must pass. With 0x400
    // just 392 is tested, and with 0 the function succeeds untested; *bits tells the caller which
    // case it was.
    const std::pair<uint32_t, uint32_t> tests[] = {{kSetUid, 448}, {kSetGid, 392}};
    for (auto [bit, mask] : tests) {
        if (!(*bits & bit)) continue;
        if (tbs_status_t st = c.ident(mask, 0, elem, op)) {
            acc__error(kSetIdRestricts);
            return st;
        }
    }
    return 0;
}


// Whose ACL governs obj: its own for the VOB object, elements, policies and
// rolemaps, its element's for a version; *target 0 for any other kind.
tbs_status_t acl_target(vobinfo_t *vobh, tbs_dbid_t obj, vob_mtype_t m, tbs_dbid_t *target,
                        vob_mtype_t *tm) {
    *target = 0;
    *tm = m;
    if (m == 1 || is_element(m) || m == 43 || m == 44) {
        *target = obj;
        return 0;
    }
    // A branch, kind 11, leaves *target at 0 here; acc_check_lock_unlock then reports the kind as
    // not supported.
    if (!is_version(m)) return 0;
    if (tbs_status_t st = acc__reads().obj_get_elem(vobh, obj, target)) return st;
    // *tm has to follow *target: for a version it becomes the kind of the element, so the ACL
    // query gets a matching object and kind.
    return map_obj_get_mtype(vobh, *target, tm);
}


// The well-known number of obj among those of mtype; 0 when none.
vob_wkobj_t wk_number(vobinfo_t *vobh, tbs_dbid_t obj, vob_mtype_t mtype) {
    vob_wkobj_t n = 0;
    // A failed lookup is folded into 0 like obj 0, so callers can compare the result with a number
    // directly.
    if (obj && map_find_wk_obj(vobh, obj, mtype, &n) != 0) return 0;
    return n;
}

// The mastership kind of a type (2: unshared); 0 when it cannot be read.
tbs_status_t master_kind(vobinfo_t *vobh, tbs_dbid_t type, int *kind) {
    *kind = 0;
    return acc__reads().type_get_master_kind(vobh, type, kind);
}

}  // namespace

// The VOB's groups are taken from its owner's credentials, so a group passes if the owner holds
// it. group must not be null, as it is dereferenced at once; index picks the message reported on
// refusal.
tbs_status_t acc__group_in_vob(vobinfo_t *vobh, const credutl_group_sid_t *group, int index) {
    credutl_sid_credentials_t *owner = nullptr;
    if (tbs_status_t st = map_get_vob_owner(vobh, &owner)) return st;
    if (owner && credutl_has_group_sid(&group->sid, owner)) return 0;
    int found = 0;
    const char *name = sysutl_gsid_to_group(&group->sid, 3, &found);
    // A group whose name cannot be found is reported with an empty name, so the message does not
    // get a null pointer.
    acc__error(index, name ? name : "");
    return TBS_ST_ERROR;
}

tbs_status_t acc_check_mkbranch(vobinfo_t *vobh, tbs_dbid_t elem, tbs_dbid_t brtype,
                                int skip_master) {
    acc__entry_trace("acc_check_mkbranch");
    caller c(vobh);
    if (tbs_status_t st = c.creds.fetch()) return st;
    if (!skip_master) {
        // Well-known object 3 is the one branch type that may be used without a mastership test.
        // Any other type must pass it, unless skip_master is set.
        tbs_dbid_t main_type = 0;
        if (tbs_status_t st = map_get_wk_obj(vobh, 3, &main_type)) return st;
        if (brtype != main_type)
            if (tbs_status_t st = acc_check_master(vobh, 12, brtype, 0)) return st;
    }
    if (tbs_status_t st = c.locks(12, {{elem, 1}, {brtype, 1}})) return st;
    // The identity test gets the element alone, because the branch does not exist yet.
    return c.acl_or_ident(12, elem, 0x4, 456, 0, 12);
}

// Mastership and locks come first, the rolemap's lock included. Without ACL enforcement identity
// mask 448 decides; with it, the element and the VOB are both asked.
tbs_status_t acc_check_rmelem(vobinfo_t *vobh, tbs_dbid_t elem) {
    acc__entry_trace("acc_check_rmelem");
    caller c(vobh);
    if (tbs_status_t st = c.creds.fetch()) return st;
    if (tbs_status_t st = acc_check_master(vobh, 14, elem, 0)) return st;
    vob_mtype_t m = 0;
    if (tbs_status_t st = map_obj_get_mtype(vobh, elem, &m)) return st;
    acc__lock_set_clear();
    if (tbs_status_t st = acc_lock_set_add_obj(vobh, elem, 1)) return st;
    if (tbs_status_t st = acc_lock_set_add_rolemap(vobh, elem, m, 0, 0)) return st;
    if (tbs_status_t st = acc_check_locks(vobh, 14, c.creds.get())) return st;
    int enforced = 0;
    if (tbs_status_t st = c.element_enforced(&enforced)) return st;
    if (!enforced) return c.ident(448, 0, elem, 14);
    tbs_dbid_t vob = 0;
    if (tbs_status_t st = map_get_wk_obj(vobh, 1, &vob)) return st;
    int granted = 0;
    // One query covers two ACLs: permission 0x10000 is asked of the element and 0x4 of the VOB,
    // passed as the second object.
    if (tbs_status_t st = acc_check_acl_sources(vobh, 0, 14, elem, 0, vob, 1, kSrcOwn | kSrcSecond, 0x10000, 0x4,
                                                &granted))
        return st;
    return granted ? 0 : TBS_ST_ERROR;
}

tbs_status_t acc_check_rmbranch(vobinfo_t *vobh, tbs_dbid_t elem, tbs_dbid_t branch) {
    acc__entry_trace("acc_check_rmbranch");
    caller c(vobh);
    if (tbs_status_t st = c.creds.fetch()) return st;
    if (tbs_status_t st = acc_check_master(vobh, 15, branch, 0)) return st;
    if (tbs_status_t st = c.locks(15, {{branch, 1}})) return st;
    // Unlike acc_check_mkbranch, this has an existing branch to pass, so the identity test gets
    // both branch and element.
    return c.acl_or_ident(15, elem, 0x4, 464, branch, 15);
}

tbs_status_t acc_check_checkout(vobinfo_t *vobh, tbs_dbid_t elem, tbs_dbid_t branch,
                                int reserved, int nonmastered) {
    acc__entry_trace("acc_check_checkout");
    caller c(vobh);
    if (tbs_status_t st = c.creds.fetch()) return st;
    // Held to the end of the check so the reads below share one transaction; its destructor ends
    // it on every return.
    held_read tx(vobh);
    if (tbs_status_t st = tx.start()) return st;
    // Mastership is skipped just for a checkout that is both unreserved and nonmastered. With
    // reserved 1 and nonmastered 1, the branch must still be mastered.
    if (!(nonmastered && !reserved))
        if (tbs_status_t st = acc_check_master(vobh, 10, branch, 0)) return st;
    if (tbs_status_t st = c.locks(10, {{branch, 0}})) return st;
    uint32_t bits = 0;
    if (tbs_status_t st = set_id_tests(c, elem, 10, &bits)) return st;
    int enforced = 0;
    if (tbs_status_t st = c.element_enforced(&enforced)) return st;
    // The set-ID tests replace the identity test, never the ACL test.
    if (enforced) return c.acl(10, elem, 0x1);
    // If a set-ID bit was present, its own identity test has already passed and stands in for mask
    // 456; with no bits set, 456 is tested here.
    return bits ? 0 : c.ident(456, 0, elem, 10);
}

tbs_status_t acc_check_modcheckout(vob_op_t op, vobinfo_t *vobh, tbs_dbid_t branch) {
    const char *fn = "acc_check_modcheckout";
    acc__entry_trace(fn);
    if (op != 37 && op != 41) return acc__bad_args(fn, __FILE__, __LINE__);
    caller c(vobh);
    if (tbs_status_t st = c.creds.fetch()) return st;
    if (tbs_status_t st = acc_check_master(vobh, op, branch, 0)) return st;
    if (tbs_status_t st = c.locks(op, {{branch, 0}})) return st;
    // The caller passes just a branch, but ACLs belong to elements, so the element is looked up
    // before the last test.
    tbs_dbid_t elem = 0;
    if (tbs_status_t st = acc__reads().branch_get_elem(vobh, branch, &elem)) return st;
    // The ACL is asked as for a checkout, op 10 with permission 0x1, so whoever the ACL lets check
    // out may also change the checkout.
    return c.acl_or_ident(10, elem, 0x1, 456, 0, op);
}

tbs_status_t acc_check_checkin(vobinfo_t *vobh, tbs_dbid_t elem, tbs_dbid_t branch,
                               tbs_dbid_t ckout_ver) {
    acc__entry_trace("acc_check_checkin");
    caller c(vobh);
    if (tbs_status_t st = c.creds.fetch()) return st;
    // A plain TBS_ST_ERROR from the mastership test becomes 1041, so the caller can tell this
    // refusal from the later ones; other statuses pass through unchanged.
    if (tbs_status_t st = acc_check_master(vobh, 13, branch, 0))
        return st == TBS_ST_ERROR ? 1041 : st;
    if (tbs_status_t st = c.locks(13, {{branch, 1}})) return st;
    uint32_t bits = 0;
    if (tbs_status_t st = set_id_tests(c, elem, 13, &bits)) return st;
    // Unlike in acc_check_checkout, this test runs even after the set-ID tests and even when ACLs
    // are enforced, so with enforcement both identity and ACL must allow the checkin.
    if (tbs_status_t st = c.ident(464, ckout_ver, elem, 13)) return st;
    int enforced = 0;
    if (tbs_status_t st = c.element_enforced(&enforced)) return st;
    return enforced ? c.acl(13, elem, 0x1) : 0;
}

tbs_status_t acc_check_chpool(vobinfo_t *vobh, tbs_dbid_t elem, tbs_dbid_t pool,
                              tbs_dbid_t pool2) {
    acc__entry_trace("acc_check_chpool");
    caller c(vobh);
    if (tbs_status_t st = c.creds.fetch()) return st;
    vob_mtype_t m = 0;
    if (tbs_status_t st = map_obj_get_mtype(vobh, elem, &m)) return st;
    acc__lock_set_clear();
    if (tbs_status_t st = acc_lock_set_add_obj(vobh, elem, 0)) return st;
    // For an element of kind 2 the first pool is left out and just pool2 is lock-tested; other
    // kinds have both pools tested.
    if (m != 2)
        if (tbs_status_t st = acc_lock_set_add_obj(vobh, pool, 0)) return st;
    if (tbs_status_t st = acc_lock_set_add_obj(vobh, pool2, 0)) return st;
    if (tbs_status_t st = acc_check_locks(vobh, 29, c.creds.get())) return st;
    // No object or element is passed, so owning the element is not what the test is given to go
    // by.
    return c.ident(384, 0, 0, 29);
}

tbs_status_t acc_check_rmdo(vobinfo_t *vobh, tbs_dbid_t dobj, tbs_dbid_t lock_obj,
                            int vob_owner_only) {
    acc__entry_trace("acc_check_rmdo");
    caller c(vobh);
    if (tbs_status_t st = c.creds.fetch()) return st;
    // The lock is looked for on lock_obj, which the caller chooses, while the identity test below
    // is about dobj itself.
    if (tbs_status_t st = c.locks(31, {{lock_obj, 0}})) return st;
    // Mask 420 is 384 with 32 and 4 added, so the restricted case tests a subset of the ordinary
    // mask.
    return c.ident(vob_owner_only ? 384 : 420, dobj, 0, 31);
}

// There is no mastership, ACL or identity test of the caller here: locks on the two given objects
// and, from level 8, on the protecting rolemap decide, followed by the group test.
tbs_status_t acc_check_mkelem(vobinfo_t *vobh, tbs_dbid_t obj, tbs_dbid_t obj2,
                              tbs_dbid_t rolemap, const credutl_group_sid_t *group) {
    const char *fn = "acc_check_mkelem";
    acc__entry_trace(fn);
    if (!group) return acc__bad_args(fn, __FILE__, __LINE__);
    caller c(vobh);
    if (tbs_status_t st = c.creds.fetch()) return st;
    acc__lock_set_clear();
    if (tbs_status_t st = acc_lock_set_add_obj(vobh, obj, 0)) return st;
    if (tbs_status_t st = acc_lock_set_add_obj(vobh, obj2, 0)) return st;
    int level = 0;
    if (tbs_status_t st = map_get_feature_level(vobh, &level)) return st;
    // From level 8 the new element will be protected by a rolemap, so its lock counts; well-known
    // object 81 is used when the caller names none.
    if (level >= 8) {
        tbs_dbid_t rm = rolemap;
        if (!rm)
            if (tbs_status_t st = map_get_wk_obj(vobh, 81, &rm)) return st;
        if (tbs_status_t st = acc_lock_set_add_obj(vobh, rm, 0)) return st;
    }
    if (tbs_status_t st = acc_check_locks(vobh, 11, c.creds.get())) return st;
    return acc__group_in_vob(vobh, group, kGroupNotInVob);
}

tbs_status_t acc_check_mkslink(vobinfo_t *vobh, const credutl_group_sid_t *group) {
    const char *fn = "acc_check_mkslink";
    acc__entry_trace(fn);
    if (!group) return acc__bad_args(fn, __FILE__, __LINE__);
    caller c(vobh);
    if (tbs_status_t st = c.creds.fetch()) return st;
    if (tbs_status_t st = c.locks(33, {{0, 0}})) return st;
    return acc__group_in_vob(vobh, group, kGroupNotInVob);
}

// With ACLs enforced for elements, permission 0x4 on the VOB is a further condition and does not
// replace the identity test, which runs in both cases.
tbs_status_t acc_check_rmslink(vobinfo_t *vobh, tbs_dbid_t slink) {
    acc__entry_trace("acc_check_rmslink");
    caller c(vobh);
    if (tbs_status_t st = c.creds.fetch()) return st;
    if (tbs_status_t st = acc_check_master(vobh, 55, slink, 0)) return st;
    if (tbs_status_t st = c.locks(55, {{0, 0}})) return st;
    int enforced = 0;
    if (tbs_status_t st = c.element_enforced(&enforced)) return st;
    if (enforced) {
        int granted = 0;
        if (tbs_status_t st = acc_check_acl_sources(vobh, 0, 55, 0, 0, 0, 0, kSrcVob, 0x4, 0, &granted))
            return st;
        if (!granted) return TBS_ST_ERROR;
    }
    return c.ident(416, slink, 0, 55);
}

// An object without an element is judged by identity alone. Otherwise its element decides, by ACL
// when enforced and by identity mask 456 when not.
tbs_status_t acc_check_modtask(vobinfo_t *vobh, tbs_dbid_t obj, vob_op_t op) {
    acc__entry_trace("acc_check_modtask");
    caller c(vobh);
    if (tbs_status_t st = c.creds.fetch()) return st;
    if (tbs_status_t st = acc_check_master(vobh, op, obj, 0)) return st;
    if (tbs_status_t st = c.locks(op, {{obj, 0}})) return st;
    tbs_dbid_t elem = 0;
    vob_mtype_t m = 0;
    if (tbs_status_t st = acc__reads().obj_get_elem(vobh, obj, &elem)) return st;
    if (tbs_status_t st = map_obj_get_mtype(vobh, obj, &m)) return st;
    int applies = 0;
    if (tbs_status_t st = acc_ident_check_applies(m, vobh, obj, &applies)) return st;
    // Where identity does not apply, passing mastership and locks is enough, and neither ACL nor
    // identity is tested.
    if (!applies) return 0;
    if (!elem) return c.ident(420, obj, 0, op);
    int enforced = 0;
    if (tbs_status_t st = c.element_enforced(&enforced)) return st;
    // The ACL is asked under op 121 whatever op was passed in; mastership, locks and identity use
    // the caller's op.
    return enforced ? c.acl(121, elem, 0x20) : c.ident(456, 0, elem, op);
}

// Both ops share the same rights test; they differ in the lock step, which op 9 skips when the
// object is the VOB itself. After that, enforcement for the object's kind selects the identity or
// the ACL half.
tbs_status_t acc_check_lock_unlock(vob_op_t op, vobinfo_t *vobh, tbs_dbid_t obj,
                                   int check_master) {
    const char *fn = "acc_check_lock_unlock";
    acc__entry_trace(fn);
    if (op != 8 && op != 9) return acc__bad_args(fn, __FILE__, __LINE__);
    caller c(vobh);
    if (tbs_status_t st = c.creds.fetch()) return st;
    vob_mtype_t m = 0;
    if (tbs_status_t st = map_obj_get_mtype(vobh, obj, &m)) return st;
    if (check_master)
        if (tbs_status_t st = acc_check_master(vobh, op, obj, 0)) return st;
    tbs_dbid_t vob = 0;
    if (tbs_status_t st = map_get_wk_obj(vobh, 1, &vob)) return st;
    // Unlocking the VOB object is not stopped by its own lock.
    if (op == 8 || obj != vob)
        if (tbs_status_t st = c.locks(op, {{0, 0}})) return st;
    int applies = 0;
    if (tbs_status_t st = acc_ident_check_applies(m, vobh, obj, &applies)) return st;
    if (!applies) return 0;
    int enforced = 0;
    if (tbs_status_t st = acc_check_acls_enforced(vobh, is_element(m) ? 5 : m, &enforced)) return st;
    if (!enforced) {
        // Without ACLs the mask follows the kind: 384 for kinds 1 and 12, 448 for an element, 464
        // for a branch together with its element, and 416 for the rest.
        if (m == 1 || m == 12) return c.ident(384, obj, 0, op);
        if (is_element(m)) return c.ident(448, 0, obj, op);
        if (m == 11) {
            tbs_dbid_t elem = 0;
            if (tbs_status_t st = acc__reads().branch_get_elem(vobh, obj, &elem)) return st;
            return c.ident(464, obj, elem, op);
        }
        return c.ident(416, obj, 0, op);
    }
    if (obj == vob) {
        int granted = 0;
        // The first attempt for the VOB object uses the kSrcPriv source with quiet set, so a
        // refusal here is not final: the ordinary ACL query below still decides.
        if (tbs_status_t st = acc_check_acl_sources(vobh, 1, op, obj, 1, 0, 0, kSrcPriv, 0, 0, &granted))
            return st;
        if (granted) return 0;
    }
    tbs_dbid_t target = 0;
    vob_mtype_t tm = 0;
    if (tbs_status_t st = acl_target(vobh, obj, m, &target, &tm)) return st;
    // ACLs are enforced for this kind but acl_target knows no ACL that governs it, so the check
    // fails instead of passing the object unjudged.
    if (!target) return ob__kind_not_supported("vob/acc", fn, m, __FILE__, __LINE__);
    int granted = 0;
    if (tbs_status_t st = acc_check_acl_sources(vobh, 0, op, target, tm, 0, 0, kSrcOwn, 0x4000000, 0,
                                                &granted))
        return st;
    return granted ? 0 : TBS_ST_ERROR;
}

tbs_status_t acc_check_chmaster(vobinfo_t *vobh, tbs_dbid_t obj, tbs_dbid_t lock_obj) {
    const char *fn = "acc_check_chmaster";
    acc__entry_trace(fn);
    caller c(vobh);
    if (tbs_status_t st = c.creds.fetch()) return st;
    vob_mtype_t m = 0;
    tbs_dbid_t elem = 0, master = 0;
    if (tbs_status_t st = map_obj_get_mtype(vobh, obj, &m)) return st;
    if (tbs_status_t st = acc__reads().obj_get_elem(vobh, obj, &elem)) return st;
    if (tbs_status_t st = acc__reads().obj_get_master(vobh, obj, 0, &master)) return st;
    int deleting = 0;
    // An object with master 0 skips the flag read and counts as not being deleted, so it gets the
    // full mastership and lock tests.
    if (master)
        if (tbs_status_t st = obj_get_flag(vobh, master, 0x200, &deleting)) return st;
    // A master being deleted gives up its objects without these tests.
    if (!deleting) {
        // The current master is passed explicitly here, where most checks pass 0.
        if (tbs_status_t st = acc_check_master(vobh, 49, obj, master)) return st;
        if (tbs_status_t st = c.locks(49, {{lock_obj, 0}, {obj, 0}})) return st;
    }
    int enforced = 0;
    if (tbs_status_t st = acc_check_acls_enforced(vobh, is_element(m) ? 5 : m, &enforced)) return st;
    // Kind 24 gets mask 384 even if other tests would be wider; otherwise an object with an
    // element gets 464 and one without gets 416.
    if (!enforced) return c.ident(m == 24 ? 384 : elem ? 464 : 416, obj, elem, 49);
    tbs_dbid_t target = 0;
    vob_mtype_t tm = 0;
    if (tbs_status_t st = acl_target(vobh, obj, m, &target, &tm)) return st;
    int granted = 0;
    if (tbs_status_t st = acc_check_acl_sources(vobh, 0, 49, target, tm, 0, 0, kSrcOwn, 0x800000, 0,
                                                &granted))
        return st;
    // A refusal answers 1063 here, unlike the TBS_ST_ERROR that caller::acl returns.
    return granted ? 0 : 1063;
}

// Tests whether mastership of obj can go from this replica to the given one. The cheap refusals
// come first, each with its own status, then locks, then an identity test if ident_test asks for
// it.
tbs_status_t acc_check_reqmaster(vobinfo_t *vobh, tbs_dbid_t obj, tbs_dbid_t replica,
                                 int ident_test, int *deleting, int *deleted, int max,
                                 tbs_oid_t *oids, int *count) {
    acc__entry_trace("acc_check_reqmaster");
    caller c(vobh);
    if (tbs_status_t st = c.creds.fetch()) return st;
    tbs_dbid_t here = 0, master = 0;
    if (tbs_status_t st = map_get_wk_obj(vobh, 21, &here)) return st;
    if (tbs_status_t st = acc__reads().obj_get_master(vobh, obj, 0, &master)) return st;
    // Tested before the next line so that a replica that already holds mastership gets 1047;
    // otherwise it would get 1041 whenever it is not this replica.
    if (master == replica) return 1047;
    if (master != here) return 1041;
    int del = 0, going = 0;
    if (tbs_status_t st = obj_get_flag(vobh, replica, 0x400, &del)) return st;
    if (tbs_status_t st = obj_get_flag(vobh, replica, 0x200, &going)) return st;
    // Both outputs may be null. They are written before the refusal below, so the caller can tell
    // from them which flag caused it.
    if (deleted) *deleted = del;
    if (deleting) *deleting = going;
    if (del || going) {
        acc__error(kReplicaDeleted);
        return TBS_ST_ERROR;
    }
    vob_mtype_t m = 0;
    if (tbs_status_t st = map_obj_get_mtype(vobh, obj, &m)) return st;
    tbs_dbid_t target = obj;
    // Mastership of a version goes with its branch, so the branch becomes the target. Naming a
    // version works only for the branch's latest one; an older version answers 1048.
    if (is_version(m)) {
        tbs_dbid_t branch = 0, latest = 0;
        if (tbs_status_t st = acc__reads().ver_get_branch(vobh, obj, &branch)) return st;
        if (tbs_status_t st = acc__reads().branch_get_latest_ver(vobh, branch, &latest)) return st;
        if (latest != obj) return 1048;
        target = branch;
    }
    acc__lock_set_clear();
    if (tbs_status_t st = acc_lock_set_add_obj(vobh, replica, 0)) return st;
    if (tbs_status_t st = acc_lock_set_add_obj(vobh, target, 0)) return st;
    tbs_status_t st = acc_check_locks_genl(vobh, c.creds.get(), 49, max, oids, count);
    // Status 1040 is tolerated when the caller gave room for oids (max above 0); the check then
    // goes on and that status is dropped. With max 0 it ends the check like any other failure.
    if (st && !(st == 1040 && max > 0)) return st;
    return ident_test ? c.ident(384, target, 0, 49) : 0;
}

// Mastership is judged against the master recorded with the checkout, not simply against the
// branch's current one, which is why the checkout information is read before the mastership test.
tbs_status_t acc_check_uncheckout(vobinfo_t *vobh, tbs_dbid_t ckout_ver) {
    acc__entry_trace("acc_check_uncheckout");
    caller c(vobh);
    if (tbs_status_t st = c.creds.fetch()) return st;
    tbs_dbid_t branch = 0, elem = 0, master = 0;
    if (tbs_status_t st = acc__reads().ver_get_branch(vobh, ckout_ver, &branch)) return st;
    if (tbs_status_t st = acc__reads().ver_get_elem(vobh, ckout_ver, &elem)) return st;
    vob_ckout_info_t info{};
    if (tbs_status_t st = acc__reads().ver_get_ckout_info(vobh, ckout_ver, &info)) return st;
    if (tbs_status_t st = acc__reads().ver_ckout_get_master(vobh, &info, &master)) return st;
    if (tbs_status_t st = acc_check_master(vobh, 27, branch, master)) return st;
    if (tbs_status_t st = c.locks(27, {{branch, 0}})) return st;
    return c.ident(464, ckout_ver, elem, 27);
}

// Beyond the usual mastership, lock and rights tests, a version's labels can block its removal:
// for an unprivileged caller each label type must pass acc_check_modify_md.
tbs_status_t acc_check_rmver(vobinfo_t *vobh, tbs_dbid_t elem, tbs_dbid_t version) {
    acc__entry_trace("acc_check_rmver");
    caller c(vobh);
    if (tbs_status_t st = c.creds.fetch()) return st;
    tbs_dbid_t branch = 0;
    if (tbs_status_t st = acc__reads().ver_get_branch(vobh, version, &branch)) return st;
    if (tbs_status_t st = acc_check_master(vobh, 16, branch, 0)) return st;
    if (tbs_status_t st = c.locks(16, {{version, 1}})) return st;
    // The VOB owner and privileged callers may remove labeled versions.
    if (map_is_privileged(vobh, 1) != 0 && !map_is_replaying(vobh)) {
        ob_cursor_t *cursor = nullptr;
        // Labels come in batches of at most 16, and the cursor stays non-null while more remain.
        // It is null before the first read, so the loop must test it at the end.
        do {
            tbs_dbid_t lbtypes[16] = {};
            int n = 0;
            tbs_status_t st = acc__reads().ver_next_labels(vobh, version, &cursor, 16, lbtypes, &n);
            // Op 16 skips the mastership step in acc_check_modify_md, leaving its lock and rights
            // tests. The call refills the shared lock set, which does no harm because this check's
            // own lock test is already done.
            for (int i = 0; !st && i < n; ++i) st = acc_check_modify_md(16, vobh, version, lbtypes[i]);
            if (st) {
                // A refusal can come in mid-scan with the cursor still open, so it is closed
                // before returning.
                ob_cursor_close(vobh, &cursor);
                acc__error(kLockedLabelType);
                return st;
            }
        } while (cursor);
    }
    if (map_is_making_vob(vobh)) return 0;
    int level = 0;
    vob_acl_enforced_t e = 0;
    if (tbs_status_t st = map_get_feature_level(vobh, &level)) return st;
    if (tbs_status_t st = map_get_acl_enforcement(vobh, &e)) return st;
    // Enforcement is read here from the level and setting: level 8 with setting 2 takes the ACL
    // path, while level 8 with setting 1 or level 7 with any setting goes to identity.
    if (level >= 8 && e >= 2) return c.acl(16, elem, 0x8);
    return c.ident(464, version, elem, 16);
}

tbs_status_t acc_check_modify_md(vob_op_t op, vobinfo_t *vobh, tbs_dbid_t obj, tbs_dbid_t type) {
    const char *fn = "acc_check_modify_md";
    acc__entry_trace(fn);
    if (op != 16 && op != 19 && op != 20 && op != 22 && op != 23 && op != 24 && op != 26)
        return acc__bad_args(fn, __FILE__, __LINE__);
    caller c(vobh);
    if (tbs_status_t st = c.creds.fetch()) return st;
    tbs_dbid_t elem = 0, branch = 0;
    vob_mtype_t m = 0;
    if (tbs_status_t st = acc__reads().obj_get_elem(vobh, obj, &elem)) return st;
    if (elem)
        if (tbs_status_t st = acc__reads().obj_get_branch(vobh, obj, &branch)) return st;
    if (tbs_status_t st = map_obj_get_mtype(vobh, obj, &m)) return st;
    // Ops 16, 22 and 26 need no mastership; the other four must find the object whose master
    // controls the change.
    if (op == 19 || op == 20 || op == 23 || op == 24) {
        int kind = 0;
        if (tbs_status_t st = master_kind(vobh, type, &kind)) return st;
        tbs_dbid_t mastered = obj;
        // An unshared type (kind 2) is tested itself. For kind 1 the occurrence setting chooses: 1
        // means the element, 0 means an element itself or the branch of a version or branch, and
        // other values mean the branch. For example, kind 1 with setting 0 on a version tests its
        // branch. Any other kind tests the object.
        if (kind == 2) {
            mastered = type;
        } else if (kind == 1) {
            vob_occurs_t occurs = 0;
            if (tbs_status_t st = acc__reads().type_get_occurs(vobh, type, &occurs)) return st;
            if (occurs == 0)
                mastered = is_element(m) ? obj : (is_version(m) || m == 11) ? branch : obj;
            else
                mastered = occurs == 1 ? elem : branch;
        }
        if (tbs_status_t st = acc_check_master(vobh, op, mastered, 0)) return st;
        if (is_version(m)) {
            int out = 0;
            if (tbs_status_t st = acc__reads().ver_is_checked_out(vobh, obj, &out)) return st;
            // A checked-out version also needs its branch mastered, whichever object was tested
            // above.
            if (out)
                if (tbs_status_t st = acc_check_master(vobh, op, branch, 0)) return st;
        }
    }
    if (tbs_status_t st = c.locks(op, {{type, 0}, {obj, 0}})) return st;
    int applies = 0;
    if (tbs_status_t st = acc_ident_check_applies(m, vobh, obj, &applies)) return st;
    if (!applies) return 0;
    // For these two ops an object without an element is judged by identity even where ACLs are
    // enforced, so this must come before the enforcement query.
    if ((op == 22 || op == 26) && !elem) return c.ident(420, obj, 0, op);
    int enforced = 0;
    if (tbs_status_t st = acc_check_acls_enforced(vobh, is_element(m) ? 5 : m, &enforced)) return st;
    if (enforced) {
        // Ops 16, 19 and 23 need 0x10 and ops 20 and 24 need 0x1000000; that leaves 22 and 26,
        // which need 0x2.
        const tbs_acl_permission_set_t perms =
            (op == 16 || op == 19 || op == 23) ? 0x10 : (op == 20 || op == 24) ? 0x1000000 : 0x2;
        // A version or branch is judged by its element's ACL; an object outside any element is
        // asked about itself.
        return c.acl(op, elem ? elem : obj, perms);
    }
    return elem ? c.ident(456, 0, elem, op) : c.ident(420, obj, 0, op);
}

tbs_status_t acc_check_modify_hlink(vob_op_t op, vobinfo_t *vobh, tbs_dbid_t obj,
                                    tbs_dbid_t hltype, tbs_dbid_t hlink, int skip_master,
                                    int skip_locks, int master_only, int vob_obj_exempt,
                                    int *pending_remote) {
    const char *fn = "acc_check_modify_hlink";
    acc__entry_trace(fn);
    if (op != 21 && op != 25) return acc__bad_args(fn, __FILE__, __LINE__);
    caller c(vobh);
    if (tbs_status_t st = c.creds.fetch()) return st;
    tbs_dbid_t elem = 0;
    if (obj)
        if (tbs_status_t st = acc__reads().obj_get_elem(vobh, obj, &elem)) return st;
    const vob_wkobj_t wk = wk_number(vobh, hltype, 16);
    // In this mode locks and rights are not tested. Just op 25 on well-known hyperlink types 66
    // and 35 gets a mastership test, on the link if given and otherwise on the object; everything
    // else succeeds.
    if (master_only) {
        if (skip_master || op != 25 || (wk != 66 && wk != 35)) return 0;
        if (hlink) return acc_check_master(vobh, 25, hlink, 0);
        return obj ? acc_check_master(vobh, 25, obj, 0) : 0;
    }
    if (!skip_master) {
        // Op 25 tests the existing link's mastership. Op 21 has no link yet, so it tests the type,
        // and only if the type is unshared.
        if (op == 25 && hlink) {
            if (tbs_status_t st = acc_check_master(vobh, 25, hlink, 0)) return st;
        } else if (op == 21) {
            int kind = 0;
            if (tbs_status_t st = master_kind(vobh, hltype, &kind)) return st;
            if (kind == 2)
                if (tbs_status_t st = acc_check_master(vobh, 21, hltype, 0)) return st;
        }
    }
    vob_mtype_t m = 0;
    if (tbs_status_t st = map_obj_get_mtype(vobh, obj, &m)) return st;
    if (is_version(m)) {
        int out = 0;
        if (tbs_status_t st = acc__reads().ver_is_checked_out(vobh, obj, &out)) return st;
        // A link on a checked-out version also needs the version's branch mastered; this holds
        // even when skip_master is set.
        if (out) {
            tbs_dbid_t branch = 0;
            if (tbs_status_t st = acc__reads().ver_get_branch(vobh, obj, &branch)) return st;
            if (tbs_status_t st = acc_check_master(vobh, op, branch, 0)) return st;
        }
    }
    // The element's lock stands for that of any version or branch inside it.
    if (!skip_locks)
        if (tbs_status_t st = c.locks(op, {{hltype, 0}, {elem ? elem : obj, 0}})) return st;
    int applies = 0;
    if (tbs_status_t st = acc_ident_check_applies(m, vobh, obj, &applies)) return st;
    if (!applies) return 0;
    tbs_dbid_t vob = 0;
    if (tbs_status_t st = map_get_wk_obj(vobh, 1, &vob)) return st;
    // Applies to the VOB object itself with well-known type 35, and a nonzero vob_obj_exempt turns
    // it off. When true, both the ACL and the identity test are skipped.
    const bool exempt_type = obj == vob && !vob_obj_exempt && wk == 35;
    int enforced = 0;
    if (tbs_status_t st = acc_check_acls_enforced(vobh, is_element(m) ? 5 : m, &enforced)) return st;
    if (enforced) return exempt_type ? 0 : c.acl(op, elem ? elem : obj, 0x2000000);
    // A caller may pass its own flag to share it between several checks; otherwise the one in c
    // serves for this call.
    int *pending = pending_remote ? pending_remote : &c.pending;
    if (elem) return acc_check_ident_mask(pending, vobh, 0, elem, 0, 456, op, c.creds.get(), 0);
    if (exempt_type) return 0;
    // The VOB object needs mask 384, while another object outside any element gets the wider 420.
    return acc_check_ident_mask(pending, vobh, obj, 0, 0, obj == vob ? 384 : 420, op, c.creds.get(), 0);
}

tbs_status_t acc_check_protect(vobinfo_t *vobh, tbs_dbid_t obj, const credutl_group_sid_t *group,
                               int preserve_only) {
    const char *fn = "acc_check_protect";
    acc__entry_trace(fn);
    caller c(vobh);
    if (tbs_status_t st = c.creds.fetch()) return st;
    tbs_dbid_t here = 0;
    vob_fx_preserve_t mine = 0;
    if (tbs_status_t st = map_get_wk_obj(vobh, 21, &here)) return st;
    if (tbs_status_t st = map_replica_get_fx_preserve(vobh, here, &mine)) return st;
    // Mode 1 counts in every case, mode 3 only if the caller sets preserve_only.
    auto preserving = [&](vob_fx_preserve_t mode) { return mode == 1 || (mode == 3 && preserve_only); };
    // Mastership matters only if this replica and the object's master both preserve. With mode 1
    // here and mode 2 at the master it is not tested, while an object mastered here, or with no
    // master, takes this replica's mode for both.
    if (preserving(mine)) {
        tbs_dbid_t master = 0;
        if (tbs_status_t st = acc__reads().obj_get_master(vobh, obj, 0, &master)) return st;
        vob_fx_preserve_t theirs = mine;
        if (master && master != here)
            if (tbs_status_t st = map_replica_get_fx_preserve(vobh, master, &theirs)) return st;
        if (preserving(theirs))
            if (tbs_status_t st = acc_check_master(vobh, 30, obj, 0)) return st;
    }
    if (tbs_status_t st = c.locks(30, {{obj, 1}})) return st;
    vob_mtype_t m = 0;
    if (tbs_status_t st = map_obj_get_mtype(vobh, obj, &m)) return st;
    int applies = 0;
    if (tbs_status_t st = acc_ident_check_applies(m, vobh, obj, &applies)) return st;
    if (applies)
        if (tbs_status_t st = c.ident(416, obj, 0, 30)) return st;
    // With no group to change to, or one marked as don't care, the identity test above was the
    // last condition.
    if (!group || group->sid.type == CREDUTL_SID_TYPE_DONTCARE) return 0;
    // The new group must be one the caller belongs to, unless the caller is privileged or the VOB
    // is replaying. Kinds in the list below must then also use a group the VOB has; other kinds
    // skip that second test.
    if (credutl_is_privileged() || credutl_has_group_whole(&group->sid, c.creds.get()) ||
        map_is_replaying(vobh)) {
        const bool grouped = m == 2 || m == 3 || m == 5 || m == 6 || m == 7 || m == 8 || m == 9 ||
                             m == 11 || m == 26;
        return grouped ? acc__group_in_vob(vobh, group, kGroupNotInVobChange) : 0;
    }
    acc__error(ACC_NO_PERMISSION, "protect");
    acc__error_cont(kMustBeMember);
    return TBS_ST_ERROR;
}

tbs_status_t acc_check_chtype(vobinfo_t *vobh, tbs_dbid_t obj, tbs_dbid_t new_type,
                              int include_pool) {
    const char *fn = "acc_check_chtype";
    acc__entry_trace(fn);
    if (!vobh || !obj || !new_type) return acc__bad_args(fn, __FILE__, __LINE__);
    caller c(vobh);
    if (tbs_status_t st = c.creds.fetch()) return st;
    vob_mtype_t m = 0, tm = 0;
    if (tbs_status_t st = map_obj_get_mtype(vobh, obj, &m)) return st;
    if (tbs_status_t st = map_obj_get_mtype(vobh, new_type, &tm)) return st;
    // Retyping a branch needs the new branch type mastered whatever its mastership kind, whereas
    // the kinds listed next need it only if the type is unshared.
    if (m == 11)
        if (tbs_status_t st = acc_check_master(vobh, 18, new_type, 0)) return st;
    if (tm == 15 || tm == 16 || tm == 20 || tm == 27 || tm == 29) {
        int kind = 0;
        if (tbs_status_t st = master_kind(vobh, new_type, &kind)) return st;
        if (kind == 2)
            if (tbs_status_t st = acc_check_master(vobh, 18, new_type, 0)) return st;
    }
    if (tbs_status_t st = acc_check_master(vobh, 18, obj, 0)) return st;
    if (tbs_status_t st = c.locks(18, {{obj, include_pool ? 1 : 0}, {new_type, 0}})) return st;
    // The rights test depends on the object: an element goes by ACL permission 0x8000 or mask 448,
    // a branch by identity with its element and no ACL, and anything else by mask 416 if identity
    // applies to it.
    if (is_element(m)) return c.acl_or_ident(18, obj, 0x8000, 448, 0, 18);
    if (m == 11) {
        tbs_dbid_t elem = 0;
        if (tbs_status_t st = acc__reads().branch_get_elem(vobh, obj, &elem)) return st;
        return c.ident(464, obj, elem, 18);
    }
    int applies = 0;
    if (tbs_status_t st = acc_ident_check_applies(m, vobh, obj, &applies)) return st;
    return applies ? c.ident(416, obj, 0, 18) : 0;
}

tbs_status_t acc_check_moddir(vob_op_t op, vobinfo_t *vobh, tbs_dbid_t dirver, int skip_ident,
                              int check_master) {
    const char *fn = "acc_check_moddir";
    acc__entry_trace(fn);
    if (op != 17 && op != 32) return acc__bad_args(fn, __FILE__, __LINE__);
    caller c(vobh);
    if (tbs_status_t st = c.creds.fetch()) return st;
    int replicated = 0;
    if (tbs_status_t st = map_is_replicated(vobh, &replicated)) return st;
    vob_ckout_info_t info{};
    tbs_status_t ck = acc__reads().ver_get_ckout_info(vobh, dirver, &info);
    // Status 1002 is taken to mean that the directory version is not checked out, which is a
    // normal case here; any other failure ends the check.
    if (ck && ck != 1002) return ck;
    const bool out = ck == 0;
    tbs_dbid_t elem = 0;
    if (tbs_status_t st = acc__reads().ver_get_elem(vobh, dirver, &elem)) return st;
    if (replicated && check_master) {
        tbs_dbid_t lost_found = 0;
        if (tbs_status_t st = map_get_wk_obj(vobh, 17, &lost_found)) return st;
        // The element that is well-known object 17 is left out of the mastership test, so it can
        // be changed at any replica.
        if (elem != lost_found) {
            tbs_dbid_t branch = 0, master = 0;
            if (tbs_status_t st = acc__reads().ver_get_branch(vobh, dirver, &branch)) return st;
            // For a checked-out version the master recorded with the checkout is used; otherwise
            // master stays 0, as in checks that name no master.
            if (out)
                if (tbs_status_t st = acc__reads().ver_ckout_get_master(vobh, &info, &master)) return st;
            if (tbs_status_t st = acc_check_master(vobh, op, branch, master)) return st;
        }
    }
    acc__lock_set_clear();
    if (tbs_status_t st = acc_lock_set_add_obj(vobh, 0, 0)) return st;
    // The element's own lock counts only while the version is not checked out; object 0 is added
    // in both cases.
    if (!out)
        if (tbs_status_t st = acc_lock_set_add_obj(vobh, elem, 0)) return st;
    if (tbs_status_t st = acc_check_locks(vobh, op, c.creds.get())) return st;
    return skip_ident ? 0 : c.ident(384, 0, 0, op);
}

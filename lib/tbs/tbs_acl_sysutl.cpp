// SID ACLs as storage ACLs: the entries that grant what is wanted become
// POSIX-style entries, with the object's mode bits filling in the owner,
// the owning group and the others.
#include "lib/tbs/tbs_acl_int.h"

#include "include/ks_errno.h"
#include "lib/ks/imsg.h"

using namespace tbs_acl;

namespace {

// Converts a SID ACL in two stages that share one conversion object. walk turns each entry holding
// all wanted permissions into a storage entry and gathers the rights of the owner, the owning
// group and others. finish then writes the entries that depend on those totals, computes the mask
// and checks the result, so it must run after the last walk. Read comes from the ACL, while write
// and execute come from the object's mode. The object owns the storage ACL until the public
// function hands it out.
constexpr int R = SYSUTL_ACL_READ, W = SYSUTL_ACL_WRITE, X = SYSUTL_ACL_EXECUTE;

void release(sysutl_acl_entry_t *e) { sysutl_acl_free(reinterpret_cast<void **>(e)); }

tbs_status_t status_of(int rc) { return rc ? tbs_errno2status(rc) : TBS_ST_OK; }

// Write and execute of one class of the mode (shift 6 owner, 3 group, 0
// other).
int mode_rights(int mode, int shift) {
    // For mode 0750, shift 3 yields the class value 5, so W is absent and X is set. The mode's
    // read bit is left out on purpose of the caller's R, which stands for a matching ACL entry.
    return ((mode >> shift) & 2 ? W : 0) | ((mode >> shift) & 1 ? X : 0);
}

// One storage entry: a new one when *entry is null, else *entry filled
// again.  Nothing for a USER or GROUP entry without rights.
tbs_status_t tbs_acl_add_sysutl_ace(int tag, sysutl_acl_entry_t *entry, sysutl_acl_t acl,
                                    const credutl_sid_t *qualifier, int rights) {
    // Returns before anything is created. The owner, owning-group and other entries go on even
    // with no rights, since a POSIX-style ACL needs them present.
    if (rights == 0 && (tag == SYSUTL_ACL_USER || tag == SYSUTL_ACL_GROUP)) return TBS_ST_OK;
    int rc = 0;
    if (!*entry) rc = sysutl_acl_create_entry(&acl, entry);
    if (!rc) rc = sysutl_acl_set_tag_type(*entry, tag);
    if (!rc && qualifier) rc = sysutl_acl_set_qualifier(*entry, qualifier);
    sysutl_acl_permset_t perms = nullptr;
    if (!rc) rc = sysutl_acl_get_permset(*entry, &perms);
    // An entry being filled again still carries its earlier rights; without the clear the new ones
    // would merely be added to them.
    if (!rc) rc = sysutl_acl_clear_perms(perms);
    if (!rc) rc = sysutl_acl_add_perm(perms, rights);
    sysutl_acl_free(reinterpret_cast<void **>(&perms));
    return status_of(rc);
}

struct conversion {
    sysutl_acl_t acl = nullptr;
    // A reference, so the caller's credentials must outlive the conversion.
    const credutl_sid_credentials_t &owner;
    sysutl_acl_entry_t pending = nullptr;  // the entry the next add fills
    sysutl_acl_entry_t owner_user = nullptr, group_obj = nullptr, owner_group = nullptr;
    int owner_rights = 0, group_rights = 0, other_rights = 0;
    bool other_set = false;

    explicit conversion(const credutl_sid_credentials_t &o) : owner(o) {}
    ~conversion() {
        // An entry left half-made by a failed add is taken out of the ACL while its handle is
        // still usable, hence before the releases.
        if (pending && acl) sysutl_acl_delete_entry(acl, pending);
        for (sysutl_acl_entry_t *e : {&pending, &owner_user, &group_obj, &owner_group}) release(e);
        sysutl_acl_free(reinterpret_cast<void **>(&acl));
    }

    // Adds through the pending entry; on success the entry goes to keep
    // (or is let go) and the next add starts a new one.
    tbs_status_t add(int tag, const credutl_sid_t *q, int rights, sysutl_acl_entry_t *keep = nullptr) {
        tbs_status_t st = tbs_acl_add_sysutl_ace(tag, &pending, acl, q, rights);
        if (st) return st;
        if (keep) {
            // Lets go of the handle kept from an earlier match before replacing it. Clearing
            // pending afterwards passes the handle to keep, so the next add cannot refill that
            // entry.
            release(keep);
            *keep = pending;
            pending = nullptr;
        } else {
            release(&pending);
        }
        return TBS_ST_OK;
    }

    void walk(const tbs_acl_cooked_ent_t &e, int mode, tbs_acl_permission_set_t wanted) {
        // Every wanted bit must be present; an entry holding some of them is passed over.
        if ((e.perms & wanted) != wanted) return;
        int tag;
        const credutl_sid_t *q = nullptr;
        switch (e.id.kind) {
        case TBS_ACL_ID_KIND_USER: tag = SYSUTL_ACL_USER, q = &e.id.sid; break;
        case TBS_ACL_ID_KIND_GROUP: tag = SYSUTL_ACL_GROUP, q = &e.id.sid; break;
        case TBS_ACL_ID_KIND_EVERYONE: tag = SYSUTL_ACL_OTHER; break;
        case TBS_ACL_ID_KIND_OWNER_USER: tag = SYSUTL_ACL_USER_OBJ; break;
        case TBS_ACL_ID_KIND_OWNER_GROUP: tag = SYSUTL_ACL_GROUP_OBJ, q = &owner.group; break;
        default: return;  // Domain, Role and unknown kinds have no storage form
        }
        bool owners_own = tag == SYSUTL_ACL_USER && credutl_sid_eq(q, &owner.user);
        // A named user other than the owner falls into the group class. With mode 0750 such a user
        // gets R|X, while the owner gets R|W|X.
        int cls = tag == SYSUTL_ACL_USER_OBJ || owners_own ? 6 : tag == SYSUTL_ACL_OTHER ? 0 : 3;
        int rights = R | mode_rights(mode, cls);
        // Only recorded here; finish writes the owner's entries once the walk is over.
        if (tag == SYSUTL_ACL_USER_OBJ) {
            owner_rights = rights;
            return;
        }
        sysutl_acl_entry_t *keep = nullptr;
        if (owners_own) keep = &owner_user;
        else if (tag == SYSUTL_ACL_GROUP_OBJ) keep = &group_obj;
        else if (tag == SYSUTL_ACL_GROUP && credutl_sid_eq(q, &owner.group)) keep = &owner_group;
        // A failure is traced but does not stop the conversion: this entry is left out and the
        // walk goes on.
        if (tbs_status_t st = add(tag, q, rights, keep)) {
            if (tracing(3)) {
                char sid[CREDUTL_SID_STR_MAX];
                imsg_print(IMSG_TYPE_TRACE,
                           "tbs_sid_acl_convert_to_sysutl_acl: error from tbs_acl_add_sysutl_ace: "
                           "\"%s\" for sid: \"%s\"\n",
                           -1, tbs_strerror(st), q ? credutl_sid_to_str(q, sid) : "no sid");
            }
            return;  // the half-made entry is filled by the next add
        }
        // Rights of the OWNER_GROUP entry and of a GROUP entry naming the same group are pooled,
        // so finish can give both the same set.
        if (keep && keep != &owner_user) group_rights |= rights;
        if (tag == SYSUTL_ACL_OTHER) {
            other_set = true;
            other_rights = rights;
        }
    }

    // With mode 0750 and a single matching OWNER_USER entry, the owner gets R|W|X both as USER_OBJ
    // and as a named user, the owning group gets X, and others get an entry without rights.
    tbs_status_t finish(int mode) {
        if (tbs_status_t st = add(SYSUTL_ACL_USER_OBJ, &owner.user, owner_rights | mode_rights(mode, 6)))
            return st;
        // Nonzero only after a matching OWNER_USER entry, because walk starts the value from R. A
        // named entry kept for the owner is refilled rather than joined by a second one.
        if (owner_rights) {
            tbs_status_t st = owner_user ? tbs_acl_add_sysutl_ace(SYSUTL_ACL_USER, &owner_user, acl,
                                                                  &owner.user, owner_rights)
                                         : add(SYSUTL_ACL_USER, &owner.user, owner_rights);
            if (st) return st;
        }
        // walk already made the GROUP_OBJ entry, so it is refilled with the pooled rights after
        // the named group entry has been brought to the same set. Otherwise the entry is added
        // here from the pooled rights and the mode.
        if (group_obj) {
            tbs_status_t st = TBS_ST_OK;
            if (owner_group)
                st = tbs_acl_add_sysutl_ace(SYSUTL_ACL_GROUP, &owner_group, acl, &owner.group, group_rights);
            else if (group_rights)
                st = add(SYSUTL_ACL_GROUP, &owner.group, group_rights);
            if (!st)
                st = tbs_acl_add_sysutl_ace(SYSUTL_ACL_GROUP_OBJ, &group_obj, acl, &owner.group, group_rights);
            if (st) return st;
        } else if (tbs_status_t st = add(SYSUTL_ACL_GROUP_OBJ, &owner.group,
                                         group_rights | mode_rights(mode, 3))) {
            return st;
        }
        if (!other_set)
            if (tbs_status_t st = add(SYSUTL_ACL_OTHER, nullptr, mode_rights(mode, 0))) return st;
        if (other_set && (other_rights & R))
            if (int rc = sysutl_acl_modify_perms(&acl, 0, 0440)) return status_of(rc);
        // The mask is derived from the entries' permissions, so this has to follow the last change
        // to them.
        if (int rc = sysutl_acl_calc_mask(&acl)) return status_of(rc);
        if (imsg_get_desired_verbosity() > 2 && tracing(3)) trace_result();
        int valid = 0;
        return status_of(sysutl_acl_valid(acl, &valid));
    }

    // Diagnostic only: errors met here are printed and do not affect the status finish returns.
    void trace_result() {
        int valid = 0;
        if (int rc = sysutl_acl_valid(acl, &valid))
            imsg_print(IMSG_TYPE_TRACE, "tbs_sid_acl_convert_to_sysutl_acl: error from sysutl_acl_valid: %s\n",
                       -1, tbs_strerror(status_of(rc)));
        else
            imsg_print(IMSG_TYPE_TRACE, "sysutl_acl_valid says: %s\n", -1, valid ? "YES" : "NO");
        char *text = nullptr;
        int length = 0;
        if (int rc = sysutl_acl_to_text(acl, &length, &text))
            imsg_print(IMSG_TYPE_TRACE,
                       "tbs_sid_acl_convert_to_sysutl_acl: error from sysutl_acl_to_text: %s\n", -1,
                       tbs_strerror(status_of(rc)));
        else
            imsg_print(IMSG_TYPE_TRACE, "tbs_sid_acl_convert_to_sysutl_acl: SYSUTL ACL:\n%s\n", -1,
                       text ? text : "");
        sysutl_acl_free(reinterpret_cast<void **>(&text));
    }
};

}  // namespace

tbs_status_t tbs_sid_acl_convert_to_sysutl_acl(tbs_sid_acl_h_t acl,
                                               const credutl_sid_credentials_t *owner, int mode,
                                               tbs_acl_permission_set_t wanted, sysutl_acl_t *out) {
    *out = nullptr;
    // An ACL without entries succeeds with a null result, and this is decided before owner is
    // looked at, so owner may be null in that case.
    if (!sid_count(acl)) return TBS_ST_OK;
    if (!owner) return ST_INVALID;
    conversion c(*owner);
    // Room beyond the entry count is needed because finish can add entries that match none in the
    // SID ACL, such as USER_OBJ or OTHER. A system without storage ACLs answers ENOSYS, which is
    // reported as a qualified success with *out still null.
    if (int rc = sysutl_acl_init(static_cast<int>(sid_count(acl) + 6), &c.acl))
        return rc == ks_errnum::KS_ENOSYS ? TBS_ST_SUCCESS_EXCEPTION : status_of(rc);
    for (uint32_t i = 0; i < sid_count(acl); i++) c.walk(acl->cooked->ents[i], mode, wanted);
    if (tbs_status_t st = c.finish(mode)) {
        if (tracing(1))
            imsg_print(IMSG_TYPE_TRACE, "tbs_sid_acl_convert_to_sysutl_acl: \"%s\"\n", -1, tbs_strerror(st));
        return st;
    }
    *out = c.acl;
    // Ownership has passed to the caller; without this the destructor would free the ACL just
    // handed out.
    c.acl = nullptr;
    return TBS_ST_OK;
}

/*
 * Answers two questions of the ACL model: which permissions a meta-type carries, and whether two
 * policies say the same. Each ACL-bearing kind has one constant record joining a name list with
 * its generic masks, and table_of is the one place that picks the record for a kind. The
 * permission getters copy out of that record and leave the outputs alone when there is none. The
 * policy comparison uses no table: it matches entries by kind and asks the ACL layer about each
 * pair, in both directions. No mutable state is kept, so calls may come in any order.
 */
#include "lib/vob/access/utl_acl.h"

#include "lib/tbs/tbs_acl.h"

#include <iterator>

namespace {

// One ACL-bearing meta-type's permissions.
struct acc_perm_table {
    // Points at one of the constant arrays below, so the pointer handed to callers stays valid for
    // the whole run.
    const tbs_acl_perm_name_t *names;
    int count;
    // Masks in the order Read, Change, Execute, Full. Execute is 0 in all four tables, so it
    // grants no bits.
    tbs_acl_generic_map_t map;
};

// The low bits are reused from kind to kind: 0x1 is "mkpolicy" here but "mod-checkout" for
// elements, and 0x4 is "rmelem" here but "mod-branch" there. A permission mask therefore means
// something only together with its meta-type.
constexpr tbs_acl_perm_name_t kVobNames[] = {
    {"read-info", 0x4000},    {"read-name", 0x2000},  {"mod-props", 0x8000},
    {"chmaster", 0x800000},   {"mkpolicy", 0x1},      {"mkrolemap", 0x2},
    {"rmelem", 0x4},          {"lock", 0x4000000},    {"mod-attr", 0x1000000},
    {"mod-hlink", 0x2000000},
};
// There is no "read-name" (0x2000) for elements, and their generic masks leave that bit out too. A
// name added here also needs its bit in the Full mask of kElem, or Full would no longer cover the
// list.
constexpr tbs_acl_perm_name_t kElemNames[] = {
    {"read-info", 0x4000},   {"mod-props", 0x8000},     {"chmaster", 0x800000},
    {"mod-checkout", 0x1},   {"rmver", 0x8},            {"mod-branch", 0x4},
    {"mod-label", 0x10},     {"write-dir", 0x40},       {"lookup-dir", 0x80},
    {"lock", 0x4000000},     {"mod-task", 0x20},        {"mod-attr", 0x1000000},
    {"mod-hlink", 0x2000000}, {"mod-trig", 0x2},
};
// Policies and role maps share their names and bits.
constexpr tbs_acl_perm_name_t kPolicyNames[] = {
    {"read-info", 0x4000},  {"read-name", 0x2000},   {"mod-props", 0x8000},
    {"chmaster", 0x800000}, {"lock", 0x4000000},     {"mod-attr", 0x1000000},
    {"mod-hlink", 0x2000000},
};

// Read is 0x26000 = 0x20000 + 0x4000 + 0x2000: "read-info", "read-name" and a bit with no name in
// this list. Full is all ten named bits plus 0x10000, 0x20000 and 0x40000, which also have no name
// here.
constexpr acc_perm_table kVob{kVobNames, static_cast<int>(std::size(kVobNames)),
                              {0x26000, 0x302e000, 0, 0x787e007}};
// Change ends in 0xe7, which is 0xff without 0x08 and 0x10: "rmver" and "mod-label" come only with
// Full, as do "lock" and "chmaster". Read holds 0x80, so "lookup-dir" comes with it.
constexpr acc_perm_table kElem{kElemNames, static_cast<int>(std::size(kElemNames)),
                               {0x24080, 0x302c0e7, 0, 0x787c0ff}};
// Full ends in 0xe000 where the VOB's ends in 0xe007, because the three low VOB bits have no
// counterpart in this list. Read and Change equal the VOB's.
constexpr acc_perm_table kPolicy{kPolicyNames, static_cast<int>(std::size(kPolicyNames)),
                                 {0x26000, 0x302e000, 0, 0x787e000}};
// Kept as a record of its own although its values equal kPolicy, so the generic masks of the two
// kinds can be changed separately; the name list is shared.
constexpr acc_perm_table kRolemap{kPolicyNames, static_cast<int>(std::size(kPolicyNames)),
                                  {0x26000, 0x302e000, 0, 0x787e000}};

// Maps a kind to its constant record. Null is the answer for a kind without ACLs, and callers must
// test it before use.
const acc_perm_table *table_of(vob_mtype_t mtype) {
    switch (mtype) {
    case 1: return &kVob;
    case 2:
    case 5: return &kElem;
    case 43: return &kPolicy;
    case 44: return &kRolemap;
    default: return nullptr;
    }
}

// Must stay the same bit as "read-info" in kElemNames, since it is written out here and not looked
// up.
constexpr tbs_acl_permission_set_t kElemMappable = 0x4000;  // "read-info"

}  // namespace

// Each output may be null when the caller doesn't want it, so passing three nulls merely tests
// whether the kind has a table.
tbs_status_t utl_mtype_get_acl_perms(vob_mtype_t mtype, int *count,
                                     const tbs_acl_perm_name_t **table,
                                     tbs_acl_generic_map_t *map) {
    const acc_perm_table *t = table_of(mtype);
    // Leaves before any output is touched, so a caller's earlier values survive an unknown kind.
    if (!t) return TBS_ST_NOT_FOUND;
    if (count) *count = t->count;
    if (table) *table = t->names;
    if (map) *map = t->map;
    return TBS_ST_OK;
}

tbs_status_t utl_mtype_get_mappable_perms(vob_mtype_t mtype, tbs_acl_permission_set_t *perms) {
    // The same two kinds that share kElem in table_of; the other ACL-bearing kinds (1, 43, 44) are
    // refused here although they have a table.
    if (mtype != 2 && mtype != 5) return TBS_ST_NOT_FOUND;
    if (perms) *perms = kElemMappable;
    return TBS_ST_OK;
}

int utl_lock_excludes_user(const vob_lock_info_t *lock, const credutl_sid_credentials_t *creds) {
    // Without a lock there is no exempt list to read, so the answer is 0 before lock is
    // dereferenced.
    if (!lock) return 0;
    return utl_user_in_nuser_list(creds, lock->users, lock->n_users);
}

// Runs the cheap checks first (null, count, empty), then the entry-by-entry match in both
// directions. Two null policies are equal; a null one and an empty one are not.
int policy_cmp_info(const vob_policy_info_t *a, const vob_policy_info_t *b) {
    if (!a || !b) return !a && !b;
    // Compares the counts as stored, before the cap of four: 5 and 6 differ even when their first
    // four entries agree.
    if (a->count != b->count) return 0;
    // The counts are equal by now, so this means both are empty.
    if (a->count <= 0) return 1;
    // Each entry of one has its equal in the other: the other way too, or a
    // policy listing a kind twice would match one with a kind it lacks.
    // Directory elements (2) are file elements (5) on either side.
    auto kind = [](vob_mtype_t m) { return m == 2 ? vob_mtype_t(5) : m; };
    // One direction of the match: true when each entry of x has an equal in y. It says nothing
    // about entries of y that x lacks.
    auto each_found = [&](const vob_policy_info_t *x, const vob_policy_info_t *y) {
        // Each side is capped on its own, n for the outer walk and m for the search, so no index
        // goes above 3. With a count of 6, entries 4 and 5 are never looked at.
        const int32_t n = x->count > 4 ? 4 : x->count, m = y->count > 4 ? 4 : y->count;
        for (int32_t i = 0; i < n; ++i) {
            const tbs_mtype_sid_acl_t &mine = x->acls[i];
            const tbs_mtype_sid_acl_t *theirs = nullptr;
            // Stops at the first entry of y with the same kind. A later duplicate in y is examined
            // when the two sides are swapped.
            for (int32_t k = 0; k < m && !theirs; ++k)
                if (kind(y->acls[k].mtype) == kind(mine.mtype)) theirs = &y->acls[k];
            if (!theirs) return false;
            // The negations turn each handle into 1 for null and 0 otherwise, so this is true when
            // exactly one ACL is null, and such a pair never reaches the comparison below.
            if (!mine.acl != !theirs->acl) return false;
            // The ACL comparison is one-sided (extra rights of its second
            // ACL pass), so both directions must hold.
            tbs_sid_acl_h_t ours = mine.acl, other = theirs->acl;
            // For example, if ours gives a user Read and the other gives the same user Change, one
            // direction passes and the other fails, and the entries count as different.
            if (!tbs_sid_acl_cmp_acl(&ours, &other) || !tbs_sid_acl_cmp_acl(&other, &ours))
                return false;
        }
        return true;
    };
    // With a holding kinds 5 and 5 and b holding 5 and 43, a against b can pass, but b against a
    // finds no 43, so the result is 0. The second walk is skipped when the first fails.
    return each_found(a, b) && each_found(b, a) ? 1 : 0;
}

/*
 * Reads rolemaps and policies from the VOB database and warns when a change would bring owner
 * accounts into the VOB object's effective ACL. Rolemap reads go through read_rolemap and policy
 * reads through read_policy; both run in a read transaction and test readability on request,
 * answering 1063 when it is denied. The three warning functions run their bodies through
 * on_preserving_replica, so on a replica that does not preserve identities they print nothing.
 * ACLs and bindings handed out belong to the caller, who must release them.
 */
#include "lib/vob/access/rolemap.h"

#include "include/tbs_status.h"
#include "lib/db/api/db6_policy.h"
#include "lib/db/api/db_frame.h"
#include "lib/vob/access/acc_acl.h"
#include "lib/vob/access/acc_reads.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/map_modes.h"
#include "lib/vob/handle/map_props.h"
#include "lib/vob/names/vob_hook.h"

namespace {

constexpr const char *kMod = "vob/rolemap";
constexpr const char *kPolMod = "vob/policy";
// Needs a vobh in scope. r is a database status and st a library status; callers fill one and pass
// 0 for the other. Functions return its result at once, without calling tx.end() themselves.
#define FAIL(mod, dbh, fn, r, st) ob__failure(vobh, dbh, mod, fn, __FILE__, __LINE__, r, st)

constexpr imsg_msg_def kRolemapDefs[] = {
    {1, "Predefined object to represent default rolemap."},
    {2, "Cannot parse VOB owner (%s) for default role.\n"},
    {3, "Cannot change the default relationship between the default policy and rolemap.\n"},
    {4, "Destroyed rolemap \"%s\"."},
    {5, "Changed definition of rolemap.\n"},
    {6, "Can not delete rolemaps when VOB is replicated.\n"},
    {7, "Can not delete a rolemap that still controls objects\n"},
    {8, "Unable to determine if any objects are controlled by this rolemap\n"},
    {9, "The effective ACL contains the \"%s\" account for the VOB ACL. Be aware that this ID "
        "could be interpreted differently at other preserving replicas.\n"},
    {10, "The generated element effective ACL for rolemap \"%s\" is too large.\n"},
    {11, "  Processed %d element(s) associated with rolemap \"%s\".\n"},
    {12, "Failed to set element effective ACL in pool \"%s\": %s.\n"},
};
IMSG_DEFINE_TABLE(kRolemapTable, "vob_lib", "vob/rolemap", 79, kRolemapDefs);

constexpr int kOwnerAccountMsg = 8;
constexpr vob_mtype_t kRolemapKind[] = {44};
constexpr vob_mtype_t kPolicyKind[] = {43};

// "vob" message 113: a continued read lost its data.
void missing_data() {
    imsg_print_shared(IMSG_TYPE_ERROR, "vob",
                      "Unable to continue list operation due to missing data. "
                      "Please try again.\n",
                      -1);
}

// The id keeps pointers to the array, which is static so that they stay valid after the return.
tbs_sid_acl_id_t owner_id(tbs_acl_id_kind_t kind) {
    static char empty[] = "";
    return tbs_sid_acl_id_t{kind, empty, empty, CREDUTL_SID_NOBODY};
}

// The readability of obj (quiet): 0 with *granted, or a failure.
tbs_status_t readable(vobinfo_t *vobh, tbs_dbid_t obj, vob_mtype_t mtype, int *granted) {
    *granted = 0;
    return acc_check_obj_readability(vobh, obj, mtype, 1, granted);
}

// The readability check inside tx: 0 when granted; 1063 after ending tx
// when denied; a failure through the failure path.
tbs_status_t readable_in(vobinfo_t *vobh, ob_read_tx &tx, const char *mod, const char *fn,
                         tbs_dbid_t obj, vob_mtype_t mtype) {
    int granted = 0;
    if (tbs_status_t st = readable(vobh, obj, mtype, &granted)) return FAIL(mod, &tx.dbh, fn, 0, st);
    if (granted) return 0;
    // Denial is an answer, not a failure, so the transaction is ended normally and 1063 goes back
    // without the failure path; callers return it unchanged.
    if (tbs_status_t st = tx.end()) return FAIL(mod, &tx.dbh, fn, 0, st);
    return 1063;
}

// The rolemap's info read with max bindings (-1 all, 0 none).
tbs_status_t read_rolemap(vobinfo_t *vobh, const char *fn, tbs_dbid_t rolemap, bool check,
                          int32_t max, db_rolemap_info_t *out) {
    ob__entry_trace(kMod, fn);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(kMod, &tx.dbh, fn, 0, st);
    if (tbs_status_t st = ob__debug_kind_check(vobh, kMod, fn, rolemap, kRolemapKind, 1, __FILE__, __LINE__))
        return FAIL(kMod, &tx.dbh, fn, 0, st);
    if (check)
        if (tbs_status_t st = readable_in(vobh, tx, kMod, fn, rolemap, 44)) return st;
    db_handle_t *h = tx.dbh;
    int32_t iter = 0;
    db_rolemap_info_t info{};
    db_status_t r = vob_call("db_rolemap_get_info",
                             [&] { return db_rolemap_get_info(h, rolemap, &iter, &info, max); });
    // A non-zero iter is a cursor still open, as when max cut the list short; it is closed whether
    // or not the read worked.
    if (iter) db_cursor_close(h, &iter);
    if (r == 8) missing_data();
    if (r) return FAIL(kMod, &tx.dbh, fn, r, 0);
    if (tbs_status_t st = tx.end()) {
        // The caller never sees info when this fails, so its bindings are released here; *out is
        // written only on full success.
        db_rolemap_free_data(nullptr, &info);
        return FAIL(kMod, &tx.dbh, fn, 0, st);
    }
    *out = info;
    return 0;
}

// The policy's list of {kind, ACL} (db_policy_free_data releases it), in
// pieces of 45; the kind is checked always, readability when check.
template <class Each>
tbs_status_t read_policy(vobinfo_t *vobh, const char *fn, tbs_dbid_t policy, bool check,
                         Each each) {
    // The callback gets entries that are freed with their piece, so it must copy what it keeps. It
    // returns 0 to go on, kStop to end early, or another status to fail; kStop comes back to
    // read_policy's caller as 1002.
    ob__entry_trace(kPolMod, fn);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(kPolMod, &tx.dbh, fn, 0, st);
    vob_mtype_t m = 0;
    if (tbs_status_t st = map_obj_get_mtype(vobh, policy, &m)) return FAIL(kPolMod, &tx.dbh, fn, 0, st);
    if (m != 43)
        return FAIL(kPolMod, &tx.dbh, fn, 0,
                    ob__kind_not_supported(kPolMod, fn, m, __FILE__, __LINE__));
    if (check)
        if (tbs_status_t st = readable_in(vobh, tx, kPolMod, fn, policy, 43)) return st;
    db_handle_t *h = tx.dbh;
    int32_t iter = 0;
    tbs_status_t st = 0;
    do {
        db_mtype_acl_list_t list{};
        db_status_t r = vob_call("db_policy_get_info",
                                 [&] { return db_policy_get_info(h, policy, &iter, &list, 45); });
        if (r) {
            // A failed read may still have filled part of the list, so entries and cursor are
            // released before the failure path.
            if (list.entries) db_policy_free_data(h, &list);
            if (iter) db_cursor_close(h, &iter);
            if (r == 8) missing_data();
            return FAIL(kPolMod, &tx.dbh, fn, r, 0);
        }
        // Stops at the first non-zero status. With full pieces, a match at the 50th entry is index
        // 4 of the second piece: the rest is skipped, the piece freed, and the cursor closed if it
        // is still open.
        for (uint32_t i = 0; i < list.count && !st; ++i) st = each(list.entries[i]);
        db_policy_free_data(h, &list);
        if (st && iter) db_cursor_close(h, &iter);
    } while (!st && iter);
    // 1002 is the agreed early end, so it still ends the transaction normally and is returned
    // after that; other statuses take the failure path.
    if (st && st != 1002) return FAIL(kPolMod, &tx.dbh, fn, 0, st);
    if (tbs_status_t s = tx.end()) return FAIL(kPolMod, &tx.dbh, fn, 0, s);
    return st;
}

constexpr tbs_status_t kStop = 1002;  // read_policy's early end, not a failure

// Prints the owner-account warning for each owner identity acl names.
void warn_owner_ids(tbs_sid_acl_h_t acl) {
    if (!acl) return;
    const struct {
        tbs_acl_id_kind_t kind;
        const char *name;
    } owners[] = {{TBS_ACL_ID_KIND_OWNER_USER, "Owner-User"},
                  {TBS_ACL_ID_KIND_OWNER_GROUP, "Owner-Group"}};
    for (const auto &o : owners) {
        tbs_sid_acl_id_t id = owner_id(o.kind);
        if (tbs_sid_acl_find_entry(acl, &id))
            imsg_print(IMSG_TYPE_WARNING, &kRolemapTable, kOwnerAccountMsg, o.name);
    }
}

// 0 with *preserving 1 when this replica preserves identities and
// permissions.
tbs_status_t identities_preserved(vobinfo_t *vobh, bool *preserving) {
    *preserving = false;
    // Object 21 is looked up as the replica whose mode decides; only mode 1 counts as preserving.
    tbs_dbid_t replica = 0;
    if (tbs_status_t st = map_get_wk_obj(vobh, 21, &replica)) return st;
    vob_fx_preserve_t mode = 0;
    if (tbs_status_t st = map_replica_get_fx_preserve(vobh, replica, &mode)) return st;
    *preserving = mode == 1;
    return 0;
}

// The first entry of kind 1 in info, null when none.
const tbs_mtype_sid_acl_t *vob_entry(const vob_eacl_info_t *info) {
    // Clamps count to the range 0 to 4, so a count of -1 reads no slot and 6 reads four.
    const int n = info->count < 0 ? 0 : info->count > 4 ? 4 : info->count;
    for (int i = 0; i < n; ++i)
        if (info->acls[i].mtype == 1) return &info->acls[i];
    return nullptr;
}
const tbs_mtype_sid_acl_t *vob_entry(const vob_policy_info_t *info) {
    const int n = info->count < 0 ? 0 : info->count > 4 ? 4 : info->count;
    for (int i = 0; i < n; ++i)
        if (info->acls[i].mtype == 1) return &info->acls[i];
    return nullptr;
}

// The warning for policy_acl expanded through bindings.
tbs_status_t warn_expanded(tbs_sid_acl_h_t policy_acl, tbs_rolemap_acl_h_t bindings) {
    tbs_sid_acl_h_t eff = nullptr;
    if (tbs_status_t st = tbs_rolemap_acl_generate_effective_acl(policy_acl, bindings, &eff)) {
        tbs_sid_acl_free(&eff);
        return st;
    }
    warn_owner_ids(eff);
    tbs_sid_acl_free(&eff);
    return 0;
}

// Runs body in a read transaction when this replica preserves identities.
template <class Body>
tbs_status_t on_preserving_replica(vobinfo_t *vobh, const char *mod, const char *fn, Body body) {
    // The body runs inside this transaction, and its calls may open read transactions of their own
    // on the same vobh. A status it returns, 1063 included, goes through the failure path; a
    // replica that does not preserve identities gets 0 without the body being run.
    ob__entry_trace(mod, fn);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(mod, &tx.dbh, fn, 0, st);
    bool preserving = false;
    tbs_status_t st = identities_preserved(vobh, &preserving);
    if (!st && preserving) st = body();
    if (st) return FAIL(mod, &tx.dbh, fn, 0, st);
    if (tbs_status_t s = tx.end()) return FAIL(mod, &tx.dbh, fn, 0, s);
    return 0;
}

tbs_status_t vob_object(vobinfo_t *vobh, tbs_dbid_t *vob) { return map_get_wk_obj(vobh, 1, vob); }

}  // namespace

const imsg_msg_table_t *_rolemap_vob_msg_table_adr() { return &kRolemapTable; }

// A non-zero check asks for the readability test; rolemap_get_policy takes the opposite flag. The
// bindings pass to the caller, who frees them with rolemap_free_info; info is untouched on
// failure.
tbs_status_t rolemap_get_info(vobinfo_t *vobh, tbs_dbid_t rolemap, int check,
                              vob_rolemap_info_t *info) {
    const char *fn = "rolemap_get_info";
    if (!info) return ob__null_argument(fn, __FILE__, __LINE__);
    db_rolemap_info_t got{};
    if (tbs_status_t st = read_rolemap(vobh, fn, rolemap, check != 0, -1, &got)) return st;
    info->policy = got.policy;
    info->bindings = got.bindings;
    return 0;
}

tbs_status_t rolemap_free_info(vob_rolemap_info_t *info) {
    if (!info) return 0;
    // Rebuilds the database layer's struct around the caller's pointer so that the layer can free
    // its own data. bindings is then cleared, so a second call hands over null; policy is kept.
    db_rolemap_info_t d{info->policy, info->bindings};
    db_status_t r = db_rolemap_free_data(nullptr, &d);
    info->bindings = nullptr;
    return r ? TBS_ST_ERROR : 0;
}

tbs_status_t rolemap_get_policy(vobinfo_t *vobh, tbs_dbid_t rolemap, int skip_check,
                                tbs_dbid_t *policy) {
    const char *fn = "rolemap_get_policy";
    if (!policy) return ob__null_argument(fn, __FILE__, __LINE__);
    db_rolemap_info_t got{};
    if (tbs_status_t st = read_rolemap(vobh, fn, rolemap, skip_check == 0, 0, &got)) return st;
    *policy = got.policy;
    db_rolemap_free_data(nullptr, &got);
    return 0;
}

tbs_status_t rolemap_get_eacl(vobinfo_t *vobh, tbs_dbid_t rolemap, tbs_dbid_t *eacl) {
    const char *fn = "rolemap_get_eacl";
    ob__entry_trace(kMod, fn);
    if (!eacl) return ob__null_argument(fn, __FILE__, __LINE__);
    *eacl = 0;
    int level = 0;
    if (tbs_status_t st = map_get_feature_level(vobh, &level)) return FAIL(kMod, nullptr, fn, 0, st);
    // Level 7 answers success with *eacl still 0 and the database not asked; level 8 is the first
    // that reads it.
    if (level < 8) return 0;
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(kMod, &tx.dbh, fn, 0, st);
    db_handle_t *h = tx.dbh;
    int32_t id = 0;
    db_status_t r = vob_call("db_rolemap_get_eacl", [&] { return db_rolemap_get_eacl(h, rolemap, &id); });
    if (r) return FAIL(kMod, &tx.dbh, fn, r, 0);
    if (tbs_status_t st = tx.end()) return FAIL(kMod, &tx.dbh, fn, 0, st);
    *eacl = static_cast<tbs_dbid_t>(id);
    return 0;
}

// eacl is the id from rolemap_get_eacl, not the rolemap. Callers keep passing the same cursor to
// get the next batch of at most max ids; dbids needs room for max.
tbs_status_t rolemap_next_objs(vobinfo_t *vobh, tbs_dbid_t eacl, vob_mtype_t mtype,
                               ob_cursor_t **cursor, int max, tbs_dbid_t *dbids, int *n) {
    return ob__next_batch(vobh, kMod, "rolemap_next_objs", __FILE__, __LINE__, cursor, n,
                          [&](db_handle_t *h, int32_t *it, int32_t *count) {
                              return vob_call("db_rolemap_next_objs", [&] {
                                  return db_rolemap_next_objs(h, eacl, mtype, it, max, dbids, count);
                              });
                          });
}

tbs_status_t rolemap_objs_exist(vobinfo_t *vobh, tbs_dbid_t rolemap, int *exist) {
    const char *fn = "rolemap_objs_exist";
    ob__entry_trace(kMod, fn);
    if (!exist) return ob__null_argument(fn, __FILE__, __LINE__);
    *exist = 0;
    tbs_dbid_t eacl = 0;
    if (tbs_status_t st = rolemap_get_eacl(vobh, rolemap, &eacl)) return st;
    return ob__any_entry(vobh, exist, [&](ob_cursor_t **c, tbs_dbid_t *entry, int *n) {
        return rolemap_next_objs(vobh, eacl, 0, c, 1, entry, n);
    });
}

// Non-zero means equal, the reverse of strcmp. A null argument or different policies give 0, two
// null bindings give 1, and one null against one set gives 0.
int rolemap_cmp_info(const vob_rolemap_info_t *a, const vob_rolemap_info_t *b) {
    if (!a || !b || a->policy != b->policy) return 0;
    if (!a->bindings || !b->bindings) return !a->bindings && !b->bindings;
    return tbs_rolemap_acl_cmp(&a->bindings, &b->bindings);
}

// Finds the rolemap's policy, then reads the effective ACLs, and last the policy's OID when
// policy_oid is not null. With skip_check 0 both the rolemap, tested inside rolemap_get_policy,
// and its policy must be readable. The caller releases info with rolemap_effective_acl_free_info.
tbs_status_t rolemap_get_effective_acl_info(vobinfo_t *vobh, tbs_dbid_t rolemap,
                                            const credutl_whole_credentials_t *creds,
                                            const vob_mtype_t *kind, const int *selector,
                                            int skip_check, vob_eacl_info_t *info,
                                            int /*unused*/, tbs_oid_t *policy_oid) {
    const char *fn = "rolemap_get_effective_acl_info";
    ob__entry_trace(kMod, fn);
    if (!info) return ob__null_argument(fn, __FILE__, __LINE__);
    *info = vob_eacl_info_t{};
    if (tbs_status_t st = ob__debug_kind_check(vobh, kMod, fn, rolemap, kRolemapKind, 1, __FILE__, __LINE__))
        return FAIL(kMod, nullptr, fn, 0, st);
    tbs_dbid_t policy = 0;
    if (tbs_status_t st = rolemap_get_policy(vobh, rolemap, skip_check, &policy)) return st;
    if (!skip_check) {
        ob_read_tx tx(vobh);
        if (tbs_status_t st = tx.start()) return FAIL(kMod, &tx.dbh, fn, 0, st);
        int granted = 0;
        if (tbs_status_t st = readable(vobh, policy, 43, &granted)) return FAIL(kMod, &tx.dbh, fn, 0, st);
        if (tbs_status_t st = tx.end()) return FAIL(kMod, &tx.dbh, fn, 0, st);
        if (!granted) return 1063;
    }
    if (tbs_status_t st = map_get_effective_acl_info(vobh, rolemap, creds, kind, selector, info))
        return st;
    if (policy_oid) {
        // The ACLs are already in info by now; a failed OID lookup releases them and empties info,
        // so the caller gets either both or neither.
        if (tbs_status_t st = map_obj_get_oid(vobh, policy, policy_oid)) {
            rolemap_effective_acl_free_info(info);
            *info = vob_eacl_info_t{};
            return st;
        }
    }
    return 0;
}

// Expands the VOB entry of policy through the bindings passed in info, not through those stored
// for the rolemap. It goes on only when rolemap is the one that governs the VOB object.
tbs_status_t rolemap_warn_if_modifying_vob_acl(vobinfo_t *vobh, tbs_dbid_t rolemap,
                                               const vob_rolemap_info_t *info,
                                               tbs_dbid_t policy) {
    return on_preserving_replica(vobh, kMod, "rolemap_warn_if_modifying_vob_acl", [&]() -> tbs_status_t {
        tbs_dbid_t vob = 0, rm = 0;
        if (tbs_status_t st = vob_object(vobh, &vob)) return st;
        if (tbs_status_t st = acc__reads().obj_get_rolemap(vobh, vob, 1, 1, 1, &rm)) return st;
        if (rm != rolemap || !info || !info->bindings) return 0;
        tbs_sid_acl_id_t ou = owner_id(TBS_ACL_ID_KIND_OWNER_USER),
                         og = owner_id(TBS_ACL_ID_KIND_OWNER_GROUP);
        // Bindings with neither owner identity end the check before the policy is read; one of the
        // two is enough to go on.
        if (!tbs_rolemap_contains_id(info->bindings, &ou) &&
            !tbs_rolemap_contains_id(info->bindings, &og))
            return 0;
        vob_policy_info_t p{};
        if (tbs_status_t st = policy_get_info(vobh, policy, 1, &p)) return st;
        const tbs_mtype_sid_acl_t *e = vob_entry(&p);
        // e points into p, so the warning comes before policy_free_info, and st is kept so that p
        // is freed on failure too.
        tbs_status_t st = e ? warn_expanded(e->acl, info->bindings) : 0;
        policy_free_info(&p);
        return st;
    });
}

tbs_status_t rolemap_warn_if_protecting_vob_acl(vobinfo_t *vobh, tbs_dbid_t obj,
                                                tbs_dbid_t rolemap) {
    return on_preserving_replica(vobh, kMod, "rolemap_warn_if_protecting_vob_acl", [&]() -> tbs_status_t {
        tbs_dbid_t vob = 0;
        if (tbs_status_t st = vob_object(vobh, &vob)) return st;
        if (obj != vob) return 0;
        const vob_mtype_t kind = 1;
        vob_eacl_info_t e{};
        tbs_oid_t oid{};
        // Asks for kind 1 alone and skips readability, so a rolemap the caller cannot read does
        // not stop the warning. The ACLs come already expanded, so warn_expanded is not needed.
        if (tbs_status_t st = rolemap_get_effective_acl_info(vobh, rolemap, nullptr, &kind, nullptr,
                                                             1, &e, 0, &oid))
            return st;
        if (const tbs_mtype_sid_acl_t *v = vob_entry(&e)) warn_owner_ids(v->acl);
        rolemap_effective_acl_free_info(&e);
        return 0;
    });
}

tbs_status_t policy_get_info(vobinfo_t *vobh, tbs_dbid_t policy, int check,
                             vob_policy_info_t *info) {
    const char *fn = "policy_get_info";
    if (!info) return ob__null_argument(fn, __FILE__, __LINE__);
    *info = vob_policy_info_t{};
    vob_policy_info_t got{};
    // Entries are collected in got and moved to info at the end, so after a failure info is empty
    // and got's copies are freed.
    tbs_status_t st = read_policy(vobh, fn, policy, check != 0, [&](const tbs_mtype_sid_acl_t &e) -> tbs_status_t {
        const vob_mtype_t m = e.mtype;
        // Kinds other than 1, 5, 43 and 44 are skipped, and so is whatever comes once four slots
        // are full.
        if (got.count >= 4 || (m != 1 && m != 5 && m != 43 && m != 44)) return 0;
        tbs_mtype_sid_acl_t &slot = got.acls[got.count];
        slot.mtype = m;
        slot.acl = nullptr;
        // count grows only after a good copy, so policy_free_info does not visit a slot whose copy
        // failed. A copy status of 1002 is changed to TBS_ST_ERROR, since read_policy would take
        // it for an early end.
        if (e.acl)
            if (tbs_status_t s = tbs_sid_acl_copy(e.acl, &slot.acl)) return s == kStop ? TBS_ST_ERROR : s;
        ++got.count;
        return 0;
    });
    if (st) {
        policy_free_info(&got);
        return st;
    }
    *info = got;
    return 0;
}

void policy_free_info(vob_policy_info_t *info) {
    if (!info) return;
    const int n = info->count < 0 ? 0 : info->count > 4 ? 4 : info->count;
    for (int i = 0; i < n; ++i)
        if (info->acls[i].acl) tbs_sid_acl_free(&info->acls[i].acl);
}

// Readability is always tested. An entry with a null ACL still counts as found: the answer is 0
// with acl->acl null. No entry of the kind gives 1002. The copy belongs to the caller.
tbs_status_t policy_get_acl(vobinfo_t *vobh, tbs_dbid_t policy, vob_mtype_t mtype,
                            tbs_mtype_sid_acl_t *acl) {
    const char *fn = "policy_get_acl";
    if (!acl) return ob__null_argument(fn, __FILE__, __LINE__);
    *acl = tbs_mtype_sid_acl_t{0, nullptr};
    // Kind 2 is looked up as 5, and the answer's mtype says 5 as well: asking for 2 returns {5,
    // ACL}.
    const vob_mtype_t want = mtype == 2 ? 5 : mtype;
    bool found = false;
    tbs_mtype_sid_acl_t out{0, nullptr};
    tbs_status_t st = read_policy(vobh, fn, policy, true, [&](const tbs_mtype_sid_acl_t &e) -> tbs_status_t {
        if (e.mtype != want) return 0;
        out.mtype = want;
        if (e.acl)
            if (tbs_status_t s = tbs_sid_acl_copy(e.acl, &out.acl)) return s == kStop ? TBS_ST_ERROR : s;
        found = true;
        return kStop;
    });
    if (st && st != kStop) {
        tbs_sid_acl_free(&out.acl);
        return st;
    }
    // A list read to its end without a match gives st 0, so found, not st, decides the answer.
    if (!found) return 1002;
    *acl = out;
    return 0;
}

// The mirror of rolemap_warn_if_modifying_vob_acl: here the ACL comes from the caller's info and
// the bindings are the stored ones of the VOB object's rolemap.
tbs_status_t policy_warn_if_modifying_vob_acl(vobinfo_t *vobh, tbs_dbid_t policy,
                                              const vob_policy_info_t *info) {
    return on_preserving_replica(vobh, kPolMod, "policy_warn_if_modifying_vob_acl", [&]() -> tbs_status_t {
        tbs_dbid_t vob = 0, vp = 0, rm = 0;
        if (tbs_status_t st = vob_object(vobh, &vob)) return st;
        if (tbs_status_t st = acc__reads().obj_get_policy(vobh, vob, &vp)) return st;
        if (vp != policy || !info) return 0;
        const tbs_mtype_sid_acl_t *e = vob_entry(info);
        if (!e) return 0;
        if (tbs_status_t st = acc__reads().obj_get_rolemap(vobh, vob, 1, 1, 1, &rm)) return st;
        vob_rolemap_info_t r{};
        if (tbs_status_t st = rolemap_get_info(vobh, rm, 1, &r)) return st;
        tbs_status_t st = warn_expanded(e->acl, r.bindings);
        rolemap_free_info(&r);
        return st;
    });
}

// Passes kPolicyKind so that policy is tested to be of kind 43, a test rolemap_next_objs does not
// ask for.
tbs_status_t policy_next_rolemaps(vobinfo_t *vobh, tbs_dbid_t policy, ob_cursor_t **cursor,
                                  int max, tbs_dbid_t *dbids, int *n) {
    return ob__next_batch_checked(vobh, kPolMod, "policy_next_rolemaps", __FILE__, __LINE__, policy,
                                  kPolicyKind, 1, cursor, n,
                                  [&](db_handle_t *h, int32_t *it, int32_t *count) {
                                      return vob_call("db_policy_get_rolemaps", [&] {
                                          return db_policy_get_rolemaps(h, policy, it, max, dbids, count);
                                      });
                                  });
}

// Effective ACLs: a policy whose Role entries are replaced by the
// identities a role map binds to those roles, one entry per identity.
#include "lib/tbs/tbs_acl_int.h"
#include "lib/tbs/tbs_acl_utl.h"

#include "lib/ks/hash.h"
#include "lib/ks/imsg.h"
#include "lib/ks/strutl.h"

using namespace tbs_acl;

namespace {

// Builds the effective ACL in two passes. The first merges the policy's non-role entries into the
// result and records the index of each role's entry in a hash table. The second looks up the role
// of each map binding in that table and merges the bound identities with the permissions found
// there. A second table, keyed by identity text, leads repeated identities back to their existing
// entry. The first pass must finish before the second starts, because bindings are resolved
// against its role table.
constexpr size_t KEY_BYTES = 256;

// Accounts by their SID text, everything else by its identity text.
tbs_status_t key_of(const tbs_sid_acl_id_t &id, char *key) {
    if (id.kind == TBS_ACL_ID_KIND_USER || id.kind == TBS_ACL_ID_KIND_GROUP) {
        credutl_sid_to_str(&id.sid, key);
        return TBS_ST_OK;
    }
    return tbs_sid_acl_utl_id_to_str(&id, KEY_BYTES, key) ? TBS_ST_ERROR : TBS_ST_OK;
}

// Converts the case of the key_of text, so a role matches even when policy and map spell it in
// different case.
tbs_status_t role_key_of(const tbs_sid_acl_id_t &id, char *key) {
    char text[KEY_BYTES];
    if (key_of(id, text)) return TBS_ST_ERROR;
    return strutl_cvt_case_string(text, 0, KEY_BYTES, key) ? TBS_ST_OK : TBS_ST_ERROR;
}

struct tables {
    hash_table_t *roles = nullptr, *ids = nullptr;
    ~tables() {
        if (roles) hash_delete_ht(&roles);
        if (ids) hash_delete_ht(&ids);
    }
};

struct result {
    tbs_sid_acl_h_t acl;
    hash_table_t *ids;
    // ORs perms into id's entry, appending it first when it is new.
    tbs_status_t merge(const tbs_sid_acl_id_t &id, tbs_acl_permission_set_t perms) {
        char key[KEY_BYTES];
        if (key_of(id, key)) return TBS_ST_ERROR;
        void *cell = nullptr;
        if (hash_str_lookup(ids, key, nullptr, &cell)) {
            // The cell holds an index into ents. If the policy gives user u read and Role A write,
            // and A is bound to u and g, then u becomes read|write here and g is appended with
            // write.
            acl->cooked->ents[*static_cast<uint32_t *>(cell)].perms |= perms;
            return TBS_ST_OK;
        }
        if (!append(acl->cooked, id, perms)) return no_memory();
        // Entered after append has succeeded, so no key refers to a missing entry. The new entry
        // is the last one, hence count - 1.
        hash_str_enter(ids, key, nullptr, &cell);
        *static_cast<uint32_t *>(cell) = acl->cooked->count - 1;
        return TBS_ST_OK;
    }
};

}  // namespace

tbs_status_t tbs_rolemap_acl_generate_effective_acl(tbs_sid_acl_h_t policy_acl,
                                                    tbs_rolemap_acl_h_t map,
                                                    tbs_sid_acl_h_t *out) {
    *out = nullptr;
    // An upper bound for the result: 2 non-role entries and bindings of 3 and 1 identities give 6,
    // and repeated identities leave slots unused. The 64-bit sum lets the check below see the true
    // total before it is narrowed.
    uint64_t size = 0;
    for (uint32_t i = 0; i < sid_count(policy_acl); i++)
        if (policy_acl->cooked->ents[i].id.kind != TBS_ACL_ID_KIND_ROLE) size++;
    for (uint32_t b = 0; b < tbs_rolemap_acl_num_role_bindings(map); b++) size += map->bindings[b].count;
    if (size > UINT32_MAX) return no_memory();
    uint32_t n = static_cast<uint32_t>(size);
    tables t;
    t.roles = hash_str_create(n ? n : 1, sizeof(uint32_t), 1);
    t.ids = hash_str_create(n ? n : 1, sizeof(uint32_t), 1);
    result r{new_sid_acl(n), t.ids};
    if (!t.roles || !t.ids || !r.acl) {
        tbs_sid_acl_free(&r.acl);
        return no_memory();
    }
    tbs_status_t st = TBS_ST_OK;
    for (uint32_t i = 0; i < sid_count(policy_acl) && !st; i++) {
        const tbs_acl_cooked_ent_t &e = policy_acl->cooked->ents[i];
        if (e.id.kind != TBS_ACL_ID_KIND_ROLE) {
            st = r.merge(e.id, e.perms);
            continue;
        }
        char key[KEY_BYTES];
        void *cell = nullptr;
        if ((st = role_key_of(e.id, key))) break;
        // A role listed twice keeps the index of its first entry.
        if (!hash_str_enter(t.roles, key, nullptr, &cell)) *static_cast<uint32_t *>(cell) = i;
    }
    for (uint32_t b = 0; b < tbs_rolemap_acl_num_role_bindings(map) && !st; b++) {
        const tbs_rolemap_acl_role_binding_t &bd = map->bindings[b];
        char key[KEY_BYTES];
        void *cell = nullptr;
        if ((st = role_key_of(bd.role, key))) break;
        // A binding to a role the policy lacks grants nothing and is no error.
        if (!hash_str_lookup(t.roles, key, nullptr, &cell)) {
            if (imsg_get_desired_verbosity() > 3 && tracing(4) && bd.role.name)
                print(IMSG_TYPE_WARNING, M_ROLE_UNDEFINED, bd.role.name);
            continue;
        }
        tbs_acl_permission_set_t perms = policy_acl->cooked->ents[*static_cast<uint32_t *>(cell)].perms;
        for (uint32_t k = 0; k < bd.count && !st; k++) st = r.merge(bd.ids[k], perms);
    }
    if (st) {
        tbs_sid_acl_free(&r.acl);
        return st;
    }
    *out = r.acl;
    return TBS_ST_OK;
}

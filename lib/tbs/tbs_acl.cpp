// Plain ACLs: entries naming accounts by domain and name, with a cache of
// their SID form; account lookups of domain and name.
#include "lib/tbs/tbs_acl_int.h"

#include "lib/ks/imsg.h"
#include "lib/ks/strutl.h"
#include "lib/ks/sysutl.h"

#include <cstring>

using namespace tbs_acl;

namespace {

// Keeps plain ACLs as a growable array of entries that own their domain and name strings. Lookups
// go through one linear search, and changing an entry through set or remove discards the cached
// SID form, which the permission checks rebuild using the account lookups defined here.
// tbs_acl_copy rebuilds a list through tbs_acl_set_entry and carries the cache along, while the
// stored-list form is a straight deep copy without it. Failed operations leave their output null
// and release partial copies.
void free_entries(tbs_acl_t *acl) {
    for (uint32_t i = 0; i < acl->count; i++) tbs_acl_free_id(&acl->ents[i].id);
    stg_free(acl->ents);
    acl->ents = nullptr;
    acl->count = acl->capacity = 0;
}

void drop_cache(tbs_acl_t *acl) { free_list(&acl->cooked); }

tbs_acl_t *new_acl(uint32_t capacity) { return new_record(&tbs_acl_t::ents, capacity); }

// Index of the first entry equal to id, or -1.
long find(tbs_acl_t *acl, const tbs_acl_id_t &id) {
    // A null ACL reads as an empty one, so find and remove report an absent entry for it.
    if (!acl) return -1;
    for (uint32_t i = 0; i < acl->count; i++)
        if (id_eq(acl->ents[i].id, id)) return i;
    return -1;
}

// Replaces a string that differs byte for byte by a copy of want.
bool take_spelling(char **have, const char *want, char **fresh) {
    *fresh = *have;
    // Both null, or both present with equal bytes. *fresh then stays the old pointer, which is how
    // the caller tells a new copy from a kept string; *have itself is not touched.
    bool same = (*have == nullptr) == (want == nullptr) && (!want || std::strcmp(*have, want) == 0);
    if (same) return true;
    return dup(want, fresh);
}

tbs_status_t lookup(const char *domain, const char *name, credutl_sid_t *sid, bool group) {
    char full[1024];
    bool fits = strutl_concat(full, sizeof full, 3, domain ? domain : "", "\\", name ? name : "") == 0;
    // A name that does not fit the buffer skips the lookup and takes the same failure path as an
    // unknown account.
    int rc = fits ? (group ? sysutl_group_to_gsid(full, 1, sid) : sysutl_user_to_usid(full, 1, sid)) : 2;
    if (rc == 0) return TBS_ST_OK;
    *sid = CREDUTL_SID_NOBODY;
    if (tracing(1))
        imsg_print(IMSG_TYPE_TRACE,
                   group ? "Unable to convert \"%s\",\"%s\" to group SID.\n"
                         : "Unable to convert \"%s\",\"%s\" to user SID.\n",
                   -1, domain ? domain : "", name ? name : "");
    return TBS_ST_ERROR;
}

}  // namespace

tbs_status_t tbs_acl_create(tbs_acl_h_t *out) {
    *out = new_acl(1);
    return *out ? TBS_ST_OK : no_memory();
}

tbs_status_t tbs_acl_set_entry(tbs_acl_h_t acl, const tbs_acl_id_t *id,
                               tbs_acl_permission_set_t perms) {
    if (!acl || !id) return ST_INVALID;
    // A shallow copy: tbs_acl_check_id gets the addresses of the local pointers, so the caller's
    // id keeps its own.
    tbs_acl_id_t want = *id;
    if (tbs_status_t st = tbs_acl_check_id(want.kind, &want.domain, &want.name, PLAIN)) return st;
    drop_cache(acl);
    // Generic and reserved bits are removed before the empty test, so 0x80000000 alone becomes 0
    // and is refused.
    perms &= TBS_ACL_PERM_STORED;
    if (!perms) {
        print(IMSG_TYPE_ERROR, M_EMPTY_PERMS);
        return ST_INVALID;
    }
    long i = find(acl, want);
    if (i >= 0) {
        tbs_acl_ent_t &e = acl->ents[i];
        char *d, *n;
        // Both copies are made before either old string is freed, so running out of memory leaves
        // the entry as it was.
        if (!take_spelling(&e.id.domain, want.domain, &d)) return no_memory();
        if (!take_spelling(&e.id.name, want.name, &n)) {
            if (d != e.id.domain) free_str(&d);
            return no_memory();
        }
        if (d != e.id.domain) free_str(&e.id.domain);
        if (n != e.id.name) free_str(&e.id.name);
        e.id.domain = d;
        e.id.name = n;
        // The new rights replace the old ones; they are not merged.
        e.perms = perms;
        return TBS_ST_OK;
    }
    if (!reserve(&acl->ents, &acl->capacity, acl->count + 1)) return no_memory();
    tbs_acl_ent_t &e = acl->ents[acl->count];
    if (!copy_id(&e.id, want)) return no_memory();
    e.perms = perms;
    // Counted last, so a failed copy leaves no half-built entry in the list.
    acl->count++;
    return TBS_ST_OK;
}

tbs_status_t tbs_acl_remove_entry(tbs_acl_h_t acl, const tbs_acl_id_t *id) {
    long i = id ? find(acl, *id) : -1;
    if (i < 0) return TBS_ST_NOT_FOUND;
    drop_cache(acl);
    tbs_acl_free_id(&acl->ents[i].id);
    // The last entry fills the gap, so order is not kept: removing index 0 of 3 moves entry 2 to
    // the front. Clearing the vacated slot leaves the moved strings with one owner.
    acl->ents[i] = acl->ents[--acl->count];
    acl->ents[acl->count] = {};
    return TBS_ST_OK;
}

tbs_acl_ent_t *tbs_acl_find_entry(tbs_acl_h_t acl, const tbs_acl_id_t *id) {
    long i = id ? find(acl, *id) : -1;
    return i < 0 ? nullptr : &acl->ents[i];
}

tbs_acl_ent_t *tbs_acl_next_entry(tbs_acl_h_t acl, unsigned *cursor) {
    if (!acl || *cursor >= acl->count) return nullptr;
    return &acl->ents[(*cursor)++];
}

unsigned tbs_acl_num_entries(tbs_acl_h_t acl) { return acl ? acl->count : 0; }

tbs_status_t tbs_acl_copy(tbs_acl_h_t src, tbs_acl_h_t *out) {
    *out = nullptr;
    if (!src) return TBS_ST_OK;
    tbs_acl_h_t acl;
    if (tbs_status_t st = tbs_acl_create(&acl)) return st;
    tbs_status_t st = TBS_ST_OK;
    for (uint32_t i = 0; i < src->count && !st; i++)
        st = tbs_acl_set_entry(acl, &src->ents[i].id, src->ents[i].perms);
    // The cache has to follow the entries, because each tbs_acl_set_entry call drops it. A failed
    // append frees the list, and the null pointer then ends the loop and reports the lack of
    // memory.
    if (!st && src->cooked) {
        acl->cooked = new_list(src->cooked->count);
        for (uint32_t i = 0; acl->cooked && i < src->cooked->count; i++)
            if (!append(acl->cooked, src->cooked->ents[i].id, src->cooked->ents[i].perms))
                free_list(&acl->cooked);
        if (!acl->cooked) st = no_memory();
    }
    if (st) {
        tbs_acl_free(&acl);
        return st;
    }
    *out = acl;
    return TBS_ST_OK;
}

void tbs_acl_free(tbs_acl_h_t *acl) {
    if (!acl || !*acl) return;
    free_entries(*acl);
    drop_cache(*acl);
    stg_free(*acl);
    *acl = nullptr;
}

int tbs_acl_cmp_acl(const tbs_acl_h_t *a, const tbs_acl_h_t *b) {
    tbs_acl_h_t x = a ? *a : nullptr, y = b ? *b : nullptr;
    if (!x || !y) return !x && !y;
    if (x->count != y->count) return 0;
    for (uint32_t i = 0; i < x->count; i++) {
        long j = find(y, x->ents[i].id);
        // Rights in x that y lacks end the comparison: 0x3 against 0x7 leaves 0 and passes, 0x7
        // against 0x3 leaves 0x4 and fails.
        if (j < 0 || (x->ents[i].perms & ~y->ents[j].perms)) return 0;
    }
    return 1;
}

tbs_status_t tbs_acl_get_acl(tbs_acl_h_t acl, tbs_acl_h_t *out) {
    *out = nullptr;
    if (!acl) return TBS_ST_OK;
    tbs_acl_t *flat = new_acl(acl->count);
    if (!flat) return no_memory();
    for (uint32_t i = 0; i < acl->count; i++) {
        if (!copy_id(&flat->ents[i].id, acl->ents[i].id)) {
            tbs_acl_free_acl(&flat);
            return no_memory();
        }
        flat->ents[i].perms = acl->ents[i].perms;
        // Raised after each complete copy, so the cleanup above frees exactly the entries already
        // built.
        flat->count++;
    }
    *out = flat;
    return TBS_ST_OK;
}

tbs_status_t tbs_acl_set_acl(tbs_acl_h_t *out, tbs_acl_h_t flat) { return tbs_acl_get_acl(flat, out); }

void tbs_acl_free_acl(tbs_acl_h_t *flat) { tbs_acl_free(flat); }

tbs_status_t tbs_acl_user_to_usid(const char *domain, const char *name, credutl_sid_t *sid) {
    return lookup(domain, name, sid, false);
}

tbs_status_t tbs_acl_group_to_gsid(const char *domain, const char *name, credutl_sid_t *sid) {
    return lookup(domain, name, sid, true);
}

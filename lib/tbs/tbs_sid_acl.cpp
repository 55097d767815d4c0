// SID ACLs: entries naming accounts by security identity, their lists, and
// the operations that rewrite identities (replace, filter, fold).
#include "lib/tbs/tbs_acl_int.h"

#include "lib/ks/imsg.h"

#include <cstring>

using namespace tbs_acl;

namespace tbs_acl {

tbs_acl_cooked_info_t *new_list(uint32_t capacity) {
    return new_record(&tbs_acl_cooked_info_t::ents, capacity);
}

void free_list(tbs_acl_cooked_info_t **list) {
    if (!*list) return;
    for (uint32_t i = 0; i < (*list)->count; i++) tbs_sid_acl_free_id(&(*list)->ents[i].id);
    stg_free((*list)->ents);
    stg_free(*list);
    *list = nullptr;
}

bool append(tbs_acl_cooked_info_t *list, const tbs_sid_acl_id_t &id,
            tbs_acl_permission_set_t perms) {
    if (!reserve(&list->ents, &list->capacity, list->count + 1)) return false;
    tbs_acl_cooked_ent_t &e = list->ents[list->count];
    if (!copy_sid_id(&e.id, id)) return false;
    e.perms = perms;
    list->count++;
    return true;
}

void remove_at(tbs_acl_cooked_info_t *list, uint32_t i) {
    tbs_sid_acl_free_id(&list->ents[i].id);
    list->ents[i] = list->ents[--list->count];
    list->ents[list->count] = {};
}

tbs_sid_acl_h_t new_sid_acl(uint32_t capacity) {
    auto *acl = static_cast<tbs_acl_t *>(stg_malloc(sizeof(tbs_acl_t)));
    if (!acl) {
        no_memory();
        return nullptr;
    }
    *acl = {};
    if (!(acl->cooked = new_list(capacity))) {
        stg_free(acl);
        no_memory();
        return nullptr;
    }
    return acl;
}

}  // namespace tbs_acl

namespace {

long find(tbs_sid_acl_h_t acl, const tbs_sid_acl_id_t &id) {
    for (uint32_t i = 0; i < sid_count(acl); i++)
        if (sid_id_eq(acl->cooked->ents[i].id, id)) return i;
    return -1;
}

// Takes id's string where the entry's kind uses one (the domain of a
// Domain, the name of a Role) and id's SID.
bool rewrite(tbs_sid_acl_id_t *e, const tbs_sid_acl_id_t &id) {
    char **field = e->kind == TBS_ACL_ID_KIND_DOMAIN ? &e->domain
                   : e->kind == TBS_ACL_ID_KIND_ROLE ? &e->name
                                                     : nullptr;
    if (field) {
        const char *want = field == &e->domain ? id.domain : id.name;
        char *fresh;
        if (!dup(want, &fresh)) return false;
        free_str(field);
        *field = fresh;
    }
    e->sid = id.sid;
    return true;
}

tbs_acl_cooked_info_t *list_of(tbs_sid_acl_h_t acl) {
    if (!acl->cooked) acl->cooked = new_list(1);
    return acl->cooked;
}

// A new SID ACL, or null with 1062 in *st.
tbs_sid_acl_h_t make(uint32_t capacity, tbs_status_t *st) {
    tbs_sid_acl_h_t acl = new_sid_acl(capacity);
    *st = acl ? TBS_ST_OK : ST_NO_MEMORY;
    return acl;
}

}  // namespace

tbs_status_t tbs_sid_acl_create(tbs_sid_acl_h_t *out) {
    *out = new_sid_acl(1);
    return *out ? TBS_ST_OK : ST_NO_MEMORY;
}

tbs_status_t tbs_sid_acl_set_entry(tbs_sid_acl_h_t acl, const tbs_sid_acl_id_t *id,
                                   tbs_acl_permission_set_t perms) {
    if (!acl || !id) return ST_INVALID;
    tbs_sid_acl_id_t want = *id;
    if (tbs_status_t st = tbs_acl_check_id(want.kind, &want.domain, &want.name, SID)) return st;
    perms &= TBS_ACL_PERM_STORED;
    if (!perms) {
        print(IMSG_TYPE_ERROR, M_EMPTY_PERMS);
        return ST_INVALID;
    }
    tbs_acl_cooked_info_t *list = list_of(acl);
    if (!list) return no_memory();
    long i = find(acl, want);
    if (i >= 0) {
        if (!rewrite(&list->ents[i].id, want)) return no_memory();
        list->ents[i].perms = perms;
        return TBS_ST_OK;
    }
    return append(list, want, perms) ? TBS_ST_OK : no_memory();
}

tbs_status_t tbs_sid_acl_remove_entry(tbs_sid_acl_h_t acl, const tbs_sid_acl_id_t *id) {
    long i = id ? find(acl, *id) : -1;
    if (i < 0) return TBS_ST_NOT_FOUND;
    remove_at(acl->cooked, static_cast<uint32_t>(i));
    return TBS_ST_OK;
}

tbs_acl_cooked_ent_t *tbs_sid_acl_find_entry(tbs_sid_acl_h_t acl, const tbs_sid_acl_id_t *id) {
    long i = id ? find(acl, *id) : -1;
    return i < 0 ? nullptr : &acl->cooked->ents[i];
}

tbs_acl_cooked_ent_t *tbs_sid_acl_next_entry(tbs_sid_acl_h_t acl, unsigned *cursor) {
    if (*cursor >= sid_count(acl)) return nullptr;
    return &acl->cooked->ents[(*cursor)++];
}

unsigned tbs_sid_acl_num_entries(tbs_sid_acl_h_t acl) { return sid_count(acl); }

tbs_status_t tbs_sid_acl_copy(tbs_sid_acl_h_t src, tbs_sid_acl_h_t *out) {
    *out = nullptr;
    if (!src) return TBS_ST_OK;
    tbs_status_t st;
    tbs_sid_acl_h_t acl = make(sid_count(src), &st);
    if (!acl) return st;
    for (uint32_t i = 0; i < sid_count(src); i++)
        if (!append(acl->cooked, src->cooked->ents[i].id, src->cooked->ents[i].perms)) {
            tbs_sid_acl_free(&acl);
            return no_memory();
        }
    *out = acl;
    return TBS_ST_OK;
}

void tbs_sid_acl_free(tbs_sid_acl_h_t *acl) { tbs_acl_free(acl); }

int tbs_sid_acl_cmp_acl(const tbs_sid_acl_h_t *a, const tbs_sid_acl_h_t *b) {
    tbs_sid_acl_h_t x = a ? *a : nullptr, y = b ? *b : nullptr;
    if (!x || !y) return !x && !y;
    if (sid_count(x) != sid_count(y)) return 0;
    for (uint32_t i = 0; i < sid_count(x); i++) {
        long j = find(y, x->cooked->ents[i].id);
        if (j < 0 || (x->cooked->ents[i].perms & ~y->cooked->ents[j].perms)) return 0;
    }
    return 1;
}

tbs_status_t tbs_sid_acl_replace_id(tbs_sid_acl_h_t acl, const tbs_sid_acl_id_t *old_id,
                                    const tbs_sid_acl_id_t *new_id) {
    if (!acl || !old_id || !new_id) return ST_INVALID;
    tbs_sid_acl_id_t want = *new_id;
    if (tbs_status_t st = tbs_acl_check_id(want.kind, &want.domain, &want.name, SID)) return st;
    if (sid_id_eq(*old_id, want)) return TBS_ST_OK;
    long i = find(acl, *old_id);
    if (i < 0) return TBS_ST_NOT_FOUND;
    long j = find(acl, want);
    if (j < 0) return rewrite(&acl->cooked->ents[i].id, want) ? TBS_ST_OK : no_memory();
    acl->cooked->ents[j].perms |= acl->cooked->ents[i].perms;
    remove_at(acl->cooked, static_cast<uint32_t>(i));
    return TBS_ST_OK;
}

tbs_status_t tbs_sid_acl_get_acl(tbs_sid_acl_h_t acl, tbs_sid_acl_h_t *out) {
    return tbs_sid_acl_copy(acl, out);
}

tbs_status_t tbs_sid_acl_set_acl(tbs_sid_acl_h_t *out, tbs_sid_acl_h_t flat) {
    return tbs_sid_acl_get_acl(flat, out);
}

void tbs_sid_acl_free_acl(tbs_sid_acl_h_t *flat) { tbs_acl_free(flat); }

size_t tbs_sid_acl_size(tbs_sid_acl_h_t acl) {
    if (!acl) return 0;
    auto len = [](const char *s) { return s ? std::strlen(s) : 0; };
    size_t n = 0;
    for (uint32_t i = 0; i < sid_count(acl); i++)
        n += len(acl->cooked->ents[i].id.domain) + len(acl->cooked->ents[i].id.name) + 42;
    for (uint32_t i = 0; i < acl->count; i++)
        n += len(acl->ents[i].id.domain) + len(acl->ents[i].id.name) + 8;
    return n;
}

tbs_status_t tbs_sid_acl_filter(tbs_sid_acl_h_t acl, const credutl_sid_credentials_t *creds,
                                const credutl_sid_credentials_t *owner, tbs_sid_acl_h_t *out) {
    *out = nullptr;
    tbs_status_t st;
    tbs_sid_acl_h_t res = make(sid_count(acl), &st);
    if (!res) return st;
    for (uint32_t i = 0; i < sid_count(acl); i++) {
        const tbs_acl_cooked_ent_t &e = acl->cooked->ents[i];
        bool keep = !creds;
        if (creds) {
            switch (e.id.kind) {
            case TBS_ACL_ID_KIND_USER: keep = credutl_sid_eq(&e.id.sid, &creds->user); break;
            case TBS_ACL_ID_KIND_GROUP: keep = credutl_has_group_sid(&e.id.sid, creds); break;
            case TBS_ACL_ID_KIND_OWNER_USER:
                keep = owner && credutl_sid_eq(&creds->user, &owner->user);
                break;
            case TBS_ACL_ID_KIND_OWNER_GROUP:
                keep = owner && credutl_has_group_sid(&owner->group, creds);
                break;
            case TBS_ACL_ID_KIND_DOMAIN:
            case TBS_ACL_ID_KIND_EVERYONE:
            case TBS_ACL_ID_KIND_ROLE: keep = true; break;
            default: tbs_sid_acl_free(&res); return TBS_ST_ERROR;
            }
        }
        if (keep && !append(res->cooked, e.id, e.perms)) {
            tbs_sid_acl_free(&res);
            return no_memory();
        }
    }
    *out = res;
    return TBS_ST_OK;
}

tbs_status_t tbs_sid_acl_replace_sid_ids(tbs_sid_acl_h_t acl, const credutl_sid_credentials_t *ids,
                                         tbs_sid_acl_h_t *out) {
    *out = nullptr;
    tbs_sid_acl_h_t res;
    if (tbs_status_t st = tbs_sid_acl_create(&res)) return st;
    tbs_acl_permission_set_t users = 0, groups = 0;
    bool any_user = false, any_group = false;
    tbs_status_t st = TBS_ST_OK;
    for (uint32_t i = 0; i < sid_count(acl) && !st; i++) {
        const tbs_acl_cooked_ent_t &e = acl->cooked->ents[i];
        if (e.id.kind == TBS_ACL_ID_KIND_USER) {
            any_user = true;
            users |= e.perms;
        } else if (e.id.kind == TBS_ACL_ID_KIND_GROUP) {
            any_group = true;
            groups |= e.perms;
        } else {
            st = tbs_sid_acl_set_entry(res, &e.id, e.perms);
        }
    }
    auto fold = [&](bool any, tbs_acl_id_kind_t kind, const credutl_sid_t &sid,
                    tbs_acl_permission_set_t perms) {
        if (st || !any) return;
        tbs_sid_acl_id_t id{kind, nullptr, nullptr, sid};
        st = tbs_sid_acl_set_entry(res, &id, perms);
    };
    fold(any_user, TBS_ACL_ID_KIND_USER, ids->user, users);
    fold(any_group, TBS_ACL_ID_KIND_GROUP, ids->group, groups);
    if (st) {
        tbs_sid_acl_free(&res);
        return st;
    }
    *out = res;
    return TBS_ST_OK;
}

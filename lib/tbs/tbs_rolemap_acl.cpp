// Role maps: bindings of roles to the identities that play them, their
// stored form, and the search of who plays a role.
#include "lib/tbs/tbs_acl_int.h"

#include "lib/ks/imsg.h"

#include <vector>

using namespace tbs_acl;

namespace {

using binding_t = tbs_rolemap_acl_role_binding_t;

long find_binding(tbs_rolemap_acl_h_t map, const tbs_sid_acl_id_t &role) {
    if (!map) return -1;
    for (uint32_t i = 0; i < map->count; i++)
        if (sid_id_eq(map->bindings[i].role, role)) return i;
    return -1;
}

long find_id(const binding_t &b, const tbs_sid_acl_id_t &id) {
    for (uint32_t i = 0; i < b.count; i++)
        if (sid_id_eq(b.ids[i], id)) return i;
    return -1;
}

tbs_rolemap_acl_h_t new_map(uint32_t capacity) {
    return new_record(&tbs_rolemap_acl_bindings_t::bindings, capacity);
}

void free_map(tbs_rolemap_acl_bindings_t **map) {
    if (!map || !*map) return;
    for (uint32_t i = 0; i < (*map)->count; i++) tbs_rolemap_acl_role_binding_free(&(*map)->bindings[i]);
    stg_free((*map)->bindings);
    stg_free(*map);
    *map = nullptr;
}

// Removes identity i of binding b (the last one takes its slot); removes
// the binding when it was its last identity.
void remove_id(tbs_rolemap_acl_h_t map, uint32_t b, uint32_t i) {
    binding_t &bd = map->bindings[b];
    tbs_sid_acl_free_id(&bd.ids[i]);
    bd.ids[i] = bd.ids[--bd.count];
    bd.ids[bd.count] = {};
    if (bd.count) return;
    tbs_rolemap_acl_role_binding_free(&bd);
    map->bindings[b] = map->bindings[--map->count];
    map->bindings[map->count] = {};
}

bool append_id(binding_t &b, const tbs_sid_acl_id_t &id) {
    if (!reserve(&b.ids, &b.capacity, b.count + 1) || !copy_sid_id(&b.ids[b.count], id)) return false;
    b.count++;
    return true;
}

// The role's private copy, checked: a Role with a sound name.
tbs_status_t checked_role(const tbs_sid_acl_id_t *role, tbs_sid_acl_id_t *out) {
    *out = *role;
    if (role->kind != TBS_ACL_ID_KIND_ROLE) {
        print(IMSG_TYPE_ERROR, M_NOT_ROLE, role->name ? role->name : "");
        return ST_INVALID;
    }
    return tbs_acl_check_id(out->kind, &out->domain, &out->name, SID);
}

// Binding id into role would make role play itself.
bool circular(tbs_rolemap_acl_h_t map, const tbs_sid_acl_id_t &role, const tbs_sid_acl_id_t &id) {
    if (id.kind != TBS_ACL_ID_KIND_ROLE || !tbs_acl_id_in_role(map, &id, &role)) return false;
    print(IMSG_TYPE_ERROR, M_CIRCULAR, role.name ? role.name : "");
    return true;
}

// Deep copy between a map and its stored form; roles are copied without
// their SID.
tbs_status_t deep_copy(const tbs_rolemap_acl_bindings_t *src, tbs_rolemap_acl_bindings_t **out) {
    *out = nullptr;
    if (!src) return TBS_ST_OK;
    tbs_rolemap_acl_bindings_t *map = new_map(src->count);
    if (!map) return no_memory();
    for (uint32_t i = 0; i < src->count; i++) {
        const binding_t &from = src->bindings[i];
        binding_t &to = map->bindings[i];
        tbs_sid_acl_id_t role = from.role;
        role.sid = {};
        bool ok = copy_sid_id(&to.role, role);
        map->count++;
        ok = ok && (from.count == 0 || reserve(&to.ids, &to.capacity, from.count));
        for (uint32_t k = 0; ok && k < from.count; k++) ok = append_id(to, from.ids[k]);
        if (!ok) {
            free_map(&map);
            return no_memory();
        }
    }
    *out = map;
    return TBS_ST_OK;
}

}  // namespace

tbs_status_t tbs_rolemap_acl_create(tbs_rolemap_acl_h_t *out) {
    *out = new_map(1);
    return *out ? TBS_ST_OK : no_memory();
}

void tbs_rolemap_acl_free(tbs_rolemap_acl_h_t *map) { free_map(map); }

void tbs_rolemap_acl_role_binding_free(tbs_rolemap_acl_role_binding_t *b) {
    if (!b) return;
    tbs_sid_acl_free_id(&b->role);
    for (uint32_t i = 0; i < b->count; i++) tbs_sid_acl_free_id(&b->ids[i]);
    stg_free(b->ids);
    b->ids = nullptr;
    b->count = b->capacity = 0;
}

tbs_status_t tbs_rolemap_acl_copy(tbs_rolemap_acl_h_t src, tbs_rolemap_acl_h_t *out) {
    *out = nullptr;
    if (!src) return TBS_ST_OK;
    tbs_rolemap_acl_h_t map;
    if (tbs_status_t st = tbs_rolemap_acl_create(&map)) return st;
    for (uint32_t i = 0; i < src->count; i++)
        for (uint32_t k = 0; k < src->bindings[i].count; k++)
            if (tbs_status_t st = tbs_rolemap_acl_add_role_binding(map, &src->bindings[i].role,
                                                                   &src->bindings[i].ids[k])) {
                free_map(&map);
                return st;
            }
    *out = map;
    return TBS_ST_OK;
}

unsigned tbs_rolemap_acl_num_role_bindings(tbs_rolemap_acl_h_t map) { return map ? map->count : 0; }

unsigned tbs_rolemap_acl_num_role_binding_ids(const tbs_rolemap_acl_role_binding_t *b) {
    return b ? b->count : 0;
}

tbs_rolemap_acl_role_binding_t *tbs_rolemap_acl_next_role_binding(tbs_rolemap_acl_h_t map,
                                                                  unsigned *cursor) {
    if (!map || *cursor >= map->count) return nullptr;
    return &map->bindings[(*cursor)++];
}

tbs_rolemap_acl_role_binding_t *tbs_rolemap_acl_find_role_binding(tbs_rolemap_acl_h_t map,
                                                                  const tbs_sid_acl_id_t *role) {
    long i = role ? find_binding(map, *role) : -1;
    return i < 0 ? nullptr : &map->bindings[i];
}

tbs_sid_acl_id_t *tbs_rolemap_acl_find_binding_id(tbs_rolemap_acl_role_binding_t *b,
                                                  const tbs_sid_acl_id_t *id) {
    long i = b && id ? find_id(*b, *id) : -1;
    return i < 0 ? nullptr : &b->ids[i];
}

tbs_status_t tbs_rolemap_acl_add_role_binding(tbs_rolemap_acl_h_t map,
                                              const tbs_sid_acl_id_t *role,
                                              const tbs_sid_acl_id_t *id) {
    if (!map || !role || !id) return ST_INVALID;
    tbs_sid_acl_id_t r;
    if (tbs_status_t st = checked_role(role, &r)) return st;
    long b = find_binding(map, r);
    if (b >= 0 && find_id(map->bindings[b], *id) >= 0) return TBS_ST_OK;
    // Also a role's first binding: binding a role into itself, or into a
    // role it already plays, would define it in a circle.
    if (circular(map, r, *id)) return ST_INVALID;
    if (b >= 0) return append_id(map->bindings[b], *id) ? TBS_ST_OK : no_memory();
    if (!reserve(&map->bindings, &map->capacity, map->count + 1)) return no_memory();
    binding_t &nb = map->bindings[map->count];
    nb = {};
    if (!copy_sid_id(&nb.role, r)) return no_memory();
    if (!append_id(nb, *id)) {
        tbs_rolemap_acl_role_binding_free(&nb);
        return no_memory();
    }
    map->count++;
    return TBS_ST_OK;
}

tbs_status_t tbs_rolemap_acl_remove_role_binding(tbs_rolemap_acl_h_t map,
                                                 const tbs_sid_acl_id_t *role,
                                                 const tbs_sid_acl_id_t *id) {
    long b = role ? find_binding(map, *role) : -1;
    long i = b >= 0 && id ? find_id(map->bindings[b], *id) : -1;
    if (i < 0) return TBS_ST_NOT_FOUND;
    remove_id(map, static_cast<uint32_t>(b), static_cast<uint32_t>(i));
    return TBS_ST_OK;
}

tbs_status_t tbs_rolemap_acl_replace_role_binding(tbs_rolemap_acl_h_t map,
                                                  const tbs_sid_acl_id_t *role,
                                                  const tbs_sid_acl_id_t *old_id,
                                                  const tbs_sid_acl_id_t *new_id) {
    if (!map || !role || !old_id || !new_id) return ST_INVALID;
    tbs_sid_acl_id_t r;
    if (tbs_status_t st = checked_role(role, &r)) return st;
    if (sid_id_eq(*old_id, *new_id)) return TBS_ST_OK;
    long b = find_binding(map, r);
    long i = b >= 0 ? find_id(map->bindings[b], *old_id) : -1;
    if (i < 0) return TBS_ST_NOT_FOUND;
    binding_t &bd = map->bindings[b];
    if (find_id(bd, *new_id) >= 0) {
        remove_id(map, static_cast<uint32_t>(b), static_cast<uint32_t>(i));
        return TBS_ST_OK;
    }
    if (circular(map, r, *new_id)) return ST_INVALID;
    tbs_sid_acl_id_t fresh;
    if (!copy_sid_id(&fresh, *new_id)) return no_memory();
    tbs_sid_acl_free_id(&bd.ids[i]);
    bd.ids[i] = fresh;
    return TBS_ST_OK;
}

int tbs_acl_id_in_role(tbs_rolemap_acl_h_t map, const tbs_sid_acl_id_t *role,
                       const tbs_sid_acl_id_t *id) {
    if (!role || !id) return 0;
    // Breadth first over the roles id plays; each binding is followed once.
    std::vector<const tbs_sid_acl_id_t *> todo{id};
    std::vector<bool> seen(map ? map->count : 0);
    while (!todo.empty()) {
        const tbs_sid_acl_id_t *x = todo.back();
        todo.pop_back();
        if (sid_id_eq(*x, *role)) return 1;
        for (uint32_t b = 0; map && b < map->count; b++)
            if (!seen[b] && find_id(map->bindings[b], *x) >= 0) {
                seen[b] = true;
                todo.push_back(&map->bindings[b].role);
            }
    }
    return 0;
}

int tbs_rolemap_contains_id(tbs_rolemap_acl_h_t map, const tbs_sid_acl_id_t *id) {
    for (uint32_t b = 0; map && id && b < map->count; b++)
        if (find_id(map->bindings[b], *id) >= 0) return 1;
    return 0;
}

int tbs_rolemap_acl_cmp(const tbs_rolemap_acl_h_t *a, const tbs_rolemap_acl_h_t *b) {
    tbs_rolemap_acl_h_t x = a ? *a : nullptr, y = b ? *b : nullptr;
    if (!x || !y) return !x && !y;
    if (x->count != y->count) return 0;
    for (uint32_t i = 0; i < x->count; i++) {
        long j = find_binding(y, x->bindings[i].role);
        if (j < 0 || y->bindings[j].count != x->bindings[i].count) return 0;
        for (uint32_t k = 0; k < x->bindings[i].count; k++)
            if (find_id(y->bindings[j], x->bindings[i].ids[k]) < 0) return 0;
    }
    return 1;
}

tbs_status_t tbs_rolemap_acl_get_bindings(tbs_rolemap_acl_h_t map,
                                          tbs_rolemap_acl_bindings_t **out) {
    return deep_copy(map, out);
}

tbs_status_t tbs_rolemap_acl_set_bindings(tbs_rolemap_acl_h_t *out,
                                          const tbs_rolemap_acl_bindings_t *stored) {
    return deep_copy(stored, out);
}

void tbs_rolemap_acl_bindings_free(tbs_rolemap_acl_bindings_t **stored) { free_map(stored); }

tbs_status_t tbs_rolemap_acl_replace_sid_ids(tbs_rolemap_acl_h_t map,
                                             const credutl_sid_credentials_t *ids,
                                             tbs_rolemap_acl_h_t *out) {
    *out = nullptr;
    tbs_rolemap_acl_h_t res;
    if (tbs_status_t st = tbs_rolemap_acl_create(&res)) return st;
    tbs_status_t st = TBS_ST_OK;
    for (uint32_t b = 0; map && b < map->count && !st; b++) {
        const binding_t &bd = map->bindings[b];
        bool user_done = false, group_done = false;
        for (uint32_t k = 0; k < bd.count && !st; k++) {
            tbs_sid_acl_id_t id = bd.ids[k];
            if (id.kind == TBS_ACL_ID_KIND_USER || id.kind == TBS_ACL_ID_KIND_GROUP) {
                bool user = id.kind == TBS_ACL_ID_KIND_USER;
                bool &done = user ? user_done : group_done;
                if (done) continue;
                done = true;
                id = {id.kind, nullptr, nullptr, user ? ids->user : ids->group};
            }
            st = tbs_rolemap_acl_add_role_binding(res, &bd.role, &id);
        }
    }
    if (st) {
        free_map(&res);
        return st;
    }
    *out = res;
    return TBS_ST_OK;
}

// XDR routines of the ACL types.  Decoded arrays and strings live in the
// runtime's heap like every other ACL memory; temporary records that only
// feed a copy are the XDR layer's own (xdr_zq_pointer) and go back to it.
#include "lib/tbs/tbs_acl_xdr.h"

#include "lib/tbs/tbs_acl_int.h"

#include "lib/ks/xdr_int.h"
#include "lib/ks/xdr_rt.h"

using namespace tbs_acl;

namespace {

// Fewest wire bytes of one element: what bounds a decoded count.
constexpr uint32_t STR_WIRE = 4, SID_ID_WIRE = 16, SID_ENT_WIRE = 20, ID_WIRE = 12,
                   ENT_WIRE = 16, BINDING_WIRE = SID_ID_WIRE + 8;

ks_xdr_t free_stream() {
    ks_xdr_t x{};
    x.op = XDR_FREE;
    return x;
}

// A counted array: its count, then the elements.  Decoding makes a new
// array of the runtime's heap that grows as elements arrive, after the
// count has been checked against the bytes left; a failure frees what was
// decoded.  The free direction frees the elements and the array.
template <class T>
int code_array(ks_xdr_t *x, T **arr, uint32_t *count, uint32_t *capacity, int (*el)(ks_xdr_t *, T *),
               uint32_t min_wire) {
    auto release = [&] {
        ks_xdr_t fx = free_stream();
        for (uint32_t i = 0; i < *count; i++) el(&fx, &(*arr)[i]);
        stg_free(*arr);
        *arr = nullptr;
        *count = *capacity = 0;
    };
    switch (x->op) {
    case XDR_FREE: release(); return 1;
    case XDR_ENCODE: {
        uint32_t n = *arr ? *count : 0;
        if (!xdr_u_int32_t(x, &n)) return 0;
        for (uint32_t i = 0; i < n; i++)
            if (!el(x, &(*arr)[i])) return 0;
        return 1;
    }
    case XDR_DECODE: {
        *arr = nullptr;
        *count = *capacity = 0;
        uint32_t n;
        if (!xdr_u_int32_t(x, &n) || !ks_xdr_can_supply(x, uint64_t(n) * min_wire)) return 0;
        // Where the stream cannot tell what is left the array grows from a
        // small start, never ahead of the elements decoded.
        uint32_t first = ks_xdr_supply_unknown(x) && n > 64 ? 64 : n;
        if (first && !reserve(arr, capacity, first)) return 0;
        for (uint32_t i = 0; i < n; i++) {
            if (!reserve(arr, capacity, i + 1) || !el(x, &(*arr)[i])) {
                release();
                return 0;
            }
            (*count)++;
        }
        return 1;
    }
    }
    return 0;
}

// The record count that precedes a counted array; it must equal the
// array's own.
template <class T>
int code_counted(ks_xdr_t *x, T **arr, uint32_t *count, uint32_t *capacity, int (*el)(ks_xdr_t *, T *),
                 uint32_t min_wire) {
    if (x->op == XDR_FREE) return code_array(x, arr, count, capacity, el, min_wire);
    uint32_t outer = *arr ? *count : 0;
    if (!xdr_u_int32_t(x, &outer) || !code_array(x, arr, count, capacity, el, min_wire)) return 0;
    if (outer == *count) return 1;
    ks_xdr_t fx = free_stream();
    code_array(&fx, arr, count, capacity, el, min_wire);
    return 0;
}

// An unbounded string (-1 for null); decoded into a heap copy of the
// runtime, the decoder's own buffer released at once.
int code_string(ks_xdr_t *x, char **s) {
    switch (x->op) {
    case XDR_FREE: free_str(s); return 1;
    case XDR_ENCODE: return xdr_zq_string8(x, s, -1);
    case XDR_DECODE: {
        *s = nullptr;
        char *tmp = nullptr;
        bool ok = xdr_zq_string8(x, &tmp, -1) && (!tmp || (*s = stg_strdup(tmp)) != nullptr);
        ks_xdr_t fx = free_stream();  // also what a failed decode left
        xdr_zq_string8(&fx, &tmp, -1);
        return ok;
    }
    }
    return 0;
}

// Two strings in a row; a failure of the second frees the first.
int code_strings(ks_xdr_t *x, char **a, char **b) {
    if (!code_string(x, a)) return 0;
    if (code_string(x, b)) return 1;
    if (x->op == XDR_DECODE) free_str(a);
    return 0;
}

// A temporary record behind an optional pointer: decoded, handed to build
// (null when absent), then released by the XDR layer that made it.
template <class Rec, auto Proc, class Build> int through_temp(ks_xdr_t *x, Build build) {
    void *tmp = nullptr;
    int ok = xdr_zq_pointer(x, &tmp, sizeof(Rec), xdr_zq_proc<Proc>, nullptr);
    if (ok) ok = build(static_cast<Rec *>(tmp));
    ks_xdr_t fx = free_stream();
    xdr_zq_pointer(&fx, &tmp, sizeof(Rec), xdr_zq_proc<Proc>, nullptr);
    return ok;
}

template <class Rec, auto Proc> int encode_pointer(ks_xdr_t *x, Rec *rec) {
    void *p = rec;
    return xdr_zq_pointer(x, &p, sizeof(Rec), xdr_zq_proc<Proc>, nullptr);
}

// An identity, then its permission set.
template <class Ent, class Id>
int code_entry(ks_xdr_t *x, Ent *ent, int (*id_proc)(ks_xdr_t *, Id *), void (*free_id)(Id *)) {
    if (!id_proc(x, &ent->id)) return 0;
    if (xdr_u_int32_t(x, &ent->perms)) return 1;
    if (x->op == XDR_DECODE) free_id(&ent->id);
    return 0;
}

// Appends n decoded entries to list.
int decode_entries(ks_xdr_t *x, tbs_acl_cooked_info_t *list, uint32_t n) {
    if (!ks_xdr_can_supply(x, uint64_t(n) * SID_ENT_WIRE)) return 0;
    for (uint32_t i = 0; i < n; i++) {
        if (!reserve(&list->ents, &list->capacity, list->count + 1) ||
            !xdr_tbs_acl_cooked_ent_t(x, &list->ents[list->count]))
            return 0;
        list->count++;
    }
    return 1;
}

}  // namespace

int tbs_acl::code_plain_entries(ks_xdr_t *x, tbs_acl_t *acl) {
    return code_counted(x, &acl->ents, &acl->count, &acl->capacity, xdr_tbs_acl_ent_t, ENT_WIRE);
}

int xdr_tbs_acl_id_kind_t(ks_xdr_t *x, tbs_acl_id_kind_t *kind) {
    int32_t v = *kind;
    if (!xdr_enum(x, &v)) return 0;
    if (x->op == XDR_DECODE) *kind = static_cast<tbs_acl_id_kind_t>(v);
    return 1;
}

int xdr_tbs_acl_permission_set_t(ks_xdr_t *x, tbs_acl_permission_set_t *perms) {
    return xdr_u_int32_t(x, perms);
}

int xdr_tbs_sid_acl_id_t(ks_xdr_t *x, tbs_sid_acl_id_t *id) {
    if (x->op == XDR_FREE) {
        tbs_sid_acl_free_id(id);
        return 1;
    }
    if (x->op == XDR_ENCODE) {
        char *domain = id->kind == TBS_ACL_ID_KIND_DOMAIN ? id->domain : nullptr;
        char *name = id->kind == TBS_ACL_ID_KIND_ROLE ? id->name : nullptr;
        return xdr_tbs_acl_id_kind_t(x, &id->kind) && code_strings(x, &domain, &name) &&
               xdr_credutl_sid_t(x, &id->sid);
    }
    *id = {};
    if (!xdr_tbs_acl_id_kind_t(x, &id->kind) || !code_strings(x, &id->domain, &id->name)) return 0;
    if (xdr_credutl_sid_t(x, &id->sid)) return 1;
    tbs_sid_acl_free_id(id);
    return 0;
}

int xdr_tbs_acl_cooked_ent_t(ks_xdr_t *x, tbs_acl_cooked_ent_t *ent) {
    return code_entry(x, ent, xdr_tbs_sid_acl_id_t, tbs_sid_acl_free_id);
}

int xdr_tbs_acl_cooked_info_t(ks_xdr_t *x, tbs_acl_cooked_info_t *list) {
    return code_array(x, &list->ents, &list->count, &list->capacity, xdr_tbs_acl_cooked_ent_t,
                      SID_ENT_WIRE);
}

namespace {

// The free direction, then the boolean that is TRUE for no ACL: 0 when it
// fails, else 1 with *more set when entries follow.
int handle_head(ks_xdr_t *x, tbs_sid_acl_h_t *acl, bool *more) {
    *more = false;
    if (x->op == XDR_FREE) {
        tbs_sid_acl_free(acl);
        return 1;
    }
    int32_t none = x->op == XDR_ENCODE && !*acl;
    if (!xdr_bool(x, &none)) return 0;
    *more = !none;
    return 1;
}

}  // namespace

int xdr_tbs_sid_acl_h_t(ks_xdr_t *x, tbs_sid_acl_h_t *acl) {
    bool more;
    if (!handle_head(x, acl, &more)) return 0;
    if (x->op == XDR_ENCODE && more) {
        tbs_acl_cooked_info_t empty{};
        return xdr_tbs_acl_cooked_info_t(x, (*acl)->cooked ? (*acl)->cooked : &empty);
    }
    if (x->op != XDR_DECODE) return 1;
    *acl = nullptr;
    if (!more) return 1;
    tbs_sid_acl_h_t h = new_sid_acl(0);
    if (!h) return 0;
    if (!xdr_tbs_acl_cooked_info_t(x, h->cooked)) {
        tbs_sid_acl_free(&h);
        return 0;
    }
    *acl = h;
    return 1;
}

int xdr_tbs_sid_acl_fragment_t(ks_xdr_t *x, unsigned *cursor, tbs_sid_acl_h_t *acl) {
    bool more;
    if (!handle_head(x, acl, &more)) {
        // A fragment cut before its first unit fails like any other.
        if (x->op == XDR_DECODE) tbs_sid_acl_free(acl);
        return 0;
    }
    if (x->op == XDR_FREE || (x->op == XDR_ENCODE && !more)) return 1;
    if (x->op == XDR_ENCODE) {
        uint32_t total = sid_count(*acl);
        if (*cursor > total) return 0;
        uint32_t n = total - *cursor;
        if (n > TBS_SID_ACL_FRAGMENT_MAX) n = TBS_SID_ACL_FRAGMENT_MAX;
        if (!xdr_u_int32_t(x, &n) || !xdr_u_int32_t(x, &total)) return 0;
        for (uint32_t i = *cursor; i < *cursor + n; i++)
            if (!xdr_tbs_acl_cooked_ent_t(x, &(*acl)->cooked->ents[i])) return 0;
        *cursor = *cursor + n == total ? 0 : *cursor + n;
        return 1;
    }
    if (!more) {
        tbs_sid_acl_free(acl);
        return 1;
    }
    uint32_t n = 0, total = 0;
    bool ok = xdr_u_int32_t(x, &n) && xdr_u_int32_t(x, &total) && n <= TBS_SID_ACL_FRAGMENT_MAX &&
              n <= total;
    if (ok && *cursor == 0) {
        // A new list: a new handle, or the caller's emptied.
        if (!*acl) *acl = new_sid_acl(0);
        if (*acl) {
            free_list(&(*acl)->cooked);
            (*acl)->cooked = new_list(n);
        }
        ok = *acl && (*acl)->cooked;
    } else if (ok) {
        ok = *acl && (*acl)->cooked && (*acl)->cooked->count + uint64_t(n) <= total;
    }
    ok = ok && decode_entries(x, (*acl)->cooked, n);
    if (!ok) tbs_sid_acl_free(acl);
    return ok;
}

int xdr_tbs_acl_id_t(ks_xdr_t *x, tbs_acl_id_t *id) {
    if (x->op == XDR_FREE) {
        tbs_acl_free_id(id);
        return 1;
    }
    if (x->op == XDR_DECODE) *id = {};
    return xdr_tbs_acl_id_kind_t(x, &id->kind) && code_strings(x, &id->domain, &id->name);
}

int xdr_tbs_acl_ent_t(ks_xdr_t *x, tbs_acl_ent_t *ent) {
    return code_entry(x, ent, xdr_tbs_acl_id_t, tbs_acl_free_id);
}

int xdr_tbs_acl_t(ks_xdr_t *x, tbs_acl_t *acl) {
    if (x->op == XDR_FREE) {
        code_array(x, &acl->ents, &acl->count, &acl->capacity, xdr_tbs_acl_ent_t, ENT_WIRE);
        free_list(&acl->cooked);
        return 1;
    }
    if (x->op == XDR_DECODE) *acl = {};
    if (!code_plain_entries(x, acl)) return 0;
    // The cache never travels; one that arrives is decoded and dropped.
    int ok = x->op == XDR_ENCODE ? encode_pointer<tbs_acl_cooked_info_t, xdr_tbs_acl_cooked_info_t>(x, nullptr)
                                 : through_temp<tbs_acl_cooked_info_t, xdr_tbs_acl_cooked_info_t>(
                                       x, [](tbs_acl_cooked_info_t *) { return 1; });
    if (!ok && x->op == XDR_DECODE) {
        ks_xdr_t fx = free_stream();
        xdr_tbs_acl_t(&fx, acl);
    }
    return ok;
}

int xdr_tbs_acl_h_t(ks_xdr_t *x, tbs_acl_h_t *acl) {
    switch (x->op) {
    case XDR_FREE: tbs_acl_free(acl); return 1;
    case XDR_ENCODE: return encode_pointer<tbs_acl_t, xdr_tbs_acl_t>(x, *acl);
    default:
        *acl = nullptr;
        return through_temp<tbs_acl_t, xdr_tbs_acl_t>(x, [&](tbs_acl_t *rec) {
            return !rec || tbs_acl_copy(rec, acl) == TBS_ST_OK;
        });
    }
}

int xdr_tbs_acl_generic_map_t(ks_xdr_t *x, tbs_acl_generic_map_t *map) {
    return xdr_tbs_acl_permission_set_t(x, &map->read) && xdr_tbs_acl_permission_set_t(x, &map->change) &&
           xdr_tbs_acl_permission_set_t(x, &map->execute) && xdr_tbs_acl_permission_set_t(x, &map->full);
}

int xdr_tbs_acl_generic_child_t(ks_xdr_t *x, tbs_acl_generic_child_t *c) {
    uint32_t capacity = c->count;
    if (x->op == XDR_FREE) {
        free_str(&c->name);
        code_array(x, &c->names, &c->count, &capacity, code_string, STR_WIRE);
        return 1;
    }
    if (x->op == XDR_DECODE) *c = {};
    if (!code_string(x, &c->name)) return 0;
    if (code_counted(x, &c->names, &c->count, &capacity, code_string, STR_WIRE)) return 1;
    if (x->op == XDR_DECODE) free_str(&c->name);
    return 0;
}

int xdr_tbs_acl_generic_child_map_t(ks_xdr_t *x, tbs_acl_generic_child_map_t *map) {
    tbs_acl_generic_child_t *parts[] = {&map->read, &map->change, &map->execute, &map->full};
    for (size_t i = 0; i < 4; i++) {
        if (xdr_tbs_acl_generic_child_t(x, parts[i])) continue;
        if (x->op == XDR_DECODE) {
            ks_xdr_t fx = free_stream();
            for (size_t k = 0; k < i; k++) xdr_tbs_acl_generic_child_t(&fx, parts[k]);
        }
        return 0;
    }
    return 1;
}

int xdr_tbs_rolemap_acl_role_binding_t(ks_xdr_t *x, tbs_rolemap_acl_role_binding_t *b) {
    if (x->op == XDR_FREE) {
        tbs_rolemap_acl_role_binding_free(b);
        return 1;
    }
    if (x->op == XDR_DECODE) *b = {};
    if (!xdr_tbs_sid_acl_id_t(x, &b->role)) return 0;
    if (code_counted(x, &b->ids, &b->count, &b->capacity, xdr_tbs_sid_acl_id_t, SID_ID_WIRE)) return 1;
    if (x->op == XDR_DECODE) tbs_sid_acl_free_id(&b->role);
    return 0;
}

int xdr_tbs_rolemap_acl_bindings_t(ks_xdr_t *x, tbs_rolemap_acl_bindings_t *rec) {
    if (x->op == XDR_DECODE) *rec = {};
    return code_counted(x, &rec->bindings, &rec->count, &rec->capacity,
                        xdr_tbs_rolemap_acl_role_binding_t, BINDING_WIRE);
}

int xdr_tbs_rolemap_acl_h_t(ks_xdr_t *x, tbs_rolemap_acl_h_t *map) {
    switch (x->op) {
    case XDR_FREE: tbs_rolemap_acl_free(map); return 1;
    case XDR_ENCODE:
        return encode_pointer<tbs_rolemap_acl_bindings_t, xdr_tbs_rolemap_acl_bindings_t>(x, *map);
    default:
        *map = nullptr;
        return through_temp<tbs_rolemap_acl_bindings_t, xdr_tbs_rolemap_acl_bindings_t>(
            x, [&](tbs_rolemap_acl_bindings_t *rec) {
                return !rec || tbs_rolemap_acl_copy(rec, map) == TBS_ST_OK;
            });
    }
}

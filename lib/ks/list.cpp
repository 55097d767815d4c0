#include "lib/ks/list.h"

#include "lib/ks/imsg.h"
#include "lib/ks/pfm.h"

#include <string.h>

namespace {

const char kSource[] = "lib/ks/list";

constexpr imsg_msg_def list_defs[] = {
    /* 0 */ {2, "Storage allocation returned null pointer, file %s, line %d.\n"},
    /* 1 */ {3, "Attempt to store %d attribute bytes in list providing %d bytes.\n"},
    /* 2 */ {4, "Unable to allocate storage\n"},
};
IMSG_DEFINE_TABLE(list_table, "ks_lib", "ks/list", 7, list_defs);
enum { MSG_NULL_STORAGE = 0, MSG_TOO_MANY_ATTRS, MSG_NO_STORAGE };

unsigned char *attrs_of(list_elem_t *elem) { return reinterpret_cast<unsigned char *>(elem + 1); }

list_elem_t *new_elem(list_t *list, stg_area_t *area, int attr_bytes, void *data, int line) {
    auto *elem = static_cast<list_elem_t *>(stg_alloc(area, sizeof(list_elem_t) + attr_bytes));
    if (elem == nullptr) {
        imsg_print(IMSG_TYPE_ERROR, &list_table, MSG_NO_STORAGE);
        pfm_panic(kSource, line);
    }
    (void)list;
    elem->next = nullptr;
    elem->data = data;
    return elem;
}

// Links elem after `after` (at the front for null).
void link_after(list_t *list, list_elem_t *after, list_elem_t *elem) {
    if (after == nullptr) {
        elem->next = list->first;
        list->first = elem;
    } else {
        elem->next = after->next;
        after->next = elem;
    }
    if (elem->next == nullptr) list->last = elem;
}

}  // namespace

list_t *list_create(stg_area_t *area, int attr_bytes) {
    auto *list = static_cast<list_t *>(stg_alloc(area, sizeof(list_t)));
    if (list == nullptr) {
        imsg_print(IMSG_TYPE_ERROR, &list_table, MSG_NO_STORAGE);
        pfm_panic(kSource, 143);
    }
    list->first = list->last = nullptr;
    list->area = area;
    list->attr_bytes = attr_bytes < 0 ? 0 : attr_bytes;
    return list;
}

void list_destroy(list_t *list) {
    if (list == nullptr || list->area != STG_AREA_HEAP) return;
    for (list_elem_t *e = list->first; e;) {
        list_elem_t *next = e->next;
        stg_free(e);
        e = next;
    }
    stg_free(list);
}

int list_is_empty(const list_t *list) { return list == nullptr || list->first == nullptr; }

list_elem_t *list_final(list_t *list, void **data) {
    list_elem_t *last = list ? list->last : nullptr;
    if (data) *data = last ? last->data : nullptr;
    return last;
}

int list_length(const list_t *list) {
    int n = 0;
    if (list)
        for (const list_elem_t *e = list->first; e; e = e->next) n++;
    return n;
}

list_elem_t *list_append(list_t *list, void *data) {
    list_elem_t *elem = new_elem(list, list->area, list->attr_bytes, data, 249);
    pfm_inhibit();
    link_after(list, list->last, elem);
    pfm_enable();
    return elem;
}

list_elem_t *list_insert(list_t *list, list_elem_t *after, void *data) {
    list_elem_t *elem = new_elem(list, list->area, list->attr_bytes, data, 335);
    pfm_inhibit();
    link_after(list, after, elem);
    pfm_enable();
    return elem;
}

list_elem_t *list_next(list_t *list, list_elem_t *elem, void **data) {
    list_elem_t *next = elem == nullptr ? (list ? list->first : nullptr) : elem->next;
    if (data) *data = next ? next->data : nullptr;
    return next;
}

void list_remove(list_t *list, list_elem_t *elem) {
    pfm_inhibit();
    // The list record's first field stands in for the first element's link.
    list_elem_t *pred = nullptr;
    list_elem_t *e = list->first;
    while (e != nullptr && e != elem) {
        pred = e;
        e = e->next;
    }
    if (e != nullptr) {
        if (pred == nullptr)
            list->first = elem->next;
        else
            pred->next = elem->next;
        if (list->last == elem) list->last = pred;
        elem->next = nullptr;
    }
    pfm_enable();
    if (e != nullptr && list->area == STG_AREA_HEAP) stg_free(elem);
}

void list_concat(list_t *dst, list_t *src) {
    if (src == nullptr) return;
    const int copy = dst->attr_bytes < src->attr_bytes ? dst->attr_bytes : src->attr_bytes;
    for (list_elem_t *s = src->first; s; s = s->next) {
        list_elem_t *elem = new_elem(dst, dst->area, dst->attr_bytes, s->data, 466);
        memcpy(attrs_of(elem), attrs_of(s), copy);
        pfm_inhibit();
        link_after(dst, dst->last, elem);
        pfm_enable();
    }
}

void list_set_attrs(list_t *list, list_elem_t *elem, int length, const void *bytes) {
    if (length > list->attr_bytes) {
        imsg_print(IMSG_TYPE_ERROR, &list_table, MSG_TOO_MANY_ATTRS, length, list->attr_bytes);
        pfm_panic(kSource, 511);
    }
    if (length > 0) memcpy(attrs_of(elem), bytes, length);
}

void *list_get_attrs(list_t *list, list_elem_t *elem, int *count) {
    if (count) *count = list->attr_bytes;
    return attrs_of(elem);
}

void list_set_data(list_t *, list_elem_t *elem, void *data) { elem->data = data; }
void *list_get_data(list_t *, list_elem_t *elem) { return elem->data; }

const imsg_msg_table_t *_list_ks_msg_table_adr() { return &list_table; }

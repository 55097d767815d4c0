// Singly linked lists whose elements live in a memory area and carry one
// data word plus a fixed number of attribute bytes.
#pragma once

#include "lib/ks/stg.h"

struct list_elem_t {
    list_elem_t *next;
    void *data;
    // followed by the list's attribute bytes
};

struct list_t {
    list_elem_t *first;
    list_elem_t *last;
    stg_area_t *area;  // STG_AREA_HEAP for a list on the heap
    int attr_bytes;
};

struct imsg_msg_table_t;
const imsg_msg_table_t *_list_ks_msg_table_adr();  // "ks/list", set 7

list_t *list_create(stg_area_t *area, int attr_bytes);
void list_destroy(list_t *list);
int list_is_empty(const list_t *list);
// The last element (null for an empty list); *data gets its data word.
list_elem_t *list_final(list_t *list, void **data);
int list_length(const list_t *list);
list_elem_t *list_append(list_t *list, void *data);
list_elem_t *list_insert(list_t *list, list_elem_t *after, void *data);
// The first element for a null elem, else the one after it; null at the end.
list_elem_t *list_next(list_t *list, list_elem_t *elem, void **data);
void list_remove(list_t *list, list_elem_t *elem);
void list_concat(list_t *dst, list_t *src);
void list_set_attrs(list_t *list, list_elem_t *elem, int length, const void *bytes);
void *list_get_attrs(list_t *list, list_elem_t *elem, int *count);
void list_set_data(list_t *list, list_elem_t *elem, void *data);
void *list_get_data(list_t *list, list_elem_t *elem);

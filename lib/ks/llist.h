// Intrusive doubly linked rings.
//
// The caller embeds an llist_d_elem_t in its own record; a head element of
// the same shape anchors the ring.  A zero-filled head is a valid empty ring
// (the insert calls make it self-linked on first use).  Member elements have
// non-null links while linked and all-null fields after removal.
#pragma once

struct llist_d_elem_t {
    llist_d_elem_t *next;
    llist_d_elem_t *prev;
    void *data;
};

// Order routine: called as order(new data, member data); the new element goes
// before the first member for which it returns 0 or less.
typedef int (*llist_d_order_t)(void *new_data, void *member_data);

// The order value that puts the new element first.
#define LLIST_D_ORDER_FIRST (reinterpret_cast<llist_d_order_t>(1))

// Links elem with data into head's ring: last for a null order, first for
// LLIST_D_ORDER_FIRST, else before the first member the routine accepts.
void llist_d_insert(llist_d_elem_t *head, void *data, llist_d_elem_t *elem,
                    llist_d_order_t order);

// Links elem with data just before the member `before` (head means last).
void llist_d_insert_before(llist_d_elem_t *head, void *data, llist_d_elem_t *elem,
                           llist_d_elem_t *before);

// Unlinks elem, clears its fields and returns its data.
void *llist_d_remove(llist_d_elem_t *elem);

// Unlinks and clears every member; the head ends self-linked.
void llist_d_remove_list(llist_d_elem_t *head);

// Ring walks: first/last member, or null for an empty (or never-used) ring.
inline llist_d_elem_t *llist_d_first(llist_d_elem_t *head) {
    return (head->next == nullptr || head->next == head) ? nullptr : head->next;
}
inline llist_d_elem_t *llist_d_last(llist_d_elem_t *head) {
    return (head->prev == nullptr || head->prev == head) ? nullptr : head->prev;
}
inline llist_d_elem_t *llist_d_next(llist_d_elem_t *head, llist_d_elem_t *elem) {
    return elem->next == head ? nullptr : elem->next;
}

#include "lib/ks/llist.h"

#include "lib/ks/pfm.h"

namespace {

const char kSource[] = "lib/ks/llist";

void make_ring(llist_d_elem_t *head) {
    if (head->next == nullptr || head->prev == nullptr) head->next = head->prev = head;
}

void link_before(llist_d_elem_t *elem, void *data, llist_d_elem_t *at) {
    elem->data = data;
    elem->next = at;
    elem->prev = at->prev;
    at->prev->next = elem;
    at->prev = elem;
}

void unlink(llist_d_elem_t *elem) {
    if (elem->next == nullptr || elem->prev == nullptr)
        pfm_assert_fail("elem->next != NULL && elem->prev != NULL", kSource, 100);
    elem->prev->next = elem->next;
    elem->next->prev = elem->prev;
    elem->next = elem->prev = nullptr;
    elem->data = nullptr;
}

}  // namespace

void llist_d_insert(llist_d_elem_t *head, void *data, llist_d_elem_t *elem,
                    llist_d_order_t order) {
    make_ring(head);
    llist_d_elem_t *at = head;
    if (order == LLIST_D_ORDER_FIRST) {
        at = head->next;
    } else if (order != nullptr) {
        for (llist_d_elem_t *m = head->next; m != head; m = m->next)
            if (order(data, m->data) <= 0) {
                at = m;
                break;
            }
    }
    link_before(elem, data, at);
}

void llist_d_insert_before(llist_d_elem_t *head, void *data, llist_d_elem_t *elem,
                           llist_d_elem_t *before) {
    make_ring(head);
    link_before(elem, data, before);
}

void *llist_d_remove(llist_d_elem_t *elem) {
    void *data = elem->data;
    unlink(elem);
    return data;
}

void llist_d_remove_list(llist_d_elem_t *head) {
    if (head->next == nullptr || head->prev == nullptr)
        pfm_assert_fail("elem->next != NULL && elem->prev != NULL", kSource, 100);
    while (head->next != head) unlink(head->next);
}

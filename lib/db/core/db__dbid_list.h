// Singly linked lists of dbids: a header node (dbid 0) whose next is the
// newest element.  0 is never an element; it ends a walk.
//
// Used to collect dbids while a set is walked; a holder frees the list also
// when the call unwinds.
#pragma once

#include "include/tbs_types.h"

struct dbid_list_node {
    tbs_dbid_t dbid;
    dbid_list_node *next;
};
using db__dbid_list_t = dbid_list_node;

// A new empty list; never null (exhausted memory ends the process).
db__dbid_list_t *db__dbid_list_create_list();
// Puts dbid at the front.
void db__dbid_list_add_dbid(db__dbid_list_t *list, tbs_dbid_t dbid);
// With a null *pos the first element, else the one after *pos; *pos becomes
// the returned element's node.  At the end 0 with *pos null.
tbs_dbid_t db__dbid_list_next_dbid(db__dbid_list_t *list, db__dbid_list_t **pos);
// Frees every element, keeping the header.
void db__dbid_list_clear(db__dbid_list_t *list);
// Frees the header and every element and sets *list to null.
void db__dbid_list_free_list(db__dbid_list_t **list);

// A list that lives as long as its holder (freed also when a call unwinds).
struct db__dbid_list_holder {
    db__dbid_list_t *list = db__dbid_list_create_list();
    db__dbid_list_holder() = default;
    db__dbid_list_holder(const db__dbid_list_holder &) = delete;
    db__dbid_list_holder &operator=(const db__dbid_list_holder &) = delete;
    ~db__dbid_list_holder() { db__dbid_list_free_list(&list); }
};

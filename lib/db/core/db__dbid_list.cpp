/*
 * Keeps dbids in a chain of stg_malloc'd nodes behind a header node, so adding and clearing never
 * change the caller's list pointer.
 */
#include "lib/db/core/db__dbid_list.h"

#include "lib/db/core/db__err.h"
#include "lib/db/core/db__src.h"
#include "lib/ks/stg.h"

namespace {

db__dbid_list_t *new_node(tbs_dbid_t dbid, db__dbid_list_t *next) {
    auto *n = static_cast<db__dbid_list_t *>(stg_malloc(sizeof(db__dbid_list_t)));
    if (!n) db__err_fatal(DB__SRC_DBID_LIST, __LINE__);
    n->dbid = dbid;
    n->next = next;
    return n;
}

}  // namespace

db__dbid_list_t *db__dbid_list_create_list() { return new_node(0, nullptr); }

void db__dbid_list_add_dbid(db__dbid_list_t *list, tbs_dbid_t dbid) {
    // Adding 5 and then 7 makes a walk return 7, 5, 0.
    list->next = new_node(dbid, list->next);
}

tbs_dbid_t db__dbid_list_next_dbid(db__dbid_list_t *list, db__dbid_list_t **pos) {
    // A null *pos means the start, so a call made after the closing 0 begins the walk again.
    db__dbid_list_t *n = *pos ? (*pos)->next : (list ? list->next : nullptr);
    *pos = n;
    return n ? n->dbid : 0;
}

void db__dbid_list_clear(db__dbid_list_t *list) {
    db__err_inhibit();
    for (db__dbid_list_t *n = list->next; n;) {
        // The link is read before its node is freed.
        db__dbid_list_t *next = n->next;
        stg_free(n);
        n = next;
    }
    list->next = nullptr;
    db__err_enable();
}

void db__dbid_list_free_list(db__dbid_list_t **list) {
    if (!*list) return;
    db__err_inhibit();
    db__dbid_list_clear(*list);
    stg_free(*list);
    *list = nullptr;
    db__err_enable();
}

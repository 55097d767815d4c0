// Procedure 321: the rule search with the item selectors of the wire.  A
// selector carries an item kind and either an object kind (flag set) or a
// number; the database matches items by kind, object kind and name, so a
// selector becomes an item of its kind and object kind (0 for a number)
// without a name.
#include "lib/recordd/dbrpc_hooks.h"

db_status_t dbrpc_hook_find_app_rules(dbrpc_process_find_app_rules_req_t *req,
                                      dbrpc_process_find_app_rules_reply_t *rep, ks_xprt_t *) {
    db_process_item_t *items = dbrpc_alloc<db_process_item_t>(req->n_items);
    if (!items) return 1;
    for (uint32_t i = 0; i < req->n_items; ++i) {
        const vob_procdef_item_sel_t &sel = req->items[i];
        items[i].kind = sel.kind;
        items[i].mtype = sel.flag ? sel.u.mtype : 0;
        items[i].name = nullptr;
    }
    return db_process_find_app_rules(req->handle, req->n, req->activities, req->flags, req->op, req->kind,
                                     req->mclass, req->n_items, items, req->object, req->flag,
                                     dbrpc_cell(rep->count), dbrpc_cell2(rep->rules));
}

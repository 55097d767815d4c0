// Procedure 321: the rule search with the item selectors of the wire,
// which the database call takes as they are.
#include "lib/recordd/dbrpc_hooks.h"

db_status_t dbrpc_hook_find_app_rules(dbrpc_process_find_app_rules_req_t *req,
                                      dbrpc_process_find_app_rules_reply_t *rep, ks_xprt_t *) {
    return db_process_find_app_rules(req->handle, req->n, req->activities, req->flags, req->op, req->kind,
                                     req->mclass, req->n_items, req->items, req->object, req->flag,
                                     dbrpc_cell(rep->count), dbrpc_cell2(rep->rules));
}

// The procedures that do more than forward one database call.
#include "lib/recordd/dbrpc_hooks.h"

#include <cstdlib>
#include <cstring>

#include "lib/db/db5_info.h"
#include "lib/ks/stg.h"

int32_t dbrpc_client_version = 0;
char *dbrpc_client_name = nullptr;

db_status_t recordd_contact_call(uint32_t version, uint32_t *accepted) {
    dbrpc_client_version = static_cast<int32_t>(version);
    if (version >= 9 && version <= 11) {
        *accepted = version;
        return 0;
    }
    *accepted = 11;
    return 12;
}

db_status_t db_max_open_dbs(int32_t *max) {
    *max = 4;
    return 0;
}

db_status_t dbrpc_hook_gate_create(dbrpc_create_db_req_t *, dbrpc_create_db_reply_t *, ks_xprt_t *) {
    return dbrpc_client_version >= 9 && dbrpc_client_version <= 11 ? 0 : 12;
}

db_status_t dbrpc_hook_gate_create_schema(dbrpc_create_db_schema_req_t *,
                                          dbrpc_create_db_schema_reply_t *, ks_xprt_t *) {
    return dbrpc_client_version >= 10 && dbrpc_client_version <= 11 ? 0 : 12;
}

int32_t dbrpc_max_open_handles() {
    const char *v = std::getenv("RECORDD_MAX_OPEN_DBS");
    long n = v && *v ? std::strtol(v, nullptr, 10) : 64;
    return n > 0 && n < 1 << 20 ? static_cast<int32_t>(n) : 64;
}

db_status_t dbrpc_hook_open_cap(dbrpc_open_db_req_t *, dbrpc_open_db_reply_t *rep, ks_xprt_t *) {
    int32_t open = 0;
    for (int32_t i = 0; i < db_num_known_dbs; ++i) open += db_known_dbs[i] != nullptr;
    if (open < dbrpc_max_open_handles()) return 0;
    *rep->handle = dbrpc_handle_index(nullptr);
    return 15;
}

db_status_t dbrpc_hook_open(dbrpc_open_db_req_t *req, dbrpc_open_db_reply_t *rep, ks_xprt_t *) {
    db_handle_t *h = nullptr;
    db_status_t st = db_open_db(req->client, req->dir, req->intent, req->fl, &h);
    if (st == 0 && h) db_client_version(h, dbrpc_client_version);
    *rep->handle = dbrpc_handle_index(h);
    return st;
}

void dbrpc_hook_open_hook(dbrpc_open_db_req_t *req, dbrpc_open_db_reply_t *, ks_xprt_t *) {
    if (!req->client) return;
    stg_free(dbrpc_client_name);
    dbrpc_client_name = stg_strdup(req->client);
}

db_status_t dbrpc_hook_detach(dbrpc_detach_from_vob_req_t *req, dbrpc_detach_from_vob_reply_t *,
                              ks_xprt_t *) {
    return db_detach_from_replica(req->client, req->replica);
}

db_status_t dbrpc_hook_start_trans_get_info(dbrpc_start_trans_get_info_req_t *req,
                                            dbrpc_start_trans_get_info_reply_t *rep, ks_xprt_t *) {
    // Kind 1 hands the caller's text to the database library.
    db_debug_info_t text{DB_DEBUG_INFO_TEXT, nullptr};
    const db_debug_info_t *debug = nullptr;
    if (req->debug && req->debug->kind == 1 && req->debug->value) {
        text.text = req->debug->value;
        debug = &text;
    }
    return db_start_trans_get_info(req->handle, req->kind, req->area, debug, rep->vob, rep->flags,
                                   rep->oid, rep->mtype, rep->type, rep->fl);
}

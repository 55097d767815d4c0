// The procedures that do more than forward one database call.
#include "lib/recordd/dbrpc_hooks.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/db/api/db5_info.h"
#include "lib/ks/ks_env.h"
#include "lib/ks/stg.h"
#include "lib/recordd/dbrpc_file_rule.h"
#include "lib/recordd/dbrpc_peer.h"

// Holds the gates and handlers that decide whether a caller may open, create, delete or change a
// database. The contact call stores the client's version, which the create gates test and an open
// passes on to its handle. An open is judged by the directory it really reaches and by the
// caller's ids, and the right to update is kept per handle slot for the later intent gate.
int32_t dbrpc_client_version = 0;
char *dbrpc_client_name = nullptr;

db_status_t recordd_contact_call(uint32_t version, uint32_t *accepted) {
    // Stored even when it is refused: a client offering 12 is told 11 and gets status 12, and the
    // create gates go on refusing it until it makes contact with an accepted version.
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

namespace {

constexpr db_status_t kNoPermission = 17;

// The directory rule for the call being served.
bool peer_may(const char *dir, bool write) {
    // Depends on dbrpc_current_call, so it can be used only while a handler runs.
    return dbrpc_ids_may_open(dbrpc_peer_ids(dbrpc_current_call), dir, write);
}

// Creating or deleting a database: the directory rule for writing, and a
// privileged peer.
db_status_t may_change_db(const char *dir, ks_xprt_t *xprt) {
    return peer_may(dir, true) && dbrpc_peer_privileged(xprt) ? 0 : kNoPermission;
}

// Whether the opener of each handle slot may update its database.
std::vector<bool> g_may_update;

// The directory an open of path reaches: the registry's local path of
// the storage directory's replica with the last component, else path.
std::string opened_dir(const char *path) {
    std::string p = path, storage, last;
    // For "/vobs/a/db" the storage directory is "/vobs/a" and the last part "db"; if the registry
    // gives "/local/a", the result is "/local/a/db". For "/db" the storage directory is "/".
    const size_t slash = p.find_last_of('/');
    storage = slash == 0 ? "/" : p.substr(0, slash);
    last = p.substr(slash + 1);
    char host[64] = "", local[1024] = "";
    if (storage.size() < sizeof local && db_lookup_replica(host, local, storage.c_str()) == 0)
        return std::string(local) + "/" + last;
    return p;
}

}  // namespace

db_status_t dbrpc_hook_gate_create(dbrpc_create_db_req_t *req, dbrpc_create_db_reply_t *,
                                   ks_xprt_t *xprt) {
    if (!(dbrpc_client_version >= 9 && dbrpc_client_version <= 11)) return 12;
    return may_change_db(req->dir, xprt);
}

db_status_t dbrpc_hook_gate_create_schema(dbrpc_create_db_schema_req_t *req,
                                          dbrpc_create_db_schema_reply_t *, ks_xprt_t *xprt) {
    // Needs version 10 at least, one more than the plain create.
    if (!(dbrpc_client_version >= 10 && dbrpc_client_version <= 11)) return 12;
    return may_change_db(req->dir, xprt);
}

db_status_t dbrpc_hook_gate_delete(dbrpc_delete_db_req_t *req, dbrpc_delete_db_reply_t *,
                                   ks_xprt_t *xprt) {
    return may_change_db(req->dir, xprt);
}

db_status_t dbrpc_hook_gate_delete_log(dbrpc_delete_db_log_req_t *req,
                                       dbrpc_delete_db_log_reply_t *, ks_xprt_t *xprt) {
    return may_change_db(req->dir, xprt);
}

db_status_t dbrpc_hook_gate_intent(dbrpc_set_intent_req_t *req, dbrpc_set_intent_reply_t *,
                                   ks_xprt_t *) {
    // Only intent 2, the update, needs a right; other values pass without a look at the handle.
    if (req->intent != 2) return 0;
    const int32_t i = dbrpc_handle_index(req->handle);
    // The null test matters because a null handle would match an empty slot and could pick up the
    // right left there by an earlier open.
    return req->handle && i >= 0 && size_t(i) < g_may_update.size() && g_may_update[size_t(i)]
               ? 0
               : kNoPermission;
}

int32_t dbrpc_max_open_handles() {
    std::string v;
    const bool set = ks_getenv_string("RECORDD_MAX_OPEN_DBS", &v) && !v.empty();
    long n = set ? std::strtol(v.c_str(), nullptr, 10) : 64;
    // Zero, a negative number, text without digits and anything from 1048576 up fall back to 64;
    // "12x" gives 12, as strtol stops at the first non-digit.
    return n > 0 && n < 1 << 20 ? static_cast<int32_t>(n) : 64;
}

// Tests the directory rule first, then the number of open handles: with a cap of 64, the 64th open
// passes and the next gets 15.
db_status_t dbrpc_hook_open_cap(dbrpc_open_db_req_t *req, dbrpc_open_db_reply_t *rep, ks_xprt_t *) {
    if (!peer_may(opened_dir(req->dir).c_str(), req->intent == 2)) {
        *rep->handle = dbrpc_handle_index(nullptr);
        return kNoPermission;
    }
    int32_t open = 0;
    for (int32_t i = 0; i < db_num_known_dbs; ++i) open += db_known_dbs[i] != nullptr;
    if (open < dbrpc_max_open_handles()) return 0;
    *rep->handle = dbrpc_handle_index(nullptr);
    return 15;
}

db_status_t dbrpc_hook_open(dbrpc_open_db_req_t *req, dbrpc_open_db_reply_t *rep, ks_xprt_t *) {
    db_handle_t *h = nullptr;
    const std::string judged = opened_dir(req->dir);
    // Every file the handle reads is judged for the caller (root: none).
    const dbrpc_peer_ids_t ids = dbrpc_peer_ids(dbrpc_current_call);
    db_file_judge_t judge;
    // For root the judge stays empty. The ids are captured by value, so the judge does not depend
    // on this function's locals.
    if (ids.uid != 0)
        judge = [ids](int fd, bool update) { return dbrpc_ids_may_use_fd(ids, fd, update); };
    db_status_t st = db_open_db_judged(req->client, req->dir, req->intent, req->fl, 1, judge, &h);
    // The registry may have changed between the rule and the open: a
    // handle on another directory than the one judged is closed again.
    if (st == 0 && h && judged != h->directory) {
        db_close_db(h);
        *rep->handle = dbrpc_handle_index(nullptr);
        return kNoPermission;
    }
    if (st == 0 && h) db_client_version(h, dbrpc_client_version);
    *rep->handle = dbrpc_handle_index(h);
    if (st == 0 && *rep->handle >= 0) {
        const size_t i = size_t(*rep->handle);
        // Slots added by the resize start as false, and a reused slot is overwritten below, so the
        // new opener does not inherit a right.
        if (g_may_update.size() <= i) g_may_update.resize(i + 1);
        // Judged for writing even when the open was for reading, since the client may ask for
        // intent 2 later.
        g_may_update[i] = peer_may(judged.c_str(), true);
    }
    return st;
}

void dbrpc_hook_open_hook(dbrpc_open_db_req_t *req, dbrpc_open_db_reply_t *, ks_xprt_t *) {
    // An open without a client name keeps the name already stored. Otherwise the text is copied,
    // because the request's memory is released after the call.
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
    // Any other kind, or a missing text, leaves debug null. The text is borrowed from the request,
    // not copied.
    if (req->debug && req->debug->kind == 1 && req->debug->value) {
        text.text = req->debug->value;
        debug = &text;
    }
    return db_start_trans_get_info(req->handle, req->kind, req->area, debug, rep->vob, rep->flags,
                                   rep->oid, rep->mtype, rep->type, rep->fl);
}

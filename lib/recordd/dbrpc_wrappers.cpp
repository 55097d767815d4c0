// The procedures whose handlers do more than one plain call (see
// dbrpc_wrappers.h).
#include "lib/recordd/dbrpc_wrappers.h"

#include <cstddef>
#include <cstdlib>
#include <map>
#include <set>

#include "lib/db/core/db__attr.h"
#include "lib/ks/ks_env.h"

// The value record travels as the database library keeps it.
static_assert(sizeof(dbrpc_attr_value_t) == sizeof(db_attr_value_t));
// Equal sizes would not reveal members that had swapped places, so the offsets are pinned as well;
// a layout change then stops the build instead of corrupting values at run time.
static_assert(offsetof(dbrpc_attr_value_t, integer) == offsetof(db_attr_value_t, integer));
static_assert(offsetof(dbrpc_attr_value_t, real) == offsetof(db_attr_value_t, real));
static_assert(offsetof(dbrpc_attr_value_t, time) == offsetof(db_attr_value_t, time));
static_assert(offsetof(dbrpc_attr_value_t, bytes) == offsetof(db_attr_value_t, holder));
static_assert(sizeof(dbrpc_inherited_hlink_t) == sizeof(db_inherited_hlink_entry_t));
static_assert(offsetof(dbrpc_inherited_hlink_t, oid) == offsetof(db_inherited_hlink_entry_t, hlink_oid));
static_assert(offsetof(dbrpc_inherited_hlink_t, from) == offsetof(db_inherited_hlink_entry_t, depth));

namespace {

// Any nonzero flag counts as set. The reply keeps its cell either way; only the pointer handed to
// the database call becomes null.
template <class T>
T *want(int32_t flag, T *cell) {
    return flag ? cell : nullptr;
}

// The ids of the holders procedure 117 made, per database handle.
std::map<const db_handle_t *, std::set<int32_t>> g_holders;

// Forgets the ids that name no live holder of h any more (freed through
// another path, or the handle closed and its holders with it).
std::set<int32_t> &live_holders(const db_handle_t *h) {
    std::set<int32_t> &ids = g_holders[h];
    std::set<int32_t> live;
    bool known = false;
    // h is only compared as a pointer here. It may name a closed handle, so its holder list is
    // walked only after it is found among the known ones; otherwise live stays empty and every
    // recorded id is dropped.
    for (int32_t i = 0; i < db_num_known_dbs; ++i) known |= db_known_dbs[i] == h;
    if (known)
        for (const db__attr_holder_node_t *n = h->bytes_values; n; n = n->next)
            if (ids.count(n->id)) live.insert(n->id);
    // With ids {3, 5} and a list holding 5 and 7, {5} remains: 3 is gone, and 7 was never recorded
    // here.
    ids.swap(live);
    return ids;
}

}  // namespace

db_status_t dbrpc_do_get_info(dbrpc_do_get_info_req_t *req, dbrpc_do_get_info_reply_t *rep) {
    *rep->dbids = nullptr;
    *rep->names = nullptr;
    *rep->count = 0;
    int32_t lists = req->want_lists;
    return db_do_get_info(req->handle, req->dobj, want(lists, rep->dbids), want(lists, rep->names),
                          want(lists, rep->count), want(req->want_in_container, rep->in_container),
                          want(req->want_storage, rep->storage), want(req->want_second, rep->second),
                          want(req->want_cr, rep->cr));
}

db_status_t dbrpc_cr_get(dbrpc_cr_get_req_t *req, dbrpc_cr_get_reply_t *rep) {
    *rep->data = nullptr;
    *rep->oids = nullptr;
    *rep->dbids = nullptr;
    *rep->hashes = nullptr;
    *rep->n_oids = *rep->n_dbids = *rep->n_hashes = 0;
    // Each list shares one flag with its count, so the call gets both pointers or neither.
    return db_cr_get(req->handle, req->cr, want(req->want_view, rep->view), want(req->want_data, rep->data),
                     want(req->want_oids, rep->oids), want(req->want_oids, rep->n_oids),
                     want(req->want_dbids, rep->dbids), want(req->want_dbids, rep->n_dbids),
                     reinterpret_cast<int32_t *>(want(req->want_word1, rep->word1)),
                     reinterpret_cast<int32_t *>(want(req->want_word2, rep->word2)),
                     want(req->want_hashes, rep->hashes), want(req->want_hashes, rep->n_hashes));
}

db_status_t dbrpc_hook_do_get_info(dbrpc_do_get_info_req_t *req, dbrpc_do_get_info_reply_t *rep, ks_xprt_t *) {
    return dbrpc_do_get_info(req, rep);
}

db_status_t dbrpc_hook_cr_get(dbrpc_cr_get_req_t *req, dbrpc_cr_get_reply_t *rep, ks_xprt_t *) {
    return dbrpc_cr_get(req, rep);
}

db_status_t dbrpc_hook_do_containers(dbrpc_do_containers_req_t *req, dbrpc_do_containers_reply_t *rep,
                                     ks_xprt_t *) {
    // The buffer holds exactly size bytes (at most 1 MiB after the clamp).
    int32_t used = 0, done = 0;
    // The status is held back so that both reply cells are filled even on failure. A negative used
    // is stored as 0, because -1 converted to size_t would be a huge length.
    db_status_t st = db_do_containers(req->handle, req->oids, req->n, rep->infos,
                                      static_cast<int32_t>(req->size), rep->text, &used, &done);
    *rep->used = used > 0 ? static_cast<size_t>(used) : 0;
    *rep->count = done;
    return st;
}

int32_t dbrpc_max_bytes_values() {
    std::string v;
    const bool set = ks_getenv_string("RECORDD_MAX_BYTES_VALUES", &v) && !v.empty();
    long n = set ? std::strtol(v.c_str(), nullptr, 10) : 1024;
    // Accepts 1 to 16777215; anything else gives 1024 rather than the nearest bound. Text without
    // leading digits parses as 0 and so gives 1024 too, while "12abc" gives 12.
    return n > 0 && n < 1 << 24 ? static_cast<int32_t>(n) : 1024;
}

// Counting prunes first, so holders freed by another path make room again. A null handle counts as
// 0 and therefore passes the cap.
int32_t dbrpc_bytes_values_of(const db_handle_t *h) {
    return h ? static_cast<int32_t>(live_holders(h).size()) : 0;
}

db_status_t dbrpc_hook_holder_cap(dbrpc_attr_create_value_req_t *req, dbrpc_attr_create_value_reply_t *,
                                  ks_xprt_t *) {
    // With a cap of 1024, a create at 1023 live holders passes and one at 1024 is refused.
    return dbrpc_bytes_values_of(req->handle) < dbrpc_max_bytes_values() ? 0 : 15;
}

void dbrpc_hook_holder_made(dbrpc_attr_create_value_req_t *req, dbrpc_attr_create_value_reply_t *rep,
                            ks_xprt_t *) {
    // Generated handlers run a post hook even when the pre hook refused the call, so the status
    // must be checked before an id is recorded.
    if (rep->status == 0 && req->handle && *rep->value_handle)
        g_holders[req->handle].insert(static_cast<int32_t>(*rep->value_handle));
}

void dbrpc_hook_holder_freed(dbrpc_attr_free_value_req_t *req, dbrpc_attr_free_value_reply_t *rep,
                             ks_xprt_t *) {
    if (rep->status != 0 || !req->handle) return;
    // Uses find, not [], so that a free on a handle without recorded holders adds no empty entry.
    // Erasing an id that was never recorded does nothing.
    auto it = g_holders.find(req->handle);
    if (it != g_holders.end()) it->second.erase(static_cast<int32_t>(req->value_handle));
}

/*
 * Keeps the process's table of open handles, an array of pointers preceded in memory by a header
 * that holds its capacity. A handle takes the first empty slot or a new one at the end, and
 * removal empties the slot without moving others, so an index stays valid. Lookups compare
 * addresses and do not read the handle.
 */
#include "lib/db/api/db_handle.h"

#include <cstring>
#include <new>

#include "lib/db/core/db__err.h"
#include "lib/db/core/db__src.h"
#include "lib/ks/fileutl.h"
#include "lib/ks/stg.h"

db_handle_t **db_known_dbs = nullptr;
int32_t db_num_known_dbs = 0;

namespace {

constexpr uint32_t kFirstCapacity = 5;

fileutl_vec_head_t *head() {
    return db_known_dbs ? reinterpret_cast<fileutl_vec_head_t *>(db_known_dbs) - 1 : nullptr;
}

// A table of cap slots holding the old slots, the rest empty.
void grow(uint32_t cap) {
    size_t bytes = sizeof(fileutl_vec_head_t) + size_t(cap) * sizeof(db_handle_t *);
    auto *nh = static_cast<fileutl_vec_head_t *>(stg_malloc(bytes));
    if (!nh) db__err_fatal(DB__SRC_HANDLE, __LINE__);
    std::memset(nh, 0, bytes);
    *nh = {cap, uint32_t(sizeof(db_handle_t *)), STG_AREA_HEAP, nullptr};
    auto **slots = reinterpret_cast<db_handle_t **>(nh + 1);
    // Done before db_known_dbs changes, since head() works from that pointer.
    if (fileutl_vec_head_t *old = head()) {
        std::memcpy(slots, db_known_dbs, size_t(old->capacity) * sizeof(db_handle_t *));
        if (old->area == STG_AREA_HEAP) stg_free(old);
    }
    db_known_dbs = slots;
}

}  // namespace

db_handle_t *db__handle_alloc() {
    auto *h = new (std::nothrow) db_handle_t{};
    if (!h) db__err_fatal(DB__SRC_HANDLE, __LINE__);
    return h;
}

void db__handle_free(db_handle_t *h) {
    if (!h) return;
    stg_free(h->client);
    stg_free(h->directory);
    stg_free(h->log_path);
    delete h;
}

int32_t db__known_dbs_enter(db_handle_t *h) {
    for (int32_t i = 0; i < db_num_known_dbs; ++i)
        if (!db_known_dbs[i]) {
            db_known_dbs[i] = h;
            return i;
        }
    uint32_t cap = db__known_dbs_capacity();
    uint32_t n = uint32_t(db_num_known_dbs);
    // Full with cap = 5 and n = 5, the table grows to 10; n + 1 is taken only when doubling would
    // not exceed it.
    if (cap == 0) grow(kFirstCapacity);
    else if (n >= cap) grow(2 * cap > n + 1 ? 2 * cap : n + 1);
    db_known_dbs[n] = h;
    return db_num_known_dbs++;
}

int32_t db__known_dbs_find(const db_handle_t *h) {
    // Null would match an emptied slot, so it is turned away first.
    if (!h) return -1;
    for (int32_t i = 0; i < db_num_known_dbs; ++i)
        if (db_known_dbs[i] == h) return i;
    return -1;
}

void db__known_dbs_remove(const db_handle_t *h) {
    // Only the first match is emptied, and db_num_known_dbs keeps counting the slot so that
    // handles behind it are still found.
    int32_t i = db__known_dbs_find(h);
    if (i >= 0) db_known_dbs[i] = nullptr;
}

uint32_t db__known_dbs_capacity() {
    fileutl_vec_head_t *hd = head();
    return hd ? hd->capacity : 0;
}

void db__known_dbs_reset_for_tests() {
    if (fileutl_vec_head_t *hd = head()) stg_free(hd);
    db_known_dbs = nullptr;
    db_num_known_dbs = 0;
}

// Per-thread block of the basic-types library.
#include "lib/tbs/tbs_tls.h"

#include <atomic>

#include "lib/ks/kvthread.h"
#include "lib/ks/pfm.h"

namespace {

kvthread_once_t key_once = KVTHREAD_ONCE_INIT;
kvthread_key_t key;
std::atomic<bool> block_made{false};

// Per-thread clean-up functions run on the block before its area goes.
using cleanup_fn = void (*)(tbs_tls_block_t *);
constexpr cleanup_fn cleanups[] = {nullptr};

void destroy_block(void *p) {
    auto *blk = static_cast<tbs_tls_block_t *>(p);
    for (cleanup_fn f : cleanups)
        if (f) f(blk);
    kvthread_free_tls(blk);  // the area, and the block and buffers in it
}

void make_key() {
    if (kvthread_key_create(&key, destroy_block) != 0) pfm_panic(__FILE__, __LINE__);
}

}  // namespace

tbs_tls_block_t *tbs_tls_get_block() {
    kvthread_once(&key_once, make_key);
    if (auto *blk = static_cast<tbs_tls_block_t *>(kvthread_get_tls(key))) return blk;
    auto *blk = static_cast<tbs_tls_block_t *>(kvthread_alloc_tls(sizeof(tbs_tls_block_t)));
    if (!blk) pfm_panic(__FILE__, __LINE__);
    if (kvthread_set_tls(key, blk) != 0) pfm_panic(__FILE__, __LINE__);
    block_made.store(true, std::memory_order_release);
    return blk;
}

bool tbs_tls_block_exists() { return block_made.load(std::memory_order_acquire); }

void *tbs_tls_alloc(tbs_tls_block_t *blk, size_t size) {
    void *p = stg_alloc(blk->area, size ? size : 1);
    if (!p) pfm_panic(__FILE__, __LINE__);
    return p;
}

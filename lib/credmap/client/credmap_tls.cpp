// Per-thread block of the credential-mapping client.
#include "lib/credmap/client/credmap_tls.h"

#include "lib/ks/kvthread.h"
#include "lib/ks/pfm.h"

#include <atomic>

namespace {

kvthread_once_t g_once = KVTHREAD_ONCE_INIT;
kvthread_key_t g_key;
std::atomic<bool> g_made{false};

// The thread's area holds the block and goes with it; the client keeps no
// other per-thread state to clean up.
void end_of_thread(void *block) { kvthread_free_tls(block); }

void create_key() {
    if (kvthread_key_create(&g_key, end_of_thread) != 0) pfm_panic(__FILE__, __LINE__);
}

}  // namespace

credmap_tls_block_t *credmap_tls_get_block() {
    kvthread_once(&g_once, create_key);
    auto *block = static_cast<credmap_tls_block_t *>(kvthread_get_tls(g_key));
    if (block) return block;
    block = static_cast<credmap_tls_block_t *>(kvthread_alloc_tls(sizeof(credmap_tls_block_t)));
    if (!block || kvthread_set_tls(g_key, block) != 0) pfm_panic(__FILE__, __LINE__);
    g_made.store(true, std::memory_order_release);
    return block;
}

bool credmap_tls_block_exists() { return g_made.load(std::memory_order_acquire); }

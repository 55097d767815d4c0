// The per-thread runtime block: made on first use in a memory area of its
// own, freed at thread exit.
#include "include/tls_impl.h"

#include "lib/ks/kvthread.h"
#include "lib/ks/pfm.h"

#include <cstdlib>

namespace {

kvthread_key_t g_key;
kvthread_once_t g_once = KVTHREAD_ONCE_INIT;
bool g_key_ok = false;
bool g_any_block = false;

void block_cleanup(void *p) {
    auto *b = static_cast<tls_impl_block_t *>(p);
    free(b->imsg_cat_text);
    free(b->imsg_app_name);
    free(b->imsg_type_scratch);
    kvthread_free_tls(b);
}

void make_key() { g_key_ok = kvthread_key_create(&g_key, block_cleanup) == 0; }

}  // namespace

tls_impl_block_t *tls_impl_get_block() {
    kvthread_once(&g_once, make_key);
    if (!g_key_ok) pfm_panic("include/tls_impl", 140);
    if (void *v = kvthread_get_tls(g_key)) return static_cast<tls_impl_block_t *>(v);
    auto *b = static_cast<tls_impl_block_t *>(kvthread_alloc_tls(sizeof(tls_impl_block_t)));
    if (!b || kvthread_set_tls(g_key, b) != 0) pfm_panic("include/tls_impl", 140);
    g_any_block = true;
    return b;
}

// The per-thread runtime block: made on first use, freed at thread exit.
#include "include/tls_impl.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>

namespace {

pthread_key_t g_key;
pthread_once_t g_once = PTHREAD_ONCE_INIT;
bool g_key_ok = false;
bool g_any_block = false;

void block_cleanup(void *p) {
    auto *b = static_cast<tls_impl_block_t *>(p);
    free(b->imsg_cat_text);
    free(b->imsg_app_name);
    free(b->imsg_type_scratch);
    free(b);
}

void make_key() { g_key_ok = pthread_key_create(&g_key, block_cleanup) == 0; }

[[noreturn]] void block_panic() {
    fprintf(stderr, "PANIC: include/tls_impl, line 140: cannot make the thread's runtime block\n");
    abort();
}

}  // namespace

tls_impl_block_t *tls_impl_get_block() {
    pthread_once(&g_once, make_key);
    if (!g_key_ok) block_panic();
    if (void *v = pthread_getspecific(g_key)) return static_cast<tls_impl_block_t *>(v);
    auto *b = static_cast<tls_impl_block_t *>(calloc(1, sizeof(tls_impl_block_t)));
    if (!b || pthread_setspecific(g_key, b) != 0) block_panic();
    g_any_block = true;
    return b;
}

// Per-thread block of the basic-types library.
#include "lib/tbs/tbs_tls.h"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <vector>

// The thread's memory area: every block handed out is freed with it.
struct tbs_tls_area_t {
    std::vector<void *> blocks;
};

namespace {

pthread_once_t key_once = PTHREAD_ONCE_INIT;
pthread_key_t key;
std::atomic<bool> block_made{false};

[[noreturn]] void panic(const char *what, int line) {
    std::fprintf(stderr, "PANIC: %s failed (%s line %d)\n", what, __FILE__, line);
    std::abort();
}

// Per-thread clean-up functions run on the block before its area goes.
using cleanup_fn = void (*)(tbs_tls_block_t *);
constexpr cleanup_fn cleanups[] = {nullptr};

void destroy_block(void *p) {
    auto *blk = static_cast<tbs_tls_block_t *>(p);
    for (cleanup_fn f : cleanups)
        if (f) f(blk);
    tbs_tls_area_t *area = blk->area;
    for (void *b : area->blocks) std::free(b);
    delete area;
    std::free(blk);
}

void make_key() {
    if (pthread_key_create(&key, destroy_block) != 0) panic("pthread_key_create", __LINE__);
}

}  // namespace

tbs_tls_block_t *tbs_tls_get_block() {
    pthread_once(&key_once, make_key);
    if (auto *blk = static_cast<tbs_tls_block_t *>(pthread_getspecific(key))) return blk;
    auto *blk = static_cast<tbs_tls_block_t *>(std::calloc(1, sizeof(tbs_tls_block_t)));
    if (!blk) panic("tbs_tls_get_block allocation", __LINE__);
    blk->area = new tbs_tls_area_t;
    if (pthread_setspecific(key, blk) != 0) panic("pthread_setspecific", __LINE__);
    block_made.store(true, std::memory_order_release);
    return blk;
}

bool tbs_tls_block_exists() { return block_made.load(std::memory_order_acquire); }

void *tbs_tls_alloc(tbs_tls_block_t *blk, size_t size) {
    void *p = std::calloc(1, size ? size : 1);
    if (!p) panic("tbs_tls_alloc", __LINE__);
    blk->area->blocks.push_back(p);
    return p;
}

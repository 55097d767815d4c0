#include "lib/ks/stg.h"

#include "lib/ks/imsg.h"
#include "lib/ks/pfm.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <vector>

namespace {

constexpr imsg_msg_def stg_defs[] = {
    /*  0 */ {2, "Storage area 0x%08lX: corrupted at 0x%08lX.\n"},
    /*  1 */ {3, "No more memory available.\n"},
    /*  2 */ {4, "Heap block 0x%08lX: end overwritten at 0x%08lX.\n"},
    /*  3 */ {5, "(stg) Heap block 0x%08lX: allocated (size %u).\n"},
    /*  4 */ {6, "(stg) Heap block 0x%08lX: freeing block.\n"},
    /*  5 */ {7, "(stg) Area 0x%08lX: allocated 0x%08lX (size %u).\n"},
    /*  6 */ {8, "(stg) Area 0x%08lX: created chunk 0x%08lX (size %u).\n"},
    /*  7 */ {9, "(stg) Area 0x%08lX: freeing chunk 0x%08lX.\n"},
    /*  8 */ {10, "(stg) Area 0x%08lX: clearing area.\n"},
    /*  9 */ {11, "(stg) Area 0x%08lX: created area.\n"},
    /* 10 */ {12, "(stg) Area 0x%08lX: deleting area.\n"},
    /* 11 */ {13, "(stg) area 0x%08lX: allocd=%lu used=%lu #chks=%d 1st=%lu base=%lu des=%lu gf=%.2f\n"},
    /* 12 */ {14, "(stg)   chunk 0x%08lX: size=%lu avail=%lu data=0x%08lX prev=0x%08lX\n"},
    /* 13 */ {15, "(stg) Heap block 0x%08lX: reallocated as 0x%08lX: (size %u).\n"},
};
IMSG_DEFINE_TABLE(stg_table, "ks_lib", "ks/stg", 6, stg_defs);

enum { MSG_CORRUPT = 0, MSG_NOMEM, MSG_END_OVERWRITTEN, MSG_HEAP_ALLOC, MSG_HEAP_FREE,
       MSG_AREA_ALLOC, MSG_CHUNK_CREATED, MSG_CHUNK_FREED, MSG_AREA_CLEAR, MSG_AREA_CREATED,
       MSG_AREA_DELETED, MSG_DUMP_AREA, MSG_DUMP_CHUNK, MSG_HEAP_REALLOC };

// Checking layout: a 16-byte header (length in the first 4 bytes) keeps the
// caller's bytes 16-byte aligned.
constexpr size_t kHeader = 16;
constexpr unsigned char kGuard = 0xAA;
constexpr unsigned char kFreedPattern[8] = {0x00, 0x00, 0xE0, 0xDD, 0xB7, 0xD5, 0xEB, 0x41};
constexpr size_t kMaxLength = 0xFFFFFFF0u;

// Level set by stg_set_trace_level; the level acted on is the higher of it
// and the "ks/stg" trace level of the tracing module.
std::atomic<int> set_level{0};
// Whether tracing asked for checking, decided once at the first question:
// -1 not asked yet.  Block layouts must not change under live blocks.
std::atomic<int> traced_checking{-1};

kvthread_mutex_t registry_mutex = KVTHREAD_MUTEX_NORAISE_INITIALIZER;
std::vector<stg_area_t *> *registry = nullptr;
std::vector<uint64_t> *registry_bits = nullptr;

inline unsigned long addr(const void *p) {
    return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p));
}

inline size_t round8(size_t n) { return (n + 7) & ~static_cast<size_t>(7); }

// Set while this thread is inside the tracing module or printing a message:
// stg calls made from there neither ask again nor print through it.
thread_local bool in_imsg = false;

// The "ks/stg" level of the tracing module (0 to 5), -1 when asked from inside
// the message system.
int traced_level() {
    if (in_imsg) return -1;
    if (imsg_get_desired_verbosity() < 1) return 0;
    in_imsg = true;
    int level = 0;
    if (imsg_should_trace("ks/stg", 1)) {
        int v = imsg_get_desired_verbosity();
        level = v > 5 ? 5 : v;
    }
    in_imsg = false;
    return level;
}

int trace_level() {
    int t = traced_level();
    int s = set_level.load();
    return t > s ? t : s;
}

bool checking() {
    if (set_level.load() >= 1) return true;
    int c = traced_checking.load();
    if (c < 0) {
        int t = traced_level();
        if (t < 0) return false;
        traced_checking.compare_exchange_strong(c, t >= 1 ? 1 : 0);
        c = traced_checking.load();
    }
    return c == 1;
}

void print_direct(int type, int index, va_list ap) {
    char buf[512];
    int n = vsnprintf(buf, sizeof buf, stg_defs[index].text, ap);
    if (n <= 0) return;
    size_t len = static_cast<size_t>(n) < sizeof buf ? n : sizeof buf - 1;
    ssize_t w = write(type <= IMSG_TYPE_WOUTPUT_CONT ? 1 : 2, buf, len);
    (void)w;
}

// Prints one of the module's messages through the message system; a message
// met while the message system is at work on this thread (its own
// allocations failing) is written straight to the stream instead.
void print(int type, int index, ...) {
    (void)checking();  // settled before the message system can allocate
    va_list ap;
    va_start(ap, index);
    if (in_imsg) {
        print_direct(type, index, ap);
    } else {
        in_imsg = true;
        va_list aq;
        va_copy(aq, ap);
        try {
            imsg_print_sharedv(type, nullptr, &stg_table, index, aq);
        } catch (const pfm_raised &) {
            va_end(aq);
            va_end(ap);
            in_imsg = false;
            throw;
        } catch (...) {
            print_direct(type, index, ap);
        }
        va_end(aq);
        in_imsg = false;
    }
    va_end(ap);
}

#define STG_TRACE(level, quiet, ...) \
    do { if (!(quiet) && trace_level() >= (level)) print(IMSG_TYPE_TRACE, __VA_ARGS__); } while (0)

void no_memory() {
    print(IMSG_TYPE_ERROR, MSG_NOMEM);
    errno = ENOMEM;
}

// Reports the first guard byte that changed.
void check_guards(unsigned char *base, bool quiet) {
    uint32_t len;
    memcpy(&len, base, sizeof len);
    unsigned char *g = base + kHeader + len;
    unsigned char *end = base + kHeader + round8(len) + 8;
    for (; g < end; g++)
        if (*g != kGuard) {
            if (!quiet) print(IMSG_TYPE_ERROR, MSG_END_OVERWRITTEN, addr(base + kHeader), addr(g));
            return;
        }
}

void write_guards(unsigned char *base, size_t len) {
    uint32_t l = static_cast<uint32_t>(len);
    memcpy(base, &l, sizeof l);
    memset(base + kHeader + len, kGuard, round8(len) + 8 - len);
}

void *heap_malloc(size_t length, bool quiet) {
    if (length == 0) length = 1;
    void *result;
    if (length > kMaxLength) {
        result = nullptr;
    } else if (checking()) {
        auto *base = static_cast<unsigned char *>(malloc(round8(length) + kHeader + 8));
        result = nullptr;
        if (base) {
            memset(base + 4, 0, kHeader - 4);
            memset(base + kHeader, 0xFF, length);
            write_guards(base, length);
            result = base + kHeader;
        }
    } else {
        result = malloc(length);
    }
    if (result == nullptr) {
        no_memory();
        return nullptr;
    }
    STG_TRACE(5, quiet, MSG_HEAP_ALLOC, addr(result), static_cast<unsigned>(length));
    return result;
}

void heap_free(void *block, bool quiet) {
    STG_TRACE(5, quiet, MSG_HEAP_FREE, addr(block));
    if (block == nullptr) return;
    if (!checking()) {
        free(block);
        return;
    }
    auto *base = static_cast<unsigned char *>(block) - kHeader;
    check_guards(base, quiet);
    uint32_t len;
    memcpy(&len, base, sizeof len);
    size_t total = round8(len) + kHeader + 8;
    for (size_t i = 0; i < total; i++) base[i] = kFreedPattern[i % 8];
    free(base);
}

stg_area_t *create_area(uint32_t first_size, bool quiet) {
    auto *area = static_cast<stg_area_t *>(heap_malloc(sizeof(stg_area_t), quiet));
    if (area == nullptr) return nullptr;
    new (area) stg_area_t{};
    area->first_size = area->base_size = first_size;
    kvthread_mutex_init(&area->mutex);
    kvthread_mutex_lock(&registry_mutex);
    if (registry == nullptr) {
        registry = new std::vector<stg_area_t *>(512, nullptr);
        registry_bits = new std::vector<uint64_t>(512 / 64, 0);
    }
    size_t slot = 0;
    for (;; slot++) {
        if (slot / 64 >= registry_bits->size()) registry_bits->resize(registry_bits->size() * 2, 0);
        if (!((*registry_bits)[slot / 64] & (1ull << (slot % 64)))) break;
    }
    if (slot >= registry->size())
        registry->resize(registry->size() * 2 > slot + 1 ? registry->size() * 2 : slot + 1,
                         nullptr);
    (*registry)[slot] = area;
    (*registry_bits)[slot / 64] |= 1ull << (slot % 64);
    area->slot = static_cast<uint32_t>(slot);
    kvthread_mutex_unlock(&registry_mutex);
    STG_TRACE(4, quiet, MSG_AREA_CREATED, addr(area));
    return area;
}

stg_chunk_t *new_chunk(stg_area_t *area, uint32_t n, bool quiet) {
    uint32_t c;
    if (area->chunks == nullptr) {
        c = area->first_size;
    } else if (area->growth > 0 && !(area->chunks->next == nullptr && area->incr)) {
        double g = static_cast<double>(area->chunks->size) * area->growth;
        c = g >= STG_MAX_CHUNK ? STG_MAX_CHUNK : static_cast<uint32_t>(g);
    } else {
        c = area->base_size;
    }
    if (c > STG_MAX_CHUNK) c = STG_MAX_CHUNK;
    size_t size = (0.7 * c < n) ? static_cast<size_t>(c) + n : c;
    size = round8(size);
    if (size > kMaxLength) {
        no_memory();
        return nullptr;
    }
    auto *chunk = static_cast<stg_chunk_t *>(heap_malloc(sizeof(stg_chunk_t), quiet));
    if (chunk == nullptr) return nullptr;
    auto *data = static_cast<unsigned char *>(heap_malloc(size, quiet));
    if (data == nullptr) {
        heap_free(chunk, quiet);
        return nullptr;
    }
    const bool first = area->chunks == nullptr;
    chunk->used = 0;
    chunk->size = static_cast<uint32_t>(size);
    chunk->data = data;
    area->allocated += chunk->size;
    if (!(first && area->incr)) area->planned += c;
    memset(data, area->zero ? 0 : 0xFF, size);
    STG_TRACE(4, quiet, MSG_CHUNK_CREATED, addr(area), addr(chunk), static_cast<unsigned>(size));
    chunk->next = area->chunks;
    area->chunks = chunk;
    return chunk;
}

void *area_alloc(stg_area_t *area, size_t length, bool quiet) {
    if (area == STG_AREA_HEAP) return heap_malloc(length, quiet);
    if (area == STG_AREA_NULL) return nullptr;
    if (length > kMaxLength) {
        no_memory();
        return nullptr;
    }
    const uint32_t n = static_cast<uint32_t>(round8(length));
    kvthread_mutex_lock(&area->mutex);
    stg_chunk_t *chunk = area->chunks;
    if (chunk == nullptr || chunk->size - chunk->used < n) {
        stg_chunk_t *room = nullptr;
        if (chunk)
            for (stg_chunk_t *c = chunk->next; c; c = c->next)
                if (c->size - c->used >= n) room = c;
        chunk = room ? room : new_chunk(area, n, quiet);
    }
    void *piece = nullptr;
    if (chunk != nullptr) {
        if (!quiet && checking()) {
            const unsigned char fill = area->zero ? 0 : 0xFF;
            unsigned char *p = chunk->data + chunk->used;
            unsigned char *end = trace_level() >= 2 ? chunk->data + chunk->size : p + n;
            for (; p < end; p++)
                if (*p != fill) {
                    print(IMSG_TYPE_ERROR, MSG_CORRUPT, addr(area), addr(p));
                    break;
                }
        }
        piece = chunk->data + chunk->used;
        chunk->used += n;
        STG_TRACE(5, quiet, MSG_AREA_ALLOC, addr(area), addr(piece), static_cast<unsigned>(n));
    }
    kvthread_mutex_unlock(&area->mutex);
    return piece;
}

void free_area(stg_area_t *area, int keep, bool quiet) {
    kvthread_mutex_lock(&area->mutex);
    STG_TRACE(4, quiet, MSG_AREA_CLEAR, addr(area));
    stg_chunk_t *kept = nullptr;
    for (stg_chunk_t *c = area->chunks; c;) {
        stg_chunk_t *next = c->next;
        if (keep && next == nullptr) {
            kept = c;
        } else {
            STG_TRACE(4, quiet, MSG_CHUNK_FREED, addr(area), addr(c));
            heap_free(c->data, quiet);
            heap_free(c, quiet);
        }
        c = next;
    }
    if (kept) {
        // Only the pieces handed out can differ from the fill; the checking
        // heap refills it all, so an overrun past them is still found.
        memset(kept->data, area->zero ? 0 : 0xFF, checking() ? kept->size : kept->used);
        kept->used = 0;
        area->chunks = kept;
        area->allocated = kept->size;
        area->planned = area->incr ? 0 : area->first_size;
    } else {
        area->chunks = nullptr;
        area->allocated = area->planned = 0;
    }
    kvthread_mutex_unlock(&area->mutex);
}

void delete_area(stg_area_t **areap, bool quiet) {
    stg_area_t *area = *areap;
    if (area == STG_AREA_NULL || area == STG_AREA_HEAP) return;
    STG_TRACE(4, quiet, MSG_AREA_DELETED, addr(area));
    kvthread_mutex_lock(&registry_mutex);
    (*registry)[area->slot] = nullptr;
    (*registry_bits)[area->slot / 64] &= ~(1ull << (area->slot % 64));
    kvthread_mutex_unlock(&registry_mutex);
    free_area(area, 0, quiet);
    kvthread_mutex_destroy(&area->mutex);
    area->~stg_area_t();
    heap_free(area, quiet);
    *areap = nullptr;
}

}  // namespace

void stg_set_trace_level(int level) { set_level.store(level); }
int stg_trace_level() {
    int t = trace_level();
    return t < 0 ? 0 : t;
}

const imsg_msg_table_t *_stg_ks_msg_table_adr() { return &stg_table; }

void *stg_malloc(size_t length) { return heap_malloc(length, false); }

void *stg_realloc(void *block, size_t length) {
    if (block == nullptr) return heap_malloc(length, false);
    if (length == 0) length = 1;
    void *result = nullptr;
    if (length <= kMaxLength) {
        if (checking()) {
            auto *base = static_cast<unsigned char *>(block) - kHeader;
            check_guards(base, false);
            auto *nb = static_cast<unsigned char *>(realloc(base, round8(length) + kHeader + 8));
            if (nb) {
                write_guards(nb, length);
                result = nb + kHeader;
            }
        } else {
            result = realloc(block, length);
        }
    }
    if (result == nullptr) {
        no_memory();
        return nullptr;
    }
    STG_TRACE(5, false, MSG_HEAP_REALLOC, addr(block), addr(result), static_cast<unsigned>(length));
    return result;
}

void stg_free(void *block) { heap_free(block, false); }

char *stg_strdup(const char *text) {
    size_t n = strlen(text) + 1;
    auto *copy = static_cast<char *>(heap_malloc(n, false));
    if (copy) memcpy(copy, text, n);
    return copy;
}

stg_area_t *stg_create_area(uint32_t first_size) { return create_area(first_size, false); }
stg_area_t *stg_create_area_quiet(uint32_t first_size) { return create_area(first_size, true); }
void *stg_alloc(stg_area_t *area, size_t length) { return area_alloc(area, length, false); }
void *stg_alloc_quiet(stg_area_t *area, size_t length) { return area_alloc(area, length, true); }
void stg_delete_area(stg_area_t **area) { delete_area(area, false); }
void stg_delete_area_quiet(stg_area_t **area) { delete_area(area, true); }

char *stg_area_strdup(stg_area_t *area, const char *text) {
    if (text == nullptr) return nullptr;
    size_t n = strlen(text) + 1;
    auto *copy = static_cast<char *>(stg_alloc(area, n));
    if (copy) memcpy(copy, text, n);
    return copy;
}

void stg_set_incr(stg_area_t *area, uint32_t size) {
    area->base_size = size;
    area->incr = 1;
}

void stg_set_growth(stg_area_t *area, double factor) {
    if (factor > 1.0) area->growth = static_cast<float>(factor);
}

void stg_set_zero(stg_area_t *area) { area->zero = 1; }

void stg_free_area(stg_area_t *area, int keep) {
    if (area == STG_AREA_NULL || area == STG_AREA_HEAP) return;
    free_area(area, keep, false);
}

void stg_dump_area(stg_area_t *area) {
    if (area == STG_AREA_NULL || area == STG_AREA_HEAP) return;
    kvthread_mutex_lock(&area->mutex);
    unsigned long allocd = 0, used = 0;
    int count = 0;
    for (stg_chunk_t *c = area->chunks; c; c = c->next) {
        allocd += c->size;
        used += c->used;
        count++;
    }
    print(IMSG_TYPE_OUTPUT, MSG_DUMP_AREA, addr(area), allocd, used, count,
          static_cast<unsigned long>(area->first_size), static_cast<unsigned long>(area->base_size),
          static_cast<unsigned long>(area->planned), static_cast<double>(area->growth));
    for (stg_chunk_t *c = area->chunks; c; c = c->next)
        print(IMSG_TYPE_OUTPUT, MSG_DUMP_CHUNK, addr(c), static_cast<unsigned long>(c->size),
              static_cast<unsigned long>(c->size - c->used), addr(c->data), addr(c->next));
    kvthread_mutex_unlock(&area->mutex);
}

void stg_dump() {
    pfm_inhibit();
    kvthread_mutex_lock(&registry_mutex);
    if (registry)
        for (stg_area_t *a : *registry)
            if (a) stg_dump_area(a);
    kvthread_mutex_unlock(&registry_mutex);
    pfm_enable();
}

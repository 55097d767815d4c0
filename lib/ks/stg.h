// Heap wrappers and memory areas (arenas freed whole).
//
// Pieces from an area are 8-byte aligned; blocks from the heap wrappers have
// the C heap's alignment (16 bytes), in checking mode too.  With the "ks/stg"
// trace at level 1 or more the module checks: heap blocks carry a length
// header and 0xAA guard bytes, freed blocks are overwritten with a pattern,
// and area bytes about to be handed out are checked for stray writes.
#pragma once

#include "lib/ks/kvthread.h"

#include <stddef.h>
#include <stdint.h>

struct stg_chunk_t {
    uint32_t used;       // bytes used from the start of data
    stg_chunk_t *next;   // the next older chunk
    uint32_t size;       // size of data
    unsigned char *data; // a heap block of exactly size bytes
};

struct stg_area_t {
    stg_chunk_t *chunks;   // newest first
    uint32_t first_size;
    uint32_t base_size;
    uint32_t allocated;    // sum of the chunk sizes held
    uint32_t planned;      // sum of the planned chunk sizes
    float growth;          // 0 until stg_set_growth with a factor above 1
    uint32_t slot;         // slot in the area registry
    int zero;              // chunks filled with 0 instead of 0xFF
    int incr;              // stg_set_incr was called
    kvthread_mutex_t mutex;
};

#define STG_AREA_NULL (static_cast<stg_area_t *>(nullptr))
#define STG_AREA_HEAP (reinterpret_cast<stg_area_t *>(1))

// Largest planned chunk.
#define STG_MAX_CHUNK 102400u

// Heap wrappers.
void *stg_malloc(size_t length);
void *stg_realloc(void *block, size_t length);
void stg_free(void *block);
char *stg_strdup(const char *text);

// Areas.
stg_area_t *stg_create_area(uint32_t first_size);
void *stg_alloc(stg_area_t *area, size_t length);
char *stg_area_strdup(stg_area_t *area, const char *text);
void stg_set_incr(stg_area_t *area, uint32_t size);
void stg_set_growth(stg_area_t *area, double factor);
void stg_set_zero(stg_area_t *area);
void stg_free_area(stg_area_t *area, int keep);
void stg_delete_area(stg_area_t **area);
void stg_dump_area(stg_area_t *area);
void stg_dump();

// Quiet forms: no trace lines and no guard or corruption reports.
stg_area_t *stg_create_area_quiet(uint32_t first_size);
void *stg_alloc_quiet(stg_area_t *area, size_t length);
void stg_delete_area_quiet(stg_area_t **area);

// The "ks/stg" trace level the module acts on (0: plain, no checking): the
// higher of the tracing module's level for "ks/stg" and the level set here.
// Whether tracing asks for checking is decided at the first call and kept, so
// that blocks never change layout under their owners.
void stg_set_trace_level(int level);
int stg_trace_level();

struct imsg_msg_table_t;
const imsg_msg_table_t *_stg_ks_msg_table_adr();  // "ks/stg", set 6

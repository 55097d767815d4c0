// Per-call reply memory of the RPC servers (the zq_ calls): cells for the
// call being served, handed out zero-filled from one memory area and all
// released after the reply.  One thread serves at a time.
#pragma once

#include <cstddef>
#include <cstdint>

typedef void (*zq_release_t)(void *cell);

// A zeroed cell of size bytes (8-byte aligned) for the current call; null
// when memory runs out.  release is what the cell is later given back
// through (zq_free); it is only recorded.
void *zq_mallocM(size_t size, zq_release_t release);
// The release routine of cells: a cell lives until zq_freeM.
void zq_free(void *cell);
// Releases every cell of the current call; the area keeps its first chunk,
// so a steady load allocates nothing further.
void zq_freeM();
// The end of procedure proc's call (kept for the statistics).
void zq_freeAM(int32_t proc);

// For tests: cells handed out since the last zq_freeM, the bytes the area
// holds, and the last procedure that zq_freeAM saw.
uint32_t zq_live_cells();
size_t zq_area_bytes();
int32_t zq_last_proc();

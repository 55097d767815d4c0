// Per-call reply memory of the RPC servers (the zq_ calls): cells for the
// call being served, handed out zero-filled from one memory area and all
// released after the reply.  One thread serves at a time.
//
// err_routine, the error callback of retrying RPC clients: it decides from
// a failed call's status whether the caller sends the call again.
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

struct ks_clnt_t;

// Retries of a timed-out or unsent call before err_routine gives up.
inline constexpr int ZQ_ERR_MAX_RETRIES = 3;
// The status it stores when it gives up.
inline constexpr int32_t ZQ_ERR_STATUS = 1004;

// A failed call of procedure proc with RPC status rpc_status: answers 0
// (send the call again) for a time-out (5) or a call that could not be
// sent (3), at most ZQ_ERR_MAX_RETRIES times; otherwise stores 1004 in
// the result word and answers -1.  Until then the result word (size bytes,
// at least 4; the caller sets it to 0 before the first attempt) holds the
// retries made so far, so no state outlives the call.
int err_routine(ks_clnt_t *client, uint32_t proc, int rpc_status, void *result, uint32_t size);

// Transactions: begin, commit (the commit core) and abort, and forcing
// files to disk.
//
// Speed of the commit.  A commit holds its log writes (the spilled page
// images, the log-pool map pages it evicts, the header images, maps and index)
// and writes them together in offset order, one write per contiguous range,
// before the log is forced; a log page read back during the hold gets the held
// bytes laid over it.  The commit's end goes to the lock manager in the same
// send as the release of the transaction's locks.  A found cache page gives
// its buffer from the page map without reading its slot.
#pragma once

#include <cstdint>

#include "lib/db/engine/dbe_task.h"

int32_t d_begin_trans(const char *id, dbe_task **task);
int32_t d_commit_trans(dbe_task **task);
int32_t d_abort_trans(dbe_task **task);
int32_t d_sync_files(dbe_task **task);
int32_t dbe_sync_files(int db);
int32_t Trend();

int32_t o_commit_begin_hook();
int32_t o_commit_end_hook();
int32_t o_page_write_hook(int file, int64_t page, const uint8_t *buf, int size);

#ifdef ORVO_DBE_FAILPOINTS
// Test builds: called after each step of a logged commit (41 = step 4.1 ...
// 413 = step 4.13) and before the replay's writes; a test may end the
// process there.
extern void (*dbe_commit_failpoint)(int step);
#endif
// The record layer's step before the engine's commit: its string-file
// tails written and durable (called through dbe_commit_failpoint).
inline constexpr int DB_COMMIT_STRINGS_DURABLE = 40;
// The record layer's end of a read transaction, just before its locks are
// freed (a test may make the end fail there).
inline constexpr int DB_END_READ_RELEASE = 60;

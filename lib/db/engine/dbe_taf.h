// The transaction activity file: the logs whose commits passed the point of
// no return, its byte lock, and the replay of such logs.
#pragma once

#include <cstdint>
#include <string>

#include "lib/db/engine/dbe_task.h"

inline constexpr int16_t TAF_MAGIC = 0x3EAF, TAF_MAGIC_JOURNAL = 0x2EAF, TAF_MAGIC_OLD = 0x1EAF;
inline constexpr int TAF_ENTRIES = 5, TAF_NAME_BYTES = 1025, TAF_ENTRY_BYTES = 1028;
inline constexpr int TAF_HEADER_BYTES = 14;
inline constexpr int TAF_FILE_BYTES = TAF_HEADER_BYTES + TAF_ENTRIES * TAF_ENTRY_BYTES;
inline constexpr int TAF_LOCK_BYTES = 5140;

uint16_t taf_checksum(const char *name);

int32_t taf_file_open();
int32_t taf_file_close();
int32_t taf_lock_file();
int32_t taf_unlock_file();
int32_t taf_read_file();
int32_t taf_write_file();
int32_t taf_acquire(int mode);
int32_t taf_write_and_unlock();
int32_t taf_add(const char *name);
int32_t taf_remove_entry(const char *name);
int32_t taf_file_sync();
int32_t taf_check_at_open();
int32_t taf_recover_log(const char *name, dbe_task **task);
int32_t taf_recover_or_exit(const char *name, dbe_task **task);
// True when a listed or named log belongs to another database: it lies
// outside the directories of the task's files and log, and it is a log
// whose rows change none of the task's database files.  Such a log is left
// as it is (listed or not) for its own database's opener.
bool taf_log_is_foreign(const char *name);

// The names of the five entries as last read or written (empty: free).
const std::string &taf_entry_name(int i);

// Waits for a free entry are bounded: this many rounds of the pause
// (5 seconds by default; tests shorten it).
void taf_set_full_wait(int rounds, int pause_ms);

// The transaction journal ("kestrel.tjf") and its control file
// ("kestrel.tcf"): journalling of changes, commit and abort entries,
// checkpoints and the roll-forward of committed transactions.
#pragma once

#include <cstdint>
#include <string>

#include "lib/db/engine/dbe_task.h"

inline constexpr uint32_t TJF_MAGIC = 0xC0C01EAF, TCF_MAGIC = 0xC0C01EAC;
inline constexpr int TJF_HEADER = 28, TCF_HEADER = 12, TJF_ENTRY_HEADER = 12;
inline constexpr int TJF_MAX_FILES = 20;

enum : int16_t {
    TJF_START = 1,
    TJF_ENTRY_CHANGE = 2,
    TJF_ENTRY_FILES = 3,
    TJF_ENTRY_COMMIT = 4,
    TJF_ENTRY_ABORT = 5,
};

inline constexpr int32_t DBE_E_JOURNAL = -925;

int32_t d_set_tjf_limit(int64_t bytes, dbe_task **task);
int32_t tjf_check_limit(int64_t bytes);

int32_t tjf_files_open();
int32_t tjf_files_close();
int32_t tjf_begin();
int32_t tjf_start_transaction();
int32_t tjf_log_bytes(int file, int64_t offset, const uint8_t *bytes, int len, int kind);
int32_t tjf_write_files();
int32_t tjf_commit();
int32_t tjf_abort();
// 0 committed, 2 not committed.
int32_t tjf_was_committed(int32_t id);
int32_t tjf_checkpoint();
int32_t tjf_roll_forward();
int32_t Tjf_truncate(bool rename_old, int32_t next_id);
// The name an old file is kept under ("%s.%x", then "%s.%x.%d"); empty when
// all are taken.
std::string tjf_rename_old(const std::string &path);

// The journal transaction id of the task's transaction, 0 when none.
int32_t tjf_transaction_id();

// Journalling is on for the current task (option 0x100, a transaction open).
bool tjf_journalling();

// Entry checksums: the body sum and the header sum.
uint16_t tjf_body_checksum(const uint8_t *body, size_t n);
uint16_t tjf_header_checksum(int32_t id, int16_t type, uint16_t body_sum, uint16_t length);
uint16_t tcf_checksum(const char *name);

// Installs the journal's change hook into the page layer.
void tjf_install();

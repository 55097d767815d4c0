// Seams to the optional services built on the page layer: the transaction
// log and the journal.  Each slot has a default that behaves as when the
// service is absent; the transaction and journal modules install theirs.
#pragma once

#include <cstdint>

struct dbe_log_services {
    // Inside a transaction: prepares a file for it (once per transaction).
    int32_t (*prepare_file)(int file);
    // Inside a logged transaction: the header page goes to the log.
    int32_t (*prepare_header)(int file);
    // Where the page's image lies in the transaction log; 0 when nowhere.
    int64_t (*page_log_position)(int file, int64_t page);
    // Takes a changed main-pool page of a logged transaction: to the log, or
    // to its file when beyond the file's extent at the transaction's start.
    int32_t (*spill_page)(int slot, bool *beyond_extent);
    // The page-write hook of DBE_OPT_HOOKS.
    void (*page_written)(int file, int64_t page);
};

struct dbe_journal_services {
    // Records a change of len bytes at offset within a page of file.
    int32_t (*log_bytes)(int file, int64_t page, int offset, const uint8_t *bytes,
                         int len, int kind);
};

extern dbe_log_services dbe_log;
extern dbe_journal_services dbe_journal;

// Restores the defaults (absent services).
void dbe_services_reset();

// Journal change kinds used by the page layer.
enum : int { DBE_JRN_NODE_LINK = 3, DBE_JRN_SLOT_FREE = 4, DBE_JRN_HEADER = 39 };

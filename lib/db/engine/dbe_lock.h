// Record-type, set and key-field locks of the shared mode, turned into file
// locks of the lock manager; lock states and the record lock bit.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "lib/db/engine/dbe_task.h"

// One lock entry per record type, set and key field of the open databases.
struct dbe_lock_entry {
    std::vector<int16_t> files;  // task file indexes
    uint8_t kept = 0;
    char cur = 'f';
    char prev = 'f';
};

// An element of a d_lock_group request.
struct dbe_lock_item {
    int32_t item;  // 10000 + record type, 20000 + set, 30000 + key field
    char type;     // lock char
};

// A page the transaction changed, journalled once (dbe_journal.h): the
// ranges its changes covered, each with the kind of its first change, and
// the bytes they last wrote (at `at` in dbe_shared_mode::jbytes).
struct dbe_jrange {
    int32_t lo, hi;
    int16_t kind;
};
struct dbe_jpage {
    int16_t file = 0;
    int64_t page = 0;
    size_t at = 0;
    std::vector<dbe_jrange> ranges;  // in offset order, apart
};

// What the shared mode keeps per task (lock tables, the lock manager's
// connection, the journal's bookkeeping).
struct dbe_shared_mode {
    std::vector<dbe_lock_entry> rec, set, key;  // in joined-table order
    std::vector<int32_t> key_of_field;          // field index -> key entry, -1
    std::vector<int32_t> keep_count;            // per file
    std::vector<int16_t> lm_file_no;            // per file
    std::vector<uint8_t> req, fre;              // packets, header included
    // One-way messages that go out in the same send as the next message.
    std::vector<uint8_t> held_out;
    bool held_failed = false;  // a send carrying held messages failed

    int sock = -1;
    int32_t slot = 0;
    bool logged_in = false;
    // A send or receive failed, or a reply was out of step: the connection
    // is closed and every later message fails at once (-917), until the
    // task ends.
    bool lost = false;
    int32_t lock_wait = 1;  // seconds between retries of a waiting request

    // Journal.
    int32_t jid = 0;
    std::vector<uint8_t> jbuf;
    size_t jfill = 0;
    bool jsent = false;  // entries of the transaction went out before its commit
    int32_t block = 0;
    int64_t limit = 0x10000000;
    bool checkpoint_pending = false;
    std::vector<uint8_t> journalled;  // per file
    // The changed pages not yet journalled, found by (file << 48 | page).
    std::vector<dbe_jpage> jpages;
    std::vector<uint8_t> jbytes;
    std::unordered_map<uint64_t, uint32_t> jpage_of;
    uint64_t jlast_key = ~uint64_t(0);
    uint32_t jlast = 0;
};

// The current task's shared-mode state (made on first use).
dbe_shared_mode &dbe_sm();

int32_t d_lock_group(int count, const dbe_lock_item *items, dbe_task **task, int dbn);
int32_t d_lock_record_type(int32_t rec, const char *type, dbe_task **task, int dbn);
int32_t d_lock_set(int32_t set, const char *type, dbe_task **task, int dbn);
int32_t d_lock_key(int32_t field, const char *type, dbe_task **task, int dbn);
int32_t d_free_record_lock(int32_t rec, dbe_task **task, int dbn);
int32_t d_free_set_lock(int32_t set, dbe_task **task, int dbn);
int32_t d_free_key_lock(int32_t field, dbe_task **task, int dbn);
int32_t d_free_all_locks(dbe_task **task);
int32_t d_record_lock_state(int32_t rec, char *state, dbe_task **task, int dbn);
int32_t d_set_lock_state(int32_t set, char *state, dbe_task **task, int dbn);
int32_t d_key_lock_state(int32_t field, char *state, dbe_task **task, int dbn);
int32_t d_set_record_lock_bit(dbe_task **task, int dbn);
int32_t d_clear_record_lock_bit(dbe_task **task, int dbn);
int32_t d_test_record_lock_bit(dbe_task **task, int dbn);

// Builds the lock entries of the databases opened last (shared mode).
int32_t lk_build_tables();
// Drops the entries and per-file state of one database (-1: all).
void lk_drop_tables(int db);
int32_t lk_send_request();
int32_t lk_send_free();
int32_t lk_release_files(int db);
int32_t lk_promote_intents();
int32_t lk_end_transaction();
void lk_end_trans_chars();
// At an abort: every kept flag and keep count cleared.
void lk_clear_keeps();

int32_t tbl_grow(void **table, size_t new_size, size_t old_size);
int32_t tbl_remove_range(void **table, int first, int last, int count, size_t entry_size);

// Cached headers and pages of every file are read again (after a replay
// or a roll-forward wrote the files behind the cache).
void lk_forget_all_files();

// The request packet's entries as {lm_file_no, char} (tests look at what a
// call sent).
std::vector<std::pair<int16_t, char>> lk_last_request();

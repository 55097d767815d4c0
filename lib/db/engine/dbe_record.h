// Records: creation, reading, rewriting and deletion of whole records and
// single fields, scans of a record type, staged key values and the current
// record.  Key maintenance goes through the key-service slots below.
#pragma once

#include <cstdint>

#include "lib/db/engine/dbe_config.h"
#include "lib/db/engine/dbe_task.h"

// The key layer's operations on one key field (an index of the joined field
// table).  Values are in stored form except for lookup, which takes the
// caller's form.  The defaults stand for a database without a key layer:
// lookups find nothing, insertions and deletions do nothing.
struct dbe_key_services {
    // 0 found, 2 (DBE_NOT_FOUND) absent, else an error; leaves the key
    // positioned on the value.
    int32_t (*lookup)(int field, const uint8_t *value);
    int32_t (*insert)(int field, const uint8_t *value, db_address addr);
    // 2 when the entry is missing.
    int32_t (*remove)(int field, const uint8_t *value, db_address addr);
    // Assembles a compound key from a record image whose field offsets start
    // at base (a slot, or a data area with base_offset = data offset);
    // stored form complements descending components.
    void (*build)(int field, const uint8_t *base, int base_offset, uint8_t *out, bool stored);
    // Key descent paths of the databases just opened; freed at close
    // (database index, or -1 for all).
    int32_t (*alloc_paths)();
    void (*free_paths)(int db);
};
extern dbe_key_services dbe_keys;
void dbe_keys_reset();

int32_t d_create_record(int32_t rec, const void *data, dbe_task **task, int dbn);
int32_t d_read_record(void *buf, dbe_task **task, int dbn);
int32_t d_write_record(const void *data, dbe_task **task, int dbn);
int32_t d_delete_record(dbe_task **task, int dbn);
int32_t d_read_field(int32_t field, void *buf, dbe_task **task, int dbn);
int32_t d_write_field(int32_t field, const void *value, dbe_task **task, int dbn);
int32_t d_current_record_type(int32_t *out, dbe_task **task, int dbn);
int32_t d_get_current_address(db_address *out, dbe_task **task, int dbn);
int32_t d_set_current_address(const db_address *addr, dbe_task **task, int dbn);
int32_t d_first_of_type(int32_t rec, dbe_task **task, int dbn);
int32_t d_next_of_type(dbe_task **task, int dbn);
int32_t d_stage_key(int32_t field, const void *value, dbe_task **task, int dbn);
int32_t d_create_from_staged(int32_t rec, dbe_task **task, int dbn);

// The task's record observer (null: none); see dbe_record_observer.
int32_t d_set_record_observer(dbe_record_observer fn, void *arg, dbe_task **task);
// Makes addr, which the caller knows holds a record (a record cache's
// entry), the current record without reading it.
int32_t d_make_current(db_address addr, dbe_task **task, int dbn);
// True when a read of record type rec through key field key_field would
// pass the shared-mode lock test: both files locked (or static), or no
// lock manager.
bool d_record_readable(int32_t rec, int32_t key_field, dbe_task **task, int dbn);

// Internal operations shared with the set and key layers.
// Reads a slot; without the lock check shared mode reads as exclusive.
int32_t rec_read_slot(db_address addr, uint8_t **slot, bool pin, bool lock_check);
// Journals len bytes at offset off of the slot of addr.
int32_t rec_journal(db_address addr, const uint8_t *slot, int off, int len, int kind);
// The joined record index of a slot's id, or -1.
int rec_slot_type(const uint8_t *slot);
int32_t rec_copy_field(int field, const uint8_t *slot, uint8_t *buf);
int32_t rec_check_field_change(int field, const uint8_t *slot, const uint8_t *value);
int32_t rec_write_field(int field, uint8_t *slot, const uint8_t *value, db_address addr);
int32_t rec_remove(int rec, db_address addr);
int32_t rec_check_delete(dbe_task **task, int dbn);
void staged_keys_free();
// Tells the task's observer of a record event (dbe_record_observer) for the
// slot of addr, of joined record index ri.
void rec_observe(int event, int ri, db_address addr, const uint8_t *slot);
// True when the key of field is stored for this slot (not optional, or its
// optional bit set).
bool rec_key_stored(int field, const uint8_t *slot);
// The optional-key bit of field in a slot: 3 set, 0 clear; -901 for a field
// that is no optional key.  Setting and clearing journal the bitmap byte.
int32_t rec_optional_key_stored(int field, const uint8_t *slot);
int32_t rec_set_optional_key_bit(int field, uint8_t *slot, db_address addr);
int32_t rec_clear_optional_key_bit(int field, uint8_t *slot, db_address addr);

// Journal change kinds of record and set changes.
enum : int {
    REC_JRN_STAMP = 0, REC_JRN_CREATE = 5, REC_JRN_STAGED = 28, REC_JRN_REMOVE = 29,
    REC_JRN_STRING = 30, REC_JRN_CHAR = 31, REC_JRN_BYTES = 32, REC_JRN_MEMBER = 33,
    REC_JRN_OWNER = 34, REC_JRN_OPT_SET = 35, REC_JRN_OPT_CLEAR = 36, REC_JRN_UPDATE = 37,
    REC_JRN_ARRAY = 38,
};

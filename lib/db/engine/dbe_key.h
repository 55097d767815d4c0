// B-tree key files: node and entry layout, search, stepping, insertion with
// splits, deletion with merging and borrowing, the per-task key paths and the
// key entry points.
//
// Node page: int32 stamp, int16 n, n entries of L bytes, trailing child.
// Entry: child, int16 key prefix, key value, db_address, zero fill.
//
// Speed of the keys.  A key search halves a node without branching on the
// comparisons and fetches the entries its next step may compare while it
// compares this one. A key call that makes a record current starts bringing
// its cached slot into the processor's cache, as the caller is about to read
// it, and a key step does the same for the record of the following entry of
// its leaf, which a walk reads next. A key change makes stale only the key
// paths that hold a position: the task lists each path as it is positioned, so
// the change visits those rather than every key of the dictionary. A compound
// key whose components each compare as one scalar or one string is compared
// through a list of its components that the key call makes as it starts,
// rather than through the dictionary's field rows at every step.
//
// Search hints. A key search that ends in a leaf leaves on its path the leaf,
// the path to it and the nearest separators around it (the entries of the
// inner nodes just before and after the branch taken). The next search of that
// key whose probe lies strictly between the separators goes straight to the
// leaf: every entry of the tree in that range stands there. A hint holds while
// the task's key epoch and its key file's epoch are the ones it recorded; the
// file's epoch moves on at every split, merge, borrow, collapse and
// inner-entry removal of that file's tree (one tree per key file, so no other
// file's hints are touched), the task's whenever its cached pages are dropped
// (a changed file re-locked in shared mode, a transaction undone, a file
// initialised) or its key paths are remade, so a hint never outlives the nodes
// it names.
#pragma once

#include <cstdint>

#include "lib/db/engine/dbe_config.h"
#include "lib/db/engine/dbe_dict.h"
#include "lib/db/engine/dbe_task.h"

// Node geometry of the address layout.
inline constexpr int BT_COUNT = 4;
inline constexpr int BT_ENTRIES = 6;
inline constexpr int BT_CHILD_BYTES = dbe_lay::link_bytes;
inline constexpr int BT_PREFIX = BT_CHILD_BYTES;
inline constexpr int BT_VALUE = BT_CHILD_BYTES + 2;
// Bytes of an entry besides the key value.
inline constexpr int BT_ENTRY_EXTRA = BT_CHILD_BYTES + 2 + dbe_lay::addr_bytes;
inline constexpr int BT_MAX_KEY = 256;

// Journal change kinds of key nodes.
enum : int {
    BT_JRN_INS_COUNT = 6, BT_JRN_INS_BYTES = 7,
    BT_JRN_SPLIT_OLD = 8, BT_JRN_SPLIT_NEW = 9,
    BT_JRN_ROOT_A = 10, BT_JRN_ROOT_B = 11, BT_JRN_ROOT = 12,
    BT_JRN_SUCCESSOR = 13,
    BT_JRN_REM_COUNT = 14, BT_JRN_REM_BYTES = 15,
    BT_JRN_COLLAPSE_LEFT = 16, BT_JRN_COLLAPSE_RIGHT = 17, BT_JRN_COLLAPSE_ROOT = 18,
    BT_JRN_MERGE_LEFT = 19, BT_JRN_MERGE_RIGHT = 20,
    BT_JRN_BORROW_R_LEFT = 21, BT_JRN_BORROW_R_ENTRY = 22, BT_JRN_BORROW_R_RIGHT = 23,
    BT_JRN_BORROW_R_SEP = 24,
    BT_JRN_BORROW_L_LEFT = 25, BT_JRN_BORROW_L_RIGHT = 26, BT_JRN_BORROW_L_SEP = 27,
};

enum : int32_t { DBE_E_BAD_KEY_FILE = -910, DBE_E_NOT_KEY = -17 };

// Modes of btree_descend and directions of btree_step.
enum : int { BT_RESET = 0, BT_FIRST = 3, BT_LAST = 4 };
enum : int { BT_NEXT = 1, BT_PREV = 2 };

// Context of the key operation in progress (process-wide; d_read_key reads
// the most recent one).
struct btree_key_ctx {
    int field = -1;
    int key_number = -1;
    int16_t prefix = 0;
    int key_len = 0;
    bool unique = false;
    int file = -1;
    int capacity = 0;  // C
    int entry_len = 0; // L
    int half = 0;      // C / 2
    int path = -1;     // index into the task's key paths
    int8_t cmp = 0;    // BT_CMP_*: how values of the field compare
    // BT_CMP_STEPS: the compound key's components in key order, each
    // compared as one scalar or one string.
    struct step {
        int16_t offset = 0, length = 0;
        int8_t cmp = 0;
    };
    static constexpr int kMaxSteps = 16;
    int steps = 0;
    step step_at[kMaxSteps];
};

// Value comparisons resolved once per key operation; the general case goes
// through dbe_compare_field.
enum : int8_t { BT_CMP_FIELD = 0, BT_CMP_I32, BT_CMP_U32, BT_CMP_I16, BT_CMP_U16, BT_CMP_STR, BT_CMP_STEPS };
extern btree_key_ctx btree_ctx;

// Key paths of the databases opened last (from first_new_db); raises the
// task's key-field count.
int32_t btree_alloc_paths();
// Frees the paths of database db (-1: all) and renumbers the rest.
void btree_free_paths(int db);

int32_t btree_check_key_field(int field);
int32_t btree_find(const uint8_t *value, db_address *addr);
int32_t btree_descend(int mode, db_address *addr);
int32_t btree_step(int dir, db_address *addr);
int32_t btree_insert_key(int field, const uint8_t *value, db_address addr);
int32_t btree_delete_key(int field, const uint8_t *value, db_address addr);
// Every path of key file `file` in state 1 or 2 goes to state 3; the file
// count means every file.
void btree_invalidate_paths(int file);

// Key values (dbe_keyval.cpp).
// A record's key value from its data area; stored form when `stored`.
void btree_build_key(int field, const uint8_t *data, uint8_t *buf, bool stored);
// The same from an image whose field offsets start at base_offset (a slot:
// 0; a data area: the record type's data offset).
void btree_build_key_at(int field, const uint8_t *base, int base_offset, uint8_t *buf, bool stored);
// A caller's compound value in stored form.
void btree_make_search_key(int field, const uint8_t *value, uint8_t *buf);
// A stored key value in the caller's form.
void btree_caller_form(int field, const uint8_t *stored, uint8_t *buf);
void btree_copy_inverted(uint8_t *dst, const uint8_t *src, int len);
// Orders two values of a key field.
int btree_compare_value(int field, const uint8_t *a, const uint8_t *b);
// The field index of an interface field number (record x 1000 + field).
int32_t btree_field_index(int32_t number, int *field);

// Puts the key layer into the record layer's key-service slots.
void btree_install();

// Entry points.
int32_t d_lookup_key(int32_t field, const void *value, dbe_task **task, int dbn);
// The key lookup among the members of set's current owner: the first record
// (in address order) holding the value that the owner's set holds becomes
// the current record and the set's current member (0).  2 when none does:
// the current record and the set's currency stay, and the key position lies
// before the value's entries.  -10 without a value, -8 when the set has no
// current owner, -19 when the field's record type is no member of the set.
int32_t d_lookup_key_in_owner(int32_t field, const void *value, int32_t set, dbe_task **task, int dbn);
int32_t d_first_key(int32_t field, dbe_task **task, int dbn);
int32_t d_last_key(int32_t field, dbe_task **task, int dbn);
int32_t d_next_key(int32_t field, dbe_task **task, int dbn);
int32_t d_prev_key(int32_t field, dbe_task **task, int dbn);
int32_t d_read_key(void *buf, dbe_task **task);
// Positions every stored key of the current record's type on the record.
int32_t d_current_to_keys(dbe_task **task, int dbn);
// Optional keys of the current record: store (0; 3 when a unique value
// exists), delete (0; 2 when not stored) and test (0 stored, 2 not).
int32_t d_store_optional_key(int32_t field, dbe_task **task, int dbn);
int32_t d_delete_optional_key(int32_t field, dbe_task **task, int dbn);
int32_t d_test_optional_key(int32_t field, dbe_task **task, int dbn);

// Test support: forgets the key context.
void btree_reset_for_tests();

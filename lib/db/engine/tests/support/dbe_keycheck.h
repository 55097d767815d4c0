// Structural checks of a key file's B-tree, for the key tests.
#pragma once

#include <cstdint>
#include <string>

#include "lib/db/engine/dbe_config.h"

struct btree_shape {
    int height = 0;        // levels; 1 when the root is a leaf
    long entries = 0;
    long nodes = 0;        // in the tree
    long free_nodes = 0;   // on the delete chain
    int root_count = 0;
};

// Checks node counts (1..C-1; the root 0 only when the file is empty),
// equal leaf depth, child pages inside the file and used once, entry order,
// and a free chain disjoint from the tree that with it covers every node
// handed out.  An empty text when sound, else the first fault.
std::string btree_check_file(int file, btree_shape *shape = nullptr);

// A dictionary "m" with one key file of capacity C and entry length L
// holding three keys of record type rec (interface number 10001):
//   id   l 4   unique                 field 1000
//   name c 8   duplicates allowed     field 1001
//   ct   compound (code s 2, tag c 6 descending), duplicates   field 1004
// The data area (30 bytes): id at 0, name at 4, code at 12, tag at 14.
std::string btree_test_schema(int capacity, int entry_len);
inline constexpr int KT_ID = 0, KT_NAME = 1, KT_CODE = 2, KT_TAG = 3, KT_CT = 4;
inline constexpr int KT_DATA = 30;

// A record of type rec, by its key values.
struct kt_record {
    int32_t id = 0;
    std::string name;
    int16_t code = 0;
    std::string tag;
    db_address addr = 0;
};
void kt_data(const kt_record &r, uint8_t data[KT_DATA]);
// Inserts or deletes the record's three key entries (first failure).
int32_t kt_insert(const kt_record &r);
int32_t kt_delete(const kt_record &r);
// One key entry of field fi, built from the record's data area.
int32_t kt_insert_key(int fi, const kt_record &r);
int32_t kt_delete_key(int fi, const kt_record &r);

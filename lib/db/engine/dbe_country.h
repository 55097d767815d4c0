// The country table (collation of character strings), comparison of field
// values and record addresses, and the checks of record, set and field
// numbers passed at the interface.
#pragma once

#include <cstdint>

#include "lib/db/engine/dbe_config.h"
#include "lib/db/engine/dbe_task.h"

inline constexpr char DBE_CTB_NAME[] = "kestrel.ctb";

int32_t ctb_load();
// Allocates a zeroed table when none is present.
int32_t ctb_alloc();
int32_t ctb_set_entry(int ch, int second, const char *sort, int subsort, dbe_task **task);
void ctb_free();
// One line without its line feed (carriage returns skipped), at most size-1
// characters; -1 at the end of the file.
int ctb_read_line(char *buf, int fd, int size);
int ctb_compare_strings(const uint8_t *a, const uint8_t *b, int length);

// Number of elements of a field: its dimensions multiplied up to the first 0.
int dbe_field_elements(const dbe_field_row &f);
// Compares two values of field (an index of the joined field table).
int dbe_compare_field(int field, const uint8_t *a, const uint8_t *b);
int dbe_compare_address(db_address a, db_address b);
inline bool dbe_address_is_null(db_address a) { return a == 0; }
int btree_compare_prefix(const uint8_t *a, const uint8_t *b);

int32_t dbe_check_record(int32_t number, int *index, const dbe_record_row **row);
int32_t dbe_check_set(int32_t number, int *index, const dbe_set_row **row);
int32_t dbe_check_field(int32_t number, int *record, int *field, const dbe_record_row **rrow,
                        const dbe_field_row **frow);
bool dbe_record_index(int n, int *index, const dbe_record_row **row);

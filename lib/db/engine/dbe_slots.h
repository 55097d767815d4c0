// File headers and their cache, slot and node allocation through delete
// chains, stamps, file identities, record lock words, file initialisation
// and delete-chain statistics.
#pragma once

#include <cstdint>
#include <string>

#include "lib/db/engine/dbe_config.h"
#include "lib/db/engine/dbe_task.h"

int32_t dio_read_file_header(int file);
// A header as read from a file of `size` bytes: 0 when its next slot is past
// the first and every slot below it lies on a page of the file, else the
// error (reported at site).
int32_t dio_check_header(const dbe_file_row &row, const dio_file_header &h, int64_t size,
                         int site);
int64_t dio_next_slot(int file);  // the error status (below 0) on failure
int32_t dio_grow_file_table();
void dio_forget_file_headers();
int32_t dio_write_headers();
int32_t dio_alloc_slot(int file, int64_t *out);
int32_t dio_free_slot(int file, int64_t slot);
int32_t dio_bump_timestamp(int file);
int32_t dio_file_timestamp(int file);
int32_t dio_file_identity(int file, uint32_t out[2]);
void dio_new_identity(uint32_t out[2]);
int32_t dio_read_lock_word(db_address addr, int16_t *out);
int32_t dio_write_lock_bit(db_address addr, int16_t *word);
int32_t dbe_check_address(db_address addr);

int32_t d_init_database(dbe_task **task, int dbn);
int32_t dbinit_init_file(int file_in_db, dbe_task **task, int dbn);

struct dbe_chain_stats {
    char name[1024];
    int32_t type;      // 1 data, 2 key
    int64_t capacity;
    int64_t live;
    int64_t limit;
};
int32_t d_delete_chain_stats(const char *file_name, dbe_chain_stats *out, dbe_task **task,
                             int dbn);

// The current task may change a file: exclusive, or write-locked in shared
// mode.
bool dbe_file_writable(int file);

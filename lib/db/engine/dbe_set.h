// Owner/member sets: pointer blocks in the records, connecting and
// disconnecting members, walking a set, and set currency.
#pragma once

#include <cstdint>

#include "lib/db/engine/dbe_config.h"
#include "lib/db/engine/dbe_task.h"

struct dbe_member_block { db_address owner = 0, prev = 0, next = 0; };
struct dbe_owner_block { int64_t count = 0; db_address first = 0, last = 0; int32_t stamp = 0; };

int32_t d_connect_member(int32_t set, dbe_task **task, int dbn);
int32_t d_disconnect_member(int32_t set, dbe_task **task, int dbn);
int32_t d_first_member(int32_t set, dbe_task **task, int dbn);
int32_t d_next_member(int32_t set, dbe_task **task, int dbn);
int32_t d_member_count(int32_t set, int32_t *out, dbe_task **task, int dbn);
int32_t d_current_to_owner(int32_t set, dbe_task **task, int dbn);
int32_t d_owner_to_current(int32_t set, dbe_task **task, int dbn);
int32_t d_current_to_member(int32_t set, dbe_task **task, int dbn);
int32_t d_find_owner(int32_t set, dbe_task **task, int dbn);
int32_t d_member_to_owner(int32_t target, int32_t source, dbe_task **task, int dbn);
int32_t d_test_connected(int32_t set, dbe_task **task, int dbn);

// The member row of record type rec (joined index) in set s, or -1.
int setp_member_row(int s, int rec);
int32_t rec_member_pointers(int s, const uint8_t *slot, dbe_member_block *out);
int32_t rec_store_member_pointers(int s, uint8_t *slot, const dbe_member_block &b,
                                  db_address addr);
int32_t rec_owner_pointers(int s, const uint8_t *slot, dbe_owner_block *out);
int32_t rec_store_owner_pointers(int s, uint8_t *slot, const dbe_owner_block &b,
                                 db_address addr);
int setp_compare_members(int s, const uint8_t *a, const uint8_t *b);
int32_t setp_make_current_member(db_address addr, int s);
int32_t setp_set_member(int s, const db_address *addr);
int32_t setp_member_type(int s, int32_t *out);

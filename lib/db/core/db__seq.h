// The five persistent sequence counters of a database, in its DB_CTRL
// record: each holds the last number issued (0 on a new database).
//   0 object dbids, 1 operation-log order numbers, 2 this replica's
//   operation-log ids, 3 dbids of every other record, 4 kept for dump/load.
// An index outside 0 to 4, a counter that would pass 0x7fffffff and a
// backward set without force are refused (internal error).
//
// Sequences issue c + 1 while c is 0 to 0x7ffffffe; refusals are message
// 24, result 1.
#pragma once

#include <cstdint>

#include "lib/db/core/db__build.h"

inline constexpr int32_t DB_SEQ_COUNT = 5;
enum : int32_t {
    DB_SEQ_OBJ_DBID = 0,
    DB_SEQ_OPLOG_ORDER = 1,
    DB_SEQ_OPLOG_ID = 2,
    DB_SEQ_DBID = 3,
    DB_SEQ_DUMP = 4,
};

// The counter's last issued number.
template <class S>
int32_t db__seq_get_seq_state(db_handle_t *h, int32_t index);
DB__BUILDS(db__seq_get_seq_state);
// Sets the counter; a value below the current one needs force.
template <class S>
void db__seq_set_seq_state(db_handle_t *h, int32_t index, int32_t value, int32_t force);
DB__BUILDS(db__seq_set_seq_state);
// Issues the next number (stored).
template <class S>
int32_t db__seq_gen_seq_num(db_handle_t *h, int32_t index);
DB__BUILDS(db__seq_gen_seq_num);
// The number the next issue gives; nothing stored.
template <class S>
int32_t db__seq_next_seq_num(db_handle_t *h, int32_t index);
DB__BUILDS(db__seq_next_seq_num);

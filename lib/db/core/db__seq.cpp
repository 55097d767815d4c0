/*
 * Each function here starts from a fresh copy of the DB_CTRL record, fetched by counters after the
 * index check, and keeps nothing between calls. Setting and issuing change one slot of that copy
 * and write the whole record back, while the other two only read.
 */
#include "lib/db/core/db__seq.h"

#include <climits>

#include "lib/db/core/db__misc.h"
#include "lib/db/core/db__src.h"
#include "lib/db/engine/dbe_record.h"

namespace {

// DB_CTRL, current, after the index check.
template <class S>
typename S::DB_CTRL_t counters(db_handle_t *h, int32_t index) {
    DB__REQUIRE(h, index >= 0 && index < DB_SEQ_COUNT, DB__SRC_SEQ);
    typename S::DB_CTRL_t rec{};
    db__misc_db_ctrl<S>(h, &rec);
    return rec;
}

// The number after c; refused when it would not be positive.
int32_t next_of(db_handle_t *h, int32_t c) {
    // A counter at 0 gives 1 and one at 0x7ffffffe gives 0x7fffffff; at INT32_MAX the addition
    // would overflow.
    DB__REQUIRE(h, c >= 0 && c < INT32_MAX, DB__SRC_SEQ);
    return c + 1;
}

}  // namespace

template <class S>
int32_t db__seq_get_seq_state(db_handle_t *h, int32_t index) {
    return counters<S>(h, index).seq[index];
}
DB__INSTANTIATE(db__seq_get_seq_state);

template <class S>
void db__seq_set_seq_state(db_handle_t *h, int32_t index, int32_t value, int32_t force) {
    typename S::DB_CTRL_t rec = counters<S>(h, index);
    // Setting the current value again passes without force.
    DB__REQUIRE(h, force || value >= rec.seq[index], DB__SRC_SEQ);
    rec.seq[index] = value;
    DB__CHECK(h, d_write_record(&rec, &h->task, -1), DB__SRC_SEQ);
}
DB__INSTANTIATE(db__seq_set_seq_state);

template <class S>
int32_t db__seq_gen_seq_num(db_handle_t *h, int32_t index) {
    typename S::DB_CTRL_t rec = counters<S>(h, index);
    rec.seq[index] = next_of(h, rec.seq[index]);
    // The write is checked before the number is returned, so a caller gets a stored number.
    DB__CHECK(h, d_write_record(&rec, &h->task, -1), DB__SRC_SEQ);
    return rec.seq[index];
}
DB__INSTANTIATE(db__seq_gen_seq_num);

template <class S>
int32_t db__seq_next_seq_num(db_handle_t *h, int32_t index) {
    return next_of(h, counters<S>(h, index).seq[index]);
}
DB__INSTANTIATE(db__seq_next_seq_num);

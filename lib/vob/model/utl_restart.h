// Restart of long read transactions: a loop that reads very much inside
// one read transaction hands it back every quantum seconds (end, then a
// fresh read start on the caller's cell).  The clock is read only on every
// divisor-th step; the divisor is fixed (caller's or
// KORVEL_VOB_STATIC_DIVISOR) or adapts to about 20 readings a second,
// between 1 and quantum + 5.  KORVEL_VOB_TRANS_QUANTUM and
// KORVEL_VOB_STATIC_DIVISOR are read once per process, at the first
// set-up.  A set, non-empty quantum is taken as atoi reads it, 0 too (a
// restart at every clock reading, and the divisor's cap of 5 reads the
// clock at least every fifth step); a divisor that is not above 0 is
// ignored (adaptive).  Traces go to "vob_restart_trans".
#pragma once

#include <cstdint>

#include "lib/vob/handle/vobinfo.h"

struct utl_transaction_restart_t {
    int32_t quantum;          // seconds between restarts
    int32_t static_flag;      // 1: the divisor is fixed
    int32_t static_divisor;
    int32_t checks_per_sec;   // 20
    int32_t max_divisor;      // quantum + 5
    int32_t min_divisor;      // 1
    int32_t restarts;
    int32_t clock_reads;      // in all
    int32_t calls;            // in all
    int64_t last_start;       // seconds since 1970 of the last start or restart
    int32_t calls_since;      // since the last restart
    int32_t reads_since;
    int32_t divisor;          // current
};

// quantum, divisor: the caller's, 0 or less for none.  1001 when the record
// cannot be allocated.
tbs_status_t utl_setup_transaction_restart(int32_t quantum, int32_t divisor,
                                           utl_transaction_restart_t **rec);
// One loop step; rec may be null (never restarts).  *dbh: the caller's
// read transaction, replaced by the new one after a restart; a failed end
// leaves it, a failed start leaves the caller without a transaction.
tbs_status_t utl_restart_trans(utl_transaction_restart_t *rec, vobinfo_t *vobh, db_handle_t **dbh);
tbs_status_t utl_free_transaction_restart(utl_transaction_restart_t *rec);
// The clock of the restarts in seconds since 1970 (null: the system's);
// for tests.
void utl__set_restart_clock(int64_t (*clock)());

// The database tunables of a host and their file, db.conf in the host's
// configuration directory: one option word per line, optionally followed
// by white space and a decimal number; no comments.
//
// db_refresh_db_conf looks at the file at most once a minute (by the
// runtime's date source) and, when its modification time changed, puts
// every tunable back to its default and applies the file from the top.  A
// removed file restores the defaults.  Nothing here raises.
//
// The tunables: db_transaction_timeout 240, db_deadman_timeout 60,
// db_taf_sleep, db_taf_retries, suppress_str_file_dsync, db_warden_path,
// db_stats_state, and the journal file limit (db__conf_journal_file_limit).
// The modification time is compared in nanoseconds; date_set_now_source
// injects the clock in tests.  Options are one table (kOptions); numbers
// are read with strtol and an int32 range check, with three outcomes: a
// number, not a number (out of range included: the option's fallback and,
// for some, a warning), empty (the value stays).  Lines are taken in pieces
// of at most 1023 characters; CRLF is accepted.  db__conf_refresh_once is
// the first open / create / delete / schema call's read.
#pragma once

#include <cstdint>

// 365 days in seconds: no limit, for both time-outs.
inline constexpr int32_t DB_NO_LIMIT = 31536000;

extern int32_t db_transaction_timeout;  // "-timeout", 240 s
extern int32_t db_deadman_timeout;      // "-deadman", 60 s
extern int32_t db_taf_sleep;            // "-taf_sleep", 10 ms
extern int32_t db_taf_retries;          // "-taf_retries", 50
extern int32_t suppress_str_file_dsync; // "-suppress_dsync", 0
extern char *db_warden_path;            // always null on this platform
// db_stats_state (the statistics words) is declared in db__stats.h.

// Looks at db.conf when a minute has passed since the last look and
// re-reads it when it changed.
void db_refresh_db_conf();
// Every tunable and the journal file limit back to its default.
void db_conf_set_defaults();

// The journal file limit: 0 (the engine's own) or at least 5000000.
int32_t db__conf_journal_file_limit();
// The read of the first open, create, delete or schema call of the
// process: db_refresh_db_conf once, later calls do nothing.
void db__conf_refresh_once();
// Tests: the reader's state as at process start, the defaults in force.
void db__conf_reset_for_tests();

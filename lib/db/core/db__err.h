// Error conventions of the database library: its message table, the error
// state of the running call, and the reports that unwind a call.
//
// Every failure the library reports unwinds with a raise of 666 (the status
// of an error already reported) to the call frame, which turns it into the
// call's result: 8 when a dbid the caller passed does not exist, else 1
// (db__err_call_result).  A refused call marks the handle's open update
// transaction failed, so that its end aborts it.  Only memory exhaustion,
// broken in-memory state and a failed commit end the process
// (db__err_fatal).
//
// The library table (_db_db_msg_table_adr: "db_lib", "libdb", set 52, 116
// messages with their catalogue ids) is the one table of the library.
// - Engine status checks: DB__CHECK(h, d_...(...), DB__SRC_X) prints
//   message 19 with the module and line, then the report (59 with the
//   directory, or 3 without a handle; 44 with the text of the system
//   error of the engine's failure itself (dbe_failure_errno), or 4 when
//   that failure came from no system call: errno that another call left
//   is never shown).
// - Missing dbids: after a dbid lookup, db__err_check_dbid_err(h, dbid,
//   SRC, __LINE__): a dbid the caller passed (db__err_input_dbids) gives 8
//   and prints nothing; any other (0 included) prints 103 ("<unknown>" for
//   a null client or directory) and gives 1.
// - Refusals: db__err_internal(h, SRC, __LINE__) and DB__REQUIRE(h, cond,
//   SRC) print 24, log the internal error (error_log of the host data
//   directory), mark h->trans_failed and give 1.  They serve everything
//   caller input or stored data can cause: contract violations, stored
//   lengths and counts out of range, schema-54 stubs, kinds a schema does
//   not hold.  The process goes on.
// - Stored and client texts are printed only as arguments of the table's
//   formats (or of a literal format), never as formats.
// - db__err_init_call starts each call: flag cleared, the one input-dbid
//   list emptied in place, errno 0.  db__err_inhibit / db__err_enable
//   bracket engine work (nesting).
#pragma once

#include <cstdint>

#include "include/tbs_types.h"
#include "lib/db/core/db__dbid_list.h"
#include "lib/db/api/db_handle.h"

struct imsg_msg_table_t;

// The library message table: "db_lib", subsystem "libdb", set 52.
const imsg_msg_table_t *_db_db_msg_table_adr();

// Indexes of the library messages the modules print.
enum : int {
    DB_MSG_DBMS_ERROR = 3,           // "DBMS error\n"
    DB_MSG_ENGINE_ERROR = 4,         // "KESTRLDB error %d\n"
    DB_MSG_UNEXPECTED = 5,           // "Unexpected error in database library\n"
    DB_MSG_DBMS_ERROR_AT = 19,       // "DBMS error in "%s" line %d\n"
    DB_MSG_INTERNAL = 24,            // "Internal error in "%s" line %d\n"
    DB_MSG_NESTED_CALLS = 25,        // "Nested libdb calls (%s, %s)\n"
    DB_MSG_END_STATS = 31,           // "End statistics (pid %d)\n"
    DB_MSG_ENGINE_ERRNO = 44,        // "KESTRLDB error %d (errno == "%s")\n"
    DB_MSG_DBID_OVERFLOW = 50,       // "Overflow while generating database identifier ..."
    DB_MSG_DBMS_ERROR_IN = 59,       // "DBMS error in %s.\n"
    DB_MSG_BAD_TIMEOUT = 60,         // "Invalid "-timeout [ 0 | interval in secs]" ..."
    DB_MSG_UNKNOWN_OPTION = 61,      // "Unknown config file option "%s"\n"
    DB_MSG_LOCK_WAITED = 62,         // ""%s" waited %d seconds for a "%c" lock ..."
    DB_MSG_BAD_DEADMAN = 63,         // "Invalid "-deadman [ 0 | interval in secs]" ..."
    DB_MSG_STATISTICS = 65,          // "%s statistics (pid %d client %s VOB %s), ..."
    DB_MSG_STR_TABLE_FULL = 66,      // "Strings file table full for %s.\n"
    DB_MSG_LOCK_HELD = 71,           // ""%s" cmd: %s db: %s held for %d seconds ..."
    DB_MSG_WRONG_SCHEMA = 87,        // "Invalid RPC sent for current schema ..."
    DB_MSG_DBID_NOT_FOUND = 103,     // "Database identifier %ld requested by ..."
    DB_MSG_BAD_RPC_TIME = 107,       // "Invalid "-rpc_time [ 0 | interval in milliseconds]" ..."
    DB_MSG_SLOW_RPC = 108,           // "RPC Number %d took %d millisecond(s) to run. ..."
    DB_MSG_NO_WARDEN_PATH = 110,     // "The -warden_path option is not applicable ..."
    DB_MSG_STR_WRITE = 111,          // "Trouble writing to strings file in "%s": %s\n"
    DB_MSG_STR_READ = 112,           // "Trouble reading from strings file in "%s": %s\n"
    DB_MSG_STR_SEEK = 113,           // "Trouble seeking in strings file in "%s": %s\n"
    DB_MSG_STR_OPEN = 114,           // "Trouble opening in strings file in "%s": %s\n"
    DB_MSG_STR_CLOSE = 115,          // "Trouble closing strings file in "%s": %s\n"
    DB_MSG_COUNT = 116,
};

// The unwind status of the library.
inline constexpr int DB_ERR_UNWIND = 666;

// Flag 1 and the dbid when the running call was unwound because a dbid the
// caller passed does not exist.
struct db__err_info_t {
    int32_t flag;
    tbs_dbid_t dbid;
};
extern db__err_info_t db__err_info;

// Starts the error state of a call: clears the flag, empties the input-dbid
// list (kept from call to call) and sets errno to 0.
void db__err_init_call();
// Adds the non-zero ones of n dbids (tbs_dbid_t) to the input-dbid list.
void db__err_input_dbids(int n, ...);
// The input-dbid list of the running call (for tests and the call frame).
db__dbid_list_t *db__err_input_list();

// Sections in which asynchronous raises are held back; they nest.
void db__err_inhibit();
void db__err_enable();

// The engine failure report for h (null allowed).
void db__err_print_err_info(db_handle_t *h);
// The report, then the unwind.
[[noreturn]] void db__err_really_handle_err(db_handle_t *h);
// Returns when the engine status is 0, else reports (message 19 naming this
// module) and unwinds.
void db__err_check_err_macro(db_handle_t *h);
// The engine-status check of a record-layer function at file and line: a
// status other than 0 is reported with message 19 and unwinds.
void db__err_check(db_handle_t *h, int32_t status, const char *file, int line);
// Classifies the engine status left by a lookup of dbid made at file and
// line; returns only when it is 0.
void db__err_check_dbid_err(db_handle_t *h, tbs_dbid_t dbid, const char *file, int line);
// Unwinds without a message.
[[noreturn]] void db__err_abort_call();

// An internal error that caller input or stored data can cause: message 24
// with file and line, the log entry, the handle's transaction marked
// failed, the unwind.
[[noreturn]] void db__err_internal(db_handle_t *h, const char *file, int line);
// The part after message 24: log entry, mark, unwind.
[[noreturn]] void db__err_really_internal_err(db_handle_t *h);
// An operation a schema-54 database cannot hold: message 87 with the
// handle's client string and directory, then db__err_internal.
[[noreturn]] void db__err_schema_stub(db_handle_t *h, const char *file, int line);
// Memory exhaustion or broken in-memory state: message 24, the log entry,
// the end of the process.
[[noreturn]] void db__err_fatal(const char *file, int line);

// The result of a call unwound with status: 8 for a missing input dbid, 1
// for any other reported failure; any other status is raised again.
int db__err_call_result(int status);

// The engine-status check written inline: DB__CHECK(h, d_read_record(...), SRC).
#define DB__CHECK(h, call, file) db__err_check((h), (call), (file), __LINE__)
// A condition that caller input or stored data can break (a contract, a
// stored length or count within what its record or string holds): when it
// fails the call is refused as an internal error.
#define DB__REQUIRE(h, cond, file)                                \
    do {                                                          \
        if (!(cond)) db__err_internal((h), (file), __LINE__);     \
    } while (0)
// A stored length or count within what its record or string holds: the
// schema-53 build refuses the call as a database error (message 19), the
// others as an internal error.
#if ORVO_DB_SCHEMA53
#define DB__STORED(h, cond, file)                                 \
    do {                                                          \
        if (!(cond)) db__err_check((h), -1, (file), __LINE__);    \
    } while (0)
#else
#define DB__STORED(h, cond, file) DB__REQUIRE(h, cond, file)
#endif

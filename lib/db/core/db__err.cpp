/*
 * Reports failures of the database library and ends the failing call by raising DB_ERR_UNWIND. A
 * call starts with db__err_init_call and names the dbids its caller passed through
 * db__err_input_dbids. The check functions return when the status is 0; otherwise they print what
 * is known, mark the transaction failed for engine errors, and raise. Whoever catches the raise
 * passes the status to db__err_call_result, which turns it into 8 for a missing dbid that the
 * caller supplied, or 1 for other failures. The dbid list and db__err_info are shared by all of
 * these functions and hold the state of one call at a time.
 */
#include "lib/db/core/db__err.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "include/ks_errno.h"
#include "include/tbs_status.h"
#include "lib/db/core/db__src.h"
#include "lib/db/engine/dbe_status.h"
#include "lib/ks/imsg.h"
#include "lib/ks/pfm.h"

namespace {

// The DB_MSG constants select a row by its position, shown in the trailing comment, not by the
// number in braces. The two drift apart because the numbers have gaps: position 19 is number 21,
// position 35 is number 72. Inserting or moving a row therefore changes which text the constants
// after it print. The arguments at each print call must match the row's format in order and type.
constexpr imsg_msg_def db_defs[] = {
    {2, "Database schema version (%d) is not the expected one (%d)\n"},  // 0
    {3, "Installed database schema template version (%d) is not the expected one (%d)\n"},  // 1
    {4, "Cannot open database in \"%s\"\n"},  // 2
    {5, "DBMS error\n"},  // 3
    {6, "KESTRLDB error %d\n"},  // 4
    {7, "Unexpected error in database library\n"},  // 5
    {8, "Unexpected error from database library (%d)\n"},  // 6
    {9, "%ld events dumped (thru %s)..."},  // 7
    {10, "%ld events dumped."},  // 8
    {11, "%ld hyperlink arrows dumped..."},  // 9
    {12, "%ld hyperlink arrows dumped."},  // 10
    {13, "%ld DO link counts dumped..."},  // 11
    {14, "%ld DO link counts dumped."},  // 12
    {15, "Dump record #%ld in \"%s\" is of an unexpected kind (%d)\n"},  // 13
    {16, "Length of dump file string (index %lu) exceeds maximum (%ld)\n"},  // 14
    {17, "Cannot read/decode dump record #%ld in \"%s\" at line %d of \"%s\"\n"},  // 15
    {18, "Unexpected dump file format (%ld)\n"},  // 16
    {19, "Garbage at end of \"%s\" starting at dump record #%ld\n"},  // 17
    {20, "Unexpected end-of-file in \"%s\"\n"},  // 18
    {21, "DBMS error in \"%s\" line %d\n"},  // 19
    {22, "%ld events loaded (thru %s)..."},  // 20
    {23, "%ld events loaded."},  // 21
    {24, "%ld pass 2 actions performed..."},  // 22
    {25, "%ld pass 2 actions performed."},  // 23
    {26, "Internal error in \"%s\" line %d\n"},  // 24
    {30, "Nested libdb calls (%s, %s)\n"},  // 25
    {32, "View entity anomaly: Is \"%s\", \"%s\", should be \"%s\", \"%s\"\n"},  // 26
    {37, "Cannot decode record #%d in \"%s\" for recovery check\n"},  // 27
    {39, "Trouble committing KESTRLDB transaction, exiting\n"},  // 28
    {41, "%ld locks dumped."},  // 29
    {60, "%d%% done...\n"},  // 30
    {64, "End statistics (pid %d)\n"},  // 31
    {69, "Database identifier %ld not found in \"%s\" line %d.\n"},  // 32
    {70, "Unexpected error from database library (%d) in \"%s\" line %d\n"},  // 33
    {71, "Error while processing dump record #%ld in \"%s\"\n"},  // 34
    {72, "Derived object link count for %s went negative (%d)\n"},  // 35
    {73, "%ld derived objects dumped..."},  // 36
    {74, "%ld derived objects dumped."},  // 37
    {75, "%ld pass 1 actions performed..."},  // 38
    {76, "Unexpected name in rename event for oid \"%s\" (expected \"%s\", found \"%s\"), continuing...\n"},  // 39
    {77, "Performing event fix-up pre-pass..."},  // 40
    {78, "%ld events read (thru %s)..."},  // 41
    {79, "Event fix-up pre-pass done."},  // 42
    {80, "Cannot compress config rec data: %s\n"},  // 43
    {81, "KESTRLDB error %d (errno == \"%s\")\n"},  // 44
    {82, "%ld oplog entries dumped (thru %s)..."},  // 45
    {83, "%ld oplog entries dumped."},  // 46
    {84, "Cannot request database checkpoint for \"%s\"\n"},  // 47
    {85, "Cannot wait for database checkpoint for \"%s\"\n"},  // 48
    {86, "Too many open databases on host (try increasing -f argument on lockmgr command line)\n"},  // 49
    {87, "Overflow while generating database identifier (dbid would be 0x%08lx)\n"},  // 50
    {88, "%ld hyperlinks dumped..."},  // 51
    {89, "%ld hyperlinks dumped."},  // 52
    {90, "%ld work table entries dumped..."},  // 53
    {91, "%ld work table entries dumped."},  // 54
    {97, "%ld role map entries dumped..."},  // 55
    {98, "%ld role map entries dumped."},  // 56
    {99, "%ld Process definitions dumped..."},  // 57
    {100, "%ld Process definitions dumped."},  // 58
    {101, "DBMS error in %s.\n"},  // 59
    {102, "Invalid \"-timeout [ 0 | interval in secs]\" argument: \"%s\"\n"},  // 60
    {103, "Unknown config file option \"%s\"\n"},  // 61
    {104, "\"%s\" waited %d seconds for a \"%c\" lock in the %s area in %s!\n"},  // 62
    {106, "Invalid \"-deadman [ 0 | interval in secs]\"  argument: \"%s\"\n"},  // 63
    {107, "Deadman lock timeout.  Client \"%s\" idle while holding locks.\n"},  // 64
    {108, "%s statistics (pid %d client %s VOB %s), %ld calls, %.1f ms/call, %.1f%% cpu\n"},  // 65
    {109, "Strings file table full for %s.\n"},  // 66
    {110, "TPO mapping of UID/GID 0x%x mapped to 0x%x\n"},  // 67
    {111, "Failed to load TPO map\n"},  // 68
    {112, "Writing UID/GID 0x%x found new TPO offset of 0x%x\n"},  // 69
    {113, "Found UID/GID 0x%x with unknown TPO offset 0x%x\n"},  // 70
    {114, "\"%s\" cmd: %s db: %s held for %d seconds a \"%c\" lock in the %s area in %s!\n"},  // 71
    {115, "Error getting VOB storage directory from path %s error %d (%s)\n"},  // 72
    {116, "Failed to open or initialize TPO map in %s\n"},  // 73
    {117, "Detected domain change - VOB DB %s\n"},  // 74
    {122, "You must be vob_owner or a privileged user (root) to access the database\n"},  // 75
    {123, "Changing ownership of DB files to vob_owner for \"%s\"\n"},  // 76
    {128, "Unable to read the schema version of the DB in directory %s -- the file %s may be missing.\n"},  // 77
    {129, "Using default warden parameters for database %s\n"},  // 78
    {130, "Error parsing \"%s\" - ignoring file contents.\n"},  // 79
    {131, "Out of memory allocating space for warden parameters.\n"},  // 80
    {144, "Error searching for replica %s in registry: %s\n"},  // 81
    {145, "Error getting %s from registry: %s\n"},  // 82
    {146, "Process not running on registry specified hostname (%s)\n"},  // 83
    {147, "Database not found in local registry for cmd: \"%s\".  Using client path %s\n"},  // 84
    {148, "Database schema version (%d) is not supported on this host\n"},  // 85
    {149, "Installed database schema template version (%d) is not an expected one\n"},  // 86
    {152, "Invalid RPC sent for current schema from '%s' for VOB %s\n"},  // 87
    {153, "Invalid schema %d specified for dump file format %d.\n"},  // 88
    {154, "Client \"%s\" tried to execute a command which would alter a modmaster locked version.  Transaction aborted.\n"},  // 89
    {155, "Timeout getting lock in VOB \"%s\".\n"},  // 90
    {160, "%ld pass 3 actions performed..."},  // 91
    {161, "%ld pass 3 actions performed."},  // 92
    {162, "%ld TQX view associations dumped..."},  // 93
    {163, "%ld TQX view associations dumped."},  // 94
    {164, "%ld pass 2 records scanned (%ld obj types found)..."},  // 95
    {165, "Object type pre-pass done."},  // 96
    {166, "%s (%3.2f%% complete)"},  // 97
    {167, "Determining if VOB is a project VOB...\n"},  // 98
    {168, "VOB is a project VOB.\n"},  // 99
    {169, "VOB is not a project VOB.\n"},  // 100
    {170, "Populating well-known object cache...\n"},  // 101
    {171, "Done populating well-known object cache.\n"},  // 102
    {172, "Database identifier %ld requested by client \"%s\" not found in VOB \"%s\" in file \"%s\" line %d.\n"},  // 103
    {173, "VOB database \"%s\" removed by %s\n"},  // 104
    {174, "Permission denied to directly open database \"%s\" as user \"%s\".\n"},  // 105
    {175, "Permission denied, obj oid:%s  obj op:%s  vob storage:%s  client info:\"%s\"\n"},  // 106
    {176, "Invalid \"-rpc_time [ 0 | interval in milliseconds]\" argument: \"%s\"\n"},  // 107
    {177, "RPC Number %d took %d millisecond(s) to run. Data: %s\n"},  // 108
    {178, "An invalid path for the WARDEN file was provided. Reverting to default.\n"},  // 109
    {179, "The -warden_path option is not applicable to your operating system. Option will be ignored.\n"},  // 110
    {180, "Trouble writing to strings file in \"%s\": %s\n"},  // 111
    {181, "Trouble reading from strings file in \"%s\": %s\n"},  // 112
    {182, "Trouble seeking in strings file in \"%s\": %s\n"},  // 113
    {183, "Trouble opening in strings file in \"%s\": %s\n"},  // 114
    {184, "Trouble closing strings file in \"%s\": %s\n"},  // 115
};
IMSG_DEFINE_TABLE(db_table, "db_lib", "libdb", 52, db_defs);
// Catches a row added or removed without its constant. Two swapped rows keep the count and pass
// unnoticed.
static_assert(sizeof db_defs / sizeof db_defs[0] == DB_MSG_COUNT);

// The nonzero dbids the current call received from its caller. Created on first use, then emptied
// and reused for each call, so it is never freed here. db__err_check_dbid_err searches it to tell
// a caller's bad dbid from a broken reference inside the database.
db__dbid_list_t *input_dbids = nullptr;

// Replaces a null string, since the messages print these values with %s.
const char *or_unknown(const char *s) { return s ? s : "<unknown>"; }

// Message 19 naming file and line, errno kept for the report after it.
void print_dbms_error_at(const char *file, int line) {
    int saved = errno;
    imsg_print(IMSG_TYPE_ERROR, &db_table, DB_MSG_DBMS_ERROR_AT, file, line);
    errno = saved;
}

}  // namespace

// Set when a dbid supplied by the caller is not found, and read by db__err_call_result. Starting a
// call resets only the flag, so dbid means something only while flag is 1.
db__err_info_t db__err_info = {0, 0};

const imsg_msg_table_t *_db_db_msg_table_adr() { return &db_table; }

// Must run before db__err_input_dbids in each call: it empties the list, and a dbid or flag left
// from the previous call could turn an unrelated failure into result 8.
void db__err_init_call() {
    db__err_info.flag = 0;
    if (input_dbids) db__dbid_list_clear(input_dbids);
    else input_dbids = db__dbid_list_create_list();
    errno = 0;
}

// Adds to the list, so it can be called more than once in a call. Each of the n arguments must
// really have type tbs_dbid_t, because va_arg reads them as that type and nothing converts a plain
// int.
void db__err_input_dbids(int n, ...) {
    if (!input_dbids) input_dbids = db__dbid_list_create_list();
    va_list ap;
    va_start(ap, n);
    for (int i = 0; i < n; ++i) {
        tbs_dbid_t d = va_arg(ap, tbs_dbid_t);
        // 0 is skipped because the walk in db__err_check_dbid_err takes a 0 from the list as its
        // end; a stored 0 would hide the dbids after it.
        if (d != 0) db__dbid_list_add_dbid(input_dbids, d);
    }
    va_end(ap);
}

// Gives out the list itself, not a copy. It is null before the first call has started, and the
// next db__err_init_call empties it under anyone still holding it.
db__dbid_list_t *db__err_input_list() { return input_dbids; }

void db__err_inhibit() { pfm_inhibit(); }
void db__err_enable() { pfm_enable(); }

void db__err_print_err_info(db_handle_t *h) {
    // Flushing and printing can change errno, so the value from before the report is put back at
    // the end for callers that look at it.
    int saved = errno;
    // Pushes out buffered output first, so that the error messages come after what the program had
    // already written.
    std::fflush(stdout);
    std::fflush(stderr);
    if (h) imsg_print(IMSG_TYPE_ERROR, &db_table, DB_MSG_DBMS_ERROR_IN, or_unknown(h->directory));
    else imsg_print(IMSG_TYPE_ERROR, &db_table, DB_MSG_DBMS_ERROR);
    // The system error of the engine's failure itself: errno may hold one
    // that an earlier, handled call left.
    if (const int sys = dbe_failure_errno(); sys != 0)
        imsg_print(IMSG_TYPE_ERROR, &db_table, DB_MSG_ENGINE_ERRNO, int(db_status),
                   imsg_strerror(ks_errno_from_host(sys)));
    else
        imsg_print(IMSG_TYPE_ERROR, &db_table, DB_MSG_ENGINE_ERROR, int(db_status));
    errno = saved;
}

// Prints before raising because nothing after the raise runs. It does not return, so code
// following a failed check may rely on the status having been 0.
void db__err_really_handle_err(db_handle_t *h) {
    db__err_print_err_info(h);
    // What the call wrote before the engine failed must not commit.
    if (h) h->trans_failed = 1;
    pfm_raise(DB_ERR_UNWIND);
    pfm_panic(DB__SRC_ERR, __LINE__);  // a raise always unwinds a caller's frame
}

// Has no position of its caller to print, so the message names this file instead. db__err_check
// takes the caller's file and line and is the one that points at the failing place.
void db__err_check_err_macro(db_handle_t *h) {
    if (db_status == 0) return;
    print_dbms_error_at(DB__SRC_ERR, __LINE__);
    db__err_really_handle_err(h);
}

// The status argument only decides whether the call fails; the number printed comes from
// db_status. The check must therefore follow the engine call directly, before another one replaces
// db_status.
void db__err_check(db_handle_t *h, int32_t status, const char *file, int line) {
    if (status == 0) return;
    print_dbms_error_at(file, line);
    db__err_really_handle_err(h);
}

// Sorts a failed lookup of dbid into three cases. Suppose the caller passed 17 and 40. Status 2
// for 40 sets flag and dbid and unwinds without a message, and the call result is 8. Status 2 for
// 99, which the caller never passed, prints the not-found message, and the result is 1. A status
// other than 0 and 2 is handled as an engine error whatever the dbid is.
void db__err_check_dbid_err(db_handle_t *h, tbs_dbid_t dbid, const char *file, int line) {
    if (db_status == 0) return;
    if (db_status == 2) {
        if (dbid != 0) {
            // A null position starts the walk at the head of the list; each step advances it until
            // 0 comes back.
            db__dbid_list_t *pos = nullptr;
            for (tbs_dbid_t d; (d = db__dbid_list_next_dbid(input_dbids, &pos)) != 0;)
                if (d == dbid) {
                    db__err_info.flag = 1;
                    db__err_info.dbid = dbid;
                    db__err_abort_call();
                }
        }
        // The database itself refers to a missing record.  Client and stored
        // texts go in as arguments only.
        imsg_print(IMSG_TYPE_ERROR, &db_table, DB_MSG_DBID_NOT_FOUND, long(dbid),
                   or_unknown(h ? h->client : nullptr), or_unknown(h ? h->directory : nullptr),
                   file, line);
        db__err_abort_call();
    }
    print_dbms_error_at(DB__SRC_ERR, __LINE__);
    db__err_really_handle_err(h);
}

// Only unwinds: it prints nothing and leaves trans_failed as it is. A caller whose transaction
// must not commit has to set that first, as db__err_really_internal_err does.
void db__err_abort_call() {
    pfm_raise(DB_ERR_UNWIND);
    pfm_panic(DB__SRC_ERR, __LINE__);
}

// Prints the position of the failed check, then goes on to the logging and unwinding below, which
// know only their own position. It does not return.
void db__err_internal(db_handle_t *h, const char *file, int line) {
    imsg_print(IMSG_TYPE_ERROR, &db_table, DB_MSG_INTERNAL, file, line);
    db__err_really_internal_err(h);
}

// h may be null; then there is no transaction to mark, and the call is still logged and unwound.
void db__err_really_internal_err(db_handle_t *h) {
    tbs_log_int_error("libdb", &db_table, DB_MSG_UNEXPECTED, DB__SRC_ERR, __LINE__, nullptr);
    if (h) h->trans_failed = 1;
    db__err_abort_call();
}

// Ends a call that is not valid for the schema in use. It names the client and directory where
// there is a handle, then fails as an internal error, so the transaction is marked failed too.
void db__err_schema_stub(db_handle_t *h, const char *file, int line) {
    imsg_print(IMSG_TYPE_ERROR, &db_table, DB_MSG_WRONG_SCHEMA, or_unknown(h ? h->client : nullptr),
               or_unknown(h ? h->directory : nullptr));
    db__err_internal(h, file, line);
}

// Ends in a panic instead of a raise, so the failure never becomes a call result. It takes no
// handle, and no transaction is marked.
void db__err_fatal(const char *file, int line) {
    imsg_print(IMSG_TYPE_ERROR, &db_table, DB_MSG_INTERNAL, file, line);
    tbs_log_int_error("libdb", &db_table, DB_MSG_UNEXPECTED, DB__SRC_ERR, __LINE__, nullptr);
    pfm_panic(DB__SRC_ERR, __LINE__);
}

// Expects the status caught from a raise. Anything but DB_ERR_UNWIND did not come from the
// functions here and is raised again for an outer frame. It must run before the next
// db__err_init_call, which clears the flag that separates 8 from 1.
int db__err_call_result(int status) {
    if (status != DB_ERR_UNWIND) pfm_raise(status);
    return db__err_info.flag && db__err_info.dbid ? 8 : 1;
}

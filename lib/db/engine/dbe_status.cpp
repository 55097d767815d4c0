/*
 * Turns the engine's negative codes into texts, delivers them to the current task's callback or as
 * a printed line, and records the outcome in db_status. The reporters work in one order: save
 * errno, deliver, set the status, note the system error, put errno back. dbe_sys_text parks an
 * error number that the next report consumes, and dbe_failure_errno hands it out while db_status
 * still holds that failure's code. All of this state is process-wide, not kept per task.
 */
#include "lib/db/engine/dbe_status.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "lib/db/engine/dbe_config.h"
#include "lib/db/engine/dbe_print.h"
#include "lib/db/engine/dbe_task.h"

int32_t db_status = 0;

namespace {

// Texts of -1 .. -50, indexed by (-code - 1).
constexpr const char *user_texts[] = {
    "database not opened",
    "invalid set",
    "invalid record",
    "invalid database",
    "invalid field name",
    "invalid db_address",
    "no current record",
    "set has no current owner",
    "set has no current member",
    "key value required",
    "invalid lock value",
    "record is owner of non-empty set(s)",
    "record is member of set(s)",
    "member already owned",
    "field is a compound key",
    "record not connected to set",
    "field is not a valid key",
    "record not legal owner of set",
    "record not legal member of set",
    "error in d_setpages (database open or bad param)",
    "incompatible dictionary file",
    "illegal attempt to delete system record",
    "illegal attempt to lock locked set/record",
    "attempt to access unlocked set/record",
    "transaction id not supplied",
    "transaction already active",
    "transaction not active",
    "transaction cannot begin due to locked files",
    "cannot free locks within a transaction",
    "too many changed database pages",
    "cannot update database outside a transaction",
    "exclusive access required",
    "write locks not allowed on static files",
    "unspecified or duplicate user id",
    "database, path or file name too long",
    "invalid file number was passed to d_renfile",
    "field is not an optional key field",
    "field is not defined in current record type",
    "record/field has/in a compound key",
    "invalid record or set number",
    "record/set not timestamped",
    "bad DBUSERID (contains non-alphanumeric)",
    "NetBIOS has not been installed on machine",
    "wrong # of elements in DBDPATH",
    "wrong # of elements in DBFPATH",
    "no current record type",
    "invalid country table sort string",
    "database not closed",
    "invalid pointer",
    "invalid internal ID",
};
// Lookup is by position, so a text added or dropped in the middle would shift those after it: -42
// reads element 41. The assertion catches a wrong count, not a wrong order.
static_assert(sizeof user_texts / sizeof *user_texts == 50);

// Texts of -900 .. -926, indexed by (-code - 900).
constexpr const char *system_texts[] = {
    "no more space on file",
    "system error",
    "page fault",
    "no working file in dio",
    "unable to allocate sufficient memory",
    "error opening file",
    "unable to get access to database taf file",
    "database taf/log file error",
    "inconsistent database locks",
    "file record limit exceeded",
    "key file inconsistency",
    "maximum concurrent user limit exceeded",
    "error seeking in database file",
    "invalid file specified",
    "error reading from a database/overflow file",
    "lock manager synchronization error",
    "debug check interrupt",
    "network communications error",
    "auto-recovery in process",
    "error writing to a database/overflow file",
    "no lock manager is installed",
    "DBUSERID is already being used",
    "the lock manager is busy",
    "attempt to lock discarded memory",
    "KESTRLDB Semaphore error",
    "error in Transaction Journaling File",
    "problem in shared memory lock manager",
};
// Code -914 reads element 14. DBE_E_READ_ONLY (-939) lies outside both tables, so its text is
// empty.
static_assert(sizeof system_texts / sizeof *system_texts == 27);

constexpr dbe_stream error_stream =
    dbe_config::errors_to_stdout ? dbe_stream::out : dbe_stream::err;

// The callback of the current task, if any (none before first use).
dbe_error_callback callback() {
    if constexpr (dbe_config::single_user) return nullptr;  // always standard output
    // The used flag is tested first, so a report made before any task exists does not reach for a
    // current task.
    return dbe_state.used ? dbe_cur().error_callback : nullptr;
}

// A debug check is reported like other errors but leaves the status at 0, so a caller testing the
// returned status carries on.
int32_t set_status(int32_t code) {
    db_status = code == DBE_E_DEBUG_CHECK ? 0 : code;
    return db_status;
}

// The system error that the next report takes (dbe_sys_text), and the
// last failure's status with its system error.
int pending_sys = 0;
// Written as a pair by note_failure, so the system error can be matched with the status it belongs
// to.
struct {
    int32_t status;
    int err;
} failure = {0, 0};

// The codes for which errno is taken as the cause when the report carries no detail. For other
// codes a leftover errno would be misleading, so it is dropped.
bool io_code(int32_t code) {
    switch (code) {
    case DBE_E_READ: case DBE_E_WRITE: case DBE_E_SEEK: case DBE_E_OPEN_FILE: case DBE_E_TAF:
        return true;
    default:
        return false;
    }
}

// Keeps the system error of the failure just reported.
void note_failure(int32_t code, bool plain, int saved) {
    // A number parked by dbe_sys_text wins. Otherwise the errno saved on entry counts, but only
    // for a report without detail and with an I/O code. Clearing pending_sys afterwards keeps it
    // from attaching itself to a later, unrelated failure.
    const int err = pending_sys ? pending_sys : plain && io_code(code) ? saved : 0;
    pending_sys = 0;
    // Uses db_status rather than code, so a debug check is stored as 0 and dbe_failure_errno then
    // answers 0.
    failure = {code < 0 ? db_status : 0, err};
}

}  // namespace

const char *dbe_error_text(int32_t code) {
    // The range tests keep both table indexes in bounds. Zero, positive and unlisted codes fall
    // through to the empty text, so callers can print the result without a null test.
    if (code <= -1 && code >= -50) return user_texts[-code - 1];
    if (code <= -900 && code >= -926) return system_texts[-code - 900];
    return "";
}

static int32_t report(int32_t code, int site, const char *detail_fmt, va_list ap) {
    // Must come first, since the callback, formatting and output below may all change errno.
    int saved = errno;
    if (code < 0) {
        const char *text = dbe_error_text(code);
        if (dbe_error_callback cb = callback()) {
            // A callback receives only the code and its fixed text; the site and the detail are
            // not passed on.
            cb(code, text);
        } else {
            // Example: code -914 at site 336 with detail "bad log header" gives "KSTRL0336E ***
            // KESTRLDB database error -914 - error reading from a database/overflow file: bad log
            // header".
            std::string line = dbe_format("%s%04d%c *** KESTRLDB database error %d - %s",
                                          "KSTRL", site, code == DBE_E_RECOVERY ? 'I' : 'E',
                                          code, text);
            if (detail_fmt && *detail_fmt) line += ": " + dbe_vformat(detail_fmt, ap);
            line += '\n';
            dbe_write_text(error_stream, line);
        }
    }
    set_status(code);
    // A null or empty detail format counts as plain, which lets note_failure fall back on the
    // saved errno.
    note_failure(code, !detail_fmt || !*detail_fmt, saved);
    errno = saved;
    return db_status;
}

// Arguments are evaluated before the call, so a dbe_sys_text(errno) among them has already parked
// its number when report runs.
int32_t dbe_error(int32_t code, int site, const char *detail_fmt, ...) {
    va_list ap;
    va_start(ap, detail_fmt);
    int32_t st = report(code, site, detail_fmt, ap);
    va_end(ap);
    return st;
}

// Exists to give report a valid va_list when there are no arguments. The empty format means the
// list is never read.
static int32_t report_plain(int32_t code, int site, ...) {
    va_list ap;
    va_start(ap, site);
    int32_t st = report(code, site, "", ap);
    va_end(ap);
    return st;
}

int32_t dbe_error(int32_t code, int site) { return report_plain(code, site); }

// Leaves db_status and the noted failure alone, so a warning can be printed in the middle of an
// operation without disturbing its result.
void dbe_message(int site, int kind, const char *fmt, ...) {
    int saved = errno;
    char letter = kind == 1 ? 'W' : kind == 2 ? 'I' : 'E';
    std::string line = dbe_format("%s%04d%c ", "KSTRL", site, letter);
    va_list ap;
    va_start(ap, fmt);
    line += dbe_vformat(fmt, ap);
    va_end(ap);
    line += '\n';
    dbe_write_text(dbe_stream::out, line);
    errno = saved;
}

// Same effect on the status as dbe_error, but without a site or detail. A code of 0 or above
// prints nothing and is still stored.
int32_t dbe_print_error(int32_t code) {
    int saved = errno;
    if (code < 0) {
        const char *text = dbe_error_text(code);
        if (dbe_error_callback cb = callback()) cb(code, text);
        else dbe_write_text(dbe_stream::out,
                            dbe_format("\n*** KESTRLDB database error %d - %s\n", code, text));
    }
    set_status(code);
    note_failure(code, true, saved);
    errno = saved;
    return db_status;
}

const char *dbe_sys_text(int err) {
    pending_sys = err;
    return std::strerror(err);
}

// If db_status has since been assigned a different value directly, the noted failure no longer
// matches and the answer is 0.
int dbe_failure_errno() { return failure.status != 0 && failure.status == db_status ? failure.err : 0; }

// Leaves db_status at DBE_E_RECOVERY, so a recovery that succeeds has to set the status back
// itself.
int32_t dbe_recovery_notice() { return dbe_error(DBE_E_RECOVERY, 498); }

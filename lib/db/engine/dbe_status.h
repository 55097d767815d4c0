// Engine status codes, their texts and the error reporter.
#pragma once

#include <cstdint>

enum : int32_t {
    DBE_OK = 0,
    DBE_END_OF_SET = 1,
    DBE_NOT_FOUND = 2,
    DBE_DUPLICATE = 3,
    DBE_NO_CURRENT_KEY = 4,
    DBE_LOCK_UNAVAILABLE = 5,
    DBE_DELETED = 6,
    DBE_LOCK_BIT_SET = 8,
    DBE_LOCK_BIT_CLEAR = 9,
};

// The error codes the engine raises by name; the texts are in dbe_status.cpp.
enum : int32_t {
    DBE_E_NOT_OPEN = -1,
    DBE_E_BAD_DB = -4,
    DBE_E_BAD_ADDRESS = -6,
    DBE_E_SETPAGES = -20,
    DBE_E_BAD_DICT = -21,
    DBE_E_UNLOCKED = -24,
    DBE_E_NO_TRANSACTION = -31,
    DBE_E_EXCLUSIVE = -32,
    DBE_E_NAME_TOO_LONG = -35,
    DBE_E_BAD_USERID = -42,
    DBE_E_NOT_CLOSED = -48,
    DBE_E_BAD_POINTER = -49,
    DBE_E_NO_SPACE = -900,
    DBE_E_SYSTEM = -901,
    DBE_E_PAGE_FAULT = -902,
    DBE_E_NO_WORKING_FILE = -903,
    DBE_E_NO_MEMORY = -904,
    DBE_E_OPEN_FILE = -905,
    DBE_E_TAF = -907,
    DBE_E_RECORD_LIMIT = -909,
    DBE_E_SEEK = -912,
    DBE_E_BAD_FILE = -913,
    DBE_E_READ = -914,
    DBE_E_DEBUG_CHECK = -916,
    DBE_E_RECOVERY = -918,
    DBE_E_WRITE = -919,
    DBE_E_READ_ONLY = -939,
};

// The text of an error code; an empty text for codes without one.
const char *dbe_error_text(int32_t code);

// Reports a negative code at a site (to the task's error callback, or as the
// engine's error line), sets db_status and returns it.  errno is preserved.
int32_t dbe_error(int32_t code, int site);
int32_t dbe_error(int32_t code, int site, const char *detail_fmt, ...)
    __attribute__((format(printf, 3, 4)));
// "KSTRL<site><W|I|E> <message>\n" on standard output; errno is preserved.
// The format may use "%I64d" (a 64-bit argument).
void dbe_message(int site, int kind, const char *fmt, ...);
int32_t dbe_print_error(int32_t code);

// The system error of a failure.  A report whose detail shows the text of
// a failed system call takes it through dbe_sys_text (which remembers err
// for that report); a report without detail of a read, write, seek, open
// or activity-file failure keeps errno as it was.  dbe_failure_errno gives
// the system error of the failure db_status holds, 0 when that failure
// came from no system call (or db_status was set without a report).
const char *dbe_sys_text(int err);
int dbe_failure_errno();
int32_t dbe_recovery_notice();

// The process-wide status of the last engine call.
extern int32_t db_status;

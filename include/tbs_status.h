// Status codes of every library and protocol of the system.
//
//   0                      success
//   below 1000             an errno (C-runtime / Winsock numbering) as is
//   1001-1050, 1101-1113   the system's own codes
//   1051-1089              mirrors of errno values (tbs_errno2status)
//   100001 and up          service protocol codes
#pragma once

#include <cstdint>
#include <cstdio>

typedef int32_t tbs_status_t;

inline constexpr tbs_status_t TBS_ST_OK = 0;
inline constexpr tbs_status_t TBS_ST_ERROR = 1001;
inline constexpr tbs_status_t TBS_ST_NOT_FOUND = 1002;
inline constexpr tbs_status_t TBS_ST_NOT_AN_OBJECT = 1003;
inline constexpr tbs_status_t TBS_ST_TIMED_OUT = 1004;
inline constexpr tbs_status_t TBS_ST_NO_SUCH_OBJECT = 1005;
inline constexpr tbs_status_t TBS_ST_INCOMPAT_VERSIONS = 1007;
inline constexpr tbs_status_t TBS_ST_SUCCESS_EXCEPTION = 1033;
inline constexpr tbs_status_t TBS_ST_CANCELED = 1046;
inline constexpr tbs_status_t TBS_ST_FS_OP_FAILED = 1050;
inline constexpr tbs_status_t TBS_ST_INVALID_ARGUMENT = 1072;  // the mirror of EINVAL
inline constexpr tbs_status_t TBS_ST_SERVER_TOO_BUSY = 100022;

struct imsg_msg_table_t;

// The two built-in catalogues of the library (set 1, 178 messages; set 3,
// 36 messages).
const imsg_msg_table_t *_tbs_cmsg_tbs_msg_table_adr();
const imsg_msg_table_t *_tbs_tbs_msg_table_adr();

// Text of a status, in the calling thread's buffer; valid until the same
// thread's next call.
const char *tbs_strerror(tbs_status_t status);

int tbs_status2errno(tbs_status_t status);
tbs_status_t tbs_errno2status(int err);

// Records an internal error in the host's "error_log"; with log_out given
// the log stays open for the caller, who adds lines and ends it.
void tbs_log_int_error(const char *subsys, const imsg_msg_table_t *table,
                       int index, const char *file, int line, FILE **log_out,
                       ...);
// Records an access failure in the host's "access_log".
void tbs_log_access_failure(const char *subsys, const imsg_msg_table_t *table,
                            int index, ...);

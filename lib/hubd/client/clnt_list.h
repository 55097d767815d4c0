// The client list file, the local host's description, and time-zone
// records with their accessors.
#pragma once

#include "lib/hubd/client/hubd_xdr.h"

#include <cstdio>

// ---- client list ----
// "-dbversion=1.0;" and a line end; what the formatted write returns.
int clnt_list_write_header(FILE *file);
// One line: "-address=...;", the present strings of the description as
// "-name=value;" pairs, "-registry=<date>;" for a non-zero registry time,
// then the options as they are.
int clnt_list_write_entry(FILE *file, const clnt_entry_t *entry);
// A whole file, replacing an old one; 1072 for no entries or no path.
tbs_status_t clnt_list_write_file(const char *path, int count, const clnt_entry_t *entries);
// This host's description; the strings are static except registry_host,
// which the caller frees (free), and region, which lives in the calling
// thread's registry block.  1001 when the platform cannot be described.
tbs_status_t clnt_list_get_local_hostinfo(clnt_hostinfo_t *out);

// ---- time zones ----
enum clnt_tz_status_t : int {
    CLNT_TZ_SUCCESS = 0,
    CLNT_TZ_ERROR = 1,
    CLNT_TZ_BAD_VERSION = 2,
    CLNT_TZ_INVALID = 3,
};
enum : uint32_t {
    CLNT_TZ_OFFSET_VALID = 0x01,
    CLNT_TZ_BIAS_VALID = 0x02,
    CLNT_TZ_DT_DEFINED = 0x04,
    CLNT_TZ_DT_IN_EFFECT = 0x08,
    CLNT_TZ_ST_NAME_VALID = 0x10,
    CLNT_TZ_DT_NAME_VALID = 0x20,
    CLNT_TZ_ST_TRANS_VALID = 0x40,
    CLNT_TZ_DT_TRANS_VALID = 0x80,
};

// A change of the clock as the year's rule gives it: month 1 to 12, week
// 1 to 5 (5: the last), day of the week (0: Sunday) and local time.
struct clnt_tz_rule_t {
    int month, week, wday, hour, minute, second;
};
// The date of the rule in a year.
clnt_tz_date_t clnt_tz_rule_date(const clnt_tz_rule_t &rule, int year);

// A new record for this host and year (1971 to 2037, else 3 and null).
int clnt_tz_get_info(int year, clnt_tz_info_t **out);
clnt_tz_info_t *clnt_tz_new_info();
void clnt_tz_free_info(clnt_tz_info_t **info);
int clnt_tz_copy(const clnt_tz_info_t *from, clnt_tz_info_t *to);
// 1 for a null record, 3 when the field's flag is clear (zero or empty out),
// else 0.
int clnt_tz_offset(const clnt_tz_info_t *info, int64_t *out);
int clnt_tz_bias(const clnt_tz_info_t *info, int64_t *out);
int clnt_tz_dt_defined(const clnt_tz_info_t *info, int *out);
int clnt_tz_daylight(const clnt_tz_info_t *info, int *out);
int clnt_tz_st_name(const clnt_tz_info_t *info, char *out);  // 64 bytes
int clnt_tz_dt_name(const clnt_tz_info_t *info, char *out);  // 64 bytes
int clnt_tz_st_trans(const clnt_tz_info_t *info, clnt_tz_date_t *out);
int clnt_tz_dt_trans(const clnt_tz_info_t *info, clnt_tz_date_t *out);
void clnt_tz_status_msg(int status);

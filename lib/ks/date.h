// Dates: the clock, locale and token formats of times, the two date
// grammars (traditional and ISO 8601) and compact numeric stamps.
// Times are 64-bit seconds since 1970-01-01 UTC; negative times are invalid.
#pragma once

#include <cstdint>
#include <ctime>

struct imsg_msg_table_t;
const imsg_msg_table_t *_date_ks_msg_table_adr();  // "ks/date", set 12

struct date_timeval_t {
    int32_t tv_sec;
    int32_t tv_usec;
};

// Directions of date_str_to_time2.
enum : int { DATE_DIR_PAST = 0, DATE_DIR_FUTURE = 1, DATE_DIR_CURRENT = 2 };
// Token styles.
enum : int { DATE_STYLE_TRADITIONAL = 1, DATE_STYLE_ISO = 2 };

// ---- clock ----
void date_get_timeval(date_timeval_t *tv);
struct tm *date_get_localtime(const int64_t *t, struct tm *tm);
struct tm *date_get_gmtime(const int64_t *t, struct tm *tm);
int64_t date_one_year_ago(int64_t t);

// ---- locale formats (local time; the thread's buffer) ----
const char *date_fmt_long_date_time(int64_t t);
const char *date_fmt_short_date_time(int64_t t);
const char *date_fmt_short_date(int64_t t);
const char *date_fmt_short_time(int64_t t);
const char *date_fmt_ls_date_time(int64_t t);

// ---- token formats (null for a negative time; kept per thread) ----
const char *date_fmt_token_date_time(int64_t t);
const char *date_fmt_token_date(int64_t t);
const char *date_fmt_token_date_time_pname(int64_t t);
const char *date_fmt_token_utc(int64_t t);
const char *date_fmt_token_short_date_time(int64_t t);

struct date_fmt_token_rec_t {
    int64_t time;
    int form;       // 0 date and time, 1 date, 2 short, 3 date and time with microseconds
    int style;      // 0 default, 1 or 2
    int usec;
    int utc;
    int pathname_safe;
};
// A fresh heap text (free it with free), or null.
char *date_fmt_token_general(const date_fmt_token_rec_t *rec);
int date_fmt_get_default_date_style();
int date_fmt_set_default_style(int style);

// ---- numeric stamps (types 0 to 8) ----
const char *date_fmt_token_numeric(int type, int64_t t);
// 1 on success (types 6 and 7: the number read), 0 on failure.
int64_t date_numeric_str_to_time(int type, const char *text, int64_t *t);

// ---- parsing: 0 on success ----
int date_str_to_time(const char *text, int64_t *t);
int date_str_to_time2(const char *text, int direction, int64_t *t);
const char *date_usage_date_time();

// Test seam: the clock that "now" reads (null restores time()).
void date_set_now_source(int64_t (*fn)());

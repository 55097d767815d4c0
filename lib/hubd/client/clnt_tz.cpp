// Time-zone records.  The local zone comes from the tz database: the year's
// changes between standard and daylight time are found with localtime_r
// and expressed as rules {month, week, weekday, time}, the way the dates
// are then computed for the record's year.
#include "lib/hubd/client/clnt_list.h"

#include "lib/hubd/client/hubd_msgs.h"
#include "lib/ks/imsg.h"
#include "lib/ks/kvthread.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// Held by clnt_tz_get_info from the allocation until the record is filled; scan relies on its
// caller for it.
kvthread_mutex_t clnt_tz_lock = KVTHREAD_MUTEX_INITIALIZER;

const imsg_msg_table_t *tab() { return _clnt_timezone_hubd_msg_table_adr(); }

// The calendar alone, no daylight-saving adjustment.
struct tm normalise(struct tm t) {
    // timegm carries fields that are out of range, and gmtime_r fills in the weekday: day 38 of a
    // 31-day month becomes day 7 of the next.
    time_t s = timegm(&t);
    struct tm out;
    gmtime_r(&s, &out);
    return out;
}

// month0 counts from 0. Day 0 of the following month is the last day of this one; for December,
// month 12 carries into the next year.
int days_in_month(int year, int month0) {
    struct tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month0 + 1;
    t.tm_mday = 0;
    return normalise(t).tm_mday;
}

// One switch between standard and daylight time; found stays false when the year has none in that
// direction.
struct change {
    time_t at = 0;       // first second of the new state
    long before = 0;     // UTC offset before, seconds
    bool to_dst = false;
    bool found = false;
};

// Offsets are seconds east of UTC, as in tm_gmtoff.
struct zone_year {
    long std_off = 0, dst_off = 0;
    char std_name[CLNT_TZ_NAME_SIZE] = "", dst_name[CLNT_TZ_NAME_SIZE] = "";
    change to_dst, to_std;
};

// dst must hold CLNT_TZ_NAME_SIZE bytes, all of which are written. Longer names are cut so that a
// final zero remains, and a null src gives an empty name.
void name_copy(char *dst, const char *src) {
    std::memset(dst, 0, CLNT_TZ_NAME_SIZE);
    if (src) std::strncpy(dst, src, CLNT_TZ_NAME_SIZE - 1);
}

// The first second in (lo, hi] whose daylight state differs from lo's.
time_t bisect(time_t lo, time_t hi, int dst_lo) {
    // lo keeps the old state and hi the new one until they are adjacent seconds; an hour takes at
    // most 12 halvings.
    while (hi - lo > 1) {
        time_t mid = lo + (hi - lo) / 2;
        struct tm t;
        localtime_r(&mid, &t);
        // A negative tm_isdst (unknown) counts as standard time, here and in scan.
        if ((t.tm_isdst > 0) == (dst_lo > 0)) lo = mid;
        else hi = mid;
    }
    return hi;
}

zone_year scan(int year) {
    zone_year z;
    struct tm start{};
    start.tm_year = year - 1900;
    start.tm_mday = 1;
    // The window starts a day before the UTC year and ends at least a day after it, so the whole
    // local year is covered on either side of UTC.
    time_t from = timegm(&start) - 86400, to = from + 368 * 86400;
    struct tm prev;
    localtime_r(&from, &prev);
    bool have_std = false, have_dst = false;
    // Hourly steps find the hour in which the state flips, and bisect then finds the second.
    for (time_t t = from + 3600; t <= to; t += 3600) {
        struct tm cur;
        localtime_r(&t, &cur);
        const struct tm &seen = cur;
        // The first hour seen in each state fixes its offset and name; later hours do not replace
        // them.
        if (seen.tm_isdst > 0 && !have_dst) {
            z.dst_off = seen.tm_gmtoff;
            name_copy(z.dst_name, seen.tm_zone);
            have_dst = true;
        } else if (seen.tm_isdst <= 0 && !have_std) {
            z.std_off = seen.tm_gmtoff;
            name_copy(z.std_name, seen.tm_zone);
            have_std = true;
        }
        // Only a flip of the daylight state counts; a new UTC offset within the same state is not
        // a change.
        if ((cur.tm_isdst > 0) != (prev.tm_isdst > 0)) {
            time_t at = bisect(t - 3600, t, prev.tm_isdst);
            struct tm b;
            time_t before_t = at - 1;
            localtime_r(&before_t, &b);
            struct tm in_year;
            localtime_r(&at, &in_year);
            change &c = cur.tm_isdst > 0 ? z.to_dst : z.to_std;
            // The year is tested in local time, which drops changes in the margin days. The first
            // change in each direction wins.
            if (!c.found && in_year.tm_year == year - 1900) {
                c = {at, b.tm_gmtoff, cur.tm_isdst > 0, true};
            }
        }
        prev = cur;
    }
    // Daylight time throughout the window: its offset and name stand in for standard time.
    if (!have_std) {
        struct tm t;
        localtime_r(&from, &t);
        z.std_off = t.tm_gmtoff;
        name_copy(z.std_name, t.tm_zone);
    }
    return z;
}

// The rule of a change: the local time just before it, by the state before.
clnt_tz_rule_t rule_of(const change &c) {
    // Adding the old offset and reading the sum as UTC gives the clock as it stood before the
    // change: 07:00 UTC with before = -18000 gives 02:00.
    time_t local = c.at + c.before;
    struct tm t;
    gmtime_r(&local, &t);
    clnt_tz_rule_t r;
    r.month = t.tm_mon + 1;
    r.wday = t.tm_wday;
    r.week = (t.tm_mday - 1) / 7 + 1;
    // A weekday's last occurrence is week 5 even when it is the fourth: in a 31-day month day 25
    // gives 5, but day 24 gives 4.
    if (t.tm_mday + 7 > days_in_month(t.tm_year + 1900, t.tm_mon)) r.week = 5;
    r.hour = t.tm_hour;
    r.minute = t.tm_min;
    r.second = t.tm_sec;
    return r;
}

// The null test comes first, so an accessor that sees 0 may read the record.
int flagged(const clnt_tz_info_t *info, uint32_t flag) {
    if (!info) return 1;
    return (info->flags & flag) ? 0 : 3;
}

}  // namespace

clnt_tz_date_t clnt_tz_rule_date(const clnt_tz_rule_t &r, int year) {
    struct tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = r.month - 1;
    t.tm_mday = 1;
    t = normalise(t);
    if (t.tm_wday != r.wday) {
        // Finds the first such weekday of the month: if the 1st is a Friday (5) and Sunday (0) is
        // wanted, 1 - 5 = -4, plus 7 gives day 3.
        int d = 1 + (r.wday - t.tm_wday);
        if (d <= 0) d += 7;
        t.tm_mday = d;
        t = normalise(t);
    }
    // Week 1 is already in place, and a week outside 2 to 5 is treated like it.
    if (r.week >= 2 && r.week <= 5) {
        int month = t.tm_mon;
        t.tm_mday += 7 * (r.week - 1);
        t = normalise(t);
        // Week 5 may run into the next month: first day 4 plus 28 is day 32, and one step back
        // gives 25. One step is enough, as the fourth occurrence is at most day 28.
        if (r.week == 5 && t.tm_mon != month) {
            t.tm_mday -= 7;
            t = normalise(t);
        }
    }
    // The result counts months from 0 and years from 1900, unlike the rule; the time of day is the
    // rule's own.
    return {uint32_t(year - 1900), uint32_t(t.tm_mon), uint32_t(t.tm_mday), uint32_t(t.tm_wday),
            uint32_t(r.hour), uint32_t(r.minute), uint32_t(r.second)};
}

int clnt_tz_get_info(int year, clnt_tz_info_t **out) {
    *out = nullptr;
    if (year < 1971 || year > 2037) return CLNT_TZ_INVALID;
    kvthread_mutex_lock(&clnt_tz_lock);
    clnt_tz_info_t *info = clnt_tz_new_info();
    if (!info) {
        kvthread_mutex_unlock(&clnt_tz_lock);
        return CLNT_TZ_ERROR;
    }
    // localtime_r need not read the zone setting itself, so this has to come before scan.
    tzset();
    zone_year z = scan(year);
    time_t now = time(nullptr);
    struct tm tnow;
    localtime_r(&now, &tnow);
    info->version = 1;
    // Both changes must fall in the year; with only one, the record is filled as for a zone
    // without daylight time.
    const bool dt = z.to_dst.found && z.to_std.found;
    if (dt) info->flags |= CLNT_TZ_DT_DEFINED;
    // Minutes west of UTC: -18000 seconds gives 300.
    info->offset = -(z.std_off / 60);
    info->flags |= CLNT_TZ_OFFSET_VALID;
    if (dt) {
        // Daylight time an hour ahead of standard time gives -60.
        info->bias = -((z.dst_off - z.std_off) / 60);
        info->flags |= CLNT_TZ_BIAS_VALID;
        // This tells of the present moment, whatever year was asked for.
        if (tnow.tm_isdst > 0) info->flags |= CLNT_TZ_DT_IN_EFFECT;
    }
    name_copy(info->st_name, z.std_name);
    info->flags |= CLNT_TZ_ST_NAME_VALID;
    if (dt) {
        name_copy(info->dt_name, z.dst_name);
        info->flags |= CLNT_TZ_DT_NAME_VALID;
        // st_trans is when standard time begins, hence to_std; dt_trans takes to_dst.
        info->st_trans = clnt_tz_rule_date(rule_of(z.to_std), year);
        info->dt_trans = clnt_tz_rule_date(rule_of(z.to_dst), year);
        info->flags |= CLNT_TZ_ST_TRANS_VALID | CLNT_TZ_DT_TRANS_VALID;
    }
    kvthread_mutex_unlock(&clnt_tz_lock);
    *out = info;
    return CLNT_TZ_SUCCESS;
}

// Zeroed memory means no flag is set, so the flag-checked accessors give 3 until the record is
// filled. Null when memory runs out; release with clnt_tz_free_info.
clnt_tz_info_t *clnt_tz_new_info() {
    return static_cast<clnt_tz_info_t *>(std::calloc(1, sizeof(clnt_tz_info_t)));
}

// Accepts a null record, and nulls the caller's pointer so that a second call does nothing.
void clnt_tz_free_info(clnt_tz_info_t **info) {
    if (!info) return;
    std::free(*info);
    *info = nullptr;
}

int clnt_tz_copy(const clnt_tz_info_t *from, clnt_tz_info_t *to) {
    if (!from || !to) return CLNT_TZ_ERROR;
    to->version = from->version;
    to->flags = from->flags;
    to->offset = from->offset;
    to->bias = from->bias;
    // The names pass through the accessors, so one whose flag is clear arrives empty; the other
    // fields are copied as they are.
    clnt_tz_st_name(from, to->st_name);
    clnt_tz_dt_name(from, to->dt_name);
    to->st_trans = from->st_trans;
    to->dt_trans = from->dt_trans;
    return CLNT_TZ_SUCCESS;
}

int clnt_tz_offset(const clnt_tz_info_t *info, int64_t *out) {
    int st = flagged(info, CLNT_TZ_OFFSET_VALID);
    *out = st == 0 ? info->offset : 0;
    return st;
}

// The flag is set only with daylight time defined, so other zones give 3 and a zero bias.
int clnt_tz_bias(const clnt_tz_info_t *info, int64_t *out) {
    int st = flagged(info, CLNT_TZ_BIAS_VALID);
    *out = st == 0 ? info->bias : 0;
    return st;
}

// No daylight time is a valid answer: 0 is returned with *out 0, and only a null record gives 1.
int clnt_tz_dt_defined(const clnt_tz_info_t *info, int *out) {
    *out = info && (info->flags & CLNT_TZ_DT_DEFINED) ? 1 : 0;
    return info ? 0 : 1;
}

int clnt_tz_daylight(const clnt_tz_info_t *info, int *out) {
    *out = info && (info->flags & CLNT_TZ_DT_IN_EFFECT) ? 1 : 0;
    return info ? 0 : 1;
}

int clnt_tz_st_name(const clnt_tz_info_t *info, char *out) {
    int st = flagged(info, CLNT_TZ_ST_NAME_VALID);
    name_copy(out, st == 0 ? info->st_name : "");
    return st;
}

int clnt_tz_dt_name(const clnt_tz_info_t *info, char *out) {
    int st = flagged(info, CLNT_TZ_DT_NAME_VALID);
    name_copy(out, st == 0 ? info->dt_name : "");
    return st;
}

// *out is written only when the result is 0, so test the status before using the date.
int clnt_tz_st_trans(const clnt_tz_info_t *info, clnt_tz_date_t *out) {
    int st = flagged(info, CLNT_TZ_ST_TRANS_VALID);
    if (st == 0) *out = info->st_trans;
    return st;
}

int clnt_tz_dt_trans(const clnt_tz_info_t *info, clnt_tz_date_t *out) {
    int st = flagged(info, CLNT_TZ_DT_TRANS_VALID);
    if (st == 0) *out = info->dt_trans;
    return st;
}

// An invalid year or field goes out as ordinary output, like success; the other codes print as
// errors.
void clnt_tz_status_msg(int status) {
    switch (status) {
    case CLNT_TZ_SUCCESS: imsg_print(IMSG_TYPE_OUTPUT, tab(), CLNT_TZ_MSG_SUCCESS); break;
    case CLNT_TZ_ERROR: imsg_print(IMSG_TYPE_ERROR, tab(), CLNT_TZ_MSG_UNSPECIFIED); break;
    case CLNT_TZ_BAD_VERSION: imsg_print(IMSG_TYPE_ERROR, tab(), CLNT_TZ_MSG_VERSION); break;
    case CLNT_TZ_INVALID: imsg_print(IMSG_TYPE_OUTPUT, tab(), CLNT_TZ_MSG_INVALID); break;
    default: imsg_print(IMSG_TYPE_ERROR, tab(), CLNT_TZ_MSG_UNKNOWN, status); break;
    }
}

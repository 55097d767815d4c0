#include "lib/ks/date.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

int64_t g_fixed = 0;
int64_t fixed_now() { return g_fixed; }

// GNU date as the oracle: seconds of `expr` under the zone, or -1.
int64_t oracle(const char *tz, const std::string &expr) {
    std::string cmd = std::string("TZ=") + tz + " date -d '" + expr + "' +%s 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    long long v = -1;
    if (fscanf(p, "%lld", &v) != 1) v = -1;
    pclose(p);
    return v;
}

class DateTz : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override {
        setenv("TZ", GetParam(), 1);
        tzset();
        // 2024-05-15 10:20:30 UTC, a Wednesday.
        g_fixed = 1715768430;
        date_set_now_source(fixed_now);
    }
    void TearDown() override {
        date_set_now_source(nullptr);
        unsetenv("TZ");
        tzset();
    }
    static int64_t parse(const char *s, int dir = DATE_DIR_PAST) {
        int64_t t = -99;
        return date_str_to_time2(s, dir, &t) == 0 ? t : -1;
    }
    static int64_t local(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
        struct tm tm{};
        tm.tm_year = y - 1900;
        tm.tm_mon = mo - 1;
        tm.tm_mday = d;
        tm.tm_hour = h;
        tm.tm_min = mi;
        tm.tm_sec = s;
        tm.tm_isdst = -1;
        return mktime(&tm);
    }
};

TEST_P(DateTz, KeywordsAndNames) {
    EXPECT_EQ(parse("now"), g_fixed);
    EXPECT_EQ(parse("  NOW "), g_fixed);
    EXPECT_EQ(parse("none"), 0);
    EXPECT_EQ(parse("today"), local(2024, 5, 15));
    EXPECT_EQ(parse("yesterday.12:00"), local(2024, 5, 14, 12));
    EXPECT_EQ(parse("wed"), local(2024, 5, 15));  // today's weekday, every direction
    EXPECT_EQ(parse("Wednesday", DATE_DIR_FUTURE), local(2024, 5, 15));
    EXPECT_EQ(parse("mon"), local(2024, 5, 13));
    EXPECT_EQ(parse("mon", DATE_DIR_FUTURE), local(2024, 5, 20));
    EXPECT_EQ(parse("fri", DATE_DIR_CURRENT), local(2024, 5, 10));
    EXPECT_EQ(parse("now later"), -1);
    EXPECT_EQ(parse(""), -1);
    EXPECT_EQ(parse(nullptr), -1);
}

TEST_P(DateTz, TraditionalDates) {
    struct {
        const char *text;
        int dir;
        int64_t want;  // -1: refused
    } cases[] = {
        {"31-FEB", 0, -1},
        {"30-feb-2004", 0, -1},
        {"29-FEB-2001", 0, -1},
        {"29-FEB-2004", 0, local(2004, 2, 29)},
        {"1-JAN-68", 0, local(2068, 1, 1)},
        {"1-JAN-99", 0, local(1999, 1, 1)},
        {"1-JAN-00", 0, local(2000, 1, 1)},
        {"1-JAN-1968", 0, -1},
        {"1-JAN-1969", 0, local(1969, 1, 1) < 0 ? -1 : local(1969, 1, 1)},
        {"1-january-2010.07:08:09", 0, local(2010, 1, 1, 7, 8, 9)},
        {"0-JAN-2010", 0, -1},
        {"1-FOO-2010", 0, -1},
        {"20-MAY", 0, local(2023, 5, 20)},   // later this year: last year under past
        {"20-MAY", 1, local(2024, 5, 20)},
        {"10-MAY", 1, local(2025, 5, 10)},   // earlier: next year under future
        {"10-MAY", 0, local(2024, 5, 10)},
        {"20-MAY", 2, local(2024, 5, 20)},
        {"15-MAY", 0, local(2024, 5, 15)},
        {"15-MAY-2024.24:00", 0, -1},
        {"15-MAY-2024.23:60", 0, -1},
        {"15-MAY-2024.10:00:60", 0, -1},
        {"15-MAY-2024.-1:00", 0, -1},
        {"10:x", 0, -1},
        {"13:14", 0, local(2024, 5, 15, 13, 14)},
        {"13:14:15", 0, local(2024, 5, 15, 13, 14, 15)},
        {"today.", 0, -1},
    };
    for (const auto &c : cases) EXPECT_EQ(parse(c.text, c.dir), c.want) << c.text;
}

TEST_P(DateTz, UtcOffsets) {
    struct tm tm{};
    int64_t t = parse("10:00UTC+02:00");
    ASSERT_GE(t, 0);
    time_t tt = t;
    gmtime_r(&tt, &tm);
    EXPECT_EQ(tm.tm_hour, 8);
    EXPECT_EQ(tm.tm_min, 0);
    EXPECT_EQ(parse("1-JAN-2010.10:00UTC"), 1262340000);
    EXPECT_EQ(parse("1-JAN-2010.10:00:30UTC-01:30"), 1262340000 + 30 + 5400);
    EXPECT_EQ(parse("1-JUL-2010.10:00UTC+2"), oracle(GetParam(), "2010-07-01 10:00 +0200"));
    EXPECT_EQ(parse("1-JUL-2010.10:00UTC+02:x"), -1);
}

TEST_P(DateTz, Iso8601) {
    EXPECT_EQ(parse("2009-02-13T23:31:30Z"), 1234567890);
    EXPECT_EQ(parse("20090213T233130Z"), 1234567890);
    EXPECT_EQ(parse("2009-02-14T01:31:30+02:00"), 1234567890);
    EXPECT_EQ(parse("2009-02-13T18:31:30-0500"), 1234567890);
    EXPECT_EQ(parse("2009-02-13T23:31:30.123456Z"), 1234567890);
    EXPECT_EQ(parse("2009-02-13T23:31:30.12Z"), -1);
    EXPECT_EQ(parse("2009-02-13T24:00:00Z"), 1234569600);  // ISO allows hour 24
    EXPECT_EQ(parse("T24:00"), local(2024, 5, 16));  // the traditional grammar refuses it
    EXPECT_EQ(parse("2009-13-01"), -1);
    EXPECT_EQ(parse("2009-02-13Tx"), -1);
    EXPECT_EQ(parse("2009-W07-5"), -1);  // week dates are refused
    EXPECT_EQ(parse("2009-044"), local(2009, 2, 13));
    EXPECT_EQ(parse("2009"), local(2009, 1, 1));
    EXPECT_EQ(parse("20"), local(2000, 1, 1));
    EXPECT_EQ(parse("2009-02"), local(2009, 2, 1));
    EXPECT_EQ(parse("090213"), local(2009, 2, 13));
    EXPECT_EQ(parse("990213"), local(1999, 2, 13));
    EXPECT_EQ(parse("--02-13"), local(2024, 2, 13));
    EXPECT_EQ(parse("--06-13"), local(2023, 6, 13));          // ahead: last year under past
    EXPECT_EQ(parse("--06-13", DATE_DIR_FUTURE), local(2024, 6, 13));
    EXPECT_EQ(parse("---20"), local(2024, 4, 20));
    EXPECT_EQ(parse("T23:31"), local(2024, 5, 15, 23, 31));
    EXPECT_EQ(parse("T2331"), local(2024, 5, 15, 23, 31));
    EXPECT_EQ(parse("23:31:30Z"), g_fixed - (10 * 3600 + 20 * 60 + 30) + 23 * 3600 + 31 * 60 + 30);
    EXPECT_EQ(parse("-W-1"), local(2024, 5, 13));
    EXPECT_EQ(parse("-W-1", DATE_DIR_FUTURE), local(2024, 5, 20));
    for (const char *s : {"2004-02-29 00:00", "2024-03-31 03:30", "1999-12-31 23:59:59"}) {
        std::string iso(s);
        iso[10] = 'T';
        iso = iso.substr(0, 10) + "T" + iso.substr(11);
        EXPECT_EQ(parse(iso.c_str()), oracle(GetParam(), s)) << s;
    }
}

TEST_P(DateTz, OracleAgreesOnTraditionalDates) {
    struct {
        const char *ours, *gnu;
    } cases[] = {
        {"29-FEB-2004.12:34:56", "2004-02-29 12:34:56"},
        {"31-MAR-2024.03:30", "2024-03-31 03:30"},
        {"27-OCT-2024.03:30", "2024-10-27 03:30"},
        {"1-JAN-2038.00:00:01", "2038-01-01 00:00:01"},
    };
    for (const auto &c : cases) EXPECT_EQ(parse(c.ours), oracle(GetParam(), c.gnu)) << c.ours;
}

TEST_P(DateTz, TokenFormats) {
    date_fmt_set_default_style(DATE_STYLE_ISO);
    EXPECT_STREQ(date_fmt_token_utc(1234567890), "2009-02-13T23:31:30Z");
    std::string dt = date_fmt_token_date_time(1234567890);
    bool utc = strcmp(GetParam(), "UTC") == 0;
    EXPECT_EQ(dt, utc ? "2009-02-13T23:31:30Z" : "2009-02-14T00:31:30+01:00");
    EXPECT_STREQ(date_fmt_token_date_time_pname(1234567890),
                 utc ? "2009-02-13T233130Z" : "2009-02-14T003130+0100");
    EXPECT_STREQ(date_fmt_token_date(1234567890), utc ? "2009-02-13" : "2009-02-14");
    EXPECT_STREQ(date_fmt_token_short_date_time(1234567890), utc ? "2009-02-13" : "2009-02-14");
    EXPECT_STREQ(date_fmt_token_short_date_time(g_fixed - 86400),
                 utc ? "--05-14T10:20" : "--05-14T12:20");
    EXPECT_EQ(date_fmt_token_date_time(-1), nullptr);
    // Parsing our own text gives the time back.
    int64_t back = 0;
    ASSERT_EQ(date_str_to_time(dt.c_str(), &back), 0);
    EXPECT_EQ(back, 1234567890);

    EXPECT_EQ(date_fmt_set_default_style(DATE_STYLE_TRADITIONAL), DATE_STYLE_ISO);
    EXPECT_STREQ(date_fmt_token_date_time(1234567890), utc ? "13-Feb-09.23:31:30" : "14-Feb-09.00:31:30");
    EXPECT_STREQ(date_fmt_token_utc(1234567890), "13-Feb-09.23:31:30UTC");
    EXPECT_STREQ(date_fmt_token_date_time_pname(1234567890), utc ? "13-Feb-09.23.31.30" : "14-Feb-09.00.31.30");
    ASSERT_EQ(date_str_to_time(date_fmt_token_date_time(1234567890), &back), 0);
    EXPECT_EQ(back, 1234567890);
    ASSERT_EQ(date_str_to_time(date_fmt_token_utc(1234567890), &back), 0);
    EXPECT_EQ(back, 1234567890);

    date_fmt_token_rec_t rec{1234567890, 3, DATE_STYLE_ISO, 42, 1, 0};
    char *g = date_fmt_token_general(&rec);
    EXPECT_STREQ(g, "2009-02-13T23:31:30.000042Z");
    free(g);
    rec.pathname_safe = 1;
    g = date_fmt_token_general(&rec);
    EXPECT_STREQ(g, "2009-02-13T233130.000042Z");
    free(g);
    date_fmt_set_default_style(DATE_STYLE_ISO);
}

TEST_P(DateTz, LocaleFormats) {
    EXPECT_STREQ(date_fmt_short_time(local(2009, 2, 13, 1, 2, 3)), "01:02:03");
    EXPECT_STREQ(date_fmt_long_date_time(local(2009, 2, 13, 1, 2, 3)), "Friday, February 13, 2009 01:02:03");
    EXPECT_STREQ(date_fmt_ls_date_time(local(2024, 5, 1, 9, 5)), "May 01 09:05");
    EXPECT_STREQ(date_fmt_ls_date_time(local(2024, 6, 1, 9, 5)), "Jun 01  2024");  // future
    EXPECT_STREQ(date_fmt_ls_date_time(local(2023, 5, 1, 9, 5)), "May 01  2023");
    // Each format keeps its own text until it is called again.
    const char *time_text = date_fmt_short_time(local(2009, 2, 13, 1, 2, 3));
    const char *long_text = date_fmt_long_date_time(local(2010, 3, 14, 4, 5, 6));
    const char *ls_text = date_fmt_ls_date_time(local(2023, 5, 1, 9, 5));
    date_fmt_short_date(local(2011, 1, 1));
    date_fmt_short_date_time(local(2012, 1, 1));
    EXPECT_STREQ(time_text, "01:02:03");
    EXPECT_STREQ(long_text, "Sunday, March 14, 2010 04:05:06");
    EXPECT_STREQ(ls_text, "May 01  2023");
}

TEST_P(DateTz, NumericStamps) {
    int64_t t = local(2009, 2, 13, 23, 31, 30);
    const char *want[] = {"090213.233130", "20090213.233130", "090213.2331", "20090213.2331",
                          "090213", "20090213", nullptr, nullptr, "090213.23:31"};
    for (int type = 0; type <= 8; ++type) {
        const char *s = date_fmt_token_numeric(type, t);
        ASSERT_NE(s, nullptr);
        if (want[type]) {
            EXPECT_STREQ(s, want[type]) << type;
        }
        std::string copy = s;
        int64_t back = -1;
        EXPECT_EQ(date_numeric_str_to_time(type, copy.c_str(), &back), 1) << type;
        int64_t expect = type == 0 || type == 1 || type == 6 || type == 7 ? t
                         : type <= 3 || type == 8 ? t - 30
                                                  : local(2009, 2, 13);
        if (type == 6 || type == 7) expect = static_cast<uint32_t>(t);
        EXPECT_EQ(back, expect) << type;
    }
    int64_t back;
    EXPECT_EQ(date_numeric_str_to_time(0, "0902", &back), 0);
    EXPECT_EQ(date_numeric_str_to_time(4, "09x213", &back), 0);
    EXPECT_EQ(date_numeric_str_to_time(9, "090213", &back), 0);
}

INSTANTIATE_TEST_SUITE_P(Zones, DateTz, ::testing::Values("UTC", "Europe/Berlin"),
                         [](const auto &i) { return std::string(i.param[0] == 'U' ? "UTC" : "Berlin"); });

TEST(Date, OneYearAgoAndClock) {
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(date_one_year_ago(1715768430), 1715768430 - 366 * 86400LL);  // May 2024
    EXPECT_EQ(date_one_year_ago(1707000000), 1707000000 - 365 * 86400LL);  // Feb 2024
    EXPECT_EQ(date_one_year_ago(1738000000), 1738000000 - 366 * 86400LL);  // Jan 2025
    date_timeval_t tv;
    date_get_timeval(&tv);
    EXPECT_GE(tv.tv_usec, 0);
    EXPECT_LT(tv.tv_usec, 1000000);
    EXPECT_LE(std::abs(tv.tv_sec - time(nullptr)), 2);
    EXPECT_NE(strstr(date_usage_date_time(), "date-time"), nullptr);
    unsetenv("TZ");
    tzset();
}

}  // namespace

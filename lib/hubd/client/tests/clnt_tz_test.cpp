// Time-zone records of the local host against zdump's view of the tz
// database, the transition rule, the accessors and the status texts.
#include "lib/hubd/client/clnt_list.h"

#include "tests/common/run_cmd.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

namespace {

// TZ belongs to the whole process and stays set after a test, so each test that depends on a zone
// sets its own first. tzset makes the C library take up the new value.
void set_zone(const char *zone) {
    setenv("TZ", zone, 1);
    tzset();
}

struct zdump_change {
    // For Berlin's change in March 2021 this is 02:00:00, the reading the old offset would give at
    // that instant, not the 03:00:00 that clocks then show.
    clnt_tz_date_t at;  // local time by the clock before the change
    bool to_dst;
};

// The year's changes as zdump lists them: pairs of lines, the last second
// before and the first after.
std::vector<zdump_change> zdump_changes(const char *zone, int year) {
    std::string out = orvo_test::run_cmd("zdump -v -c " + std::to_string(year) + "," +
                                         std::to_string(year + 1) + " " + zone);
    std::vector<zdump_change> changes;
    std::istringstream in(out);
    std::string line;
    std::vector<std::string> lines;
    // Lines without a UT part hold no local time to parse; dropping them first keeps the rest in
    // before and after pairs for the loop below.
    while (std::getline(in, line))
        if (line.find(" UT = ") != std::string::npos) lines.push_back(line);
    static const char *months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (size_t i = 0; i + 1 < lines.size(); i += 2) {
        // Six is the length of the separator searched for, so the text left starts at the local
        // weekday.
        std::string local = lines[i].substr(lines[i].find(" UT = ") + 6);
        char wday[4], mon[4];
        int mday, h, m, s, y;
        if (std::sscanf(local.c_str(), "%3s %3s %d %d:%d:%d %d", wday, mon, &mday, &h, &m, &s, &y) != 7)
            continue;
        struct tm t{};
        t.tm_year = y - 1900;
        for (int k = 0; k < 12; ++k)
            if (std::strcmp(mon, months[k]) == 0) t.tm_mon = k;
        t.tm_mday = mday;
        t.tm_hour = h;
        t.tm_min = m;
        // The line gives the last second before the change, so one is added: 01:59:59 becomes
        // 01:59:60, which timegm turns into 02:00:00.
        t.tm_sec = s + 1;
        // Going through UTC both ways carries overflowing fields without any zone shift, and fills
        // in the weekday. A change at midnight, as in Sao Paulo, thus moves from 23:59:59 to
        // 00:00:00 of the next day.
        time_t v = timegm(&t);
        gmtime_r(&v, &t);
        changes.push_back({{uint32_t(t.tm_year), uint32_t(t.tm_mon), uint32_t(t.tm_mday),
                            uint32_t(t.tm_wday), uint32_t(t.tm_hour), uint32_t(t.tm_min),
                            uint32_t(t.tm_sec)},
                           lines[i + 1].find("isdst=1") != std::string::npos});
    }
    return changes;
}

// Compares raw bytes, so the weekday must match as well as the date and time. This holds only
// while the type has no padding between its fields.
bool same(const clnt_tz_date_t &a, const clnt_tz_date_t &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Shifts the stored year (from 1900) and month (from 0) for reading: {121, 2, 28, ...} prints as
// 2021-3-28.
std::string text(const clnt_tz_date_t &d) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%u-%u-%u wday %u %02u:%02u:%02u", d.year + 1900, d.month + 1,
                  d.mday, d.wday, d.hour, d.minute, d.second);
    return buf;
}

TEST(ClntTz, TransitionsAgreeWithZdump) {
    struct row {
        const char *zone;
        int year;
    } rows[] = {{"Europe/Berlin", 2021}, {"America/New_York", 2021}, {"Australia/Sydney", 2021},
                {"Europe/Berlin", 1980}, {"America/Sao_Paulo", 2018}, {"Europe/Berlin", 2037}};
    for (const row &r : rows) {
        std::vector<zdump_change> changes = zdump_changes(r.zone, r.year);
        // Exactly two changes are required; with an empty list the loop below would compare
        // nothing and the test would pass.
        ASSERT_EQ(changes.size(), 2u) << "zdump gave no changes for " << r.zone << " " << r.year;
        set_zone(r.zone);
        clnt_tz_info_t *info = nullptr;
        ASSERT_EQ(clnt_tz_get_info(r.year, &info), 0);
        for (const zdump_change &c : changes) {
            clnt_tz_date_t got{};
            // The direction picks the accessor, not the order in the year: in Sydney the return to
            // standard time comes before the start of daylight time.
            ASSERT_EQ(c.to_dst ? clnt_tz_dt_trans(info, &got) : clnt_tz_st_trans(info, &got), 0);
            EXPECT_TRUE(same(got, c.at)) << r.zone << " " << r.year << ": " << text(got) << " vs "
                                         << text(c.at);
        }
        clnt_tz_free_info(&info);
        EXPECT_EQ(info, nullptr);
    }
}

TEST(ClntTz, BerlinIn2021) {
    set_zone("Europe/Berlin");
    clnt_tz_info_t *info = nullptr;
    ASSERT_EQ(clnt_tz_get_info(2021, &info), 0);
    EXPECT_EQ(info->version, 1);
    // The in-effect bit is masked out, so the result does not depend on whether daylight time is
    // reported as in effect.
    EXPECT_EQ(info->flags & ~uint32_t(CLNT_TZ_DT_IN_EFFECT), 0xF7u);
    int64_t v;
    EXPECT_EQ(clnt_tz_offset(info, &v), 0);
    // The offset counts minutes from local standard time to UTC, so a zone one hour ahead of UTC
    // gives -60.
    EXPECT_EQ(v, -60);
    EXPECT_EQ(clnt_tz_bias(info, &v), 0);
    EXPECT_EQ(v, -60);
    char name[64];
    EXPECT_EQ(clnt_tz_st_name(info, name), 0);
    EXPECT_STREQ(name, "CET");
    EXPECT_EQ(clnt_tz_dt_name(info, name), 0);
    EXPECT_STREQ(name, "CEST");
    clnt_tz_date_t d{};
    ASSERT_EQ(clnt_tz_dt_trans(info, &d), 0);
    // Both dates are read on the clock before the change: 28 March at 02:00 in CET, and below 31
    // October at 03:00 in CEST. Months count from 0 and Sunday is 0.
    EXPECT_TRUE(same(d, {121, 2, 28, 0, 2, 0, 0})) << text(d);
    ASSERT_EQ(clnt_tz_st_trans(info, &d), 0);
    EXPECT_TRUE(same(d, {121, 9, 31, 0, 3, 0, 0})) << text(d);
    clnt_tz_free_info(&info);
}

TEST(ClntTz, AZoneWithoutDaylightTime) {
    set_zone("UTC");
    clnt_tz_info_t *info = nullptr;
    ASSERT_EQ(clnt_tz_get_info(2021, &info), 0);
    EXPECT_EQ(info->flags, 0x11u);
    // Starting at 9 shows that the bias is set to 0 even though the call returns 3. The daylight
    // name is likewise emptied, while the transition call further down leaves its output
    // untouched.
    int64_t v = 9;
    EXPECT_EQ(clnt_tz_bias(info, &v), 3);
    EXPECT_EQ(v, 0);
    int defined = 9;
    EXPECT_EQ(clnt_tz_dt_defined(info, &defined), 0);
    EXPECT_EQ(defined, 0);
    char name[64] = "x";
    EXPECT_EQ(clnt_tz_dt_name(info, name), 3);
    EXPECT_STREQ(name, "");
    clnt_tz_date_t d{7, 7, 7, 7, 7, 7, 7};
    EXPECT_EQ(clnt_tz_st_trans(info, &d), 3);
    EXPECT_EQ(d.year, 7u);  // nothing copied
    // A copy takes an invalid name as empty.
    clnt_tz_info_t copy{};
    // Puts text in a name that the flags mark as invalid. The copy must go by the flags, not by
    // what the buffer holds, and so comes out empty.
    std::strcpy(info->dt_name, "stale");
    EXPECT_EQ(clnt_tz_copy(info, &copy), 0);
    EXPECT_EQ(copy.flags, 0x11u);
    EXPECT_STREQ(copy.dt_name, "");
    EXPECT_STREQ(copy.st_name, "UTC");
    EXPECT_EQ(clnt_tz_copy(nullptr, &copy), 1);
    clnt_tz_free_info(&info);
}

TEST(ClntTz, YearsOutsideTheRange) {
    set_zone("Europe/Berlin");
    for (int year : {1970, 2038, -1}) {
        clnt_tz_info_t stale{};
        // The pointer starts out non-null to show that a refused year resets it. It points to a
        // local object, so the call must not free what it finds there.
        clnt_tz_info_t *info = &stale;
        EXPECT_EQ(clnt_tz_get_info(year, &info), 3) << year;
        EXPECT_EQ(info, nullptr);
    }
    // The first and last accepted years; with 1970 and 2038 refused above, the range is 1971 to
    // 2037 inclusive.
    for (int year : {1971, 2037}) {
        clnt_tz_info_t *info = nullptr;
        EXPECT_EQ(clnt_tz_get_info(year, &info), 0) << year;
        EXPECT_NE(info, nullptr);
        clnt_tz_free_info(&info);
    }
    int64_t v;
    EXPECT_EQ(clnt_tz_offset(nullptr, &v), 1);
}

TEST(ClntTz, RuleDates) {
    struct row {
        // Rule fields are month (from 1), week, weekday (Sunday 0), hour, minute and second. Week
        // 5 means the last such weekday: February 2021 has Mondays on 1, 8, 15 and 22, so the
        // result is the 22nd, while 2016 has a fifth on the 29th.
        clnt_tz_rule_t rule;
        int year;
        clnt_tz_date_t want;
    } rows[] = {
        {{3, 5, 0, 2, 0, 0}, 2021, {121, 2, 28, 0, 2, 0, 0}},   // last Sunday of March
        {{2, 5, 1, 1, 30, 15}, 2021, {121, 1, 22, 1, 1, 30, 15}},  // four Mondays only
        {{3, 2, 0, 2, 0, 0}, 2021, {121, 2, 14, 0, 2, 0, 0}},   // second Sunday
        {{11, 1, 0, 2, 0, 0}, 2021, {121, 10, 7, 0, 2, 0, 0}},  // first Sunday
        {{2, 5, 1, 0, 0, 0}, 2016, {116, 1, 29, 1, 0, 0, 0}},   // a fifth Monday in a leap year
    };
    for (const row &r : rows) {
        // The result counts months from 0 although the rule counts from 1, so a rule for month 3
        // yields month 2.
        clnt_tz_date_t d = clnt_tz_rule_date(r.rule, r.year);
        EXPECT_TRUE(same(d, r.want)) << text(d) << " vs " << text(r.want);
    }
}

TEST(ClntTz, StatusTexts) {
    struct row {
        int status;
        const char *text;
        // Tells which stream must carry the text. Status 3 belongs on stdout with success: it
        // marks a part without valid data, such as the daylight name of a zone that has none.
        bool error;
    } rows[] = {{0, "Success.", false},
                {1, "Unspecified error.", true},
                {2, "Incompatible data structure version.", true},
                {3, "Component contains invalid data.", false},
                {7, "Unknown clnt_tz_status_t code: (7)", true}};
    for (const row &r : rows) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        clnt_tz_status_msg(r.status);
        std::string out = testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();
        // Only the expected stream is searched, so a message sent to the other one fails the test;
        // both are printed to show where it went.
        EXPECT_NE((r.error ? err : out).find(r.text), std::string::npos) << out << err;
    }
}

}  // namespace

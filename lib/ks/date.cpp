// Dates: clock, formats and the traditional and ISO 8601 grammars.
#include "lib/ks/date.h"

#include <langinfo.h>
#include <sys/time.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "lib/ks/imsg.h"
#include "lib/ks/ks_env.h"
#include "lib/ks/strutl.h"

namespace {

// Turns times into text and text back into times, in a traditional style (5-Mar-24.10:30:00) and
// in ISO 8601. Formatting breaks the time into local or UTC fields, asks for the default style and
// stores the text in a per-thread slot or on the heap. Parsing tries the traditional grammar first
// and the ISO one second; both fill a struct tm, take missing parts from the current time and let
// mktime or timegm normalise the result. Names and separators are loaded once per process into a
// shared table, the default style sits behind a mutex, and the clock can be replaced through one
// function pointer.
constexpr imsg_msg_def date_defs[] = {
    {0, "TODAY"}, {1, "YESTERDAY"}, {2, "TODAY"},
    {3, "JANUARY"}, {4, "JAN"}, {5, "FEBRUARY"}, {6, "FEB"}, {7, "MARCH"}, {8, "MAR"},
    {9, "APRIL"}, {10, "APR"}, {11, "MAY"}, {12, "MAY"}, {13, "JUNE"}, {14, "JUN"},
    {15, "JULY"}, {16, "JUL"}, {17, "AUGUST"}, {18, "AUG"}, {19, "SEPTEMBER"}, {20, "SEP"},
    {21, "OCTOBER"}, {22, "OCT"}, {23, "NOVEMBER"}, {24, "NOV"}, {25, "DECEMBER"}, {26, "DEC"},
    {27, "MONDAY"}, {28, "MON"}, {29, "TUESDAY"}, {30, "TUE"}, {31, "WEDNESDAY"}, {32, "WED"},
    {33, "THURSDAY"}, {34, "THU"}, {35, "FRIDAY"}, {36, "FRI"}, {37, "SATURDAY"}, {38, "SAT"},
    {39, "SUNDAY"}, {40, "SUN"},
    {41, "-"}, {42, ":"}, {43, "."},
    {44, "date-time: date.time | date | time | now | none\n"
         "date: d-month[-year] | today | yesterday | weekday\n"
         "time: h:m[:s][UTC[[+|-]h[:m]]]\n"},
    {45, "YESTERDAY"}, {46, "NOW"}, {47, "NONE"}, {48, "UTC"},
};
IMSG_DEFINE_TABLE(date_table, "ks_lib", "ks/date", 12, date_defs);

std::string msg(int i) {
    char buf[1024];
    imsg_snprintf(buf, sizeof buf, &date_table, i);
    return buf;
}

// What value means depends on the array: the month's largest day for months, the tm_wday number
// for days, the offset from today for keywords. The two locale names may be empty, and find_name
// then skips them.
struct name_entry {
    int value;
    std::string loc_full, loc_short, full, abbr;
};

struct tables_t {
    name_entry month[12], day[7], keyword[2];
    std::string dash, colon, dot, now, none, utc;
};
// Filled once by tab() and read-only afterwards, so readers need no lock. Reach it through tab(),
// since before the first call its strings are empty.
tables_t g_tab;
std::once_flag g_tab_once;

// Names are upper-cased because parse_traditional upper-cases its input before comparing. A null s
// is treated as an empty string.
std::string upper_stripped(const char *s) {
    char buf[256];
    strutl_cvt_case_string(s ? s : "", 1, sizeof buf, buf);
    strutl_strip_whitespace(buf, 1, 1);
    return buf;
}

// The locale names are those in force at the first call; a later setlocale does not change them,
// because call_once never runs the loader again.
const tables_t &tab() {
    std::call_once(g_tab_once, [] {
        // February holds 29 here because the year is not yet known when the day is checked;
        // parse_traditional tests 29 February separately once it has the year.
        static const int largest[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        for (int i = 0; i < 12; ++i) {
            name_entry &e = g_tab.month[i];
            e.value = largest[i];
            e.loc_full = upper_stripped(nl_langinfo(static_cast<nl_item>(MON_1 + i))).substr(0, 40);
            e.loc_short = upper_stripped(nl_langinfo(static_cast<nl_item>(ABMON_1 + i))).substr(0, 20);
            // Full and short names alternate from message 3 on: January (i = 0) uses 3 and 4,
            // December (i = 11) uses 25 and 26. Inserting a message in this range would shift the
            // names after it.
            e.full = msg(3 + 2 * i);
            e.abbr = msg(4 + 2 * i);
        }
        // glibc's DAY_1 is Sunday, as is entry 0; the messages start on Monday.
        for (int d = 0; d < 7; ++d) {
            name_entry &e = g_tab.day[d];
            e.value = d;
            e.loc_full = upper_stripped(nl_langinfo(static_cast<nl_item>(DAY_1 + d))).substr(0, 40);
            e.loc_short = upper_stripped(nl_langinfo(static_cast<nl_item>(ABDAY_1 + d))).substr(0, 20);
            // Sunday comes last in the messages but first here, so it is picked out: d = 0 gives
            // 39, Monday (d = 1) gives 27 and Saturday (d = 6) gives 37. The short name follows
            // directly after the full one.
            int m = d == 0 ? 39 : 27 + 2 * (d - 1);
            e.full = msg(m);
            e.abbr = msg(m + 1);
        }
        // Keywords have no locale names, so both locale fields stay empty and find_name matches on
        // the message texts alone.
        g_tab.keyword[0] = {0, "", "", msg(0), msg(2)};
        g_tab.keyword[1] = {-1, "", "", msg(1), msg(45)};
        g_tab.dash = msg(41);
        g_tab.colon = msg(42);
        g_tab.dot = msg(43);
        g_tab.now = msg(46);
        g_tab.none = msg(47);
        g_tab.utc = msg(48);
    });
    return g_tab;
}

// Replaces the system clock when set. Relative dates, the one-year test and date_get_timeval all
// go through it.
int64_t (*g_now_fn)() = nullptr;
int64_t now() { return g_now_fn ? g_now_fn() : static_cast<int64_t>(time(nullptr)); }

std::mutex g_style_mutex;
int g_style = 0;  // 0: not read yet

// The caller must hold g_style_mutex. The environment is consulted while g_style is 0, so a later
// change of the variable has no effect. Exactly "0" selects the traditional style; an unset
// variable or another value selects ISO.
int style_locked() {
    if (g_style == 0) {
        char buf[256];
        const char *v = ks_getenv("ZEPH_ISO_DATE_FMT", buf, sizeof buf, nullptr);
        g_style = v && strcmp(v, "0") == 0 ? DATE_STYLE_TRADITIONAL : DATE_STYLE_ISO;
    }
    return g_style;
}

struct tm local_tm(int64_t t) {
    time_t tt = static_cast<time_t>(t);
    // Zeroed first, so the caller gets defined fields even if the conversion fails.
    struct tm r{};
    localtime_r(&tt, &r);
    return r;
}

struct tm utc_tm(int64_t t) {
    time_t tt = static_cast<time_t>(t);
    struct tm r{};
    gmtime_r(&tt, &r);
    return r;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
// Text longer than 255 characters is cut off. Arguments go straight to snprintf, so strings must
// be passed as const char*, not as std::string.
template <typename... A>
std::string sfmt(const char *f, A... a) {
    char buf[256];
    snprintf(buf, sizeof buf, f, a...);
    return buf;
}

std::string strf(const char *f, const struct tm &tm) {
    char buf[256];
    size_t n = strftime(buf, sizeof buf, f, &tm);
    // Built from the returned length because strftime leaves the buffer unspecified when it
    // returns 0; the result is then an empty string.
    return std::string(buf, n);
}
#pragma GCC diagnostic pop

// Keeps traditional dates a single word even if the locale's month name has a blank in it;
// parse_traditional refuses text with a blank inside.
std::string no_blanks(std::string s) {
    std::string r;
    for (char c : s)
        if (c != ' ') r += c;
    return r;
}

// Times exactly one year old, and times in the future, count as not recent, so the short formats
// show their year instead of the clock time.
bool in_last_year(int64_t t) {
    int64_t n = now();
    return t > date_one_year_ago(n) && t <= n;
}

// The zone text of a local time: "Z", or +hh[sep]mm.
std::string zone_text(const struct tm &tm, const char *sep) {
    // Seconds east of UTC. The sign is split off first so that hours and minutes are computed from
    // a positive number: -19800 gives a = 19800 and the text -05:30.
    long off = tm.tm_gmtoff;
    if (off == 0) return "Z";
    char sign = off < 0 ? '-' : '+';
    long a = off < 0 ? -off : off;
    return sign + sfmt("%02ld%s%02ld", a / 3600, sep, (a / 60) % 60);
}

// The date-time texts of both styles.
std::string fmt_date_time(int style, const struct tm &tm, bool utc, bool pname, int usec,
                          bool with_usec) {
    // Pathname-safe texts avoid the colon; the separator also goes into the zone text, so no colon
    // slips in there.
    const char *sep = pname ? (style == 1 ? "." : "") : ":";
    if (style == DATE_STYLE_TRADITIONAL) {
        // Formatting happens in two passes: sfmt turns %% into % and inserts the separators, which
        // leaves a strftime format such as %d-%b-%y.%H:%M:%S for strf. This branch returns before
        // the microseconds are looked at, so traditional texts have none.
        std::string f = sfmt("%%d-%%b-%%y.%%H%s%%M%s%%S%s", sep, sep, utc ? "UTC" : "");
        return no_blanks(strf(f.c_str(), tm));
    }
    std::string zone = utc ? "Z" : zone_text(tm, sep);
    if (with_usec)
        return sfmt("%04d-%02d-%02dT%02d%s%02d%s%02d.%06d%s", tm.tm_year + 1900, tm.tm_mon + 1,
                    tm.tm_mday, tm.tm_hour, sep, tm.tm_min, sep, tm.tm_sec, usec, zone.c_str());
    return sfmt("%04d-%02d-%02dT%02d%s%02d%s%02d%s", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, sep, tm.tm_min, sep, tm.tm_sec, zone.c_str());
}

std::string fmt_date(int style, const struct tm &tm) {
    if (style == DATE_STYLE_TRADITIONAL) return no_blanks(strf("%d-%b-%y", tm));
    return sfmt("%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

std::string fmt_short(int style, int64_t t, const struct tm &tm, bool utc, bool pname) {
    const char *sep = pname ? (style == 1 ? "." : "") : ":";
    bool recent = in_last_year(t);
    if (style == DATE_STYLE_TRADITIONAL) {
        if (!recent) return no_blanks(strf("%d-%b-%Y", tm));
        std::string f = sfmt("%%d-%%b.%%H%s%%M%s", sep, utc ? "UTC" : "");
        return no_blanks(strf(f.c_str(), tm));
    }
    if (!recent) return sfmt("%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    // The leading "--" is the ISO form for an omitted year, which iso_parse reads back as month
    // and day. No zone is written here, even for UTC.
    return sfmt("--%02d-%02dT%02d%s%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, sep, tm.tm_min);
}

// The slot owns the text, so the returned pointer is valid until the same slot is filled again.
// Each token function has its own thread_local slot: a second call to that function in the same
// thread invalidates the first result.
const char *keep(std::string &slot, std::string v) {
    slot = std::move(v);
    return slot.c_str();
}

// Each locale format (Id) has its own per-thread buffer of N bytes.
template <int Id, size_t N> const char *locale_fmt(const char *f, int64_t t) {
    // Id makes formats with equal N separate instantiations; without it the long and the short
    // date-time, both 128 bytes, would overwrite each other.
    thread_local char buf[N];
    struct tm tm = local_tm(t);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // strftime returning 0 leaves the buffer contents unspecified, so it is emptied rather than
    // returned with leftovers.
    if (strftime(buf, N, f, &tm) == 0) buf[0] = '\0';
#pragma GCC diagnostic pop
    return buf;
}

// ---- traditional grammar ----

// A whole decimal number with an optional sign.
bool whole_number(const std::string &s, long *v) {
    if (s.empty()) return false;
    size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
    // A lone sign is refused, and nine digits at most keep strtol within range even where long has
    // 32 bits. A larger limit would need an overflow check.
    if (i == s.size() || s.size() - i > 9) return false;
    for (size_t j = i; j < s.size(); ++j)
        if (!isdigit(static_cast<unsigned char>(s[j]))) return false;
    *v = strtol(s.c_str(), nullptr, 10);
    return true;
}

bool leap(int year) { return year % 4 == 0; }

// hour:minute[:second][UTC[[+|-]h[:m]]]
bool parse_time_part(const std::string &s, int *h, int *m, int *sec, bool *zoned, long *zone) {
    const tables_t &T = tab();
    std::string clock = s, z;
    size_t u = s.find(T.utc);
    *zoned = u != std::string::npos;
    if (*zoned) {
        clock = s.substr(0, u);
        z = s.substr(u + T.utc.size());
    }
    size_t c1 = clock.find(T.colon);
    if (c1 == std::string::npos) return false;
    size_t c2 = clock.find(T.colon, c1 + T.colon.size());
    long hv, mv, sv = 0;
    if (!whole_number(clock.substr(0, c1), &hv)) return false;
    // The minutes lie between the two colons, or run to the end when there is one. For 10:25:07,
    // c1 is 2 and c2 is 5, so the length is 5 - 2 - 1 = 2.
    std::string ms = clock.substr(c1 + T.colon.size(), c2 == std::string::npos ? std::string::npos
                                                                             : c2 - c1 - T.colon.size());
    if (!whole_number(ms, &mv)) return false;
    if (c2 != std::string::npos && !whole_number(clock.substr(c2 + T.colon.size()), &sv)) return false;
    // whole_number accepts signs, so negative values reach this point and have to be refused here.
    if (hv < 0 || hv > 23 || mv < 0 || mv > 59 || sv < 0 || sv > 59) return false;
    *h = static_cast<int>(hv);
    *m = static_cast<int>(mv);
    *sec = static_cast<int>(sv);
    *zone = 0;
    if (*zoned && !z.empty()) {
        bool neg = z[0] == '-';
        size_t zc = z.find(T.colon);
        long zh, zm = 0;
        if (!whole_number(z.substr(0, zc), &zh)) return false;
        if (zc != std::string::npos) {
            std::string mpart = z.substr(zc + T.colon.size());
            // The minutes take no sign of their own; they follow the sign of the hours.
            // whole_number runs first and refuses empty text, so mpart[0] exists.
            if (!whole_number(mpart, &zm) || mpart[0] == '+' || mpart[0] == '-') return false;
        }
        // The hours already carry their sign, so the minutes must get it as well: UTC-5:30 gives
        // -5 * 3600 - 30 * 60 = -19800.
        if (neg) zm = -zm;
        *zone = zh * 3600 + zm * 60;
    }
    return true;
}

// Locale names are tried over the whole array before the message names, so a locale name wins if
// the two sets clash. Returns the index, or -1 when nothing matches.
int find_name(const name_entry *tab, int n, const std::string &w) {
    for (int i = 0; i < n; ++i)
        if ((!tab[i].loc_full.empty() && w == tab[i].loc_full) ||
            (!tab[i].loc_short.empty() && w == tab[i].loc_short))
            return i;
    for (int i = 0; i < n; ++i)
        if (w == tab[i].full || w == tab[i].abbr) return i;
    return -1;
}

// Returns 0 on success and 1 on failure, and writes *out only on success. The text must be one
// word; blanks are allowed around it but not inside.
int parse_traditional(const char *text, int direction, int64_t *out) {
    const tables_t &T = tab();
    if (!text || !*text) return 1;
    if (strlen(text) >= 1024) return 1;
    char ubuf[1024];
    strutl_cvt_case_string(text, 1, sizeof ubuf, ubuf);
    const char *p = ubuf;
    while (isspace(static_cast<unsigned char>(*p))) ++p;
    const char *e = p;
    while (*e && !isspace(static_cast<unsigned char>(*e))) ++e;
    // Only whitespace may follow the word.
    for (const char *q = e; *q; ++q)
        if (!isspace(static_cast<unsigned char>(*q))) return 1;
    std::string w(p, e);
    if (w.empty()) return 1;
    if (w == T.none) {
        *out = 0;
        return 0;
    }
    if (w == T.now) {
        *out = now();
        return 0;
    }
    int64_t n = now();
    struct tm today = local_tm(n);
    std::string dpart, tpart;
    size_t dot = w.find(T.dot);
    if (dot != std::string::npos) {
        if (T.dot == ".") {
            // The second dot, if there is one, separates date and time, because a locale's short
            // month may itself end in a dot: in 5-JANV.-24.10:30 the first belongs to the month.
            size_t second = w.find('.', dot + 1);
            if (second != std::string::npos) dot = second;
        }
        dpart = w.substr(0, dot);
        tpart = w.substr(dot + T.dot.size());
    } else if (w.find(T.colon) != std::string::npos) {
        tpart = w;
    } else {
        dpart = w;
    }
    int h = 0, mi = 0, se = 0;
    bool zoned = false;
    long zone = 0;
    // A dot with nothing after it still goes to parse_time_part, which refuses the empty text.
    // Without a time part the result is midnight.
    if (!tpart.empty() || dot != std::string::npos) {
        if (!parse_time_part(tpart, &h, &mi, &se, &zoned, &zone)) return 1;
    }
    struct tm r{};
    r.tm_year = today.tm_year;
    r.tm_mon = today.tm_mon;
    r.tm_mday = today.tm_mday;
    bool by_name = false;
    if (dpart.empty()) {
        // A time alone means today. by_name marks dates derived from today, which skip the 29
        // February test below.
        by_name = true;
    } else if (dpart.find(T.dash) != std::string::npos) {
        size_t d1 = dpart.find(T.dash);
        size_t d2 = dpart.find(T.dash, d1 + T.dash.size());
        long day;
        if (!whole_number(dpart.substr(0, d1), &day)) return 1;
        std::string mon = dpart.substr(d1 + T.dash.size(), d2 == std::string::npos
                                                                 ? std::string::npos
                                                                 : d2 - d1 - T.dash.size());
        int mo = find_name(T.month, 12, mon);
        if (mo < 0) return 1;
        if (day < 1 || day > T.month[mo].value) return 1;
        r.tm_mon = mo;
        r.tm_mday = static_cast<int>(day);
        if (d2 != std::string::npos) {
            long y;
            if (!whole_number(dpart.substr(d2 + T.dash.size()), &y)) return 1;
            // Two-digit years split at 68: 24 becomes 2024 and 70 becomes 1970. Values from 100 to
            // 1968 are refused, since they are neither short years nor close to the epoch.
            if (y < 0 || (y >= 100 && y <= 1968)) return 1;
            if (y <= 68) y += 2000;
            else if (y <= 99) y += 1900;
            r.tm_year = static_cast<int>(y - 1900);
        } else {
            // Without a year, the direction decides between neighbouring years. On 10 March 2024,
            // 25-DEC compares as later, so DATE_DIR_PAST gives December 2023. Today's own date
            // compares equal and stays in this year.
            int cmp = (mo != today.tm_mon) ? (mo > today.tm_mon ? 1 : -1)
                                           : (day > today.tm_mday ? 1 : day < today.tm_mday ? -1 : 0);
            if (direction == DATE_DIR_PAST && cmp > 0) r.tm_year -= 1;
            if (direction == DATE_DIR_FUTURE && cmp < 0) r.tm_year += 1;
        }
    } else {
        int k = find_name(T.keyword, 2, dpart);
        by_name = true;
        if (k >= 0) {
            r.tm_mday += T.keyword[k].value;
        } else {
            int d = find_name(T.day, 7, dpart);
            if (d < 0) return 1;
            // With today a Wednesday (3) and FRIDAY (5), diff is 2: the future direction adds 2
            // days, any other goes back 2 - 7 = -5. Naming today's weekday gives today. The day
            // may leave the month; mktime carries it over.
            int diff = d - today.tm_wday;
            if (diff != 0) {
                if (direction == DATE_DIR_FUTURE) r.tm_mday += diff > 0 ? diff : diff + 7;
                else r.tm_mday += diff < 0 ? diff : diff - 7;
            }
        }
    }
    // Derived dates are exempt because a day number past the month's end is meant to roll over: on
    // Tuesday 28 February 2023, a future WEDNESDAY gives day 29, which mktime turns into 1 March.
    if (!by_name && r.tm_mon == 1 && r.tm_mday == 29 && !leap(r.tm_year + 1900)) return 1;
    r.tm_hour = h;
    r.tm_min = mi;
    r.tm_sec = se;
    // A zoned time is read at local standard time so that it matches the correction below, which
    // also uses 0. With -1, mktime works out daylight saving for the date itself.
    r.tm_isdst = zoned ? 0 : -1;
    time_t res = mktime(&r);
    if (res < 0) return 1;
    int64_t v = res;
    if (zoned) {
        struct tm g = utc_tm(n);
        g.tm_isdst = 0;
        // mktime took the fields as local time, so the local offset has to be undone before the
        // stated zone applies. At one hour east, 12:00UTC first comes out as 11:00 UTC; mktime(&g)
        // - n is -3600, and subtracting it adds the hour back.
        v = v - zone - (static_cast<int64_t>(mktime(&g)) - n);
    }
    // Tested again because the zone can push a time near the epoch below zero.
    if (v < 0) return 1;
    *out = v;
    return 0;
}

// ---- ISO 8601 ----

struct iso_fields {
    int century = -1, year = -1, year2 = -1, month = -1, day = -1, yday = -1, week = -1, wday = -1;
    int hour = -1, min = -1, sec = -1, usec = -1;
    bool zoned = false;
    long zone = 0;
};

// Reads a NUL-terminated text. at() does not check bounds, so look further ahead only after the
// characters before have proved not to be the end.
struct cursor {
    const char *s;
    size_t i = 0;
    char at(size_t k = 0) const { return s[i + k]; }
    size_t digits() const {
        size_t n = 0;
        while (isdigit(static_cast<unsigned char>(s[i + n]))) ++n;
        return n;
    }
    // The caller must have checked with digits() that n digits follow; num itself tests nothing
    // and moves the cursor past them.
    int num(size_t n) {
        int v = 0;
        for (size_t k = 0; k < n; ++k) v = v * 10 + (s[i++] - '0');
        return v;
    }
};

// Ends the ISO grammar: the zone is optional, but the text must stop here, so leftovers that
// earlier steps did not consume are refused at this point. A bad zone fails too.
bool iso_zone(cursor &c, iso_fields &f) {
    char ch = c.at();
    if (ch == 'Z' || ch == 'z') {
        ++c.i;
        f.zoned = true;
    } else if (ch == '+' || ch == '-') {
        ++c.i;
        if (c.digits() < 2) return false;
        size_t nd = c.digits();
        int zh, zm = 0;
        if (nd == 2) {
            zh = c.num(2);
            if (c.at() == ':') {
                ++c.i;
                if (c.digits() != 2) return false;
                zm = c.num(2);
            }
        } else if (nd == 4) {
            zh = c.num(2);
            zm = c.num(2);
        } else {
            return false;
        }
        if (zh > 23 || zm > 59) return false;
        f.zoned = true;
        // +05:30 and +0530 both give 5 * 3600 + 30 * 60 = 19800; with '-' the whole sum changes
        // sign.
        f.zone = (zh * 3600L + zm * 60L) * (ch == '-' ? -1 : 1);
    }
    return c.at() == '\0';
}

bool iso_time(cursor &c, iso_fields &f) {
    int hy = 0;
    // Each leading hyphen stands for an omitted field, so the first number goes to a later slot:
    // -3015 sets minute 30 and second 15, and --15 sets the second alone.
    while (c.at() == '-' && hy < 2) {
        ++hy;
        ++c.i;
    }
    size_t nd = c.digits();
    int *slots[3] = {&f.hour, &f.min, &f.sec};
    int first = hy;
    if (nd == 2 && c.at(2) == ':') {
        int k = first;
        *slots[k++] = c.num(2);
        while (c.at() == ':' && k < 3) {
            ++c.i;
            if (c.digits() != 2) return false;
            *slots[k++] = c.num(2);
        }
    } else if (nd == 2 || nd == 4 || nd == 6) {
        // Stops a write past the third slot: with one hyphen, six digits would need 3 + 1 = 4
        // slots.
        if (static_cast<int>(nd / 2) + first > 3) return false;
        for (size_t k = 0; k < nd / 2; ++k) *slots[first + k] = c.num(2);
    } else {
        return false;
    }
    if (c.at() == '.' || c.at() == ',') {
        // A fraction is accepted only after seconds, and with exactly six digits, the form
        // fmt_date_time writes. parse_iso checks its range but returns whole seconds.
        if (f.sec < 0) return false;
        ++c.i;
        if (c.digits() != 6) return false;
        f.usec = c.num(6);
    }
    return iso_zone(c, f);
}

// After a year: -MM, -MM-DD, MM-DD forms, -ddd, or a week.
bool iso_after_year(cursor &c, iso_fields &f) {
    bool hy = c.at() == '-';
    // Weeks are looked for first, since W may follow the year with or without a hyphen. They are
    // parsed here but refused in iso_ranges.
    if (c.at() == 'W' || c.at() == 'w' || (hy && (c.at(1) == 'W' || c.at(1) == 'w'))) {
        c.i += hy ? 2 : 1;
        size_t nd = c.digits();
        if (nd == 2) {
            f.week = c.num(2);
            if (c.at() == '-') {
                ++c.i;
                if (c.digits() != 1) return false;
                f.wday = c.num(1);
            }
        } else if (nd == 3) {
            f.week = c.num(2);
            f.wday = c.num(1);
        } else {
            return false;
        }
        return true;
    }
    // No hyphen means the year stands alone; what follows is left for the caller to judge.
    if (!hy) return true;
    ++c.i;
    size_t nd = c.digits();
    if (nd == 3) {
        f.yday = c.num(3);
    } else if (nd == 2) {
        f.month = c.num(2);
        if (c.at() == '-') {
            ++c.i;
            if (c.digits() != 2) return false;
            f.day = c.num(2);
        }
    } else {
        return false;
    }
    return true;
}

// Leading hyphens and the length of the digit run choose the form. The fields are only collected
// here; iso_ranges checks their values afterwards.
bool iso_parse(const char *text, iso_fields &f) {
    cursor c{text};
    if (c.at() == 'T' || c.at() == 't') {
        ++c.i;
        return iso_time(c, f);
    }
    size_t hy = 0;
    while (c.at(hy) == '-') ++hy;
    size_t nd = 0;
    while (isdigit(static_cast<unsigned char>(c.at(hy + nd)))) ++nd;
    // Digits followed by a colon or Z are a time without the T, as in 10:30 or 1030Z. A bare 1030
    // does not match and is read as a year.
    if (hy == 0 && nd > 0 && (c.at(nd) == ':' || c.at(nd) == 'Z' || c.at(nd) == 'z'))
        return iso_time(c, f);
    c.i = hy;
    bool dated = true;
    if (hy == 0) {
        // Two digits and nothing more are a century: 20 leads to 1 January 2000. With more text
        // after them they are a two-digit year.
        if (nd == 2 && c.at(2) == '\0') {
            f.century = c.num(2);
            return true;
        }
        if (nd == 2) {
            f.year2 = c.num(2);
            if (!iso_after_year(c, f)) return false;
        } else if (nd == 4) {
            f.year = c.num(4);
            if (!iso_after_year(c, f)) return false;
        } else if (nd == 8) {
            f.year = c.num(4);
            f.month = c.num(2);
            f.day = c.num(2);
        } else if (nd == 6) {
            f.year2 = c.num(2);
            f.month = c.num(2);
            f.day = c.num(2);
        } else if (nd == 7) {
            // Odd lengths are ordinal dates: 2024065 is day 65 of 2024, which is 5 March, and
            // 24065 is its short form.
            f.year = c.num(4);
            f.yday = c.num(3);
        } else if (nd == 5) {
            f.year2 = c.num(2);
            f.yday = c.num(3);
        } else {
            return false;
        }
    } else if (hy == 1) {
        // One leading hyphen covers -W-3 (weekday), -24-03 and -2403 (short year and month) and
        // -065 (day of the year). The tests run left to right, so the text is not read beyond its
        // end.
        if (nd == 0 && (c.at() == 'W' || c.at() == 'w') && c.at(1) == '-' &&
            isdigit(static_cast<unsigned char>(c.at(2))) && !isdigit(static_cast<unsigned char>(c.at(3)))) {
            c.i += 2;
            f.wday = c.num(1);
        } else if (nd == 2) {
            f.year2 = c.num(2);
            if (c.at() == '-') {
                ++c.i;
                if (c.digits() != 2) return false;
                f.month = c.num(2);
            }
        } else if (nd == 4) {
            f.year2 = c.num(2);
            f.month = c.num(2);
        } else if (nd == 3) {
            f.yday = c.num(3);
        } else {
            return false;
        }
    } else if (hy == 2) {
        if (nd == 2) {
            // Two hyphens omit the year: --03-05, --0305 or --03. Three, as in ---05, leave just
            // the day.
            f.month = c.num(2);
            if (c.at() == '-') {
                ++c.i;
                if (c.digits() != 2) return false;
                f.day = c.num(2);
            }
        } else if (nd == 4) {
            f.month = c.num(2);
            f.day = c.num(2);
        } else {
            return false;
        }
    } else if (hy == 3 && nd == 2) {
        f.day = c.num(2);
    } else {
        return false;
    }
    (void)dated;
    if (c.at() == 'T' || c.at() == 't') {
        ++c.i;
        return iso_time(c, f);
    }
    // A zone may follow a date directly, as in 2024-03-05Z, which means midnight in that zone.
    return iso_zone(c, f);
}

bool iso_ranges(const iso_fields &f) {
    // Negative values pass because they mark absent fields.
    auto in = [](int v, int lo, int hi) { return v < 0 || (v >= lo && v <= hi); };
    if (f.century >= 0 && f.century != 19 && f.century != 20) return false;
    if (!in(f.month, 1, 12) || !in(f.day, 1, 31) || !in(f.wday, 1, 7) || !in(f.yday, 1, 366))
        return false;
    // Every form with a week number ends here, so a weekday that survives came from the -W-d form.
    if (f.week >= 0) return false;  // week dates are refused
    // Hour 24 and second 60 are let through; the later conversion carries them into the next day
    // or minute.
    if (!in(f.hour, 0, 24) || !in(f.min, 0, 59) || !in(f.sec, 0, 60) || !in(f.usec, 0, 999999))
        return false;
    // A day of the year already fixes month and day, so combining it with them or with a weekday
    // is contradictory.
    if (f.yday >= 0 && (f.month >= 0 || f.day >= 0 || f.wday >= 0)) return false;
    if (f.day >= 0 && f.wday >= 0) return false;
    return true;
}

int parse_iso(const char *text, int direction, int64_t *out) {
    if (!text || !*text) return 1;
    iso_fields f;
    if (!iso_parse(text, f) || !iso_ranges(f)) return 1;
    int64_t n = now();
    // "Today" is taken in the zone the text names: shifting the time by the zone and reading it as
    // UTC gives that zone's wall clock. Near midnight this can be another day than the local one.
    struct tm ref = f.zoned ? utc_tm(n + f.zone) : local_tm(n);
    bool date_given = f.century >= 0 || f.year >= 0 || f.year2 >= 0 || f.month >= 0 ||
                      f.day >= 0 || f.yday >= 0 || f.wday >= 0;
    struct tm r{};
    // Time fields.
    if (f.sec >= 0 && f.min < 0) f.min = ref.tm_min;
    // Must follow the minute step: with only seconds given, the minute is filled in first, and
    // that in turn makes the hour come from the current time instead of becoming 0.
    if (f.min >= 0 && f.hour < 0) f.hour = ref.tm_hour;
    r.tm_hour = f.hour < 0 ? 0 : f.hour;
    r.tm_min = f.min < 0 ? 0 : f.min;
    r.tm_sec = f.sec < 0 ? 0 : f.sec;
    int year;
    bool year_given = true;
    if (f.year >= 0) {
        year = f.year;
    } else if (f.year2 >= 0) {
        // The split is at 50 here, not at 68 as in the traditional grammar: 60 means 1960 in ISO
        // text but 2060 there.
        year = (f.year2 <= 50 ? 2000 : 1900) + f.year2;
    } else if (f.century >= 0) {
        year = f.century * 100;
    } else {
        year = ref.tm_year + 1900;
        year_given = false;
    }
    r.tm_year = year - 1900;
    r.tm_isdst = -1;
    auto cmp_today = [&](int mon, int day) {
        if (mon != ref.tm_mon) return mon > ref.tm_mon ? 1 : -1;
        return day > ref.tm_mday ? 1 : day < ref.tm_mday ? -1 : 0;
    };
    if (!date_given) {
        r.tm_mon = ref.tm_mon;
        r.tm_mday = ref.tm_mday;
    } else if (f.wday >= 0) {
        // ISO numbers Sunday as 7 and tm_wday as 0, so it is converted before the subtraction.
        // With today a Wednesday, -W-5 gives diff 2: the future keeps it, and the past makes it
        // -5.
        int today_iso = ref.tm_wday == 0 ? 7 : ref.tm_wday;
        int diff = f.wday - today_iso;
        if (direction == DATE_DIR_PAST && diff > 0) diff -= 7;
        if (direction == DATE_DIR_FUTURE && diff < 0) diff += 7;
        r.tm_mon = ref.tm_mon;
        r.tm_mday = ref.tm_mday + diff;
    } else if (f.yday >= 0) {
        if (!year_given) {
            // tm_yday counts from 0 and ISO days of the year from 1, hence the - 1.
            int c = (f.yday - 1 > ref.tm_yday) ? 1 : (f.yday - 1 < ref.tm_yday ? -1 : 0);
            if (direction == DATE_DIR_PAST && c > 0) r.tm_year -= 1;
            if (direction == DATE_DIR_FUTURE && c < 0) r.tm_year += 1;
        }
        r.tm_mon = 0;
        // The day number is put into January and left for mktime or timegm to carry: day 65 of a
        // leap year becomes 5 March.
        r.tm_mday = f.yday;
    } else if (f.month < 0 && f.day >= 0) {
        r.tm_mon = ref.tm_mon;
        r.tm_mday = f.day;
        int c = f.day > ref.tm_mday ? 1 : f.day < ref.tm_mday ? -1 : 0;
        // On 10 March, ---25 with the past direction gives 25 February. The month may become -1 or
        // 12, which the conversion carries into the neighbouring year.
        if (direction == DATE_DIR_PAST && c > 0) r.tm_mon -= 1;
        if (direction == DATE_DIR_FUTURE && c < 0) r.tm_mon += 1;
    } else {
        // Missing parts fall back to the start of the period: 2024 is 1 January 2024 and 2024-03
        // is 1 March.
        r.tm_mon = f.month < 0 ? 0 : f.month - 1;
        r.tm_mday = f.day < 0 ? 1 : f.day;
        if (!year_given && f.month >= 0) {
            // With no day in the text only the months are compared, so the current month stays in
            // this year whatever the direction.
            int c = f.day >= 0 ? cmp_today(r.tm_mon, r.tm_mday)
                               : (r.tm_mon > ref.tm_mon ? 1 : r.tm_mon < ref.tm_mon ? -1 : 0);
            if (direction == DATE_DIR_PAST && c > 0) r.tm_year -= 1;
            if (direction == DATE_DIR_FUTURE && c < 0) r.tm_year += 1;
        }
    }
    int64_t v;
    if (f.zoned) {
        // The fields are read as if they were UTC and the zone is then taken off: 10:00+02:00
        // gives 10:00 minus 7200 seconds, or 08:00 UTC.
        v = static_cast<int64_t>(timegm(&r)) - f.zone;
    } else {
        v = mktime(&r);
    }
    // Refuses times before the epoch and also catches the -1 that mktime returns on failure.
    if (v < 0) return 1;
    *out = v;
    return 0;
}

}  // namespace

const imsg_msg_table_t *_date_ks_msg_table_adr() { return &date_table; }

// Passing null returns to the system clock.
void date_set_now_source(int64_t (*fn)()) { g_now_fn = fn; }

// ---- clock ----

void date_get_timeval(date_timeval_t *tv) {
    struct timeval t;
    // A replaced clock has whole seconds only, so it skips gettimeofday and reports 0
    // microseconds. The same path serves when the call fails or its microseconds are out of range.
    if (g_now_fn || gettimeofday(&t, nullptr) != 0 || t.tv_usec < 0 || t.tv_usec > 1999999) {
        tv->tv_sec = static_cast<int32_t>(now());
        tv->tv_usec = 0;
        return;
    }
    // One surplus second is carried over: 1200000 microseconds become one more second and 200000.
    if (t.tv_usec >= 1000000) {
        t.tv_sec += 1;
        t.tv_usec -= 1000000;
    }
    tv->tv_sec = static_cast<int32_t>(t.tv_sec);
    tv->tv_usec = static_cast<int32_t>(t.tv_usec);
}

// A null t means the current time. The caller supplies tm, and the same pointer is returned.
struct tm *date_get_localtime(const int64_t *t, struct tm *tm) {
    *tm = local_tm(t ? *t : now());
    return tm;
}

struct tm *date_get_gmtime(const int64_t *t, struct tm *tm) {
    *tm = utc_tm(t ? *t : now());
    return tm;
}

int64_t date_one_year_ago(int64_t t) {
    struct tm tm = local_tm(t);
    int y = tm.tm_year + 1900;
    bool longer = (y % 4 == 0 && tm.tm_mon > 2) || ((y - 1) % 4 == 0 && tm.tm_mon <= 2);
    return t - (longer ? 366 : 365) * 86400LL;
}

// ---- locale formats ----

// The long form is defined here for glibc: weekday, month name, day, year, time.
const char *date_fmt_long_date_time(int64_t t) { return locale_fmt<0, 128>("%A, %B %d, %Y %H:%M:%S", t); }
const char *date_fmt_short_date_time(int64_t t) { return locale_fmt<1, 128>("%x %X", t); }
const char *date_fmt_short_date(int64_t t) { return locale_fmt<2, 32>("%x", t); }
const char *date_fmt_short_time(int64_t t) { return locale_fmt<3, 128>("%H:%M:%S", t); }
const char *date_fmt_ls_date_time(int64_t t) {
    // Both formats give the same width, as ls does: the two blanks before the year make up for its
    // being one character shorter than HH:MM.
    return locale_fmt<4, 128>(in_last_year(t) ? "%b %d %H:%M" : "%b %d  %Y", t);
}

// ---- token formats ----

int date_fmt_get_default_date_style() {
    std::lock_guard<std::mutex> g(g_style_mutex);
    return style_locked();
}

int date_fmt_set_default_style(int style) {
    std::lock_guard<std::mutex> g(g_style_mutex);
    // Uses style_locked because the mutex is already held; calling date_fmt_get_default_date_style
    // here would lock it twice. An unknown style changes nothing, and the previous style is
    // returned either way.
    int old = style_locked();
    if (style == DATE_STYLE_TRADITIONAL || style == DATE_STYLE_ISO) g_style = style;
    return old;
}

const char *date_fmt_token_date_time(int64_t t) {
    thread_local std::string slot;
    // Negative times yield null, as in the other token formats, so callers must test the result
    // before using it.
    if (t < 0) return nullptr;
    return keep(slot, fmt_date_time(date_fmt_get_default_date_style(), local_tm(t), false, false, 0, false));
}

const char *date_fmt_token_date(int64_t t) {
    thread_local std::string slot;
    if (t < 0) return nullptr;
    return keep(slot, fmt_date(date_fmt_get_default_date_style(), local_tm(t)));
}

const char *date_fmt_token_date_time_pname(int64_t t) {
    thread_local std::string slot;
    if (t < 0) return nullptr;
    return keep(slot, fmt_date_time(date_fmt_get_default_date_style(), local_tm(t), false, true, 0, false));
}

const char *date_fmt_token_utc(int64_t t) {
    thread_local std::string slot;
    if (t < 0) return nullptr;
    return keep(slot, fmt_date_time(date_fmt_get_default_date_style(), utc_tm(t), true, false, 0, false));
}

const char *date_fmt_token_short_date_time(int64_t t) {
    thread_local std::string slot;
    if (t < 0) return nullptr;
    return keep(slot, fmt_short(date_fmt_get_default_date_style(), t, local_tm(t), false, false));
}

// Unlike the other token formats the result comes from strdup, so the caller must free it. Null is
// returned for a null record, a negative time, an unknown style or an unknown form.
char *date_fmt_token_general(const date_fmt_token_rec_t *rec) {
    if (!rec || rec->time < 0) return nullptr;
    int style = rec->style == 0 ? date_fmt_get_default_date_style() : rec->style;
    if (style != DATE_STYLE_TRADITIONAL && style != DATE_STYLE_ISO) return nullptr;
    bool utc = rec->utc != 0, pn = rec->pathname_safe != 0;
    struct tm tm = utc ? utc_tm(rec->time) : local_tm(rec->time);
    std::string r;
    switch (rec->form) {
    case 0: r = fmt_date_time(style, tm, utc, pn, 0, false); break;
    case 1: r = fmt_date(style, tm); break;
    case 2: r = fmt_short(style, rec->time, tm, utc, pn); break;
    case 3: r = fmt_date_time(style, tm, utc, pn, rec->usec, true); break;
    default: return nullptr;
    }
    return strdup(r.c_str());
}

// ---- numeric stamps ----

namespace {
// Indexed by the type number, and shared by the formatter and the reader, so both lengths must
// match what the template produces. Types 6 and 7 have no template because they are plain decimal
// and hexadecimal numbers.
struct stamp_form {
    const char *tmpl;  // strftime template before the separators are put in
    int date_len, time_len;  // characters read back; time_len 0: no time
    bool colon;        // type 8: hour ":" minute
};
constexpr stamp_form stamps[9] = {
    {"%%y%%m%%d%s%%H%%M%%S", 6, 6, false}, {"%%Y%%m%%d%s%%H%%M%%S", 8, 6, false},
    {"%%y%%m%%d%s%%H%%M", 6, 4, false},    {"%%Y%%m%%d%s%%H%%M", 8, 4, false},
    {"%%y%%m%%d", 6, 0, false},            {"%%Y%%m%%d", 8, 0, false},
    {nullptr, 0, 0, false},                {nullptr, 0, 0, false},
    {"%%y%%m%%d%s%%H%s%%M", 6, 4, true},
};

// Accepts digits alone, with no sign or blank. It stops at the first other character, the
// terminating NUL included.
bool digits_field(const char *s, int n, int *v) {
    *v = 0;
    for (int i = 0; i < n; ++i) {
        if (!isdigit(static_cast<unsigned char>(s[i]))) return false;
        *v = *v * 10 + (s[i] - '0');
    }
    return true;
}
}  // namespace

const char *date_fmt_token_numeric(int type, int64_t t) {
    thread_local char buf[128];
    if (type < 0 || type > 8 || t < 0) return nullptr;
    if (type == 6 || type == 7) {
        snprintf(buf, sizeof buf, type == 6 ? "%u" : "%x", static_cast<uint32_t>(t));
        return buf;
    }
    const tables_t &T = tab();
    // sfmt inserts the separators and halves the percent signs, so type 8 becomes %y%m%d.%H:%M.
    // Templates with fewer %s leave the surplus arguments unused.
    std::string f = sfmt(stamps[type].tmpl, T.dot.c_str(), T.colon.c_str());
    struct tm tm = local_tm(t);
    std::string r = strf(f.c_str(), tm);
    strutl_cpy_buf(buf, r.c_str(), sizeof buf);
    return buf;
}

// Returns 1 on success and 0 on failure, the opposite of date_str_to_time, and leaves *t alone on
// failure.
int64_t date_numeric_str_to_time(int type, const char *text, int64_t *t) {
    if (!text || !t || type < 0 || type > 8) return 0;
    if (type == 6 || type == 7) {
        long long v;
        int got = sscanf(text, type == 6 ? "%lld" : "%llx", &v);
        if (got == 1) *t = v;
        return got == 1 ? 1 : 0;
    }
    const tables_t &T = tab();
    const stamp_form &sf = stamps[type];
    // Type 0 needs 6 + 1 + 6 = 13 characters, as in 240305.101530, and type 8 needs 6 + 1 + 4 + 1
    // = 12, as in 240305.10:15. Text beyond that length is not looked at.
    size_t need = sf.date_len + (sf.time_len ? T.dot.size() + sf.time_len + (sf.colon ? T.colon.size() : 0) : 0);
    if (strlen(text) < need) return 0;
    int y, mo, d, h = 0, mi = 0, s = 0;
    // Month and day take four characters, so the year gets the other two or four.
    int yl = sf.date_len - 4;
    if (!digits_field(text, yl, &y) || !digits_field(text + yl, 2, &mo) ||
        !digits_field(text + yl + 2, 2, &d))
        return 0;
    // Short years split at 70 here: 69 is 2069 and 70 is 1970.
    if (yl == 2) y += y < 70 ? 2000 : 1900;
    if (sf.time_len) {
        const char *p = text + sf.date_len;
        if (strncmp(p, T.dot.c_str(), T.dot.size()) != 0) return 0;
        p += T.dot.size();
        if (!digits_field(p, 2, &h)) return 0;
        p += 2;
        if (sf.colon) {
            if (strncmp(p, T.colon.c_str(), T.colon.size()) != 0) return 0;
            p += T.colon.size();
        }
        if (!digits_field(p, 2, &mi)) return 0;
        if (sf.time_len == 6 && !digits_field(p + 2, 2, &s)) return 0;
    }
    struct tm r{};
    r.tm_year = y - 1900;
    r.tm_mon = mo - 1;
    r.tm_mday = d;
    r.tm_hour = h;
    r.tm_min = mi;
    r.tm_sec = s;
    r.tm_isdst = -1;
    time_t v = mktime(&r);
    // -1 is how mktime reports failure, so the second just before the epoch is refused as well.
    if (v == static_cast<time_t>(-1)) return 0;
    *t = v;
    return 1;
}

// ---- parsing ----

int date_str_to_time(const char *text, int64_t *t) { return date_str_to_time2(text, DATE_DIR_PAST, t); }

// Returns 0 on success. The traditional grammar goes first and decides for text both accept, such
// as 10:30. 2024-03-05 fails there, because 03 is no month name, and is then read as ISO. Parsing
// into v keeps *t unchanged on failure.
int date_str_to_time2(const char *text, int direction, int64_t *t) {
    int64_t v = 0;
    if (parse_traditional(text, direction, &v) == 0 || parse_iso(text, direction, &v) == 0) {
        *t = v;
        return 0;
    }
    return 1;
}

const char *date_usage_date_time() {
    // The text is per thread and rewritten by each call; the caller must not free it.
    thread_local char buf[1024];
    imsg_snprintf(buf, sizeof buf, &date_table, 44);
    return buf;
}

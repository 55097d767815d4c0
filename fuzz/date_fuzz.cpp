// Dates: the traditional and ISO 8601 grammars in every direction, and the
// numeric stamps, whose printed forms read back as the same time.
#include <cstring>

#include "fuzz/support/fuzz_support.h"
#include "lib/ks/date.h"

namespace {

// Stands in for the clock, so relative dates such as "yesterday" give the same result on each run.
// The value is 2009-02-13T23:31:30Z, the time one of the text seeds spells out.
int64_t fixed_now() { return 1234567890; }

// A printed stamp reads back as a time that prints the same (stamps hold
// four-digit years).
void check_numeric(int64_t t) {
    // This is the first second of the year 10000; 253402300799 is still checked.
    if (t >= 253402300800) return;
    for (int type = 0; type <= 8; ++type) {
        const char *s = date_fmt_token_numeric(type, t);
        if (!s || !*s) continue;
        // Copied because the formatter is called again before the comparison.
        std::string text = s;
        int64_t back = -1;
        // Types 6 and 7 are parsed too, but not compared. For the others the printed texts are
        // compared, not t with back, so a stamp coarser than a second can pass.
        if (!date_numeric_str_to_time(type, text.c_str(), &back) || type == 6 || type == 7) continue;
        const char *again = date_fmt_token_numeric(type, back);
        FUZZ_CHECK(again && text == again);
    }
}

void run_text(const uint8_t *d, size_t n) {
    std::string text = fuzz_text(d, n);
    int64_t t = -1;
    if (date_str_to_time(text.c_str(), &t) == 0 && t >= 0) {
        check_numeric(t);
        for (const char *f : {date_fmt_token_date_time(t), date_fmt_token_utc(t),
                              date_fmt_long_date_time(t), date_fmt_token_date_time_pname(t)})
            FUZZ_CHECK(f != nullptr);
        // The fields are derived from the input length: n = 7 gives 3, 1, 7, 1 and 2.
        date_fmt_token_rec_t rec{t, int(n % 4), int(n % 3), int(n % 1000000), int(n & 1), int(n & 2)};
        std::free(date_fmt_token_general(&rec));
    }
    for (int dir : {DATE_DIR_PAST, DATE_DIR_FUTURE, DATE_DIR_CURRENT}) {
        int64_t u = -1;
        date_str_to_time2(text.c_str(), dir, &u);
    }
}

void run_numeric(const uint8_t *d, size_t n) {
    if (n < 1) return;
    // The first byte picks the type, so 11 gives type 2; the rest is the text.
    int type = d[0] % 9;
    std::string text = fuzz_text(d + 1, n - 1);
    int64_t t = -1;
    if (date_numeric_str_to_time(type, text.c_str(), &t) && t >= 0 && type != 6 && type != 7)
        check_numeric(t);
}

const fuzz_case cases[] = {
    {"text", run_text, [] {
         int64_t t = fixed_now();
         return fuzz_texts({date_fmt_token_date_time(t), date_fmt_token_utc(t), date_fmt_long_date_time(t),
                       date_fmt_short_date_time(t), "2009-02-13T23:31:30Z", "10:00UTC+02:00",
                       "--02-13", "T23:31", "yesterday", "today.12:00", "1-Jan-1999.10:00:00"});
     }},
    {"numeric", run_numeric, [] {
         std::vector<fuzz_bytes> out;
         for (int type = 0; type <= 8; ++type) {
             const char *s = date_fmt_token_numeric(type, fixed_now());
             // Same layout as run_numeric reads: the type byte, then the text. A type with no
             // printed form leaves the byte alone.
             fuzz_bytes b{uint8_t(type)};
             if (s) b.insert(b.end(), s, s + std::strlen(s));
             out.push_back(b);
         }
         return out;
     }},
};

}  // namespace

std::vector<fuzz_bytes> fuzz_seeds() {
    date_set_now_source(fixed_now);
    return fuzz_case_seeds(cases);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The comma expression in a static initialiser sets the clock once, on the first input.
    static bool once = (date_set_now_source(fixed_now), true);
    (void)once;
    fuzz_dispatch(cases, data, size);
    return 0;
}

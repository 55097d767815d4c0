// dbinspect's command line: the options, the usage text and the warnings.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dbutil/dbinspect/dbinspect.h"

namespace {

// Decimal text, 0 for what is not a number (no overflow: clamped).
int number_of(const char *p) {
    // Leading digits count and the rest is ignored: "12x" gives 12, while "" and "x" give 0.
    // Callers therefore see a missing number as 0.
    long long v = 0;
    bool neg = false;
    if (*p == '-' || *p == '+') neg = *p++ == '-';
    while (*p >= '0' && *p <= '9') {
        // Accumulation stops once v has reached 100000000000, so v never exceeds 999999999999 and
        // cannot overflow. Further digits are still consumed, and the clamp below brings the
        // result into int range.
        if (v < 100000000000LL) v = v * 10 + (*p - '0');
        ++p;
    }
    if (neg) v = -v;
    if (v > 2147483647LL) v = 2147483647LL;
    // The lower limit is one above the smallest int, so the range is symmetric and a caller can
    // negate the result without overflow.
    if (v < -2147483647LL) v = -2147483647LL;
    return int(v);
}

}  // namespace

void dbinspect_usage() {
    std::printf("usage:   dbinspect [-options] dbname [dbfile(s)]\n");
    std::printf("options: %s\n\n", "[-s] [-k] [-dk] [-kd] [-ts] [-a] [-r#] [-p#] [-f#] [-t] [-c] [-R] ");
    std::fputs("  -s  = Perform complete set consistency check                       \n"
               "  -k  = Perform key file structure consistency check                 \n"
               "  -dk = Perform key access consistency check from data files         \n"
               "  -kd = Perform key data consistency check from key files            \n"
               "  -ts = Perform time stamp checks for records and sets               \n"
               "  -a  = Does -s -dk -kd -ts                                          \n"
               "  -r# = Report every # percent to stderr                             \n"
               "  -p# = Number of pages for kestrel to allocate to its page cache      \n"
               "  -f# = Number of open files kestrel is allowed to have                \n"
               "  -t  = Print a traceback of the b-tree at the first sign of disorder\n"
               "  -c  = Print counts of objects scanned in the check                 \n"
               "  -R  = open DB read-only                                            \n"
               "\n",
               stdout);
    // Pushes the text out at once, so a buffered standard output does not fall behind messages on
    // standard error.
    std::fflush(stdout);
}

// Counts from argv[0], so the caller must already have dropped the program name. Options and names
// may be mixed in any order; of a repeated numeric option the last one wins.
bool dbinspect_parse_args(int argc, char **argv, dbi_settings &s) {
    for (int i = 0; i < argc; ++i) {
        const char *a = argv[i];
        // The first bare argument becomes the database and later ones the files to check. An empty
        // argument leaves db_name empty, so the next bare one still becomes the name.
        if (a[0] != '-') {
            if (s.db_name.empty()) s.db_name = a;
            else s.file_names.emplace_back(a);
            continue;
        }
        // Plain switches must match exactly; options that carry a number match by prefix, with the
        // number directly attached. -a does not turn on key_structure, so the tree walk still
        // needs -k.
        if (!std::strcmp(a, "-s")) s.sets = true;
        else if (!std::strcmp(a, "-k")) s.key_structure = true;
        else if (!std::strcmp(a, "-dk")) s.keys_from_data = true;
        else if (!std::strcmp(a, "-kd")) s.data_from_keys = true;
        else if (!std::strcmp(a, "-ts")) s.timestamps = true;
        else if (!std::strcmp(a, "-a")) s.sets = s.keys_from_data = s.data_from_keys = s.timestamps = true;
        else if (!std::strncmp(a, "-r", 2)) s.report_interval = number_of(a + 2);
        else if (!std::strncmp(a, "-R", 2)) s.read_only = true;
        else if (!std::strncmp(a, "-p", 2)) {
            // The warning prints the value as given, then the clamped one is stored: -p4 stores 8,
            // -p40000 stores 32767, and a bare -p reads as 0 and stores 8.
            int v = number_of(a + 2);
            if (v < 8) {
                std::printf("dbinspect: Warning: You have selected a cache size (%d) less than the minimum size "
                            "(%d pages).\nSetting cache to minimum allowed size.\n", v, 8);
                v = 8;
            } else if (v > 32767) {
                std::printf("dbinspect: Warning: You have selected a cache size (%d) exceeding the maximum cache "
                            "size (%d pages).\nSetting cache to maximum allowed size.\n", v, 32767);
                v = 32767;
            }
            s.cache_pages = v;
        } else if (!std::strncmp(a, "-f", 2)) s.open_files = number_of(a + 2);
        else if (!std::strcmp(a, "-t")) s.traceback = true;
        else if (!std::strcmp(a, "-c")) s.counts = true;
        else if (!std::strncmp(a, "-mp", 3)) {
            // Zero, negative and non-numeric counts all become 1; no upper limit is applied here.
            int v = number_of(a + 3);
            if (v <= 0) {
                std::printf("dbinspect: Warning: You have selected a number of processes (%d) smaller than 1 "
                            "percent.\nSetting processes to 1.", v);
                v = 1;
            }
            s.processes = v;
        } else if (!std::strncmp(a, "-mo", 3)) {
            // The option itself switches the per-file progress on, even when its number is
            // unusable. The interval ends up in 1 to 50: a bare -mo gives 1, -mo75 gives 50.
            int v = number_of(a + 3);
            s.file_percent = true;
            if (v <= 0) {
                std::printf("dbinspect: Warning: You have selected an update interval (%d) smaller than 1 "
                            "percent.\nSetting update interval to 1.", v);
                v = 1;
            } else if (v > 50) {
                std::printf("dbinspect: Warning: You have selected an update interval higher than 50 "
                            "percent.\nSetting update interval to 50.");
                v = 50;
            }
            s.file_percent_interval = v;
        } else {
            // An unknown option, a lone "-" included, is only reported; parsing goes on and the
            // return value is unaffected.
            std::fprintf(stderr, "dbinspect: invalid option: %s\n", a);
        }
    }
    return !s.db_name.empty();
}

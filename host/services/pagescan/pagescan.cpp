// pagescan -p<pages> [-mo<interval>] -fn<file> dbname: the page checker
// that dbinspect's parallel mode starts, one per file.  It checks the one
// dictionary file with dbinspect's per-file code and exits 1 when it found
// a problem: with the checks its environment names (DBINSPECT_CHECKS),
// else every check; with DBINSPECT_REPORT its report and tally go to the
// files that name for dbinspect to gather (dbinspect.h).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dbutil/dbinspect/dbinspect.h"
#include "lib/ks/imsg.h"

int main(int argc, char **argv) {
    imsg_set_app_name(argv[0]);
    dbinspect_exec_width(argv, "pagescan");
    dbi_settings s;
    s.sets = s.key_structure = s.keys_from_data = s.data_from_keys = s.timestamps = true;
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        if (!std::strncmp(a, "-p", 2)) s.cache_pages = std::atoi(a + 2);
        else if (!std::strncmp(a, "-mo", 3)) {
            s.file_percent = true;
            s.file_percent_interval = std::atoi(a + 3);
            if (s.file_percent_interval < 1) s.file_percent_interval = 1;
            if (s.file_percent_interval > 50) s.file_percent_interval = 50;
        } else if (!std::strncmp(a, "-fn", 3)) s.file_number = std::atoi(a + 3);
        else if (a[0] != '-' && s.db_name.empty()) s.db_name = a;
        else {
            std::fprintf(stderr, "pagescan: invalid argument: %s\n", a);
            return 1;
        }
    }
    if (s.db_name.empty() || s.file_number < 0) {
        std::fprintf(stderr, "usage: pagescan -p<pages> [-mo<interval>] -fn<file> dbname\n");
        return 1;
    }
    if (!dbinspect_checker_settings(s)) {
        std::fprintf(stderr, "pagescan: cannot make the report file: %s\n", std::strerror(errno));
        return 1;
    }
    if (s.cache_pages < 8) s.cache_pages = 8;
    if (s.cache_pages > 32767) s.cache_pages = 32767;
    return dbinspect_run(s);
}

/*
 * Formats a program's version line into a caller's buffer or prints it, and recognises the
 * arguments that ask for it.
 */
#include "lib/db/api/db_version.h"

#include <cstdio>
#include <initializer_list>

#include "lib/ks/imsg.h"
#include "lib/ks/strutl.h"
#include "lib/tbs/tbs_product.h"

namespace {
// The date and time are those of compiling this source file; rebuilding other files leaves them
// unchanged.
constexpr char kBuilt[] = __DATE__ " " __TIME__;
}  // namespace

int print_version_line_buf(char *buf, size_t size, const char *name) {
    return std::snprintf(buf, size, "%-*s %s (%s)\n", DB_VERSION_NAME_WIDTH, name, tbs_product_version(), kBuilt);
}

void print_version_line(const char *name) {
    char line[256];
    print_version_line_buf(line, sizeof line, name);
    imsg_print(IMSG_TYPE_OUTPUT, imsg_src("%s"), -1, line);
}

bool is_version_query(const char *arg) {
    if (!arg) return false;
    for (const char *q : {"-Ver", "-Version", "-VerAll"})
        if (strutl_stricoll(arg, q) == 0) return true;
    return false;
}

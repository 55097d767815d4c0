/*
 * Exits with warden_run's result, or prints usage and exits 2 when parsing fails.
 */
#include <cstdio>

#include "host/warden/warden.h"

int main(int argc, char **argv) {
    warden_options o;
    if (!warden_parse_args(argc, argv, &o)) {
        std::fputs(warden_usage, stderr);
        return 2;
    }
    return warden_run(o);
}

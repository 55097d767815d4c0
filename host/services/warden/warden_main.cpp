/*
 * Parses the options, then runs the lock manager or exits with 2 after the usage.
 */
#include <cstdio>

#include "host/services/warden/warden.h"
#include "lib/ks/imsg.h"

int main(int argc, char **argv) {
    imsg_set_app_name(argv[0]);
    warden_options o;
    if (!warden_parse_args(argc, argv, &o)) {
        std::fputs(warden_usage, stderr);
        return 2;
    }
    return warden_run(o);
}

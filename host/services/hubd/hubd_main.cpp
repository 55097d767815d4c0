/*
 * Parses the command line and runs the broker, or prints the usage and exits with 2.
 */
#include <cstdio>

#include "host/services/hubd/hubd.h"
#include "lib/ks/imsg.h"

int main(int argc, char **argv) {
    imsg_set_app_name(argv[0]);
    hubd_options o;
    if (!hubd_parse_args(argc, argv, &o)) {
        std::fputs(hubd_usage, stderr);
        return 2;
    }
    return hubd_run(o);
}

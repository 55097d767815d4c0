#include <cstdio>

#include "host/services/credmapd/credmapd.h"
#include "lib/ks/imsg.h"

int main(int argc, char **argv) {
    imsg_set_app_name(argv[0]);
    credmapd_options o;
    if (!credmapd_parse_args(argc, argv, &o)) {
        std::fputs(credmapd_usage, stderr);
        return 2;
    }
    return credmapd_run(o);
}

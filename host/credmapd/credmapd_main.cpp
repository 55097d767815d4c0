#include <cstdio>

#include "host/credmapd/credmapd.h"

int main(int argc, char **argv) {
    credmapd_options o;
    if (!credmapd_parse_args(argc, argv, &o)) {
        std::fputs(credmapd_usage, stderr);
        return 2;
    }
    return credmapd_run(o);
}

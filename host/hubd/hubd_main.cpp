#include <cstdio>

#include "host/hubd/hubd.h"

int main(int argc, char **argv) {
    hubd_options o;
    if (!hubd_parse_args(argc, argv, &o)) {
        std::fputs(hubd_usage, stderr);
        return 2;
    }
    return hubd_run(o);
}

#include <cstdio>

#include "host/admind/admind.h"

int main(int argc, char **argv) {
    admind_options o;
    if (!admind_parse_args(argc, argv, &o)) {
        std::fputs(admind_usage, stderr);
        return 2;
    }
    return admind_run(o);
}

#include <cstdio>

#include "host/services/admind/admind.h"
#include "lib/hubd/client/hubd.h"
#include "lib/ks/imsg.h"

int main(int argc, char **argv) {
    imsg_set_app_name(argv[0]);
    // Started by the broker's launcher: its sockets in the last argument.
    hubd_server_socket_t given[2];
    int count = 2;
    tbs_status_t st = hubd_server_get_sockets(&argc, argv, given, &count);
    if (st != 0 && st != 1002) {
        std::fprintf(stderr, "admind: the broker's sockets cannot be taken over: %d\n", st);
        return 1;
    }
    admind_options o;
    if (!admind_parse_args(argc, argv, &o)) {
        std::fputs(admind_usage, stderr);
        return 2;
    }
    return st == 0 ? admind_run_launched(o, given, count) : admind_run(o);
}

// A single-user engine client for the cross-process tests: opens a database
// (paths from the environment, mode "s", which that build ignores), looks up
// one key and reads the record it names.
//   su_lookup DB FIELD VALUE
// Prints "<status> <int32 at record offset 16>" and exits 0 when the record
// was read, 1 otherwise.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_open.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/ks/imsg.h"

int main(int argc, char **argv) {
    imsg_set_app_name(argv[0]);
    if (argc != 4) {
        std::fprintf(stderr, "usage: su_lookup DB FIELD VALUE\n");
        return 2;
    }
    if (d_open_db(argv[1], "s", nullptr) != 0) return 1;
    char key[64] = {};
    std::strncpy(key, argv[3], sizeof key - 1);
    int32_t st = d_lookup_key(std::atoi(argv[2]), key, nullptr, 0);
    unsigned char rec[256] = {};
    if (st == 0) st = d_read_record(rec, nullptr, 0);
    int32_t n = 0;
    std::memcpy(&n, rec + 16, 4);
    std::printf("%d %d\n", int(st), int(n));
    std::fflush(stdout);
    d_close_db(nullptr);
    return st == 0 ? 0 : 1;
}

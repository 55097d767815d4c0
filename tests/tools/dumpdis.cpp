// dumpdis [--canon] DIR: a dump directory in the notation of dumpasm,
// strings inline; with --canon in the canonical form that round trips
// compare (tests/tools/dump_notation.h).  Exit 0, or 1 when pass 1
// cannot be read.
#include <cstdio>
#include <cstring>
#include <string>

#include "lib/ks/imsg.h"
#include "tests/tools/dump_notation.h"

int main(int argc, char **argv) {
    imsg_set_app_name(argv[0]);
    bool canon = argc == 3 && std::strcmp(argv[1], "--canon") == 0;
    if (argc != 2 + int(canon)) {
        std::fprintf(stderr, "usage: dumpdis [--canon] DIR\n");
        return 2;
    }
    std::string out, err;
    if (!dump_notation::disassemble(argv[argc - 1], canon, &out, &err)) {
        std::fprintf(stderr, "dumpdis: %s\n", err.c_str());
        return 1;
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

// dumpasm SRC DIR: the four files of a dump directory from a .dumpsrc text
// (tests/tools/dump_notation.h); DIR must exist.  Exit 0, or 1 with a
// message naming the line.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "lib/ks/imsg.h"
#include "tests/tools/dump_notation.h"

int main(int argc, char **argv) {
    imsg_set_app_name(argv[0]);
    if (argc != 3) {
        std::fprintf(stderr, "usage: dumpasm SRC DIR\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "dumpasm: cannot read %s\n", argv[1]);
        return 1;
    }
    const std::string src{std::istreambuf_iterator<char>(in), {}};
    std::string err;
    if (!dump_notation::assemble(src, argv[2], &err)) {
        std::fprintf(stderr, "dumpasm: %s: %s\n", argv[1], err.c_str());
        return 1;
    }
    return 0;
}

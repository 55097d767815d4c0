// dbdgen: writes an engine dictionary (.dbd) from a schema in text form.
//   dbdgen SCHEMA OUTPUT.dbd
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "lib/db/engine/dbe_dictgen.h"

// Reads, parses, then writes, stopping at the first failure, so the output path is not used until
// the whole schema has parsed; exits 2 on wrong usage, 1 on failure.
int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: dbdgen SCHEMA OUTPUT.dbd\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "dbdgen: cannot read %s\n", argv[1]);
        return 1;
    }
    std::stringstream text;
    // An empty file sets failbit on text, yet str() still gives the parser an empty string.
    text << in.rdbuf();
    dbd_schema s;
    std::string err;
    if (!dbd_parse_text(text.str(), s, &err)) {
        std::fprintf(stderr, "dbdgen: %s: %s\n", argv[1], err.c_str());
        return 1;
    }
    // Zero means success here, the reverse of dbd_parse_text.
    if (dbd_write_file(s, argv[2], &err) != 0) {
        std::fprintf(stderr, "dbdgen: %s\n", err.c_str());
        return 1;
    }
    return 0;
}

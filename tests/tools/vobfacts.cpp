// vobfacts: prints what the exported read calls give of a database of
// schema 54 or 80 (lib/db/tests/support/vob_compare), one fact a line:
// the object's key, a tab, the fact.  The schema-53 tests compare a
// schema-53 database with its load through it, since one process holds
// only one build of the record layer.
//   vobfacts db_dir format
// Opens without transactions (exclusive); exit 0, or 1 after a message.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/db/api/db_open.h"
#include "lib/db/tests/support/vob_compare.h"
#include "lib/ks/imsg.h"

int main(int argc, char **argv) {
    imsg_set_app_name(argv[0]);
    if (argc != 3) {
        std::fprintf(stderr, "usage: vobfacts db_dir format\n");
        return 1;
    }
    db_handle_t *h = nullptr;
    if (db_open_db_no_trans("vobfacts", argv[1], 1, 0, 0, &h) != 0 || !h) {
        std::fprintf(stderr, "vobfacts: cannot open %s\n", argv[1]);
        return 1;
    }
    const db_test::vob_facts facts = db_test::read_vob(h, int32_t(std::atoi(argv[2])), false);
    for (const auto &[key, lines] : facts)
        for (const std::string &line : lines) std::printf("%s\t%s\n", key.c_str(), line.c_str());
    db_close_db(h);
    return 0;
}

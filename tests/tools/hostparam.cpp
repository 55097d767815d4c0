// hostparam: sets a text parameter of the host's product registry (the
// stand-in registry under $ORVO_HOST_ROOT), as an installer would.
//   hostparam NAME VALUE      (NAME: the parameter's value name, any case)
// Exit 0, or 1 with a message.
#include <strings.h>

#include <cstdio>

#include "lib/ks/imsg.h"
#include "lib/ks/ntregy.h"

namespace {

struct row {
    int id;
    const char *name;
    int type;
};
constexpr row kRows[] = {
#define NTREGY_X(id, c, name, root, type) {id, name, type},
    NTREGY_PARAM_TABLE(NTREGY_X)
#undef NTREGY_X
};

}  // namespace

int main(int argc, char **argv) {
    imsg_set_app_name(argv[0]);
    if (argc != 3) {
        std::fprintf(stderr, "hostparam: Usage: hostparam NAME VALUE\n");
        return 1;
    }
    for (const row &r : kRows) {
        if (strcasecmp(r.name, argv[1]) != 0) continue;
        if (r.type != 1) break;
        const unsigned rc = ntregy_set_param(r.id, argv[2], nullptr);
        if (rc != 0) std::fprintf(stderr, "hostparam: cannot set %s: error %u\n", r.name, rc);
        return rc == 0 ? 0 : 1;
    }
    std::fprintf(stderr, "hostparam: %s is no text parameter of the registry\n", argv[1]);
    return 1;
}

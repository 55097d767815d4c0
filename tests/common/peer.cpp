#include "tests/common/peer.h"

#include <cstdlib>
#include <cstring>

namespace orvo_test {

bool peers_required() {
    const char *ci = std::getenv("CI");
    return ci && std::strcmp(ci, "true") == 0;
}

std::string peer_missing_text(const std::string &why) {
    return "peer missing: " + why + (peers_required() ? " (CI=true: every peer must be installed)" : "");
}

}  // namespace orvo_test

/*
 * Forwards the recipes to the shared peer runner and returns its lines.
 */
#include "lib/tbs/tests/support/tirpc_peer.h"

#include "tests/common/peer.h"

std::vector<std::string> tbs_tirpc_peer_encode(const char *peer, const std::vector<std::string> &recipes) {
    return orvo_test::peer_lines(peer, recipes);
}

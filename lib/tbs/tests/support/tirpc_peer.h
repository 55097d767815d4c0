// The libtirpc encoding peer (lib/tbs/tests/peer) run over item sequences.
#pragma once

#include <string>
#include <vector>

// One hex line a recipe ("." for no bytes, "FAIL" when libtirpc refused
// it); empty when the peer at `peer` could not be run.
std::vector<std::string> tbs_tirpc_peer_encode(const char *peer, const std::vector<std::string> &recipes);

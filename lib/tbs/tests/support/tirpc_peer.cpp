#include "lib/tbs/tests/support/tirpc_peer.h"

#include "tests/common/temp_dir.h"

#include <cstdlib>
#include <fstream>

std::vector<std::string> tbs_tirpc_peer_encode(const char *peer, const std::vector<std::string> &recipes) {
    orvo_test::temp_dir dir("tbs_peer_");
    std::string in = dir / "in", out = dir / "out";
    {
        std::ofstream f(in);
        for (const auto &r : recipes) f << r << '\n';
    }
    std::vector<std::string> lines;
    std::string cmd = std::string("'") + peer + "' < '" + in + "' > '" + out + "'";
    if (std::system(cmd.c_str()) != 0) return lines;
    std::ifstream f(out);
    for (std::string l; std::getline(f, l);) lines.push_back(l);
    return lines;
}

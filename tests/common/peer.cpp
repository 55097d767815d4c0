#include "tests/common/peer.h"

#include "tests/common/temp_dir.h"

#include <cstdlib>
#include <cstring>
#include <fstream>

namespace orvo_test {

bool peers_required() {
    const char *ci = std::getenv("CI");
    return ci && std::strcmp(ci, "true") == 0;
}

std::string peer_missing_text(const std::string &why) {
    return "peer missing: " + why + (peers_required() ? " (CI=true: every peer must be installed)" : "");
}

std::string root_needed_text(const std::string &why) {
    return "needs root: " + why + (peers_required() ? " (CI=true: the tests run as root)" : "");
}

std::vector<std::string> peer_lines(const char *peer, const std::vector<std::string> &lines) {
    temp_dir dir("peer_");
    std::string in = dir / "in", out = dir / "out";
    {
        std::ofstream f(in);
        for (const auto &l : lines) f << l << '\n';
    }
    std::vector<std::string> answers;
    std::string cmd = std::string("'") + peer + "' < '" + in + "' > '" + out + "'";
    if (std::system(cmd.c_str()) != 0) return answers;
    std::ifstream f(out);
    for (std::string l; std::getline(f, l);) answers.push_back(l);
    return answers;
}

}  // namespace orvo_test

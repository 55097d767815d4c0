#include "tests/common/run_cmd.h"

#include <cstdio>

namespace orvo_test {

std::string run_cmd(const std::string &cmd) {
    std::string out;
    FILE *f = popen((cmd + " 2>&1").c_str(), "r");
    if (!f) return "popen failed";
    char buf[512];
    while (fgets(buf, sizeof buf, f)) out += buf;
    pclose(f);
    return out;
}

}  // namespace orvo_test

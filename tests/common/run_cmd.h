// Runs a shell command and returns what it wrote to standard output and
// standard error together ("popen failed" when it cannot start).
#pragma once

#include <string>

namespace orvo_test {

std::string run_cmd(const std::string &cmd);

}  // namespace orvo_test

// Runs a shell command and returns what it wrote to standard output and
// standard error together ("popen failed" when it cannot start).
#pragma once

#include <string>

namespace orvo_test {

std::string run_cmd(const std::string &cmd);

}  // namespace orvo_test

#include <vector>

namespace orvo_test {

// What a program run to its end gave.
struct program_result {
    int status = -1;  // exit status, -signal when killed
    std::string out, err;
};

// Runs the program at path with argv[0] name and the arguments in cwd,
// with the extra environment ("NAME=value"), standard output and standard
// error caught apart; waits at most two minutes.
program_result run_program(const std::string &path, const std::string &name, const std::vector<std::string> &args,
                           const std::string &cwd, const std::vector<std::string> &env = {});

}  // namespace orvo_test

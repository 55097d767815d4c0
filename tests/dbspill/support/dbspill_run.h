// dbspill run as a process: its exit status, standard output and standard
// error, started as "dbspill" (its name in messages) in a directory of the
// test's choice, with the lock manager of the test binary.
#pragma once

#include <string>
#include <vector>

#include "tests/common/run_cmd.h"

namespace dbspill_test {

using run_result = orvo_test::program_result;

// Runs dbspill with the arguments (after the program name) in cwd, with
// DBUSERID set to a name of its own and the extra environment
// ("NAME=value").
run_result run_dbspill(const std::vector<std::string> &args, const std::string &cwd,
                       const std::vector<std::string> &env = {});

// An accounts file of the host that knows the product group (so that the
// programs' start-up warns of nothing), made once per process.
const std::string &accounts_file();

// The lines of a text.
std::vector<std::string> lines_of(const std::string &text);

}  // namespace dbspill_test

/*
 * Runs dbspill through the shared program runner, with an accounts file made on first use and a
 * DBUSERID that differs from call to call within the process.
 */
#include "tests/dbspill/support/dbspill_run.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "tests/common/run_cmd.h"
#include "tests/common/temp_dir.h"

namespace dbspill_test {

const std::string &accounts_file() {
    static orvo_test::temp_dir dir("orvo_dbspill_accounts_");
    static const std::string path = dir / "accounts";
    // The file is written once, after dir and path are set up, as it needs both.
    static const bool written = [] {
        std::ofstream(path) << "account-domain|HOST|S-1-5-21-1-2-3\n"
                               "account|group|HOST|korvel|S-1-5-21-1-2-3-2000|\n";
        return true;
    }();
    (void)written;
    return path;
}

run_result run_dbspill(const std::vector<std::string> &args, const std::string &cwd,
                       const std::vector<std::string> &env) {
    static int serial = 0;
    // The process id and a counter make up the name: in process 812 the third call gets
    // dbspill812x2.
    std::vector<std::string> vars = {"DBUSERID=dbspill" + std::to_string(getpid()) + "x" + std::to_string(serial++),
                                     "ORVO_ACCOUNTS_FILE=" + accounts_file()};
    // The caller's entries follow the two defaults.
    vars.insert(vars.end(), env.begin(), env.end());
    return orvo_test::run_program(DBSPILL, "dbspill", args, cwd, vars);
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

}  // namespace dbspill_test

// Every program names itself in its messages, from the first one on: the
// runtime's start-up warning about a missing product group carries the
// program's name (servers: "name(pid)"), never the runtime's "noname".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/ks/ntregy.h"
#include "tests/common/run_cmd.h"
#include "tests/common/temp_dir.h"

namespace {

struct program_row {
    const char *path, *name;
    std::vector<std::string> args;  // a refused option, or nothing to work on
    bool server;                    // "name(pid): " prefixes
};

TEST(ProgramNames, TheStartUpWarningCarriesTheProgramsName) {
    orvo_test::host_root root;
    ASSERT_EQ(ntregy_set_param(NTREGY_KORVEL_GROUP_NAME, "no_such_product_group", nullptr), 0u);
    orvo_test::temp_dir cwd{"names_"};
    const program_row rows[] = {
        {DBFILL, "dbfill", {"-zz"}, false},
        {DBSPILL, "dbspill", {"-zz"}, false},
#ifdef DBSPILL53
        {DBSPILL53, "dbspill53", {"-zz"}, false},
#endif
        {EVTPRUNE, "evtprune", {"-zz"}, false},
        {SCRUBBER, "scrubber", {"-zz"}, false},
        {SIDTREK, "sidtrek", {"-zz"}, false},
        {STRTALLY, "strtally", {}, false},
        {VOBGEN, "vobgen", {"-elements", "1", "-storage", cwd / "stg"}, false},
        {RECORDD, "recordd", {"-zz"}, true},
        {OBJECTD, "objectd", {"-zz"}, true},
        {POOLD, "poold", {"-zz"}, true},
        {XFERD, "xferd", {"-zz"}, true},
    };
    for (const program_row &r : rows) {
        SCOPED_TRACE(r.name);
        const orvo_test::program_result got = orvo_test::run_program(r.path, r.path, r.args, cwd.path());
        const std::string all = got.out + got.err;
        EXPECT_EQ(all.find("noname"), std::string::npos) << all;
        const std::string warning = ": Warning: Can not find a group named \"no_such_product_group\".";
        const size_t at = all.find(warning);
        ASSERT_NE(at, std::string::npos) << all;
        const size_t line = all.rfind('\n', at) == std::string::npos ? 0 : all.rfind('\n', at) + 1;
        const std::string prefix = all.substr(line, at - line);
        if (r.server)
            EXPECT_EQ(prefix.substr(0, prefix.find('(')), r.name) << all;
        else
            EXPECT_EQ(prefix, r.name) << all;
    }
}

}  // namespace

#include "lib/ks/imsg.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/ks/tests/support/child_run.h"

namespace {

constexpr imsg_msg_def test_defs[] = {
    {5, "msg %d\n"},
    {7, "second %s\n"},
    {9, "third\n"},
};
IMSG_DEFINE_TABLE(test_table, "ks_lib", "ks/test", 99, test_defs);

int64_t fixed_clock(void *) {
    // 1970-01-02 12:34:56.789 UTC
    return (86400LL + 12 * 3600 + 34 * 60 + 56) * 1000 + 789;
}

// Every type once with a table message, then a plain-format warning.
void print_all_types() {
    imsg_set_app_name("/opt/bin/tool");
    imsg_set_clock_callback(fixed_clock, nullptr);
    for (int type = 0; type <= 10; ++type) imsg_print(type, &test_table, 0, type);
    imsg_print(IMSG_TYPE_WARNING, "plain %s\n", -1, "w");
}

CHILD_SCENARIO(all_types) { print_all_types(); }
CHILD_SCENARIO(all_types_suppressed) {
    imsg_suppress_prefix(1);
    print_all_types();
}

const char kPlainOut[] = "msg 0\nmsg 1\nmsg 2\nmsg 3\n";

TEST(ImsgPrint, GoldenOutputByTypeAndSetting) {
    struct row {
        const char *scenario;
        std::vector<std::string> env;
        std::string out, err;
    } rows[] = {
        {"all_types", {"TZ=UTC0"}, kPlainOut,
         "tool: Warning: msg 4\nmsg 5\ntool: Error: msg 6\nmsg 7\n"
         ">>> 12:34:56.789 (tool): msg 8\nmsg 9\ntool: Warning: plain w\n"},
        {"all_types", {"TZ=UTC0", "PRINT_SUBSYS=1"}, kPlainOut,
         "tool/ks/test: Warning: msg 4\nmsg 5\ntool/ks/test: Error: msg 6\nmsg 7\n"
         ">>> 12:34:56.789 (tool/ks/test): msg 8\nmsg 9\ntool: Warning: plain w\n"},
        {"all_types", {"TZ=UTC0", "PRINT_SUBSYS_OK=yes"},
         "tool/ks/test: Ok: msg 0\nmsg 1\ntool/ks/test: msg 2\nmsg 3\n",
         "tool/ks/test: Warning: msg 4\nmsg 5\ntool/ks/test: Error: msg 6\nmsg 7\n"
         ">>> 12:34:56.789 (tool/ks/test): msg 8\nmsg 9\ntool: Warning: plain w\n"},
        {"all_types_suppressed", {"TZ=UTC0", "PRINT_SUBSYS_OK=yes"}, kPlainOut,
         "msg 4\nmsg 5\nmsg 6\nmsg 7\nmsg 8\nmsg 9\nplain w\n"},
        // A duplicated output also carries the suppressed type.
        {"all_types", {"TZ=UTC0", "IMSG_DUP_OUTPUT=1"}, kPlainOut,
         "tool: Warning: msg 4\nmsg 5\ntool: Error: msg 6\nmsg 7\n"
         ">>> 12:34:56.789 (tool): msg 8\nmsg 9\nmsg 10\ntool: Warning: plain w\n"},
        {"all_types", {"TZ=UTC0", "IMSG_DUP_OUTPUT=0"}, kPlainOut,
         "tool: Warning: msg 4\nmsg 5\ntool: Error: msg 6\nmsg 7\n"
         ">>> 12:34:56.789 (tool): msg 8\nmsg 9\ntool: Warning: plain w\n"},
    };
    for (const auto &r : rows) {
        std::string label = r.scenario;
        for (auto &e : r.env) label += " " + e;
        SCOPED_TRACE(label);
        child_result c = child_run(r.scenario, r.env);
        EXPECT_EQ(c.status, 0);
        EXPECT_EQ(c.out, r.out);
        EXPECT_EQ(c.err, r.err);
    }
}

}  // namespace

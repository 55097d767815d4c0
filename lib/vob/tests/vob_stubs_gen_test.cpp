// The stub generator on small headers and tables: what it takes as a
// declaration, the definitions it writes, and the table and header faults
// it refuses (with the row or header named and exit status 1).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/run_cmd.h"
#include "tests/common/temp_dir.h"

namespace {

// Declarations in the forms the library's headers use, and forms that are
// not declarations of a free function.
const char *const kHeader = R"(#pragma once
// one(int) in a comment is no declaration
/* nor two(void) here */
struct s_t {
    int member(int);
};
using hook_t = int (*)(int);
#define MAC(x) \
    int macro_decl(x);
int inline_fn(int x) { return x; }
tbs_status_t one(int a, const char *b);
void two();
char *three(size_t n,
            char *buf);
)";

class StubsGen : public ::testing::Test {
protected:
    void SetUp() override {
        dir_.make_dirs("src/lib/vob");
        dir_.make_dirs("out");
        write("src/lib/vob/a.h", kHeader);
        write("src/lib/vob/b.h", "#pragma once\ntbs_status_t one(int a);\n");
    }
    void write(const std::string &rel, const std::string &text) {
        std::ofstream(dir_ / rel) << text;
    }
    std::string read(const std::string &rel) {
        std::ifstream in(dir_ / rel);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    orvo_test::program_result gen(const std::string &table, std::vector<std::string> headers) {
        write("stubs.tab", table);
        std::vector<std::string> args = {dir_ / "stubs.tab", dir_ / "out", dir_ / "src"};
        args.insert(args.end(), headers.begin(), headers.end());
        return orvo_test::run_program(VOB_STUBS_GEN, "vob_stubs_gen", args, dir_.path());
    }
    orvo_test::temp_dir dir_{"vob_stubs_gen_"};
};

TEST_F(StubsGen, WritesEachRowFromItsHeaderDeclaration) {
    auto r = gen("# comment\none 1001\n\ntwo -\nthree null quiet\n", {"lib/vob/a.h"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string cpp = read("out/vob_stubs.cpp");
    EXPECT_NE(cpp.find("#include \"lib/vob/a.h\""), std::string::npos);
    // The signature as declared, the table line of the row, the answer.
    EXPECT_NE(cpp.find("tbs_status_t one(int a, const char *b) {\n    not_built(2);\n"
                       "    return static_cast<tbs_status_t>(1001);\n}"),
              std::string::npos)
        << cpp;
    EXPECT_NE(cpp.find("void two() {\n    not_built(4);\n}"), std::string::npos) << cpp;
    // A declaration over two lines; quiet: no internal error.
    EXPECT_NE(cpp.find("char *three(size_t n, char *buf) {\n    return nullptr;\n}"),
              std::string::npos)
        << cpp;
    // The list calls each stub with value-initialised arguments and takes
    // the address of every declared function, inline ones too, but of no
    // member, macro body, comment or function pointer type.
    const std::string lst = read("out/vob_stubs_list.h");
    EXPECT_NE(lst.find("std::array<stub_row, 3> rows = {{\n"), std::string::npos) << lst;
    EXPECT_NE(lst.find("one({}, {})"), std::string::npos) << lst;
    EXPECT_NE(lst.find("three({}, {}) == nullptr"), std::string::npos) << lst;
    for (const char *fn : {"one", "two", "three", "inline_fn"})
        EXPECT_NE(lst.find(std::string("(&") + fn + ")"), std::string::npos) << fn;
    for (const char *no : {"member", "macro_decl", "hook_t", "(&int)"})
        EXPECT_EQ(lst.find(no), std::string::npos) << no;
}

// Once every module is built: no definitions, an empty row list, and the
// declared functions' addresses as before.
TEST_F(StubsGen, ATableWithoutRowsWritesNoStubsAndAnEmptyList) {
    auto r = gen("# every module built\n\n", {"lib/vob/a.h"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string cpp = read("out/vob_stubs.cpp");
    EXPECT_NE(cpp.find("[[maybe_unused]] void not_built(int line)"), std::string::npos) << cpp;
    EXPECT_EQ(cpp.find("one("), std::string::npos) << cpp;
    const std::string lst = read("out/vob_stubs_list.h");
    EXPECT_NE(lst.find("std::array<stub_row, 0> rows = {{\n}};"), std::string::npos) << lst;
    EXPECT_NE(lst.find("(&one)"), std::string::npos) << lst;
}

TEST_F(StubsGen, RefusesFaultsOfTheTableAndHeaders) {
    struct fault {
        const char *table;
        std::vector<std::string> headers;
        const char *message;
    };
    const fault faults[] = {
        {"nosuch 1001\n", {"lib/vob/a.h"}, "stubs.tab:1: nosuch is declared in no header"},
        {"one 1001\ntwo -\none 1001\n", {"lib/vob/a.h"}, "stubs.tab:3: one repeats"},
        {"one\n", {"lib/vob/a.h"}, "no answer for one"},
        {"one null\n", {"lib/vob/a.h"}, "answer null does not fit tbs_status_t"},
        {"two 0\n", {"lib/vob/a.h"}, "answer 0 does not fit void"},
        {"three 0\n", {"lib/vob/a.h"}, "answer 0 does not fit char *"},
        {"one 10x1\n", {"lib/vob/a.h"}, "answer 10x1 does not fit"},
        {"one 1001 loud\n", {"lib/vob/a.h"}, "unknown flag loud"},
        {"inline_fn 0\n", {"lib/vob/a.h"}, "inline_fn is defined in its header"},
        {"two -\n", {"lib/vob/a.h", "lib/vob/b.h"},
         "lib/vob/b.h: one is declared again (first in lib/vob/a.h)"},
        {"two -\n", {"lib/vob/none.h"}, "lib/vob/none.h: cannot read"},
    };
    for (const fault &f : faults) {
        SCOPED_TRACE(f.table);
        auto r = gen(f.table, f.headers);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(f.message), std::string::npos) << r.err;
    }
}

}  // namespace

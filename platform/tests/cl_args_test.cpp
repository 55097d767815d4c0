// The maintenance tools' command-line parser: every outcome of a grammar
// and a command line as the letters, arguments and operands it gives.
#include "platform/cl_args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr char kGrammar[] = "ad[r:][w:][efo][k:p:][ny]";

// The parse of words as text: "x" per flag, "x=arg" per option with an
// argument, then "| operands", or "error CODE -x" at a failure.
std::string parse(const char *grammar, std::vector<std::string> words) {
    words.insert(words.begin(), "prog");
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    cl_args_t *a = cl_parse_argv(grammar, static_cast<int>(words.size()), argv.data());
    if (!a) return "no parser " + std::to_string(cl_errno());
    std::string out;
    int c;
    while ((c = cl_getopt(a)) > 0) {
        out += static_cast<char>(c);
        if (const char *arg = cl_getarg(a)) out += std::string("=") + arg;
        out += " ";
    }
    if (c < 0) {
        out += "error " + std::to_string(cl_errno()) + " " + cl_getarg(a);
        EXPECT_EQ(cl_getopt(a), -1) << "an error stays";
    } else {
        EXPECT_EQ(cl_getopt(a), 0) << "the end stays";
        out += "|";
        for (int i = cl_eopt(a); i < static_cast<int>(words.size()); ++i) out += " " + words[i];
    }
    cl_destroy(&a);
    EXPECT_EQ(a, nullptr);
    return out;
}

TEST(ClArgs, OptionsArgumentsAndOperands) {
    struct row {
        std::vector<std::string> words;
        std::string want;
    } rows[] = {
        {{}, "|"},
        {{"/vobs/a", "-a"}, "| /vobs/a -a"},
        {{"-a", "-d", "x", "y"}, "a d | x y"},
        {{"-ad"}, "a d |"},
        {{"-r", "1000", "-w2"}, "r=1000 w=2 |"},
        {{"-dr5", "s"}, "d r=5 | s"},
        {{"-r", "-a"}, "r=-a |"},
        {{"-e", "-e"}, "e e |"},
        {{"-k", "do,cltxt", "--", "-a"}, "k=do,cltxt | -a"},
        {{"-", "-a"}, "| - -a"},
        {{"-n", "-p", "p1,p2", "d"}, "n p=p1,p2 | d"},
        {{"-x"}, "error 3 -x"},
        {{"-aZ"}, "a error 3 -Z"},
        {{"-r"}, "error 4 -r"},
        {{"-a", "-w"}, "a error 4 -w"},
        {{"-e", "-f"}, "e error 5 -f"},
        {{"-fo"}, "f error 5 -o"},
        {{"-k", "do", "-p", "x"}, "k=do error 5 -p"},
        {{"-n", "-y"}, "n error 5 -y"},
        {{"-Ver"}, "error 3 -V"},
    };
    for (const row &r : rows) {
        std::string shown;
        for (const std::string &w : r.words) shown += w + " ";
        EXPECT_EQ(parse(kGrammar, r.words), r.want) << shown;
    }
}

TEST(ClArgs, MalformedGrammars) {
    for (const char *g : {"a[", "a]", "[]", "[a[b]]", ":a", "aa", "a[a]", "a-", "a b", "[a:]:"}) {
        EXPECT_EQ(parse(g, {"-a"}), "no parser 1") << g;
    }
    EXPECT_EQ(cl_parse_argv(nullptr, 1, nullptr), nullptr);
    EXPECT_EQ(cl_errno(), CL_E_GRAMMAR);
    EXPECT_EQ(parse("", {"x"}), "| x");
    EXPECT_EQ(parse("", {"-q"}), "error 3 -q");
}

TEST(ClArgs, ErrorTexts) {
    EXPECT_STREQ(cl_strerror(CL_E_UNKNOWN), "unknown option");
    EXPECT_STREQ(cl_strerror(CL_E_NOARG), "option requires an argument");
    EXPECT_STREQ(cl_strerror(CL_E_EXCLUDED), "option excludes an earlier option");
    EXPECT_STREQ(cl_strerror(99), "unknown error");
    cl_args_t *none = nullptr;
    cl_destroy(&none);
    cl_destroy(nullptr);
    EXPECT_EQ(cl_getopt(nullptr), -1);
    EXPECT_EQ(cl_getarg(nullptr), nullptr);
}

}  // namespace

/*
 * Checks the wildcard compiler, the matcher and the glob expansion. A pattern is first compiled
 * into a byte string with marked tokens, and the matcher takes that form together with a flag that
 * switches on path rules. Expected matches come from hand-written tables and from fnmatch(3),
 * while long patterns check that matching time stays bounded. The Glob tests build a small tree,
 * and an account directory for '~', then compare the expanded text and the return code.
 */
#include "lib/ks/wildcard.h"
#include "lib/ks/tests/support/cred_env.h"

#include "tests/common/temp_dir.h"

#include <fnmatch.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string compile(const char *pat) {
    char buf[256];
    int wild = 0;
    int n = wild_compile_pattern(pat, sizeof buf, buf, &wild);
    if (n < 0) return "ERR" + std::to_string(n);
    // The count includes the terminator, hence n - 1. The length is passed explicitly so that the
    // whole compiled form is compared, control bytes included.
    return std::string(buf, n - 1);
}

// Compiles first because wild_match reads the compiled form, not the pattern text.
int match(const char *pat, const char *name, int pathname) {
    char buf[256];
    int wild;
    EXPECT_GT(wild_compile_pattern(pat, sizeof buf, buf, &wild), 0) << pat;
    return wild_match(buf, name, pathname);
}

TEST(Wildcard, CompiledForm) {
    // Byte 0x01 introduces a token: 0x02 after it is a star, 0x03 a question mark, 0x04 a class
    // and 0x05 a "..." component. A class ends at a lone 0x01, and a literal 0x01 is doubled.
    EXPECT_EQ(compile("a*b"), std::string("a\001\002b"));
    EXPECT_EQ(compile("?"), std::string("\001\003"));
    EXPECT_EQ(compile("[a-c]x"), std::string("\001\004a-c\001x"));
    EXPECT_EQ(compile(".../x.c"), std::string("\001\005/x.c"));
    EXPECT_EQ(compile("a/.../b"), std::string("a/\001\005/b"));
    // Three dots are a token only as a whole path component; inside a name they stay literal.
    EXPECT_EQ(compile("a...b"), std::string("a...b"));
    // '^' makes the next character literal, so "^*^^" becomes "*^". At the end of a pattern it
    // stands for itself.
    EXPECT_EQ(compile("^*^^"), std::string("*^"));
    EXPECT_EQ(compile("a^"), std::string("a^"));
    EXPECT_EQ(compile("x\001y"), std::string("x\001\001y"));
    EXPECT_EQ(compile("[a"), "ERR-1");
    EXPECT_EQ(compile("a]"), "ERR-1");
    EXPECT_EQ(compile("[a[b]"), "ERR-1");
    char small[8];
    int wild;
    EXPECT_EQ(wild_compile_pattern("abc", 3, small, &wild), -3);
    // The result takes 4 bytes with its terminator, yet a size of 6 is refused and 7 accepted: the
    // compiler asks for more room than the finished form uses.
    EXPECT_EQ(wild_compile_pattern("abc", 6, small, &wild), -3);
    EXPECT_EQ(wild_compile_pattern("abc", 7, small, &wild), 4);
    EXPECT_EQ(wild, 0);
    EXPECT_EQ(wild_compile_pattern("a?", 8, small, &wild), 4);
    EXPECT_EQ(wild, 1);
    EXPECT_EQ(wild_compile_pattern("*", 8, small, &wild), 3);
    EXPECT_EQ(wild_is_any_pat(small), 1);
    wild_compile_pattern("**", 8, small, &wild);
    // Only a single star counts as the match-anything pattern; "**" does not, although it is made
    // of stars alone.
    EXPECT_EQ(wild_is_any_pat(small), 0);
}

// With pathname set, a star stops at a separator but '?' still matches one. Slash and backslash
// are then equal, a doubled separator counts as one, and the name may carry an extra one at its
// end. Without it, separators are ordinary characters. An empty class matches nothing.
TEST(Wildcard, MatchTable) {
    struct {
        const char *pat, *name;
        int pathname, want;
    } cases[] = {
        {"a*b", "ab", 0, 1},
        {"a*b", "axxb", 0, 1},
        {"a*b", "axxc", 0, 0},
        {"a*b", "a/b", 0, 1},
        {"a*b", "a/b", 1, 0},
        {"a?c", "a/c", 1, 1},
        {"[a-c]x", "bx", 0, 1},
        {"[a-c]x", "cx", 0, 1},
        {"[a-c]x", "dx", 0, 0},
        {"[-a]", "-", 0, 1},
        {"[*?]", "?", 0, 1},
        {"[*?]", "x", 0, 0},
        {"[]x", "x", 0, 0},
        {"[]x", "]x", 0, 0},
        {"^*", "*", 0, 1},
        {"^*", "a", 0, 0},
        {".../x.c", "x.c", 1, 1},
        {"...\\x.c", "d\\x.c", 1, 1},
        {"...\\x.c", "d/e/x.c", 1, 1},
        {".../x.c", "d/y.c", 1, 0},
        {"dir", "dir/", 1, 1},
        {"dir", "dir\\", 1, 1},
        {"dir/*", "dir/", 1, 0},
        {"dir/*", "dir/f", 1, 1},
        {"a/b", "a//b", 1, 1},
        {"a\\b", "a/b", 1, 1},
        {"a\\b", "a/b", 0, 0},
        {"*", "", 0, 1},
        {"a...", "a...", 0, 1},
        {"Abc", "abc", 0, 0},
        {"*.c", "x.c", 1, 1},
        {"*.c", "x.cc", 1, 0},
        {"src/...", "src/a/b", 1, 1},
        {"...", "anything/at/all", 1, 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(match(c.pat, c.name, c.pathname), c.want) << c.pat << " ~ " << c.name << " " << c.pathname;
}

// Classes followed by a star, a question mark or another class; a 0x01
// byte cannot be a class member; an ordinary '-' goes first in its class.
TEST(Wildcard, ClassesBeforeOtherTokens) {
    struct { const char *pat, *name; int want; } cases[] = {
        {"[a]*", "a", 1},  {"[a]*", "abc", 1}, {"[a]*", "b", 0},   {"[a]?", "ab", 1},
        {"[a]?", "a", 0},  {"[a][b]", "ab", 1}, {"[a][b]", "ba", 0}, {"[ab]*[cd]", "bxxd", 1},
        {"[a]...", "a...", 1}, {"x[a]", "xa", 1},
    };
    for (const auto &c : cases) EXPECT_EQ(match(c.pat, c.name, 0), c.want) << c.pat << " ~ " << c.name;
    // The class's closing 0x01 is followed directly by the star's 0x01. A matcher that took the
    // pair for a doubled literal would misread the pattern.
    EXPECT_EQ(compile("[a]*"), std::string("\001\004a\001\001\002"));
    // A 0x01 member would look like the end of the class, so it is refused, even when escaped as
    // in the next line.
    EXPECT_EQ(compile("[a\001]"), "ERR-1");
    EXPECT_EQ(compile("[a^\001]"), "ERR-1");
    // The escaped '-' is a plain member. It is moved to the front, since "a-c" in the compiled
    // class would read as a range.
    EXPECT_EQ(compile("[a^-c]"), std::string("\001\004-ac\001"));
}

// On the syntax the two share, matching agrees with fnmatch(3): our '^'
// escapes where fnmatch uses '\', and '!' in a class is a member, not a
// negation (fnmatch takes it as one only first in the class).
TEST(Wildcard, AgreesWithFnmatch) {
    // Rows must stay within what both sides treat alike. For example, '?' matches a slash here
    // under path rules but not in fnmatch with FNM_PATHNAME, so no row with pathname 1 uses it.
    struct Row { const char *ours, *theirs; int pathname; std::vector<const char *> names; };
    const Row rows[] = {
        {"a*b", "a*b", 0, {"ab", "axxb", "a/b", "abc", "", "b"}},
        {"[a]*", "[a]*", 0, {"a", "ab", "b", ""}},
        {"[a]?", "[a]?", 0, {"a", "ab", "abc"}},
        {"[a][b]", "[a][b]", 0, {"ab", "aa", "b"}},
        {"[a-c]*[x-z]", "[a-c]*[x-z]", 0, {"bx", "ay", "cqqz", "dx", "b"}},
        {"*[0-9]", "*[0-9]", 0, {"a1", "a", "9", "19a"}},
        {"[--0]", "[--0]", 0, {"-", ".", "/", "0", "a"}},
        {"a[b-]", "a[b-]", 0, {"ab", "a-", "ac"}},
        {"[*?]", "[*?]", 0, {"*", "?", "a"}},
        {"[!a]", "[a!]", 0, {"!", "a", "b"}},
        {"[x!]*", "[x!]*", 0, {"!y", "xy", "y"}},
        {"[a^-c]", "[a\\-c]", 0, {"a", "-", "c", "b"}},
        {"^*", "\\*", 0, {"*", "a", "**"}},
        {"^[x^]", "\\[x\\]", 0, {"[x]", "x"}},
        {"a^?c", "a\\?c", 0, {"a?c", "abc"}},
        {"[^]a]", "[\\]a]", 0, {"]", "a", "b"}},
        {"?", "?", 0, {"a", "", "ab", "/"}},
        {"*a*a*a*", "*a*a*a*", 0, {"banana", "ba", "aaa"}},
        {"*.c", "*.c", 0, {"x.c", "d/x.c", ".c", "x.cc"}},
        {"*/*.c", "*/*.c", 1, {"d/x.c", "x.c", "d/e/x.c"}},
        {"a/*", "a/*", 1, {"a/b", "a/b/c", "b/a"}},
        {"[a-z]*/[0-9]", "[a-z]*/[0-9]", 1, {"ab/1", "a/b/1", "1/1"}},
    };
    for (const Row &r : rows)
        for (const char *n : r.names) {
            // fnmatch returns 0 for a match; the comparison turns that into the 1 or 0 that
            // wild_match gives.
            int want = fnmatch(r.theirs, n, r.pathname ? FNM_PATHNAME : 0) == 0;
            EXPECT_EQ(match(r.ours, n, r.pathname), want) << r.ours << " ~ \"" << n << "\"";
        }
}

// Stars and "..." components cannot make a match take exponential time:
// with backtracking the first pair takes seconds, the second years.
TEST(Wildcard, HostilePatternsReturn) {
    // The names hold no "b", so a backtracking matcher would try each placement of the stars
    // before failing. For 14 and 30 the first "a" is fixed and 13 more go among 29 places, about
    // 68 million ways.
    for (auto [n, len] : {std::pair{14, 30}, std::pair{24, 60}}) {
        SCOPED_TRACE(n);
        std::string stars, name(size_t(len), 'a'), levels, deep;
        for (int i = 0; i < n; ++i) stars += "a*";
        stars += "b";
        for (int i = 0; i < n; ++i) levels += ".../a*/";
        levels += "b";
        // Half of len components: 15 for the first pair against 14 "..." levels, and 30 against 24
        // for the second, so there is slack to distribute among the levels.
        for (int i = 0; i < len / 2; ++i) deep += i ? "/a" : "a";
        EXPECT_EQ(match(stars.c_str(), name.c_str(), 0), 0);
        // One added "b" turns the same input into a match, which shows that the fast refusal above
        // is not simply giving up.
        EXPECT_EQ(match(stars.c_str(), (name + "b").c_str(), 0), 1);
        EXPECT_EQ(match(levels.c_str(), deep.c_str(), 1), 0);
        EXPECT_EQ(match(levels.c_str(), (deep + "/b").c_str(), 1), 1);
    }
}

TEST(Wildcard, ContainsSymbols) {
    // This looks at the raw text: "a[b" counts though it would not compile, and so does a leading
    // '~'.
    for (const char *t : {"a[b", "a?", "*", "~x", "a/.../b"}) EXPECT_EQ(wild_contains_wildcard_symbols(t), 1) << t;
    for (const char *t : {"abc", "a..b", ""}) EXPECT_EQ(wild_contains_wildcard_symbols(t), 0) << t;
    EXPECT_EQ(wild_contains_wildcard_symbols(nullptr), 0);
}

class Glob : public ::testing::Test {
protected:
    cred_test::host_env env;  // '~' asks the account directory
    orvo_test::temp_dir dir{"wildglob"};
    std::string root = dir.path();
    void touch(const std::string &rel) { std::ofstream(root + "/" + rel) << "x"; }
    void mkdir_(const std::string &rel) { ::mkdir((root + "/" + rel).c_str(), 0700); }
    // Returns the expansion as a string and frees the buffer, so callers own nothing. A null
    // result becomes "<null>" to keep failure apart from an empty expansion. The dir parameter
    // hides the fixture's member and, when null, root is used.
    std::string glob(const char *text, int *rc, int split = 1, const char *dir = nullptr) {
        char *r = nullptr;
        *rc = wild_glob_ext(text, dir ? dir : root.c_str(), nullptr, split, &r);
        std::string s = r ? r : "<null>";
        free(r);
        return s;
    }
};

TEST_F(Glob, Expansions) {
    mkdir_("empty");
    mkdir_("src");
    mkdir_("src/sub");
    touch("b.c");
    touch("a.c");
    touch("c.h");
    // A star also matches a leading dot, unlike in a shell, so this file heads the "*.c" result.
    touch(".hidden.c");
    touch("src/x.c");
    touch("src/sub/x.c");
    touch("with blank.c");
    touch("q\"uote d.txt");
    int rc;
    const std::string R = root + "/";
    // Matches within a word are sorted, and the words keep their order. A found name with a blank
    // or quote is wrapped in double quotes, with inner quotes escaped, while words without
    // wildcards and quoted words pass through unchanged. One bad word fails the whole call: "a.c
    // [x" gives no text. With split 0 the text is one pattern, blanks included.
    struct {
        const char *text;
        std::string want;
        int rc;
        int split;
    } cases[] = {
        {"*.c", R + ".hidden.c " + R + "a.c " + R + "b.c \"" + R + "with blank.c\"", 0, 1},
        {"[ab].c c.*", R + "a.c " + R + "b.c " + R + "c.h", 0, 1},
        {"src/*/x.c", R + "src/sub/x.c", 0, 1},
        {".../x.c", R + "src/x.c " + R + "src/sub/x.c", 0, 1},  // shallow first
        {"q*", "\"" + R + "q\\\"uote d.txt\"", 0, 1},
        {"plain word", "plain word", 0, 1},
        {"'q*' \"*.h\"", "'q*' \"*.h\"", 0, 1},
        {"empty/*", "<null>", WILD_ERR_NOMATCH, 1},
        {"nosuch*", "<null>", WILD_ERR_NOMATCH, 1},
        {"a.c [x", "<null>", WILD_ERR_PATTERN, 1},
        {"w*h blank.c", "\"" + R + "with blank.c\"", 0, 0},
        {"", "", 0, 1},
        {"  \t ", "", 0, 1},
        {"~nosuchuser_xyz/x", "<null>", WILD_ERR_NOHOME, 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(glob(c.text, &rc, c.split), c.want) << c.text;
        EXPECT_EQ(rc, c.rc) << c.text;
    }
    // An absolute word, and one whose top directory cannot be opened.
    EXPECT_EQ(glob((R + "src/*.c").c_str(), &rc), R + "src/x.c");
    // A starting directory that cannot be opened has its own code, distinct from a search that
    // found nothing.
    EXPECT_EQ(glob("*.c", &rc, 1, (R + "missing").c_str()), "<null>");
    EXPECT_EQ(rc, WILD_ERR_OPENDIR);
    char *r = nullptr;
    ASSERT_EQ(wild_glob_ext("/src/*.c", nullptr, root.c_str(), 1, &r), 0);
    EXPECT_EQ(std::string(r), R + "src/x.c");
    free(r);
    // A remote name's root is //host/share/ as a whole.
    ASSERT_EQ(wild_glob_ext("//srv/share/src/*.c", nullptr, root.c_str(), 1, &r), 0);
    EXPECT_EQ(std::string(r), R + "src/x.c");
    free(r);
}

TEST_F(Glob, EllipsisDoesNotDescendLinks) {
    mkdir_("d");
    touch("d/x.c");
    // Following this link would find d/up/d/x.c, then d/up/d/up/d/x.c, and so on.
    ASSERT_EQ(symlink("..", (root + "/d/up").c_str()), 0);  // a loop
    // A second route to the same file; descending it would add ld/x.c to the "..." result.
    ASSERT_EQ(symlink((root + "/d").c_str(), (root + "/ld").c_str()), 0);
    int rc;
    EXPECT_EQ(glob(".../x.c", &rc), root + "/d/x.c");
    EXPECT_EQ(rc, 0);
    // A named component may still go through a link.
    EXPECT_EQ(glob("l*/x.c", &rc), root + "/ld/x.c");
    EXPECT_EQ(rc, 0);
}

TEST_F(Glob, HomeDirectory) {
    // The user running the program (dave) has no home in the directory, so
    // his profile folder is HOME; carol's home is her account's.
    std::ofstream(env.root + "/accounts")
        << "primary-domain|CORP|S-1-5-21-10-20-30\n"
           "account|user|CORP|dave|S-1-5-21-10-20-30-1004|513|Dave||\n"
           "account|user|CORP|carol|S-1-5-21-10-20-30-1003|513|Carol|" + root + "/carol|\n"
           "account|user|CORP|erin|S-1-5-21-10-20-30-1005|513|Erin||\n"
           "account|group|CORP|Domain Users|S-1-5-21-10-20-30-513|\n"
           "token|CORP\\dave\n";
    // The accounts file is written after the fixture built env, so it must be read again before
    // '~' is looked up.
    env.reload();
    std::string old = getenv("HOME") ? getenv("HOME") : "";
    // HOME is the test root here, so "~" alone must give root. It serves only the running user:
    // "~erin" fails instead of falling back to it.
    setenv("HOME", root.c_str(), 1);
    touch("f1");
    mkdir_("carol");
    touch("carol/f2");
    struct {
        const char *text;
        std::string want;
        int rc;
    } cases[] = {
        {"~", root, 0},
        {"~/f*", root + "/f1", 0},
        {"~carol", root + "/carol", 0},
        {"~carol/f*", root + "/carol/f2", 0},
        {"~erin/x", "<null>", WILD_ERR_NOHOME},  // an account without a home
        {"~nosuchuser_xyz", "<null>", WILD_ERR_NOHOME},
    };
    for (const auto &c : cases) {
        int rc;
        EXPECT_EQ(glob(c.text, &rc), c.want) << c.text;
        EXPECT_EQ(rc, c.rc) << c.text;
    }
    setenv("HOME", old.c_str(), 1);
}

}  // namespace

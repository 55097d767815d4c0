// Query texts: the scanner's token classes, the parse table (trees in the
// form of the evaluation trace, or the messages of a failure), the scanner
// reset after a failure, multibyte texts, the splitting of version ids,
// the operator list, and generated texts that must fail cleanly or parse
// the same every time.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lib/ks/imsg.h"
#include "lib/vob/query/query_parse.h"
#include "lib/vob/query/query_scan.h"
#include "lib/vob/tests/support/query_text.h"
#include "lib/vob/tests/support/vob_env.h"

namespace {

using msg_capture = vob_test::printed_messages;

// The outcome of one parse. Trees and messages share a field because a parse gives one or the
// other, and st tells which.
struct parsed {
    tbs_status_t st = 0;
    std::string tree;  // the dump, or the messages of a failure
    std::string out;   // standard output
};

parsed parse(const std::string &text) {
    parsed p;
    msg_capture cap;
    // Text still buffered from before would otherwise be written into the capture. The flush after
    // the parse is needed for the opposite reason: the parser's output must arrive before the
    // capture ends.
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    query_t *q = nullptr;
    p.st = query_parse(text.c_str(), &q);
    std::fflush(stdout);
    p.out = testing::internal::GetCapturedStdout();
    // A parse that fails leaves q null, so there is no tree to print and nothing to free.
    if (q) {
        query_format_tree(q->root, &p.tree);
        EXPECT_EQ(query_free(&q), 0);
        // Freeing takes the address of the pointer and clears it, which keeps a freed tree from
        // being used again.
        EXPECT_EQ(q, nullptr);
    } else {
        p.tree = cap.text;
    }
    return p;
}

// Token class names of a text.
std::string tokens(const std::string &text) {
    // Listed in the order of the token numbers, which start at 257: NUMBER is entry 15, hence 272,
    // the number that the parser trace test expects. A new token must go in at its own place.
    static const char *const names[] = {"COMMA", "LBRACE", "RBRACE", "LPAREN", "RPAREN", "OR",
                                        "AND", "EQ", "NE", "LT", "LE", "GT", "GE", "NOT",
                                        "DQSTRING", "NUMBER", "TEXT", "ARROW"};
    query_t q{};
    // The scanner runs here without the parser, so the area and the text copied into it are set up
    // by hand.
    q.area = stg_create_area(1024);
    q.expr = stg_area_strdup(q.area, text.c_str());
    query_scan_begin(&q);
    std::string r;
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    for (;;) {
        // Reset for every token, because a token such as a comma or a brace sets no text.
        const char *v = nullptr;
        int t = query_yylex(&v);
        // Token 0 is the end of the text and has no entry in names.
        if (!t) break;
        if (!r.empty()) r += ' ';
        r += names[t - 257];
        if (v) r += std::string(":") + v;
    }
    std::fflush(stdout);
    // The scanner writes characters that fit no token to standard output and goes on, so "a&b|c=d"
    // gives four tokens and echoes "&|=".
    std::string echoed = testing::internal::GetCapturedStdout();
    if (!echoed.empty()) r += " echo:" + echoed;
    // The scan is ended before the area holding its text is deleted.
    query_scan_end();
    stg_delete_area(&q.area);
    return r;
}

TEST(QueryParseScan, TokenClasses) {
    struct row {
        // The longest match decides. "abc" consists of hex digits and is a NUMBER, while the g in
        // "g1" makes it TEXT. "1.2.3" is no number as a whole and becomes one TEXT, not several
        // numbers. A carriage return is no blank and stays in the word.
        const char *text, *want;
    } rows[] = {
        {"abc", "NUMBER:abc"},
        {"12e5", "NUMBER:12e5"},
        {"1.2.3", "TEXT:1.2.3"},
        {"x-", "TEXT:x-"},
        {"\"q\"x", "TEXT:\"q\"x"},
        {"\"a b\"", "DQSTRING:\"a b\""},
        {"\"a\\\"b\"", "DQSTRING:\"a\\\"b\""},
        {"\"open", "TEXT:\"open"},
        {"0x1F -5 +7 +x", "NUMBER:0x1F NUMBER:-5 NUMBER:+7 TEXT:+x"},
        {".5e-3 5. 2E+1", "NUMBER:.5e-3 NUMBER:5. NUMBER:2E+1"},
        {"g1 \\main\\dev", "TEXT:g1 TEXT:\\main\\dev"},
        {"-> <- < <= > >= == !=", "ARROW:-> ARROW:<- LT:< LE:<= GT:> GE:>= EQ:== NE:!="},
        {"! || && , { } ( )", "NOT OR AND COMMA LBRACE RBRACE LPAREN RPAREN"},
        {"a&b|c=d", "NUMBER:a NUMBER:b NUMBER:c NUMBER:d echo:&|="},
        {" \t\v\f\nx\r", "TEXT:x\r"},
    };
    for (const row &r : rows) EXPECT_EQ(tokens(r.text), r.want) << r.text;
}

// Ends with the opening quote, so a test can add the query text and the closing quote.
constexpr const char kInvalid[] = "Invalid query: \"";

TEST(QueryParseScan, ParseTable) {
    struct row {
        // "!" binds tighter than "&&", and "&&" tighter than "||"; equal operators group to the
        // left. In a==1 || b==2 && c==3 the "||" is therefore the root, with the "&&" as its
        // second child. Parentheses leave no node. Braces may enclose the whole query but neither
        // a part of it nor another pair of braces.
        const char *text;
        tbs_status_t st;
        // The character in a message counts what has been read, including the token that did not
        // fit: "a = 1" fails at its 5th character and "brtype()" at its 8th.
        const char *want;  // tree, or message texts (each searched in order)
        // A lone "=" or "|" is echoed here by the scanner and then skipped, so the parser fails at
        // the token after it.
        const char *out;
    } rows[] = {
        {"a==1 || b==2 && c==3", 0, " ||\n  == (a, 1)\n  &&\n   == (b, 2)\n   == (c, 3)\n", ""},
        {"!a==1 && b==2", 0, " &&\n  !\n   == (a, 1)\n  == (b, 2)\n", ""},
        {"{a==1 || b==2 && c==3}", 0, " ||\n  == (a, 1)\n  &&\n   == (b, 2)\n   == (c, 3)\n", ""},
        {"a==1 || b==2 || c==3", 0, " ||\n  ||\n   == (a, 1)\n   == (b, 2)\n  == (c, 3)\n", ""},
        {"a==1 && b==2 && c==3", 0, " &&\n  &&\n   == (a, 1)\n   == (b, 2)\n  == (c, 3)\n", ""},
        {"(a==1 || b==2) && c==3", 0, " &&\n  ||\n   == (a, 1)\n   == (b, 2)\n  == (c, 3)\n", ""},
        {"!!a==1", 0, " !\n  !\n   == (a, 1)\n", ""},
        {"!(a==1 || b==2)", 0, " !\n  ||\n   == (a, 1)\n   == (b, 2)\n", ""},
        {"((a==1))", 0, " == (a, 1)\n", ""},
        {"hltype(H, ->)", 0, " hltype (H, ->)\n", ""},
        {"hltype(H,<-)", 0, " hltype (H, <-)\n", ""},
        {"hltype(H)", 0, " hltype (H)\n", ""},
        {"brtype  (main)", 0, " brtype (main)\n", ""},
        {"attr_sub(A, >=, 3)", 0, " attr_sub (A, >=, 3)\n", ""},
        {"A != 2 && A<=\"x y\"", 0, " &&\n  != (A, 2)\n  <= (A, \"x y\")\n", ""},
        {"12e5 == 3", 0, " == (12e5, 3)\n", ""},
        {"version(\\main\\LATEST)", 0, " version (\\main\\LATEST)\n", ""},
        {"merge(\\main\\dev, /main/3)", 0, " merge (\\main\\dev, /main/3)\n", ""},
        {"created_since(1-Jan-2026.10:00)", 0, " created_since (1-Jan-2026.10:00)\n", ""},
        {"a = 1", 1001, "near character 5)", "="},
        {"brtype()", 1001, "near character 8)", ""},
        {"nosuch(x)", 1001, "Unrecognized operator: \"nosuch\"", ""},
        {"attr_sub(A, ==)", 1001, "Not enough arguments to operator \"attr_sub\"", ""},
        {"merge(a, b, c)", 1001, "Too many arguments to operator \"merge\"", ""},
        {"a==1 && {b==2}", 1001, "Syntax error", ""},
        {"{{a==1}}", 1001, "Syntax error", ""},
        {"", 1001, "Syntax error", ""},
        {"a==1 &&", 1001, "Syntax error", ""},
        {"a==1 b==2", 1001, "Syntax error", ""},
        {"a==1 | b==2", 1001, "Syntax error", "|"},
        {"brtype(x,)", 1001, "Syntax error", ""},
        {"(a==1", 1001, "Syntax error", ""},
        {"brtype(a)b", 1001, "Syntax error", ""},
        {"a", 1001, "Syntax error", ""},
    };
    for (const row &r : rows) {
        parsed p = parse(r.text);
        EXPECT_EQ(p.st, r.st) << r.text;
        EXPECT_EQ(p.out, r.out) << r.text;
        if (r.st == 0) {
            EXPECT_EQ(p.tree, r.want) << r.text;
            continue;
        }
        // The failure's own message, then message 0 with the text.
        size_t at = p.tree.find(r.want);
        // If the first message is missing, at is npos and the second search cannot match either.
        // Starting that search at at is what proves the order of the two messages.
        EXPECT_NE(at, std::string::npos) << r.text << ": " << p.tree;
        EXPECT_NE(p.tree.find(std::string(kInvalid) + r.text + "\"", at), std::string::npos)
            << r.text << ": " << p.tree;
        // An operator call that does not fit prints no syntax error.
        if (std::strstr(r.want, "operator"))
            EXPECT_EQ(p.tree.find("Syntax error"), std::string::npos) << r.text;
    }
}

TEST(QueryParseScan, NestingToTheStackLimit) {
    // 5000 levels grow the stacks; 10000 overflow them.
    for (int levels : {5000, 10000}) {
        // The parentheses add no nodes, so however deep the nesting, the tree is the single
        // comparison in the middle.
        std::string text = std::string(levels, '(') + "a==1" + std::string(levels, ')');
        parsed p = parse(text);
        if (levels == 5000) {
            EXPECT_EQ(p.st, 0);
            EXPECT_EQ(p.tree, " == (a, 1)\n");
        } else {
            EXPECT_EQ(p.st, 1001);
            // Running out of stack is reported as a syntax error with the usual 1001, so callers
            // need no separate case for it.
            size_t at = p.tree.find("Syntax error in query");
            EXPECT_NE(at, std::string::npos);
            EXPECT_NE(p.tree.find(kInvalid, at), std::string::npos);
        }
    }
}

TEST(QueryParseScan, FailureLeavesNothingForTheNextParse) {
    // This text breaks off where an operand is due, so the parser stops in the middle of an
    // expression.
    parsed bad = parse("brtype(x) &&");
    EXPECT_EQ(bad.st, 1001);
    parsed good = parse("lbtype(REL)");
    EXPECT_EQ(good.st, 0);
    EXPECT_EQ(good.tree, " lbtype (REL)\n");
    // A parse stopped early by a syntax error keeps no read-ahead either.
    EXPECT_EQ(parse("a==1 b==2 c==3").st, 1001);
    // The failure came at b, so anything kept of the rest of that text would turn up in front of d
    // and change this tree.
    EXPECT_EQ(parse("d==4").tree, " == (d, 4)\n");
}

TEST(QueryParseScan, ParserTraceUnderYydebug) {
    struct row {
        // The level is taken from a leading digit: "x1" has none and leaves the trace off, as "0"
        // does.
        const char *level;
        bool traced;
    } rows[] = {{"1", true}, {"0", false}, {"x1", false}};
    for (const row &r : rows) {
        // The variable is read anew for each parse, so setting it between rows takes effect within
        // one process.
        setenv("YYDEBUG", r.level, 1);
        parsed p = parse("a==1");
        // Removed before the checks, because the trace goes to standard output and would break
        // later tests that compare it.
        unsetenv("YYDEBUG");
        EXPECT_EQ(p.st, 0);
        EXPECT_EQ(p.out.find("query_yydebug: state 0, reading 272 (NUMBER)\n") != std::string::npos,
                  r.traced) << r.level << p.out;
        if (!r.traced) continue;
        // The name in a==1 is reduced from NUMBER because "a" scans as a hex digit.
        for (const char *line : {"reducing by rule 16 (attr_name : NUMBER)",
                                 "reducing by rule 9 (attr_expr : attr_name EQ value)",
                                 "reading 0 (end-of-file)", "after reduction, shifting from state 0 to state 6"})
            EXPECT_NE(p.out.find(line), std::string::npos) << line << "\n" << p.out;
    }
}

// Runs f under the locale (LC_CTYPE and LC_COLLATE), restoring the old one.
template <class F>
bool in_locale(const char *name, F f) {
    // Copied because the string that setlocale returns may be overwritten by the next call.
    std::string old = std::setlocale(LC_ALL, nullptr);
    // When the system lacks the locale, nothing has been changed, f does not run, and the caller's
    // ASSERT_TRUE reports it.
    if (!std::setlocale(LC_ALL, name)) return false;
    // An ASSERT_ that fails inside f just returns from f, so the old locale is still put back.
    f();
    std::setlocale(LC_ALL, old.c_str());
    return true;
}

TEST(QueryParseScan, MultibyteTexts) {
    ASSERT_TRUE(in_locale("C.UTF-8", [] {
        // Letters of two and three bytes inside one word: they must not split the token, and the
        // tree must give back the same bytes.
        parsed p = parse("lbtype(R\xc3\x89L_\xe2\x82\xac)");
        EXPECT_EQ(p.st, 0);
        EXPECT_EQ(p.tree, " lbtype (R\xc3\x89L_\xe2\x82\xac)\n");
        EXPECT_EQ(tokens("\xf0\x9f\x98\x80x"), "TEXT:\xf0\x9f\x98\x80x");
        struct row {
            const char *text;
            // A bad byte is no failure in itself. The text before it decides: "a==1 " is complete
            // and parses, while "lbtype(R" lacks its closing parenthesis and gives 1001.
            tbs_status_t st;
            const char *tree;
        } rows[] = {
            // The bad byte ends the text: what came before stands alone.
            {"a==1 \xff && b==2", 0, " == (a, 1)\n"},
            {"lbtype(R\xff)", 1001, nullptr},
            {"lbtype(R\xc3", 1001, nullptr},
        };
        for (const row &r : rows) {
            // The decoding error goes to standard error, which parse does not capture, so it is
            // caught here around the call.
            testing::internal::CaptureStderr();
            parsed p2 = parse(r.text);
            std::string err = testing::internal::GetCapturedStderr();
            EXPECT_EQ(p2.st, r.st) << r.text;
            // Compared as a whole, so the error may be printed once and no more.
            EXPECT_EQ(err, "Decoding Error: Unknown character found.\n") << r.text;
            if (r.tree) EXPECT_EQ(p2.tree, r.tree) << r.text;
        }
    }));
}

TEST(QueryParseScan, StripQuery) {
    struct row {
        // The split is at the last separator that is not inside braces or quotes and not escaped
        // by "^", so "\main\a^/b" keeps "a^/b" whole. A run of separators is dropped from the end
        // of the path, but for "\3" the path stays "\", since empty would mean that there was
        // none.
        const char *text, *path, *rest;
    } rows[] = {
        {"\\main\\{lbtype(X)}", "\\main", "{lbtype(X)}"},
        {"\\main\\dev\\{lbtype(a/b)}", "\\main\\dev", "{lbtype(a/b)}"},
        {"/main/dev/3", "/main/dev", "3"},
        {"\\3", "\\", "3"},
        {"\\main\\\\/3", "\\main", "3"},
        {"abc", "", "abc"},
        {"\\main\\\"a/b\"", "\\main", "\"a/b\""},
        {"\\main\\a^/b", "\\main", "a^/b"},
        {"\\main\\", "\\main", ""},
        {"", "", ""},
    };
    for (const row &r : rows) {
        char path[64], rest[64];
        EXPECT_EQ(query_strip_query(r.text, sizeof path, path, sizeof rest, rest), 0) << r.text;
        EXPECT_STREQ(path, r.path) << r.text;
        EXPECT_STREQ(rest, r.rest) << r.text;
    }
    vob_test::host();  // internal errors go to the host's log
    msg_capture cap;
    // "\main" has five characters and needs six bytes with its terminator, one more than small
    // holds. The second call makes the rest too long instead, so each buffer is checked against
    // its own size.
    char small[5], rest[64];
    EXPECT_EQ(query_strip_query("\\main\\3", sizeof small, small, sizeof rest, rest), 1084);
    EXPECT_EQ(query_strip_query("\\m\\{lbtype(X)}", sizeof rest, rest, sizeof small, small), 1084);
}

TEST(QueryParseScan, OperatorListAndFree) {
    // Null asks for the first operator, and the cursor is null again when the list ends.
    void *cursor = nullptr;
    std::vector<std::string> names, usages;
    const char *name = nullptr, *usage = nullptr;
    do {
        EXPECT_EQ(query_next_op(&cursor, &name, &usage), 0);
        // A call may give no name, and then there is nothing to record.
        if (name) {
            names.push_back(name);
            usages.push_back(usage);
        }
    } while (cursor && names.size() < 30);
    // The limit of 30 names in the loop ends the walk even if the cursor never returns to null;
    // this check tells the two endings apart.
    EXPECT_EQ(cursor, nullptr);
    ASSERT_EQ(names.size(), 24u);
    // The list is sorted by usage text and not by name. The comparison uses strcoll, so it follows
    // the collation of the current locale.
    for (size_t i = 1; i < usages.size(); ++i)
        EXPECT_LE(std::strcoll(usages[i - 1].c_str(), usages[i].c_str()), 0) << usages[i];
    EXPECT_EQ(query_op_lookup("hltype"), QUERY_OP_HLTYPE);
    // Names are matched with their case, and 0 stands for no such operator.
    EXPECT_EQ(query_op_lookup("Brtype"), 0);

    vob_test::host();
    msg_capture cap;
    query_t *none = nullptr;
    // Freeing a null query is refused with 1001, so callers test the pointer first.
    EXPECT_EQ(query_free(&none), 1001);
}

// Generated texts: pieces of the language and stray bytes, a few of
// 64 KiB.  Each gives 0 or 1001; twice gives the same tree; a parsed tree
// printed back parses to the same tree.
void generated_texts(unsigned seed, int count) {
    static const char *const pieces[] = {
        "brtype", "(", ")", "{", "}", "&&", "||", "!", "==", "!=", "<", "<=", ">", ">=",
        "->", "<-", ",", " ", "a", "12", "0x1f", "\"s p\"", "\"", "\\", "hltype", "merge",
        "attr_sub", "lbtype", "x-", "1.5e3", "&", "|", "=", "\xc3\xa9", "\xff", "\n", "A",
    };
    // A fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937 rng(seed);
    msg_capture cap;
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    // Stray bytes bring echoes and decoding errors in large numbers. Both streams are captured to
    // keep them out of the test's report.
    testing::internal::CaptureStderr();
    int parsed_ok = 0;
    for (int i = 0; i < count; ++i) {
        // With a count of 5000 the long texts are numbers 1999 and 3999; the rest aim at 0 to 23
        // bytes.
        size_t n = (i % 2000 == 1999) ? 65536 : rng() % 24;
        std::string text;
        while (text.size() < n) {
            // About one step in eight adds a random byte from 1 to 255. Zero is left out because
            // it would end the text at c_str().
            if (rng() % 8 == 0) text += static_cast<char>(1 + rng() % 255);
            else text += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
        }
        // The last piece may run past the goal, so long texts are cut back to exactly 65536 bytes.
        // The cut can fall inside a token or a character.
        text.resize(std::min(text.size(), size_t(65536)));
        query_t *q = nullptr;
        tbs_status_t st = query_parse(text.c_str(), &q);
        ASSERT_TRUE(st == 0 || st == 1001) << st;
        query_t *again = nullptr;
        ASSERT_EQ(query_parse(text.c_str(), &again), st);
        // The second parse gave the same status, so when q is null there is no tree in either one.
        if (!q) continue;
        ++parsed_ok;
        std::string a, b, c;
        query_format_tree(q->root, &a);
        query_format_tree(again->root, &b);
        EXPECT_EQ(a, b);
        query_t *back = nullptr;
        // The tree is turned back into query text, which must parse again. Comparing the dumps
        // then shows that operators and grouping survived the round trip.
        std::string printed = vob_test::query_unparse(q->root);
        ASSERT_EQ(query_parse(printed.c_str(), &back), 0) << printed;
        query_format_tree(back->root, &c);
        EXPECT_EQ(a, c) << printed;
        // All three parses own their trees, so each is freed before the next text.
        query_free(&q);
        query_free(&again);
        query_free(&back);
    }
    std::fflush(stdout);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    // Without this, a run in which no text parsed would pass without having compared a single
    // tree.
    EXPECT_GT(parsed_ok, 0);
}

TEST(QueryParseScan, GeneratedTexts) {
    // In this locale the bytes from 0x80 up must form whole characters, so many texts are cut
    // short by a decoding error.
    ASSERT_TRUE(in_locale("C.UTF-8", [] { generated_texts(7, 5000); }));
    generated_texts(11, 5000);  // the C locale: single bytes
}

}  // namespace

// dumpasm and dumpdis: the examples of the record syntax and the string
// dump file assembled to their exact bytes and printed back, the
// canonical form's masks and sorts, and that it hides nothing else.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lib/db/dump/db__dump_fmt.h"
#include "tests/common/run_cmd.h"
#include "tests/common/temp_dir.h"
#include "tests/common/text.h"
#include "tests/tools/dump_notation.h"

namespace {

using orvo_test::file_text;

// The explicit length lets text hold NUL bytes, and "wb" keeps line ends as given, which the
// string file and the CRLF test need. A failed ASSERT here leaves this helper and not the calling
// test, which goes on to its next line.
void spill(const std::string &path, const std::string &text) {
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

// The examples: header and end, words, oid texts, values, strings shared
// and not, escaped bytes.
const char kExamples[] = R"(# the examples of the format
pass1_dump_file
[ 1 27 50 ]
[ e ffffffff @R ]
[ 4 1 1a2b3c4d.5e6f.11d4.0001020304050607 18 "rep1" 0 ]
[ 4 2 12.3.4.00000000000000ff 1 "" 0 ]
[ 4 3 0.0.0.0000000000000000 1 0 0 ]
[ 1e @A 2 value:2:1e200 0 ]   # a real over 9.9e105
[ 1e @B 2 value:2:12.5 0 ]
[ 1e @C 5 value:5:00AB 0 ]
[ 1e @D 1 value:1:-1 0 ]
[ 1e @E 3 value:3:5f5e1000.0 0 ]
[ 1e @F 4 value:4:"a [b] c" 0 ]
[ 2 ]
pass2_dump_file
[ 37 @U "abc" "abc" 0 bytes:fffe0001 0 ]
[ 37 @V "abc" ~"abc" 0 bytes:fffe0001 0 ]
[ 37 @W "" "a\"b\\c\x01" 0 bytes: 0 ]
[ 2 ]
pass3_dump_file
[ 2 ]
)";

// Differs from the source where the notation normalises: comments and blank lines are gone, value:
// fields come back as quoted stored text (12.5 with twenty decimals, 00AB in lower case), and
// ~"abc" prints like a shared "abc", so this text cannot tell raw from shared strings.
const char kExamplesBack[] = R"(pass1_dump_file
[ 1 27 50 ]
[ e ffffffff @R ]
[ 4 1 1a2b3c4d.5e6f.11d4.0001020304050607 18 "rep1" 0 ]
[ 4 2 12.3.4.00000000000000ff 1 "" 0 ]
[ 4 3 0.0.0.0000000000000000 1 0 0 ]
[ 1e @A 2 "9.99999999999999969733e+199" 0 ]
[ 1e @B 2 "12.50000000000000000000" 0 ]
[ 1e @C 5 "00ab" 0 ]
[ 1e @D 1 "-1" 0 ]
[ 1e @E 3 "5f5e1000.0" 0 ]
[ 1e @F 4 "a [b] c" 0 ]
[ 2 ]
pass2_dump_file
[ 37 @U "abc" "abc" 0 bytes:fffe0001 0 ]
[ 37 @V "abc" "abc" 0 bytes:fffe0001 0 ]
[ 37 @W "" "a\"b\\c\x01" 0 bytes: 0 ]
[ 2 ]
pass3_dump_file
[ 2 ]
)";

// Sends the exit status through the captured output: a command that prints "x" and fails with 1
// yields "x\nrc=1\n", so out gets "x\n" and the result is 1. rfind takes the last marker, so an
// "rc=" printed by the command itself does no harm. With no marker, out gets the whole text and
// the result is -1.
int run(const std::string &cmd, std::string *out = nullptr) {
    const std::string o = orvo_test::run_cmd(cmd + "; echo \"rc=$?\"");
    const size_t at = o.rfind("rc=");
    if (out) *out = o.substr(0, at);
    return at == std::string::npos ? -1 : std::atoi(o.c_str() + at + 3);
}

// Runs the two built programs as processes, where the other tests call the library directly, so
// argument handling and exit status are covered too.
TEST(DumpTools, ExamplesAssembleToTheirBytesAndPrintBack) {
    orvo_test::temp_dir dir("orvo_dumptools_");
    spill(dir / "ex.dumpsrc", kExamples);
    ASSERT_EQ(run(std::string(DUMPASM) + " " + dir / "ex.dumpsrc" + " " + dir.path()), 0);
    const std::string p1 = file_text(dir / DB__DUMP_PASS1_NAME);
    EXPECT_EQ(p1.substr(0, 12), "[ 1 27 50 ]\n");
    EXPECT_NE(p1.find("\n[ e ffffffff "), std::string::npos);
    // "rep1" has become 2, its offset in the string file; the 0 after it was written as a plain
    // token and stays 0.
    EXPECT_NE(p1.find("\n[ 4 1 1a2b3c4d.5e6f.11d4.0001020304050607 18 2 0 ]\n"), std::string::npos) << p1;
    // The empty string has offset 1, the NUL just before "rep1", which keeps it distinct from a
    // literal 0 field.
    EXPECT_NE(p1.find("\n[ 4 2 12.3.4.00000000000000ff 1 1 0 ]\n"), std::string::npos) << p1;
    EXPECT_NE(p1.find("\n[ 4 3 0.0.0.0000000000000000 1 0 0 ]\n"), std::string::npos) << p1;
    EXPECT_EQ(p1.substr(p1.size() - 6), "[ 2 ]\n");
    EXPECT_EQ(file_text(dir / DB__DUMP_PASS3_NAME), "[ 2 ]\n");
    const std::string s = file_text(dir / DB__DUMP_STRING_NAME);
    // The length 7 is needed because the literal begins with NULs; without it the expected string
    // would be empty.
    EXPECT_EQ(s.substr(0, 7), std::string("\0\0rep1\0", 7));
    EXPECT_NE(s.find(std::string("9.99999999999999969733e+199\0", 28)), std::string::npos);
    // abc shared: one copy, raw: a second; the escaped bytes twice.
    const std::string esc("\x01\x02\x01\x01\xff\xfe", 6);
    // Steps on by one byte, not by the needle's length, because neighbouring strings share a NUL:
    // in "\0abc\0abc\0" the second match starts on the NUL that ends the first.
    auto count = [&](const std::string &needle) {
        size_t n = 0;
        for (size_t at = s.find(needle); at != std::string::npos; at = s.find(needle, at + 1)) ++n;
        return n;
    };
    // Three shared uses of "abc" give one copy and the raw one gives another. The NUL in front of
    // the needle keeps the tail of a longer string from counting.
    EXPECT_EQ(count(std::string("\0abc\0", 5)), 2u);
    EXPECT_EQ(count(esc), 2u);
    std::string out;
    ASSERT_EQ(run(std::string(DUMPDIS) + " " + dir.path(), &out), 0);
    EXPECT_EQ(out, kExamplesBack);
}

TEST(DumpTools, StringFileExampleAndBadSources) {
    orvo_test::temp_dir dir("orvo_dumptools_");
    std::string err;
    ASSERT_TRUE(dump_notation::assemble("pass1_dump_file\n[ a @S \"\" ]\n[ a @S \"abc\" ]\n", dir.path(), &err))
        << err;
    // Ties the file to the records checked below: the empty string sits at 1 and "abc" at 2, and
    // those are the numbers the two records carry.
    EXPECT_EQ(file_text(dir / DB__DUMP_STRING_NAME), std::string("\0\0abc\0", 6));
    tbs_oid_t S;
    ASSERT_TRUE(dump_notation::symbolic_oid("S", &S));
    char t[DB__DUMP_OID_TEXT_SIZE];
    const std::string oid = db__dump_oid_to_text(&S, t);
    EXPECT_EQ(file_text(dir / DB__DUMP_PASS1_NAME), "[ a " + oid + " 1 ]\n[ a " + oid + " 2 ]\n");
    struct row {
        const char *src, *why;
    } bad[] = {
        {"[ 2 ]\n", "before its file name"},
        {"pass1_dump_file\n[ 2\n", "on one line"},
        {"pass1_dump_file\n[ 2 ] x\n", "on one line"},
        {"pass1_dump_file\n[ nokind ]\n", "unknown kind"},
        {"pass1_dump_file\n[ a \"open ]\n", "unterminated"},
        {"pass1_dump_file\n[ a @toolongname ]\n", "symbolic"},
        {"pass1_dump_file\n[ a bytes:abc ]\n", "odd bytes"},
        {"pass1_dump_file\n[ a value:1:x ]\n", "value"},
        {"pass4_dump_file\n", "pass file name"},
        {"pass2_dump_file\n[ 2 ]\n", "no pass1"},
    };
    // A fresh directory for each row keeps files from an earlier source out of the result. The
    // row's second text is a fragment the message must contain, so a source refused for another
    // reason fails the test.
    for (const row &r : bad) {
        orvo_test::temp_dir d("orvo_dumptools_");
        EXPECT_FALSE(dump_notation::assemble(r.src, d.path(), &err)) << r.src;
        EXPECT_NE(err.find(r.why), std::string::npos) << r.src << " -> " << err;
    }
    // Kinds by name; a record the layout cannot place stays raw.
    ASSERT_TRUE(dump_notation::assemble("pass1_dump_file\n[ DUMP_END ]\n[ wk_obj 15 @R 7 ]\n[ 4 zz ]\n",
                                        dir.path(), &err));
    std::string out;
    ASSERT_TRUE(dump_notation::disassemble(dir.path(), false, &out, &err));
    // Kind names come back as their hex numbers, DUMP_END as 2 and wk_obj as e. The source names
    // pass 1 alone, and no heading appears for the other passes.
    EXPECT_EQ(out, "pass1_dump_file\n[ 2 ]\n[ e 15 @R 7 ]\n[ 4 zz ]\n");
    // A line that is no record is shown as it is.
    spill(dir / DB__DUMP_PASS2_NAME, "[ 2\n[ 2 ]\n");
    ASSERT_TRUE(dump_notation::disassemble(dir.path(), false, &out, &err));
    EXPECT_NE(out.find("pass2_dump_file\n?? [ 2\n[ 2 ]\n"), std::string::npos) << out;
}

TEST(DumpTools, SymbolicOids) {
    tbs_oid_t o;
    // Names of one and of eight characters are the two ends of the permitted length; the
    // nine-character name below is the first one too long.
    for (const char *n : {"R", "rep_1", "ABCDEFGH"}) {
        ASSERT_TRUE(dump_notation::symbolic_oid(n, &o));
        EXPECT_EQ(dump_notation::symbolic_name(o), n);
    }
    EXPECT_FALSE(dump_notation::symbolic_oid("", &o));
    EXPECT_FALSE(dump_notation::symbolic_oid("ABCDEFGHI", &o));
    EXPECT_FALSE(dump_notation::symbolic_oid("a-b", &o));
    EXPECT_EQ(dump_notation::symbolic_name(TBS_OID_NULL), "");
}

// A dump of the kinds the canonical form treats, each field a token.
const char kCanonSrc[] = R"(pass1_dump_file
[ 1 27 50 ]
[ f 3 2 1 10 2 20 ]
[ 4 101 @R 18 "rep1" 0 ]
[ 4 102 @V 1 "vob" 0 ]
[ 7 @V1 @B 1 "/c/x" 1 5f5e1000 0 ]
[ 8 77 @V1 @B 0 "view" "/v" @VW 1 0 ]
[ 13 9 1 0 5 6 1 0 2 bytes:0102 1234 @DO 1 2 ]
[ 50 5 @V 0.0.0.0000000000000000 1 "u" "g" "f" "h" 5f5e1000 0 "c" 0.0.0.0000000000000000 0 ]
[ 50 0 @R @V 2 "u" "g" "f" "h" 5f5e1001 0 "c" @R 3 ]
[ 2 ]
pass2_dump_file
[ 11 @L1 @V1 ]
[ 11 @L2 @V1 ]
[ 31 @R 1 5f5e1000 5f5e1000 bytes:00ff @DO 1 5 ]
[ 2 ]
)";

// Uses EXPECT because a fatal ASSERT needs a function returning void. After a failure the caller
// still gets whatever text was produced.
std::string canon_of(const std::string &src) {
    orvo_test::temp_dir d("orvo_dumpcanon_");
    std::string err, out;
    EXPECT_TRUE(dump_notation::assemble(src, d.path(), &err)) << err;
    EXPECT_TRUE(dump_notation::disassemble(d.path(), true, &out, &err)) << err;
    return out;
}

TEST(DumpTools, CanonMasksRenumbersAndSorts) {
    const std::string c = canon_of(kCanonSrc);
    EXPECT_NE(c.find("[ f * 2 1 10 2 20 ]"), std::string::npos) << c;
    EXPECT_NE(c.find("[ 4 * @R 18 \"rep1\" 0 ]"), std::string::npos) << c;
    EXPECT_NE(c.find("[ 8 * @V1 @B 0 \"view\""), std::string::npos) << c;
    EXPECT_NE(c.find("[ 13 * 1 0 5 6 1 0 2 bytes:0102 1234 @DO 1 2 ]"), std::string::npos) << c;
    // Event numbers are renumbered, not masked: 5 becomes E1 here and again in the pass 2 record
    // of kind 31, so the link between the two stays visible. The 0 in the other record of kind 50
    // stays 0.
    EXPECT_NE(c.find("[ 50 E1 @V"), std::string::npos) << c;
    EXPECT_NE(c.find("[ 50 0 @R"), std::string::npos) << c;
    EXPECT_NE(c.find("[ 31 @R 1 5f5e1000 5f5e1000 bytes:00ff @DO 1 E1 ]"), std::string::npos) << c;

    // The same content with other dbids, event numbers, string offsets and
    // label order is the same text.
    std::string other = kCanonSrc;
    // Replaces the first occurrence only. The check on find makes a pattern that no longer fits
    // the fixture fail, where otherwise the comparison would pass without having varied anything.
    auto swap_text = [&](const std::string &a, const std::string &b) {
        const size_t at = other.find(a);
        ASSERT_NE(at, std::string::npos) << a;
        other.replace(at, a.size(), b);
    };
    swap_text("[ f 3 ", "[ f 4 ");
    swap_text("[ 4 101 ", "[ 4 201 ");
    swap_text("[ 8 77 ", "[ 8 78 ");
    swap_text("[ 13 9 ", "[ 13 19 ");
    // This number and the one at the end of the kind 31 record must change together, since both
    // name the same event; changing one alone would break the link and alter the canonical text.
    swap_text("[ 50 5 ", "[ 50 33 ");
    swap_text("@DO 1 5 ]", "@DO 1 33 ]");
    swap_text("[ 11 @L1 @V1 ]\n[ 11 @L2 @V1 ]", "[ 11 @L2 @V1 ]\n[ 11 @L1 @V1 ]");
    // The added string takes 16 bytes with its NUL and comes first, so the strings stored after it
    // move to other offsets. Its own record is cut from the result before the comparison.
    swap_text("pass1_dump_file\n", "pass1_dump_file\n[ a @X \"unrelated first\" ]\n");
    std::string c2 = canon_of(other);
    const std::string extra = "[ a @X \"unrelated first\" ]\n";
    c2.erase(c2.find(extra), extra.size());
    EXPECT_EQ(c2, c);
}

// Every field token of the canon fixture, changed alone, changes the
// canonical text unless the mask table names it.
TEST(DumpTools, CanonHidesOnlyItsTable) {
    const std::string base = canon_of(kCanonSrc);
    struct masked {
        const char *kind;
        size_t field;
    } table[] = {{"4", 1}, {"8", 1}, {"13", 1}, {"f", 1}};
    std::vector<std::string> lines;
    // The fixture must end in a newline: without one find would give npos, e + 1 would wrap to 0
    // and the loop would start over.
    for (size_t p = 0, e; p < sizeof kCanonSrc - 1; p = e + 1) {
        e = std::string_view(kCanonSrc).find('\n', p);
        lines.emplace_back(kCanonSrc + p, e - p);
    }
    int changed = 0, hidden = 0;
    for (size_t l = 0; l < lines.size(); ++l) {
        if (lines[l].empty() || lines[l][0] != '[') continue;
        std::vector<std::string> tok;
        // Starts behind "[ " and splits at single spaces, so tok[0] is the kind and the last token
        // is "]". Quoted strings in the fixture must therefore hold no spaces.
        for (size_t p = 2, q; p < lines[l].size(); p = q + 1) {
            q = lines[l].find(' ', p);
            if (q == std::string::npos) q = lines[l].size();
            tok.push_back(lines[l].substr(p, q - p));
        }
        for (size_t f = 1; f + 1 < tok.size(); ++f) {
            std::vector<std::string> t = tok;
            std::string &x = t[f];
            // Each change keeps the token's form so that the source still assembles: "rep1"
            // becomes "rep1z", @R becomes @Rz, bytes:0102 becomes bytes:010200 with an even digit
            // count, 5f5e1000 becomes 5f5e1001 and 101 becomes 102.
            if (x[0] == '"') x.insert(x.size() - 1, "z");
            else if (x[0] == '@') x += x.size() < 9 ? "z" : "";
            else if (x.rfind("bytes:", 0) == 0) x += "00";
            else if (x.find('.') != std::string::npos) x.back() = x.back() == '1' ? '2' : '1';
            else x = x == "0" ? "1" : (x.back() == '1' ? x.substr(0, x.size() - 1) + "2" : x.substr(0, x.size() - 1) + "1");
            std::string line = "[";
            for (const std::string &s : t) line += " " + s;
            std::string src;
            for (size_t k = 0; k < lines.size(); ++k) src += (k == l ? line : lines[k]) + "\n";
            // Field numbers count from the kind as 0, so field 1 is the token right after it.
            const bool is_masked = std::any_of(std::begin(table), std::end(table), [&](const masked &m) {
                return tok[0] == m.kind && f == m.field;
            });
            const std::string c = canon_of(src);
            if (is_masked) {
                EXPECT_EQ(c, base) << line;
                ++hidden;
            } else {
                EXPECT_NE(c, base) << line;
                ++changed;
            }
        }
    }
    EXPECT_EQ(hidden, 5);  // two objects, a checkout, a record, the generation
    // A floor, not an exact count, so the fixture can grow; it also fails if the loops stop
    // reaching the fields.
    EXPECT_GT(changed, 60);
}

TEST(DumpTools, CrlfDumpPrintsAsItsLfCopy) {
    orvo_test::temp_dir a("orvo_dumpcrlf_"), b("orvo_dumpcrlf_");
    std::string err, out_a, out_b;
    ASSERT_TRUE(dump_notation::assemble(kCanonSrc, a.path(), &err)) << err;
    for (const char *f : {DB__DUMP_PASS1_NAME, DB__DUMP_PASS2_NAME, DB__DUMP_STRING_NAME}) {
        std::string t = file_text(a / f);
        // The string file is copied byte for byte because records refer to it by offset; an added
        // byte would shift the strings behind it.
        if (std::string(f) != DB__DUMP_STRING_NAME) {
            std::string crlf;
            for (char c : t) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
            t = crlf;
        }
        spill(b / f, t);
    }
    ASSERT_TRUE(dump_notation::disassemble(a.path(), false, &out_a, &err));
    ASSERT_TRUE(dump_notation::disassemble(b.path(), false, &out_b, &err));
    EXPECT_EQ(out_a, out_b);
    // Guards against two outputs that agree merely because neither dump's lines could be read as
    // records.
    EXPECT_EQ(out_a.find("??"), std::string::npos) << out_a;
}

TEST(DumpTools, EveryWrittenKindHasALayout) {
    // Checks both directions: a written kind must have a layout, and a kind that is not written
    // must have none.
    for (int32_t k = 1; k <= DB__DUMP_KIND_MAX; ++k)
        EXPECT_EQ(dump_notation::layout_of(k) != nullptr, db__dump_kind_file(k) != DB__DUMP_NOT_WRITTEN) << k;
}

}  // namespace

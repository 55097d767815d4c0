#include "lib/ks/strutl_text.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "lib/ks/stg.h"
#include "tests/common/temp_dir.h"

namespace {

const strutl_flag_tbl_t kFlags[] = {{"A", 1}, {"B", 2}, {"AB", 3}};

TEST(StrutlText, FlagsToStr) {
    EXPECT_STREQ(strutl_flags_to_str(7, nullptr, kFlags, 2), "A B UNKNOWN(0x4)");
    EXPECT_STREQ(strutl_flags_to_str(0, nullptr, kFlags, 2), "");
    EXPECT_STREQ(strutl_flags_to_str(3, "|", kFlags, 2), "A|B");
    EXPECT_STREQ(strutl_flags_to_str(8, "", kFlags, 2), " UNKNOWN(0x8)");
    char **list = nullptr;
    int n = 0;
    strutl_flags_to_str_list(5, kFlags, 3, &list, &n);
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(list[0], "A");
    EXPECT_STREQ(list[1], " UNKNOWN(0x4)");
    strutl_flags_str_list_free(list, n);
    strutl_flags_to_str_list(3, kFlags, 3, &list, &n);  // grows past the first capacity
    ASSERT_EQ(n, 3);
    EXPECT_STREQ(list[2], "AB");
    strutl_flags_str_list_free(list, n);
}

TEST(StrutlText, FlagsFromStr) {
    const char *bad = nullptr;
    EXPECT_EQ(strutl_flags_from_str("A B", 1, nullptr, kFlags, 2, &bad), 3u);
    EXPECT_EQ(bad, nullptr);
    EXPECT_EQ(strutl_flags_from_str("a,,b", 0, ",", kFlags, 2, &bad), 0u);
    EXPECT_STREQ(bad, ",b");
    const char *text = "A C B";
    EXPECT_EQ(strutl_flags_from_str(text, 1, " ", kFlags, 2, &bad), 0u);
    EXPECT_EQ(bad, text + 2);
    EXPECT_EQ(strutl_flags_from_str("a::b", 0, "::", kFlags, 2, &bad), 3u);
    EXPECT_EQ(strutl_flags_from_str("a", 1, nullptr, kFlags, 2, &bad), 0u);
}

TEST(StrutlText, Tokenize) {
    char text[] = ",,one,two;;three";
    EXPECT_STREQ(strutl_tokenize(text, ",;"), "one");
    EXPECT_STREQ(strutl_tokenize(nullptr, ",;"), "two");
    EXPECT_STREQ(strutl_tokenize(nullptr, ",;"), "three");
    EXPECT_EQ(strutl_tokenize(nullptr, ",;"), nullptr);
}

TEST(StrutlText, ExpandEnvironment) {
    setenv("R9_HOME", "/home/x", 1);
    setenv("R9_SELF", "a$R9_SELF", 1);
    setenv("R9_HOP", "${R9_HOME}/y", 1);
    unsetenv("R9_UNSET");
    struct {
        const char *in, *out;
        int found;
    } cases[] = {
        {"$R9_HOME/bin", "/home/x/bin", 1},
        {"\\$R9_HOME", "$R9_HOME", 0},
        {"${R9_HOME}x", "/home/xx", 1},
        {"[$R9_UNSET]", "[]", 1},
        {"cost $ 5", "cost $ 5", 0},
        {"end\\", "end\\", 0},
        {"${R9_HOME", "/home/x", 1},
        {"$R9_HOP", "${R9_HOME}/y", 1},  // one pass only
    };
    for (const auto &c : cases) {
        int found = -1;
        char *r = strutl_expand_evs_status(c.in, &found);
        ASSERT_NE(r, nullptr);
        EXPECT_STREQ(r, c.out) << c.in;
        EXPECT_EQ(found, c.found) << c.in;
        stg_free(r);
    }
    char *r = strutl_expand_evs_iterate("$R9_HOP", 0);
    EXPECT_STREQ(r, "/home/x/y");
    stg_free(r);
    errno = 0;
    EXPECT_EQ(strutl_expand_evs_iterate("$R9_SELF", 3), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(EINVAL, 22);
}

TEST(StrutlText, CEscapes) {
    struct {
        const char *in;
        int quoted;
        const char *out;  // null: refused
        size_t len;
    } cases[] = {
        {"\"a\\tb\"", 1, "a\tb", 3},
        {"\"abc", 1, nullptr, 0},
        {"\"", 1, nullptr, 0},
        {"\\x41", 0, "A", 1},
        {"\\x", 0, nullptr, 0},
        {"\\101", 0, "A", 1},
        {"\\9", 0, nullptr, 0},
        {"\\18", 0, nullptr, 0},
        {"\\0123", 0, "\0" "123", 4},
        {"\\q", 0, nullptr, 0},
        {"end\\", 0, nullptr, 0},
        {"\\\"\\'\\?\\\\\\a\\b\\f\\n\\r\\v", 0, "\"'?\\\a\b\f\n\r\v", 10},
        {"\"ab\"\"cd\"", 1, "abcd", 4},
        {"a\"b", 0, nullptr, 0},
    };
    for (const auto &c : cases) {
        char *out = nullptr;
        int rc = strutl_cstr_to_str(c.in, c.quoted, &out);
        if (!c.out) {
            EXPECT_EQ(rc, 1) << c.in;
            EXPECT_EQ(out, nullptr);
            continue;
        }
        ASSERT_EQ(rc, 0) << c.in;
        EXPECT_EQ(std::string(out, c.len), std::string(c.out, c.len)) << c.in;
        stg_free(out);
    }
    char *out;
    EXPECT_EQ(strutl_cstr_to_str(nullptr, 0, &out), 1);
}

TEST(StrutlText, PrintfDirectives) {
    struct {
        const char *fmt;
        int rc, type, next;
        const char *dir;
    } cases[] = {
        {"x %-08.3ld y", 1, 8, 10, "%-08.3ld"},
        {"%I64x", 1, 11, 5, "%I64x"},
        {"%I64d", 1, 10, 5, "%I64d"},
        {"a%.s", 0, 1, 1, ""},
        {"%5s", 1, 4, 3, "%5s"},
        {"%%", 1, 2, 2, "%%"},
        {"%p", 1, 3, 2, "%p"},
        {"%G", 1, 5, 2, "%G"},
        {"%lu", 1, 9, 3, "%lu"},
        {"%hd", 1, 6, 3, "%hd"},
        {"%y", 0, 1, 0, ""},
        {"plain", 0, 1, 5, ""},
        {"ab%", 0, 1, 2, ""},
    };
    for (const auto &c : cases) {
        char buf[32] = "";
        int next = -1, type = -1, sw = -1, sp = -1;
        EXPECT_EQ(strutl_find_printf_directive(c.fmt, 0, sizeof buf, buf, &next, &type, &sw, &sp), c.rc) << c.fmt;
        EXPECT_EQ(type, c.type) << c.fmt;
        EXPECT_EQ(next, c.next) << c.fmt;
        if (c.rc) {
            EXPECT_STREQ(buf, c.dir) << c.fmt;
        }
    }
    char buf[4];
    int next, type, sw, sp;
    EXPECT_EQ(strutl_find_printf_directive("%*.*d", 0, sizeof buf, buf, &next, &type, &sw, &sp), 1);
    EXPECT_EQ(sw, 1);
    EXPECT_EQ(sp, 1);
    EXPECT_STREQ(buf, "%*.");  // cut to the buffer
}

TEST(StrutlText, WholeFiles) {
    orvo_test::temp_dir tmp("r9text");
    const std::string dir = tmp.path();
    std::string p = std::string(dir) + "/f.txt";
    char *r = strutl_read(STG_AREA_HEAP, (p + ".missing").c_str(), 0, 0, 1);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r, "");
    stg_free(r);
    EXPECT_EQ(strutl_read(STG_AREA_HEAP, (p + ".missing").c_str(), 0, 1, 0), nullptr);
    EXPECT_EQ(strutl_write("line 1\nline 2\n", p.c_str(), 0, 0), 0);
    r = strutl_read(STG_AREA_HEAP, p.c_str(), 1, 0, 0);
    EXPECT_STREQ(r, "line 1\nline 2\n");
    stg_free(r);
    stg_area_t *area = stg_create_area(100);
    r = strutl_read(area, p.c_str(), 0, 0, 0);
    EXPECT_STREQ(r, "line 1\nline 2\n");
    stg_delete_area(&area);
    EXPECT_EQ(strutl_write(nullptr, p.c_str(), 0, 0), 0);
    EXPECT_EQ(strutl_write("x", (std::string(dir) + "/no/such").c_str(), 0, 1), 1);

    // A stream longer than a given size is cut; with size 0 it grows.
    std::string big(20000, 'x');
    big += "\nend\n";
    ASSERT_EQ(strutl_write(big.c_str(), p.c_str(), 0, 0), 0);
    FILE *f = fopen(p.c_str(), "r");
    int cut = 0;
    r = strutl_read_fp(STG_AREA_HEAP, 100, f, 0, &cut);
    EXPECT_EQ(strlen(r), 99u);
    EXPECT_EQ(cut, 1);
    stg_free(r);
    rewind(f);
    r = strutl_read_fp(STG_AREA_HEAP, 0, f, 0, &cut);
    EXPECT_EQ(std::string(r), big);
    EXPECT_EQ(cut, 0);
    stg_free(r);
    fclose(f);
}

TEST(StrutlText, FileGrowingDuringReadIsRefused) {
    // A FIFO has size 0 in its status but yields more.
    orvo_test::temp_dir tmp("r9fifo");
    const std::string dir = tmp.path();
    std::string p = std::string(dir) + "/fifo";
    ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
    pid_t pid = fork();
    if (pid == 0) {
        FILE *w = fopen(p.c_str(), "w");
        fputs("more than two bytes\n", w);
        fclose(w);
        _exit(0);
    }
    errno = 0;
    EXPECT_EQ(strutl_read(STG_AREA_HEAP, p.c_str(), 0, 1, 0), nullptr);
    EXPECT_EQ(errno, EFBIG);
    int st;
    waitpid(pid, &st, 0);
}

TEST(StrutlText, ScrambleRoundTrip) {
    for (std::string s : {std::string(""), std::string("a"), std::string("ab"), std::string("abc"),
                          std::string("password with blanks"), std::string("\xc3\xa4\x01\x7f")}) {
        char enc[128], dec[128];
        ASSERT_EQ(strutl_extract_head(s.c_str(), enc, sizeof enc), 0) << s;
        for (const char *p = enc; *p; ++p) EXPECT_TRUE(isalnum(static_cast<unsigned char>(*p)) || *p == '+' || *p == '-');
        if (!s.empty()) {
            EXPECT_NE(std::string(enc), s);
        }
        ASSERT_EQ(strutl_extract_tail(enc, dec, sizeof dec), 0) << s;
        EXPECT_EQ(std::string(dec), s);
    }
    char small[4], dec[16];
    EXPECT_NE(strutl_extract_head("abcdef", small, sizeof small), 0);
    EXPECT_EQ(strutl_extract_tail("ab*c", dec, sizeof dec), '*');
}

}  // namespace

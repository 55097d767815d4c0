#include "lib/ks/strutl.h"

#include "lib/ks/imsg.h"
#include "lib/ks/list.h"
#include "lib/ks/stg.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <clocale>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

TEST(StrutlCopy, BoundedCopiesCutAndTerminate) {
    struct row {
        const char *src;
        size_t size;
        const char *want;
        int cut;
    } rows[] = {
        {"abcdef", 4, "abc", 1}, {"abc", 4, "abc", 0}, {"abcd", 4, "abc", 1},
        {"", 1, "", 0},          {"x", 1, "", 1},
    };
    for (auto &r : rows) {
        char buf[8];
        memset(buf, 'Z', sizeof buf);
        EXPECT_EQ(strutl_cpy_buf(buf, r.src, r.size), r.cut) << r.src;
        EXPECT_STREQ(buf, r.want);
        EXPECT_EQ(buf[r.size], 'Z') << "wrote past size";
    }
    char z = 'Z';
    EXPECT_EQ(strutl_cpy_buf(&z, "abc", 0), 1);
    EXPECT_EQ(z, 'Z');

    char b[8];
    EXPECT_EQ(strutl_ncpy_buf(b, "abcdef", 3, 8), 0);
    EXPECT_STREQ(b, "abc");
    EXPECT_EQ(strutl_ncpy_buf(b, "abcdef", 5, 4), 1);
    EXPECT_STREQ(b, "abc");

    const char *end;
    EXPECT_EQ(strutl_ccpy_buf(b, "ab/cd", 8, "/\\", &end), 0);
    EXPECT_STREQ(b, "ab");
    EXPECT_STREQ(end, "/cd");
    EXPECT_EQ(strutl_ccpy_buf(b, "abcdefghij", 4, "/", &end), 1);
    EXPECT_STREQ(b, "abc");
}

TEST(StrutlCopy, ConcatPrependReplace) {
    char buf[10] = "ab";
    EXPECT_EQ(strutl_concat(buf, sizeof buf, 3, buf, "cd", "ef"), 0);
    EXPECT_STREQ(buf, "abcdef");
    EXPECT_EQ(strutl_concat(buf, 5, 2, "xyz", "uvw"), 1);
    EXPECT_STREQ(buf, "xyzu");
    char *h = strutl_concat_heap(3, "a", "bc", "d");
    EXPECT_STREQ(h, "abcd");
    stg_free(h);

    char p[8] = "-------";
    EXPECT_EQ(strutl_prepend(p, 7, "xyz"), 4);
    EXPECT_STREQ(p, "----xyz");
    EXPECT_LT(strutl_prepend(p, 2, "xyz"), 0);
    EXPECT_STREQ(p, "----xyz");

    char s[12] = "hello world";
    EXPECT_EQ(strutl_find_replace_substr(s, sizeof s, "world", "you"), 1);
    EXPECT_STREQ(s, "hello you");
    EXPECT_EQ(strutl_find_replace_substr(s, sizeof s, "absent", "x"), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(strutl_find_replace_substr(s, sizeof s, "you", "everybody"), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Supplied buffer too small."), std::string::npos) << err;
    EXPECT_STREQ(s, "hello you");

    char w[16] = " \t a b \t";
    EXPECT_STREQ(strutl_strip_whitespace(w, 0, 1), "a b");
    EXPECT_STREQ(strutl_strip_whitespace(w, 1, 1), "a b");
    EXPECT_STREQ(w, "a b");
    char blanks[4] = "  ";
    EXPECT_STREQ(strutl_strip_whitespace(blanks, 1, 1), "");
}

TEST(StrutlNumbers, ConversionsTable) {
    EXPECT_STREQ(strutl_u32tostr(255, 16, -1), "ff");
    EXPECT_STREQ(strutl_u32tostr(255, 16, 4), "00ff");
    EXPECT_STREQ(strutl_u32tostr(255, 16, 1), "f");
    EXPECT_STREQ(strutl_u32tostr(0, 16, -1), "0");
    EXPECT_STREQ(strutl_u32tostr(0xFFFFFFFF, 2, 40), std::string(32, '1').c_str());
    EXPECT_STREQ(strutl_u32tostr(35, 36, -5), "z");
    EXPECT_EQ(strutl_u32tostr(1, 37, -1), nullptr);
    EXPECT_EQ(strutl_u32tostr(1, 1, -1), nullptr);

    struct krow {
        const char *s;
        int rc;
        long kb;
    } krows[] = {{"1.5M", 0, 1536}, {"512", 0, 1}, {"2x", 1, 0}, {"1k", 0, 1},
                 {"2G", 0, 2097152}, {"0", 0, 0}, {"", 1, 0}, {"3m", 0, 3072}};
    for (auto &r : krows) {
        long kb = 0;
        EXPECT_EQ(strutl_kstr_to_long(r.s, &kb), r.rc) << r.s;
        if (!r.rc) {
            EXPECT_EQ(kb, r.kb) << r.s;
        }
    }
    long n = 0;
    EXPECT_EQ(strutl_kstr_or_str_to_long("1k", &n), 0);
    EXPECT_EQ(n, 1024);
    EXPECT_EQ(strutl_kstr_or_str_to_long("7", &n), 0);
    EXPECT_EQ(n, 7);
    EXPECT_EQ(strutl_kstr_or_str_to_long("1G", &n), 0);
    EXPECT_EQ(n, 1073741824);

    EXPECT_EQ(strutl_process_long_param("word", 7, 0, 100), 7);
    EXPECT_EQ(strutl_process_long_param("5", 7, 10, 20), 10);
    EXPECT_EQ(strutl_process_long_param("50", 7, 10, 20), 20);
    EXPECT_EQ(strutl_process_long_param("15", 7, 10, 20), 15);
    EXPECT_EQ(strutl_process_long_param(nullptr, 7, 10, 20), 7);

    long v;
    EXPECT_EQ(strutl_strtol(" -42", 10, &v), 0);
    EXPECT_EQ(v, -42);
    EXPECT_EQ(strutl_strtol("42x", 10, &v), 1);
    EXPECT_EQ(strutl_strtol("", 10, &v), 1);
    EXPECT_EQ(strutl_strtol("99999999999999999999", 10, &v), 1);
    const char *end;
    EXPECT_EQ(strutl_strtol_extended("42x", 10, &v, &end), 0);
    EXPECT_EQ(v, 42);
    EXPECT_STREQ(end, "x");
    unsigned long u;
    EXPECT_EQ(strutl_strtoul("ff", 16, &u), 0);
    EXPECT_EQ(u, 255u);
    EXPECT_EQ(strutl_strtoul("-1", 10, &u), 1);
    double d;
    EXPECT_EQ(strutl_strtod("2.5", &d), 0);
    EXPECT_EQ(d, 2.5);
    EXPECT_EQ(strutl_strtod("2.5e", &d), 1);

    EXPECT_EQ(strutl_str_to_hash32(0, "ab"), ((uint32_t)'a' * 32) + 'b');
}

TEST(StrutlNames, OkNameAndWhitespaceCompare) {
    struct row {
        const char *name, *bad_first, *allowed;
        int ok;
    } rows[] = {
        {"good_name", "", "_", 1}, {"good name", "", "_", 0}, {"a/b", "", "", 0},
        {"a/b", "", "/", 1},       {"a b", "", " ", 1},       {"-x", "-", "-", 0},
        {"x-", "-", "-", 1},       {"", "", "", 0},           {nullptr, "", "", 0},
        {"tab\there", "", "", 0},  {"dot.name", "", ".", 1},  {"plain", nullptr, nullptr, 1},
    };
    for (auto &r : rows)
        EXPECT_EQ(strutl_is_ok_name(r.name, r.bad_first, r.allowed), r.ok) << (r.name ? r.name : "null");

    EXPECT_EQ(strutl_cmp_ignore_whitespace("a  b ", " a b"), 0);
    EXPECT_EQ(strutl_cmp_ignore_whitespace("a\t\nb", "a b"), 0);
    EXPECT_EQ(strutl_cmp_ignore_whitespace("ab", "a b"), 1);
    EXPECT_EQ(strutl_stricoll("ABC", "abc"), 0);
}

TEST(StrutlSearch, FindTable) {
    int pos = -1, idx = -1;
    EXPECT_EQ(strutl_find_char("a/b/c", 2, '/', &pos), 1);
    EXPECT_EQ(pos, 3);
    EXPECT_EQ(strutl_find_char("abc", 0, '/', &pos), 0);
    EXPECT_EQ(pos, 3);
    EXPECT_EQ(strutl_find_char_from("abc:d", 0, ";:", &pos, &idx), 1);
    EXPECT_EQ(pos, 3);
    EXPECT_EQ(idx, 1);
    EXPECT_EQ(strutl_find_str("abcabc", 1, "abc", &pos), 1);
    EXPECT_EQ(pos, 3);
    EXPECT_EQ(strutl_find_str_range("abcabc", 1, 3, "abc", &pos), 0);
    EXPECT_EQ(strutl_right_char("a/b/c", 5, '/', &pos), 1);
    EXPECT_EQ(pos, 3);
    EXPECT_EQ(strutl_right_char("a/b/c", 0, '/', &pos), 0);
    EXPECT_EQ(strutl_find_end_delim("(a(b)c)d", 1, '(', ')', &pos), 1);
    EXPECT_EQ(pos, 6);
    EXPECT_EQ(strutl_find_last_char("abc", 0, -1, &pos), 1);
    EXPECT_EQ(pos, 2);
    EXPECT_EQ(strutl_find_last_char("abc", 1, 1, &pos), 0);
    EXPECT_EQ(strutl_match_last_char("abc/", '/'), 1);
    EXPECT_EQ(strutl_match_last_char("", '/'), 0);
    EXPECT_STREQ(strutl_strrpbrk("a/b\\c", "/\\"), "\\c");
    EXPECT_EQ(strutl_match_prefix("abcd", "abxy", &pos), 1);
    EXPECT_EQ(pos, 2);
    EXPECT_EQ(strutl_match_prefix("ab", "ab", &pos), 0);

    int changed = 0;
    char buf[16];
    const char *src = "a\\b\\c";
    EXPECT_EQ(strutl_xlate_pname_sep(src, "\\", '/', buf, sizeof buf, &changed), 0);
    EXPECT_EQ(changed, 1);
    EXPECT_STREQ(buf, "a/b/c");
    EXPECT_EQ(strutl_xlate_pname_sep("a/b", "\\/", '/', buf, sizeof buf, &changed), 0);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(strutl_xlate_pname_sep(src, "\\", '/', buf, 3, &changed), 1);

    const char *table[] = {"&lt;", "&gt;"};
    char out[16];
    EXPECT_EQ(strutl_xlate_chars_to_strings(out, "<a>", "<>", table, sizeof out), 9);
    EXPECT_STREQ(out, "&lt;a&gt;");
    EXPECT_EQ(strutl_xlate_chars_to_strings(out, "<a>", "<>", table, 6), -1);
    EXPECT_STREQ(out, "&lt;a");
}

TEST(StrutlFormat, WindowsFormsAndC99Length) {
    char buf[64];
    EXPECT_EQ(strutl_snprintf(buf, sizeof buf, "%I64d|%I64x|%hs|%.3I64d|%ld", (long long)-5,
                              (long long)0x1234567890LL, "narrow", (long long)7, 3L),
              (int)strlen("-5|1234567890|narrow|007|3"));
    EXPECT_STREQ(buf, "-5|1234567890|narrow|007|3");
    EXPECT_EQ(strutl_snprintf(buf, 4, "%s", "abcdef"), 6);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(strutl_snprintf(buf, sizeof buf, "100%%"), 4);
    EXPECT_STREQ(buf, "100%");
    EXPECT_EQ(strutl_snprintf(buf, sizeof buf, "%n"), -1);  // refused, never writes through %n
    EXPECT_EQ(strutl_snprintf(buf, sizeof buf, "%5.2f|%-4d|%c", 3.14159, 7, 'x'),
              (int)strlen(" 3.14|7   |x"));
    EXPECT_STREQ(buf, " 3.14|7   |x");
}

TEST(StrutlEncodings, Utf16To8Table) {
    struct row {
        std::u16string in;
        std::string want;
    } rows[] = {
        {u"A", "A"},
        {u"\u00e9", "\xc3\xa9"},
        {u"\u20ac", "\xe2\x82\xac"},
        {std::u16string{0xD83D, 0xDE00}, "\xf0\x9f\x98\x80"},  // a pair: one 4-byte sequence
        {std::u16string{0xDC00}, "\xed\xb0\x80"},              // lone low surrogate: as it is
        {std::u16string{0xD800, 'x'}, "\xed\xa0\x80x"},        // lone high surrogate
    };
    for (auto &r : rows) {
        char out[32];
        EXPECT_EQ(strutl_utf16to8(out, r.in.data(), r.in.size(), sizeof out - 1), 0);
        EXPECT_EQ(std::string(out), r.want);
    }
    char out[8];
    std::u16string two = u"\u20ac\u20ac";
    EXPECT_EQ(strutl_utf16to8(out, two.data(), 2, 5), 3);
    EXPECT_STREQ(out, "\xe2\x82\xac");
}

TEST(StrutlEncodings, Utf8To16Table) {
    struct row {
        std::string in;
        int rc;
        std::u16string want;
        size_t used;
    } rows[] = {
        {"abc", 0, u"abc", 3},
        {"\xe2\x82\xac", 0, u"\u20ac", 3},
        {"\xf0\x9f\x98\x80", 0, std::u16string{0xD83D, 0xDE00}, 4},
        {"a\xe2\x82", 1, u"a", 1},                  // cut short: stops before it
        {"\x80", 0, std::u16string{0x80}, 1},       // stray continuation byte
        {"\xf8\x88\x80\x80\x80z", 0, std::u16string{0xFFFD, 'z'}, 6},  // five-byte form
        {"\xf4\x90\x80\x80", 0, std::u16string{0xFFFD}, 4},            // above U+10FFFF
    };
    for (auto &r : rows) {
        char16_t out[16];
        size_t used = 99;
        EXPECT_EQ(strutl_utf8to16(out, r.in.data(), r.in.size(), 15, &used), r.rc);
        EXPECT_EQ(std::u16string(out), r.want);
        EXPECT_EQ(used, r.used);
    }
    char16_t out[4];
    size_t used;
    EXPECT_EQ(strutl_utf8to16(out, "\xf0\x9f\x98\x80", 4, 1, &used), 3);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(used, 0u);
}

// glibc's iconv as the independent peer on valid text.
std::string iconv_conv(const char *from, const char *to, const std::string &in, bool *ok) {
    iconv_t cd = iconv_open(to, from);
    std::string out(in.size() * 4 + 16, '\0');
    char *ip = const_cast<char *>(in.data());
    size_t il = in.size();
    char *op = out.data();
    size_t ol = out.size();
    *ok = iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1);
    iconv_close(cd);
    out.resize(out.size() - ol);
    return out;
}

TEST(StrutlEncodings, AgreesWithIconv) {
    std::string samples[] = {
        "plain ascii",
        "caf\xc3\xa9 \xe2\x82\xac 100",
        "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e",
        "\xf0\x9f\x98\x80 \xf0\x90\x80\x80 \xf4\x8f\xbf\xbf",
        "\xef\xbf\xbd\xc2\x80\xdf\xbf\xe0\xa0\x80",
    };
    for (auto &s : samples) {
        bool ok;
        std::string u16 = iconv_conv("UTF-8", "UTF-16LE", s, &ok);
        ASSERT_TRUE(ok);
        std::u16string peer(u16.size() / 2, 0);
        memcpy(peer.data(), u16.data(), u16.size());

        std::vector<char16_t> ours(s.size() + 1);
        size_t used;
        ASSERT_EQ(strutl_utf8to16(ours.data(), s.data(), s.size(), s.size(), &used), 0);
        EXPECT_EQ(std::u16string(ours.data()), peer) << s;
        EXPECT_EQ(used, s.size());

        std::vector<char> back(s.size() * 2 + 1);
        ASSERT_EQ(strutl_utf16to8(back.data(), peer.data(), peer.size(), s.size() * 2), 0);
        EXPECT_EQ(std::string(back.data()), s);
    }
    // Where iconv refuses (truncated or lone-surrogate input) ours stops or
    // encodes the unit as it is.
    bool ok;
    iconv_conv("UTF-8", "UTF-16LE", "a\xe2\x82", &ok);
    EXPECT_FALSE(ok);
    char16_t out[8];
    size_t used;
    EXPECT_EQ(strutl_utf8to16(out, "a\xe2\x82", 3, 7, &used), 1);
    EXPECT_EQ(used, 1u);
    iconv_conv("UTF-16LE", "UTF-8", std::string("\x00\xdc", 2), &ok);
    EXPECT_FALSE(ok);
    char u8[8];
    char16_t lone[] = {0xDC00};
    EXPECT_EQ(strutl_utf16to8(u8, lone, 1, 7), 0);
    EXPECT_STREQ(u8, "\xed\xb0\x80");
}

TEST(StrutlEncodings, SjisToEucAgreesWithIconv) {
    unsigned char hi = 0, lo = 0;
    EXPECT_EQ(strutl_cvt_sjis_to_euc(0x88, 0x9F, &hi, &lo), 0xB0A1);
    EXPECT_EQ(hi, 0xB0);
    EXPECT_EQ(lo, 0xA1);
    // Every JIS X 0208 row/column pair against iconv.
    int checked = 0;
    for (unsigned h = 0x81; h <= 0xEF; ++h) {
        if (h >= 0xA0 && h < 0xE0) continue;
        for (unsigned l = 0x40; l <= 0xFC; ++l) {
            if (l == 0x7F) continue;
            bool ok;
            std::string in{static_cast<char>(h), static_cast<char>(l)};
            std::string peer = iconv_conv("SHIFT_JIS", "EUC-JP", in, &ok);
            if (!ok || peer.size() != 2) continue;  // unassigned in the peer's table
            EXPECT_EQ(strutl_cvt_sjis_to_euc(h, l, nullptr, nullptr),
                      (uint16_t)((unsigned char)peer[0] << 8 | (unsigned char)peer[1]))
                << std::hex << h << " " << l;
            ++checked;
        }
    }
    EXPECT_GT(checked, 6000);
}

TEST(StrutlMultibyte, Utf8LocaleSteps) {
    const char *old = setlocale(LC_CTYPE, nullptr);
    std::string saved = old ? old : "C";
    ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    const char *s = "\xe2\x82\xac/x";
    EXPECT_EQ(strutl_mblen(s, 8), 3);
    EXPECT_EQ(strutl_mb_strlen(s), 3);
    const char *tail;
    EXPECT_STREQ(strutl_mb_char_from_str(s, &tail), "\xe2\x82\xac");
    EXPECT_STREQ(tail, "/x");
    EXPECT_EQ(strutl_wide_char_from_str(s, &tail), u'\u20ac');
    EXPECT_EQ(strutl_get_sys_char_type(), 0);
    int len;
    EXPECT_EQ(strutl_test_char("\xc3\xa9", 2, STRUTL_CHAR_ALPHA | STRUTL_CHAR_LOWER, &len), 1);
    EXPECT_EQ(len, 2);
    char up[8];
    EXPECT_EQ(strutl_cvt_case_string("\xc3\xa9t\xc3\xa9", 1, sizeof up, up), 1);
    EXPECT_STREQ(up, "\xc3\x89T\xc3\x89");
    EXPECT_EQ(strutl_cvt_case_string("\xc3\xa9t\xc3\xa9", 1, 4, up), 0);
    EXPECT_STREQ(up, "\xc3\x89T");  // a character that does not fit ends the output
    // Names: non-ASCII letters and the prolonged sound mark pass, invalid bytes do not.
    EXPECT_EQ(strutl_is_ok_name("\xe3\x83\xbc\xc3\xa9", "", ""), 1);
    EXPECT_EQ(strutl_is_ok_name("a\xff", "", ""), 0);
    // An invalid byte counts as one character.
    EXPECT_EQ(strutl_mb_strlen("a\xff" "b"), 3);
    setlocale(LC_CTYPE, saved.c_str());
}

}  // namespace

namespace {

// Collects every message as "type:text" (an error's text without its prefix).
std::vector<std::string> *g_seen;
template <int T>
void collect(void *, const char *text) {
    std::string t = text;
    if (size_t at = t.find("Error: "); T == IMSG_TYPE_ERROR && at != std::string::npos)
        t = t.substr(at + 7);
    g_seen->push_back(std::to_string(T) + ":" + t);
}
template <size_t... I>
void set_collectors(std::index_sequence<I...>) {
    imsg_append_proc_t procs[] = {collect<static_cast<int>(I)>...};
    imsg_set_redirect_procs(procs, IMSG_NTYPES, nullptr);
}

struct collect_output {
    imsg_append_proc_t saved[IMSG_NTYPES];
    void *saved_user = nullptr;
    std::vector<std::string> seen;
    collect_output() {
        imsg_get_redirect_procs(IMSG_NTYPES, saved, &saved_user);
        g_seen = &seen;
        set_collectors(std::make_index_sequence<IMSG_NTYPES>());
    }
    ~collect_output() { imsg_set_redirect_procs(saved, IMSG_NTYPES, saved_user); }
};

struct utf8_locale {
    std::string saved;
    utf8_locale() {
        const char *old = setlocale(LC_CTYPE, nullptr);
        saved = old ? old : "C";
        setlocale(LC_CTYPE, "C.UTF-8");
    }
    ~utf8_locale() { setlocale(LC_CTYPE, saved.c_str()); }
};

}  // namespace

TEST(StrutlWide, ConversionsInAnArea) {
    utf8_locale loc;
    stg_area_t *area = stg_create_area(64);
    struct row {
        const char *text;
        std::u16string wide;
    } rows[] = {
        {"", u""},
        {"abc", u"abc"},
        {"\xc3\xa9t\xe2\x82\xac", u"\u00e9t\u20ac"},
    };
    for (const row &r : rows) {
        char16_t *w = strutl_cvt_str_to_wide_str(r.text, area);
        ASSERT_NE(w, nullptr) << r.text;
        EXPECT_EQ(std::u16string(w), r.wide) << r.text;
        char *back = strutl_cvt_wide_str_to_str(w, area);
        ASSERT_NE(back, nullptr);
        EXPECT_STREQ(back, r.text);
    }
    // A surrogate pair is one character on the way back.
    const char16_t pair[] = {0xD83D, 0xDE00, u'x', 0};
    EXPECT_STREQ(strutl_cvt_wide_str_to_str(pair, area), "\xf0\x9f\x98\x80x");
    // The heap marker works as an area.
    char16_t *h = strutl_cvt_str_to_wide_str("hi", STG_AREA_HEAP);
    EXPECT_EQ(std::u16string(h), u"hi");
    stg_free(h);
    stg_delete_area(&area);
}

TEST(StrutlWide, FailuresReportAndGiveNullOrEmpty) {
    utf8_locale loc;
    stg_area_t *area = stg_create_area(64);
    collect_output out;
    EXPECT_EQ(strutl_cvt_str_to_wide_str(nullptr, area), nullptr);
    EXPECT_EQ(strutl_cvt_wide_str_to_str(nullptr, area), nullptr);
    // Invalid bytes, and a character beyond 16 bits, give an empty result.
    char16_t *w = strutl_cvt_str_to_wide_str("a\xff", area);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w[0], 0);
    w = strutl_cvt_str_to_wide_str("\xf0\x9f\x98\x80", area);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w[0], 0);
    // A lone surrogate does not convert.
    const char16_t lone[] = {u'a', 0xDC00, 0};
    char *s = strutl_cvt_wide_str_to_str(lone, area);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "");
    EXPECT_EQ(out.seen, (std::vector<std::string>{
                            "6:The string to be converted is null.\n",
                            "6:The string to be converted is null.\n",
                            "6:Error converting string to wide char string: a\xff\n",
                            "6:Error converting string to wide char string: \xf0\x9f\x98\x80\n",
                            "6:Error converting wide char string to string.\n",
                        }));
    stg_delete_area(&area);
}

TEST(StrutlWide, NullAreaIsFatal) {
    EXPECT_DEATH(strutl_cvt_str_to_wide_str("a", STG_AREA_NULL), "area != STG_AREA_NULL");
    EXPECT_DEATH(strutl_cvt_wide_str_to_str(u"a", STG_AREA_NULL), "area != STG_AREA_NULL");
}

TEST(StrutlCopy, ConcatInAnArea) {
    stg_area_t *area = stg_create_area(16);
    char *c = strutl_concat_area(area, 4, "ab", nullptr, "", "cde");
    EXPECT_STREQ(c, "abcde");
    EXPECT_STREQ(strutl_concat_area(area, 0), "");
    EXPECT_EQ(strutl_concat_area(area, 33), nullptr);
    EXPECT_EQ(strutl_concat_heap(33), nullptr);
    stg_delete_area(&area);
}

TEST(StrutlLists, MembershipAndPrinting) {
    list_t *l = list_create(STG_AREA_HEAP, 0);
    EXPECT_EQ(strutl_str_in_list(l, "a"), 0);
    char one[] = "one", two[] = "two";
    list_append(l, one);
    list_append(l, two);
    EXPECT_EQ(strutl_str_in_list(l, "two"), 1);
    EXPECT_EQ(strutl_str_in_list(l, "tw"), 0);
    EXPECT_EQ(strutl_str_in_list(l, "TWO"), 0);
    EXPECT_EQ(strutl_str_in_list(l, nullptr), 0);
    {
        collect_output out;
        strutl_list_print(l);
        strutl_list_trace_print(l);
        EXPECT_EQ(out.seen, (std::vector<std::string>{"1:one\n", "1:two\n", "1:\n", "9:one\n",
                                                      "9:two\n", "9:\n"}));
    }
    list_destroy(l);
}

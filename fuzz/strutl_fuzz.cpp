// String conversions of outside text: numbers and size words, UTF-8 and
// UTF-16 in buffers of every size, wide text, flag words, C escapes,
// environment references, printf directives (catalogue texts are formats),
// separators, case, and the search and copy routines on bounded buffers.
#include <cstring>

#include "fuzz/support/fuzz_support.h"
#include "lib/ks/stg.h"
#include "lib/ks/strutl.h"
#include "lib/ks/strutl_fmt.h"
#include "lib/ks/strutl_text.h"

namespace {

// Only strutl_strtol_extended has its result checked here. The other calls just have to survive
// the text, so l, u and f are places to write to and are not read.
void run_numbers(const uint8_t *d, size_t n) {
    std::string t = fuzz_text(d, n);
    long l;
    unsigned long u;
    double f;
    const char *end;
    for (int base : {0, 8, 10, 16, 36}) {
        strutl_strtol(t.c_str(), base, &l);
        strutl_strtoul(t.c_str(), base, &u);
        // The end pointer counts only after a return of 0, since end starts uninitialised. It may
        // rest on the terminator: for "12" in base 10, t.c_str() + 2 is still in range.
        if (strutl_strtol_extended(t.c_str(), base, &l, &end) == 0)
            FUZZ_CHECK(end >= t.c_str() && end <= t.c_str() + t.size());
        strutl_strtoul_extended(t.c_str(), base, &u, &end);
    }
    strutl_strtod(t.c_str(), &f);
    strutl_strtod_extended(t.c_str(), &f, &end);
    strutl_process_long_param(t.c_str(), 7, -100, 100);
    strutl_kstr_to_long(t.c_str(), &l);
    strutl_kstr_or_str_to_long(t.c_str(), &l);
    strutl_str_to_hash32(0, t.c_str());
}

// UTF-8 to 16 and back into buffers of the size the first byte gives.
void run_utf(const uint8_t *d, size_t n) {
    // The size byte must be there before n - 1 is formed, which would otherwise wrap. With n equal
    // to 1 the text is empty and the conversions still run.
    if (n < 1) return;
    size_t units = d[0];
    const char *s = reinterpret_cast<const char *>(d + 1);
    // One unit beyond the limit passed on, all zero: data() points at a real element even when
    // units is 0.
    std::vector<char16_t> w(units + 1);
    size_t used = 0;
    int rc = strutl_utf8to16(w.data(), s, n - 1, units, &used);
    // Source bytes used can't exceed those given. The check holds whatever rc was, which is why
    // used starts at 0.
    FUZZ_CHECK(used <= n - 1);
    // Bounded by units as well as by a zero, because a completely filled buffer need not hold a
    // zero within the limit.
    size_t count = 0;
    while (count < units && w[count]) ++count;
    // Three bytes a unit is the most UTF-8 needs: a surrogate pair takes four bytes but two units.
    // 16 units thus get a limit of 48.
    std::vector<char> back(units * 3 + 1);
    strutl_utf16to8(back.data(), w.data(), count, units * 3);
    (void)rc;
    // The same units, as whatever a peer sends, into a small buffer.
    std::vector<char16_t> raw((n - 1) / 2 + 1, 0);
    // Copied rather than cast, since d + 1 need not be aligned for char16_t. An odd last byte is
    // dropped: 5 bytes give 2 units, 4 bytes copied.
    std::memcpy(raw.data(), d + 1, (n - 1) / 2 * 2);
    std::vector<char> small(units + 1);
    strutl_utf16to8(small.data(), raw.data(), (n - 1) / 2, units);
    char16_t *wide = strutl_cvt_str_to_wide_str(fuzz_text(d + 1, n - 1).c_str(), STG_AREA_HEAP);
    if (wide) {
        char *narrow = strutl_cvt_wide_str_to_str(wide, STG_AREA_HEAP);
        stg_free(narrow);
        stg_free(wide);
    }
    std::string t = fuzz_text(d + 1, n - 1);
    strutl_mb_strlen(t.c_str());
    // The walk goes on only while tail moves forward; a null or unmoved tail would otherwise loop
    // forever on the same character.
    for (const char *p = t.c_str(), *tail = nullptr; *p; p = tail) {
        strutl_mb_char_from_str(p, &tail);
        if (!tail || tail <= p) break;
    }
    int len;
    strutl_test_char(t.c_str(), t.size(), STRUTL_CHAR_ALNUM | STRUTL_CHAR_PUNCT, &len);
    strutl_is_ok_name(t.c_str(), "-.", "_.");
}

// "all" overlaps the three single bits and "none" has no bits. The calls pass the row count as a
// literal 5, in the seeds too, so a new row means changing each of them.
const strutl_flag_tbl_t flags[] = {
    {"read", 0x1}, {"write", 0x2}, {"exec", 0x4}, {"all", 0x7}, {"none", 0},
};

void run_flags(const uint8_t *d, size_t n) {
    std::string t = fuzz_text(d, n);
    const char *bad = nullptr;
    for (int exact : {0, 1}) {
        // The bits go on to both formatters even when a word was not recognised; bad is not looked
        // at.
        uint32_t bits = strutl_flags_from_str(t.c_str(), exact, ",", flags, 5, &bad);
        const char *s = strutl_flags_to_str(bits, ",", flags, 5);
        FUZZ_CHECK(s != nullptr);
        char **list = nullptr;
        int count = 0;
        strutl_flags_to_str_list(bits, flags, 5, &list, &count);
        strutl_flags_str_list_free(list, count);
    }
}

void run_escapes(const uint8_t *d, size_t n) {
    std::string t = fuzz_text(d, n);
    for (int quoted : {0, 1}) {
        char *out = nullptr;
        // Unescaping may only shorten: the four characters \x41 become one, A. out starts as null
        // so that the free below has a defined value when the call fails.
        if (strutl_cstr_to_str(t.c_str(), quoted, &out) == 0) FUZZ_CHECK(out && std::strlen(out) <= t.size());
        stg_free(out);
    }
    int found = 0;
    stg_free(strutl_expand_evs_status(t.c_str(), &found));
    stg_free(strutl_expand_evs_iterate(t.c_str(), 3));
}

void run_directives(const uint8_t *d, size_t n) {
    std::string f = fuzz_text(d, n);
    std::string native;
    fmt_translate(f.c_str(), &native);
    fmt_directive dir;
    size_t next = 0;
    for (size_t from = 0; from <= f.size();) {
        int rc = fmt_next_directive(f.c_str(), from, &dir, &next);
        if (rc != 1) break;
        // Each directive must be non-empty, lie inside the text and move next past from. That last
        // condition is what brings the loop to an end.
        FUZZ_CHECK(dir.start >= from && dir.end > dir.start && dir.end <= f.size() && next > from);
        from = next;
    }
    char buf[16];
    int at = 0, nxt = 0, type = 0, sw = 0, sp = 0;
    for (int i = 0; i < 64; ++i) {
        // Only a directive found is copied out.
        int rc = strutl_find_printf_directive(f.c_str(), at, sizeof buf, buf, &nxt, &type, &sw, &sp);
        // buf is uninitialised until a directive is copied, so its terminator is looked for only
        // when rc is 1.
        if (rc == 1) FUZZ_CHECK(std::memchr(buf, 0, sizeof buf));
        // nxt may equal the text's length, a directive at the very end, but a position that does
        // not advance or lies beyond the text stops the scan.
        if (rc <= 0 || nxt <= at || size_t(nxt) > f.size()) break;
        at = nxt;
    }
    char head[8], tail[8];
    strutl_extract_head(f.c_str(), head, sizeof head);
    strutl_extract_tail(f.c_str(), tail, sizeof tail);
}

// Texts edited in place and copied into small buffers.
void run_edits(const uint8_t *d, size_t n) {
    std::string t = fuzz_text(d, n);
    // Tokenizing gets a private copy because t is read again by the later steps. The first call
    // passes the text, and the following ones pass null to continue in it.
    std::vector<char> copy(t.begin(), t.end());
    copy.push_back('\0');
    for (char *tok = strutl_tokenize(copy.data(), " ,"); tok; tok = strutl_tokenize(nullptr, " ,")) {}
    std::vector<char> strip(t.begin(), t.end());
    strip.push_back('\0');
    strutl_strip_whitespace(strip.data(), 1, 1);
    char small[9];
    int changed = 0;
    strutl_xlate_pname_sep(t.c_str(), "\\/", '/', small, sizeof small, &changed);
    // small has no contents yet, so a terminator is expected only if the call reports a change.
    if (changed) FUZZ_CHECK(std::memchr(small, 0, sizeof small));
    // Replacements pair by position with "&<". The text "&&" would expand to ten characters, more
    // than the nine bytes of small, so short inputs already reach the limit.
    const char *table[] = {"&amp;", "&lt;"};
    strutl_xlate_chars_to_strings(small, t.c_str(), "&<", table, sizeof small);
    FUZZ_CHECK(std::memchr(small, 0, sizeof small));
    strutl_cvt_case_string(t.c_str(), 1, sizeof small, small);
    strutl_cpy_buf(small, t.c_str(), sizeof small);
    strutl_ncpy_buf(small, t.c_str(), t.size(), sizeof small);
    const char *end = nullptr;
    strutl_ccpy_buf(small, t.c_str(), sizeof small, ";", &end);
    strutl_concat(small, sizeof small, 2, t.c_str(), t.c_str());
    // Five calls have written to small in turn; this looks only at what the last of them left.
    FUZZ_CHECK(std::memchr(small, 0, sizeof small));
    int pos;
    strutl_find_end_delim(t.c_str(), 0, '(', ')', &pos);
    strutl_find_str_range(t.c_str(), 0, int(t.size()), "ab", &pos);
    strutl_right_char(t.c_str(), int(t.size()), '/', &pos);
    strutl_match_prefix(t.c_str(), "pre", &pos);
    // One input supplies both operands: "abcde" is compared as "ab" against "cde".
    size_t half = t.size() / 2;
    strutl_cmp_ignore_whitespace(t.substr(0, half).c_str(), t.substr(half).c_str());
    strutl_stricoll(t.substr(0, half).c_str(), t.substr(half).c_str());
    // 15 bytes are spare past the terminator and each replacement adds two characters, so seven
    // fit and an eighth needs more room than buf.size() allows.
    std::vector<char> buf(t.size() + 16);
    std::memcpy(buf.data(), t.c_str(), t.size() + 1);
    strutl_find_replace_substr(buf.data(), buf.size(), "a", "xyz");
    strutl_prepend(buf.data(), int(buf.size()), "--");
}

// Each row holds a name, a runner and a seed maker. Seeding and dispatch both read this array, so
// a new case needs only a row here.
const fuzz_case cases[] = {
    {"numbers", run_numbers, [] { return fuzz_texts({"0x1F", "-12", "1.5M", "512k", "2x", "1e308"}); }},
    {"utf", run_utf, [] {
         std::vector<fuzz_bytes> out;
         // Covers one-byte, two-byte and four-byte characters, the last needing a surrogate pair,
         // and a three-byte sequence cut off after its second byte.
         for (const char *s : {"plain", "caf\xc3\xa9", "\xf0\x9f\x98\x80!", "a\xe2\x82"}) {
             // The braces make one byte of value 16, not sixteen bytes; run_utf takes it as the
             // buffer size.
             fuzz_bytes b{16};
             b.insert(b.end(), s, s + std::strlen(s));
             out.push_back(b);
         }
         return out;
     }},
    {"flags", run_flags, [] { return fuzz_texts({strutl_flags_to_str(0x3, ",", flags, 5), "all,bogus"}); }},
    {"escapes", run_escapes, [] { return fuzz_texts({"\"a\\tb\\x41\\101\"", "$HOME/x \\$y", "${UNSET}z"}); }},
    {"directives", run_directives, [] {
         return fuzz_texts({"%s has %d of %I64d (%5.2f%%)", "%-*.*s %hs %lx %n", "%"});
     }},
    {"edits", run_edits, [] { return fuzz_texts({"a\\b\\c & <d>", "  (x (y) z)  ", "pre;fix"}); }},
};

}  // namespace

std::vector<fuzz_bytes> fuzz_seeds() { return fuzz_case_seeds(cases); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_dispatch(cases, data, size);
    return 0;
}

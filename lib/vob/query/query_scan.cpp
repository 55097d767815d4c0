/*
 * Splits a query text into tokens on demand. query_yylex looks ahead with peek, which decodes
 * characters into a buffer only as far as needed; the length functions measure from the current
 * position without consuming, and take then moves the position and copies the token's bytes.
 * query_scan_begin has to run first on the same thread, because the state is thread-local and
 * holds the query pointer until query_scan_end.
 */
#include "lib/vob/query/query_scan.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>
#include <vector>

namespace {

struct scan_char {
    wint_t wc;
    size_t off;  // byte offset in the text
};

struct scanner {
    query_t *q = nullptr;
    size_t len = 0;                // bytes of the text
    std::vector<scan_char> chars;  // decoded so far
    size_t pos = 0;                // first character not yet in a token
    bool ended = false;
};

thread_local scanner t_scan;

constexpr wint_t kEnd = WEOF;

// Decodes one more character; false at the end of the text.
bool read_one(scanner &s) {
    if (s.ended) return false;
    query_t *q = s.q;
    if (q->expr_ix >= s.len) {
        s.ended = true;
        return false;
    }
    std::mbstate_t mbs{};
    wchar_t wc = 0;
    size_t room = s.len - q->expr_ix;
    size_t max = MB_CUR_MAX;
    size_t r = std::mbrtowc(&wc, q->expr + q->expr_ix, room < max ? room : max, &mbs);
    if (r == 0) {
        s.ended = true;
        return false;
    }
    // An incomplete sequence at the end of the text is treated like an invalid one. Setting ended
    // makes later calls return at once, so the message appears at most once per scan.
    if (r == static_cast<size_t>(-1) || r == static_cast<size_t>(-2)) {
        std::fputs("Decoding Error: Unknown character found.\n", stderr);
        s.ended = true;
        return false;
    }
    s.chars.push_back({static_cast<wint_t>(wc), q->expr_ix});
    q->expr_ix += r;
    return true;
}

// The character k places past pos, or kEnd. Looking ahead advances expr_ix, so that field can be
// past the characters already in tokens.
wint_t peek(scanner &s, size_t k) {
    while (s.chars.size() <= s.pos + k)
        if (!read_one(s)) return kEnd;
    return s.chars[s.pos + k].wc;
}

bool is_blank(wint_t c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\n'; }

// Quotes, signs and backslashes count as word characters, so the text rule competes with the
// number and string rules.
bool is_word(wint_t c) {
    if (c == kEnd || is_blank(c)) return false;
    switch (c) {
    case '!': case '&': case '(': case ')': case ',': case '<': case '=': case '>': case '{':
    case '|': case '}':
        return false;
    default:
        return true;
    }
}

bool is_digit(wint_t c) { return c >= '0' && c <= '9'; }
bool is_hex(wint_t c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// cls has to refuse kEnd, or the loop would never finish at the end of the text.
size_t run(scanner &s, size_t i, bool (*cls)(wint_t)) {
    while (cls(peek(s, i))) ++i;
    return i;
}

// Length of an exponent ([eE][+-]?digits) at i, 0 when none.
size_t exponent(scanner &s, size_t i) {
    wint_t c = peek(s, i);
    if (c != 'e' && c != 'E') return 0;
    size_t j = i + 1;
    if (peek(s, j) == '+' || peek(s, j) == '-') ++j;
    size_t k = run(s, j, is_digit);
    return k > j ? k - i : 0;
}

// The longest NUMBER (integer or real) at the current position.
size_t number_len(scanner &s) {
    // Bare hex digits count as a number, so "face" measures 4 and becomes a NUMBER.
    size_t best = run(s, 0, is_hex);
    size_t i = (peek(s, 0) == '+' || peek(s, 0) == '-') ? 1 : 0;
    size_t d = run(s, i, is_digit);
    if (d > i && d > best) best = d;
    if (peek(s, i) == '0' && (peek(s, i + 1) == 'x' || peek(s, i + 1) == 'X')) {
        size_t h = run(s, i + 2, is_hex);
        if (h > i + 2 && h > best) best = h;
    }
    // The real forms start at the digits, without a sign: "-1.5" measures 2 here, and the text
    // rule takes all 4 characters. "12.5e3" gives digits 2, f 4 and an exponent of 2, so 6.
    size_t digits = run(s, 0, is_digit);
    if (peek(s, digits) == '.' && (digits > 0 || is_digit(peek(s, digits + 1)))) {
        size_t f = run(s, digits + 1, is_digit);
        if (digits > 0 || f > digits + 1) {
            size_t e = f + exponent(s, f);
            if (e > best) best = e;
        }
    }
    if (digits > 0) {
        size_t e = exponent(s, digits);
        if (e && digits + e > best) best = digits + e;
    }
    return best;
}

// The length of a double-quoted string at the current position, 0 when none.
size_t dqstring_len(scanner &s) {
    if (peek(s, 0) != '"') return 0;
    for (size_t i = 1;; ++i) {
        wint_t c = peek(s, i);
        if (c == kEnd) return 0;
        if (c == '"') return i + 1;
        // The escaped character is stepped over, so "a\"b" measures 6 with its quotes; a backslash
        // before a newline or the end means no string.
        if (c == '\\') {
            wint_t n = peek(s, ++i);
            if (n == kEnd || n == '\n') return 0;
        }
    }
}

size_t char_off(scanner &s, size_t k) {
    // When character k is not decoded yet, expr_ix is the offset where it would start.
    return s.pos + k < s.chars.size() ? s.chars[s.pos + k].off : s.q->expr_ix;
}

// The token of n characters: its text in the query's area, the start set.
int take(scanner &s, size_t n, int tok, const char **value, bool with_text) {
    size_t from = char_off(s, 0), to = char_off(s, n);
    s.pos += n;
    s.q->tok_start = s.q->expr_ix - (to - from);
    if (with_text) {
        char *t = static_cast<char *>(stg_alloc_quiet(s.q->area, to - from + 1));
        if (!t) throw std::bad_alloc();
        std::memcpy(t, s.q->expr + from, to - from);
        t[to - from] = '\0';
        *value = t;
    }
    return tok;
}

}  // namespace

void query_scan_begin(query_t *q) {
    scanner &s = t_scan;
    s.q = q;
    // expr_ix is not reset here, so decoding starts from the value the query already has.
    s.len = std::strlen(q->expr);
    s.chars.clear();
    s.pos = 0;
    s.ended = false;
}

void query_scan_end() {
    scanner &s = t_scan;
    s.q = nullptr;
    // Swapping with an empty vector releases the capacity, which clear would keep.
    std::vector<scan_char>().swap(s.chars);
    s.pos = 0;
}

int query_yylex(const char **value) {
    scanner &s = t_scan;
    *value = nullptr;
    for (;;) {
        wint_t c = peek(s, 0);
        if (c == kEnd) return QUERY_TOK_END;
        if (is_blank(c)) {
            ++s.pos;
            continue;
        }
        wint_t n = peek(s, 1);
        switch (c) {
        case '|':
            if (n == '|') return take(s, 2, QUERY_TOK_OR, value, false);
            break;
        case '&':
            if (n == '&') return take(s, 2, QUERY_TOK_AND, value, false);
            break;
        case '!':
            if (n == '=') return take(s, 2, QUERY_TOK_NE, value, true);
            return take(s, 1, QUERY_TOK_NOT, value, false);
        case ',': return take(s, 1, QUERY_TOK_COMMA, value, false);
        case '{': return take(s, 1, QUERY_TOK_LBRACE, value, false);
        case '}': return take(s, 1, QUERY_TOK_RBRACE, value, false);
        case '(': return take(s, 1, QUERY_TOK_LPAREN, value, false);
        case ')': return take(s, 1, QUERY_TOK_RPAREN, value, false);
        case '=':
            if (n == '=') return take(s, 2, QUERY_TOK_EQ, value, true);
            break;
        case '<':
            if (n == '=') return take(s, 2, QUERY_TOK_LE, value, true);
            // This wins over a signed number: "<-5" gives ARROW and then 5.
            if (n == '-') return take(s, 2, QUERY_TOK_ARROW, value, true);
            return take(s, 1, QUERY_TOK_LT, value, true);
        case '>':
            if (n == '=') return take(s, 2, QUERY_TOK_GE, value, true);
            return take(s, 1, QUERY_TOK_GT, value, true);
        case '-':
            // Only a dash that starts a token is tested: in "a->" the text rule takes "a-" first
            // and GT follows.
            if (n == '>') return take(s, 2, QUERY_TOK_ARROW, value, true);
            break;
        default:
            break;
        }
        if (!is_word(c)) {
            // A lone character: echoed and skipped.
            size_t from = char_off(s, 0), to = char_off(s, 1);
            std::fwrite(s.q->expr + from, 1, to - from, stdout);
            ++s.pos;
            continue;
        }
        size_t text = run(s, 0, is_word);
        size_t num = number_len(s);
        size_t dq = dqstring_len(s);
        // The longest match wins; ties go to the number, then to the string. "feature" has 3
        // leading hex digits against 7 word characters, so it is TEXT; "a b" with its quotes
        // measures 5 against 2, so it is DQSTRING.
        if (num >= text && num >= dq) return take(s, num, QUERY_TOK_NUMBER, value, true);
        if (dq >= text) return take(s, dq, QUERY_TOK_DQSTRING, value, true);
        return take(s, text, QUERY_TOK_TEXT, value, true);
    }
}

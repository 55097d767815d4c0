// Text routines of the runtime: character-aware search and copy (multibyte
// code pages), bounded copies that always terminate, case conversion, name
// tests, checked number conversions, the runtime's printf formatter and the
// local / UTF-8 / UTF-16 conversions.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

struct imsg_msg_table_t;
struct list_t;
struct stg_area_t;

// The module's message table ("ks/strutl", set 8).
const imsg_msg_table_t *_strutl_ks_msg_table_adr();

// ---- multibyte characters and wide text ----
int strutl_mblen(const char *s, size_t max);
const char *strutl_mb_char_from_str(const char *s, const char **tail);
int strutl_mb_strlen(const char *s);
char16_t strutl_wide_char_from_str(const char *s, const char **tail);
int strutl_wide_strlen(const char16_t *ws);
// Conversions between the local code page and 16-bit wide text, the result
// allocated in area.  Null for a null text or no memory; an empty result when
// the text does not convert.
char16_t *strutl_cvt_str_to_wide_str(const char *s, stg_area_t *area);
char *strutl_cvt_wide_str_to_str(const char16_t *ws, stg_area_t *area);
int strutl_get_sys_char_type();
int strutl_test_char(const char *s, size_t max, unsigned classes, int *len);

enum : unsigned {
    STRUTL_CHAR_ALPHA = 0x1, STRUTL_CHAR_UPPER = 0x2, STRUTL_CHAR_LOWER = 0x4,
    STRUTL_CHAR_DIGIT = 0x8, STRUTL_CHAR_XDIGIT = 0x10, STRUTL_CHAR_ALNUM = 0x20,
    STRUTL_CHAR_SPACE = 0x40, STRUTL_CHAR_PUNCT = 0x80, STRUTL_CHAR_PRINT = 0x100,
    STRUTL_CHAR_GRAPH = 0x200,
};

// ---- searching: 1 when found with the hit's offset in *pos, else 0 ----
int strutl_find_char(const char *s, int from, char ch, int *pos);
int strutl_find_char_from(const char *s, int from, const char *set, int *pos, int *index);
int strutl_find_str(const char *s, int from, const char *sub, int *pos);
int strutl_find_str_range(const char *s, int from, int limit, const char *sub, int *pos);
int strutl_right_char(const char *s, int end, char ch, int *pos);
int strutl_find_end_delim(const char *s, int from, char open, char close, int *pos);
int strutl_find_last_char(const char *s, int from, int to, int *pos);
int strutl_match_last_char(const char *s, char ch);
const char *strutl_strrpbrk(const char *s, const char *set);
int strutl_match_prefix(const char *s, const char *t, int *pos);

// ---- copying and joining (buffer routines return 1 when they cut) ----
char *strutl_ncpy(char *dst, const char *src, size_t n);
int strutl_ncpy_buf(char *dst, const char *src, size_t n, size_t size);
int strutl_cpy_buf(char *dst, const char *src, size_t size);
int strutl_ccpy_buf(char *dst, const char *src, size_t size, const char *stops,
                    const char **end);
void strutl_cpy_and_advance(char **p, const char *src, size_t n);
int strutl_concat(char *dst, size_t size, int count, ...);
// The joined texts (at most 32) in a block of exactly the needed size: from
// the heap wrappers (release with stg_free) or from area.
char *strutl_concat_heap(int count, ...);
char *strutl_concat_area(stg_area_t *area, int count, ...);
int strutl_prepend(char *buf, int size, const char *s);
int strutl_replace_substr(char *s, int pos, size_t size, int old_len, const char *repl);
int strutl_find_replace_substr(char *s, size_t size, const char *old, const char *repl);
void strutl_slide_tail(char *s, int pos, int shift);
char *strutl_strip_whitespace(char *s, int leading, int trailing);
// When *changed is set the result is in buf, else src is the result.
int strutl_xlate_pname_sep(const char *src, const char *seps, char newsep, char *buf,
                           size_t size, int *changed);
// Length written, or -1 (dst left terminated) when dst_size cannot hold it.
int strutl_xlate_chars_to_strings(char *dst, const char *src, const char *chars,
                                  const char *const *table, size_t dst_size);

// ---- case and comparison ----
int strutl_cvt_case_char(const char *s, int len, int upper, char *out);
int strutl_cvt_case_string(const char *src, int upper, size_t size, char *dst);
int strutl_stricoll(const char *a, const char *b);
int strutl_cmp_ignore_whitespace(const char *a, const char *b);

// ---- numbers: 0 on success, 1 on failure ----
int strutl_strtol(const char *s, int base, long *v);
int strutl_strtoul(const char *s, int base, unsigned long *v);
int strutl_strtod(const char *s, double *d);
int strutl_strtol_extended(const char *s, int base, long *v, const char **end);
int strutl_strtoul_extended(const char *s, int base, unsigned long *v, const char **end);
int strutl_strtod_extended(const char *s, double *d, const char **end);
long strutl_process_long_param(const char *s, long dflt, long min, long max);
int strutl_kstr_to_long(const char *s, long *kb);
int strutl_kstr_or_str_to_long(const char *s, long *n);
const char *strutl_u32tostr(uint32_t v, int base, int width);
uint32_t strutl_str_to_hash32(uint32_t seed, const char *s);

// ---- formatting ----
// C99 semantics: the length the whole text would have; -1 on a bad format.
// Understands the Windows forms %I64d / %I64x / %I32d / %hs / %hc.
int strutl_snprintf(char *buf, size_t size, const char *format, ...);
int strutl_vsnprintf(char *buf, size_t size, const char *format, va_list ap);

// ---- encodings ----
int strutl_utf16to8(char *dst, const char16_t *src, size_t count, size_t size);
int strutl_utf8to16(char16_t *dst, const char *src, size_t len, size_t units, size_t *used);
uint16_t strutl_cvt_sjis_to_euc(unsigned hi, unsigned lo, unsigned char *euc_hi,
                                unsigned char *euc_lo);

// ---- lists of texts ----
// 1 when the list holds a text equal to s.
int strutl_str_in_list(list_t *list, const char *s);
// Each text of the list as a continuation line, then a line end: output, or
// trace.
void strutl_list_print(list_t *list);
void strutl_list_trace_print(list_t *list);

// ---- names ----
int strutl_is_ok_name(const char *name, const char *bad_first, const char *allowed);

// Higher text services: flag words to names and back, a per-thread
// tokenizer, environment expansion, C escapes, whole-file read and write,
// printf directive scanning and a reversible printable scrambling.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct stg_area_t;

struct strutl_flag_tbl_t {
    const char *name;
    uint32_t bits;
};
// One row of a flag table, as it travels in XDR.
typedef strutl_flag_tbl_t strutl_flag_item_t;

const char *strutl_flags_to_str(uint32_t flags, const char *sep, const strutl_flag_tbl_t *table,
                                int count);
// *list is the first element of a growable array of heap texts (free with
// strutl_flags_str_list_free).
void strutl_flags_to_str_list(uint32_t flags, const strutl_flag_tbl_t *table, int count,
                              char ***list, int *n);
void strutl_flags_str_list_free(char **list, int n);
uint32_t strutl_flags_from_str(const char *text, int exact, const char *sep,
                               const strutl_flag_tbl_t *table, int count, const char **bad);

char *strutl_tokenize(char *text, const char *seps);

char *strutl_expand_evs_status(const char *text, int *found);
char *strutl_expand_evs(const char *text);
char *strutl_expand_evs_iterate(const char *text, int max);

int strutl_cstr_to_str(const char *text, int quoted, char **out);

char *strutl_read(stg_area_t *area, const char *path, int binary, int quiet, int missing_ok);
char *strutl_read_fp(stg_area_t *area, size_t size, FILE *stream, int quiet, int *cut);
int strutl_write(const char *text, const char *path, int binary, int quiet);

// Directive types.
enum : int {
    STRUTL_PD_START = 1, STRUTL_PD_PERCENT = 2, STRUTL_PD_PTR = 3, STRUTL_PD_STR = 4,
    STRUTL_PD_DBL = 5, STRUTL_PD_INT = 6, STRUTL_PD_UINT = 7, STRUTL_PD_LONG = 8,
    STRUTL_PD_ULONG = 9, STRUTL_PD_INT64 = 10, STRUTL_PD_UINT64 = 11,
};
int strutl_find_printf_directive(const char *format, int from, size_t size, char *buf, int *next,
                                 int *type, int *star_width, int *star_precision);

int strutl_extract_head(const char *text, char *buf, size_t size);
int strutl_extract_tail(const char *text, char *buf, size_t size);

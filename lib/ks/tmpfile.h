// Temporary files and directories, unique names and name resolution.
#pragma once

#include <cstddef>
#include <cstdio>

int fileutl_get_tmpdir(const char *preferred, char *out, size_t size, size_t *len);
// Null with errno on failure: EEXIST after a full turn of the counter over
// existing names; EACCES at once from a directory that refuses a new name.
FILE *fileutl_tmpfile_ext_opt(const char *dir, const char *prefix, const char *ext, char *name,
                              size_t name_size, int untranslated, int mode);
FILE *fileutl_tmpfile_ext(const char *dir, const char *prefix, const char *ext, char *name, size_t name_size);
FILE *fileutl_tmpfile_ext_binary(const char *dir, const char *prefix, const char *ext, char *name,
                                 size_t name_size);
int fileutl_tmpdir(const char *dir, const char *prefix, char *out, size_t size, int mode);
int fileutl_make_unique_pn(const char *base, const char *suffix, int control, size_t size, char *out);
int fileutl_resolve_pathname_by_ext(const char *path, int amode, const char *exts, size_t size, char *out);
int fileutl_resolve_pathname_index_with_ext(const char *list, const char *name, int skip, int amode,
                                            const char *exts, size_t size, char *out, int *index);
int fileutl_resolve_pathname(const char *list, const char *name, int amode, size_t size, char *out);
int fileutl_resolve_pathname_index(const char *list, const char *name, int skip, int amode, size_t size,
                                   char *out, int *index);
int fileutl_expand_prog_pn(const char *prog, int *not_found, char *out, size_t size);

struct stg_area_t;
// Access mode that skips the access test.
inline constexpr int FILEUTL_NO_ACCESS_TEST = -8;
// The pathnames that match pattern in the first entry of list (after skip)
// that holds any: *vec gets a null-terminated array in area (sorted by
// strcoll when sort is set), *index the entry's place in the list.  0; 2 when
// nothing matches; 1 with errno (EINVAL for a bad pattern).
int fileutl_resolve_pattern_index(const char *list, const char *pattern, int skip, int amode,
                                  stg_area_t *area, int sort, char ***vec, int *index);
// Frees a vector of the heap area and its pathnames.
void fileutl_resolve_pattern_free(char **vec);

// The name as stored: volumes here keep and compare case exactly, so these
// check that each component exists and copy it.  0, or 1 with errno.
int fileutl_get_true_leaf(const char *path, size_t size, char *out);
int fileutl_get_true_pname(const char *path, size_t size, char *out);
// In place, in a 1024-byte buffer.
int fileutl_get_true_pn(char *path);

// Test seam: sets the next counters (the value before the next number tried).
void fileutl_tmp_set_counters(int file_counter, int dir_counter);

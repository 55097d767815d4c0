// Temporary files and directories, unique names and name resolution.
#pragma once

#include <cstddef>
#include <cstdio>

int fileutl_get_tmpdir(const char *preferred, char *out, size_t size, size_t *len);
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

// Test seam: sets the next counters (the value before the next number tried).
void fileutl_tmp_set_counters(int file_counter, int dir_counter);

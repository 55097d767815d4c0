// Pathname algebra over native paths: '/' separates components, an absolute
// path starts with '/', and //host/share/rest is a remote name.  There are no
// drive letters.  Every routine writes into a caller buffer with an explicit
// size and fails (errno ENAMETOOLONG) rather than cut a pathname.
#pragma once

#include <cstddef>

// Buffer size of the pathnames that the runtime builds.
inline constexpr size_t FILEUTL_MAXPATHLEN = 1024;

inline bool fileutl_is_sep(char c) { return c == '/'; }

// ---- separators and trailing parts ----
const char *fileutl_find_pname_sep_left(const char *path);
char *fileutl_find_pname_sep_left(char *path);
// The last character when it is a separator, else null.
const char *fileutl_match_trailing_sep(const char *path);
// 1 when len (-1: the whole string) is above 2, the last character is "."
// and the one before it a separator.
int fileutl_ends_with_slash_dot(const char *path, int len);
// In place: removes trailing separators unless the path is "/".
void fileutl_strip_pname_sep(char *path);
// 0, or 1 with ENAMETOOLONG.
int fileutl_strip_leaf(const char *path, size_t dir_size, char *dir, size_t leaf_size,
                       char *leaf);
int fileutl_strip_suffix(const char *path, size_t stem_size, char *stem, size_t suffix_size,
                         char *suffix);
int fileutl_strip_hostname(const char *path, size_t host_size, char *host, size_t rest_size,
                           char *rest);

// ---- normalising and combining ----
char *fileutl_remove_embedded_dots(const char *in, char *out, size_t size);
char *fileutl_make_abs_pn(char *out, size_t size, const char *path, const char *base);
char *fileutl_make_rel_pn(char *out, size_t size, const char *path, const char *base,
                          int dot_flag, int slash_flag, int max_up);
// 0 or -1 with errno.
int fileutl_abspn(const char *path, char *out, size_t size);
// The pathname with every symbolic link resolved, in a form that is equal for
// two pathnames exactly when both reach the same place.  0; -1 for size 0;
// otherwise -1 with errno.
int fileutl_absobjpn(const char *path, char *out, size_t size);
int fileutl_getcwd(char *buf, size_t size);
int fileutl_getcwd_noauto(char *buf, size_t size);
int fileutl_mount_pname(const char *path, char *out, size_t size);
// Root ("/" or "//host/share/", empty for a relative path) and the rest.
// 0, or -1 with ENAMETOOLONG when either part does not fit.
int fileutl_root_split(const char *path, char *root, size_t root_size, char *rest,
                       size_t rest_size);

// ---- comparison and classification ----
int fileutl_pname_equal(const char *a, const char *b);
int fileutl_pname_equal_or_parent(const char *parent, const char *path);
int fileutl_pname_scoped_by_list(const char *const *list, int count, const char *path);
// Drive forms: this host has none.
int fileutl_has_drive(const char *path);
int fileutl_is_drive_style(const char *path);
const char *fileutl_get_drive(const char *path);
int fileutl_is_drive_equal(const char *a, const char *b);
int fileutl_is_unc_pn(const char *path);
int fileutl_is_root_pn(const char *path);
int fileutl_is_abspn(const char *path);

// ---- command text ----
// Appends name to the command text in buf (after a blank unless buf is
// empty), in double quotes with inner quotes escaped when it holds white
// space.  0, or 1 with ENAMETOOLONG (buf unchanged).
int fileutl_cmd_text_append(char *buf, size_t size, const char *name);

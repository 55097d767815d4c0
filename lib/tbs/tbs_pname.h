// Version-extended pathnames, derived-object id strings and view roots.
//
// The version-extension suffix ("@@" by default) comes from the
// file-system driver when it is reachable, else from the driver parameter
// HistoryModeSuffix; it, the version prefix ("^" and the suffix), the view
// roots and the workstation flags are computed once per process.  Paths
// use "/" to separate their parts.  Result buffers are the caller's 1024
// bytes; a result that does not fit gives 1001 and an empty buffer.
#pragma once

#include "include/tbs_status.h"
#include "include/tbs_types.h"

#include <cstdint>

inline constexpr int TBS_PNAME_BUF_SIZE = 1024;

// Workstation flags.
inline constexpr uint32_t TBS_NIMFS_WS_NO_DRIVER = 0x1;  // neither view-root device opens
inline constexpr uint32_t TBS_NIMFS_WS_NO_WS = 0x2;      // ORVO_NO_WS is "TRUE"
// Dynamic flags.
inline constexpr uint32_t TBS_NIMFS_WS_NO_DYNAMIC_VIEWS = 0x4;  // the type 0 device does not open

// pname (null: empty), the suffix, ext (null: empty).  `silent` goes to
// the device opens when the suffix is first obtained.
tbs_status_t tbs_version_ext_pname(char *buf, const char *pname, const char *ext);
tbs_status_t tbs_version_ext_pname_sil(char *buf, const char *pname, const char *ext, int silent);
// The directory part, "/" (when it is not empty and has none at its end),
// the version prefix, "/" (when the leaf is not empty), the leaf and ext.
// 1001 when the leaf is longer than 255 characters or the directory longer
// than 1023.
tbs_status_t tbs_version_prefix_pname(char *buf, const char *pname, const char *ext);
tbs_status_t tbs_version_prefix_pname_sil(char *buf, const char *pname, const char *ext, int silent);

// 1, with *index where the suffix starts, when pname (at most 1023
// characters) or one of its ancestors ends with the suffix; else 0.
int tbs_pname_contains_version_suffix_at_index(const char *pname, int *index);
int tbs_pname_contains_version_suffix(const char *pname);
// Cuts the suffix off a string that ends with it (exactly, case included).
void tbs_strip_ver_ext_chars(char *s);

// A derived object's pathname: name, suffix, id ending in "." and a
// number.  0 with the position of the last suffix and the number (both
// optional), or 1001.
tbs_status_t tbs_decode_do_pname(const char *pname, int *suffix_pos, unsigned long *number);
// "%s.%lu": the short date-and-time text of the file status's third time
// (the derived object's creation) and the object's dbid.  `form` is kept
// for callers that pass it (1).  0, or 1001 when formatting fails.
tbs_status_t tbs_format_do_idstr(char *buf, int form, tbs_fstat_db_t fstat, tbs_dbid_t dbid);

// The view root of the type (0 or 1; any other type stops the program),
// followed by "/" and the leaf when the leaf is not empty.  0; the device
// open's status; 1002 when the device call fails; 1001 with no view root
// and no leaf.  Without the driver the view root is empty: a leaf "x"
// gives "/x".
tbs_status_t tbs_view_root_type(int type, char *buf, const char *leaf);
tbs_status_t tbs_view_root(char *buf, const char *leaf);

uint32_t tbs_nimfs_ws_flags();
uint32_t tbs_nimfs_ws_dyn_flags();

// Tests: forget every value computed once, so that the next call computes
// it again.
void tbs_pname_forget();

// Object-namespace paths and parent processes.
//
// This host has no object namespace.  The expanded form of a pathname is its
// full pathname with every symbolic link of its existing part resolved and
// "." and ".." folded; components that do not exist yet follow unchanged.  Two
// pathnames give equal texts exactly when both reach the same place.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// A counted wide (UTF-16) string: lengths in bytes.
struct nt_counted_wstr_t {
    uint16_t length;
    uint16_t maximum_length;
    char16_t *buffer;
};

// Expands the path in place; 0, or -1 with the Win32 last error set (111
// when the result does not fit the string's maximum).
int ntx_expand_symlinks_in_ob_pname(nt_counted_wstr_t *path);
// The full form of path, expanded when asked; size in bytes.  0 or -1.
int ntx_dos_path_to_nt_path(const char16_t *path, int expand, size_t size, char16_t *buf);
// The same for multibyte paths.  0 or -1.
int nt_expand_symlinks_in_pname(const char *path, int expand, size_t size, char *buf);
// The id of the process that started pid, or 0.
pid_t nt_get_parent_pid(pid_t pid);

// The free-space record and the scrub optimization.
//
// The record is the file "scrubber_fs_info" of the product cache
// directory: "1\n", then per file system "MOUNT FREE TIME\n" (the mount
// pathname, at most 1023 bytes and no blanks; the free space in KB that it
// may fall to before a pool passes its maximum, unsigned 64-bit; the time
// it was saved, seconds since 1970, 32 bits).  Readers take the fields as
// words between blanks, tabs and line ends (CR LF too), the version a
// decimal number that must be 1, and refuse a file of more than 1 MiB, a
// NUL byte, a word past its limit and a line cut short: a bad record makes
// every file system need a scrub.  The file is written to a temporary file
// beside it, flushed to disk and renamed onto it, so a writer killed at any
// point leaves the old record or the new one.  A record without any file
// system is never written (it would tell of no file system and stop every
// later run); the old one is removed instead.  A mount pathname that the
// format cannot carry (blanks, too long) is left out, so its file system
// is scrubbed at every run.
//
// A file system is the mount point of the file system that holds a pool's
// directory (its real pathname, walked up while the device stays the same).
// A file system needs no scrub while its saved figure is not 0, its free
// space now is larger, and the record is less than a day old; -f and -e
// make every one need a scrub.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "include/tbs_status.h"

struct scrub_fs_t;

inline constexpr size_t SCRUB_FS_INFO_MAX = 1 << 20;
inline constexpr size_t SCRUB_FS_MOUNT_MAX = 1023;

struct scrub_fs_line_t {
    std::string mount;
    uint64_t saved_free = 0;
    uint32_t saved_time = 0;
};

// The record's text into lines: true when it is whole; false when the
// version is not 1 or a line is bad (the lines before it are in *lines).
bool scrub_fs_parse_info(const char *text, size_t len, std::vector<scrub_fs_line_t> *lines);
// The record's text for lines (those it cannot carry left out).
std::string scrub_fs_format_info(const std::vector<scrub_fs_line_t> &lines);
// The record's pathname.
std::string scrub_fs_info_path();

// 1 when a scrub is needed (some file system needs one, the record is
// missing or bad, or a forced scrub), 0 when none is.
int scrub_fs_init();
// 1 (and marked) when the file system needs a scrub, 0 when not.
int scrub_fs_need_scrub(scrub_fs_t *fs);
// The record of the file system holding the pathname, made when needed:
// 0, or 1001 after the message.
tbs_status_t scrub_fs_get_info(const char *pname, scrub_fs_t **fs);
// The record of that mount pathname with these saved values, made (and
// measured) when needed; null when it cannot be measured.
scrub_fs_t *scrub_fs_find_or_make(const std::string &mount, uint64_t saved_free, uint32_t saved_time);
void scrub_fs_save_info();
void scrub_fs_delete_info();
// The mount point of the file system holding path: 0 or an errno value.
int scrub_fs_mount_point(const char *path, std::string *mount);
// Free space in KB of the file system of path: 0 or -1.
int scrub_fs_free_kb(const char *path, uint64_t *kb);

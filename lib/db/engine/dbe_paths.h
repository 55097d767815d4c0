// Engine file paths: path lists, dictionary and data file names, the
// working-directory prefix.  Native paths: '/' separates, no drives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

inline constexpr size_t DBE_PATH_MAX = 1024;  // longest engine file path

// The n-th (0-based) ';'-separated element of a list, ending in '/'; the last
// element when the list is shorter; none for an empty element.
std::optional<std::string> dbpath_next_element(const std::string &list, int n);
bool dbpath_is_absolute(const std::string &path);
std::string dbpath_strip_drive(const std::string &path);
// Up to and including the last '/'; none without one.
std::optional<std::string> dbpath_dir_of(const std::string &path);
// Text after the last '/'.
std::string dbpath_base_name(const std::string &path);
void dbpath_copy_bounded(char *dst, const char *src, size_t size);

// Status 0 with out set, or -35 (reported only where the rules say).
int32_t dbpath_dict_file(std::string &out, const std::string &name,
                         const std::optional<std::string> &element);
int32_t dbpath_data_file(std::string &out, const std::string &file_name,
                         const std::string &db_path,
                         const std::optional<std::string> &element);
// Puts the current task's working-directory prefix in front.
int32_t dbpath_normalize(std::string &path);
// A database file's name relative to the working-directory prefix.
std::string o_log_relative_name(const std::string &path);

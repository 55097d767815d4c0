/*
 * Builds engine file names by joining a name with a directory from the database path or a path
 * list, and then with the current task's working-directory prefix. The two builders end in
 * dbpath_normalize and set out only on success, so a failed call leaves out as it was.
 * o_log_relative_name takes the same prefix off again.
 */
#include "lib/db/engine/dbe_paths.h"

#include <cstdlib>
#include <cstring>

#include "lib/db/engine/dbe_status.h"
#include "lib/db/engine/dbe_task.h"

static std::string with_sep(std::string s) {
    if (s.empty() || s.back() != '/') s += '/';
    return s;
}

// For "a;b", element 0 is "a/" and elements 1 and 7 are both "b/". The empty middle of "a;;b"
// gives none, not "/".
std::optional<std::string> dbpath_next_element(const std::string &list, int n) {
    if (n < 0) return std::nullopt;
    size_t start = 0;
    for (int i = 0;; ++i) {
        size_t end = list.find(';', start);
        bool last = end == std::string::npos;
        if (i == n || last) {
            std::string e = list.substr(start, last ? std::string::npos : end - start);
            if (e.empty()) return std::nullopt;
            return with_sep(std::move(e));
        }
        start = end + 1;
    }
}

bool dbpath_is_absolute(const std::string &path) { return !path.empty() && path[0] == '/'; }

std::string dbpath_strip_drive(const std::string &path) { return path; }

std::optional<std::string> dbpath_dir_of(const std::string &path) {
    size_t p = path.rfind('/');
    if (p == std::string::npos) return std::nullopt;
    return path.substr(0, p + 1);
}

std::string dbpath_base_name(const std::string &path) {
    size_t p = path.rfind('/');
    return p == std::string::npos ? path : path.substr(p + 1);
}

// Copies at most size - 1 bytes and adds the terminator: "abcdef" with size 4 becomes "abc". Size
// 0 writes nothing.
void dbpath_copy_bounded(char *dst, const char *src, size_t size) {
    if (size == 0) return;
    size_t n = strnlen(src, size - 1);
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

int32_t dbpath_dict_file(std::string &out, const std::string &name,
                         const std::optional<std::string> &element) {
    std::string p;
    if (dbpath_is_absolute(name)) {
        p = name;
    } else if (element) {
        std::string e = with_sep(*element);
        std::string rest = dbpath_strip_drive(name);
        // 1020 leaves room for the four characters of ".dbd" within DBE_PATH_MAX.
        if (e.size() >= 1021 || e.size() + rest.size() > 1020)
            return db_status = DBE_E_NAME_TOO_LONG;
        p = e + rest;
    } else {
        p = name;
    }
    p += ".dbd";
    int32_t st = dbpath_normalize(p);
    if (st != DBE_OK) return st;
    out = std::move(p);
    return DBE_OK;
}

int32_t dbpath_data_file(std::string &out, const std::string &file_name,
                         const std::string &db_path,
                         const std::optional<std::string> &element) {
    std::string p = file_name;
    if (!dbpath_is_absolute(p)) {
        // A relative name is placed beside the database first, and under the path element only if
        // it is still relative. "a.dat" with db_path "sub/x" and element "/d" becomes
        // "/d/sub/a.dat".
        if (auto dir = dbpath_dir_of(db_path)) {
            std::string q = *dir + dbpath_strip_drive(p);
            if (q.size() > DBE_PATH_MAX) return db_status = DBE_E_NAME_TOO_LONG;
            p = std::move(q);
        }
        if (!dbpath_is_absolute(p) && element) {
            std::string q = with_sep(*element) + dbpath_strip_drive(p);
            if (q.size() > DBE_PATH_MAX) return db_status = DBE_E_NAME_TOO_LONG;
            p = std::move(q);
        }
    }
    int32_t st = dbpath_normalize(p);
    if (st != DBE_OK) return st;
    out = std::move(p);
    return DBE_OK;
}

// With prefix "/w/", both "a/b" and "/a/b" become "/w/a/b". A second call would add the prefix
// again, so a path must pass through here once.
int32_t dbpath_normalize(std::string &path) {
    const std::string &prefix = dbe_cur().wdir;
    if (prefix.empty()) return DBE_OK;
    // The prefix ends in '/'; an absolute path keeps only one separator.
    std::string rest = dbpath_strip_drive(path);
    std::string q = prefix + (dbpath_is_absolute(rest) ? rest.substr(1) : rest);
    if (q.size() > DBE_PATH_MAX) return dbe_error(DBE_E_NAME_TOO_LONG, 350);
    path = std::move(q);
    return DBE_OK;
}

std::string o_log_relative_name(const std::string &path) {
    const std::string &prefix = dbe_cur().wdir;
    if (prefix.empty()) return path.substr(0, DBE_PATH_MAX);
    if (path.compare(0, prefix.size(), prefix) == 0) return path.substr(prefix.size());
    // A path outside the prefix has no relative name; it is reported and the process ends.
    dbe_error(DBE_E_SYSTEM, 351, "%s", path.c_str());
    std::exit(1);
}

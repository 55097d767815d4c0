// The storage files sidtrek protects, reached without following links.
//
// Every directory below a root is opened relative to its parent's
// descriptor with O_NOFOLLOW; entries are looked at with fstatat(...,
// AT_SYMLINK_NOFOLLOW).  Symbolic links, devices, FIFOs and sockets are
// skipped; a directory on another file system than its walk's root is not
// entered.  The protection calls take "/proc/self/fd/<dir>/<leaf>" (a
// directory itself: "/proc/self/fd/<dir>/."), so no name is resolved
// again from the top and a renamed or swapped component cannot send a
// change outside the tree.  Container patterns ("<dir>/<leaf>*") are
// matched by lib/ks/wildcard against the entries of their own directory
// only, the leaf's own characters taken literally.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>

#include "include/tbs_status.h"

// A descriptor closed with the object.
struct sidtrek_fd {
    int fd = -1;
    sidtrek_fd() = default;
    explicit sidtrek_fd(int f) : fd(f) {}
    sidtrek_fd(const sidtrek_fd &) = delete;
    sidtrek_fd &operator=(const sidtrek_fd &) = delete;
    ~sidtrek_fd();
};

// One entry of a walk or a match.
struct sidtrek_fs_entry_t {
    std::string path;   // for messages and the log: root path, '/', names
    std::string call;   // for the protection calls (/proc/self/fd/...)
    std::string leaf;   // the entry's name ("" for a walk's root)
    struct stat st;
    bool is_dir = false;
};
// A visitor's nonzero answer stops the walk with that status.
using sidtrek_visit_fn = std::function<tbs_status_t(const sidtrek_fs_entry_t &)>;

// The directory of a relative pathname below root (each component without
// following links): 0 with *fd, 1072 for an empty, ".", ".." or absolute
// component, or the errno status.
tbs_status_t sidtrek_open_below(int root, const std::string &rel, int *fd);

// Opens the root of a walk: below stg_fd when path lies in the storage
// directory stg, else path itself (its last component not followed).
tbs_status_t sidtrek_open_root(int stg_fd, const std::string &stg, const std::string &path, int *fd);

// Visits the root directory (opened as root_fd, shown as root_path), then
// every directory and regular file below it, a directory before what it
// holds.  0, a visitor's status, or the errno status of a directory that
// could not be read.
tbs_status_t sidtrek_walk_tree(int root_fd, const std::string &root_path, const sidtrek_visit_fn &visit);

// The regular files matching a container pattern relative to the storage
// directory (stg_fd, shown under stg): each visited (the first nonzero
// answer is the result, after all were tried).  1002 when nothing
// matches (or the directory is missing), 1062 for a pathname longer than
// 1023 bytes, 1072 for a pattern with a bad component.
tbs_status_t sidtrek_match_files(int stg_fd, const std::string &stg, const std::string &pattern,
                                 bool trailing_star, const sidtrek_visit_fn &visit);

/*
 * Opens directories one component at a time and hands the entries found to a visitor callback,
 * together with a /proc/self/fd path its calls can use. A tree walk recurses from an open root and
 * stops at the first nonzero status, while a pattern match looks in a single directory and carries
 * on after a failure. Both rest on the same helpers for listing names and opening a child. Nothing
 * is kept between calls: descriptors and the callback are passed down, so a call path handed to a
 * visitor holds only while that visit runs.
 */
#include "sidtrek/stg_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "include/ks_errno.h"
#include "lib/ks/fileutl_name.h"
#include "lib/ks/wildcard.h"

namespace {

// The root is read at depth 0, so directories nested 1024 levels below it are still read; one
// level more ends the walk with ENAMETOOLONG. Each level keeps its descriptor open while its
// children are walked.
constexpr int kMaxDepth = 1024;
constexpr size_t kPnameMax = 1023;

// An errno of 0 is turned into EIO, so a failed call that left no reason still goes through the
// mapping as an error.
tbs_status_t host_status(int e) { return ks_errno_from_host(e ? e : EIO); }

// Descriptor 7 with leaf "c1" gives "/proc/self/fd/7/c1". An empty leaf gives "/proc/self/fd/7/.",
// where the final "." makes the path name the directory itself and not the link in /proc.
std::string proc_path(int fd, const std::string &leaf) {
    return "/proc/self/fd/" + std::to_string(fd) + "/" + (leaf.empty() ? "." : leaf);
}

// O_NOFOLLOW guards the last component only, so name must be a single component.
int open_dir_at(int dir, const char *name) {
    return openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The components of a relative pathname: false for an empty, ".", ".."
// or absolute one.
bool components(const std::string &rel, std::vector<std::string> *out) {
    if (rel.empty() || rel[0] == '/') return false;
    size_t at = 0;
    // The "<=" gives a trailing slash one more turn: "a/" yields "a", then an empty component, and
    // is refused.
    while (at <= rel.size()) {
        size_t slash = rel.find('/', at);
        if (slash == std::string::npos) slash = rel.size();
        const std::string c = rel.substr(at, slash - at);
        if (c.empty() || c == "." || c == "..") return false;
        out->push_back(c);
        at = slash + 1;
    }
    return true;
}

// The names of a directory's entries ("." and ".." left out).
tbs_status_t names_of(int fd, std::vector<std::string> *names) {
    // closedir also closes the descriptor its stream was made from, so the stream gets a duplicate
    // and fd stays the caller's.
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return host_status(errno);
    DIR *d = fdopendir(copy);
    if (!d) {
        const int e = errno;
        close(copy);
        return host_status(e);
    }
    // readdir returns null both at the end and on an error; only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    while (const dirent *de = readdir(d)) {
        if (std::strcmp(de->d_name, ".") && std::strcmp(de->d_name, "..")) names->push_back(de->d_name);
        errno = 0;
    }
    const int e = errno;
    closedir(d);
    return e ? host_status(e) : 0;
}

tbs_status_t walk_dir(int fd, const std::string &path, dev_t dev, int depth, const sidtrek_visit_fn &visit) {
    if (depth > kMaxDepth) return host_status(ENAMETOOLONG);
    // The names are collected before the first visit, so changes made by the visitor do not
    // disturb a listing in progress.
    std::vector<std::string> names;
    if (tbs_status_t st = names_of(fd, &names)) return st;
    for (const std::string &name : names) {
        sidtrek_fs_entry_t e;
        if (fstatat(fd, name.c_str(), &e.st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;  // gone meanwhile
            return host_status(errno);
        }
        e.path = path + "/" + name;
        e.leaf = name;
        if (S_ISREG(e.st.st_mode)) {
            e.call = proc_path(fd, name);
            if (tbs_status_t st = visit(e)) return st;
            continue;
        }
        if (!S_ISDIR(e.st.st_mode) || e.st.st_dev != dev) continue;  // links, devices, other file systems
        sidtrek_fd child(open_dir_at(fd, name.c_str()));
        if (child.fd < 0) {
            if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) continue;  // replaced meanwhile
            return host_status(errno);
        }
        struct stat now;
        if (fstat(child.fd, &now) != 0) return host_status(errno);
        // The name may have passed to another directory between fstatat and the open; device and
        // inode must agree before the visitor sees it.
        if (now.st_dev != e.st.st_dev || now.st_ino != e.st.st_ino) continue;
        e.is_dir = true;
        e.call = proc_path(child.fd, "");
        if (tbs_status_t st = visit(e)) return st;
        if (tbs_status_t st = walk_dir(child.fd, e.path, dev, depth + 1, visit)) return st;
    }
    return 0;
}

// The leaf as a pattern matching itself (every character ordinary), with
// "*" after it when asked.
std::string literal_pattern(const std::string &leaf, bool star) {
    // With star set, "a*b" becomes "^a^*^b*": only the last "*" is a wildcard.
    std::string p;
    for (char c : leaf) {
        p += '^';
        p += c;
    }
    if (star) p += '*';
    return p;
}

}  // namespace

sidtrek_fd::~sidtrek_fd() {
    if (fd >= 0) close(fd);
}

tbs_status_t sidtrek_open_below(int root, const std::string &rel, int *fd) {
    *fd = -1;
    std::vector<std::string> parts;
    // An empty path yields a duplicate of root, so the caller owns and closes *fd in every
    // successful case.
    if (rel.empty()) {
        *fd = fcntl(root, F_DUPFD_CLOEXEC, 0);
        return *fd < 0 ? host_status(errno) : 0;
    }
    if (!components(rel, &parts)) return 1072;
    int cur = root;
    for (const std::string &p : parts) {
        const int next = open_dir_at(cur, p.c_str());
        // errno is saved first because close may overwrite it. Intermediate descriptors are closed
        // on the way down, but root is left open.
        const int e = errno;
        if (cur != root) close(cur);
        if (next < 0) return host_status(e);
        cur = next;
    }
    *fd = cur;
    return 0;
}

tbs_status_t sidtrek_open_root(int stg_fd, const std::string &stg, const std::string &path, int *fd) {
    if (fileutl_pname_equal_or_parent(stg.c_str(), path.c_str())) {
        // With stg "/v/stg", the path "/v/stg/s/c" leaves "s/c", and stg itself leaves "", which
        // opens the storage directory.
        std::string rel = path.substr(stg.size());
        while (!rel.empty() && rel[0] == '/') rel.erase(0, 1);
        return sidtrek_open_below(stg_fd, rel, fd);
    }
    *fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    return *fd < 0 ? host_status(errno) : 0;
}

tbs_status_t sidtrek_walk_tree(int root_fd, const std::string &root_path, const sidtrek_visit_fn &visit) {
    sidtrek_fs_entry_t root;
    if (fstat(root_fd, &root.st) != 0) return host_status(errno);
    root.path = root_path;
    root.call = proc_path(root_fd, "");
    root.is_dir = true;
    if (tbs_status_t st = visit(root)) return st;
    return walk_dir(root_fd, root_path, root.st.st_dev, 0, visit);
}

tbs_status_t sidtrek_match_files(int stg_fd, const std::string &stg, const std::string &pattern,
                                 bool trailing_star, const sidtrek_visit_fn &visit) {
    std::string rel = pattern;
    if (!rel.empty() && rel[0] == '/') {
        if (!fileutl_pname_equal_or_parent(stg.c_str(), rel.c_str())) return 1072;
        rel = rel.substr(stg.size());
        while (!rel.empty() && rel[0] == '/') rel.erase(0, 1);
    }
    const size_t slash = rel.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : rel.substr(0, slash);
    const std::string leaf = slash == std::string::npos ? rel : rel.substr(slash + 1);
    // With the star, a leaf of "." is a usable prefix for names beginning with a dot; without it,
    // it would name the directory itself.
    if (leaf.empty() || (!trailing_star && (leaf == "." || leaf == ".."))) return 1072;
    sidtrek_fd d;
    if (tbs_status_t st = sidtrek_open_below(stg_fd, dir, &d.fd)) {
        return st == host_status(ENOENT) || st == host_status(ENOTDIR) ? TBS_ST_NOT_FOUND : st;
    }
    const std::string shown_dir = dir.empty() ? stg : stg + "/" + dir;
    std::vector<std::string> names;
    if (!trailing_star) {
        names.push_back(leaf);
    } else {
        std::vector<char> compiled(leaf.size() * 3 + 16);
        int wild = 0;
        if (wild_compile_pattern(literal_pattern(leaf, true).c_str(), compiled.size(), compiled.data(), &wild) < 0)
            return 1072;
        std::vector<std::string> all;
        if (tbs_status_t st = names_of(d.fd, &all)) return st;
        for (const std::string &n : all)
            if (wild_match(compiled.data(), n.c_str(), 0)) names.push_back(n);
    }
    bool matched = false;
    tbs_status_t first = 0;
    for (const std::string &name : names) {
        sidtrek_fs_entry_t e;
        if (fstatat(d.fd, name.c_str(), &e.st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // Set before the type test, so a pattern that meets only a directory or link returns 0
        // with no visit, not TBS_ST_NOT_FOUND.
        matched = true;
        if (!S_ISREG(e.st.st_mode)) continue;  // directories, links, devices
        e.path = shown_dir + "/" + name;
        e.leaf = name;
        e.call = proc_path(d.fd, name);
        // An overlong pathname is not visited, yet the loop goes on: results 0, 1062, 5 return
        // 1062.
        tbs_status_t st = e.path.size() > kPnameMax ? 1062 : visit(e);
        if (st && !first) first = st;
    }
    if (!matched) return TBS_ST_NOT_FOUND;
    return first;
}

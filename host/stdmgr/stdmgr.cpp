// The stand-in type managers "text_file_delta" and "directory": one
// program installed as <product home>/lib/mgrs/<name>/run for each, run as
// {run, operation, arguments...}; the answer is the exit status.  Every
// version of an element lives in one container (host/mgr_store.h).  Only
// the files named in the arguments are written, and only when they exist
// already (the library makes them); unknown operations, options or
// argument counts answer 1.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/mgr_store.h"

namespace {

constexpr int kFailed = 1, kNothing = 101, kNoNew = 102, kNew103 = 103, kNew104 = 104,
              kIdentical = 0x80;

int fail(const char *what, const std::string &arg = "") {
    std::fprintf(stderr, "stdmgr: %s%s%s\n", what, arg.empty() ? "" : ": ", arg.c_str());
    return kFailed;
}

bool read_file(const std::string &path, std::string *out) {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    out->clear();
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close(fd);
            return false;
        }
        if (n == 0) break;
        out->append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

// Only into a file that exists; never through a link.
bool write_file(const std::string &path, const std::string &bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    size_t at = 0;
    while (at < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            close(fd);
            return false;
        }
        at += static_cast<size_t>(n);
    }
    return fsync(fd) == 0 && close(fd) == 0;
}

bool load(const std::string &path, mgr_store_t *store) {
    std::string bytes;
    return read_file(path, &bytes) && mgr_store_decode(bytes, store);
}

int create_element(const std::vector<std::string> &a) {
    // size, element, A, B (the first version), data file
    if (a.size() != 5 || !mgr_store_key_ok(a[3])) return fail("create_element: bad arguments");
    mgr_store_t s;
    s.versions.emplace_back(a[3], "");
    return write_file(a[4], mgr_store_encode(s)) ? kNew103 : fail("cannot write", a[4]);
}

int create_branch(const std::vector<std::string> &a) {
    // size, A, B, new container, C, D, number, source: a branch's versions
    // go into the element's one container, so nothing is to be done.
    if (a.size() != 8) return fail("create_branch: bad arguments");
    mgr_store_t s;
    return load(a[7], &s) ? kNoNew : fail("unreadable container", a[7]);
}

int create_version(const std::vector<std::string> &a) {
    // size, A, B (the new version), N, new container, C, D (the
    // predecessor), M, predecessor container, new data
    if (a.size() != 10 || !mgr_store_key_ok(a[2])) return fail("create_version: bad arguments");
    mgr_store_t s;
    std::string data;
    if (!load(a[8], &s)) return fail("unreadable container", a[8]);
    if (!read_file(a[9], &data)) return fail("unreadable data", a[9]);
    const std::string *pred = s.find(a[6]);
    int identical = pred && *pred == data ? kIdentical : 0;
    bool replaced = false;
    for (auto &v : s.versions)
        if (v.first == a[2]) v.second = data, replaced = true;
    if (!replaced) s.versions.emplace_back(a[2], data);
    return write_file(a[4], mgr_store_encode(s)) ? (kNew104 | identical) : fail("cannot write", a[4]);
}

int construct_version(const std::vector<std::string> &a) {
    // source container, cleartext, version
    if (a.size() != 3) return fail("construct_version: bad arguments");
    mgr_store_t s;
    if (!load(a[0], &s)) return fail("unreadable container", a[0]);
    const std::string *v = s.find(a[2]);
    if (!v) return fail("no such version", a[2]);
    return write_file(a[1], *v) ? kNoNew : fail("cannot write", a[1]);
}

int delete_branches_versions(const std::vector<std::string> &a) {
    // source, new container, "-branches" oids..., "-versions" oids...
    if (a.size() < 4 || a[2] != "-branches") return fail("delete_branches_versions: bad arguments");
    size_t at = 3;
    while (at < a.size() && a[at] != "-versions") ++at;
    if (at == a.size()) return fail("delete_branches_versions: no -versions");
    mgr_store_t s, kept;
    if (!load(a[0], &s)) return fail("unreadable container", a[0]);
    for (const auto &v : s.versions) {
        bool gone = false;
        for (size_t i = at + 1; i < a.size(); ++i) gone = gone || v.first == a[i];
        if (!gone) kept.versions.push_back(v);
    }
    if (kept.versions.size() == s.versions.size()) return kNothing;
    return write_file(a[1], mgr_store_encode(kept)) ? kNew103 : fail("cannot write", a[1]);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) return fail("no operation");
    std::string op = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);
    if (op == "create_element") return create_element(args);
    if (op == "create_branch") return create_branch(args);
    if (op == "create_version") return create_version(args);
    if (op == "construct_version") return construct_version(args);
    if (op == "delete_branches_versions") return delete_branches_versions(args);
    return fail("unknown operation", op);
}

// The stand-in type managers "text_file_delta" and "directory": one
// program installed as <product home>/lib/mgrs/<name>/run for each, run as
// {run, operation, arguments...}; the answer is the exit status.  Every
// version of an element lives in one container (platform/mgr_store.h).  Only
// the files named in the arguments (and the annotation file that the
// environment names) are written, and only when they exist already (the
// library makes them), but for a merge's new output; unknown
// operations, options or argument counts answer 1.  Compare answers 0 for
// the same bytes, else 1.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/mgr_store.h"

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

// A count as the library writes it ("%lu"), within 32 bits.
bool count_ok(const std::string &text, uint32_t *n) {
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    unsigned long long v = std::stoull(text);
    if (v > 0xffffffffull) return false;
    *n = static_cast<uint32_t>(v);
    return true;
}

int create_element(const std::vector<std::string> &a) {
    // size, element, A, B (the first version), data file
    if (a.size() != 5 || !mgr_store_key_ok(a[1]) || !mgr_store_key_ok(a[3]))
        return fail("create_element: bad arguments");
    mgr_store_t s;
    s.element = a[1];
    s.versions.emplace_back(a[3], "");
    return write_file(a[4], mgr_store_encode(s)) ? kNew103 : fail("cannot write", a[4]);
}

int create_branch(const std::vector<std::string> &a) {
    // size, A, B (the branch), new container, C, D, number, source: the
    // element's one container gains the branch's record.
    uint32_t number = 0;
    if (a.size() != 8 || !mgr_store_key_ok(a[2]) || !count_ok(a[6], &number))
        return fail("create_branch: bad arguments");
    mgr_store_t s;
    if (!load(a[7], &s)) return fail("unreadable container", a[7]);
    if (s.has_branch(a[2])) return fail("branch exists", a[2]);
    s.branches.emplace_back(a[2], number);
    return write_file(a[3], mgr_store_encode(s)) ? kNew103 : fail("cannot write", a[3]);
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
    mgr_store_t s;
    if (!load(a[0], &s)) return fail("unreadable container", a[0]);
    auto named = [&](const std::string &key, size_t from, size_t to) {
        for (size_t i = from; i < to; ++i)
            if (a[i] == key) return true;
        return false;
    };
    mgr_store_t kept;
    kept.element = s.element;
    for (const auto &b : s.branches)
        if (!named(b.first, 3, at)) kept.branches.push_back(b);
    for (const auto &v : s.versions)
        if (!named(v.first, at + 1, a.size())) kept.versions.push_back(v);
    if (kept.versions.size() == s.versions.size() && kept.branches.size() == s.branches.size())
        return kNothing;
    return write_file(a[1], mgr_store_encode(kept)) ? kNew103 : fail("cannot write", a[1]);
}

// The display options compare and merge accept (their values skipped).
bool skip_option(const std::vector<std::string> &a, size_t *at) {
    static const char *const kFlags[] = {"-window", "-tiny", "-serial", "-diff", "-hstack",
                                         "-vstack", "-q", "-qall", "-abort", "-qntrivial",
                                         "-b", "-x", "-all"};
    for (const char *f : kFlags)
        if (a[*at] == f) return ++*at, true;
    if ((a[*at] == "-columns" || a[*at] == "-fname") && *at + 1 < a.size()) return *at += 2, true;
    return false;
}

int compare(const std::vector<std::string> &a) {
    // options..., files (two or more): 0 when all are the same bytes
    size_t at = 0;
    while (at < a.size() && skip_option(a, &at)) {}
    if (a.size() - at < 2) return fail("compare: bad arguments");
    std::string first, other;
    if (!read_file(a[at], &first)) return fail("unreadable", a[at]);
    for (size_t i = at + 1; i < a.size(); ++i) {
        if (!read_file(a[i], &other)) return fail("unreadable", a[i]);
        if (other != first) return 1;
    }
    return 0;
}

int merge(const std::vector<std::string> &a) {
    // [-base B] -out O options..., contributors: only when at most one
    // contributor differs from the base; the output must be new.
    std::string base, out;
    size_t at = 0;
    for (;;) {
        if (at + 1 < a.size() && a[at] == "-base") base = a[at + 1], at += 2;
        else if (at + 1 < a.size() && a[at] == "-out") out = a[at + 1], at += 2;
        else if (at < a.size() && skip_option(a, &at)) {}
        else break;
    }
    if (out.empty() || at >= a.size()) return fail("merge: bad arguments");
    std::string b, chosen, c;
    if (!base.empty() && !read_file(base, &b)) return fail("unreadable", base);
    int differ = 0;
    for (size_t i = at; i < a.size(); ++i) {
        if (!read_file(a[i], &c)) return fail("unreadable", a[i]);
        if (i == at) chosen = c;
        if (!base.empty() && c != b && differ++ == 0) chosen = c;
    }
    if (differ > 1) return fail("merge: conflicting contributors");
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return fail("cannot create", out);
    close(fd);
    return write_file(out, chosen) ? 0 : fail("cannot write", out);
}

int annotate(const std::vector<std::string> &a) {
    // [-all] container, annotation (decimal, opaque), version: the
    // version's lines numbered into the annotation file that the library
    // made in its private directory and names in ORVO_MGR_ANNOTATION;
    // nothing on standard output, no other file written.
    size_t at = !a.empty() && a[0] == "-all" ? 1 : 0;
    if (a.size() - at != 3 || a[at + 1].empty() ||
        a[at + 1].find_first_not_of("0123456789") != std::string::npos)
        return fail("annotate: bad arguments");
    const char *file = std::getenv("ORVO_MGR_ANNOTATION");
    if (!file || !*file) return fail("annotate: no annotation file");
    mgr_store_t s;
    if (!load(a[at], &s)) return fail("unreadable container", a[at]);
    const std::string *v = s.find(a[at + 2]);
    if (!v) return fail("no such version", a[at + 2]);
    std::string text;
    int n = 0;
    for (size_t i = 0; i < v->size();) {
        size_t e = v->find('\n', i);
        if (e == std::string::npos) e = v->size();
        text += a[at + 2] + " " + std::to_string(++n) + " | " + v->substr(i, e - i) + "\n";
        i = e + 1;
    }
    return write_file(file, text) ? 0 : fail("cannot write", file);
}

int get_cont_info(const std::vector<std::string> &a) {
    // container, output file: the element's E line, a B line per branch
    // (its number) and a V line per version (its size)
    if (a.size() != 2) return fail("get_cont_info: bad arguments");
    mgr_store_t s;
    if (!load(a[0], &s)) return fail("unreadable container", a[0]);
    std::string text;
    char line[160];
    if (!s.element.empty()) text += "E " + s.element + " NIL NIL\n";
    for (const auto &b : s.branches) {
        std::snprintf(line, sizeof line, "B %s NIL NIL %x NIL\n", b.first.c_str(), b.second);
        text += line;
    }
    for (const auto &v : s.versions) {
        std::snprintf(line, sizeof line, "V %s NIL NIL %zx\n", v.first.c_str(), v.second.size());
        text += line;
    }
    return write_file(a[1], text) ? 0 : fail("cannot write", a[1]);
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
    if (op == "compare") return compare(args);
    if (op == "merge") return merge(args);
    if (op == "annotate") return annotate(args);
    if (op == "get_cont_info") return get_cont_info(args);
    return fail("unknown operation", op);
}

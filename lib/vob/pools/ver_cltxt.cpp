/*
 * Runs the construct step of an element manager for a cleartext record and converts line ends
 * between the stored form and the text modes. Pathnames are joined from the arguments or the
 * record's fields, and for constructing and formatting they must pass allowed before the manager
 * runs or a file is opened. Both calls that take a record return through clearing, so a failure
 * leaves pname2 empty. The two copy loops share one shape: in_t supplies bytes, the mode decides
 * what is written, and out_t buffers it. A write error stays in ok until the last flush, when it
 * is turned into the status.
 */
#include "lib/vob/pools/ver_cltxt.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "lib/ks/fileutl.h"
#include "lib/ks/fileutl_name.h"
#include "lib/ks/stg.h"
#include "lib/ks/tmpfile.h"
#include "lib/vob/handle/ob_frame.h"
#include "lib/vob/pools/pool.h"
#include "lib/vob/pools/tsop.h"
#include "lib/vob/pools/ver_data.h"
#include "lib/vob/names/vob_hook.h"
#include "lib/vob/handle/map_hooks.h"

namespace {

constexpr const char *kMod = "vob/ver";
constexpr size_t kPath = 1024;
constexpr int kTbsBadArgs = 38;
constexpr tbs_status_t kIoError = 1055;

tbs_status_t bad_args(const char *fn) {
    tbs_log_int_error(kMod, _tbs_cmsg_tbs_msg_table_adr(), kTbsBadArgs, __FILE__, __LINE__, nullptr, fn);
    return TBS_ST_INVALID_ARGUMENT;
}

// dir "/" leaf (leaf empty: dir), at most 1023 bytes.
tbs_status_t join(const std::string &dir, const char *leaf, std::string *out) {
    *out = leaf && *leaf ? dir + "/" + leaf : dir;
    return out->size() < kPath ? 0 : pool__too_small(__FILE__, __LINE__);
}

// Whether path lies beneath root: plain components only, none of them an
// existing symbolic link.
bool beneath_root(const std::string &root, const std::string &path) {
    // The character after root must be a slash, so with root "/a" the path "/ab/c" is refused
    // although the prefix matches. An empty root matches nothing.
    if (root.empty() || path.size() <= root.size() + 1 || path.compare(0, root.size(), root) != 0 ||
        path[root.size()] != '/')
        return false;
    std::string at = root;
    size_t i = root.size() + 1;
    // After the last component i is one past the size and the loop ends. For "/a/b/" with b
    // present, i equals the size, the part is empty and the trailing slash is refused.
    while (i <= path.size()) {
        size_t e = path.find('/', i);
        if (e == std::string::npos) e = path.size();
        std::string part = path.substr(i, e - i);
        if (part.empty() || part == "." || part == "..") return false;
        at += "/" + part;
        struct stat st;
        // Only the last component may be absent, because an output file is created later. A
        // missing directory in the middle, or another lstat error, refuses the path.
        if (lstat(at.c_str(), &st) != 0) return errno == ENOENT && e == path.size();
        if (S_ISLNK(st.st_mode)) return false;
        i = e + 1;
    }
    return true;
}

bool allowed(const char *stg, const std::string &path) {
    std::string s = stg ? stg : "";
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    // When the private directory could not be made this is empty, which beneath_root refuses, so
    // the storage directory stays the one accepted root.
    std::string t = ver__tmpdir() ? ver__tmpdir() : "";
    while (t.size() > 1 && t.back() == '/') t.pop_back();
    return beneath_root(s, path) || beneath_root(t, path);
}

// Clears the record's cleartext leaf when the status is a failure.
tbs_status_t clearing(vob_cltxt_info_t *ctx, tbs_status_t st) {
    if (st && ctx) ctx->pname2[0] = '\0';
    return st;
}

tbs_status_t construct(const char *stg, const char *target, const char *source,
                       vob_cltxt_info_t *ctx) {
    const char *fn = "ver_construct_cltxt_invoke";
    ob__entry_trace(kMod, fn);
    std::string cl, src;
    const char *cl_leaf = nullptr, *src_leaf = nullptr;
    std::string stgdir = stg ? stg : "";
    if (target && *target) {
        cl = target;
    } else {
        // Directory and leaf stay apart because the manager call takes them as two arguments. A
        // target named by the caller goes as one pathname with a null leaf.
        if (tbs_status_t st = join(stgdir, ctx->pname1, &cl)) return st;
        cl_leaf = ctx->pname5;
    }
    if (source && *source) {
        src = source;
    } else {
        if (tbs_status_t st = join(stgdir, ctx->pname3, &src)) return st;
        src_leaf = ctx->pname4;
    }
    std::string cl_full, src_full;
    if (tbs_status_t st = join(cl, cl_leaf, &cl_full)) return st;
    if (tbs_status_t st = join(src, src_leaf, &src_full)) return st;
    // The check needs the full names, leaf included, and comes before the manager call so that a
    // refusal changes no file.
    if (!allowed(stg, cl_full) || !allowed(stg, src_full)) return bad_args(fn);
    int use_src = 0;
    char mgr[sizeof ctx->name];
    std::snprintf(mgr, sizeof mgr, "%s", ctx->name);
    if (tbs_status_t st = tsop_construct_ver_invoke(mgr, src.c_str(), src_leaf, cl.c_str(), cl_leaf,
                                                    ctx, &use_src))
        return st;
    // pname6 is written only when the source container serves as the cleartext. The later cleanup
    // tells the two cases apart by whether pname6 is empty.
    if (!use_src) return 0;
    std::string result;
    if (tbs_status_t st = join(ctx->flag ? std::string(ctx->pname3) : src, ctx->pname4, &result))
        return st;
    std::memcpy(ctx->pname6, result.c_str(), result.size() + 1);
    return 0;
}

// Writes all of buf: false on an error.
bool put(int fd, const char *buf, size_t n) {
    while (n) {
        ssize_t w = write(fd, buf, n);
        // An interrupted write is retried. A short one advances buf and goes round again: 4 of 10
        // bytes written leaves 6.
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        buf += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Buffered output to a descriptor (fd -1: counts only).
struct out_t {
    int fd;
    std::string buf;
    bool ok = true;
    void byte(char c) {
        if (fd < 0) return;
        buf += c;
        if (buf.size() >= 65536) flush();
    }
    void flush() {
        // Once a write fails, ok stays false and later buffers are dropped, so memory stays
        // bounded and the error lasts until the caller looks at it.
        if (fd >= 0 && ok && !buf.empty()) ok = put(fd, buf.data(), buf.size());
        buf.clear();
    }
};

// Reads fd byte by byte through a buffer: -1 at the end, -2 on an error.
struct in_t {
    int fd;
    char buf[65536];
    ssize_t n = 0, at = 0;
    int get() {
        if (at == n) {
            do n = read(fd, buf, sizeof buf);
            while (n < 0 && errno == EINTR);
            at = 0;
            // n returns to 0 to equal at, so another call would read again rather than index the
            // buffer with a negative count in force.
            if (n < 0) return n = 0, -2;
            if (n == 0) return -1;
        }
        return static_cast<unsigned char>(buf[at++]);
    }
    // Allowed once, directly after a get that returned a byte. That get left at at 1 or more, even
    // if it had just refilled the buffer.
    void unget() { --at; }
};

tbs_status_t format(const char *stg, const char *source, const char *output, tbs_text_mode_t mode,
                    vob_cltxt_info_t *ctx) {
    const char *fn = "ver_format_cltxt";
    ob__entry_trace(kMod, fn);
    std::string stgdir = stg ? stg : "", src, target;
    if (!source) return bad_args(fn);
    if (fileutl_is_abspn(source)) src = source;
    else if (tbs_status_t st = join(stgdir, source, &src)) return st;
    if (output && *output) {
        target = output;
    } else {
        std::string dir;
        if (tbs_status_t st = join(stgdir, ctx->pname1, &dir)) return st;
        if (tbs_status_t st = join(dir, ctx->pname5, &target)) return st;
    }
    // An output named by the caller has not passed through join, so the length limit is applied
    // here.
    if (target.size() >= kPath) return pool__too_small(__FILE__, __LINE__);
    if (!allowed(stg, src) || !allowed(stg, target)) return bad_args(fn);
    int in = open(src.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return TBS_ST_NOT_FOUND;
    int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        close(in);
        return TBS_ST_NOT_FOUND;
    }
    in_t r{in, {}};
    out_t w{fd, {}};
    bool read_error = false;
    for (int c; (c = r.get()) != -1;) {
        if (c == -2) {
            read_error = true;
            break;
        }
        if (mode == 1 && c == '\n') {
            w.byte('\r');
            w.byte('\n');
        } else if (mode == 2 && c == '\n') {
            w.byte('\r');
        } else if (mode == 3 && c == '\r') {
            // One byte of lookahead decides whether the CR starts a CR LF pair. For CR CR LF the
            // second CR is put back, the first is written alone, and the pair then becomes one LF.
            int next = r.get();
            if (next == -2) {
                read_error = true;
                break;
            }
            if (next != '\n') {
                if (next != -1) r.unget();
                w.byte('\r');
            } else {
                w.byte('\n');
            }
        } else {
            w.byte(static_cast<char>(c));
        }
    }
    w.flush();
    close(in);
    // close can report a write error that the system held back, so its result counts as well.
    bool closed = close(fd) == 0;
    return read_error || !w.ok || !closed ? kIoError : 0;
}

}  // namespace

tbs_status_t ver_construct_cltxt_invoke(const char *stg, const char *target, const char *source,
                                        vob_cltxt_info_t *ctx) {
    using sig = tbs_status_t(const char *, const char *, const char *, vob_cltxt_info_t *);
    return vob_call_double<sig>(
        "ver_construct_cltxt_invoke",
        [&] { return clearing(ctx, construct(stg, target, source, ctx)); }, stg, target, source,
        ctx);
}

tbs_status_t ver_format_cltxt(const char *stg, const char *source, const char *output,
                              tbs_text_mode_t mode, vob_cltxt_info_t *ctx) {
    using sig = tbs_status_t(const char *, const char *, const char *, tbs_text_mode_t,
                             vob_cltxt_info_t *);
    return vob_call_double<sig>(
        "ver_format_cltxt",
        [&] { return clearing(ctx, format(stg, source, output, mode, ctx)); }, stg, source, output,
        mode, ctx);
}

tbs_status_t ver_unformat_cltxt(const char *path, tbs_text_mode_t mode, uint64_t *count,
                                char **tmp) {
    ob__entry_trace(kMod, "ver_unformat_cltxt");
    *tmp = nullptr;
    *count = 0;
    int in = open(path, O_RDONLY | O_CLOEXEC);
    if (in < 0) return TBS_ST_NOT_FOUND;
    char *name = nullptr;
    int fd = -1;
    // Mode 0 makes no file: fd stays -1 and out_t ignores the bytes while the loop counts.
    if (mode != 0) {
        name = static_cast<char *>(stg_malloc(kPath));
        if (!name) {
            close(in);
            return TBS_ST_ERROR;
        }
        // Emptied first so that the failure branch can tell whether a file was made under this
        // name.
        name[0] = '\0';
        FILE *f = fileutl_tmpfile_ext_opt(ver__tmpdir(), "cltxt", nullptr, name, kPath, 1, 0600);
        // fclose closes the stream's own descriptor; the duplicate keeps the file open for out_t.
        if (f) fd = dup(fileno(f));
        if (f) std::fclose(f);
        if (fd < 0) {
            if (name[0]) fileutl_rm(name, 16);
            stg_free(name);
            close(in);
            return TBS_ST_NOT_FOUND;
        }
    }
    in_t r{in, {}};
    out_t w{fd, {}};
    uint64_t lines = 0;
    bool read_error = false;
    for (int c; (c = r.get()) != -1;) {
        if (c == -2) {
            read_error = true;
            break;
        }
        // A line counts at its terminator, LF in modes 0, 1 and 3 and CR in mode 2. Text after the
        // last terminator adds nothing, so "a", LF, "b" counts 1.
        if (c == '\n' && (mode == 0 || mode == 1 || mode == 3)) {
            ++lines;
            if (mode == 3) w.byte('\r');
            w.byte('\n');
        } else if (c == '\r' && mode == 1) {
        } else if (c == '\r' && mode == 2) {
            ++lines;
            w.byte('\n');
        } else {
            w.byte(static_cast<char>(c));
        }
    }
    w.flush();
    close(in);
    bool closed = fd < 0 || close(fd) == 0;
    // *count and *tmp still hold the 0 and null set on entry, so after a failure the caller has
    // nothing to free or remove.
    if (read_error || !w.ok || !closed) {
        if (name) {
            fileutl_rm(name, 16);
            stg_free(name);
        }
        return kIoError;
    }
    *count = lines;
    *tmp = name;
    return 0;
}

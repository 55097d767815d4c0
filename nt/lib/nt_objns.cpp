#include "nt/lib/nt_objns.h"

#include "include/ks_errno.h"
#include "lib/ks/strutl.h"
#include "nt/lib/ntutil.h"

#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr size_t kWideBytes = NT_WIDE_PATH_BYTES;  // 1024 wide characters

int fail(unsigned code) {
    nt_set_last_error(code);
    nt_set_doserrno(code);
    errno = nt_win32error2errno(code);
    return -1;
}

// Full path with links of the existing part resolved.  False with errno.
bool expand_native(const std::string &full, std::string &out) {
    std::string head = full, tail;
    for (;;) {
        char resolved[PATH_MAX];
        if (realpath(head.c_str(), resolved)) {
            out = resolved;
            if (!tail.empty()) {
                if (out.back() != '/') out += '/';
                out += tail;
            }
            return true;
        }
        if (errno == EACCES) {
            out = full;  // the path stays as it is
            return true;
        }
        if (errno != ENOENT && errno != ENOTDIR) return false;
        size_t s = head.rfind('/');
        if (s == std::string::npos || head == "/") return false;
        std::string leaf = head.substr(s + 1);
        tail = tail.empty() ? leaf : leaf + "/" + tail;
        head.resize(s == 0 ? 1 : s);
    }
}

bool to_utf8(const char16_t *w, size_t units, std::string &out) {
    std::string buf(units * 3 + 1, '\0');
    if (strutl_utf16to8(buf.data(), w, units, buf.size() - 1) != 0) return false;
    out = buf.c_str();
    return true;
}

// UTF-8 into a wide buffer of cap units (terminator included).
bool to_wide(const std::string &s, char16_t *buf, size_t cap, size_t *units) {
    if (cap == 0) return false;
    size_t used = 0;
    if (strutl_utf8to16(buf, s.c_str(), s.size(), cap - 1, &used) != 0 || used != s.size())
        return false;
    size_t n = 0;
    while (buf[n]) ++n;
    if (units) *units = n;
    return true;
}

}  // namespace

int ntx_expand_symlinks_in_ob_pname(nt_counted_wstr_t *path) {
    if (!path || !path->buffer) return fail(KS_ERROR_INVALID_PARAMETER);
    std::string in, out;
    if (!to_utf8(path->buffer, path->length / 2, in))
        return fail(KS_ERROR_NO_UNICODE_TRANSLATION);
    if (in.empty() || in[0] != '/') return 0;  // not a rooted name: nothing to follow
    if (!expand_native(in, out)) return fail(ks_win32_from_host(errno));
    std::u16string w(out.size() + 1, u'\0');
    size_t units = 0;
    if (!to_wide(out, w.data(), w.size(), &units)) return fail(KS_ERROR_NO_UNICODE_TRANSLATION);
    if ((units + 1) * 2 > path->maximum_length) return fail(KS_ERROR_BUFFER_OVERFLOW);
    memcpy(path->buffer, w.data(), (units + 1) * 2);
    path->length = static_cast<uint16_t>(units * 2);
    return 0;
}

int ntx_dos_path_to_nt_path(const char16_t *path, int expand, size_t size, char16_t *buf) {
    if (!path || !buf) return fail(KS_ERROR_INVALID_PARAMETER);
    size_t n = 0;
    while (path[n]) ++n;
    std::string in;
    if (!to_utf8(path, n, in)) return fail(KS_ERROR_NO_UNICODE_TRANSLATION);
    char16_t full[NT_WIDE_PATH_CHARS];
    if (nt_get_full_wide_path(in.c_str(), full, sizeof full) != 0) return -1;
    size_t len = 0;
    while (full[len]) ++len;
    nt_counted_wstr_t s{static_cast<uint16_t>(len * 2), static_cast<uint16_t>(kWideBytes - 2),
                        full};
    if (expand && ntx_expand_symlinks_in_ob_pname(&s) != 0) return -1;
    if (s.length + 2u > size) return fail(KS_ERROR_BUFFER_OVERFLOW);
    memcpy(buf, full, s.length);
    buf[s.length / 2] = 0;
    return 0;
}

int nt_expand_symlinks_in_pname(const char *path, int expand, size_t size, char *buf) {
    if (!path || !buf) return fail(KS_ERROR_INVALID_PARAMETER);
    char16_t wide[NT_WIDE_PATH_CHARS], nt[NT_WIDE_PATH_CHARS];
    if (nt_get_full_wide_path(path, wide, sizeof wide) != 0) {
        nt_trace(NTX_TRACE_FMT, "nt_get_wide_path", "nt/lib/ntunpub", __LINE__,
                 nt_get_last_error());
        return -1;
    }
    if (ntx_dos_path_to_nt_path(wide, expand, sizeof nt, nt) != 0) return -1;
    size_t n = 0;
    while (nt[n]) ++n;
    std::string out;
    if (!to_utf8(nt, n, out)) return fail(KS_ERROR_NO_UNICODE_TRANSLATION);
    if (out.size() + 1 > size) {
        nt_trace(NTX_TRACE_FMT, "nt_get_thin_path", "nt/lib/ntunpub", __LINE__, 111u);
        return fail(KS_ERROR_BUFFER_OVERFLOW);
    }
    memcpy(buf, out.c_str(), out.size() + 1);
    return 0;
}

pid_t nt_get_parent_pid(pid_t pid) {
    char name[64];
    snprintf(name, sizeof name, "/proc/%d/stat", static_cast<int>(pid));
    FILE *f = fopen(name, "r");
    if (!f) {
        nt_trace(NT_TRACE_FMT, "OpenProcess", "nt/lib/ntunpub", __LINE__,
                 ks_win32_from_host(errno));
        return 0;
    }
    char line[1024];
    size_t got = fread(line, 1, sizeof line - 1, f);
    fclose(f);
    line[got] = '\0';
    // pid (comm) state ppid ...: comm may hold blanks and parentheses.
    const char *close = strrchr(line, ')');
    int ppid = 0;
    char state = 0;
    if (!close || sscanf(close + 1, " %c %d", &state, &ppid) != 2) {
        nt_trace(NT_TRACE_FMT, "NtQueryInformationProcess", "nt/lib/ntunpub", __LINE__, 0u);
        return 0;
    }
    return ppid;
}

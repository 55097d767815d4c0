// Pathname algebra.  Scanning is byte-wise: in every multibyte encoding the
// host offers, '/' and '.' never occur as trail bytes, so a byte that equals
// one of them is that character.
#include "lib/ks/fileutl_name.h"

#include "nt/lib/nt_objns.h"
#include "nt/lib/ntutil.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

namespace {

int too_long() {
    errno = ENAMETOOLONG;
    return 1;
}

// Copies s into out (size bytes with the terminator); false when it does not fit.
bool put(std::string_view s, char *out, size_t size) {
    if (!out || s.size() >= size) return false;
    if (!s.empty()) memcpy(out, s.data(), s.size());
    out[s.size()] = '\0';
    return true;
}

size_t trailing_trim(std::string_view p) {
    size_t n = p.size();
    while (n > 0 && fileutl_is_sep(p[n - 1])) --n;
    return n;
}

// Length of the root of an absolute path: "/" or "//host/share/" (the
// trailing separator included when present); 0 for a relative path.
size_t root_len(std::string_view p) {
    if (p.empty() || !fileutl_is_sep(p[0])) return 0;
    if (p.size() >= 5 && fileutl_is_unc_pn(std::string(p).c_str())) {
        size_t i = 2;
        while (i < p.size() && !fileutl_is_sep(p[i])) ++i;  // host
        ++i;
        while (i < p.size() && !fileutl_is_sep(p[i])) ++i;  // share
        if (i < p.size()) ++i;
        return i;
    }
    return 1;
}

bool is_dot_comp(std::string_view p, size_t at, size_t n) {
    for (size_t k = 0; k < n; ++k)
        if (at + k >= p.size() || p[at + k] != '.') return false;
    return at + n == p.size() || fileutl_is_sep(p[at + n]);
}

// Prefix test of make_rel_pn: on success *rest is the offset of the path's
// remainder after the base and the separators that follow it.
bool base_is_prefix(std::string_view path, std::string_view base, size_t *rest) {
    if (base.empty()) return false;
    size_t i = 0, j = 0;
    while (j < base.size()) {
        if (i >= path.size() || path[i] != base[j]) return false;
        bool sep = fileutl_is_sep(base[j]);
        ++i, ++j;
        if (sep) {
            while (i < path.size() && fileutl_is_sep(path[i])) ++i;
            while (j < base.size() && fileutl_is_sep(base[j])) ++j;
        }
    }
    if (i < path.size() && !fileutl_is_sep(path[i]) && !fileutl_is_sep(base.back())) return false;
    while (i < path.size() && fileutl_is_sep(path[i])) ++i;
    *rest = i;
    return true;
}

}  // namespace

const char *fileutl_find_pname_sep_left(const char *path) {
    return path ? strchr(path, '/') : nullptr;
}
char *fileutl_find_pname_sep_left(char *path) { return path ? strchr(path, '/') : nullptr; }

const char *fileutl_match_trailing_sep(const char *path) {
    if (!path || !*path) return nullptr;
    const char *last = path + strlen(path) - 1;
    return fileutl_is_sep(*last) ? last : nullptr;
}

int fileutl_ends_with_slash_dot(const char *path, int len) {
    if (!path) return 0;
    size_t n = len < 0 ? strlen(path) : static_cast<size_t>(len);
    return n > 2 && path[n - 1] == '.' && fileutl_is_sep(path[n - 2]);
}

void fileutl_strip_pname_sep(char *path) {
    if (!path) return;
    size_t n = strlen(path);
    while (n > 1 && fileutl_is_sep(path[n - 1])) path[--n] = '\0';
}

int fileutl_strip_leaf(const char *path, size_t dir_size, char *dir, size_t leaf_size,
                       char *leaf) {
    std::string_view p(path ? path : "");
    size_t end = trailing_trim(p);
    std::string_view d, l;
    if (end == 0) {
        // Empty, or only separators.
        d = p.substr(0, p.empty() ? 0 : 1);
    } else {
        size_t k = end;
        while (k > 0 && !fileutl_is_sep(p[k - 1])) --k;  // start of the leaf
        l = p.substr(k, end - k);
        if (k > 0) {
            size_t run = k;
            while (run > 0 && fileutl_is_sep(p[run - 1])) --run;
            d = run == 0 ? p.substr(0, 1) : p.substr(0, run);
        }
    }
    if (!put(d, dir, dir_size) || !put(l, leaf, leaf_size)) return too_long();
    return 0;
}

int fileutl_strip_suffix(const char *path, size_t stem_size, char *stem, size_t suffix_size,
                         char *suffix) {
    std::string_view p(path ? path : "");
    size_t end = trailing_trim(p);
    size_t k = end;
    while (k > 0 && !fileutl_is_sep(p[k - 1])) --k;
    size_t dot = p.substr(k, end - k).rfind('.');
    std::string_view st = p.substr(0, end), sx;
    if (dot != std::string_view::npos) {
        st = p.substr(0, k + dot);
        sx = p.substr(k + dot, end - k - dot);
    }
    if (!put(st, stem, stem_size) || !put(sx, suffix, suffix_size)) return too_long();
    return 0;
}

int fileutl_strip_hostname(const char *path, size_t host_size, char *host, size_t rest_size,
                           char *rest) {
    std::string_view p(path ? path : "");
    size_t colon = p.find(':');
    size_t sep = p.find('/');
    std::string_view h, r = p;
    if (colon != std::string_view::npos && colon > 0 && (sep == std::string_view::npos || sep > colon)) {
        h = p.substr(0, colon);
        r = p.substr(colon + 1);
    }
    if (!put(h, host, host_size) || !put(r, rest, rest_size)) return too_long();
    return 0;
}

char *fileutl_remove_embedded_dots(const char *in, char *out, size_t size) {
    std::string_view p(in ? in : "");
    std::string o;
    o.reserve(p.size());
    size_t i = 0;
    while (i < p.size()) {
        if (!fileutl_is_sep(p[i])) {
            o += p[i++];
            continue;
        }
        if (is_dot_comp(p, i + 1, 1)) {
            i += 2;
        } else if (is_dot_comp(p, i + 1, 2)) {
            size_t s = o.rfind('/');
            if (s != std::string::npos && std::string_view(o).substr(s + 1) != "..") {
                o.resize(s);
            } else {
                o += "/..";
            }
            i += 3;
        } else {
            o += p[i++];
        }
    }
    if (o.empty()) o = "/";
    if (!put(o, out, size)) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    return out;
}

char *fileutl_make_abs_pn(char *out, size_t size, const char *path, const char *base) {
    std::string_view p(path ? path : "");
    if (fileutl_is_abspn(path)) {
        if (!put(p, out, size)) {
            errno = ENAMETOOLONG;
            return nullptr;
        }
        return out;
    }
    std::string r(base ? base : "");
    size_t rl = root_len(r);
    size_t i = 0;
    while (i <= p.size()) {
        size_t j = i;
        while (j < p.size() && !fileutl_is_sep(p[j])) ++j;
        std::string_view c = p.substr(i, j - i);
        if (c.empty() || c == ".") {
            // skipped
        } else if (c == "..") {
            if (!(rl > 0 && r.size() <= rl)) {
                size_t s = r.rfind('/');
                if (s == std::string::npos || r.size() < rl) return nullptr;
                r.resize(s + 1 <= rl ? rl : s);
            }
        } else {
            if (!r.empty() && !fileutl_is_sep(r.back())) r += '/';
            r += c;
        }
        i = j + 1;
    }
    if (!put(r, out, size)) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    return out;
}

char *fileutl_make_rel_pn(char *out, size_t size, const char *path, const char *base,
                          int dot_flag, int slash_flag, int max_up) {
    (void)slash_flag;  // separators are '/' already
    std::string_view p0(path ? path : "");
    auto give = [&](std::string_view s) -> char * {
        if (!put(s, out, size)) {
            errno = ENAMETOOLONG;
            return nullptr;
        }
        return out;
    };
    std::string_view b0(base ? base : "");
    if (p0.size() >= FILEUTL_MAXPATHLEN || b0.size() >= FILEUTL_MAXPATHLEN) return give(p0);
    std::string pth(p0.substr(0, trailing_trim(p0)));
    std::string b(b0.substr(0, trailing_trim(b0)));
    char dots[FILEUTL_MAXPATHLEN];
    if (!b.empty() && fileutl_remove_embedded_dots(b.c_str(), dots, sizeof dots)) b = dots;
    b.resize(trailing_trim(b));
    if (fileutl_is_root_pn(base ? base : "") || fileutl_is_root_pn(b.c_str())) b.clear();

    size_t rest = 0;
    if (base_is_prefix(pth, b, &rest)) {
        std::string_view rem = std::string_view(pth).substr(rest);
        if (rem.empty()) return give(dot_flag ? std::string_view(".") : p0);
        return give(rem);
    }
    std::string up;
    for (int level = 0; level < max_up; ++level) {
        size_t s = b.rfind('/');
        if (s == std::string::npos) break;
        while (s > 0 && fileutl_is_sep(b[s - 1])) --s;
        b.resize(s);
        if (!up.empty()) up += '/';
        up += "..";
        if (base_is_prefix(pth, b, &rest)) {
            std::string_view rem = std::string_view(pth).substr(rest);
            if (!rem.empty()) (up += '/') += rem;
            return give(up);
        }
    }
    return give(p0);
}

int fileutl_abspn(const char *path, char *out, size_t size) {
    return nt_get_full_path(path, out, size) == 0 ? 0 : -1;
}

int fileutl_absobjpn(const char *path, char *out, size_t size) {
    if (size == 0) return -1;
    if (nt_expand_symlinks_in_pname(path, 1, size, out) != 0) {
        if (nt_get_last_error() == 111) errno = ENAMETOOLONG;
        return -1;
    }
    return 0;
}

int fileutl_getcwd(char *buf, size_t size) {
    if (!buf || size == 0 || !getcwd(buf, size)) return -1;
    return 0;
}
int fileutl_getcwd_noauto(char *buf, size_t size) { return fileutl_getcwd(buf, size); }

int fileutl_root_split(const char *path, char *root, size_t root_size, char *rest,
                       size_t rest_size) {
    std::string_view p(path ? path : "");
    size_t rl = root_len(p);
    if (!put(p.substr(0, rl), root, root_size) || !put(p.substr(rl), rest, rest_size)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return 0;
}

int fileutl_mount_pname(const char *path, char *out, size_t size) {
    char full[FILEUTL_MAXPATHLEN], rest[FILEUTL_MAXPATHLEN];
    if (fileutl_abspn(path, full, sizeof full) != 0) return -1;
    return fileutl_root_split(full, out, size, rest, sizeof rest);
}

int fileutl_pname_equal(const char *a, const char *b) {
    if (!a || !b) return a == b;
    return strcmp(a, b) == 0;
}

int fileutl_pname_equal_or_parent(const char *parent, const char *path) {
    if (!parent || !path) return 0;
    size_t n = strlen(parent);
    if (strncmp(parent, path, n) != 0) return 0;
    if (path[n] == '\0') return 1;
    if (n > 0 && fileutl_is_sep(parent[n - 1])) return 0;
    return fileutl_is_sep(path[n]);
}

int fileutl_pname_scoped_by_list(const char *const *list, int count, const char *path) {
    for (int i = 0; list && i < count; ++i)
        if (fileutl_pname_equal_or_parent(list[i], path)) return i;
    return -1;
}

int fileutl_has_drive(const char *) { return 0; }
int fileutl_is_drive_style(const char *) { return 0; }
const char *fileutl_get_drive(const char *) { return ""; }
int fileutl_is_drive_equal(const char *, const char *) { return 0; }

int fileutl_is_unc_pn(const char *path) {
    if (!path || strlen(path) < 5) return 0;
    if (!fileutl_is_sep(path[0]) || !fileutl_is_sep(path[1])) return 0;
    size_t i = 2;
    while (path[i] && !fileutl_is_sep(path[i])) ++i;
    if (i == 2 || !path[i]) return 0;
    return path[i + 1] && !fileutl_is_sep(path[i + 1]);
}

int fileutl_is_root_pn(const char *path) {
    if (!path || !*path) return 0;
    if (strcmp(path, "/") == 0) return 1;
    if (!fileutl_is_sep(path[0]) || !fileutl_is_sep(path[1])) return 0;
    size_t i = 2;
    while (path[i] && !fileutl_is_sep(path[i])) ++i;  // host
    if (i == 2) return 0;
    if (!path[i]) return 1;
    size_t j = i + 1;
    while (path[j] && !fileutl_is_sep(path[j])) ++j;  // share
    if (!path[j]) return 1;                           // //host/ or //host/share
    return j > i + 1 && path[j + 1] == '\0';          // //host/share/
}

int fileutl_is_abspn(const char *path) { return path && fileutl_is_sep(path[0]); }

int fileutl_cmd_text_append(char *buf, size_t size, const char *name) {
    std::string t(buf ? buf : "");
    if (!t.empty()) t += ' ';
    std::string_view n(name ? name : "");
    bool ws = false;
    for (char c : n) ws = ws || isspace(static_cast<unsigned char>(c));
    if (ws) {
        t += '"';
        for (char c : n) {
            if (c == '"') t += '\\';
            t += c;
        }
        t += '"';
    } else {
        t += n;
    }
    if (!put(t, buf, size)) return too_long();
    return 0;
}

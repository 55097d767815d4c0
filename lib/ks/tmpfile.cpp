// Temporary files and directories, unique names and name resolution.
#include "lib/ks/tmpfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "lib/ks/date.h"
#include "lib/ks/fileutl.h"
#include "lib/ks/stg.h"
#include "lib/ks/wildcard.h"
#include "lib/ks/imsg.h"
#include "lib/ks/ks_env.h"
#include "lib/ks/strutl.h"

namespace {

std::recursive_mutex g_mutex;  // the file-name mutex
std::string g_default;
bool g_default_set = false;
int g_file_counter = -1, g_dir_counter = -1;
constexpr int kCounterSpan = 100000;

bool is_sep(char c) { return c == '/'; }

std::string strip_seps(std::string s) {
    while (s.size() > 1 && is_sep(s.back())) s.pop_back();
    return s;
}

bool writable(const std::string &d) { return !d.empty() && access(d.c_str(), W_OK) == 0; }

const std::string &default_tmpdir() {
    std::lock_guard<std::recursive_mutex> g(g_mutex);
    if (!g_default_set) {
        g_default = ".";
        for (const char *var : {"TMP", "TMPDIR"}) {
            char buf[1024];
            const char *v = ks_getenv(var, buf, sizeof buf, nullptr);
            if (v && strlen(v) + 15 <= 1022 && writable(v)) {
                g_default = strip_seps(v);
                break;
            }
        }
        if (g_default == "." && writable("/tmp")) g_default = "/tmp";
        g_default_set = true;
    }
    return g_default;
}

// The first use seeds the counter from the process id.
int start_counter(int *c) {
    if (*c < 0) {
        srand(static_cast<unsigned>(getpid()));
        *c = rand() % kCounterSpan;
    }
    return *c;
}

int next_counter(int *c) {
    *c = (*c + 1) % kCounterSpan;
    return *c;
}

// Shortens the prefix (whole characters) so that the name fits `room`.
bool fit_prefix(std::string *prefix, size_t fixed, size_t room) {
    while (fixed + prefix->size() + 1 > room) {
        if (prefix->empty()) return false;
        size_t cut = 0;
        for (size_t i = 0; i < prefix->size();) {
            int n = strutl_mblen(prefix->c_str() + i, MB_CUR_MAX);
            if (n < 1) n = 1;
            cut = i;
            i += n;
        }
        prefix->resize(cut);
    }
    return true;
}

std::string dir_with_sep(const std::string &d) { return !d.empty() && is_sep(d.back()) ? d : d + "/"; }

bool copy_out(const std::string &s, char *out, size_t size) {
    if (s.size() + 1 > size) {
        errno = ENAMETOOLONG;
        return false;
    }
    memcpy(out, s.c_str(), s.size() + 1);
    return true;
}

bool accessible(const std::string &p, int amode) { return access(p.c_str(), amode) == 0; }

// The entries of a ";"-separated list.
std::vector<std::string> split_list(const char *list) {
    std::vector<std::string> out;
    std::string l = list;
    for (size_t pos = 0; pos <= l.size();) {
        size_t e = l.find(';', pos);
        out.push_back(l.substr(pos, e == std::string::npos ? std::string::npos : e - pos));
        pos = e == std::string::npos ? l.size() + 1 : e + 1;
    }
    return out;
}

bool passes(const std::string &p, int amode) {
    return amode == FILEUTL_NO_ACCESS_TEST || accessible(p, amode);
}

// The names of one entry that match: the entry itself when it is a regular
// file whose leaf matches, else the matching names of the directory.
void match_entry(const std::string &entry, const char *compiled, int amode,
                 std::vector<std::string> *found) {
    fileutl_stat_t st;
    if (fileutl_stat(entry.c_str(), 1, &st) == 0 && S_ISREG(st.st_mode)) {
        size_t s = entry.find_last_of('/');
        std::string leaf = s == std::string::npos ? entry : entry.substr(s + 1);
        if (wild_match(compiled, leaf.c_str(), 0) && passes(entry, amode)) found->push_back(entry);
        return;
    }
    fileutl_dir_t *d = fileutl_opendir(entry.c_str());
    if (!d) return;
    std::string base = dir_with_sep(entry);
    for (;;) {
        fileutl_dirent_t e, *got = nullptr;
        int rc = fileutl_readdir_r(d, 1, &e, &got);
        if (rc == FILEUTL_WALK_NEGATIVE) continue;  // a name too long for an entry
        if (rc != 0 || !got) break;
        if (!wild_match(compiled, got->d_name, 0)) continue;
        std::string path = base + got->d_name;
        if (passes(path, amode)) found->push_back(std::move(path));
    }
    fileutl_closedir(d);
}

// Copies the pathnames into a null-terminated array of the area.
char **to_area(const std::vector<std::string> &found, stg_area_t *area) {
    auto **vec = static_cast<char **>(stg_alloc(area, (found.size() + 1) * sizeof(char *)));
    if (!vec) return nullptr;
    size_t n = 0;
    for (; n < found.size(); ++n) {
        vec[n] = stg_area_strdup(area, found[n].c_str());
        if (!vec[n]) break;
    }
    vec[n] = nullptr;
    if (n < found.size()) {
        if (area == STG_AREA_HEAP) fileutl_resolve_pattern_free(vec);
        errno = ENOMEM;
        return nullptr;
    }
    return vec;
}

}  // namespace

void fileutl_tmp_set_counters(int f, int d) {
    std::lock_guard<std::recursive_mutex> g(g_mutex);
    g_file_counter = f;
    g_dir_counter = d;
}

int fileutl_get_tmpdir(const char *preferred, char *out, size_t size, size_t *len) {
    std::string d;
    if (preferred && *preferred && strlen(preferred) + 15 < size && writable(preferred)) {
        d = strip_seps(preferred);
    } else {
        d = default_tmpdir();
        if (d.size() + 15 >= size) {
            errno = ENAMETOOLONG;
            return 2;
        }
    }
    memcpy(out, d.c_str(), d.size() + 1);
    if (len) *len = d.size();
    return 0;
}

FILE *fileutl_tmpfile_ext_opt(const char *dir, const char *prefix, const char *ext, char *name,
                              size_t name_size, int untranslated, int mode) {
    (void)untranslated;  // no newline translation on this platform
    char dbuf[1023];
    if (fileutl_get_tmpdir(dir && *dir ? dir : nullptr, dbuf, sizeof dbuf, nullptr) != 0) return nullptr;
    std::string d = dir_with_sep(dbuf);
    std::string pre = prefix ? prefix : "tmp";
    std::string ex = ext && *ext ? std::string(".") + ext : "";
    size_t room = name && name_size <= 1024 ? name_size : 1024;
    if (!fit_prefix(&pre, d.size() + 5 + ex.size(), room)) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    // Owner-only, created exclusively, never through a link.
    mode_t m = mode == -1 ? 0600 : static_cast<mode_t>(mode) & 0600;
    std::lock_guard<std::recursive_mutex> g(g_mutex);
    int start = start_counter(&g_file_counter);
    std::string path;
    int fd = -1;
    for (;;) {
        int c = next_counter(&g_file_counter);
        char num[8];
        snprintf(num, sizeof num, "%5.5d", c);
        path = d + pre + num + ex;
        do {
            fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, m);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0) break;
        if (errno == EACCES) {
            // Denied for a name that exists: the next number; denied for a
            // new name: the directory refuses every name.
            struct stat sb;
            if (lstat(path.c_str(), &sb) != 0) {
                errno = EACCES;
                return nullptr;
            }
        } else if (errno != EEXIST) {
            return nullptr;
        }
        if (c == start) {
            errno = EEXIST;
            return nullptr;
        }
    }
    if (!name) unlink(path.c_str());  // delete on close
    FILE *f = fdopen(fd, "w+");
    if (!f) {
        close(fd);
        unlink(path.c_str());
        return nullptr;
    }
    if (name) copy_out(path, name, name_size);
    return f;
}

FILE *fileutl_tmpfile_ext(const char *dir, const char *prefix, const char *ext, char *name, size_t name_size) {
    return fileutl_tmpfile_ext_opt(dir, prefix, ext, name, name_size, 0, -1);
}

FILE *fileutl_tmpfile_ext_binary(const char *dir, const char *prefix, const char *ext, char *name,
                                 size_t name_size) {
    return fileutl_tmpfile_ext_opt(dir, prefix, ext, name, name_size, 1, -1);
}

int fileutl_tmpdir(const char *dir, const char *prefix, char *out, size_t size, int mode) {
    char dbuf[1023];
    if (fileutl_get_tmpdir(dir && *dir ? dir : nullptr, dbuf, sizeof dbuf, nullptr) != 0) return 1;
    std::string d = dir_with_sep(dbuf);
    std::string pre = prefix ? prefix : "tmp";
    if (!fit_prefix(&pre, 0, 4)) return 1;  // at most 3 bytes
    size_t room = size <= 1024 ? size : 1024;
    if (!fit_prefix(&pre, d.size() + 5, room)) {
        errno = ENAMETOOLONG;
        return 1;
    }
    mode_t m = mode == -1 ? 0700 : static_cast<mode_t>(mode) & 0700;
    std::lock_guard<std::recursive_mutex> g(g_mutex);
    int start = start_counter(&g_dir_counter);
    for (;;) {
        int c = next_counter(&g_dir_counter);
        char num[8];
        snprintf(num, sizeof num, "%5.5d", c);
        std::string path = d + pre + num;
        if (mkdir(path.c_str(), m) == 0) return copy_out(path, out, size) ? 0 : 1;
        if (errno != EEXIST || c == start) return 1;
    }
}

int fileutl_make_unique_pn(const char *base, const char *suffix, int control, size_t size, char *out) {
    std::string cand = std::string(base ? base : "") + (suffix ? suffix : "");
    if (control == 1) {
        std::string plain = cand;
        struct stat sb;
        int n = 0;
        while (lstat(cand.c_str(), &sb) == 0) {
            if (++n > 998) return 1;
            cand = plain + "." + std::to_string(n);
        }
    } else if (control == 0) {
        cand += std::string(".") + date_fmt_token_date_time_pname(time(nullptr));
    } else {
        imsg_print(IMSG_TYPE_ERROR, _ks_ks_msg_table_adr(), 26, control);
        return 1;
    }
    if (cand.size() >= 1024) return 1;
    return copy_out(cand, out, size) ? 0 : 1;
}

int fileutl_resolve_pathname_by_ext(const char *path, int amode, const char *exts, size_t size, char *out) {
    std::string p = path;
    if (p.size() + 1 > size || p.size() >= 1024) {
        errno = ENAMETOOLONG;
        return 1;
    }
    if (accessible(p, amode)) return copy_out(p, out, size) ? 0 : 1;
    std::string list = exts ? exts : "";
    for (size_t pos = 0; pos < list.size();) {
        size_t e = list.find(';', pos);
        std::string ext = list.substr(pos, e == std::string::npos ? std::string::npos : e - pos);
        pos = e == std::string::npos ? list.size() : e + 1;
        if (ext.empty()) continue;
        if (accessible(p + ext, amode)) {
            if (!copy_out(p + ext, out, size)) return 1;
            return 0;
        }
    }
    return 2;
}

int fileutl_resolve_pathname_index_with_ext(const char *list, const char *name, int skip, int amode,
                                            const char *exts, size_t size, char *out, int *index) {
    if (!list || !name) return 2;
    std::vector<std::string> entries = split_list(list);
    for (int i = skip < 0 ? 0 : skip; i < static_cast<int>(entries.size()); ++i) {
        std::string cand = dir_with_sep(entries[i]) + name;
        if (fileutl_resolve_pathname_by_ext(cand.c_str(), amode, exts, size, out) == 0) {
            if (index) *index = i;
            return 0;
        }
    }
    return 2;
}

int fileutl_resolve_pathname(const char *list, const char *name, int amode, size_t size, char *out) {
    return fileutl_resolve_pathname_index_with_ext(list, name, 0, amode, nullptr, size, out, nullptr);
}

int fileutl_resolve_pathname_index(const char *list, const char *name, int skip, int amode, size_t size,
                                   char *out, int *index) {
    return fileutl_resolve_pathname_index_with_ext(list, name, skip, amode, nullptr, size, out, index);
}

// Programs are searched on PATH only, never in the current directory.
int fileutl_expand_prog_pn(const char *prog, int *not_found, char *out, size_t size) {
    *not_found = 1;
    std::string p = prog ? prog : "";
    auto unchanged = [&] {
        strutl_cpy_buf(out, p.c_str(), size);
        return 1;
    };
    if (p.empty()) return unchanged();
    if (p.find('/') != std::string::npos) {
        struct stat sb;
        if (stat(p.c_str(), &sb) == 0 && S_ISREG(sb.st_mode) && access(p.c_str(), X_OK) == 0) {
            *not_found = 0;
            return copy_out(p, out, size) ? 0 : unchanged();
        }
        return unchanged();
    }
    char buf[8192];
    const char *path = ks_getenv("PATH", buf, sizeof buf, nullptr);
    std::string l = path ? path : "";
    for (size_t pos = 0; pos <= l.size();) {
        size_t e = l.find(':', pos);
        std::string dir = l.substr(pos, e == std::string::npos ? std::string::npos : e - pos);
        pos = e == std::string::npos ? l.size() + 1 : e + 1;
        if (dir.empty() || dir[0] != '/') continue;  // relative entries would search the current directory
        std::string cand = dir_with_sep(dir) + p;
        struct stat sb;
        if (cand.size() <= 1024 && stat(cand.c_str(), &sb) == 0 && S_ISREG(sb.st_mode) &&
            access(cand.c_str(), X_OK) == 0) {
            *not_found = 0;
            return copy_out(cand, out, size) ? 0 : unchanged();
        }
    }
    return unchanged();
}

int fileutl_resolve_pattern_index(const char *list, const char *pattern, int skip, int amode,
                                  stg_area_t *area, int sort, char ***vec, int *index) {
    *vec = nullptr;
    char compiled[512];
    int has_wild = 0;
    if (!pattern || wild_compile_pattern(pattern, sizeof compiled, compiled, &has_wild) < 0) {
        errno = EINVAL;
        return 1;
    }
    if (!list) return 2;
    std::vector<std::string> entries = split_list(list);
    if (skip < 0) skip = 0;
    if (static_cast<size_t>(skip) >= entries.size()) return 2;
    for (size_t i = static_cast<size_t>(skip); i < entries.size(); ++i) {
        std::vector<std::string> found;
        match_entry(entries[i], compiled, amode, &found);
        if (found.empty()) continue;
        if (sort)
            std::sort(found.begin(), found.end(), [](const std::string &a, const std::string &b) {
                return strcoll(a.c_str(), b.c_str()) < 0;
            });
        *vec = to_area(found, area);
        if (!*vec) return 1;
        if (index) *index = static_cast<int>(i);
        return 0;
    }
    return 2;
}

void fileutl_resolve_pattern_free(char **vec) {
    if (!vec) return;
    for (char **p = vec; *p; ++p) stg_free(*p);
    stg_free(vec);
}

int fileutl_get_true_pname(const char *path, size_t size, char *out) {
    if (!path || !*path) {
        errno = ENOENT;
        return 1;
    }
    char root[FILEUTL_MAXPATHLEN], rest[FILEUTL_MAXPATHLEN];
    if (fileutl_root_split(path, root, sizeof root, rest, sizeof rest) != 0) return 1;
    // The root ("/" or //host/share/) stays as it is; then each component in
    // turn must exist below what precedes it.
    std::string done = root;
    for (const char *p = rest; *p;) {
        if (fileutl_is_sep(*p)) {
            done += *p++;
            continue;
        }
        const char *e = p;
        while (*e && !fileutl_is_sep(*e)) ++e;
        std::string comp(p, e);
        done += comp;
        p = e;
        if (comp == "." || comp == "..") continue;
        if (comp.size() > 255) {
            errno = ENAMETOOLONG;
            return 1;
        }
        fileutl_stat_t st;
        if (fileutl_stat(done.c_str(), 0, &st) != 0) return 1;
    }
    return copy_out(done, out, size) ? 0 : 1;
}

int fileutl_get_true_leaf(const char *path, size_t size, char *out) {
    if (!path || !*path) {
        errno = ENOENT;
        return 1;
    }
    fileutl_stat_t st;
    if (fileutl_stat(path, 0, &st) != 0) return 1;
    std::string p = path;
    while (p.size() > 1 && fileutl_is_sep(p.back())) p.pop_back();
    size_t s = p.find_last_of('/');
    std::string leaf = s == std::string::npos || p.size() == 1 ? p : p.substr(s + 1);
    return copy_out(leaf, out, size) ? 0 : 1;
}

int fileutl_get_true_pn(char *path) {
    char out[FILEUTL_MAXPATHLEN];
    if (fileutl_get_true_pname(path, sizeof out, out) != 0) return 1;
    memcpy(path, out, strlen(out) + 1);
    return 0;
}

// Wildcards: compile, match and glob.
#include "lib/ks/wildcard.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/ks/fileutl.h"
#include "lib/ks/strutl.h"
#include "lib/ks/sysutl.h"

namespace {

int mbl(const char *s) {
    int n = strutl_mblen(s, MB_CUR_MAX);
    return n < 1 ? 1 : n;
}

bool is_sep(char c) { return c == '/' || c == '\\'; }

// ---- matching ----

struct matcher {
    bool pathname;

    // Length of the token at p (0 at the end).
    static size_t tok_len(const char *p) {
        if (!*p) return 0;
        if (static_cast<unsigned char>(*p) != WILD_TOK) return 1;
        if (static_cast<unsigned char>(p[1]) != WILD_TOK_CLASS) return 2;
        const char *q = p + 2;
        while (*q) {
            if (static_cast<unsigned char>(*q) == WILD_TOK) {
                if (static_cast<unsigned char>(q[1]) == WILD_TOK_LITERAL) {
                    q += 2;
                    continue;
                }
                return static_cast<size_t>(q + 1 - p);
            }
            ++q;
        }
        return static_cast<size_t>(q - p);
    }

    static bool is_tok(const char *p, unsigned char t) {
        return static_cast<unsigned char>(p[0]) == WILD_TOK && static_cast<unsigned char>(p[1]) == t;
    }

    // The rest of the pattern against an exhausted name.
    bool end_ok(const char *p, bool after_sep) const {
        while (*p) {
            if (is_tok(p, WILD_TOK_STAR)) {
                if (pathname && after_sep) return false;
                p += 2;
            } else if (is_tok(p, WILD_TOK_ELLIPSIS)) {
                p += 2;
            } else if (pathname && is_sep(*p)) {
                after_sep = true;
                ++p;
            } else {
                return false;
            }
        }
        return true;
    }

    bool class_has(const char *cls, const char *end, const char *ch, int n) const {
        std::vector<std::string> members;
        for (const char *q = cls; q < end;) {
            if (static_cast<unsigned char>(*q) == WILD_TOK) {
                members.emplace_back(1, '\001');
                q += 2;
                continue;
            }
            int m = mbl(q);
            members.emplace_back(q, m);
            q += m;
        }
        std::string c(ch, n);
        for (size_t i = 0; i < members.size(); ++i) {
            if (i + 2 < members.size() && members[i + 1] == "-") {
                const std::string &lo = members[i], &hi = members[i + 2];
                bool in;
                if (MB_CUR_MAX == 1) {
                    auto b = [](const std::string &s) { return static_cast<unsigned char>(s[0]); };
                    in = b(c) >= b(lo) && b(c) <= b(hi);
                } else {
                    in = strcoll(c.c_str(), lo.c_str()) >= 0 && strcoll(c.c_str(), hi.c_str()) <= 0;
                }
                if (in || c == hi) return true;
                i += 2;
                continue;
            }
            if (c == members[i]) return true;
        }
        return false;
    }

    bool run(const char *p, const char *n, const char *start, bool after_sep) const {
        for (;;) {
            if (!*n) return end_ok(p, after_sep);
            if (!*p) return false;
            if (is_tok(p, WILD_TOK_STAR)) {
                const char *rest = p + 2;
                for (const char *q = n;;) {
                    if (run(rest, q, start, after_sep && q == n)) return true;
                    if (!*q || (pathname && is_sep(*q))) return false;
                    q += mbl(q);
                }
            }
            if (is_tok(p, WILD_TOK_ELLIPSIS)) {
                const char *rest = p + 2;
                while (is_sep(*rest)) ++rest;
                if (!*rest) return true;  // trailing "...": every level below
                if (run(rest, n, start, true)) return true;
                for (const char *q = n; *q; q += mbl(q))
                    if (is_sep(*q) && run(rest, q + 1, start, true)) return true;
                return false;
            }
            int cl = mbl(n);
            if (is_tok(p, WILD_TOK_QUESTION)) {
                p += 2;
                n += cl;
                after_sep = false;
                continue;
            }
            if (is_tok(p, WILD_TOK_CLASS)) {
                size_t tl = tok_len(p);
                const char *end = p + tl - 1;
                if (static_cast<unsigned char>(*end) != WILD_TOK) return false;
                if (!class_has(p + 2, end, n, cl)) return false;
                p += tl;
                n += cl;
                after_sep = false;
                continue;
            }
            if (is_tok(p, WILD_TOK_LITERAL)) {
                if (*n != '\001') return false;
                p += 2;
                ++n;
                after_sep = false;
                continue;
            }
            if (pathname && is_sep(*p) && is_sep(*n)) {
                bool at_start = n == start;
                ++p;
                ++n;
                if (!at_start) {
                    while (is_sep(*p)) ++p;
                    while (is_sep(*n)) ++n;
                }
                after_sep = true;
                continue;
            }
            if (*p != *n) return false;
            ++p;
            ++n;
            after_sep = false;
        }
    }
};

}  // namespace

int wild_compile_pattern(const char *pat, size_t size, char *out, int *has_wild) {
    if (has_wild) *has_wild = 0;
    if (!pat || !out || size < 4) return -3;
    size_t limit = size - 4, w = 0;
    bool wild = false, in_class = false;
    auto put = [&](const char *b, size_t n) {
        if (w + n > limit) return false;
        memcpy(out + w, b, n);
        w += n;
        return true;
    };
    const char tok_lit[2] = {'\001', '\001'};
    for (const char *p = pat; *p;) {
        bool comp_start = p == pat || is_sep(p[-1]);
        if (!in_class && comp_start && strncmp(p, "...", 3) == 0 && (p[3] == '\0' || is_sep(p[3]))) {
            const char t[2] = {'\001', static_cast<char>(WILD_TOK_ELLIPSIS)};
            if (!put(t, 2)) return -3;
            wild = true;
            p += 3;
            continue;
        }
        char c = *p;
        if (c == '^' && p[1]) {
            ++p;
            if (*p == '\001') {
                if (!put(tok_lit, 2)) return -3;
                ++p;
            } else {
                int n = mbl(p);
                if (!put(p, n)) return -3;
                p += n;
            }
            continue;
        }
        if (in_class) {
            if (c == '[') return -1;
            if (c == ']') {
                const char t[1] = {'\001'};
                if (!put(t, 1)) return -3;
                in_class = false;
                ++p;
                continue;
            }
        } else if (c == '*' || c == '?' || c == '[') {
            const char t[2] = {'\001', static_cast<char>(c == '*'   ? WILD_TOK_STAR
                                                         : c == '?' ? WILD_TOK_QUESTION
                                                                    : WILD_TOK_CLASS)};
            if (!put(t, 2)) return -3;
            wild = true;
            in_class = c == '[';
            ++p;
            continue;
        } else if (c == ']') {
            return -1;
        }
        if (c == '\001') {
            if (!put(tok_lit, 2)) return -3;
            ++p;
            continue;
        }
        int n = mbl(p);
        if (!put(p, n)) return -3;
        p += n;
    }
    if (in_class) return -1;
    out[w++] = '\0';
    if (has_wild) *has_wild = wild ? 1 : 0;
    return static_cast<int>(w);
}

int wild_match(const char *compiled, const char *name, int pathname) {
    if (!compiled || !name) return 0;
    std::string n = name;
    if (pathname)
        while (n.size() > 1 && is_sep(n.back())) n.pop_back();
    matcher m{pathname != 0};
    return m.run(compiled, n.c_str(), n.c_str(), false) ? 1 : 0;
}

int wild_is_any_pat(const char *c) {
    return c && static_cast<unsigned char>(c[0]) == WILD_TOK &&
           static_cast<unsigned char>(c[1]) == WILD_TOK_STAR && c[2] == '\0';
}

int wild_contains_wildcard_symbols(const char *t) {
    if (!t) return 0;
    return strpbrk(t, "[?*~") || strstr(t, "...") ? 1 : 0;
}

// ---- globbing ----

namespace {

constexpr size_t kPathMax = 1024;
constexpr size_t kMaxNames = 4095;

struct globber {
    std::vector<std::string> found;
    std::string compiled;

    // Names of a directory (case-folded where the volume does not keep
    // case), sorted; -3 when there are too many, -5 unreadable.
    static int list(const std::string &dir, std::vector<std::string> *names) {
        struct closer {
            fileutl_dir_t *d;
            ~closer() { fileutl_closedir(d); }
        } d{fileutl_opendir(dir.empty() ? "." : dir.c_str())};
        if (!d.d) return WILD_ERR_OPENDIR;
        for (;;) {
            fileutl_dirent_t e, *got = nullptr;
            int rc = fileutl_readdir_r(d.d, 1, &e, &got);
            if (rc == FILEUTL_WALK_NEGATIVE) return WILD_ERR_TOOLONG;
            if (rc != 0 || !got) break;
            if (names->size() >= kMaxNames) return WILD_ERR_TOOLONG;
            names->emplace_back(got->d_name);
        }
        std::sort(names->begin(), names->end());
        return 0;
    }

    static bool exists(const std::string &p) { return fileutl_exists(p.c_str(), 0) != 0; }

    static bool is_dir(const std::string &p, int follow) {
        fileutl_stat_t st;
        return fileutl_stat(p.c_str(), follow, &st) == 0 && fileutl_stat_is_dir(st);
    }

    static std::string join(const std::string &path, const std::string &comp) {
        if (path.empty() || path == ".") return comp;
        if (is_sep(path.back())) return path + comp;
        return path + "/" + comp;
    }

    // Walks `rest` (components) below `path`.
    int walk(const std::string &path, const char *rest, bool top) {
        while (is_sep(*rest)) ++rest;
        const char *e = rest;
        while (*e && !is_sep(*e)) ++e;
        std::string comp(rest, e);
        bool last = true;
        for (const char *q = e; *q; ++q)
            if (!is_sep(*q)) last = false;
        if (comp.size() > kPathMax - 2) return WILD_ERR_TOOLONG;
        if (comp.empty()) {
            if (exists(path)) found.push_back(path);
            return 0;
        }
        if (comp == "...") {
            if (last) {
                if (exists(path.empty() ? "." : path)) found.push_back(path.empty() ? "." : path);
            } else {
                int rc = walk(path, e, top);
                if (rc != 0 && rc != WILD_ERR_OPENDIR) return rc;
            }
            std::vector<std::string> names;
            if (list(path, &names) != 0) return top ? WILD_ERR_OPENDIR : 0;
            for (const std::string &nm : names) {
                if (nm == "." || nm.compare(0, 2, "..") == 0) continue;
                std::string sub = join(path, nm);
                if (sub.size() >= kPathMax) return WILD_ERR_TOOLONG;
                if (!is_dir(sub, 0)) continue;  // "..." never descends a link
                int rc = walk(sub, rest, false);
                if (rc != 0 && rc != WILD_ERR_OPENDIR) return rc;
            }
            return 0;
        }
        std::vector<char> cbuf(comp.size() * 2 + 2050);
        int wild = 0;
        int n = wild_compile_pattern(comp.c_str(), cbuf.size(), cbuf.data(), &wild);
        if (n < 0) return n;
        if (!wild) {
            std::string next = join(path, comp);
            if (next.size() >= kPathMax) return WILD_ERR_TOOLONG;
            if (last) {
                if (exists(next)) found.push_back(next);
                return 0;
            }
            return walk(next, e, top);
        }
        std::vector<std::string> names;
        int lrc = list(path, &names);
        if (lrc == WILD_ERR_TOOLONG) return lrc;
        if (lrc != 0) return top ? WILD_ERR_OPENDIR : 0;
        for (const std::string &nm : names) {
            if (comp[0] != '.' && (nm == "." || nm.compare(0, 2, "..") == 0)) continue;
            if (!wild_match(cbuf.data(), nm.c_str(), 1)) continue;
            std::string next = join(path, nm);
            if (next.size() >= kPathMax) return WILD_ERR_TOOLONG;
            if (last) {
                found.push_back(next);
            } else if (is_dir(next, 1)) {
                int rc = walk(next, e, false);
                if (rc != 0 && rc != WILD_ERR_OPENDIR) return rc;
            }
        }
        return 0;
    }
};

// Home directory of a user ("" for the user running the program); false
// when the account is unknown or has none.
bool home_of(const std::string &user, std::string *home) {
    const char *name = user.empty() ? sysutl_myloginname() : user.c_str();
    char buf[1024];
    if (!name || !sysutl_get_homedir(name, sizeof buf, buf) || !buf[0]) return false;
    *home = buf;
    return true;
}

void add_word(std::string *out, const std::string &w) {
    if (!out->empty()) *out += ' ';
    *out += w;
}

void add_path(std::string *out, const std::string &p) {
    bool blank = p.find_first_of(" \t\r\n") != std::string::npos;
    if (!blank) return add_word(out, p);
    std::string q = "\"";
    for (char c : p) {
        if (c == '"') q += '\\';
        q += c;
    }
    add_word(out, q + "\"");
}

}  // namespace

int wild_glob_ext(const char *text, const char *dir, const char *root, int split, char **result) {
    *result = nullptr;
    if (!text) text = "";
    size_t len = strlen(text);
    std::string out;
    std::vector<std::string> words;
    for (const char *p = text; *p;) {
        if (split)
            while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
        if (!*p) break;
        std::string w;
        char quote = 0;
        while (*p) {
            char c = *p;
            if (!quote && split && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) break;
            if (c == '^' && p[1]) {
                w += c;
                w += p[1];
                p += 2;
                continue;
            }
            if (quote && c == quote) quote = 0;
            else if (!quote && (c == '"' || c == '\'')) quote = c;
            int n = mbl(p);
            w.append(p, n);
            p += n;
        }
        words.push_back(w);
    }
    for (std::string w : words) {
        if (w[0] == '~') {
            size_t s = 1;
            while (s < w.size() && !is_sep(w[s])) ++s;
            std::string home;
            if (!home_of(w.substr(1, s - 1), &home)) return WILD_ERR_NOHOME;
            w = home + w.substr(s);
            if (w.size() >= len + kPathMax) return WILD_ERR_TOOLONG;
        }
        if (w[0] == '"' || w[0] == '\'') {
            add_word(&out, w);
            continue;
        }
        std::vector<char> cbuf(len * 2 + 2050 + w.size());
        int wild = 0;
        int n = wild_compile_pattern(w.c_str(), cbuf.size(), cbuf.data(), &wild);
        if (n < 0) return n;
        if (!wild) {
            add_word(&out, w);
            continue;
        }
        globber g;
        int rc;
        if (is_sep(w[0])) {
            // The root ("/" or //host/share/) is split off; a given root
            // takes its place.  A word of Windows form starts at "/".
            std::vector<char> top(w.size() + 2), rest(w.size() + 1);
            if (fileutl_root_split(w.c_str(), top.data(), top.size(), rest.data(), rest.size()) != 0)
                return WILD_ERR_TOOLONG;
            if (!top[0]) strcpy(top.data(), "/");
            rc = g.walk(root && *root ? root : top.data(), rest.data(), true);
        } else {
            rc = g.walk(dir && *dir ? dir : ".", w.c_str(), true);
        }
        if (rc != 0) return rc;
        if (g.found.empty()) return WILD_ERR_NOMATCH;
        for (const std::string &f : g.found) add_path(&out, f);
    }
    *result = strdup(out.c_str());
    return *result ? 0 : WILD_ERR_TOOLONG;
}

int wild_glob(const char *text, const char *dir, char **result) {
    return wild_glob_ext(text, dir, nullptr, 1, result);
}

int wild_glob_single(const char *text, const char *dir, char **result) {
    return wild_glob_ext(text, dir, nullptr, 0, result);
}

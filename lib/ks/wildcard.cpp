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
//
// The compiled pattern is read once into tokens, then run against the name
// as a set of states advanced one name position at a time: every state is
// visited at most once per position, so a match costs at most (pattern
// length x name length) steps, whatever the stars and "..." components.

struct token {
    enum kind_t : unsigned char { LIT, STAR, QUESTION, CLASS, ELLIPSIS, FAIL } kind;
    unsigned char byte = 0;  // LIT
    const char *cls = nullptr;  // CLASS: its members, up to the closing 0x01
};

std::vector<token> tokenize(const char *p) {
    std::vector<token> t;
    while (*p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c != WILD_TOK) {
            t.push_back({token::LIT, c});
            ++p;
            continue;
        }
        unsigned char k = static_cast<unsigned char>(p[1]);
        if (k == WILD_TOK_LITERAL) t.push_back({token::LIT, WILD_TOK});
        else if (k == WILD_TOK_STAR) t.push_back({token::STAR});
        else if (k == WILD_TOK_QUESTION) t.push_back({token::QUESTION});
        else if (k == WILD_TOK_ELLIPSIS) t.push_back({token::ELLIPSIS});
        if (k == WILD_TOK_LITERAL || k == WILD_TOK_STAR || k == WILD_TOK_QUESTION ||
            k == WILD_TOK_ELLIPSIS) {
            p += 2;
            continue;
        }
        if (k != WILD_TOK_CLASS) {  // not a token this compiler makes
            t.push_back({token::FAIL});
            break;
        }
        // A class runs to the next 0x01, which no member can be.
        const char *q = p + 2;
        while (*q && static_cast<unsigned char>(*q) != WILD_TOK) ++q;
        if (!*q) {
            t.push_back({token::FAIL});
            break;
        }
        t.push_back({token::CLASS, 0, p + 2});
        p = q + 1;
    }
    return t;
}

// The class members at cls (ending at 0x01) hold the character ch of n
// bytes: equal to a member, or within a range "lo-hi" (a character equal to
// hi matches too).
bool class_has(const char *cls, const char *ch, int n) {
    auto end = [](const char *q) { return !*q || static_cast<unsigned char>(*q) == WILD_TOK; };
    auto same = [&](const char *m, int ml) { return ml == n && memcmp(m, ch, size_t(n)) == 0; };
    for (const char *q = cls; !end(q);) {
        int ql = mbl(q);
        const char *dash = q + ql;
        if (*dash == '-' && !end(dash + 1)) {
            const char *hi = dash + 1;
            int hl = mbl(hi);
            bool in;
            if (MB_CUR_MAX == 1) {
                unsigned char c = static_cast<unsigned char>(*ch);
                in = c >= static_cast<unsigned char>(*q) && c <= static_cast<unsigned char>(*hi);
            } else {
                std::string c(ch, size_t(n)), lo(q, size_t(ql)), h(hi, size_t(hl));
                in = strcoll(c.c_str(), lo.c_str()) >= 0 && strcoll(c.c_str(), h.c_str()) <= 0;
            }
            if (in || same(hi, hl)) return true;
            q = hi + hl;
            continue;
        }
        if (same(q, ql)) return true;
        q += ql;
    }
    return false;
}

class matcher {
public:
    matcher(const char *compiled, bool pathname)
        : tok_(tokenize(compiled)), pathname_(pathname), single_byte_(MB_CUR_MAX == 1) {
        size_t n = tok_.size();
        // Whether the pattern from token i may meet the end of the name,
        // after a separator (1) or not (0).
        end_ok_[0].assign(n + 1, false);
        end_ok_[1].assign(n + 1, false);
        end_ok_[0][n] = end_ok_[1][n] = true;
        for (size_t i = n; i-- > 0;)
            for (int f = 0; f < 2; ++f) {
                const token &t = tok_[i];
                bool ok = false;
                if (t.kind == token::STAR) ok = !(pathname_ && f) && end_ok_[f][i + 1];
                else if (t.kind == token::ELLIPSIS) ok = end_ok_[f][i + 1];
                else if (pathname_ && is_sep_tok(i)) ok = end_ok_[1][i + 1];
                end_ok_[f][i] = ok;
            }
        words_ = (kinds * (n + 1) + 63) / 64;
    }

    // The name is its first len bytes.
    bool run(const char *name, size_t len) {
        ring_.assign(ring * words_, 0);
        add(0, state(0, NORMAL));
        for (size_t at = 0; at <= len; ++at) {
            uint64_t *cur = set_at(at);
            work_.clear();
            for (size_t w = 0; w < words_; ++w)
                for (uint64_t b = cur[w]; b; b &= b - 1) work_.push_back(int(w * 64 + size_t(__builtin_ctzll(b))));
            while (!work_.empty()) {
                int st = work_.back();
                work_.pop_back();
                if (step(name, len, at, size_t(st / kinds), st % kinds)) return true;
            }
            std::fill(cur, cur + words_, 0);
            pos_ = at + 1;
        }
        return false;
    }

private:
    // State kinds: at token i with no separator just matched, or just after
    // one; scanning the name for the separators a "..." may resume after;
    // skipping a run of separators in the name.
    enum { NORMAL, AFTER_SEP, SCAN, SKIP_SEPS, kinds };
    static constexpr size_t ring = MB_LEN_MAX + 2;

    static int state(size_t i, int kind) { return int(i) * kinds + kind; }
    bool is_sep_tok(size_t i) const { return tok_[i].kind == token::LIT && is_sep(char(tok_[i].byte)); }
    size_t skip_sep_toks(size_t i) const {
        while (i < tok_.size() && is_sep_tok(i)) ++i;
        return i;
    }

    uint64_t *set_at(size_t at) { return ring_.data() + (at % ring) * words_; }

    // Puts a state at name position `at` (at or after the current one).
    void add(size_t at, int st) {
        uint64_t *set = set_at(at);
        uint64_t bit = uint64_t(1) << (st % 64);
        if (set[size_t(st / 64)] & bit) return;
        set[size_t(st / 64)] |= bit;
        if (at == pos_) work_.push_back(st);
    }

    // One state at name position at; true when the pattern matched.
    bool step(const char *name, size_t len, size_t at, size_t i, int kind) {
        if (at == len) {
            if (kind == SCAN) return false;
            return end_ok_[kind == NORMAL ? 0 : 1][i];
        }
        const char *n = name + at;
        size_t cl = single_byte_ ? 1 : std::min(size_t(mbl(n)), len - at);
        if (kind == SKIP_SEPS) {
            if (is_sep(*n)) add(at + 1, state(i, SKIP_SEPS));
            else add(at, state(i, AFTER_SEP));
            return false;
        }
        if (kind == SCAN) {
            size_t rest = skip_sep_toks(i + 1);
            if (is_sep(*n)) add(at + 1, state(rest, AFTER_SEP));
            add(at + cl, state(i, SCAN));
            return false;
        }
        if (i == tok_.size()) return false;
        const token &t = tok_[i];
        switch (t.kind) {
        case token::STAR:
            add(at, state(i + 1, kind));
            if (!(pathname_ && is_sep(*n))) add(at + cl, state(i, NORMAL));
            return false;
        case token::ELLIPSIS: {
            size_t rest = skip_sep_toks(i + 1);
            if (rest == tok_.size()) return true;  // every level below
            add(at, state(rest, AFTER_SEP));
            add(at, state(i, SCAN));
            return false;
        }
        case token::QUESTION: add(at + cl, state(i + 1, NORMAL)); return false;
        case token::CLASS:
            if (class_has(t.cls, n, int(cl))) add(at + cl, state(i + 1, NORMAL));
            return false;
        case token::LIT:
            if (pathname_ && is_sep(char(t.byte)) && is_sep(*n)) {
                // Further separators after the first are skipped on both
                // sides, but not at the very start of the name.
                if (at == 0) add(at + 1, state(i + 1, AFTER_SEP));
                else add(at + 1, state(skip_sep_toks(i + 1), SKIP_SEPS));
            } else if (static_cast<unsigned char>(*n) == t.byte) {
                add(at + 1, state(i + 1, NORMAL));
            }
            return false;
        default: return false;
        }
    }

    std::vector<token> tok_;
    bool pathname_;
    bool single_byte_;  // the locale's characters are single bytes
    std::vector<bool> end_ok_[2];
    size_t words_ = 0;
    std::vector<uint64_t> ring_;  // the state sets of the next positions
    std::vector<int> work_;
    size_t pos_ = 0;
};

}  // namespace

int wild_compile_pattern(const char *pat, size_t size, char *out, int *has_wild) {
    if (has_wild) *has_wild = 0;
    if (!pat || !out || size < 4) return -3;
    size_t limit = size - 4, w = 0, class_start = 0;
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
                if (in_class) return -1;
                if (!put(tok_lit, 2)) return -3;
                ++p;
            } else if (in_class && *p == '-') {
                // An ordinary '-' goes first in its class, where it makes
                // no range.
                if (w + 1 > limit) return -3;
                memmove(out + class_start + 1, out + class_start, w - class_start);
                out[class_start] = '-';
                ++w;
                ++p;
            } else {
                int n = mbl(p);
                if (!put(p, n)) return -3;
                p += n;
            }
            continue;
        }
        if (in_class) {
            // 0x01 ends a compiled class, so no member can be one.
            if (c == '[' || c == '\001') return -1;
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
            class_start = w;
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
    size_t len = strlen(name);
    if (pathname)
        while (len > 1 && is_sep(name[len - 1])) --len;
    matcher m(compiled, pathname != 0);
    return m.run(name, len) ? 1 : 0;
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

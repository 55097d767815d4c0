/*
 * Splits mount option text into name and path pairs, then uses them to rewrite pool names and
 * pathnames. The cracking function packs two parallel arrays into one allocation, which the
 * translating functions take together with their count. Matching rests on one prefix test that
 * works on whole components: pool names need an exact match, pathnames take the longest prefix.
 */
#include "platform/poolmap.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kInvalid = 1072, kNoMemory = 1062, kNotFound = 1002, kTooLong = 1084;

bool is_sep(char c) { return c == '/' || c == '\\'; }

// The length of name when it is path or a parent of it, else 0.
size_t parent_len(const char *name, const char *path) {
    // Trailing separators of name are not counted, so "s/sdft/" against "s\sdft\c" gives 6. "s/sd"
    // gives 0 there, since the path's next character is no separator, and a name of separators
    // alone matches nothing.
    size_t n = std::strlen(name);
    while (n > 0 && is_sep(name[n - 1])) --n;
    if (n == 0) return 0;
    for (size_t i = 0; i < n; ++i) {
        if (!path[i]) return 0;
        if (is_sep(name[i]) ? !is_sep(path[i]) : name[i] != path[i]) return 0;
    }
    return path[n] == 0 || is_sep(path[n]) ? n : 0;
}

int copy_out(const std::string &s, size_t size, char *buf) {
    // The NUL must fit too: a text of 4 characters needs a size of 5. On failure buf is left as it
    // was.
    if (s.size() >= size) return kTooLong;
    std::memcpy(buf, s.c_str(), s.size() + 1);
    return 0;
}

}  // namespace

int poolmap_crack_mntopts(const char *options, int *count, char ***names, char ***pnames) {
    *count = 0;
    *names = nullptr;
    *pnames = nullptr;
    if (!options) return kInvalid;
    std::vector<std::pair<std::string, std::string>> maps;
    const char *p = options;
    for (;;) {
        const char *end = std::strchr(p, ',');
        size_t n = end ? size_t(end - p) : std::strlen(p);
        if (n > 1023) return kInvalid;
        std::string one(p, n);
        size_t eq = one.find('=');
        if (eq != std::string::npos && eq > 0 && eq + 1 < one.size())
            maps.emplace_back(one.substr(0, eq), one.substr(eq + 1));
        if (!end) break;
        p = end + 1;
    }
    if (maps.empty()) return 0;
    size_t bytes = 2 * maps.size() * sizeof(char *);
    for (const auto &m : maps) bytes += m.first.size() + m.second.size() + 2;
    // One block holds both pointer arrays and then the texts, so freeing names releases pnames and
    // the strings as well.
    auto *block = static_cast<char **>(std::malloc(bytes));
    if (!block) return kNoMemory;
    char **n = block, **v = block + maps.size();
    char *text = reinterpret_cast<char *>(block + 2 * maps.size());
    for (size_t i = 0; i < maps.size(); ++i) {
        n[i] = text;
        std::memcpy(text, maps[i].first.c_str(), maps[i].first.size() + 1);
        text += maps[i].first.size() + 1;
        v[i] = text;
        std::memcpy(text, maps[i].second.c_str(), maps[i].second.size() + 1);
        text += maps[i].second.size() + 1;
    }
    *count = static_cast<int>(maps.size());
    *names = n;
    *pnames = v;
    return 0;
}

void poolmap_free(char **names) { std::free(names); }

int poolmap_translate_poolname(int count, char *const *names, char *const *pnames,
                               const char *pool, size_t size, char *buf) {
    for (int i = 0; i < count; ++i) {
        size_t n = parent_len(names[i], pool);
        if (n && pool[n] == 0) return copy_out(pnames[i], size, buf);
    }
    return kNotFound;
}

int poolmap_pathname_map(int count, char *const *names, const char *vrel, size_t *name_len) {
    int best = -1;
    size_t best_len = 0;
    for (int i = 0; i < count; ++i) {
        size_t n = parent_len(names[i], vrel);
        // Strictly greater keeps the first of equally long names and passes over a length of 0.
        if (n > best_len) {
            best = i;
            best_len = n;
        }
    }
    if (name_len) *name_len = best_len;
    return best;
}

int poolmap_translate_pathname(int count, char *const *names, char *const *pnames,
                               const char *vrel, size_t size, char *buf) {
    size_t best_len = 0;
    const int best = poolmap_pathname_map(count, names, vrel, &best_len);
    if (best < 0) return kNotFound;
    // The rest of vrel keeps its leading separator: with s/sdft=/net/pools/sdft, "s/sdft/0"
    // becomes "/net/pools/sdft/0".
    return copy_out(std::string(pnames[best]) + (vrel + best_len), size, buf);
}

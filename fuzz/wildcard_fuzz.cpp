// Wildcards: compiling patterns into buffers of any size, matching names
// with and without pathname rules (agreeing with fnmatch(3) on the syntax
// the two share), and expanding patterns over a small directory tree.
//
// Input: one byte of mode (bit 0 pathname rules, bit 1 also expand), then
// the pattern, a NUL, and the name.
#include <fnmatch.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "fuzz/support/fuzz_support.h"
#include "lib/ks/wildcard.h"

namespace {

// Patterns fnmatch reads the same way: printable ASCII without our escape
// '^', its escape '\', "...", empty classes, classes opening with '!' and
// ranges that run backwards.
bool shared_syntax(const std::string &p) {
    if (p.find("...") != std::string::npos || p.find("[]") != std::string::npos) return false;
    for (size_t i = 0; i < p.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        if (c < 0x20 || c > 0x7e || c == '^' || c == '\\') return false;
        if (c == '[' && i + 1 < p.size() && p[i + 1] == '!') return false;
        if (c == '-' && i > 0 && i + 1 < p.size() && p[i - 1] != '[' && p[i + 1] != ']' &&
            static_cast<unsigned char>(p[i - 1]) > static_cast<unsigned char>(p[i + 1]))
            return false;
    }
    return true;
}

const std::string &tree() {
    static std::string root;
    if (root.empty()) {
        root = fuzz_dir() + "/tree";
        for (const char *d : {"", "/src", "/src/lib", "/src/lib/deep", "/doc"})
            mkdir((root + d).c_str(), 0700);
        for (const char *f : {"/a.c", "/b.h", "/src/main.c", "/src/lib/x.c", "/src/lib/deep/y.c",
                              "/doc/with blank.txt", "/doc/.hidden"})
            std::ofstream(root + f) << "x";
    }
    return root;
}

}  // namespace

std::vector<fuzz_bytes> fuzz_seeds() {
    std::vector<fuzz_bytes> out;
    struct { uint8_t mode; const char *pat, *name; } rows[] = {
        {0, "a*b", "axxb"}, {1, ".../x.c", "d/e/x.c"}, {0, "[a-c]*[x-z]", "bqz"},
        {2, "src/*.c", ""}, {2, "doc/* \"q\"", ""}, {6, "/src/lib/*.c", ""}, {2, ".../*.c", ""}, {1, "dir/*", "dir/"},
        {0, "^*[*?]", "*?"},
    };
    for (auto &r : rows) {
        fuzz_bytes b{r.mode};
        b.insert(b.end(), r.pat, r.pat + std::strlen(r.pat));
        b.push_back(0);
        b.insert(b.end(), r.name, r.name + std::strlen(r.name));
        out.push_back(b);
    }
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    int mode = data[0];
    std::string pat = fuzz_text(data + 1, size - 1);
    std::string name;
    if (pat.size() + 2 <= size - 1) name = fuzz_text(data + 2 + pat.size(), size - 2 - pat.size());
    int pathname = mode & 1;

    std::vector<char> compiled(2 * pat.size() + 8);
    int wild = 0;
    int n = wild_compile_pattern(pat.c_str(), compiled.size(), compiled.data(), &wild);
    // The compiler keeps 4 bytes of the buffer in reserve, the terminator
    // among them: n + 3 bytes suffice, one less is refused.
    if (n > 0) {
        std::vector<char> tight(size_t(n) + 3);
        int wild2 = 0;
        FUZZ_CHECK(wild_compile_pattern(pat.c_str(), tight.size(), tight.data(), &wild2) == n);
        FUZZ_CHECK(std::memcmp(tight.data(), compiled.data(), size_t(n)) == 0 && wild2 == wild);
        std::vector<char> short_by_one(size_t(n) + 2);
        FUZZ_CHECK(wild_compile_pattern(pat.c_str(), short_by_one.size(), short_by_one.data(), &wild2) == -3);
        int m = wild_match(compiled.data(), name.c_str(), pathname);
        if (!pathname && shared_syntax(pat))
            FUZZ_CHECK(m == (fnmatch(pat.c_str(), name.c_str(), 0) == 0));
        wild_is_any_pat(compiled.data());
    }
    // Compiled forms from elsewhere may be anything.
    wild_match(pat.c_str(), name.c_str(), pathname);
    wild_contains_wildcard_symbols(pat.c_str());

    // Expansion stays inside the tree: no home directories, no way up, and
    // absolute words only under a replaced root.
    bool up = false;
    for (size_t i = 0; i < pat.size();) {
        size_t j = pat.find_first_not_of('.', i);
        if (j == std::string::npos) j = pat.size();
        if (j - i == 2) up = true;
        i = j == i ? i + 1 : j;
    }
    // Both '/' and '\\' separate, so either one starts an absolute word.
    bool absolute = false;
    for (size_t i = 0; i < pat.size(); ++i)
        if ((i == 0 || std::isspace(static_cast<unsigned char>(pat[i - 1]))) && (pat[i] == '/' || pat[i] == '\\'))
            absolute = true;
    bool contained = pat.find('~') == std::string::npos && !up && ((mode & 4) || !absolute);
    if ((mode & 2) && contained) {
        char *result = nullptr;
        std::string root = tree();
        if (wild_glob_ext(pat.c_str(), root.c_str(), (mode & 4) ? root.c_str() : nullptr, mode & 8 ? 0 : 1,
                          &result) == 0)
            FUZZ_CHECK(result != nullptr);
        std::free(result);
    }
    return 0;
}

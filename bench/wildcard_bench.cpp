// Wildcard matching time: hostile patterns (many stars, many "..."
// components) against names they almost match, and an ordinary pattern
// against glibc's fnmatch(3) in the same run.
//
//   wildcard_bench [rounds]   (default 2000; run by hand, not in CI)
#include <fnmatch.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/ks/wildcard.h"

namespace {

// Median seconds of one call of fn over rounds calls.
template <class F> double median_call(int rounds, F fn) {
    std::vector<double> t;
    t.reserve(size_t(rounds));
    for (int i = 0; i < rounds; ++i) {
        auto a = std::chrono::steady_clock::now();
        fn();
        auto b = std::chrono::steady_clock::now();
        t.push_back(std::chrono::duration<double>(b - a).count());
    }
    std::nth_element(t.begin(), t.begin() + long(t.size() / 2), t.end());
    return t[t.size() / 2];
}

std::string compiled(const std::string &pat) {
    std::vector<char> buf(pat.size() * 2 + 16);
    int wild = 0;
    if (wild_compile_pattern(pat.c_str(), buf.size(), buf.data(), &wild) < 0) {
        std::fprintf(stderr, "bad pattern %s\n", pat.c_str());
        std::exit(2);
    }
    return buf.data();
}

}  // namespace

int main(int argc, char **argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 2000;
    if (rounds < 1) rounds = 1;
    struct Case { const char *what; std::string pat, name; int pathname; };
    std::string stars, levels, deep;
    for (int i = 0; i < 14; ++i) stars += "a*";
    for (int i = 0; i < 14; ++i) levels += ".../a*/";
    for (int i = 0; i < 15; ++i) deep += i ? "/a" : "a";
    const Case cases[] = {
        {"14 stars, 30 characters", stars + "b", std::string(30, 'a'), 0},
        {"14 \"...\" components, 15 levels", levels + "b", deep, 1},
        {"*.c over a path", "*.c", "src/lib/module_name.c", 0},
    };
    for (const Case &c : cases) {
        std::string p = compiled(c.pat);
        int r = 0;
        double ours = median_call(rounds, [&] { r = wild_match(p.c_str(), c.name.c_str(), c.pathname); });
        std::printf("%-34s wild_match %8.2f us (result %d)", c.what, ours * 1e6, r);
        if (c.pat == "*.c") {
            double theirs = median_call(rounds, [&] { r = fnmatch("*.c", c.name.c_str(), 0); });
            std::printf("   fnmatch %8.2f us   ratio %.2f", theirs * 1e6, ours / theirs);
        }
        std::printf("\n");
    }
    return 0;
}

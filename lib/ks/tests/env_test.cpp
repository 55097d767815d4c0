#include "lib/ks/ks_env.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "nt/lib/nt_lib.h"

TEST(KsGetenv, CopiesCutsAndReportsLength) {
    setenv("KS_ENV_T6", "abcdef", 1);
    setenv("KS_ENV_T0", "", 1);
    unsetenv("KS_ENV_UNSET");
    struct {
        const char *name;
        size_t size;
        bool set;
        const char *text;
        size_t length;
    } cases[] = {
        {"KS_ENV_T6", 4, true, "abc", 7},    // cut to size-1, length counts the NUL
        {"KS_ENV_T6", 7, true, "abcdef", 7}, // exact fit
        {"KS_ENV_T6", 64, true, "abcdef", 7},
        {"KS_ENV_T6", 1, true, "", 7},
        {"KS_ENV_T0", 8, true, "", 1},       // set to the empty text
        {"KS_ENV_UNSET", 8, false, nullptr, 0},
    };
    for (const auto &c : cases) {
        char buf[64];
        memset(buf, 'x', sizeof buf);
        size_t length = 99;
        char *r = ks_getenv(c.name, buf, c.size, &length);
        EXPECT_EQ(length, c.length) << c.name << " " << c.size;
        if (c.set) {
            ASSERT_EQ(r, buf);
            EXPECT_STREQ(buf, c.text);
        } else {
            EXPECT_EQ(r, nullptr);
        }
    }
    size_t need = 0;
    EXPECT_EQ(ks_getenv("KS_ENV_T6", nullptr, 0, &need), nullptr);  // length only
    EXPECT_EQ(need, 7u);
}

TEST(KsPutenv, SetsReplacesAndRemoves) {
    EXPECT_EQ(ks_putenv("KS_ENV_P=one"), 0);
    char buf[16];
    EXPECT_STREQ(ks_getenv("KS_ENV_P", buf, sizeof buf, nullptr), "one");
    EXPECT_EQ(ks_putenv("KS_ENV_P=two=2"), 0);
    EXPECT_STREQ(ks_getenv("KS_ENV_P", buf, sizeof buf, nullptr), "two=2");
    EXPECT_EQ(ks_putenv("KS_ENV_P="), 0);
    EXPECT_EQ(ks_getenv("KS_ENV_P", buf, sizeof buf, nullptr), nullptr);
    EXPECT_EQ(ks_putenv("NOEQUALS"), -1);
    EXPECT_EQ(ks_putenv("=x"), -1);
    // The text is copied: changing the caller's buffer changes nothing.
    std::string text = "KS_ENV_P=kept";
    ASSERT_EQ(ks_putenv(text.c_str()), 0);
    text[9] = 'X';
    EXPECT_STREQ(ks_getenv("KS_ENV_P", buf, sizeof buf, nullptr), "kept");
}

TEST(KsExpandEnvStrings, PercentReferences) {
    setenv("KS_ENV_X", "/tmp/x y", 1);
    setenv("KS_ENV_E", "", 1);
    unsetenv("KS_ENV_UNSET");
    struct row {
        const char *in, *out;
    } rows[] = {
        {"%KS_ENV_X%\\a.bat", "/tmp/x y\\a.bat"},   {"a%KS_ENV_X%b%KS_ENV_X%", "a/tmp/x yb/tmp/x y"},
        {"%KS_ENV_UNSET%/z", "%KS_ENV_UNSET%/z"}, {"[%KS_ENV_E%]", "[]"},
        {"100%", "100%"},                        {"%%", "%%"},
        {"50% of %KS_ENV_X%", "50% of %KS_ENV_X%"},  // "% of " is looked up, then the rest
        {"", ""},
    };
    for (const row &r : rows) {
        char buf[64];
        size_t n = ks_expand_env_strings(r.in, buf, sizeof buf);
        EXPECT_EQ(n, strlen(r.out) + 1) << r.in;
        EXPECT_STREQ(buf, r.out) << r.in;
    }
    // Too small: the needed size, nothing written.
    char small[4] = "old";
    EXPECT_EQ(ks_expand_env_strings("%KS_ENV_X%", small, sizeof small), 9u);
    EXPECT_STREQ(small, "old");
}

TEST(KsCaseBlind, Compares) {
    // exact: the result itself; otherwise only its sign.
    struct {
        const char *a, *b;
        int expect;
        bool exact;
    } cases[] = {
        {"TRUE", "true", 0, true},    {"ABC", "abd", -1, true}, {"ab", "abc", -1, false},
        {"abc", "ab", 1, false},      {"", "", 0, true},
        {"[", "{", -32, true},        // '[' is not a letter: not folded
        {"\xC4", "\xE4", -32, true},  // bytes above 127 compare as they are
        {"\xFF", "a", 1, false},      // compared unsigned
    };
    for (const auto &c : cases) {
        int r = ks::strcasecmp(c.a, c.b);
        if (!c.exact) r = (r > 0) - (r < 0);
        EXPECT_EQ(r, c.expect) << c.a << " " << c.b;
    }
    EXPECT_EQ(ks::strncasecmp("TRACE_X", "trace_y", 6), 0);
    EXPECT_LT(ks::strncasecmp("TRACE_X", "trace_y", 7), 0);
    EXPECT_EQ(ks::strncasecmp("abc", "xyz", 0), 0);
    EXPECT_EQ(ks::strncasecmp("ab", "AB", 10), 0);  // stops after the NUL
}

TEST(KsNextSmallPrime, Table) {
    struct { unsigned n, p; } cases[] = {{0, 7},     {7, 7},       {8, 17},    {61, 61},
                                         {62, 127},  {2053, 2053}, {2054, 4093}, {100000, 4093}};
    for (auto c : cases) EXPECT_EQ(ks_next_small_prime(c.n), c.p) << c.n;
}

// The environment lock is the platform library lock: a holder of one keeps
// out a taker of the other.
TEST(KsEnvLock, IsThePlatformLibraryLock) {
    std::atomic<bool> took{false};
    ks_env_lock();
    ks_env_lock();  // recursive for its holder
    std::thread t([&] {
        nt_lock_library();
        took = true;
        nt_unlock_library();
    });
    usleep(30000);
    EXPECT_FALSE(took.load());
    ks_env_unlock();
    usleep(10000);
    EXPECT_FALSE(took.load());
    ks_env_unlock();
    t.join();
    EXPECT_TRUE(took.load());
}

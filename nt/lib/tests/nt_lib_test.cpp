/*
 * Exercises run-once initialisation, the library-wide lock and the account-name helpers. The first
 * two tests start several threads and judge the result through atomics, so an early return or two
 * holders at once show up as counts. The account tests are plain tables of inputs and results.
 */
#include "nt/lib/nt_lib.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {
std::atomic<int> g_runs{0};
std::atomic<bool> g_done{false};
void slow_routine() {
    g_runs++;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Set only after the sleep, so a caller that nt_once let through early would still find it
    // false.
    g_done = true;
}
}  // namespace

TEST(NtOnce, RunsOnceAndEveryCallerWaitsForIt) {
    // Static like g_runs, so repeating the test in one process still finds a count of 1.
    static nt_once_t once;
    std::vector<std::thread> ts;
    std::atomic<int> saw_unfinished{0};
    for (int i = 0; i < 8; i++)
        ts.emplace_back([&] {
            nt_once(&once, slow_routine);
            if (!g_done) saw_unfinished++;
        });
    for (auto &t : ts) t.join();
    EXPECT_EQ(g_runs, 1);
    EXPECT_EQ(saw_unfinished, 0);
    nt_once(&once, slow_routine);
    EXPECT_EQ(g_runs, 1);
}

TEST(NtLibraryLock, RecursiveAndExclusive) {
    std::atomic<int> inside{0}, max_inside{0};
    auto body = [&] {
        for (int i = 0; i < 200; i++) {
            nt_lock_library();
            nt_lock_library();  // the holder may enter again
            int n = ++inside;
            if (n > max_inside) max_inside = n;
            --inside;
            nt_unlock_library();
            // Two locks need two unlocks, and the outer one must return 0.
            EXPECT_EQ(nt_unlock_library(), 0);
        }
    };
    std::thread a(body), b(body);
    a.join();
    b.join();
    EXPECT_EQ(max_inside, 1);
}

TEST(NtAccount, TypeNames) {
    EXPECT_STREQ(nt_account_type_name(1), "User");
    EXPECT_STREQ(nt_account_type_name(5), "Well known group");
    EXPECT_STREQ(nt_account_type_name(10), "Integrity level");
    EXPECT_EQ(nt_account_type_name(0), nullptr);
    EXPECT_EQ(nt_account_type_name(11), nullptr);
}

TEST(NtAccount, QualifyName) {
    struct { size_t size; const char *name, *domain, *out; } cases[] = {
        {8, "abc", "dom", "dom\\abc"},
        {7, "abc", "dom", "abc"},
        {64, "x\\abc", "dom", "x\\abc"},
        {64, "abc", "", "abc"},
        {64, "abc", nullptr, "abc"},
        {3, "abcdef", "dom", "ab"},
    };
    // The size counts the NUL: "dom\abc" needs 8, at 7 the domain is dropped, and at 3 even the
    // name is cut.
    for (auto c : cases) {
        char out[64];
        nt_qualify_account_name(c.size, c.name, out, c.domain);
        EXPECT_STREQ(out, c.out) << c.size << " " << c.name;
    }
}

// objectd's call statistics on the event loop's test clock: the prints on
// standard output, the statistics service's records and the message table.
#include <gtest/gtest.h>

#include <signal.h>
#include <time.h>

#include <cstring>
#include <string>

#include "lib/ks/imsg.h"
#include "lib/ks/rt.h"
#include "lib/ks/stg.h"
#include "lib/tbs/tbs_stats.h"
#include "lib/hubd/client/svr_frame.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/api/vobrpc_c_server.h"
#include "lib/vob/api/vobrpc_stats.h"

using namespace vob_test;

namespace {

clock_t g_ticks = 1000;
clock_t fake_ticks() { return g_ticks; }

std::string printed() {
    testing::internal::CaptureStdout();
    vobrpc_stats_print();
    return testing::internal::GetCapturedStdout();
}

struct area_holder {
    stg_area_t *a = stg_create_area(4096);
    ~area_holder() { stg_delete_area(&a); }
};

// One call of proc lasting ms of the test clock.
void call(test_clock &clock, uint32_t proc, const char *label, long ms) {
    vobrpc_stats_call_start();
    clock.advance_ms(ms);
    g_ticks += 2;
    vobrpc_stats_call_end(proc, label);
}

TEST(VobrpcStats, PrintsWhatChangedSinceTheLastPrint) {
    test_clock clock;
    vobrpc_stats_set_ticks_for_tests(fake_ticks);
    vobrpc_stats_setup("objectd(7)", false);
    svr_frame_set_load_for_tests(2345678);

    // The first print: the break, the clients and the load only.
    std::string first = printed();
    EXPECT_EQ(first.find("calls--q/call"), std::string::npos) << first;
    EXPECT_EQ(first.find("Totals"), std::string::npos) << first;
    EXPECT_NE(first.find("objectd(7)\tsbrk = "), std::string::npos) << first;
    EXPECT_NE(first.find("objectd(7): 0 clients, busy  23.45\n(cur_busy 2345678)\n"),
              std::string::npos)
        << first;

    // A print that takes every earlier call (of other tests in this
    // process) into its snapshot.
    clock.advance_ms(1);
    printed();
    // A procedure called since: its label and count; q/call is 0.000.  Its
    // own number: a procedure keeps the label of its first call.
    call(clock, 2, "vob_branch_get_elem() [OUT]", 250);
    call(clock, 2, "vob_branch_get_elem() [OUT]", 250);
    call(clock, 0, "vobrpc_null() [OUT]", 0);
    clock.advance_s(1);
    std::string second = printed();
    EXPECT_NE(second.find("objectd(7)                              calls--q/call-cpu/call-rt/call--%rt\n"),
              std::string::npos)
        << second;
    EXPECT_NE(second.find("vob_branch_get_elem() [OUT]                 2   0.000"), std::string::npos)
        << second;
    EXPECT_NE(second.find("vobrpc_null() [OUT]                         1   0.000"), std::string::npos)
        << second;
    // 0.5 s of 1.5 s.
    EXPECT_NE(second.find("Totals for                       1.5secs    3   0.000"), std::string::npos)
        << second;
    EXPECT_NE(second.find("  0.250  33%\n"), std::string::npos) << second;

    // Not called since: not listed.
    call(clock, 0, "vobrpc_null() [OUT]", 10);
    clock.advance_s(1);
    std::string third = printed();
    EXPECT_EQ(third.find("vob_branch_get_elem"), std::string::npos) << third;
    EXPECT_NE(third.find("vobrpc_null() [OUT]                         1"), std::string::npos) << third;

    // Two prints in one microsecond: the second prints nothing.
    clock.advance_ms(1);
    EXPECT_NE(printed(), "");
    EXPECT_EQ(printed(), "");
    vobrpc_stats_set_ticks_for_tests(nullptr);
    svr_frame_set_load_for_tests(0);
}

TEST(VobrpcStats, SigintSchedulesOnePrintUnlessOneIsPending) {
    test_clock clock;
    vobrpc_stats_setup("objectd(8)", true);
    // With -d the timer prints and schedules the next print 60 s later.
    testing::internal::CaptureStdout();
    vobrpc_stats_timer(nullptr);
    clock.advance_s(1);
    // A SIGINT while that print is pending adds none.
    vobrpc_stats_on_sigint(SIGINT);
    test_clock::run_due();
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("Totals"), std::string::npos);
    clock.advance_s(60);
    testing::internal::CaptureStdout();
    test_clock::run_due();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Totals for                      61.0secs"), std::string::npos) << out;

    // Without -d nothing is pending after a print: SIGINT prints at once.
    vobrpc_stats_setup("objectd(8)", false);
    clock.advance_s(60);
    testing::internal::CaptureStdout();
    test_clock::run_due();  // the 60-s print, which schedules none now
    clock.advance_s(2);
    vobrpc_stats_on_sigint(SIGINT);
    test_clock::run_due();
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Totals for                       2.0secs"), std::string::npos) << out;
}

TEST(VobrpcStats, TheRpcRecordHasTwentyEightWordsAndTheLongestCallResetsAfterARead) {
    test_clock clock;
    call(clock, 3, "x() [OUT]", 1500);
    call(clock, 3, "x() [OUT]", 200);
    area_holder h;
    int32_t n = 0;
    void *out = nullptr;
    ASSERT_EQ(vobrpc_stats_rpc(h.a, &n, &out), 0);
    ASSERT_EQ(n, 28);
    const uint32_t *w = static_cast<const uint32_t *>(out);
    EXPECT_EQ(w[0], 0u);
    EXPECT_EQ(w[1], 390518u);
    const uint32_t codes[13] = {0x80000000u, 0x80000001u, 0x80000004u, 0x80000005u, 2, 41,
                                0x80000003u, 5, 6, 3, 4, 39, 40};
    for (int i = 0; i < 13; ++i) EXPECT_EQ(w[2 + 2 * i], codes[i]) << i;
    EXPECT_EQ(w[3], 0u);  // queue time
    EXPECT_EQ(w[5], 0u);
    EXPECT_GE(w[11], 2u);  // calls
    EXPECT_EQ(w[25], 500000u);  // the longest call: 1.5 s
    EXPECT_EQ(w[27], 1u);
    ASSERT_EQ(vobrpc_stats_rpc(h.a, &n, &out), 0);
    w = static_cast<const uint32_t *>(out);
    EXPECT_EQ(w[25], 0u);
    EXPECT_EQ(w[27], 0u);
}

// ---- process CPU ticks ----

int64_t g_cpu_ns = 0, g_mono_ns = 0;
uint64_t g_cpu_reads = 0;
int64_t fake_cpu() {
    ++g_cpu_reads;
    return g_cpu_ns;
}
int64_t fake_mono() { return g_mono_ns; }

// CPU time that grows by anything up to its bound (the processors times
// the elapsed time) between readings: every reading gives the ticks a
// kernel read at that moment would, and the kernel is asked only when the
// bound lets the time reach the next tick.
TEST(VobrpcStats, CpuTicksAreTheKernelsWithFewerReads) {
    struct row {
        const char *name;
        int64_t cpus;
        int64_t step_ns;   // elapsed time between readings, up to
        double busy;       // the share of the bound the process uses, up to
        uint64_t most_reads;  // of 20,000 readings
    } rows[] = {
        {"idle, 2 processors", 2, 100000, 0.0, 600},
        {"one busy thread of 2", 2, 100000, 0.5, 1200},
        {"at the bound", 2, 100000, 1.0, 1200},
        {"15 processors, short calls", 15, 50000, 0.05, 4000},
        {"long calls: every reading asks", 2, 30000000, 1.0, 20000},
    };
    uint32_t seed = 7;
    auto rnd = [&seed](int64_t below) {
        seed = seed * 1103515245u + 12345u;
        return below > 0 ? int64_t((seed >> 4) % uint64_t(below)) : 0;
    };
    for (const row &w : rows) {
        SCOPED_TRACE(w.name);
        g_cpu_ns = 5000000, g_mono_ns = 1000000000, g_cpu_reads = 0;
        vobrpc_cpu_ticks t{fake_cpu, fake_mono, 10000000, w.cpus};
        bool same = true;
        for (int i = 0; i < 20000 && same; ++i) {
            const int64_t step = 1 + rnd(w.step_ns);
            g_mono_ns += step;
            const int64_t most = int64_t(double(step * w.cpus) * w.busy);
            g_cpu_ns += w.busy >= 1.0 && i % 3 == 0 ? most : rnd(most + 1);
            same = t.ticks() == clock_t(g_cpu_ns / 10000000);
        }
        EXPECT_TRUE(same);
        EXPECT_EQ(t.reads, g_cpu_reads);
        EXPECT_LE(g_cpu_reads, w.most_reads);
        EXPECT_GE(g_cpu_reads, 1u);
    }
}

// With the process's own clock, a call that spends 35 ms of CPU time adds
// at least 3 ticks to the CPU of the calls.
TEST(VobrpcStats, ACallsCpuTimeIsCounted) {
    vobrpc_stats_set_ticks_for_tests(nullptr);
    auto total_cpu = [] {
        area_holder h;
        int32_t n = 0;
        void *out = nullptr;
        EXPECT_EQ(vobrpc_stats_rpc(h.a, &n, &out), 0);
        return static_cast<const uint32_t *>(out)[17];
    };
    auto cpu_now = [] {
        timespec ts{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
    };
    const uint32_t before = total_cpu();
    vobrpc_stats_call_start();
    for (const int64_t from = cpu_now(); cpu_now() - from < 35000000;) {
    }
    vobrpc_stats_call_end(3, "x() [OUT]");
    const uint32_t after = total_cpu();
    EXPECT_GE(after - before, 3u);
    EXPECT_LE(after - before, 100u);
    // A call that spends next to nothing adds at most one tick.
    vobrpc_stats_call_start();
    vobrpc_stats_call_end(3, "x() [OUT]");
    EXPECT_LE(total_cpu() - after, 1u);
}

int32_t failing_fetch(stg_area_t *, int32_t *, db_stats_t **) { return 1; }
int32_t no_fetch(stg_area_t *, int32_t *count, db_stats_t **out) {
    *count = 0;
    *out = nullptr;
    return 0;
}
// Two databases of one VOB and one of another.
int32_t three_fetch(stg_area_t *, int32_t *count, db_stats_t **out) {
    auto *r = static_cast<db_stats_t *>(stg_malloc(3 * sizeof(db_stats_t)));
    std::memset(r, 0, 3 * sizeof(db_stats_t));
    for (int i = 0; i < 3; ++i) {
        std::strcpy(r[i].vob_pname, i == 2 ? "/vobs/other" : "/vobs/one");
        std::strcpy(r[i].stats_client, "objectd");
        num_stats_accumulate_d(1.0 + i, &r[i].call_wall);
        num_stats_accumulate_i(10 + i, &r[i].call_cpu);
    }
    *count = 3;
    *out = r;
    return 0;
}

TEST(VobrpcStats, DatabaseAndClientRecords) {
    area_holder h;
    int32_t n = -1;
    void *out = reinterpret_cast<void *>(1);
    // A failed fetch: message 24, an empty answer.
    vobrpc_stats_set_fetch_for_tests(failing_fetch);
    std::string err = stderr_of([&] { EXPECT_EQ(vobrpc_stats_db(h.a, &n, &out), 0); });
    vobrpc_stats_set_fetch_for_tests(nullptr);
    EXPECT_NE(err.find("Cannot fetch database statistics."), std::string::npos) << err;
    EXPECT_EQ(n, 0);
    EXPECT_EQ(out, nullptr);
    // No open database: an empty answer.
    n = -1;
    vobrpc_stats_set_fetch_for_tests(no_fetch);
    EXPECT_EQ(vobrpc_stats_db(h.a, &n, &out), 0);
    EXPECT_EQ(n, 0);
    // The databases of the server's VOB added into one record.
    vobrpc_stats_set_fetch_for_tests(three_fetch);
    EXPECT_EQ(vobrpc_stats_db(h.a, &n, &out), 0);
    vobrpc_stats_set_fetch_for_tests(nullptr);
    ASSERT_EQ(n, 1);
    const auto *d = static_cast<const vobrpc_db_stats_rec_t *>(out);
    EXPECT_STREQ(d->vob_pname, "/vobs/one");
    EXPECT_STREQ(d->client, "objectd");
    EXPECT_EQ(d->call_wall.count, 2u);
    EXPECT_EQ(d->call_wall.sum, 3.0);
    EXPECT_EQ(d->call_cpu.sum, 21);
    EXPECT_GT(d->ticks, 0u);
    // No client: an empty answer.
    n = -1;
    EXPECT_EQ(vobrpc_stats_clients(h.a, &n, &out), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(vobrpc_stats_callbacks.version, 3);
    EXPECT_EQ(vobrpc_stats_callbacks.mark_transport, &svr_frame_mark_transport);
}

TEST(VobrpcStats, TheMessageTable) {
    const imsg_msg_table_t *t = _vobrpc_vob_msg_table_adr();
    EXPECT_STREQ(t->library, "vob_lib");
    EXPECT_STREQ(t->subsystem, "vobrpc");
    EXPECT_EQ(t->set, 51);
    ASSERT_EQ(t->count, 34);
    EXPECT_STREQ(t->formats[3], "objectd: [-d] <vob_pathname>\n");
    EXPECT_EQ(t->formats[12], t->formats[27]);
    EXPECT_EQ(t->ids[31], 32);
    EXPECT_EQ(t->ids[32], 34);  // id 33 is not used
    EXPECT_STREQ(t->formats[24], "Cannot fetch database statistics.\n");
}

}  // namespace

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "lib/db/engine/dbe_fileio.h"
#include "lib/db/engine/dbe_filelayout.h"
#include "lib/db/engine/dbe_slots.h"
#include "lib/db/engine/dbe_status.h"
#include "lib/db/engine/tests/support/dbe_fixture.h"
#include "lib/ks/ntregy.h"
#include "nt/lib/nt_gendump.h"
#include "tests/common/temp_dir.h"

namespace {

int64_t now_value = 1000;
int64_t test_clock() { return now_value; }

struct hook_log { std::vector<std::pair<int, int64_t>> events; };
void hook(void *arg, int event, int, int64_t page) {
    static_cast<hook_log *>(arg)->events.emplace_back(event, page);
}

class CacheTest : public DbeTest {
protected:
    void SetUp() override {
        DbeTest::SetUp();
        now_value = 1000;
        dbe_set_clock(test_clock);
        ASSERT_TRUE(dio_set_pool_sizes(8, 2));
        write_dict("a", kSchemaA);
        ASSERT_EQ(open("a"), 0);
        ASSERT_EQ(d_init_database(nullptr, 0), 0);
        d_reset_stats();
    }
};

std::vector<std::pair<int64_t, size_t>> file_writes;
void note_write(dbe_fio_op op, int, int64_t offset, size_t n) {
    if (op == dbe_fio_op::write) file_writes.emplace_back(offset, n);
}

// The victim of a fault goes out with the changed, unpinned pages after it
// in its file: one write, every page stamped, the cache left with only the
// pages the run stopped before still changed.
TEST_F(CacheTest, NinthPageEvictsAChangedRunInOneStampedWrite) {
    struct row {
        int64_t pinned;  // a page kept pinned (0: none)
        int64_t run_end; // the last page the write holds
    };
    for (const row r : {row{0, 8}, row{4, 3}, row{2, 1}}) {
        SCOPED_TRACE(r.pinned);
        TearDown();
        SetUp();
        dio_set_current_file(0);
        for (int p = 1; p <= 8; ++p) {
            uint8_t *b;
            ASSERT_EQ(dio_get(p, &b, true), 0);
            b[100] = uint8_t(p);
            ASSERT_EQ(dio_touch(p), 0);
        }
        uint8_t *b;
        if (r.pinned) {
            ASSERT_EQ(dio_get(r.pinned, &b, true), 0);
        }
        EXPECT_EQ(dio_cache.busy, 8);
        now_value = 2000;
        hook_log log;
        d_set_fault_hook(hook, &log);
        file_writes.clear();
        dbe_fio_set_observer(note_write);
        ASSERT_EQ(dio_get(9, &b, false), 0);
        dbe_fio_set_observer(nullptr);
        d_set_fault_hook(nullptr, nullptr);
        const int64_t pages = r.run_end;  // from page 1, the first the hand met
        EXPECT_EQ(dio_cache.busy, 8 - pages);
        ASSERT_EQ(file_writes.size(), 1u);
        EXPECT_EQ(file_writes[0], std::make_pair(int64_t(512), size_t(pages) * 512));
        ASSERT_EQ(log.events.size(), size_t(1 + pages));
        EXPECT_EQ(log.events[0], std::make_pair(0, int64_t(9)));
        std::vector<uint8_t> f = read_file("a.d01");
        ASSERT_GE(f.size(), size_t(pages + 1) * 512);
        for (int64_t p = 1; p <= pages; ++p) {
            EXPECT_EQ(log.events[size_t(p)], std::make_pair(1, p));
            EXPECT_EQ(le_get32(&f[size_t(p) * 512]), 2000u) << p;
            EXPECT_EQ(f[size_t(p) * 512 + 100], uint8_t(p)) << p;
        }
        if (r.pinned) {
            ASSERT_EQ(dio_unpin_page(r.pinned), 0);
        }
    }
}

TEST_F(CacheTest, StatisticsCountLookupsRepeatsAndFaults) {
    dio_set_current_file(0);
    uint8_t *b;
    ASSERT_EQ(dio_get(1, &b, false), 0);
    ASSERT_EQ(dio_get(1, &b, false), 0);
    int64_t l, r, f;
    d_get_stats(&l, &r, &f);
    EXPECT_EQ(l, 2);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(f, 1);
    d_reset_stats();
    d_get_stats(&l, &r, &f);
    EXPECT_EQ(l + r + f, 0);
}

TEST_F(CacheTest, PinnedPoolFailsWithPageFault) {
    dio_set_current_file(0);
    for (int p = 1; p <= 8; ++p) {
        uint8_t *b;
        ASSERT_EQ(dio_get(p, &b, true), 0);
    }
    uint8_t *b;
    capture_engine_output();
    EXPECT_EQ(dio_get(9, &b, false), -902);
    EXPECT_NE(engine_errors().find("KSTRL0043E"), std::string::npos);
    // A second pin reports -901 and still hands the page out.
    b = nullptr;
    capture_engine_output();
    EXPECT_EQ(dio_get(1, &b, true), -901);
    engine_errors();
    EXPECT_NE(b, nullptr);
}

TEST_F(CacheTest, OpenFileLimitOfOneKeepsOneDescriptor) {
    dbe_task &t = dbe_cur();
    for (size_t f = 0; f < t.files.size(); ++f) dio_close(int(f));
    t.max_files = 1;
    for (int round = 0; round < 4; ++round) {
        for (int file : {0, 1}) {
            dio_set_current_file(file);
            uint8_t *b;
            ASSERT_EQ(dio_get(1, &b, false), 0);
            dio_discard_file(file);  // force a read from the file next time
            // Besides the descriptor holding the dictionary's lock (none in
            // the single-user builds).
            EXPECT_EQ(open_descriptors_below(dir_), dbe_config::single_user ? 1 : 2)
                << round << " " << file;
            EXPECT_EQ(t.open_files, 1);
        }
    }
}

TEST_F(CacheTest, ReadBeyondEndGivesZerosAndWritesNothing) {
    dio_set_current_file(0);
    uint8_t *b;
    ASSERT_EQ(dio_get(5, &b, false), 0);  // file holds pages 0 and 1
    for (int i = 0; i < 512; ++i) ASSERT_EQ(b[i], 0) << i;
    EXPECT_EQ(std::filesystem::file_size(path("a.d01")), 1024u);
    ASSERT_EQ(dio_get(9, &b, false), 0);
    EXPECT_EQ(std::filesystem::file_size(path("a.d01")), 1024u);
    // Only a changed page reaches the file.
    ASSERT_EQ(dio_get(3, &b, true), 0);
    ASSERT_EQ(dio_touch(3), 0);
    ASSERT_EQ(dio_flush(), 0);
    EXPECT_EQ(std::filesystem::file_size(path("a.d01")), 4u * 512);
    // Read-only: refused.
    ASSERT_EQ(d_set_options(DBE_OPT_READ_ONLY, nullptr), 0);
    capture_engine_output();
    EXPECT_EQ(dio_get(40, &b, false), -939);
    engine_errors();
    EXPECT_EQ(std::filesystem::file_size(path("a.d01")), 4u * 512);
}

TEST_F(CacheTest, ReadOfSlotAtNextSlotFailsUntouched) {
    uint8_t *s;
    int64_t before = dio_cache.faults;
    capture_engine_output();
    EXPECT_EQ(dio_read(dbe_make_addr(0, 2), &s, false), -6);
    engine_errors();
    EXPECT_EQ(dio_cache.faults, before);
}

TEST_F(CacheTest, TasksSwapAndPagesKeepTheirOwner) {
    if (dbe_config::single_user) GTEST_SKIP() << "one static state in this build";
    dbe_task *t1 = nullptr;
    ASSERT_EQ(d_create_task(&t1), 0);
    ASSERT_EQ(dbe_select(DBE_DB_NONE, &t1), 0);
    EXPECT_EQ(dbe_cur().open_state, 0);  // the new task has its own state
    EXPECT_EQ(dbe_cur().options, 0x3);
    EXPECT_EQ(dbe_select(0, &t1), -1);
    EXPECT_EQ(d_destroy_task(&t1), 0);
    EXPECT_EQ(t1, nullptr);
    dbe_task *null_task = nullptr;
    EXPECT_EQ(dbe_swap_task(&null_task), -49);
}

// Writes a marker naming (file, page) into pages 1..n of a file, behind
// the engine's back.
void mark_pages(const std::string &path, int file, int n, int page_size) {
    int fd = dbe_fio_open(path.c_str(), DBE_FIO_READ | DBE_FIO_WRITE);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> b(size_t(page_size), 0);
    for (int p = 1; p <= n; ++p) {
        le_put32(b.data() + 100, uint32_t(file * 100000 + p));
        ASSERT_EQ(dbe_fio_pwrite(fd, b.data(), b.size(), int64_t(p) * page_size), long(b.size()));
    }
    dbe_fio_close(fd);
}

// Every cached page of the pool is found where it is, and only there.
void expect_pages_found(int step) {
    const dio_pool &p = dio_cache.pool[DIO_MAIN];
    for (size_t i = 0; i < p.desc.size(); ++i) {
        if (p.desc[i].file < 0) continue;
        for (size_t j = i + 1; j < p.desc.size(); ++j)
            ASSERT_FALSE(p.desc[j].file == p.desc[i].file && p.desc[j].page == p.desc[i].page)
                << "page cached twice at step " << step;
        int slot = -1;
        ASSERT_EQ(dio_lookup_page(p.desc[i].file, p.desc[i].page, DIO_NO_POOL, &slot), 0)
            << "cached page not found at step " << step;
        ASSERT_EQ(slot, int(i)) << step;
    }
}

// Many more pages than slots, in two files, with discards in between: every
// lookup hands out the page asked for, and every cached page stays findable.
TEST_F(CacheTest, PagesAreFoundThroughEvictionsAndDiscards) {
    mark_pages(path("a.d01"), 0, 40, 512);
    mark_pages(path("a.k01"), 1, 40, 512);
    ASSERT_EQ(dio_discard_task_pages(), 0);
    uint32_t rng = 12345;
    auto next = [&] { return rng = rng * 1103515245u + 12345u, (rng >> 8); };
    for (int i = 0; i < 4000; ++i) {
        int file = int(next() % 2);
        // Mostly a few hot pages, now and then any page.
        int page = next() % 4 ? int(next() % 6) + 1 : int(next() % 40) + 1;
        if (next() % 97 == 0) {
            ASSERT_EQ(dio_discard_file(file), 0);
            continue;
        }
        dio_set_current_file(file);
        int64_t faults = dio_cache.faults;
        uint8_t *b;
        ASSERT_EQ(dio_get(page, &b, false), 0) << i;
        ASSERT_EQ(le_get32(b + 100), uint32_t(file * 100000 + page)) << i;
        EXPECT_LE(dio_cache.faults, faults + 1);
        expect_pages_found(i);
    }
}

// A database opened after the cache was made may have larger pages than the
// pool's buffers: its pages get buffers of their size.
TEST_F(CacheTest, LargerPagesOfALaterDatabaseGetBuffersOfTheirSize) {
    write_dict("b", kSchemaB);
    ASSERT_EQ(open("b"), 0);
    ASSERT_EQ(d_init_database(nullptr, 1), 0);
    dbe_task &t = dbe_cur();
    int bfile = -1;
    for (size_t f = 0; f < t.files.size(); ++f)
        if (t.files[f].name.find("b.d01") != std::string::npos) bfile = int(f);
    ASSERT_GE(bfile, 0);
    ASSERT_EQ(t.files[size_t(bfile)].page_size, 1024);
    mark_pages(t.files[size_t(bfile)].name, bfile, 12, 1024);
    mark_pages(path("a.d01"), 0, 12, 512);
    for (int round = 0; round < 2; ++round)
        for (int p = 1; p <= 12; ++p)
            for (int file : {0, bfile}) {
                dio_set_current_file(file);
                uint8_t *b;
                ASSERT_EQ(dio_get(p, &b, true), 0);
                ASSERT_EQ(le_get32(b + 100), uint32_t(file * 100000 + p));
                // The whole page is the buffer's: change its last byte and
                // write it back.
                int ps = t.files[size_t(file)].page_size;
                b[ps - 1] = uint8_t(p);
                ASSERT_EQ(dio_touch(p), 0);
            }
    ASSERT_EQ(dio_flush(), 0);
    std::vector<uint8_t> f = read_file("b.d01");
    ASSERT_GE(f.size(), size_t(13 * 1024));
    for (int p = 1; p <= 12; ++p) {
        EXPECT_EQ(le_get32(&f[size_t(p) * 1024 + 100]), uint32_t(bfile * 100000 + p));
        EXPECT_EQ(f[size_t(p) * 1024 + 1023], uint8_t(p));
    }
}

}  // namespace

// Pages are copied from a mapping of their file: what the cache reads
// after a discard is what the file holds then, whoever wrote it, whether
// the file grew past the mapping or shrank under it (the shrink behind the
// task's back: its known end still says the pages are there); a read fault
// set by a test still fails the read.
TEST_F(CacheTest, PagesReadAfterADiscardAreWhatTheFileHoldsThen) {
    const std::string file = path("a.d01");
    auto mark = [&](int first, int last, uint32_t v) {
        int fd = dbe_fio_open(file.c_str(), DBE_FIO_READ | DBE_FIO_WRITE);
        ASSERT_GE(fd, 0);
        std::vector<uint8_t> b(512, 0);
        for (int p = first; p <= last; ++p) {
            le_put32(b.data() + 100, v + uint32_t(p));
            ASSERT_EQ(dbe_fio_pwrite(fd, b.data(), b.size(), int64_t(p) * 512), 512);
        }
        dbe_fio_close(fd);
    };
    struct step {
        const char *what;
        std::function<void()> change;  // behind the engine's back
        bool told;                     // the task's known file ends forgotten
        int first, last;               // the pages read afterwards, twice
        uint32_t want;                 // page p holds want + p (0: zeros)
        int pages;                     // the file's size afterwards
    };
    const step steps[] = {
        {"first reads", [&] { mark(1, 8, 1000); }, true, 1, 8, 1000, 9},
        {"rewritten in place", [&] { mark(1, 8, 2000); }, true, 1, 8, 2000, 9},
        {"grown far past the mapping", [&] { mark(1, 80, 3000); }, true, 1, 80, 3000, 81},
        {"shrunk under the mapping", [&] { std::filesystem::resize_file(file, 3 * 512); }, false, 3, 80, 0, 3},
        {"grown again", [&] { mark(1, 40, 4000); }, true, 1, 40, 4000, 41},
    };
    dio_set_current_file(0);
    for (const step &s : steps) {
        SCOPED_TRACE(s.what);
        s.change();
        if (s.told) dio_forget_file_ends();
        ASSERT_EQ(dio_discard_task_pages(), 0);
        for (int round = 0; round < 2; ++round)
            for (int p = s.first; p <= s.last; ++p) {
                uint8_t *b;
                ASSERT_EQ(dio_get(p, &b, false), 0) << p;
                ASSERT_EQ(le_get32(b + 100), s.want ? s.want + uint32_t(p) : 0u) << p;
            }
        EXPECT_EQ(std::filesystem::file_size(file), uintmax_t(s.pages) * 512) << "reads never write";
    }
    ASSERT_EQ(dio_discard_task_pages(), 0);
    dbe_fio_set_read_fault([](int, int64_t off, size_t) { return off == 2 * 512; });
    uint8_t *b;
    capture_engine_output();
    EXPECT_EQ(dio_get(2, &b, false), DBE_E_SYSTEM);
    engine_errors();
    dbe_fio_set_read_fault(nullptr);
    ASSERT_EQ(dio_get(2, &b, false), 0);
    EXPECT_EQ(le_get32(b + 100), 4002u);
}

// The resident kB of the process's mappings of path (/proc/self/smaps).
long mapped_kb(const std::string &path) {
    FILE *f = std::fopen("/proc/self/smaps", "r");
    if (!f) return -1;
    char line[4096];
    bool in = false;
    long kb = 0, v = 0;
    while (std::fgets(line, sizeof line, f)) {
        std::string l = line;
        if (!l.empty() && l.back() == '\n') l.pop_back();
        // A mapping's first line: "lo-hi perms offset dev inode path".
        if (l.find('-') != std::string::npos && l.find(':') != std::string::npos && l.find("kB") == std::string::npos)
            in = l.size() >= path.size() && l.compare(l.size() - path.size(), path.size(), path) == 0;
        else if (in && std::sscanf(line, "Rss: %ld kB", &v) == 1)
            kb += v;
    }
    std::fclose(f);
    return kb;
}

// With a view budget the pages that copies from a file's view faulted in
// are given back once the copies pass it, so a pass over a file keeps no
// more than the budget mapped, and every page still reads what the file
// holds; without a budget the view keeps what it copied.
TEST_F(CacheTest, AViewBudgetBoundsTheFilePagesKeptMapped) {
    const std::string file = path("a.d01");
    constexpr int kPages = 4000;  // 2 MB of 512-byte pages
    {
        int fd = dbe_fio_open(file.c_str(), DBE_FIO_READ | DBE_FIO_WRITE);
        ASSERT_GE(fd, 0);
        std::vector<uint8_t> b(512, 0);
        for (int p = 1; p <= kPages; ++p) {
            le_put32(b.data() + 100, 7000 + uint32_t(p));
            ASSERT_EQ(dbe_fio_pwrite(fd, b.data(), b.size(), int64_t(p) * 512), 512);
        }
        dbe_fio_close(fd);
    }
    dio_forget_file_ends();
    dio_set_current_file(0);
    const struct {
        int64_t budget;
        long least_kb, most_kb;  // the view's resident kB after each pass, its peak
    } rows[] = {{0, 1900, 2100}, {256 << 10, 0, 256 + 2 * 64 + 8}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.budget);
        dio_set_view_budget(r.budget);
        long peak = 0;
        for (int round = 0; round < 2; ++round) {
            ASSERT_EQ(dio_discard_task_pages(), 0);
            for (int p = 1; p <= kPages; ++p) {
                uint8_t *b;
                ASSERT_EQ(dio_get(p, &b, false), 0) << p;
                ASSERT_EQ(le_get32(b + 100), 7000u + uint32_t(p)) << p;
                if (p % 50 == 0) peak = std::max(peak, mapped_kb(file));
            }
            EXPECT_GE(mapped_kb(file), r.least_kb);
        }
        EXPECT_LE(peak, r.most_kb);
    }
    dio_set_view_budget(0);
}

// A data file cut inside a page under the task that reads it, by one who
// holds it: the page is an error (-939) to read-only and read-write tasks,
// copied from the file's mapping or read with pread, never a page with
// zeros in it; a whole page before the cut still reads, and a page wholly
// past the end reads as zeros to a read-write task only.
TEST_F(CacheTest, APageCutByTheFilesEndIsAnErrorOnEveryPath) {
    const struct {
        const char *what;
        int32_t options;
    } rows[] = {
        {"read-write, mapped", 0},
        {"read-write, pread", DBE_OPT_CLOSE_AFTER_IO},
        {"read-only, mapped", DBE_OPT_READ_ONLY},
        {"read-only, pread", DBE_OPT_READ_ONLY | DBE_OPT_CLOSE_AFTER_IO},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        TearDown();
        SetUp();
        const std::string file = path("a.d01");
        {
            int fd = dbe_fio_open(file.c_str(), DBE_FIO_READ | DBE_FIO_WRITE);
            ASSERT_GE(fd, 0);
            std::vector<uint8_t> b(512, 0xA5);
            for (int p = 1; p <= 24; ++p) {
                le_put32(b.data() + 100, uint32_t(7000 + p));
                ASSERT_EQ(dbe_fio_pwrite(fd, b.data(), b.size(), int64_t(p) * 512), 512);
            }
            dbe_fio_close(fd);
        }
        dio_forget_file_ends();
        dio_set_current_file(0);
        uint8_t *b;
        // The first reads map the file.
        for (int p = 1; p <= 24; ++p) ASSERT_EQ(dio_get(p, &b, false), 0) << p;
        ASSERT_EQ(dio_discard_task_pages(), 0);
        dbe_cur().options |= r.options;
        const int64_t cut = 10 * 512 + 100;
        std::filesystem::resize_file(file, uintmax_t(cut));
        capture_engine_output();
        EXPECT_EQ(dio_get(10, &b, false), DBE_E_READ_ONLY);
        std::string out = engine_errors();
        EXPECT_NE(out.find("KSTRL0054E"), std::string::npos) << out;
        ASSERT_EQ(dio_get(9, &b, false), 0);
        EXPECT_EQ(le_get32(b + 100), 7009u);
        EXPECT_EQ(b[511], 0xA5);
        capture_engine_output();
        const int32_t past = dio_get(11, &b, false);
        engine_errors();
        if (r.options & DBE_OPT_READ_ONLY) {
            EXPECT_EQ(past, DBE_E_READ_ONLY);
        } else {
            ASSERT_EQ(past, 0);
            EXPECT_EQ(le_get32(b + 100), 0u);
        }
        EXPECT_EQ(int64_t(std::filesystem::file_size(file)), cut) << "reads never write";
        dbe_cur().options &= ~r.options;
    }
}

namespace {

int reports_in(const std::string &dir) {
    int n = 0;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// The child of the test below: 0 when both faulting copies came back with
// SIGBUS unblocked and no report written; then a fault of no copy.
int copies_under_a_later_crash_handler(const std::string &file, const std::string &other,
                                       const std::string &logs, int tell) {
    const int fd = ::open(file.c_str(), O_RDWR);
    dbe_fio_view v;
    uint8_t page[4096];
    if (fd < 0 || !dbe_fio_view_fit(fd, 4096, v) || !dbe_fio_view_copy(v, 4096, page, 4096)) return 10;
    nt_install_crash_handler(1);
    if (!*nt_gendump_path()) return 11;
    if (::ftruncate(fd, 4096) != 0) return 12;
    for (int i = 0; i < 2; ++i) {
        if (dbe_fio_view_copy(v, 8192, page, 4096)) return 13;
        sigset_t now;
        pthread_sigmask(SIG_SETMASK, nullptr, &now);
        if (sigismember(&now, SIGBUS)) return 14;
    }
    if (reports_in(logs) != 0) return 15;
    // Told, then a fault outside any copy: the crash handler's.
    const char told = 'R';
    if (::write(tell, &told, 1) != 1) return 16;
    const int ofd = ::open(other.c_str(), O_RDWR);
    void *m = ofd < 0 ? MAP_FAILED : ::mmap(nullptr, 8192, PROT_READ, MAP_SHARED, ofd, 0);
    if (m == MAP_FAILED || ::ftruncate(ofd, 0) != 0) return 17;
    const uint8_t x = *static_cast<const volatile uint8_t *>(m);
    return 18 + x;
}

}  // namespace

// The daemons' crash handler installed after the engine's first view: two
// copies from a page the file lost, one after the other, both come back
// (the signal mask they ran with restored) and leave no crash report; a
// fault of no copy still reaches the crash handler, which reports it.
TEST(FileView, CopiesRecoverAndLeaveNoReportUnderACrashHandlerInstalledLater) {
    orvo_test::host_root root{"dbe_crash_"};
    root.make_dirs("data/var/log");
    root.make_dirs("data/bin");
    const std::string base = root / "data", logs = base + "/var/log";
    ASSERT_EQ(ntregy_set_param(NTREGY_HOST_DATA, base.c_str(), nullptr), 0u);
    const std::string file = root / "f", other = root / "g";
    for (const std::string &f : {file, other}) {
        const int fd = ::open(f.c_str(), O_RDWR | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        std::vector<uint8_t> b(4 * 4096, 0x5A);
        ASSERT_EQ(::write(fd, b.data(), b.size()), long(b.size()));
        ::close(fd);
    }
    int told[2];
    ASSERT_EQ(pipe(told), 0);
    std::fflush(nullptr);
    const pid_t p = fork();
    if (p == 0) {
        ::close(told[0]);
        // The report of the last fault (the sanitizer's too) is not the test's.
        const int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 2);
        _exit(copies_under_a_later_crash_handler(file, other, logs, told[1]));
    }
    ::close(told[1]);
    char c = 0;
    const bool got = ::read(told[0], &c, 1) == 1;
    ::close(told[0]);
    int w = 0;
    ASSERT_EQ(waitpid(p, &w, 0), p);
    EXPECT_TRUE(got && c == 'R') << "wait status " << w;
    // Killed by the fault (or ended by the sanitizer's report of it).
    EXPECT_TRUE(WIFSIGNALED(w) || (WIFEXITED(w) && WEXITSTATUS(w) < 10)) << "wait status " << w;
    EXPECT_EQ(reports_in(logs), 1);
}

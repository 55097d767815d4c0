/*
 * Checks the shared memory area kept in var/cache/KVshmemV3 below a temporary host root, from its
 * header layout to its behaviour when processes compete for it. The fixture prepares the root and
 * resets process-wide settings; tests then obtain the area, create subareas in it by 16-byte id
 * and compare results with the raw bytes of the file. Locking and concurrent creation use forked
 * children, which leave by _exit or are killed, so the fixture is torn down in the parent alone.
 */
#include "lib/ks/phash.h"
#include "lib/ks/shmem.h"

#include "platform/evlog.h"
#include "lib/ks/ntregy.h"

#include "tests/common/peer.h"
#include "tests/common/temp_dir.h"
#include "tests/common/text.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr char kReopensTheArea[] = "reopens the shared area, trusted only when root or the product group owns it";

// Lies 1000 seconds ahead, so an area file made a moment ago counts as older than the boot.
int64_t future_boot() { return static_cast<int64_t>(time(nullptr)) + 1000; }

class Shmem : public ::testing::Test {
protected:
    orvo_test::host_root dir{"shmem_test_"};
    // Members are initialised in order of declaration, so dir has to stay above root.
    std::string root = dir.path();
    void SetUp() override {
        unsetenv("ORVO_DEBUG_SHMEM_FILE");
        dir.make_dirs("var/cache");
        shmem_set_boot_time_fn(nullptr);
        // LockTimesOutWhileAnotherProcessHoldsIt lowers this to 100, so it is set afresh for each
        // test.
        shmem_set_lock_timeout_ms(2000);
    }
    void TearDown() override {
        shmem_area_t *a = nullptr;
        // Tests may return with their area still open. Asking for the area again gives a handle to
        // free while the temporary root still exists, since dir is destroyed after TearDown.
        if (shmem_create_area(nullptr, 1, &a)) shmem_free_area(a);
        shmem_set_boot_time_fn(nullptr);
    }
    shmem_area_t *area() {
        shmem_area_t *a = nullptr;
        EXPECT_EQ(shmem_create_area(nullptr, 1, &a), 1);
        return a;
    }
    std::vector<unsigned char> file() { return orvo_test::file_bytes(root + "/var/cache/KVshmemV3"); }
    static uint32_t u32(const std::vector<unsigned char> &f, size_t off) { return orvo_test::host_u32(f, off); }
};

// Ids differ in the first byte, so n must stay within 0 to 255 to be unique. The 0xA5 at the end
// keeps the id from being all zeros, even for n = 0.
void make_id(unsigned char id[16], int n) {
    memset(id, 0, 16);
    id[0] = static_cast<unsigned char>(n);
    id[15] = 0xA5;
}

TEST_F(Shmem, NewAreaHasTheHeaderLayout) {
    shmem_area_t *a = area();
    ASSERT_NE(a, nullptr);
    auto f = file();
    // The header takes 616 bytes in front of the data: 24 fixed bytes, 24 directory entries of 24
    // bytes (576, up to offset 600) and a 16-byte trailer that begins with the file size.
    ASSERT_EQ(f.size(), 0x300000u + 616u);
    EXPECT_EQ(memcmp(f.data(), "KVsh", 4), 0);
    EXPECT_EQ(u32(f, 4), 3u);
    EXPECT_EQ(u32(f, 16), 24u);
    EXPECT_EQ(u32(f, 20), 0u);
    EXPECT_EQ(u32(f, 600), 0x300000u + 616u);
    EXPECT_EQ(u32(f, 604), 616u);
    EXPECT_EQ(memcmp(f.data() + 608, "mem2", 4), 0);
    struct stat st;
    ASSERT_EQ(stat((root + "/var/cache/KVshmemV3").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0664u);
}

TEST_F(Shmem, AreaSizeParameterBounds) {
    struct { int present; uint32_t value, size; } cases[] = {
        {0, 0, 0x300000}, {1, 0x300000, 0x300000}, {1, 0x300008, 0x300008},
        {1, 0x3FFFFFFF, 0x3FFFFFFF}, {1, 0x40000000, 0x300000}, {1, 5, 0x300000}};
    // A value that is absent, too small or at least 0x40000000 gives the default 0x300000 and is
    // not clamped to the nearest bound; 0x3FFFFFFF is still taken as it stands.
    for (auto c : cases) EXPECT_EQ(shmem_area_size_from_param(c.present, c.value), c.size) << c.value;
}

TEST_F(Shmem, SubareaSizingAndDirectoryLimit) {
    shmem_area_t *a = area();
    unsigned char id[16];
    shmem_subarea_t *s = nullptr;
    make_id(id, 1);
    ASSERT_EQ(shmem_create_subarea(a, 100, id, &s), 1);
    EXPECT_EQ(shmem_get_subarea_size(s), 104u);
    uintptr_t first = reinterpret_cast<uintptr_t>(shmem_get_subarea_addr(s));
    // This gives back the handle, while the directory entry stays in the area: the next call with
    // the same id finds the same address.
    shmem_free_subarea(s);
    ASSERT_EQ(shmem_create_subarea(a, 104, id, &s), 1);  // rounds to the same size
    EXPECT_EQ(reinterpret_cast<uintptr_t>(shmem_get_subarea_addr(s)), first);
    shmem_free_subarea(s);
    // An existing id must come with the same rounded size. 112 is not the stored 104, so the call
    // fails and clears s.
    EXPECT_EQ(shmem_create_subarea(a, 112, id, &s), 0);
    EXPECT_EQ(s, nullptr);
    for (int n = 2; n <= 24; n++) {
        make_id(id, n);
        ASSERT_EQ(shmem_create_subarea(a, 1, id, &s), 1) << n;
        shmem_free_subarea(s);
    }
    // The directory is what runs out here, not the space: 104 + 23 * 8 = 288 data bytes are in
    // use.
    make_id(id, 25);
    EXPECT_EQ(shmem_create_subarea(a, 1, id, &s), 0);
    auto f = file();
    EXPECT_EQ(u32(f, 20), 24u);
    EXPECT_EQ(u32(f, 24 + 16), 616u);        // first entry's offset
    EXPECT_EQ(u32(f, 24 + 24 + 16), 720u);   // 616 + 104
    // The index is the cursor of the walk: it starts at 0 and is set to -1 when no entry is left.
    int index = 0, seen = 0;
    void *addr;
    uint32_t size;
    while (shmem_walk_subarea_info(a, &index, &addr, &size)) seen++;
    EXPECT_EQ(seen, 24);
    EXPECT_EQ(index, -1);
}

TEST_F(Shmem, AreaFullReportsTheWarning) {
    shmem_area_t *a = area();
    unsigned char id[16];
    shmem_subarea_t *s = nullptr;
    make_id(id, 1);
    ASSERT_EQ(shmem_create_subarea(a, 0x300000 - 8, id, &s), 1);
    shmem_free_subarea(s);
    make_id(id, 2);
    // Eight bytes are left, so 16 do not fit although the directory has 23 free entries.
    EXPECT_EQ(shmem_create_subarea(a, 16, id, &s), 0);
    auto events = host_evlog_read("Korvel");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, 2u);
    EXPECT_NE(events[0].text.find("Failed to create shmem subarea for sub-area with id "
                                  "00000002.00000000.0000.00:00:00:00:00:A5"),
              std::string::npos);
}

TEST_F(Shmem, AreaOlderThanBootIsReinitialised) {
    ORVO_NEEDS_ROOT(kReopensTheArea);
    shmem_area_t *a = area();
    unsigned char id[16];
    shmem_subarea_t *s = nullptr;
    make_id(id, 7);
    ASSERT_EQ(shmem_create_subarea(a, 64, id, &s), 1);
    static_cast<char *>(shmem_get_subarea_addr(s))[0] = 'x';
    shmem_free_subarea(s);
    shmem_free_area(a);
    a = area();  // same boot: kept
    EXPECT_EQ(u32(file(), 20), 1u);
    shmem_free_area(a);
    shmem_set_boot_time_fn(future_boot);
    a = area();
    auto f = file();
    EXPECT_EQ(u32(f, 20), 0u);
    // Offset 616 is the first data byte, where the 'x' was stored: reinitialising clears the data
    // as well as the entry count.
    EXPECT_EQ(f[616], 0);
}

TEST_F(Shmem, TwoProcessesMapAtOnce) {
    ORVO_NEEDS_ROOT(kReopensTheArea);
    unsigned char id[16];
    make_id(id, 3);
    pid_t kids[2];
    // The parent has not opened the area, so both children race to create the file and the
    // subarea. Each writes its own byte, 1 at offset 0 or 2 at offset 1, so a lost or duplicated
    // subarea shows in the file.
    for (int k = 0; k < 2; k++) {
        kids[k] = fork();
        if (kids[k] == 0) {
            shmem_area_t *a = nullptr;
            shmem_subarea_t *s = nullptr;
            if (!shmem_create_area(nullptr, 1, &a) || !shmem_create_subarea(a, 8, id, &s)) _exit(1);
            shmem_lock_mutex(s);
            static_cast<unsigned char *>(shmem_get_subarea_addr(s))[k] = static_cast<unsigned char>(k + 1);
            shmem_unlock_mutex(s);
            shmem_commit_area(a);
            _exit(0);
        }
    }
    for (pid_t p : kids) {
        int st;
        waitpid(p, &st, 0);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    }
    auto f = file();
    EXPECT_EQ(u32(f, 20), 1u);  // one entry: the second found the first's header
    EXPECT_EQ(f[616], 1);
    EXPECT_EQ(f[617], 2);
}

TEST_F(Shmem, KilledHolderLeavesTheMutexAcquirable) {
    shmem_area_t *a = area();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t p = fork();
    if (p == 0) {
        shmem_lock_area_mutex(a);
        (void)!write(fds[1], "x", 1);
        pause();
        _exit(0);
    }
    char c;
    // Waits for the child's byte, which is sent after it has the mutex; killing it earlier could
    // test a mutex that nobody held.
    ASSERT_EQ(read(fds[0], &c, 1), 1);
    kill(p, SIGKILL);
    waitpid(p, nullptr, 0);
    EXPECT_EQ(shmem_lock_area_mutex(a), 1);
    // The owner may lock again, and two locks need the two unlocks below.
    EXPECT_EQ(shmem_lock_area_mutex(a), 1);  // recursive
    shmem_unlock_area_mutex(a);
    shmem_unlock_area_mutex(a);
    close(fds[0]);
    close(fds[1]);
}

TEST_F(Shmem, LockTimesOutWhileAnotherProcessHoldsIt) {
    shmem_area_t *a = area();
    shmem_set_lock_timeout_ms(100);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t p = fork();
    if (p == 0) {
        shmem_lock_area_mutex(a);
        (void)!write(fds[1], "x", 1);
        pause();
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(fds[0], &c, 1), 1);
    // The child must still be alive here: its death would make the mutex acquirable, as the
    // previous test shows, and the call would return 1.
    EXPECT_EQ(shmem_lock_area_mutex(a), 0);
    kill(p, SIGKILL);
    waitpid(p, nullptr, 0);
    close(fds[0]);
    close(fds[1]);
}

TEST_F(Shmem, UntrustedGlobalFileIsRefused) {
    std::string path = root + "/var/cache/KVshmemV3";
    std::ofstream(path) << "x";
    // The mode is set explicitly because the umask may have removed write access for others when
    // the stream created the file.
    chmod(path.c_str(), 0666);  // writable by others
    // In a child: the failed scope is not tried again in that process.
    pid_t p = fork();
    if (p == 0) {
        shmem_area_t *a = nullptr;
        _exit(shmem_create_area(nullptr, 1, &a) == 0 && a == nullptr ? 0 : 1);
    }
    int st;
    waitpid(p, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    unlink(path.c_str());
    // The child's lock file too: reopened by this process (not root) it is
    // untrusted, and the failed scope stays failed for the later tests.
    unlink((path + ".lock").c_str());
}

TEST_F(Shmem, SizeAndDirectoryComeFromTheParameters) {
    std::string data = root + "/hostdata";
    // Parents come first, as mkdir makes one level at a time; the empty string makes data itself.
    for (const char *d : {"", "/var", "/var/cache"}) mkdir((data + d).c_str(), 0755);
    ASSERT_EQ(ntregy_set_param(NTREGY_HOST_DATA, data.c_str(), nullptr), 0u);
    uint32_t size = 0x300008;
    ASSERT_EQ(ntregy_set_param(NTREGY_SHMEM_TOTAL_AREA_SIZE, &size, nullptr), 0u);
    shmem_area_t *a = area();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(std::string(a->file_path), data + "/var/cache/KVshmemV3");
    struct stat st;
    ASSERT_EQ(stat(a->file_path, &st), 0);
    EXPECT_EQ(st.st_size, 0x300008 + 616);
    // Frees the area made with these parameters before they are deleted, so that TearDown obtains
    // one from the defaults.
    shmem_free_area(a);
    ntregy_del_param(NTREGY_HOST_DATA, nullptr);
    ntregy_del_param(NTREGY_SHMEM_TOTAL_AREA_SIZE, nullptr);
}

}  // namespace

#include "lib/ks/phash.h"

#include "tests/common/temp_dir.h"
#include "tests/common/text.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

const unsigned char kId[16] = {0x60, 0x45, 0x53, 0xC7, 0xF7, 0x08, 0xD1, 0x11,
                               0xBE, 0x5D, 0x00, 0x60, 0x97, 0x30, 0xD4, 0x7D};

class Phash : public ::testing::Test {
protected:
    orvo_test::host_root dir{"phash_test_"};
    std::string root = dir.path();
    void SetUp() override { dir.make_dirs("var/cache"); }
    void TearDown() override {
        shmem_area_t *a = nullptr;
        if (shmem_create_area(nullptr, 1, &a)) shmem_free_area(a);
        phash_set_change_hook(nullptr);
    }
    phash_t *table(uint32_t cap = 100, int flags = PHASH_GLOBAL, const unsigned char *id = kId) {
        phash_t *t = nullptr;
        EXPECT_EQ(phash_create(id, cap, 34, 4, phash_str_hash_fn, phash_str_keycmp_fn, "Account name->Sid",
                               flags, &t), 1);
        return t;
    }
    std::vector<unsigned char> file() { return orvo_test::file_bytes(root + "/var/cache/KVshmemV3"); }
    static uint32_t u32(const std::vector<unsigned char> &f, size_t off) { return orvo_test::host_u32(f, off); }
};

struct key34 {
    char text[34];
    explicit key34(const std::string &s) {
        memset(text, 0, sizeof text);
        strncpy(text, s.c_str(), 33);
    }
};

TEST_F(Phash, Dimensions) {
    struct { uint32_t cap, buckets; } cases[] = {{1, 7}, {7, 7}, {8, 17}, {100, 127}, {2053, 2053}, {5000, 4093}};
    for (auto c : cases) EXPECT_EQ(phash_bucket_count(c.cap), c.buckets) << c.cap;
    EXPECT_EQ(phash_entry_size(34, 4), 44u);
    EXPECT_EQ(phash_subarea_size(100, 34, 4), 5000u);
}

TEST_F(Phash, LayoutInTheAreaFile) {
    phash_t *t = table();
    ASSERT_NE(t, nullptr);
    uint32_t v = 0x01020304;
    ASSERT_EQ(phash_enter(t, key34("alice").text, &v, 4), 1);
    auto f = file();
    ASSERT_EQ(memcmp(f.data() + 24, kId, 16), 0);
    uint32_t off = u32(f, 24 + 16);
    EXPECT_EQ(off, 616u);
    EXPECT_EQ(u32(f, 24 + 20), 5000u);
    const unsigned char *h = f.data() + off;
    EXPECT_EQ(memcmp(h, "Phas", 4), 0);
    EXPECT_EQ(u32(f, off + 4), 100u);
    EXPECT_EQ(u32(f, off + 8), 127u);
    EXPECT_EQ(u32(f, off + 12), 44u);
    EXPECT_EQ(u32(f, off + 16), 34u);
    EXPECT_EQ(u32(f, off + 20), 4u);
    EXPECT_EQ(u32(f, off + 24), 1u);  // entry 0 taken, free list starts at 1
    EXPECT_STREQ(reinterpret_cast<const char *>(h + 28), "Account name->Sid");
    EXPECT_EQ(u32(f, off + 68), 1u);  // enters
    EXPECT_EQ(u32(f, off + 80), 1u);  // consistent
    EXPECT_EQ(u32(f, off + 84), 1u);  // global
    EXPECT_EQ(memcmp(h + 88, "hTbl", 4), 0);
    uint32_t b = phash_str_hash_fn("alice") % 127;
    EXPECT_EQ(u32(f, off + 92 + 4 * b), 0u);
    const unsigned char *e = h + 92 + 4 * 127;
    EXPECT_EQ(u32(f, off + 92 + 4 * 127), 0xFFFFFFFFu);  // next
    EXPECT_STREQ(reinterpret_cast<const char *>(e + 4), "alice");
    EXPECT_EQ(e[38], 1);                                   // in use
    EXPECT_EQ(u32(f, off + 92 + 4 * 127 + 39), 0x01020304u);
    EXPECT_EQ(u32(f, off + 92 + 4 * 127 + 44), 2u);        // entry 1 chains to 2
    phash_close(t);
}

TEST_F(Phash, LookupEnterReplaceDelete) {
    phash_t *t = table();
    uint32_t v = 7, out = 0, len = 4;
    EXPECT_EQ(phash_lookup(t, key34("bob").text, &out, &len), 0);
    ASSERT_EQ(phash_enter(t, key34("bob").text, &v, 4), 1);
    EXPECT_EQ(phash_lookup(t, key34("bob").text, &out, &len), 1);
    EXPECT_EQ(out, 7u);
    uint16_t small = 0;
    len = 2;
    EXPECT_EQ(phash_lookup(t, key34("bob").text, &small, &len), 0);
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(small, 7u);
    EXPECT_EQ(phash_enter(t, key34("bob").text, &v, 5), 0);  // longer than the data
    EXPECT_EQ(phash_delete(t, key34("bob").text), 1);
    EXPECT_EQ(phash_delete(t, key34("bob").text), 0);
    phash_close(t);
}

TEST_F(Phash, FullTableReplacesButRefusesNewKeys) {
    phash_t *t = table(7);
    for (uint32_t i = 0; i < 7; i++) ASSERT_EQ(phash_enter(t, key34("k" + std::to_string(i)).text, &i, 4), 1);
    uint32_t v = 99, out, len = 4;
    EXPECT_EQ(phash_enter(t, key34("new").text, &v, 4), 0);
    EXPECT_EQ(phash_enter(t, key34("k3").text, &v, 4), 1);
    EXPECT_EQ(phash_lookup(t, key34("k3").text, &out, &len), 1);
    EXPECT_EQ(out, 99u);
    phash_cursor_t *c = nullptr;
    int n = 0;
    char k[34];
    while (phash_next(t, &c, k, sizeof k, &out, 4)) n++;
    EXPECT_EQ(n, 7);
    EXPECT_EQ(c, nullptr);
    phash_close(t);
}

void die() { raise(SIGKILL); }

TEST_F(Phash, WriterKilledWhileInconsistentLeavesItEmptied) {
    phash_t *t = table();
    uint32_t v = 1, out, len = 4;
    ASSERT_EQ(phash_enter(t, key34("kept?").text, &v, 4), 1);
    pid_t p = fork();
    if (p == 0) {
        phash_set_change_hook(die);
        phash_enter(t, key34("other").text, &v, 4);
        _exit(0);
    }
    int st;
    waitpid(p, &st, 0);
    ASSERT_TRUE(WIFSIGNALED(st));
    EXPECT_EQ(u32(file(), 616 + 80), 0u);  // left inconsistent
    EXPECT_EQ(phash_lookup(t, key34("kept?").text, &out, &len), 0);
    EXPECT_EQ(u32(file(), 616 + 80), 1u);
    EXPECT_EQ(phash_enter(t, key34("again").text, &v, 4), 1);
    phash_close(t);
}

TEST_F(Phash, DamagedIndexesEmptyTheTable) {
    phash_t *t = table();
    uint32_t v = 1, out, len = 4;
    ASSERT_EQ(phash_enter(t, key34("a").text, &v, 4), 1);
    uint32_t bad = 5000;
    uint32_t b = phash_str_hash_fn("a") % 127;
    memcpy(t->buckets + 4 * b, &bad, 4);  // a head past the table
    EXPECT_EQ(phash_lookup(t, key34("a").text, &out, &len), 0);
    ASSERT_EQ(phash_enter(t, key34("a").text, &v, 4), 1);
    memcpy(t->entries, &bad, 0);
    uint32_t loop = 0;
    memcpy(t->entries, &loop, 4);  // entry 0 chains to itself
    EXPECT_EQ(phash_lookup(t, key34("zz").text, &out, &len), 0);
    phash_close(t);
}

// Another writer's header with dimensions that fill the same sub-area but
// are not the ones the handle was opened with is refused: fewer buckets
// would move the entries past the table (into the table after it), a
// longer key would be read past the caller's key.
TEST_F(Phash, HeaderOfOtherDimensionsIsRefused) {
    ASSERT_EQ(phash_subarea_size(4, 1212, 0), phash_subarea_size(100, 34, 4));
    ASSERT_EQ(phash_entry_size(35, 4), phash_entry_size(34, 4));
    struct row {
        const char *what;
        std::vector<std::pair<uint32_t, uint32_t>> header;  // offset, value
    } rows[] = {
        {"fewer buckets", {{4, 4}, {8, 7}, {12, 1220}, {16, 1212}, {20, 0}, {80, 0}}},
        {"a longer key", {{16, 35}}},
    };
    unsigned char id = 0;
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        unsigned char mine[16], after[16];
        memcpy(mine, kId, 16);
        memcpy(after, kId, 16);
        mine[15] = ++id;
        after[15] = ++id;
        phash_t *t = table(100, PHASH_GLOBAL, mine), *next = table(100, PHASH_GLOBAL, after);
        ASSERT_TRUE(t && next);
        uint32_t v = 7, out = 0, len = 4;
        ASSERT_EQ(phash_enter(next, key34("n").text, &v, 4), 1);
        for (auto [off, value] : r.header) memcpy(t->header + off, &value, 4);
        key34 b("b");
        EXPECT_EQ(phash_enter(t, b.text, &v, 4), 0);
        EXPECT_EQ(phash_lookup(t, b.text, &out, &len), 0);
        EXPECT_EQ(phash_delete(t, b.text), 0);
        len = 4;
        EXPECT_EQ(phash_lookup(next, key34("n").text, &out, &len), 1);
        EXPECT_EQ(out, 7u);
        phash_close(next);
        phash_close(t);
    }
}

TEST_F(Phash, FlushKeepsOnlyFlaggedTables) {
    unsigned char other[16];
    memcpy(other, kId, 16);
    other[0] ^= 1;
    phash_t *kept = table(100, PHASH_GLOBAL | PHASH_KEEP);
    phash_t *gone = table(100, PHASH_GLOBAL, other);
    uint32_t v = 3, out, len = 4;
    phash_enter(kept, key34("x").text, &v, 4);
    phash_enter(gone, key34("x").text, &v, 4);
    phash_flush_global_tables();
    EXPECT_EQ(phash_lookup(kept, key34("x").text, &out, &len), 1);
    EXPECT_EQ(phash_lookup(gone, key34("x").text, &out, &len), 0);
    phash_close(kept);
    phash_close(gone);
}

TEST_F(Phash, TextKeysAreComparedWithinTheKeySize) {
    // A stored key that fills its 34 bytes has no terminator in the table;
    // the compare stops at the key size instead of reading the entry's
    // in-use byte and data.
    phash_t *t = table();
    ASSERT_NE(t, nullptr);
    char full[35];
    memset(full, 'a', 34);
    full[34] = '\0';
    uint32_t v = 9, out = 0, len = 4;
    ASSERT_EQ(phash_enter(t, full, &v, 4), 1);
    EXPECT_EQ(phash_lookup(t, full, &out, &len), 1);
    EXPECT_EQ(out, 9u);
    key34 shorter(std::string(33, 'a'));
    len = 4;
    EXPECT_EQ(phash_lookup(t, shorter.text, &out, &len), 0);
    phash_close(t);
}

}  // namespace

/*
 * Exercises the storage areas and heap wrappers of stg. An area is a chain of chunks from which
 * stg_alloc cuts pieces; tests set sizes and growth, allocate, then read the chain and its totals
 * directly. With checking on, heap blocks and unused area bytes carry known fill, so damage is
 * reported by a later call that looks at them. Messages are captured from stderr or through
 * Routed. Trace level and message settings belong to the process, so tests put back what they
 * change.
 */
#include "lib/ks/stg.h"

#include "lib/ks/imsg.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// The chain starts at the newest chunk, so inserting at the front turns it round.
std::vector<uint32_t> chunk_sizes_oldest_first(stg_area_t *a) {
    std::vector<uint32_t> v;
    for (stg_chunk_t *c = a->chunks; c; c = c->next) v.insert(v.begin(), c->size);
    return v;
}

int chunk_count(stg_area_t *a) { return static_cast<int>(chunk_sizes_oldest_first(a).size()); }

bool inside(stg_chunk_t *c, void *p) {
    auto *b = static_cast<unsigned char *>(p);
    return b >= c->data && b < c->data + c->size;
}

// Allocates `piece` bytes until the area holds `chunks` chunks.
void fill_to(stg_area_t *a, size_t piece, int chunks) {
    while (chunk_count(a) < chunks) ASSERT_NE(stg_alloc(a, piece), nullptr);
}

// Matches the way stg prints addresses: upper case, padded to at least eight digits.
std::string hex(const void *p) {
    char b[32];
    snprintf(b, sizeof b, "0x%08lX", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)));
    return b;
}

// Collects what reaches the error and trace procedures.
struct Routed {
    // The procedures are process-wide. They are saved here so that the destructor can put them
    // back, and copied so that types other than error and trace keep theirs.
    imsg_append_proc_t saved[IMSG_NTYPES];
    void *saved_user;
    std::vector<std::pair<int, std::string>> got;
    Routed() {
        imsg_get_redirect_procs(IMSG_NTYPES, saved, &saved_user);
        imsg_append_proc_t procs[IMSG_NTYPES];
        for (int t = 0; t < IMSG_NTYPES; t++) procs[t] = saved[t];
        procs[IMSG_TYPE_ERROR] = [](void *u, const char *text) { add(u, IMSG_TYPE_ERROR, text); };
        procs[IMSG_TYPE_TRACE] = [](void *u, const char *text) { add(u, IMSG_TYPE_TRACE, text); };
        // The object's own address is the user pointer that add casts back, so a Routed must stay
        // where it was constructed.
        imsg_set_redirect_procs(procs, IMSG_NTYPES, this);
    }
    ~Routed() { imsg_set_redirect_procs(saved, IMSG_NTYPES, saved_user); }
    static void add(void *u, int type, const char *text) {
        static_cast<Routed *>(u)->got.emplace_back(type, text);
    }
};

// Checking changes the layout of heap blocks, so this object has to be made before the blocks
// under test and outlive them.
struct CheckingOn {
    CheckingOn() { stg_set_trace_level(1); }
    ~CheckingOn() { stg_set_trace_level(0); }
};

}  // namespace

TEST(StgArea, ChunkSizeRules) {
    struct Case {
        const char *what;
        uint32_t first;
        // With 4096 and 1.5 the chunks go 4096, 6144, 9216 and so on; after 69984 the next would
        // be 104976, so the cap of 102400 applies from there. 0 means not set, and 1.0 has no
        // effect.
        double growth;
        // Size of the second chunk, from which growth then goes on: 1000, 1500 rounded to 1504,
        // 2250 rounded to 2256.
        uint32_t incr;  // 0: not set
        // A request above 0.7 of the planned size is added to it: 704 exceeds 700, giving 1000 +
        // 704 = 1704, and 80000 exceeds 71680, giving 182400. The 504 rows stay below that, yet
        // two such pieces do not fit in 1000 bytes.
        size_t piece;
        int chunks;
        std::vector<uint32_t> sizes;
    } cases[] = {
        {"first size capped", 1000000, 0, 0, 8, 1, {102400}},
        {"large first request", 1000000, 0, 0, 80000, 1, {182400}},
        {"default: every chunk the first size", 1000, 0, 0, 504, 3, {1000, 1000, 1000}},
        {"growth 1.5", 4096, 1.5, 0, 1000, 10,
         {4096, 6144, 9216, 13824, 20736, 31104, 46656, 69984, 102400, 102400}},
        {"growth 1.0 ignored", 4096, 1.0, 0, 1000, 3, {4096, 4096, 4096}},
        {"increment then growth (sizes rounded to 8)", 4096, 1.5, 1000, 504, 4,
         {4096, 1000, 1504, 2256}},
        {"increment alone", 4096, 0, 2000, 1000, 3, {4096, 2000, 2000}},
        {"request above 0.7 of the plan", 1000, 0, 0, 704, 2, {1704, 1704}},
    };
    for (const Case &c : cases) {
        stg_area_t *a = stg_create_area(c.first);
        if (c.growth) stg_set_growth(a, c.growth);
        if (c.incr) stg_set_incr(a, c.incr);
        fill_to(a, c.piece, c.chunks);
        EXPECT_EQ(chunk_sizes_oldest_first(a), c.sizes) << c.what;
        uint32_t total = 0;
        for (uint32_t s : c.sizes) total += s;
        // The total counts the rounded sizes actually obtained, unlike the planned sum checked in
        // the next test.
        EXPECT_EQ(a->allocated, total) << c.what;
        stg_delete_area(&a);
        EXPECT_EQ(a, nullptr);
    }
}

TEST(StgArea, PlannedTotalSkipsFirstChunkWithIncrement) {
    stg_area_t *a = stg_create_area(4096);
    stg_set_incr(a, 1000);
    stg_set_growth(a, 1.5);
    fill_to(a, 504, 3);
    // The 4096 of the first chunk is left out, and the third counts as 1500, its size before
    // rounding to 1504.
    EXPECT_EQ(a->planned, 1000u + 1500u);
    stg_delete_area(&a);
}

TEST(StgArea, PiecesAlignedAndZeroBytesShareAPosition) {
    stg_area_t *a = stg_create_area(256);
    void *z1 = stg_alloc(a, 0);  // no chunk yet: makes one
    ASSERT_NE(z1, nullptr);
    EXPECT_EQ(chunk_count(a), 1);
    // A request for zero bytes does not advance the position, so the next one, and then the 3-byte
    // piece, get the same address.
    EXPECT_EQ(stg_alloc(a, 0), z1);
    auto *p = static_cast<unsigned char *>(stg_alloc(a, 3));
    EXPECT_EQ(p, z1);
    auto *q = static_cast<unsigned char *>(stg_alloc(a, 1));
    EXPECT_EQ(q - p, 8);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(q) % 8, 0u);
    EXPECT_EQ(p[0], 0xFF);  // fill byte
    char *s = stg_area_strdup(a, "text");
    EXPECT_STREQ(s, "text");
    EXPECT_EQ(stg_area_strdup(a, nullptr), nullptr);
    stg_delete_area(&a);
    stg_area_t *zero = stg_create_area(64);
    // Comes before the first allocation, so the area's chunk is filled with zeros in place of
    // 0xFF.
    stg_set_zero(zero);
    EXPECT_EQ(*static_cast<unsigned char *>(stg_alloc(zero, 8)), 0);
    stg_delete_area(&zero);
}

TEST(StgArea, OldestChunkWithRoomIsUsed) {
    stg_area_t *a = stg_create_area(1000);
    stg_alloc(a, 600);  // A: 400 left
    stg_alloc(a, 600);  // B: 400 left
    stg_alloc(a, 600);  // C: 400 left
    // An exact fit in the newest chunk goes there first. Had it gone to A, the 300 bytes below
    // would no longer fit in the oldest chunk.
    stg_alloc(a, 400);  // C full
    ASSERT_EQ(chunk_count(a), 3);
    stg_chunk_t *oldest = a->chunks->next->next;
    void *p = stg_alloc(a, 300);
    EXPECT_EQ(chunk_count(a), 3);
    EXPECT_TRUE(inside(oldest, p));
    stg_delete_area(&a);
}

TEST(StgArea, FreeAreaKeepsFirstMadeChunkRefilled) {
    stg_area_t *a = stg_create_area(1000);
    fill_to(a, 600, 3);
    stg_chunk_t *first = a->chunks->next->next;
    // Overwrites the fill, so that the 0xFF found after stg_free_area shows the kept chunk was
    // filled again.
    memset(first->data, 0x11, 16);
    // With 1 the oldest chunk is kept, empty, and the totals go back to its size; with 0, as
    // further down, no chunk is left.
    stg_free_area(a, 1);
    ASSERT_EQ(a->chunks, first);
    EXPECT_EQ(first->next, nullptr);
    EXPECT_EQ(first->used, 0u);
    EXPECT_EQ(first->data[0], 0xFF);
    EXPECT_EQ(a->allocated, 1000u);
    EXPECT_EQ(a->planned, 1000u);
    EXPECT_EQ(stg_alloc(a, 8), first->data);  // starts at its beginning
    stg_free_area(a, 0);
    EXPECT_EQ(a->chunks, nullptr);
    EXPECT_EQ(a->allocated, 0u);
    EXPECT_NE(stg_alloc(a, 8), nullptr);  // still usable
    stg_delete_area(&a);
}

TEST(StgArea, RegistryReusesLowestSlotAndGrows) {
    std::vector<stg_area_t *> areas;
    for (int i = 0; i < 600; i++) areas.push_back(stg_create_area(16));  // past 512 slots
    uint32_t slot = areas[10]->slot;
    // Leaves one gap among 600 used slots, so the next area must take exactly that slot and not
    // one at the end.
    stg_delete_area(&areas[10]);
    stg_area_t *again = stg_create_area(16);
    EXPECT_EQ(again->slot, slot);
    areas[10] = again;
    for (auto *&a : areas) stg_delete_area(&a);
}

TEST(StgHeap, WrappersEdgeCases) {
    void *p = stg_realloc(nullptr, 10);  // as stg_malloc
    ASSERT_NE(p, nullptr);
    p = stg_realloc(p, 0);  // a 1-byte block is kept
    ASSERT_NE(p, nullptr);
    stg_free(p);
    stg_free(nullptr);
    char *s = stg_strdup("abc");
    EXPECT_STREQ(s, "abc");
    stg_free(s);
    errno = 0;
    testing::internal::CaptureStderr();
    // The largest size_t cannot be satisfied, and any size added for bookkeeping must not wrap it
    // round to a small request that succeeds.
    EXPECT_EQ(stg_malloc(static_cast<size_t>(-1)), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "noname: Error: No more memory available.\n");
    EXPECT_EQ(errno, ENOMEM);
}

TEST(StgChecking, BlocksCarryFillAndGuards) {
    CheckingOn on;
    auto *p = static_cast<unsigned char *>(stg_malloc(10));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    for (int i = 0; i < 10; i++) EXPECT_EQ(p[i], 0xFF);
    // The guard runs to the rounded length plus 8: 10 rounds to 16, so bytes 10 to 23 are guards,
    // 14 in all.
    for (int i = 10; i < 24; i++) EXPECT_EQ(p[i], 0xAA) << i;  // round8(10)+8 - 10 guards
    uint32_t len;
    // The requested length, not the rounded one, is kept 16 bytes before the block, and
    // stg_realloc has to update it.
    memcpy(&len, p - 16, 4);
    EXPECT_EQ(len, 10u);
    p = static_cast<unsigned char *>(stg_realloc(p, 20));
    ASSERT_NE(p, nullptr);
    memcpy(&len, p - 16, 4);
    EXPECT_EQ(len, 20u);
    EXPECT_EQ(p[20], 0xAA);
    testing::internal::CaptureStderr();
    stg_free(p);  // clean: nothing reported
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(StgChecking, WriteOnePastTheEndIsReportedOnFree) {
    CheckingOn on;
    auto *p = static_cast<unsigned char *>(stg_malloc(10));
    p[10] = 0;
    // Built before the block is freed. p + 10 is both the first guard byte and the damaged one.
    std::string expect = "noname: Error: Heap block " + hex(p) + ": end overwritten at " + hex(p + 10) + ".\n";
    testing::internal::CaptureStderr();
    stg_free(p);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expect);
    auto *q = static_cast<unsigned char *>(stg_malloc(8));
    // Guard byte 8 stays intact, so the report must name the first damaged byte, q + 9, and not
    // the end of the block.
    q[9] = 1;
    expect = "noname: Error: Heap block " + hex(q) + ": end overwritten at " + hex(q + 9) + ".\n";
    testing::internal::CaptureStderr();
    q = static_cast<unsigned char *>(stg_realloc(q, 8));  // reported, then goes on
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expect);
    stg_free(q);
}

TEST(StgChecking, StrayWriteIntoAreaIsReported) {
    CheckingOn on;  // for the life of the area's blocks
    stg_area_t *a = stg_create_area(256);
    auto *p = static_cast<unsigned char *>(stg_alloc(a, 8));
    // The next piece will be p + 8 to p + 15. Its bytes should still hold the fill when stg_alloc
    // hands it out, so the damage at p + 12 is found then, and the piece is returned all the same.
    p[12] = 0;  // into the next piece
    testing::internal::CaptureStderr();
    void *q = stg_alloc(a, 8);
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(q, p + 8);
    EXPECT_EQ(out, "noname: Error: Storage area " + hex(a) + ": corrupted at " + hex(p + 12) + ".\n");
    stg_delete_area(&a);
}

TEST(StgDump, PrintsAreaAndChunks) {
    stg_area_t *a = stg_create_area(100);
    stg_alloc(a, 40);
    testing::internal::CaptureStdout();
    stg_dump_area(a);
    std::string out = testing::internal::GetCapturedStdout();
    // The requested 100 stays visible as the first, base and desired sizes, while the chunk itself
    // is rounded to 104, which leaves 104 - 40 = 64 bytes available.
    EXPECT_EQ(out, "(stg) area " + hex(a) +
                       ": allocd=104 used=40 #chks=1 1st=100 base=100 des=100 gf=0.00\n"
                       "(stg)   chunk " + hex(a->chunks) + ": size=104 avail=64 data=" +
                       hex(a->chunks->data) + " prev=0x00000000\n");
    stg_delete_area(&a);
}

TEST(StgMessages, ErrorsArePrintedFromTheTableAsErrors) {
    const imsg_msg_table_t *t = _stg_ks_msg_table_adr();
    EXPECT_STREQ(t->library, "ks_lib");
    EXPECT_STREQ(t->subsystem, "ks/stg");
    EXPECT_EQ(t->set, 6);
    ASSERT_EQ(t->count, 14);
    EXPECT_EQ(t->ids[0], 2);
    EXPECT_EQ(t->ids[13], 15);
    EXPECT_STREQ(t->formats[1], "No more memory available.\n");
    struct Case {
        int subsys_shown;
        const char *expect;
    } cases[] = {
        {0, "noname: Error: No more memory available.\n"},
        {1, "noname/ks/stg: Error: No more memory available.\n"},
    };
    for (const Case &c : cases) {
        // Returns the previous setting, which is put back below before the checks that could end
        // the test early.
        int was = imsg_output_subsys(c.subsys_shown);
        Routed r;
        void *p = stg_malloc(8);
        // A failed stg_realloc leaves the old block with the caller, who still has to free it.
        EXPECT_EQ(stg_realloc(p, static_cast<size_t>(-1)), nullptr);  // p stays valid
        stg_free(p);
        imsg_output_subsys(was);
        ASSERT_EQ(r.got.size(), 1u);
        EXPECT_EQ(r.got[0].first, IMSG_TYPE_ERROR);
        EXPECT_EQ(r.got[0].second, c.expect);
    }
}

TEST(StgMessages, TracingModuleDrivesTraceLines) {
    struct Case {
        int verbosity;
        const char *subsys;
        // Verbosity is capped at 5 and applies when the colon-separated list names ks/stg or holds
        // "*". Names are compared whole, so ks/stgx does not match.
        int level;
    } cases[] = {
        {5, "ks/stg", 5},
        {9, "a:ks/stg", 5},
        {4, "*", 4},
        {5, "ks/stgx", 0},
        {0, "ks/stg", 0},
    };
    for (const Case &c : cases) {
        void *before = stg_malloc(10);  // made with the layout of the process
        imsg_set_trace_verbosity(c.verbosity);
        imsg_set_trace_subsys(c.subsys);
        EXPECT_EQ(stg_trace_level(), c.level) << c.subsys << " " << c.verbosity;
        std::vector<std::pair<int, std::string>> got;
        {
            Routed r;
            stg_free(stg_malloc(10));
            stg_area_t *a = stg_create_area(64);
            stg_delete_area(&a);
            // Copied out while r still exists, because the checks run after tracing is off and the
            // procedures are restored.
            got = r.got;
        }
        {
            // Checking was decided before tracing came on: the old block
            // keeps its layout (a mismatch is a bad free under ASan).
            Routed quiet;
            stg_free(before);
        }
        imsg_set_trace_verbosity(0);
        imsg_set_trace_subsys("");
        std::vector<std::string> expect;
        // Level 5 adds the heap lines to the area lines: the first two come from the 10-byte
        // block, the third and the last from the area's own record. Nothing is allocated from the
        // area, so no chunk shows up.
        if (c.level >= 5)
            expect = {": allocated (size 10).\n", ": freeing block.\n", ": allocated (size ",
                      ": created area.\n", ": deleting area.\n", ": clearing area.\n",
                      ": freeing block.\n"};
        else if (c.level == 4)
            expect = {": created area.\n", ": deleting area.\n", ": clearing area.\n"};
        ASSERT_EQ(got.size(), expect.size()) << c.subsys;
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i].first, IMSG_TYPE_TRACE);
            const std::string &text = got[i].second;
            EXPECT_EQ(text.rfind(">>> ", 0), 0u) << text;
            EXPECT_NE(text.find(" (noname): (stg) "), std::string::npos) << text;
            EXPECT_NE(text.find(expect[i]), std::string::npos) << text;
        }
    }
}

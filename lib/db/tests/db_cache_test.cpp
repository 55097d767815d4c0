// The bounded LRU cache: eviction order under the budget, an entry larger
// than the budget, equal keys, the charges counted and the free function.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/db/core/db__cache.h"

namespace {

// Keys are 8-byte texts; values 24 bytes, so each entry is charged 40.
constexpr uint32_t kKey = 8, kValue = 24, kCharge = kKey + kValue + 8;

// Reads exactly 8 bytes and looks for no terminator, so every key handed to the cache must be at
// least that long. The unsigned arithmetic may wrap.
uint32_t hash8(const void *k) {
    uint32_t h = 0;
    for (int i = 0; i < 8; ++i) h = h * 31 + static_cast<const unsigned char *>(k)[i];
    return h;
}
int eq8(const void *a, const void *b) { return std::memcmp(a, b, 8) == 0; }

// Kept at file level because the free callback receives only key and value. It outlives each test,
// so SetUp empties it.
std::vector<std::string> freed;
void note_free(void *key, void *value) {
    // The key needs the explicit length because only its 8 bytes are stored, without a terminator.
    // The value is read up to its terminator: "a" with "va" is logged as "a", seven spaces, "=va".
    freed.push_back(std::string(static_cast<char *>(key), 8) + "=" + static_cast<char *>(value));
}

struct Cache : ::testing::Test {
    db__cache_t *c = nullptr;
    void SetUp() override { freed.clear(); }
    // Also runs after tests that freed the cache themselves; c is null by then and the call
    // ignores it.
    void TearDown() override { db__cache_free(&c); }
    void make(uint32_t budget, int32_t buckets = 7) {
        c = db__cache_alloc(buckets, budget, 1, 1, hash8, eq8, note_free);
    }
    // Pads with spaces or cuts to exactly 8 characters, the length hash8 and eq8 read.
    static std::string key(const char *k) { return (std::string(k) + "        ").substr(0, 8); }
    void add(const char *k, const char *value, uint32_t value_size = kValue) {
        std::string kk = key(k);
        void **kw = nullptr, **vw = nullptr;
        db__cache_add_entry(c, kk.data(), kKey, value_size, &kw, &vw);
        ASSERT_NE(*vw, nullptr);
        // The text must be shorter than value_size, or no terminator is stored and find would read
        // past the value.
        std::strncpy(static_cast<char *>(*vw), value, value_size);
        EXPECT_EQ(std::memcmp(*kw, kk.data(), 8), 0);  // the entry's own copy
        EXPECT_NE(*kw, static_cast<const void *>(kk.data()));
    }
    std::string find(const char *k) {
        std::string kk = key(k);
        void *v = nullptr;
        // A miss comes back as an empty string, so tests must not store empty values.
        if (!db__cache_find_entry(c, kk.data(), &v)) return "";
        EXPECT_EQ(reinterpret_cast<uintptr_t>(v) % 8, 0u);
        return static_cast<char *>(v);
    }
    uint32_t used() const {
        uint32_t u = 0;
        db__cache_stats(c, &u, nullptr, nullptr, nullptr, nullptr);
        return u;
    }
    int32_t entries() const {
        int32_t n = 0;
        db__cache_stats(c, nullptr, nullptr, &n, nullptr, nullptr);
        return n;
    }
};

TEST_F(Cache, TheLeastRecentlyUsedEntryGoesWhenTheBudgetIsExceeded) {
    struct Case {
        bool find_first_between;
        const char *evicted, *kept;
    } cases[] = {{false, "a", "b"}, {true, "b", "a"}};
    for (const Case &t : cases) {
        SCOPED_TRACE(t.find_first_between);
        freed.clear();
        // Two entries charge 80 and fit; a third would make 120, so exactly one has to go.
        make(100);
        add("a", "va");
        add("b", "vb");
        // The lookup makes "a" the more recently used, which leaves "b" as the one to evict.
        if (t.find_first_between) {
            EXPECT_EQ(find("a"), "va");
        }
        add("c", "vc");
        EXPECT_EQ(find(t.evicted), "");
        EXPECT_EQ(find(t.kept), std::string("v") + t.kept);
        EXPECT_EQ(find("c"), "vc");
        EXPECT_EQ(used(), 2 * kCharge);
        EXPECT_EQ(entries(), 2);
        ASSERT_EQ(freed.size(), 1u);  // the evicted entry, once
        EXPECT_EQ(freed[0], key(t.evicted) + "=v" + t.evicted);
        db__cache_free(&c);
        EXPECT_EQ(c, nullptr);
        EXPECT_EQ(freed.size(), 3u);  // then the two present, never the evicted again
    }
}

TEST_F(Cache, AnEntryLargerThanTheBudgetStaysAlone) {
    make(100);
    add("a", "va");
    add("b", "vb");
    // Charged 8 + 200 + 8 = 216: evicting both others cannot make it fit, yet it is kept.
    add("big", "huge", 200);
    EXPECT_EQ(entries(), 1);
    EXPECT_EQ(find("big"), "huge");
    EXPECT_EQ(find("a"), "");
    EXPECT_EQ(used(), kKey + 200 + 8);
    uint32_t largest = 0;
    db__cache_stats(c, nullptr, &largest, nullptr, nullptr, nullptr);
    EXPECT_EQ(largest, kKey + 200 + 8);
    // The next entry evicts it.
    add("d", "vd");
    EXPECT_EQ(entries(), 1);
    EXPECT_EQ(find("d"), "vd");
}

TEST_F(Cache, EqualKeysBothStayAndTheLastAddedIsFound) {
    make(1000, 1);  // one bucket: every key in one chain
    add("k", "first");
    add("k", "second");
    EXPECT_EQ(entries(), 2);
    EXPECT_EQ(find("k"), "second");
    db__cache_free(&c);
    EXPECT_EQ(freed.size(), 2u);
}

TEST_F(Cache, ChargesLookupsAndHitsStayCountedThroughAnySequence) {
    make(300, 3);
    int32_t lookups = 0, hits = 0;
    for (int i = 0; i < 200; ++i) {
        // 7 and 23 share no factor, so the steps cycle through all 23 keys and each returns after
        // 23 steps.
        std::string k = std::to_string(i * 7 % 23);
        if (i % 3 == 0) {
            ++lookups;
            if (!find(k.c_str()).empty()) ++hits;
        } else if (find(k.c_str()).empty()) {
            // The find in the condition was the lookup; the add that follows counts as none.
            ++lookups;
            // Sizes run from 8 to 72, charges from 24 to 88, so no single entry exceeds the budget
            // of 300.
            uint32_t size = 8 + uint32_t(i % 5) * 16;
            add(k.c_str(), "v", size);
        } else {
            ++lookups;
            ++hits;
        }
        uint32_t sum = 0;
        int32_t n = 0;
        // Recounts from the chains themselves, independently of the totals the cache reports.
        for (int32_t b = 0; b < c->bucket_count; ++b)
            for (db__cache_entry_t *e = c->buckets[b]; e; e = e->next, ++n) sum += uint32_t(e->charge);
        ASSERT_EQ(used(), sum);
        ASSERT_EQ(entries(), n);
        ASSERT_LE(used(), 300u);
    }
    int32_t got_lookups = 0, got_hits = 0;
    db__cache_stats(c, nullptr, nullptr, nullptr, &got_lookups, &got_hits);
    EXPECT_EQ(got_lookups, lookups);
    EXPECT_EQ(got_hits, hits);
    // Evictions during the loop are already logged, so only the growth is compared.
    const size_t before = freed.size();
    const int32_t n = entries();
    db__cache_free(&c);
    EXPECT_EQ(freed.size() - before, size_t(n));
}

TEST_F(Cache, WithoutKeyCopyOrValueSpaceTheCallersKeyIsKept) {
    c = db__cache_alloc(5, 100, 0, 0, hash8, eq8, nullptr);
    // Static because the cache keeps this pointer until TearDown, after the test body has
    // returned.
    static const char k[] = "callerk1";
    void **kw = nullptr, **vw = nullptr;
    db__cache_add_entry(c, k, 8, 16, &kw, &vw);
    EXPECT_EQ(*kw, static_cast<const void *>(k));
    EXPECT_EQ(*vw, nullptr);
    EXPECT_EQ(used(), 8u + 16u + 8u);  // charged whatever the flags
    // Starts non-null so that the null seen below must have been written by the lookup.
    void *v = reinterpret_cast<void *>(1);
    EXPECT_EQ(db__cache_find_entry(c, "callerk1", &v), 1);
    EXPECT_EQ(v, nullptr);
    db__cache_t *none = nullptr;
    db__cache_free(&none);  // ignored
}

}  // namespace

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "lib/db/engine/dbe_cache.h"
#include "lib/db/engine/dbe_country.h"
#include "lib/db/engine/dbe_filelayout.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_slots.h"
#include "lib/db/engine/dbe_status.h"
#include "lib/db/engine/tests/support/dbe_fixture.h"
#include "lib/db/engine/tests/support/dbe_keycheck.h"

namespace {

constexpr int32_t F_ID = 1000, F_NAME = 1001, F_CT = 1004;
constexpr int KEY_FILE = 1;

class KeyTest : public DbeTest {
protected:
    void SetUp() override {
        DbeTest::SetUp();
        btree_reset_for_tests();
    }
    void make(int capacity, int entry_len = 32) { make_from("m", btree_test_schema(capacity, entry_len)); }
    // Writes, opens and initialises dictionary `name`.
    void make_from(const char *name, const std::string &schema) {
        write_dict(name, schema.c_str());
        ASSERT_EQ(open(name), 0);
        ASSERT_EQ(d_init_database(nullptr, 0), 0);
        ASSERT_EQ(btree_alloc_paths(), 0);
    }
    static kt_record rec(int32_t id, const std::string &name, int16_t code, const std::string &tag,
                         int64_t slot) {
        return {id, name, code, tag, dbe_make_addr(0, slot)};
    }
    void put(const kt_record &r) { ASSERT_EQ(kt_insert(r), 0) << r.id; }
    void put_ids(std::initializer_list<int32_t> ids) {
        for (int32_t id : ids) put(rec(id, "n", 0, "t", id));
    }
    static db_address current() { return dbe_cur().current_record; }
    static int32_t read_id() {
        int32_t v = -1;
        EXPECT_EQ(d_read_key(&v, nullptr), 0);
        return v;
    }
    static btree_shape shape() {
        btree_shape s;
        std::string fault = btree_check_file(KEY_FILE, &s);
        EXPECT_EQ(fault, "");
        return s;
    }
    // The id field's walk, forwards then backwards.
    static std::vector<int32_t> walk(int32_t field, bool forward) {
        std::vector<int32_t> out;
        for (int32_t st = forward ? d_first_key(field, nullptr, 0) : d_last_key(field, nullptr, 0);
             st == 0; st = forward ? d_next_key(field, nullptr, 0) : d_prev_key(field, nullptr, 0))
            out.push_back(int32_t(dbe_addr_slot(current())));
        return out;
    }
};

TEST_F(KeyTest, EmptyFileAndNoKeyOperationYet) {
    make(4);
    int32_t v = 0;
    EXPECT_EQ(d_read_key(&v, nullptr), DBE_NO_CURRENT_KEY);
    EXPECT_EQ(d_first_key(F_ID, nullptr, 0), DBE_NOT_FOUND);
    EXPECT_EQ(d_read_key(&v, nullptr), DBE_NO_CURRENT_KEY);
    EXPECT_EQ(d_last_key(F_NAME, nullptr, 0), DBE_NOT_FOUND);
    EXPECT_EQ(d_next_key(F_CT, nullptr, 0), DBE_NOT_FOUND);
    int32_t id = 5;
    EXPECT_EQ(d_lookup_key(F_ID, &id, nullptr, 0), DBE_NOT_FOUND);
    // A field that is no key, and one that is no field.
    capture_engine_output();
    EXPECT_EQ(d_first_key(1002, nullptr, 0), DBE_E_NOT_KEY);
    EXPECT_EQ(d_first_key(1099, nullptr, 0), -5);
    EXPECT_EQ(d_first_key(9000, nullptr, 0), -5);
    engine_errors();
    // The first insertion goes into the root.
    put_ids({7});
    btree_shape s = shape();
    EXPECT_EQ(s.height, 1);
    EXPECT_EQ(s.root_count, 3);
    EXPECT_EQ(d_lookup_key(F_ID, &(id = 7), nullptr, 0), 0);
    EXPECT_EQ(current(), dbe_make_addr(0, 7));
}

TEST_F(KeyTest, RootSplitAndCollapse) {
    // Capacity 4: the root holds at most 3 entries.  Only the unique key is
    // inserted here so the counts are exact.
    make(4);
    auto ins = [](int32_t id) { ASSERT_EQ(kt_insert_key(KT_ID, rec(id, "", 0, "", id)), 0); };
    auto del = [](int32_t id) { ASSERT_EQ(kt_delete_key(KT_ID, rec(id, "", 0, "", id)), 0); };
    for (int32_t id : {10, 20, 30}) ins(id);
    btree_shape s = shape();
    EXPECT_EQ(s.height, 1);
    EXPECT_EQ(s.root_count, 3);
    ins(40);  // the root reaches C and splits
    s = shape();
    EXPECT_EQ(s.height, 2);
    EXPECT_EQ(s.root_count, 1);
    EXPECT_EQ(s.nodes, 3);
    EXPECT_EQ(dio_next_slot(KEY_FILE), 4);  // pages 2 and 3 are new; 1 stays the root
    EXPECT_EQ(walk(F_ID, true), (std::vector<int32_t>{10, 20, 30, 40}));
    // Down to a one-entry root whose children underflow: the tree collapses
    // into the root and both pages go to the free chain.
    del(40);
    del(10);
    s = shape();
    EXPECT_EQ(s.height, 1);
    EXPECT_EQ(s.root_count, 2);
    EXPECT_EQ(s.free_nodes, 2);
    EXPECT_EQ(walk(F_ID, false), (std::vector<int32_t>{30, 20}));
    // The freed pages are used again.
    for (int32_t id : {1, 2, 3}) ins(id);
    s = shape();
    EXPECT_EQ(s.height, 2);
    EXPECT_EQ(s.free_nodes, 0);
    EXPECT_EQ(dio_next_slot(KEY_FILE), 4);
    del(1); del(2); del(3); del(20); del(30);
    s = shape();
    EXPECT_EQ(s.entries, 0);
    EXPECT_EQ(s.root_count, 0);
    EXPECT_EQ(d_first_key(F_ID, nullptr, 0), DBE_NOT_FOUND);
    // Deleting what is not there.
    EXPECT_EQ(kt_delete_key(KT_ID, rec(30, "", 0, "", 30)), DBE_NOT_FOUND);
}

TEST_F(KeyTest, DuplicatesWalkInAddressOrder) {
    make(4);
    // Three records named "same" among others, inserted out of address order
    // and in numbers that spread them over several leaves.
    for (int64_t slot : {9, 3, 14}) put(rec(int32_t(slot), "same", 0, "t", slot));
    for (int i = 20; i < 40; ++i) put(rec(i, i % 2 ? "aaa" : "zzz", 0, "t", i));
    char name[8] = "same";
    ASSERT_EQ(d_lookup_key(F_NAME, name, nullptr, 0), 0);
    EXPECT_EQ(current(), dbe_make_addr(0, 3));
    ASSERT_EQ(d_next_key(F_NAME, nullptr, 0), 0);
    EXPECT_EQ(current(), dbe_make_addr(0, 9));
    ASSERT_EQ(d_next_key(F_NAME, nullptr, 0), 0);
    EXPECT_EQ(current(), dbe_make_addr(0, 14));
    ASSERT_EQ(d_next_key(F_NAME, nullptr, 0), 0);
    char got[8];
    ASSERT_EQ(d_read_key(got, nullptr), 0);
    EXPECT_STREQ(got, "zzz");
    EXPECT_EQ(current(), dbe_make_addr(0, 20));
    ASSERT_EQ(d_prev_key(F_NAME, nullptr, 0), 0);
    EXPECT_EQ(current(), dbe_make_addr(0, 14));
    EXPECT_EQ(shape().entries, 23 * 3);
}

// Integer keys order by value, sign included (not by their bytes), and
// names as strings: a shorter name before its extensions.
TEST_F(KeyTest, ValuesOrderByTypeNotByBytes) {
    make(4);
    const int32_t ids[] = {-5, 3, INT32_MIN, INT32_MAX, 0, -1, 256, 255};
    const char *names[] = {"ab", "abc", "a", "b", "", "abd", "B", "ab"};
    for (int i = 0; i < 8; ++i) put(rec(ids[i], names[i], 0, "t", i + 1));
    // Slots in id order: INT32_MIN, -5, -1, 0, 3, 255, 256, INT32_MAX.
    EXPECT_EQ(walk(F_ID, true), (std::vector<int32_t>{3, 1, 6, 5, 2, 8, 7, 4}));
    // Names "", "B", "a", "ab" (slots 1, 8), "abc", "abd", "b".
    EXPECT_EQ(walk(F_NAME, true), (std::vector<int32_t>{5, 7, 3, 1, 8, 2, 6, 4}));
    for (int32_t id : ids) {
        int32_t v = id;
        EXPECT_EQ(d_lookup_key(F_ID, &v, nullptr, 0), 0) << id;
    }
    int32_t v = -3;
    ASSERT_EQ(d_lookup_key(F_ID, &v, nullptr, 0), DBE_NOT_FOUND);
    ASSERT_EQ(d_next_key(F_ID, nullptr, 0), 0);
    EXPECT_EQ(read_id(), -1);
}

TEST_F(KeyTest, FailedLookupStepsToNeighbours) {
    // Every gap of a two-level tree, at both ends of leaves and between them.
    make(4);
    put_ids({10, 20, 30, 40, 50, 60, 70});
    ASSERT_GE(shape().height, 2);
    struct { int32_t probe, next, prev; } cases[] = {
        {5, 10, -1}, {15, 20, 10}, {25, 30, 20}, {35, 40, 30},
        {45, 50, 40}, {55, 60, 50}, {65, 70, 60}, {75, -1, 70},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.probe);
        dbe_cur().current_record = 0;
        int32_t v = c.probe;
        ASSERT_EQ(d_lookup_key(F_ID, &v, nullptr, 0), DBE_NOT_FOUND);
        EXPECT_EQ(current(), 0u);  // unchanged
        int32_t st = d_next_key(F_ID, nullptr, 0);
        EXPECT_EQ(st, c.next < 0 ? DBE_NOT_FOUND : 0);
        if (c.next >= 0) {
            EXPECT_EQ(read_id(), c.next);
        }
        ASSERT_EQ(d_lookup_key(F_ID, &v, nullptr, 0), DBE_NOT_FOUND);
        st = d_prev_key(F_ID, nullptr, 0);
        EXPECT_EQ(st, c.prev < 0 ? DBE_NOT_FOUND : 0);
        if (c.prev >= 0) {
            EXPECT_EQ(read_id(), c.prev);
        }
    }
}

// A failed lookup leaves the path in a gap; when another path changes the
// file, the next step must still start from that gap.  The table covers a
// gap at position 0 of a leaf (the neighbour entry is the one after it) and
// one at the end of a leaf (the neighbour is the one before it).
TEST_F(KeyTest, StaleGapStepsFromTheGap) {
    make(4);
    put_ids({10, 20, 30, 40});  // root [30], leaves [10 20] and [40]
    ASSERT_EQ(shape().height, 2);
    struct { int32_t probe; bool forward; int32_t want; } cases[] = {
        {35, true, 40}, {35, false, 30}, {25, true, 30}, {25, false, 20},
        {5, true, 10}, {45, false, 40},
    };
    int64_t other = 100;
    for (auto c : cases) {
        SCOPED_TRACE(std::to_string(c.probe) + (c.forward ? " next" : " prev"));
        int32_t v = c.probe;
        ASSERT_EQ(d_lookup_key(F_ID, &v, nullptr, 0), DBE_NOT_FOUND);
        // Another key field of the same file grows: the id path goes stale
        // and the tree below it changes shape.
        for (int i = 0; i < 6; ++i, ++other)
            ASSERT_EQ(kt_insert_key(KT_NAME, rec(0, "x" + std::to_string(other), 0, "", other)), 0);
        ASSERT_EQ(dbe_cur().key_paths[0].state, 3);
        ASSERT_EQ(c.forward ? d_next_key(F_ID, nullptr, 0) : d_prev_key(F_ID, nullptr, 0), 0);
        EXPECT_EQ(read_id(), c.want);
    }
}

// Resuming a walk by looking up the last value seen and stepping never
// misses an entry, whether that value is still there or was deleted.
TEST_F(KeyTest, ResumedWalkMissesNothing) {
    make(5);
    std::vector<int32_t> ids;
    for (int32_t i = 1; i <= 60; ++i) ids.push_back(i * 10);
    for (int32_t id : ids) ASSERT_EQ(kt_insert_key(KT_ID, rec(id, "", 0, "", id)), 0);
    std::vector<int32_t> seen;
    int32_t last = 0;
    for (int round = 0;; ++round) {
        int32_t st;
        if (seen.empty()) st = d_first_key(F_ID, nullptr, 0);
        else {
            int32_t v = last;
            st = d_lookup_key(F_ID, &v, nullptr, 0);
            if (st == DBE_NOT_FOUND || st == 0) st = d_next_key(F_ID, nullptr, 0);
        }
        if (st != 0) break;
        last = read_id();
        seen.push_back(last);
        // Every third round the entry just seen is deleted before resuming.
        if (round % 3 == 0) {
            ASSERT_EQ(kt_delete_key(KT_ID, rec(last, "", 0, "", last)), 0);
        }
    }
    EXPECT_EQ(seen, ids);
    EXPECT_EQ(btree_check_file(KEY_FILE), "");
}

// A key change makes every positioned path of its file stale, however
// many there are and however often they were positioned again, and leaves
// the paths of other key files where they were.
TEST_F(KeyTest, ChangesMakeOnlyTheirFilesPathsStale) {
    make_from("m2", "file m.d01 d 512 4 100\n"
                    "file m.k01 k 512 4 32\n"
                    "file m.k02 k 512 4 32\n"
                    "record msys m.d01 20 10 system\n"
                    "record rec m.d01 40 10\n"
                    "field id l 4 10 key=u:m.k01\n"
                    "field name c 8 14 key=d:m.k02 dims=8\n"
                    "field code s 2 22\n"
                    "field tag c 6 24 dims=6\n"
                    "compound ct d m.k01 8 code:0 tag:2:d\n");
    for (int i = 1; i <= 9; ++i) put(rec(i * 10, "n" + std::to_string(i), 0, "t", i));
    auto state = [](int key) { return dbe_cur().key_paths[size_t(key)].state; };
    constexpr int kId = 0, kName = 1;
    char name[8] = "n5";
    int64_t next = 100;
    auto grow = [&](int fi) {  // one more entry of key field fi
        ASSERT_EQ(kt_insert_key(fi, rec(int32_t(next), "x" + std::to_string(next), 1, "u", next)), 0);
        ++next;
    };
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        int32_t hit = 50, gap = 55;
        ASSERT_EQ(d_lookup_key(F_ID, round == 1 ? &gap : &hit, nullptr, 0), round == 1 ? DBE_NOT_FOUND : 0);
        ASSERT_EQ(d_lookup_key(F_NAME, name, nullptr, 0), 0);
        ASSERT_EQ(state(kName), 1);
        grow(KT_CT);  // the id's file
        EXPECT_EQ(state(kId), 3);
        EXPECT_EQ(state(kName), 1);
        // A stale path found again by its step is positioned anew.
        ASSERT_EQ(d_next_key(F_ID, nullptr, 0), 0);
        EXPECT_EQ(read_id(), 60);
        EXPECT_EQ(state(kId), 1);
        grow(KT_NAME);  // the name's file
        EXPECT_EQ(state(kId), 1);
        EXPECT_EQ(state(kName), 3);
        grow(KT_ID);
        EXPECT_EQ(state(kId), 3);
    }
    EXPECT_EQ(walk(F_ID, true).size(), 12u);
    EXPECT_EQ(walk(F_NAME, true).size(), 12u);
}

TEST_F(KeyTest, FieldsSharingAFileStayApart) {
    make(4);
    for (int i = 1; i <= 12; ++i) put(rec(i, std::string(1, char('a' + i)), 0, "t", i));
    // id entries come first in the file; stepping past the last id ends the
    // walk although name entries follow.
    ASSERT_EQ(d_last_key(F_ID, nullptr, 0), 0);
    EXPECT_EQ(read_id(), 12);
    db_address at = current();
    EXPECT_EQ(d_next_key(F_ID, nullptr, 0), DBE_NOT_FOUND);
    EXPECT_EQ(current(), at);  // unchanged at the end
    ASSERT_EQ(d_next_key(F_ID, nullptr, 0), 0);  // starts over
    EXPECT_EQ(read_id(), 1);
    EXPECT_EQ(d_prev_key(F_ID, nullptr, 0), DBE_NOT_FOUND);
    ASSERT_EQ(d_first_key(F_NAME, nullptr, 0), 0);
    EXPECT_EQ(d_prev_key(F_NAME, nullptr, 0), DBE_NOT_FOUND);
    EXPECT_EQ(walk(F_ID, true).size(), 12u);
    EXPECT_EQ(walk(F_NAME, false).size(), 12u);
    EXPECT_EQ(walk(F_CT, true).size(), 12u);
}

TEST_F(KeyTest, CompoundKeyWithDescendingString) {
    make(5);
    // ct = (code ascending, tag descending).
    struct { int16_t code; const char *tag; int64_t slot; } rows[] = {
        {1, "ab", 1}, {1, "abc", 2}, {1, "b", 3}, {0, "a", 4}, {2, "", 5}, {1, "abc", 6},
    };
    for (auto r : rows) put(rec(int32_t(r.slot), "n", r.code, r.tag, r.slot));
    // Larger strings first within a code; equal values by address.
    EXPECT_EQ(walk(F_CT, true), (std::vector<int32_t>{4, 3, 2, 6, 1, 5}));
    EXPECT_EQ(walk(F_CT, false), (std::vector<int32_t>{5, 1, 6, 2, 3, 4}));
    // d_read_key gives the caller's form, terminating zero included.
    ASSERT_EQ(d_first_key(F_CT, nullptr, 0), 0);
    ASSERT_EQ(d_next_key(F_CT, nullptr, 0), 0);
    uint8_t got[8], want[8] = {1, 0, 'b', 0, 0, 0, 0, 0};
    std::memset(got, 0xEE, sizeof got);
    ASSERT_EQ(d_read_key(got, nullptr), 0);
    EXPECT_EQ(std::memcmp(got, want, 8), 0);
    // A lookup takes the caller's form.
    uint8_t probe[8] = {1, 0, 'a', 'b', 'c', 0, 0, 0};
    ASSERT_EQ(d_lookup_key(F_CT, probe, nullptr, 0), 0);
    EXPECT_EQ(current(), dbe_make_addr(0, 2));
    uint8_t between[8] = {1, 0, 'a', 'b', 'b', 0, 0, 0};  // after "abc", before "ab"
    ASSERT_EQ(d_lookup_key(F_CT, between, nullptr, 0), DBE_NOT_FOUND);
    ASSERT_EQ(d_next_key(F_CT, nullptr, 0), 0);
    EXPECT_EQ(current(), dbe_make_addr(0, 1));
    // The stored form is inverted: the tag bytes are complemented and the
    // last byte of the component is 0.
    uint8_t data[KT_DATA], stored[8];
    kt_data(rec(0, "", 1, "ab", 0), data);
    btree_build_key(KT_CT, data, stored, true);
    uint8_t inv[8] = {1, 0, uint8_t(~'a'), uint8_t(~'b'), 0xFF, 0xFF, 0xFF, 0};
    EXPECT_EQ(std::memcmp(stored, inv, 8), 0);
}

// Compound keys walk in the order of the field comparison over their
// stored values: one of signed and unsigned scalars, a descending
// component and a string; one with a double among its components.
TEST_F(KeyTest, CompoundKeysOrderAsTheirFieldsCompare) {
    make_from("m3", "file m.d01 d 512 4 100\n"
                    "file m.k01 k 512 5 40\n"
                    "record msys m.d01 20 10 system\n"
                    "record rec m.d01 40 10\n"
                    "field a l 4 10\n"
                    "field b l 4 14 unsigned\n"
                    "field c s 2 18\n"
                    "field d s 2 20 unsigned\n"
                    "field e c 4 22 dims=4\n"
                    "field f F 8 26\n"
                    "compound k1 d m.k01 14 b:0 a:4:d d:8 e:10\n"
                    "compound k2 d m.k01 14 c:0 f:2 a:10\n");
    constexpr int kFields[] = {6, 7};
    const uint32_t bs[] = {0, 1, 0x80000000u, 0xFFFFFFFFu};
    const uint16_t ds[] = {0, 1, 0x8000, 0xFFFF};
    const char *es[] = {"", "a", "ab", "b"};
    const double fs[] = {-1.5, 0, 2};
    std::mt19937 rng(7);
    std::vector<std::vector<uint8_t>> data;
    for (int64_t slot = 1; slot <= 80; ++slot) {
        std::vector<uint8_t> d(24, 0);
        int32_t a = int32_t(rng() % 7) - 3;
        int16_t c = int16_t(int(rng() % 5) - 2);
        std::memcpy(&d[0], &a, 4);
        std::memcpy(&d[4], &bs[rng() % 4], 4);
        std::memcpy(&d[8], &c, 2);
        std::memcpy(&d[10], &ds[rng() % 4], 2);
        std::strncpy(reinterpret_cast<char *>(&d[12]), es[rng() % 4], 4);
        std::memcpy(&d[16], &fs[rng() % 3], 8);
        for (int fi : kFields) {
            uint8_t k[BT_MAX_KEY];
            btree_build_key(fi, d.data(), k, true);
            ASSERT_EQ(btree_insert_key(fi, k, dbe_make_addr(0, slot)), 0);
        }
        data.push_back(d);
    }
    for (int fi : kFields) {
        SCOPED_TRACE(fi);
        std::vector<std::vector<uint8_t>> keys;
        for (const auto &d : data) {
            keys.emplace_back(BT_MAX_KEY);
            btree_build_key(fi, d.data(), keys.back().data(), true);
        }
        std::vector<int32_t> want;
        for (int32_t i = 1; i <= int32_t(data.size()); ++i) want.push_back(i);
        std::stable_sort(want.begin(), want.end(), [&](int32_t x, int32_t y) {
            return dbe_compare_field(fi, keys[size_t(x - 1)].data(), keys[size_t(y - 1)].data()) < 0;
        });
        EXPECT_EQ(walk(1000 + fi, true), want);
    }
}

TEST_F(KeyTest, DamagedNodesAreRefused) {
    make(4);
    put_ids({10, 20, 30, 40, 50});
    ASSERT_GE(shape().height, 2);
    uint8_t *root;
    dio_set_current_file(KEY_FILE);
    ASSERT_EQ(dio_get(1, &root, false), 0);
    std::vector<uint8_t> saved(root, root + 512);
    int64_t pages = dio_next_slot(KEY_FILE);
    struct { const char *what; int off; int64_t value; int width; } cases[] = {
        {"count above C", BT_COUNT, 5, 2},
        {"negative count", BT_COUNT, -1, 2},
        {"child 0", BT_ENTRIES, 0, dbe_lay::addr_bytes},
        {"child beyond the file", BT_ENTRIES, 1000, dbe_lay::addr_bytes},
        {"negative child", BT_ENTRIES, -7, dbe_lay::addr_bytes},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(dio_get(1, &root, false), 0);
        std::memcpy(root, saved.data(), saved.size());
        if (c.width == 2) le_put16(root + c.off, uint16_t(c.value));
        else if (c.width == 4) le_put32(root + c.off, uint32_t(c.value));
        else le_put64(root + c.off, uint64_t(c.value));
        capture_engine_output();
        int32_t v = 10;
        EXPECT_EQ(d_lookup_key(F_ID, &v, nullptr, 0), DBE_E_BAD_KEY_FILE);
        EXPECT_EQ(d_first_key(F_ID, nullptr, 0), DBE_E_BAD_KEY_FILE);
        EXPECT_EQ(kt_insert_key(KT_ID, rec(15, "", 0, "", 15)), DBE_E_BAD_KEY_FILE);
        std::string err = engine_errors();
        EXPECT_NE(err.find("database error -910"), std::string::npos) << err;
        EXPECT_EQ(dio_next_slot(KEY_FILE), pages);  // nothing allocated
    }
    ASSERT_EQ(dio_get(1, &root, false), 0);
    std::memcpy(root, saved.data(), saved.size());
    EXPECT_EQ(btree_check_file(KEY_FILE), "");
}

// A key file's header must name its root and no node past the file's end:
// every key call fails with an error instead of reading a node that is not
// there.
TEST_F(KeyTest, HeaderWithoutItsNodesIsRefusedByEveryKeyCall) {
    make(4);
    put_ids({10, 20, 30});
    ASSERT_EQ(dio_flush(), 0);
    dio_close(KEY_FILE);
    std::vector<uint8_t> saved = read_file("m.k01");
    struct Call { const char *what; int32_t (*run)(); };
    const Call calls[] = {
        {"first", [] { return d_first_key(F_ID, nullptr, 0); }},
        {"last", [] { return d_last_key(F_NAME, nullptr, 0); }},
        {"next", [] { return d_next_key(F_CT, nullptr, 0); }},
        {"prev", [] { return d_prev_key(F_ID, nullptr, 0); }},
        {"lookup", [] { int32_t v = 20; return d_lookup_key(F_ID, &v, nullptr, 0); }},
        {"insert", [] { return kt_insert_key(KT_ID, kt_record{15, "", 0, "", dbe_make_addr(0, 15)}); }},
        {"delete", [] { return kt_delete_key(KT_ID, kt_record{10, "n", 0, "t", dbe_make_addr(0, 10)}); }},
    };
    for (int64_t next : {int64_t(0), int64_t(1), int64_t(-3), int64_t(1000)}) {
        std::vector<uint8_t> bad = saved;
        lay_put_link<dbe_lay>(bad.data() + dbe_lay::hdr_next, next);
        for (const Call &c : calls) {
            SCOPED_TRACE(std::string(c.what) + " with next slot " + std::to_string(next));
            std::ofstream(path("m.k01"), std::ios::binary)
                .write(reinterpret_cast<const char *>(bad.data()), long(bad.size()));
            dio_discard_file(KEY_FILE);
            capture_engine_output();
            EXPECT_EQ(c.run(), DBE_E_BAD_KEY_FILE);
            EXPECT_NE(engine_errors().find("database error -910"), std::string::npos);
            EXPECT_EQ(read_file("m.k01"), bad);
        }
    }
    std::ofstream(path("m.k01"), std::ios::binary)
        .write(reinterpret_cast<const char *>(saved.data()), long(saved.size()));
    dio_discard_file(KEY_FILE);
    EXPECT_EQ(walk(F_ID, true), (std::vector<int32_t>{10, 20, 30}));
}

TEST_F(KeyTest, NodesThatDoNotFitTheirPageAreRefused) {
    // 6 + 18 x 28 entries fit a 512-byte page but the trailing pointer does
    // not, and an entry of two addresses and 4 bytes has no room for an
    // 8-byte key: the dictionary check refuses both.  A node of 2 entries fits its page but
    // cannot split: the key layer refuses it at open.
    for (auto [c, l] : {std::pair{18, 28}, std::pair{4, 2 * dbe_lay::addr_bytes + 4}}) {
        SCOPED_TRACE(std::to_string(c) + "x" + std::to_string(l));
        dbd_schema s;
        std::string err;
        EXPECT_FALSE(dbd_parse_text(btree_test_schema(c, l), s, &err));
        EXPECT_FALSE(err.empty());
    }
    write_dict("m", btree_test_schema(2, 32).c_str());
    ASSERT_EQ(open("m"), 0);
    capture_engine_output();
    EXPECT_EQ(btree_alloc_paths(), DBE_E_BAD_DICT);
    engine_errors();
    btree_free_paths(-1);
    for (size_t f = 0; f < dbe_cur().files.size(); ++f) dio_close(int(f));
    dio_release_cache();
    dict_release_tables(-1);
}

}  // namespace

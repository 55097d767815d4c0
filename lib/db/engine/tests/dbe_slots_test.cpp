#include <gtest/gtest.h>

#include <cstring>

#include "lib/db/engine/dbe_fileio.h"
#include "lib/db/engine/dbe_filelayout.h"
#include "lib/db/engine/dbe_slots.h"
#include "lib/db/engine/dbe_status.h"
#include "lib/db/engine/tests/support/dbe_fixture.h"

namespace {

int64_t fixed_clock() { return 0x5F000000; }

// Page 0 and slot header offsets of the build's address width, as stored.
constexpr bool W64 = dbe_lay::addr_bytes == 8;
constexpr int H_NEXT = W64 ? 8 : 4, H_STAMP = W64 ? 16 : 8, H_IDENT = W64 ? 20 : 12,
              H_TEXT = W64 ? 28 : 20;
void put_wide(uint8_t *p, int64_t v) {
    if (W64) le_put64(p, uint64_t(v));
    else le_put32(p, uint32_t(v));
}
int64_t get_wide(const uint8_t *p) {
    return W64 ? int64_t(le_get64(p)) : int64_t(int32_t(le_get32(p)));
}

class SlotsTest : public DbeTest {
protected:
    void SetUp() override {
        DbeTest::SetUp();
        dbe_set_clock(fixed_clock);
        write_dict("a", kSchemaA);
        ASSERT_EQ(open("a"), 0);
        ASSERT_EQ(d_init_database(nullptr, 0), 0);
    }
    // Allocates n slots of file 0 and writes live records into them.
    void make_records(int n) {
        for (int i = 0; i < n; ++i) {
            int64_t s;
            ASSERT_EQ(dio_alloc_slot(0, &s), 0);
            uint8_t rec[100] = {};
            le_put16(rec, 1);
            put_wide(rec + 2, int64_t(dbe_make_addr(0, s)));
            ASSERT_EQ(dio_write_record(dbe_make_addr(0, s), rec, false), 0);
        }
    }
};

TEST_F(SlotsTest, InitialisedDataFileBytes) {
    std::vector<uint8_t> f = read_file("a.d01");
    ASSERT_EQ(f.size(), 1024u);
    std::vector<uint8_t> p0(512, 0);
    put_wide(&p0[0], 0);                // chain head
    put_wide(&p0[H_NEXT], 2);           // next slot
    le_put32(&p0[H_STAMP], 1);          // stamp counter
    le_put32(&p0[H_IDENT], 0x5F000000); // identity: time, 0
    std::memcpy(&p0[H_TEXT], "KESTRLDB Version 3.20", 22);
    EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + 512), p0);
    std::vector<uint8_t> p1(512, 0);
    le_put32(&p1[0], 0x5F000000);
    le_put16(&p1[4], 0);                       // id of the system record
    put_wide(&p1[6], 1);                       // its own address: file 0, slot 1
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 512, f.end()), p1);
}

TEST_F(SlotsTest, InitialisedKeyFileBytes) {
    std::vector<uint8_t> f = read_file("a.k01");
    ASSERT_EQ(f.size(), 1024u);
    std::vector<uint8_t> p0(512, 0);
    put_wide(&p0[0], -1);
    put_wide(&p0[H_NEXT], 2);
    le_put32(&p0[H_STAMP], 0);
    le_put32(&p0[H_IDENT], 0x5F000000);
    std::memcpy(&p0[H_TEXT], "KESTRLDB Version 3.20", 22);
    EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + 512), p0);
    std::vector<uint8_t> p1(512, 0);
    le_put32(&p1[0], 0x5F000000);
    put_wide(&p1[6], -1);
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 512, f.end()), p1);
    EXPECT_EQ(dbinit_init_file(2, nullptr, 0), -905);
}

TEST_F(SlotsTest, DeleteChainReuse) {
    make_records(6);  // slots 2..7; 5 and 6 share page 2
    ASSERT_EQ(dio_free_slot(0, 5), 0);
    ASSERT_EQ(dio_free_slot(0, 6), 0);
    const dio_file_header &h = dbe_cur().headers[0];
    EXPECT_EQ(h.head, 5);
    uint8_t *s;
    ASSERT_EQ(dio_read(dbe_make_addr(0, 5), &s, false), 0);
    EXPECT_EQ(le_get_i16(s), int16_t(~1));
    EXPECT_EQ(get_wide(s + 2), 6);
    ASSERT_EQ(dio_read(dbe_make_addr(0, 6), &s, false), 0);
    EXPECT_EQ(get_wide(s + 2), 0);  // the old head

    // Freeing a deleted slot again is refused.
    capture_engine_output();
    EXPECT_EQ(dio_free_slot(0, 5), -901);
    EXPECT_NE(engine_errors().find("KSTRL0076E"), std::string::npos);

    // Without reuse the next slot is always taken.
    ASSERT_EQ(d_clear_options(DBE_OPT_REUSE_DELETED, nullptr), 0);
    int64_t got;
    ASSERT_EQ(dio_alloc_slot(0, &got), 0);
    EXPECT_EQ(got, 8);
    ASSERT_EQ(d_set_options(DBE_OPT_REUSE_DELETED, nullptr), 0);
    ASSERT_EQ(dio_alloc_slot(0, &got), 0);
    EXPECT_EQ(got, 5);
    ASSERT_EQ(dio_alloc_slot(0, &got), 0);
    EXPECT_EQ(got, 6);
    ASSERT_EQ(dio_alloc_slot(0, &got), 0);
    EXPECT_EQ(got, 9);
}

TEST_F(SlotsTest, ChainHeadAtLiveRecordFailsAndLeavesHeader) {
    make_records(3);
    dio_file_header &h = dbe_cur().headers[0];
    h.head = 3;  // slot 3 is live
    dio_file_header before = h;
    capture_engine_output();
    int64_t got = -7;
    EXPECT_EQ(dio_alloc_slot(0, &got), -901);
    std::string err = engine_errors();
    EXPECT_EQ(err.rfind("KSTRL0072E *** KESTRLDB database error -901 - system error", 0), 0u) << err;
    EXPECT_EQ(got, -7);
    EXPECT_EQ(h.head, before.head);
    EXPECT_EQ(h.next_slot, before.next_slot);
    EXPECT_EQ(h.changed, before.changed);
    // Heads outside the file and a self-link are refused the same way.
    for (int64_t bad : {int64_t(-3), int64_t(99)}) {
        h.head = bad;
        capture_engine_output();
        EXPECT_EQ(dio_alloc_slot(0, &got), -901) << bad;
        engine_errors();
    }
}

TEST_F(SlotsTest, KeyNodesGoThroughTheCurrentFile) {
    int64_t n;
    capture_engine_output();
    EXPECT_EQ(dio_alloc_slot(1, &n), -903);
    engine_errors();
    dio_set_current_file(1);
    ASSERT_EQ(dio_alloc_slot(1, &n), 0);
    EXPECT_EQ(n, 2);
    ASSERT_EQ(dio_alloc_slot(1, &n), 0);
    EXPECT_EQ(n, 3);
    ASSERT_EQ(dio_free_slot(1, 2), 0);
    EXPECT_EQ(dbe_cur().headers[1].head, 2);
    ASSERT_EQ(dio_alloc_slot(1, &n), 0);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(dbe_cur().headers[1].head, -1);
}

TEST_F(SlotsTest, HeadersReachTheFileAndIdentityStays) {
    make_records(2);
    ASSERT_EQ(dio_flush(), 0);
    std::vector<uint8_t> f = read_file("a.d01");
    EXPECT_EQ(get_wide(&f[H_NEXT]), 4);
    uint32_t id1[2], id2[2];
    ASSERT_EQ(dio_file_identity(0, id1), 0);
    EXPECT_NE(id1[1], 0u);
    dbe_cur().headers[0].next_slot = 0;  // reload from the file
    ASSERT_EQ(dio_file_identity(0, id2), 0);
    EXPECT_EQ(id1[0], id2[0]);
    EXPECT_EQ(id1[1], id2[1]);
}

TEST_F(SlotsTest, AddressChecks) {
    struct { db_address a; int32_t st; } cases[] = {
        {dbe_make_addr(0, 1), 0}, {dbe_make_addr(0, 0), -6},
        {dbe_make_addr(0, 2), -6}, {dbe_make_addr(5, 1), -6},
    };
    for (auto c : cases) {
        capture_engine_output();
        EXPECT_EQ(dbe_check_address(c.a), c.st);
        engine_errors();
    }
}

// Limits of both address widths, from one source.
TEST(LayoutLimits, BothWidths) {
    EXPECT_EQ(lay_data_slot_limit<dbe_layout<32>>(4096, 4), 2097145);
    EXPECT_EQ(lay_data_slot_limit<dbe_layout<32>>(1024, 10), 0xFFFFFE);
    EXPECT_EQ(lay_key_node_limit<dbe_layout<32>>(1024), 2097151);
    EXPECT_EQ(lay_key_node_limit<dbe_layout<64>>(512), INT64_MAX / 512);
    EXPECT_EQ(lay_key_node_limit<dbe_layout<64>>(64), (int64_t{1} << 56) - 2);
    EXPECT_EQ(lay_make_addr<dbe_layout<32>>(1, 1), 0x01000001u);
    EXPECT_EQ(lay_addr_slot<dbe_layout<64>>(lay_make_addr<dbe_layout<64>>(3, 77)), 77);
    uint8_t b[28];
    dio_file_header h;
    h.head = -1; h.next_slot = 2; h.stamp = 0; h.ident[0] = 9; h.ident[1] = 0;
    lay_encode_header<dbe_layout<32>>(b, h);
    EXPECT_EQ(int32_t(le_get32(b)), -1);
    EXPECT_EQ(le_get32(b + 4), 2u);
    EXPECT_EQ(le_get32(b + 12), 9u);
}

}  // namespace

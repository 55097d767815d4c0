// Journal limits and entry checksums.
#include <gtest/gtest.h>

#include "lib/db/engine/dbe_journal.h"
#include "lib/db/engine/dbe_lock.h"
#include "lib/db/engine/dbe_status.h"

TEST(Journal, CheckpointLimit) {
    struct { int64_t asked, kept; int32_t status; } rows[] = {
        {0, 0x10000000, 0},           // default 256 MiB
        {512 * 1024, 0x100000, 0},    // at least 1 MiB
        {3 * 0x100000, 3 * 0x100000, 0},
        {int64_t(2) << 30, 0x40000000, 0},  // at most 1 GiB
        {-1, 0x40000000, -925},       // refused; the limit stays
    };
    dbe_reset_for_tests();
    for (const auto &r : rows) {
        EXPECT_EQ(tjf_check_limit(r.asked), r.status) << r.asked;
        EXPECT_EQ(dbe_sm().limit, r.kept) << r.asked;
    }
    dbe_reset_for_tests();
}

TEST(Journal, Checksums) {
    const uint8_t body[4] = {1, 2, 3, 0xFF};
    EXPECT_EQ(tjf_body_checksum(body, 4), uint16_t(0x1EAF + 1 + 2 + 3 + 0xFF));
    EXPECT_EQ(tjf_body_checksum(body, 0), 0x1EAF);
    // Id, type, body sum and length add up with 7855, in 16 bits.
    EXPECT_EQ(tjf_header_checksum(0x10001, TJF_ENTRY_COMMIT, 0x1EAF, 12),
              uint16_t(1 + 4 + 0x1EAF + 12 + 7855));
    EXPECT_EQ(tcf_checksum(""), 0xBEEF);
    EXPECT_EQ(tcf_checksum("ab"), uint16_t(0xBEEF + 'a' + 'b'));
}

/*
 * Checks that memset_ff_stub sets each byte of a result cell to 0xFF, leaves the neighbouring
 * field alone and returns -1, even for a null cell.
 */
#include "lib/tbs/tbs_rpc_stub.h"

#include <gtest/gtest.h>

#include <cstdint>

TEST(MemsetFfStub, FillsTheWholeCellAndNeverRetries) {
    struct cell {
        void *list;
        uint32_t after;
    } c{nullptr, 0x12345678u};
    EXPECT_EQ(memset_ff_stub(nullptr, 5, 13, &c.list, sizeof c.list), -1);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(c.list), ~uintptr_t(0));  // every byte, not 4 of 8
    EXPECT_EQ(c.after, 0x12345678u);
    EXPECT_EQ(memset_ff_stub(nullptr, 5, 13, nullptr, 8), -1);
}

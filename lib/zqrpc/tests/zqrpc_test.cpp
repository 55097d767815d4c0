// err_routine: which failures are sent again and how often.
#include "lib/zqrpc/zqrpc.h"

#include "lib/ks/rpc.h"

#include <gtest/gtest.h>

namespace {

// Calls err_routine for one failing call until it gives up: the attempts
// made (the first one and each retry).
int attempts_until_given_up(int rpc_status, int32_t *result) {
    *result = 0;
    int attempts = 1;
    while (err_routine(nullptr, 4, rpc_status, result, sizeof *result) != -1) {
        ++attempts;
        if (attempts > 100) break;
    }
    return attempts;
}

TEST(ZqErrRoutine, RetriesOnlyTransientFailuresAndBoundsThem) {
    struct row {
        int status;
        int attempts;
    } rows[] = {
        {KS_RPC_TIMEDOUT, 1 + ZQ_ERR_MAX_RETRIES},
        {KS_RPC_CANTSEND, 1 + ZQ_ERR_MAX_RETRIES},
        {KS_RPC_PROCUNAVAIL, 1},
        {KS_RPC_CANTDECODERES, 1},
        {KS_RPC_AUTHERROR, 1},
    };
    for (const row &r : rows) {
        int32_t result = -5;
        EXPECT_EQ(attempts_until_given_up(r.status, &result), r.attempts) << r.status;
        EXPECT_EQ(result, 1004) << r.status;
    }
}

TEST(ZqErrRoutine, EachCallCountsItsOwnRetries) {
    // Two calls in turn (each with its own result word) both get every retry.
    int32_t a = 0, b = 0;
    for (int i = 0; i < ZQ_ERR_MAX_RETRIES; ++i) {
        EXPECT_EQ(err_routine(nullptr, 2, KS_RPC_TIMEDOUT, &a, 4), 0);
        EXPECT_EQ(err_routine(nullptr, 3, KS_RPC_TIMEDOUT, &b, 4), 0);
    }
    EXPECT_EQ(err_routine(nullptr, 2, KS_RPC_TIMEDOUT, &a, 4), -1);
    EXPECT_EQ(a, 1004);
    // No result word, or one too small: give up at once, storing nothing.
    EXPECT_EQ(err_routine(nullptr, 2, KS_RPC_TIMEDOUT, nullptr, 4), -1);
    int16_t small = 0;
    EXPECT_EQ(err_routine(nullptr, 2, KS_RPC_TIMEDOUT, &small, 2), -1);
    EXPECT_EQ(small, 0);
}

}  // namespace

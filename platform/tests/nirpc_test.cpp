// The duplicate-request cache: keys, the states of a request, the bounds.
#include "platform/nirpc.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <string>

namespace {

// The cache reads the time through test_now, so a test ages its entries by moving g_now instead of
// sleeping. The variable outlives each test, so one that depends on the starting value sets it
// first.
time_t g_now = 1000;
time_t test_now() { return g_now; }

// IPv4 is tried first, and text that does not parse as IPv4 is taken as IPv6, so "::1" ends up in
// the second branch. The storage starts zeroed, which leaves the fields not set here equal for
// equal peers.
sockaddr_storage peer(const char *ip, uint16_t port) {
    sockaddr_storage s{};
    if (inet_pton(AF_INET, ip, &reinterpret_cast<sockaddr_in &>(s).sin_addr) == 1) {
        s.ss_family = AF_INET;
        reinterpret_cast<sockaddr_in &>(s).sin_port = htons(port);
    } else {
        s.ss_family = AF_INET6;
        inet_pton(AF_INET6, ip, &reinterpret_cast<sockaddr_in6 &>(s).sin6_addr);
        reinterpret_cast<sockaddr_in6 &>(s).sin6_port = htons(port);
    }
    return s;
}

// Serves one request: new, saved, finished.
void serve(const sockaddr_storage &p, int64_t stamp, uint32_t seq, const std::string &reply) {
    std::string got;
    // A failed ASSERT returns from serve only; the calling test carries on.
    ASSERT_EQ(nirpc_fetch(p, stamp, seq, &got), NIRPC_NEW);
    nirpc_save(p, stamp, seq, reply.data(), reply.size());
    nirpc_set_finish(p, stamp, seq);
}

TEST(DuplicateRequestCache, ARetransmissionGetsTheSavedReplyAndEachKeyPartMakesANewRequest) {
    nirpc_reset(NIRPC_CAPACITY, NIRPC_SECONDS, test_now);
    const sockaddr_storage a = peer("127.0.0.1", 700);
    serve(a, 5, 9, "reply-1");
    std::string got;
    EXPECT_EQ(nirpc_fetch(a, 5, 9, &got), NIRPC_REPLY);
    EXPECT_EQ(got, "reply-1");
    struct row {
        sockaddr_storage p;
        int64_t stamp;
        uint32_t seq;
    } fresh[] = {
        {peer("127.0.0.1", 701), 5, 9},  // another port
        {peer("127.0.0.2", 700), 5, 9},  // another host
        {peer("::1", 700), 5, 9},        // another family
        {a, 6, 9},
        {a, 5, 10},
    };
    // Each row differs from the served request (a, 5, 9) in one part of the key, so a cache that
    // ignored that part would answer NIRPC_REPLY here.
    for (const row &r : fresh) EXPECT_EQ(nirpc_fetch(r.p, r.stamp, r.seq, &got), NIRPC_NEW);
    sockaddr_storage unix_peer{};
    unix_peer.ss_family = AF_UNIX;
    EXPECT_EQ(nirpc_fetch(unix_peer, 5, 9, &got), NIRPC_FAILED);
}

TEST(DuplicateRequestCache, ACopyWhileTheFirstIsServedIsDroppedAndAnUnsavedRequestIsForgotten) {
    nirpc_reset(NIRPC_CAPACITY, NIRPC_SECONDS, test_now);
    const sockaddr_storage a = peer("127.0.0.1", 700);
    std::string got;
    ASSERT_EQ(nirpc_fetch(a, 1, 1, &got), NIRPC_NEW);
    // The fetch that returned NIRPC_NEW has itself recorded the request, so the copy is recognised
    // before anything is saved.
    EXPECT_EQ(nirpc_fetch(a, 1, 1, &got), NIRPC_DROP);
    nirpc_save(a, 1, 1, "r", 1);
    EXPECT_EQ(nirpc_fetch(a, 1, 1, &got), NIRPC_DROP) << "saved but not yet sent";
    nirpc_set_finish(a, 1, 1);
    EXPECT_EQ(nirpc_fetch(a, 1, 1, &got), NIRPC_REPLY);
    // Answered without a reply to keep (an RPC error): served afresh later.
    ASSERT_EQ(nirpc_fetch(a, 2, 1, &got), NIRPC_NEW);
    nirpc_set_finish(a, 2, 1);
    // Finishing without a saved reply removes the entry; had it stayed, this would be NIRPC_DROP
    // or NIRPC_REPLY.
    EXPECT_EQ(nirpc_fetch(a, 2, 1, &got), NIRPC_NEW);
}

TEST(DuplicateRequestCache, RepliesGoAfterTheirTimeAndTheOldestGoFirstPastTheCapacity) {
    nirpc_reset(3, 120, test_now);
    g_now = 1000;
    const sockaddr_storage a = peer("127.0.0.1", 700);
    for (uint32_t s = 1; s <= 3; ++s) serve(a, 0, s, "r" + std::to_string(s));
    EXPECT_EQ(nirpc_size(), 3u);
    // With room for three, the fourth request pushes out sequence 1. Sequence 2, now the oldest,
    // must still be there.
    serve(a, 0, 4, "r4");
    EXPECT_EQ(nirpc_size(), 3u);
    std::string got;
    EXPECT_EQ(nirpc_fetch(a, 0, 2, &got), NIRPC_REPLY);
    EXPECT_EQ(got, "r2");
    g_now += 119;
    // A reply 119 seconds old is still given; at exactly 120 seconds it has expired.
    EXPECT_EQ(nirpc_fetch(a, 0, 4, &got), NIRPC_REPLY);
    g_now += 1;
    EXPECT_EQ(nirpc_fetch(a, 0, 4, &got), NIRPC_NEW);
    // Requests 2, 3 and 4 have all expired, so what is counted is the entry the last fetch has
    // just made.
    EXPECT_EQ(nirpc_size(), 1u);
    nirpc_reset();
}

}  // namespace

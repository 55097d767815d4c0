// The frame's pieces that need no connection: the statistics callbacks'
// layouts, the message table, and the address rules of the peer checks.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstring>

#include "lib/db/api/db_frame.h"
#include "lib/ks/stg.h"
#include "lib/ks/tests/support/sock_env.h"
#include "lib/recordd/dbrpc_c_server.h"
#include "lib/recordd/dbrpc_hooks.h"
#include "lib/recordd/dbrpc_peer.h"

namespace {

// Holds the area a test passes to the callbacks and deletes it when the scope ends. What a
// callback placed in the area must not be used after that, and a copied guard would delete the
// same area twice.
struct area_guard {
    stg_area_t *a = stg_create_area(4096);
    ~area_guard() { stg_delete_area(&a); }
};

std::vector<uint32_t> transport_words() {
    area_guard g;
    int32_t n = -1;
    void *out = nullptr;
    EXPECT_EQ(dbrpc_stats_transport_info(g.a, &n, &out), 0);
    auto *w = static_cast<uint32_t *>(out);
    // The returned vector is built before g is destroyed, so the words are copied out while the
    // area still exists.
    return std::vector<uint32_t>(w, w + n);
}

TEST(DbrpcStats, TransportInfoByTheClientsFamily) {
    // The tick rate is asked of the host because it is the one word in the common prefix that can
    // differ between machines.
    uint32_t tick = static_cast<uint32_t>(sysconf(_SC_CLK_TCK));
    dbrpc_set_client_addr_for_tests(nullptr, 0);
    EXPECT_EQ(transport_words(), (std::vector<uint32_t>{0, 390515, 6, tick}));

    sockaddr_in in4{};
    in4.sin_family = AF_INET;
    // Port and address go in as network order and are expected back in host order, as 4321 and
    // 0x7f000001.
    in4.sin_port = htons(4321);
    in4.sin_addr.s_addr = htonl(0x7f000001);
    dbrpc_set_client_addr_for_tests(&in4, sizeof in4);
    EXPECT_EQ(transport_words(), (std::vector<uint32_t>{0, 390515, 6, tick, 7, 0x7f000001, 8, 4321}));

    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(99);
    in6.sin6_addr = in6addr_loopback;
    dbrpc_set_client_addr_for_tests(&in6, sizeof in6);
    uint32_t last = 0;
    // Unlike the IPv4 address, the IPv6 words are expected unconverted: the last four address
    // bytes are copied as they lie, which a little-endian host reads as 0x01000000. The port is
    // still converted, to 99.
    std::memcpy(&last, &in6.sin6_addr.s6_addr[12], 4);
    EXPECT_EQ(transport_words(),
              (std::vector<uint32_t>{0, 390515, 6, tick, 53, 0, 54, 0, 55, 0, 56, last, 8, 99}));
}

// The debug callback answers with the database library's two texts.
TEST(DbrpcStats, DebugIsTheDatabaseLibrarysAnswer) {
    area_guard g;
    int32_t n = -1;
    void *out = nullptr;
    EXPECT_EQ(dbrpc_stats_callbacks.debug(g.a, 0, &n, &out), 0);
    // The count is of records, not of texts: one record holds both pointers, so texts[1] is valid
    // although n is 1.
    ASSERT_EQ(n, 1);
    auto **texts = static_cast<const char **>(out);
    EXPECT_STREQ(texts[0], db_debug_string[0] ? db_debug_string : "No Debug String");
    EXPECT_NE(texts[1], nullptr);
}

TEST(DbrpcStats, ClientInfoOnlyWithAClientName) {
    area_guard g;
    int32_t n = -1;
    // A non-null start value, so that the null check below proves the callback wrote the pointer.
    void *out = reinterpret_cast<void *>(1);
    dbrpc_client_name = nullptr;
    EXPECT_EQ(dbrpc_stats_client_info(g.a, &n, &out), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(out, nullptr);
    // Allocated with stg_strdup to match the stg_free below. The global is then set back to null,
    // or later tests would read freed memory.
    dbrpc_client_name = stg_strdup("client one");
    EXPECT_EQ(dbrpc_stats_client_info(g.a, &n, &out), 0);
    ASSERT_EQ(n, 1);
    auto *r = static_cast<dbrpc_client_rec_t *>(out);
    EXPECT_STREQ(r->name, "client one");
    EXPECT_EQ(r->one, 1u);
    stg_free(dbrpc_client_name);
    dbrpc_client_name = nullptr;
    // No database open: no statistics records.
    EXPECT_EQ(dbrpc_stats_db_stats(g.a, &n, &out), 0);
    // n still held 1 from the call before, so 0 shows that this call stored its own count.
    EXPECT_EQ(n, 0);
    EXPECT_EQ(dbrpc_stats_callbacks.version, 3);
    EXPECT_EQ(dbrpc_stats_callbacks.unused, nullptr);
}

TEST(DbrpcMessages, TableAndTexts) {
    const imsg_msg_table_t *t = _dbrpc_recordd_msg_table_adr();
    EXPECT_STREQ(t->library, "recordd_lib");
    EXPECT_STREQ(t->subsystem, "dbrpc");
    EXPECT_EQ(t->set, 62);
    ASSERT_EQ(t->count, 26);
    EXPECT_EQ(t->ids[1], 3);
    EXPECT_STREQ(t->formats[1], "recordd: [-d]\n");
    // Ids are not positions: entry 1 has id 3 and the last of the 26 entries, at 25, has id 27.
    EXPECT_EQ(t->ids[25], 27);
    EXPECT_STREQ(t->formats[24], "VOB database schema versions: %s\n");
}

using sock_test::v4;

TEST(DbrpcPeer, LoopbackAndAllowList) {
    EXPECT_TRUE(dbrpc_is_loopback(v4(0x7f000001, 1)));
    // Only the top byte, 0x7f, is shared with the address above, so loopback has to mean the whole
    // block and not one address.
    EXPECT_TRUE(dbrpc_is_loopback(v4(0x7f0a0b0c, 1)));
    EXPECT_FALSE(dbrpc_is_loopback(v4(0x0a000001, 1)));
    // Cleared first so that the caller's environment cannot decide the result. With no list, a
    // peer outside loopback is refused.
    unsetenv("RECORDD_ALLOW_HOSTS");
    EXPECT_FALSE(dbrpc_peer_allowed(v4(0x0a000001, 1)));
    // The address that must match stands second, after a comma and a blank, so it is found only if
    // the blank is skipped.
    setenv("RECORDD_ALLOW_HOSTS", "192.0.2.7, 10.0.0.1", 1);
    EXPECT_TRUE(dbrpc_peer_allowed(v4(0x0a000001, 1)));
    EXPECT_FALSE(dbrpc_peer_allowed(v4(0x0a000002, 1)));
    unsetenv("RECORDD_ALLOW_HOSTS");
}

}  // namespace

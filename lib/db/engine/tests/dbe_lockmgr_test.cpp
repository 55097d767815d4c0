// Wire pieces of the lock manager shared by the client and the stand-in.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "lib/db/engine/dbe_lockmgr_proto.h"

// Each row goes through the encoder, is compared as raw bytes, then goes back through the decoder,
// so both the layout and the round trip are fixed. The port is stored high byte first whatever the
// host's order: 0x1234 must appear as 0x12, 0x34 at offsets 2 and 3.
TEST(LockMgrProto, RendezvousAddressLayout) {
    struct row {
        uint16_t family;
        uint16_t port;
        uint8_t addr[16];
        uint8_t bytes[8];  // first eight bytes of the record
        bool loopback;
    };
    const row rows[] = {
        {LMP_AF_INET, 0x1234, {127, 0, 0, 1}, {2, 0, 0x12, 0x34, 127, 0, 0, 1}, true},
        {LMP_AF_INET, 80, {10, 1, 2, 3}, {2, 0, 0, 80, 10, 1, 2, 3}, false},
        {LMP_AF_INET6, 0xABCD, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
         {23, 0, 0xAB, 0xCD, 0, 0, 0, 0}, true},
    };
    for (const row &r : rows) {
        lmp_address a;
        a.family = r.family;
        a.port = r.port;
        std::memcpy(a.addr, r.addr, 16);
        uint8_t rec[LM_RENDEZVOUS_BYTES];
        lmp_encode_address(a, rec);
        EXPECT_EQ(std::memcmp(rec, r.bytes, 8), 0) << r.family;
        // The eight bytes compared above are zero from offset 4 for this row, so they cannot show
        // the address. Its last byte, addr[15], has to turn up at offset 23.
        if (r.family == LMP_AF_INET6) {
            EXPECT_EQ(rec[23], 1);
        }
        lmp_address b;
        ASSERT_TRUE(lmp_decode_address(rec, &b));
        EXPECT_EQ(b.port, r.port);
        EXPECT_EQ(lmp_is_loopback(b), r.loopback);
    }
    uint8_t bad[LM_RENDEZVOUS_BYTES] = {10, 0};  // the host's own AF_INET6 number
    lmp_address b;
    EXPECT_FALSE(lmp_decode_address(bad, &b));
}

TEST(LockMgrProto, RendezvousObject) {
    char tmpl[] = "/tmp/dbe_lmp_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    setenv("ORVO_HOST_ROOT", tmpl, 1);
    uint8_t rec[LM_RENDEZVOUS_BYTES];
    int stage = 0;
    EXPECT_EQ(lmp_rendezvous_read("x", rec, &stage), ENOENT);
    EXPECT_EQ(stage, 1);
    // The family keeps the default of lmp_address, which must be one the decoder accepts, since
    // the record is decoded below.
    lmp_address a;
    a.addr[0] = 127;
    a.addr[3] = 1;
    a.port = 4000;
    ASSERT_EQ(lmp_rendezvous_create("x", a), 0);
    ASSERT_EQ(lmp_rendezvous_read("x", rec, &stage), 0);
    lmp_address b;
    ASSERT_TRUE(lmp_decode_address(rec, &b));
    EXPECT_EQ(b.port, 4000);
    // An object others may write is not trusted.
    chmod(lmp_rendezvous_path("x").c_str(), 0666);
    EXPECT_EQ(lmp_rendezvous_read("x", rec, &stage), EACCES);
    // A slash in the name is refused with EINVAL, so a name cannot reach into a subdirectory.
    EXPECT_EQ(lmp_rendezvous_create("a/b", a), EINVAL);
    std::filesystem::remove_all(tmpl);
}

TEST(LockMgrProto, MessagesAreBounded) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    uint8_t buf[4 + 16];
    struct row {
        uint32_t length;
        size_t sent;
        long want;
        int why;
    };
    // The rows share one stream, so a row must leave no bytes behind for the next. The first sends
    // 12 bytes, a 4-byte length and 8 of body; the two refused rows send the length alone.
    const row rows[] = {
        {8, 12, 8, 0},            // whole message
        {0, 4, 0, 0},             // empty body
        {17, 4, -1, 4},           // longer than the largest body
        {0x80000000u, 4, -1, 4},  // negative length
    };
    for (const row &r : rows) {
        uint8_t m[64] = {};
        lmp_put32(m, r.length);
        ASSERT_EQ(write(sv[0], m, r.sent), long(r.sent));
        int why = -1;
        EXPECT_EQ(lmp_recv_message(sv[1], buf, 16, 1, &why), r.want) << r.length;
        EXPECT_EQ(why, r.why) << r.length;
    }
    // The rows above have emptied the stream, so this call runs out of time with -2. Closing the
    // peer first would give the -1 of a closed stream instead.
    int why = 0;
    EXPECT_EQ(lmp_recv_message(sv[1], buf, 16, 1, &why), -2);  // nothing in time
    EXPECT_EQ(why, 2);
    close(sv[0]);
    EXPECT_EQ(lmp_recv_message(sv[1], buf, 16, 1, &why), -1);  // peer closed
    EXPECT_EQ(why, 3);
    close(sv[1]);
}

TEST(LockMgrProto, NameFieldsStopAtTheirRoom) {
    uint8_t f[6] = {'a', 'b', 'c', 'd', 'e', 'f'};
    EXPECT_EQ(lmp_name_field(f, 6), "abcdef");
    f[2] = 0;
    EXPECT_EQ(lmp_name_field(f, 6), "ab");
}

// The data stream on socket pairs: whole files both ways in every mode,
// hostile streams refused with the file removed, the sender's own checks,
// and the connect and accept handles on loopback.
#include "lib/kvfs/client/kvfs_sockutl.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "include/ks_errno.h"
#include "tests/common/peer.h"
#include "tests/common/small_fs.h"
#include "tests/common/temp_dir.h"

namespace {

// Exercises the transfer calls over connected socket pairs and the connect and accept handles over
// TCP loopback. Small builders assemble the stream's records byte by byte, so a test can play
// either peer by hand, and get a size, checksum or marker wrong on purpose. Where both ends are
// real handles, one loop steps them in turn on a single thread, which works only because the calls
// do not block. In the stream tests the file travels from end a of a pair to end b. Handles are
// freed before the checks on files left behind and restored socket flags.
std::string pattern(size_t n) {
    std::string s(n, '\0');
    // The i / 7 term keeps the bytes from repeating every 256: s[0] is 0 but s[256] is 36. The
    // pattern repeats only after 1792 bytes, which divides none of the block sizes used, so
    // swapped or shifted blocks show up as a difference.
    for (size_t i = 0; i < n; ++i) s[i] = char((i * 131 + i / 7) & 0xFF);
    return s;
}

void write_file(const std::string &p, const std::string &text) {
    std::ofstream(p, std::ios::binary) << text;
}

std::string read_file(const std::string &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Uses lstat, so a dangling symbolic link counts as existing too.
bool exists(const std::string &p) {
    struct stat sb;
    return lstat(p.c_str(), &sb) == 0;
}

// Owns both ends of a connected stream pair. Transfer handles never close their socket, so the
// ends are closed here; a test that closes one itself must set it to -1, or the destructor closes
// that number a second time.
struct pair_fds {
    int a = -1, b = -1;
    pair_fds() {
        int f[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, f), 0);
        a = f[0], b = f[1];
    }
    ~pair_fds() {
        if (a >= 0) close(a);
        if (b >= 0) close(b);
    }
};

// Drives both ends on this thread until each is done or has failed.
struct drive_result {
    int send_st = 0, recv_st = 0;
    uint64_t sent = 0, received = 0;
};
// One end failing does not stop the loop: the other is stepped on until it is done or fails too.
// The limit on rounds turns a stall into a return with status 0, so a caller that expects success
// must also check the handles' state for 5.
drive_result drive(kvfs_sockutl_xfer_t *s, kvfs_sockutl_xfer_t *r) {
    drive_result out;
    bool sdone = false, rdone = false;
    for (int i = 0; i < 1000000 && !(sdone && rdone); ++i) {
        int code = 0;
        if (!sdone) {
            out.send_st = kvfs_sockutl_sendfile_nonblock(s, &code, &out.sent);
            sdone = out.send_st != 0 || code == 5;
        }
        if (!rdone) {
            out.recv_st = kvfs_sockutl_recvfile_nonblock(r, &code, &out.received);
            rdone = out.recv_st != 0 || code == 5;
        }
    }
    return out;
}

// Most significant byte first: 0x4B564653 becomes 4B 56 46 53, the letters "KVFS".
void put32(std::string *s, uint32_t v) {
    for (int k = 3; k >= 0; --k) s->push_back(char((v >> (8 * k)) & 0xFF));
}
void put64(std::string *s, uint64_t v) {
    put32(s, uint32_t(v >> 32));
    put32(s, uint32_t(v));
}
// The 16 bytes that open a stream. A different magic makes a header that must be refused on its
// marker alone.
std::string header(uint64_t size, uint32_t magic = 0x4B564653) {
    std::string s;
    put32(&s, magic);
    put32(&s, 1);
    put64(&s, size);
    return s;
}
// Data must not be empty: a length word of 0 would be read as the start of the end record.
std::string block(const std::string &data) {
    std::string s;
    put32(&s, uint32_t(data.size()));
    return s + data;
}
// Total and checksum are taken as given, not worked out from the data, so a test can state false
// ones.
std::string end_record(uint64_t total, uint32_t crc) {
    std::string s;
    put32(&s, 0);
    put64(&s, total);
    put32(&s, crc);
    return s;
}
// kvfs_crc32 only continues a running value, so the start value and the final inversion are
// supplied here, as the end record carries the finished checksum.
uint32_t crc_of(const std::string &d) {
    return ~kvfs_crc32(0xFFFFFFFFu, reinterpret_cast<const uint8_t *>(d.data()), d.size());
}

TEST(KvfsStream, WholeFilesMoveInEveryModeAndBufferSize) {
    orvo_test::temp_dir dir("kvfs_");
    struct row {
        size_t size;
        int buffer;
        // The modes must match: a sender in RPC_SERVER mode waits for a marker that only an
        // RPC_CLIENT receiver sends. The other pairings in the table use no marker.
        int send_mode, recv_mode;
    };
    // Sizes sit on the block edges: 0 sends no block at all, 1460 fills one block exactly and 1461
    // needs a second block of one byte. Buffer 0 falls back to 32768, and 1 << 20 is cut to 65536,
    // so 70000 bytes go as 65536 and 4464.
    const row rows[] = {
        {0, KVFS_SHARED_BUFFER, KVFS_MODE_RPC_SERVER, KVFS_MODE_RPC_CLIENT},
        {1, KVFS_SHARED_BUFFER, KVFS_MODE_RPC_CLIENT, KVFS_MODE_RPC_SERVER},
        {1460, KVFS_SHARED_BUFFER, KVFS_MODE_RPC_SERVER, KVFS_MODE_RPC_CLIENT},
        {1461, KVFS_SHARED_BUFFER, KVFS_MODE_RPC_CLIENT, KVFS_MODE_RPC_SERVER},
        {300000, KVFS_UNSHARED_BUFFER, KVFS_MODE_PLAIN, KVFS_MODE_PLAIN},
        {300000, 0, KVFS_MODE_RPC_SERVER, KVFS_MODE_RPC_CLIENT},
        {70000, 1 << 20, KVFS_MODE_PLAIN, KVFS_MODE_PLAIN},
    };
    int n = 0;
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << "size " << r.size << " buffer " << r.buffer);
        const std::string src = dir / ("src" + std::to_string(n)), dst = dir / ("dst" + std::to_string(n));
        ++n;
        const std::string text = pattern(r.size);
        write_file(src, text);
        pair_fds p;
        kvfs_sockutl_xfer_t *s = nullptr, *rv = nullptr;
        ASSERT_EQ(kvfs_sockutl_xfer_allocate(p.a, src.c_str(), 0, r.send_mode, 1, r.size, r.buffer, &s), 0);
        ASSERT_EQ(kvfs_sockutl_xfer_allocate(p.b, dst.c_str(), 0, r.recv_mode, 0, r.size, r.buffer, &rv), 0);
        drive_result d = drive(s, rv);
        EXPECT_EQ(d.send_st, 0);
        EXPECT_EQ(d.recv_st, 0);
        EXPECT_EQ(d.sent, r.size);
        EXPECT_EQ(d.received, r.size);
        // The state is asked for as well as the statuses, because a drive that ran out of rounds
        // would also report status 0.
        uint64_t bytes = 0;
        EXPECT_EQ(kvfs_sockutl_xfer_get_state(s, &bytes), 5);
        EXPECT_EQ(kvfs_sockutl_xfer_get_state(rv, &bytes), 5);
        // Freeing comes before the checks below: it is what puts the socket's blocking flag back.
        kvfs_sockutl_xfer_free(s);
        kvfs_sockutl_xfer_free(rv);
        EXPECT_EQ(read_file(dst), text);
        struct stat sb {};
        ASSERT_EQ(stat(dst.c_str(), &sb), 0);
        // No mode was set on the receiver, so the file keeps the 0600 it was created with.
        EXPECT_EQ(sb.st_mode & 0777, 0600u);
        // Nothing past the ack: the socket is left for the RPC layer, blocking again.
        EXPECT_EQ(fcntl(p.a, F_GETFL) & O_NONBLOCK, 0);
        char c;
        // Both ends are still open, so -1 means an empty queue; a stray byte left by the transfer
        // would give 1.
        EXPECT_EQ(recv(p.a, &c, 1, MSG_DONTWAIT), -1);
        EXPECT_EQ(recv(p.b, &c, 1, MSG_DONTWAIT), -1);
    }
}

// A receiver whose whole stream is already in the socket uses up a call's
// rounds exactly when the end record is read: the ack is still to be
// written, so the wait it asks for must be for output. Waiting for input
// here stalled a transfer until its data time-out.
TEST(KvfsStream, AReceiverWhoseRoundsEndAtTheEndRecordStillSendsItsAck) {
    orvo_test::temp_dir dir("kvfs_");
    struct row {
        int mode;
        size_t blocks;  // of one byte each
    };
    // A client receiver takes its ready marker, the header, two rounds a
    // block and two for the end: 30 blocks end on the 64th round.
    const row rows[] = {{KVFS_MODE_RPC_CLIENT, 29}, {KVFS_MODE_RPC_CLIENT, 30},
                        {KVFS_MODE_RPC_CLIENT, 31}, {KVFS_MODE_PLAIN, 30},
                        {KVFS_MODE_PLAIN, 31}, {KVFS_MODE_RPC_CLIENT, 94}};
    // The row of 94 blocks ends on round 2 + 188 + 2 = 192, three times 64, so the edge falls in a
    // later call. Plain mode has no marker round: 30 blocks end on round 63 and 31 on round 65,
    // one to each side of the limit.
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << "mode " << r.mode << ", " << r.blocks << " blocks");
        const std::string data = pattern(r.blocks), dst = dir / "dst";
        std::string stream = header(data.size());
        for (char c : data) stream += block(std::string(1, c));
        stream += end_record(data.size(), crc_of(data));
        pair_fds p;
        // The whole stream is queued before the receiver starts, so no call stops early for lack
        // of input. Even 94 blocks make only 16 + 470 + 16 = 502 bytes, which the socket holds
        // without blocking this thread.
        ASSERT_EQ(write(p.a, stream.data(), stream.size()), ssize_t(stream.size()));
        kvfs_sockutl_xfer_t *rv = nullptr;
        ASSERT_EQ(kvfs_sockutl_xfer_allocate(p.b, dst.c_str(), 0, r.mode, 0, data.size(), 1, &rv), 0);
        int code = 0, st = 0, calls = 0;
        uint64_t bytes = 0;
        // The count of calls bounds the loop if the receiver keeps asking to wait without getting
        // on.
        while (st == 0 && code != 5 && ++calls < 100) {
            st = kvfs_sockutl_recvfile_nonblock(rv, &code, &bytes);
            if (st != 0 || code == 5) break;
            ASSERT_TRUE(code == 3 || code == 4) << code;
            // Polls for just what the code asked. If the receiver asked for input with only its
            // ack left to write, nothing would arrive, poll would return 0 after two seconds and
            // the assertion would fail.
            pollfd w{p.b, short(code == 4 ? POLLOUT : POLLIN), 0};
            ASSERT_EQ(poll(&w, 1, 2000), 1) << "waits for " << (code == 4 ? "output" : "input")
                                            << " after " << bytes << " bytes, none to come";
        }
        EXPECT_EQ(st, 0);
        EXPECT_EQ(code, 5);
        kvfs_sockutl_xfer_free(rv);
        EXPECT_EQ(read_file(dst), data);
        // A client receiver sends its 8-byte ready marker and then the 8-byte ack, a plain one the
        // ack alone; either way the last 8 bytes must be the ack with status 0.
        std::string back(r.mode == KVFS_MODE_RPC_CLIENT ? 16 : 8, '\0');
        ASSERT_EQ(recv(p.a, back.data(), back.size(), MSG_DONTWAIT), ssize_t(back.size()));
        EXPECT_EQ(back.substr(back.size() - 8), std::string("KVAK") + std::string(4, '\0'));
        // Removed so that the next row cannot pass on the file this one left.
        std::remove(dst.c_str());
    }
}

TEST(KvfsStream, HostileStreamsFailAndLeaveNoFile) {
    orvo_test::temp_dir dir("kvfs_");
    const std::string data = "hello world";
    const uint64_t n = data.size();
    struct row {
        const char *what;
        std::string bytes;
        // True ends the stream after these bytes. A receiver that still wants more then meets the
        // end of the stream; with the writing side open it would go on answering 3 and never fail.
        bool close_after;
    };
    // 2^31 is negative as a signed 32-bit number, so a signed comparison with the largest block
    // would let it through.
    std::string len2g;
    put32(&len2g, 0x80000000u);
    std::string len_big;
    put32(&len_big, KVFS_MAX_BLOCK + 1);
    const row rows[] = {
        {"bad marker", header(n, 0x12345678) + block(data) + end_record(n, crc_of(data)), false},
        {"size not the expected one", header(n + 1) + block(data) + end_record(n, crc_of(data)), false},
        {"a length of 2^31", header(n) + len2g + data, true},
        {"a block longer than the largest", header(n) + len_big + data, true},
        {"a block past the declared size", header(n) + block(data + "x"), true},
        {"a lying block length, truncated", header(n) + block(data).substr(0, 9), true},
        {"truncated header", header(n).substr(0, 7), true},
        {"no end record", header(n) + block(data), true},
        {"an end record with a short total", header(n) + block(data) + end_record(n - 1, crc_of(data)), false},
        {"a wrong checksum", header(n) + block(data) + end_record(n, crc_of(data) ^ 1), false},
        {"the end record too early", header(n) + block(data.substr(0, 4)) + end_record(4, crc_of(data.substr(0, 4))), false},
    };
    // Each row departs from a valid 11-byte stream in one respect. The early end record has the
    // right total and checksum for the 4 bytes sent, so only the declared size gives it away; the
    // truncated block promises 11 bytes and brings 5.
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        const std::string dst = dir / "dst";
        pair_fds p;
        kvfs_sockutl_xfer_t *rv = nullptr;
        ASSERT_EQ(kvfs_sockutl_xfer_allocate(p.b, dst.c_str(), 0, KVFS_MODE_PLAIN, 0, n, 0, &rv), 0);
        ASSERT_EQ(write(p.a, r.bytes.data(), r.bytes.size()), ssize_t(r.bytes.size()));
        if (r.close_after) shutdown(p.a, SHUT_WR);
        int code = 0, st = 0;
        uint64_t bytes = 0;
        for (int i = 0; i < 100 && st == 0; ++i) {
            st = kvfs_sockutl_recvfile_nonblock(rv, &code, &bytes);
            // Code 3 is repeated until the refusal comes. Any other code, 5 above all, leaves the
            // loop with st still 0, and the check below then fails.
            if (st == 0 && code != 3) break;
        }
        EXPECT_NE(st, 0);
        // Even a refused stream must not count data beyond the declared size.
        EXPECT_LE(bytes, n);
        EXPECT_NE(kvfs_sockutl_xfer_get_state(rv, &bytes), 5);
        // The directory is inspected only after the free, when the transfer can hold nothing any
        // more. No source file is kept in it, so empty means that neither the file nor its
        // temporary is left.
        kvfs_sockutl_xfer_free(rv);
        EXPECT_FALSE(exists(dst));
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));  // no temporary either
    }
}

TEST(KvfsStream, TheSenderChecksItsFileAndTheAck) {
    orvo_test::temp_dir dir("kvfs_");
    const std::string src = dir / "src";
    write_file(src, "12345");
    struct row {
        const char *what;
        // The size given to the handle; the file itself has 5 bytes in each row, so 9 and 3
        // disagree with it.
        uint64_t declared;
        std::string ack;  // what the peer answers after reading everything
        int want;
    };
    std::string refused, accepted, foreign;
    // 0x4B56414B spells "KVAK". The sender must hand the 1063 after it back unchanged as its own
    // status.
    put32(&refused, 0x4B56414B), put32(&refused, 1063);
    put32(&accepted, 0x4B56414B), put32(&accepted, 0);
    put32(&foreign, 0x01020304), put32(&foreign, 0);
    const row rows[] = {
        {"accepted", 5, accepted, 0},
        {"refused with a status", 5, refused, 1063},
        {"a foreign ack", 5, foreign, TBS_ST_ERROR},
        {"no ack at all: the receiver went away", 5, "", TBS_ST_TIMED_OUT},
        {"file shorter than its status", 9, accepted, TBS_ST_ERROR},
        {"file longer than its status", 3, accepted, TBS_ST_ERROR},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        pair_fds p;
        kvfs_sockutl_xfer_t *s = nullptr;
        ASSERT_EQ(kvfs_sockutl_xfer_allocate(p.a, src.c_str(), 0, KVFS_MODE_PLAIN, 1, r.declared, 0, &s), 0);
        int code = 0;
        uint64_t bytes = 0;
        int st = kvfs_sockutl_sendfile_nonblock(s, &code, &bytes);
        // The peer answers only if the first call succeeded: a wrong size may already be refused
        // there, before any ack is due.
        if (st == 0) {
            EXPECT_EQ(code, 3);  // everything written, waiting for the ack
            if (r.ack.empty()) {
                // Ends the stream where the ack should be, so the sender sees its peer gone
                // instead of waiting on.
                shutdown(p.b, SHUT_WR);
            } else {
                ASSERT_EQ(write(p.b, r.ack.data(), r.ack.size()), 8);
            }
            st = kvfs_sockutl_sendfile_nonblock(s, &code, &bytes);
        }
        EXPECT_EQ(st, r.want);
        if (r.want == 0) {
            EXPECT_EQ(code, 5);
        }
        kvfs_sockutl_xfer_free(s);
    }
    // The sender of an RPC server waits for the ready marker: a wrong one fails.
    pair_fds p;
    kvfs_sockutl_xfer_t *s = nullptr;
    ASSERT_EQ(kvfs_sockutl_xfer_allocate(p.a, src.c_str(), 0, KVFS_MODE_RPC_SERVER, 1, 5, 0, &s), 0);
    int code = 0;
    // The byte count may be null. With no marker received the call must ask for input and write
    // nothing, since bytes sent this early could be read by the RPC layer.
    EXPECT_EQ(kvfs_sockutl_sendfile_nonblock(s, &code, nullptr), 0);
    EXPECT_EQ(code, 3);
    char c;
    EXPECT_EQ(recv(p.b, &c, 1, MSG_DONTWAIT), -1);  // nothing sent before the marker
    // The length is given because the text holds zero bytes. Only the last two letters of the
    // marker differ from "KVRD".
    ASSERT_EQ(write(p.b, "KVXX\0\0\0\0", 8), 8);
    EXPECT_EQ(kvfs_sockutl_sendfile_nonblock(s, &code, nullptr), TBS_ST_ERROR);
    kvfs_sockutl_xfer_free(s);
}

// A sender cut off mid-stream (its peer closed before reading it all): the
// refusal the peer sent before it went is the sender's status; without one
// the peer is gone (1004), never a socket error number the system's
// statuses do not know.
TEST(KvfsStream, ASenderCutOffTakesThePeersRefusalOrKnowsItGone) {
    orvo_test::temp_dir dir("kvfs_");
    const std::string src = dir / "src";
    const size_t n = 4 << 20;  // more than the sockets hold
    write_file(src, pattern(n));
    std::string refusal;
    put32(&refusal, 0x4B56414B), put32(&refusal, 1063);
    for (const std::string &last : {refusal, std::string()}) {
        SCOPED_TRACE(last.empty() ? "closed without a word" : "a refusal, then closed");
        pair_fds p;
        kvfs_sockutl_xfer_t *s = nullptr;
        ASSERT_EQ(kvfs_sockutl_xfer_allocate(p.a, src.c_str(), 0, KVFS_MODE_PLAIN, 1, n, 0, &s), 0);
        int code = 0, st = 0;
        // The peer reads nothing, so the 4 MiB file fills the sockets and the sender ends up
        // waiting for output, in the middle of its data.
        for (int i = 0; i < 100 && st == 0 && code != 4; ++i) st = kvfs_sockutl_sendfile_nonblock(s, &code, nullptr);
        ASSERT_EQ(code, 4);  // the sockets are full
        // The refusal is queued before the close, so the sender can still read it after its own
        // writing has failed.
        if (!last.empty()) ASSERT_EQ(write(p.b, last.data(), last.size()), 8);
        close(p.b);
        // Marks the end as closed, so that the destructor does not close a number that may since
        // belong to another descriptor.
        p.b = -1;
        for (int i = 0; i < 1000 && st == 0; ++i) st = kvfs_sockutl_sendfile_nonblock(s, &code, nullptr);
        // With nothing queued the outcome must be the 1004 of a vanished peer, not the errno of
        // the failed write.
        EXPECT_EQ(st, last.empty() ? TBS_ST_TIMED_OUT : 1063);
        kvfs_sockutl_xfer_free(s);
    }
}

// A receiver whose own file fails (a full disk: no room for the data, or no
// inode for its temporary file) reads the rest of the stream and sends the
// failure's status in its ack: both ends end with 1078, whatever the file's
// size against the sockets' room, and no file is left.
TEST(KvfsStream, AReceiverOnAFullDiskReadsOnAndBothEndsKnowTheStatus) {
    ORVO_NEEDS_ROOT("mounts a small tmpfs for the received file");
    orvo_test::temp_dir dir("kvfs_");
    const std::string src = dir / "src";
    struct row {
        const char *what;
        size_t size;
        const char *fs_size, *more;
        // Whether the file system's room is used up before the transfer starts. Without it, the 2
        // MiB file gets about a quarter of the way into 512k before the disk is full.
        bool fill;
    };
    const row rows[] = {
        {"a small file, no room at all", 8192, "256k", "", true},
        {"a file larger than the sockets hold, no room at all", 2 << 20, "256k", "", true},
        {"room for a part of it", 2 << 20, "512k", "", false},
        {"no inode for the temporary file", 8192, "256k", "nr_inodes=2", false},
    };
    const tbs_status_t full = tbs_errno2status(ks_errno_from_host(ENOSPC));
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        const std::string at = dir / "full";
        // Later rows find the directory already there, which create_directory accepts without an
        // error.
        std::filesystem::create_directory(at);
        orvo_test::small_fs small(at, r.fs_size, r.more);
        ORVO_NEEDS_MOUNT(small);
        if (r.fill) ASSERT_TRUE(small.fill_to(0));
        // The inode of the root and of one file are all there is.
        if (*r.more) write_file(at + "/taken", "x");
        // The source lies outside the small file system, so only the receiver runs out of room.
        write_file(src, pattern(r.size));
        pair_fds p;
        kvfs_sockutl_xfer_t *s = nullptr, *rv = nullptr;
        const std::string dst = at + "/dst";
        ASSERT_EQ(kvfs_sockutl_xfer_allocate(p.a, src.c_str(), 0, KVFS_MODE_RPC_SERVER, 1, r.size, 0, &s), 0);
        ASSERT_EQ(kvfs_sockutl_xfer_allocate(p.b, dst.c_str(), 0, KVFS_MODE_RPC_CLIENT, 0, r.size, 0, &rv), 0);
        const drive_result d = drive(s, rv);
        // The sender's own file is fine; it can know this status only from the ack.
        EXPECT_EQ(d.send_st, full);
        EXPECT_EQ(d.recv_st, full);
        // The count covers bytes read from the stream, including those that could not be stored.
        // Had the receiver stopped at the failure, a sender with more data than the sockets hold
        // would never get to read the ack.
        EXPECT_EQ(d.received, r.size) << "the stream was read to its end";
        uint64_t bytes = 0;
        EXPECT_NE(kvfs_sockutl_xfer_get_state(rv, &bytes), 5);
        kvfs_sockutl_xfer_free(s);
        kvfs_sockutl_xfer_free(rv);
        // Gathers names rather than a yes or no, so a failure shows which file stayed. The names
        // "fill" and "taken" belong to the test's own set-up and are passed over.
        std::vector<std::string> left;
        for (const auto &e : std::filesystem::directory_iterator(at))
            if (e.path().filename() != "fill" && e.path().filename() != "taken") left.push_back(e.path().filename());
        EXPECT_TRUE(left.empty()) << testing::PrintToString(left);
    }
}

TEST(KvfsStream, ArgumentsAndAMissingSourceAreRefused) {
    kvfs_sockutl_xfer_t *h = nullptr;
    // An empty path, a null path and a mode outside the enum are each refused, and h must stay
    // null, so there is nothing to free.
    EXPECT_EQ(kvfs_sockutl_xfer_allocate(0, "", 0, KVFS_MODE_PLAIN, 1, 0, 0, &h), TBS_ST_INVALID_ARGUMENT);
    EXPECT_EQ(kvfs_sockutl_xfer_allocate(0, nullptr, 0, KVFS_MODE_PLAIN, 1, 0, 0, &h), TBS_ST_INVALID_ARGUMENT);
    EXPECT_EQ(kvfs_sockutl_xfer_allocate(0, "x", 0, 7, 1, 0, 0, &h), TBS_ST_INVALID_ARGUMENT);
    EXPECT_EQ(h, nullptr);
    orvo_test::temp_dir dir("kvfs_");
    pair_fds p;
    // Allocation succeeds without a socket and for a file that does not exist; the missing file is
    // reported by the first send call that has a socket.
    ASSERT_EQ(kvfs_sockutl_xfer_allocate(-1, (dir / "none").c_str(), 0, KVFS_MODE_PLAIN, 1, 1, 0, &h), 0);
    int code = 0;
    EXPECT_EQ(kvfs_sockutl_sendfile_nonblock(h, &code, nullptr), TBS_ST_INVALID_ARGUMENT);  // no socket yet
    // The refusal for want of a socket does not end the handle: once given one, it goes on to open
    // its file.
    ASSERT_EQ(kvfs_sockutl_xfer_set_socket(h, p.a), 0);
    EXPECT_EQ(kvfs_sockutl_sendfile_nonblock(h, &code, nullptr), tbs_errno2status(ks_errno_from_host(ENOENT)));
    EXPECT_EQ(kvfs_sockutl_recvfile_nonblock(h, &code, nullptr), TBS_ST_INVALID_ARGUMENT);  // a sender
    kvfs_sockutl_xfer_free(h);
    // A symbolic link as the receiver's file is replaced, never followed.
    const std::string target = dir / "target", link = dir / "link";
    write_file(target, "keep");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    // The pair is used again, so this also needs the failed sender to have written nothing: a
    // stray byte on p.b would spoil the header.
    ASSERT_EQ(kvfs_sockutl_xfer_allocate(p.b, link.c_str(), 0, KVFS_MODE_PLAIN, 0, 1, 0, &h), 0);
    const std::string stream = header(1) + block("z") + end_record(1, crc_of("z"));
    ASSERT_EQ(write(p.a, stream.data(), stream.size()), ssize_t(stream.size()));
    // The whole stream is already queued, so a single call reads it, renames the file and sends
    // the ack.
    EXPECT_EQ(kvfs_sockutl_recvfile_nonblock(h, &code, nullptr), 0);
    EXPECT_EQ(code, 5);
    kvfs_sockutl_xfer_free(h);
    // The rename replaces the link itself: the target keeps its text, and lstat, which does not
    // follow links, must find a regular file under the link's name.
    EXPECT_EQ(read_file(target), "keep");
    EXPECT_EQ(read_file(link), "z");
    struct stat sb {};
    ASSERT_EQ(lstat(link.c_str(), &sb), 0);
    EXPECT_TRUE(S_ISREG(sb.st_mode));
}

TEST(KvfsStream, TheReaderNeverWantsMoreThanABlock) {
    kvfs_stream_reader_t r(1u << 30);
    std::string h = header(1u << 30);
    const uint8_t *d;
    size_t dn;
    // The 16 bytes go in at once, which take allows because the header field wants that many.
    ASSERT_EQ(r.take(reinterpret_cast<const uint8_t *>(h.data()), h.size(), &d, &dn), 0);
    std::string len;
    put32(&len, KVFS_MAX_BLOCK);
    ASSERT_EQ(r.take(reinterpret_cast<const uint8_t *>(len.data()), 4, &d, &dn), 0);
    // The expected size is 2^30 bytes, yet the reader asks for one block at most, so a caller's
    // buffer of KVFS_MAX_BLOCK bytes is enough.
    EXPECT_EQ(r.want(), KVFS_MAX_BLOCK);
    std::vector<uint8_t> big(KVFS_MAX_BLOCK + 1);
    EXPECT_NE(r.take(big.data(), big.size(), &d, &dn), 0);  // more than it wants
    EXPECT_EQ(r.phase, kvfs_stream_reader_t::FAILED);
    // A failed reader wants nothing, so a caller that reads want() bytes takes no more from the
    // socket.
    EXPECT_EQ(r.want(), 0u);
}

sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

TEST(KvfsStream, ConnectAndAcceptHandles) {
    int l = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    // Port 0 lets the system choose a free port; getsockname then writes the chosen one into a,
    // which the connect below uses.
    sockaddr_in a = loopback(0);
    ASSERT_EQ(bind(l, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(l, 4), 0);
    socklen_t al = sizeof a;
    getsockname(l, reinterpret_cast<sockaddr *>(&a), &al);
    kvfs_sockutl_accept_t *acc = nullptr;
    ASSERT_EQ(kvfs_sockutl_accept_allocate(l, &acc), 0);
    int code = 0, s = -1;
    ASSERT_EQ(kvfs_sockutl_accept_nonblock(acc, &code, &s), 0);
    EXPECT_EQ(code, 2);  // nobody yet
    kvfs_sockutl_connect_t *con = nullptr;
    ASSERT_EQ(kvfs_sockutl_connect_allocate(reinterpret_cast<sockaddr *>(&a), sizeof a, &con), 0);
    int cs = -1;
    ASSERT_EQ(kvfs_sockutl_connect_nonblock(con, &code, &cs), 0);
    EXPECT_EQ(code, 2);
    ASSERT_GE(cs, 0);
    // Connecting can finish before anyone accepts, because the system completes the handshake for
    // a listening socket and queues the connection.
    for (int i = 0; i < 1000 && code != 3; ++i) ASSERT_EQ(kvfs_sockutl_connect_nonblock(con, &code, &cs), 0);
    EXPECT_EQ(code, 3);
    for (int i = 0; i < 1000 && code != 3; ++i) ASSERT_EQ(kvfs_sockutl_accept_nonblock(acc, &code, &s), 0);
    // Code still holds the 3 of the connect, which would end the loop before its first call.
    code = 0;
    for (int i = 0; i < 1000 && code != 3; ++i) ASSERT_EQ(kvfs_sockutl_accept_nonblock(acc, &code, &s), 0);
    EXPECT_EQ(code, 3);
    EXPECT_GE(s, 0);
    kvfs_sockutl_connect_free(con);
    kvfs_sockutl_accept_free(acc);
    // Both handles are already freed, so a status of 0 here shows that neither free closed the
    // socket it had given away.
    EXPECT_EQ(kvfs_sockutl_close(s), 0);
    EXPECT_EQ(kvfs_sockutl_close(cs), 0);
    // Nobody listens any more: the refusal's own status.
    sockaddr_in gone = a;
    // With the listener closed, its port refuses connections.
    close(l);
    ASSERT_EQ(kvfs_sockutl_connect_allocate(reinterpret_cast<sockaddr *>(&gone), sizeof gone, &con), 0);
    int st = kvfs_sockutl_connect_nonblock(con, &code, &cs);
    // The refusal may come from the first call or a later one, so the call is repeated while the
    // answer is "not yet".
    for (int i = 0; i < 1000 && st == 0 && code == 2; ++i) st = kvfs_sockutl_connect_nonblock(con, &code, &cs);
    EXPECT_EQ(st, 10061);
    if (cs >= 0) close(cs);
    kvfs_sockutl_connect_free(con);
}

TEST(KvfsStream, RunDrivesABlockingCallerAndTimesOut) {
    orvo_test::temp_dir dir("kvfs_");
    const std::string src = dir / "src";
    write_file(src, "abc");
    pair_fds p;
    kvfs_sockutl_xfer_t *s = nullptr;
    ASSERT_EQ(kvfs_sockutl_xfer_allocate(p.a, src.c_str(), 0, KVFS_MODE_PLAIN, 1, 3, 0, &s), 0);
    uint64_t bytes = 0;
    // The peer's end stays open and silent, so it is the 20 ms wait that runs out. All the data
    // went out before it.
    EXPECT_EQ(kvfs_sockutl_xfer_run(s, 20, &bytes), TBS_ST_TIMED_OUT);  // no ack comes
    // The count is filled in on failure too, and covers the 3 data bytes without the header,
    // length words or end record.
    EXPECT_EQ(bytes, 3u);
    kvfs_sockutl_xfer_free(s);
}

}  // namespace

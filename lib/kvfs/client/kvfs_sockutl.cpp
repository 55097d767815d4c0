// The file-transfer data stream: sockets, the sending and receiving
// machines, connect and accept handles.
#include "lib/kvfs/client/kvfs_sockutl.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/fmode.h"
#include "include/ks_errno.h"
#include "lib/hubd/client/hubd.h"
#include "lib/ks/imsg.h"

namespace {

// Moves one file over a non-blocking TCP socket as a framed, checksummed stream, and makes the
// sockets for it. The sender writes a 16-byte header, length-prefixed blocks and an end record;
// the receiver decodes them into a temporary file, renames it and answers with an 8-byte ack. Each
// step call advances the handle's phase and returns a status; when that is 0, its code says to
// wait for input (3), wait for output (4) or stop (5). kvfs_sockutl_xfer_run turns those codes
// into poll calls. A handle is allocated, stepped, then freed, while its socket stays the
// caller's.
constexpr uint32_t kReady = 0x4B565244;   // "KVRD"
constexpr uint32_t kMagic = 0x4B564653;   // "KVFS"
constexpr uint32_t kAck = 0x4B56414B;     // "KVAK"
constexpr uint32_t kVersion = 1;
// With the default 32768-byte buffer, one send step reads at most 64 * 32768 bytes, 2 MiB, from
// the file before control returns to the caller.
constexpr int kRounds = 64;  // socket operations per call before yielding

// Entry i is the byte i after eight shifts of the reflected CRC-32 polynomial. For i = 128, seven
// shifts leave 1 and the eighth gives 0xEDB88320.
constexpr std::array<uint32_t, 256> make_crc_table() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}
constexpr std::array<uint32_t, 256> kCrc = make_crc_table();

const char kFac[] = "kvfs";

// Most significant byte first, whatever the host's order: kReady goes out as 4B 56 52 44.
void put32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}
void put64(uint8_t *p, uint64_t v) {
    put32(p, uint32_t(v >> 32));
    put32(p + 4, uint32_t(v));
}
// The casts come before the shifts because a byte promotes to int, where a value of 0x80 or more
// shifted by 24 would not fit.
uint32_t get32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint64_t get64(const uint8_t *p) { return uint64_t(get32(p)) << 32 | get32(p + 4); }

// For failures while a socket is set up, accepted or closed. Failures of a running stream go
// through stream_status instead, which yields system statuses.
tbs_status_t sock_status(int host) { return ks_wsa_from_host(host); }
tbs_status_t file_status(int host) { return tbs_errno2status(ks_errno_from_host(host)); }
// A stream's socket failure as a status of the system: a peer that went
// away (closed, reset, a pipe without reader) is the remote side no longer
// answering (1004); anything else the status of its error.
tbs_status_t stream_status(int host) {
    switch (host) {
    case ECONNRESET:
    case EPIPE:
    case ENOTCONN:
    case ECONNABORTED:
    case ETIMEDOUT:
    case ESHUTDOWN: return TBS_ST_TIMED_OUT;
    default: return file_status(host);
    }
}

// For messages that take at most one string; those with other arguments call imsg_print_shared
// directly.
void report(int index, const char *text) {
    imsg_print_shared(IMSG_TYPE_ERROR, kFac, _kvfs_msg_table_adr(), index, text);
}

// EINTR counts as a full or empty socket: the step asks for a wait, and the next call repeats the
// interrupted operation.
bool would_block(int e) { return e == EAGAIN || e == EWOULDBLOCK || e == EINTR; }

}  // namespace

// Takes and returns the running value, so a file can be summed in pieces. The sender starts from
// 0xFFFFFFFF, and the inversion happens only where the end record is written or checked.
uint32_t kvfs_crc32(uint32_t crc, const uint8_t *p, size_t n) {
    for (size_t i = 0; i < n; ++i) crc = kCrc[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

// ---- the receiving decoder ----

size_t kvfs_stream_reader_t::want() const {
    // The bytes still missing from the current field or block. The receiver asks the socket for no
    // more than this, so it never consumes bytes that follow the stream on the connection. The 12
    // bytes of END are the total and the checksum, since LENGTH has already taken the zero length
    // before them.
    switch (phase) {
    case HEADER: return 16 - have;
    case LENGTH: return 4 - have;
    case DATA: return block_left;
    case END: return 12 - have;
    default: return 0;
    }
}

tbs_status_t kvfs_stream_reader_t::fail(tbs_status_t st, std::string text) {
    phase = FAILED;
    reason = std::move(text);
    return st;
}

// Accepts any part of what want() asks for. In the DATA phase *data points into the caller's
// buffer, so it must be used before that buffer is reused; for the other fields it stays null.
tbs_status_t kvfs_stream_reader_t::take(const uint8_t *p, size_t n, const uint8_t **data,
                                        size_t *data_n) {
    *data = nullptr;
    *data_n = 0;
    if (n > want()) return fail(TBS_ST_INVALID_ARGUMENT, "more bytes than the field holds");
    if (phase == DATA) {
        block_left -= uint32_t(n);
        total += n;
        crc = kvfs_crc32(crc, p, n);
        *data = p, *data_n = n;
        if (block_left == 0) phase = LENGTH;
        return 0;
    }
    std::memcpy(field + have, p, n);
    have += n;
    // A field may arrive split: a length that comes as 1 and then 3 bytes returns here the first
    // time and is decoded the second time.
    if (want() != 0) return 0;
    have = 0;
    switch (phase) {
    case HEADER: {
        if (get32(field) != kMagic || get32(field + 4) != kVersion)
            return fail(TBS_ST_ERROR, "a bad synchronization marker");
        uint64_t size = get64(field + 8);
        if (size != expected)
            return fail(TBS_ST_ERROR, "a declared size of " + std::to_string(size) + " bytes, " +
                                          std::to_string(expected) + " expected");
        phase = LENGTH;
        return 0;
    }
    case LENGTH: {
        uint32_t len = get32(field);
        if (len == 0) {
            phase = END;
            return 0;
        }
        if (len > KVFS_MAX_BLOCK)
            return fail(TBS_ST_ERROR, "a block of " + std::to_string(len) + " bytes");
        // total never passes expected, because this test precedes each block, so the subtraction
        // cannot wrap. With 100 expected and 96 received, a block of 8 is refused because 8 > 4.
        if (len > expected - total)
            return fail(TBS_ST_ERROR, "a block past the declared size");
        block_left = len;
        phase = DATA;
        return 0;
    }
    case END: {
        uint64_t sent = get64(field);
        uint32_t sum = get32(field + 8);
        // Both comparisons are needed: with 100 bytes expected, an end record of 60 after 60
        // received bytes agrees with itself but is still refused.
        if (sent != total || total != expected)
            return fail(TBS_ST_ERROR, "an end record of " + std::to_string(sent) + " bytes after " +
                                          std::to_string(total));
        if (sum != ~crc) return fail(TBS_ST_ERROR, "a checksum that differs");
        phase = DONE;
        return 0;
    }
    default: return fail(TBS_ST_INVALID_ARGUMENT, "no field is wanted");
    }
}

// ---- sockets ----

int kvfs_sockutl_listen(hubd_server_socket_t *sockets, int *count, uint32_t program) {
    // *count is the array's capacity on entry and the number of listening sockets on return.
    int room = *count;
    if (hubd_alloc_sockets(SOCK_STREAM, 0, program, sockets, &room) != 0 || room < 1) {
        *count = 0;
        return TBS_ST_ERROR;
    }
    for (int i = 0; i < room; ++i)
        if (listen(sockets[i].fd, SOMAXCONN) != 0) {
            report(31, std::strerror(errno));
            // One failure closes the whole set, including sockets that already listen, so a caller
            // that gets *count 0 has nothing to close.
            for (int k = 0; k < room; ++k) close(sockets[k].fd);
            *count = 0;
            return TBS_ST_ERROR;
        }
    *count = room;
    return 0;
}

// Returns a blocking socket, or -1 after logging. A transfer handle switches it to non-blocking
// later. If keep-alive cannot be set, that is logged and the connection is still used.
int kvfs_sockutl_accept(int listen_fd) {
    int s = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (s < 0) {
        report(32, std::strerror(errno));
        return -1;
    }
    int one = 1;
    if (setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one) != 0)
        report(33, std::strerror(errno));
    // Small records such as the ready marker and the ack then leave at once instead of waiting to
    // be merged with later data.
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return s;
}

int kvfs_sockutl_close(int fd) {
    if (fd < 0) return 0;
    if (close(fd) != 0) {
        // Saved first, since the logging call may change errno.
        int e = errno;
        report(28, std::strerror(e));
        return sock_status(e);
    }
    return 0;
}

// ---- transfers ----

struct kvfs_sockutl_xfer_t {
    // A sender goes HEADER_OUT, BLOCKS, ACK_IN, DONE; a receiver goes BLOCKS, ACK_OUT, DONE. READY
    // comes first only when a server sends (it awaits the marker) or a client receives (it sends
    // the marker). No step leaves FAILED.
    enum phase_t { READY, HEADER_OUT, BLOCKS, ACK_IN, ACK_OUT, DONE, FAILED };
    int sock = -1;
    // Stays -1 until the socket has been made non-blocking, which tells the free call whether
    // there are flags to restore.
    int old_flags = -1;
    std::string path;
    bool send = false, type0 = false;
    int mode = KVFS_MODE_PLAIN;
    uint64_t size = 0;
    size_t buffer = 32768;
    phase_t phase = HEADER_OUT;
    int file = -1;
    // In the same directory as path, so the final rename stays within one file system.
    std::string tmp;       // the receiver's temporary file, beside path
    bool created = false;  // the temporary file exists
    int final_mode = 0600;
    tbs_status_t file_error = 0;  // the receiver's file failed: the ack's status
    uint64_t moved = 0;    // data bytes sent or received
    // The sender's running checksum; a receiver's is kept in reader.
    uint32_t crc = 0xFFFFFFFFu;
    bool end_sent = false;
    std::vector<uint8_t> out;  // bytes to send, from out_off
    size_t out_off = 0;
    uint8_t in[8]{};  // a marker or the ack being read
    size_t in_have = 0;
    kvfs_stream_reader_t reader{0};
    std::vector<uint8_t> block;
};

namespace {

using xfer = kvfs_sockutl_xfer_t;

int adopt_socket(xfer *h, int sock) {
    h->sock = sock;
    // A handle may be allocated without a socket. The step calls refuse it until
    // kvfs_sockutl_xfer_set_socket supplies one.
    if (sock < 0) return 0;
    int fl = fcntl(sock, F_GETFL);
    if (fl < 0 || fcntl(sock, F_SETFL, fl | O_NONBLOCK) != 0) {
        report(17, std::strerror(errno));
        return sock_status(errno);
    }
    h->old_flags = fl;
    return 0;
}

// The pending output sent: 0 with *blocked when the socket is full.
int flush_out(xfer *h, bool *blocked) {
    *blocked = false;
    while (h->out_off < h->out.size()) {
        // A partial send only advances out_off, so a blocked flush resumes at the right byte next
        // time. MSG_NOSIGNAL turns a vanished peer into EPIPE instead of a SIGPIPE that would end
        // the process.
        ssize_t n = ::send(h->sock, h->out.data() + h->out_off, h->out.size() - h->out_off,
                           MSG_NOSIGNAL);
        if (n < 0) {
            if (would_block(errno)) {
                *blocked = true;
                return 0;
            }
            int e = errno;
            report(19, std::strerror(e));
            return stream_status(e);
        }
        h->out_off += size_t(n);
    }
    h->out.clear();
    h->out_off = 0;
    return 0;
}

// Reads the rest of an 8-byte field: 0 with *blocked, or a status (the
// peer's close is ECONNRESET's).
int read_field(xfer *h, bool *blocked) {
    *blocked = false;
    // in_have persists between calls, so 5 bytes now and 3 later complete one field. It is not
    // reset here: the sender clears it after the ready marker because the ack is read into the
    // same buffer.
    while (h->in_have < sizeof h->in) {
        ssize_t n = recv(h->sock, h->in + h->in_have, sizeof h->in - h->in_have, 0);
        if (n == 0) return stream_status(ECONNRESET);
        if (n < 0) {
            if (would_block(errno)) {
                *blocked = true;
                return 0;
            }
            int e = errno;
            report(36, std::strerror(e));
            return stream_status(e);
        }
        h->in_have += size_t(n);
    }
    return 0;
}

// Never returns 0, so a failure cannot pass for success. The exact status is returned this once;
// later step calls answer TBS_ST_ERROR.
int failed(xfer *h, int st) {
    h->phase = xfer::FAILED;
    return st ? st : TBS_ST_ERROR;
}

// A sender's stream that broke off: the status of a refusal the receiver
// sent before it went (an ack with a status waiting on the socket), else
// st.
int broken_off(xfer *h, int st) {
    uint8_t ack[8];
    // Only a complete ack with a nonzero status replaces st, and MSG_DONTWAIT keeps this last look
    // from waiting on a dead stream.
    if (recv(h->sock, ack, sizeof ack, MSG_DONTWAIT) == ssize_t(sizeof ack) && get32(ack) == kAck &&
        get32(ack + 4) != 0)
        st = int(get32(ack + 4));
    return failed(h, st);
}

void queue(xfer *h, const uint8_t *p, size_t n) { h->out.insert(h->out.end(), p, p + n); }

// The wait a step that used up its rounds asks for: the one its phase's
// next socket operation needs (3 to read, 4 to write), so that a phase
// that writes next never waits for input that will not come.
int yield_code(const xfer *h) {
    switch (h->phase) {
    case xfer::READY: return h->send ? 3 : 4;
    case xfer::BLOCKS: return h->send ? 4 : 3;
    case xfer::ACK_IN: return 3;
    default: return 4;
    }
}

// Each round handles one phase, and a break moves on to the next round. *code has a meaning only
// when the result is 0.
int send_step(xfer *h, int *code) {
    for (int round = 0; round < kRounds; ++round) {
        bool blocked = false;
        switch (h->phase) {
        case xfer::READY: {
            if (int st = read_field(h, &blocked)) {
                report(42, "");
                return failed(h, st);
            }
            // The comma expression sets *code and returns 0; the same form is used at each wait
            // below.
            if (blocked) return *code = 3, 0;
            if (get32(h->in) != kReady || get32(h->in + 4) != 0) {
                imsg_print_shared(IMSG_TYPE_ERROR, kFac, _kvfs_msg_table_adr(), 43);
                return failed(h, TBS_ST_ERROR);
            }
            h->in_have = 0;
            h->phase = xfer::HEADER_OUT;
            break;
        }
        case xfer::HEADER_OUT: {
            if (h->file < 0) {
                // Opened only now, so a server waiting for the marker holds no file it opened
                // itself. A descriptor from kvfs_sockutl_xfer_set_file skips the open. O_NOFOLLOW
                // makes the open fail when the last path component is a symbolic link.
                h->file = open(h->path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
                if (h->file < 0) return failed(h, file_status(errno));
            }
            uint8_t hdr[16];
            put32(hdr, kMagic), put32(hdr + 4, kVersion), put64(hdr + 8, h->size);
            queue(h, hdr, sizeof hdr);
            h->phase = xfer::BLOCKS;
            break;
        }
        case xfer::BLOCKS: {
            // Flushing before reading more keeps at most one record in out, so memory use does not
            // grow with the file or with a slow peer.
            if (int st = flush_out(h, &blocked)) return broken_off(h, st);
            if (blocked) return *code = 4, 0;
            // Tested after the flush, so the wait for the ack starts only once the whole end
            // record has been handed to the socket.
            if (h->end_sent) {
                h->phase = xfer::ACK_IN;
                break;
            }
            uint64_t left = h->size - h->moved;
            if (left == 0) {
                // The file must end where its status record says.
                uint8_t probe;
                ssize_t extra = read(h->file, &probe, 1);
                if (extra != 0) {
                    std::string why = h->path + ": the file is longer than its status";
                    report(36, why.c_str());
                    return failed(h, extra < 0 ? file_status(errno) : TBS_ST_ERROR);
                }
                uint8_t end[16];
                // Zero length, total, inverted checksum: 4 + 8 + 4 bytes. An empty file sends its
                // header and then this record at once, with total 0 and checksum ~0xFFFFFFFF = 0.
                put32(end, 0), put64(end + 4, h->moved), put32(end + 12, ~h->crc);
                queue(h, end, sizeof end);
                h->end_sent = true;
                break;
            }
            // A file of 70000 bytes with the default buffer is read as 32768, 32768 and 4464.
            size_t want = left < h->buffer ? size_t(left) : h->buffer;
            h->block.resize(4 + want);
            ssize_t n = read(h->file, h->block.data() + 4, want);
            if (n < 0) return failed(h, file_status(errno));
            // The file ended before the size already promised in the header, so the stream cannot
            // be completed.
            if (n == 0) {
                imsg_print_shared(IMSG_TYPE_ERROR, kFac, _kvfs_msg_table_adr(), 40,
                                  (unsigned long long)h->moved, h->path.c_str(),
                                  (unsigned long long)h->size);
                return failed(h, TBS_ST_ERROR);
            }
            // The prefix is what read returned, not what was asked for, so a short read just makes
            // a shorter block.
            put32(h->block.data(), uint32_t(n));
            h->crc = kvfs_crc32(h->crc, h->block.data() + 4, size_t(n));
            h->moved += uint64_t(n);
            queue(h, h->block.data(), 4 + size_t(n));
            break;
        }
        case xfer::ACK_IN: {
            if (int st = read_field(h, &blocked)) {
                imsg_print_shared(IMSG_TYPE_ERROR, kFac, _kvfs_msg_table_adr(), 39);
                return failed(h, st);
            }
            if (blocked) return *code = 3, 0;
            uint32_t magic = get32(h->in), st = get32(h->in + 4);
            // A genuine ack with a nonzero status hands the receiver's own status to the caller; a
            // wrong magic is only TBS_ST_ERROR. The message shows whichever of the two numbers was
            // unexpected.
            if (magic != kAck || st != 0) {
                imsg_print_shared(IMSG_TYPE_ERROR, kFac, _kvfs_msg_table_adr(), 20,
                                  unsigned(magic == kAck ? st : magic), 0u);
                return failed(h, magic == kAck ? tbs_status_t(st) : TBS_ST_ERROR);
            }
            h->phase = xfer::DONE;
            return *code = 5, 0;
        }
        case xfer::DONE: return *code = 5, 0;
        default: return failed(h, TBS_ST_ERROR);
        }
    }
    return *code = yield_code(h), 0;
}

// The receiver's refusal of a stream it cannot read on, best effort, so
// the sender learns the status.
void send_refusal(xfer *h, tbs_status_t st) {
    // Same layout as the ack, so the sender can read it either in ACK_IN or in broken_off.
    uint8_t nak[8];
    put32(nak, kAck), put32(nak + 4, uint32_t(st));
    (void)::send(h->sock, nak, sizeof nak, MSG_NOSIGNAL | MSG_DONTWAIT);
}

// The receiver's own file failed (a full disk): the file goes, the rest of
// the stream is read and the ack carries the status, so that the sender
// learns it whatever the stream's length.
void file_failed(xfer *h, int err) {
    // The first error is kept, so a later failure cannot hide the cause.
    if (!h->file_error) h->file_error = file_status(err);
    if (h->file >= 0) close(h->file);
    h->file = -1;
    // created stays true if the unlink fails, and freeing the handle then tries again.
    if (h->created && unlink(h->tmp.c_str()) == 0) h->created = false;
}

int recv_step(xfer *h, int *code) {
    for (int round = 0; round < kRounds; ++round) {
        bool blocked = false;
        switch (h->phase) {
        case xfer::READY:
            if (int st = flush_out(h, &blocked)) return failed(h, st);
            if (blocked) return *code = 4, 0;
            h->phase = xfer::BLOCKS;
            break;
        case xfer::BLOCKS: {
            // The file_error test keeps a failed file from being opened again in the next round,
            // as file is then -1 too.
            if (h->file < 0 && !h->file_error) {
                static unsigned serial = 0;
                // For path /d/f and pid 812 the first name is /d/f.kvfs_tmp812_1. O_EXCL makes an
                // existing file of that name an error instead of overwriting it.
                h->tmp = h->path + ".kvfs_tmp" + std::to_string(getpid()) + "_" + std::to_string(++serial);
                h->file = open(h->tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                               0600);
                if (h->file < 0) file_failed(h, errno);
                else h->created = true;
            }
            // Never 0 in this phase, since a zero length leads to END and not to an empty block.
            // So a recv result of 0 can only mean that the peer closed.
            size_t want = h->reader.want();
            h->block.resize(want);
            ssize_t n = recv(h->sock, h->block.data(), want, 0);
            if (n == 0) {
                report(36, "the stream ended early");
                return failed(h, stream_status(ECONNRESET));
            }
            if (n < 0) {
                if (would_block(errno)) return *code = 3, 0;
                int e = errno;
                report(36, std::strerror(e));
                return failed(h, stream_status(e));
            }
            const uint8_t *data = nullptr;
            size_t data_n = 0;
            if (tbs_status_t st = h->reader.take(h->block.data(), size_t(n), &data, &data_n)) {
                report(36, ("received " + h->reader.why()).c_str());
                send_refusal(h, st);
                return failed(h, st);
            }
            // After a file error the data is dropped, but it has already been counted and
            // checksummed, so the rest of the stream is still verified.
            for (size_t off = 0; off < data_n && !h->file_error;) {
                ssize_t w = write(h->file, data + off, data_n - off);
                if (w < 0) {
                    file_failed(h, errno);
                    break;
                }
                off += size_t(w);
            }
            h->moved = h->reader.total;
            if (h->reader.phase == kvfs_stream_reader_t::DONE) {
                if (!h->file_error) {
                    // Mode, sync and close come before the rename, so path never names a file that
                    // is incomplete or has the wrong mode. Each call stands left of "&& ok" so
                    // that it runs even after an earlier one failed; otherwise the descriptor
                    // could stay open.
                    int ok = fchmod(h->file, mode_t(h->final_mode)) == 0;
                    ok = fdatasync(h->file) == 0 && ok;
                    ok = close(h->file) == 0 && ok;
                    h->file = -1;
                    if (!ok || rename(h->tmp.c_str(), h->path.c_str()) != 0) file_failed(h, errno);
                    else h->created = false;
                }
                uint8_t ack[8];
                put32(ack, kAck), put32(ack + 4, uint32_t(h->file_error));
                queue(h, ack, sizeof ack);
                h->phase = xfer::ACK_OUT;
            }
            break;
        }
        case xfer::ACK_OUT:
            if (int st = flush_out(h, &blocked)) return failed(h, st);
            if (blocked) return *code = 4, 0;
            // The sender is told first; only then does the receiving side fail with the same
            // status.
            if (h->file_error) return failed(h, h->file_error);
            h->phase = xfer::DONE;
            return *code = 5, 0;
        case xfer::DONE: return *code = 5, 0;
        default: return failed(h, TBS_ST_ERROR);
        }
    }
    return *code = yield_code(h), 0;
}

}  // namespace

// size is what a sender declares and what a receiver insists on finding in the header. On failure
// *out is null and the socket still belongs to the caller.
int kvfs_sockutl_xfer_allocate(int sock, const char *path, int type0, int mode, int send,
                               uint64_t size, int buffer, kvfs_sockutl_xfer_t **out) {
    *out = nullptr;
    if (!path || !*path || mode < KVFS_MODE_RPC_SERVER || mode > KVFS_MODE_RPC_CLIENT)
        return TBS_ST_INVALID_ARGUMENT;
    auto *h = new (std::nothrow) xfer;
    if (!h) return 1062;
    h->path = path;
    h->send = send != 0;
    h->type0 = type0 != 0;
    h->mode = mode;
    h->size = size;
    // The upper limit matches the receiver's, which refuses any block longer than KVFS_MAX_BLOCK.
    h->buffer = buffer < 1 ? 32768 : std::min<size_t>(size_t(buffer), KVFS_MAX_BLOCK);
    h->reader = kvfs_stream_reader_t(size);
    if (h->send) {
        // Only a server that sends waits for the marker; in the other modes the sender opens the
        // stream with its header.
        h->phase = mode == KVFS_MODE_RPC_SERVER ? xfer::READY : xfer::HEADER_OUT;
    } else if (mode == KVFS_MODE_RPC_CLIENT) {
        uint8_t ready[8];
        put32(ready, kReady), put32(ready + 4, 0);
        queue(h, ready, sizeof ready);
        h->phase = xfer::READY;
    } else {
        h->phase = xfer::BLOCKS;
    }
    if (int st = adopt_socket(h, sock)) {
        delete h;
        return st;
    }
    *out = h;
    return 0;
}

int kvfs_sockutl_xfer_set_socket(kvfs_sockutl_xfer_t *h, int sock) {
    if (!h || sock < 0) return TBS_ST_INVALID_ARGUMENT;
    return adopt_socket(h, sock);
}

// On success the handle owns fd and closes it when freed; on refusal the caller keeps it. Reading
// starts at the descriptor's current offset. It must be set before the sender opens the path
// itself.
int kvfs_sockutl_xfer_set_file(kvfs_sockutl_xfer_t *h, int fd) {
    if (!h || !h->send || fd < 0 || h->file >= 0) return TBS_ST_INVALID_ARGUMENT;
    h->file = fd;
    return 0;
}

// Applied just before the rename, so it must be called before the last bytes arrive; until then
// the temporary file stays 0600. Only the nine permission bits pass.
int kvfs_sockutl_xfer_set_mode(kvfs_sockutl_xfer_t *h, uint32_t mode) {
    if (!h || h->send) return TBS_ST_INVALID_ARGUMENT;
    h->final_mode = int(tbs_fmode_t_to_mode_t(tbs_umask_fmode(mode & 0777)) & 0777);
    return 0;
}

int kvfs_sockutl_sendfile_nonblock(kvfs_sockutl_xfer_t *h, int *code, uint64_t *bytes) {
    if (!h || !h->send || h->sock < 0) return TBS_ST_INVALID_ARGUMENT;
    if (h->phase == xfer::FAILED) return TBS_ST_ERROR;
    int st = send_step(h, code);
    if (bytes) *bytes = h->moved;
    return st;
}

int kvfs_sockutl_recvfile_nonblock(kvfs_sockutl_xfer_t *h, int *code, uint64_t *bytes) {
    if (!h || h->send || h->sock < 0) return TBS_ST_INVALID_ARGUMENT;
    if (h->phase == xfer::FAILED) return TBS_ST_ERROR;
    int st = recv_step(h, code);
    if (bytes) *bytes = h->moved;
    return st;
}

// 1 covers a null handle, a running transfer and a failed one alike; only 5 is definite.
int kvfs_sockutl_xfer_get_state(kvfs_sockutl_xfer_t *h, uint64_t *bytes) {
    if (!h) return 1;
    if (bytes) *bytes = h->moved;
    return h->phase == xfer::DONE ? 5 : 1;
}

void kvfs_sockutl_xfer_free(kvfs_sockutl_xfer_t *h) {
    if (!h) return;
    if (h->file >= 0) close(h->file);
    // Still set only when the transfer did not complete, so a partial file is removed here. One
    // that is already gone is not reported.
    if (h->created && unlink(h->tmp.c_str()) != 0 && errno != ENOENT) {
        int e = errno;
        imsg_print_shared(IMSG_TYPE_ERROR, kFac, _kvfs_msg_table_adr(), 22, h->tmp.c_str(),
                          std::strerror(e));
    }
    // The socket gets its earlier flags back and stays open, so the caller can go on using the
    // connection.
    if (h->sock >= 0 && h->old_flags >= 0) fcntl(h->sock, F_SETFL, h->old_flags);
    delete h;
}

// wait_ms limits each single wait, not the whole transfer, and 0 or less waits without limit. A
// time-out does not mark the handle as failed.
int kvfs_sockutl_xfer_run(kvfs_sockutl_xfer_t *h, int wait_ms, uint64_t *bytes) {
    if (!h) return TBS_ST_INVALID_ARGUMENT;
    for (;;) {
        int code = 0;
        int st = h->send ? kvfs_sockutl_sendfile_nonblock(h, &code, bytes)
                         : kvfs_sockutl_recvfile_nonblock(h, &code, bytes);
        if (st) return st;
        if (code == 5) return 0;
        pollfd p{h->sock, short(code == 4 ? POLLOUT : POLLIN), 0};
        int n;
        do n = poll(&p, 1, wait_ms > 0 ? wait_ms : -1);
        while (n < 0 && errno == EINTR);
        if (n < 0) return file_status(errno);
        if (n == 0) return TBS_ST_TIMED_OUT;
    }
}

// ---- connect and accept handles ----

struct kvfs_sockutl_connect_t {
    sockaddr_storage peer{};
    socklen_t len = 0;
    int sock = -1;
    bool given = false;  // the socket went to the caller
    bool started = false;
};

int kvfs_sockutl_connect_allocate(const sockaddr *peer, socklen_t len, kvfs_sockutl_connect_t **out) {
    *out = nullptr;
    if (!peer || len == 0 || len > sizeof(sockaddr_storage)) return TBS_ST_INVALID_ARGUMENT;
    auto *h = new (std::nothrow) kvfs_sockutl_connect_t;
    if (!h) return 1062;
    std::memcpy(&h->peer, peer, len);
    h->len = len;
    *out = h;
    return 0;
}

// The first call starts the connection and answers 2 with the socket to watch; later calls answer
// 2 while it is pending and 3 once connected.
int kvfs_sockutl_connect_nonblock(kvfs_sockutl_connect_t *h, int *code, int *sock) {
    if (!h) return TBS_ST_INVALID_ARGUMENT;
    *sock = -1;
    if (!h->started) {
        h->started = true;
        h->sock = socket(h->peer.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (h->sock < 0) {
            int e = errno;
            report(15, std::strerror(e));
            return sock_status(e);
        }
        if (connect(h->sock, reinterpret_cast<sockaddr *>(&h->peer), h->len) != 0 &&
            errno != EINPROGRESS) {
            int e = errno;
            report(16, std::strerror(e));
            return sock_status(e);
        }
        // From here the caller must close the socket, even if the connection fails later. A
        // failure before this line leaves *sock at -1, and the free call closes the socket.
        h->given = true;
        *sock = h->sock;
        *code = 2;
        return 0;
    }
    int err = 0;
    socklen_t n = sizeof err;
    if (getsockopt(h->sock, SOL_SOCKET, SO_ERROR, &err, &n) != 0) err = errno;
    *sock = h->sock;
    if (err == EINPROGRESS || err == EALREADY) return *code = 2, 0;
    if (err != 0) {
        report(16, std::strerror(err));
        return sock_status(err);
    }
    sockaddr_storage p{};
    socklen_t pl = sizeof p;
    // SO_ERROR is 0 both for a finished connection and for one still in progress; only a connected
    // socket has a peer name.
    if (getpeername(h->sock, reinterpret_cast<sockaddr *>(&p), &pl) != 0)
        return *code = 2, 0;
    return *code = 3, 0;
}

void kvfs_sockutl_connect_free(kvfs_sockutl_connect_t *h) {
    if (!h) return;
    if (h->sock >= 0 && !h->given) close(h->sock);
    delete h;
}

struct kvfs_sockutl_accept_t {
    int listen_fd = -1;
};

int kvfs_sockutl_accept_allocate(int listen_fd, kvfs_sockutl_accept_t **out) {
    *out = nullptr;
    if (listen_fd < 0) return TBS_ST_INVALID_ARGUMENT;
    auto *h = new (std::nothrow) kvfs_sockutl_accept_t;
    if (!h) return 1062;
    h->listen_fd = listen_fd;
    *out = h;
    return 0;
}

int kvfs_sockutl_accept_nonblock(kvfs_sockutl_accept_t *h, int *code, int *sock) {
    // SOCK_NONBLOCK applies to the accepted socket only. listen_fd must itself be non-blocking, or
    // this call waits for a client.
    if (!h) return TBS_ST_INVALID_ARGUMENT;
    *sock = accept4(h->listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (*sock >= 0) return *code = 3, 0;
    // A client that gave up before being accepted is no fault of the listener, so the caller just
    // waits for the next one.
    if (would_block(errno) || errno == ECONNABORTED) return *code = 2, 0;
    int e = errno;
    report(32, std::strerror(e));
    return sock_status(e);
}

// The listening socket is not closed; it belongs to the caller.
void kvfs_sockutl_accept_free(kvfs_sockutl_accept_t *h) { delete h; }

// The file-transfer data stream: listening and accepting sockets, and
// the non-blocking calls that move one whole file over a connected socket
// (both sides), with non-blocking connect and accept handles.
//
// Byte stream (big-endian words), after the RPC reply that set it up:
//   ready marker  receiver -> sender: "KVRD", 0 (only where the sender
//                 waits for it, see kvfs_xfer_mode_t)
//   header        sender: "KVFS", version 1, 64-bit size
//   blocks        a length word (1 to KVFS_MAX_BLOCK) and that many bytes
//   end record    a length word 0, the 64-bit total, the CRC-32 of the data
//   ack           receiver -> sender: "KVAK", status (0: accepted)
// The receiver refuses a header whose size is not the one it expects, a
// block longer than KVFS_MAX_BLOCK or past the declared size, an end
// record whose total or checksum differs, and a stream that ends early;
// every refusal fails the transfer.  No call reads past the field it
// needs, so the socket's next bytes after the ack stay for the RPC layer.
// The receiver writes a temporary file beside the one it is given
// (created 0600 and exclusively), flushes it and renames it onto that name
// before the ack, so the name shows the old file or the whole new one; a
// transfer that does not complete removes the temporary file.  When its
// file fails (a full disk) the receiver reads the stream on to the end and
// acks the file's status, so the sender learns it.  A stream's socket
// failure is 1004 when the peer went away, else its errno's status.
//
// Codes of the non-blocking calls: 3 wait until readable, 4 until
// writable, 5 done; the connect and accept calls: 2 not yet, 3 connected
// (the socket given).  Calls return 0 or a status.
// The socket is made non-blocking while a handle holds it; its flags are
// restored when the handle is freed.  Handles are freed by their free
// calls; the socket is never closed by them.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "include/tbs_status.h"

struct hubd_server_socket_t;
struct imsg_msg_table_t;

inline constexpr uint32_t KVFS_MAX_BLOCK = 65536;
inline constexpr int KVFS_SHARED_BUFFER = 1460;
inline constexpr int KVFS_UNSHARED_BUFFER = 32768;

// xferd's catalogue (library "kvfs_lib", facility "kvfs", 46 texts),
// which this library's reports use too.
const imsg_msg_table_t *_kvfs_msg_table_adr();

// Which side of the stream speaks first after the RPC reply: the RPC
// client's side always does, so that no RPC layer reads stream bytes.
enum kvfs_xfer_mode_t : int {
    KVFS_MODE_RPC_SERVER = 0,  // a sender waits for the ready marker
    KVFS_MODE_PLAIN = 1,       // the sender starts; no marker
    KVFS_MODE_RPC_CLIENT = 2,  // a receiver sends the ready marker first
};

// Listening TCP sockets for program (any address, a port of the broker's
// rules); fills at most *count entries and sets *count.  0, or 1001.
int kvfs_sockutl_listen(hubd_server_socket_t *sockets, int *count, uint32_t program);
// An accepted connection (keep-alive, no delay), or -1.
int kvfs_sockutl_accept(int listen_fd);
// Closes a socket: 0 or the status of the error.
int kvfs_sockutl_close(int fd);

struct kvfs_sockutl_xfer_t;
// sock may be -1 (given later by kvfs_sockutl_xfer_set_socket); send: 1
// this side sends path; type0: the status record's file type is 0; size:
// the file's size from the status record; buffer: bytes per block (below
// 1: 32768; above KVFS_MAX_BLOCK: that).  0, or 1072 / 1062.
int kvfs_sockutl_xfer_allocate(int sock, const char *path, int type0, int mode, int send,
                               uint64_t size, int buffer, kvfs_sockutl_xfer_t **out);
int kvfs_sockutl_xfer_set_socket(kvfs_sockutl_xfer_t *h, int sock);
// The file a sender sends, already open for reading: the handle takes it
// over (closed when the handle is freed) and path then only names it in
// messages.  0, or 1072 for a receiver or a handle that has its file.
int kvfs_sockutl_xfer_set_file(kvfs_sockutl_xfer_t *h, int fd);
// The received file's mode: mode & 0777 less the process umask (0600
// unless set); never set-id bits.
int kvfs_sockutl_xfer_set_mode(kvfs_sockutl_xfer_t *h, uint32_t mode);
int kvfs_sockutl_sendfile_nonblock(kvfs_sockutl_xfer_t *h, int *code, uint64_t *bytes);
int kvfs_sockutl_recvfile_nonblock(kvfs_sockutl_xfer_t *h, int *code, uint64_t *bytes);
// The state (5 once complete, else 1) and the bytes moved.
int kvfs_sockutl_xfer_get_state(kvfs_sockutl_xfer_t *h, uint64_t *bytes);
void kvfs_sockutl_xfer_free(kvfs_sockutl_xfer_t *h);

struct kvfs_sockutl_connect_t;
int kvfs_sockutl_connect_allocate(const sockaddr *peer, socklen_t len, kvfs_sockutl_connect_t **out);
int kvfs_sockutl_connect_nonblock(kvfs_sockutl_connect_t *h, int *code, int *sock);
// Closes the socket unless connect_nonblock gave it away.
void kvfs_sockutl_connect_free(kvfs_sockutl_connect_t *h);

struct kvfs_sockutl_accept_t;
int kvfs_sockutl_accept_allocate(int listen_fd, kvfs_sockutl_accept_t **out);
int kvfs_sockutl_accept_nonblock(kvfs_sockutl_accept_t *h, int *code, int *sock);
void kvfs_sockutl_accept_free(kvfs_sockutl_accept_t *h);

// Runs a transfer to its end on a blocking caller's thread (poll between
// steps, at most wait_ms per wait; 0 waits without limit): 0 or a status
// (1004 when a wait runs out).
int kvfs_sockutl_xfer_run(kvfs_sockutl_xfer_t *h, int wait_ms, uint64_t *bytes);

// The receiving side's decoder, apart from the socket: what it wants next
// and what it makes of bytes.  Used by the receive call and the fuzz
// target.
struct kvfs_stream_reader_t {
    enum phase_t { HEADER, LENGTH, DATA, END, DONE, FAILED };
    explicit kvfs_stream_reader_t(uint64_t expected) : expected(expected) {}
    // Bytes the next field needs (never more than KVFS_MAX_BLOCK).
    size_t want() const;
    // Takes n <= want() bytes; the data of a block goes to *data_out (n
    // bytes at *data) for the caller to write.  0, or the failure status
    // (the reader is then FAILED, why() says what).
    tbs_status_t take(const uint8_t *p, size_t n, const uint8_t **data, size_t *data_n);
    const std::string &why() const { return reason; }
    phase_t phase = HEADER;
    uint64_t expected;
    uint64_t total = 0;  // data bytes taken
    uint32_t crc = 0xFFFFFFFFu;

private:
    tbs_status_t fail(tbs_status_t st, std::string text);
    uint8_t field[16]{};
    size_t have = 0;  // bytes of the current fixed field
    uint32_t block_left = 0;
    std::string reason;
};

// CRC-32 (IEEE) continued from crc (start with 0xFFFFFFFF; finish with ~).
uint32_t kvfs_crc32(uint32_t crc, const uint8_t *p, size_t n);

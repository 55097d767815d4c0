// Wire form of the lock manager's messages and its rendezvous record, shared
// by the engine's client and the stand-in lock manager.  All integers are
// little-endian.  Requests start with a 16-byte header {length = size - 4,
// reserved 0, type, user slot}; replies with {length, type} and no reserved
// word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum : int32_t {
    LM_OPEN = 1,
    LM_CLOSE_FILES = 2,
    LM_LOCK = 3,
    LM_FREE = 4,
    LM_COMMIT_LOG = 5,
    LM_COMMITTED = 6,
    LM_TIMEOUT = 7,
    LM_RECOVERED = 8,
    LM_LOGIN = 9,
    LM_RECOVERY_FAILED = 11,
    LM_CHECKPOINT = 13,
};

// Reply statuses.
enum : int16_t {
    LM_OK = 0,
    LM_BUSY = -2,        // login: lock manager busy; lock: refused
    LM_REFUSED = -3,     // lock: refused
    LM_WAIT = -4,        // lock: wait and ask again
    LM_RECOVER = -5,     // open, lock: recover the named log first
    LM_CHECKPOINT_FIRST = -7,
    LM_USER_IN_USE = -8,  // login
};

inline constexpr int LM_HEADER = 16;
inline constexpr int LM_NAME_BYTES = 1025;       // log names, NUL-padded
inline constexpr int LM_USERID_BYTES = 80;
inline constexpr int LM_LOGIN_SIZE = 108;
inline constexpr int LM_COMMIT_LOG_SIZE = 1044;
inline constexpr int LM_LOGIN_REPLY_BODY = 8;
inline constexpr int LM_OPEN_REPLY_NAME = 10, LM_OPEN_REPLY_KIND = 1036, LM_OPEN_REPLY_FILES = 1040;
inline constexpr int LM_LOCK_REPLY_PAIRS = 20;
// Largest request body the stand-in accepts (an open of 8,000 files).
inline constexpr int LM_MAX_REQUEST = 16 + 8 * 8000;
inline constexpr int LM_RENDEZVOUS_BYTES = 28;

// Sizes of the messages and reply buffers for n files.
inline constexpr int lm_open_size(int files) { return 20 + 8 * files; }
inline constexpr int lm_open_reply_room(int files) { return 1042 + 2 * files; }
inline constexpr int lm_lock_size(int count) { return 20 + 4 * count; }
inline constexpr int lm_lock_reply_room(int files) { return 1040 + 8 * files; }
inline constexpr int lm_free_size(int count) { return 18 + 2 * count; }

inline void lmp_put16(uint8_t *p, int32_t v) { p[0] = uint8_t(v); p[1] = uint8_t(uint32_t(v) >> 8); }
inline void lmp_put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline int16_t lmp_get16(const uint8_t *p) { return int16_t(uint16_t(p[0] | p[1] << 8)); }
inline uint32_t lmp_get32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Fills the request header of a message of size bytes.
void lmp_set_header(uint8_t *msg, int size, int32_t type, int32_t slot);

// The text of a NUL-padded name field of at most room bytes (never reads
// past room; a field without NUL yields its first room bytes).
std::string lmp_name_field(const uint8_t *p, size_t room);

// Rendezvous record: the socket address in the Windows sockaddr layout
// (family 2 = IPv4 or 23 = IPv6 as a little-endian 16-bit value, the port in
// network order, then the address: 4 bytes at 4 for IPv4; flow info at 4,
// 16 bytes at 8 and the scope at 24 for IPv6).
enum : uint16_t { LMP_AF_INET = 2, LMP_AF_INET6 = 23 };
struct lmp_address {
    uint16_t family = LMP_AF_INET;
    uint16_t port = 0;          // host order here
    uint8_t addr[16] = {};      // 4 bytes used for IPv4
    uint32_t scope = 0;
};
void lmp_encode_address(const lmp_address &a, uint8_t out[LM_RENDEZVOUS_BYTES]);
// False for an unknown family.
bool lmp_decode_address(const uint8_t in[LM_RENDEZVOUS_BYTES], lmp_address *a);
// True for 127.0.0.0/8 and ::1.
bool lmp_is_loopback(const lmp_address &a);

// The named shared-memory object "lockmgr_<name>": a file under the host
// root ($ORVO_HOST_ROOT/shm, else /var/lib/orvo/shm).
std::string lmp_rendezvous_path(const std::string &lockmgr_name);
// Creates the object (mode 0644, written whole then renamed into place);
// 0 or an errno.
int lmp_rendezvous_create(const std::string &lockmgr_name, const lmp_address &a);
void lmp_rendezvous_remove(const std::string &lockmgr_name);
// Maps the object read-only and copies its first 28 bytes.  stage tells
// which step failed: 1 the open, 2 the mapping (errno returned); an object
// writable by others or owned by another user than this one or root is
// refused at stage 1 with EACCES.
int lmp_rendezvous_read(const std::string &lockmgr_name, uint8_t out[LM_RENDEZVOUS_BYTES],
                        int *stage);

// Receives exactly n bytes: n, 0 on a closed connection, -1 on an error
// (interrupted receives are repeated).
long lmc_recv_bytes(int fd, void *buf, size_t n);
// Sends all n bytes with MSG_NOSIGNAL: 0 or -1.
int lmp_send_all(int fd, const void *buf, size_t n);

// One length-prefixed message into buf (the length word included, so buf
// needs 4 + largest body bytes).  Waits at most seconds for data when not 0.
// The body length; -1 on a socket error, a closed connection or a length
// above largest; -2 on time-out.  *why (when given) tells which: 1 the wait
// failed, 2 time-out, 3 a receive failed or the peer closed, 4 too long;
// *err the errno of a failure.
long lmp_recv_message(int fd, uint8_t *buf, long largest, int seconds, int *why = nullptr,
                      int *err = nullptr);

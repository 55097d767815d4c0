// The duplicate-request cache of the datagram servers: the encoded reply
// of each request, keyed by the peer's address (with its port), the
// client's stamp and its sequence number.  A retransmitted request gets
// the saved reply without being served again; a copy that arrives while
// its first is being served is dropped.
//
// Bounded: at most nirpc_capacity entries (the oldest goes first) and each
// kept for nirpc_seconds from its first arrival; lookups, saves and the
// expiry are O(1) (amortised).  One thread; no locks.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

inline constexpr size_t NIRPC_CAPACITY = 4096;
inline constexpr int NIRPC_SECONDS = 120;

enum { NIRPC_NEW = 0, NIRPC_FAILED = 1, NIRPC_REPLY = 2, NIRPC_DROP = 3 };

// NIRPC_NEW (the request is now in service), NIRPC_REPLY with *reply set
// to the saved bytes, NIRPC_DROP while the first copy is in service, or
// NIRPC_FAILED for a peer address of no known family.
int nirpc_fetch(const sockaddr_storage &peer, int64_t stamp, uint32_t sequence,
                std::string *reply);
// Keeps the encoded reply of a request in service.
void nirpc_save(const sockaddr_storage &peer, int64_t stamp, uint32_t sequence,
                const void *bytes, size_t size);
// The request is done: one without a saved reply is forgotten.
void nirpc_set_finish(const sockaddr_storage &peer, int64_t stamp, uint32_t sequence);

// For tests: empties the cache and sets its bounds and clock (null: time).
void nirpc_reset(size_t capacity = NIRPC_CAPACITY, int seconds = NIRPC_SECONDS,
                 time_t (*clock)() = nullptr);
size_t nirpc_size();

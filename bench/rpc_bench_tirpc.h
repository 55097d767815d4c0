// The installed libtirpc's side of rpc_bench: the same server, clients and
// memory-stream loops as ours, behind plain types so that libtirpc's header
// and ours never meet in one translation unit.
#pragma once

#include <cstdint>
#include <cstddef>

namespace tirpc_side {

// Serves program `prog` version `vers` on a TCP and a UDP socket (procedure
// 0 null, 1 an opaque echo) until killed; the two ports go to `report_fd`
// first, as two uint16_t.
[[noreturn]] void serve(uint32_t prog, uint32_t vers, int report_fd);

struct client;
client *tcp_client(uint16_t port, uint32_t prog, uint32_t vers);
client *udp_client(uint16_t port, uint32_t prog, uint32_t vers);
bool null_call(client *c);
// Sends n bytes and checks that the same n came back.
bool echo_call(client *c, const char *data, uint32_t n);
void destroy(client *c);

// Encodes n ints with xdr_int into buf and decodes them into out.
bool ints_round(const int *in, int *out, size_t n, char *buf, size_t size);
// Encodes n strings with xdr_string, decodes each into a new string and
// frees it again.
bool strings_round(char *const *in, size_t n, char *buf, size_t size);

}  // namespace tirpc_side

// The installed libtirpc's side of objectd_bench: a server of procedures 0
// and 2 of program 390518 version 2 whose 2 calls back into the object
// library, and clients of both servers, behind plain types so that
// libtirpc's header and ours never meet in one translation unit.
#pragma once

#include <cstdint>

namespace objectd_tirpc {

// Procedure 2's work: the branch's element and the call's status.
typedef int32_t (*get_elem_fn)(uint32_t branch, uint32_t *elem);

// Serves on a TCP socket of loopback until killed, in one thread; the port
// goes to report_fd first, as a uint16_t.
[[noreturn]] void serve(int report_fd, get_elem_fn get_elem);

struct client;
// A client of program 390518 version 2 on 127.0.0.1:port (one thread a
// client).
client *tcp_client(uint16_t port);
bool null_call(client *c);
// Procedure 2: the lead word, the handle number and its operation-group
// mode, the branch; true when the call succeeded with status 0 and an
// element.
bool get_elem_call(client *c, uint32_t handle, uint32_t mode, uint32_t branch, uint32_t *elem);
// Any procedure with argument words of the caller: the status and the
// first out-value (0 when absent); false when the call failed.
bool raw_call(client *c, uint32_t proc, const uint32_t *words, uint32_t count, int32_t *status,
              uint32_t *value);
void destroy(client *c);

}  // namespace objectd_tirpc

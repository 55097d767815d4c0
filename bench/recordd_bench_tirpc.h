// The installed libtirpc's side of recordd_bench: a server of procedures 0
// and 8 of program 390515 version 3 whose 8 calls back into the record
// layer, and clients of both, behind plain types so that libtirpc's header
// and ours never meet in one translation unit.
#pragma once

#include <cstdint>

namespace recordd_tirpc {

// Procedure 8's work: the slot's dbid and the database status.
typedef int32_t (*get_wk_fn)(uint32_t slot, uint32_t *dbid);

// Serves on a TCP socket of loopback until killed; the port goes to
// report_fd first, as a uint16_t.
[[noreturn]] void serve(int report_fd, get_wk_fn get_wk);

struct client;
client *tcp_client(uint16_t port);
bool null_call(client *c);
// Procedure 8 with the header, the handle index and the slot; true when
// the call succeeded with status 0 and a present dbid.
bool wk_call(client *c, int32_t handle, uint32_t slot, uint32_t *dbid);
// Any procedure with argument bytes made by the caller: the status and
// the first out-value (0 when absent); false when the call failed.
bool raw_call(client *c, uint32_t proc, const void *args, uint32_t size, int32_t *status,
              uint32_t *value);
void destroy(client *c);

}  // namespace recordd_tirpc

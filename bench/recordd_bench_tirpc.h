// The installed libtirpc's side of recordd_bench: a server of procedures 0,
// 8 and 76 of program 390515 version 3 whose 8 and 76 call back into the
// record layer, and clients of both, behind plain types so that libtirpc's header
// and ours never meet in one translation unit.
#pragma once

#include <cstdint>

namespace recordd_tirpc {

// Procedure 8's work: the slot's dbid and the database status.
typedef int32_t (*get_wk_fn)(uint32_t slot, uint32_t *dbid);

// Procedure 76's work: one step of the walk over the objects of an mtype.
typedef int32_t (*next_objs_fn)(int32_t mtype, uint32_t *cursor, int32_t max, uint32_t *dbids,
                                int32_t *count);

// Serves on a TCP socket of loopback until killed; the port goes to
// report_fd first, as a uint16_t.
[[noreturn]] void serve(int report_fd, get_wk_fn get_wk, next_objs_fn next_objs);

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
// Procedure 76 with the header, the handle index, the mtype, the position
// and the maximum: the position moves on, *count the dbids received (into
// dbids, room for max); true when the call succeeded with status 0.
bool next_objs_call(client *c, int32_t handle, int32_t mtype, uint32_t *cursor, int32_t max,
                    uint32_t *dbids, int32_t *count);
void destroy(client *c);

}  // namespace recordd_tirpc

// The host statistics service's server side (svrstats_ calls): servers hand
// it their listening sockets and, per accepted transport, a table of
// callbacks through which the service reads them.  This stand-in records
// both and lets tests call the callbacks.
#pragma once

#include <cstdint>

#include "include/tbs_uuid.h"

struct ks_xprt_t;
struct stg_area_t;
struct hubd_handle_t;
struct hubd_server_socket_t;

// A data callback: allocates its answer from area and returns 0.
typedef int32_t (*svrstats_data_cb_t)(stg_area_t *area, int32_t *count, void **out);
typedef int32_t (*svrstats_mark_cb_t)(void *unused, ks_xprt_t *xprt);
typedef int32_t (*svrstats_debug_cb_t)(stg_area_t *area, int32_t kind, int32_t *count, void **out);

// The table a server hands over, in this order.
struct svrstats_callbacks_t {
    int32_t version;  // 3
    svrstats_data_cb_t transport_info;
    svrstats_data_cb_t db_stats;
    svrstats_data_cb_t client_info;
    svrstats_mark_cb_t mark_transport;
    void *unused;
    svrstats_debug_cb_t debug;
};

int32_t svrstats_register_sockvec(hubd_handle_t *handle, const hubd_server_socket_t *sockets,
                                  int32_t count, const tbs_uuid_t *uuid);
int32_t svrstats_init_transp(ks_xprt_t *xprt, const svrstats_callbacks_t *callbacks);

// For tests: the table given for xprt (null when none), how many socket
// vectors were registered, and a failure of the next init (status).
const svrstats_callbacks_t *svrstats_callbacks_of(const ks_xprt_t *xprt);
int32_t svrstats_sockvec_count();
void svrstats_fail_next_init(int32_t status);

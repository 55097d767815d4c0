// recordd's server: start-up and command line, the shared frame
// (lib/hubd/client) set for one client at a time, the clean-up when the client
// goes, shutdown, and the statistics callbacks.
#pragma once

#include <cstdint>

#include "platform/svrstats.h"
#include "lib/ks/imsg.h"

struct ks_xprt_t;
struct ks_svc_req_t;
struct ks_fd_set;

const imsg_msg_table_t *_dbrpc_recordd_msg_table_adr();

// The program: returns the exit status (0 after the connect time-out, the
// lifeline or a normal stop; 1 after a start-up failure, a fatal accept
// error, a failure to release arguments or another raise).
int recordd_main(int argc, char **argv);

// The callback table handed to the statistics service and its members.
extern const svrstats_callbacks_t dbrpc_stats_callbacks;
int32_t dbrpc_stats_transport_info(stg_area_t *area, int32_t *count, void **out);
int32_t dbrpc_stats_db_stats(stg_area_t *area, int32_t *count, void **out);
int32_t dbrpc_stats_client_info(stg_area_t *area, int32_t *count, void **out);
int32_t dbrpc_stats_debug(stg_area_t *area, int32_t kind, int32_t *count, void **out);

// One statistics record per open database (64-bit layout: the two texts
// travel as pointers).
struct dbrpc_db_stats_rec_t {
    const char *vob_pname;
    const char *client;
    uint32_t ticks;
    uint32_t cpu[5];
    uint32_t wall[10];
    uint32_t zero[10];
    uint32_t locks[120];
};
struct dbrpc_client_rec_t {
    unsigned char uuid[16];
    const char *name;
    unsigned char server_addr[28];
    unsigned char client_addr[28];
    uint32_t one;
};

// For tests: the client's peer address as the transport-info callback sees
// it, and the connection count.
void dbrpc_set_client_addr_for_tests(const void *addr, uint32_t len);
int dbrpc_num_clients();

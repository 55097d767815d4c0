// The file-transfer runtime: drives the data-stream library from the
// event loop without blocking.  One descriptor per transfer, owned by the
// runtime from the entry call until just before the end routine runs;
// states 1 None, 2 Accept, 3 Connect, 4 Receive (wait readable), 5 Send
// (wait writable), as the library asks.  Each socket event makes one
// library call; the accept or connect phase and each wait of the data
// phase have their own time-out (0 or below: no timer).
//
// An entry that returns 0 calls the end routine exactly once, later, from
// the event loop (a transfer complete at its first step too); one that
// returns non-zero never calls it.  Ends: done (0), a library failure
// (its status), a refused connection (its socket error's status, 10061
// when none shows), a time-out (1004), a descriptor in a wrong state
// (1072).  The runtime closes the socket at the end when it owns it (the
// connect and accept entries) or when the transfer failed.
//
// Traces: facility "kvfs/xfer", level 1 failures and time-outs, 4 starts
// and completions, 5 the failure and time-out routines, 6 socket events.
#pragma once

#include <sys/socket.h>

#include <cstdint>

#include "include/tbs_status.h"
#include "include/tbs_types.h"

struct kvfs_sockutl_xfer_t;
struct kvfs_sockutl_connect_t;
struct kvfs_sockutl_accept_t;

using kvfs_xfer_end_t = void (*)(tbs_status_t status, uint64_t bytes, void *arg);

// file: the file a sender sends, already open (-1: path is opened when the
// data goes); the runtime takes it over, and closes it at once when the
// entry fails.
tbs_status_t kvfs_xfer_file_rt(int sock, const char *path, int send, int direction,
                               const tbs_fstat_db_t *status, int buffer, int64_t data_timeout,
                               kvfs_xfer_end_t end, void *arg, int file = -1);
tbs_status_t kvfs_xfer_file_connect_rt(const sockaddr *peer, socklen_t peer_len, const char *path,
                                       int send, const tbs_fstat_db_t *status, int buffer,
                                       int64_t connect_timeout, int64_t data_timeout,
                                       kvfs_xfer_end_t end, void *arg);
tbs_status_t kvfs_xfer_file_accept_rt(int listen_sock, const char *path, int send,
                                      const tbs_fstat_db_t *status, int buffer,
                                      int64_t accept_timeout, int64_t data_timeout,
                                      kvfs_xfer_end_t end, void *arg);

// The state's name for messages.
const char *kvfs_xfer_state_name(int state);
// Transfers under way (descriptors alive).
int kvfs_xfer_active();

// The library calls the runtime makes; tests put a scripted one in place
// (null: the real library).
struct kvfs_xfer_lib_t {
    int (*xfer_allocate)(int sock, const char *path, int type0, int mode, int send, uint64_t size,
                         int buffer, kvfs_sockutl_xfer_t **out);
    int (*xfer_set_socket)(kvfs_sockutl_xfer_t *h, int sock);
    int (*xfer_set_mode)(kvfs_sockutl_xfer_t *h, uint32_t mode);
    int (*sendfile_nonblock)(kvfs_sockutl_xfer_t *h, int *code, uint64_t *bytes);
    int (*recvfile_nonblock)(kvfs_sockutl_xfer_t *h, int *code, uint64_t *bytes);
    int (*xfer_get_state)(kvfs_sockutl_xfer_t *h, uint64_t *bytes);
    void (*xfer_free)(kvfs_sockutl_xfer_t *h);
    int (*connect_allocate)(const sockaddr *peer, socklen_t len, kvfs_sockutl_connect_t **out);
    int (*connect_nonblock)(kvfs_sockutl_connect_t *h, int *code, int *sock);
    void (*connect_free)(kvfs_sockutl_connect_t *h);
    int (*accept_allocate)(int listen_fd, kvfs_sockutl_accept_t **out);
    int (*accept_nonblock)(kvfs_sockutl_accept_t *h, int *code, int *sock);
    void (*accept_free)(kvfs_sockutl_accept_t *h);
    int (*close)(int fd);
    int (*xfer_set_file)(kvfs_sockutl_xfer_t *h, int fd);
};
const kvfs_xfer_lib_t &kvfs_xfer_real_library();
void kvfs_xfer_set_library(const kvfs_xfer_lib_t *lib);

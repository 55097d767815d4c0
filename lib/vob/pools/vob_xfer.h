// File transfer of VOB storage (messages "vob/tsop"): sends a local file
// into a remote VOB's storage, fetches one, reads a remote file's status,
// through the file-transfer server of the VOB's host (the client's calls:
// clients/kvfs_calls.h).
//
// A busy server (1033) is retried on the same handle: the attempt limit is
// registry parameter 33 read once per process (22 when it cannot be read;
// the no-wait entries 60), with L + 1 attempts and L waits.  Waits: the
// no-wait entries 500 ms; else for the i-th busy answer (from 0)
// (r mod 500) + T[i] - 240 ms with T = 250, 500, 500, 1000 x4, 2000 x3,
// and (r mod 1000) + 3510 ms from i = 10 on.  1002 (no server) is silent;
// any other failure prints "Unable to transfer a file".
//
// Handle slot (may be null): a handle there is checked (contact 1) and
// reused, else freed and replaced; after success the handle stays in it
// for the caller to free (kvfs_free_handle), after a failure the slot is
// null.  A receive into an empty buffer makes a "vobxfer" file (O_EXCL,
// 0600) in the process's private temporary directory and names it in the
// buffer; a failure removes it and empties the buffer.
#pragma once

#include <cstddef>
#include <functional>

#include "include/tbs_status.h"
#include "include/tbs_types.h"

struct vobinfo_t;
struct kvfs_handle_t;

tbs_status_t vob_xfer_file(vobinfo_t *vobh, kvfs_handle_t **slot, char *local, const char *remote,
                           int send, int nowait, int unshared, void *creds, size_t local_size);
tbs_status_t vob_xfer_sendfile(vobinfo_t *vobh, const char *local, const char *remote,
                               kvfs_handle_t **slot);
tbs_status_t vob_xfer_recvfile(vobinfo_t *vobh, const char *remote, size_t size, char *local,
                               kvfs_handle_t **slot);
tbs_status_t vob_xfer_sendfile_nowait(vobinfo_t *vobh, const char *local, const char *remote,
                                      void *creds, kvfs_handle_t **slot);
tbs_status_t vob_xfer_recvfile_nowait(vobinfo_t *vobh, const char *remote, size_t size,
                                      char *local, void *creds, kvfs_handle_t **slot);
tbs_status_t vob_xfer_sendfile_unshared(vobinfo_t *vobh, const char *local, const char *remote,
                                        kvfs_handle_t **slot);
tbs_status_t vob_xfer_recvfile_unshared(vobinfo_t *vobh, const char *remote, size_t size,
                                        char *local, kvfs_handle_t **slot);
// No retry: a busy answer comes back as it is.
tbs_status_t vob_xfer_get_fstat(vobinfo_t *vobh, const char *remote, int flag,
                                tbs_fstat_db_t *fstat);
// The wait before a retry after busy answer i (from 0), in milliseconds.
int vob_xfer_busy_delay(int i, int r);

// Test seams: the sleep (milliseconds), the random source, and forgetting
// the attempt limit read (null: the real ones).
void vob_xfer_set_sleep(std::function<void(int)> fn);
void vob_xfer_set_random(std::function<int()> fn);
void vob_xfer_reset_limit();

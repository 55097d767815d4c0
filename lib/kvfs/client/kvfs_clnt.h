// The file-transfer client: a handle per TCP connection to the xferd of
// one storage directory, found through the location broker of its host
// (program 390527, or 390528 for the unshared server) or reached again at
// an address the caller kept, and contacted at protocol version 3 for the
// storage's uuid.  The calls: contact, store a local file, retrieve a
// remote one, a remote file's status, and the server's exit.
//
// A store or retrieve sets the transfer up with its RPC, then moves the
// file over the same connection (kvfs_sockutl.h, mode
// KVFS_MODE_RPC_CLIENT: this side speaks first); after a whole transfer of
// a file whose status record has a file type other than 0 the connection
// serves RPCs again, else the server closes it.  A retrieved file arrives
// beside the local name and is renamed onto it only when complete (0600).
//
// Statuses: 0; the server's reply status (1033 busy, 1002 disabled,
// 1063, 1072, ...); 1002 when no server can be found or reached; 1004 when
// a call gets no reply or a wait of the stream runs past the time-out.  A
// transport or stream failure breaks the handle: every later call answers
// 1004 until it is freed.  Credentials: the process's own (AUTH_UNIX, the
// ids the server host uses for them), or those set on the handle
// (credutl_sid_credentials_t).  A handle belongs to one thread at a time;
// its owner frees it.
#pragma once

#include <sys/socket.h>

#include <cstdint>

#include "include/tbs_status.h"
#include "include/tbs_types.h"
#include "include/tbs_uuid.h"
#include "lib/ks/credutl.h"

struct ks_clnt_t;

// Bytes of a kept address (room for an IPv6 socket address; the port at
// bytes 2 and 3 in network order, 0 for none).
inline constexpr int KVFS_ADDR_SIZE = 28;
// Attribute bit: the unshared server may be asked for.
inline constexpr uint32_t KVFS_ATTR_UNSHARED = 0x1;

struct kvfs_handle_t {
    ks_clnt_t *clnt = nullptr;
    int sock = -1;
    uint32_t program = 0;
    tbs_uuid_t uuid{};
    char host[256] = "";
    sockaddr_storage addr{};
    socklen_t addr_len = 0;
    int64_t stamp = 0;
    uint32_t sequence = 0;
    uint32_t sharing = 0;  // the contact's answer: 1 shared, 3 unshared
    bool broken = false;
    bool has_creds = false;
    credutl_sid_credentials_t creds{};
};

// A handle on the server of path on host (null: this host) serving uuid;
// unshared asks for the unshared server.
tbs_status_t kvfs_clnt_open(const char *host, const tbs_uuid_t *uuid, const char *path, int unshared,
                            kvfs_handle_t **out);
// A handle on the server at a kept address.
tbs_status_t kvfs_clnt_open_addr(const uint8_t *addr, const char *host, const tbs_uuid_t *uuid,
                                 kvfs_handle_t **out);
// The server's address (KVFS_ADDR_SIZE bytes): 0, or 1 for a family that
// does not fit.
int kvfs_clnt_addr(const kvfs_handle_t *h, uint8_t *addr);
uint32_t kvfs_clnt_attributes(const kvfs_handle_t *h);
// Frees the handle and clears the cell; a null cell or handle does nothing.
void kvfs_clnt_free(kvfs_handle_t **h);

// The contact call again: 0 while the handle serves.
tbs_status_t kvfs_clnt_contact(kvfs_handle_t *h);
// The credentials of the handle's later calls (a copy is kept).
tbs_status_t kvfs_clnt_set_credentials(kvfs_handle_t *h, const credutl_sid_credentials_t *creds);
// rec: the local file's status record (its size is what is sent).
tbs_status_t kvfs_clnt_store(kvfs_handle_t *h, const char *local, const char *remote,
                             const tbs_fstat_db_t *rec);
// *rec receives the remote file's status record.
tbs_status_t kvfs_clnt_retrieve(kvfs_handle_t *h, const char *remote, const char *local,
                                tbs_fstat_db_t *rec);
tbs_status_t kvfs_clnt_get_fstat(kvfs_handle_t *h, const char *remote, int flag,
                                 tbs_fstat_db_t *rec);
tbs_status_t kvfs_clnt_exit(kvfs_handle_t *h);

// Seconds of each call and of each wait of a transfer (120; 0 restores).
void kvfs_clnt_set_timeout(int seconds);

// Mount-protocol client (RFC 1094 appendix A, program 100005 version 1):
// the export list of a host's mount service, procedure 5, over TCP.
//
// Wire form of the result: an optional export node (a presence unit, then
// the node); a node is the directory (a counted string of at most 1024
// bytes), the optional group chain and the optional next node; a group node
// is the name (at most 255 bytes) and the optional next group.  The call's
// argument is one unit 0.
#pragma once

#include "lib/ks/xdr.h"

#include <sys/time.h>

#include <cstdint>

struct ks_clnt_t;

#define MOUNT_PROGRAM_100005 100005u
inline constexpr uint32_t SHWMNT_VERSION = 1;
inline constexpr uint32_t SHWMNT_PROC_EXPORT = 5;
inline constexpr uint32_t SHWMNT_DIR_MAX = 1024, SHWMNT_NAME_MAX = 255;

struct shwmnt_group_t {
    char name[SHWMNT_NAME_MAX + 1];
    shwmnt_group_t *next;
};
struct shwmnt_export_t {
    char dir[SHWMNT_DIR_MAX + 1];
    shwmnt_group_t *groups;
    shwmnt_export_t *next;
};
typedef shwmnt_export_t *shwmnt_exports_t;

// The export list in XDR (null: the empty list).  Chains decode and free
// one node after another, however long they are; a failed decode leaves a
// null list and nothing allocated.
int xdr_shwmnt_exports(ks_xdr_t *x, shwmnt_exports_t *list);
// The call's argument: one unit, only 0 decodes.
int xdr_shwmnt_export_arg(ks_xdr_t *x, uint32_t *arg);

// A client for the host over "tcp"; program 0 means 100005 and version 0
// means 1.  Null (with the reason on standard error) when none can be made.
ks_clnt_t *shwmnt_open_transport(const char *server, uint32_t prog, uint32_t vers);
// One call of procedure 5: 0, or the call's status (16 without a client).
int ReturnExportList_V1(uint32_t *arg, ks_clnt_t *clnt, shwmnt_exports_t *result,
                        struct timeval timeout);
// Reports an RPC failure through the client (else the module's default
// client, else perror); always 1.
int stub_clnt_perror(ks_clnt_t *clnt, const char *text);

// The host's export list (null when it is empty or cannot be had); *clnt
// gets the client to free later (null when none could be made).
shwmnt_exports_t shwmnt_get_export_list(const char *host, ks_clnt_t **clnt);
// Frees the list and every node, destroys the client and clears it.
void shwmnt_free_export_list(ks_clnt_t **clnt, shwmnt_exports_t list);

// Module settings: the default client, the total time-out of every call (25
// seconds at first; also set on the given or default client) and the retry
// time-out of the given or default client.  0, or -1 without a client.
void shwmnt_set_default_client(ks_clnt_t *clnt);
int shwmnt_set_timeout(ks_clnt_t *clnt, struct timeval timeout);
int shwmnt_set_retry_timeout(ks_clnt_t *clnt, struct timeval timeout);
uint32_t shwmnt_program_number();
int shwmnt_init();

// The file-transfer client's calls as the object library makes them
// (lib/kvfs/client/kvfs_clnt.h underneath): every call passes the call
// hook by its name, then a test's double of its signature (vob_double),
// else calls the client.  Mode 2 asks for the unshared server; the
// credentials are a credutl_sid_credentials_t.
#pragma once

#include <cstdint>

#include "include/tbs_status.h"
#include "include/tbs_types.h"
#include "include/tbs_uuid.h"

struct kvfs_handle_t;

tbs_status_t kvfs_get_handle_flags(const char *host, const tbs_uuid_t *replica, const char *path,
                                   int mode, int open_flags, kvfs_handle_t **h);
tbs_status_t kvfs_get_handle_addr(const uint8_t *addr, const char *host,
                                  const tbs_uuid_t *replica, int open_flags, kvfs_handle_t **h);
tbs_status_t kvfs_get_attribute(kvfs_handle_t *h, uint32_t *attrs);
tbs_status_t kvfs_get_addr(kvfs_handle_t *h, uint8_t *addr);
void kvfs_free_handle(kvfs_handle_t **h);
// The transfers: 0, 1033 (busy), 1002 (disabled) or another status.
tbs_status_t kvfs_contact(kvfs_handle_t *h, int arg);
tbs_status_t kvfs_store_file(kvfs_handle_t *h, const char *local, const char *remote,
                             tbs_fstat_db_t *rec);
tbs_status_t kvfs_retrieve_file(kvfs_handle_t *h, const char *remote, const char *local,
                                tbs_fstat_db_t *rec);
tbs_status_t kvfs_get_fstat(kvfs_handle_t *h, const char *remote, int flag, tbs_fstat_db_t *rec);
tbs_status_t kvfs_handle_set_credentials(kvfs_handle_t *h, void *creds);

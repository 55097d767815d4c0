// Exported object reads behind a permission check of the client's
// credentials (schema 80): an object's name, a lookup by name and an
// object's stored file attributes, each with SID credentials and with whole
// credentials.  The check (read mode, operation 0, no denial logged) is
// made on the check object, or on the object itself when that is 0;
// denied gives 17 with the outputs empty.  A schema-54 database refuses
// every call (message 87).
//
// The name calls refuse len 0 or below (message 24, 1) before the buffer is
// touched; a name of len or more is cut and gives 1.  The quick forms are
// DB_CALL_QUICK rows: 1 at once in a client's transaction, which stays as
// it was.  db_obj_resolve_name_cred maps old clients' kinds as
// db_obj_resolve_name does; a missing name is 2 with no check.
#pragma once

#include <cstdint>

#include "include/tbs_types.h"
#include "lib/db/api/db_handle.h"
#include "lib/ks/credutl.h"
#include "lib/tbs/tbs_acl.h"

// The name in len bytes (len above 0, else refused before the buffer is
// touched): cut to len - 1 characters and terminated, 1 when it was cut.
// No input dbids: a missing object gives 1 (message 103).
db_status_t db_obj_get_name_cred(db_handle_t *h, tbs_dbid_t obj, tbs_dbid_t check, int32_t len,
                                 const credutl_sid_credentials_t *creds,
                                 tbs_acl_permission_set_t wanted, char *buffer);
db_status_t db_obj_get_name_whole_cred(db_handle_t *h, tbs_dbid_t obj, tbs_dbid_t check,
                                       int32_t len, const credutl_whole_credentials_t *creds,
                                       tbs_acl_permission_set_t wanted, char *buffer);
// As above in a read transaction of their own: 1 at once while the handle
// holds one.  A missing object gives 8.
db_status_t db_obj_get_name_cred_quick(db_handle_t *h, tbs_dbid_t obj, tbs_dbid_t check,
                                       int32_t len, const credutl_sid_credentials_t *creds,
                                       tbs_acl_permission_set_t wanted, char *buffer);
db_status_t db_obj_get_name_whole_cred_quick(db_handle_t *h, tbs_dbid_t obj, tbs_dbid_t check,
                                             int32_t len,
                                             const credutl_whole_credentials_t *creds,
                                             tbs_acl_permission_set_t wanted, char *buffer);
// The object of the kind and name: 0; 2 none (no check made); 17 denied.
// Old clients' kinds are mapped as db_obj_resolve_name maps them.
db_status_t db_obj_resolve_name_cred(db_handle_t *h, vob_mtype_t mtype, const char *name,
                                     const credutl_sid_credentials_t *creds,
                                     tbs_acl_permission_set_t wanted, tbs_dbid_t *obj);
db_status_t db_obj_resolve_name_whole_cred(db_handle_t *h, vob_mtype_t mtype, const char *name,
                                           const credutl_whole_credentials_t *creds,
                                           tbs_acl_permission_set_t wanted, tbs_dbid_t *obj);
// 0; 2 when the object has no stored attributes; 17 denied.
db_status_t db_obj_get_fstat_db_cred(db_handle_t *h, tbs_dbid_t obj, tbs_dbid_t check,
                                     const credutl_sid_credentials_t *creds,
                                     tbs_acl_permission_set_t wanted, tbs_fstat_db_t *fstat);
db_status_t db_obj_get_fstat_db_whole_cred(db_handle_t *h, tbs_dbid_t obj, tbs_dbid_t check,
                                           const credutl_whole_credentials_t *creds,
                                           tbs_acl_permission_set_t wanted, tbs_fstat_db_t *fstat);

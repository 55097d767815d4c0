// The client of a host's administrative server (program 390523 version 1,
// messages in adm_xdr.h): the current client and the call time-out, one
// _V1 stub and one adm_direct_ call entry per procedure, handles that find
// a host's server through that host's location broker, service handles
// that tell in-process work (this host) from direct work (another host),
// and pass-throughs to the location-broker client.
//
// Module state, one per process, used by one thread at a time: the
// current client (the last one admin_open_transport made; null at start)
// and the call time-out (300 s at start) that every entry passes by value.
//
// Entries: status 16 when a stub has no client; an RPC failure goes to the
// procedure's error routine: the retrying ones (err_routine) send a
// timed-out or unsent call again at most three times, then give 1004; the
// others give 1007 for an unavailable procedure, else 1004, at once.  A
// reply's status is returned unchanged.  An absent optional reply field
// leaves its out-parameter untouched; a null out-parameter is not filled.
// Texts, arrays and credential names that an entry hands out belong to the
// caller (the frees below, or the XDR routine's free direction).  The
// property reads copy at most the size the request carried: a longer reply
// gives 1084 and copies nothing.
//
// Client lists come in batches of 1024 over TCP.
#pragma once

#include "lib/hubd/client/hubd.h"
#include "lib/ks/clnt.h"
#include "lib/vob/clients/adm_xdr.h"

#include <sys/time.h>

// Statuses of this module.
inline constexpr tbs_status_t ADM_ST_RPC_FAILED = 16;     // no client (the RPC layer's)
inline constexpr tbs_status_t ADM_ST_INTERNAL = 1001;
inline constexpr tbs_status_t ADM_ST_NO_BROKER = 1002;
inline constexpr tbs_status_t ADM_ST_RPC_ERROR = 1004;
inline constexpr tbs_status_t ADM_ST_PROC_UNAVAIL = 1007;
inline constexpr tbs_status_t ADM_ST_NO_MEMORY = 1062;
inline constexpr tbs_status_t ADM_ST_TOO_LONG = 1084;

// One connection to one host's administrative server.
struct adm_handle_t {
    int32_t timeout;  // seconds, 30; calls use the module time-out
    int32_t reserved[2];
    hubd_addr_block_t addrs;  // as the host's broker returned them
    int sock;                 // -1 before each client creation
    char *host;               // heap copy
    ks_clnt_t *client;        // TCP, the host's default authentication
};

enum : int32_t { ADM_SVCH_INPROC = 0, ADM_SVCH_DIRECT = 1 };
struct adm_svch_t {
    int32_t kind;
    adm_handle_t *handle;  // null for in-process
    char *host;            // heap copy, null when none
};

// ---- module operations (a null client: the current client) ----
ks_clnt_t *admin_open_transport(const char *host, uint32_t program, uint32_t version);
// error_buffer, when given, holds 256 bytes (the runtime's error texts fit).
ks_clnt_t *admin_open_transport_status(const char *host, void *, void *, void *, void *,
                                       char *error_buffer, int *status);
int admin_clnt_perror(ks_clnt_t *client, const char *label);
void admin_clnt_destroy(ks_clnt_t *client);
int admin_clnt_freeres(ks_clnt_t *client, ks_xdrproc_t routine, void *reply);
// Stores the module call time-out, then sets it on the client (when there
// is one).
int admin_clnt_set_timeout(ks_clnt_t *client, long seconds, long microseconds);
int admin_clnt_set_retry_timeout(ks_clnt_t *client, long seconds, long microseconds);
uint32_t admin_program_number();
ks_clnt_t *admin_current_client();
struct timeval admin_call_timeout();

// ---- stubs: (request, client, reply, time-out) -> the RPC status ----
#define ADM_STUB_DECL(n, name, cname, req, rep, retry) \
    int name##_V1(req *request, ks_clnt_t *client, rep *reply, struct timeval timeout);
ADM_PROC_TABLE(ADM_STUB_DECL)
#undef ADM_STUB_DECL

// The error routine of the procedures that do not retry: 1007 for an
// unavailable procedure (RPC status 10), else 1004, always -1.
int adm_no_retry_error(ks_clnt_t *client, uint32_t proc, int rpc_status, void *result,
                       uint32_t size);

// ---- call entries ----
tbs_status_t adm_direct_contact_call(uint32_t value, uint32_t *out, ks_clnt_t *client);
tbs_status_t adm_direct_log_open_session_if(adm_handle_t *h, const char *name, int32_t *kind,
                                            int32_t *session);
tbs_status_t adm_direct_log_close_session_if(adm_handle_t *h, int32_t session);
tbs_status_t adm_direct_log_get_if(adm_handle_t *h, int32_t session, int32_t count, int32_t kind,
                                   int32_t *out_count, adm_log_rec_t **out_recs);
tbs_status_t adm_direct_log_list_if(adm_handle_t *h, int32_t *out_count,
                                    adm_log_desc_t **out_descs);
tbs_status_t adm_direct_log_position_if(adm_handle_t *h, int32_t session, int32_t whence,
                                        time_t time);
tbs_status_t adm_direct_rgy_prep_backup(adm_handle_t *h, const char *text1, const char *text2);
tbs_status_t adm_direct_rgy_undo_prep(adm_handle_t *h, uint32_t value);
// creds and list: their names, arrays and texts pass to the caller
// (adm_view_get_info_free).
tbs_status_t adm_direct_view_get_info(adm_handle_t *h, const char *text1, const char *text2,
                                      tbs_uuid_t *uuid, credutl_string_credentials_t *creds,
                                      tbs_fmode_t *mode, adm_view_info_list_t *list,
                                      tbs_text_mode_t *text_mode, uint32_t *value);
tbs_status_t adm_direct_view_vrfy_stg_path(adm_handle_t *h, const char *host, const char *path,
                                           const tbs_uuid_t *uuid, int32_t *state,
                                           tbs_uuid_t *found);
tbs_status_t adm_direct_vob_ob_vrfy_stg_path(adm_handle_t *h, const char *host, const char *path,
                                             const tbs_oid_t *vob, const tbs_uuid_t *replica,
                                             vob_stg_path_status_t *verdict, tbs_oid_t *vob_found,
                                             tbs_uuid_t *replica_found);
tbs_status_t adm_direct_vrfy_hostname_r(adm_handle_t *h, const char *text1, const char *text2,
                                        int32_t *value);
tbs_status_t adm_direct_rinfo_list(adm_handle_t *h, const char *name, const tbs_uuid_t *uuid1,
                                   const tbs_uuid_t *uuid2, int32_t *out_count, time_t **out_times);
tbs_status_t adm_direct_rinfo_open(adm_handle_t *h, const char *name, const tbs_uuid_t *uuid1,
                                   const tbs_uuid_t *uuid2, time_t time,
                                   adm_rinfo_handle_t *out);
tbs_status_t adm_direct_rinfo_get(adm_handle_t *h, int32_t id, time_t time, int32_t count,
                                  int32_t *out_count, adm_rinfo_item_t **out_items);
tbs_status_t adm_direct_rinfo_close(adm_handle_t *h, int32_t id, time_t time);
// buf1 and buf2 hold size1 and size2 bytes.
tbs_status_t adm_direct_prop_get_region_names_if(adm_handle_t *h, size_t size1, size_t size2,
                                                 size_t *len1, size_t *len2, void *buf1,
                                                 void *buf2);
tbs_status_t adm_direct_prop_set_region_names_if(adm_handle_t *h, size_t len1, size_t len2,
                                                 const void *bytes1, const void *bytes2);
tbs_status_t adm_direct_prop_get_registry_hostnames_if(adm_handle_t *h, size_t size1,
                                                       size_t size2, size_t *len1, size_t *len2,
                                                       void *buf1, void *buf2);
tbs_status_t adm_direct_prop_set_registry_hostnames_if(adm_handle_t *h, size_t len1, size_t len2,
                                                       const void *bytes1, const void *bytes2);
// buf holds size bytes.
tbs_status_t adm_direct_prop_get_executables_directory_if(adm_handle_t *h, size_t size,
                                                          size_t *len, void *buf);
tbs_status_t adm_direct_prop_get_automount_prefix_if(adm_handle_t *h, size_t size, size_t *len,
                                                     void *buf);
tbs_status_t adm_direct_prop_get_alternate_hostnames_if(adm_handle_t *h, size_t size,
                                                        size_t *len, void *buf);
tbs_status_t adm_direct_prop_get_product_versions_if(adm_handle_t *h, size_t size, size_t *len,
                                                     void *buf);
tbs_status_t adm_direct_prop_get_product_components_if(adm_handle_t *h, size_t size, size_t *len,
                                                       void *buf);
tbs_status_t adm_direct_prop_check_admin_access_if(adm_handle_t *h, uint32_t value);
// out holds size bytes; the reply text with its terminating zero goes there.
tbs_status_t adm_direct_stg_view_create_if(adm_handle_t *h, const tbs_uuid_t *uuid1,
                                           const char *text1,
                                           const credutl_sid_credentials_t *creds,
                                           const tbs_uuid_t *uuid2, const char *text2,
                                           tbs_fmode_t mode, const char *text3, size_t size,
                                           char *out);
tbs_status_t adm_direct_stg_view_delete_if(adm_handle_t *h, const credutl_sid_credentials_t *creds,
                                           const tbs_uuid_t *uuid, const char *text);
tbs_status_t adm_direct_prop_get_nimfs_settings_if(adm_handle_t *h, uint32_t *flags,
                                                   adm_nimfs_settings_t *settings);
tbs_status_t adm_direct_prop_set_nimfs_settings_if(adm_handle_t *h, uint32_t flags,
                                                   const adm_nimfs_settings_t *settings);
tbs_status_t adm_direct_stg_hostname_create_if(adm_handle_t *h, const char *text1,
                                               const char *text2);

// ---- credential-mapped view storage calls ----
tbs_status_t adm_stg_view_create_with_local_creds(adm_handle_t *h, const tbs_uuid_t *uuid1,
                                                  const char *text1,
                                                  const credutl_sid_credentials_t *local,
                                                  const tbs_uuid_t *uuid2, const char *text2,
                                                  tbs_fmode_t mode, const char *text3,
                                                  size_t size, char *out);
tbs_status_t adm_stg_view_delete_with_local_creds(adm_handle_t *h,
                                                  const credutl_sid_credentials_t *local,
                                                  const tbs_uuid_t *uuid, const char *text);

// ---- frees of call results ----
void adm_view_get_info_free(adm_handle_t *h, credutl_string_credentials_t *creds,
                            adm_view_info_list_t *list);
void adm_rinfo_list_free(adm_handle_t *h, int32_t count, time_t **times);
void adm_rinfo_get_free(adm_handle_t *h, int32_t count, adm_rinfo_item_t **items);

// ---- handles ----
// 0, 1001 (no memory, no TCP client, no authentication), 1002 (no broker
// handle) or the broker's status; *out is null on failure.
tbs_status_t adm_get_handle(const char *host, adm_handle_t **out);
// 0, also for a null address or handle; clears *handle.
tbs_status_t adm_free_handle(adm_handle_t **handle);

// ---- service handles ----
tbs_status_t adm_get_inproc_svch(adm_svch_t **out);
// A null or empty host: this host.  When no handle can be made: 0 with
// *failed 1 and *out untouched.
tbs_status_t adm_get_direct_svch(const char *host, adm_svch_t **out, int *failed);
// This host (null, empty or a local name): in-process, no RPC.
tbs_status_t adm_get_svch(const char *host, adm_svch_t **out, int *failed);
tbs_status_t adm_get_svch_info(const adm_svch_t *svch, int32_t *kind, adm_handle_t **handle,
                               char **host);
tbs_status_t adm_free_svch(adm_svch_t **svch);
tbs_status_t adm_make_svch(const char *host, int32_t kind, adm_handle_t *handle, adm_svch_t **out);
tbs_status_t adm_host_is_local(const char *host, int *local);

// ---- location-broker pass-throughs ----
// Batches of at most 1024 over a TCP broker handle (a batch does not fit
// a datagram); every record's texts are the caller's (adm_clnt_list_free).
// An empty list: 0 with 0 and null.
tbs_status_t adm_clnt_list_get(const char *host, int32_t selector, uint32_t *count,
                               clnt_entry_t **records);
tbs_status_t adm_clnt_list_lookup(const char *host, const char *key, clnt_entry_t *record);
void adm_clnt_list_lookup_free(clnt_entry_t *record);
void adm_clnt_list_free(uint32_t count, clnt_entry_t **records);
tbs_status_t adm_hostinfo(const char *host, clnt_hostinfo_t *info);
void adm_hostinfo_free(clnt_hostinfo_t *info);
tbs_status_t adm_rgy_svr_conf_change(const char *host, int32_t value);
tbs_status_t adm_rgy_clnt_conf_change(const char *host, int32_t value, const char *second);

// For tests: the number of RPC calls the stubs have sent.
unsigned long adm_rpc_calls();

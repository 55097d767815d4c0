// The credential-mapping client: the handle on another host's credential-
// mapping service and its calls, the mapping of credentials, file owners,
// ACLs and role maps between this machine and another host through seven
// host-wide caches, the client authentications of calls to other hosts, and
// the dump of the caches.
//
// Results are tbs_status_t values.  Mapping calls never leave their output
// undefined: a failure gives the nobody form of the output record.
#pragma once

#include "lib/credmap/client/credmap_tls.h"
#include "lib/credmap/client/credmap_xdr.h"
#include "lib/hubd/client/hubd.h"
#include "lib/ks/rpc_auth.h"
#include "lib/tbs/tbs_acl.h"

#include "include/tbs_types.h"

struct imsg_msg_table_t;
const imsg_msg_table_t *_credmap_credmap_msg_table_adr();  // "credmap", 42 places

// ---- the handle on a host's service ----

// Its first fields are the server connection block of the broker client:
// call time-out (15 s), the server's addresses, the socket (-1 when none),
// the UDP client (authenticated as nobody), the retry wait (3 s), use TCP 0.
struct credmap_handle_t {
    hubd_server_conn_t conn;
    int64_t uniquifier;   // sent in every request header
    uint32_t sequence;    // goes up by one with every call
    uint32_t version;     // from the server's contact reply
    uint32_t attributes;  // bit 0x2: the server handles NT-type SIDs
};

// A new handle on the service of host (null: this machine), found through
// the host's broker; 0, the broker client's status, the server's contact
// status, or 1001 (no memory, a failed contact, four contacts unanswered).
tbs_status_t credmap_get_handle(const char *host, credmap_handle_t **out);
void credmap_free_handle(credmap_handle_t *handle);
// 1072 for a null handle.
tbs_status_t credmap_get_attribute(credmap_handle_t *handle, uint32_t *attributes);

// ---- the calls (procedures 2 to 24) ----
// Each returns the reply's status when the call went through; an RPC
// failure prints "<function> call failed" with the RPC error and gives
// 1004, or 1007 for a procedure the server does not have.  The entry and
// group calls return their strings in the calling thread's block (cut to
// 1023 characters), valid until the thread's next such call.
void credmap_exit(credmap_handle_t *h);
tbs_status_t credmap_svr_get_credentials(credmap_handle_t *h, const char *name,
                                         credutl_credentials_t *credentials);
tbs_status_t credmap_lookup_string_credentials(credmap_handle_t *h,
                                               const credutl_string_credentials_t *names,
                                               credutl_credentials_t *credentials);
// The text goes into a caller buffer of 1024 bytes.
tbs_status_t credmap_lookup_user_sid(credmap_handle_t *h, const char *name, int32_t selector,
                                     char *text);
tbs_status_t credmap_lookup_domain_sid(credmap_handle_t *h, const char *name, int32_t selector,
                                       char *text);
// The record is zero unless the status is 0; free it with the _free call.
tbs_status_t credmap_lookup_user_sid_credentials(credmap_handle_t *h, const char *name,
                                                 credmap_user_sid_credentials_t *record);
void credmap_lookup_user_sid_credentials_free(credmap_handle_t *h,
                                              credmap_user_sid_credentials_t *record);
tbs_status_t credmap_svr_getpwnam(credmap_handle_t *h, const char *name,
                                  credutl_passwd_sid_t *entry);
tbs_status_t credmap_svr_getpwuid(credmap_handle_t *h, credutl_uid_t uid,
                                  credutl_passwd_sid_t *entry);
// 1002 without a call for an NT-type SID when the server lacks attribute 0x2.
tbs_status_t credmap_svr_getpwsid(credmap_handle_t *h, const credutl_sid_t *sid,
                                  credutl_passwd_sid_t *entry);
tbs_status_t credmap_svr_getgrnam(credmap_handle_t *h, const char *name,
                                  credutl_group_sid_t *group);
tbs_status_t credmap_svr_getgrgid(credmap_handle_t *h, credutl_gid_t gid,
                                  credutl_group_sid_t *group);
tbs_status_t credmap_svr_getgrsid(credmap_handle_t *h, const credutl_sid_t *sid,
                                  credutl_group_sid_t *group);
// The names are zero unless the status is 0; free them with the _free call.
tbs_status_t credmap_lookup_credentials(credmap_handle_t *h, const credutl_credentials_t *ids,
                                        credutl_string_credentials_t *names);
void credmap_lookup_credentials_free(credmap_handle_t *h, credutl_string_credentials_t *names);
tbs_status_t credmap_lookup_string_credentials_sid(credmap_handle_t *h,
                                                   const credutl_string_credentials_t *names,
                                                   credutl_sid_credentials_t *sids);
tbs_status_t credmap_lookup_sid_credentials(credmap_handle_t *h,
                                            const credutl_sid_credentials_t *sids,
                                            credutl_string_credentials_t *names);
void credmap_lookup_sid_credentials_free(credmap_handle_t *h, credutl_string_credentials_t *names);
// The output is the caller's own copy (credutl_free_whole_credentials).
tbs_status_t credmap_lookup_whole_string_credentials(
    credmap_handle_t *h, const credutl_whole_string_credentials_t *names,
    credutl_whole_credentials_t *sids);

// ---- hosts and the mapping of credentials ----

// What is known of a host: whether its kind could be found, whether it runs
// Windows, whether its accounts are this machine's.
struct credmap_host_kind_t {
    int known;
    int nt;
    int same_domain;
};
// Host names longer than 65 characters are never classified.
void credmap_host_kind(const char *host, credmap_host_kind_t *kind);

tbs_status_t credmap_local_to_remote_sid(const credutl_sid_credentials_t *local, const char *host,
                                         credutl_sid_credentials_t *remote);
// remote is a new record whose groups the caller frees.
tbs_status_t credmap_local_to_remote_whole(const credutl_whole_credentials_t *local,
                                           const char *host, credutl_whole_credentials_t *remote);
// As credmap_local_to_remote_sid, then a real user and group are required
// (1001) and the groups are sorted and cut before the first that did not map.
tbs_status_t credmap_local_to_remote_with_check(const credutl_sid_credentials_t *local,
                                                const char *host,
                                                credutl_sid_credentials_t *remote);
tbs_status_t credmap_remote_to_local_sid(const credutl_sid_credentials_t *remote,
                                         const char *host, credutl_sid_credentials_t *local);
// preferred (null: the process's own) names the accounts remote names
// should come back as.
tbs_status_t credmap_remote_to_local_sid_pref(const credutl_sid_credentials_t *remote,
                                              const char *host,
                                              const credutl_whole_credentials_t *preferred,
                                              credutl_sid_credentials_t *local);
// The ids host uses; never -2 or -1 in the group list.
tbs_status_t credmap_local_sid_to_remote_posix(const credutl_sid_credentials_t *local,
                                               const char *host, credutl_credentials_t *numeric);

// ---- file owners, ACLs and role maps ----

tbs_status_t credmap_fstat_db_local_to_remote(const char *host, tbs_fstat_db_t *fstat);
tbs_status_t credmap_fstat_db_remote_to_local(const char *host, tbs_fstat_db_t *fstat);
tbs_status_t credmap_fstat_db_remote_to_local_pref(const char *host,
                                                   const credutl_whole_credentials_t *preferred,
                                                   tbs_fstat_db_t *fstat);
tbs_status_t credmap_sid_acl_id_local_to_remote(const char *host, tbs_sid_acl_id_t *id);

// Modes of the remote-to-local calls.
enum : int {
    CREDMAP_MODE_STRICT = 0,         // stop at an identity that does not map
    CREDMAP_MODE_LENIENT = 1,        // leave it out, with a warning
    CREDMAP_MODE_LENIENT_QUIET = 2,  // keep it unchanged, without messages
};
// The new ACL or role map goes to *mapped (null until success; the caller
// frees it); 1033 when identities were left out or kept unmapped, 1072 for
// a bad mode or an identity of the wrong type.
tbs_status_t credmap_sid_acl_local_to_remote(const char *host, tbs_sid_acl_h_t acl,
                                             tbs_sid_acl_h_t *mapped);
tbs_status_t credmap_sid_acl_remote_to_local(const char *host, int mode, tbs_sid_acl_h_t acl,
                                             tbs_sid_acl_h_t *mapped);
tbs_status_t credmap_rolemap_local_to_remote(const char *host, tbs_rolemap_acl_h_t rolemap,
                                             tbs_rolemap_acl_h_t *mapped);
tbs_status_t credmap_rolemap_remote_to_local(const char *host, int mode,
                                             tbs_rolemap_acl_h_t rolemap,
                                             tbs_rolemap_acl_h_t *mapped);

// ---- client authentications ----
// Null credentials: the process's own.  The caller owns the result.

// AUTH_UNIX as uid -2, gid -2, no groups, with this machine's AUTH_UNIX name.
ks_auth_t *credmap_authunix_create_nobody();
// AUTH_UNIX with the ids host uses for the credentials (at most 16 groups,
// none -2); null when the host refuses them (1063).
ks_auth_t *credmap_authunix_create(const char *host, const credutl_sid_credentials_t *credentials);
ks_auth_t *credmap_authunix_create_default(const char *host);
// The identity flavour for a null host or a Windows host, else AUTH_UNIX.
ks_auth_t *credmap_auth_create(const char *host, const credutl_sid_credentials_t *credentials);
ks_auth_t *credmap_auth_create_default(const char *host);

// ---- dump ----
// The seven caches on standard output; the result of the flush.
int credmap_dump_cache();

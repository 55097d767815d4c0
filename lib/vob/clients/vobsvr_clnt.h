// The storage-pool server's client: a handle per connection to a VOB's
// poold, found through the host's location broker and contacted at
// protocol level 5 (falling back to 4 once, with the next sequence
// number), one stub per procedure, the exclusive lock of a server.
//
// Handles: made by vobsvr_get_handle (or the locked form), owned by the
// caller, freed by vobsvr_free_handle.  A transport failure sets the
// handle's sticky error (1004; 1113 for an ACL too large for a datagram,
// 1007 for a server without the protect-list procedure); it stays set
// until the handle is freed.  A handle belongs to one thread at a time.
//
// Stubs fill the request header (stamp, sequence then one higher, replica
// uuid), map identities to the server host (a failure: 1001, nothing
// sent), call, print a failed status unless it is silent for the stub
// ("Vob server operation "%s" failed. ..."), and return the status.  A
// container pathname that is null, empty, absolute, has a drive or "//"
// prefix, a "." , ".." or empty component ("/" and "\" both separate) or
// is longer than 1023 bytes is refused with 1072 before anything is sent.
//
// Messages come from the "vobsvr" table (_vobsvr_vob_msg_table_adr).
// Test builds (ORVO_VOB_FAILPOINTS): every entry passes the call hook by
// its name first (vob_hook.h); a hooked success of a handle call gives a
// handle without connection, the owner call answers vobsvr_standin()'s
// owner and the storage calls record their pathname there.
//
// Finding a handle makes at most 12 attempts through the broker; waits for
// the server lock are interruptible.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstddef>
#include <cstdint>

#include "include/tbs_status.h"
#include "include/tbs_types.h"
#include "include/tbs_uuid.h"
#include "lib/ks/credutl.h"
#include "lib/vob/clients/vobsvr_xdr.h"

struct ks_clnt_t;
struct imsg_msg_table_t;

struct vobsvr_handle_t {
    struct timeval timeout;  // of every call (microseconds always 0)
    int level;               // 4 or 5
    int64_t stamp;           // microseconds at creation, modulo 2^31
    uint32_t sequence;
    int addr_count;
    struct sockaddr_storage addr[2];
    int addr_index;
    tbs_uuid_t replica;
    int socket;              // -1 until the transport has one
    tbs_status_t sticky;
    ks_clnt_t *clnt;
    char *host;
    int protocol;            // 1 UDP, 2 TCP
};

// Time-outs that tests shorten: the contact call (5 s), the datagram
// retransmission (3 s), the lock wait per attempt (60 s).  Null restores
// them.
struct vobsvr_times_t {
    struct timeval contact;
    struct timeval udp_retry;
    int lock_wait_ms;
};
void vobsvr_set_times(const vobsvr_times_t *times);
// Ends every lock wait in progress or to come with 1046 until cleared
// (for an interrupt handler; async-signal-safe).
void vobsvr_interrupt_lock_waits(int on);

// The configured call time-out: KORVEL_VOBSVR_CLNT_TIMEOUT in 1..1200
// (above: 1200), else 120.
int vobsvr_config_timeout();

tbs_status_t vobsvr_get_handle(const char *host, const char *stg_path, const tbs_uuid_t *replica,
                               int tcp, vobsvr_handle_t **out);
tbs_status_t vobsvr_get_handle_locked(const char *host, const char *stg_path,
                                      const tbs_uuid_t *replica, vobsvr_handle_t **out);
// Frees the handle and clears the caller's cell; a null cell or handle
// does nothing.
void vobsvr_free_handle(vobsvr_handle_t **h);
tbs_status_t vobsvr_geterror(vobsvr_handle_t *h);
// 2 TCP, 1 UDP, 0 for a null handle or one without a client.
int vobsvr_get_protocol(vobsvr_handle_t *h);
// 0, or 1 when the address in use is neither IPv4 nor IPv6.
int vobsvr_get_addr(vobsvr_handle_t *h, struct sockaddr_storage *out);
tbs_status_t vobsvr_contact_call(vobsvr_handle_t *h);
tbs_status_t vobsvr_lock_server(vobsvr_handle_t *h);

// Whether the pathname may name a container beneath the storage directory.
bool vobsvr_pname_is_safe(const char *pname);

// ---- stubs ----
tbs_status_t vobsvr_exit(vobsvr_handle_t *h);
tbs_status_t vobsvr_get_time(vobsvr_handle_t *h, tbs_timeval_t *now);
tbs_status_t vobsvr_rename_container(vobsvr_handle_t *h, const char *from, const char *to);
tbs_status_t vobsvr_fsync_container(vobsvr_handle_t *h, const char *pname);
// target: the link's text; pname: the link's container pathname.
tbs_status_t vobsvr_symlink(vobsvr_handle_t *h, const char *target, const char *pname);
// *note (may be null) is a stg_strdup copy the caller frees with stg_free.
tbs_status_t vobsvr_feature_check(vobsvr_handle_t *h, const char *feature, int level, int *result,
                                  char **note);
tbs_status_t vobsvr_remove_container(vobsvr_handle_t *h, const char *pname);
tbs_status_t vobsvr_replace_container(vobsvr_handle_t *h, const char *pname,
                                      const char *replacement);
tbs_status_t vobsvr_preserving_container(vobsvr_handle_t *h, const char *pname, int *preserving);
tbs_status_t vobsvr_setup(vobsvr_handle_t *h);
// The created pathname goes into buf (size bytes, at most 1024 used).
tbs_status_t vobsvr_create_container(vobsvr_handle_t *h, const char *pname, int unique,
                                     const credutl_sid_credentials_t *creds, uint32_t type,
                                     uint32_t mode, size_t size, char *buf);
tbs_status_t vobsvr_protect_container(vobsvr_handle_t *h, const char *pname,
                                      const credutl_sid_credentials_t *creds, uint32_t mode,
                                      const vob_eacl_obj_mappable_t *eacl);
// *failed: the 0-based index of the container that failed.
tbs_status_t vobsvr_protect_container_list(vobsvr_handle_t *h, uint32_t count,
                                           const char *const *pnames,
                                           const credutl_sid_credentials_t *creds, uint32_t mode,
                                           const vob_eacl_obj_mappable_t *eacl, int *failed);
// *report: a heap string (stg_free) or null.
tbs_status_t vobsvr_check_container_protections(vobsvr_handle_t *h, const char *pname,
                                                const credutl_sid_credentials_t *creds,
                                                uint32_t mode,
                                                const vob_eacl_obj_mappable_t *eacl,
                                                uint32_t *flags, char **report);
tbs_status_t vobsvr_get_vob_owner(vobsvr_handle_t *h, credutl_sid_credentials_t *owner);
tbs_status_t vobsvr_remove_container_rights(vobsvr_handle_t *h, const char *pname, uint32_t rights);
tbs_status_t vobsvr_make_container_permanent(vobsvr_handle_t *h, const char *tmp_pname,
                                             const char *perm_pname, int unique, uint32_t reserved,
                                             size_t size, int apply_acl,
                                             const credutl_sid_credentials_t *creds,
                                             uint32_t mode, const vob_eacl_obj_mappable_t *eacl,
                                             char *buf, uint64_t *file_size,
                                             tbs_timeval_t *time);
tbs_status_t vobsvr_check_fs_acls(vobsvr_handle_t *h, const char *pname,
                                  const vob_eacl_obj_mappable_t *eacl, int *result);

// ---- test builds: the hook double ----
struct vobsvr_standin_t {
    credutl_sid_credentials_t owner;
    char last_path[1024];
};
vobsvr_standin_t *vobsvr_standin();

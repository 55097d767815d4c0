// The location-broker client: cached broker handles, finding and connecting
// to servers, host descriptions, server start-up through the broker
// (sockets, lifeline, registration and reports), the broker's run-time
// parameters and port rules, and the listing and administrative queries.
//
// Results are tbs_status_t values unless said otherwise.  Every entry that
// touches the handle cache or calls a broker holds hubd_call_lock (a
// recursive mutex) for its whole run.
#pragma once

#include "lib/hubd/client/hubd_xdr.h"
#include "lib/ks/clnt.h"
#include "lib/ks/kvthread.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstdint>

struct stg_area_t;

extern kvthread_mutex_t hubd_call_lock;
// Indexed by hubd_protocol_in_t: none, "udp", "tcp".
extern const char *const hubd_protocol_names[3];

// At most one IPv4 and one IPv6 address.
struct hubd_addr_block_t {
    int addr_count;
    struct sockaddr_storage addr[2];
};

struct hubd_connection_t;
struct hubd_handle_t {
    hubd_connection_t *connection;
    struct timeval timeout;  // of every call made on the handle
};

// ---- handles ----
// A handle on the broker of host (null or empty: this host) over UDP, calls
// as user nobody, 25-second time-out.
tbs_status_t hubd_get_handle(const char *host, hubd_handle_t **out);
tbs_status_t hubd_get_handle_prim(const char *host, int cred_kind, hubd_handle_t **out);
tbs_status_t hubd_get_handle_proto(const char *host, int protocol, hubd_handle_t **out);
tbs_status_t hubd_get_handle_prim_proto(const char *host, int protocol, int cred_kind, int quiet,
                                        hubd_handle_t **out);
// A handle that may only look up the generic service program.
tbs_status_t hubd_get_generic_service_handle(const char *host, int protocol, uint32_t program,
                                             hubd_handle_t **out);
void hubd_free_handle(hubd_handle_t *handle);
// Closes every idle connection released more than 60 seconds ago.
void hubd_free_cached_handles();
ks_clnt_t *hubd_get_rpc_clnt(hubd_handle_t *handle);
tbs_status_t hubd_get_addr(hubd_handle_t *handle, hubd_addr_block_t *out);
int hubd_get_server_protocol_version(hubd_handle_t *handle);
// Sets the broker's port into the address; always 0.
int hubd_get_port(const char *host, struct sockaddr *addr);

// ---- finding servers, host descriptions ----
tbs_status_t hubd_find_server(hubd_handle_t *handle, const hubd_rpc_trait_t *trait,
                              const tbs_uuid_t *uuid, const char *pathname,
                              hubd_addr_block_t *out);

// What hubd_connect_to_server fills for a client of another service.
struct hubd_server_conn_t {
    struct timeval timeout;       // not used here
    hubd_addr_block_t server_addr;
    int socket;
    ks_clnt_t *client;
    int retry_wait;               // seconds, UDP
    int use_tcp;
};
tbs_status_t hubd_connect_to_server(const char *host, const hubd_rpc_trait_t *trait,
                                    hubd_server_conn_t *conn, const tbs_uuid_t *uuid,
                                    const char *pathname, const char *name);

// The strings of *out are heap copies the caller frees with hubd_hostinfo_free.
tbs_status_t hubd_hostinfo_timeout(const char *host, int seconds, clnt_hostinfo_t *out);
tbs_status_t hubd_hostinfo(const char *host, clnt_hostinfo_t *out);
void hubd_hostinfo_free(clnt_hostinfo_t *info);

struct hubd_hostinfo_opts_t {
    int no_servers;
    char *rest;  // the other words joined by single blanks, or null
};
// 0, 1001 (a flag not in the table), 1062 (no memory).
tbs_status_t hubd_hostinfo_parse_opts(const clnt_hostinfo_t *info, hubd_hostinfo_opts_t *opts);
void hubd_hostinfo_free_opts(hubd_hostinfo_opts_t *opts);

void hubd_clnt_list_register(hubd_handle_t *handle);
// The system's text for an error code, one line, in the library's buffer.
const char *hubd_system_error_text(int code);

// ---- server start-up ----
union hubd_sockaddr_u {
    struct sockaddr sa;
    struct sockaddr_in in4;
    struct sockaddr_in6 in6;
};
struct hubd_server_socket_t {
    int fd;               // -1 while being filled
    hubd_sockaddr_u addr; // as getsockname gives it
    int32_t protocol;     // hubd_protocol_in_t
};

// argc is not used; name_out, when given, holds 1024 bytes.
void hubd_common_server_init(int argc, char **argv, char *name_out);
// Takes over what the broker passed in the last argument
// "-S<lifeline>[:<fd>,<protocol>]...".  *count holds the size of the
// sockets array on entry and the number taken on return.  0, 1002 (started
// by hand), 1001 (bad argument, more sockets than the array, or a socket
// that cannot be queried).  On 0, and on 1001 once the lifeline was read,
// *argc is one lower.
tbs_status_t hubd_server_get_sockets(int *argc, char **argv, hubd_server_socket_t *sockets,
                                     int *count);
tbs_status_t hubd_setup_server_log_file(const char *name);
// type 1 stream, 2 datagram; fills at most two records (IPv6, then IPv4).
tbs_status_t hubd_alloc_sockets(int type, int use_range, uint32_t program,
                                hubd_server_socket_t *sockets, int *count);
// One socket of one family, bound by hubd_bindport; 0 or 1001.
tbs_status_t hubd_alloc_socket_family(int family, int type, uint32_t program, int use_range,
                                      int report, hubd_server_socket_t *out);
tbs_status_t hubd_bindport(int fd, struct sockaddr *addr, socklen_t len, uint32_t program,
                           int use_range, int report);
int hubd_bindport_has_port_range(uint32_t program, uint16_t *min, uint16_t *max, int *strict);
// 0 with the value, 1001 (unknown selector, or a name without a number),
// 1052 (no file, or the name is absent); *value is 0 unless 0 is returned.
tbs_status_t hubd_get_rt_param(int selector, int *value);

tbs_status_t hubd_register_server(hubd_handle_t *handle, const hubd_rpc_trait_t *trait,
                                  const tbs_uuid_t *uuid, const char *pathname,
                                  const hubd_server_socket_t *sockets, int count);
tbs_status_t hubd_server_idle(hubd_handle_t *handle, int exiting);
tbs_status_t hubd_server_busy(hubd_handle_t *handle, const tbs_uuid_t *uuid);
tbs_status_t hubd_server_alternate_uuid(hubd_handle_t *handle, const tbs_uuid_t *uuid);
// Ports as held in the addresses (network order).
tbs_status_t hubd_port_list_from_socket_vec(const hubd_server_socket_t *sockets, int count,
                                            hubd_server_port_list_t *out);
tbs_status_t hubd_server_port_from_desc(const hubd_server_socket_t *socket,
                                        hubd_server_port_t *out);
void hubd_print_socket_info(const hubd_server_socket_t *socket);

// The broker's service name "hubd", protocol "udp", the name of the file in
// the host root that records a site's own broker port, and port 371.
void hubdsvr_get_server_socket(const char **service, const char **protocol,
                               const char **port_file, int *port);
int hubdsvr_get_server_type();

// ---- listing and administrative queries ----
tbs_status_t hubd_exist_check(const char *host);
tbs_status_t hubd_is_hetero_server(const char *host, int *result);
tbs_status_t hubd_list_servers(hubd_handle_t *handle, uint32_t cursor, uint32_t size,
                               char *buffer, uint32_t *cursor_out, uint32_t *size_out,
                               int *done_out);

inline constexpr size_t HUBD_SERVER_NODE_SIZE = 1100;
struct hubd_server_entry_node_t {
    hubd_server_entry_node_t *next;
    char entry[HUBD_SERVER_NODE_SIZE];  // one entry in the listing layout
};
struct hubd_server_entry_list_t {
    hubd_server_entry_node_t *first;
    hubd_server_entry_node_t *last;
};
// Matching: HUBD_MATCH_ANY (or a null uuid or name) matches anything.
inline constexpr int64_t HUBD_MATCH_ANY = -1;
tbs_status_t hubd_list_matching_servers(hubd_handle_t *handle, int64_t prog, int64_t vers,
                                        int64_t protocol, int64_t port, const tbs_uuid_t *uuid,
                                        int64_t value, const char *name,
                                        hubd_server_entry_list_t *list);
void hubd_destroy_server_entry_list(hubd_server_entry_list_t *list);

struct hubd_server_entry_t {
    uint32_t id;
    hubd_rpc_trait_t trait;
    struct sockaddr_storage address;  // the broker's address with the server's port
    tbs_uuid_t uuid;
    int32_t kind;
    int32_t value;
    uint16_t name_len;
    char name[1026];
};
hubd_server_entry_t *hubd_get_server_entry(hubd_handle_t *handle,
                                           const hubd_server_entry_node_t *node,
                                           stg_area_t *area);

// The local path of a canonical pathname on host (null or empty: the host
// part of the pathname) into buffer (size bytes).
tbs_status_t hubd_get_local_path(const char *host, const char *pathname, uint32_t flags,
                                 size_t size, char *buffer);

struct hubd_sched_figures_t {
    int32_t clients;
    uint32_t busy;
};
tbs_status_t hubd_sched_info(hubd_handle_t *handle, const tbs_uuid_t *uuid,
                             const hubd_sched_figures_t *figures);

tbs_status_t hubd_clnt_list_get(hubd_handle_t *handle, int32_t selector, uint32_t limit,
                                int32_t *cursor, int32_t *done, uint32_t *count,
                                clnt_entry_t **entries);
void hubd_clnt_list_get_free(hubd_handle_t *handle, uint32_t count, clnt_entry_t **entries);
tbs_status_t hubd_clnt_list_lookup(hubd_handle_t *handle, const char *host, clnt_entry_t *entry);
void hubd_clnt_list_lookup_free(hubd_handle_t *handle, clnt_entry_t *entry);

// The three strings go into buffers of `size` bytes each, cut to fit.
tbs_status_t hubd_remote_build_request_hi(hubd_handle_t *handle, const char *name, uint32_t uid,
                                          uint32_t gid, int32_t *int1, int32_t *int2,
                                          int32_t *int3, int64_t *word, size_t size,
                                          char *str1, char *str2, char *str3);
int hubd_toggle_server_restart(int32_t action, const char *server);
tbs_status_t hubd_tzinfo(int32_t year, const char *host, clnt_tz_info_t *out);

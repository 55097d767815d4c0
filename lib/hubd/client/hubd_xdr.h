// Wire types of the location-broker protocol (program 390512, version 3)
// and their XDR routines.  Every routine encodes, decodes or frees by the
// stream's operation and returns 1, or 0 as soon as one field fails.
//
// Reply bodies follow their header only when its status is 0, except where
// a type says otherwise.  64-bit times and words travel as ONE signed unit
// (orvo_xdr_int64).
#pragma once

#include "include/tbs_status.h"
#include "include/tbs_uuid.h"
#include "lib/ks/xdr.h"
#include "lib/ks/xdr_rt.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t HUBD_PROGRAM = 390512, HUBD_VERSION = 3;
// The generic service program: the only one a generic handle may look up.
inline constexpr uint32_t HUBD_GENERIC_SERVICE_PROGRAM = 390520;
// Protocol versions of the contact call: ours, and the old one we still speak.
inline constexpr uint32_t HUBD_PROTOCOL_CURRENT = 6, HUBD_PROTOCOL_OLD = 5;

enum hubd_protocol_in_t : int32_t {
    HUBD_PROTOCOL_NONE = 0, HUBD_PROTOCOL_UDP = 1, HUBD_PROTOCOL_TCP = 2,
};

// The procedures the client calls: X(number, name, request, reply).
// The listing procedures (22, 73) have a reply routine of their own.
#define HUBD_PROC_TABLE(X)                                                            \
    X(1, CONTACT, hubd_contact_req_t, hubd_contact_reply_t)                           \
    X(2, REGISTER_SERVER, hubd_register_server_req_t, hubd_null_reply_t)              \
    X(3, FIND_SERVER_V70, hubd_find_server_req_t, hubd_find_server_v70_reply_t)       \
    X(4, SERVER_IDLE, hubd_server_idle_req_t, hubd_null_reply_t)                      \
    X(5, SERVER_BUSY, hubd_server_busy_req_t, hubd_null_reply_t)                      \
    X(11, SCHED_INFO, hubd_sched_info_req_t, hubd_null_reply_t)                       \
    X(19, SERVER_ALTERNATE_UUID, hubd_server_alternate_uuid_req_t, hubd_null_reply_t) \
    X(22, LIST_SERVERS_V70, hubd_list_servers_req_t, hubd_list_servers_v70_reply_t)   \
    X(23, GET_LOCAL_PATH, hubd_get_local_path_req_t, hubd_get_local_path_reply_t)     \
    X(24, CLNT_LIST_LOOKUP_V70, hubd_clnt_list_lookup_req_t,                          \
      hubd_clnt_list_lookup_v70_reply_t)                                              \
    X(26, CLNT_LIST_GET_V70, hubd_clnt_list_get_req_t, hubd_clnt_list_get_v70_reply_t) \
    X(27, HOSTINFO, hubd_hostinfo_req_t, hubd_hostinfo_reply_t)                       \
    X(28, CLNT_LIST_REGISTER, hubd_clnt_list_register_req_t,                          \
      hubd_clnt_list_register_reply_t)                                                \
    X(60, REMOTE_BUILD_HI, hubd_remote_build_hi_req_t, hubd_remote_build_hi_reply_t)  \
    X(66, TZ_INFO, hubd_tz_info_req_t, hubd_tz_info_reply_t)                          \
    X(67, TOGGLE_SERVER_RESTART, hubd_toggle_server_restart_req_t,                    \
      hubd_toggle_server_restart_reply_t)                                             \
    X(71, FIND_SERVER, hubd_find_server_req_t, hubd_find_server_reply_t)              \
    X(73, LIST_SERVERS, hubd_list_servers_req_t, hubd_list_servers_reply_t)           \
    X(74, CLNT_LIST_LOOKUP, hubd_clnt_list_lookup_req_t, hubd_clnt_list_lookup_reply_t) \
    X(75, CLNT_LIST_GET, hubd_clnt_list_get_req_t, hubd_clnt_list_get_reply_t)

enum hubd_proc_t : uint32_t {
#define HUBD_X(n, name, req, rep) HUBD_PROC_##name = n,
    HUBD_PROC_TABLE(HUBD_X)
#undef HUBD_X
};

// ---- headers ----
struct hubd_hdr_req_t {
    int64_t uniquifier;  // the connection's; one unit on the wire
    uint32_t sequence;
};
struct hubd_hdr_reply_t {
    uint32_t sequence;
    tbs_status_t status;
};
struct hubd_null_req_t { hubd_hdr_req_t hdr; };
struct hubd_null_reply_t { hubd_hdr_reply_t hdr; };

// ---- shared bodies ----
struct hubd_rpc_trait_t {
    uint32_t prog;
    uint32_t vers;
    int32_t protocol;  // hubd_protocol_in_t
};
// family: AF_INET or AF_INET6 in memory, 1 or 2 on the wire; port in host order.
struct hubd_server_port_t {
    int32_t family;
    uint32_t port;
};
// At most two entries travel; decoding keeps count at most 2 and zeroes the
// entries beyond it.
struct hubd_server_port_list_t {
    uint32_t count;
    hubd_server_port_t ports[2];
};
struct hubd_sockaddr_in_t { struct sockaddr_in addr; };

// A host's description: ten optional strings (heap copies when decoded).
struct clnt_hostinfo_t {
    char *hostname;  // at most 255 characters
    char *product;
    char *version;
    char *osname;
    char *osversion;
    char *machine;
    char *registry_host;
    char *region;
    char *reserved;  // carried and freed, never filled here
    char *options;   // words such as "-no_servers"
};
inline constexpr int CLNT_HOSTINFO_STRINGS = 10;
inline char **clnt_hostinfo_field(clnt_hostinfo_t *h, int i) { return &h->hostname + i; }

// One entry of a broker's client list.
struct clnt_entry_t {
    struct sockaddr_storage address;
    clnt_hostinfo_t info;
    int64_t first_time;     // carried, not used here
    int64_t registry_time;  // seconds since 1970
};

struct clnt_tz_date_t {
    uint32_t year;   // since 1900
    uint32_t month;  // 0 to 11
    uint32_t mday;
    uint32_t wday;   // 0 = Sunday
    uint32_t hour;
    uint32_t minute;
    uint32_t second;
};
inline constexpr size_t CLNT_TZ_NAME_SIZE = 64;
// The names live in the record: freeing it frees nothing.  Names are always
// terminated in memory.
struct clnt_tz_info_t {
    int32_t version;
    uint32_t flags;
    int64_t offset;
    int64_t bias;
    char st_name[CLNT_TZ_NAME_SIZE];
    char dt_name[CLNT_TZ_NAME_SIZE];
    clnt_tz_date_t st_trans;
    clnt_tz_date_t dt_trans;
};
static_assert(sizeof(clnt_tz_info_t) == 208);

// ---- requests ----
struct hubd_contact_req_t { hubd_hdr_req_t hdr; uint32_t version; };
struct hubd_register_server_req_t {
    hubd_hdr_req_t hdr;
    hubd_rpc_trait_t trait;
    tbs_uuid_t uuid;
    char *pathname;  // canonical pathname, null allowed
    hubd_server_port_list_t ports;
    int32_t pid;
};
struct hubd_server_idle_req_t { hubd_hdr_req_t hdr; int32_t pid; int32_t exiting; };
struct hubd_server_busy_req_t { hubd_hdr_req_t hdr; int32_t pid; tbs_uuid_t uuid; };
struct hubd_server_alternate_uuid_req_t { hubd_hdr_req_t hdr; int32_t pid; tbs_uuid_t uuid; };
struct hubd_sched_info_req_t {
    hubd_hdr_req_t hdr;
    int32_t pid;
    tbs_uuid_t uuid;
    int32_t clients;
    uint32_t busy;
};
struct hubd_find_server_req_t {
    hubd_hdr_req_t hdr;
    hubd_rpc_trait_t trait;
    tbs_uuid_t uuid;
    char *pathname;
};
struct hubd_get_local_path_req_t { hubd_hdr_req_t hdr; char *pathname; uint32_t flags; };
// Largest listing batch a reply carries, in bytes.
inline constexpr uint32_t HUBD_LIST_MAX_BYTES = 8744;
struct hubd_list_servers_req_t { hubd_hdr_req_t hdr; uint32_t cursor; uint32_t size; };
struct hubd_clnt_list_get_req_t {
    hubd_hdr_req_t hdr;
    int32_t selector;
    uint32_t limit;
    int32_t cursor;
};
struct hubd_clnt_list_lookup_req_t { hubd_hdr_req_t hdr; char *host; };  // at most 63
typedef hubd_null_req_t hubd_hostinfo_req_t;
struct hubd_clnt_list_register_req_t { hubd_hdr_req_t hdr; clnt_hostinfo_t info; };
struct hubd_remote_build_hi_req_t {
    hubd_hdr_req_t hdr;
    char *name;  // at most 63
    uint32_t uid;
    uint32_t gid;
};
struct hubd_tz_info_req_t { hubd_hdr_req_t hdr; int32_t year; };
struct hubd_toggle_server_restart_req_t {
    hubd_hdr_req_t hdr;
    int32_t action;
    char *server;  // at most 64
};

// ---- replies ----
struct hubd_contact_reply_t { hubd_hdr_reply_t hdr; uint32_t version; };
// word 0: the rest follows; any other word: nothing more.
struct hubd_find_server_reply_t {
    hubd_hdr_reply_t hdr;
    int64_t word;
    tbs_uuid_t uuid;
    char *pathname;
    hubd_server_port_list_t ports;
};
struct hubd_find_server_v70_reply_t {
    hubd_hdr_reply_t hdr;
    int64_t word;
    tbs_uuid_t uuid;
    char *pathname;
    struct sockaddr_in addr;
};
// The local path decodes into `path` when it is set (a buffer of
// `path_size` bytes), else into a heap copy.
struct hubd_get_local_path_reply_t {
    hubd_hdr_reply_t hdr;
    char *path;
    uint32_t path_size;
};
// A listing batch in the caller's buffer (layout below).  Before decoding,
// cursor is the request's cursor and size the buffer's size; after it,
// cursor is the id of the last entry stored, size the bytes used.  A null
// buffer is allocated (size bytes) on decode; free releases the buffer.
struct hubd_list_servers_reply_t {
    hubd_hdr_reply_t hdr;
    uint32_t cursor;
    uint32_t size;
    int32_t done;
    char *buffer;
};
typedef hubd_list_servers_reply_t hubd_list_servers_v70_reply_t;
struct hubd_clnt_list_get_reply_t {
    hubd_hdr_reply_t hdr;
    int32_t cursor;
    int32_t done;
    uint32_t count;
    clnt_entry_t *entries;
};
typedef hubd_clnt_list_get_reply_t hubd_clnt_list_get_v70_reply_t;
struct hubd_clnt_list_lookup_reply_t { hubd_hdr_reply_t hdr; clnt_entry_t entry; };
typedef hubd_clnt_list_lookup_reply_t hubd_clnt_list_lookup_v70_reply_t;
struct hubd_hostinfo_reply_t { hubd_hdr_reply_t hdr; clnt_hostinfo_t info; };
typedef hubd_null_reply_t hubd_clnt_list_register_reply_t;
// Present whatever the status.
struct hubd_remote_build_hi_reply_t {
    hubd_hdr_reply_t hdr;
    int32_t int1;
    int32_t int2;
    int64_t word;
    int32_t int3;
    char *str1;
    char *str2;
    char *str3;
};
struct hubd_tz_info_reply_t { hubd_hdr_reply_t hdr; clnt_tz_info_t info; };
struct hubd_toggle_server_restart_reply_t { hubd_hdr_reply_t hdr; int32_t result; };

// ---- the listing buffer ----
// Each entry, 4-byte aligned: id (u32), trait (3 x u32), ports (count and
// two {family, port}: 5 x u32), uuid (16 bytes), kind (u32), value (u32),
// name length n (u16), the name and a NUL, padding.  An entry takes
// hubd_listing_entry_size(n) bytes; a zero name length where the next
// entry would begin ends a buffer that has 64 bytes or more to spare.
inline constexpr size_t HUBD_LISTING_NAME_OFF = 62;
inline constexpr uint32_t HUBD_LISTING_NAME_MAX = 1025;
inline constexpr uint64_t hubd_listing_entry_size(uint64_t n) { return (n + 66) & ~uint64_t(3); }
struct hubd_listing_entry_t {
    uint32_t id;
    hubd_rpc_trait_t trait;
    hubd_server_port_list_t ports;
    tbs_uuid_t uuid;
    int32_t kind;
    int32_t value;
    uint16_t name_len;
    const char *name;  // inside the buffer, terminated
};
// The entry at *off of a buffer of `used` bytes; advances *off.  0 at the
// end (a zero name length or no room for another entry).
int hubd_listing_next(const char *buf, uint32_t used, uint32_t *off, hubd_listing_entry_t *e);
// Appends an entry when it fits the buffer's size; 1, or 0 when full or the
// name is longer than HUBD_LISTING_NAME_MAX.  *used grows by the entry size.
int hubd_listing_append(char *buf, uint32_t size, uint32_t *used, const hubd_listing_entry_t *e,
                        const char *name);
// Writes the end mark when 64 bytes or more are left.
void hubd_listing_finish(char *buf, uint32_t size, uint32_t used);

// ---- routines ----
int xdr_hubd_hdr_req_t(ks_xdr_t *x, hubd_hdr_req_t *p);
int xdr_hubd_hdr_reply_t(ks_xdr_t *x, hubd_hdr_reply_t *p);
int xdr_hubd_null_req_t(ks_xdr_t *x, hubd_null_req_t *p);
int xdr_hubd_null_reply_t(ks_xdr_t *x, hubd_null_reply_t *p);
int xdr_hubd_protocol_in_t(ks_xdr_t *x, int32_t *p);
int xdr_hubd_rpc_trait_t(ks_xdr_t *x, hubd_rpc_trait_t *p);
int xdr_hubd_server_port_t(ks_xdr_t *x, hubd_server_port_t *p);
int xdr_hubd_server_port_list_t(ks_xdr_t *x, hubd_server_port_list_t *p);
int xdr_hubd_sockaddr_in_t(ks_xdr_t *x, hubd_sockaddr_in_t *p);
int xdr_clnt_hostinfo_t(ks_xdr_t *x, clnt_hostinfo_t *p);
int xdr_clnt_entry_t(ks_xdr_t *x, clnt_entry_t *p);
// The old form sent by version-5 brokers: an IPv4 address in place of the
// address of any family (IPv4-mapped in memory).
int xdr_clnt_entry_v70_t(ks_xdr_t *x, clnt_entry_t *p);
int xdr_clnt_tz_date_t(ks_xdr_t *x, clnt_tz_date_t *p);
int xdr_clnt_tz_info_t(ks_xdr_t *x, clnt_tz_info_t *p);

// The request and reply routine of every procedure: xdr_<type>.
#define HUBD_X(n, name, req, rep) \
    int xdr_##req(ks_xdr_t *x, req *p); \
    int xdr_##rep(ks_xdr_t *x, rep *p);
HUBD_PROC_TABLE(HUBD_X)
#undef HUBD_X

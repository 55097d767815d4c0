// System utilities: the current user and host, account names and security
// identities in each name style, IPv4 and IPv6 socket addresses and host
// lookups, small descriptor helpers, the loopback socket pair and the
// process file-creation mask.
#pragma once

#include "include/credutl_sid.h"
#include "lib/ks/pfm.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct imsg_msg_table_t;
// "ks/sysutl", set 14.
const imsg_msg_table_t *_sysutl_ks_msg_table_adr();

// The runtime's address-family codes.
enum : int { KS_ADDRFAMILY_NONE = 0, KS_ADDRFAMILY_IPV4 = 1, KS_ADDRFAMILY_IPV6 = 2 };
extern const char *const ks_addrfamily_names[3];

// ---- host ----
const char *sysutl_myhostname();
uint32_t sysutl_myhostid();
// 0 with the canonical name in out (256 bytes), 1 with
// "<unresolvable canonical name>".
int sysutl_host_canonical(const char *host, char *out);
// 0 with the list (release with freeaddrinfo), else a resolver status
// (Winsock numbering).  ZEPH_IP_VERSION 4 or 6 restricts the family.
int sysutl_host_addr(const char *host, const char *service, int socktype, struct addrinfo **res);
int sysutl_host_addr_numeric(const char *host, struct addrinfo **res);
char *sysutl_platform_description(char *buf, size_t size);

// ---- users and groups ----
credutl_sid_t *sysutl_myusid(credutl_sid_t *out);
credutl_sid_t *sysutl_mygsid(credutl_sid_t *out);
// 0 found, 2 not found (message unless quiet).
int sysutl_user_to_usid(const char *name, int quiet, credutl_sid_t *out);
int sysutl_user_to_gsid(const char *user, int quiet, credutl_sid_t *out);
int sysutl_group_to_gsid(const char *name, int quiet, credutl_sid_t *out);
// Name text in the calling thread's buffer; *found (optional) 1 or 0.
const char *sysutl_usid_to_user(const credutl_sid_t *sid, int style, int *found);
const char *sysutl_gsid_to_group(const credutl_sid_t *sid, int style, int *found);
// The name-style rule on one account's name: 0 with the text in out, 1 when
// the style gives nothing for it (the caller then shows the identity).
int sysutl_apply_name_style(const char *account, const char *full_name, int style,
                            int is_group, char *out, size_t size);
const char *sysutl_myloginname();
const char *sysutl_mygroupname();
const char *sysutl_myfullname();
// The account's full name (thread buffer) or null.
const char *sysutl_user_to_fullname(const char *name);
// 1 with the home directory in out (bounded), 0 when the user is not found.
int sysutl_get_homedir(const char *name, size_t size, char *out);

// ---- socket addresses ----
socklen_t sysutl_sockaddr_size(const struct sockaddr *sa);
int sysutl_copy_sockaddr(struct sockaddr *dst, const struct sockaddr *src);
int sysutl_sockaddr_equal(const struct sockaddr *a, const struct sockaddr *b);
int sysutl_sockaddr_host_equal(const struct sockaddr *a, const struct sockaddr *b);
int sysutl_is_addr_v4mapped(const struct sockaddr *sa);
int sysutl_get_v4mapped_addr(const struct sockaddr *sa, void *out4);
// In place: an IPv4 address becomes its ::ffff:a.b.c.d IPv6 form; the port
// stays.  0, or 1 for another family.
int sysutl_set_ipv4_as_ipv6mapped(struct sockaddr_storage *sa);
int sysutl_sockaddr_any_init(struct sockaddr_storage *sa, int family);
int sysutl_sockaddr_loopback_init(struct sockaddr_storage *sa, int family);
// Ports in network byte order, as held in the address.
void sysutl_sockaddr_set_port(struct sockaddr *sa, uint16_t port_net);
uint16_t sysutl_sockaddr_get_port(const struct sockaddr *sa);
int sysutl_host_name(const struct sockaddr *sa, size_t host_size, char *host, size_t serv_size,
                     char *serv);
int sysutl_host_numeric(const struct sockaddr *sa, size_t host_size, char *host,
                        size_t serv_size, char *serv);
char *sysutl_sockaddr_to_str(const struct sockaddr *sa, size_t size, char *buf);
// The same for the address in an RPC network buffer; a buffer too short
// for its family's address is unresolvable.
struct ks_netbuf;
char *sysutl_netbuf_to_str(const ks_netbuf *nb, size_t size, char *buf);
int sysutl_sa_family_to_ks_addrfamily(int family);
int sysutl_ks_addrfamily_to_sa_family(int code);
int sysutl_fd_set_popcount(const ks_fd_set *set);
int64_t sysutl_sock_port_uniquifier();
// The same for a given time.
int64_t sysutl_sock_port_uniquifier_at(const struct timeval *tv);

// ---- the sockets of this host (sysutl_sock.cpp) ----
// One socket as the kernel shows it: its owner, its inode (0: no process
// holds it any more) and its state (TCP's state numbers; UDP 1 connected,
// 7 not).
struct sysutl_sock_row_t {
    int64_t uid = -1;
    uint64_t inode = 0;
    int state = 0;
};
// A row is a live socket: an inode, and for TCP the state ESTABLISHED (1)
// or CLOSE_WAIT (8).  A closed socket's orphan (FIN_WAIT2, TIME_WAIT:
// inode 0, uid 0), a listener or a connection not yet accepted is not.
bool sysutl_sock_row_live(int protocol, const sysutl_sock_row_t &row);
// The socket of this host (protocol IPPROTO_TCP or IPPROTO_UDP) whose own
// end is `own` and whose other end is `other` (IPv4, IPv6 or IPv4-mapped
// addresses): TCP the connection with exactly those ends; UDP the socket
// that a datagram from `other` to `own` reaches (connected to `other`, or
// bound to `own` or to the wildcard on its port).  One sock_diag query of
// that socket (NETLINK_SOCK_DIAG), or, when the kernel takes no such
// query, a search of its table file.  1 found (*out), 0 none, -1 the
// kernel could not be asked.
int sysutl_socket_row(int protocol, const struct sockaddr_storage *own,
                      const struct sockaddr_storage *other, sysutl_sock_row_t *out);
// The same search in the text of one of the kernel's table files
// (/proc/net/tcp, tcp6, udp, udp6; the family of `own`): 1 found, 0 none.
int sysutl_socket_row_in(const char *table, int protocol, const struct sockaddr_storage *own,
                         const struct sockaddr_storage *other, sysutl_sock_row_t *out);

// ---- descriptors and sockets ----
// A connected pair of local stream sockets (no listener anyone could reach).
// fds[index] stays inheritable, the other is not; fds[1] is non-blocking.
// 0, or 1 (message printed, nothing left open).
int sysutl_pipe(int index, int fds[2]);
int sysutl_pipe_close(int fd);
int sysutl_accept(int fd, struct sockaddr *addr, socklen_t *len);
int sysutl_set_socket_nonblocking(int fd, int on);
int sysutl_set_cloexec_other(int handle, int on);
int sysutl_set_cloexec_file(int fd, int on);
int sysutl_fsync(int fd);
int sysutl_fsync_fptr(FILE *stream);
int sysutl_get_max_fds();
void sysutl_close_fds(int from);
double uint64_to_double(uint64_t v);

// The sysutl mutex (recursive): held by every child run of this module, so
// one child runs at a time.
struct kvthread_mutex_t;
kvthread_mutex_t *sysutl_get_mutex();

// ---- file-creation mask ----
void sysutl_remember_umask();
int sysutl_initialize_umask(int combine, mode_t mask);
int sysutl_get_umask(mode_t *out);
int sysutl_set_umask(mode_t mask);
int sysutl_restore_umask();

// ---- RPC clients on socket addresses (IPv4 or IPv6) ----
struct ks_clnt_t;
ks_clnt_t *sysutl_clnttcp_create(struct sockaddr *raddr, uint32_t prog, uint32_t vers,
                                 int *sockp, uint32_t sendsz, uint32_t recvsz);
ks_clnt_t *sysutl_clnttcp_create_ext(struct sockaddr *raddr, uint32_t prog, uint32_t vers,
                                     int *sockp, uint32_t sendsz, uint32_t recvsz);
ks_clnt_t *sysutl_clntudp_create(struct sockaddr *raddr, uint32_t prog, uint32_t vers,
                                 struct timeval wait, int *sockp);

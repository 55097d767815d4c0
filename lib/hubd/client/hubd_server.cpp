// Server start-up through the broker: the start argument with the sockets
// and lifeline the broker passes, sockets made by hand, registration and
// the idle, busy and alternate-uuid reports.
#include "lib/hubd/client/hubd_int.h"

#include "lib/ks/imsg.h"
#include "lib/ks/imsg_log.h"
#include "lib/ks/ks_env.h"
#include "lib/ks/ks_product.h"
#include "lib/ks/pfm.h"
#include "lib/ks/rt.h"
#include "lib/ks/strutl.h"
#include "lib/ks/sysutl.h"
#include "lib/tbs/tbs_product.h"

#include "include/ks_errno.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Brings up a server process and keeps the broker informed about it. The sockets come either from
// the broker, through the last command-line argument read by hubd_server_get_sockets, or from
// hubd_alloc_sockets when the server makes its own. Both fill the same socket records, which
// hubd_register_server turns into a port list for the broker. Later idle, busy, alternate-uuid and
// load reports share one template that adds the process id. hubd_common_server_init comes first,
// because it sets the name shown in messages.
constexpr const char *kSource = "lib/hubd/client/hubd_server.cpp";
constexpr int RT_READ = 0;

const imsg_msg_table_t *tab() { return _hubd_hubd_msg_table_adr(); }

// Set once this host was found to have no IPv6 address.
std::atomic<bool> g_no_ipv6{false};

// Installed for the lifeline descriptor by hubd_server_get_sockets. It reads nothing from the
// descriptor: an event there is enough to interrupt the process.
void hubd_handle_lifeline(int, void *) { pfm_raise(PFM_STATUS_INTERRUPT); }

// ZEPH_IP_VERSION as a number, 0 when unset.
int ip_version() {
    // Only 4 and 6 restrict anything in the code below. Text that is not a number gives 0 and so
    // counts as unset.
    char buf[256];
    if (!ks_getenv("ZEPH_IP_VERSION", buf, sizeof buf, nullptr)) return 0;
    return std::atoi(buf);
}

bool tracing(int level) {
    return imsg_get_desired_verbosity() >= level && imsg_should_trace("xdr/hubd", level);
}

// Reads errno at the moment of the call, so it must come straight after the failed system call.
const char *socket_error_text() { return hubd_system_error_text(ks_wsa_from_host(errno)); }

// Resolves the host's own name and looks for an IPv6 entry. Only the answer "no" is remembered,
// and a failed lookup counts as one; a "yes" is worked out anew each time.
bool host_has_ipv6() {
    if (g_no_ipv6.load()) return false;
    char name[64];
    if (gethostname(name, sizeof name) != 0) return false;
    // A name cut to fit the buffer may come back without its terminator.
    name[sizeof name - 1] = 0;
    addrinfo *res = nullptr;
    int err;
    // The hook stands in for getaddrinfo, and its list is released by freeaddrinfo below, so it
    // must be one which that function can free.
    if (hubd_resolve_hook) {
        err = hubd_resolve_hook(name, &res);
    } else {
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        // Keeps IPv6 entries out of the result when no IPv6 address is configured on this host.
        hints.ai_flags = AI_ADDRCONFIG;
        err = getaddrinfo(name, nullptr, &hints, &res);
    }
    bool v6 = false;
    if (err == 0)
        for (addrinfo *a = res; a; a = a->ai_next) v6 = v6 || a->ai_family == AF_INET6;
    if (res) freeaddrinfo(res);
    if (!v6) g_no_ipv6 = true;
    return v6;
}

void fill(hubd_server_socket_t *out, int fd, const hubd_sockaddr_u &a, int type) {
    out->fd = fd;
    out->addr = a;
    out->protocol = type == SOCK_STREAM ? HUBD_PROTOCOL_TCP : HUBD_PROTOCOL_UDP;
}

// A report to the local broker (idle, busy, alternate uuid, load figures).
template <auto XReq, class Req>
tbs_status_t report(hubd_handle_t *given, uint32_t proc, Req *req, const char *what) {
    // Held through the RPC. use is declared after it and so is released first, still under the
    // lock.
    hubd_lock lk;
    hubd_handle_use use(given);
    tbs_status_t st = use.get();
    if (st != 0) return st;
    // Overwrites whatever pid the caller put in the request.
    req->pid = int32_t(getpid());
    hubd_null_reply_t rep{};
    int rs = hubd_call<XReq, xdr_hubd_null_reply_t>(use.handle(), proc, req, &rep);
    if (rs != KS_RPC_SUCCESS) {
        hubd_call_failed(use.handle(), what);
        return TBS_ST_TIMED_OUT;
    }
    return rep.hdr.status;
}

}  // namespace

tbs_status_t hubd_sched_report(hubd_handle_t *handle, hubd_sched_info_req_t *req) {
    return report<xdr_hubd_sched_info_req_t>(handle, HUBD_PROC_SCHED_INFO, req, "hubd_sched_info");
}

// The message name is the program and process id, such as "prog(1234)" for argv[0] "prog". A
// name_out that is given must have room for 1024 bytes.
void hubd_common_server_init(int, char **argv, char *name_out) {
    // Named before the first message (the runtime's start-up may warn).
    char name[1024];
    std::snprintf(name, sizeof name, "%s(%d)", argv && argv[0] ? argv[0] : "", int(getpid()));
    imsg_set_app_name(name);
    ks_system_init();
    if (name_out) strutl_cpy_buf(name_out, name, 1024);
    std::setlocale(LC_ALL, "");
}

// Takes a last argument of the form -S<lifeline>:<fd>,<protocol>:<fd>,<protocol>. For one that
// starts with -S3: and lists descriptors 4 and 5, the lifeline is 3 and two sockets are filled in.
// *count is the array's capacity on entry and the number of sockets on return. TBS_ST_NOT_FOUND
// means there was no such argument, so the server was not started this way.
tbs_status_t hubd_server_get_sockets(int *argc, char **argv, hubd_server_socket_t *sockets,
                                     int *count) {
    if (*argc <= 1) return TBS_ST_NOT_FOUND;
    const int capacity = *count;
    *count = 0;
    const char *arg = argv[*argc - 1];
    int lifeline_fd = -1;
    if (!arg || std::sscanf(arg, "-S%d:", &lifeline_fd) != 1 || lifeline_fd < 0)
        return TBS_ST_NOT_FOUND;
    // Drops the argument from the caller's view, so its own option parsing does not meet it. This
    // holds even if an error follows.
    --*argc;
    PFM_ASSERT(rt_handle_fd(RT_READ, hubd_handle_lifeline, lifeline_fd, NULL), kSource);
    const char *colon = std::strchr(arg, ':');
    // A lifeline without sockets is valid: the result is 0 with *count 0.
    if (!colon) return 0;
    int wanted = 0;
    for (const char *p = colon; p; p = std::strchr(p + 1, ':')) ++wanted;
    // The argument carries no count: an array too small is refused before
    // anything is written to it.
    if (wanted > capacity) return TBS_ST_ERROR;
    for (const char *p = colon; p; p = std::strchr(p + 1, ':')) {
        int fd = -1, used = 0;
        char word[16] = "";
        // Each item must be a number, a comma and a word, and must end at a colon or at the end of
        // the text. For "6,tcp" used is 5, so the character after it is tested. This also refuses
        // a word longer than 15 characters and a colon with nothing after it.
        if (p[1] == 0 || std::sscanf(p + 1, "%d,%15[^:]%n", &fd, word, &used) != 2 ||
            (p[1 + used] != 0 && p[1 + used] != ':')) {
            imsg_print(IMSG_TYPE_ERROR, tab(), HUBD_MSG_BAD_SWITCH, arg);
            return TBS_ST_ERROR;
        }
        int protocol = 0;
        // Only names 1 and 2 are accepted; the name at place 0 is refused like an unknown word.
        for (int i = 1; i < 3; ++i)
            if (std::strcmp(word, hubd_protocol_names[i]) == 0) protocol = i;
        if (!protocol) {
            imsg_print(IMSG_TYPE_ERROR, tab(), HUBD_MSG_BAD_SWITCH, arg);
            return TBS_ST_ERROR;
        }
        hubd_server_socket_t &s = sockets[*count];
        s = {};
        s.fd = -1;
        socklen_t len = sizeof s.addr;
        // Confirms that the inherited number is an open socket and learns its address. *count
        // rises only after this, so after an error it covers just the complete entries, whose
        // descriptors are still open.
        if (getsockname(fd, &s.addr.sa, &len) != 0) {
            imsg_print(IMSG_TYPE_ERROR, tab(), HUBD_MSG_GETSOCKNAME, socket_error_text());
            return TBS_ST_ERROR;
        }
        s.fd = fd;
        s.protocol = protocol;
        ++*count;
    }
    return 0;
}

tbs_status_t hubd_setup_server_log_file(const char *name) {
    char path[1024];
    tbs_product_log_dir(path, name);
    imsg_start_log_file(path);
    return imsg_init_daemon(path);
}

// Makes one bound socket of the given family; protocol is a socket type here, not a HUBD_PROTOCOL_
// value. *out is written only on success, and a socket that fails later is closed. The
// ZEPH_IP_VERSION warnings are printed even when report_errors is 0.
tbs_status_t hubd_alloc_socket_family(int family, int protocol, uint32_t program, int use_range,
                                      int report_errors, hubd_server_socket_t *out) {
    PFM_ASSERT(family == AF_INET || family == AF_INET6, kSource);
    PFM_ASSERT(protocol == SOCK_STREAM || protocol == SOCK_DGRAM, kSource);
    int v = ip_version();
    if (v == 4 && family != AF_INET) {
        imsg_print(IMSG_TYPE_WARNING, tab(), HUBD_MSG_ONLY_INET4);
        return TBS_ST_ERROR;
    }
    if (v == 6 && family != AF_INET6) {
        imsg_print(IMSG_TYPE_WARNING, tab(), HUBD_MSG_ONLY_INET6);
        return TBS_ST_ERROR;
    }
    int fd = socket(family, protocol, 0);
    if (fd < 0) return TBS_ST_ERROR;
    if (family == AF_INET6) {
        int one = 1;
        // Without this an IPv6 socket bound to the any-address may also claim the IPv4 port, and
        // binding an IPv4 socket to the same fixed port would then fail.
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    }
    hubd_sockaddr_u a{};
    sysutl_sockaddr_any_init(reinterpret_cast<sockaddr_storage *>(&a), family);
    socklen_t len = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    if (hubd_bindport(fd, &a.sa, len, program, use_range, report_errors) != 0) {
        close(fd);
        return TBS_ST_ERROR;
    }
    // len held the size of the family's address for the bind and must now give the room available.
    // The address is read back because the system may have chosen the port.
    len = sizeof a;
    if (getsockname(fd, &a.sa, &len) != 0) {
        if (report_errors)
            imsg_print(IMSG_TYPE_ERROR, tab(), HUBD_MSG_GETSOCKNAME, socket_error_text());
        close(fd);
        return TBS_ST_ERROR;
    }
    fill(out, fd, a, protocol);
    return 0;
}

// Tries IPv6 first and then IPv4, and succeeds if either socket was made. The array needs room for
// two: unlike in hubd_server_get_sockets, *count is not read as a capacity. With ZEPH_IP_VERSION
// at 4 the IPv6 part is skipped; at 6 the IPv4 request is refused further down.
tbs_status_t hubd_alloc_sockets(int protocol, int use_range, uint32_t program,
                                hubd_server_socket_t *sockets, int *count) {
    *count = 0;
    char name[64];
    if (gethostname(name, sizeof name) != 0) return TBS_ST_ERROR;
    PFM_ASSERT(protocol == SOCK_STREAM || protocol == SOCK_DGRAM, kSource);
    if (host_has_ipv6()) {
        if (ip_version() == 4) {
            imsg_print(IMSG_TYPE_WARNING, tab(), HUBD_MSG_ONLY_INET4);
        } else {
            bool made = false;
            int fd = socket(AF_INET6, protocol, 0);
            if (fd >= 0) {
                int one = 1;
                setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
                hubd_sockaddr_u a{};
                sysutl_sockaddr_any_init(reinterpret_cast<sockaddr_storage *>(&a), AF_INET6);
                if (hubd_bindport(fd, &a.sa, sizeof(sockaddr_in6), program, use_range, 1) == 0) {
                    socklen_t len = sizeof a;
                    if (getsockname(fd, &a.sa, &len) == 0) {
                        fill(&sockets[(*count)++], fd, a, protocol);
                        made = true;
                    } else {
                        imsg_print(IMSG_TYPE_ERROR, tab(), HUBD_MSG_GETSOCKNAME, socket_error_text());
                    }
                }
                // Covers a failed bind and a failed getsockname alike. Once made is set, the
                // descriptor belongs to the caller's array.
                if (!made) close(fd);
            }
            if (!made && tracing(1)) imsg_print(IMSG_TYPE_ERROR, tab(), HUBD_MSG_NO_INET6_SOCKET);
        }
    }
    // Goes to place 0 or 1, depending on whether the IPv6 socket was made.
    if (hubd_alloc_socket_family(AF_INET, protocol, program, use_range, 1, &sockets[*count]) == 0)
        ++*count;
    else
        imsg_print(IMSG_TYPE_ERROR, tab(), HUBD_MSG_NO_SOCKET, "");
    if (*count == 0) return TBS_ST_ERROR;
    if (tracing(3))
        for (int i = 0; i < *count; ++i) {
            imsg_print(IMSG_TYPE_TRACE, tab(), HUBD_MSG_SOCKET_ALLOCATED);
            hubd_print_socket_info(&sockets[i]);
        }
    return 0;
}

// The port is left in network order, as it is in the address; hubd_register_server converts it
// before sending.
tbs_status_t hubd_server_port_from_desc(const hubd_server_socket_t *s, hubd_server_port_t *out) {
    int family = s->addr.sa.sa_family;
    if (family != AF_INET && family != AF_INET6) return TBS_ST_ERROR;
    out->family = family;
    out->port = sysutl_sockaddr_get_port(&s->addr.sa);
    return 0;
}

// Accepts zero to two sockets. The count is set only after every entry was converted, so a failure
// leaves a list with count 0.
tbs_status_t hubd_port_list_from_socket_vec(const hubd_server_socket_t *sockets, int count,
                                            hubd_server_port_list_t *out) {
    *out = {};
    if (count < 0 || count > 2) return TBS_ST_ERROR;
    for (int i = 0; i < count; ++i)
        if (hubd_server_port_from_desc(&sockets[i], &out->ports[i]) != 0) return TBS_ST_ERROR;
    out->count = uint32_t(count);
    return 0;
}

void hubd_print_socket_info(const hubd_server_socket_t *s) {
    int family = s->addr.sa.sa_family;
    const char *fam = family == AF_INET ? "AF_INET" : family == AF_INET6 ? "AF_INET6" : "UNKNOWN";
    // An unknown family has no port to read, so 0 is shown for it.
    int port = family == AF_INET || family == AF_INET6 ? ntohs(sysutl_sockaddr_get_port(&s->addr.sa)) : 0;
    const char *proto = s->protocol == HUBD_PROTOCOL_UDP   ? "UDP"
                        : s->protocol == HUBD_PROTOCOL_TCP ? "TCP"
                                                           : "UNKNOWN";
    imsg_print(IMSG_TYPE_OUTPUT, tab(), HUBD_MSG_SOCKET_INFO, fam, s->fd, port, proto);
}

// Announces the server's program, uuid, pathname and ports to the broker. A null uuid is sent as
// TBS_UUID_NULL. An RPC failure gives TBS_ST_TIMED_OUT, otherwise the broker's own status is
// returned.
tbs_status_t hubd_register_server(hubd_handle_t *handle, const hubd_rpc_trait_t *trait,
                                  const tbs_uuid_t *uuid, const char *pathname,
                                  const hubd_server_socket_t *sockets, int count) {
    hubd_register_server_req_t req{};
    if (hubd_port_list_from_socket_vec(sockets, count, &req.ports) != 0) return TBS_ST_ERROR;
    // The broker is sent ports in host order, the same order in which hubd_find_server reads them
    // from its reply.
    for (uint32_t i = 0; i < req.ports.count; ++i)
        req.ports.ports[i].port = ntohs(uint16_t(req.ports.ports[i].port));
    hubd_handle_use use(handle);
    {
        // Covers only the getting of the handle, whereas report keeps the lock through its call.
        // use stands outside the block, so the handle remains held for the call.
        hubd_lock lk;
        tbs_status_t st = use.get();
        if (st != 0) return st;
    }
    req.trait = *trait;
    req.uuid = uuid ? *uuid : TBS_UUID_NULL;
    req.pathname = const_cast<char *>(pathname);
    req.pid = int32_t(getpid());
    hubd_null_reply_t rep{};
    int rs = hubd_call<xdr_hubd_register_server_req_t, xdr_hubd_null_reply_t>(
        use.handle(), HUBD_PROC_REGISTER_SERVER, &req, &rep);
    if (rs != KS_RPC_SUCCESS) {
        hubd_call_failed(use.handle(), "hubd_register_server");
        return TBS_ST_TIMED_OUT;
    }
    return rep.hdr.status;
}

tbs_status_t hubd_server_idle(hubd_handle_t *handle, int exiting) {
    hubd_server_idle_req_t req{};
    req.exiting = exiting;
    return report<xdr_hubd_server_idle_req_t>(handle, HUBD_PROC_SERVER_IDLE, &req,
                                              "hubd_server_idle");
}

// A null uuid is sent as TBS_UUID_NULL, as in registration.
tbs_status_t hubd_server_busy(hubd_handle_t *handle, const tbs_uuid_t *uuid) {
    hubd_server_busy_req_t req{};
    req.uuid = uuid ? *uuid : TBS_UUID_NULL;
    return report<xdr_hubd_server_busy_req_t>(handle, HUBD_PROC_SERVER_BUSY, &req,
                                              "hubd_server_busy");
}

tbs_status_t hubd_server_alternate_uuid(hubd_handle_t *handle, const tbs_uuid_t *uuid) {
    hubd_server_alternate_uuid_req_t req{};
    req.uuid = uuid ? *uuid : TBS_UUID_NULL;
    return report<xdr_hubd_server_alternate_uuid_req_t>(handle, HUBD_PROC_SERVER_ALTERNATE_UUID,
                                                        &req, "hubd_server_alternate_uuid");
}

// Each output may be null if it is not wanted. The strings are literals and must not be freed, and
// the port is a plain number in host order.
void hubdsvr_get_server_socket(const char **service, const char **protocol,
                               const char **port_file, int *port) {
    hubd_lock lk;
    if (service) *service = "hubd";
    if (protocol) *protocol = "udp";
    if (port_file) *port_file = ".hubd_well_known_port";
    if (port) *port = 371;
}

int hubdsvr_get_server_type() {
    hubd_lock lk;
    return 0;
}

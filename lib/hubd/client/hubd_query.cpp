// Queries on broker handles: finding and connecting to servers, host
// descriptions and their options, and registration in a client list.
#include "lib/hubd/client/hubd_int.h"

#include "lib/hubd/client/clnt_list.h"
#include "lib/ks/clp.h"
#include "lib/ks/fileutl.h"
#include "lib/ks/imsg.h"
#include "lib/ks/stg.h"
#include "lib/ks/strutl.h"
#include "lib/ks/sysutl.h"

#include "include/ks_errno.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Puts questions to a broker over RPC and hands the answers to the caller: where a server listens,
// what a host is like, and that this client exists. hubd_connect_to_server gets a handle, lets
// hubd_find_server fill in the addresses, and tries them in turn until a client can be made. Host
// descriptions are cached on the handle's connection, and callers receive copies of their own. The
// calls that use a handle hold hubd_lock throughout, including nested calls, so the lock must
// allow nesting.
const imsg_msg_table_t *tab() { return _hubd_hubd_msg_table_adr(); }

// The caller owns the copy. A null result means a null source or no memory.
char *dup_or_null(const char *s) { return s ? strdup(s) : nullptr; }

// Copies only the string fields. Pointers already in the target are overwritten, not freed, so it
// must be empty on entry. The const_cast is there for clnt_hostinfo_field; the source is only
// read.
void copy_hostinfo(const clnt_hostinfo_t *from, clnt_hostinfo_t *to) {
    clnt_hostinfo_t *src = const_cast<clnt_hostinfo_t *>(from);
    for (int i = 0; i < CLNT_HOSTINFO_STRINGS; ++i)
        *clnt_hostinfo_field(to, i) = dup_or_null(*clnt_hostinfo_field(src, i));
}

// The address of the broker with a server's port, of the entry's family.
void with_port(const sockaddr_storage &broker, uint32_t port, sockaddr_storage *out) {
    *out = broker;
    // The port arrives in host order and is stored in network order.
    sysutl_sockaddr_set_port(reinterpret_cast<sockaddr *>(out), htons(uint16_t(port)));
}

// 1001 for a refused or reset connection, else the errno's status.
tbs_status_t create_failure_status() {
    const ks_rpc_createerr_t *ce = ks_rpc_get_createerr();
    int e = ce->cf_error.ru.RE_errno;
    using namespace ks_errnum;
    // The error number may be of the ks or the WSA kind, so both forms of refused and reset are
    // tested before any conversion.
    if (ce->cf_stat == KS_RPC_SYSTEMERROR &&
        (e == KS_ECONNREFUSED || e == KS_ECONNRESET || e == KS_WSAECONNREFUSED ||
         e == KS_WSAECONNRESET))
        return TBS_ST_ERROR;
    // Numbers from 10000 up are taken as WSA ones and go through the host's errno to the ks one.
    // If there is no host equivalent, the number is passed on as it is.
    if (e >= 10000) {
        int host = ks_wsa_to_host(e);
        e = host > 0 ? ks_errno_from_host(host) : e;
    }
    return tbs_errno2status(e);
}

}  // namespace

// The broker answers with ports, and the addresses come from its own connection, so the server is
// taken to be on the broker's host. An RPC failure gives TBS_ST_TIMED_OUT whatever its cause;
// otherwise the broker's status is returned, unless no address fits.
tbs_status_t hubd_find_server(hubd_handle_t *h, const hubd_rpc_trait_t *trait,
                              const tbs_uuid_t *uuid, const char *pathname,
                              hubd_addr_block_t *out) {
    hubd_lock lk;
    hubd_connection_t *c = h->connection;
    // A generic connection may be asked only about the generic service program. This is checked
    // before *out is cleared, so a refusal leaves *out as it was.
    if (c->generic && trait->prog != HUBD_GENERIC_SERVICE_PROGRAM) {
        tbs_log_int_error("xdr/hubd", tab(), HUBD_MSG_GENERIC_ONLY, __FILE__, __LINE__, nullptr,
                          (unsigned long)trait->prog);
        return TBS_ST_ERROR;
    }
    *out = {};
    hubd_find_server_req_t req{};
    req.trait = *trait;
    req.uuid = uuid ? *uuid : TBS_UUID_NULL;
    req.pathname = const_cast<char *>(pathname ? pathname : "");
    // The old protocol has its own procedure, and its reply holds a single IPv4 address. Only the
    // port is taken from it, joined to the broker's first IPv4 address; a broker known only by
    // IPv6 therefore ends in an error.
    if (c->version == int(HUBD_PROTOCOL_OLD)) {
        hubd_find_server_v70_reply_t rep{};
        int st = hubd_call<xdr_hubd_find_server_req_t, xdr_hubd_find_server_v70_reply_t>(
            h, HUBD_PROC_FIND_SERVER_V70, &req, &rep);
        if (st != KS_RPC_SUCCESS) {
            hubd_call_failed(h, "hubd_find_server_v70");
            return TBS_ST_TIMED_OUT;
        }
        tbs_status_t result = rep.hdr.status;
        if (result == 0) {
            int v4 = -1;
            for (int i = 0; i < c->server_addr.addr_count && v4 < 0; ++i)
                if (c->server_addr.addr[i].ss_family == AF_INET) v4 = i;
            if (v4 < 0) {
                result = TBS_ST_ERROR;
            } else {
                out->addr_count = 1;
                // sin_port is in network order and with_port expects host order, hence the ntohs.
                with_port(c->server_addr.addr[v4], ntohs(rep.addr.sin_port), &out->addr[0]);
            }
        }
        hubd_free_reply<xdr_hubd_find_server_v70_reply_t>(&rep);
        return result;
    }
    hubd_find_server_reply_t rep{};
    int st = hubd_call<xdr_hubd_find_server_req_t, xdr_hubd_find_server_reply_t>(
        h, HUBD_PROC_FIND_SERVER, &req, &rep);
    if (st != KS_RPC_SUCCESS) {
        hubd_call_failed(h, "hubd_find_server");
        return TBS_ST_TIMED_OUT;
    }
    tbs_status_t result = rep.hdr.status;
    if (result == 0) {
        // Pairs each broker address with the first port of the same family, keeping the order of
        // the broker's addresses. With IPv6 and IPv4 broker addresses and a reply of only IPv4
        // port 5000, the result is one address, the IPv4 one with port 5000.
        for (int i = 0; i < c->server_addr.addr_count && out->addr_count < 2; ++i) {
            const sockaddr_storage &b = c->server_addr.addr[i];
            // At most two entries are looked at, whatever count the reply carries.
            for (uint32_t k = 0; k < rep.ports.count && k < 2; ++k)
                if (rep.ports.ports[k].family == b.ss_family) {
                    with_port(b, rep.ports.ports[k].port, &out->addr[out->addr_count++]);
                    break;
                }
        }
        // The server exists, but no family is common to its ports and the broker's addresses.
        if (out->addr_count == 0) result = TBS_ST_INCOMPAT_VERSIONS;
    }
    // Must follow the last use of rep; it runs for a refused request too, as the reply was decoded
    // either way.
    hubd_free_reply<xdr_hubd_find_server_reply_t>(&rep);
    return result;
}

// The caller sets use_tcp and retry_wait in conn beforehand. On success conn holds the client and
// its socket; on failure the client is null and the socket is -1, though server_addr may already
// be filled in.
tbs_status_t hubd_connect_to_server(const char *host, const hubd_rpc_trait_t *trait,
                                    hubd_server_conn_t *conn, const tbs_uuid_t *uuid,
                                    const char *pathname, const char *name) {
    hubd_lock lk;
    conn->socket = -1;
    conn->client = nullptr;
    const char *shown = host && *host ? host : hubd_local_hostname(1);
    if (!shown) shown = "";
    hubd_handle_t *h = nullptr;
    if (hubd_get_handle(host, &h) != 0) {
        imsg_print(IMSG_TYPE_ERROR, tab(), HUBD_MSG_NO_BROKER, shown);
        return TBS_ST_NOT_FOUND;
    }
    // Frees the handle on each return from here on, success included. Being declared after lk, it
    // runs while the lock is still held.
    struct releaser {
        hubd_handle_t *h;
        ~releaser() { hubd_free_handle(h); }
    } rel{h};
    tbs_status_t st = hubd_find_server(h, trait, uuid, pathname, &conn->server_addr);
    if (st != 0) {
        char text[TBS_UUID_STR_SIZE];
        imsg_print(IMSG_TYPE_ERROR, tab(), HUBD_MSG_NO_SERVER, name ? name : "",
                   tbs_uuid_to_str(uuid ? uuid : &TBS_UUID_NULL, text), pathname ? pathname : "",
                   shown);
        return st;
    }
    // Failure texts are held back until the outcome is known: they become warnings if a later
    // address works and errors if none does.
    std::vector<std::string> failures;
    tbs_status_t first = 0;
    for (int i = 0; i < conn->server_addr.addr_count; ++i) {
        auto *addr = reinterpret_cast<sockaddr *>(&conn->server_addr.addr[i]);
        int fd = -1;
        tbs_status_t fail = 0;
        if (conn->use_tcp) {
            conn->client = ks_clnttcp_create_sockaddr(addr, trait->prog, trait->vers, &fd, 0, 0);
            if (conn->client && imsg_get_desired_verbosity() >= 2 &&
                imsg_should_trace("xdr/hubd", 2)) {
                hubd_sockaddr_u local{};
                socklen_t len = sizeof local;
                getsockname(fd, &local.sa, &len);
                char l[128], r[128];
                imsg_print(IMSG_TYPE_TRACE, tab(), HUBD_MSG_TCP_CLIENT,
                           static_cast<void *>(conn->client), fd,
                           sysutl_sockaddr_to_str(&local.sa, sizeof l, l),
                           sysutl_sockaddr_to_str(addr, sizeof r, r));
            }
            if (!conn->client) {
                fail = create_failure_status();
                failures.push_back(ks_clnt_spcreateerror("ks_clnttcp_create"));
            }
        } else {
            hubd_server_socket_t s{};
            // The datagram socket is made and bound here first, so the port rule of trait->prog
            // applies to the client's own port.
            fail = hubd_alloc_socket_family(addr->sa_family, 2, trait->prog, 1, 1, &s);
            if (fail == 0) {
                fd = s.fd;
                struct timeval wait = {conn->retry_wait, 0};
                conn->client = ks_clntudp_create_sockaddr(addr, trait->prog, trait->vers, wait, &fd);
                if (conn->client) {
                    // As in ONC RPC, a client does not close a descriptor it was given unless told
                    // to. This passes ownership of the socket to the client.
                    ks_clnt_control(conn->client, KS_CLSET_FD_CLOSE, nullptr);
                } else {
                    fail = create_failure_status();
                    failures.push_back(ks_clnt_spcreateerror("ks_clntudp_create"));
                    // No client took the socket over, so it is closed here, after the creation
                    // error has been read.
                    close(fd);
                }
            } else {
                failures.push_back(ks_clnt_spcreateerror("ks_clntudp_create"));
            }
        }
        if (conn->client) {
            conn->socket = fd;
            for (const std::string &f : failures)
                imsg_print(IMSG_TYPE_WARNING, tab(), HUBD_MSG_LINE, f.c_str());
            return 0;
        }
        // The first address that failed decides the status returned; later failures show only in
        // the messages.
        if (!first) first = fail ? fail : TBS_ST_ERROR;
    }
    for (const std::string &f : failures) imsg_print(IMSG_TYPE_ERROR, tab(), HUBD_MSG_LINE, f.c_str());
    imsg_print(IMSG_TYPE_ERROR, tab(), HUBD_MSG_NO_CONNECTION, name ? name : "", shown);
    return first ? first : TBS_ST_ERROR;
}

// Answers for this host without a broker when host is null, empty or local. Otherwise the
// connection's cached description is used, or fetched once. seconds limits only the getting of the
// handle; the query has its own limit of 4 seconds before scaling. Since *out is cleared first,
// hubd_hostinfo_free can be called on it after a failure too.
tbs_status_t hubd_hostinfo_timeout(const char *host, int seconds, clnt_hostinfo_t *out) {
    hubd_lock lk;
    *out = {};
    if (!host || !*host || fileutl_is_localhost(host)) {
        clnt_hostinfo_t local{};
        if (clnt_list_get_local_hostinfo(&local) != 0) return TBS_ST_ERROR;
        copy_hostinfo(&local, out);
        // out has its own strings by now, so freeing this one does not affect the result.
        std::free(local.registry_host);
        return 0;
    }
    hubd_handle_t *h = nullptr;
    tbs_status_t st = hubd_get_handle_timeout(host, hubd_scaled_timeout(seconds), 1, &h);
    if (st != 0) return st;
    struct releaser {
        hubd_handle_t *h;
        ~releaser() { hubd_free_handle(h); }
    } rel{h};
    hubd_connection_t *c = h->connection;
    if (!c->hostinfo) {
        hubd_hostinfo_req_t req{};
        hubd_hostinfo_reply_t rep{};
        struct timeval t = hubd_scaled_timeout(4);
        int rs = hubd_call<xdr_hubd_hostinfo_req_t, xdr_hubd_hostinfo_reply_t>(
            h, HUBD_PROC_HOSTINFO, &req, &rep, &t);
        if (rs != KS_RPC_SUCCESS)
            return hubd_quiet_failure_status(rs);
        st = rep.hdr.status;
        if (st == 0) {
            // Running out of memory here is no failure: the cache stays empty, the caller still
            // gets the description, and the next call asks the broker again.
            auto *copy = static_cast<clnt_hostinfo_t *>(std::calloc(1, sizeof(clnt_hostinfo_t)));
            if (copy) copy_hostinfo(&rep.info, copy);
            if (c->hostinfo) {
                hubd_hostinfo_free(c->hostinfo);
                std::free(c->hostinfo);
            }
            c->hostinfo = copy;
            copy_hostinfo(&rep.info, out);
        }
        // Both copies read strings of rep, so it is released only after them.
        hubd_free_reply<xdr_hubd_hostinfo_reply_t>(&rep);
        return st;
    }
    copy_hostinfo(c->hostinfo, out);
    return 0;
}

tbs_status_t hubd_hostinfo(const char *host, clnt_hostinfo_t *out) {
    return hubd_hostinfo_timeout(host, 4, out);
}

// Frees the strings but not the structure, which may be the caller's own variable; the cache above
// frees its structure separately. The pointers are nulled, so a second call does no harm.
void hubd_hostinfo_free(clnt_hostinfo_t *info) {
    if (!info) return;
    for (int i = 0; i < CLNT_HOSTINFO_STRINGS; ++i) {
        char **f = clnt_hostinfo_field(info, i);
        std::free(*f);
        *f = nullptr;
    }
}

// Sorts the option string into known flags and the remaining words, which are joined by single
// spaces. The flag -no_servers with the words a and b gives no_servers 1 and rest "a b". A null or
// empty string gives cleared options and 0; 1062 is returned when memory for the work or the
// result cannot be had.
tbs_status_t hubd_hostinfo_parse_opts(const clnt_hostinfo_t *info, hubd_hostinfo_opts_t *opts) {
    enum { NO_SERVERS = 1 };
    static const clp_flag_t flags[] = {{"-no_servers", NO_SERVERS, 0}, {nullptr, 0, 0}};
    *opts = {};
    if (!info || !info->options || !*info->options) return 0;
    stg_area_t *area = stg_create_area(1024);
    if (!area) return 1062;
    // Deletes the area on every return. Words taken from the parser are therefore copied into rest
    // and name, not kept as pointers.
    struct area_guard {
        stg_area_t *a;
        ~area_guard() { stg_delete_area(&a); }
    } guard{area};
    clp_hdl_t *clp = clp_create_hdl_using_string(info->options, flags, area);
    if (!clp) return 1062;
    std::string rest;
    tbs_status_t st = 0;
    for (;;) {
        int value;
        int r = clp_get_next_flag_value(clp, 1, &value);
        if (r == CLP_FOUND) {
            if (value == NO_SERVERS) opts->no_servers = 1;
            continue;
        }
        if (r == CLP_ERROR) {
            char name[256] = "";
            char *word = nullptr;
            if (clp_get_next_arg(clp, &word) == CLP_FOUND && word)
                strutl_cpy_buf(name, word, sizeof name);
            imsg_print(IMSG_TYPE_ERROR, _tbs_cmsg_tbs_msg_table_adr(), TBS_MSG_NO_FLAG_CODE);
            imsg_print(IMSG_TYPE_ERROR, tab(), HUBD_MSG_NO_OPTION_HANDLER, name);
            st = TBS_ST_ERROR;
            break;
        }
        // No flag is next, so one plain word is taken and the loop looks for flags again. Flags
        // may thus stand between or after words.
        char *word = nullptr;
        if (clp_get_next_arg(clp, &word) != CLP_FOUND) break;
        if (!rest.empty()) rest += ' ';
        rest += word;
    }
    clp_destroy_hdl(&clp);
    if (st == 0 && !rest.empty()) {
        opts->rest = strdup(rest.c_str());
        if (!opts->rest) return 1062;
    }
    // After an unknown flag the flags already seen are dropped and rest is never set, so the
    // caller gets empty options with the error.
    if (st != 0) opts->no_servers = 0;
    return st;
}

// The structure itself stays with the caller. A null opts is accepted, and so is a second call.
void hubd_hostinfo_free_opts(hubd_hostinfo_opts_t *opts) {
    if (!opts) return;
    std::free(opts->rest);
    opts->rest = nullptr;
}

// Registers this client with a broker once per process, told apart by numeric address, and with no
// more than two brokers. Nothing is returned; a failed call is only handed to hubd_call_failed.
void hubd_clnt_list_register(hubd_handle_t *h) {
    static char registered[2][256];
    static int count;
    hubd_lock lk;
    if (!h || !h->connection || h->connection->server_addr.addr_count == 0) return;
    char text[256];
    if (sysutl_host_numeric(reinterpret_cast<sockaddr *>(&h->connection->server_addr.addr[0]),
                            sizeof text, text, 0, nullptr) != 0)
        return;
    // Colons of an IPv6 address are replaced, so "fe80::1" is remembered as "fe80__1".
    for (char *p = text; *p; ++p)
        if (*p == ':') *p = '_';
    for (int i = 0; i < count; ++i)
        if (std::strcmp(registered[i], text) == 0) return;
    if (count >= 2) return;
    // Recorded before the call is made, so a broker that fails to answer is not tried again.
    strutl_cpy_buf(registered[count++], text, sizeof registered[0]);
    hubd_clnt_list_register_req_t req{};
    if (clnt_list_get_local_hostinfo(&req.info) != 0) return;
    hubd_clnt_list_register_reply_t rep{};
    int st = hubd_call<xdr_hubd_clnt_list_register_req_t, xdr_hubd_clnt_list_register_reply_t>(
        h, HUBD_PROC_CLNT_LIST_REGISTER, &req, &rep);
    if (st != KS_RPC_SUCCESS) hubd_call_failed(h, "hubd_clnt_list_register");
    std::free(req.info.registry_host);
}

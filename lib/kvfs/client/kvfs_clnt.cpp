// The file-transfer client: handles, the KVFS calls and the transfers
// that follow them.
#include "lib/kvfs/client/kvfs_clnt.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "lib/kvfs/client/kvfs_sockutl.h"
#include "lib/kvfs/client/kvfs_xdr.h"
#include "include/ks_errno.h"
#include "lib/credmap/client/credmap.h"
#include "lib/hubd/client/hubd.h"
#include "lib/ks/clnt.h"
#include "lib/ks/fileutl.h"
#include "lib/ks/rpc_auth.h"
#include "lib/ks/sysutl.h"

namespace {

constexpr int kDefaultSeconds = 120;
constexpr tbs_status_t kNoServer = TBS_ST_NOT_FOUND, kNoReply = TBS_ST_TIMED_OUT;
int g_seconds = kDefaultSeconds;

timeval call_time() { return {g_seconds, 0}; }

// The host the credentials are mapped for: null for this host.
const char *cred_host(const kvfs_handle_t *h) {
    return !h->host[0] || fileutl_is_localhost(h->host) ? nullptr : h->host;
}

void drop_client(kvfs_handle_t *h) {
    if (!h->clnt) return;
    if (h->clnt->cl_auth) {
        ks_auth_destroy(h->clnt->cl_auth);
        h->clnt->cl_auth = nullptr;
    }
    ks_clnt_destroy(h->clnt);
    h->clnt = nullptr;
    h->sock = -1;
}

void broken(kvfs_handle_t *h) {
    h->broken = true;
    drop_client(h);
}

bool set_auth(kvfs_handle_t *h) {
    ks_auth_t *a = credmap_authunix_create(cred_host(h), h->has_creds ? &h->creds : nullptr);
    if (!a) return false;
    if (h->clnt->cl_auth) ks_auth_destroy(h->clnt->cl_auth);
    h->clnt->cl_auth = a;
    return true;
}

void fill_hdr(kvfs_handle_t *h, kvfs_hdr_req_t *hdr) {
    hdr->stamp = h->stamp;
    hdr->sequence = h->sequence++;
}

// One call: the reply's status, or 1004 (the handle broken) when none came.
template <class Req, auto XReq, class Rep, auto XRep>
tbs_status_t call(kvfs_handle_t *h, uint32_t proc, Req *req, Rep *rep) {
    if (h->broken || !h->clnt) return kNoReply;
    fill_hdr(h, &req->hdr);
    if (ks_clnt_call(h->clnt, proc, ks_xdrproc<XReq>, req, ks_xdrproc<XRep>, rep, call_time()) != 0) {
        broken(h);
        return kNoReply;
    }
    return rep->hdr.status;
}

tbs_status_t contact(kvfs_handle_t *h) {
    kvfs_contact_req_t req{};
    req.version = KVFS_PROTOCOL_VERSION;
    req.uuid = h->uuid;
    kvfs_contact_reply_t rep{};
    tbs_status_t st =
        call<kvfs_contact_req_t, xdr_kvfs_contact_req_t, kvfs_contact_reply_t, xdr_kvfs_contact_reply_t>(
            h, KVFS_CONTACT, &req, &rep);
    if (st == 0 && rep.server_version != KVFS_PROTOCOL_VERSION) st = TBS_ST_INCOMPAT_VERSIONS;
    if (st == 0) h->sharing = rep.sharing;
    return st;
}

// Connects to the address and makes the contact call.
tbs_status_t connect_to(kvfs_handle_t *h, const sockaddr_storage &a) {
    h->addr = a;
    h->addr_len = a.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    sockaddr_storage copy = a;
    h->sock = -1;
    h->clnt = sysutl_clnttcp_create(reinterpret_cast<sockaddr *>(&copy), h->program, KVFS_VERS,
                                    &h->sock, 0, 0);
    if (!h->clnt) return kNoServer;
    h->stamp = sysutl_sock_port_uniquifier() % (int64_t(1) << 31);
    h->broken = false;
    if (!set_auth(h)) {
        drop_client(h);
        return 1063;
    }
    tbs_status_t st = contact(h);
    if (st != 0) drop_client(h);
    return st;
}

kvfs_handle_t *new_handle(const char *host, const tbs_uuid_t *uuid, uint32_t program) {
    auto *h = new (std::nothrow) kvfs_handle_t;
    if (!h) return nullptr;
    std::snprintf(h->host, sizeof h->host, "%s", host ? host : "");
    h->uuid = *uuid;
    h->program = program;
    return h;
}

// Runs the data stream of a transfer on the handle's socket.
tbs_status_t stream(kvfs_handle_t *h, const char *path, int send, const tbs_fstat_db_t &rec) {
    kvfs_sockutl_xfer_t *x = nullptr;
    int st = kvfs_sockutl_xfer_allocate(h->sock, path, rec.words[0] == 0, KVFS_MODE_RPC_CLIENT, send,
                                        rec.size, KVFS_UNSHARED_BUFFER, &x);
    if (st == 0) {
        uint64_t bytes = 0;
        st = kvfs_sockutl_xfer_run(x, g_seconds * 1000, &bytes);
        kvfs_sockutl_xfer_free(x);
    }
    // The server closes the connection after a file of type 0.
    if (st != 0 || rec.words[0] == 0) broken(h);
    return st;
}

bool usable(const kvfs_handle_t *h) { return h && !h->broken && h->clnt; }

}  // namespace

tbs_status_t kvfs_clnt_open(const char *host, const tbs_uuid_t *uuid, const char *path, int unshared,
                            kvfs_handle_t **out) {
    if (!out || !uuid) return TBS_ST_INVALID_ARGUMENT;
    *out = nullptr;
    kvfs_handle_t *h = new_handle(host, uuid, unshared ? KVFS_PROG_UNSHARED : KVFS_PROG);
    if (!h) return 1062;
    hubd_handle_t *broker = nullptr;
    if (hubd_get_handle(host && *host ? host : nullptr, &broker) != 0 || !broker) {
        delete h;
        return kNoServer;
    }
    hubd_rpc_trait_t trait{h->program, KVFS_VERS, HUBD_PROTOCOL_TCP};
    hubd_addr_block_t blk{};
    tbs_status_t st = kNoServer;
    if (hubd_find_server(broker, &trait, uuid, path ? path : "", &blk) == 0) {
        for (int i = 0; i < std::min(blk.addr_count, 2); ++i) {
            st = connect_to(h, blk.addr[i]);
            if (st != kNoServer) break;
        }
    }
    hubd_free_handle(broker);
    if (st != 0) {
        delete h;
        return st;
    }
    *out = h;
    return 0;
}

tbs_status_t kvfs_clnt_open_addr(const uint8_t *addr, const char *host, const tbs_uuid_t *uuid,
                                 kvfs_handle_t **out) {
    if (!out || !uuid || !addr) return TBS_ST_INVALID_ARGUMENT;
    *out = nullptr;
    sockaddr_storage a{};
    std::memcpy(&a, addr, KVFS_ADDR_SIZE);
    if (a.ss_family != AF_INET && a.ss_family != AF_INET6) return kNoServer;
    kvfs_handle_t *h = new_handle(host, uuid, KVFS_PROG);
    if (!h) return 1062;
    tbs_status_t st = connect_to(h, a);
    if (st != 0) {
        delete h;
        return st;
    }
    *out = h;
    return 0;
}

int kvfs_clnt_addr(const kvfs_handle_t *h, uint8_t *addr) {
    std::memset(addr, 0, KVFS_ADDR_SIZE);
    if (!h || h->addr_len == 0 || h->addr_len > socklen_t(KVFS_ADDR_SIZE)) return 1;
    std::memcpy(addr, &h->addr, h->addr_len);
    return 0;
}

uint32_t kvfs_clnt_attributes(const kvfs_handle_t *) { return KVFS_ATTR_UNSHARED; }

void kvfs_clnt_free(kvfs_handle_t **h) {
    if (!h || !*h) return;
    drop_client(*h);
    delete *h;
    *h = nullptr;
}

tbs_status_t kvfs_clnt_contact(kvfs_handle_t *h) {
    if (!usable(h)) return kNoReply;
    return contact(h);
}

tbs_status_t kvfs_clnt_set_credentials(kvfs_handle_t *h, const credutl_sid_credentials_t *creds) {
    if (!h) return TBS_ST_INVALID_ARGUMENT;
    h->has_creds = creds != nullptr;
    if (creds) h->creds = *creds;
    if (h->clnt && !set_auth(h)) return 1063;
    return 0;
}

tbs_status_t kvfs_clnt_store(kvfs_handle_t *h, const char *local, const char *remote,
                             const tbs_fstat_db_t *rec) {
    if (!h || !local || !*local || !remote || !rec) return TBS_ST_INVALID_ARGUMENT;
    if (access(local, R_OK) != 0) return tbs_errno2status(ks_errno_from_host(errno));
    kvfs_store_req_t req{};
    req.pname = const_cast<char *>(remote);
    req.fstat = *rec;
    kvfs_store_reply_t rep{};
    tbs_status_t st =
        call<kvfs_store_req_t, xdr_kvfs_store_req_t, kvfs_store_reply_t, xdr_kvfs_store_reply_t>(
            h, KVFS_RECEIVE_FILE, &req, &rep);
    if (st != 0) return st;
    return stream(h, local, 1, *rec);
}

tbs_status_t kvfs_clnt_retrieve(kvfs_handle_t *h, const char *remote, const char *local,
                                tbs_fstat_db_t *rec) {
    if (!h || !local || !*local || !remote || !rec) return TBS_ST_INVALID_ARGUMENT;
    kvfs_retrieve_req_t req{};
    req.pname = const_cast<char *>(remote);
    kvfs_retrieve_reply_t rep{};
    tbs_status_t st = call<kvfs_retrieve_req_t, xdr_kvfs_retrieve_req_t, kvfs_retrieve_reply_t,
                           xdr_kvfs_retrieve_reply_t>(h, KVFS_SEND_FILE, &req, &rep);
    if (st != 0) return st;
    *rec = rep.fstat;
    return stream(h, local, 0, rep.fstat);
}

tbs_status_t kvfs_clnt_get_fstat(kvfs_handle_t *h, const char *remote, int flag,
                                 tbs_fstat_db_t *rec) {
    if (!h || !remote || !rec) return TBS_ST_INVALID_ARGUMENT;
    kvfs_get_fstat_req_t req{};
    req.flag = flag;
    req.pname = const_cast<char *>(remote);
    kvfs_get_fstat_reply_t rep{};
    tbs_status_t st = call<kvfs_get_fstat_req_t, xdr_kvfs_get_fstat_req_t, kvfs_get_fstat_reply_t,
                           xdr_kvfs_get_fstat_reply_t>(h, KVFS_GET_FSTAT, &req, &rep);
    if (st == 0) *rec = rep.fstat;
    return st;
}

tbs_status_t kvfs_clnt_exit(kvfs_handle_t *h) {
    if (!h) return TBS_ST_INVALID_ARGUMENT;
    kvfs_null_req_t req{};
    kvfs_null_reply_t rep{};
    return call<kvfs_null_req_t, xdr_kvfs_null_req_t, kvfs_null_reply_t, xdr_kvfs_null_reply_t>(
        h, KVFS_SERVER_EXIT, &req, &rep);
}

void kvfs_clnt_set_timeout(int seconds) { g_seconds = seconds > 0 ? seconds : kDefaultSeconds; }

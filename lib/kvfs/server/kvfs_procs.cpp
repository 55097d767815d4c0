// xferd's requests: the procedure table, the dispatcher, the caller, path
// and access checks, the procedures, and the life of a transfer record.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "platform/accounts.h"
#include "platform/filesec.h"
#include "platform/fmode.h"
#include "lib/kvfs/client/kvfs_sockutl.h"
#include "lib/kvfs/client/kvfs_xdr.h"
#include "include/ks_errno.h"
#include "lib/hubd/client/svr_frame.h"
#include "lib/ks/credutl.h"
#include "lib/ks/credutl_peer.h"
#include "lib/ks/imsg.h"
#include "lib/ks/imsg_log.h"
#include "lib/ks/pfm.h"
#include "lib/ks/rpc_auth.h"
#include "lib/ks/rt.h"
#include "lib/ks/server_id_nt.h"
#include "lib/ks/svc.h"
#include "lib/ks/sysutl.h"
#include "lib/kvfs/server/kvfs_svr.h"
#include "lib/kvfs/server/kvfs_xfer_rt.h"
#include "lib/tbs/tbs_xdr.h"
#include "lib/vob/names/tbs_fstat.h"
#include "lib/vob/api/vob_ob.h"
#include "lib/kvfs/poold/vobsvr_files.h"
#include "lib/vob/clients/vobsvr_xdr.h"

namespace {

const char kSource[] = "kvfs_procs.cpp";
const char kAllowEnv[] = "XFERD_ALLOW_HOSTS";
constexpr tbs_status_t kDisabled = TBS_ST_NOT_FOUND, kBusy = 1033, kNoAccess = 1063,
                       kNoMemory = 1062, kTooLong = 1084;
constexpr int M_FREE_ARGS = 0, M_RPC = 14, M_ABORTED = 21;

const imsg_msg_table_t *msgs() { return _kvfs_msg_table_adr(); }
kvfs_svr_state_t &g() { return kvfs_svr(); }

struct call_t {
    const void *req;
    void *reply;
    const credutl_whole_credentials_t *creds;
    ks_svc_req_t *rq;
    ks_xprt_t *xprt;
    bool started = false;  // a transfer was accepted: its connection leaves the RPC layer
};
typedef void (*handler_t)(call_t &c);

struct row_t {
    const char *name;
    ks_xdrproc_t req;
    size_t req_size;
    ks_xdrproc_t reply;
    size_t reply_size;
    handler_t handler;
};

tbs_status_t &status_of(call_t &c) { return static_cast<kvfs_hdr_reply_t *>(c.reply)->status; }

// ---- the transfer record ----

struct xfer_rec {
    std::string shown;  // the pathname as the client gave it
    std::unique_ptr<vobsvr_local_t> local;
    std::string path;  // the name the data stream writes, or names in messages
    int file = -1;     // a sender's file, opened when its request was checked
    int direction = 0;  // 1 sending to the client
    ks_xprt_t *xprt = nullptr;
    tbs_fstat_db_t fstat{};
};

void end_of_transfer(tbs_status_t st, uint64_t bytes, void *arg);

void transfer_start(void *arg) {
    auto *r = static_cast<xfer_rec *>(arg);
    PFM_ASSERT(g().num_conn > 0, kSource);
    PFM_ASSERT(g().starting > 0, kSource);
    --g().starting;
    --g().num_conn;
    const int file = r->file;
    r->file = -1;
    tbs_status_t st = kvfs_xfer_file_rt(r->xprt->xp_fd, r->path.c_str(), r->direction, r->direction,
                                        &r->fstat, g().buffer, g().data_timeout, end_of_transfer, r,
                                        file);
    if (st == 0) return;
    imsg_print_shared(IMSG_TYPE_ERROR, "kvfs", _tbs_cmsg_tbs_msg_table_adr(), 47, "kvfs_xfer_file",
                      r->path.c_str(), tbs_strerror(st));
    --g().num_xfers;
    // The runtime closed the socket on its failure; the transport goes too.
    r->xprt->xp_fd = -1;
    ks_svc_destroy(r->xprt);
    delete r;
    kvfs_svr_activity_ended("Close, IDLE: %d+%d\n", "Close, BUSY: %d+%d\n");
}

void end_of_transfer(tbs_status_t st, uint64_t bytes, void *arg) {
    auto *r = static_cast<xfer_rec *>(arg);
    PFM_ASSERT(g().num_xfers > 0, kSource);
    --g().num_xfers;
    kvfs_svr_trace("Transfer of '%s' completed.  %d transfers now in progress.\n", r->shown.c_str(),
                   g().num_xfers);
    if (st != 0) {
        char addr[257] = "";
        sysutl_netbuf_to_str(&r->xprt->xp_rtaddr, sizeof addr, addr);
        imsg_print_shared(IMSG_TYPE_ERROR, "kvfs", msgs(), M_ABORTED, r->shown.c_str(), addr,
                          r->direction ? "<-" : "->", (unsigned long long)bytes,
                          (unsigned long long)r->fstat.size, tbs_strerror(st));
        // The runtime closed the socket of a failed transfer.
        r->xprt->xp_fd = -1;
        ks_svc_destroy(r->xprt);
    } else {
        // A stored file: the server identity's, mode & 0777 less the umask;
        // the regular file with one name now at the stored name, held.
        if (r->direction == 0) {
            mode_t mask = 022;
            sysutl_get_umask(&mask);
            const int fd = openat(r->local->dir, r->local->leaf.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
            struct stat st {};
            if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1)
                server_protect_fsobj_acl_fd(fd, &g().ids, -1, int(r->fstat.words[1] & 0777 & ~mask), 0,
                                            nullptr);
            if (fd >= 0) close(fd);
        }
        if (r->fstat.words[0] != 0 && ks_xprt_register(r->xprt)) {
            ++g().num_conn;
            kvfs_svr_load_figure("Still BUSY: %d+%d\n", nullptr);
            delete r;
            return;
        }
        ks_svc_destroy(r->xprt);
    }
    delete r;
    kvfs_svr_activity_ended("Close, IDLE: %d+%d\n", "Close, BUSY: %d+%d\n");
}

// Accepts a transfer of the call's connection: 0 (the reply goes, then
// the connection leaves the RPC layer), or a status.
tbs_status_t start_transfer(call_t &c, std::unique_ptr<vobsvr_local_t> local, const char *pname,
                            int direction, const tbs_fstat_db_t &fstat, int file = -1) {
    auto *r = new (std::nothrow) xfer_rec;
    if (!r) {
        if (file >= 0) close(file);
        imsg_print(IMSG_TYPE_ERROR, _tbs_cmsg_tbs_msg_table_adr(), 39);
        return kNoMemory;
    }
    r->file = file;
    r->shown = pname;
    r->path = local->path();
    r->local = std::move(local);
    r->direction = direction;
    r->xprt = c.xprt;
    r->fstat = fstat;
    timeval now{0, 0};
    if (!rt_sched_abs(transfer_start, r, &now)) {
        if (r->file >= 0) close(r->file);
        delete r;
        return TBS_ST_ERROR;
    }
    ++g().num_xfers;
    ++g().starting;
    c.started = true;
    kvfs_svr_trace("Initiating transfer of '%s'.  %d transfers now in progress.\n", pname,
                   g().num_xfers);
    return 0;
}

// ---- checks ----

bool is_sep(char c) { return c == '/' || c == '\\'; }

// A pathname with '/' separators and no empty component.
std::string plain_path(std::string p) {
    std::replace(p.begin(), p.end(), '\\', '/');
    std::string out;
    for (char c : p)
        if (c != '/' || out.empty() || out.back() != '/') out += c;
    return out;
}

// The local file of a request's pathname, resolved below the storage
// directory, or below the mapped root of a pool that the VOB's pool maps
// place elsewhere: 0, or the status.
tbs_status_t translate(const char *pname, std::unique_ptr<vobsvr_local_t> *out) {
    if (tbs_status_t st = kvfs_svr_check_pname(pname)) return st;
    if (g().kind != KVFS_STG_VOB && g().kind != KVFS_STG_VIEW) return TBS_ST_INVALID_ARGUMENT;
    std::string mapped;
    if (g().kind == KVFS_STG_VOB && g().vobh) {
        char buf[1024] = "";
        // An empty result: no pool map applies.
        tbs_status_t st = vob_ob_translate_pathname(g().vobh, pname, sizeof buf, buf);
        if (st != 0) {
            imsg_print_shared(IMSG_TYPE_ERROR, "kvfs/rpc", _tbs_cmsg_tbs_msg_table_adr(), 46,
                              "vob_ob_translate_pathname", tbs_strerror(st));
            return st;
        }
        mapped = buf;
    }
    if (mapped.empty() && g().path.size() + 1 + std::strlen(pname) >= 1024) return kTooLong;
    auto local = std::make_unique<vobsvr_local_t>();
    if (tbs_status_t st = vobsvr_resolve(pname, local.get())) return st;
    // The object library's translation and the maps loaded at start-up
    // must name the same file: never the storage directory's file, or
    // another root's, in place of the mapped one.
    if (!mapped.empty() != local->mapped ||
        (local->mapped && plain_path(mapped) != plain_path(local->shown)))
        return kNoAccess;
    *out = std::move(local);
    return 0;
}

credutl_sid_credentials_t sid_creds(const credutl_whole_credentials_t &w) {
    credutl_sid_credentials_t s{};
    credutl_init_sid_credentials(&w.user, &w.group, std::min<int32_t>(w.count, CREDUTL_MAX_GROUPS),
                                 w.groups, &s);
    return s;
}

// The access check on the object resolved: 0, 1063, or the status of the
// check's error.
tbs_status_t check_access(const call_t &c, const vobsvr_local_t &l, bool read) {
    int level = 0;
    if (g().kind == KVFS_STG_VOB) {
        vob_acl_enforced_t enforced = 0;
        if (!g().vobh || vob_ob_get_acl_enforcement(g().vobh, &enforced) != 0) return kNoAccess;
        level = int(enforced);
    }
    const credutl_sid_credentials_t sc = sid_creds(*c.creds);
    int allowed = 0, err = 0;
    // A file a store makes: the right to write into its directory.
    if (!read && l.obj < 0) {
        err = server_check_fsobj_access_fd(l.dir, &sc, 0, &allowed);
        if (err) return tbs_errno2status(err);
        return allowed ? 0 : kNoAccess;
    }
    if (l.obj < 0) return tbs_errno2status(KS_ENOENT);
    if (read) {
        err = level >= 2 ? server_check_fsobj_access_acl_fd(l.obj, c.creds, 1, &allowed)
                         : server_check_fsobj_access_fd(l.obj, &sc, 1, &allowed);
    } else if (level < 2) {
        err = server_check_fsobj_access_fd(l.obj, &sc, 0, &allowed);
    } else {
        err = server_check_fsobj_access_fd(l.obj, &sc, 0, &allowed);
        if (err == EACCES) return kNoAccess;
        if (err != 0) err = server_check_fsobj_access_acl_fd(l.obj, c.creds, 0, &allowed);
    }
    if (err) return tbs_errno2status(err);
    return allowed ? 0 : kNoAccess;
}

// The object's status with its actual protections.
tbs_status_t file_status(const vobsvr_local_t &l, int flag, tbs_fstat_db_t *out) {
    *out = tbs_fstat_db_t{};
    struct stat st {};
    if (flag != 0 && flag != 1) return tbs_errno2status(KS_EINVAL);
    if (l.obj < 0) return tbs_errno2status(KS_ENOENT);
    if (fstat(l.obj, &st) != 0) return tbs_errno2status(ks_errno_from_host(errno));
    tbs_fstat_db_from_stat(&st, out);
    credutl_sid_credentials_t prot{};
    int mode = 0;
    if (server_get_fsobj_protections_fd(l.obj, 1, &prot, &mode) == 0) {
        out->owner = prot.user;
        out->group = prot.group;
        out->words[1] = uint32_t(mode) & 07777;  // the protocol's mode: POSIX bits
    }
    return 0;
}

// The claimed user is the account of that Linux uid: the wire's ids are
// the credential layer's numbering of SIDs, not Linux uids.
bool is_user_of(int64_t uid, const credutl_sid_t &claimed) {
    const host_account_t *a = host_account_by_uid(uid_t(uid));
    credutl_sid_t sid{};
    return a && credutl_str_to_sid(("NT:" + a->sid).c_str(), &sid) == 0 &&
           credutl_sid_eq(&sid, &claimed);
}

// The caller's credentials are believed (see kvfs_svr.h).
bool caller_believed(ks_xprt_t *x, const credutl_whole_credentials_t &w) {
    const ks_peer_t who = credutl_transport_peer(x);
    sockaddr_storage peer;
    if (who.kind == KS_PEER_REMOTE) return svr_peer_address(x, &peer) && svr_peer_allowed(peer, kAllowEnv);
    if (who.kind != KS_PEER_LOCAL) return false;
    return who.uid == 0 || who.uid == int64_t(g().owner_uid) || is_user_of(who.uid, w.user);
}

bool may_stop(ks_xprt_t *x) {
    const long uid = credutl_transport_peer_uid(x);
    return uid == 0 || (uid >= 0 && uid == long(g().owner_uid));
}

// ---- procedures ----

void h_contact(call_t &c) {
    auto *req = static_cast<const kvfs_contact_req_t *>(c.req);
    auto *rep = static_cast<kvfs_contact_reply_t *>(c.reply);
    kvfs_svr_contact(g(), req->version, req->uuid, &rep->hdr.status, &rep->server_version,
                     &rep->sharing);
}

void h_exit(call_t &c) {
    rt_shutdown();
    status_of(c) = 0;
}

void h_send(call_t &c) {
    auto *req = static_cast<const kvfs_retrieve_req_t *>(c.req);
    auto *rep = static_cast<kvfs_retrieve_reply_t *>(c.reply);
    tbs_status_t &st = rep->hdr.status;
    if (g().disabled) return void(st = kDisabled);
    if (g().num_xfers >= g().max_xfers) return void(st = kBusy);
    std::unique_ptr<vobsvr_local_t> local;
    if ((st = translate(req->pname, &local))) return;
    if ((st = check_access(c, *local, true))) return;
    if ((st = file_status(*local, 1, &rep->fstat))) return;
    // The data comes from the object checked: the same file, reopened
    // through its descriptor (never blocking on a FIFO).
    const int file = open(host_fd_path(local->obj).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) {
        st = tbs_errno2status(ks_errno_from_host(errno));
        return;
    }
    fcntl(file, F_SETFL, fcntl(file, F_GETFL) & ~O_NONBLOCK);
    st = start_transfer(c, std::move(local), req->pname, 1, rep->fstat, file);
}

void h_receive(call_t &c) {
    auto *req = static_cast<const kvfs_store_req_t *>(c.req);
    tbs_status_t &st = status_of(c);
    if (g().disabled) return void(st = kDisabled);
    if (g().num_xfers >= g().max_xfers) return void(st = kBusy);
    std::unique_ptr<vobsvr_local_t> local;
    if ((st = translate(req->pname, &local))) return;
    if (!kvfs_svr_store_allowed(g().kind, req->pname)) return void(st = kNoAccess);
    if ((st = check_access(c, *local, false))) return;
    st = start_transfer(c, std::move(local), req->pname, 0, req->fstat);
}

void h_get_fstat(call_t &c) {
    auto *req = static_cast<const kvfs_get_fstat_req_t *>(c.req);
    auto *rep = static_cast<kvfs_get_fstat_reply_t *>(c.reply);
    tbs_status_t &st = rep->hdr.status;
    if (g().disabled) return void(st = kDisabled);
    std::unique_ptr<vobsvr_local_t> local;
    if ((st = translate(req->pname, &local))) return;
    if ((st = check_access(c, *local, true))) return;
    st = file_status(*local, req->flag, &rep->fstat);
}

// The requests that carry a pathname, decoded with poold's pathname
// routine: one whose wire bytes hold a NUL is remembered as such, and the
// pathname check refuses it (the C string would name another file).
int xdr_retrieve_req(ks_xdr_t *x, kvfs_retrieve_req_t *p) {
    return xdr_kvfs_hdr_req_t(x, &p->hdr) && xdr_vobsvr_pname(x, &p->pname);
}
int xdr_store_req(ks_xdr_t *x, kvfs_store_req_t *p) {
    return xdr_kvfs_hdr_req_t(x, &p->hdr) && xdr_vobsvr_pname(x, &p->pname) &&
           xdr_tbs_fstat_db_t(x, &p->fstat);
}
int xdr_get_fstat_req(ks_xdr_t *x, kvfs_get_fstat_req_t *p) {
    return xdr_kvfs_hdr_req_t(x, &p->hdr) && xdr_int32_t(x, &p->flag) &&
           xdr_vobsvr_pname(x, &p->pname);
}

template <class Req, auto XReq, class Rep, auto XRep>
constexpr row_t row(const char *name, handler_t h) {
    return {name, ks_xdrproc<XReq>, sizeof(Req), ks_xdrproc<XRep>, sizeof(Rep), h};
}

constexpr std::array<row_t, KVFS_NUM_PROCS> make_table() {
    std::array<row_t, KVFS_NUM_PROCS> t{};
    for (auto &r : t) r = row_t{"NULL", nullptr, 0, nullptr, 0, nullptr};
    t[1] = row<kvfs_contact_req_t, xdr_kvfs_contact_req_t, kvfs_contact_reply_t,
               xdr_kvfs_contact_reply_t>("contact", h_contact);
    t[2] = row<kvfs_null_req_t, xdr_kvfs_null_req_t, kvfs_null_reply_t, xdr_kvfs_null_reply_t>(
        "server exit", h_exit);
    t[6] = row<kvfs_retrieve_req_t, xdr_retrieve_req, kvfs_retrieve_reply_t,
               xdr_kvfs_retrieve_reply_t>("send file to client", h_send);
    t[7] = row<kvfs_store_req_t, xdr_store_req, kvfs_store_reply_t, xdr_kvfs_store_reply_t>(
        "retrieve file from client", h_receive);
    t[8] = row<kvfs_get_fstat_req_t, xdr_get_fstat_req, kvfs_get_fstat_reply_t,
               xdr_kvfs_get_fstat_reply_t>("get file status", h_get_fstat);
    return t;
}
constexpr std::array<row_t, KVFS_NUM_PROCS> kRows = make_table();

constexpr size_t largest(bool reply) {
    size_t n = 0;
    for (const row_t &r : kRows) n = std::max(n, reply ? r.reply_size : r.req_size);
    return n;
}

}  // namespace

// ---- exported checks ----

void kvfs_svr_contact(const kvfs_svr_state_t &s, uint32_t version, const tbs_uuid_t &uuid,
                      int32_t *status, uint32_t *server_version, uint32_t *sharing) {
    *server_version = KVFS_PROTOCOL_VERSION;
    *sharing = s.unshared ? 3 : 1;
    if (std::memcmp(&uuid, &s.uuid, sizeof uuid) == 0)
        *status = s.disabled ? kDisabled : version == KVFS_PROTOCOL_VERSION ? 0 : TBS_ST_INCOMPAT_VERSIONS;
    else
        *status = s.kind == KVFS_STG_VOB ? 1017 : 1018;
}

tbs_status_t kvfs_svr_check_pname(const char *pname) {
    if (!pname || !*pname || is_sep(pname[0]) || vobsvr_pname_held_nul(pname))
        return TBS_ST_INVALID_ARGUMENT;
    for (const char *p = pname; *p;) {
        const char *e = p;
        while (*e && !is_sep(*e)) ++e;
        if (e - p == 2 && p[0] == '.' && p[1] == '.') return TBS_ST_INVALID_ARGUMENT;
        p = *e ? e + 1 : e;
    }
    return 0;
}

bool kvfs_svr_store_allowed(int kind, const char *pname) {
    const char *e = pname;
    while (*e && !is_sep(*e)) ++e;
    if (!*e) return false;  // a top-level file: identity, uuid, configuration
    if (kind != KVFS_STG_VOB) return true;
    const std::string first(pname, e);
    return first == "s" || first == "c" || first == "d";
}

void kvfs_svr_dispatch(ks_svc_req_t *rq, ks_xprt_t *xprt) {
    const uint32_t proc = rq->rq_proc;
    if (proc == KVFS_NULL) {
        ks_svc_sendreply(xprt, ks_xdrproc<xdr_void>, nullptr);
        return;
    }
    if (proc >= KVFS_NUM_PROCS || !kRows[proc].handler) {
        ks_svcerr_noproc(xprt);
        return;
    }
    const row_t &r = kRows[proc];
    credutl_whole_credentials_t creds{};
    if (credutl_crack_whole_rpc_auth(rq, &creds, 0, nullptr, 0, nullptr) != 0 ||
        !caller_believed(xprt, creds) || (proc == KVFS_SERVER_EXIT && !may_stop(xprt))) {
        credutl_free_whole_credentials(&creds);
        ks_svcerr_weakauth(xprt);
        return;
    }
    alignas(std::max_align_t) unsigned char req[largest(false)];
    std::memset(req, 0, sizeof req);
    if (!ks_svc_getargs(xprt, r.req, req)) {
        ks_svc_freeargs(xprt, r.req, req);
        vobsvr_pname_forget_nuls();
        credutl_free_whole_credentials(&creds);
        ks_svcerr_decode(xprt);
        return;
    }
    const auto &hdr = *reinterpret_cast<const kvfs_hdr_req_t *>(req);
    if (kvfs_svr().debug)
        imsg_print(IMSG_TYPE_OUTPUT, msgs(), M_RPC, int(proc), r.name, int(hdr.sequence));
    alignas(std::max_align_t) unsigned char reply[largest(true)];
    std::memset(reply, 0, sizeof reply);
    auto &rh = *reinterpret_cast<kvfs_hdr_reply_t *>(reply);
    rh.sequence = hdr.sequence;
    rh.status = TBS_ST_ERROR;
    call_t c{req, reply, &creds, rq, xprt};
    r.handler(c);
    if (!ks_svc_sendreply(xprt, r.reply, reply)) ks_svcerr_systemerr(xprt);
    // The stream follows the reply on this connection: no RPC read may
    // take its bytes.
    if (c.started) ks_xprt_unregister(xprt);
    imsg_drain_pipes();
    if (!ks_svc_freeargs(xprt, r.req, req)) imsg_print_shared(IMSG_TYPE_ERROR, "kvfs/rpc", msgs(), M_FREE_ARGS);
    vobsvr_pname_forget_nuls();
    credutl_free_whole_credentials(&creds);
}

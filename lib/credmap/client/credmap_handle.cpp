// The handle on a host's credential-mapping service: found through the
// host's broker, contacted with up to four tries (each going back to the
// broker), and freed with its client, authentication and socket.
#include "lib/credmap/client/credmap_int.h"

#include "include/ks_errno.h"
#include "lib/ks/imsg.h"
#include "lib/ks/pfm.h"
#include "lib/ks/sysutl.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kTries = 4;
constexpr int kRetrySeconds = 3;
constexpr credmap_times_t kDefaultTimes = {{15, 0}, {kRetrySeconds, 0}};

std::mutex g_times_lock;
credmap_times_t g_times = kDefaultTimes;

// Destroys the client and its authentication and closes the socket.
void drop_client(credmap_handle_t *h) {
    if (ks_clnt_t *c = h->conn.client) {
        if (c->cl_auth) ks_auth_destroy(c->cl_auth);
        c->cl_auth = nullptr;
        ks_clnt_destroy(c);
        h->conn.client = nullptr;
    }
    if (h->conn.socket != -1) close(h->conn.socket);
    h->conn.socket = -1;
}

// A send or receive failure of a reset connection, or a time-out: the try
// is repeated.
bool worth_retrying(ks_clnt_t *client, int rpc_status) {
    if (rpc_status == KS_RPC_TIMEDOUT) return true;
    if (rpc_status != KS_RPC_CANTSEND && rpc_status != KS_RPC_CANTRECV) return false;
    ks_rpc_err_t e{};
    ks_clnt_geterr(client, &e);
    using namespace ks_errnum;
    return e.ru.RE_errno == KS_ECONNRESET || e.ru.RE_errno == KS_WSAECONNRESET;
}

enum class tried { answered, again, failed };

// One try: connection through the broker, the nobody authentication, the
// contact call.  *status holds a failure's status.
tried contact_once(const char *host, credmap_handle_t *h, tbs_status_t *status) {
    h->conn.retry_wait = kRetrySeconds;
    h->conn.use_tcp = 0;
    hubd_rpc_trait_t trait{CREDMAP_PROGRAM, CREDMAP_VERSION, HUBD_PROTOCOL_UDP};
    tbs_status_t st = hubd_connect_to_server(host, &trait, &h->conn, &TBS_UUID_NULL, nullptr,
                                             "credmapd");
    if (st != 0) {
        *status = st;
        return tried::failed;
    }
    // The handle owns the socket; the retry wait is the one of the settings.
    ks_clnt_control(h->conn.client, KS_CLSET_FD_NCLOSE, nullptr);
    credmap_times_t t = *credmap_times();
    ks_clnt_control(h->conn.client, KS_CLSET_RETRY_TIMEOUT, &t.retry_wait);
    ks_auth_t *auth = credmap_authunix_create_nobody();
    if (!auth) {
        *status = TBS_ST_ERROR;
        return tried::failed;
    }
    if (h->conn.client->cl_auth) ks_auth_destroy(h->conn.client->cl_auth);
    h->conn.client->cl_auth = auth;
    h->conn.timeout = t.call_timeout;
    h->uniquifier = sysutl_sock_port_uniquifier();
    credmap_contact_req_t req{};
    req.hdr = {h->uniquifier, h->sequence++};
    req.version = CREDMAP_CONTACT_VERSION;
    credmap_contact_reply_t rep{};
    int rs = ks_clnt_call(h->conn.client, CREDMAP_PROC_CONTACT, ks_xdrproc<xdr_credmap_contact_req_t>,
                          &req, ks_xdrproc<xdr_credmap_contact_reply_t>, &rep, h->conn.timeout);
    if (rs != KS_RPC_SUCCESS) {
        if (worth_retrying(h->conn.client, rs)) {
            drop_client(h);
            return tried::again;
        }
        ks_clnt_perror(h->conn.client, "credmap_contact call failed");
        *status = TBS_ST_ERROR;
        return tried::failed;
    }
    if (rep.hdr.status != 0) {
        *status = rep.hdr.status;
        return tried::failed;
    }
    h->version = rep.version;
    h->attributes = rep.attributes;
    return tried::answered;
}

// The hosts that could not be reached in the thread's open scopes.
struct attempt_memo {
    int depth = 0;
    std::vector<std::pair<std::string, tbs_status_t>> failed;
};
thread_local attempt_memo t_attempts;

void print_plain(int type, const char *format, const char *host) {
    imsg_print_shared(type, CREDMAP_SUBSYS, format, -1, host ? host : "");
}

}  // namespace

const credmap_times_t *credmap_times() {
    std::lock_guard<std::mutex> g(g_times_lock);
    static thread_local credmap_times_t copy;
    copy = g_times;
    return &copy;
}

void credmap_set_times(const credmap_times_t *t) {
    std::lock_guard<std::mutex> g(g_times_lock);
    g_times = t ? *t : kDefaultTimes;
}

tbs_status_t credmap_get_handle(const char *host, credmap_handle_t **out) {
    *out = nullptr;
    auto *h = static_cast<credmap_handle_t *>(std::calloc(1, sizeof(credmap_handle_t)));
    if (!h) {
        tbs_log_int_error(CREDMAP_SUBSYS, _tbs_tbs_msg_table_adr(), 39, __FILE__, __LINE__, nullptr);
        return TBS_ST_ERROR;
    }
    h->conn.socket = -1;
    tbs_status_t status = 0;
    tried last = tried::again;
    int raised = pfm_guarded([&] {
        for (int i = 0; i < kTries && last == tried::again; ++i) last = contact_once(host, h, &status);
    });
    if (raised) {
        credmap_free_handle(h);
        pfm_enable();
        pfm_raise(raised);
    }
    if (last == tried::answered) {
        *out = h;
        return 0;
    }
    if (last == tried::again) {
        print_plain(IMSG_TYPE_ERROR, "Timed out trying to start credmapd:%s\n", host);
        print_plain(IMSG_TYPE_ERROR, "See hubd or credmap error logs on host %s\n", host);
        status = TBS_ST_ERROR;
    } else {
        print_plain(IMSG_TYPE_ERROR, "Unable to contact credmap svr:%s\n", host);
    }
    credmap_free_handle(h);
    return status;
}

void credmap_free_handle(credmap_handle_t *h) {
    if (!h) return;
    drop_client(h);
    std::free(h);
}

credmap_attempts::credmap_attempts() { ++t_attempts.depth; }

credmap_attempts::~credmap_attempts() {
    if (--t_attempts.depth == 0) t_attempts.failed.clear();
}

tbs_status_t credmap_open(const char *host, credmap_handle_t **out) {
    std::string name = host ? host : "";
    if (t_attempts.depth > 0)
        for (const auto &[h, st] : t_attempts.failed)
            if (h == name) {
                *out = nullptr;
                return st;
            }
    tbs_status_t st = credmap_get_handle(host, out);
    if (st != 0 && t_attempts.depth > 0) t_attempts.failed.emplace_back(name, st);
    return st;
}

tbs_status_t credmap_get_attribute(credmap_handle_t *h, uint32_t *attributes) {
    if (!h || !attributes) return CREDMAP_ST_INVALID;
    *attributes = h->attributes;
    return 0;
}

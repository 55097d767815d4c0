// Listing and administrative queries on a broker: existence, operating
// system, the server list, local paths, load figures, the client list,
// remote builds, restart changes and time zones.
#include "lib/hubd/client/hubd_int.h"

#include "lib/hubd/client/clnt_list.h"
#include "lib/ks/credutl.h"
#include "lib/ks/fileutl.h"
#include "lib/ks/imsg.h"
#include "lib/ks/stg.h"
#include "lib/ks/strutl.h"
#include "lib/ks/sysutl.h"
#include "lib/tbs/tbs_product.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

namespace {

const imsg_msg_table_t *tab() { return _hubd_hubd_msg_table_adr(); }

constexpr uint32_t MATCH_BATCH = 1088;

bool old_broker(hubd_handle_t *h) {
    return h->connection && h->connection->version <= int(HUBD_PROTOCOL_OLD);
}

struct handle_releaser {
    hubd_handle_t *h = nullptr;
    ~handle_releaser() { hubd_free_handle(h); }
};

bool matches(const hubd_listing_entry_t &e, int64_t prog, int64_t vers, int64_t protocol,
             int64_t port, const tbs_uuid_t *uuid, int64_t value, const char *name) {
    if (prog != HUBD_MATCH_ANY && e.trait.prog != uint32_t(prog)) return false;
    if (vers != HUBD_MATCH_ANY && e.trait.vers != uint32_t(vers)) return false;
    if (protocol != HUBD_MATCH_ANY && e.trait.protocol != int32_t(protocol)) return false;
    if (port != HUBD_MATCH_ANY) {
        bool any = false;
        for (uint32_t i = 0; i < e.ports.count && i < 2; ++i)
            any = any || e.ports.ports[i].port == uint32_t(port);
        if (!any) return false;
    }
    if (uuid && tbs_uuid_cmp(&e.uuid, uuid) != 0) return false;
    if (value != HUBD_MATCH_ANY && e.value != int32_t(value)) return false;
    if (name && std::strcmp(e.name, name) != 0) return false;
    return true;
}

}  // namespace

tbs_status_t hubd_exist_check(const char *host) {
    static char last_host[256];
    static bool have_last;
    static tbs_status_t last_result;
    hubd_lock lk;
    if (!host) host = "";
    size_t len = std::strlen(host);
    // A name the buffer cannot hold whole is never taken for the last one.
    const bool fits = len < sizeof last_host;
    if (fits && have_last && std::strcmp(last_host, host) == 0) return last_result;
    if (fits) {
        std::memcpy(last_host, host, len + 1);
        have_last = true;
    } else {
        have_last = false;
    }
    clnt_hostinfo_t info{};
    tbs_status_t st = hubd_hostinfo_timeout(host, 4, &info);
    hubd_hostinfo_free(&info);
    tbs_status_t result = st == 0 ? 0 : TBS_ST_ERROR;
    if (fits) last_result = result;
    return result;
}

tbs_status_t hubd_is_hetero_server(const char *host, int *result) {
    *result = 0;
    const char *platform, *version, *processor;
    if (!tbs_platform_info(&platform, &version, &processor)) {
        imsg_print(IMSG_TYPE_ERROR, tab(), HUBD_MSG_NO_PLATFORM);
        return TBS_ST_ERROR;
    }
    clnt_hostinfo_t info{};
    tbs_status_t st = hubd_hostinfo_timeout(host, 40, &info);
    if (st != 0) {
        imsg_print(IMSG_TYPE_ERROR, tab(), HUBD_MSG_NO_HOSTINFO, host ? host : "", tbs_strerror(st));
        return st;
    }
    if (!info.osname) {
        imsg_print(IMSG_TYPE_ERROR, tab(), HUBD_MSG_NO_OSNAME, host ? host : "");
        hubd_hostinfo_free(&info);
        return TBS_ST_ERROR;
    }
    bool here = std::strncmp(platform ? platform : "", "Windows", 7) == 0;
    bool there = std::strncmp(info.osname, "Windows", 7) == 0;
    *result = here != there;
    hubd_hostinfo_free(&info);
    return 0;
}

tbs_status_t hubd_list_servers(hubd_handle_t *h, uint32_t cursor, uint32_t size, char *buffer,
                               uint32_t *cursor_out, uint32_t *size_out, int *done_out) {
    hubd_lock lk;
    if (!buffer) return TBS_ST_ERROR;
    hubd_list_servers_req_t req{};
    req.cursor = cursor;
    req.size = size < HUBD_LIST_MAX_BYTES ? size : HUBD_LIST_MAX_BYTES;
    hubd_list_servers_reply_t rep{};
    rep.cursor = cursor;
    rep.size = size;
    rep.buffer = buffer;
    const bool old = old_broker(h);
    int rs = hubd_call_versioned<xdr_hubd_list_servers_req_t, xdr_hubd_list_servers_reply_t, xdr_hubd_list_servers_v70_reply_t>(h, old, HUBD_PROC_LIST_SERVERS, HUBD_PROC_LIST_SERVERS_V70, &req,
                                                                 &rep);
    // The caller's buffer survives the reply.
    rep.buffer = nullptr;
    if (rs != KS_RPC_SUCCESS) {
        hubd_call_failed(h, old ? "hubd_list_servers_v70" : "hubd_list_servers");
        return TBS_ST_TIMED_OUT;
    }
    if (rep.hdr.status != 0) return rep.hdr.status;
    *cursor_out = rep.cursor;
    *size_out = rep.size;
    *done_out = rep.done;
    if (rep.cursor == cursor && !rep.done) return TBS_ST_ERROR;
    return 0;
}

tbs_status_t hubd_list_matching_servers(hubd_handle_t *h, int64_t prog, int64_t vers,
                                        int64_t protocol, int64_t port, const tbs_uuid_t *uuid,
                                        int64_t value, const char *name,
                                        hubd_server_entry_list_t *list) {
    if (!list) return TBS_ST_ERROR;
    hubd_lock lk;
    *list = {};
    char batch[MATCH_BATCH];
    uint32_t cursor = 0;
    for (;;) {
        uint32_t next = 0, used = 0;
        int done = 0;
        tbs_status_t st = hubd_list_servers(h, cursor, sizeof batch, batch, &next, &used, &done);
        if (st != 0) {
            hubd_destroy_server_entry_list(list);
            return st;
        }
        uint32_t off = 0, at = 0;
        hubd_listing_entry_t e;
        while (at = off, hubd_listing_next(batch, used, &off, &e)) {
            if (!matches(e, prog, vers, protocol, port, uuid, value, name)) continue;
            auto *node = static_cast<hubd_server_entry_node_t *>(
                std::calloc(1, sizeof(hubd_server_entry_node_t)));
            if (!node) {
                hubd_destroy_server_entry_list(list);
                return 1062;
            }
            std::memcpy(node->entry, batch + at, off - at);
            if (list->last) list->last->next = node;
            else list->first = node;
            list->last = node;
        }
        if (done) return 0;
        cursor = next;
    }
}

void hubd_destroy_server_entry_list(hubd_server_entry_list_t *list) {
    if (!list) return;
    for (hubd_server_entry_node_t *n = list->first; n;) {
        hubd_server_entry_node_t *next = n->next;
        std::free(n);
        n = next;
    }
    *list = {};
}

hubd_server_entry_t *hubd_get_server_entry(hubd_handle_t *h, const hubd_server_entry_node_t *node,
                                           stg_area_t *area) {
    uint32_t off = 0;
    hubd_listing_entry_t e;
    if (!node || !hubd_listing_next(node->entry, HUBD_SERVER_NODE_SIZE, &off, &e)) return nullptr;
    hubd_addr_block_t b{};
    if (hubd_get_addr(h, &b) != 0) return nullptr;
    for (int i = 0; i < b.addr_count; ++i)
        for (uint32_t k = 0; k < e.ports.count && k < 2; ++k) {
            if (e.ports.ports[k].family != b.addr[i].ss_family) continue;
            auto *out = static_cast<hubd_server_entry_t *>(stg_alloc(area, sizeof(hubd_server_entry_t)));
            if (!out) return nullptr;
            std::memset(out, 0, sizeof *out);
            out->id = e.id;
            out->trait = e.trait;
            out->address = b.addr[i];
            sysutl_sockaddr_set_port(reinterpret_cast<sockaddr *>(&out->address),
                                     htons(uint16_t(e.ports.ports[k].port)));
            out->uuid = e.uuid;
            out->kind = e.kind;
            out->value = e.value;
            out->name_len = e.name_len;
            strutl_cpy_buf(out->name, e.name, sizeof out->name);
            return out;
        }
    return nullptr;
}

tbs_status_t hubd_get_local_path(const char *host, const char *pathname, uint32_t flags,
                                 size_t size, char *buffer) {
    char host_buf[64];
    if (!host || !*host) {
        if (fileutl_path_host(pathname, host_buf, sizeof host_buf) != 0) return TBS_ST_ERROR;
        host = host_buf;
    }
    hubd_lock lk;
    handle_releaser r;
    tbs_status_t st = hubd_get_handle(host, &r.h);
    if (st != 0) return st;
    hubd_get_local_path_req_t req{};
    req.pathname = const_cast<char *>(pathname);
    req.flags = flags;
    hubd_get_local_path_reply_t rep{};
    rep.path = buffer;
    rep.path_size = uint32_t(size > UINT32_MAX ? UINT32_MAX : size);
    int rs = hubd_call<xdr_hubd_get_local_path_req_t, xdr_hubd_get_local_path_reply_t>(
        r.h, HUBD_PROC_GET_LOCAL_PATH, &req, &rep);
    if (rs != KS_RPC_SUCCESS) {
        hubd_call_failed(r.h, "hubd_get_local_path");
        return rs == KS_RPC_PROCUNAVAIL ? TBS_ST_INCOMPAT_VERSIONS : TBS_ST_TIMED_OUT;
    }
    return rep.hdr.status;
}

tbs_status_t hubd_sched_info(hubd_handle_t *h, const tbs_uuid_t *uuid,
                             const hubd_sched_figures_t *figures) {
    hubd_sched_info_req_t req{};
    req.uuid = uuid ? *uuid : TBS_UUID_NULL;
    req.clients = figures ? figures->clients : 0;
    req.busy = figures ? figures->busy : 0;
    return hubd_sched_report(h, &req);
}

tbs_status_t hubd_clnt_list_get(hubd_handle_t *h, int32_t selector, uint32_t limit,
                                int32_t *cursor, int32_t *done, uint32_t *count,
                                clnt_entry_t **entries) {
    hubd_lock lk;
    hubd_clnt_list_get_req_t req{};
    req.selector = selector;
    req.limit = limit;
    req.cursor = *cursor;
    hubd_clnt_list_get_reply_t rep{};
    const bool old = old_broker(h);
    int rs = hubd_call_versioned<xdr_hubd_clnt_list_get_req_t, xdr_hubd_clnt_list_get_reply_t, xdr_hubd_clnt_list_get_v70_reply_t>(h, old, HUBD_PROC_CLNT_LIST_GET, HUBD_PROC_CLNT_LIST_GET_V70, &req,
                                                                 &rep);
    if (rs != KS_RPC_SUCCESS) {
        hubd_call_failed(h, old ? "hubd_clnt_list_get_v70" : "hubd_clnt_list_get");
        hubd_free_reply<xdr_hubd_clnt_list_get_reply_t>(&rep);
        return TBS_ST_TIMED_OUT;
    }
    if (rep.hdr.status != 0) return rep.hdr.status;
    *cursor = rep.cursor;
    *done = rep.done;
    *count = rep.count;
    *entries = rep.entries;
    return 0;
}

void hubd_clnt_list_get_free(hubd_handle_t *, uint32_t count, clnt_entry_t **entries) {
    if (!entries || !*entries) return;
    hubd_clnt_list_get_reply_t rep{};
    rep.count = count;
    rep.entries = *entries;
    hubd_free_reply<xdr_hubd_clnt_list_get_reply_t>(&rep);
    *entries = nullptr;
}

tbs_status_t hubd_clnt_list_lookup(hubd_handle_t *h, const char *host, clnt_entry_t *entry) {
    hubd_lock lk;
    hubd_clnt_list_lookup_req_t req{};
    req.host = const_cast<char *>(host ? host : "");
    hubd_clnt_list_lookup_reply_t rep{};
    const bool old = old_broker(h);
    int rs = hubd_call_versioned<xdr_hubd_clnt_list_lookup_req_t, xdr_hubd_clnt_list_lookup_reply_t, xdr_hubd_clnt_list_lookup_v70_reply_t>(h, old, HUBD_PROC_CLNT_LIST_LOOKUP, HUBD_PROC_CLNT_LIST_LOOKUP_V70, &req,
                                                                 &rep);
    if (rs != KS_RPC_SUCCESS) {
        hubd_free_reply<xdr_hubd_clnt_list_lookup_reply_t>(&rep);
        return rs == KS_RPC_PROCUNAVAIL ? TBS_ST_INCOMPAT_VERSIONS : TBS_ST_TIMED_OUT;
    }
    if (rep.hdr.status == 0) *entry = rep.entry;
    return rep.hdr.status;
}

void hubd_clnt_list_lookup_free(hubd_handle_t *, clnt_entry_t *entry) {
    if (entry) xdr_free(ks_xdrproc<xdr_clnt_entry_t>, entry);
}

tbs_status_t hubd_remote_build_request_hi(hubd_handle_t *h, const char *name, uint32_t uid,
                                          uint32_t gid, int32_t *int1, int32_t *int2,
                                          int32_t *int3, int64_t *word, size_t size,
                                          char *str1, char *str2, char *str3) {
    hubd_lock lk;
    hubd_remote_build_hi_req_t req{};
    req.name = const_cast<char *>(name ? name : "");
    req.uid = uid;
    req.gid = gid;
    hubd_remote_build_hi_reply_t rep{};
    int rs = hubd_call<xdr_hubd_remote_build_hi_req_t, xdr_hubd_remote_build_hi_reply_t>(
        h, HUBD_PROC_REMOTE_BUILD_HI, &req, &rep);
    if (rs != KS_RPC_SUCCESS) {
        char prefix[256];
        imsg_snprintf(prefix, sizeof prefix, tab(), HUBD_MSG_REMOTE_BUILD_FAILED, req.name);
        if (ks_clnt_t *cl = hubd_get_rpc_clnt(h)) ks_clnt_perror(cl, prefix);
        hubd_free_reply<xdr_hubd_remote_build_hi_reply_t>(&rep);
        return TBS_ST_TIMED_OUT;
    }
    if (int1) *int1 = rep.int1;
    if (int2) *int2 = rep.int2;
    if (int3) *int3 = rep.int3;
    if (word) *word = rep.word;
    if (size) {
        if (str1) strutl_cpy_buf(str1, rep.str1 ? rep.str1 : "", size);
        if (str2) strutl_cpy_buf(str2, rep.str2 ? rep.str2 : "", size);
        if (str3) strutl_cpy_buf(str3, rep.str3 ? rep.str3 : "", size);
    }
    tbs_status_t st = rep.hdr.status;
    hubd_free_reply<xdr_hubd_remote_build_hi_reply_t>(&rep);
    return st;
}

int hubd_toggle_server_restart(int32_t action, const char *server) {
    if (!credutl_is_privileged()) {
        imsg_print(IMSG_TYPE_ERROR, tab(), HUBD_MSG_NOT_PRIVILEGED);
        return TBS_ST_ERROR;
    }
    hubd_lock lk;
    handle_releaser r;
    tbs_status_t st = hubd_get_handle(nullptr, &r.h);
    if (st != 0) return st;
    hubd_toggle_server_restart_req_t req{};
    req.action = action;
    req.server = const_cast<char *>(server ? server : "");
    hubd_toggle_server_restart_reply_t rep{};
    int rs = hubd_call<xdr_hubd_toggle_server_restart_req_t, xdr_hubd_toggle_server_restart_reply_t>(
        r.h, HUBD_PROC_TOGGLE_SERVER_RESTART, &req, &rep);
    if (rs != KS_RPC_SUCCESS)
        return hubd_quiet_failure_status(rs);
    // A refusal carries no value: the broker's status is the answer.
    return rep.hdr.status == 0 ? rep.result : rep.hdr.status;
}

tbs_status_t hubd_tzinfo(int32_t year, const char *host, clnt_tz_info_t *out) {
    hubd_lock lk;
    handle_releaser r;
    struct timeval t = hubd_scaled_timeout(4);
    tbs_status_t st = hubd_get_handle_timeout(host, t, 1, &r.h);
    if (st != 0) return st;
    hubd_tz_info_req_t req{};
    req.year = year;
    hubd_tz_info_reply_t rep{};
    int rs = hubd_call<xdr_hubd_tz_info_req_t, xdr_hubd_tz_info_reply_t>(r.h, HUBD_PROC_TZ_INFO,
                                                                          &req, &rep, &t);
    if (rs != KS_RPC_SUCCESS)
        return hubd_quiet_failure_status(rs);
    if (rep.hdr.status == 0) clnt_tz_copy(&rep.info, out);
    return rep.hdr.status;
}

#include "lib/vob/pools/vob_xfer.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "lib/ks/fileutl.h"
#include "lib/ks/imsg.h"
#include "lib/ks/ntregy.h"
#include "lib/ks/tmpfile.h"
#include "lib/vob/clients/kvfs_calls.h"
#include "lib/vob/handle/map_servers.h"
#include "lib/vob/names/tbs_fstat.h"
#include "lib/vob/pools/ver_data.h"
#include "lib/vob/names/vob_hook.h"
#include "lib/vob/names/vob_msg_tables.h"
#include "lib/vob/handle/map_hooks.h"

namespace {

constexpr const char *kMod = "vob/tsop";
constexpr int kTbsAccess = 25, kTbsCreate = 93, kMsgTransfer = 17;
constexpr int kBusy = 1033, kNoWaitLimit = 60, kDefaultLimit = 22, kNoWaitMs = 500;
constexpr int kBackoff[10] = {250, 500, 500, 1000, 1000, 1000, 1000, 2000, 2000, 2000};

bool g_limit_read = false;
int g_limit = kDefaultLimit;
std::function<void(int)> g_sleep;
std::function<int()> g_random;

void pause_ms(int ms) {
    if (g_sleep) return g_sleep(ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int random_value() { return g_random ? g_random() : std::rand(); }

void read_limit() {
    if (g_limit_read) return;
    g_limit_read = true;
    uint32_t v = 0;
    g_limit = ntregy_get_param(NTREGY_KVFS_CLIENT_MAX_DATA_RETRANSMISSIONS, sizeof v, &v, nullptr) == 0
                  ? static_cast<int>(v)
                  : kDefaultLimit;
}

void transfer_failed(tbs_status_t st) {
    if (st != TBS_ST_NOT_FOUND)
        imsg_print_shared(IMSG_TYPE_ERROR, kMod, _tsop_vob_msg_table_adr(), kMsgTransfer,
                          tbs_strerror(st));
}

}  // namespace

int vob_xfer_busy_delay(int i, int r) {
    if (r < 0) r = -r;
    if (i < 10) return r % 500 + kBackoff[i] - 240;
    return r % 1000 + 3510;
}

void vob_xfer_set_sleep(std::function<void(int)> fn) { g_sleep = std::move(fn); }
void vob_xfer_set_random(std::function<int()> fn) { g_random = std::move(fn); }
void vob_xfer_reset_limit() {
    g_limit_read = false;
    g_limit = kDefaultLimit;
}

tbs_status_t vob_xfer_file(vobinfo_t *vobh, kvfs_handle_t **slot, char *local, const char *remote,
                           int send, int nowait, int unshared, void *creds, size_t local_size) {
    read_limit();
    if (!vobh || !remote || !local) return TBS_ST_INVALID_ARGUMENT;
    int limit = nowait ? kNoWaitLimit : g_limit;
    tbs_fstat_db_t rec{};
    bool own_tmp = false;
    if (send) {
        int err = 0;
        if (tbs_get_fstat_db(local, 1, &rec, &err) != 0) {
            imsg_print_shared(IMSG_TYPE_ERROR, kMod, _tbs_cmsg_tbs_msg_table_adr(), kTbsAccess, local,
                              std::strerror(err));
            return tbs_errno2status(err);
        }
    } else if (!*local) {
        FILE *f = fileutl_tmpfile_ext_opt(ver__tmpdir(), "vobxfer", nullptr, local, local_size, 1,
                                          0600);
        if (!f) {
            int err = errno;
            if (local_size) local[0] = '\0';
            imsg_print_shared(IMSG_TYPE_ERROR, kMod, _tbs_cmsg_tbs_msg_table_adr(), kTbsCreate,
                              "TEMP<vobxfer>", std::strerror(err));
            return TBS_ST_ERROR;
        }
        std::fclose(f);
        own_tmp = true;
    }
    kvfs_handle_t *h = slot ? *slot : nullptr;
    if (h && kvfs_contact(h, 1) != 0) kvfs_free_handle(&h);
    tbs_status_t st = 0;
    if (!h) {
        st = map_get_kvfsh(vobh, unshared, &h);
        if (!st && creds) st = kvfs_handle_set_credentials(h, creds);
    }
    for (int attempt = 0; !st || st == kBusy;) {
        st = send ? kvfs_store_file(h, local, remote, &rec) : kvfs_retrieve_file(h, remote, local, &rec);
        if (st == 0) {
            if (slot) *slot = h;
            else kvfs_free_handle(&h);
            return 0;
        }
        if (st != kBusy) break;
        if (attempt >= limit) {
            st = 1004;
            break;
        }
        pause_ms(nowait ? kNoWaitMs : vob_xfer_busy_delay(attempt, random_value()));
        ++attempt;
    }
    if (h) kvfs_free_handle(&h);
    transfer_failed(st);
    if (slot) *slot = nullptr;
    if (own_tmp) {
        fileutl_rm(local, 16);
        local[0] = '\0';
    }
    return st;
}

tbs_status_t vob_xfer_sendfile(vobinfo_t *vobh, const char *local, const char *remote,
                               kvfs_handle_t **slot) {
    using sig = tbs_status_t(vobinfo_t *, const char *, const char *, kvfs_handle_t **);
    return vob_call_double<sig>(
        "vob_xfer_sendfile",
        [&] { return vob_xfer_file(vobh, slot, const_cast<char *>(local), remote, 1, 0, 0, nullptr, 0); },
        vobh, local, remote, slot);
}

tbs_status_t vob_xfer_recvfile(vobinfo_t *vobh, const char *remote, size_t size, char *local,
                               kvfs_handle_t **slot) {
    using sig = tbs_status_t(vobinfo_t *, const char *, size_t, char *, kvfs_handle_t **);
    return vob_call_double<sig>(
        "vob_xfer_recvfile",
        [&] { return vob_xfer_file(vobh, slot, local, remote, 0, 0, 0, nullptr, size); }, vobh,
        remote, size, local, slot);
}

tbs_status_t vob_xfer_sendfile_nowait(vobinfo_t *vobh, const char *local, const char *remote,
                                      void *creds, kvfs_handle_t **slot) {
    return vob_xfer_file(vobh, slot, const_cast<char *>(local), remote, 1, 1, 0, creds, 0);
}

tbs_status_t vob_xfer_recvfile_nowait(vobinfo_t *vobh, const char *remote, size_t size,
                                      char *local, void *creds, kvfs_handle_t **slot) {
    return vob_xfer_file(vobh, slot, local, remote, 0, 1, 0, creds, size);
}

tbs_status_t vob_xfer_sendfile_unshared(vobinfo_t *vobh, const char *local, const char *remote,
                                        kvfs_handle_t **slot) {
    return vob_xfer_file(vobh, slot, const_cast<char *>(local), remote, 1, 0, 1, nullptr, 0);
}

tbs_status_t vob_xfer_recvfile_unshared(vobinfo_t *vobh, const char *remote, size_t size,
                                        char *local, kvfs_handle_t **slot) {
    return vob_xfer_file(vobh, slot, local, remote, 0, 0, 1, nullptr, size);
}

tbs_status_t vob_xfer_get_fstat(vobinfo_t *vobh, const char *remote, int flag,
                                tbs_fstat_db_t *fstat) {
    using sig = tbs_status_t(vobinfo_t *, const char *, int, tbs_fstat_db_t *);
    return vob_call_double<sig>(
        "vob_xfer_get_fstat",
        [&]() -> tbs_status_t {
            kvfs_handle_t *h = nullptr;
            if (tbs_status_t st = map_get_kvfsh(vobh, 0, &h)) return st;
            tbs_status_t st = kvfs_get_fstat(h, remote, flag, fstat);
            kvfs_free_handle(&h);
            return st;
        },
        vobh, remote, flag, fstat);
}

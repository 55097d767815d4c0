// Per-call cells from one zero-filled memory area.
#include "lib/zqrpc/zqrpc.h"

#include "lib/ks/rpc.h"
#include "lib/ks/stg.h"

#include <cstring>

namespace {

// Small: the area refills its kept chunk with zeros at every reset.
constexpr uint32_t FIRST_CHUNK = 1024;
stg_area_t *g_area = nullptr;
uint32_t g_live = 0;
int32_t g_last_proc = -1;

}  // namespace

void *zq_mallocM(size_t size, zq_release_t) {
    if (!g_area) {
        g_area = stg_create_area_quiet(FIRST_CHUNK);
        if (!g_area) return nullptr;
        stg_set_zero(g_area);
    }
    void *p = stg_alloc_quiet(g_area, size ? size : 1);
    if (!p) return nullptr;
    // A kept chunk holds the last call's bytes: zero exactly what is handed out.
    std::memset(p, 0, size);
    ++g_live;
    return p;
}

void zq_free(void *) {}

void zq_freeM() {
    if (g_area) stg_free_area(g_area, 1);
    g_live = 0;
}

void zq_freeAM(int32_t proc) { g_last_proc = proc; }

uint32_t zq_live_cells() { return g_live; }
size_t zq_area_bytes() { return g_area ? g_area->allocated : 0; }
int32_t zq_last_proc() { return g_last_proc; }

int err_routine(ks_clnt_t *, uint32_t, int rpc_status, void *result, uint32_t size) {
    if (!result || size < sizeof(int32_t)) return -1;
    int32_t *word = static_cast<int32_t *>(result);
    bool transient = rpc_status == KS_RPC_TIMEDOUT || rpc_status == KS_RPC_CANTSEND;
    if (transient && *word >= 0 && *word < ZQ_ERR_MAX_RETRIES) {
        ++*word;
        return 0;
    }
    *word = ZQ_ERR_STATUS;
    return -1;
}

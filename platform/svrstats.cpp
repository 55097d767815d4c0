// Records what servers register with the statistics service.
#include "platform/svrstats.h"

#include <map>

namespace {

std::map<const ks_xprt_t *, const svrstats_callbacks_t *> &tables() {
    static std::map<const ks_xprt_t *, const svrstats_callbacks_t *> t;
    return t;
}
int32_t g_sockvecs = 0;
int32_t g_fail_next = 0;

}  // namespace

int32_t svrstats_register_sockvec(hubd_handle_t *, const hubd_server_socket_t *, int32_t count,
                                  const tbs_uuid_t *) {
    if (count < 0) return 1;
    ++g_sockvecs;
    return 0;
}

int32_t svrstats_init_transp(ks_xprt_t *xprt, const svrstats_callbacks_t *callbacks) {
    if (g_fail_next) {
        int32_t st = g_fail_next;
        g_fail_next = 0;
        return st;
    }
    if (!xprt || !callbacks) return 1;
    // A socket number is reused by the next transport: the newest table wins.
    tables()[xprt] = callbacks;
    return 0;
}

const svrstats_callbacks_t *svrstats_callbacks_of(const ks_xprt_t *xprt) {
    auto it = tables().find(xprt);
    return it == tables().end() ? nullptr : it->second;
}

int32_t svrstats_sockvec_count() { return g_sockvecs; }
void svrstats_fail_next_init(int32_t status) { g_fail_next = status; }

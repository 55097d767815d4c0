/*
 * Holds the single process-wide call hook of failpoint builds; elsewhere only the include remains.
 */
#include "lib/vob/names/vob_hook.h"

#ifdef ORVO_VOB_FAILPOINTS

#include <utility>

namespace {
vob_hook_fn &hook() {
    // Built on first use, so initialization order does not matter.
    static vob_hook_fn h;
    return h;
}
}  // namespace

void vob_set_hook(vob_hook_fn fn) { hook() = std::move(fn); }

bool vob__hook(const char *call, int32_t *status) {
    vob_hook_fn &h = hook();
    return h ? h(call, status) : false;
}

#endif

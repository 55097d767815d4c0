// Test builds (ORVO_VOB_FAILPOINTS): every database and neighbour call of
// the object library passes its name to a hook first.  The hook counts it,
// and may answer in its place: it returns true with the status to give
// (and may run a double that fills the call's outputs), or false to let
// the real call run.  Other builds call straight through.
#pragma once

#include <cstdint>
#include <functional>

#ifdef ORVO_VOB_FAILPOINTS
// The hook of the process (empty: none); set by tests only.
using vob_hook_fn = std::function<bool(const char *call, int32_t *status)>;
void vob_set_hook(vob_hook_fn fn);
bool vob__hook(const char *call, int32_t *status);
#endif

// The status of the call named name: the hook's answer, else real().
template <class F>
inline int32_t vob_call(const char *name, F &&real) {
#ifdef ORVO_VOB_FAILPOINTS
    int32_t st = 0;
    if (vob__hook(name, &st)) return st;
#else
    (void)name;
#endif
    return real();
}

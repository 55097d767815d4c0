// Test builds (ORVO_VOB_FAILPOINTS): every database and neighbour call of
// the object library passes its name to a hook first.  The hook counts it,
// and may answer in its place: it returns true with the status to give
// (and may run a double that fills the call's outputs), or false to let
// the real call run.  Other builds call straight through.
//
// A neighbour call whose module is not built yet may also take a double of
// its own signature (vob_double), which fills its outputs; tests install
// one to answer from their fixture and drop it when done.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#ifdef ORVO_VOB_FAILPOINTS
// The hook of the process (empty: none); set by tests only.
using vob_hook_fn = std::function<bool(const char *call, int32_t *status)>;
void vob_set_hook(vob_hook_fn fn);
bool vob__hook(const char *call, int32_t *status);

// The double slot of the call named name with signature Sig (empty: none).
template <class Sig>
std::function<Sig> &vob_double(const std::string &name) {
    static std::map<std::string, std::function<Sig>> doubles;
    return doubles[name];
}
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

// A neighbour call's status: the hook's answer, else the installed double
// of signature Sig run with args, else real().
template <class Sig, class F, class... A>
inline int32_t vob_call_double(const char *name, F &&real, A... args) {
#ifdef ORVO_VOB_FAILPOINTS
    int32_t st = 0;
    if (vob__hook(name, &st)) return st;
    if (auto &d = vob_double<Sig>(name)) return d(args...);
#endif
    return real();
}

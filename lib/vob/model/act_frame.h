// What the act_*.cpp files of the activity module share: the trace name,
// database calls that tests can double, the failure exit, names for
// messages and the bound of tree walks.
#pragma once

#include <cstddef>
#include <string>

#include "lib/vob/handle/ob_frame.h"
#include "lib/vob/names/vob_hook.h"

namespace act_frame {

inline constexpr const char *kMod = "vob/act";
inline constexpr vob_mtype_t kActivity = 28;
// Deepest walk through the tree before it counts as corrupt.
inline constexpr size_t kMaxDepth = 1000;
// "<object not available>".
inline constexpr int kNotAvailable = 25;

// The internal error "Unexpected error." of the activity module.
void unexpected(int line);
// The object's name (at most size bytes), or message 25 when it cannot be
// read.
std::string name_of(vobinfo_t *vobh, tbs_dbid_t dbid, size_t size);
// The trace-gated kind check of one argument.
tbs_status_t kind_check(vobinfo_t *vobh, const char *fn, tbs_dbid_t dbid, vob_mtype_t kind, int line);

}  // namespace act_frame

// A database call by name, which a test may double with its own signature.
#define ACT_DB(fn, ...) vob_call_double<decltype(fn)>(#fn, [&] { return fn(__VA_ARGS__); }, __VA_ARGS__)
// The failure exit of the accessor fn with the transaction tx.
#define ACT_FAIL(r, st) ob__failure(vobh, &tx.dbh, act_frame::kMod, fn, __FILE__, __LINE__, r, st)

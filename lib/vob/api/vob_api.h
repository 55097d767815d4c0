// The call frame of the object library's exported calls.
//
// Every exported call is one row of vob_api_rows.h {name, module, line
// tag, shape, operation, what differs, kind check}; vob__frame<row> makes
// its wrapper around a body (the operation with the call's arguments).
// Shapes:
// - F: trace ("vob" message 2 when tracing "vob" at level 3), a cleanup
//   record (pfm_guard), the operation, the end-of-call check (a nonzero
//   answer makes the result 1001), the record's release (a nonzero answer
//   is an internal error naming the module and line tag; the result
//   stands).  A raise: "vob" message 4 with the module and line tag when
//   tracing at level 1, map_db_abort_on_exception on the call's handle,
//   then the same status raised again to the caller's record.
// - T: the trace, then the operation's result unchanged.
// - P: the operation alone.
// - L: the operation first (a raise in it goes straight to the caller),
//   then the F frame around an empty body that keeps its status.
// vob__fwd<row, op>(vobh, args...) passes the arguments on unchanged and
// in order; rows with an inserted constant or conversion give a body.
#pragma once

#include <utility>

#include "include/tbs_status.h"
#include "lib/ks/pfm.h"
#include "lib/vob/handle/vobinfo.h"

enum vob_shape_t : int { VOB_SHAPE_F, VOB_SHAPE_T, VOB_SHAPE_P, VOB_SHAPE_L };

// One row of the table of exported calls.
struct vob_call_t {
    const char *name;    // the exported name, traced
    const char *module;  // the source module the raise message names
    int line;            // the line tag, unique within the module
    vob_shape_t shape;
    const char *op;      // the internal operation(s)
    const char *note;    // inserted constants, conversions, chaining ("" none)
    const char *kinds;   // the kind checked first ("" none)
};

#include "lib/vob/api/vob_api_rows.h"

#define VOB__ROW(id, name, module, line, shape, op, note, kinds) \
    inline constexpr vob_call_t id = {#name, #module, line, VOB_SHAPE_##shape, op, note, kinds};
VOB_API_ROWS(VOB__ROW)
#undef VOB__ROW
#define VOB__ITEM(id, ...) id,
inline constexpr vob_call_t kVobApiRows[] = {VOB_API_ROWS(VOB__ITEM)};
#undef VOB__ITEM

// Frame steps (vob_api.cpp).
void vob__trace(const vob_call_t &c);
// A plain-format trace line of "vob" at level 2.
void vob__trace2(const char *format, ...);
// The raise path: message 4, the abort, pfm_enable, the raise again.
void vob__raised(const vob_call_t &c, vobinfo_t *vobh, int status);
// The end-of-call check and the release of rec; the result.
tbs_status_t vob__end(const vob_call_t &c, vobinfo_t *vobh, pfm_cleanup_rec_t *rec,
                      tbs_status_t result);

// vobh is read when the raise or the end comes: a body may move the call
// to another VOB's handle.
template <class Body>
tbs_status_t vob__armed(const vob_call_t &c, vobinfo_t *const &vobh, Body &&body) {
    pfm_cleanup_rec_t rec;
    pfm_guard guard(&rec);
    tbs_status_t result = 0;
    try {
        result = std::forward<Body>(body)();
    } catch (const pfm_raised &e) {
        int st = guard.caught(e);
        vob__raised(c, vobh, st);
        return TBS_ST_ERROR;  // the raise does not come back
    }
    return vob__end(c, vobh, &rec, result);
}

// The wrapper of row C around body; vobh is the handle the frame checks.
template <const vob_call_t &C, class Body>
auto vob__frame(vobinfo_t *vobh, Body &&body) {
    if constexpr (C.shape == VOB_SHAPE_P) {
        return std::forward<Body>(body)();
    } else if constexpr (C.shape == VOB_SHAPE_T) {
        vob__trace(C);
        return std::forward<Body>(body)();
    } else if constexpr (C.shape == VOB_SHAPE_L) {
        tbs_status_t st = std::forward<Body>(body)();
        vob__trace(C);
        return vob__armed(C, vobh, [st] { return st; });
    } else {
        vob__trace(C);
        return vob__armed(C, vobh, std::forward<Body>(body));
    }
}

// The forwarding rule: op(vobh, args...) inside row C's frame.
template <const vob_call_t &C, auto Op, class... A>
auto vob__fwd(vobinfo_t *vobh, A... a) {
    return vob__frame<C>(vobh, [&] { return Op(vobh, a...); });
}

// The operation layer as the exported calls reach it.
//
// vob__op<Op>(name, args...) calls the operation Op under its name: in
// test builds through the call hook and a test's double of Op's own
// signature (vob_hook.h), so that a test can count the operations, see
// the arguments as forwarded and answer in their place; in other builds
// straight through.  vob__fwd_op<row, Op> is the forwarding rule of
// vob_api.h through it, under the row's operation name.
#pragma once

#include <type_traits>

#include "lib/vob/api/vob_api.h"
#include "lib/vob/names/vob_hook.h"

template <auto Op, class... A>
inline auto vob__op(const char *name, A... a) {
    using Sig = std::remove_pointer_t<decltype(Op)>;
    return vob_call_double<Sig>(name, [&] { return Op(a...); }, a...);
}

template <const vob_call_t &C, auto Op, class... A>
auto vob__fwd_op(vobinfo_t *vobh, A... a) {
    return vob__frame<C>(vobh, [&] { return vob__op<Op>(C.op, vobh, a...); });
}

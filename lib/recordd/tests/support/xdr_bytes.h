// Encoding and decoding through one XDR routine over memory, for the
// recordd tests.
#pragma once

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "lib/ks/xdr.h"
#include "tests/common/hex.h"

namespace recordd_test {

using orvo_test::bytes;

// The bytes f wrote; ok false when it failed.
inline bytes encode(const std::function<int(ks_xdr_t *)> &f, bool *ok = nullptr) {
    static std::vector<char> buf(1 << 16);
    ks_xdr_t x;
    xdrmem_create(&x, buf.data(), static_cast<uint32_t>(buf.size()), XDR_ENCODE);
    int r = f(&x);
    if (ok) *ok = r != 0;
    return bytes(buf.data(), buf.data() + xdr_getpos(&x));
}

// True when f decodes all of in.
inline bool decode(const bytes &in, const std::function<int(ks_xdr_t *)> &f) {
    std::vector<char> buf(in.begin(), in.end());
    buf.resize(in.size() + 1);
    ks_xdr_t x;
    xdrmem_create(&x, buf.data(), static_cast<uint32_t>(in.size()), XDR_DECODE);
    return f(&x) != 0;
}

inline std::string hex(const bytes &b) { return orvo_test::to_hex(b); }
inline bytes unhex(const std::string &s) { return orvo_test::from_hex(s); }

}  // namespace recordd_test

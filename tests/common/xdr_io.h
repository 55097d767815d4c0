// Hand-made calls over the system's RPC client: a request written and its
// reply read by two functions (xdr_io as both the argument and the result
// routine), and the small encoders and decoders such calls are made of.
// Header only: the probes of tests/tools and bench/soak share it.
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>

#include "lib/ks/xdr.h"
#include "lib/ks/xdr_rt.h"

namespace orvo_test {

struct io {
    std::function<int(ks_xdr_t *)> put, get;
};
inline int xdr_io(ks_xdr_t *x, io *p) {
    if (x->op == XDR_ENCODE) return p->put(x);
    if (x->op == XDR_DECODE) return p->get(x);
    return 1;
}

inline int xdr_words(ks_xdr_t *x, std::initializer_list<uint32_t> w) {
    for (uint32_t v : w)
        if (!xdr_u_int32_t(x, &v)) return 0;
    return 1;
}
inline int xdr_text(ks_xdr_t *x, const std::string &s) {
    char *p = const_cast<char *>(s.c_str());
    return xdr_zq_string8(x, &p, -1);
}
// An optional value: its presence word, then the value.
inline int xdr_opt_word(ks_xdr_t *x, uint32_t *v) {
    uint32_t present = 0;
    if (!xdr_u_int32_t(x, &present)) return 0;
    return !present || xdr_u_int32_t(x, v);
}

// The first word of a file ("" when it cannot be read).
inline std::string first_word(const std::string &path) {
    std::string s;
    std::ifstream(path) >> s;
    return s;
}

}  // namespace orvo_test

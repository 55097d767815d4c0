// XDR in tests as lists of 32-bit words: decode words with a routine,
// encode a record into words.
#pragma once

#include "lib/ks/xdr.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <vector>

using words = std::vector<uint32_t>;

inline std::vector<char> bytes_of(const words &w) {
    std::vector<char> b(w.size() * 4 + 4);
    for (size_t i = 0; i < w.size(); ++i) {
        uint32_t n = htonl(w[i]);
        std::memcpy(b.data() + 4 * i, &n, 4);
    }
    b.resize(w.size() * 4);
    return b;
}

// Decodes words with routine fn into *obj; the stream's position after.
template <auto Fn, class T>
bool decode(const words &w, T *obj, uint32_t *pos = nullptr) {
    std::vector<char> b = bytes_of(w);
    b.reserve(b.size() + 4);
    ks_xdr_t x;
    xdrmem_create(&x, b.data(), uint32_t(b.size()), XDR_DECODE);
    bool ok = Fn(&x, obj);
    if (pos) *pos = xdr_getpos(&x);
    return ok;
}

template <auto Fn, class T>
words encode(T *obj, bool *ok = nullptr) {
    std::vector<char> b(16384);
    ks_xdr_t x;
    xdrmem_create(&x, b.data(), uint32_t(b.size()), XDR_ENCODE);
    bool r = Fn(&x, obj);
    if (ok) *ok = r;
    words w(xdr_getpos(&x) / 4);
    for (size_t i = 0; i < w.size(); ++i) {
        uint32_t n;
        std::memcpy(&n, b.data() + 4 * i, 4);
        w[i] = ntohl(n);
    }
    return w;
}

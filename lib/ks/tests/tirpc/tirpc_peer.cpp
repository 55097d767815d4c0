/*
 * Produces reference XDR bytes with the system's RPC library. An enc_ function copies its value
 * into writable locals, because the filters take non-const pointers, and passes a small lambda to
 * encode, which runs it over a memory stream. An empty result means that the filter failed, except
 * where the value itself has no bytes. rec_write and rec_read instead send and receive whole
 * records over a descriptor, through fd_write and fd_read.
 */
#include "lib/ks/tests/tirpc/tirpc_peer.h"

#include <rpc/xdr.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace tirpc_peer {
namespace {

// Runs one filter over a 4096-byte buffer and returns just the part written. A value that doesn't
// fit makes the filter fail and gives an empty result.
template <class F> bytes encode(F f) {
    char buf[4096];
    XDR x;
    xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    if (!f(&x)) return {};
    bytes out(buf, buf + xdr_getpos(&x));
    xdr_destroy(&x);
    return out;
}

}  // namespace

// v is a by-value parameter, so its address can go to a filter that wants a pointer. Short types
// still fill four bytes: a short of 1 becomes 00 00 00 01.
#define SCALAR(name, fn, type)                                   \
    bytes name(type v) {                                         \
        return encode([&](XDR *x) { return fn(x, &v) != 0; });  \
    }
SCALAR(enc_int, xdr_int, int)
SCALAR(enc_u_int, xdr_u_int, unsigned)
SCALAR(enc_long, xdr_long, long)
SCALAR(enc_u_long, xdr_u_long, unsigned long)
SCALAR(enc_int32, xdr_int32_t, int32_t)
SCALAR(enc_u_int32, xdr_u_int32_t, uint32_t)
SCALAR(enc_short, xdr_short, short)
SCALAR(enc_int16, xdr_int16_t, int16_t)
SCALAR(enc_u_short, xdr_u_short, unsigned short)
SCALAR(enc_u_int16, xdr_u_int16_t, uint16_t)
SCALAR(enc_char, xdr_char, char)
SCALAR(enc_u_char, xdr_u_char, unsigned char)
SCALAR(enc_int64, xdr_int64_t, int64_t)
SCALAR(enc_u_int64, xdr_u_int64_t, uint64_t)
SCALAR(enc_longlong, xdr_longlong_t, quad_t)
SCALAR(enc_u_longlong, xdr_u_longlong_t, u_quad_t)
#undef SCALAR

bytes enc_enum(int v) {
    enum_t e = v;
    return encode([&](XDR *x) { return xdr_enum(x, &e) != 0; });
}
// Any nonzero v is written as 1, so 5 gives 00 00 00 01.
bytes enc_bool(int v) {
    bool_t b = v;
    return encode([&](XDR *x) { return xdr_bool(x, &b) != 0; });
}
bytes enc_hyper(int64_t v) {
    quad_t q = v;
    return encode([&](XDR *x) { return xdr_hyper(x, &q) != 0; });
}
bytes enc_u_hyper(uint64_t v) {
    u_quad_t q = v;
    return encode([&](XDR *x) { return xdr_u_hyper(x, &q) != 0; });
}
// Fixed-length data: no count is written, only zero padding up to a multiple of four, so 5 bytes
// give 8. An empty v gives an empty result without a failure.
bytes enc_opaque(const bytes &v) {
    bytes c = v;
    return encode([&](XDR *x) {
        return xdr_opaque(x, reinterpret_cast<char *>(c.data()), c.size()) != 0;
    });
}
// Writes the count first: 3 bytes give 4 + 3 + 1 of padding, 8 in all. The limit ~0u lets every
// length through.
bytes enc_bytes(const bytes &v) {
    bytes c = v;
    char *p = reinterpret_cast<char *>(c.data());
    unsigned n = c.size();
    return encode([&](XDR *x) { return xdr_bytes(x, &p, &n, ~0u) != 0; });
}
bytes enc_netobj(const bytes &v) {
    bytes c = v;
    struct netobj n;
    n.n_len = c.size();
    n.n_bytes = reinterpret_cast<char *>(c.data());
    // The installed header declares xdr_netobj without C linkage; take the
    // C symbol itself.
    using netobj_fn = bool_t (*)(XDR *, struct netobj *);
    auto fn = reinterpret_cast<netobj_fn>(dlsym(RTLD_DEFAULT, "xdr_netobj"));
    // A missing symbol looks to the caller like a failed encoding.
    if (!fn) return {};
    return encode([&](XDR *x) { return fn(x, &n) != 0; });
}
// The length is found by the terminating zero, so text after an embedded zero is dropped. Text
// longer than max fails and gives an empty result.
bytes enc_string(const std::string &v, unsigned max) {
    std::string c = v;
    char *p = c.data();
    return encode([&](XDR *x) { return xdr_string(x, &p, max) != 0; });
}
bytes enc_wrapstring(const std::string &v) {
    std::string c = v;
    char *p = c.data();
    return encode([&](XDR *x) { return xdr_wrapstring(x, &p) != 0; });
}
bytes enc_int_array(const std::vector<int> &v) {
    std::vector<int> c = v;
    char *p = reinterpret_cast<char *>(c.data());
    unsigned n = c.size();
    return encode([&](XDR *x) {
        return xdr_array(x, &p, &n, ~0u, sizeof(int), (xdrproc_t)xdr_int) != 0;
    });
}
// No count is written, unlike enc_int_array. sizeof(short) is the step in memory only: 3 shorts
// take 12 bytes in the result.
bytes enc_short_vector(const std::vector<short> &v) {
    std::vector<short> c = v;
    return encode([&](XDR *x) {
        return xdr_vector(x, reinterpret_cast<char *>(c.data()), c.size(),
                          sizeof(short), (xdrproc_t)xdr_short) != 0;
    });
}
// A flag word comes first: null gives 00000000, and a pointer to 5 gives 00000001 00000005.
bytes enc_int_pointer(const int *p) {
    int v = p ? *p : 0;
    char *q = p ? reinterpret_cast<char *>(&v) : nullptr;
    return encode([&](XDR *x) {
        return xdr_pointer(x, &q, sizeof(int), (xdrproc_t)xdr_int) != 0;
    });
}

namespace {
// xdr_union hands the same pointer to whichever arm it picks, so one structure carries the values
// of both.
struct arm_body {
    int ival;
    char *sval;
};
bool_t arm_int(XDR *x, void *p, ...) { return xdr_int(x, &static_cast<arm_body *>(p)->ival); }
bool_t arm_str(XDR *x, void *p, ...) {
    return xdr_wrapstring(x, &static_cast<arm_body *>(p)->sval);
}
}  // namespace

// Writes disc, then the matching arm: disc 1 with ival 7 gives 00000001 00000007. The null entry
// ends the list and there is no default arm, so other values of disc give an empty result.
bytes enc_union(int disc, int ival, const std::string &sval) {
    std::string c = sval;
    arm_body b{ival, c.data()};
    enum_t d = disc;
    static const struct xdr_discrim arms[] = {
        {1, (xdrproc_t)arm_int}, {2, (xdrproc_t)arm_str}, {0, nullptr}};
    return encode([&](XDR *x) { return xdr_union(x, &d, reinterpret_cast<char *>(&b), arms, nullptr) != 0; });
}

namespace {
// End of file is turned into -1 as well, since the record stream would go on asking after a 0.
int fd_read(void *h, void *buf, int len) {
    ssize_t n = ::read(*static_cast<int *>(h), buf, len);
    return n > 0 ? static_cast<int>(n) : -1;
}
// Loops over partial writes, because the record stream takes a count short of len as failure.
int fd_write(void *h, void *buf, int len) {
    const char *p = static_cast<const char *>(buf);
    int left = len;
    while (left > 0) {
        ssize_t n = ::write(*static_cast<int *>(h), p, left);
        if (n <= 0) return -1;
        p += n;
        left -= n;
    }
    return len;
}
}  // namespace

bool rec_write(int fd, unsigned sendsize, const std::vector<std::string> &texts) {
    XDR x;
    xdrrec_create(&x, sendsize, 0, &fd, fd_read, fd_write);
    // xdrrec_create leaves the direction unset, so it has to be chosen before the first filter.
    x.x_op = XDR_ENCODE;
    bool ok = true;
    for (size_t i = 0; i < texts.size() && ok; ++i) {
        unsigned idx = i;
        std::string c = texts[i];
        char *p = c.data();
        // Each record is an index and a text, sent at once by the final 1.
        ok = xdr_u_int(&x, &idx) && xdr_wrapstring(&x, &p) && xdrrec_endofrecord(&x, 1);
    }
    xdr_destroy(&x);
    return ok;
}

bool rec_read(int fd, unsigned recvsize, size_t count, std::vector<std::string> *texts) {
    XDR x;
    xdrrec_create(&x, 0, recvsize, &fd, fd_read, fd_write);
    x.x_op = XDR_DECODE;
    bool ok = true;
    for (size_t i = 0; i < count && ok; ++i) {
        unsigned idx = 0;
        char *p = nullptr;
        // Skipping comes first for each record, the first one too, as it moves the stream to the
        // next record's start. The index check catches a lost or repeated record.
        ok = xdrrec_skiprecord(&x) && xdr_u_int(&x, &idx) && xdr_wrapstring(&x, &p) &&
             idx == i;
        // The filter allocated p, so the text is copied out before p is freed. A record with a
        // wrong index still adds its text.
        if (p) texts->push_back(p);
        std::free(p);
    }
    xdr_destroy(&x);
    return ok;
}

}  // namespace tirpc_peer

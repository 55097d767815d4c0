// XDR streams and primitives: byte-exact fixtures, each also checked
// against libtirpc's encoding of the same value.
#include "lib/ks/xdr.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "lib/ks/stg.h"
#include "lib/ks/tests/tirpc/tirpc_peer.h"
#include "tests/common/hex.h"

namespace {

using bytes = std::vector<uint8_t>;

using orvo_test::from_hex;

// Encodes through `f` into a memory stream; empty on failure.
bytes encode(const std::function<int(ks_xdr_t *)> &f) {
    alignas(4) char buf[4096];
    ks_xdr_t x;
    xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    if (!f(&x)) return {};
    return bytes(buf, buf + xdr_getpos(&x));
}

// Decodes `in` through `f` over a memory stream at `offset` bytes past an
// aligned address; also checks that every byte was consumed.
bool decode(const bytes &in, const std::function<int(ks_xdr_t *)> &f, size_t offset = 0) {
    alignas(8) char buf[4096 + 8];
    std::memcpy(buf + offset, in.data(), in.size());
    ks_xdr_t x;
    xdrmem_create(&x, buf + offset, static_cast<uint32_t>(in.size()), XDR_DECODE);
    return f(&x) && x.bytes_left == 0;
}

struct union_body {
    int ival;
    char *sval;
};
int arm_int(ks_xdr_t *x, union_body *b) { return xdr_int(x, &b->ival); }
int arm_str(ks_xdr_t *x, union_body *b) { return xdr_wrapstring(x, &b->sval); }
const ks_xdr_discrim_t union_arms[] = {
    {1, ks_xdrproc<arm_int>}, {2, ks_xdrproc<arm_str>}, {0, nullptr}};

struct fixture {
    const char *name;
    const char *hex;
    std::function<int(ks_xdr_t *)> ours;
    std::function<bytes()> tirpc;
};

template <class T, class F> std::function<int(ks_xdr_t *)> scalar(F fn, T v) {
    return [fn, v](ks_xdr_t *x) mutable { return fn(x, &v); };
}

const bytes five = {1, 2, 3, 4, 5};
const int seven = 7;

std::vector<fixture> fixtures() {
    using namespace tirpc_peer;
    return {
        {"int -1", "ffffffff", scalar(xdr_int, -1), [] { return enc_int(-1); }},
        {"int", "12345678", scalar(xdr_int, 0x12345678), [] { return enc_int(0x12345678); }},
        {"u_int", "fffffffe", scalar(xdr_u_int, 0xfffffffeu), [] { return enc_u_int(0xfffffffe); }},
        {"long -2", "fffffffe", scalar(xdr_long, -2L), [] { return enc_long(-2); }},
        {"long min", "80000000", scalar(xdr_long, long{INT32_MIN}), [] { return enc_long(INT32_MIN); }},
        {"u_long", "ffffffff", scalar(xdr_u_long, 0xffffffffUL), [] { return enc_u_long(0xffffffffUL); }},
        {"int32_t", "80000000", scalar(xdr_int32_t, INT32_MIN), [] { return enc_int32(INT32_MIN); }},
        {"u_int32_t", "00000005", scalar(xdr_u_int32_t, 5u), [] { return enc_u_int32(5); }},
        {"enum", "00000003", scalar(xdr_enum, 3), [] { return enc_enum(3); }},
        {"short -2", "fffffffe", scalar(xdr_short, short{-2}), [] { return enc_short(-2); }},
        {"int16_t min", "ffff8000", scalar(xdr_int16_t, int16_t{INT16_MIN}), [] { return enc_int16(INT16_MIN); }},
        {"u_short", "0000ffff", scalar(xdr_u_short, static_cast<unsigned short>(0xffff)), [] { return enc_u_short(0xffff); }},
        {"u_int16_t", "00008001", scalar(xdr_u_int16_t, uint16_t{0x8001}), [] { return enc_u_int16(0x8001); }},
        {"char -1", "ffffffff", scalar(xdr_char, static_cast<char>(-1)), [] { return enc_char(-1); }},
        {"char A", "00000041", scalar(xdr_char, 'A'), [] { return enc_char('A'); }},
        {"u_char", "000000ff", scalar(xdr_u_char, static_cast<unsigned char>(0xff)), [] { return enc_u_char(0xff); }},
        {"bool 7", "00000001", scalar(xdr_bool, 7), [] { return enc_bool(7); }},
        {"bool 0", "00000000", scalar(xdr_bool, 0), [] { return enc_bool(0); }},
        {"int64_t 2^32+2", "00000001 00000002", scalar(xdr_int64_t, int64_t{0x100000002}), [] { return enc_int64(0x100000002); }},
        {"int64_t -1", "ffffffff ffffffff", scalar(xdr_int64_t, int64_t{-1}), [] { return enc_int64(-1); }},
        {"u_int64_t", "80000000 00000001", scalar(xdr_u_int64_t, uint64_t{0x8000000000000001}), [] { return enc_u_int64(0x8000000000000001); }},
        {"hyper", "fffffffe 00000000", scalar(xdr_hyper, int64_t{-0x200000000}), [] { return enc_hyper(-0x200000000); }},
        {"u_hyper", "00000000 ffffffff", scalar(xdr_u_hyper, uint64_t{0xffffffff}), [] { return enc_u_hyper(0xffffffff); }},
        {"longlong_t", "00000001 00000000", scalar(xdr_longlong_t, 0x100000000LL), [] { return enc_longlong(0x100000000LL); }},
        {"u_longlong_t", "ffffffff fffffff0", scalar(xdr_u_longlong_t, 0xfffffffffffffff0ULL), [] { return enc_u_longlong(0xfffffffffffffff0ULL); }},
        {"opaque 5", "01020304 05000000",
         [](ks_xdr_t *x) { bytes c = five; return xdr_opaque(x, c.data(), 5); },
         [] { return enc_opaque(five); }},
        {"opaque 4", "01020304",
         [](ks_xdr_t *x) { bytes c = five; return xdr_opaque(x, c.data(), 4); },
         [] { return enc_opaque({1, 2, 3, 4}); }},
        {"opaque 0", "", [](ks_xdr_t *x) { return xdr_opaque(x, nullptr, 0); },
         [] { return enc_opaque({}); }},
        {"bytes", "00000005 01020304 05000000",
         [](ks_xdr_t *x) {
             bytes c = five;
             char *p = reinterpret_cast<char *>(c.data());
             uint32_t n = 5;
             return xdr_bytes(x, &p, &n, 5);
         },
         [] { return enc_bytes(five); }},
        {"netobj", "00000002 01020000",
         [](ks_xdr_t *x) {
             bytes c = five;
             ks_netobj_t n{2, reinterpret_cast<char *>(c.data())};
             return xdr_netobj(x, &n);
         },
         [] { return enc_netobj({1, 2}); }},
        {"string max 5", "00000005 68656c6c 6f000000",
         [](ks_xdr_t *x) { char s[] = "hello"; char *p = s; return xdr_string(x, &p, 5); },
         [] { return enc_string("hello", 5); }},
        {"wrapstring empty", "00000000",
         [](ks_xdr_t *x) { char s[] = ""; char *p = s; return xdr_wrapstring(x, &p); },
         [] { return enc_wrapstring(""); }},
        {"array", "00000003 00000001 fffffffe 00000003",
         [](ks_xdr_t *x) {
             int a[] = {1, -2, 3};
             void *p = a;
             uint32_t n = 3;
             return xdr_array(x, &p, &n, 10, sizeof(int), ks_xdrproc<xdr_int>);
         },
         [] { return enc_int_array({1, -2, 3}); }},
        {"vector", "00000007 ffff8000",
         [](ks_xdr_t *x) {
             short v[] = {7, INT16_MIN};
             return xdr_vector(x, v, 2, sizeof(short), ks_xdrproc<xdr_short>);
         },
         [] { return enc_short_vector({7, INT16_MIN}); }},
        {"pointer present", "00000001 00000007",
         [](ks_xdr_t *x) { int v = 7; void *p = &v; return xdr_pointer(x, &p, sizeof v, ks_xdrproc<xdr_int>); },
         [] { return enc_int_pointer(&seven); }},
        {"pointer absent", "00000000",
         [](ks_xdr_t *x) { void *p = nullptr; return xdr_pointer(x, &p, sizeof(int), ks_xdrproc<xdr_int>); },
         [] { return enc_int_pointer(nullptr); }},
        {"union int arm", "00000001 00000009",
         [](ks_xdr_t *x) {
             union_body b{9, nullptr};
             int32_t d = 1;
             return xdr_union(x, &d, &b, union_arms, nullptr);
         },
         [] { return enc_union(1, 9, ""); }},
        {"union string arm", "00000002 00000002 6f6b0000",
         [](ks_xdr_t *x) {
             char s[] = "ok";
             union_body b{0, s};
             int32_t d = 2;
             return xdr_union(x, &d, &b, union_arms, nullptr);
         },
         [] { return enc_union(2, 0, "ok"); }},
    };
}

TEST(Xdr, FixturesMatchGoldenBytesAndLibtirpc) {
    for (const auto &f : fixtures()) {
        SCOPED_TRACE(f.name);
        bytes want = from_hex(f.hex);
        bytes ours = encode(f.ours);
        EXPECT_EQ(ours, want);
        EXPECT_EQ(f.tirpc(), want);
    }
}

TEST(Xdr, TimevalIsTwoUnitsSecondsFirst) {
    struct timeval tv{1700000000, 999999};
    bytes got = encode([&](ks_xdr_t *x) { return xdr_timeval(x, &tv); });
    EXPECT_EQ(got, from_hex("6553f100 000f423f"));
    struct timeval back{};
    EXPECT_TRUE(decode(got, [&](ks_xdr_t *x) { return xdr_timeval(x, &back); }));
    EXPECT_EQ(back.tv_sec, tv.tv_sec);
    EXPECT_EQ(back.tv_usec, tv.tv_usec);
}

TEST(Xdr, ValuesThatDoNotFitThirtyTwoBitsFailToEncode) {
    long big = 0x80000000L, small = -0x80000001L;
    unsigned long ubig = 0x100000000UL;
    struct timeval tv{0x100000000L, 0};
    EXPECT_TRUE(encode([&](ks_xdr_t *x) { return xdr_long(x, &big); }).empty());
    EXPECT_TRUE(encode([&](ks_xdr_t *x) { return xdr_long(x, &small); }).empty());
    EXPECT_TRUE(encode([&](ks_xdr_t *x) { return xdr_u_long(x, &ubig); }).empty());
    EXPECT_TRUE(encode([&](ks_xdr_t *x) { return xdr_timeval(x, &tv); }).empty());
}

TEST(Xdr, DecodeNarrowsAndExtends) {
    short s = 0;
    unsigned short us = 0;
    char c = 0;
    unsigned char uc = 0;
    int32_t b = 0;
    long l = 0;
    unsigned long ul = 0;
    bytes in = from_hex("00018001 00018001 000001ff 000001ff 00000007 ffffffff ffffffff");
    for (size_t off : {0, 1, 2, 3}) {
        SCOPED_TRACE(off);
        ASSERT_TRUE(decode(in, [&](ks_xdr_t *x) {
            return xdr_short(x, &s) && xdr_u_short(x, &us) && xdr_char(x, &c) &&
                   xdr_u_char(x, &uc) && xdr_bool(x, &b) && xdr_long(x, &l) && xdr_u_long(x, &ul);
        }, off));
        EXPECT_EQ(s, -32767);
        EXPECT_EQ(us, 0x8001);
        EXPECT_EQ(c, -1);
        EXPECT_EQ(uc, 0xff);
        EXPECT_EQ(b, 1);
        EXPECT_EQ(l, -1);
        EXPECT_EQ(ul, 0xffffffffUL);
    }
}

// Everything the fixtures encode decodes back, aligned or not, and every
// allocation a decode made is released by free mode (checked by ASan).
TEST(Xdr, DecodeAtOddAddressMatchesAligned) {
    bytes in = from_hex(
        "00000001 00000002 00000005 68656c6c 6f000000 00000003 00000001 fffffffe "
        "00000003 00000001 00000007 00000003 01020300 00000002 00000002 6f6b0000");
    struct decoded {
        int64_t big = 0;
        char *str = nullptr;
        int *arr = nullptr;
        uint32_t n = 0;
        int *ptr = nullptr;
        char *bytes = nullptr;
        uint32_t nbytes = 0;
        int32_t disc = 0;
        union_body u{0, nullptr};
    };
    auto run = [&](ks_xdr_t *x, decoded *d) {
        void *arr = d->arr, *ptr = d->ptr;
        int r = xdr_int64_t(x, &d->big) && xdr_string(x, &d->str, 5) &&
                xdr_array(x, &arr, &d->n, 10, sizeof(int), ks_xdrproc<xdr_int>) &&
                xdr_pointer(x, &ptr, sizeof(int), ks_xdrproc<xdr_int>) &&
                xdr_bytes(x, &d->bytes, &d->nbytes, 3) &&
                xdr_union(x, &d->disc, &d->u, union_arms, nullptr);
        d->arr = static_cast<int *>(arr);
        d->ptr = static_cast<int *>(ptr);
        return r;
    };
    for (size_t off : {0, 1, 3}) {
        SCOPED_TRACE(off);
        decoded d;
        ASSERT_TRUE(decode(in, [&](ks_xdr_t *x) { return run(x, &d); }, off));
        EXPECT_EQ(d.big, 0x100000002);
        EXPECT_STREQ(d.str, "hello");
        ASSERT_EQ(d.n, 3u);
        EXPECT_EQ(d.arr[1], -2);
        ASSERT_NE(d.ptr, nullptr);
        EXPECT_EQ(*d.ptr, 7);
        EXPECT_EQ(d.nbytes, 3u);
        EXPECT_EQ(std::memcmp(d.bytes, "\1\2\3", 3), 0);
        EXPECT_STREQ(d.u.sval, "ok");
        ks_xdr_t fx;
        ASSERT_EQ(xdrstg_create(&fx, 0, XDR_FREE), 0);
        EXPECT_TRUE(run(&fx, &d));
        EXPECT_EQ(d.str, nullptr);
        EXPECT_EQ(d.arr, nullptr);
        EXPECT_EQ(d.ptr, nullptr);
        EXPECT_EQ(d.bytes, nullptr);
        EXPECT_EQ(d.u.sval, nullptr);
    }
}

TEST(Xdr, StringLimitsAndEmptyDecode) {
    char *s = nullptr;
    // Length 6 against a maximum of 5.
    EXPECT_FALSE(decode(from_hex("00000006 61626364 65660000"),
                        [&](ks_xdr_t *x) { return xdr_string(x, &s, 5); }));
    EXPECT_EQ(s, nullptr);
    // A length of all ones leaves no room for the terminator, even without
    // a maximum, into a new string or a caller's buffer.
    EXPECT_FALSE(decode(from_hex("ffffffff"), [&](ks_xdr_t *x) { return xdr_wrapstring(x, &s); }));
    EXPECT_EQ(s, nullptr);
    char mine[8] = "mine";
    char *m = mine;
    EXPECT_FALSE(decode(from_hex("ffffffff"), [&](ks_xdr_t *x) { return xdr_wrapstring(x, &m); }));
    EXPECT_STREQ(mine, "mine");
    // Length 0 allocates the terminator alone.
    ASSERT_TRUE(decode(from_hex("00000000"), [&](ks_xdr_t *x) { return xdr_string(x, &s, 5); }));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s[0], '\0');
    xdr_free(ks_xdrproc<xdr_wrapstring>, &s);
    EXPECT_EQ(s, nullptr);
    // Encoding a null string fails; freeing one succeeds.
    EXPECT_TRUE(encode([&](ks_xdr_t *x) { return xdr_wrapstring(x, &s); }).empty());
    EXPECT_EQ(xdr_free(ks_xdrproc<xdr_wrapstring>, &s), 1);
    // Free mode also checks the maximum.
    char text[] = "toolong";
    char *t = text;
    ks_xdr_t fx;
    xdrstg_create(&fx, 0, XDR_FREE);
    EXPECT_FALSE(xdr_string(&fx, &t, 3));
    EXPECT_EQ(t, text);
}

// Lengths and counts from the wire never size an allocation beyond what
// the stream can still supply.
TEST(Xdr, DecodeAllocationsAreBoundedByTheStream) {
    struct bad_case {
        const char *name;
        const char *hex;
        std::function<int(ks_xdr_t *, void **)> run;
    };
    const bad_case cases[] = {
        {"array 2^29 of 8 bytes (32-bit overflow)", "20000000 00000000",
         [](ks_xdr_t *x, void **p) {
             uint32_t n;
             return xdr_array(x, p, &n, 0xffffffff, 8, ks_xdrproc<xdr_int64_t>);
         }},
        {"array 2^29 of 4 bytes", "20000000 00000001",
         [](ks_xdr_t *x, void **p) {
             uint32_t n;
             return xdr_array(x, p, &n, 0xffffffff, 4, ks_xdrproc<xdr_int>);
         }},
        {"array above its maximum", "00000002 00000001 00000002",
         [](ks_xdr_t *x, void **p) {
             uint32_t n;
             return xdr_array(x, p, &n, 1, 4, ks_xdrproc<xdr_int>);
         }},
        {"bytes 1 GiB", "40000000 00000000",
         [](ks_xdr_t *x, void **p) {
             uint32_t n;
             return xdr_bytes(x, reinterpret_cast<char **>(p), &n, 0xffffffff);
         }},
        {"wrapstring 4 GiB - 2", "fffffffe 41414141",
         [](ks_xdr_t *x, void **p) { return xdr_wrapstring(x, reinterpret_cast<char **>(p)); }},
        {"string past the end", "00000009 41414141 41414141",
         [](ks_xdr_t *x, void **p) { return xdr_wrapstring(x, reinterpret_cast<char **>(p)); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        void *p = nullptr;
        EXPECT_FALSE(decode(from_hex(c.hex), [&](ks_xdr_t *x) { return c.run(x, &p); }));
        EXPECT_EQ(p, nullptr);
    }
}

// An element routine that refuses the value 2.
int int_not_two(ks_xdr_t *x, int *v) { return xdr_int(x, v) && (x->op == XDR_FREE || *v != 2); }

TEST(Xdr, ArrayStopsAtTheFirstFailingElement) {
    int *arr = nullptr;
    uint32_t n = 0;
    void *p = nullptr;
    // The second element fails: the third is not read, what was decoded
    // stays for free mode.
    EXPECT_FALSE(decode(from_hex("00000003 00000001 00000002 00000003"), [&](ks_xdr_t *x) {
        return xdr_array(x, &p, &n, 3, sizeof(int), ks_xdrproc<int_not_two>);
    }));
    arr = static_cast<int *>(p);
    ASSERT_NE(arr, nullptr);
    EXPECT_EQ(arr[0], 1);
    EXPECT_EQ(arr[1], 2);
    EXPECT_EQ(arr[2], 0);
    ks_xdr_t fx;
    xdrstg_create(&fx, 0, XDR_FREE);
    EXPECT_TRUE(xdr_array(&fx, &p, &n, 3, sizeof(int), ks_xdrproc<xdr_int>));
    EXPECT_EQ(p, nullptr);
}

TEST(Xdr, UnionWithoutArmUsesDefaultOrFails) {
    union_body b{0, nullptr};
    int32_t d = 5;
    EXPECT_TRUE(encode([&](ks_xdr_t *x) { return xdr_union(x, &d, &b, union_arms, nullptr); }).empty());
    bytes got = encode([&](ks_xdr_t *x) {
        return xdr_union(x, &d, &b, union_arms, ks_xdrproc<xdr_void>);
    });
    EXPECT_EQ(got, from_hex("00000005"));
}

TEST(Xdr, UnknownOperationFails) {
    alignas(4) char buf[16] = {};
    ks_xdr_t x;
    xdrmem_create(&x, buf, sizeof buf, 3);
    int i = 1;
    char *s = nullptr;
    uint32_t n = 0;
    int32_t d = 0;
    EXPECT_FALSE(xdr_int(&x, &i));
    EXPECT_FALSE(xdr_bool(&x, &d));
    EXPECT_FALSE(xdr_opaque(&x, buf, 4));
    EXPECT_FALSE(xdr_bytes(&x, &s, &n, 8));
    EXPECT_FALSE(xdr_wrapstring(&x, &s));
}

TEST(XdrMem, SixByteBuffer) {
    alignas(4) char buf[8];
    ks_xdr_t x;
    xdrmem_create(&x, buf, 6, XDR_ENCODE);
    uint32_t w = 1;
    EXPECT_TRUE(ks_xdr_putword(&x, w));
    EXPECT_FALSE(ks_xdr_putword(&x, w));
    EXPECT_EQ(x.bytes_left, 2u);
    EXPECT_NE(xdr_inline(&x, 2), nullptr);
    EXPECT_EQ(xdr_inline(&x, 1), nullptr);
    EXPECT_EQ(xdr_getpos(&x), 6u);
}

TEST(XdrMem, SetPositionStaysInsideTheBuffer) {
    alignas(4) char buf[12];
    ks_xdr_t x;
    xdrmem_create(&x, buf, 12, XDR_ENCODE);
    ASSERT_TRUE(ks_xdr_putword(&x, 1));
    EXPECT_TRUE(xdr_setpos(&x, 12));
    EXPECT_EQ(x.bytes_left, 0u);
    EXPECT_FALSE(xdr_setpos(&x, 13));
    EXPECT_TRUE(xdr_setpos(&x, 0));
    EXPECT_EQ(x.bytes_left, 12u);
}

TEST(XdrMem, UnalignedBufferHasNoInline) {
    alignas(4) char buf[16];
    ks_xdr_t x;
    xdrmem_create(&x, buf + 1, 8, XDR_ENCODE);
    EXPECT_EQ(xdr_inline(&x, 4), nullptr);
    EXPECT_TRUE(ks_xdr_putword(&x, 0x01020304));
    EXPECT_EQ(std::memcmp(buf + 1, "\1\2\3\4", 4), 0);
}

TEST(XdrStg, GrowsByTheSizeCappedAt4096) {
    ks_xdr_t x;
    ASSERT_EQ(xdrstg_create(&x, 4, XDR_ENCODE), 0);
    EXPECT_TRUE(ks_xdr_putword(&x, 1));
    EXPECT_EQ(x.bytes_left, 0u);
    EXPECT_TRUE(ks_xdr_putword(&x, 2));
    EXPECT_EQ(xdr_getpos(&x) + x.bytes_left, 8u);
    xdrstg_destroy(&x);
    EXPECT_EQ(x.base, nullptr);

    ASSERT_EQ(xdrstg_create(&x, 1024, XDR_ENCODE), 0);
    std::vector<uint32_t> sizes;
    for (int i = 0; i < 12288 / 4; ++i) {
        ASSERT_TRUE(ks_xdr_putword(&x, static_cast<uint32_t>(i)));
        uint32_t size = xdr_getpos(&x) + x.bytes_left;
        if (sizes.empty() || sizes.back() != size) sizes.push_back(size);
    }
    EXPECT_EQ(sizes, (std::vector<uint32_t>{1024, 2048, 4096, 8192, 12288}));
    // A shortfall beyond the increment is taken whole.
    std::vector<char> big(10000, 'x');
    ASSERT_TRUE(xdr_opaque(&x, big.data(), 10000));
    EXPECT_EQ(xdr_getpos(&x), 12288u + 10000u);
    EXPECT_EQ(x.bytes_left, 0u);
    // The content survived every growth.
    ks_xdr_t d;
    xdrstg_create_decode_buf(&d, x.base, xdr_getpos(&x));
    for (int i = 0; i < 12288 / 4; ++i) {
        uint32_t w;
        ASSERT_TRUE(ks_xdr_getword(&d, &w));
        ASSERT_EQ(w, static_cast<uint32_t>(i));
    }
    // Inline never grows.
    EXPECT_EQ(xdr_inline(&x, 4), nullptr);
    xdr_destroy(&x);
    EXPECT_EQ(x.base, nullptr);
}

TEST(XdrStg, DecodeStreamFailsAtItsEnd) {
    ks_xdr_t x;
    ASSERT_EQ(xdrstg_create(&x, 4, XDR_DECODE), 0);
    std::memcpy(x.base, "\0\0\0\x2a", 4);
    int v = 0;
    EXPECT_TRUE(xdr_int(&x, &v));
    EXPECT_EQ(v, 42);
    EXPECT_FALSE(xdr_int(&x, &v));
    xdrstg_destroy(&x);
}

}  // namespace

// The growing stream's buffer comes from the heap wrappers: growth and
// destroy work with the checking allocator on, and report no damage.
TEST(Xdr, GrowingStreamUsesTheHeapWrappers) {
    stg_set_trace_level(1);
    testing::internal::CaptureStderr();
    ks_xdr_t x;
    ASSERT_EQ(xdrstg_create(&x, 8, XDR_ENCODE), 0);
    for (uint32_t i = 0; i < 3000; ++i) ASSERT_EQ(xdr_u_int(&x, &i), 1);
    EXPECT_EQ(xdr_getpos(&x), 12000u);
    xdrstg_destroy(&x);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    stg_set_trace_level(0);
}

/*
 * Pins the exact bytes that the XDR routines put on the wire and the input they must refuse.
 * Expected streams are built by hand from units, text and cat, then compared with what encode
 * captures from a memory stream; decode runs the same routines the other way over a given byte
 * sequence. Decoding into a null pointer allocates, so the tests release results with free, an
 * XDR_FREE pass or a matching free routine. The last test compares number formats with libtirpc,
 * loaded at run time.
 */
#include "lib/ks/xdr_rt.h"

#include "lib/ks/kvthread.h"
#include "lib/ks/stg.h"
#include "tests/common/peer.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

// Writes each value as four bytes, highest first, whatever the host byte order: 2049 becomes 00 00
// 08 01.
bytes units(std::initializer_list<uint32_t> us) {
    bytes b;
    for (uint32_t u : us)
        for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(u >> s));
    return b;
}
bytes cat(bytes a, const bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// Gives the characters without a length or terminating NUL, padded with zeros to a multiple of
// four. "checkedout" has 10 bytes and gains two; "/a/b" gains none.
bytes text(const char *s) {
    bytes b(s, s + strlen(s));
    while (b.size() % 4) b.push_back(0);
    return b;
}

// A refused encode returns an empty vector, and ok tells that apart from a routine that succeeded
// without writing. The bytes are copied out up to the stream position, since the static buffer is
// reused by the next call of the same instantiation.
template <class F> bytes encode(F f, bool *ok = nullptr) {
    static char buf[4096];
    ks_xdr_t x;
    xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    bool r = f(&x);
    if (ok) *ok = r;
    bytes out(buf, buf + xdr_getpos(&x));
    xdr_destroy(&x);
    return r ? out : bytes{};
}
// The stream ends exactly where the input does, so a routine that wants more bytes must fail.
// Callers inspect their results after the copy is gone, so decoded values must not point into it.
template <class F> bool decode(const bytes &in, F f) {
    bytes copy = in;
    ks_xdr_t x;
    xdrmem_create(&x, reinterpret_cast<char *>(copy.data()), static_cast<uint32_t>(copy.size()),
                  XDR_DECODE);
    bool r = f(&x);
    xdr_destroy(&x);
    return r;
}

TEST(XdrRt, CanonicalPathnames) {
    char *p = const_cast<char *>("/a/b");
    EXPECT_EQ(encode([&](ks_xdr_t *x) { return xdr_ks_canon_pname_p_t(x, &p); }),
              cat(units({4}), text("/a/b")));
    // Bytes that are no separator here (a backslash, a double-byte trail
    // byte 0x5C) travel as they are.
    char mb[] = "d\xA4\x5C/x";
    // The routine wants the address of a char pointer, which an array cannot supply, hence the
    // local q. The string has five bytes, so three zeros of padding follow it.
    bytes mbw = encode([&](ks_xdr_t *x) { char *q = mb; return xdr_ks_canon_pname_p_t(x, &q); });
    EXPECT_EQ(mbw, cat(units({5}), text(mb)));
    char *got = nullptr;
    ASSERT_TRUE(decode(mbw, [&](ks_xdr_t *x) { return xdr_ks_canon_pname_p_t(x, &got); }));
    EXPECT_STREQ(got, mb);
    free(got);

    // A null pathname is sent as the length -1 with no body, which keeps it distinct from an empty
    // one, sent as length 0.
    char *null = nullptr;
    EXPECT_EQ(encode([&](ks_xdr_t *x) { return xdr_ks_canon_pname_p_t(x, &null); }),
              units({0xFFFFFFFF}));
    got = reinterpret_cast<char *>(1);
    got = nullptr;
    ASSERT_TRUE(decode(units({0xFFFFFFFF}), [&](ks_xdr_t *x) { return xdr_ks_canon_pname_p_t(x, &got); }));
    EXPECT_EQ(got, nullptr);
    // Length 0 still allocates: the result is an empty string that the caller must free, not a
    // null pointer.
    ASSERT_TRUE(decode(units({0}), [&](ks_xdr_t *x) { return xdr_ks_canon_pname_p_t(x, &got); }));
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got, "");
    free(got);

    // Lengths that cannot be: negative, beyond the stream, beyond a buffer.
    got = nullptr;
    // Read as signed, 0xFFFFFFFE is -2; only -1 stands for null. The refused lengths must also
    // leave got null, so there is nothing to free.
    EXPECT_FALSE(decode(units({0xFFFFFFFE}), [&](ks_xdr_t *x) { return xdr_ks_canon_pname_p_t(x, &got); }));
    EXPECT_FALSE(decode(units({0x7FFFFFFF}), [&](ks_xdr_t *x) { return xdr_ks_canon_pname_p_t(x, &got); }));
    EXPECT_EQ(got, nullptr);
    // Four characters need five bytes with the NUL, so a buffer of 4 is refused and one of 5 is
    // just enough.
    char small[4];
    EXPECT_FALSE(decode(cat(units({4}), text("/a/b")),
                        [&](ks_xdr_t *x) { return xdr_ks_canon_pname_t(x, small, sizeof small); }));
    char fits[5];
    ASSERT_TRUE(decode(cat(units({4}), text("/a/b")),
                       [&](ks_xdr_t *x) { return xdr_ks_canon_pname_t(x, fits, sizeof fits); }));
    EXPECT_STREQ(fits, "/a/b");
}

TEST(XdrRt, SecurityIdentityLengths) {
    credutl_sid_t none{};
    EXPECT_EQ(encode([&](ks_xdr_t *x) { return xdr_credutl_sid_t(x, &none); }), units({0}));
    credutl_sid_t two = credutl_sid_nobody();
    // The length counts two for the kind, although the kind fills a whole unit on the wire. Length
    // 2 therefore means a kind and no data.
    EXPECT_EQ(encode([&](ks_xdr_t *x) { return xdr_credutl_sid_t(x, &two); }), units({2, 0}));
    credutl_sid_t bad{};
    bad.length = 35;
    bool ok = true;
    encode([&](ks_xdr_t *x) { return xdr_credutl_sid_t(x, &bad); }, &ok);
    EXPECT_FALSE(ok);
    credutl_sid_t unix_id = credutl_sid_unix(1000, CREDUTL_UNIX_USER);
    bytes w = encode([&](ks_xdr_t *x) { return xdr_credutl_sid_t(x, &unix_id); });
    // Length 7 is two for the kind plus five data bytes: 1000 as 00 00 03 E8, then 01. Three zeros
    // pad the data to eight bytes.
    EXPECT_EQ(w, cat(units({7, 2}), bytes{0, 0, 3, 0xE8, 1, 0, 0, 0}));
    credutl_sid_t back;
    // The filler makes any byte that the decoder leaves alone show up in the comparison of the
    // whole structure.
    memset(&back, 0x55, sizeof back);
    ASSERT_TRUE(decode(w, [&](ks_xdr_t *x) { return xdr_credutl_sid_t(x, &back); }));
    EXPECT_EQ(memcmp(&back, &unix_id, sizeof back), 0);  // tail zeroed
    EXPECT_FALSE(decode(units({35, 3}), [&](ks_xdr_t *x) { return xdr_credutl_sid_t(x, &back); }));
    // A length of 1 is less than the two counted for the kind, and the stream ends there as well.
    EXPECT_FALSE(decode(units({1}), [&](ks_xdr_t *x) { return xdr_credutl_sid_t(x, &back); }));
}

TEST(XdrRt, FlagItem) {
    strutl_flag_item_t item{"checkedout", 0x80000001u};
    bytes want = cat(cat(units({10}), text("checkedout")), units({0x80000001u}));
    EXPECT_EQ(encode([&](ks_xdr_t *x) { return xdr_strutl_flag_item_t(x, &item); }), want);
    strutl_flag_item_t empty{"", 0};
    EXPECT_EQ(encode([&](ks_xdr_t *x) { return xdr_strutl_flag_item_t(x, &empty); }),
              units({0, 0}));

    strutl_flag_item_t got{nullptr, 0};
    ASSERT_TRUE(decode(want, [&](ks_xdr_t *x) { return xdr_strutl_flag_item_t(x, &got); }));
    ASSERT_NE(got.name, nullptr);
    EXPECT_STREQ(got.name, "checkedout");
    EXPECT_EQ(got.bits, 0x80000001u);
    // A free pass goes by op alone, so no stream is set up. It also resets the name to null.
    ks_xdr_t fx;
    fx.op = XDR_FREE;
    EXPECT_TRUE(xdr_strutl_flag_item_t(&fx, &got));
    EXPECT_EQ(got.name, nullptr);

    // A name longer than the input, or the value missing, fails cleanly.
    strutl_flag_item_t bad{nullptr, 0};
    EXPECT_FALSE(decode(cat(units({0xFFFFFFF0u}), text("ab")),
                        [&](ks_xdr_t *x) { return xdr_strutl_flag_item_t(x, &bad); }));
    // Here the name is complete and only the bits are missing, so a name may already be allocated
    // when the call fails. The free pass below has to cope with that and with a name still null.
    EXPECT_FALSE(decode(cat(units({2}), text("ab")),
                        [&](ks_xdr_t *x) { return xdr_strutl_flag_item_t(x, &bad); }));
    xdr_strutl_flag_item_t(&fx, &bad);
    EXPECT_EQ(bad.name, nullptr);
}

TEST(XdrRt, NumbersAndSocketAddresses) {
    double one = 1.0;
    // 1.0 is 0x3FF0000000000000, and the low word goes first. The 64-bit integer below goes high
    // word first.
    EXPECT_EQ(encode([&](ks_xdr_t *x) { return xdr_double(x, &one); }), units({0, 0x3FF00000}));
    int64_t v = -2;
    EXPECT_EQ(encode([&](ks_xdr_t *x) { return xdr_ks_int64_t(x, &v); }),
              units({0xFFFFFFFF, 0xFFFFFFFE}));
    ks_char_t c = -1;
    EXPECT_EQ(encode([&](ks_xdr_t *x) { return xdr_ks_char_t(x, &c); }), units({0xFFFFFFFF}));
    ks_char_t cd = 0;
    // Just the low byte of the unit counts: 0x1FF gives 0xFF, which is -1 as a signed char.
    ASSERT_TRUE(decode(units({0x1FF}), [&](ks_xdr_t *x) { return xdr_ks_char_t(x, &cd); }));
    EXPECT_EQ(cd, -1);
    // The pointer is not a valid address, so encoding must not follow it. A local area means
    // nothing to the peer, and a zero unit goes out instead.
    stg_area_t *area = reinterpret_cast<stg_area_t *>(0x1234);
    EXPECT_EQ(encode([&](ks_xdr_t *x) { return xdr_stg_area_rpc_ptr_t(x, &area); }), units({0}));

    sockaddr_storage ss{};
    auto *v4 = reinterpret_cast<sockaddr_in *>(&ss);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(111);
    v4->sin_addr.s_addr = htonl(0x7F000001);
    // A leading 1 marks the IPv4 form; address and port follow as numbers, each in a unit of its
    // own.
    EXPECT_EQ(encode([&](ks_xdr_t *x) { return xdr_ks_sockaddr_storage_t(x, &ss); }),
              units({1, 0x7F000001, 111}));
    sockaddr_storage back;
    memset(&back, 0x77, sizeof back);
    ASSERT_TRUE(decode(units({1, 0x7F000001, 111}),
                       [&](ks_xdr_t *x) { return xdr_ks_sockaddr_storage_t(x, &back); }));
    // The comparison includes the padding at the end of sockaddr_in, so the decoder must zero it
    // over the 0x77 filler.
    EXPECT_EQ(memcmp(&back, &ss, sizeof(sockaddr_in)), 0);

    sockaddr_in6 s6{};
    s6.sin6_family = AF_INET6;
    s6.sin6_port = htons(2049);
    s6.sin6_addr = in6addr_loopback;
    s6.sin6_flowinfo = 9;
    bytes w6 = encode([&](ks_xdr_t *x) { return xdr_sockaddr_in6(x, &s6); });
    // Each of the 16 address bytes takes a whole unit, followed by the port, so the address costs
    // 64 bytes on the wire. The flow value 9 does not appear.
    bytes want = units({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2049});
    EXPECT_EQ(w6, want);
    sockaddr_in6 b6;
    ASSERT_TRUE(decode(w6, [&](ks_xdr_t *x) { return xdr_sockaddr_in6(x, &b6); }));
    EXPECT_EQ(b6.sin6_flowinfo, 0u);  // not carried
    EXPECT_EQ(b6.sin6_port, htons(2049));
    EXPECT_FALSE(decode(units({3, 0, 0}), [&](ks_xdr_t *x) { return xdr_ks_sockaddr_storage_t(x, &back); }));
}

TEST(XdrRt, CursorTable) {
    kvthread_mutex_t mu = KVTHREAD_MUTEX_INITIALIZER;
    ks_cursor_table_t *table = nullptr;
    uint32_t count = 0;
    // Cursor and slot are copies, so clearing the slot does not reach the caller, while table and
    // count are shared and carry over from call to call. Slot 0 asks for a new entry; cursor 0
    // with a slot releases that entry.
    auto enc = [&](uint32_t cursor, uint32_t slot) {
        bytes w = encode([&](ks_xdr_t *x) {
            return xdr_ks_generic_cursor_t(x, &cursor, &slot, &table, &count, &mu);
        });
        EXPECT_EQ(slot, 0u);  // cleared after sending
        return w;
    };
    EXPECT_EQ(enc(0xA1, 0), units({1}));   // first cursor: slot 1
    EXPECT_EQ(enc(0, 1), units({0}));      // it ends
    EXPECT_EQ(enc(0xB2, 0), units({1}));   // slot 1 again
    EXPECT_EQ(enc(0xC3, 0), units({2}));
    EXPECT_EQ(enc(0xD4, 0), units({3}));
    EXPECT_EQ(table->capacity, 4u);
    EXPECT_EQ(enc(0xE5, 0), units({4}));   // the fourth concurrent cursor grows the table
    EXPECT_EQ(table->capacity, 8u);
    // Four cursors are open, yet the count is 5: slot numbers start at 1 because 0 on the wire
    // means no cursor.
    EXPECT_EQ(count, 5u);
    uint32_t cursor = 0, slot = 0;
    // Decoding turns the slot number back into the cursor stored there and also reports the slot,
    // which a later encode needs in order to name the same entry.
    ASSERT_TRUE(decode(units({3}), [&](ks_xdr_t *x) {
        return xdr_ks_generic_cursor_t(x, &cursor, &slot, &table, &count, &mu);
    }));
    EXPECT_EQ(cursor, 0xD4u);
    EXPECT_EQ(slot, 3u);
    EXPECT_FALSE(decode(units({9}), [&](ks_xdr_t *x) {
        return xdr_ks_generic_cursor_t(x, &cursor, &slot, &table, &count, &mu);
    }));
    // An encode with a slot this table never handed out is refused.
    bool ok = true;
    uint32_t c9 = 1, s9 = 9;
    encode([&](ks_xdr_t *x) { return xdr_ks_generic_cursor_t(x, &c9, &s9, &table, &count, &mu); }, &ok);
    EXPECT_FALSE(ok);
    stg_free(table);
}

// Element routine for the pointer arrays. It counts its calls when given a counter and accepts a
// null argument, which the decode and free passes use.
int u32(ks_xdr_t *x, void *p, void *arg) {
    if (arg) ++*static_cast<int *>(arg);
    return xdr_u_int32_t(x, static_cast<uint32_t *>(p));
}

TEST(XdrRt, ZqStringsAndPointerArrays) {
    std::string t255(255, 'a'), t256(256, 'a');
    char *s = t256.data();
    bool ok = true;
    encode([&](ks_xdr_t *x) { return xdr_zq_string8(x, &s, 255); }, &ok);
    EXPECT_FALSE(ok);
    s = t255.data();
    // The maximum excludes the NUL, so 255 characters fit. The body is padded to 256 bytes after a
    // four-byte length.
    EXPECT_EQ(encode([&](ks_xdr_t *x) { return xdr_zq_string8(x, &s, 255); }).size(), 4u + 256u);
    s = t256.data();
    EXPECT_EQ(encode([&](ks_xdr_t *x) { return xdr_zq_wrapstring8(x, &s); }).size(), 4u + 256u);
    char *null = nullptr;
    EXPECT_EQ(encode([&](ks_xdr_t *x) { return xdr_zq_string8(x, &null, -1); }), units({0xFFFFFFFF}));
    // A null string on the wire must replace this junk pointer without reading or writing through
    // it.
    char *got = reinterpret_cast<char *>(8);
    ASSERT_TRUE(decode(units({0xFFFFFFFF}), [&](ks_xdr_t *x) { return xdr_zq_string8(x, &got, -1); }));
    EXPECT_EQ(got, nullptr);
    // An existing buffer without a maximum is never written into.
    char buf[4];
    char *bp = buf;
    EXPECT_FALSE(decode(cat(units({8}), text("12345678")),
                        [&](ks_xdr_t *x) { return xdr_zq_string8(x, &bp, -1); }));

    uint32_t a = 7, c = 9;
    void *arr[3] = {&a, nullptr, &c};
    void **ap = arr;
    uint32_t n = 3;
    int calls = 0;
    bytes w = encode([&](ks_xdr_t *x) {
        return xdr_zq_parray(x, &ap, &n, 10, sizeof(uint32_t), u32, &calls);
    });
    // The count comes first, then a presence flag per element, with the value following only when
    // the flag is 1. The null middle element is a lone 0 and never reaches u32.
    EXPECT_EQ(w, units({3, 1, 7, 0, 1, 9}));
    EXPECT_EQ(calls, 2);  // the user argument reaches every element routine
    void **dp = nullptr;
    uint32_t dn = 0;
    ASSERT_TRUE(decode(w, [&](ks_xdr_t *x) {
        return xdr_zq_parray(x, &dp, &dn, 10, sizeof(uint32_t), u32, nullptr);
    }));
    ASSERT_EQ(dn, 3u);
    EXPECT_EQ(*static_cast<uint32_t *>(dp[0]), 7u);
    EXPECT_EQ(dp[1], nullptr);
    ks_xdr_t fx{};
    fx.op = XDR_FREE;
    // dn must still hold the decoded count here, as the array itself does not record its length.
    EXPECT_TRUE(xdr_zq_parray(&fx, &dp, &dn, 10, sizeof(uint32_t), u32, nullptr));
    EXPECT_EQ(dp, nullptr);
    // Eleven elements exceed the maximum of 10.
    EXPECT_FALSE(decode(units({11}), [&](ks_xdr_t *x) {
        return xdr_zq_parray(x, &dp, &dn, 10, sizeof(uint32_t), u32, nullptr);
    }));
}

TEST(XdrRt, ZqOutCellLayoutsAreFrozen) {
    // xdr_zq_p2array: cell presence, then count and elements.
    uint32_t elems[2] = {5, 6};
    void *arr = elems;
    void **cell = &arr;
    uint32_t n = 2;
    bytes w = encode([&](ks_xdr_t *x) {
        return xdr_zq_p2array(x, &cell, &n, UINT32_MAX, 4, xdr_zq_proc<xdr_u_int32_t>, nullptr);
    });
    EXPECT_EQ(w, units({1, 2, 5, 6}));
    void **no_cell = nullptr;
    // Without a cell the count is not sent, even though n is 2. A cell holding an empty array
    // sends 1 and 0, so the peer can tell the two apart.
    EXPECT_EQ(encode([&](ks_xdr_t *x) {
                  return xdr_zq_p2array(x, &no_cell, &n, UINT32_MAX, 4, xdr_zq_proc<xdr_u_int32_t>, nullptr);
              }),
              units({0}));
    void *empty = nullptr;
    void **empty_cell = &empty;
    uint32_t zero = 0;
    EXPECT_EQ(encode([&](ks_xdr_t *x) {
                  return xdr_zq_p2array(x, &empty_cell, &zero, UINT32_MAX, 4, xdr_zq_proc<xdr_u_int32_t>, nullptr);
              }),
              units({1, 0}));
    void **dcell = nullptr;
    uint32_t dn = 0;
    ASSERT_TRUE(decode(w, [&](ks_xdr_t *x) {
        return xdr_zq_p2array(x, &dcell, &dn, UINT32_MAX, 4, xdr_zq_proc<xdr_u_int32_t>, nullptr);
    }));
    ASSERT_NE(dcell, nullptr);
    EXPECT_EQ(dn, 2u);
    EXPECT_EQ(static_cast<uint32_t *>(*dcell)[1], 6u);
    // The lambda captures nothing, so it states the element count itself; it has to match the two
    // elements decoded above.
    EXPECT_TRUE(xdr_zq_free(&dcell, [](ks_xdr_t *x, void *p, void *) {
        uint32_t k = 2;
        return xdr_zq_p2array(x, static_cast<void ***>(p), &k, UINT32_MAX, 4,
                              xdr_zq_proc<xdr_u_int32_t>, nullptr);
    }, nullptr));
    EXPECT_EQ(dcell, nullptr);

    // xdr_zq_ppointer: cell presence, object presence, object.
    uint32_t obj = 0x11223344;
    void *op = &obj;
    void **ocell = &op;
    EXPECT_EQ(encode([&](ks_xdr_t *x) {
                  return xdr_zq_ppointer(x, &ocell, 4, xdr_zq_proc<xdr_u_int32_t>, nullptr);
              }),
              units({1, 1, 0x11223344}));
    void *nobj = nullptr;
    void **ncell = &nobj;
    // A cell that holds a null object sends both flags, 1 and 0, unlike a missing cell.
    EXPECT_EQ(encode([&](ks_xdr_t *x) {
                  return xdr_zq_ppointer(x, &ncell, 4, xdr_zq_proc<xdr_u_int32_t>, nullptr);
              }),
              units({1, 0}));
    void **dc = nullptr;
    ASSERT_TRUE(decode(units({1, 1, 42}), [&](ks_xdr_t *x) {
        return xdr_zq_ppointer(x, &dc, 4, xdr_zq_proc<xdr_u_int32_t>, nullptr);
    }));
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(*static_cast<uint32_t *>(*dc), 42u);
    ks_xdr_t fx{};
    fx.op = XDR_FREE;
    EXPECT_TRUE(xdr_zq_ppointer(&fx, &dc, 4, xdr_zq_proc<xdr_u_int32_t>, nullptr));
    EXPECT_EQ(dc, nullptr);
}

// libtirpc, loaded by name so that its XDR symbols stay apart from the
// sanitizer's interceptors and from ours.
struct tirpc {
    // Members are initialised in order of declaration, so the handle must stay ahead of the
    // lookups that use it.
    void *h = dlopen("libtirpc.so.3", RTLD_NOW | RTLD_LOCAL);
    using create_fn = void (*)(void *, char *, unsigned, int);
    using dbl_fn = int (*)(void *, double *);
    using flt_fn = int (*)(void *, float *);
    // On glibc a null handle means the default search order, so an unguarded lookup could find a
    // function of the same name elsewhere in the process.
    create_fn create = h ? reinterpret_cast<create_fn>(dlsym(h, "xdrmem_create")) : nullptr;
    dbl_fn dbl = h ? reinterpret_cast<dbl_fn>(dlsym(h, "xdr_double")) : nullptr;
    flt_fn flt = h ? reinterpret_cast<flt_fn>(dlsym(h, "xdr_float")) : nullptr;
    // Raw aligned storage stands in for the library's stream structure, and operation 0 is encode.
    // The 0xEE filler makes unwritten bytes visible; n may not exceed the 16 bytes of buf.
    template <class T, class F> bytes enc(F fn, T v, size_t n) {
        alignas(16) char xdr[256];
        char buf[16];
        memset(buf, 0xEE, sizeof buf);
        create(xdr, buf, sizeof buf, 0);
        if (!fn(xdr, &v)) return {};
        return bytes(buf, buf + n);
    }
};

TEST(XdrRt, DoubleDiffersFromRfcOnlyInWordOrder) {
    tirpc peer;
    // All three symbols are needed, because enc calls them without checking for null.
    if (!peer.create || !peer.dbl || !peer.flt) ORVO_PEER_MISSING("libtirpc.so.3 cannot be loaded");
    // 5e-324 has only its lowest bit set, so a misplaced word cannot go unnoticed; 0.0 looks the
    // same in either order.
    for (double d : {1.0, -2.5, 1e300, 5e-324, 0.0}) {
        bytes ours = encode([&](ks_xdr_t *x) { return xdr_double(x, &d); });
        bytes rfc = peer.enc(peer.dbl, d, 8);
        ASSERT_EQ(ours.size(), 8u);
        // Swaps the two halves of the standard encoding: 1.0 goes from 3FF00000 00000000 to
        // 00000000 3FF00000.
        bytes swapped(rfc.begin() + 4, rfc.end());
        swapped.insert(swapped.end(), rfc.begin(), rfc.begin() + 4);
        EXPECT_EQ(ours, swapped) << d;
    }
    // A float fills a single unit, so there is no word order to differ and the bytes must match as
    // they are.
    for (float f : {1.0f, -0.5f, 3.4e38f}) {
        EXPECT_EQ(encode([&](ks_xdr_t *x) { return xdr_float(x, &f); }), peer.enc(peer.flt, f, 4));
    }
}

}  // namespace

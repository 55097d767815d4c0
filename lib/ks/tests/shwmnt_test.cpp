/*
 * Checks how export lists are read from and written to their XDR form, with limits, cut input and
 * very long chains. Tests assemble bytes with wire, run them through decode and release the result
 * with free_list. In the byte form a unit of 1 announces a node and 0 ends a chain, with the group
 * chain of an export nested inside it.
 */
#include "lib/ks/shwmnt.h"

#include "tests/common/hex.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using orvo_test::bytes;

// Big-endian words and counted strings of the wire form.
struct wire {
    bytes b;
    // Appends four bytes, highest first, and returns the object so that calls can be chained.
    wire &u(uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
        return *this;
    }
    // Length, bytes, then zeros up to a multiple of four: "/bb" becomes 00 00 00 03 2F 62 62 00.
    // Padding by total size works because each item leaves the buffer aligned.
    wire &str(const std::string &s) {
        u(static_cast<uint32_t>(s.size()));
        b.insert(b.end(), s.begin(), s.end());
        while (b.size() % 4) b.push_back(0);
        return *this;
    }
};

// The buffer is a copy that ends with this call, while tests read the list afterwards, so the
// decoded names must not point into it.
bool decode(bytes b, shwmnt_exports_t *list) {
    ks_xdr_t x;
    xdrmem_create(&x, reinterpret_cast<char *>(b.data()), static_cast<uint32_t>(b.size()), XDR_DECODE);
    return xdr_shwmnt_exports(&x, list) == 1;
}

void free_list(shwmnt_exports_t list) { shwmnt_free_export_list(nullptr, list); }

// Two exports: "/a" with groups g1, g2; "/bb" without groups.
bytes two_exports() {
    // The first 0 ends the groups of "/a", the second stands for the missing groups of "/bb" and
    // the third ends the exports. The whole takes 60 bytes.
    return wire{}.u(1).str("/a").u(1).str("g1").u(1).str("g2").u(0).u(1).str("/bb").u(0).u(0).b;
}

TEST(ShwmntXdr, DecodesTheWireFormAndEncodesItBack) {
    shwmnt_exports_t list = nullptr;
    ASSERT_TRUE(decode(two_exports(), &list));
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list->dir, "/a");
    ASSERT_NE(list->groups, nullptr);
    EXPECT_STREQ(list->groups->name, "g1");
    EXPECT_STREQ(list->groups->next->name, "g2");
    EXPECT_EQ(list->groups->next->next, nullptr);
    ASSERT_NE(list->next, nullptr);
    EXPECT_STREQ(list->next->dir, "/bb");
    EXPECT_EQ(list->next->groups, nullptr);
    EXPECT_EQ(list->next->next, nullptr);
    char buf[256];
    ks_xdr_t x;
    xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    ASSERT_EQ(xdr_shwmnt_exports(&x, &list), 1);
    bytes want = two_exports();
    EXPECT_EQ(bytes(buf, buf + xdr_getpos(&x)), want);
    free_list(list);
    // A non-null start value proves that the decoder stores null for an empty list.
    shwmnt_exports_t empty = reinterpret_cast<shwmnt_exports_t>(1);
    ASSERT_TRUE(decode(wire{}.u(0).b, &empty));
    EXPECT_EQ(empty, nullptr);
}

TEST(ShwmntXdr, LengthsUpToTheMaximaOnly) {
    struct row {
        size_t dir, group;
        bool ok;
    } rows[] = {{1024, 255, true}, {1025, 1, false}, {1, 256, false}, {0, 0, true}};
    for (const row &r : rows) {
        shwmnt_exports_t list = nullptr;
        bytes b = wire{}.u(1).str(std::string(r.dir, 'd')).u(1).str(std::string(r.group, 'g')).u(0).u(0).b;
        EXPECT_EQ(decode(b, &list), r.ok) << r.dir << " " << r.group;
        if (r.ok) EXPECT_EQ(strlen(list->dir), r.dir);
        else EXPECT_EQ(list, nullptr);
        free_list(list);
    }
}

TEST(ShwmntXdr, EveryCutFailsAndLeavesNothing) {
    const bytes full = two_exports();
    // Tries the 60 prefixes from 0 to 59 bytes. The longest lacks just the final 0 unit and must
    // still fail, with the nodes decoded so far released and the pointer null.
    for (size_t n = 0; n < full.size(); n++) {
        shwmnt_exports_t list = reinterpret_cast<shwmnt_exports_t>(1);
        EXPECT_FALSE(decode(bytes(full.begin(), full.begin() + n), &list)) << n;
        EXPECT_EQ(list, nullptr);
    }
    // A presence unit other than 0 or 1, a length past the bytes.
    shwmnt_exports_t list = nullptr;
    EXPECT_FALSE(decode(wire{}.u(2).b, &list));
    EXPECT_FALSE(decode(wire{}.u(1).u(0x7FFFFFFF).b, &list));
    EXPECT_EQ(list, nullptr);
}

// Decodes and frees a long chain on a thread with a small stack: a decoder
// that recursed per node would overflow it.
void *decode_long_chain(void *count) {
    wire w;
    const int n = *static_cast<int *>(count);
    for (int i = 0; i < n; i++) w.u(1).str("/e").u(1).str("g").u(0);
    w.u(0);
    shwmnt_exports_t list = nullptr;
    // Failure is passed on as a null thread result, which the test picks up through pthread_join.
    if (!decode(w.b, &list)) return nullptr;
    int seen = 0;
    for (shwmnt_export_t *e = list; e; e = e->next) seen++;
    free_list(list);
    *static_cast<int *>(count) = seen;
    return count;
}

TEST(ShwmntXdr, LongChainsDecodeAndFreeWithoutRecursion) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // With 20000 nodes this leaves about 26 bytes of stack per node, too little for a call frame
    // each.
    pthread_attr_setstacksize(&attr, 512 * 1024);
    int count = 20000;
    pthread_t t;
    ASSERT_EQ(pthread_create(&t, &attr, decode_long_chain, &count), 0);
    void *done = nullptr;
    pthread_join(t, &done);
    pthread_attr_destroy(&attr);
    // The count alone proves nothing, as it already holds 20000 when decoding fails; a non-null
    // result shows that it was written by the thread.
    EXPECT_NE(done, nullptr);
    EXPECT_EQ(count, 20000);
}

TEST(ShwmntXdr, ArgumentIsOneUnitZero) {
    for (uint32_t v : {0u, 1u, 0xFFFFFFFFu}) {
        bytes b = wire{}.u(v).b;
        ks_xdr_t x;
        xdrmem_create(&x, reinterpret_cast<char *>(b.data()), 4, XDR_DECODE);
        uint32_t arg = 7;
        EXPECT_EQ(xdr_shwmnt_export_arg(&x, &arg), v == 0 ? 1 : 0) << v;
    }
}

}  // namespace

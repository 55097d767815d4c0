// Walks over the member tables of the wire types (lib/tbs/tbs_wire.h):
// `fill` gives a record sample values, `items` turns a record into the
// item sequence of the libtirpc peer (tirpc_peer.h), member by member
// from the same tables the routines are made from.  Samples live on the C
// heap (ACL handles on the runtime's), so the routines' free direction
// releases them.
#pragma once

#include "lib/tbs/tbs_cr_wire.h"
#include "lib/tbs/tbs_procdef_wire.h"
#include "lib/tbs/tbs_vob_wire.h"
#include "lib/tbs/tbs_wire.h"
#include "tests/common/hex.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace wire_walk {

using namespace tbs_wire;

// ---- bytes of a routine ----

inline bool encode_with(int (*fn)(ks_xdr_t *, void *), void *obj, orvo_test::bytes *out) {
    // One mebibyte per thread, allocated on the first call and reused. The bytes are copied out
    // before returning, so a later call does not disturb an earlier result.
    static thread_local std::vector<char> buf(1 << 20);
    ks_xdr_t x;
    xdrmem_create(&x, buf.data(), uint32_t(buf.size()), XDR_ENCODE);
    int ok = fn(&x, obj);
    // The bytes up to the current position are handed over even when the routine fails, so a
    // caller must look at the result before trusting `out` to be a whole encoding.
    out->assign(buf.data(), buf.data() + xdr_getpos(&x));
    return ok != 0;
}

// Wraps a typed routine in a function that really has the `void *` signature. Casting the function
// pointer instead and calling through it would be undefined behaviour.
template <class T, int (*Fn)(ks_xdr_t *, T *)> int as_void(ks_xdr_t *x, void *p) {
    return Fn(x, static_cast<T *>(p));
}

inline bool decode_with(int (*fn)(ks_xdr_t *, void *), const orvo_test::bytes &in, void *obj) {
    // The input is copied because the memory stream takes a writable buffer. A true result says
    // the routine succeeded, not that it used up every byte.
    std::vector<char> buf(in.begin(), in.end());
    ks_xdr_t x;
    xdrmem_create(&x, buf.data(), uint32_t(buf.size()), XDR_DECODE);
    return fn(&x, obj) != 0;
}

inline void free_with(int (*fn)(ks_xdr_t *, void *), void *obj) {
    // Freeing moves no bytes, so the stream needs only its operation set and has no buffer behind
    // it.
    ks_xdr_t x{};
    x.op = XDR_FREE;
    fn(&x, obj);
}

// Bytes written unit by unit, for inputs no encoder makes.
struct units {
    orvo_test::bytes b;
    units &u(uint32_t v) {
        // Most significant byte first, as XDR orders them: 0x01020304 becomes 01 02 03 04.
        for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
        return *this;
    }
    units &n(uint32_t count, uint32_t v = 0) {
        for (uint32_t i = 0; i < count; i++) u(v);
        return *this;
    }
    // Length, characters, padding.
    units &s(const std::string &text) {
        // The length counts the characters without padding: "abc" gives 00 00 00 03 61 62 63 00.
        // Padding is worked out from the size of the whole buffer, so the text must start on a
        // four-byte boundary; bytes put in by `add` can upset that.
        u(uint32_t(text.size()));
        b.insert(b.end(), text.begin(), text.end());
        while (b.size() % 4) b.push_back(0);
        return *this;
    }
    // A length word of all ones stands for a null string, the same unit that the itemizer produces
    // with "int -1".
    units &null() { return u(0xFFFFFFFF); }
    units &add(const orvo_test::bytes &more) {
        b.insert(b.end(), more.begin(), more.end());
        return *this;
    }
};

// An empty value becomes "." so that the item still has an operand and the next word is not taken
// for it.
inline std::string hex(const orvo_test::bytes &b) { return b.empty() ? "." : orvo_test::to_hex(b); }
inline std::string hex(const char *s, size_t n) {
    return hex(orvo_test::bytes(reinterpret_cast<const uint8_t *>(s), reinterpret_cast<const uint8_t *>(s) + n));
}

// ---- sample values ----

struct gen {
    // The seed and the number of draws fix every value, so a failing sample can be made again from
    // its seed alone.
    unsigned seed;
    unsigned n = 0;
    int depth = 0;
    // Unsigned arithmetic wraps by design. With seed 0 the first draws are 40503 >> 7 = 316 and
    // 81006 >> 7 = 632. The shift also keeps results below 2^25 where `unsigned` has 32 bits,
    // which bounds the ranges taken from them.
    unsigned next() { return (seed * 2654435761u + 40503u * ++n) >> 7; }
    // Texts of 0 to 6 characters (every padding), now and then none.
    char *text(bool may_be_null = true) {
        // A single draw settles both the length and the letters. A draw of 316 gives length 316 %
        // 7 = 1 and the letter 'a' + 316 % 26 = 'e'.
        unsigned v = next();
        if (may_be_null && v % 7 == 3) return nullptr;
        size_t len = v % 7;
        char *s = static_cast<char *>(std::malloc(len + 1));
        for (size_t i = 0; i < len; i++) s[i] = char('a' + (v + i * 3) % 26);
        s[len] = '\0';
        return s;
    }
    // Elements of a list: one or two near the top, none deeper down.
    uint32_t count() { return depth > 1 ? 0 : 1 + next() % 2; }
    template <class T> T *array(uint32_t n) {
        // Zero elements give a null pointer, not an empty block. Otherwise the memory is zeroed,
        // so pointers in elements start out null.
        return n ? static_cast<T *>(std::calloc(n, sizeof(T))) : nullptr;
    }
};

// Sample values, member by member.
struct filler {
    // The last parameter is a null pointer whose type alone picks the overload. It is needed
    // because several codings share one C++ type: `i32`, `enm` and `boolean` are all int32_t here
    // but want different ranges and items.
    static void fill(gen &g, uint32_t &v, u32 *) { v = g.next() * 977u; }
    static void fill(gen &g, int32_t &v, i32 *) { v = int32_t(g.next() % 2000) - 1000; }
    static void fill(gen &g, int32_t &v, enm *) { v = int32_t(g.next() % 9); }
    // Gives 2 as well as 0 and 1, so a routine that reduced the field to a true boolean would show
    // up.
    static void fill(gen &g, int32_t &v, boolean *) { v = int32_t(g.next() % 3); }
    static void fill(gen &g, uint16_t &v, u16 *) { v = uint16_t(g.next()); }
    static void fill(gen &g, uint8_t &v, u8 *) { v = uint8_t(g.next()); }
    // The value stays between -2000000 and 1999999 because the field is 64 bits wide in memory but
    // travels as a 32-bit int.
    static void fill(gen &g, int64_t &v, i64 *) { v = int64_t(g.next() % 4000000) - 2000000; }
    static void fill(gen &g, time_t &v, seconds *) { v = time_t(g.next() % 2000000000) - 1; }
    static void fill(gen &g, tbs_timeval_t &v, tv *) {
        v.tv_sec = int32_t(g.next() % 2000000000);
        v.tv_usec = int32_t(g.next() % 1000000);
    }
    template <class Id> static void fill_id(gen &g, Id &v) {
        // Overwrites the whole identifier byte by byte, so every field gets sample bits whatever
        // its width.
        auto *b = reinterpret_cast<uint8_t *>(&v);
        for (size_t i = 0; i < sizeof v; i++) b[i] = uint8_t(g.next());
    }
    static void fill(gen &g, tbs_uuid_t &v, uuid *) { fill_id(g, v); }
    static void fill(gen &g, tbs_oid_t &v, oid *) { fill_id(g, v); }
    // Dividing by 7 gives fractions that fill the low bits of the pattern too, so swapped halves
    // would be noticed: 316 / 7 - 1000 is about -954.86.
    static void fill(gen &g, double &v, dbl *) { v = double(g.next()) / 7.0 - 1000.0; }
    static void fill(gen &g, char *&v, str *) { v = g.text(); }
    static void fill(gen &, stg_area_t *&v, area *) { v = nullptr; }
    static void fill(gen &g, uint32_t &v, low16 *) { v = g.next() % 0x10000; }
    // Kept below 0x7FFFFFFF so that the itemizer's cast to int32_t does not change it.
    static void fill(gen &g, uint64_t &v, off32 *) { v = g.next() % 0x7FFFFFFF; }
    // The shifted draw can carry the value past 32 bits, so the upper half of the hyper is
    // exercised too.
    static void fill(gen &g, uint64_t &v, off64 *) { v = (uint64_t(g.next()) << 20) + g.next(); }
    // `text(false)` returns up to six characters and does not return null, so the array needs room
    // for at least seven bytes. Bytes after the terminator are left as they were.
    template <uint32_t N> static void fill(gen &g, char (&v)[N], chars<N> *) {
        char *t = g.text(false);
        std::strcpy(v, t);
        std::free(t);
    }
    static void fill(gen &g, tbs_sid_acl_h_t &v, proc<tbs_sid_acl_h_t, xdr_tbs_sid_acl_h_t> *);
    static void fill(gen &g, tbs_rolemap_acl_h_t &v, proc<tbs_rolemap_acl_h_t, xdr_tbs_rolemap_acl_h_t> *);


    template <class T, class E> static void fill(gen &g, T *&v, ptr_to<T, E> *) {
        v = nullptr;
        // The depth test comes first and ends chains of records that point to their own type. Past
        // that limit the pointer is null and no draw is used.
        if (g.depth > 2 || g.next() % 3 == 0) return;
        v = static_cast<T *>(std::calloc(1, sizeof(T)));
        g.depth++;
        fill(g, *v, static_cast<E *>(nullptr));
        // The depth must go back down, or the members that follow would be filled as if they were
        // nested.
        g.depth--;
    }

    template <class R, auto Mp, class C> static void fill_member(gen &g, R &r, m<Mp, C> *) {
        fill(g, r.*Mp, static_cast<C *>(nullptr));
    }
    template <class R, auto Mp> static void fill_member(gen &g, R &r, count<Mp> *) {
        // Sets the number only. The arrays that go with it are filled by later `twin` members,
        // which read this field.
        r.*Mp = type_of<Mp>(g.count());
    }
    template <class R, auto C, auto P, class E> static void fill_member(gen &g, R &r, twin<C, P, E> *) {
        using T = typename E::type;
        // The count must already be set, so the table has to name it before this array. Several
        // arrays can share one count in this way.
        uint32_t n = uint32_t(r.*C);
        r.*P = g.array<T>(n);
        // Elements are one level deeper, which is what makes `count` return 0 for lists nested far
        // enough down.
        g.depth++;
        for (uint32_t i = 0; i < n; i++) fill(g, (r.*P)[i], static_cast<E *>(nullptr));
        g.depth--;
    }
    template <class R, auto C, auto P, class E> static void fill_member(gen &g, R &r, counted<C, P, E> *) {
        r.*C = type_of<C>(g.count());
        fill_member(g, r, static_cast<twin<C, P, E> *>(nullptr));
    }
    template <class R, auto C, auto P, class E> static void fill_member(gen &g, R &r, pcounted<C, P, E> *) {
        using T = typename E::type;
        uint32_t n = r.*C = g.count();
        r.*P = g.array<T *>(n);
        // Each element gets a block of its own and none stays null; the itemizer relies on that
        // when it writes "bool 1" for every one.
        g.depth++;
        for (uint32_t i = 0; i < n; i++) {
            (r.*P)[i] = static_cast<T *>(std::calloc(1, sizeof(T)));
            fill(g, *(r.*P)[i], static_cast<E *>(nullptr));
        }
        g.depth--;
    }
    template <class R, auto A, class E> static void fill_member(gen &g, R &r, vec<A, E> *) {
        for (auto &e : r.*A) fill(g, e, static_cast<E *>(nullptr));
    }
    template <class R, auto C, auto A, class E> static void fill_member(gen &g, R &r, inline_counted<C, A, E> *) {
        // The count runs from 0 to N inclusive, so both an empty and a full array can occur.
        // Elements past the count are not touched.
        r.*C = g.next() % (inline_counted<C, A, E>::N + 1);
        for (uint32_t i = 0; i < r.*C; i++) fill(g, (r.*A)[i], static_cast<E *>(nullptr));
    }
    template <class R, auto L, auto P> static void fill_member(gen &g, R &r, bytes<L, P> *) {
        using B = std::remove_pointer_t<type_of<P>>;
        // Lengths 0 to 6 cover each amount of padding, and length 0 goes with a null pointer.
        size_t n = g.next() % 7;
        r.*L = type_of<L>(n);
        r.*P = n ? static_cast<B *>(std::malloc(n)) : nullptr;
        for (size_t i = 0; i < n; i++) (r.*P)[i] = B(g.next());
    }
    template <class R, auto C, auto P> static void fill_member(gen &g, R &r, uchars<C, P> *) {
        size_t n = g.next() % 4;
        r.*C = n;
        r.*P = g.array<uint8_t>(uint32_t(n));
        for (size_t i = 0; i < n; i++) (r.*P)[i] = uint8_t(g.next());
    }
    template <class U, class... A> static void fill_arm(gen &g, int32_t &d, U &u, arms_of<A...> *) {
        // Adding the seed to the draw number lets neighbouring seeds take neighbouring arms: with
        // three arms and no draw made yet, seeds 0, 1 and 2 pick arms 0, 1 and 2. The fold stops
        // at the picked arm, having set the discriminant before filling the matching union member.
        unsigned pick = (g.seed + g.n++) % sizeof...(A), i = 0;
        ((i++ == pick ? (d = A::value, fill_arm_value(g, u, static_cast<A *>(nullptr)), true) : false) || ...);
    }
    template <class U, int32_t V, auto Mp, class C> static void fill_arm_value(gen &g, U &u, arm<V, Mp, C> *) {
        fill(g, u.*Mp, static_cast<C *>(nullptr));
    }
    template <class R, auto D, auto U, class Arms> static void fill_member(gen &g, R &r, alt_of<D, U, Arms> *) {
        fill_arm(g, r.*D, r.*U, static_cast<Arms *>(nullptr));
    }

    // The comma fold visits the members strictly in table order, which is what puts a count before
    // the arrays that depend on it.
    template <class R, class... M> static void fill(gen &g, R &r, record<R, M...> *) {
        (fill_member(g, r, static_cast<M *>(nullptr)), ...);
    }
};

// ---- the peer's items ----

inline std::string num(const char *kind, long long v) { return std::string(kind) + " " + std::to_string(v) + " "; }

// The peer's items of a value, member by member.
struct itemizer {

    // Items end in a space so that they can simply be appended to one another. As in the filler,
    // the tag type picks the overload.
    static void items(std::string &o, const uint32_t &v, u32 *) { o += num("u_int", v); }
    static void items(std::string &o, const int32_t &v, i32 *) { o += num("int", v); }
    static void items(std::string &o, const int32_t &v, enm *) { o += num("enum", v); }
    // Written as an int and not as "bool", so that a sample value of 2 reaches the peer unchanged.
    static void items(std::string &o, const int32_t &v, boolean *) { o += num("int", v); }
    static void items(std::string &o, const uint16_t &v, u16 *) { o += num("u_short", v); }
    static void items(std::string &o, const uint8_t &v, u8 *) { o += num("u_char", v); }
    static void items(std::string &o, const int64_t &v, i64 *) { o += num("int", v); }
    static void items(std::string &o, const time_t &v, seconds *) { o += num("int", v); }
    static void items(std::string &o, const tbs_timeval_t &v, tv *) {
        o += num("int", v.tv_sec) + num("int", v.tv_usec);
    }
    // time_low, then time_hi_and_version above time_mid, then the bytes 8 to
    // 15 in two big-endian words.
    template <class Id> static void id_items(std::string &o, const Id &v) {
        // The cast comes before the shift because a uint16_t would be promoted to a signed int.
        // With 0x11D2 above 0x3344 the word is 0x11D23344.
        o += num("u_int", v.time_low) + num("u_int", uint32_t(v.time_hi_and_version) << 16 | v.time_mid);
        o += "opaque " + hex(reinterpret_cast<const char *>(&v) + 8, 8) + " ";
    }
    static void items(std::string &o, const tbs_uuid_t &v, uuid *) { id_items(o, v); }
    static void items(std::string &o, const tbs_oid_t &v, oid *) { id_items(o, v); }
    // The runtime's double: the low 32 bits of the pattern first.
    static void items(std::string &o, const double &v, dbl *) {
        uint64_t bits;
        // Copying the bytes reads the pattern without breaking the aliasing rules. For 1.0 the
        // pattern is 0x3FF0000000000000, which gives "u_int 0 u_int 1072693248".
        std::memcpy(&bits, &v, 8);
        o += num("u_int", uint32_t(bits)) + num("u_int", uint32_t(bits >> 32));
    }
    static void items(std::string &o, char *const &v, str *) {
        // Null and empty stay distinct: null is the single int -1, while an empty text is a
        // "wrapstr" item with "." for its bytes.
        o += v ? "wrapstr " + hex(v, std::strlen(v)) + " " : num("int", -1);
    }
    static void items(std::string &o, stg_area_t *const &, area *) { o += num("u_int", 0); }
    static void items(std::string &o, const uint32_t &v, low16 *) { o += num("u_short", v); }
    static void items(std::string &o, const uint64_t &v, off32 *) { o += num("int", int32_t(v)); }
    static void items(std::string &o, const uint64_t &v, off64 *) { o += num("hyper", int64_t(v)); }
    template <uint32_t N> static void items(std::string &o, const char (&v)[N], chars<N> *) {
        // The limit given to the peer is N - 1, since the last byte of the array is kept for the
        // terminator.
        o += "str " + std::to_string(N - 1) + " " + hex(v, std::strlen(v)) + " ";
    }
    // Another module's routine: its own bytes, checked against the peer in
    // that module's tests.
    template <class T, int (*Fn)(ks_xdr_t *, T *)> static void items(std::string &o, const T &v, proc<T, Fn> *) {
        orvo_test::bytes b;
        // The routine wants a pointer to a non-const value. For an ACL handle only the handle is
        // copied, so both refer to the same ACL and the copy must not be freed.
        T copy = v;
        encode_with(as_void<T, Fn>, &copy, &b);
        o += "opaque " + hex(b) + " ";
    }


    template <class T, class E> static void items(std::string &o, T *const &v, ptr_to<T, E> *) {
        // An optional value is a boolean followed by the value if there is one, so null adds
        // nothing further.
        if (!v) {
            o += "bool 0 ";
            return;
        }
        o += "bool 1 ";
        items(o, *v, static_cast<E *>(nullptr));
    }

    template <class R, auto Mp, class C> static void member_items(std::string &o, const R &r, m<Mp, C> *) {
        items(o, r.*Mp, static_cast<C *>(nullptr));
    }
    template <class R, auto Mp> static void member_items(std::string &o, const R &r, count<Mp> *) {
        // The item follows the signedness of the declared field, unlike the array length in
        // `twin`, which goes out as unsigned.
        o += num(std::is_signed_v<type_of<Mp>> ? "int" : "u_int", r.*Mp);
    }
    template <class R, auto C, auto P, class E> static void member_items(std::string &o, const R &r, twin<C, P, E> *) {
        o += num("u_int", uint32_t(r.*C));
        for (uint32_t i = 0; i < uint32_t(r.*C); i++) items(o, (r.*P)[i], static_cast<E *>(nullptr));
    }
    template <class R, auto C, auto P, class E> static void member_items(std::string &o, const R &r, counted<C, P, E> *) {
        // The number appears twice on the wire, once as a field and once as the array's own
        // length. A signed count of 2 gives "int 2 u_int 2 " and then two elements.
        member_items(o, r, static_cast<count<C> *>(nullptr));
        member_items(o, r, static_cast<twin<C, P, E> *>(nullptr));
    }
    template <class R, auto C, auto P, class E> static void member_items(std::string &o, const R &r, pcounted<C, P, E> *) {
        o += num("u_int", r.*C) + num("u_int", r.*C);
        for (uint32_t i = 0; i < r.*C; i++) {
            // Each element is coded as an optional pointer, hence the flag before it. The pointers
            // are followed unchecked and must not be null.
            o += "bool 1 ";
            items(o, *(r.*P)[i], static_cast<E *>(nullptr));
        }
    }
    template <class R, auto A, class E> static void member_items(std::string &o, const R &r, vec<A, E> *) {
        // The length is fixed by the type, so no count is written.
        for (const auto &e : r.*A) items(o, e, static_cast<E *>(nullptr));
    }
    template <class R, auto C, auto A, class E> static void member_items(std::string &o, const R &r, inline_counted<C, A, E> *) {
        o += num("u_int", r.*C) + num("u_int", r.*C);
        for (uint32_t i = 0; i < r.*C; i++) items(o, (r.*A)[i], static_cast<E *>(nullptr));
    }
    template <class R, auto L, auto P> static void member_items(std::string &o, const R &r, bytes<L, P> *) {
        // The length field is an item of its own, ahead of the "bytes" item. With length 0 the
        // null pointer is not read and the operand is ".".
        o += num("u_int", (long long)(r.*L)) + "bytes " + hex(reinterpret_cast<const char *>(r.*P), r.*L) + " ";
    }
    template <class R, auto C, auto P> static void member_items(std::string &o, const R &r, uchars<C, P> *) {
        o += num("u_int", (long long)(r.*C)) + num("u_int", (long long)(r.*C));
        // Each character is an item of its own and so takes a full XDR unit, unlike the packed
        // bytes above.
        for (size_t i = 0; i < r.*C; i++) o += num("u_char", (r.*P)[i]);
    }
    template <class U, int32_t V, auto Mp, class C> static void arm_items(std::string &o, const U &u, arm<V, Mp, C> *) {
        items(o, u.*Mp, static_cast<C *>(nullptr));
    }
    // Writes the arm whose value equals the discriminant and stops there. If none matches, nothing
    // is added and the discriminant stands alone.
    template <class U, class... A> static void arms_items(std::string &o, int32_t d, const U &u, arms_of<A...> *) {
        ((A::value == d ? (arm_items(o, u, static_cast<A *>(nullptr)), true) : false) || ...);
    }
    template <class R, auto D, auto U, class Arms> static void member_items(std::string &o, const R &r, alt_of<D, U, Arms> *) {
        o += num("int", r.*D);
        arms_items(o, r.*D, r.*U, static_cast<Arms *>(nullptr));
    }

    // Has to go through the table in the same order as the routine, because the peer's output is
    // compared as one run of bytes.
    template <class R, class... M> static void items(std::string &o, const R &r, record<R, M...> *) {
        (member_items(o, r, static_cast<M *>(nullptr)), ...);
    }
};

// The items of a value coded by W.
template <class W> std::string items_of(const typename W::type &v) {
    std::string o;
    // The null pointer carries only the type W, which selects the record's table; it is not
    // dereferenced.
    itemizer::items(o, v, static_cast<W *>(nullptr));
    return o;
}

// A sample value of the type W codes, from the seed.
template <class W> void fill_sample(typename W::type &v, unsigned seed) {
    // Draw count and depth start at 0, so the same seed gives the same record. Pointers already in
    // `v` are overwritten without being released; pass a fresh, zeroed value.
    gen g{seed};
    filler::fill(g, v, static_cast<W *>(nullptr));
}

}  // namespace wire_walk

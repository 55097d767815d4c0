// Member tables of the wire records.  A record's XDR routine is made from
// one list of its members in wire order:
//
//   struct vob_task_info_w
//       : record<vob_task_info_t, m<&vob_task_info_t::dbid, u32>,
//                m<&vob_task_info_t::kind, enm>, m<&vob_task_info_t::name, str>> {};
//
// A coder (u32, str, a record, ...) codes one value of its `type`; a member
// (m, count, twin, opt, alt, ...) codes part of a record.  Both give
// `min_wire`, the fewest bytes the value takes on the wire, which bounds a
// decoded count by the bytes the stream still holds before anything is
// allocated.
//
// Decoding works into zeroed records; what decoding allocates lives on the
// C heap (the XDR layer's), and the free direction releases it whatever
// state a failed decode left.  A failing member stops encoding and
// decoding; freeing always visits every member.
#pragma once

#include "lib/tbs/tbs_xdr.h"

#include "lib/ks/xdr.h"
#include "lib/ks/xdr_int.h"
#include "lib/ks/xdr_rt.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <type_traits>

struct stg_area_t;

namespace tbs_wire {

inline bool freeing(ks_xdr_t *x) { return x->op == XDR_FREE; }
inline bool decoding(ks_xdr_t *x) { return x->op == XDR_DECODE; }
inline bool encoding(ks_xdr_t *x) { return x->op == XDR_ENCODE; }

// Optional records nested deeper than this (a record that can hold itself)
// are refused, so that no input can exhaust the stack.
inline constexpr int MAX_NESTING = 256;

template <class P> struct member_of;
template <class R, class M> struct member_of<M R::*> {
    using rec = R;
    using type = M;
};
template <auto Mp> using rec_of = typename member_of<decltype(Mp)>::rec;
template <auto Mp> using type_of = typename member_of<decltype(Mp)>::type;

// ---- coders of one value ----

template <class T, auto Fn, uint32_t W = 4> struct scalar {
    using type = T;
    static constexpr uint32_t min_wire = W;
    static int code(ks_xdr_t *x, T *v) { return Fn(x, v); }
};

inline int code_timeval(ks_xdr_t *x, tbs_timeval_t *t) {
    return xdr_int32_t(x, &t->tv_sec) && xdr_int32_t(x, &t->tv_usec);
}
inline int code_string(ks_xdr_t *x, char **s) { return xdr_zq_string8(x, s, -1); }

// A 32-bit word as an XDR unsigned int.
struct u32 : scalar<uint32_t, xdr_u_int32_t> {};
// A signed word as an XDR int.
struct i32 : scalar<int32_t, xdr_int32_t> {};
// An enumeration as an XDR enum.
struct enm : scalar<int32_t, xdr_enum> {};
// tbs_boolean_t: the value as stored, an XDR int.
struct boolean : scalar<int32_t, xdr_tbs_boolean_t> {};
struct u16 : scalar<uint16_t, xdr_u_int16_t> {};
struct u8 : scalar<uint8_t, xdr_u_char> {};
// A 64-bit value as one unit (orvo_xdr_int64).
struct i64 : scalar<int64_t, orvo_xdr_int64> {};
struct seconds : scalar<time_t, xdr_time_t> {};
// Seconds, then microseconds.
struct tv : scalar<tbs_timeval_t, code_timeval, 8> {};
struct uuid : scalar<tbs_uuid_t, xdr_tbs_uuid_t, 16> {};
struct oid : scalar<tbs_oid_t, xdr_tbs_oid_t, 16> {};
// The runtime's double: low 32 bits of the pattern first.
struct dbl : scalar<double, xdr_double, 8> {};
// A string pointer: length (-1 for null), characters, padding.
struct str : scalar<char *, code_string> {};
// The area-pointer placeholder: one unit of 0.
struct area : scalar<stg_area_t *, xdr_stg_area_rpc_ptr_t> {};

// A 32-bit word carried in an XDR unsigned short: encoding refuses a value
// above 16 bits, decoding zero-extends.
struct low16 {
    using type = uint32_t;
    static constexpr uint32_t min_wire = 4;
    static int code(ks_xdr_t *x, uint32_t *v) {
        if (encoding(x) && *v > 0xFFFF) return 0;
        uint16_t s = uint16_t(*v);
        if (!xdr_u_int16_t(x, &s)) return 0;
        if (decoding(x)) *v = s;
        return 1;
    }
};

// An unsigned 64-bit size as one signed unit (xdr_ks_off32_t): encoding
// refuses what a signed 32-bit offset cannot hold, decoding sign-extends.
struct off32 {
    using type = uint64_t;
    static constexpr uint32_t min_wire = 4;
    static int code(ks_xdr_t *x, uint64_t *v) {
        int64_t s = int64_t(*v);
        if (encoding(x) && (s < INT32_MIN || s > INT32_MAX)) return 0;
        ks_off32_t w = ks_off32_t(s);
        if (!xdr_ks_off32_t(x, &w)) return 0;
        if (decoding(x)) *v = uint64_t(int64_t(w));
        return 1;
    }
};

// An unsigned 64-bit size as two units, high word first.
struct off64 {
    using type = uint64_t;
    static constexpr uint32_t min_wire = 8;
    static int code(ks_xdr_t *x, uint64_t *v) {
        ks_off64_t w = ks_off64_t(*v);
        if (!xdr_ks_off64_t(x, &w)) return 0;
        if (decoding(x)) *v = uint64_t(w);
        return 1;
    }
};

// A string in an array of N bytes inside the record.
template <uint32_t N> struct chars {
    using type = char[N];
    static constexpr uint32_t min_wire = 4;
    static int code(ks_xdr_t *x, type *v) { return xdr_tbs_string_t(x, *v, N); }
};

// A routine of another module, (stream, T *).
template <class T, int (*Fn)(ks_xdr_t *, T *)> struct proc {
    using type = T;
    static constexpr uint32_t min_wire = 4;
    static int code(ks_xdr_t *x, T *v) { return Fn(x, v); }
};

// ---- records ----

template <class R, class... M> struct record {
    using type = R;
    static constexpr uint32_t min_wire = (0 + ... + M::min_wire);
    static int code(ks_xdr_t *x, R *r) {
        if (freeing(x)) {
            (M::code(x, r), ...);
            return 1;
        }
        return (M::code(x, r) && ...);
    }
};

// ---- members ----

// A member coded by C.
template <auto Mp, class C> struct m {
    static constexpr uint32_t min_wire = C::min_wire;
    static int code(ks_xdr_t *x, rec_of<Mp> *r) {
        static_assert(std::is_same_v<type_of<Mp>, typename C::type>, "member and coder differ");
        return C::code(x, &(r->*Mp));
    }
};

// The count of a counted array, a 32-bit member sent as an XDR int or
// unsigned int by its type.  A negative count is refused.
template <auto Mp> struct count {
    static constexpr uint32_t min_wire = 4;
    static int code(ks_xdr_t *x, rec_of<Mp> *r) {
        using T = type_of<Mp>;
        static_assert(std::is_same_v<T, uint32_t> || std::is_same_v<T, int32_t>);
        if constexpr (std::is_same_v<T, int32_t>) {
            if (freeing(x)) return 1;
            if (encoding(x) && r->*Mp < 0) return 0;
            return xdr_int32_t(x, &(r->*Mp)) && r->*Mp >= 0;
        } else {
            return xdr_u_int32_t(x, &(r->*Mp));
        }
    }
};

template <auto CountMp, class R> uint32_t count_value(const R *r) {
    return uint32_t(r->*CountMp);
}

namespace detail {

template <class E> int elem(ks_xdr_t *x, void *p, void *) {
    return E::code(x, static_cast<typename E::type *>(p));
}

// A present flag, then the element; `required` refuses an absent one.
template <class E> int pointed(ks_xdr_t *x, typename E::type **pp, bool required) {
    using T = typename E::type;
    if (freeing(x)) {
        if (*pp) {
            E::code(x, *pp);
            ks_xdr_release(*pp);
            *pp = nullptr;
        }
        return 1;
    }
    int32_t present = *pp != nullptr;
    if (encoding(x) && required && !present) return 0;
    if (!xdr_bool(x, &present)) return 0;
    if (!present) {
        if (decoding(x)) *pp = nullptr;
        return !required;
    }
    if (encoding(x)) return E::code(x, *pp);
    static thread_local int depth = 0;
    if (depth >= MAX_NESTING || !ks_xdr_can_supply(x, E::min_wire)) return 0;
    if (!*pp) {
        *pp = static_cast<T *>(ks_xdr_alloc(sizeof(T)));
        if (!*pp) return 0;
    }
    ++depth;
    int ok = E::code(x, *pp);
    --depth;
    return ok;
}

template <class E> int pointed_elem(ks_xdr_t *x, void *p, void *) {
    return pointed<E>(x, static_cast<typename E::type **>(p), true);
}

// The array's own count and its n elements of type T, each coded by el
// and taking at least min_wire bytes.  Decoding checks the count against
// n and the bytes left, then makes a new array; a failed decode leaves a
// null array.  Free releases the elements and the array.
template <class T>
int elements(ks_xdr_t *x, T **arr, uint32_t n, ks_xdr_elem_t el, uint32_t min_wire) {
    if (freeing(x)) {
        if (*arr)
            for (uint32_t i = 0; i < n; i++) el(x, &(*arr)[i], nullptr);
        ks_xdr_release(*arr);
        *arr = nullptr;
        return 1;
    }
    uint32_t own = n;
    if (encoding(x)) {
        if (n && !*arr) return 0;
        if (!xdr_u_int32_t(x, &own)) return 0;
        for (uint32_t i = 0; i < n; i++)
            if (!el(x, &(*arr)[i], nullptr)) return 0;
        return 1;
    }
    *arr = nullptr;
    if (!xdr_u_int32_t(x, &own) || own != n) return 0;
    if (n == 0) return 1;
    if (!ks_xdr_can_supply(x, uint64_t(n) * min_wire)) return 0;
    void *out = nullptr;
    if (!ks_xdr_decode_new_array(x, &out, n, sizeof(T), el, nullptr, "xdr_array: out of memory\n"))
        return 0;
    *arr = static_cast<T *>(out);
    return 1;
}

}  // namespace detail

// The array's own count (equal to the count member) and the elements,
// back to back.
template <auto CountMp, auto PtrMp, class E> struct twin {
    static constexpr uint32_t min_wire = 4;
    static int code(ks_xdr_t *x, rec_of<PtrMp> *r) {
        static_assert(std::is_same_v<type_of<PtrMp>, typename E::type *>);
        return detail::elements(x, &(r->*PtrMp), count_value<CountMp>(r), detail::elem<E>,
                                E::min_wire);
    }
};

// A counted array: the count member, then the array.
template <auto CountMp, auto PtrMp, class E> struct counted {
    static constexpr uint32_t min_wire = 8;
    static int code(ks_xdr_t *x, rec_of<PtrMp> *r) {
        if (freeing(x)) return twin<CountMp, PtrMp, E>::code(x, r);
        return count<CountMp>::code(x, r) && twin<CountMp, PtrMp, E>::code(x, r);
    }
};

// A counted array of pointers to separately allocated records: the count,
// the array's own count, then per element a present flag (always 1) and
// the record.  An absent element is refused both ways.
template <auto CountMp, auto PtrMp, class E> struct pcounted {
    static constexpr uint32_t min_wire = 8;
    static int code(ks_xdr_t *x, rec_of<PtrMp> *r) {
        static_assert(std::is_same_v<type_of<PtrMp>, typename E::type **>);
        if (!freeing(x) && !count<CountMp>::code(x, r)) return 0;
        return detail::elements(x, &(r->*PtrMp), count_value<CountMp>(r), detail::pointed_elem<E>,
                                4 + E::min_wire);
    }
};

// A fixed vector member: every element, no count.
template <auto ArrMp, class E> struct vec {
    using A = type_of<ArrMp>;
    static constexpr uint32_t N = std::extent_v<A>;
    static constexpr uint32_t min_wire = N * E::min_wire;
    static int code(ks_xdr_t *x, rec_of<ArrMp> *r) {
        static_assert(std::is_same_v<std::remove_extent_t<A>, typename E::type>);
        int ok = 1;
        for (uint32_t i = 0; i < N && (ok || freeing(x)); i++) ok = E::code(x, &(r->*ArrMp)[i]) && ok;
        return ok;
    }
};

// A count and an array held inside the record: the count, the array's own
// count, the elements.  Both counts are at most the array's size.
template <auto CountMp, auto ArrMp, class E> struct inline_counted {
    using A = type_of<ArrMp>;
    static constexpr uint32_t N = std::extent_v<A>;
    static constexpr uint32_t min_wire = 8;
    static int code(ks_xdr_t *x, rec_of<ArrMp> *r) {
        static_assert(std::is_same_v<std::remove_extent_t<A>, typename E::type>);
        static_assert(std::is_same_v<type_of<CountMp>, uint32_t>);
        uint32_t &n = r->*CountMp;
        if (freeing(x)) {
            for (uint32_t i = 0; i < n && i < N; i++) E::code(x, &(r->*ArrMp)[i]);
            return 1;
        }
        if (encoding(x) && n > N) return 0;
        uint32_t own = n;
        if (!xdr_u_int32_t(x, &n) || n > N || !xdr_u_int32_t(x, &own) || own != n) return 0;
        for (uint32_t i = 0; i < n; i++)
            if (!E::code(x, &(r->*ArrMp)[i])) return 0;
        return 1;
    }
};

// An optional pointer to a value coded by E: a present flag, then the
// value.  Decode allocates.
// T is E's type, named apart so that E may still be incomplete here (a
// record that can hold itself).
template <class T, class E> struct ptr_to {
    using type = T *;
    static constexpr uint32_t min_wire = 4;
    static int code(ks_xdr_t *x, T **v) { return detail::pointed<E>(x, v, false); }
};
template <class E> using ptr = ptr_to<typename E::type, E>;

template <auto PtrMp, class E>
struct opt : m<PtrMp, ptr_to<std::remove_pointer_t<type_of<PtrMp>>, E>> {};

// A length member, then an XDR byte string whose own length must equal
// it.  Decode allocates the bytes (none for length 0).
template <auto LenMp, auto PtrMp> struct bytes {
    static constexpr uint32_t min_wire = 8;
    static int code(ks_xdr_t *x, rec_of<PtrMp> *r) {
        using L = type_of<LenMp>;
        static_assert(std::is_same_v<L, uint32_t> || std::is_same_v<L, size_t>);
        auto &data = r->*PtrMp;
        static_assert(sizeof(*data) == 1);
        char **p = reinterpret_cast<char **>(&data);
        L &len = r->*LenMp;
        if (freeing(x)) {
            ks_xdr_release(*p);
            *p = nullptr;
            return 1;
        }
        int ok;
        if constexpr (std::is_same_v<L, size_t>) ok = xdr_size_t(x, &len);
        else ok = xdr_u_int32_t(x, &len);
        uint32_t own = uint32_t(len);
        if (!ok || !xdr_u_int32_t(x, &own) || own != len) return 0;
        if (encoding(x)) return own == 0 || (*p && xdr_opaque(x, *p, own));
        *p = nullptr;
        if (own == 0) return 1;
        if (!ks_xdr_can_supply(x, own)) return 0;
        return ks_xdr_decode_new_opaque(x, p, own, 0, "xdr_bytes: out of memory\n");
    }
};

// Opaque bytes sent one XDR unsigned char a byte: the count member
// (size_t), the array's own count, then one unit per byte.
template <auto CountMp, auto PtrMp> struct uchars {
    static constexpr uint32_t min_wire = 8;
    static int code(ks_xdr_t *x, rec_of<PtrMp> *r) {
        static_assert(std::is_same_v<type_of<CountMp>, size_t>);
        static_assert(std::is_same_v<type_of<PtrMp>, uint8_t *>);
        size_t &n = r->*CountMp;
        if (!freeing(x) && !xdr_size_t(x, &n)) return 0;
        return detail::elements(x, &(r->*PtrMp), uint32_t(n), detail::elem<u8>, 4);
    }
};

// One arm of a union: the discriminant value and the member of the union
// type that it selects.
template <int32_t V, auto Mp, class C> struct arm {
    static constexpr int32_t value = V;
    static constexpr uint32_t min_wire = C::min_wire;
    using U = rec_of<Mp>;
    static int code(ks_xdr_t *x, U *u) {
        static_assert(std::is_same_v<type_of<Mp>, typename C::type>);
        return C::code(x, &(u->*Mp));
    }
};

// The arm the discriminant selects; no arm fails (free: nothing to do).
template <class U, class... A> int code_arm(ks_xdr_t *x, int32_t d, U *u) {
    int r = -1;
    ((A::value == d ? (r = A::code(x, u), true) : false) || ...);
    if (r < 0) return freeing(x) ? 1 : 0;
    return r;
}

template <class... A> constexpr uint32_t min_arm() {
    uint32_t m = UINT32_MAX;
    ((m = A::min_wire < m ? A::min_wire : m), ...);
    return m;
}

// The arms of a union, also coded without their discriminant (for
// members whose discriminant travels elsewhere).
template <class... A> struct arms_of {
    static constexpr uint32_t min_wire = min_arm<A...>();
    template <class U> static int code(ks_xdr_t *x, int32_t d, U *u) { return code_arm<U, A...>(x, d, u); }
};

// A union: the discriminant member (an XDR int or enum, the same unit),
// then the arm it selects, held in the union member UMp.
template <auto DiscMp, auto UMp, class Arms> struct alt_of {
    static constexpr uint32_t min_wire = 4 + Arms::min_wire;
    static int code(ks_xdr_t *x, rec_of<DiscMp> *r) {
        static_assert(std::is_same_v<type_of<DiscMp>, int32_t>);
        if (!freeing(x) && !xdr_int32_t(x, &(r->*DiscMp))) return 0;
        return Arms::code(x, r->*DiscMp, &(r->*UMp));
    }
};
template <auto DiscMp, auto UMp, class... A> struct alt : alt_of<DiscMp, UMp, arms_of<A...>> {};

}  // namespace tbs_wire

// ---- the catalogue of wire types ----

// Every record type with its routine, for tests and fuzzing.
struct tbs_wire_type_t {
    const char *name;
    uint32_t size;                        // of the memory record
    int (*code)(ks_xdr_t *x, void *obj);  // the exported routine
};

// All wire types of the object library, change management, process
// definitions and configuration records; *count gets their number.
const tbs_wire_type_t *tbs_wire_types(size_t *count);
const tbs_wire_type_t *tbs_wire_type(const char *name);

// Decodes one value of the type from a byte buffer into a zeroed record,
// then releases it with the free direction: 1 when decoding succeeded.
int tbs_wire_decode_and_free(const tbs_wire_type_t *type, const void *buf, size_t len);

// TBS_WIRE_RECORD(T, members...): the table of record type T, named
// tbs_wire::T_w; inside the member list R names T.
#define TBS_WIRE_RECORD(T, ...)                                                \
    namespace T##_rows {                                                       \
    using R = ::T;                                                             \
    using rec = ::tbs_wire::record<R, __VA_ARGS__>;                            \
    }                                                                          \
    struct T##_w : T##_rows::rec {}

// Exported routines made from the tables: one-unit types and records.
#define TBS_WIRE_ENUM_ROUTINE(name) \
    int xdr_##name(ks_xdr_t *x, name *v) { return xdr_enum(x, v); }
#define TBS_WIRE_WORD_ROUTINE(name) \
    int xdr_##name(ks_xdr_t *x, name *v) { return xdr_u_int32_t(x, v); }
#define TBS_WIRE_INT_ROUTINE(name) \
    int xdr_##name(ks_xdr_t *x, name *v) { return xdr_int32_t(x, v); }
#define TBS_WIRE_RECORD_ROUTINE(name) \
    int xdr_##name(ks_xdr_t *x, name *v) { return tbs_wire::name##_w::code(x, v); }

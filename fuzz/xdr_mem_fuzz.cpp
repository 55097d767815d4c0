// XDR primitives through memory streams: numbers, opaque data, counted
// bytes and strings with and without maxima, arrays, vectors, unions and
// optional data.  Whatever decodes must encode and round-trip.
#include <cstring>

#include "fuzz/support/fuzz_support.h"
#include "lib/ks/xdr.h"

namespace {

// Thirteen is not a multiple of four, so the encoded form ends in three padding bytes, 16 in all.
// A length of 12 or 16 would leave the padding unexercised.
struct opaque13 { char b[13]; };
int xdr_opaque13(ks_xdr_t *x, opaque13 *o) { return xdr_opaque(x, o->b, sizeof o->b); }

// Pointer and count travel together: xdr_bytes takes both by address, so one call can set the
// block and its length when decoding.
struct counted { char *p; uint32_t n; };
// The maximum admits every 32-bit count, so the check against it refuses nothing, not even a count
// far beyond the bytes at hand.
int xdr_bytes_any(ks_xdr_t *x, counted *o) { return xdr_bytes(x, &o->p, &o->n, UINT32_MAX); }
// The seed for this case takes 16 bytes of big and so sits right on the limit; a count of 17 is
// refused.
int xdr_bytes_16(ks_xdr_t *x, counted *o) { return xdr_bytes(x, &o->p, &o->n, 16); }

int xdr_string_any(ks_xdr_t *x, char **s) { return xdr_string(x, s, UINT32_MAX); }
int xdr_string_8(ks_xdr_t *x, char **s) { return xdr_string(x, s, 8); }

struct ints { int *p; uint32_t n; };
// The count goes on the wire ahead of the elements. sizeof(int) is the stride in memory, not the
// encoded size, and must match what p points to.
int xdr_ints_any(ks_xdr_t *x, ints *o) {
    return xdr_array(x, reinterpret_cast<void **>(&o->p), &o->n, UINT32_MAX, sizeof(int),
                     ks_xdrproc<xdr_int>);
}
struct strings { char **p; uint32_t n; };
// Two levels of memory: the array of pointers, and a string behind each. A free has to walk the
// elements before it releases the array, which needs n to be still right.
int xdr_strings_4(ks_xdr_t *x, strings *o) {
    return xdr_array(x, reinterpret_cast<void **>(&o->p), &o->n, 4, sizeof(char *),
                     ks_xdrproc<xdr_wrapstring>);
}
struct five { int v[5]; };
// A vector has a fixed length that is not sent: five ints take 20 bytes, where xdr_array would
// take 24 with its count.
int xdr_five(ks_xdr_t *x, five *o) {
    return xdr_vector(x, o->v, 5, sizeof(int), ks_xdrproc<xdr_int>);
}

// which decides how u is read, and it must agree with the member last stored. Arm 1 alone holds a
// pointer, so a wrong value there would make a number pass for a string.
struct choice {
    int32_t which;
    union { int i; char *s; int64_t h; } u;
};
// The search ends at the null procedure, not at a value, so the 0 in the last row does not clash
// with arm 0.
const ks_xdr_discrim_t choices[] = {
    {0, ks_xdrproc<xdr_int>},
    {1, ks_xdrproc<xdr_wrapstring>},
    {2, ks_xdrproc<xdr_hyper>},
    {0, nullptr},
};
// With no default procedure, a discriminant other than 0, 1 or 2 fails.
int xdr_choice(ks_xdr_t *x, choice *c) { return xdr_union(x, &c->which, &c->u, choices, nullptr); }

// A list through optional pointers, as generated code writes one.
struct node { int v; char *name; node *next; };
// Declared ahead because xdr_node_ptr and xdr_node call each other.
int xdr_node(ks_xdr_t *x, node *n);
// A word before each node says whether it is present; zero ends the list. Decoding allocates
// sizeof(node) for a present one.
int xdr_node_ptr(ks_xdr_t *x, node **p) {
    return xdr_pointer(x, reinterpret_cast<void **>(p), sizeof(node), ks_xdrproc<xdr_node>);
}
// The recursion goes one level deeper per node. The seed list encodes as present, 1, big, present,
// 2, text, absent.
int xdr_node(ks_xdr_t *x, node *n) {
    return xdr_int(x, &n->v) && xdr_wrapstring(x, &n->name) && xdr_node_ptr(x, &n->next);
}
struct held { int *p; };
// Unlike xdr_pointer, xdr_reference sends no presence word, so a null p cannot be encoded: the
// wire holds just the int.
int xdr_held(ks_xdr_t *x, held *h) {
    return xdr_reference(x, reinterpret_cast<void **>(&h->p), sizeof(int), ks_xdrproc<xdr_int>);
}

// The cast T(v) lets an int such as -3 seed a short; in the braced list the bare parameter would
// be a narrowing error.
template <class T, auto Fn, class... V> std::vector<fuzz_bytes> seeds_of(V... v) {
    return fuzz_xdr_seeds<T, Fn>({T(v)...});
}

// These seed values live in static storage. They may be encoded but must not go through an
// XDR_FREE pass, which would release memory that never came from the allocator.
char text[] = "seed text";
char big[] = "0123456789abcdefghij";
int five_ints[] = {1, -2, 3, 0x7fffffff, 5};
char *three_strings[] = {text, big, text};
node tail{2, text, nullptr}, head{1, big, &tail};
int one = 1;

// A row names its type and coder twice, for the run and for the seeds. The two must agree, or the
// seeds would be in a format that the run does not read.
const fuzz_case cases[] = {
    {"int", fuzz_xdr_run<int, xdr_int>, [] { return seeds_of<int, xdr_int>(0, -1, 123456); }},
    {"u_int", fuzz_xdr_run<unsigned, xdr_u_int>, [] { return seeds_of<unsigned, xdr_u_int>(7u); }},
    {"long", fuzz_xdr_run<long, xdr_long>, [] { return seeds_of<long, xdr_long>(-5L); }},
    {"u_long", fuzz_xdr_run<unsigned long, xdr_u_long>,
     [] { return seeds_of<unsigned long, xdr_u_long>(5UL); }},
    {"hyper", fuzz_xdr_run<int64_t, xdr_hyper>,
     [] { return seeds_of<int64_t, xdr_hyper>(int64_t(-1) << 40); }},
    {"u_hyper", fuzz_xdr_run<uint64_t, xdr_u_hyper>, [] { return seeds_of<uint64_t, xdr_u_hyper>(1ULL); }},
    {"bool", fuzz_xdr_run<int32_t, xdr_bool>, [] { return seeds_of<int32_t, xdr_bool>(1); }},
    {"enum", fuzz_xdr_run<int32_t, xdr_enum>, [] { return seeds_of<int32_t, xdr_enum>(3); }},
    {"short", fuzz_xdr_run<short, xdr_short>, [] { return seeds_of<short, xdr_short>(-3); }},
    {"u_short", fuzz_xdr_run<unsigned short, xdr_u_short>,
     [] { return seeds_of<unsigned short, xdr_u_short>(65535); }},
    {"char", fuzz_xdr_run<char, xdr_char>, [] { return seeds_of<char, xdr_char>('x'); }},
    {"u_char", fuzz_xdr_run<unsigned char, xdr_u_char>,
     [] { return seeds_of<unsigned char, xdr_u_char>(200); }},
    {"int64", fuzz_xdr_run<int64_t, xdr_int64_t>, [] { return seeds_of<int64_t, xdr_int64_t>(9); }},
    {"timeval", fuzz_xdr_run<timeval, xdr_timeval>,
     [] { return fuzz_xdr_seeds<timeval, xdr_timeval>({timeval{12, 34}}); }},
    {"opaque", fuzz_xdr_run<opaque13, xdr_opaque13>,
     [] { return fuzz_xdr_seeds<opaque13, xdr_opaque13>({opaque13{"twelve bytes"}}); }},
    {"bytes", fuzz_xdr_run<counted, xdr_bytes_any>,
     [] { return fuzz_xdr_seeds<counted, xdr_bytes_any>({counted{big, 20}, counted{text, 0}}); }},
    {"bytes 16", fuzz_xdr_run<counted, xdr_bytes_16>,
     [] { return fuzz_xdr_seeds<counted, xdr_bytes_16>({counted{big, 16}}); }},
    {"string", fuzz_xdr_run<char *, xdr_string_any>,
     [] { return fuzz_xdr_seeds<char *, xdr_string_any>({text, big}); }},
    {"string 8", fuzz_xdr_run<char *, xdr_string_8>,
     [] { return fuzz_xdr_seeds<char *, xdr_string_8>({text}); }},
    {"wrapstring", fuzz_xdr_run<char *, xdr_wrapstring>,
     [] { return fuzz_xdr_seeds<char *, xdr_wrapstring>({text}); }},
    {"netobj", fuzz_xdr_run<ks_netobj_t, xdr_netobj>,
     [] { return fuzz_xdr_seeds<ks_netobj_t, xdr_netobj>({ks_netobj_t{9, text}}); }},
    {"array", fuzz_xdr_run<ints, xdr_ints_any>,
     [] { return fuzz_xdr_seeds<ints, xdr_ints_any>({ints{five_ints, 5}}); }},
    {"array of strings", fuzz_xdr_run<strings, xdr_strings_4>,
     [] { return fuzz_xdr_seeds<strings, xdr_strings_4>({strings{three_strings, 3}}); }},
    {"vector", fuzz_xdr_run<five, xdr_five>,
     [] { return fuzz_xdr_seeds<five, xdr_five>({five{{1, 2, 3, 4, 5}}}); }},
    {"union", fuzz_xdr_run<choice, xdr_choice>, [] {
         // Set which together with its matching member: 1 goes with s, 2 with h.
         choice a{}, b{};
         a.which = 1;
         a.u.s = text;
         b.which = 2;
         b.u.h = 77;
         return fuzz_xdr_seeds<choice, xdr_choice>({a, b});
     }},
    {"pointer list", fuzz_xdr_run<node *, xdr_node_ptr>,
     [] { return fuzz_xdr_seeds<node *, xdr_node_ptr>({&head, nullptr}); }},
    {"reference", fuzz_xdr_run<held, xdr_held>,
     [] { return fuzz_xdr_seeds<held, xdr_held>({held{&one}}); }},
};

}  // namespace

std::vector<fuzz_bytes> fuzz_seeds() { return fuzz_case_seeds(cases); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_dispatch(cases, data, size);
    return 0;
}

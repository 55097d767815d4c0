// XDR of the runtime's own types: fixed-width numbers, floating point,
// socket addresses, identities, canonical pathnames (allocated, into a
// caller's buffer, into a fixed array), optional strings, flag rows, the
// cursor table and the xdr_zq_ family.
#include <arpa/inet.h>

#include <cstring>

#include "fuzz/support/fuzz_support.h"
#include "lib/ks/stg.h"
#include "lib/ks/xdr_rt.h"

namespace {

int xdr_optional_string(ks_xdr_t *x, char **s) { return xdr_string_pointer(x, s, UINT32_MAX); }

// A canonical pathname decoded into a caller's 1024-byte buffer.
struct preset_pname { char *p; };
// Frees, decodes and encodes through one function, as XDR coders do. The free branch never reaches
// the pathname coder, since the buffer was allocated here; clearing p makes a second free
// harmless.
int xdr_preset_pname(ks_xdr_t *x, preset_pname *o) {
    if (x->op == XDR_FREE) {
        std::free(o->p);
        o->p = nullptr;
        return 1;
    }
    // A record that already has a pointer, such as the seed, keeps it; an empty one gets a zeroed
    // buffer first. The coder is passed no size, so nothing here tells it that the room is 1024
    // bytes.
    if (!o->p) o->p = static_cast<char *>(std::calloc(1024, 1));
    if (!o->p) return 0;
    // The coder gets the address of o->p and may overwrite it, so the buffer's own address is kept
    // aside.
    char *given = o->p;
    int ok = xdr_ks_canon_pname_p_t(x, &o->p);
    // A null pathname leaves the buffer; keep it ours to free.
    if (!o->p) {
        o->p = given;
        // A null pathname thus turns into an empty string, and a later encoding reads that instead
        // of whatever the buffer held.
        given[0] = '\0';
    }
    // Returned after the pointer is restored, so a failed decode that nulled it still leaves a
    // buffer that the free branch can release.
    return ok;
}

struct pname_array { char b[1024]; };
int xdr_pname_array(ks_xdr_t *x, pname_array *o) { return xdr_ks_canon_pname_t(x, o->b, UINT32_MAX); }
struct pname_small { char b[16]; };
// The limit is the array's real size, so a longer pathname from the input has to be refused.
int xdr_pname_small(ks_xdr_t *x, pname_small *o) { return xdr_ks_canon_pname_t(x, o->b, sizeof o->b); }

int xdr_string8_any(ks_xdr_t *x, char **s) { return xdr_zq_string8(x, s, -1); }
int xdr_string8_10(ks_xdr_t *x, char **s) { return xdr_zq_string8(x, s, 10); }

struct zq_ints { int *p; uint32_t n; };
int xdr_zq_ints(ks_xdr_t *x, zq_ints *o) {
    return xdr_zq_array(x, reinterpret_cast<void **>(&o->p), &o->n, UINT32_MAX, sizeof(int),
                        xdr_zq_proc<xdr_int>, nullptr);
}
// One level more than a plain array of strings: p[i] points to a cell, and the cell holds the char
// pointer.
struct zq_strings { char ***p; uint32_t n; };
int xdr_zq_strings(ks_xdr_t *x, zq_strings *o) {
    // The element size is that of the cell behind each pointer, here a char *, not that of the
    // pointer array's own slots.
    return xdr_zq_parray(x, reinterpret_cast<void ***>(&o->p), &o->n, UINT32_MAX, sizeof(char *),
                         xdr_zq_proc<xdr_zq_wrapstring8>, nullptr);
}
// A null p is a valid value, meaning absent; the seeds hold one of each kind.
struct zq_opt { int64_t *p; };
int xdr_zq_opt(ks_xdr_t *x, zq_opt *o) {
    return xdr_zq_pointer(x, reinterpret_cast<void **>(&o->p), sizeof(int64_t),
                          xdr_zq_proc<xdr_ks_int64_t>, nullptr);
}
// Two pointers lead to the number. The size passed below is that of the int32_t at the end of the
// chain, not that of the pointer between.
struct zq_cell { int32_t **cell; };
int xdr_zq_cell(ks_xdr_t *x, zq_cell *o) {
    return xdr_zq_ppointer(x, reinterpret_cast<void ***>(&o->cell), sizeof(int32_t),
                           xdr_zq_proc<xdr_int32_t>, nullptr);
}

// Cursors: slot numbers decode only when the server's table holds them.
void run_cursor(const uint8_t *d, size_t n) {
    // The encodes below and the decodes after them share this table and count, both passed by
    // address so that the coder can update them.
    ks_cursor_table_t *table = nullptr;
    uint32_t count = 0;
    fuzz_bytes e;
    // Encoding is what enters cursors in the table, so this has to come before any decode. The
    // bytes written are thrown away with each stream. The numbers are nonzero because 0 stands for
    // no cursor.
    for (uint32_t c : {7u, 9u, 11u}) {
        uint32_t cursor = c, slot = 0;
        ks_xdr_t x;
        xdrstg_create(&x, 16, XDR_ENCODE);
        xdr_ks_generic_cursor_t(&x, &cursor, &slot, &table, &count, nullptr);
        xdrstg_destroy(&x);
    }
    // The copy gives the stream a writable pointer without casting away const, in a block of
    // exactly n bytes.
    std::vector<char> b(d, d + n);
    ks_xdr_t x;
    xdrmem_create(&x, b.data(), uint32_t(n), XDR_DECODE);
    // Reads up to eight cursors in a row from one input and stops at the first failure, which
    // includes running out of bytes.
    for (int i = 0; i < 8; ++i) {
        uint32_t cursor = 0, slot = 0;
        if (!xdr_ks_generic_cursor_t(&x, &cursor, &slot, &table, &count, nullptr)) break;
        // Slot 0 must come with cursor 0. Any other slot must lie below count and yield a nonzero
        // cursor: slot 3 needs a count of at least 4.
        FUZZ_CHECK(slot == 0 ? cursor == 0 : slot < count && cursor != 0);
    }
    // The streams do not own the table, so it is released separately, and through stg_free only if
    // it was taken from the heap area.
    if (table && table->area == STG_AREA_HEAP) stg_free(table);
}

// Port and address are stored in network byte order: 111 becomes the bytes 00 6f, and the loopback
// address 7f 00 00 01.
sockaddr_in v4() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(111);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}
// The address is a byte array and needs no swapping: fifteen zero bytes and a final 1 make ::1.
// The port does, and 2049 is stored as 08 01.
sockaddr_in6 v6() {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(2049);
    a.sin6_addr.s6_addr[15] = 1;
    return a;
}
// The storage is zeroed first because both address types are smaller than it; the bytes past the
// copied part stay defined. The family copied along tells the two kinds apart.
ks_sockaddr_storage_t stored(bool six) {
    ks_sockaddr_storage_t s{};
    if (six) {
        sockaddr_in6 a = v6();
        std::memcpy(&s, &a, sizeof a);
    } else {
        sockaddr_in a = v4();
        std::memcpy(&s, &a, sizeof a);
    }
    return s;
}

char path[] = "/vobs/src/main.c", word[] = "word", flag_name[] = "readonly";
int five[] = {1, 2, 3, 4, 5};
// Bit 40 lies in the upper half, so the encoded words are 0x100 and 0; a coder that dropped or
// swapped a half would show.
int64_t big = int64_t(1) << 40;
int32_t cell_value = 5;
// A named pointer is needed because the out-cell seed takes its address, giving the int32_t **
// that zq_cell holds.
int32_t *cell = &cell_value;
char *two_words_storage[] = {word, path};

// Rows use the generic round trip except the cursor's, whose coder also needs a table and a count
// and so has its own function. Elsewhere the run and the seeds of a row must name the same type
// and coder.
const fuzz_case cases[] = {
    {"int64", fuzz_xdr_run<ks_int64_t, xdr_ks_int64_t>,
     [] { return fuzz_xdr_seeds<ks_int64_t, xdr_ks_int64_t>({-1, big}); }},
    {"off64", fuzz_xdr_run<ks_off64_t, xdr_ks_off64_t>,
     [] { return fuzz_xdr_seeds<ks_off64_t, xdr_ks_off64_t>({big}); }},
    {"uint64", fuzz_xdr_run<ks_uint64_t, xdr_ks_uint64_t>,
     [] { return fuzz_xdr_seeds<ks_uint64_t, xdr_ks_uint64_t>({~0ULL}); }},
    {"boolean", fuzz_xdr_run<ks_boolean_t, xdr_ks_boolean_t>,
     [] { return fuzz_xdr_seeds<ks_boolean_t, xdr_ks_boolean_t>({1}); }},
    {"byte", fuzz_xdr_run<ks_byte_t, xdr_ks_byte_t>,
     [] { return fuzz_xdr_seeds<ks_byte_t, xdr_ks_byte_t>({255}); }},
    {"float", fuzz_xdr_run<float, xdr_float>, [] { return fuzz_xdr_seeds<float, xdr_float>({1.5f}); }},
    {"double", fuzz_xdr_run<double, xdr_double>,
     [] { return fuzz_xdr_seeds<double, xdr_double>({-2.25}); }},
    {"area", fuzz_xdr_run<stg_area_t *, xdr_stg_area_rpc_ptr_t>,
     [] { return fuzz_xdr_seeds<stg_area_t *, xdr_stg_area_rpc_ptr_t>({nullptr}); }},
    {"optional string", fuzz_xdr_run<char *, xdr_optional_string>,
     [] { return fuzz_xdr_seeds<char *, xdr_optional_string>({path, nullptr}); }},
    {"flag row", fuzz_xdr_run<strutl_flag_item_t, xdr_strutl_flag_item_t>,
     [] { return fuzz_xdr_seeds<strutl_flag_item_t, xdr_strutl_flag_item_t>({{flag_name, 0x40}}); }},
    {"sockaddr_in", fuzz_xdr_run<sockaddr_in, xdr_sockaddr_in>,
     [] { return fuzz_xdr_seeds<sockaddr_in, xdr_sockaddr_in>({v4()}); }},
    {"sockaddr_in6", fuzz_xdr_run<sockaddr_in6, xdr_sockaddr_in6>,
     [] { return fuzz_xdr_seeds<sockaddr_in6, xdr_sockaddr_in6>({v6()}); }},
    {"sockaddr_storage", fuzz_xdr_run<ks_sockaddr_storage_t, xdr_ks_sockaddr_storage_t>,
     [] { return fuzz_xdr_seeds<ks_sockaddr_storage_t, xdr_ks_sockaddr_storage_t>({stored(false), stored(true)}); }},
    {"sid", fuzz_xdr_run<credutl_sid_t, xdr_credutl_sid_t>, [] {
         return fuzz_xdr_seeds<credutl_sid_t, xdr_credutl_sid_t>(
             {credutl_sid_unix(1000, CREDUTL_UNIX_USER), credutl_sid_nobody()});
     }},
    {"pathname", fuzz_xdr_run<ks_canon_pname_p_t, xdr_ks_canon_pname_p_t>,
     [] { return fuzz_xdr_seeds<ks_canon_pname_p_t, xdr_ks_canon_pname_p_t>({path, nullptr}); }},
    {"pathname into a buffer", fuzz_xdr_run<preset_pname, xdr_preset_pname>,
     [] { return fuzz_xdr_seeds<preset_pname, xdr_preset_pname>({{path}}); }},
    {"pathname array", fuzz_xdr_run<pname_array, xdr_pname_array>, [] {
         pname_array a{};
         std::strcpy(a.b, path);
         return fuzz_xdr_seeds<pname_array, xdr_pname_array>({a});
     }},
    {"pathname of 16 bytes", fuzz_xdr_run<pname_small, xdr_pname_small>, [] {
         pname_small a{};
         // path would not do here: its 16 characters and the NUL need 17 bytes, one more than b
         // holds.
         std::strcpy(a.b, "/a/b");
         return fuzz_xdr_seeds<pname_small, xdr_pname_small>({a});
     }},
    {"cursor", run_cursor, [] {
         // Four big-endian words, 1, 0, 3 and 9, to be decoded against the table that run_cursor
         // fills with cursors 7, 9 and 11.
         return std::vector<fuzz_bytes>{{0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 9}};
     }},
    {"string8", fuzz_xdr_run<char *, xdr_string8_any>,
     [] { return fuzz_xdr_seeds<char *, xdr_string8_any>({path}); }},
    {"string8 of 10", fuzz_xdr_run<char *, xdr_string8_10>,
     [] { return fuzz_xdr_seeds<char *, xdr_string8_10>({word}); }},
    {"zq array", fuzz_xdr_run<zq_ints, xdr_zq_ints>,
     [] { return fuzz_xdr_seeds<zq_ints, xdr_zq_ints>({{five, 5}}); }},
    {"zq pointer array", fuzz_xdr_run<zq_strings, xdr_zq_strings>, [] {
         // Each element is the address of a cell in two_words_storage, not a string itself, which
         // is the extra level that zq_strings has.
         static char **two[] = {&two_words_storage[0], &two_words_storage[1]};
         return fuzz_xdr_seeds<zq_strings, xdr_zq_strings>({{two, 2}});
     }},
    {"zq pointer", fuzz_xdr_run<zq_opt, xdr_zq_opt>,
     [] { return fuzz_xdr_seeds<zq_opt, xdr_zq_opt>({{&big}, {nullptr}}); }},
    {"zq out-cell", fuzz_xdr_run<zq_cell, xdr_zq_cell>,
     [] { return fuzz_xdr_seeds<zq_cell, xdr_zq_cell>({{&cell}, {nullptr}}); }},
};

}  // namespace

// Takes the same table as fuzz_dispatch below, so a new row brings its seeds along with its run.
std::vector<fuzz_bytes> fuzz_seeds() { return fuzz_case_seeds(cases); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_dispatch(cases, data, size);
    return 0;
}

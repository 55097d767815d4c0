// XDR of the administrative protocol's messages, made from member tables.
#include "lib/vob/clients/adm_xdr.h"

#include "lib/tbs/tbs_wire.h"
#include "lib/tbs/tbs_xdr.h"

#include "lib/ks/xdr_int.h"
#include "lib/ks/xdr_rt.h"

namespace tbs_wire {

namespace {

// Element kinds for the member tables below. Each pairs a C type with the XDR routine that carries
// it, so a table entry such as m<&R::pid, pid> names both the member and its coding.
struct pid : scalar<pid_t, xdr_pid_t> {};
struct size : scalar<size_t, xdr_size_t> {};
struct fmode : scalar<tbs_fmode_t, xdr_tbs_fmode_t> {};
struct text_mode : scalar<tbs_text_mode_t, xdr_tbs_text_mode_t> {};
struct path_status : scalar<vob_stg_path_status_t, xdr_vob_stg_path_status_t> {};
struct status : scalar<tbs_status_t, xdr_tbs_status_t> {};
struct sid_creds : proc<credutl_sid_credentials_t, xdr_credutl_sid_credentials_t> {};
struct string_creds : proc<credutl_string_credentials_t, xdr_credutl_string_credentials_t> {};

// The version word: a decoded word whose lowest byte is not 0 is refused.
struct version {
    using type = int32_t;
    // The fewest bytes an encoded value can take: here one XDR word.
    static constexpr uint32_t min_wire = 4;
    static int code(ks_xdr_t *x, int32_t *v) {
        if (!xdr_int32_t(x, v)) return 0;
        // The check applies to decoding only, so encoding sends whatever version the record holds.
        // A decoded 0x100 passes, since its low byte is 0, while 1 is refused.
        return !decoding(x) || (*v & 0xFF) == 0;
    }
};
struct head_c {
    using type = adm_req_head_t;
    // Two words: the version and the binding flag.
    static constexpr uint32_t min_wire = 8;
    // The version goes first, and a refused one ends the decode before the binding flag is read.
    static int code(ks_xdr_t *x, adm_req_head_t *h) {
        return version::code(x, &h->version) && xdr_bool(x, &h->binding);
    }
};

// A counted list: the optional count, then xdr_zq_p2array given that count
// as the number of elements and the maximum; the array's own count must
// equal it.
template <auto CountMp, auto ListMp, class E> struct listed {
    // An absent count and an absent array still cost one flag word each, hence 8.
    static constexpr uint32_t min_wire = 8;
    using R = rec_of<CountMp>;
    using T = typename E::type;
    static int code(ks_xdr_t *x, R *r) {
        // References to the record's own pointers, so that what a decode allocates is stored in
        // the record and a later free can find it.
        int32_t *&count = r->*CountMp;
        T **&list = r->*ListMp;
        // The elements must be released before the count cell, because the number of elements to
        // walk is read from that cell. A null or negative count walks none.
        if (freeing(x)) {
            uint32_t n = count && *count > 0 ? uint32_t(*count) : 0;
            xdr_zq_p2array(x, reinterpret_cast<void ***>(&list), &n, n, sizeof(T),
                           detail::elem<E>, nullptr);
            detail::pointed<i32>(x, &count, false);
            return 1;
        }
        if (!detail::pointed<i32>(x, &count, false)) return 0;
        // An absent count stands for 0 elements. A negative one has to be refused before the cast
        // below, where -1 would become 4294967295.
        int32_t want = count ? *count : 0;
        if (want < 0) return 0;
        uint32_t n = uint32_t(want);
        // n goes in as the expected number and comes back from a decode as the array's own count,
        // while want stays as the maximum and as the value to compare with.
        int ok = xdr_zq_p2array(x, reinterpret_cast<void ***>(&list), &n, uint32_t(want),
                                sizeof(T), detail::elem<E>, nullptr);
        // The elements present must be the count's: fewer would leave the
        // count naming elements that were never decoded, so such an array
        // (or one whose decode failed) is released here by its own count.
        if (decoding(x) && list && (!ok || n != uint32_t(want))) {
            // A separate stream is needed because x is still decoding. With a count of 3 and an
            // array of 2, n is 2 and the two decoded elements are released; a later free of the
            // whole record would have walked 3, going by *count. The count cell itself stays in
            // the record for that later free.
            ks_xdr_t f{};
            f.op = XDR_FREE;
            xdr_zq_p2array(&f, reinterpret_cast<void ***>(&list), &n, n, sizeof(T),
                           detail::elem<E>, nullptr);
            return 0;
        }
        return ok;
    }
};

// Fits xdr_u_char to the element callback's signature; the third argument is not used.
int one_byte(ks_xdr_t *x, void *b, void *) { return xdr_u_char(x, static_cast<unsigned char *>(b)); }

// A byte array whose count may not exceed the member MaxMp (a size_t) that
// comes before it on the wire, one unit a byte.  Decoded into a block that
// grows as the bytes arrive: a record stream before its last fragment
// cannot tell how many will.
template <auto MaxMp, auto ArrMp> struct bounded_bytes {
    // An empty array is just its count word.
    static constexpr uint32_t min_wire = 4;
    using R = rec_of<ArrMp>;
    static int code(ks_xdr_t *x, R *r) {
        adm_bytes_t &b = r->*ArrMp;
        if (freeing(x)) {
            // The bytes own nothing, so the block is released whole, without a walk over its
            // elements. Clearing val keeps the record from pointing at released memory.
            ks_xdr_release(b.val);
            b.val = nullptr;
            return 1;
        }
        // When decoding, this is the value just read from the same message, so MaxMp must stand
        // before this entry in the record's table.
        size_t max = r->*MaxMp;
        if (encoding(x)) {
            // Refused before anything is written. An empty array may have a null val, but a
            // non-empty one may not, since the loop at the end reads through it.
            if (b.len > max || (b.len && !b.val)) return 0;
        } else {
            // Cleared before the first step that can fail, so that freeing the record after a
            // failed decode does not release a stale pointer.
            b.val = nullptr;
        }
        if (!xdr_u_int32_t(x, &b.len)) return 0;
        // This is the check that matters for a decode, where len has only now arrived: with a
        // maximum of 10, a length of 11 is refused before any allocation.
        if (b.len > max) return 0;
        if (decoding(x)) {
            if (b.len == 0) return 1;
            // Each byte takes a 4-byte unit on the wire. The product is formed in 64 bits because
            // a len of 0x40000000 times 4 would wrap to 0 in 32 bits and pass for an empty
            // request.
            if (!ks_xdr_can_supply(x, uint64_t(b.len) * 4)) return 0;
            void *val = nullptr;
            if (!ks_xdr_decode_new_array(x, &val, b.len, 1, one_byte, nullptr, "adm: out of memory\n"))
                return 0;
            // Stored only once the whole array has been decoded, so a failure above leaves val
            // null.
            b.val = static_cast<uint8_t *>(val);
            return 1;
        }
        // Only encoding gets here; the other two directions have returned.
        for (uint32_t i = 0; i < b.len; i++)
            if (!xdr_u_char(x, &b.val[i])) return 0;
        return 1;
    }
};

}  // namespace

// A table lists its members in wire order, so moving an entry changes the protocol. Each one also
// yields an element kind with the suffix _w, which is how the reply tables nest these records; the
// records must therefore come before the tables that use them.
TBS_WIRE_RECORD(adm_log_rec_t, m<&R::pid, pid>, m<&R::time, seconds>, m<&R::text, str>,
                m<&R::level, i32>, m<&R::source, str>);
TBS_WIRE_RECORD(adm_log_desc_t, m<&R::name, str>, m<&R::path, str>, m<&R::kind, enm>);
TBS_WIRE_RECORD(adm_rinfo_handle_t, m<&R::id, i32>, m<&R::time, seconds>);
TBS_WIRE_RECORD(adm_rinfo_item_t, m<&R::name, str>, m<&R::value, str>);
TBS_WIRE_RECORD(adm_view_info_entry_t, m<&R::kind, enm>, m<&R::state, enm>, m<&R::value, u32>,
                m<&R::time, seconds>, m<&R::host, str>, m<&R::path, str>, m<&R::tag, str>);
TBS_WIRE_RECORD(adm_nimfs_settings_t, vec<&R::words, u32>);

namespace {

// The view list: its count, then xdr_zq_array of the entries, whose own
// count may not exceed it.
struct view_list {
    using type = adm_view_info_list_t;
    static constexpr uint32_t min_wire = 8;
    static int code(ks_xdr_t *x, adm_view_info_list_t *l) {
        using E = adm_view_info_entry_t_w;
        void **arr = reinterpret_cast<void **>(&l->entries);
        // The entries are walked by count, which is then set to 0 so that the list no longer
        // claims entries it has released.
        if (freeing(x)) {
            uint32_t n = l->count;
            xdr_zq_array(x, arr, &n, n, sizeof(adm_view_info_entry_t), detail::elem<E>, nullptr);
            l->count = 0;
            return 1;
        }
        if (!xdr_u_int32_t(x, &l->count)) return 0;
        // Both are copied before count is cleared for a decode. Until the array has arrived the
        // list reads as empty, so a failure in between leaves nothing for a free to walk.
        uint32_t max = l->count, n = l->count;
        if (decoding(x)) {
            l->entries = nullptr;
            l->count = 0;
        }
        if (!xdr_zq_array(x, arr, &n, max, sizeof(adm_view_info_entry_t), detail::elem<E>,
                          nullptr)) {
            if (decoding(x) && l->entries) l->count = n;  // what free must walk
            return 0;
        }
        // Unlike the listed template, a shorter array is accepted here: a count of 5 followed by
        // an array of 3 decodes to a count of 3.
        l->count = n;
        return 1;
    }
};

// Lets a reply or request hold the settings through an optional pointer, using the public routine
// defined near the end.
struct settings : proc<adm_nimfs_settings_t, xdr_adm_nimfs_settings_t> {};

}  // namespace


// ---- requests ----

#define HEAD m<&R::head, head_c>
// Uses the version alone instead of HEAD, as this message has no binding flag; the check of the
// version's low byte still applies.
TBS_WIRE_RECORD(adm_contact_req_t, m<&R::version, version>, m<&R::value, u32>);
TBS_WIRE_RECORD(adm_null_req_t, HEAD);
TBS_WIRE_RECORD(adm_text_req_t, HEAD, m<&R::text, str>);
TBS_WIRE_RECORD(adm_text2_req_t, HEAD, m<&R::text1, str>, m<&R::text2, str>);
TBS_WIRE_RECORD(adm_long_req_t, HEAD, m<&R::value, i32>);
TBS_WIRE_RECORD(adm_word_req_t, HEAD, m<&R::value, u32>);
TBS_WIRE_RECORD(adm_log_get_req_t, HEAD, m<&R::session, i32>, m<&R::count, i32>,
                m<&R::kind, enm>);
TBS_WIRE_RECORD(adm_log_position_req_t, HEAD, m<&R::session, i32>, m<&R::whence, enm>,
                m<&R::time, seconds>);
TBS_WIRE_RECORD(adm_view_vrfy_req_t, HEAD, m<&R::host, str>, m<&R::path, str>,
                opt<&R::uuid, uuid>);
TBS_WIRE_RECORD(adm_vob_vrfy_req_t, HEAD, m<&R::host, str>, m<&R::path, str>,
                opt<&R::vob, oid>, opt<&R::replica, uuid>);
TBS_WIRE_RECORD(adm_rinfo_list_req_t, HEAD, m<&R::name, str>, m<&R::uuid1, uuid>,
                m<&R::uuid2, uuid>);
TBS_WIRE_RECORD(adm_rinfo_open_req_t, HEAD, m<&R::name, str>, m<&R::uuid1, uuid>,
                m<&R::uuid2, uuid>, m<&R::time, seconds>);
TBS_WIRE_RECORD(adm_rinfo_get_req_t, HEAD, m<&R::id, i32>, m<&R::time, seconds>,
                m<&R::count, i32>);
TBS_WIRE_RECORD(adm_rinfo_close_req_t, HEAD, m<&R::id, i32>, m<&R::time, seconds>);
TBS_WIRE_RECORD(adm_prop_get2_req_t, HEAD, m<&R::size1, size>, m<&R::size2, size>);
// Both lengths precede both arrays, so each bound is already known when its array is decoded.
TBS_WIRE_RECORD(adm_prop_set2_req_t, HEAD, m<&R::len1, size>, m<&R::len2, size>,
                bounded_bytes<&R::len1, &R::bytes1>, bounded_bytes<&R::len2, &R::bytes2>);
TBS_WIRE_RECORD(adm_prop_get1_req_t, HEAD, m<&R::size, size>);
TBS_WIRE_RECORD(adm_stg_view_create_req_t, HEAD, opt<&R::uuid1, uuid>, m<&R::text1, str>,
                opt<&R::creds, sid_creds>, opt<&R::uuid2, uuid>, m<&R::text2, str>,
                m<&R::mode, fmode>, m<&R::text3, str>, m<&R::size, size>);
TBS_WIRE_RECORD(adm_stg_view_delete_req_t, HEAD, opt<&R::creds, sid_creds>,
                opt<&R::uuid, uuid>, m<&R::text, str>);
TBS_WIRE_RECORD(adm_nimfs_set_req_t, HEAD, m<&R::flags, u32>, opt<&R::settings, settings>);
#undef HEAD

// ---- replies ----

#define ST m<&R::status, status>
TBS_WIRE_RECORD(adm_status_rep_t, ST);
TBS_WIRE_RECORD(adm_contact_rep_t, ST, opt<&R::value, u32>);
TBS_WIRE_RECORD(adm_log_open_rep_t, ST, opt<&R::kind, enm>, opt<&R::session, i32>);
TBS_WIRE_RECORD(adm_log_get_rep_t, ST, listed<&R::count, &R::list, adm_log_rec_t_w>);
TBS_WIRE_RECORD(adm_log_list_rep_t, ST, listed<&R::count, &R::list, adm_log_desc_t_w>);
TBS_WIRE_RECORD(adm_view_get_info_rep_t, ST, opt<&R::uuid, uuid>, opt<&R::creds, string_creds>,
                opt<&R::mode, fmode>, opt<&R::list, view_list>, opt<&R::text_mode, text_mode>,
                opt<&R::value, u32>);
TBS_WIRE_RECORD(adm_view_vrfy_rep_t, ST, opt<&R::state, enm>, opt<&R::uuid, uuid>);
TBS_WIRE_RECORD(adm_vob_vrfy_rep_t, ST, opt<&R::verdict, path_status>, opt<&R::vob, oid>,
                opt<&R::replica, uuid>);
TBS_WIRE_RECORD(adm_enum_rep_t, ST, opt<&R::value, enm>);
TBS_WIRE_RECORD(adm_rinfo_list_rep_t, ST, listed<&R::count, &R::list, seconds>);
TBS_WIRE_RECORD(adm_rinfo_open_rep_t, ST, opt<&R::handle, adm_rinfo_handle_t_w>);
TBS_WIRE_RECORD(adm_rinfo_get_rep_t, ST, listed<&R::count, &R::list, adm_rinfo_item_t_w>);
// The arrays are bounded by max1 and max2, not by len1 and len2, which are optional and may be
// null.
TBS_WIRE_RECORD(adm_prop_get2_rep_t, ST, m<&R::max1, size>, m<&R::max2, size>,
                opt<&R::len1, size>, opt<&R::len2, size>, bounded_bytes<&R::max1, &R::bytes1>,
                bounded_bytes<&R::max2, &R::bytes2>);
TBS_WIRE_RECORD(adm_prop_get1_rep_t, ST, m<&R::max, size>, opt<&R::len, size>,
                bounded_bytes<&R::max, &R::bytes>);
TBS_WIRE_RECORD(adm_stg_view_create_rep_t, ST, m<&R::size, size>, m<&R::text, str>);
TBS_WIRE_RECORD(adm_nimfs_get_rep_t, ST, opt<&R::flags, u32>, opt<&R::settings, settings>);
#undef ST

}  // namespace tbs_wire

// Written by hand, like the view list's routine below, because head_c and view_list are coded
// directly and not made from a member table.
int xdr_adm_req_head_t(ks_xdr_t *x, adm_req_head_t *p) { return tbs_wire::head_c::code(x, p); }
TBS_WIRE_RECORD_ROUTINE(adm_log_rec_t)
TBS_WIRE_RECORD_ROUTINE(adm_log_desc_t)
TBS_WIRE_RECORD_ROUTINE(adm_rinfo_handle_t)
TBS_WIRE_RECORD_ROUTINE(adm_rinfo_item_t)
TBS_WIRE_RECORD_ROUTINE(adm_view_info_entry_t)
TBS_WIRE_RECORD_ROUTINE(adm_nimfs_settings_t)
int xdr_adm_view_info_list_t(ks_xdr_t *x, adm_view_info_list_t *p) { return tbs_wire::view_list::code(x, p); }


// Every request and reply type, for defining its public xdr_ routine. A new message needs an entry
// here as well as its member table and its declaration in the header; without the entry the
// declared routine has no definition to link to.
#define ADM_ROUTINES(X)                                                                        \
    X(adm_contact_req_t) X(adm_null_req_t) X(adm_text_req_t) X(adm_text2_req_t)               \
    X(adm_long_req_t) X(adm_word_req_t) X(adm_log_get_req_t) X(adm_log_position_req_t)        \
    X(adm_view_vrfy_req_t) X(adm_vob_vrfy_req_t) X(adm_rinfo_list_req_t)                      \
    X(adm_rinfo_open_req_t) X(adm_rinfo_get_req_t) X(adm_rinfo_close_req_t)                   \
    X(adm_prop_get2_req_t) X(adm_prop_set2_req_t) X(adm_prop_get1_req_t)                      \
    X(adm_stg_view_create_req_t) X(adm_stg_view_delete_req_t) X(adm_nimfs_set_req_t)          \
    X(adm_status_rep_t) X(adm_contact_rep_t) X(adm_log_open_rep_t) X(adm_log_get_rep_t)       \
    X(adm_log_list_rep_t) X(adm_view_get_info_rep_t) X(adm_view_vrfy_rep_t)                   \
    X(adm_vob_vrfy_rep_t) X(adm_enum_rep_t) X(adm_rinfo_list_rep_t) X(adm_rinfo_open_rep_t)   \
    X(adm_rinfo_get_rep_t) X(adm_prop_get2_rep_t) X(adm_prop_get1_rep_t)                      \
    X(adm_stg_view_create_rep_t) X(adm_nimfs_get_rep_t)
ADM_ROUTINES(TBS_WIRE_RECORD_ROUTINE)

namespace {

// Gives a typed routine the void * signature that the procedure table stores. A real wrapper is
// used because calling a function through a pointer of another function type is undefined. p must
// point to a T.
template <class T, int (*Fn)(ks_xdr_t *, T *)> int untyped(ks_xdr_t *x, void *p) {
    return Fn(x, static_cast<T *>(p));
}

// One row for each procedure of ADM_PROC_TABLE, with initializers in the field order of
// adm_proc_info_t. Row 3, for example, pairs the routines and sizes of adm_long_req_t and
// adm_status_rep_t.
const adm_proc_info_t kProcs[] = {
#define ADM_X(n, name, cname, req, rep, retry)                                               \
    {n, #name, #cname, untyped<req, xdr_##req>, sizeof(req), untyped<rep, xdr_##rep>,       \
     sizeof(rep), retry, ks_xdrproc<xdr_##req>, ks_xdrproc<xdr_##rep>},
    ADM_PROC_TABLE(ADM_X)
#undef ADM_X
};

}  // namespace

const adm_proc_info_t *adm_proc_info(uint32_t proc) {
    // Searched by number, not indexed, because the numbers have gaps: 6 is followed by 20, so
    // asking for 7 gives null.
    for (const adm_proc_info_t &p : kProcs)
        if (p.proc == proc) return &p;
    return nullptr;
}

// count must not be null, as it is written without a check. The returned table is static: it lives
// as long as the program and is not the caller's to free.
const adm_proc_info_t *adm_procs(size_t *count) {
    *count = sizeof kProcs / sizeof kProcs[0];
    return kProcs;
}

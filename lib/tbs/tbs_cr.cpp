// Configuration records: format choice, XDR in formats 5 and 6, the
// compressed form, copies and frees.
#include "lib/tbs/tbs_cr.h"

#include "lib/tbs/tbs_cr_wire.h"

#include "lib/ks/compress.h"
#include "lib/ks/fileutl.h"
#include "lib/ks/stg.h"

#include <cstring>

using namespace tbs_wire;

namespace {

// Encodes, decodes, compresses, copies and frees configuration records. Encoding picks the format
// from the record's contents and writes it ahead of the body, and decoding reads it back to choose
// the body codec. The compressed form is that encoded stream run through the compressor, so
// unpacking reverses the two steps. Copying and direct freeing both walk the record through
// each_part and each_string, which name the strings and lists that own memory. Records built by
// decoding are released through the XDR free direction, while tbs_cr_free_cr_stg hands each block
// to stg_free itself.
constexpr int FORMAT_32BIT_SIZES = 5, FORMAT_64BIT_SIZES = 6;

bool size_needs_64(uint64_t size) {
    // The size goes over as low and high halves: 0x100000005 becomes low 5 and high 1. Any
    // non-zero answer means the 32-bit format cannot carry it.
    return fileutl_chk_large_file_overflow(uint32_t(size), uint32_t(size >> 32), nullptr) != 0;
}

// The lowest format that holds the record, or 0 when an entry's
// result_obj_flags do not fit in 16 bits (refused in every format).
int choose_format(const tbs_cr_t *cr) {
    int format = FORMAT_32BIT_SIZES;
    // A null array counts as empty whatever its count says, and null entries are skipped.
    for (uint32_t i = 0; cr->predefs && i < cr->n_predefs; i++) {
        const tbs_cr_fs_predef_t *p = cr->predefs[i];
        if (!p) continue;
        // 0xFFFF passes and 0x10000 is refused. The loop runs on after format 6 is chosen, because
        // a later entry may still have flags that do not fit.
        if (p->result_obj_flags > 0xFFFF) return 0;
        if (size_needs_64(p->size)) format = FORMAT_64BIT_SIZES;
    }
    for (uint32_t i = 0; cr->objs && i < cr->n_objs; i++)
        if (cr->objs[i] && cr->objs[i]->result_obj_flags > 0xFFFF) return 0;
    return format;
}

ks_xdr_t free_stream() {
    ks_xdr_t x{};
    x.op = XDR_FREE;
    return x;
}

}  // namespace

// Looks at the predef sizes alone and leaves the record unchanged; the flags check belongs to
// choose_format, which encoding uses.
int tbs_cr_get_fmt_vers(const tbs_cr_t *cr) {
    for (uint32_t i = 0; cr->predefs && i < cr->n_predefs; i++)
        if (cr->predefs[i] && size_needs_64(cr->predefs[i]->size)) return FORMAT_64BIT_SIZES;
    return FORMAT_32BIT_SIZES;
}

bool tbs_cr_is_supported_fmt(const tbs_cr_t *cr) {
    return cr->format_version >= 4 && cr->format_version <= 6;
}

// ---- XDR ----

int xdr_tbs_cr_t(ks_xdr_t *x, tbs_cr_t *cr) {
    switch (x->op) {
    case XDR_ENCODE: {
        int format = choose_format(cr);
        // Refused before anything is written to the stream.
        if (!format) return 0;
        // Encoding overwrites the caller's format_version, so a value set beforehand has no effect
        // and the record cannot be const.
        cr->format_version = format;
        if (!xdr_int32_t(x, &cr->format_version)) return 0;
        return format == FORMAT_32BIT_SIZES ? cr_body_v5_w::code(x, cr) : cr_body_v6_w::code(x, cr);
    }
    case XDR_DECODE:
        if (!xdr_int32_t(x, &cr->format_version)) return 0;
        if (cr->format_version == FORMAT_32BIT_SIZES) return cr_body_v5_w::code(x, cr);
        if (cr->format_version == FORMAT_64BIT_SIZES) return cr_body_v6_w::code(x, cr);
        // An unknown version stops here with no body decoded, since the layout of what follows
        // depends on it.
        return 0;
    case XDR_FREE:
        // Both formats hold the same memory.
        return cr_body_v6_w::code(x, cr);
    }
    return 0;
}

// The routines from here to the compressed form hold no logic of their own: each passes its
// arguments to one wire type's code function and returns the result.
int xdr_tbs_cr_compressed_t(ks_xdr_t *x, tbs_cr_compressed_t *c) { return cr_compressed_w::code(x, c); }
int xdr_tbs_cr_dep_hash_t(ks_xdr_t *x, tbs_cr_dep_hash_t *h) { return cr_dep_hash_w::code(x, h); }
int xdr_tbs_cr_str_pair_t(ks_xdr_t *x, tbs_cr_str_pair_t *p) { return cr_str_pair_w::code(x, p); }
int xdr_tbs_name_oid_pair_t(ks_xdr_t *x, tbs_name_oid_pair_t *p) { return name_oid_pair_w::code(x, p); }
int xdr_tbs_cr_str_word_t(ks_xdr_t *x, tbs_cr_str_word_t *p) { return cr_str_word_w::code(x, p); }
int xdr_tbs_cr_fs_predef_t(ks_xdr_t *x, tbs_cr_fs_predef_t *p) { return cr_fs_predef_w::code(x, p); }
int xdr_tbs_cr_fs_predef_v6_t(ks_xdr_t *x, tbs_cr_fs_predef_t *p) { return cr_fs_predef_v5_w::code(x, p); }
int xdr_tbs_cr_nmf_obj_desc_t(ks_xdr_t *x, tbs_cr_nmf_obj_desc_t *p) { return cr_nmf_obj_desc_w::code(x, p); }
int xdr_tbs_cr_nmf_obj_desc_v6_t(ks_xdr_t *x, tbs_cr_nmf_obj_desc_t *p) {
    return cr_nmf_obj_desc_v5_w::code(x, p);
}
int xdr_tbs_name_oid_pair_p_t(ks_xdr_t *x, tbs_name_oid_pair_p_t *p) { return ptr<name_oid_pair_w>::code(x, p); }
int xdr_tbs_cr_fs_predef_p_t(ks_xdr_t *x, tbs_cr_fs_predef_p_t *p) { return ptr<cr_fs_predef_w>::code(x, p); }
int xdr_tbs_cr_nmf_obj_desc_p_t(ks_xdr_t *x, tbs_cr_nmf_obj_desc_p_t *p) {
    return ptr<cr_nmf_obj_desc_w>::code(x, p);
}

// ---- the compressed form ----

tbs_status_t tbs_cr_to_compressed(tbs_cr_t *cr, tbs_cr_compressed_t **out) {
    *out = nullptr;
    // The stream must last until compression is done, because the compressor reads straight from
    // its buffer. On success the caller owns *out and releases it with tbs_cr_free_compressed_stg;
    // on failure *out stays null.
    ks_xdr_t x;
    if (xdrstg_create(&x, 8192, XDR_ENCODE) != 0) return TBS_ST_ERROR;
    tbs_status_t st = TBS_ST_ERROR;
    if (xdr_tbs_cr_t(&x, cr)) {
        auto *c = static_cast<tbs_cr_compressed_t *>(stg_malloc(sizeof(tbs_cr_compressed_t)));
        if (c) {
            c->format_version = TBS_CR_COMPRESSED_CURR_FORMAT;
            // Compresses the bytes written so far, from the start of the buffer up to the current
            // position; the compressed size lands in c->length.
            c->data = compress_compress(xdr_getpos(&x), x.base, &c->length);
            if (c->data) {
                *out = c;
                st = TBS_ST_OK;
            } else {
                stg_free(c);
            }
        }
    }
    xdrstg_destroy(&x);
    return st;
}

// Whatever *cr held is overwritten without being freed, so pass a record that owns nothing. A
// wrong version, failed decompression or failed stream creation leaves it untouched; a failed
// decode leaves it zeroed.
tbs_status_t tbs_cr_compressed_to_cr(const tbs_cr_compressed_t *c, tbs_cr_t *cr) {
    if (c->format_version != TBS_CR_COMPRESSED_CURR_FORMAT) return TBS_ST_ERROR;
    uint32_t n = 0;
    unsigned char *raw = compress_uncompress(c->length, c->data, &n);
    if (!raw) return TBS_ST_ERROR;
    ks_xdr_t x;
    tbs_status_t st = TBS_ST_ERROR;
    if (xdrstg_create_decode_buf(&x, reinterpret_cast<char *>(raw), n) == 0) {
        *cr = {};
        // The record was zeroed first so that, if decoding stops midway, the free below finds null
        // in the members not reached.
        if (xdr_tbs_cr_t(&x, cr)) {
            st = TBS_ST_OK;
        } else {
            tbs_cr_free_cr_xdr(cr);
            *cr = {};
        }
        xdrstg_destroy(&x);
    }
    // Released only after the stream that reads from it is gone.
    stg_free(raw);
    return st;
}

// Makes a separate copy without decompressing anything, and accepts just the current format. A
// zero length gives a copy with null data, even if the source pointer was set.
tbs_status_t tbs_cr_vx_to_cr_compressed(const tbs_cr_compressed_t *c, tbs_cr_compressed_t **out) {
    *out = nullptr;
    if (!c || c->format_version != TBS_CR_COMPRESSED_CURR_FORMAT) return TBS_ST_ERROR;
    if (c->length && !c->data) return TBS_ST_ERROR;
    auto *copy = static_cast<tbs_cr_compressed_t *>(stg_malloc(sizeof(tbs_cr_compressed_t)));
    if (!copy) return TBS_ST_ERROR;
    *copy = *c;
    // The struct assignment brought over the source's pointer; clearing it keeps the copy from
    // sharing that buffer.
    copy->data = nullptr;
    if (c->length) {
        copy->data = static_cast<unsigned char *>(stg_malloc(c->length));
        if (!copy->data) {
            stg_free(copy);
            return TBS_ST_ERROR;
        }
        std::memcpy(copy->data, c->data, c->length);
    }
    *out = copy;
    return TBS_ST_OK;
}

void tbs_cr_free_compressed_stg(tbs_cr_compressed_t *c) {
    if (!c) return;
    stg_free(c->data);
    stg_free(c);
}

void tbs_cr_free_cr_xdr(tbs_cr_t *cr) {
    ks_xdr_t x = free_stream();
    xdr_tbs_cr_t(&x, cr);
}

// ---- copies and frees ----

namespace {

// The strings of each kind of element record.
void each_string(tbs_cr_str_pair_t *p, auto f) { f(&p->str1), f(&p->str2); }
void each_string(tbs_name_oid_pair_t *p, auto f) { f(&p->name); }
void each_string(tbs_cr_str_word_t *p, auto f) { f(&p->str); }
void each_string(tbs_cr_fs_predef_t *p, auto f) { f(&p->str1), f(&p->str2); }
void each_string(tbs_cr_nmf_obj_desc_t *p, auto f) { f(&p->name); }

// Every string member and list of the record, in member order.
template <class S, class L> void each_part(tbs_cr_t *cr, S strings, L lists) {
    for (char **s : {&cr->str1, &cr->str2, &cr->str3, &cr->str4, &cr->str5, &cr->str6, &cr->str7})
        strings(s);
    // The count is passed as an lvalue: the copier takes it by value, while the freeing callback
    // takes a reference and zeroes it.
    lists(cr->n_strings1, &cr->strings1);
    lists(cr->n_str_pairs, &cr->str_pairs);
    lists(cr->n_predefs, &cr->predefs);
    lists(cr->n_strings2, &cr->strings2);
    lists(cr->n_name_oids, &cr->name_oids);
    lists(cr->n_objs, &cr->objs);
    lists(cr->n_str_words, &cr->str_words);
}

// Replaces source pointers in an already assigned record with copies from area. A failure clears
// ok and stores null but does not stop the walk, so no visited pointer is left aimed at the
// source.
struct copier {
    stg_area_t *area;
    bool ok = true;

    void string(char **s) {
        if (!*s) return;
        *s = stg_area_strdup(area, *s);
        ok = ok && *s;
    }
    // Chosen over the template for string lists, whose elements are plain strings rather than
    // records.
    void element(char **s) { string(s); }
    template <class E> void element(E **e) {
        if (!*e) return;
        auto *c = static_cast<E *>(stg_alloc(area, sizeof(E)));
        if (c) {
            *c = **e;
            each_string(c, [&](char **s) { string(s); });
        }
        ok = ok && c;
        *e = c;
    }
    // The list gets its own pointer array and its own elements.
    template <class E> void list(uint32_t n, E ***arr) {
        // With n 0 a non-null source array becomes null. The count is widened before multiplying
        // so the product is formed in size_t.
        if (!*arr) return;
        E **src = *arr;
        *arr = n ? static_cast<E **>(stg_alloc(area, size_t(n) * sizeof(E *))) : nullptr;
        if (n && !*arr) {
            ok = false;
            return;
        }
        for (uint32_t i = 0; i < n; i++) {
            (*arr)[i] = src[i];
            // The slot first holds the source element, which element then swaps for its copy; null
            // elements stay null.
            element(&(*arr)[i]);
        }
    }
};

void free_element(char **s) { stg_free(*s); }
template <class E> void free_element(E **e) {
    if (!*e) return;
    each_string(*e, [](char **s) { stg_free(*s); });
    stg_free(*e);
}

}  // namespace

// The assignment carries the scalars and lends the source pointers, which each_part then replaces.
// On failure the pieces already made stay in area and the copy may hold nulls beside non-zero
// counts.
tbs_status_t tbs_cr_copy_cr(const tbs_cr_t *cr, stg_area_t *area, tbs_cr_t *copy) {
    *copy = *cr;
    copier c{area};
    each_part(copy, [&](char **s) { c.string(s); }, [&](uint32_t n, auto arr) { c.list(n, arr); });
    return c.ok ? TBS_ST_OK : TBS_ST_ERROR;
}

void tbs_cr_free_cr_stg(tbs_cr_t *cr) {
    // Each string, element and pointer array must be its own block, as each is given to stg_free
    // separately. The record itself remains the caller's, with its visited pointers null and
    // counts zero.
    each_part(
        cr,
        [](char **s) {
            stg_free(*s);
            *s = nullptr;
        },
        [](uint32_t &n, auto arr) {
            // Elements go before the array that holds their pointers.
            for (uint32_t i = 0; *arr && i < n; i++) free_element(&(*arr)[i]);
            stg_free(*arr);
            *arr = nullptr;
            n = 0;
        });
}

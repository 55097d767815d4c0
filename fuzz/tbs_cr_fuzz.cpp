// Configuration records in their stored and transmitted form: a compressed
// block uncompressed and decoded, the compressed record's XDR and the
// record's own XDR.  What decodes is copied into a memory area and onto the
// runtime's heap, and each copy, like the record, encodes to the same bytes;
// a record compresses to a block that decodes back to those bytes.  Every
// record and copy is freed the way its owner frees it.
#include <memory>

#include "fuzz/support/fuzz_support.h"
#include "lib/ks/stg.h"
#include "lib/tbs/tbs_cr.h"
#include "lib/tbs/tests/support/wire_walk.h"

namespace {

bool encode(tbs_cr_t *cr, fuzz_bytes *out) {
    ks_xdr_t x;
    if (xdrstg_create(&x, 64, XDR_ENCODE) != 0) return false;
    bool ok = xdr_tbs_cr_t(&x, cr) != 0;
    if (ok) out->assign(x.base, x.base + xdr_getpos(&x));
    xdrstg_destroy(&x);
    return ok;
}

// A decoded record (freed here with the XDR layer's free).
void use(tbs_cr_t *cr) {
    FUZZ_CHECK(tbs_cr_is_supported_fmt(cr));
    int fmt = tbs_cr_get_fmt_vers(cr);
    FUZZ_CHECK(fmt == 5 || fmt == 6);
    fuzz_bytes bytes;
    bool encodes = encode(cr, &bytes);
    stg_area_t *area = stg_create_area(256);
    tbs_cr_t in_area{}, on_heap{};
    if (area && tbs_cr_copy_cr(cr, area, &in_area) == 0 && encodes) {
        fuzz_bytes again;
        FUZZ_CHECK(encode(&in_area, &again) && again == bytes);
    }
    if (area) stg_delete_area(&area);
    if (tbs_cr_copy_cr(cr, STG_AREA_HEAP, &on_heap) == 0) {
        if (encodes) {
            fuzz_bytes again;
            FUZZ_CHECK(encode(&on_heap, &again) && again == bytes);
        }
        tbs_cr_free_cr_stg(&on_heap);
    }
    tbs_cr_compressed_t *c = nullptr;
    if (tbs_cr_to_compressed(cr, &c) == 0) {
        FUZZ_CHECK(encodes);
        tbs_cr_t back{};
        FUZZ_CHECK(tbs_cr_compressed_to_cr(c, &back) == 0);
        fuzz_bytes again;
        FUZZ_CHECK(encode(&back, &again) && again == bytes);
        tbs_cr_free_cr_xdr(&back);
        tbs_cr_compressed_t *copy = nullptr;
        FUZZ_CHECK(tbs_cr_vx_to_cr_compressed(c, &copy) == 0);
        tbs_cr_free_compressed_stg(copy);
        tbs_cr_free_compressed_stg(c);
    }
    tbs_cr_free_cr_xdr(cr);
}

// The compressor's block of a record's encoding.
void run_block(const uint8_t *d, size_t n) {
    std::vector<unsigned char> block(d, d + n);
    tbs_cr_compressed_t c{TBS_CR_COMPRESSED_CURR_FORMAT, uint32_t(n), block.data()};
    tbs_cr_t cr{};
    if (tbs_cr_compressed_to_cr(&c, &cr) == 0) use(&cr);
    else tbs_cr_free_cr_xdr(&cr);  // left zeroed: nothing to free
}

// The compressed record as it travels: format, then the block.
void run_compressed_xdr(const uint8_t *d, size_t n) {
    tbs_cr_compressed_t c{};
    if (fuzz_xdr_decode(ks_xdrproc<xdr_tbs_cr_compressed_t>, &c, d, n)) {
        tbs_cr_compressed_t *copy = nullptr;
        if (tbs_cr_vx_to_cr_compressed(&c, &copy) == 0) tbs_cr_free_compressed_stg(copy);
        tbs_cr_t cr{};
        if (tbs_cr_compressed_to_cr(&c, &cr) == 0) use(&cr);
    }
    xdr_free(ks_xdrproc<xdr_tbs_cr_compressed_t>, &c);
}

void run_record_xdr(const uint8_t *d, size_t n) {
    tbs_cr_t cr{};
    if (fuzz_xdr_decode(ks_xdrproc<xdr_tbs_cr_t>, &cr, d, n)) use(&cr);
    else tbs_cr_free_cr_xdr(&cr);
}

// ---- seeds: sample records of the wire tests ----

template <class F> std::vector<fuzz_bytes> each_sample(F f) {
    std::vector<fuzz_bytes> out;
    for (unsigned seed = 0; seed < 6; seed++) {
        auto cr = std::make_unique<tbs_cr_t>();
        wire_walk::fill_sample<tbs_wire::cr_body_v5_w>(*cr, seed);
        if (seed % 2 && cr->n_predefs) cr->predefs[0]->size = (uint64_t(1) << 31) + seed;
        f(cr.get(), &out);
        tbs_cr_free_cr_xdr(cr.get());
    }
    return out;
}

std::vector<fuzz_bytes> block_seeds() {
    return each_sample([](tbs_cr_t *cr, std::vector<fuzz_bytes> *out) {
        tbs_cr_compressed_t *c = nullptr;
        if (tbs_cr_to_compressed(cr, &c) != 0) return;
        out->push_back(fuzz_bytes(c->data, c->data + c->length));
        tbs_cr_free_compressed_stg(c);
    });
}

std::vector<fuzz_bytes> compressed_xdr_seeds() {
    return each_sample([](tbs_cr_t *cr, std::vector<fuzz_bytes> *out) {
        tbs_cr_compressed_t *c = nullptr;
        if (tbs_cr_to_compressed(cr, &c) != 0) return;
        out->push_back(fuzz_xdr_seed<tbs_cr_compressed_t>(ks_xdrproc<xdr_tbs_cr_compressed_t>, *c));
        tbs_cr_free_compressed_stg(c);
    });
}

std::vector<fuzz_bytes> record_seeds() {
    return each_sample([](tbs_cr_t *cr, std::vector<fuzz_bytes> *out) {
        fuzz_bytes b;
        if (encode(cr, &b)) out->push_back(b);
    });
}

const fuzz_case cases[] = {
    {"compressed block", run_block, block_seeds},
    {"compressed record", run_compressed_xdr, compressed_xdr_seeds},
    {"record", run_record_xdr, record_seeds},
};

}  // namespace

std::vector<fuzz_bytes> fuzz_seeds() { return fuzz_case_seeds(cases); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_dispatch(cases, data, size);
    return 0;
}

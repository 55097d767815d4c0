// Version-1 byte strings of plain and SID ACLs.
#include "lib/tbs/tbs_acl_int.h"
#include "lib/tbs/tbs_acl_xdr.h"

#include "lib/ks/imsg.h"

using namespace tbs_acl;

namespace {

// Turns ACLs into XDR byte strings and back. Both directions go through a shared template that
// handles the version word, the memory stream and the error status, while a lambda from the public
// function codes the entries. Encoding hands the caller a heap buffer. Decoding fills a temporary
// record, deep-copies it into the caller's ACL and then releases the temporary through XDR_FREE.
constexpr uint32_t VERSION = 1;
// Buffer bytes an entry may take, and the fixed part.
constexpr uint64_t PLAIN_ENTRY_BYTES = 528, SID_ENTRY_BYTES = 632, FIXED_BYTES = 140;

// Encodes through body into a buffer sized for count entries.
template <class Body>
tbs_status_t encode(uint32_t count, uint64_t entry_bytes, unsigned *length, char **buffer, Body body) {
    *buffer = nullptr;
    *length = 0;
    // Two plain entries give 2 * 528 + 140 = 1196 bytes. The product is formed in 64 bits because
    // the stream takes a 32-bit size; a larger total is refused as out of memory.
    uint64_t size = uint64_t(count) * entry_bytes + FIXED_BYTES;
    char *buf = size <= UINT32_MAX ? static_cast<char *>(stg_malloc(static_cast<size_t>(size))) : nullptr;
    if (!buf) return no_memory();
    ks_xdr_t x;
    xdrmem_create(&x, buf, static_cast<uint32_t>(size), XDR_ENCODE);
    uint32_t version = VERSION;
    bool ok = xdr_u_int32_t(&x, &version) && body(&x);
    *length = xdr_getpos(&x);
    xdr_destroy(&x);
    // Entries that outgrow the estimate make the XDR calls fail instead of writing past the
    // buffer, and the caller then gets 1062 with a null buffer and length 0.
    if (!ok) {
        stg_free(buf);
        *length = 0;
        return no_memory();
    }
    *buffer = buf;
    return TBS_ST_OK;
}

// Decodes the version and the rest through body; 1001 with message 5 when
// the bytes do not decode.
template <class Body>
tbs_status_t decode(const char *op, unsigned length, const char *buffer, Body body) {
    ks_xdr_t x;
    xdrmem_create(&x, const_cast<char *>(buffer), buffer ? length : 0, XDR_DECODE);
    uint32_t version = 0;
    // The body runs only after version 1 has been read, so bytes of another version never reach
    // the entry decoder.
    bool ok = xdr_u_int32_t(&x, &version) && version == VERSION && body(&x);
    uint32_t pos = xdr_getpos(&x);
    xdr_destroy(&x);
    if (ok) return TBS_ST_OK;
    print(IMSG_TYPE_ERROR, M_DECODE, op, static_cast<int>(pos));
    return TBS_ST_ERROR;
}

}  // namespace

tbs_status_t tbs_acl_encode(tbs_acl_h_t acl, unsigned *length, char **buffer) {
    tbs_acl_t empty{};
    tbs_acl_t *a = acl ? acl : &empty;
    return encode(a->count, PLAIN_ENTRY_BYTES, length, buffer,
                  [&](ks_xdr_t *x) { return code_plain_entries(x, a) != 0; });
}

tbs_status_t tbs_sid_acl_encode(tbs_sid_acl_h_t acl, unsigned *length, char **buffer) {
    return encode(sid_count(acl), SID_ENTRY_BYTES, length, buffer, [&](ks_xdr_t *x) {
        // The flag tells a record without a list from one with an empty list. A null acl becomes
        // the version and a false flag, 8 bytes.
        int32_t present = acl && acl->cooked;
        return xdr_bool(x, &present) && (!present || xdr_tbs_acl_cooked_info_t(x, acl->cooked));
    });
}

tbs_status_t tbs_acl_decode(unsigned length, const char *buffer, tbs_acl_h_t *out) {
    *out = nullptr;
    // Must start zeroed: the XDR_FREE pass below also runs after a failed decode and may meet
    // fields that were never filled.
    tbs_acl_t rec{};
    tbs_status_t st = decode("tbs_acl_decode", length, buffer,
                             [&](ks_xdr_t *x) { return code_plain_entries(x, &rec) != 0; });
    if (!st) st = tbs_acl_copy(&rec, out);
    ks_xdr_t fx{};
    fx.op = XDR_FREE;
    xdr_tbs_acl_t(&fx, &rec);
    return st;
}

tbs_status_t tbs_sid_acl_decode(unsigned length, const char *buffer, tbs_sid_acl_h_t *out) {
    *out = nullptr;
    tbs_acl_cooked_info_t list{};
    tbs_acl_t rec{};
    tbs_status_t st = decode("tbs_sid_acl_decode", length, buffer, [&](ks_xdr_t *x) {
        int32_t present = 0;
        if (!xdr_bool(x, &present)) return false;
        if (present) rec.cooked = &list;
        return !present || xdr_tbs_acl_cooked_info_t(x, &list);
    });
    if (!st) st = tbs_sid_acl_copy(&rec, out);
    ks_xdr_t fx{};
    fx.op = XDR_FREE;
    // Frees what list owns, not rec: rec.cooked points at this stack object, which must not go to
    // the heap.
    xdr_tbs_acl_cooked_info_t(&fx, &list);
    return st;
}

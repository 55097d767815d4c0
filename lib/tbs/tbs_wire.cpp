// The catalogue of wire types, and decoding one value from a byte buffer.
#include "lib/tbs/tbs_wire.h"

#include "lib/tbs/tbs_cr.h"
#include "lib/tbs/tbs_procdef_xdr.h"
#include "lib/tbs/tbs_vob_xdr.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Gives routines with differently typed record pointers one common signature for the table; obj
// must point to a T.
template <class T, int (*Fn)(ks_xdr_t *, T *)> int thunk(ks_xdr_t *x, void *obj) {
    return Fn(x, static_cast<T *>(obj));
}

#define RECORD_ENTRY(name) {#name, sizeof(name), thunk<name, xdr_##name>},
// Configuration-record routines may be named differently from their type, so both are passed and
// the entry goes by the routine's name.
#define CR_ENTRY(routine, type) {#routine, sizeof(type), thunk<type, xdr_##routine>},
const tbs_wire_type_t kTypes[] = {
    TBS_CR_ROUTINES(CR_ENTRY)
    TBS_VOB_RECORD_TYPES(RECORD_ENTRY)
    TBS_PROCDEF_RECORD_TYPES(RECORD_ENTRY)
};
#undef RECORD_ENTRY
#undef CR_ENTRY

}  // namespace

const tbs_wire_type_t *tbs_wire_types(size_t *count) {
    *count = sizeof kTypes / sizeof kTypes[0];
    return kTypes;
}

const tbs_wire_type_t *tbs_wire_type(const char *name) {
    // Exact, case-sensitive match; the result points into the static table and must not be freed.
    for (const tbs_wire_type_t &t : kTypes)
        if (std::strcmp(t.name, name) == 0) return &t;
    return nullptr;
}

int tbs_wire_decode_and_free(const tbs_wire_type_t *type, const void *buf, size_t len) {
    // The stream takes a 32-bit length, so a longer buffer is refused rather than cut short.
    if (len > UINT32_MAX) return 0;
    // The stream reads from a private copy: the caller's buffer stays const.
    std::vector<char> in(static_cast<const char *>(buf), static_cast<const char *>(buf) + len);
    std::vector<unsigned char> obj(type->size ? type->size : 1, 0);
    ks_xdr_t x;
    xdrmem_create(&x, in.data(), uint32_t(len), XDR_DECODE);
    int ok = type->code(&x, obj.data());
    ks_xdr_t fx{};
    fx.op = XDR_FREE;
    // Runs after a failed decode too, since members decoded before the failure may own heap
    // memory.
    type->code(&fx, obj.data());
    return ok;
}

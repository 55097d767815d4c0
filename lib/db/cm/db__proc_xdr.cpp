#include "lib/db/cm/db__proc_xdr.h"

#include <cstring>

#include "lib/ks/xdr.h"

namespace {

constexpr const char *kSrc = DB__SRC_PROC_XDR;
constexpr uint32_t kDefinitionBuffer = 8192, kItemBuffer = 1024;

int code_reference(ks_xdr_t *x, vob_procdef_rec_t **def) {
    return xdr_reference(x, reinterpret_cast<void **>(def), sizeof(vob_procdef_rec_t),
                         ks_xdrproc<xdr_vob_procdef_rec_t>);
}

// Encodes obj with code over a growing buffer and stores the bytes.
template <class S, class T, class C>
db__str_id_t encode(db_handle_t *h, T *obj, uint32_t size, C &&code) {
    ks_xdr_t x{};
    if (xdrstg_create(&x, size, XDR_ENCODE) != 0) db__err_internal(h, kSrc, __LINE__);
    struct destroy {
        ks_xdr_t *x;
        ~destroy() { xdrstg_destroy(x); }
    } d{&x};
    if (!code(&x, obj)) db__err_internal(h, kSrc, __LINE__);
    const uint32_t length = xdr_getpos(&x);
    if (length > uint32_t(INT32_MAX)) db__err_internal(h, kSrc, __LINE__);
    return db__str_store_str<S>(h, x.base, int32_t(length));
}

// Decodes the stored string id into obj with code; a failure frees what
// was decoded (free) before the refusal.
template <class S, class T, class C, class F>
void decode(db_handle_t *h, db__str_id_t id, T *obj, C &&code, F &&free) {
    char *bytes = nullptr;
    int32_t length = 0;
    db__str_get_str<S>(h, id, &bytes, &length);
    ks_xdr_t x{};
    if (xdrstg_create_decode_buf(&x, bytes, uint32_t(length)) != 0) {
        db__str_free_str<S>(&bytes);
        db__err_internal(h, kSrc, __LINE__);
    }
    const int ok = code(&x, obj);
    xdr_destroy(&x);
    db__str_free_str<S>(&bytes);
    if (!ok) {
        free(obj);
        db__err_internal(h, kSrc, __LINE__);
    }
}

template <class T, class C>
void free_with(T *obj, C &&code) {
    ks_xdr_t x{};
    x.op = XDR_FREE;
    code(&x, obj);
}

}  // namespace

template <class S>
db__str_id_t db__proc_xdr_encode_procdef(db_handle_t *h, vob_procdef_rec_t *def) {
    return encode<S>(h, &def, kDefinitionBuffer, code_reference);
}
DB__INSTANTIATE(db__proc_xdr_encode_procdef);

template <class S>
void db__proc_xdr_decode_procdef(db_handle_t *h, db__str_id_t id, vob_procdef_rec_t **out) {
    *out = nullptr;
    decode<S>(h, id, out, code_reference, [](vob_procdef_rec_t **d) { db__proc_xdr_free_procdef<S>(d); });
}
DB__INSTANTIATE(db__proc_xdr_decode_procdef);

template <class S>
void db__proc_xdr_free_procdef(vob_procdef_rec_t **def) {
    if (*def) free_with(def, code_reference);
    *def = nullptr;
}
DB__INSTANTIATE(db__proc_xdr_free_procdef);

// A rule or an action: encoded whole, decoded into the caller's zeroed
// slot, freed member by member.
#define DB__PROC_XDR_ITEM(item, T)                                                    \
    template <class S>                                                              \
    db__str_id_t db__proc_xdr_encode_##item(db_handle_t *h, T *obj) {               \
        return encode<S>(h, obj, kItemBuffer, xdr_##T);                             \
    }                                                                               \
    DB__INSTANTIATE(db__proc_xdr_encode_##item);                                    \
    template <class S>                                                              \
    void db__proc_xdr_decode_##item(db_handle_t *h, db__str_id_t id, T *obj) {      \
        std::memset(obj, 0, sizeof *obj);                                           \
        decode<S>(h, id, obj, xdr_##T, db__proc_xdr_free_##item<S>);                \
    }                                                                               \
    DB__INSTANTIATE(db__proc_xdr_decode_##item);                                    \
    template <class S>                                                              \
    void db__proc_xdr_free_##item(T *obj) {                                         \
        free_with(obj, xdr_##T);                                                    \
    }                                                                               \
    DB__INSTANTIATE(db__proc_xdr_free_##item);
DB__PROC_XDR_ITEM(rule, vob_procdef_rule_t)
DB__PROC_XDR_ITEM(action, vob_procdef_action_t)

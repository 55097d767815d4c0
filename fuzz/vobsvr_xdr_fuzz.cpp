// The storage-pool protocol's replies (and the requests poold decodes):
// what decodes encodes, decodes again and encodes to the same bytes, and
// both copies are freed, also after a partial decode.  Returned pathnames
// also go into a caller's buffer of a few sizes, which they fit or fail.
#include <cstring>
#include <vector>

#include "fuzz/support/fuzz_support.h"
#include "lib/vob/clients/vobsvr_xdr.h"

namespace {

char kPath[] = "s/12/3f/src.1", kText[] = "line one\nline two\n";

// Seeds: a zero record, then the same with a filled body.
template <class T> void sample(T &v) {
    if constexpr (requires { v.hdr.status; }) v.hdr = {7, 0};
    if constexpr (requires { v.hdr.stamp; }) v.hdr.stamp = 12345;
    if constexpr (requires { v.created; }) v.created = {kPath, 0};
    if constexpr (requires { v.used; }) v.used = {kPath, 0};
    if constexpr (requires { v.report; }) v.report = kText;
    if constexpr (requires { v.note; }) v.note = kText;
    if constexpr (requires { v.length; }) v.length = uint32_t(std::strlen(kPath));
    if constexpr (requires { v.owner.count; }) {
        v.owner.user = credutl_sid_unix(1000, CREDUTL_SID_UNIX_UID);
        v.owner.group = credutl_sid_unix(100, CREDUTL_SID_UNIX_GID);
        v.owner.count = 1;
        v.owner.groups[0] = v.owner.group;
    }
    if constexpr (requires { v.pname; }) v.pname = kPath;
}

template <class T, auto Fn> std::vector<fuzz_bytes> seeds_of() {
    T v{};
    sample(v);
    std::vector<fuzz_bytes> out{fuzz_xdr_seed<T>(ks_xdrproc<Fn>, v)};
    if constexpr (requires { v.hdr.status; }) {
        v.hdr.status = 1067;
        out.push_back(fuzz_xdr_seed<T>(ks_xdrproc<Fn>, v));
    }
    return out;
}

// A returned pathname decoded into buffers of several sizes.
template <class T, auto Fn> void into_buffers(const uint8_t *d, size_t n) {
    for (uint32_t size : {1u, 16u, 1024u}) {
        std::vector<char> buf(size, 'x');
        T v{};
        if constexpr (requires { v.created; }) v.created = {buf.data(), size};
        else v.used = {buf.data(), size};
        if (fuzz_xdr_decode(ks_xdrproc<Fn>, &v, d, n) && v.hdr.status == 0)
            FUZZ_CHECK(std::memchr(buf.data(), 0, size) != nullptr);
        xdr_free(ks_xdrproc<Fn>, &v);
    }
}

template <class T, auto Fn> void run(const uint8_t *d, size_t n) {
    fuzz_xdr_run<T, Fn>(d, n);
    if constexpr (requires(T v) { v.created; } || requires(T v) { v.used; }) into_buffers<T, Fn>(d, n);
    if constexpr (requires(T v) { v.pnames; }) {
        T v{};
        if (fuzz_xdr_decode(ks_xdrproc<Fn>, &v, d, n)) FUZZ_CHECK(v.count <= VOBSVR_MAX_PROTECT_LIST);
        xdr_free(ks_xdrproc<Fn>, &v);
    }
}

#define CASE(T) {#T, run<T, xdr_##T>, seeds_of<T, xdr_##T>}
const fuzz_case cases[] = {
    CASE(vobsvr_contact_reply_t),
    CASE(vobsvr_get_time_reply_t),
    CASE(vobsvr_create_container_reply_t),
    CASE(vobsvr_check_container_protections_v8_reply_t),
    CASE(vobsvr_check_container_protections_reply_t),
    CASE(vobsvr_make_container_permanent_reply_t),
    CASE(vobsvr_feature_check_reply_t),
    CASE(vobsvr_get_vob_owner_reply_t),
    CASE(vobsvr_preserving_container_reply_t),
    CASE(vobsvr_check_fs_acls_reply_t),
    CASE(vobsvr_protect_container_list_reply_t),
    CASE(vobsvr_protect_stg_as_client_reply_t),
    CASE(vobsvr_create_do_container_reply_t),
    CASE(vobsvr_protect_container_list_req_t),
    CASE(vobsvr_make_container_permanent_req_t),
    CASE(vobsvr_create_container_req_t),
};
#undef CASE

}  // namespace

std::vector<fuzz_bytes> fuzz_seeds() { return fuzz_case_seeds(cases); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_dispatch(cases, data, size);
    return 0;
}

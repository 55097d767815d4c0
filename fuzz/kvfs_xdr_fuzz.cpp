// The file-transfer protocol's records: the request and reply of every
// procedure of xferd's table, as the server and the file-transfer client
// decode them.  What decodes encodes, decodes again and encodes to the
// same bytes; a decoded pathname holds no more than the input and both
// copies are freed.
#include <cstring>

#include "fuzz/support/fuzz_support.h"
#include "lib/kvfs/client/kvfs_xdr.h"

namespace {

template <class T> void check(const T &, size_t) {}
template <class T>
    requires requires(T v) { v.pname; }
void check(const T &v, size_t n) {
    if (v.pname) FUZZ_CHECK(std::strlen(v.pname) <= n);
}

template <class T, auto Fn> void run(const uint8_t *d, size_t n) {
    T v{};
    if (fuzz_xdr_decode(ks_xdrproc<Fn>, &v, d, n)) check(v, n);
    xdr_free(ks_xdrproc<Fn>, &v);
    fuzz_xdr_round_trip<T>(ks_xdrproc<Fn>, d, n);
}

char kPath[] = "s/sdft/a/b.c";

tbs_fstat_db_t fstat_of() {
    tbs_fstat_db_t f{};
    f.words[0] = 1;
    f.words[1] = 0644;
    f.owner = credutl_sid_unix(1000, CREDUTL_UNIX_USER);
    f.group = credutl_sid_unix(100, CREDUTL_UNIX_GROUP);
    f.size = 0x123456789ull;
    f.times[3] = {1700000000, 5};
    return f;
}

void sample(kvfs_hdr_req_t &h) { h = {0x1234567890ll, 7}; }
void sample(kvfs_hdr_reply_t &h) { h = {7, 0}; }
template <class T> void sample(T &v) {
    if constexpr (requires { v.hdr; }) sample(v.hdr);
    if constexpr (requires { v.pname; }) v.pname = kPath;
    if constexpr (requires { v.fstat; }) v.fstat = fstat_of();
    if constexpr (requires { v.version; }) v.version = 3;
    if constexpr (requires { v.uuid; }) v.uuid = tbs_uuid_t{1, 2, 3, 4, 5, {6, 7, 8, 9, 10, 11}};
    if constexpr (requires { v.server_version; }) v.server_version = 3, v.sharing = 1;
    if constexpr (requires { v.flag; }) v.flag = 1;
}

template <class T, auto Fn> std::vector<fuzz_bytes> seeds() {
    T v{};
    sample(v);
    fuzz_bytes b;
    std::vector<fuzz_bytes> out;
    if (fuzz_xdr_encode(ks_xdrproc<Fn>, &v, &b)) out.push_back(b);
    if constexpr (requires { v.hdr.status; }) {
        v.hdr.status = 1063;  // a failed reply: no status record
        if (fuzz_xdr_encode(ks_xdrproc<Fn>, &v, &b)) out.push_back(b);
    }
    return out;
}

#define ROW(T) {#T, run<T, xdr_##T>, seeds<T, xdr_##T>}
const fuzz_case kCases[] = {
    ROW(kvfs_null_req_t),     ROW(kvfs_null_reply_t),       ROW(kvfs_contact_req_t),
    ROW(kvfs_contact_reply_t), ROW(kvfs_retrieve_req_t),    ROW(kvfs_retrieve_reply_t),
    ROW(kvfs_store_req_t),    ROW(kvfs_store_reply_t),      ROW(kvfs_get_fstat_req_t),
    ROW(kvfs_get_fstat_reply_t),
};
#undef ROW

}  // namespace

std::vector<fuzz_bytes> fuzz_seeds() { return fuzz_case_seeds(kCases); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool once = (fuzz_quiet_messages(), true);
    (void)once;
    fuzz_dispatch(kCases, data, size);
    return 0;
}

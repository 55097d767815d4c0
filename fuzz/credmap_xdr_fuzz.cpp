// The credential-mapping protocol: the request and reply of every
// procedure, through credmap_decode_bytes and through the typed routine,
// which must agree; what decodes encodes, decodes again and encodes to the
// same bytes, and both copies are freed.  Decoded credentials go through
// the conversions a client applies to what the service answered.
#include <cstring>

#include "fuzz/support/fuzz_support.h"
#include "lib/credmap/client/credmap_xdr.h"

namespace {

void use(credutl_string_credentials_t &c) {
    credutl_sid_credentials_t s;
    credutl_string_credentials_to_sid_credentials(&c, &s);
}
// The conversion is given no buffer length, so the strlen check afterwards is what holds the text
// and its terminator to 1024 bytes.
void use(credutl_sid_credentials_t &c) {
    char buf[1024];
    credutl_sid_credentials_to_str(&c, buf);
    FUZZ_CHECK(std::strlen(buf) < sizeof buf);
}
// This form takes the buffer's size, and memchr looks for the terminator without reading past 4096
// bytes, which strlen would do if none had been written.
void use(credutl_whole_credentials_t &c) {
    std::vector<char> buf(4096);
    credutl_whole_credentials_to_str(&c, buf.size(), buf.data());
    FUZZ_CHECK(std::memchr(buf.data(), 0, buf.size()) != nullptr);
}
void use(credutl_credentials_t &c) {
    char buf[1024];
    credutl_credentials_to_str(&c, buf);
}
// Takes whatever is not a credential type itself. A message with a credentials member passes it to
// the overload above that fits; one whose record has a count must have a groups array unless the
// count is 0; others pass untouched. Keep the credential overloads above this template, or the
// inner call can settle on the template itself and check nothing.
template <class T> void use(T &v) {
    if constexpr (requires { v.credentials; }) use(v.credentials);
    if constexpr (requires { v.record.count; }) FUZZ_CHECK(v.record.count == 0 || v.record.groups);
}

template <class T, auto Fn, uint32_t Proc, int Reply> void run(const uint8_t *d, size_t n) {
    T v{};
    bool typed = fuzz_xdr_decode(ks_xdrproc<Fn>, &v, d, n);
    // credmap_decode_bytes must accept exactly what the typed routine accepts; only its result 1
    // counts as decoded.
    FUZZ_CHECK(typed == (credmap_decode_bytes(Proc, Reply, d, n) == 1));
    if (typed) use(v);
    // Also runs after a failed decode, which may have filled part of v; v starts zeroed, so
    // members not reached are null.
    xdr_free(ks_xdrproc<Fn>, &v);
    fuzz_xdr_round_trip<T>(ks_xdrproc<Fn>, d, n);
}

// ---- seeds ----

char kAlice[] = "DOM\\alice", kStaff[] = "DOM\\staff", kHome[] = "/home/alice", kFull[] = "Alice";
char *kGroups[] = {kStaff, kAlice};
credutl_sid_t user_sid() { return credutl_sid_unix(1000, CREDUTL_UNIX_USER); }
credutl_sid_t group_sid() { return credutl_sid_unix(100, CREDUTL_UNIX_GROUP); }
credutl_sid_t kSids[] = {group_sid(), user_sid()};
credutl_group_sid_t kGroupRecs[] = {{kStaff, 100, group_sid()}, {kAlice, 101, group_sid()}};

void sample(credmap_hdr_req_t &h) { h = {99, 3}; }
void sample(credmap_hdr_reply_t &h) { h = {3, 0}; }
void sample(credutl_credentials_t &c) {
    credutl_gid_t g[2] = {100, 200};
    credutl_init_credentials(1000, 100, 2, g, &c);
}
void sample(credutl_string_credentials_t &c) { c = {kAlice, kStaff, 2, {kStaff, kAlice}}; }
void sample(credutl_sid_credentials_t &c) {
    credutl_sid_t u = user_sid(), g = group_sid();
    credutl_init_sid_credentials(&u, &g, 2, kSids, &c);
}
void sample(credutl_whole_credentials_t &c) { c = {user_sid(), group_sid(), 2, kSids}; }
void sample(credutl_whole_string_credentials_t &c) { c = {kAlice, kStaff, 2, kGroups}; }
void sample(credutl_passwd_sid_t &p) { p = {kAlice, 1000, user_sid(), kStaff, 100, group_sid(), kFull, kHome}; }
void sample(credutl_group_sid_t &g) { g = kGroupRecs[0]; }
void sample(credmap_user_sid_credentials_t &r) {
    r.user = {kAlice, 1000, user_sid()};
    r.group = kGroupRecs[0];
    r.count = 2;
    r.groups = kGroupRecs;
}
// Fills, by member name, whichever of these members T has, going down into nested messages. The
// pointers stored lead to the static arrays above, so a sample is there to be encoded and must not
// go to xdr_free.
template <class T> void sample(T &v) {
    if constexpr (requires { v.hdr; }) sample(v.hdr);
    if constexpr (requires { v.credentials; }) sample(v.credentials);
    if constexpr (requires { v.record; }) sample(v.record);
    if constexpr (requires { v.entry; }) sample(v.entry);
    if constexpr (requires { v.group; }) sample(v.group);
    if constexpr (requires { v.name; }) v.name = kAlice;
    if constexpr (requires { v.text; }) v.text = kStaff;
    if constexpr (requires { v.sid; }) v.sid = user_sid();
    if constexpr (requires { v.format; }) v.format = CREDMAP_FORMAT;
    if constexpr (requires { v.version; }) v.version = CREDMAP_CONTACT_VERSION;
}

template <class T, auto Fn> std::vector<fuzz_bytes> seeds_of() {
    T v{};
    sample(v);
    std::vector<fuzz_bytes> out{fuzz_xdr_seed<T>(ks_xdrproc<Fn>, v)};
    // A type whose header carries a status gives a second seed, equal to the first but with status
    // 1063, so that a nonzero status is covered too.
    if constexpr (requires { v.hdr.status; }) {
        v.hdr.status = 1063;
        out.push_back(fuzz_xdr_seed<T>(ks_xdrproc<Fn>, v));
    }
    return out;
}

// Each row of the procedure table becomes two cases, a request run with Reply 0 and a reply run
// with Reply 1; both hand the same procedure number n to run.
#define CREDMAP_CASES(n, name, req, rep)                                             \
    {#name " request", run<req, xdr_##req, n, 0>, seeds_of<req, xdr_##req>},         \
    {#name " reply", run<rep, xdr_##rep, n, 1>, seeds_of<rep, xdr_##rep>},
const fuzz_case cases[] = {CREDMAP_PROC_TABLE(CREDMAP_CASES)};
#undef CREDMAP_CASES

}  // namespace

std::vector<fuzz_bytes> fuzz_seeds() { return fuzz_case_seeds(cases); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_dispatch(cases, data, size);
    return 0;
}

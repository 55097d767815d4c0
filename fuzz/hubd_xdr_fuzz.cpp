// The location broker's wire forms: the request and reply of every
// procedure and the shared bodies.  What decodes encodes, decodes again and
// encodes to the same bytes and is freed.  Beyond that, decoded host
// descriptions go through the option parser, client-list entries are
// written as client-list lines, a listing reply is laid out in buffers of
// several sizes and walked within what it used, and a local path lands in
// a caller's buffer of a given size or on the heap.
#include <arpa/inet.h>

#include <cstring>
#include <type_traits>

#include "fuzz/support/fuzz_support.h"
#include "lib/hubd/client/clnt_list.h"
#include "lib/hubd/client/hubd.h"
#include "lib/hubd/client/hubd_xdr.h"

namespace {

// Opened on the first call and kept for the life of the process, so no caller may close it. If the
// open fails the null is kept as well, which is why the caller tests the result.
FILE *null_stream() {
    static FILE *f = std::fopen("/dev/null", "w");
    return f;
}

// ---- what a client does with what it decoded ----

void use(clnt_hostinfo_t &h) {
    hubd_hostinfo_opts_t opts{};
    // The options are freed only after a parse that returned 0; after a failed one they are left
    // alone.
    if (hubd_hostinfo_parse_opts(&h, &opts) == 0) hubd_hostinfo_free_opts(&opts);
}
void use(clnt_entry_t &e) {
    if (FILE *f = null_stream()) clnt_list_write_entry(f, &e);
    // Outside the stream test, so the options are parsed even when there is no stream to write the
    // line to.
    use(e.info);
}
// These overloads pass a reply on to the body it carries, down to the overloads that do the work.
void use(hubd_hostinfo_reply_t &r) { use(r.info); }
void use(hubd_clnt_list_register_req_t &r) { use(r.info); }
void use(hubd_clnt_list_lookup_reply_t &r) { use(r.entry); }
void use(hubd_clnt_list_get_reply_t &r) {
    // A non-zero count with a null array walks nothing.
    for (uint32_t i = 0; i < r.count && r.entries; ++i) use(r.entries[i]);
}
void use(clnt_tz_info_t &t) {
    // Both names must end inside their arrays before the calls below read them as strings; memchr
    // itself stops at the array's size.
    FUZZ_CHECK(std::memchr(t.st_name, 0, sizeof t.st_name) && std::memchr(t.dt_name, 0, sizeof t.dt_name));
    char name[CLNT_TZ_NAME_SIZE];
    clnt_tz_st_name(&t, name);
    clnt_tz_dt_name(&t, name);
    int64_t v;
    clnt_tz_offset(&t, &v);
    clnt_tz_bias(&t, &v);
    clnt_tz_date_t date;
    clnt_tz_st_trans(&t, &date);
    clnt_tz_dt_trans(&t, &date);
}
void use(hubd_tz_info_reply_t &r) { use(r.info); }
void use(hubd_server_port_list_t &p) { FUZZ_CHECK(p.count <= 2); }
// Overload resolution prefers the plain functions above, so this empty one takes just the types
// without an overload. A new overload has to stand before run() to be found by ordinary lookup.
template <class T> void use(T &) {}

template <class T, auto Fn> void run(const uint8_t *d, size_t n) {
    fuzz_xdr_round_trip<T>(ks_xdrproc<Fn>, d, n);
    T v{};
    if (fuzz_xdr_decode(ks_xdrproc<Fn>, &v, d, n)) use(v);
    // Runs after a failed decode too, since that may have allocated some members already. The
    // zeroed v leaves null pointers in those it never reached.
    xdr_free(ks_xdrproc<Fn>, &v);
}

// A listing reply into a new buffer of the size the first two input bytes
// give (the rest is the reply), walked within the bytes it used.
template <auto Fn> void run_listing(const uint8_t *d, size_t n) {
    if (n < 2) return;
    hubd_list_servers_reply_t r{};
    // High byte first: the seeds' prefix 0x01, 0x00 offers 256 bytes.
    r.size = uint32_t(d[0]) << 8 | d[1];
    r.cursor = 7;
    // Kept apart because r.size goes in as the room offered and is read after the decode as the
    // bytes used.
    uint32_t capacity = r.size;
    if (fuzz_xdr_decode(ks_xdrproc<Fn>, &r, d + 2, n - 2) && r.hdr.status == 0) {
        FUZZ_CHECK(r.size <= capacity);
        uint32_t off = 0, count = 0;
        hubd_listing_entry_t e;
        while (hubd_listing_next(r.buffer, r.size, &off, &e)) {
            // The length is bounded first, because the next check uses it as an index into the
            // name.
            FUZZ_CHECK(off <= r.size && e.name_len <= HUBD_LISTING_NAME_MAX);
            FUZZ_CHECK(e.name[e.name_len] == '\0' && e.ports.count <= 2);
            ++count;
        }
        // An entry takes at least 64 bytes, so 256 used bytes can hold four at most.
        FUZZ_CHECK(count <= r.size / 64);
        fuzz_bytes again;
        fuzz_xdr_encode(ks_xdrproc<Fn>, &r, &again);
    }
    xdr_free(ks_xdrproc<Fn>, &r);
}

// A local path into a caller's buffer of the size of the first input byte
// (0: onto the heap).
void run_local_path(const uint8_t *d, size_t n) {
    if (n < 1) return;
    // Filled with 'x' so that a terminator found after the decode was written by the decode and
    // not there from the start.
    std::vector<char> buf(d[0] ? d[0] : 1, 'x');
    hubd_get_local_path_reply_t r{};
    if (d[0]) {
        r.path = buf.data();
        r.path_size = d[0];
    }
    if (fuzz_xdr_decode(ks_xdrproc<xdr_hubd_get_local_path_reply_t>, &r, d + 1, n - 1) && r.hdr.status == 0 &&
        d[0])
        FUZZ_CHECK(std::memchr(buf.data(), 0, buf.size()) != nullptr);
    // With a caller's buffer, r.path points into buf, which the vector frees, so xdr_free is kept
    // to the heap case.
    if (!d[0]) {
        fuzz_xdr_round_trip<hubd_get_local_path_reply_t>(ks_xdrproc<xdr_hubd_get_local_path_reply_t>, d + 1, n - 1);
        xdr_free(ks_xdrproc<xdr_hubd_get_local_path_reply_t>, &r);
    }
}

// The choice is made by type at compile time. The two special runners strip a selector, two bytes
// for a listing and one for a local path, and seeds_of must put the same number in front.
template <class T, auto Fn> void run_reply(const uint8_t *d, size_t n) {
    if constexpr (std::is_same_v<T, hubd_list_servers_reply_t>) run_listing<Fn>(d, n);
    else if constexpr (std::is_same_v<T, hubd_get_local_path_reply_t>) run_local_path(d, n);
    else run<T, Fn>(d, n);
}

// ---- seeds ----

char kHost[] = "host1.example", kProduct[] = "orvo", kOs[] = "Linux", kOpts[] = "-no_servers -quick",
     kPath[] = "//host1/share/dir", kName[] = "builder";

// The members point at the static arrays above, so copies of the struct stay valid, but a sample
// must not go to xdr_free.
clnt_hostinfo_t sample_info() {
    clnt_hostinfo_t h{};
    h.hostname = kHost;
    h.product = kProduct;
    h.osname = kOs;
    h.options = kOpts;
    return h;
}
// The address is the loopback of either family; the IPv4 one keeps port 0 from the zeroed struct.
clnt_entry_t sample_entry(bool v6) {
    clnt_entry_t e{};
    if (v6) {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&e.address);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(371);
        a->sin6_addr.s6_addr[15] = 1;
    } else {
        auto *a = reinterpret_cast<sockaddr_in *>(&e.address);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(0x7f000001);
    }
    e.info = sample_info();
    e.registry_time = 1234567890;
    return e;
}
// Two ports are the most that use() accepts.
hubd_server_port_list_t sample_ports() { return {2, {{AF_INET, 7001}, {AF_INET6, 7002}}}; }
hubd_rpc_trait_t sample_trait() { return {390520, 1, HUBD_PROTOCOL_TCP}; }
clnt_entry_t kEntries[] = {sample_entry(false), sample_entry(true)};
// Sample listings point into this one buffer and each new sample rewrites it from the start.
char listing_buf[512];

void sample(hubd_hdr_req_t &h) { h = {42, 7}; }
void sample(hubd_hdr_reply_t &h) { h = {7, 0}; }
void sample(clnt_hostinfo_t &h) { h = sample_info(); }
void sample(clnt_entry_t &e) { e = sample_entry(false); }
void sample(hubd_server_port_list_t &p) { p = sample_ports(); }
void sample(hubd_rpc_trait_t &t) { t = sample_trait(); }
void sample(clnt_tz_info_t &t) {
    t.version = 1;
    t.flags = 0xFF;
    t.offset = -3600;
    std::strcpy(t.st_name, "CET");
    std::strcpy(t.dt_name, "CEST");
    t.st_trans = {125, 9, 27, 0, 3, 0, 0};
}
// Fills whichever of the named members T has. A type with none of them stays all zero and still
// compiles, so a new member name needs its own line here to be seeded.
template <class T> void sample(T &v) {
    if constexpr (requires { v.hdr; }) sample(v.hdr);
    if constexpr (requires { v.trait; }) sample(v.trait);
    if constexpr (requires { v.ports; }) sample(v.ports);
    if constexpr (requires { v.info; }) sample(v.info);
    if constexpr (requires { v.entry; }) sample(v.entry);
    if constexpr (requires { v.pathname; }) v.pathname = kPath;
    if constexpr (requires { v.name; }) v.name = kName;
    if constexpr (requires { v.host; }) v.host = kHost;
    if constexpr (requires { v.server; }) v.server = kName;
    // Only str1 is tested; a type that has it must have str2 and str3 too, or this does not
    // compile.
    if constexpr (requires { v.str1; }) v.str1 = v.str2 = v.str3 = kName;
    if constexpr (std::is_same_v<T, hubd_clnt_list_get_reply_t>) {
        v.count = 2;
        v.entries = kEntries;
    }
    if constexpr (std::is_same_v<T, hubd_list_servers_reply_t>) {
        uint32_t used = 0;
        hubd_listing_entry_t e{};
        e.id = 3;
        e.trait = sample_trait();
        e.ports = sample_ports();
        // The append moves used forward, so the second entry lands behind the first and the final
        // value is the size of both.
        hubd_listing_append(listing_buf, sizeof listing_buf, &used, &e, "/usr/bin/server");
        e.id = 4;
        hubd_listing_append(listing_buf, sizeof listing_buf, &used, &e, "x");
        v.buffer = listing_buf;
        v.size = used;
        v.done = 1;
    }
    if constexpr (std::is_same_v<T, hubd_get_local_path_reply_t>) v.path = kPath;
}

// The encodings of a sample and of the sample with a failing status.
template <class T, auto Fn> std::vector<fuzz_bytes> seeds_of() {
    T v{};
    sample(v);
    std::vector<fuzz_bytes> out{fuzz_xdr_seed<T>(ks_xdrproc<Fn>, v)};
    if constexpr (requires { v.hdr.status; }) {
        // The same sample is encoded again with just the status changed. Requests have no such
        // member and give one seed.
        v.hdr.status = 1004;
        out.push_back(fuzz_xdr_seed<T>(ks_xdrproc<Fn>, v));
    }
    // Listings and local paths carry a selector first.
    if constexpr (std::is_same_v<T, hubd_list_servers_reply_t>)
        for (fuzz_bytes &b : out) b.insert(b.begin(), {0x01, 0x00});
    // Each encoding is paired with both selectors, so two encodings give four seeds: 0 takes the
    // heap path, and 64 leaves room for the 17 characters of kPath and its terminator.
    if constexpr (std::is_same_v<T, hubd_get_local_path_reply_t>) {
        std::vector<fuzz_bytes> both;
        for (uint8_t size : {0, 64})
            for (fuzz_bytes b : out) {
                b.insert(b.begin(), size);
                both.push_back(b);
            }
        return both;
    }
    return out;
}

// One table row becomes two cases. The routine's name is pasted from the type's, so each type
// needs a matching xdr_ routine; only replies go through run_reply.
#define HUBD_CASES(n, name, req, rep)                                                   \
    {#name " request", run<req, xdr_##req>, seeds_of<req, xdr_##req>},                  \
    {#name " reply", run_reply<rep, xdr_##rep>, seeds_of<rep, xdr_##rep>},
// The routine is named separately because clnt_entry_t is run with two of them.
#define BODY_CASE(type, routine) {#type, run<type, routine>, seeds_of<type, routine>},

const fuzz_case cases[] = {
    HUBD_PROC_TABLE(HUBD_CASES)
    BODY_CASE(hubd_rpc_trait_t, xdr_hubd_rpc_trait_t)
    BODY_CASE(hubd_server_port_list_t, xdr_hubd_server_port_list_t)
    BODY_CASE(hubd_sockaddr_in_t, xdr_hubd_sockaddr_in_t)
    BODY_CASE(clnt_hostinfo_t, xdr_clnt_hostinfo_t)
    BODY_CASE(clnt_entry_t, xdr_clnt_entry_t)
    BODY_CASE(clnt_entry_t, xdr_clnt_entry_v70_t)
    BODY_CASE(clnt_tz_info_t, xdr_clnt_tz_info_t)
};
#undef HUBD_CASES
#undef BODY_CASE

}  // namespace

// Seeds and dispatch read the same table, so a row added to cases reaches both.
std::vector<fuzz_bytes> fuzz_seeds() { return fuzz_case_seeds(cases); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The static initialiser makes the call on the first input only; the comma expression just
    // supplies a value to store.
    static bool once = (fuzz_quiet_messages(), true);
    (void)once;
    fuzz_dispatch(cases, data, size);
    return 0;
}

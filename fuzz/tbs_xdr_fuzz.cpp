// XDR of the basic types: numbers and enumerations, 64-bit values in one
// unit, inline strings of fixed arrays, unbounded strings, identifiers, file
// attributes and directory entries (one, and arrays with a names area).
#include <algorithm>
#include <cstring>

#include "fuzz/support/fuzz_support.h"
#include "lib/tbs/tbs_xdr.h"

namespace {

// The character arrays are wrapped in structs because a bare array can neither be copied nor kept
// in a list of seeds. The wrappers below give their routines the shape the generic runner takes, a
// stream and one object.
struct host_text { char b[TBS_HOSTNAME_SIZE]; };
struct name_text { char b[TBS_NAME_SIZE]; };
struct pname_text { char b[TBS_PNAME_SIZE]; };
int xdr_host_text(ks_xdr_t *x, host_text *o) { return xdr_tbs_hostname_t(x, o->b); }
int xdr_name_text(ks_xdr_t *x, name_text *o) { return xdr_tbs_name_t(x, o->b); }
int xdr_pname_text(ks_xdr_t *x, pname_text *o) { return xdr_tbs_pname_t(x, o->b); }

// The seed "eleven char" has 11 characters, so with its NUL it fills the 12 bytes exactly.
struct small_text { char b[12]; };
int xdr_small_text(ks_xdr_t *x, small_text *o) { return xdr_tbs_string_t(x, o->b, sizeof o->b); }

// One entry into a caller's 256-byte name buffer.
struct entry { tbs_dirent_t d; char name[256]; };
// The pointer is set again on every call, whatever the direction: a copied entry still carries the
// address held by the entry it was copied from, and a zeroed one carries null.
int xdr_entry(ks_xdr_t *x, entry *e) {
    e->d.name = e->name;
    return xdr_tbs_dirent_t(x, &e->d);
}

// An array of entries whose names lie in a names area sent before it:
// input = area length (1 byte), the area, then the array.
void run_dirents(const uint8_t *d, size_t n) {
    if (n < 1) return;
    // A length byte larger than what follows is cut to it: with 5 input bytes and d[0] = 200, len
    // is 4 and the array gets no bytes. The test above keeps n - 1 from wrapping round.
    size_t len = std::min<size_t>(d[0], n - 1);
    std::vector<char> names(d + 1, d + 1 + len);
    // From here names.size() is len + 1, so the checks below use len. The extra byte also gives
    // names.data() an element to point to when len is 0.
    names.push_back('\0');  // never counted: the check must not need it
    std::vector<char> wire(d + 1 + len, d + n);
    ks_xdr_t x;
    xdrmem_create(&x, wire.data(), uint32_t(wire.size()), XDR_DECODE);
    tbs_dirent_t *arr = nullptr;
    uint32_t count = 0;
    // The names are checked only after the array has decoded, since arr and count are not
    // meaningful before that.
    if (xdr_tbs_dirent_array(&x, &arr, names.data(), &count, 64) &&
        tbs_dirent_array_names_ok(arr, count, names.data(), uint32_t(len))) {
        size_t total = 0;
        for (uint32_t i = 0; i < count; ++i) {
            // The end is len, so a name pointing at the extra NUL fails here.
            FUZZ_CHECK(arr[i].name >= names.data() && arr[i].name < names.data() + len);
            total += std::strlen(arr[i].name);
        }
        // The bound is count times len because it allows entries to share a name: three entries at
        // the start of a 6-byte area holding "alpha" add up to 15 characters, more than 6 but
        // within 18.
        FUZZ_CHECK(total <= size_t(count) * len);
    }
    // Reached whether or not the test above passed, so an array that decoded but failed the names
    // check is released too. The names themselves belong to the vector.
    ks_xdr_t f{};
    f.op = XDR_FREE;
    xdr_tbs_dirent_array(&f, &arr, names.data(), &count, 64);
}

// Builds the layout that run_dirents takes apart: sizeof names is 6 + 5 + 6 = 17, so byte 0 is 17,
// the area is bytes 1 to 17 and the array starts at byte 18. The names begin at offsets 0, 6 and
// 11.
fuzz_bytes dirent_seed() {
    char names[] = "alpha\0beta\0gamma";
    tbs_dirent_t arr[3] = {{1, 10, names}, {2, 20, names + 6}, {3, 0, names + 11}};
    tbs_dirent_t *p = arr;
    uint32_t count = 3;
    ks_xdr_t x;
    xdrstg_create(&x, 64, XDR_ENCODE);
    xdr_tbs_dirent_array(&x, &p, names, &count, 64);
    fuzz_bytes b{uint8_t(sizeof names)};
    b.insert(b.end(), names, names + sizeof names);
    // The encoding is copied out before the stream that holds it is destroyed.
    b.insert(b.end(), x.base, x.base + xdr_getpos(&x));
    xdrstg_destroy(&x);
    return b;
}

tbs_uuid_t some_uuid() {
    tbs_uuid_t u;
    tbs_str_to_uuid("4a2b9c10.7de611d0.a1b2.00:01:80:c1:2e:3f", &u);
    return u;
}
tbs_oid_t some_oid() {
    tbs_oid_t o;
    tbs_uuid_t u = some_uuid();
    tbs_uuid_to_oid(&u, &o);
    return o;
}
tbs_fstat_t some_fstat() {
    tbs_fstat_t s{};
    for (int i = 0; i < 11; ++i) s.words[i] = uint32_t(i * 7);
    s.times[2] = {1234567890, 5};
    return s;
}
tbs_fstat_db_t some_fstat_db() {
    tbs_fstat_db_t s{};
    s.owner = credutl_sid_unix(100, CREDUTL_UNIX_USER);
    s.group = credutl_sid_unix(200, CREDUTL_UNIX_GROUP);
    // 8589934592 does not fit in 32 bits, so this seed has a size whose upper half is not zero.
    s.size = uint64_t(1) << 33;
    s.times[0] = {1, 2};
    return s;
}

char text[] = "a string of any length";

// A row names its type and routine twice, for the runner and for the seeds, and the two must agree
// or the seeds are encoded for another decoder. The dirent array has its own runner because its
// routine also takes a names area, a count and a limit.
const fuzz_case cases[] = {
    {"xid", fuzz_xdr_run<xid_t, xdr_xid_t>, [] { return fuzz_xdr_seeds<xid_t, xdr_xid_t>({77}); }},
    {"pid", fuzz_xdr_run<pid_t, xdr_pid_t>, [] { return fuzz_xdr_seeds<pid_t, xdr_pid_t>({4242}); }},
    {"in_addr", fuzz_xdr_run<in_addr, xdr_in_addr>,
     [] { return fuzz_xdr_seeds<in_addr, xdr_in_addr>({in_addr{0x0100007f}}); }},
    {"mask", fuzz_xdr_run<tbs_notify_delivery_mask_t, xdr_tbs_notify_delivery_mask_t>,
     [] { return fuzz_xdr_seeds<tbs_notify_delivery_mask_t, xdr_tbs_notify_delivery_mask_t>({5}); }},
    {"byte", fuzz_xdr_run<tbs_byte_t, xdr_tbs_byte_t>,
     [] { return fuzz_xdr_seeds<tbs_byte_t, xdr_tbs_byte_t>({200}); }},
    {"size", fuzz_xdr_run<size_t, xdr_size_t>, [] { return fuzz_xdr_seeds<size_t, xdr_size_t>({4096}); }},
    {"boolean", fuzz_xdr_run<tbs_boolean_t, xdr_tbs_boolean_t>,
     [] { return fuzz_xdr_seeds<tbs_boolean_t, xdr_tbs_boolean_t>({1}); }},
    {"status", fuzz_xdr_run<tbs_status_t, xdr_tbs_status_t>,
     [] { return fuzz_xdr_seeds<tbs_status_t, xdr_tbs_status_t>({tbs_status_t(1004)}); }},
    {"dbid", fuzz_xdr_run<tbs_dbid_t, xdr_tbs_dbid_t>,
     [] { return fuzz_xdr_seeds<tbs_dbid_t, xdr_tbs_dbid_t>({9}); }},
    {"ftype", fuzz_xdr_run<tbs_ftype_t, xdr_tbs_ftype_t>,
     [] { return fuzz_xdr_seeds<tbs_ftype_t, xdr_tbs_ftype_t>({2}); }},
    {"fmode", fuzz_xdr_run<tbs_fmode_t, xdr_tbs_fmode_t>,
     [] { return fuzz_xdr_seeds<tbs_fmode_t, xdr_tbs_fmode_t>({0644}); }},
    {"text mode", fuzz_xdr_run<tbs_text_mode_t, xdr_tbs_text_mode_t>,
     [] { return fuzz_xdr_seeds<tbs_text_mode_t, xdr_tbs_text_mode_t>({1}); }},
    {"object kind", fuzz_xdr_run<vob_mtype_t, xdr_vob_mtype_t>,
     [] { return fuzz_xdr_seeds<vob_mtype_t, xdr_vob_mtype_t>({3}); }},
    {"int64 in one unit", fuzz_xdr_run<int64_t, orvo_xdr_int64>,
     [] { return fuzz_xdr_seeds<int64_t, orvo_xdr_int64>({-7}); }},
    {"time", fuzz_xdr_run<time_t, xdr_time_t>,
     [] { return fuzz_xdr_seeds<time_t, xdr_time_t>({1234567890}); }},
    {"hostname", fuzz_xdr_run<host_text, xdr_host_text>,
     [] { return fuzz_xdr_seeds<host_text, xdr_host_text>({host_text{"host.example"}}); }},
    {"name", fuzz_xdr_run<name_text, xdr_name_text>,
     [] { return fuzz_xdr_seeds<name_text, xdr_name_text>({name_text{"element"}}); }},
    {"pname", fuzz_xdr_run<pname_text, xdr_pname_text>,
     [] { return fuzz_xdr_seeds<pname_text, xdr_pname_text>({pname_text{"/vobs/a/b"}}); }},
    {"string in 12 bytes", fuzz_xdr_run<small_text, xdr_small_text>,
     [] { return fuzz_xdr_seeds<small_text, xdr_small_text>({small_text{"eleven char"}}); }},
    {"string", fuzz_xdr_run<tbs_string_p_t, xdr_tbs_string_p_t>,
     [] { return fuzz_xdr_seeds<tbs_string_p_t, xdr_tbs_string_p_t>({text}); }},
    {"uuid", fuzz_xdr_run<tbs_uuid_t, xdr_tbs_uuid_t>,
     [] { return fuzz_xdr_seeds<tbs_uuid_t, xdr_tbs_uuid_t>({some_uuid()}); }},
    {"oid", fuzz_xdr_run<tbs_oid_t, xdr_tbs_oid_t>,
     [] { return fuzz_xdr_seeds<tbs_oid_t, xdr_tbs_oid_t>({some_oid()}); }},
    {"fstat", fuzz_xdr_run<tbs_fstat_t, xdr_tbs_fstat_t>,
     [] { return fuzz_xdr_seeds<tbs_fstat_t, xdr_tbs_fstat_t>({some_fstat()}); }},
    {"fstat of a database", fuzz_xdr_run<tbs_fstat_db_t, xdr_tbs_fstat_db_t>,
     [] { return fuzz_xdr_seeds<tbs_fstat_db_t, xdr_tbs_fstat_db_t>({some_fstat_db()}); }},
    {"dirent", fuzz_xdr_run<entry, xdr_entry>, [] {
         entry e{};
         // The name stays null here because xdr_entry points it at the buffer of whichever copy it
         // is given.
         e.d = {5, 6, nullptr};
         std::strcpy(e.name, "file.c");
         return fuzz_xdr_seeds<entry, xdr_entry>({e});
     }},
    {"dirent array", run_dirents, [] { return std::vector<fuzz_bytes>{dirent_seed()}; }},
    {"exit reply", fuzz_xdr_run<tbs_status_t, xdr_server_exit_reply>,
     [] { return fuzz_xdr_seeds<tbs_status_t, xdr_server_exit_reply>({tbs_status_t(0)}); }},
};

}  // namespace

std::vector<fuzz_bytes> fuzz_seeds() { return fuzz_case_seeds(cases); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_dispatch(cases, data, size);
    return 0;
}

// What the libFuzzer targets share: the seed corpus each one makes with the
// system's own encoders, a scratch directory for inputs that must be files,
// tables of cases chosen by the first input byte, and the XDR round trip.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/ks/xdr.h"

using fuzz_bytes = std::vector<uint8_t>;

// Defined by each target: the inputs its corpus starts from.  With
// ORVO_FUZZ_SEEDS=DIR in the environment a target writes them into DIR
// (seed-0000, seed-0001, ...) and exits.
std::vector<fuzz_bytes> fuzz_seeds();

// A directory of this process for files an input needs; removed at exit.
// ORVO_HOST_ROOT points below it unless the environment set it.
const std::string &fuzz_dir();
// Writes the bytes to fuzz_dir()/name (replacing it); the path.
std::string fuzz_write_file(const std::string &name, const void *data, size_t size);
fuzz_bytes fuzz_read_file(const std::string &path);
// Removes every file of fuzz_dir() whose name starts with prefix.
void fuzz_clear_files(const std::string &prefix);

// Once per process: a product home (<host root>/product) and host data tree
// (<host root>/var) with their configuration directories, and an account
// directory (ORVO_ACCOUNTS_FILE) whose domain HOST holds the user alice,
// the groups None and Staff and the product group korvel, alice being the
// process token.  For decoders that look up accounts or read files of the
// product's directories.
void fuzz_product_host();

// Messages of the runtime (imsg) go nowhere from now on: a decoder that
// reports every bad input would otherwise bury libFuzzer's own output.
void fuzz_quiet_messages();

// A fault the checks of a target found: prints it and aborts, which
// libFuzzer reports with the input.
[[noreturn]] void fuzz_fault(const char *what);
#define FUZZ_CHECK(cond) \
    do { if (!(cond)) fuzz_fault(#cond); } while (0)

// A table of cases: the first input byte (modulo the count) picks one and
// the rest of the input is its data.  Each case makes its own seeds.
struct fuzz_case {
    const char *name;
    void (*run)(const uint8_t *data, size_t size);
    std::vector<fuzz_bytes> (*seeds)();
};
void fuzz_dispatch(const fuzz_case *cases, size_t count, const uint8_t *data, size_t size);
// The seeds of every case, each behind its case's selector byte.
std::vector<fuzz_bytes> fuzz_case_seeds(const fuzz_case *cases, size_t count);
template <size_t N> void fuzz_dispatch(const fuzz_case (&c)[N], const uint8_t *d, size_t n) {
    fuzz_dispatch(c, N, d, n);
}
template <size_t N> std::vector<fuzz_bytes> fuzz_case_seeds(const fuzz_case (&c)[N]) {
    return fuzz_case_seeds(c, N);
}

// Text input: the bytes up to the first NUL.
std::string fuzz_text(const uint8_t *data, size_t size);
fuzz_bytes fuzz_bytes_of(const std::string &s);
std::vector<fuzz_bytes> fuzz_texts(std::initializer_list<std::string> list);

// XDR: the encoding of an object; false when the encoder refused it.
bool fuzz_xdr_encode(ks_xdrproc_t proc, void *obj, fuzz_bytes *out);
bool fuzz_xdr_decode(ks_xdrproc_t proc, void *obj, const uint8_t *data, size_t size);
// The same through a record stream that carries the input as one record of
// 4-byte fragments: until its last fragment the decoder cannot tell how
// many bytes the record still holds.
bool fuzz_xdr_decode_fragmented(ks_xdrproc_t proc, void *obj, const uint8_t *data, size_t size);

// Decodes an object of type T from the input; what decodes must encode,
// decode again and encode to the same bytes.  Both copies are freed, and
// so is whatever a failed decode left behind.
template <class T> void fuzz_xdr_round_trip(ks_xdrproc_t proc, const uint8_t *data, size_t size) {
    T a{};
    bool ok = fuzz_xdr_decode(proc, &a, data, size);
    if (ok) {
        fuzz_bytes e1, e2;
        if (!fuzz_xdr_encode(proc, &a, &e1)) fuzz_fault("a decoded object does not encode");
        T b{};
        bool again = fuzz_xdr_decode(proc, &b, e1.data(), e1.size());
        if (!again) fuzz_fault("a decoded object does not decode from its own encoding");
        if (!fuzz_xdr_encode(proc, &b, &e2) || e1 != e2) fuzz_fault("an object encodes differently after a round trip");
        xdr_free(proc, &b);
    }
    xdr_free(proc, &a);
}

// The encoding of a value, as a seed.
template <class T> fuzz_bytes fuzz_xdr_seed(ks_xdrproc_t proc, T value) {
    fuzz_bytes b;
    fuzz_xdr_encode(proc, &value, &b);
    return b;
}

// A case of a table that round-trips objects of type T through routine Fn,
// seeded with the encodings of the given values.
template <class T, auto Fn> void fuzz_xdr_run(const uint8_t *d, size_t n) {
    fuzz_xdr_round_trip<T>(ks_xdrproc<Fn>, d, n);
}
template <class T, auto Fn> std::vector<fuzz_bytes> fuzz_xdr_seeds(std::initializer_list<T> values) {
    std::vector<fuzz_bytes> out;
    for (T v : values) out.push_back(fuzz_xdr_seed<T>(ks_xdrproc<Fn>, v));
    return out;
}

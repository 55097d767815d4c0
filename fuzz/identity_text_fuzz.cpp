// Identity texts: identities ("S-1-..." and the Unix forms), Windows SIDs,
// UUID and object-id texts (dotted and dense), qualified account names and
// AUTH_UNIX machine names, and UUID words read from a file.  A text that
// parses prints back to a text that parses to the same value.
#include <algorithm>
#include <cstring>

#include "fuzz/support/fuzz_support.h"
#include "include/tbs_uuid.h"
#include "lib/ks/credutl.h"
#include "nt/lib/nt_sid.h"

namespace {

void run_sid(const uint8_t *d, size_t n) {
    std::string text = fuzz_text(d, n);
    credutl_sid_t sid;
    if (credutl_str_to_sid(text.c_str(), &sid) != 0) return;
    char out[CREDUTL_SID_STR_MAX], again[CREDUTL_SID_STR_MAX];
    credutl_sid_to_str(&sid, out);
    credutl_sid_t back;
    FUZZ_CHECK(credutl_str_to_sid(out, &back) == 0);
    FUZZ_CHECK(std::strcmp(credutl_sid_to_str(&back, again), out) == 0);
    // The two constant kinds print as their names whatever their body.
    if (sid.type != CREDUTL_SID_TYPE_NOBODY && sid.type != CREDUTL_SID_TYPE_DONTCARE)
        FUZZ_CHECK(credutl_sid_eq(&sid, &back));
    // An NT identity has a Windows form that converts back to it (the
    // other kinds map onto well-known SIDs).
    credutl_nt_sid_t nt[CREDUTL_NT_SID_BUF];
    if (credutl_sid_to_nt_sid(&sid, sizeof nt, nt) == 0 && sid.type == CREDUTL_SID_TYPE_NT) {
        credutl_sid_t from;
        credutl_nt_sid_to_sid(nt, &from);
        FUZZ_CHECK(credutl_sid_eq(&sid, &from));
    }
}

void run_nt_sid(const uint8_t *d, size_t n) {
    std::string text = fuzz_text(d, n);
    nt_sid_t *sid = nullptr;
    if (nt_str_to_sid(text.c_str(), &sid) != 0 || !sid) {
        nt_free_sid(sid);
        return;
    }
    FUZZ_CHECK(nt_sid_valid(sid));
    char out[256];
    for (size_t size : {size_t(8), sizeof out}) nt_sid_to_str(sid, out, size);
    nt_sid_t *back = nullptr;
    FUZZ_CHECK(nt_str_to_sid(out, &back) == 0 && back && nt_sid_equal(sid, back));
    unsigned char key[NT_SID_MAX];
    nt_sid_key(sid, key);
    nt_free_sid(back);
    nt_free_sid(sid);
}

// A Windows SID in its binary form, as a peer or a stored record holds it.
void run_nt_binary(const uint8_t *d, size_t n) {
    unsigned char b[NT_SID_MAX] = {};
    std::memcpy(b, d, std::min(n, sizeof b));
    if (!nt_sid_valid(b)) return;
    size_t len = nt_sid_length(b);
    FUZZ_CHECK(len >= 8 && len <= NT_SID_MAX);
    char out[256];
    ntx_sid_to_str(b, out, sizeof out);
    credutl_sid_t sid;
    credutl_nt_sid_to_sid(b, &sid);
    char text[CREDUTL_SID_STR_MAX];
    credutl_sid_to_str(&sid, text);
}

void run_uuid(const uint8_t *d, size_t n) {
    std::string text = fuzz_text(d, n);
    tbs_uuid_t u;
    if (tbs_str_to_uuid(text.c_str(), &u) == 0) {
        char a[64], b[64];
        tbs_uuid_t back;
        FUZZ_CHECK(tbs_str_to_uuid(tbs_uuid_to_str(&u, a), &back) == 0 && tbs_uuid_eq(&u, &back));
        FUZZ_CHECK(tbs_dstr_to_uuid(tbs_uuid_to_dstr(&u, b), &back) == 0 && tbs_uuid_eq(&u, &back));
        int64_t t;
        tbs_uuid_to_time(&u, &t);
    }
    tbs_oid_t o;
    if (tbs_dstr_to_oid(text.c_str(), &o) == 0) {
        char a[64];
        tbs_oid_t back;
        FUZZ_CHECK(tbs_str_to_oid(tbs_oid_to_str(&o, a), &back) == 0 && tbs_oid_eq(&o, &back));
    }
}

// UUID words read from a file into a buffer of the smallest size that
// reads, each then taken as a UUID text.
void run_uuid_words(const uint8_t *d, size_t n) {
    std::vector<uint8_t> copy(d, d + n);
    FILE *f = fmemopen(copy.data(), copy.size() ? copy.size() : 1, "r");
    if (!f) return;
    std::vector<char> word(51);
    for (int i = 0; i < 64; ++i) {
        int r = (i % 2 ? tbs_fscanf_oid : tbs_fscanf_uuid)(f, int(word.size()), i % 3 == 0, word.data());
        if (r != 1) break;
        FUZZ_CHECK(std::memchr(word.data(), 0, word.size()) != nullptr);
        run_uuid(reinterpret_cast<const uint8_t *>(word.data()), std::strlen(word.data()));
    }
    std::fclose(f);
}

// Qualified names and machine names into buffers of a few sizes.
void run_names(const uint8_t *d, size_t n) {
    std::string text = fuzz_text(d, n);
    for (size_t size : {size_t(1), size_t(5), size_t(64), size_t(1024)}) {
        std::vector<char> domain(size), out(size), host(size);
        credutl_crack_fq_name(text.c_str(), domain.data(), size, out.data(), size);
        FUZZ_CHECK(std::memchr(domain.data(), 0, size) && std::memchr(out.data(), 0, size));
        credutl_crack_authunix_machname(text.c_str(), domain.data(), size, host.data(), size);
        FUZZ_CHECK(std::memchr(domain.data(), 0, size) && std::memchr(host.data(), 0, size));
    }
    size_t half = text.size() / 2;
    credutl_string_eq(text.substr(0, half).c_str(), text.substr(half).c_str());
}

const fuzz_case cases[] = {
    {"identity", run_sid, [] {
         std::vector<fuzz_bytes> out;
         for (credutl_sid_t s : {credutl_sid_unix(1000, CREDUTL_UNIX_USER),
                                 credutl_sid_unix(5, CREDUTL_UNIX_GROUP), credutl_sid_nobody(),
                                 credutl_sid_dontcare()}) {
             char t[CREDUTL_SID_STR_MAX];
             out.push_back(fuzz_bytes_of(credutl_sid_to_str(&s, t)));
         }
         for (auto &t : fuzz_texts({"S-1-5-21-1-2-3-1001", "S-1-5-32-544"})) out.push_back(t);
         return out;
     }},
    {"windows sid text", run_nt_sid, [] { return fuzz_texts({"S-1-5-21-100-200-300-500", "S-1-1-0"}); }},
    {"windows sid", run_nt_binary, [] {
         const uint32_t subs[] = {21, 1, 2, 3, 1001};
         nt_sid_t *s = nt_sid_make(5, 5, subs);
         fuzz_bytes b(s, s + nt_sid_length(s));
         nt_free_sid(s);
         return std::vector<fuzz_bytes>{b};
     }},
    {"uuid", run_uuid, [] {
         tbs_uuid_t u;
         tbs_uuid_gen(&u);
         char a[64], b[64];
         return fuzz_texts({tbs_uuid_to_str(&u, a), tbs_uuid_to_dstr(&u, b)});
     }},
    {"uuid words of a file", run_uuid_words, [] {
         tbs_uuid_t u;
         tbs_uuid_gen(&u);
         char a[64], b[64];
         return fuzz_texts({std::string(tbs_uuid_to_str(&u, a)) + "\n  " + tbs_uuid_to_dstr(&u, b) + " x\n"});
     }},
    {"names", run_names, [] {
         char host[256];
         return fuzz_texts({"DOMAIN\\alice", "alice@DOMAIN", "alice", credutl_mk_authunix_machname(host, sizeof host)});
     }},
};

}  // namespace

std::vector<fuzz_bytes> fuzz_seeds() { return fuzz_case_seeds(cases); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_dispatch(cases, data, size);
    return 0;
}

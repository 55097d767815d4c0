// Message catalogues: a catalogue read from memory and from a file, loaded
// whole or a set at a time, its texts looked up over the sets and messages
// it may hold; and catalogue texts taking the place of built-in formats,
// which are then formatted with the arguments the built-in formats read.
// Seeds are catalogues of the test suite's writer.
#include <unistd.h>

#include <cstring>

#include "fuzz/support/fuzz_support.h"
#include "lib/ks/imsg.h"
#include "lib/ks/imsg_cat.h"
#include "lib/ks/tests/support/cat_writer.h"

namespace {

// Sets and messages looked up: the small numbers seeds use, and the
// numbers the input's words hold where set and message records keep them.
std::vector<int> numbers_of(const uint8_t *d, size_t n) {
    std::vector<int> out = {0, 1, 2, 3, 7, 9, -1, 1000};
    for (size_t at = 32; at + 4 <= n && out.size() < 40; at += 24) {
        int32_t v;
        std::memcpy(&v, d + at, 4);
        out.push_back(v);
    }
    return out;
}

void look_up(imsg_cat_t *cat, const uint8_t *d, size_t n) {
    static const char dflt[] = "default";
    std::vector<int> nums = numbers_of(d, n);
    for (int set : nums)
        for (int msg : nums) {
            const char *t = imsg_cat_gets(cat, set, msg, dflt);
            FUZZ_CHECK(t != nullptr);
            (void)std::strlen(t);
        }
}

void run_buffer(const uint8_t *d, size_t n, int mode) {
    std::vector<uint8_t> copy(d, d + n);  // outlives the lazy catalogue
    imsg_cat_t *cat = imsg_cat_open_buffer(copy.data(), copy.size(), "fuzz", mode);
    look_up(cat, d, n);
    if (cat && cat != IMSG_CAT_NOMEM) imsg_cat_close(cat);
}
void run_buffer_all(const uint8_t *d, size_t n) { run_buffer(d, n, IMSG_CAT_LOAD_ALL); }
void run_buffer_lazy(const uint8_t *d, size_t n) { run_buffer(d, n, IMSG_CAT_LOAD_LAZY); }

void run_file(const uint8_t *d, size_t n) {
    std::string path = fuzz_write_file("file.cat", d, n);
    for (int mode : {IMSG_CAT_LOAD_LAZY, IMSG_CAT_LOAD_ALL}) {
        imsg_cat_t *cat = imsg_cat_open_file(path.c_str(), mode);
        look_up(cat, d, n);
        if (cat && cat != IMSG_CAT_NOMEM) imsg_cat_close(cat);
    }
}

// ---- catalogue texts in place of built-in formats ----

// Six libraries, so that the message system's five cached catalogues
// never hold the next one asked for: every print opens its catalogue anew.
constexpr imsg_msg_def kDefs[] = {
    {1, "plain text\n"},
    {2, "%s and %d\n"},
    {3, "%5.2f|%-8s|%ld|%c|%u|%x|%%\n"},
    {4, "%*d and %.*s\n"},
    {5, "%1!s! then %2!d!\n"},
    {6, "%2!s! before %1!s!\n"},
};
IMSG_DEFINE_TABLE(lib0, "fuzzcat0", "fuzz", 1, kDefs);
IMSG_DEFINE_TABLE(lib1, "fuzzcat1", "fuzz", 1, kDefs);
IMSG_DEFINE_TABLE(lib2, "fuzzcat2", "fuzz", 1, kDefs);
IMSG_DEFINE_TABLE(lib3, "fuzzcat3", "fuzz", 1, kDefs);
IMSG_DEFINE_TABLE(lib4, "fuzzcat4", "fuzz", 1, kDefs);
IMSG_DEFINE_TABLE(lib5, "fuzzcat5", "fuzz", 1, kDefs);
const imsg_msg_table_t *const kLibs[] = {&lib0, &lib1, &lib2, &lib3, &lib4, &lib5};

void format_all(const imsg_msg_table_t *t) {
    char buf[256];
    auto check = [&](int n) {
        FUZZ_CHECK(n >= 0);
        FUZZ_CHECK(std::memchr(buf, 0, sizeof buf) != nullptr);
    };
    check(imsg_snprintf(buf, sizeof buf, t, 0));
    check(imsg_snprintf(buf, sizeof buf, t, 1, "text", 42));
    check(imsg_snprintf(buf, sizeof buf, t, 2, 3.25, "left", 123456789L, 'c', 7u, 0xbeefu));
    check(imsg_snprintf(buf, sizeof buf, t, 3, 6, 99, 3, "truncated"));
    check(imsg_snprintf(buf, sizeof buf, t, 4, "first", 2));
    check(imsg_snprintf(buf, sizeof buf, t, 5, "one", "two"));
    char tiny[4];
    imsg_snprintf(tiny, sizeof tiny, t, 1, "text", 42);
    FUZZ_CHECK(std::memchr(tiny, 0, sizeof tiny) != nullptr);
}

void run_formats(const uint8_t *d, size_t n) {
    static bool once = [] {
        setenv("NLSPATH", (fuzz_dir() + "/%N.cat").c_str(), 1);
        for (int i = 0; i < 6; ++i)
            symlink((fuzz_dir() + "/formats.cat").c_str(), (fuzz_dir() + "/fuzzcat" + std::to_string(i) + ".cat").c_str());
        return true;
    }();
    (void)once;
    fuzz_write_file("formats.cat", d, n);
    for (const imsg_msg_table_t *t : kLibs) format_all(t);
}

// ---- seeds ----

std::vector<cat_set_spec> sample_sets() {
    return {
        {1, {{1, "plain text, translated\n"}, {2, "%s und %d\n"}, {3, "%5.2f|%-8s|%ld|%c|%u|%x|%%\n"},
             {4, "%*d und %.*s\n"}, {5, "%2!d! nach %1!s!\n"}, {6, "%1!s! after %2!s!\n"}}},
        {2, {{1, "second set"}, {3, "deleted", true}, {9, ""}}},
        {7, {}, true},
        {9, {{1000, "high number %d"}}},
    };
}

std::vector<fuzz_bytes> catalogue_seeds() {
    std::vector<fuzz_bytes> out;
    for (const std::vector<unsigned char> &b : {cat_write(sample_sets()), cat_write({sample_sets()[0]})})
        out.push_back(fuzz_bytes(b.begin(), b.end()));
    return out;
}

const fuzz_case cases[] = {
    {"buffer, loaded whole", run_buffer_all, catalogue_seeds},
    {"buffer, a set at a time", run_buffer_lazy, catalogue_seeds},
    {"file", run_file, catalogue_seeds},
    {"texts for formats", run_formats, catalogue_seeds},
};

}  // namespace

std::vector<fuzz_bytes> fuzz_seeds() {
    // The catalogue path is taken: a seed's text replaces a built-in one.
    std::vector<unsigned char> b = cat_write(sample_sets());
    run_formats(b.data(), b.size());
    char buf[64];
    imsg_snprintf(buf, sizeof buf, &lib0, 1, "text", 42);
    if (std::strcmp(buf, "text und 42\n") != 0) fuzz_fault("catalogue texts are not used");
    return fuzz_case_seeds(cases);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool once = (fuzz_quiet_messages(), true);
    (void)once;
    fuzz_dispatch(cases, data, size);
    return 0;
}

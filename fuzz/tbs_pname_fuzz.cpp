// Pathname forms: version-extended and version-prefixed pathnames, the
// suffix searched in a pathname and its ancestors and stripped, and
// derived-object names decoded, under the default suffix and suffixes of
// the driver parameter HistoryModeSuffix.
//
// Input: a byte choosing the suffix (0: the default, else a parameter
// value of a table: changing it rewrites the registry, so the choice is
// small), then the pathname, a NUL and the extension.  Results go into
// buffers of exactly their documented 1024 bytes.
#include <cstring>

#include "fuzz/support/fuzz_support.h"
#include "lib/ks/ntregy.h"
#include "lib/tbs/tbs_pname.h"

namespace {

struct buffer {
    std::vector<char> b = std::vector<char>(TBS_PNAME_BUF_SIZE, 'x');
    char *p() { return b.data(); }
    // A result is terminated inside the buffer; a refused one is empty.
    void check(tbs_status_t st) {
        FUZZ_CHECK(std::memchr(b.data(), 0, b.size()) != nullptr);
        if (st != 0) FUZZ_CHECK(b[0] == '\0');
    }
};

const char *const kSuffixes[] = {
    nullptr, "#v", "@", "@@@", "::", "/@@", ".", "\\@@",
    "a-suffix-of-sixty-three-characters-the-most-the-parameter-holds",
};

// The parameter is rewritten only when the choice changes.
void choose_suffix(uint8_t b) {
    static int current = 0;
    int want = b % (sizeof kSuffixes / sizeof kSuffixes[0]);
    if (want == current) return;
    if (kSuffixes[want]) ntregy_set_nimfs_param(NTREGY_NIMFS_HISTORYMODESUFFIX, kSuffixes[want], nullptr);
    else ntregy_del_nimfs_param(NTREGY_NIMFS_HISTORYMODESUFFIX);
    tbs_pname_forget();
    current = want;
}

}  // namespace

std::vector<fuzz_bytes> fuzz_seeds() {
    auto with = [](uint8_t flags, const std::string &rest) {
        fuzz_bytes b{flags};
        b.insert(b.end(), rest.begin(), rest.end());
        return b;
    };
    using namespace std::string_literals;
    return {with(0, "/vobs/src/file.c\0;1"s), with(0, "/vobs/src/file.c@@/main/3\0"s),
            with(0, "/vobs/bin/prog@@12-Mar.14:30.4711\0"s), with(1, "/a/b#v/c\0.x"s), with(5, "/vobs/x/@@/y\0"s),
            with(0, "/\0"s), with(0, "relative/leaf\0@@"s)};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool once = (fuzz_product_host(), fuzz_quiet_messages(), true);
    (void)once;
    if (size < 1) return 0;
    choose_suffix(data[0]);
    std::string name = fuzz_text(data + 1, size - 1);
    std::string extension = name.size() + 2 <= size ? fuzz_text(data + 2 + name.size(), size - 2 - name.size()) : "";
    const char *pname = name.c_str(), *ext = extension.empty() ? nullptr : extension.c_str();

    buffer sfx;
    FUZZ_CHECK(tbs_version_ext_pname(sfx.p(), "", nullptr) == 0);
    size_t slen = std::strlen(sfx.p());
    FUZZ_CHECK(slen > 0);

    buffer ext_name;
    tbs_status_t st = tbs_version_ext_pname(ext_name.p(), pname, nullptr);
    ext_name.check(st);
    if (st == 0) {
        // The name ends with the suffix, which strips off again.
        int index = -1;
        size_t len = std::strlen(ext_name.p());
        FUZZ_CHECK(tbs_pname_contains_version_suffix_at_index(ext_name.p(), &index) == 1);
        FUZZ_CHECK(index == int(len - slen));
        tbs_strip_ver_ext_chars(ext_name.p());
        FUZZ_CHECK(std::strcmp(ext_name.p(), pname) == 0);
    }
    buffer with_ext;
    with_ext.check(tbs_version_ext_pname_sil(with_ext.p(), pname, ext, 1));
    buffer prefixed;
    prefixed.check(tbs_version_prefix_pname(prefixed.p(), pname, ext));
    int index = -1;
    if (tbs_pname_contains_version_suffix_at_index(pname, &index))
        FUZZ_CHECK(index >= 0 && size_t(index) + slen <= std::strlen(pname));
    int pos = -1;
    unsigned long number = 0;
    if (tbs_decode_do_pname(pname, &pos, &number) == 0)
        FUZZ_CHECK(pos >= 0 && size_t(pos) + slen <= std::strlen(pname));
    std::string copy = pname;
    tbs_strip_ver_ext_chars(copy.data());
    buffer root;
    root.check(tbs_view_root(root.p(), pname));
    return 0;
}

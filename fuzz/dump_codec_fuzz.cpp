// The dump codec over damaged dump files: a pass file read record by record
// with every field getter, each token taken as an oid, a word, a wide, a
// value text of every kind and an escaped byte text; and a string dump
// file read at offsets the input names.  Every decoder answers with a
// refusal, reads nothing beyond its input and never ends the process;
// what decodes must encode back to itself.
//
// Input: case 0, a pass file; case 1, a count byte, that many 8-byte
// offsets (and a length byte each), then the string file's bytes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/support/fuzz_support.h"
#include "lib/db/dump/db__dump_fmt.h"
#include "lib/db/dump/db__dump_in.h"
#include "lib/db/dump/db__strfile.h"

namespace {

void check_token(std::string_view t) {
    tbs_oid_t o;
    if (db__dump_oid_from_text(t, &o)) {
        char buf[DB__DUMP_OID_TEXT_SIZE];
        tbs_oid_t back;
        FUZZ_CHECK(db__dump_oid_from_text(db__dump_oid_to_text(&o, buf), &back));
        FUZZ_CHECK(std::memcmp(&o, &back, sizeof o) == 0);
    }
    uint32_t w;
    uint64_t x;
    (void)db__dump_parse_word(t, &w);
    (void)db__dump_parse_wide(t, &x);
    for (int32_t vt = 0; vt <= 6; ++vt) {
        db__dump_value_t v;
        const int32_t r = db__dump_value_from_text(vt, t, &v);
        FUZZ_CHECK(r == 1 || r == 0 || r == -1);
        if (r != 1) continue;
        std::string text;
        FUZZ_CHECK(db__dump_value_to_text(vt, v, &text));
        db__dump_value_t again;
        if (vt != 4 || text.find('\0') == std::string::npos)
            FUZZ_CHECK(db__dump_value_from_text(vt, text, &again) == 1);
    }
    std::vector<uint8_t> bytes;
    for (uint32_t len : {0u, uint32_t(t.size()), 3u}) {
        if (db__dump_unescape(t, len, &bytes)) {
            FUZZ_CHECK(bytes.size() <= t.size());
            FUZZ_CHECK(db__dump_escape(bytes.data(), bytes.size()).size() <= 2 * bytes.size());
        }
    }
}

void pass_file(const uint8_t *data, size_t size) {
    if (size == 0) return;
    std::vector<uint8_t> copy(data, data + size);
    db__dump_in_t in;
    in.stream = fmemopen(copy.data(), copy.size(), "rb");
    if (!in.stream) return;
    dump_rec_kind kind;
    int64_t last = 0;
    for (int32_t r; (r = db__dump_in_next(&in, &kind)) != 0;) {
        FUZZ_CHECK(in.record_no == last + 1);
        last = in.record_no;
        if (r < 0) {
            if (r == -2) break;
            continue;
        }
        FUZZ_CHECK(kind >= 1);
        std::string_view t;
        size_t fields = 0;
        while (db__dump_get_token(&in, &t)) {
            FUZZ_CHECK(!t.empty() && t.find(' ') == std::string_view::npos);
            check_token(t);
            ++fields;
        }
        FUZZ_CHECK(db__dump_at_end(&in));
        FUZZ_CHECK(fields <= size);
        uint32_t w;
        FUZZ_CHECK(!db__dump_get_word(&in, &w));
    }
    db__dump_in_close(&in);
}

void string_file(const uint8_t *data, size_t size) {
    if (size < 1) return;
    size_t n = data[0] % 8;
    const size_t head = 1 + 9 * n;
    if (size <= head) return;
    std::vector<uint8_t> file(data + head, data + size);
    // A real descriptor: the reader reads its window with pread.
    const int fd = memfd_create("strfile", MFD_CLOEXEC);
    if (fd < 0) return;
    if (write(fd, file.data(), file.size()) != ssize_t(file.size())) {
        close(fd);
        return;
    }
    strfile_t s{};
    s.stream = fdopen(fd, "rb");
    if (!s.stream) {
        close(fd);
        return;
    }
    s.size = file.size();
    for (size_t i = 0; i < n; ++i) {
        uint64_t off;
        std::memcpy(&off, data + 1 + 9 * i, 8);
        if (i % 2) off %= file.size() + 2;
        const int32_t len = 1 + data[1 + 9 * i + 8];
        std::vector<char> buf(size_t(len), 'x');
        const int32_t r = strfile_read(&s, off, len, buf.data());
        FUZZ_CHECK(r == 1 || r == 0 || r == -1);
        if (r >= 0) FUZZ_CHECK(std::memchr(buf.data(), 0, buf.size()) != nullptr);
        std::string all;
        const int32_t ra = strfile_read_all(&s, off, &all);
        FUZZ_CHECK(ra == 1 || ra == -1);
        if (ra == 1) FUZZ_CHECK(off + all.size() < file.size());
    }
    std::fclose(s.stream);
    std::free(s.window);
}

std::vector<fuzz_bytes> pass_seeds() {
    return fuzz_texts({"[ 1 27 50 ]\n[ f 0 0 ]\n[ 4 1 1a2b3c4d.5e6f.11d4.0001020304050607 18 2 0 ]\n[ 2 ]\n",
                       "[ 1 23 36 ]\r\n[ 1e 12.3.4.00000000000000ff 2 5 0 ]\r\n[ 2 ]\r\n",
                       "[ 31 0.0.0.0000000000000000 1 5f5e1000 5f5e1000 4 a 0.0.0.0000000000000000 1 5 ]\n"});
}

std::vector<fuzz_bytes> string_seeds() {
    fuzz_bytes b = {2};
    for (uint64_t off : {2ull, 5ull}) {
        uint8_t w[8];
        std::memcpy(w, &off, 8);
        b.insert(b.end(), w, w + 8);
        b.push_back(3);
    }
    const char file[] = "\0\0abc\0\x01\x02\xfe";
    b.insert(b.end(), file, file + sizeof file);
    return {b};
}

const fuzz_case cases[] = {
    {"pass file", pass_file, pass_seeds},
    {"string file", string_file, string_seeds},
};

}  // namespace

std::vector<fuzz_bytes> fuzz_seeds() { return fuzz_case_seeds(cases); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_dispatch(cases, data, size);
    return 0;
}

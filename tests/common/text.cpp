/*
 * Escapes text for regular expressions and reads files for tests, in binary mode so that the bytes
 * arrive as stored.
 */
#include "tests/common/text.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace orvo_test {

std::string regex_literal(const std::string &s) {
    std::string out;
    for (char c : s) {
        if (strchr("\\^$.|?*+()[]{}", c)) out += '\\';
        out += c;
    }
    return out;
}

std::vector<unsigned char> file_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string file_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

uint32_t host_u32(const std::vector<unsigned char> &f, size_t off) {
    uint32_t v;
    // off + 4 must not exceed f.size(). Copying the bytes lets off be unaligned.
    memcpy(&v, f.data() + off, 4);
    return v;
}

}  // namespace orvo_test

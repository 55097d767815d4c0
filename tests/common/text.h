// Small text and file helpers for tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvo_test {

// s with every regular-expression special character escaped, for matching
// it literally (death-test messages).
std::string regex_literal(const std::string &s);

// The whole file as bytes; empty when it cannot be read.
std::vector<unsigned char> file_bytes(const std::string &path);

// The whole file as text; empty when it cannot be read.
std::string file_text(const std::string &path);

// The 32-bit word in host order at offset off of f.
uint32_t host_u32(const std::vector<unsigned char> &f, size_t off);

}  // namespace orvo_test

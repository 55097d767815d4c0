// Hexadecimal text for byte strings in tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvo_test {

using bytes = std::vector<uint8_t>;

// Pairs of hex digits; spaces between pairs are skipped.
bytes from_hex(const std::string &hex);

// Two digits a byte, upper or lower case.
std::string to_hex(const bytes &b, bool upper = true);

}  // namespace orvo_test

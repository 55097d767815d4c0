// The container format of the stand-in type managers (host/services/stdmgr): every
// version of an element in one container file, our own format:
//
//   "orvo-mgr 1\n";
//   at most one "E <key>\n": the element;
//   then per branch "B <key> <number in hex>\n";
//   then per version "V <key> <length in hex>\n", the version's bytes and "\n".
//
// A key is an oid text (1 to 64 of [0-9A-Za-z.:_-]); branch keys are
// unique among the branches, version keys among the versions.  Numbers
// and lengths are lower-case hex without leading zeros, a number at most
// 32 bits.  Decoding keeps that order, bounds every length by the bytes
// left and fails (false) on anything else; nothing is read past the input.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct mgr_store_t {
    std::string element;                                        // empty: none
    std::vector<std::pair<std::string, uint32_t>> branches;     // key, number
    std::vector<std::pair<std::string, std::string>> versions;  // key, data
    const std::string *find(const std::string &key) const;
    bool has_branch(const std::string &key) const;
};

bool mgr_store_key_ok(const std::string &key);
bool mgr_store_decode(const std::string &bytes, mgr_store_t *out);
std::string mgr_store_encode(const mgr_store_t &store);

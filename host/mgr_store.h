// The container format of the stand-in type managers (host/stdmgr): every
// version of an element in one container file, our own format:
//
//   "orvo-mgr 1\n", then per version "V <key> <length in hex>\n", the
//   version's bytes and "\n".
//
// A key is the version's oid text (1 to 64 of [0-9A-Za-z.:_-]); keys are
// unique in a container.  Decoding bounds every length by the bytes left
// and fails (false) on anything else; nothing is read past the input.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct mgr_store_t {
    std::vector<std::pair<std::string, std::string>> versions;  // key, data
    const std::string *find(const std::string &key) const;
};

bool mgr_store_key_ok(const std::string &key);
bool mgr_store_decode(const std::string &bytes, mgr_store_t *out);
std::string mgr_store_encode(const mgr_store_t &store);

#include "host/mgr_store.h"

#include <cstdio>
#include <cctype>
#include <cstring>

namespace {
constexpr const char kHeader[] = "orvo-mgr 1\n";
}

const std::string *mgr_store_t::find(const std::string &key) const {
    for (const auto &v : versions)
        if (v.first == key) return &v.second;
    return nullptr;
}

bool mgr_store_key_ok(const std::string &key) {
    if (key.empty() || key.size() > 64) return false;
    for (char c : key)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || (c && std::strchr(".:_-", c))))
            return false;
    return true;
}

bool mgr_store_decode(const std::string &bytes, mgr_store_t *out) {
    out->versions.clear();
    size_t at = sizeof kHeader - 1;
    if (bytes.compare(0, at, kHeader) != 0) return false;
    while (at < bytes.size()) {
        size_t eol = bytes.find('\n', at);
        if (eol == std::string::npos || eol - at > 100 || bytes[at] != 'V' || bytes[at + 1] != ' ')
            return false;
        std::string line = bytes.substr(at + 2, eol - at - 2);
        size_t sp = line.find(' ');
        if (sp == std::string::npos) return false;
        std::string key = line.substr(0, sp), len = line.substr(sp + 1);
        // The length as the encoder writes it: lower-case hex, no leading zero.
        if (!mgr_store_key_ok(key) || len.empty() || len.size() > 16 || (len.size() > 1 && len[0] == '0'))
            return false;
        unsigned long long n = 0;
        for (char c : len) {
            int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (d < 0) return false;
            n = n * 16 + static_cast<unsigned>(d);
        }
        at = eol + 1;
        if (n > bytes.size() - at || bytes.size() - at - n < 1 || bytes[at + n] != '\n') return false;
        if (out->find(key)) return false;
        out->versions.emplace_back(key, bytes.substr(at, n));
        at += n + 1;
    }
    return true;
}

std::string mgr_store_encode(const mgr_store_t &store) {
    std::string out = kHeader;
    for (const auto &v : store.versions) {
        char head[128];
        std::snprintf(head, sizeof head, "V %s %zx\n", v.first.c_str(), v.second.size());
        out += head;
        out += v.second;
        out += '\n';
    }
    return out;
}

#include "platform/mgr_store.h"

#include <cstdio>
#include <cctype>
#include <cstring>

namespace {

constexpr const char kHeader[] = "orvo-mgr 1\n";

// A number as the encoder writes it: lower-case hex, no leading zero, at
// most digits long.
bool hex_ok(const std::string &s, size_t digits, unsigned long long *n) {
    if (s.empty() || s.size() > digits || (s.size() > 1 && s[0] == '0')) return false;
    *n = 0;
    for (char c : s) {
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (d < 0) return false;
        *n = *n * 16 + static_cast<unsigned>(d);
    }
    return true;
}

}  // namespace

const std::string *mgr_store_t::find(const std::string &key) const {
    for (const auto &v : versions)
        if (v.first == key) return &v.second;
    return nullptr;
}

bool mgr_store_t::has_branch(const std::string &key) const {
    for (const auto &b : branches)
        if (b.first == key) return true;
    return false;
}

bool mgr_store_key_ok(const std::string &key) {
    if (key.empty() || key.size() > 64) return false;
    for (char c : key)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || (c && std::strchr(".:_-", c))))
            return false;
    return true;
}

bool mgr_store_decode(const std::string &bytes, mgr_store_t *out) {
    *out = mgr_store_t{};
    size_t at = sizeof kHeader - 1;
    if (bytes.compare(0, at, kHeader) != 0) return false;
    // Records in their order: E (once), B, V.
    int stage = 0;
    while (at < bytes.size()) {
        size_t eol = bytes.find('\n', at);
        if (eol == std::string::npos || eol - at > 100 || eol - at < 2 || bytes[at + 1] != ' ') return false;
        const char kind = bytes[at];
        std::string line = bytes.substr(at + 2, eol - at - 2);
        at = eol + 1;
        if (kind == 'E') {
            if (stage > 0 || !mgr_store_key_ok(line)) return false;
            out->element = line;
            stage = 1;
            continue;
        }
        size_t sp = line.find(' ');
        if (sp == std::string::npos) return false;
        std::string key = line.substr(0, sp), num = line.substr(sp + 1);
        unsigned long long n = 0;
        if (!mgr_store_key_ok(key)) return false;
        if (kind == 'B') {
            if (stage > 2 || !hex_ok(num, 8, &n) || out->has_branch(key)) return false;
            out->branches.emplace_back(key, static_cast<uint32_t>(n));
            stage = 2;
            continue;
        }
        if (kind != 'V' || !hex_ok(num, 16, &n)) return false;
        if (n > bytes.size() - at || bytes.size() - at - n < 1 || bytes[at + n] != '\n') return false;
        if (out->find(key)) return false;
        out->versions.emplace_back(key, bytes.substr(at, n));
        at += n + 1;
        stage = 3;
    }
    return true;
}

std::string mgr_store_encode(const mgr_store_t &store) {
    std::string out = kHeader;
    char head[128];
    if (!store.element.empty()) out += "E " + store.element + "\n";
    for (const auto &b : store.branches) {
        std::snprintf(head, sizeof head, "B %s %x\n", b.first.c_str(), b.second);
        out += head;
    }
    for (const auto &v : store.versions) {
        std::snprintf(head, sizeof head, "V %s %zx\n", v.first.c_str(), v.second.size());
        out += head;
        out += v.second;
        out += '\n';
    }
    return out;
}

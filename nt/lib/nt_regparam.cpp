#include "nt/lib/nt_regparam.h"

#include "nt/lib/nt_private.h"

#include <string.h>

#include <map>
#include <string>

namespace {
std::map<int, uint32_t> dwords;
std::map<int, std::string> strings;
}  // namespace

int ntp_param_dword(int id, uint32_t *value) {
    ntp_library_guard g;
    auto it = dwords.find(id);
    if (it == dwords.end()) return 0;
    if (value) *value = it->second;
    return 1;
}

int ntp_param_string(int id, char *buf, size_t size) {
    ntp_library_guard g;
    auto it = strings.find(id);
    if (it == strings.end() || !buf || size == 0) return 0;
    size_t n = it->second.size() < size - 1 ? it->second.size() : size - 1;
    memcpy(buf, it->second.data(), n);
    buf[n] = '\0';
    return 1;
}

int ntp_param_set_dword(int id, uint32_t value) {
    ntp_library_guard g;
    dwords[id] = value;
    return 0;
}

int ntp_param_set_string(int id, const char *value) {
    ntp_library_guard g;
    strings[id] = value ? value : "";
    return 0;
}

void ntp_param_clear(int id) {
    ntp_library_guard g;
    dwords.erase(id);
    strings.erase(id);
}

// Internal to the platform layer's identity modules.
#pragma once

#include "lib/ks/ntregy.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

// The platform library lock (nt_lock_library).
void ntp_lock_library();
void ntp_unlock_library();

struct ntp_library_guard {
    ntp_library_guard() { ntp_lock_library(); }
    ~ntp_library_guard() { ntp_unlock_library(); }
    ntp_library_guard(const ntp_library_guard &) = delete;
    ntp_library_guard &operator=(const ntp_library_guard &) = delete;
};

// A numbered registry parameter (ntregy): 1 with the value when it can be
// read, else 0.
inline int ntp_param_dword(int id, uint32_t *value) {
    uint32_t v = 0;
    if (ntregy_get_param(id, sizeof v, &v, nullptr) != 0) return 0;
    if (value) *value = v;
    return 1;
}
inline int ntp_param_string(int id, char *buf, size_t size) {
    if (!buf || size == 0) return 0;
    memset(buf, 0, size);
    if (ntregy_get_param(id, size, buf, nullptr) != 0) {
        buf[0] = '\0';
        return 0;
    }
    buf[size - 1] = '\0';
    return 1;
}

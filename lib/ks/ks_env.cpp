#include "lib/ks/ks_env.h"

#include "nt/lib/nt_lib.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

constexpr unsigned char fold(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

}  // namespace

// Every environment access holds the platform library lock.
void ks_env_lock() { nt_lock_library(); }
void ks_env_unlock() { nt_unlock_library(); }

char *ks_getenv(const char *name, char *buf, size_t size, size_t *length) {
    ks_env_lock();
    const char *value = getenv(name);
    char *result = nullptr;
    if (value == nullptr) {
        if (length) *length = 0;
    } else {
        size_t n = strlen(value);
        if (length) *length = n + 1;
        if (buf != nullptr && size != 0) {
            size_t copy = n < size - 1 ? n : size - 1;
            memcpy(buf, value, copy);
            buf[copy] = '\0';
            buf[size - 1] = '\0';
        }
        result = buf;
    }
    ks_env_unlock();
    return result;
}

bool ks_getenv_string(const char *name, std::string *out) {
    struct held {
        held() { ks_env_lock(); }
        ~held() { ks_env_unlock(); }
    } g;
    const char *value = getenv(name);
    if (value) out->assign(value);
    return value != nullptr;
}

int ks_putenv(const char *text) {
    const char *eq = text ? strchr(text, '=') : nullptr;
    if (eq == nullptr || eq == text) {
        errno = EINVAL;
        return -1;
    }
    std::string name(text, eq - text);
    ks_env_lock();
    int rc = eq[1] == '\0' ? unsetenv(name.c_str()) : setenv(name.c_str(), eq + 1, 1);
    ks_env_unlock();
    return rc;
}

size_t ks_expand_env_strings(const char *text, char *buf, size_t size) {
    std::string out;
    if (text) {
        ks_env_lock();
        for (const char *p = text; *p;) {
            const char *close = *p == '%' ? strchr(p + 1, '%') : nullptr;
            if (!close) {
                out += *p++;
                continue;
            }
            std::string name(p + 1, close);
            const char *value = name.empty() ? nullptr : getenv(name.c_str());
            if (value) {
                out += value;
            } else {
                out.append(p, close + 1);
            }
            p = close + 1;
        }
        ks_env_unlock();
    }
    if (buf && out.size() < size) memcpy(buf, out.c_str(), out.size() + 1);
    return out.size() + 1;
}

unsigned ks_next_small_prime(unsigned n) {
    static constexpr unsigned primes[] = {7, 17, 31, 61, 127, 257, 509, 1021, 2053};
    for (unsigned p : primes)
        if (p >= n) return p;
    return 4093;
}

namespace ks {

int strcasecmp(const char *a, const char *b) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(a);
    const unsigned char *q = reinterpret_cast<const unsigned char *>(b);
    for (;; p++, q++) {
        int d = fold(*p) - fold(*q);
        if (d != 0 || *p == '\0') return d;
    }
}

int strncasecmp(const char *a, const char *b, size_t n) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(a);
    const unsigned char *q = reinterpret_cast<const unsigned char *>(b);
    for (; n > 0; n--, p++, q++) {
        int d = fold(*p) - fold(*q);
        if (d != 0 || *p == '\0') return d;
    }
    return 0;
}

}  // namespace ks

// Host names: equality of names and of hosts, this machine and its
// alternate names, and the host part of a pathname.
#include "lib/ks/fileutl.h"

#include "lib/ks/ks_env.h"
#include "lib/ks/ks_product.h"
#include "lib/ks/strutl.h"
#include "lib/ks/sysutl.h"

#include <netdb.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

// Cleared the first time the alternate names file cannot be opened.
std::atomic<bool> g_alt_file{true};

bool addresses_meet(const addrinfo *a, const addrinfo *b) {
    if (sysutl_sockaddr_host_equal(a->ai_addr, b->ai_addr)) return true;
    for (const addrinfo *x = a; x; x = x->ai_next)
        for (const addrinfo *y = b; y; y = y->ai_next)
            if (x->ai_family == y->ai_family && sysutl_sockaddr_host_equal(x->ai_addr, y->ai_addr))
                return true;
    return false;
}

}  // namespace

int fileutl_hostnames_equal(const char *a, const char *b) {
    if (!a || !b) return 0;
    return std::strcmp(a, b) == 0 || ks::strcasecmp(a, b) == 0;
}

int fileutl_hosts_equal(const char *a, const char *b) {
    if (!a || !b) return 0;
    if (ks::strcasecmp(a, b) == 0) return 1;
    addrinfo *ra = nullptr, *rb = nullptr;
    int equal = 0;
    if (sysutl_host_addr(a, nullptr, 0, &ra) == 0 && sysutl_host_addr(b, nullptr, 0, &rb) == 0)
        equal = addresses_meet(ra, rb);
    if (ra) freeaddrinfo(ra);
    if (rb) freeaddrinfo(rb);
    return equal;
}

FILE *fileutl_set_alt_hostname() {
    char path[FILEUTL_MAXPATHLEN];
    ks_host_config_dir(path, "alternate_hostnames");
    return std::fopen(path, "r");
}

char *fileutl_get_alt_hostname(FILE *stream, char *buf, size_t size) {
    if (!stream || !buf || size < 2) return nullptr;
    if (!std::fgets(buf, int(size < 1023 ? size : 1023), stream)) return nullptr;
    size_t n = std::strlen(buf);
    if (n && buf[n - 1] == '\n') buf[--n] = 0;
    if (n && buf[n - 1] == '\r') buf[--n] = 0;
    return buf;
}

void fileutl_end_alt_hostname(FILE *stream) {
    if (stream) std::fclose(stream);
}

int fileutl_is_localhost(const char *name) {
    if (!name) return 0;
    if (fileutl_hosts_equal(name, sysutl_myhostname())) return 1;
    if (!g_alt_file.load()) return 0;
    FILE *f = fileutl_set_alt_hostname();
    if (!f) {
        g_alt_file = false;
        return 0;
    }
    char line[1024];
    int local = 0;
    while (!local && fileutl_get_alt_hostname(f, line, sizeof line))
        local = fileutl_hosts_equal(name, line);
    fileutl_end_alt_hostname(f);
    return local;
}

// Interim form until the pathname locations land: the server of a remote
// name, this host's name for anything else; mapped names are not expanded.
int fileutl_path_host(const char *path, char *out, size_t size) {
    if (!path || !out || !size) {
        errno = EINVAL;
        return -1;
    }
    const char *host = sysutl_myhostname();
    size_t len = std::strlen(host);
    if (fileutl_is_sep(path[0]) && fileutl_is_sep(path[1])) {
        host = path + 2;
        if (!*host || fileutl_is_sep(*host)) {
            errno = EINVAL;
            return -1;
        }
        const char *sep = std::strchr(host, '/');
        if (!sep) {
            errno = EINVAL;
            return -1;
        }
        len = size_t(sep - host);
    }
    if (len >= size) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(out, host, len);
    out[len] = 0;
    return 0;
}

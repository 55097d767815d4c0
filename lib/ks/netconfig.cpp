// The built-in network configuration, NETPATH walks, the port sequence and
// address texts.
#include "lib/ks/netconfig.h"

#include "include/ks_errno.h"
#include "lib/ks/ks_env.h"

#include <arpa/inet.h>
#include <time.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

const ks_netconfig table[] = {
    {"udp6", KS_NC_TPI_CLTS, 0, "inet6", "udp", "-", 0, nullptr, {}},
    {"tcp6", KS_NC_TPI_COTS_ORD, 0, "inet6", "tcp", "-", 0, nullptr, {}},
    {"udp", KS_NC_TPI_CLTS, 0, "inet", "udp", "-", 0, nullptr, {}},
    {"tcp", KS_NC_TPI_COTS_ORD, 0, "inet", "tcp", "-", 0, nullptr, {}},
};
constexpr size_t table_size = sizeof table / sizeof table[0];
constexpr uint32_t NC_VISIBLE = 1;
constexpr uint32_t NETPATH_MARK = 0xF00D;

struct table_walk {
    size_t next = 0;
};

struct netpath_walk {
    uint32_t mark = NETPATH_MARK;
    table_walk *tw = nullptr;  // NETPATH unset
    std::string value;         // NETPATH's value
    size_t pos = 0;
    std::vector<const ks_netconfig *> handed_out;
};

std::mutex port_lock;
uint16_t port_last;  // 0: not started

thread_local int inet_error;

}  // namespace

const ks_netconfig *ks_getnetconfigent(const char *netid) {
    if (!netid) return nullptr;
    for (const ks_netconfig &nc : table)
        if (std::strcmp(nc.nc_netid, netid) == 0) return &nc;
    return nullptr;
}

void ks_freenetconfigent(const ks_netconfig *) {}

void *ks_setnetconfig() { return new (std::nothrow) table_walk; }

const ks_netconfig *ks_getnetconfig(void *handle) {
    auto *w = static_cast<table_walk *>(handle);
    if (!w || w->next >= table_size) return nullptr;
    return &table[w->next++];
}

int ks_endnetconfig(void *handle) {
    if (!handle) return -1;
    delete static_cast<table_walk *>(handle);
    return 0;
}

void *ks_setnetpath() {
    auto *w = new (std::nothrow) netpath_walk;
    if (!w) return nullptr;
    char buf[1024];
    if (ks_getenv("NETPATH", buf, sizeof buf, nullptr)) {
        w->value = buf;
    } else {
        w->tw = static_cast<table_walk *>(ks_setnetconfig());
        if (!w->tw) {
            delete w;
            return nullptr;
        }
    }
    return w;
}

const ks_netconfig *ks_getnetpath(void *handle) {
    auto *w = static_cast<netpath_walk *>(handle);
    if (!w || w->mark != NETPATH_MARK) return nullptr;
    if (w->tw) {
        while (const ks_netconfig *nc = ks_getnetconfig(w->tw))
            if (nc->nc_flag & NC_VISIBLE) {
                w->handed_out.push_back(nc);
                return nc;
            }
        return nullptr;
    }
    // Names separated by ':'; "\:" is a colon of the name, "\\" a backslash.
    while (w->pos < w->value.size()) {
        std::string name;
        size_t i = w->pos;
        for (; i < w->value.size(); i++) {
            char c = w->value[i];
            if (c == '\\' && i + 1 < w->value.size() &&
                (w->value[i + 1] == ':' || w->value[i + 1] == '\\')) {
                name += w->value[++i];
            } else if (c == ':') {
                break;
            } else {
                name += c;
            }
        }
        w->pos = i < w->value.size() ? i + 1 : i;
        if (const ks_netconfig *nc = ks_getnetconfigent(name.c_str())) {
            w->handed_out.push_back(nc);
            return nc;
        }
    }
    return nullptr;
}

int ks_endnetpath(void *handle) {
    auto *w = static_cast<netpath_walk *>(handle);
    if (!w || w->mark != NETPATH_MARK) return -1;
    delete w->tw;
    w->mark = 0;
    delete w;
    return 0;
}

uint16_t ks_bindresvport_next_port() {
    std::lock_guard<std::mutex> g(port_lock);
    if (port_last == 0) {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
        port_last = static_cast<uint16_t>(49152 + ms % 16384);
        return port_last;
    }
    port_last = port_last == 65535 ? 49152 : static_cast<uint16_t>(port_last + 1);
    return port_last;
}

void ks_bindresvport_set_port(uint16_t last) {
    std::lock_guard<std::mutex> g(port_lock);
    port_last = last;
}

int ks_inet_pton(int family, const char *text, void *addr) {
    if (family != AF_INET && family != AF_INET6) {
        inet_error = KS_WSAEAFNOSUPPORT;
        return -1;
    }
    return inet_pton(family, text, addr) == 1 ? 1 : 0;
}

const char *ks_inet_ntop(int family, const void *addr, char *text, size_t size) {
    if (family != AF_INET && family != AF_INET6) {
        inet_error = KS_WSAEAFNOSUPPORT;
        return nullptr;
    }
    const char *r = inet_ntop(family, addr, text, static_cast<socklen_t>(size));
    if (!r) inet_error = 8;  // not enough memory
    return r;
}

int ks_inet_last_error() { return inet_error; }

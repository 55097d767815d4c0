// The duplicate-request cache: a hash of keys over a list in arrival order.
#include "platform/nirpc.h"

#include <netinet/in.h>

#include <cstring>
#include <list>
#include <unordered_map>

namespace {

struct entry {
    std::string key;
    time_t born;
    bool done;
    bool saved;
    std::string reply;
};

struct cache {
    std::list<entry> order;  // oldest first
    std::unordered_map<std::string, std::list<entry>::iterator> index;
    size_t capacity = NIRPC_CAPACITY;
    int seconds = NIRPC_SECONDS;
    time_t (*clock)() = nullptr;

    time_t now() const { return clock ? clock() : time(nullptr); }
    void drop_front() {
        index.erase(order.front().key);
        order.pop_front();
    }
    void expire() {
        time_t t = now();
        while (!order.empty() && t - order.front().born >= seconds) drop_front();
    }
};

cache &the() {
    static cache c;
    return c;
}

// Family, address, port, stamp and sequence as bytes; false for a family
// other than IPv4 and IPv6.
bool make_key(const sockaddr_storage &peer, int64_t stamp, uint32_t sequence, std::string *key) {
    key->clear();
    key->push_back(static_cast<char>(peer.ss_family));
    if (peer.ss_family == AF_INET) {
        const auto &a = reinterpret_cast<const sockaddr_in &>(peer);
        key->append(reinterpret_cast<const char *>(&a.sin_addr), sizeof a.sin_addr);
        key->append(reinterpret_cast<const char *>(&a.sin_port), sizeof a.sin_port);
    } else if (peer.ss_family == AF_INET6) {
        const auto &a = reinterpret_cast<const sockaddr_in6 &>(peer);
        key->append(reinterpret_cast<const char *>(&a.sin6_addr), sizeof a.sin6_addr);
        key->append(reinterpret_cast<const char *>(&a.sin6_port), sizeof a.sin6_port);
    } else {
        return false;
    }
    key->append(reinterpret_cast<const char *>(&stamp), sizeof stamp);
    key->append(reinterpret_cast<const char *>(&sequence), sizeof sequence);
    return true;
}

entry *find(const sockaddr_storage &peer, int64_t stamp, uint32_t sequence) {
    std::string key;
    if (!make_key(peer, stamp, sequence, &key)) return nullptr;
    auto it = the().index.find(key);
    return it == the().index.end() ? nullptr : &*it->second;
}

}  // namespace

int nirpc_fetch(const sockaddr_storage &peer, int64_t stamp, uint32_t sequence,
                std::string *reply) {
    cache &c = the();
    std::string key;
    if (!make_key(peer, stamp, sequence, &key)) return NIRPC_FAILED;
    c.expire();
    if (auto it = c.index.find(key); it != c.index.end()) {
        entry &e = *it->second;
        if (!e.done || !e.saved) return NIRPC_DROP;
        *reply = e.reply;
        return NIRPC_REPLY;
    }
    if (c.capacity == 0) return NIRPC_NEW;
    while (c.order.size() >= c.capacity) c.drop_front();
    c.order.push_back({key, c.now(), false, false, {}});
    c.index.emplace(std::move(key), std::prev(c.order.end()));
    return NIRPC_NEW;
}

void nirpc_save(const sockaddr_storage &peer, int64_t stamp, uint32_t sequence,
                const void *bytes, size_t size) {
    if (entry *e = find(peer, stamp, sequence)) {
        e->reply.assign(static_cast<const char *>(bytes), size);
        e->saved = true;
    }
}

void nirpc_set_finish(const sockaddr_storage &peer, int64_t stamp, uint32_t sequence) {
    std::string key;
    if (!make_key(peer, stamp, sequence, &key)) return;
    cache &c = the();
    auto it = c.index.find(key);
    if (it == c.index.end()) return;
    if (!it->second->saved) {
        c.order.erase(it->second);
        c.index.erase(it);
        return;
    }
    it->second->done = true;
}

void nirpc_reset(size_t capacity, int seconds, time_t (*clock)()) {
    cache &c = the();
    c.order.clear();
    c.index.clear();
    c.capacity = capacity;
    c.seconds = seconds;
    c.clock = clock;
}

size_t nirpc_size() { return the().order.size(); }

// Record streams in tests: an in-memory peer, a stream over it, and a
// watch on the sizes the decoders allocate.
#pragma once

#include "lib/ks/xdr_int.h"
#include "lib/ks/xdr_rec.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace rec_test {

// An in-memory peer: writes are recorded one by one; reads come from a
// queue of chunks, each read returning at most one chunk.  An empty queue
// reads 0 ("nothing now") or -1 (end of connection).
struct pipe_peer {
    std::vector<std::string> writes;
    std::deque<std::string> chunks;
    bool eof_when_empty = true;
    int short_write = 0;  // when set, writes report this count

    static int read(void *h, char *buf, int len) {
        auto *p = static_cast<pipe_peer *>(h);
        if (p->chunks.empty()) return p->eof_when_empty ? -1 : 0;
        std::string &c = p->chunks.front();
        size_t n = std::min<size_t>(len, c.size());
        std::memcpy(buf, c.data(), n);
        c.erase(0, n);
        if (c.empty()) p->chunks.pop_front();
        return static_cast<int>(n);
    }
    static int write(void *h, const char *buf, int len) {
        auto *p = static_cast<pipe_peer *>(h);
        p->writes.emplace_back(buf, len);
        return p->short_write ? p->short_write : len;
    }
};

inline std::string header(uint32_t word) {
    uint32_t net = htonl(word);
    return std::string(reinterpret_cast<char *>(&net), 4);
}

struct rec_stream {
    ks_xdr_t x{};
    pipe_peer peer;
    rec_stream(uint32_t sendsize, uint32_t recvsize, int op) {
        EXPECT_EQ(ks_xdrrec_create(&x, sendsize, recvsize, &peer, pipe_peer::read,
                                   pipe_peer::write), 1);
        x.op = op;
    }
    ~rec_stream() { xdr_destroy(&x); }
};

// Records the largest block the decoders ask for while it lives.
struct alloc_watch {
    static inline size_t largest = 0;
    alloc_watch() {
        largest = 0;
        ks_xdr_alloc_hook = [](size_t n) { largest = std::max(largest, n); };
    }
    ~alloc_watch() { ks_xdr_alloc_hook = nullptr; }
};

}  // namespace rec_test

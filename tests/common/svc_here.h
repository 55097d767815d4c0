// A program served in the test's own process on a loopback port, by a
// thread until every connection it accepted has closed (or 20 s pass
// without a call), each call through the given dispatcher.
#pragma once

#include <cstdint>
#include <functional>
#include <thread>

struct ks_svc_req_t;
struct ks_xprt_t;

struct svc_here {
    typedef void (*serve_fn)(ks_svc_req_t *, ks_xprt_t *);
    // Listens on a loopback port and starts the thread; false on failure.
    // at_end runs in the thread after the connection closed.
    bool start(uint32_t prog, uint32_t vers, serve_fn serve, std::function<void()> at_end = {});
    // Waits for the thread (after the clients closed), closes the listening
    // socket and unregisters the program, so that a later server of the
    // process may serve it with its own dispatcher.
    void join();
    int listen_fd = -1, port = 0;
    uint32_t prog_ = 0, vers_ = 0;
    std::thread t;
};

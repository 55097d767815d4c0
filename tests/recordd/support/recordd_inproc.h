// The dispatcher served in the test's own process: one loopback connection
// served by a thread until its peer closes it.  Each call runs through
// serve (dbrpc_dispatch unless given), so a test can look around it.
#pragma once

#include "lib/ks/svc.h"
#include "tests/common/svc_here.h"

struct recordd_inproc {
    typedef void (*serve_fn)(ks_svc_req_t *, ks_xprt_t *);
    // Listens on a loopback port and starts the thread; false on failure.
    bool start(serve_fn serve = nullptr);
    // Waits for the thread (after the client closed) and closes every
    // database the calls left open.
    void join();
    int port = 0;
    svc_here svc;
};

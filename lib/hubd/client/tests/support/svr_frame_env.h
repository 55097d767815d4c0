// The shared frame run in the test's own process: a listening socket on
// loopback handed to svr_frame_start with the broker given, raw client
// sockets, and calls served by polling the event loop until their reply
// came.  The event loop's test clock is set at start.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/hubd/client/svr_frame.h"
#include "tests/hubd/support/broker_proc.h"

// A call record (record mark and header, null credentials) of procedure 0.
std::string svr_call_record(uint32_t prog, uint32_t vers, uint32_t xid);

struct svr_frame_env {
    broker_proc *broker = nullptr;
    hubd_handle_t *handle = nullptr;
    hubd_server_socket_t sock{};
    svr_frame_config_t config;
    int port = 0;
    std::string pid;

    // Starts the frame with c (its sockets handed over) against b.
    bool start(broker_proc &b, const svr_frame_config_t &c);
    // The frame stopped and its socket closed: the next test's frame
    // starts in a process where none runs.
    ~svr_frame_env();
    // A connection the frame has accepted: the client's descriptor, or -1.
    int connect_one();
    // Sends a call of procedure 0 and serves until its reply came: the
    // reply's words from the record mark on (none when it closed).
    std::vector<uint32_t> call(int fd, uint32_t xid);
    // Serves until the sweep has dropped closed connections.
    void settle();
    std::string last_report();
};

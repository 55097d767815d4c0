// Replies seen from outside.  A client that sends calls and never reads a
// reply, beside a client whose null calls are timed all the while: what a
// server's write wait does with the first.  And the time of replies in
// turn, which no delayed ACK may hold up.  The server runs with its write wait set
// short and its "ks/svc" traces on (slow_reader_env), so that its log tells
// which connection waited, what it sent and when it was dropped.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orvo_test {

struct raw_tcp_peer;

// The environment a server of these tests starts with: its write wait
// setting (NAME=seconds) and the transport's traces.
std::vector<std::string> slow_reader_env(const std::string &wait_setting, int seconds);

struct slow_reader_case {
    int port = 0;
    uint32_t prog = 0, vers = 0;
    int write_wait_s = 3;
    // The slow client's calls, each a whole call message for a transaction
    // id (default: the null procedure); sent back to back as long as the
    // server takes them.
    std::function<std::string(uint32_t xid)> call;
    // Calls the slow client makes and reads before it stops reading
    // (contact, registration...); each must be answered.
    std::vector<std::function<std::string(uint32_t xid)>> prepare;
    // What the server has logged so far.
    std::function<std::string()> log;
    // A server of one client refuses and closes other connections: each
    // null call of the other client is on a new connection (a refusal is
    // an answer too).
    bool one_client = false;
};

struct slow_reader_result {
    int nulls = 0;               // the other client's null calls while it watched
    double worst_null_s = -1;    // the slowest of them (-1: one failed)
    double dropped_s = -1;       // the slow connection's drop, from its first call
    double after_progress_s = -1;  // ... from the last call the server took
    bool alive = false;          // a new connection's null call answered, alone
    std::string traces;          // what the traces show wrong, "" when nothing
};

slow_reader_result slow_reader_run(const slow_reader_case &c);

// What every server must show: the other client answered within 2 s each
// time; the slow connection dropped no earlier than its write wait and
// within the wait + 2 s of the last call the server took (its first held
// reply came after that); one connection dropped at its deadline and no
// trace of it after; the server alive.
inline void expect_slow_reader_held_nobody(const slow_reader_result &r, int wait_s) {
    EXPECT_GT(r.nulls, 0);
    EXPECT_GE(r.worst_null_s, 0) << "a null call of the other client failed";
    EXPECT_LT(r.worst_null_s, 2.0);
    ASSERT_GE(r.dropped_s, 0) << "the slow connection was never dropped";
    EXPECT_GE(r.dropped_s, wait_s - 0.25);
    EXPECT_LE(r.after_progress_s, wait_s + 2.0);
    EXPECT_TRUE(r.alive);
    EXPECT_EQ(r.traces, "");
}

// Calls made in turn on a connection, each answered: whether all were.
using call_maker = std::function<std::string(uint32_t xid)>;
bool calls_answered(raw_tcp_peer &p, const std::vector<call_maker> &calls);
// n calls in turn on the connection, each reply read whole: the seconds
// the n took together (-1: one failed), and the bytes of the last reply in
// *reply_bytes.
double timed_replies(raw_tcp_peer &p, const call_maker &call, int n, size_t *reply_bytes);

// A null call's message (the record mark left out).
std::string null_call_message(uint32_t xid, uint32_t prog, uint32_t vers);

// The ks/svc trace lines of a log, in order.
std::vector<std::string> svc_trace_lines(const std::string &log);

}  // namespace orvo_test

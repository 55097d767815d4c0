#include "tests/common/slow_reader.h"

#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "tests/common/raw_rpc.h"

namespace orvo_test {

namespace {

using clock_t_ = std::chrono::steady_clock;

double seconds_since(clock_t_::time_point t0) {
    return std::chrono::duration<double>(clock_t_::now() - t0).count();
}

std::string record_of(const std::string &msg) {
    std::string r;
    put_word(&r, 0x80000000u | uint32_t(msg.size()));
    return r + msg;
}

// Whether the server has closed its end (a FIN or a reset arrived).
bool server_gone(int fd) {
    tcp_info ti{};
    socklen_t len = sizeof ti;
    return getsockopt(fd, IPPROTO_TCP, TCP_INFO, &ti, &len) != 0 || ti.tcpi_state != TCP_ESTABLISHED;
}

// One call on a blocking connection: a reply of its xid came.
bool answered(raw_tcp_peer &p, const std::string &msg, uint32_t xid) {
    std::string body = p.ask(msg);
    return body.size() >= 8 && word_at(body, 0) == xid && word_at(body, 1) == 1;
}

std::string check_traces(const std::string &log) {
    std::map<std::string, int> waited, dropped;
    std::vector<std::string> lines = svc_trace_lines(log);
    std::ostringstream bad;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string &l = lines[i];
        size_t a = l.find("connection ") + 11, b = l.find(':', a);
        const std::string who = l.substr(a, b - a);
        if (dropped.count(who)) bad << "after its drop: " << l << "\n";
        if (l.find("a reply waits") != std::string::npos) ++waited[who];
        if (l.find("dropped at its write deadline") != std::string::npos) dropped[who] = int(i);
    }
    if (dropped.size() != 1) bad << dropped.size() << " connections dropped at their deadline\n";
    for (const auto &d : dropped)
        if (!waited.count(d.first)) bad << "connection " << d.first << " dropped without waiting\n";
    return bad.str();
}

}  // namespace

std::vector<std::string> slow_reader_env(const std::string &wait_setting, int seconds) {
    return {wait_setting + "=" + std::to_string(seconds), "TRACE_VERBOSITY=1", "TRACE_SUBSYS=ks/svc"};
}

std::string null_call_message(uint32_t xid, uint32_t prog, uint32_t vers) {
    std::string m;
    for (uint32_t w : {xid, 0u, 2u, prog, vers, 0u, 0u, 0u, 0u, 0u}) put_word(&m, w);
    return m;
}

std::vector<std::string> svc_trace_lines(const std::string &log) {
    std::vector<std::string> out;
    std::istringstream in(log);
    for (std::string l; std::getline(in, l);)
        if (l.find("ks/svc: connection ") != std::string::npos) out.push_back(l);
    return out;
}

bool calls_answered(raw_tcp_peer &p, const std::vector<call_maker> &calls) {
    uint32_t xid = 2000;
    for (const call_maker &m : calls)
        if (!answered(p, m(++xid), xid)) return false;
    return true;
}

double timed_replies(raw_tcp_peer &p, const call_maker &call, int n, size_t *reply_bytes) {
    uint32_t xid = 3000;
    const auto t0 = clock_t_::now();
    for (int i = 0; i < n; ++i) {
        if (!p.send_raw(record_of(call(++xid)))) return -1;
        std::string body, mark, part;
        for (bool last = false; !last;) {
            if (!p.read_n(4, &mark) || !p.read_n(word_at(mark, 0) & 0x7fffffffu, &part)) return -1;
            body += part;
            last = (word_at(mark, 0) & 0x80000000u) != 0;
        }
        if (word_at(body, 0) != xid) return -1;
        *reply_bytes = body.size();
    }
    return seconds_since(t0);
}

slow_reader_result slow_reader_run(const slow_reader_case &c) {
    slow_reader_result r;
    auto call = c.call ? c.call : [&](uint32_t xid) { return null_call_message(xid, c.prog, c.vers); };
    // The slow client: a small receive buffer from the start (its window
    // stays small), and sends that never wait once it stops reading.
    raw_tcp_peer slow(c.port, 4096), other(c.port);
    if (!slow.connected || !other.connected) return r;
    uint32_t xid = 1000;
    for (const auto &p : c.prepare)
        if (!answered(slow, p(++xid), xid)) return r;
    fcntl(slow.fd, F_SETFL, fcntl(slow.fd, F_GETFL) | O_NONBLOCK);
    std::string pending;
    const auto t0 = clock_t_::now();
    auto progress = t0;
    bool dropped = false;
    r.worst_null_s = 0;
    for (uint32_t n = 1; seconds_since(t0) < c.write_wait_s + 8.0; ++n) {
        // The slow client sends what the server takes.
        while (!dropped) {
            if (pending.empty())
                for (int k = 0; k < 256; ++k) pending += record_of(call(++xid));
            ssize_t sent = send(slow.fd, pending.data(), pending.size(), MSG_NOSIGNAL);
            if (sent <= 0) break;
            pending.erase(0, size_t(sent));
            progress = clock_t_::now();
        }
        // The other client's null call.
        const auto c0 = clock_t_::now();
        std::unique_ptr<raw_tcp_peer> once;
        if (c.one_client) once = std::make_unique<raw_tcp_peer>(c.port);
        if (!answered(once ? *once : other, null_call_message(n, c.prog, c.vers), n)) {
            r.worst_null_s = -1;
            return r;
        }
        ++r.nulls;
        r.worst_null_s = std::max(r.worst_null_s, seconds_since(c0));
        if (!dropped && server_gone(slow.fd)) {
            dropped = true;
            r.dropped_s = seconds_since(t0);
            r.after_progress_s = std::chrono::duration<double>(clock_t_::now() - progress).count();
        }
        if (dropped && seconds_since(t0) > r.dropped_s + 1.0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // A new connection is served, and gets its own reply alone.
    raw_tcp_peer fresh(c.port);
    r.alive = fresh.connected && answered(fresh, null_call_message(7, c.prog, c.vers), 7);
    pollfd p = {fresh.fd, POLLIN, 0};
    if (r.alive && poll(&p, 1, 200) != 0) r.alive = false;
    if (c.log) r.traces = check_traces(c.log());
    return r;
}

}  // namespace orvo_test

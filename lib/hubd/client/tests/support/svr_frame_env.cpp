#include "lib/hubd/client/tests/support/svr_frame_env.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include "lib/hubd/client/tests/support/hubd_env.h"
#include "lib/ks/rt.h"

std::string svr_call_record(uint32_t prog, uint32_t vers, uint32_t xid) {
    const uint32_t w[11] = {0x80000000u | 40, xid, 0, 2, prog, vers, 0, 0, 0, 0, 0};
    std::string s;
    for (uint32_t v : w) {
        uint32_t n = htonl(v);
        s.append(reinterpret_cast<const char *>(&n), 4);
    }
    return s;
}

bool svr_frame_env::start(broker_proc &b, const svr_frame_config_t &c) {
    broker = &b;
    config = c;
    pid = std::to_string(getpid());
    short_times();
    test_clock_set(1800000000);
    if (hubd_get_handle(nullptr, &handle) != 0) return false;
    sock.fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(sock.fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(sock.fd, 8) != 0 ||
        getsockname(sock.fd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        return false;
    std::memcpy(&sock.addr, &a, sizeof a);
    sock.protocol = HUBD_PROTOCOL_TCP;
    port = ntohs(a.sin_port);
    int count = 1;
    return svr_frame_start(config, handle, &sock, &count, false) == 0;
}

svr_frame_env::~svr_frame_env() {
    if (!broker) return;
    svr_frame_stop();
    if (sock.fd > 0) close(sock.fd);
    hubd_free_handle(handle);
}

int svr_frame_env::connect_one() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    for (int i = 0; i < 50; ++i) rt_poll();
    return fd;
}

std::vector<uint32_t> svr_frame_env::call(int fd, uint32_t xid) {
    const std::string r = svr_call_record(config.program, config.version, xid);
    EXPECT_EQ(send(fd, r.data(), r.size(), MSG_NOSIGNAL), static_cast<ssize_t>(r.size()));
    std::vector<uint32_t> w;
    for (int i = 0; i < 2000; ++i) {
        rt_poll();
        uint32_t buf[16];
        ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0) return w;
        if (n > 0) {
            for (ssize_t k = 0; k < n / 4; ++k) w.push_back(ntohl(buf[k]));
            return w;
        }
    }
    return w;
}

void svr_frame_env::settle() {
    for (int i = 0; i < 50; ++i) rt_poll();
}

std::string svr_frame_env::last_report() {
    std::vector<std::string> r = broker->lines("reports");
    return r.empty() ? "" : r.back();
}

// Lock-manager messages, the lock manager's side: the stand-in lock manager
// runs in this process and one connection sends it the input (any number of
// requests, whole or cut), then closes; its replies are read and dropped.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "fuzz/support/fuzz_support.h"
#include "host/services/warden/warden.h"
#include "lib/db/engine/dbe_lockmgr_proto.h"

namespace {

const char *const kName = "fuzzwarden";

// The lock manager's port, once it has written its rendezvous record.
int start_warden() {
    static std::thread runner([] {
        warden_options o;
        o.name = kName;
        warden_run(o);
    });
    runner.detach();
    for (int i = 0; i < 500; ++i) {
        uint8_t rec[LM_RENDEZVOUS_BYTES];
        int stage = 0;
        lmp_address a;
        if (lmp_rendezvous_read(kName, rec, &stage) == 0 && lmp_decode_address(rec, &a)) return a.port;
        usleep(10000);
    }
    return -1;
}

std::vector<uint8_t> request(int32_t type, int32_t slot, size_t size) {
    std::vector<uint8_t> m(size, 0);
    lmp_set_header(m.data(), int(size), type, slot);
    return m;
}

}  // namespace

std::vector<fuzz_bytes> fuzz_seeds() {
    fuzz_bytes all;
    auto add = [&](const std::vector<uint8_t> &m) { all.insert(all.end(), m.begin(), m.end()); };
    std::vector<uint8_t> login = request(LM_LOGIN, 4242, LM_LOGIN_SIZE);
    std::memcpy(login.data() + 16, "fuzzer", 6);
    add(login);
    std::vector<uint8_t> open = request(LM_OPEN, 1, size_t(lm_open_size(2)));
    lmp_put16(open.data() + 16, 2);
    lmp_put16(open.data() + 18, 's');
    for (int i = 0; i < 2; ++i) {
        lmp_put32(open.data() + 20 + 8 * i, 0x1000 + i);
        lmp_put32(open.data() + 24 + 8 * i, 0x77);
    }
    add(open);
    std::vector<uint8_t> lock = request(LM_LOCK, 1, size_t(lm_lock_size(2)));
    lmp_put16(lock.data() + 16, 2);
    lmp_put16(lock.data() + 18, 1);
    lmp_put16(lock.data() + 20, 'w');
    lmp_put16(lock.data() + 22, 2);
    lmp_put16(lock.data() + 24, 'r');
    add(lock);
    std::vector<uint8_t> log = request(LM_COMMIT_LOG, 1, LM_COMMIT_LOG_SIZE);
    std::memcpy(log.data() + 16, "fuzzer.log", 10);
    add(log);
    add(request(LM_COMMITTED, 1, LM_HEADER));
    std::vector<uint8_t> timeout = request(LM_TIMEOUT, 1, 20);
    lmp_put16(timeout.data() + 16, 3);
    add(timeout);
    std::vector<uint8_t> free = request(LM_FREE, 1, size_t(lm_free_size(1)));
    lmp_put16(free.data() + 16, 1);
    lmp_put16(free.data() + 18, 1);
    add(free);
    add(request(LM_CHECKPOINT, 1, LM_HEADER));
    add(request(LM_RECOVERED, 1, LM_HEADER));
    add(request(LM_CLOSE_FILES, 1, size_t(lm_free_size(0))));
    return {all, login};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static int port = start_warden();
    if (port <= 0) fuzz_fault("the lock manager did not start");
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in s{};
    s.sin_family = AF_INET;
    s.sin_port = htons(uint16_t(port));
    s.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&s), sizeof s) != 0) {
        close(fd);
        return 0;
    }
    lmp_send_all(fd, data, size);
    shutdown(fd, SHUT_WR);
    // The lock manager answers what it can and closes: read until then
    // (a guard of a few seconds, not a measure).
    char buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0) break;
        if (recv(fd, buf, sizeof buf, 0) <= 0) break;
    }
    close(fd);
    return 0;
}

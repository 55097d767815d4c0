// Lock-manager messages, the engine's side: a database opened in shared
// mode talks to a lock manager that answers each request with the next
// reply of the input (login, open and lock replies of any length and
// content), then closes.  The engine opens, locks, frees and closes.
//
// Input: replies, each as a 16-bit little-endian length and its bytes.
// Replies that would make the engine replay a named log or wait a second
// before asking again are turned into refusals: a replay that fails ends
// the process by design, and waits only slow the fuzzing down.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <thread>

#include "fuzz/support/fuzz_support.h"
#include "lib/db/engine/dbe_dictgen.h"
#include "lib/db/engine/dbe_lock.h"
#include "lib/db/engine/dbe_lockmgr.h"
#include "lib/db/engine/dbe_lockmgr_proto.h"
#include "lib/db/engine/dbe_open.h"
#include "lib/db/engine/dbe_slots.h"
#include "lib/db/engine/dbe_task.h"
#include "lib/db/engine/dbe_trx.h"

namespace {

const char *const kSchema = R"(
file s.d01 d 1024 8 100
record sys s.d01 40 40 system
record item s.d01 40 20
field name c 16 20 dims=16
field n l 4 36
)";
constexpr int32_t REC_ITEM = 10001;

int listen_fd = -1;

// The database and a listening socket named by the rendezvous record.
bool setup() {
    std::string dir = fuzz_dir() + "/lmc";
    mkdir(dir.c_str(), 0700);
    dbd_schema s;
    std::string err;
    if (!dbd_parse_text(kSchema, s, &err) || dbd_write_file(s, dir + "/s.dbd", &err) != 0) return false;
    for (const char *v : {"DBDPATH", "DBFPATH", "DBTAF"}) setenv(v, dir.c_str(), 1);
    setenv("DBLOG", (dir + "/").c_str(), 1);
    setenv("LOCKMGR", "fuzzclient", 1);
    setenv("DBUSERID", "fuzzer", 1);
    dbe_reset_for_tests();
    if (d_open_db("s", "c", nullptr) != 0 || d_init_database(nullptr, 0) != 0) return false;
    d_close_db(nullptr);
    lmc_set_timing(0, 2);
    listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t l = sizeof a;
    if (bind(listen_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(listen_fd, 8) != 0 ||
        getsockname(listen_fd, reinterpret_cast<sockaddr *>(&a), &l) != 0)
        return false;
    lmp_address r;
    r.family = LMP_AF_INET;
    r.port = ntohs(a.sin_port);
    std::memcpy(r.addr, &a.sin_addr, 4);
    return lmp_rendezvous_create("fuzzclient", r) == 0;
}

std::atomic<bool> client_done{false};

// Answers each request with the next reply of the input, on whatever
// connections the engine makes, until the engine is done.  Once the input
// is used up a connection is closed at once, so the engine never waits for
// an answer that is not coming.  A request the engine does not send soon
// ends the connection too (it is waiting for the rest of a cut reply).
void serve(const uint8_t *d, size_t n) {
    std::vector<uint8_t> req(size_t(4 + LM_MAX_REQUEST));
    size_t at = 0;
    while (!client_done) {
        pollfd p{listen_fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        while (at + 2 <= n) {
            pollfd q{fd, POLLIN, 0};
            if (poll(&q, 1, 100) <= 0 || lmp_recv_message(fd, req.data(), LM_MAX_REQUEST, 0) < 0) break;
            size_t len = std::min<size_t>(size_t(d[at] | d[at + 1] << 8), n - at - 2);
            std::vector<uint8_t> reply(d + at + 2, d + at + 2 + len);
            at += 2 + len;
            if (reply.size() >= 10) {
                int32_t type = int32_t(lmp_get32(reply.data() + 4));
                int16_t st = lmp_get16(reply.data() + 8);
                if ((type == LM_OPEN || type == LM_LOCK) && (st == LM_RECOVER || st == LM_WAIT))
                    lmp_put16(reply.data() + 8, LM_REFUSED);
            }
            if (lmp_send_all(fd, reply.data(), reply.size()) != 0) break;
        }
        close(fd);
    }
}

std::vector<uint8_t> reply_of(int32_t type, size_t size) {
    std::vector<uint8_t> r(size, 0);
    lmp_put32(r.data(), uint32_t(size - 4));
    lmp_put32(r.data() + 4, uint32_t(type));
    return r;
}

void put_reply(fuzz_bytes &in, const std::vector<uint8_t> &r) {
    in.push_back(uint8_t(r.size()));
    in.push_back(uint8_t(r.size() >> 8));
    in.insert(in.end(), r.begin(), r.end());
}

}  // namespace

std::vector<fuzz_bytes> fuzz_seeds() {
    // A login, an open of the one file (first open, so kind 1) and grants.
    std::vector<uint8_t> login = reply_of(LM_LOGIN, 12);
    lmp_put16(login.data() + 10, 1);
    std::vector<uint8_t> open = reply_of(LM_OPEN, size_t(lm_open_reply_room(1)));
    lmp_put16(open.data() + LM_OPEN_REPLY_KIND, 2);
    lmp_put16(open.data() + LM_OPEN_REPLY_FILES, 1);
    std::vector<uint8_t> grant = reply_of(LM_LOCK, LM_LOCK_REPLY_PAIRS + 8);
    lmp_put16(grant.data() + 16, 1);
    lmp_put16(grant.data() + 20, 1);
    lmp_put32(grant.data() + 24, 5);
    fuzz_bytes a, b;
    for (const auto &r : {login, open, grant, grant}) put_reply(a, r);
    std::vector<uint8_t> busy = reply_of(LM_LOGIN, 12);
    lmp_put16(busy.data() + 8, LM_BUSY);
    put_reply(b, busy);
    return {a, b};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = setup();
    if (!ready) fuzz_fault("no database for the client");
    client_done = false;
    std::thread lm(serve, data, size);
    dbe_reset_for_tests();
    if (d_open_db("s", "s", nullptr) == 0) {
        const char w = 'w', r = 'r';
        d_lock_record_type(REC_ITEM, &r, nullptr, 0);
        if (d_begin_trans("fuzz", nullptr) == 0) {
            d_lock_record_type(REC_ITEM, &w, nullptr, 0);
            d_abort_trans(nullptr);
        }
        d_free_all_locks(nullptr);
        d_close_db(nullptr);
    }
    client_done = true;
    lm.join();
    return 0;
}

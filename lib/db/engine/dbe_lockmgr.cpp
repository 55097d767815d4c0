/*
 * Carries a task's talk with its lock manager over a stream socket on the same host, from login to
 * the last close, and drives the recovery the lock manager asks for. Thin wrappers set the message
 * type and go through exchange(), which sends and, where a reply buffer is given, waits for the
 * answer. The connection lives in dbe_shared_mode: once logged in, a failed send or receive closes
 * it and marks it lost, and later messages fail until the task's last close. lmc_start_shared ties
 * the parts together: login, open request, recovery, then the file numbers that lock and close
 * messages use. The path checks near the end decide which log names may be replayed.
 */
#include "lib/db/engine/dbe_lockmgr.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/db/engine/dbe_cache.h"
#include "lib/db/engine/dbe_journal.h"
#include "lib/db/engine/dbe_lock.h"
#include "lib/db/engine/dbe_lockmgr_proto.h"
#include "lib/db/engine/dbe_paths.h"
#include "lib/db/engine/dbe_slots.h"
#include "lib/db/engine/dbe_status.h"
#include "lib/db/engine/dbe_taf.h"
#include "lib/ks/ks_env.h"

namespace {

dbe_task &cur() { return dbe_cur(); }

// One buffer for the whole process, with room for one file at first. lmc_start_shared may
// reallocate it, so a pointer from lmc_reply_buffer() must be fetched again after an open.
std::vector<uint8_t> reply_buf(size_t(lm_lock_reply_room(1)), 0);
// Plain totals that order no other data, hence the relaxed accesses. Failed attempts count too;
// the login exchange does not.
std::atomic<int64_t> sends_made{0}, replies_awaited{0};
int connect_pause_ms = 1000, login_wait_s = 10;

constexpr int E_NET = -917, E_SYNC = -915, E_NO_LM = -920, E_USER_USED = -921, E_LM_BUSY = -922;

// When this is false the message functions return DBE_OK without sending, and a reply buffer keeps
// whatever the caller had put in it.
bool in_use() { return !dbe_config::single_user && cur().lockmgr_in_use; }

void pause_ms(int ms) {
    if (ms <= 0) return;
    // 1500 ms becomes 1 s and 500000000 ns. When a signal interrupts the sleep, nanosleep leaves
    // the remaining time in ts, so the loop sleeps only the rest.
    struct timespec ts {ms / 1000, long(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
}

// Asks for the length first and then for the value. The final resize cuts at the first zero byte,
// so a counted terminator cannot spoil a comparison such as v == "4". An unset variable gives an
// empty string.
std::string env_value(const char *name) {
    size_t len = 0;
    ks_getenv(name, nullptr, 0, &len);
    if (len == 0) return "";
    std::string v(len, '\0');
    ks_getenv(name, v.data(), v.size(), nullptr);
    v.resize(std::strlen(v.c_str()));
    return v;
}

// Sends nothing to the lock manager and discards messages still held. Unlike lose(), it leaves
// `lost` alone, so a new login stays possible. Calling it twice does no harm, as sock is then -1.
void close_sock(dbe_shared_mode &s) {
    s.held_out.clear();
    if (s.sock >= 0) close(s.sock);
    s.sock = -1;
    s.logged_in = false;
}

// The connection is of no more use: closed once, and the task knows it.
int32_t lose(dbe_shared_mode &s, int32_t status) {
    close_sock(s);
    s.lost = true;
    return status;
}

// Sends a message and, when reply is given, reads the reply and checks its
// type.
int32_t exchange(int32_t slot, uint8_t *msg, int size, uint8_t *reply, int room) {
    if (!in_use()) return DBE_OK;
    // Read before the send so that the reply can be compared with it. A message has its type at
    // byte 8, a reply at byte 4.
    int32_t type = int32_t(lmp_get32(msg + 8));
    if (int32_t st = lmc_send_message(slot, size, msg)) return st;
    if (!reply) return DBE_OK;
    int len = 0;
    if (int32_t st = lmc_await_reply(reply, room, &len)) return st;
    // len leaves out the four-byte length prefix, so below 4 not even the type arrived. After a
    // wrong type, later replies could no longer be matched to their requests, so the connection is
    // given up.
    if (len < 4 || int32_t(lmp_get32(reply + 4)) != type) return lose(dbe_sm(), E_SYNC);
    return DBE_OK;
}

// For messages that are a header and nothing more. They have no reply; lmc_send_message fills in
// length and slot.
int32_t tell_empty(int32_t slot, int32_t type) {
    uint8_t m[LM_HEADER] = {};
    lmp_put32(m + 8, uint32_t(type));
    return exchange(slot, m, LM_HEADER, nullptr, 0);
}

std::string strip_nl(std::string s) {
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

// Opens and connects one socket to the address; the descriptor or -1 with
// the error in *err.
int connect_to(const lmp_address &a, int *err) {
    int fam = a.family == LMP_AF_INET ? AF_INET : AF_INET6;
    // Only EADDRINUSE is tried again, each time on a new socket and at most 1024 times. Another
    // connect error returns at once, leaving the waiting to lmc_login.
    for (int busy = 0; busy < 1024; ++busy) {
        int fd = socket(fam, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) { *err = errno; return -1; }
        int r;
        if (fam == AF_INET) {
            sockaddr_in s{};
            s.sin_family = AF_INET;
            // The port is kept in host order and needs converting; the address bytes are already
            // in network order and are copied as they are.
            s.sin_port = htons(a.port);
            std::memcpy(&s.sin_addr, a.addr, 4);
            r = connect(fd, reinterpret_cast<sockaddr *>(&s), 16);
        } else {
            sockaddr_in6 s{};
            s.sin6_family = AF_INET6;
            s.sin6_port = htons(a.port);
            std::memcpy(&s.sin6_addr, a.addr, 16);
            s.sin6_scope_id = a.scope;
            r = connect(fd, reinterpret_cast<sockaddr *>(&s), 28);
        }
        if (r == 0) return fd;
        *err = errno;
        // The error was saved first because close() may overwrite errno.
        close(fd);
        if (*err != EADDRINUSE) return -1;
    }
    return -1;
}

}  // namespace

lmc_traffic_t lmc_traffic() {
    return {sends_made.load(std::memory_order_relaxed), replies_awaited.load(std::memory_order_relaxed)};
}
uint8_t *lmc_reply_buffer() { return reply_buf.data(); }
int lmc_reply_room() { return int(reply_buf.size()); }

// A pause of 0 or less makes the connect attempts follow one another without a wait.
void lmc_set_timing(int pause, int wait_s) {
    connect_pause_ms = pause;
    login_wait_s = wait_s;
}

// Reads the state from t itself and not through dbe_sm(), so it works for a task that is not the
// current one and makes no state for a task without any.
int32_t lmc_close_socket(dbe_task *t) {
    if (t && t->shared_mode) close_sock(*t->shared_mode);
    return DBE_OK;
}

// A broken connection is reported through *lost, not through the status, which only tells whether
// the task could be selected. Tasks that are not open, or do not use the lock manager, give 0.
int32_t d_lockmgr_lost(int32_t *lost, dbe_task **task) {
    *lost = 0;
    if (dbe_select(DBE_DB_NONE, task) != DBE_OK) return db_status;
    const dbe_task &t = cur();
    if (dbe_config::single_user || t.open_state == 0 || !t.lockmgr_in_use) return DBE_OK;
    *lost = t.shared_mode && t.shared_mode->lost ? 1 : 0;
    return DBE_OK;
}

// Completes the header in the caller's buffer, so a buffer can be sent again as it is. Held
// messages go out ahead of this one in the same send, which keeps the order in which they were
// made.
int32_t lmc_send_message(int32_t slot, int size, uint8_t *msg) {
    if (!in_use()) return DBE_OK;
    dbe_shared_mode &s = dbe_sm();
    // The length does not count its own four bytes: the 20-byte timeout message carries 16.
    lmp_put32(msg, uint32_t(size - 4));
    lmp_put32(msg + 12, uint32_t(slot));
    if (s.lost) {
        s.held_out.clear();
        return E_NET;
    }
    const uint8_t *out = msg;
    size_t n = size_t(size);
    // Noted before held_out is cleared. Whoever queued the held messages got no status, so
    // held_failed is the only trace of their failure.
    const bool held = !s.held_out.empty();
    if (held) {
        s.held_out.insert(s.held_out.end(), msg, msg + size);
        out = s.held_out.data();
        n = s.held_out.size();
    }
    const bool sent = s.sock >= 0 && lmp_send_all(s.sock, out, n) == 0;
    // Taken right after the send, before another call can change errno.
    const int err = errno;
    sends_made.fetch_add(1, std::memory_order_relaxed);
    s.held_out.clear();
    if (!sent) {
        if (held) s.held_failed = true;
        dbe_message(544, 3, "*** KESTRLDB error %d from send()", err);
        return lose(s, E_NET);
    }
    return DBE_OK;
}

// Saves a send by queuing the notice until the next lmc_send_message or lmc_send_held. It returns
// nothing; a failed send shows up later in held_failed. Closing the socket first drops the notice.
void lmc_tell_committed_with_next(int32_t slot) {
    if (!in_use()) return;
    dbe_shared_mode &s = dbe_sm();
    uint8_t m[LM_HEADER] = {};
    // The header has to be complete here, because lmc_send_message fills in only the message it is
    // handed, not the held bytes before it.
    lmp_put32(m, uint32_t(LM_HEADER - 4));
    lmp_put32(m + 8, LM_COMMITTED);
    lmp_put32(m + 12, uint32_t(slot));
    s.held_out.insert(s.held_out.end(), m, m + LM_HEADER);
}

// Flushes the held messages when no further message is about to carry them.
int32_t lmc_send_held() {
    if (!in_use()) return DBE_OK;
    dbe_shared_mode &s = dbe_sm();
    if (s.held_out.empty()) return DBE_OK;
    std::vector<uint8_t> out;
    // Moving the bytes out first leaves held_out empty on every path below, so nothing can be sent
    // twice.
    out.swap(s.held_out);
    if (s.lost) {
        s.held_failed = true;
        return E_NET;
    }
    sends_made.fetch_add(1, std::memory_order_relaxed);
    if (s.sock < 0 || lmp_send_all(s.sock, out.data(), out.size()) != 0) {
        s.held_failed = true;
        dbe_message(544, 3, "*** KESTRLDB error %d from send()", errno);
        return lose(s, E_NET);
    }
    return DBE_OK;
}

// A negative result closes the connection whatever its cause, since the position in the stream is
// then unknown. *len is set only on success.
int32_t lmc_await_reply(uint8_t *buf, int size, int *len) {
    dbe_shared_mode &s = dbe_sm();
    int why = 0, err = 0;
    replies_awaited.fetch_add(1, std::memory_order_relaxed);
    if (s.lost) return E_NET;
    // The limit covers the body without the length prefix, so four bytes of buf are set aside for
    // it.
    long n = s.sock < 0 ? -1 : lmp_recv_message(s.sock, buf, size - 4, 0, &why, &err);
    if (n < 0) {
        if (why == 3) dbe_message(547, 3, "*** KESTRLDB error %d from recv()", err);
        return lose(s, E_NET);
    }
    *len = int(n);
    return DBE_OK;
}

// Open and lock requests wait for a reply. The other wrappers below return once the bytes are
// handed to the socket, so DBE_OK from them does not say that the lock manager acted. Callers fill
// their data from byte 16 on.
int32_t lmc_tell_open(int32_t slot, uint8_t *msg, int size, uint8_t *reply, int room) {
    lmp_put32(msg + 8, LM_OPEN);
    return exchange(slot, msg, size, reply, room);
}
int32_t lmc_tell_lock(int32_t slot, uint8_t *msg, int size, uint8_t *reply, int room) {
    lmp_put32(msg + 8, LM_LOCK);
    return exchange(slot, msg, size, reply, room);
}
int32_t lmc_tell_files(int32_t slot, uint8_t *msg, int size) {
    lmp_put32(msg + 8, LM_CLOSE_FILES);
    return exchange(slot, msg, size, nullptr, 0);
}
int32_t lmc_tell_free(int32_t slot, uint8_t *msg, int size) {
    lmp_put32(msg + 8, LM_FREE);
    return exchange(slot, msg, size, nullptr, 0);
}
int32_t lmc_tell_commit_log(int32_t slot, const char *log_name) {
    uint8_t m[LM_COMMIT_LOG_SIZE] = {};
    lmp_put32(m + 8, LM_COMMIT_LOG);
    // A longer name is cut; the zeroed array supplies the terminator that strncpy would then leave
    // out.
    std::strncpy(reinterpret_cast<char *>(m + 16), log_name, LM_NAME_BYTES - 1);
    return exchange(slot, m, LM_COMMIT_LOG_SIZE, nullptr, 0);
}
int32_t lmc_tell_committed(int32_t slot) { return tell_empty(slot, LM_COMMITTED); }
int32_t lmc_tell_timeout(int32_t slot, int seconds) {
    uint8_t m[20] = {};
    lmp_put32(m + 8, LM_TIMEOUT);
    lmp_put16(m + 16, seconds);
    return exchange(slot, m, 20, nullptr, 0);
}
int32_t lmc_tell_recovered(int32_t slot) { return tell_empty(slot, LM_RECOVERED); }
int32_t lmc_tell_recovery_failed(int32_t slot) { return tell_empty(slot, LM_RECOVERY_FAILED); }
int32_t lmc_tell_checkpoint(int32_t slot) { return tell_empty(slot, LM_CHECKPOINT); }

// Stores the new socket in s.sock, so none may be open there on entry. Success sets *slot and
// keeps the socket, but logged_in is left to lmc_start_shared, which sets it once the open is
// granted. Failures leave no socket open.
int32_t lmc_login(const std::string &lockmgr, const std::string &user_id, int32_t *slot) {
    dbe_shared_mode &s = dbe_sm();
    // Leaves room for a zero byte after the longest user id accepted.
    if (user_id.size() >= size_t(LM_USERID_BYTES))
        return dbe_error(DBE_E_BAD_USERID, 504, "user id longer than %d characters",
                         LM_USERID_BYTES - 1);
    uint8_t rec[LM_RENDEZVOUS_BYTES];
    int stage = 0;
    std::string name = "lockmgr_" + lockmgr;
    if (int e = lmp_rendezvous_read(lockmgr, rec, &stage)) {
        if (stage == 1) dbe_message(540, 3, "*** KESTRLDB error %d from OpenFileMapping() of %s", e, name.c_str());
        else dbe_message(541, 3, "*** KESTRLDB error %d from MapViewOfFile() of %s", e, name.c_str());
        return E_NO_LM;
    }
    lmp_address a;
    if (!lmp_decode_address(rec, &a)) {
        dbe_message(671, 3, "%s", strip_nl("Error determining socket family\n").c_str());
        return E_NO_LM;
    }
    // The lock manager serves this host only.
    if (!lmp_is_loopback(a)) {
        // The refusal comes from the check above, not from a system call; it is worded like a
        // rendezvous that could not be opened, with EACCES as its error.
        dbe_message(540, 3, "*** KESTRLDB error %d from OpenFileMapping() of %s", EACCES, name.c_str());
        return E_NO_LM;
    }
    std::string v = env_value("ZEPH_IP_VERSION");
    // "4" or "6" demands that family; another value, or none, accepts both. With "6" and an IPv4
    // rendezvous the login ends here without a connect.
    bool fam_ok = v == "4" ? a.family == LMP_AF_INET : v == "6" ? a.family == LMP_AF_INET6 : true;
    if (!fam_ok) {
        dbe_message(670, 3, "%s", strip_nl("Unable to open socket on any interface\n").c_str());
        return E_NO_LM;
    }
    // Another pass is made only when the login reply times out. With the default timing, an
    // address that refuses costs about 10 seconds (ten tries, a pause after each) and gives
    // E_NO_LM; ten unanswered logins cost about 100 seconds and give E_NET.
    for (int pass = 0; pass < 10; ++pass) {
        int fd = -1, err = 0;
        for (int attempt = 0; attempt < 10 && fd < 0; ++attempt) {
            fd = connect_to(a, &err);
            if (fd >= 0) break;
            dbe_message(543, 3, "*** KESTRLDB error %d from connect()", err);
            pause_ms(connect_pause_ms);
        }
        if (fd < 0) return E_NO_LM;
        int one = 1;
        // Requests are small and often wait for a reply, so they should not be delayed to fill
        // packets. The result is not checked because only speed depends on it.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Stored before the login is sent, so that close_sock can close it on the failure paths
        // below.
        s.sock = fd;
        uint8_t m[LM_LOGIN_SIZE] = {};
        lmp_set_header(m, LM_LOGIN_SIZE, LM_LOGIN, int32_t(getpid()));
        std::memcpy(m + 16, user_id.data(), user_id.size());
        dbe_task &t = cur();
        lmp_put32(m + 96, t.taf_ident[0]);
        lmp_put32(m + 100, t.taf_ident[1]);
        lmp_put32(m + 104, uint32_t(t.taf_created));
        if (lmp_send_all(fd, m, sizeof m) != 0) {
            dbe_message(544, 3, "*** KESTRLDB error %d from send()", errno);
            close_sock(s);
            return E_NET;
        }
        uint8_t r[4 + LM_LOGIN_REPLY_BODY];
        int why = 0, rerr = 0;
        long n = lmp_recv_message(fd, r, LM_LOGIN_REPLY_BODY, login_wait_s, &why, &rerr);
        // The next pass starts on a fresh connection, so a late answer to this login cannot be
        // taken for the answer to the next.
        if (n == -2) {
            dbe_message(546, 1, "warning: lmsgrcv select timed out.");
            close_sock(s);
            continue;
        }
        if (n < 0) {
            if (why == 1) dbe_message(545, 3, "select error: %d %d", -1, rerr);
            if (why == 3) dbe_message(547, 3, "*** KESTRLDB error %d from recv()", rerr);
        }
        if (n != LM_LOGIN_REPLY_BODY || int32_t(lmp_get32(r + 4)) != LM_LOGIN) {
            close_sock(s);
            return E_NET;
        }
        int16_t status = lmp_get16(r + 8);
        if (status == 0) {
            *slot = lmp_get16(r + 10);
            return DBE_OK;
        }
        close_sock(s);
        if (status == LM_USER_IN_USE) return E_USER_USED;
        if (status == LM_BUSY) return E_LM_BUSY;
        return dbe_error(DBE_E_SYSTEM, 388, "login status %d", status);
    }
    return E_NET;
}

// Opens the databases from first_new_db on with the lock manager. A task that already has
// databases open reuses its connection and slot; otherwise this logs in first.
int32_t lmc_start_shared() {
    dbe_task &t = cur();
    dbe_shared_mode &s = dbe_sm();
    bool logged_here = false;
    // A task whose connection broke keeps no locks to add to.
    if (s.lost) return dbe_error(E_NET, 504);
    if (!s.logged_in) {
        if (int32_t st = lmc_login(t.lockmgr, t.user_id, &s.slot)) return dbe_error(st, 504);
        logged_here = true;
        t.txn_timeout = 10;
    }
    // Closes the connection only if this call made it, because databases opened earlier still hold
    // their files through it.
    auto fail = [&](int32_t st) {
        if (logged_here) close_sock(s);
        return st;
    };
    int files = dbe_file_count();
    // With 5 files in all and the first new database starting at file 3, first is 3 and count is
    // 2. Without a new database count is 0.
    int first = t.first_new_db < int(t.dbs.size()) ? t.dbs[size_t(t.first_new_db)].first[DBT_FILE] : files;
    int count = files - first;
    std::vector<uint8_t> msg, reply;
    try {
        msg.assign(size_t(lm_open_size(files)), 0);
        reply.assign(size_t(lm_open_reply_room(files)), 0);
        // Grown to fit all open files before locks on the new ones can be requested.
        if (reply_buf.size() < size_t(lm_lock_reply_room(files)))
            reply_buf.assign(size_t(lm_lock_reply_room(files)), 0);
    } catch (const std::bad_alloc &) {
        return fail(dbe_error(DBE_E_NO_MEMORY, 99));
    }
    lmp_put16(msg.data() + 16, count);
    lmp_put16(msg.data() + 18, t.open_mode == 'x' ? 'x' : 's');
    // Entry i takes eight bytes from offset 20, so the third file (i = 2) has its words at 36 and
    // 40.
    for (int i = 0; i < count; ++i) {
        uint32_t id[2];
        if (dio_file_identity(first + i, id)) return fail(dbe_error(DBE_E_OPEN_FILE, 100));
        lmp_put32(msg.data() + 20 + 8 * i, id[0]);
        lmp_put32(msg.data() + 24 + 8 * i, id[1]);
    }
    std::vector<std::string> left;
    // The same request is repeated after each LM_RECOVER until another status comes. `left`
    // outlives the rounds so that a log left once is recognised when it is asked for again.
    for (;;) {
        if (int32_t st = lmc_tell_open(s.slot, msg.data(), int(msg.size()), reply.data(),
                                       int(reply.size())))
            return fail(dbe_error(st, 505));
        int16_t status = lmp_get16(reply.data() + 8);
        if (status == LM_RECOVER) {
            std::string name = lmp_name_field(reply.data() + LM_OPEN_REPLY_NAME,
                                              LM_OPEN_REPLY_KIND - LM_OPEN_REPLY_NAME);
            if (int32_t st = lmc_answer_recover(name, left, 506)) return fail(st);
            continue;
        }
        if (status != 0) return fail(DBE_LOCK_UNAVAILABLE);
        break;
    }
    s.logged_in = true;  // close messages are owed from here on
    // Kind 0 rolls the journal forward, kind 1 checks the activity file, and other values need no
    // recovery.
    int16_t kind = lmp_get16(reply.data() + LM_OPEN_REPLY_KIND);
    int32_t st = DBE_OK;
    if (kind == 0) {
        st = lmc_roll_forward_at_open();
        // Done even after an error, since a roll-forward that stopped midway may already have
        // changed files behind the cache.
        lk_forget_all_files();
    } else if (kind == 1) {
        st = taf_check_at_open();
        lk_forget_all_files();
        // Recovery is reported done only when every listed log was replayed.
        int32_t st2 = st ? lmc_tell_recovery_failed(s.slot) : lmc_tell_recovered(s.slot);
        if (st2 && !st) st = dbe_error(st2, 501);
    }
    if (st) {
        // fail() is about to close a connection made here, so it owes no close messages; an older
        // one stays logged in.
        s.logged_in = !logged_here;
        return fail(st);
    }
    if (s.lm_file_no.size() < size_t(files)) s.lm_file_no.resize(size_t(files), 0);
    // Numbers are stored one by one and checked against the files open before. Say files 0 to 2
    // hold 4, 5, 6 and the reply is 7, 5: 7 is stored for file 3, then 5 matches file 1, so a
    // close for 7 alone is sent and the open fails.
    for (int i = 0; i < count; ++i) {
        int16_t no = lmp_get16(reply.data() + LM_OPEN_REPLY_FILES + 2 * i);
        for (int k = 0; k < first; ++k)
            if (s.lm_file_no[size_t(k)] == no) {
                // The files this open added are not used after all; those
                // open before stay open.
                std::vector<uint8_t> cm(size_t(lm_free_size(count)), 0);
                int n = 0;
                for (int j = 0; j < count; ++j) {
                    int16_t x = lmp_get16(reply.data() + LM_OPEN_REPLY_FILES + 2 * j);
                    bool old = false;
                    for (int q = 0; q < first; ++q) old |= s.lm_file_no[size_t(q)] == x;
                    if (!old) lmp_put16(cm.data() + 18 + 2 * n++, x);
                }
                lmp_put16(cm.data() + 16, n);
                if (n) lmc_tell_files(s.slot, cm.data(), lm_free_size(n));
                s.logged_in = !logged_here;
                return fail(dbe_error(DBE_E_NOT_CLOSED, 101));
            }
        s.lm_file_no[size_t(first + i)] = no;
    }
    return DBE_OK;
}

// DBE_OK means the caller should repeat its request, whether the log was replayed or left for its
// own database. A replay that fails does not come back here, because taf_recover_named ends the
// process.
int32_t lmc_answer_recover(const std::string &name, std::vector<std::string> &left, int site) {
    dbe_shared_mode &s = dbe_sm();
    // A lock manager that asks again for a log this request left would be
    // asked for ever.
    if (std::find(left.begin(), left.end(), name) != left.end())
        return dbe_error(E_SYNC, site, "the lock manager asks again for log %s of another database",
                         name.c_str());
    if (taf_recover_named(name.c_str()) == TAF_LEFT_FOR_ITS_DATABASE) {
        left.push_back(name);
        // Not done: the lock manager keeps the log for someone else.
        if (int32_t st = lmc_tell_recovery_failed(s.slot)) return dbe_error(st, site);
        return DBE_OK;
    }
    // Comes before the notice, so that pages cached before the replay are gone when work goes on.
    lk_forget_all_files();
    if (int32_t st = lmc_tell_recovered(s.slot)) return dbe_error(st, site);
    return DBE_OK;
}

// Gives back the files of one database, or of all with -1, which also closes the socket. It must
// run while lm_file_no still holds their numbers, so before lk_drop_tables.
int32_t lmc_send_file_list(int db) {
    dbe_task &t = cur();
    // The task's last close ends a broken connection's story too.
    if (db < 0 && t.shared_mode) t.shared_mode->lost = false;
    if (!t.shared_mode || !t.shared_mode->logged_in) return DBE_OK;
    dbe_shared_mode &s = *t.shared_mode;
    int lo = 0, hi = dbe_file_count();
    if (db >= 0 && size_t(db) < t.dbs.size()) {
        // A database with first file 3 and 2 files gives lo 3 and hi 5, so files 3 and 4 are sent.
        lo = t.dbs[size_t(db)].first[DBT_FILE];
        hi = lo + t.dbs[size_t(db)].count[DBT_FILE];
    }
    int n = hi - lo;
    std::vector<uint8_t> m;
    try {
        m.assign(size_t(lm_free_size(n)), 0);
    } catch (const std::bad_alloc &) {
        return dbe_error(DBE_E_NO_MEMORY, 106);
    }
    lmp_put16(m.data() + 16, n);
    // lm_file_no can be shorter than the file table when an open failed before extending it; files
    // beyond its end go out as 0.
    for (int i = 0; i < n; ++i)
        lmp_put16(m.data() + 18 + 2 * i,
                  size_t(lo + i) < s.lm_file_no.size() ? s.lm_file_no[size_t(lo + i)] : 0);
    int32_t st = lmc_tell_files(s.slot, m.data(), int(m.size()));
    if (st) dbe_error(st, 507);
    // Closed even if the send failed, as the task has no further use for the connection.
    if (db < 0) close_sock(s);
    return st;
}

// The names leave the activity file only after the roll-forward succeeded. The first error skips
// the remaining steps, and that error is returned even if reporting it to the lock manager fails
// too.
int32_t lmc_roll_forward_at_open() {
    dbe_shared_mode &s = dbe_sm();
    int32_t st = tjf_roll_forward();
    if (st == DBE_OK) st = taf_file_open();
    if (st == DBE_OK) st = taf_acquire(0);
    if (st == DBE_OK) st = taf_write_and_unlock();
    if (st == DBE_OK) {
        // The roll-forward wrote the task's files only: another database's
        // log stays for that database's opener.
        for (int i = 0; i < TAF_ENTRIES && st == DBE_OK; ++i) {
            std::string n = taf_entry_name(i);
            if (!n.empty() && !taf_log_is_foreign(n.c_str())) st = taf_remove_entry(n.c_str());
        }
    }
    if (st == DBE_OK) {
        if (int32_t st2 = lmc_tell_recovered(s.slot)) return dbe_error(st2, 502);
        return DBE_OK;
    }
    // Names left in place are a recovery not done.
    if (int32_t st2 = lmc_tell_recovery_failed(s.slot)) dbe_error(st2, 503);
    return st;
}

// Without a lock manager, or in another open state, the call succeeds and changes nothing.
int32_t d_set_trans_timeout(int seconds, dbe_task **task) {
    if (dbe_select(DBE_DB_NONE, task) != DBE_OK) return db_status;
    dbe_task &t = cur();
    if (t.open_state == 0) return dbe_error(DBE_E_NOT_OPEN, 90);
    if (t.open_state == 1 && in_use()) {
        if (int32_t st = lmc_tell_timeout(dbe_sm().slot, seconds)) return dbe_error(st, 499);
        // Set after the send, so txn_timeout keeps the old value when the message could not go
        // out.
        t.txn_timeout = seconds;
    }
    return db_status = DBE_OK;
}

// DBE_OK means the request was sent, or that no lock manager is in use; no checkpoint is waited
// for.
int32_t d_send_checkpoint(dbe_task **task) {
    if (dbe_select(DBE_DB_NONE, task) != DBE_OK) return db_status;
    if (cur().open_state == 0) return dbe_error(DBE_E_NOT_OPEN, 152);
    if (int32_t st = lmc_tell_checkpoint(dbe_sm().slot))
        return dbe_error(st, 515, "Checkpoint failed\n");
    return db_status = DBE_OK;
}

namespace {

// The directory of a path, resolved without following a link at its end.
std::string real_dir_of(const std::string &path) {
    // "data/a.dat" gives "data", "/a.dat" gives "/" and "a.dat" gives ".". The last part is never
    // looked up, so the file need not exist. An empty result means the directory could not be
    // resolved.
    std::string dir = ".";
    size_t slash = path.rfind('/');
    if (slash != std::string::npos) dir = slash == 0 ? "/" : path.substr(0, slash);
    char buf[PATH_MAX];
    if (!realpath(dir.c_str(), buf)) return "";
    return buf;
}

}  // namespace

namespace {

// with_taf: the activity file's directory counts too.
bool inside_dirs(const std::string &p, bool with_taf) {
    // Accepts a name only if its resolved directory equals one of the allowed ones; a subdirectory
    // of these does not count.
    if (p.empty() || p.size() >= DBE_PATH_MAX) return false;
    size_t pos = 0;
    // Compares whole path parts: "a/../b" is refused, while "a/..b" goes on to the next check.
    while (pos <= p.size()) {
        size_t e = p.find('/', pos);
        if (e == std::string::npos) e = p.size();
        if (p.compare(pos, e - pos, "..") == 0) return false;
        pos = e + 1;
    }
    struct stat st {};
    // lstat does not follow a link, so a symbolic link is refused as not regular. A name that does
    // not exist yet passes.
    if (lstat(p.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return false;
    std::string dir = real_dir_of(p);
    if (dir.empty()) return false;
    dbe_task &t = cur();
    std::vector<std::string> allowed;
    // The task's file names are normalised when the dictionary is read.
    // (A row not yet named, such as the log's before the first open, gives
    // no directory.)
    for (const dbe_file_row &f : t.files)
        if (!f.name.empty()) allowed.push_back(real_dir_of(f.name));
    if (with_taf) {
        std::string taf = t.taf_path.empty() ? "kestrel.taf" : t.taf_path;
        dbpath_normalize(taf);
        allowed.push_back(real_dir_of(taf));
    }
    // The added "/x" is the part real_dir_of cuts off: "/db/log/x" yields "/db/log", where
    // "/db/log" alone would yield "/db".
    if (!t.log_dir.empty()) allowed.push_back(real_dir_of(t.log_dir + "/x"));
    // An allowed directory that could not be resolved is empty and matches nothing.
    for (const std::string &a : allowed)
        if (!a.empty() && a == dir) return true;
    return false;
}

}  // namespace

bool lmc_name_inside_databases(const std::string &p) { return inside_dirs(p, true); }

// Stricter than the check above: a name that shares a directory only with the activity file is
// refused.
bool lmc_name_with_databases(const std::string &p) { return inside_dirs(p, false); }

// Has three outcomes: another database's log is left alone, a replayed log gives DBE_OK, and an
// error ends the process, so callers have no failure status to handle.
int32_t taf_recover_named(const char *name) {
    // Another database's log is left to its own opener, listed or not.
    if (name && taf_log_is_foreign(name)) return TAF_LEFT_FOR_ITS_DATABASE;
    std::string path = name ? name : "";
    int32_t st = dbpath_normalize(path);
    if (st == DBE_OK && !lmc_name_inside_databases(path))
        st = dbe_error(DBE_E_RECOVERY, 498, "log %s lies outside the database's directories",
                       path.c_str());
    if (st == DBE_OK) st = taf_acquire(0);
    if (st == DBE_OK) st = taf_write_and_unlock();
    // A name without an entry in the activity file is added first, so the log is listed while it
    // is being replayed.
    if (st == DBE_OK) {
        bool listed = false;
        for (int i = 0; i < TAF_ENTRIES; ++i) listed |= taf_entry_name(i) == name;
        if (!listed) st = taf_add(name);
        if (st == DBE_OK) st = taf_recover_or_exit(name, nullptr);
    }
    if (st != DBE_OK) {
        dbe_message(548, 3, "*** KESTRLDB auto-recovery of '%s' failed, exiting", name ? name : "");
        // abort() need not flush stdio buffers, so the messages explaining the exit could
        // otherwise be lost.
        std::fflush(stdout);
        std::fflush(stderr);
        std::abort();
    }
    return DBE_OK;
}

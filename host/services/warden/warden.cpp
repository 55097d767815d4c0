/*
 * Grants file locks to tasks over loopback TCP from a single-threaded poll loop. Each connection
 * becomes a user that must log in first; its messages go through serve to handle, and a false
 * result there drops the connection. Opens give files small numbers, lock requests use those
 * numbers, and stamps drawn from one counter tell a user which files changed since it last looked.
 * Logs left by users that went away in mid-commit are queued and handed out in place of the normal
 * open or lock reply.
 */
#include "host/services/warden/warden.h"

#include "platform/args.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <vector>

#include "lib/db/engine/dbe_lockmgr_proto.h"

const char warden_usage[] =
    "usage: warden [-n name] [-p port] [-6] [-k kind] [-u users] [-f opens] [-c]\n"
    "  -n name   rendezvous object lockmgr_<name> (default lockmgr)\n"
    "  -p port   loopback port to listen on (default: any free port)\n"
    "  -6        listen on ::1 instead of 127.0.0.1\n"
    "  -k kind   recovery kind of a first open: 0 roll forward, 1 check the\n"
    "            activity file (default), 2 nothing\n"
    "  -u users  most users logged in at once (default 64)\n"
    "  -f opens  most databases open at once, counting each open of each user;\n"
    "            an open past it is refused (default 256)\n"
    "  -c        read script commands from standard input\n";

// Applies options from left to right, so a repeated one keeps its last value, and a bad one leaves
// the earlier ones stored in o. The has_value test comes before argv[++i], so a trailing -p
// returns false instead of using the null that ends argv.
bool warden_parse_args(int argc, char **argv, warden_options *o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        long v = 0;
        bool has_value = a == "-n" || a == "-p" || a == "-k" || a == "-u" || a == "-f";
        if (has_value && i + 1 >= argc) return false;
        if (a == "-n") {
            o->name = argv[++i];
            // The name goes into the rendezvous path, so a slash is refused.
            if (o->name.empty() || o->name.size() > 1000 || o->name.find('/') != std::string::npos)
                return false;
        } else if (a == "-p") {
            if (!host_number_arg(argv[++i], 0, 65535, &v)) return false;
            o->port = int(v);
        } else if (a == "-k") {
            if (!host_number_arg(argv[++i], 0, 32767, &v)) return false;
            o->first_open_kind = int(v);
        } else if (a == "-u") {
            if (!host_number_arg(argv[++i], 1, 32767, &v)) return false;
            o->max_users = int(v);
        } else if (a == "-f") {
            if (!host_number_arg(argv[++i], 1, 32767, &v)) return false;
            o->max_opens = int(v);
        } else if (a == "-6") {
            o->ipv6 = true;
        } else if (a == "-c") {
            o->script = true;
        } else {
            return false;
        }
    }
    return true;
}

namespace {

// Modes whose end marks the file as changed: its stamp is bumped when a holder gives one up.
bool strong(char c) { return c == 'w' || c == 'x' || c == 'R'; }

// r shares with r and i; every other pair conflicts.
bool compatible(char held, char wanted) {
    // An i is granted beside r but not beside another i, so at most one user holds i on a file.
    if (held == 'r') return wanted == 'r' || wanted == 'i';
    if (held == 'i') return wanted == 'r';
    return false;
}

bool valid_char(char c) { return c == 'r' || c == 'w' || c == 'x' || c == 'i' || c == 'R'; }

// The state of one connection, destroyed by drop. A file must be in opened before on_lock accepts
// a lock on it.
struct user {
    int fd = -1;
    // Handed out by on_login; a later message carrying another number gets the connection dropped.
    int32_t slot = 0;
    bool logged_in = false;
    std::string uid;
    // Seconds during which a conflicting request is answered LM_WAIT before it gets LM_BUSY.
    int32_t timeout = 10;
    std::string pending_log;       // between commit log and committed
    std::string recovering;        // a log this user was asked to replay
    std::set<std::string> declined;  // logs it answered were not its to replay
    // The files of its opens so far: a declined log may be its own once it
    // opens others.
    std::set<uint64_t> asked_with;
    bool asked_checkpoint = false;
    // When the current run of conflicting requests began; 0 means none is under way.
    time_t wait_since = 0;
    std::map<int16_t, char> held;
    // The stamp up to which the user knows each file; a larger one in files_ is reported with its
    // next lock on that file.
    std::map<int16_t, uint32_t> seen;
    std::map<int16_t, char> opened;  // file -> open mode
    std::vector<std::set<int16_t>> opens;  // the files of each open still open
};

// One known file. Its place in files_ fixes its number (index 0 is file 1), so entries are
// appended and not removed. The stamp is 0 until the first change.
struct file_entry {
    uint64_t identity = 0;
    uint32_t stamp = 0;
};

// Owns the users, the file table and the log queue, which need no mutex because one loop touches
// them. A handler must not drop its own user but return false, since serve still uses the
// reference afterwards.
class warden {
public:
    explicit warden(const warden_options &o) : opt_(o) {}
    int run();

private:
    warden_options opt_;
    int listen_fd_ = -1, sig_fd_ = -1;
    std::map<int, std::unique_ptr<user>> users_;  // by descriptor
    std::vector<file_entry> files_;                // lm_file_no - 1
    // Source of the stamps; it only grows by one per change, so a larger stamp is a later change.
    uint32_t counter_ = 0;
    // Logs waiting for a replay, in the order they are offered. One moves into a user's recovering
    // while that user works on it.
    std::deque<std::string> orphans_;
    bool checkpoint_needed_ = false;
    // Lock requests still to be answered LM_WAIT whether or not they conflict.
    int forced_waits_ = 0;
    int forced_timeouts_ = 0;  // conflicting requests answered as timed out
    long grants_ = 0;          // lock requests granted
    int next_login_status_ = 0;
    bool have_login_status_ = false;
    bool quit_ = false;
    std::string script_line_;

    int listen_on();
    void accept_one();
    void serve(user &u);
    void drop(int fd);
    bool reply(user &u, const std::vector<uint8_t> &r);
    // Makes a zeroed reply whose first word is the length after itself: a size of 12 stores 8.
    std::vector<uint8_t> reply_buf(int32_t type, size_t size) {
        std::vector<uint8_t> r(size, 0);
        lmp_put32(r.data(), uint32_t(size - 4));
        lmp_put32(r.data() + 4, uint32_t(type));
        return r;
    }
    // Marks f as changed and notes that u has seen it, so a writer is not told to reread its own
    // change. f must be a number from files_.
    void bump(int16_t f, user &u) {
        files_[size_t(f - 1)].stamp = ++counter_;
        u.seen[f] = counter_;
    }
    // Does nothing for a file not held. Giving up a strong mode stamps the file whether or not
    // anything was written under it.
    void release(user &u, int16_t f) {
        auto it = u.held.find(f);
        if (it == u.held.end()) return;
        char old = it->second;
        u.held.erase(it);
        if (strong(old)) bump(f, u);
    }
    bool file_ok(int16_t f) const { return f >= 1 && size_t(f) <= files_.size(); }
    // Counts opens, not files: one open of three files is one, and two users with the same
    // database make two.
    size_t open_count() const {
        size_t n = 0;
        for (const auto &[fd, u] : users_) n += u->opens.size();
        return n;
    }
    bool anyone_writing() const {
        // An i counts as writing here, although it is not a strong mode.
        for (const auto &[fd, u] : users_)
            for (const auto &[f, c] : u->held)
                if (c != 'r') return true;
        return false;
    }
    bool handle(user &u, const uint8_t *m, long size);
    // Drops the users (other than u) whose peers hung up: their last
    // messages are served first, then they go, so a closed task's id and
    // files are free before a new login or open is answered, whatever order
    // poll reports them in.
    void reap_closed(const user &u) {
        if (reaping_) return;  // serving a closed peer's messages reaps nothing more
        reaping_ = true;
        std::vector<int> gone;
        // The descriptors are collected first because serve and drop erase from users_, which
        // would invalidate this loop's iterator.
        for (const auto &[fd, o] : users_) {
            if (o.get() == &u) continue;
            pollfd p{fd, POLLIN | POLLRDHUP, 0};
            if (poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) gone.push_back(fd);
        }
        for (int fd : gone) {
            // Looked up again each round, since serve may have dropped and freed the user.
            for (auto it = users_.find(fd); it != users_.end(); it = users_.find(fd)) {
                char b;
                // Peeks without blocking or consuming: end of stream or an error means no message
                // is left to serve.
                if (recv(fd, &b, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) {
                    drop(fd);
                    break;
                }
                serve(*it->second);
            }
        }
        reaping_ = false;
    }
    bool reaping_ = false;
    bool on_login(user &u, const uint8_t *m, long size);
    bool on_open(user &u, const uint8_t *m, long size);
    bool on_lock(user &u, const uint8_t *m, long size);
    bool on_recovered(user &u, bool ok);
    // The first log waiting for a replay that u has not declined.
    std::deque<std::string>::iterator orphan_for(const user &u) {
        return std::find_if(orphans_.begin(), orphans_.end(),
                            [&](const std::string &n) { return !u.declined.count(n); });
    }
    bool recover_reply(user &u, int32_t type, int name_at, size_t size);
    void script_input();
    void script_command(const std::string &line);
};

// Binds, listens and only then publishes the address, so a client that finds the rendezvous object
// can connect at once. Returns the descriptor, or -1 with the socket closed.
int warden::listen_on() {
    int fam = opt_.ipv6 ? AF_INET6 : AF_INET;
    int fd = socket(fam, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    // Lets a restart bind a fixed port while old connections to it linger in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    lmp_address a;
    if (opt_.ipv6) {
        sockaddr_in6 s{};
        s.sin6_family = AF_INET6;
        s.sin6_port = htons(uint16_t(opt_.port));
        s.sin6_addr = in6addr_loopback;
        if (bind(fd, reinterpret_cast<sockaddr *>(&s), sizeof s) != 0) { close(fd); return -1; }
        socklen_t l = sizeof s;
        // With port 0 the system chose at bind, so the real number is read back before it is
        // published.
        getsockname(fd, reinterpret_cast<sockaddr *>(&s), &l);
        a.family = LMP_AF_INET6;
        a.port = ntohs(s.sin6_port);
        std::memcpy(a.addr, &s.sin6_addr, 16);
    } else {
        sockaddr_in s{};
        s.sin_family = AF_INET;
        s.sin_port = htons(uint16_t(opt_.port));
        s.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd, reinterpret_cast<sockaddr *>(&s), sizeof s) != 0) { close(fd); return -1; }
        socklen_t l = sizeof s;
        getsockname(fd, reinterpret_cast<sockaddr *>(&s), &l);
        a.family = LMP_AF_INET;
        a.port = ntohs(s.sin_port);
        std::memcpy(a.addr, &s.sin_addr, 4);
    }
    if (listen(fd, 64) != 0) { close(fd); return -1; }
    if (int e = lmp_rendezvous_create(opt_.name, a)) {
        std::fprintf(stderr, "warden: cannot create %s: %s\n",
                     lmp_rendezvous_path(opt_.name).c_str(), std::strerror(e));
        close(fd);
        return -1;
    }
    std::printf("warden: lockmgr_%s listening on %s port %d\n", opt_.name.c_str(),
                opt_.ipv6 ? "::1" : "127.0.0.1", a.port);
    std::fflush(stdout);
    return fd;
}

void warden::accept_one() {
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    // A peer that stalls inside a message is dropped.
    timeval tv{5, 0};
    // One thread serves everyone, so a read or write without a limit would hold up all other
    // users.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    int one = 1;
    // Sends small replies at once instead of letting TCP hold them back to join later data.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto u = std::make_unique<user>();
    u->fd = fd;
    users_[fd] = std::move(u);
}

// Gives up the user's locks, queues its logs, closes the descriptor and frees the user, so
// references to it are dead afterwards. Strong locks released here stamp their files, and others
// then reread what the user may have written. An unknown descriptor is ignored.
void warden::drop(int fd) {
    auto it = users_.find(fd);
    if (it == users_.end()) return;
    user &u = *it->second;
    while (!u.held.empty()) release(u, u.held.begin()->first);
    // A writer that died between its commit log and committed leaves the log
    // to be replayed by the next one who asks.
    if (!u.pending_log.empty()) orphans_.push_back(u.pending_log);
    // A replay handed out but not reported on goes ahead of the logs already waiting.
    if (!u.recovering.empty()) orphans_.push_front(u.recovering);
    close(fd);
    users_.erase(it);
}

bool warden::reply(user &u, const std::vector<uint8_t> &r) {
    return lmp_send_all(u.fd, r.data(), r.size()) == 0;
}

// Handles one message; u may be freed on return. n leaves out the 4-byte length word, so 12 is the
// least that holds the type at offset 8 and the slot at 12, and handle gets the full size, n + 4.
void warden::serve(user &u) {
    std::vector<uint8_t> buf(size_t(4 + LM_MAX_REQUEST));
    long n = lmp_recv_message(u.fd, buf.data(), LM_MAX_REQUEST, 0);
    if (n < 12 || !handle(u, buf.data(), n + 4)) drop(u.fd);
}

bool warden::handle(user &u, const uint8_t *m, long size) {
    int32_t type = int32_t(lmp_get32(m + 8));
    int32_t slot = int32_t(lmp_get32(m + 12));
    // A login is accepted once per connection, and its slot field is not compared because the
    // reply is what assigns the slot.
    if (type == LM_LOGIN) return !u.logged_in && on_login(u, m, size);
    if (!u.logged_in || slot != u.slot) return false;
    switch (type) {
    case LM_OPEN: return on_open(u, m, size);
    case LM_LOCK: return on_lock(u, m, size);
    case LM_CLOSE_FILES:
    case LM_FREE: {
        if (size < 18) return false;
        int count = lmp_get16(m + 16);
        // The whole list must lie inside the message: 3 files need 18 + 6 = 24 bytes.
        if (count < 0 || 18 + 2L * count > size) return false;
        for (int i = 0; i < count; ++i) {
            int16_t f = lmp_get16(m + 18 + 2 * i);
            // Closing a file gives up its lock too, while LM_FREE leaves the file open. Neither
            // gets a reply.
            release(u, f);
            if (type == LM_CLOSE_FILES) {
                u.opened.erase(f);
                for (auto &o : u.opens) o.erase(f);
            }
        }
        // An open whose files are all closed stops counting against max_opens.
        u.opens.erase(std::remove_if(u.opens.begin(), u.opens.end(), [](const auto &o) { return o.empty(); }),
                      u.opens.end());
        return true;
    }
    case LM_COMMIT_LOG:
        if (size < LM_COMMIT_LOG_SIZE) return false;
        // Kept until LM_COMMITTED; if the connection ends before that, drop queues it for replay.
        u.pending_log = lmp_name_field(m + 16, LM_NAME_BYTES);
        return true;
    case LM_COMMITTED: u.pending_log.clear(); return true;
    case LM_TIMEOUT:
        if (size < 20) return false;
        u.timeout = lmp_get16(m + 16);
        return true;
    case LM_RECOVERED: return on_recovered(u, true);
    case LM_RECOVERY_FAILED: return on_recovered(u, false);
    case LM_CHECKPOINT: checkpoint_needed_ = true; return true;
    default: return false;
    }
}

bool warden::on_login(user &u, const uint8_t *m, long size) {
    if (size != LM_LOGIN_SIZE) return false;
    std::string uid = lmp_name_field(m + 16, LM_USERID_BYTES);
    reap_closed(u);
    int16_t status = LM_OK;
    int32_t slot = 0;
    // A status set by the script replaces the checks, for one login.
    if (have_login_status_) {
        status = int16_t(next_login_status_);
        have_login_status_ = false;
    } else {
        int live = 0;
        std::set<int32_t> used;
        for (const auto &[fd, o] : users_) {
            if (!o->logged_in) continue;
            ++live;
            used.insert(o->slot);
            if (o->uid == uid) status = LM_USER_IN_USE;
        }
        // A user id already in use takes precedence, so LM_BUSY is given only when the id itself
        // is free.
        if (status == LM_OK && live >= opt_.max_users) status = LM_BUSY;
        if (status == LM_OK) {
            // Takes the lowest free number from 1 up: with 1 and 3 in use, the new user gets 2.
            slot = 1;
            while (used.count(slot)) ++slot;
        }
    }
    std::vector<uint8_t> r = reply_buf(LM_LOGIN, 12);
    lmp_put16(r.data() + 8, status);
    lmp_put16(r.data() + 10, int16_t(slot));
    if (!reply(u, r)) return false;
    // The refused client has its answer; false now makes serve drop the connection.
    if (status != LM_OK) return false;
    u.logged_in = true;
    u.slot = slot;
    u.uid = uid;
    return true;
}

// A -5 reply naming the first log waiting for a replay that u has not
// declined.
bool warden::recover_reply(user &u, int32_t type, int name_at, size_t size) {
    // Callers have checked that orphan_for finds a log, so the iterator can be dereferenced.
    auto it = orphan_for(u);
    u.recovering = *it;
    // Off the queue, the log is not offered to a second user while this one replays it;
    // on_recovered or drop settles what becomes of it.
    orphans_.erase(it);
    std::vector<uint8_t> r = reply_buf(type, size);
    lmp_put16(r.data() + 8, LM_RECOVER);
    // Copying at most LM_NAME_BYTES - 1 bytes into the zeroed buffer keeps the name
    // NUL-terminated.
    std::memcpy(r.data() + name_at, u.recovering.data(),
                std::min<size_t>(u.recovering.size(), LM_NAME_BYTES - 1));
    return reply(u, r);
}

// A waiting log is answered first, then a refusal, then file numbers with a recovery kind. A
// refused open leaves opens, opened and seen alone, though its files keep the numbers they were
// given.
bool warden::on_open(user &u, const uint8_t *m, long size) {
    if (size < 20) return false;
    int count = lmp_get16(m + 16);
    char mode = char(lmp_get16(m + 18));
    if (count < 0 || 20 + 8L * count > size) return false;
    size_t rsize = size_t(LM_OPEN_REPLY_FILES + 2 * count);
    // An open of files new to this user is asked again for the logs it
    // declined: the open-time check that follows would otherwise replay
    // one of them unseen by the lock manager, which would then hand it out
    // a second time.  (The same open sent again after a -5 adds nothing.)
    bool new_files = false;
    for (int i = 0; i < count; ++i) {
        // The identity arrives as two 32-bit words, high one first: 1 and 2 make 0x100000002.
        uint64_t id = uint64_t(lmp_get32(m + 20 + 8 * i)) << 32 | lmp_get32(m + 24 + 8 * i);
        new_files |= u.asked_with.insert(id).second;
    }
    if (new_files) u.declined.clear();
    if (orphan_for(u) != orphans_.end()) return recover_reply(u, LM_OPEN, LM_OPEN_REPLY_NAME, rsize);
    reap_closed(u);
    std::vector<int16_t> nos(static_cast<size_t>(count));
    bool others = false, refused = mode != 's' && mode != 'x';
    // With a limit of 256, an open is refused once 256 are counted. One that names no files is
    // exempt, as it is not recorded either.
    if (count > 0 && open_count() >= size_t(opt_.max_opens)) refused = true;
    for (int i = 0; i < count; ++i) {
        uint64_t id = uint64_t(lmp_get32(m + 20 + 8 * i)) << 32 | lmp_get32(m + 24 + 8 * i);
        size_t k = 0;
        while (k < files_.size() && files_[k].identity != id) ++k;
        if (k == files_.size()) {
            // File numbers travel as positive 16-bit values, so index + 1 may not pass 32767.
            if (files_.size() >= 32767) return false;
            files_.push_back(file_entry{id, 0});
        }
        nos[size_t(i)] = int16_t(k + 1);
        for (const auto &[fd, o] : users_) {
            if (o.get() == &u) continue;
            auto it = o->opened.find(int16_t(k + 1));
            if (it == o->opened.end()) continue;
            others = true;
            // x excludes other users both ways: an x already there refuses any newcomer, and a new
            // x is refused if anyone else has the file.
            if (it->second == 'x' || mode == 'x') refused = true;
        }
    }
    std::vector<uint8_t> r = reply_buf(LM_OPEN, rsize);
    if (refused) {
        lmp_put16(r.data() + 8, LM_BUSY);
        return reply(u, r);
    }
    lmp_put16(r.data() + LM_OPEN_REPLY_KIND, int16_t(others ? 2 : opt_.first_open_kind));
    if (count > 0) u.opens.emplace_back(nos.begin(), nos.end());
    for (int i = 0; i < count; ++i) {
        lmp_put16(r.data() + LM_OPEN_REPLY_FILES + 2 * i, nos[size_t(i)]);
        u.opened[nos[size_t(i)]] = mode;
        // Starting from the current stamp means only changes after this open are reported.
        u.seen[nos[size_t(i)]] = files_[size_t(nos[size_t(i)] - 1)].stamp;
    }
    return reply(u, r);
}

// Grants the whole request or none of it: the list is validated and checked for conflicts before
// any lock changes. The reply to a grant lists the requested files that others changed since the
// user last saw them.
bool warden::on_lock(user &u, const uint8_t *m, long size) {
    if (size < 18) return false;
    int count = lmp_get16(m + 16);
    if (count < 0 || 18 + 4L * count > size) return false;
    if (auto it = orphan_for(u); it != orphans_.end())
        return recover_reply(u, LM_LOCK, LM_LOCK_REPLY_PAIRS,
                             LM_LOCK_REPLY_PAIRS + std::min<size_t>(it->size() + 1, LM_NAME_BYTES));
    auto status_reply = [&](int16_t st) {
        std::vector<uint8_t> r = reply_buf(LM_LOCK, LM_LOCK_REPLY_PAIRS);
        lmp_put16(r.data() + 8, st);
        lmp_put32(r.data() + 12, counter_);
        return reply(u, r);
    };
    std::vector<std::pair<int16_t, char>> req;
    for (int i = 0; i < count; ++i) {
        int16_t f = lmp_get16(m + 18 + 4 * i);
        char c = char(lmp_get16(m + 20 + 4 * i));
        if (!file_ok(f) || !u.opened.count(f) || !valid_char(c)) return status_reply(LM_REFUSED);
        req.emplace_back(f, c);
    }
    // Asked of a user without locks while nobody holds more than r. More than one user may be
    // asked before one reports success.
    if (checkpoint_needed_ && u.held.empty() && !anyone_writing()) {
        u.asked_checkpoint = true;
        return status_reply(LM_CHECKPOINT_FIRST);
    }
    if (forced_waits_ > 0) {
        --forced_waits_;
        return status_reply(LM_WAIT);
    }
    bool conflict = false;
    for (const auto &[f, c] : req)
        for (const auto &[fd, o] : users_) {
            // A user's own lock is no obstacle, so it can go from r to w when no one else holds
            // the file.
            if (o.get() == &u) continue;
            auto it = o->held.find(f);
            if (it != o->held.end() && !compatible(it->second, c)) conflict = true;
        }
    if (conflict) {
        time_t now = time(nullptr);
        // The clock runs across retries: with a timeout of 10 and a first conflict at 100, a retry
        // at 109 still waits and one at 110 gets LM_BUSY.
        if (u.wait_since == 0) u.wait_since = now;
        if (forced_timeouts_ > 0) {
            --forced_timeouts_;
        } else if (now - u.wait_since < u.timeout) {
            return status_reply(LM_WAIT);
        }
        // The next conflict starts a fresh wait.
        u.wait_since = 0;
        return status_reply(LM_BUSY);
    }
    u.wait_since = 0;
    ++grants_;
    std::vector<std::pair<int16_t, uint32_t>> changed;
    for (const auto &[f, c] : req) {
        auto it = u.held.find(f);
        // Weakening a strong lock can let readers in, so the file is stamped as on a release. This
        // comes before the comparison below, which then finds nothing new for u itself.
        if (it != u.held.end() && strong(it->second) && !strong(c)) bump(f, u);
        u.held[f] = c;
        uint32_t st = files_[size_t(f - 1)].stamp;
        // If seen is 4 and another user's release made the stamp 7, the file is reported once,
        // with 7.
        if (st > u.seen[f]) {
            changed.emplace_back(f, st);
            u.seen[f] = st;
        }
    }
    std::vector<uint8_t> r = reply_buf(LM_LOCK, LM_LOCK_REPLY_PAIRS + 8 * changed.size());
    lmp_put32(r.data() + 12, counter_);
    lmp_put16(r.data() + 16, int16_t(changed.size()));
    for (size_t i = 0; i < changed.size(); ++i) {
        lmp_put16(r.data() + 20 + 8 * i, changed[i].first);
        lmp_put32(r.data() + 24 + 8 * i, changed[i].second);
    }
    return reply(u, r);
}

// Settles a replay, a checkpoint or both; with neither outstanding, the report changes nothing.
bool warden::on_recovered(user &u, bool ok) {
    if (!u.recovering.empty()) {
        // The replay wrote the database files: everyone reads them again.
        if (ok) {
            ++counter_;
            // The new stamp is above what any user has seen, so each user's next lock on a file
            // reports it, including for the one that did the replay.
            for (file_entry &f : files_) f.stamp = counter_;
            // A later log may have the same name, and users that declined this one must then be
            // asked again.
            for (auto &[fd, o] : users_) o->declined.erase(u.recovering);
        } else {
            // Not replayed (another database's log, say): it waits for
            // someone else, and this user is not asked for it again.
            orphans_.push_back(u.recovering);
            u.declined.insert(u.recovering);
        }
        u.recovering.clear();
    }
    if (u.asked_checkpoint) {
        u.asked_checkpoint = false;
        // After a failure the flag stays set, so a later lock request is asked for the checkpoint
        // again.
        if (ok) checkpoint_needed_ = false;
    }
    return true;
}

// Runs one command and flushes its answer, so a program driving it through a pipe can wait for the
// reply. A blank line gets none.
void warden::script_command(const std::string &line) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    std::ostringstream out;
    if (cmd.empty()) return;
    if (cmd == "quit") {
        quit_ = true;
        out << "ok";
    } else if (cmd == "status") {
        int live = 0;
        for (const auto &[fd, u] : users_) live += u->logged_in;
        out << "ok users " << live << " files " << files_.size() << " orphans " << orphans_.size()
            << " checkpoint " << (checkpoint_needed_ ? 1 : 0);
    } else if (cmd == "opens") {
        out << "ok opens " << open_count();
    } else if (cmd == "locks") {
        for (const auto &[fd, u] : users_)
            for (const auto &[f, c] : u->held) out << u->uid << " " << f << " " << c << "\n";
        // Closes the list of lock lines, so a reader knows where it ends.
        out << "ok";
    } else if (cmd == "login-status") {
        in >> next_login_status_;
        have_login_status_ = true;
        out << "ok";
    } else if (cmd == "wait") {
        in >> forced_waits_;
        out << "ok";
    } else if (cmd == "expire") {
        in >> forced_timeouts_;
        out << "ok";
    } else if (cmd == "grants") {
        out << "ok grants " << grants_;
    } else if (cmd == "kind") {
        in >> opt_.first_open_kind;
        out << "ok";
    } else if (cmd == "checkpoint") {
        checkpoint_needed_ = true;
        out << "ok";
    } else if (cmd == "recover") {
        std::string name;
        // Takes the rest of the line, so a log name may contain spaces.
        std::getline(in >> std::ws, name);
        if (name.empty() || name.size() >= size_t(LM_NAME_BYTES)) {
            out << "error bad name";
        } else {
            orphans_.push_back(name);
            out << "ok";
        }
    } else {
        out << "error unknown command " << cmd;
    }
    std::printf("%s\n", out.str().c_str());
    std::fflush(stdout);
}

void warden::script_input() {
    char buf[4096];
    long n = read(0, buf, sizeof buf);
    if (n <= 0) {
        quit_ = true;  // the script ended
        return;
    }
    // A read may stop in mid-line; the remainder stays here until its newline arrives.
    script_line_.append(buf, size_t(n));
    size_t nl;
    while ((nl = script_line_.find('\n')) != std::string::npos) {
        std::string line = script_line_.substr(0, nl);
        script_line_.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        script_command(line);
        if (quit_) return;
    }
    // Bounds an unfinished line by discarding what has come of it.
    if (script_line_.size() > 65536) script_line_.clear();
}

int warden::run() {
    // A send to a vanished peer now fails with an error instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // Blocked signals arrive through the signalfd and wake poll, so the clean-up after the loop
    // still runs.
    sigprocmask(SIG_BLOCK, &set, nullptr);
    sig_fd_ = signalfd(-1, &set, SFD_CLOEXEC);
    listen_fd_ = listen_on();
    if (listen_fd_ < 0) {
        std::fprintf(stderr, "warden: cannot listen: %s\n", std::strerror(errno));
        return 1;
    }
    while (!quit_) {
        std::vector<pollfd> p;
        // Places are fixed: 0 the listener, 1 the signals, 2 the script if enabled, then the users
        // from first_user.
        p.push_back({listen_fd_, POLLIN, 0});
        p.push_back({sig_fd_, POLLIN, 0});
        if (opt_.script) p.push_back({0, POLLIN, 0});
        size_t first_user = p.size();
        for (const auto &[fd, u] : users_) p.push_back({fd, POLLIN, 0});
        int r = poll(p.data(), p.size(), -1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) break;
        if (p[1].revents) break;  // SIGINT or SIGTERM
        if (opt_.script && p[2].revents) script_input();
        for (size_t i = first_user; i < p.size(); ++i) {
            if (!p[i].revents) continue;
            // Serving an earlier user may have reaped this one, so the descriptor is looked up
            // again.
            auto it = users_.find(p[i].fd);
            if (it == users_.end()) continue;
            // Input is tried before hang-up, so messages sent just before a close are still
            // handled.
            if (p[i].revents & POLLIN) serve(*it->second);
            else drop(p[i].fd);
        }
        // Accepting comes last: accept4 may reuse a descriptor closed in the loop above, and its
        // stale entry in p would be taken for the new user.
        if (p[0].revents & POLLIN) accept_one();
    }
    while (!users_.empty()) drop(users_.begin()->first);
    close(listen_fd_);
    lmp_rendezvous_remove(opt_.name);
    std::printf("warden: stopped\n");
    std::fflush(stdout);
    return 0;
}

}  // namespace

int warden_run(const warden_options &o) {
    warden w(o);
    return w.run();
}

// The file-transfer runtime's state machine.
#include "lib/kvfs/server/kvfs_xfer_rt.h"

#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <string>

#include "lib/kvfs/client/kvfs_sockutl.h"
#include "include/ks_errno.h"
#include "lib/ks/date.h"
#include "lib/ks/imsg.h"
#include "lib/ks/pfm.h"
#include "lib/ks/rt.h"

namespace {

// Moves files over non-blocking sockets from the event loop, with one desc for each transfer. An
// entry point builds the desc, starts its first phase and returns; a ready socket, a failed
// connection or a time-out then calls back, and step asks the library what to wait for next. If an
// entry point returns a failure, undo has cleaned up and the end routine is not called. If it
// returns 0, the end routine runs later from the loop, after the desc has been freed. The library
// is reached through g_lib, which can be exchanged.
const char kFac[] = "kvfs/xfer";
const char kSource[] = "kvfs_xfer_rt.cpp";
// The state also records which watch is in place, and the time-out and undo paths use it to choose
// what to remove. S_NONE means that no watch is set.
enum { S_NONE = 1, S_ACCEPT = 2, S_CONNECT = 3, S_RECEIVE = 4, S_SEND = 5 };
enum { RT_READ = 0, RT_WRITE = 1, RT_EXCEPT = 2 };

// Filled by position, so the entries must stay in the order of the members of kvfs_xfer_lib_t.
const kvfs_xfer_lib_t kReal = {
    kvfs_sockutl_xfer_allocate,  kvfs_sockutl_xfer_set_socket, kvfs_sockutl_xfer_set_mode,
    kvfs_sockutl_sendfile_nonblock,
    kvfs_sockutl_recvfile_nonblock, kvfs_sockutl_xfer_get_state, kvfs_sockutl_xfer_free,
    kvfs_sockutl_connect_allocate, kvfs_sockutl_connect_nonblock, kvfs_sockutl_connect_free,
    kvfs_sockutl_accept_allocate, kvfs_sockutl_accept_nonblock, kvfs_sockutl_accept_free,
    kvfs_sockutl_close,          kvfs_sockutl_xfer_set_file,
};
const kvfs_xfer_lib_t *g_lib = &kReal;
// Descriptors made and not yet freed: make_desc raises it and free_desc lowers it.
int g_active = 0;

struct desc {
    int state = S_NONE;
    bool send = false;
    // Set for sockets that were connected or accepted here. A socket handed in by the caller is
    // left open after success, but closed after a failure.
    bool owns_socket = false;
    std::string path;
    kvfs_sockutl_accept_t *accept_h = nullptr;
    kvfs_sockutl_connect_t *connect_h = nullptr;
    kvfs_sockutl_xfer_t *xfer_h = nullptr;
    kvfs_xfer_end_t end = nullptr;
    void *arg = nullptr;
    int buffer = 0;
    // Belongs to the caller: release closes sock, not this one.
    int listen_sock = -1;
    int sock = -1;
    // Limits the wait for the connection, while data_timeout limits each single wait for data.
    // Neither bounds the whole transfer, since the timer is set anew for each wait.
    int64_t phase_timeout = 0;
    int64_t data_timeout = 0;
    rt_event *timer = nullptr;
    tbs_status_t done_status = 0;  // a transfer complete at its first step
};

const char *now_text() {
    timeval tv;
    rt_gettime(&tv);
    return date_fmt_short_date_time(tv.tv_sec);
}

void trace(int level, const char *format, ...) {
    if (!imsg_should_trace(kFac, level)) return;
    va_list ap;
    va_start(ap, format);
    imsg_print_sharedv(IMSG_TYPE_TRACE, kFac, format, -1, ap);
    va_end(ap);
}

// rt_sched is given an int, so a longer time is cut to INT_MAX instead of wrapping to a negative
// one.
int seconds_of(int64_t t) { return t > INT_MAX ? INT_MAX : int(t); }

void cancel_timer(desc *d) {
    if (d->timer) rt_unsched(d->timer);
    d->timer = nullptr;
}

void timeout_callback(void *arg);
void event_callback(int fd, void *arg);
void conn_failure_callback(int fd, void *arg);

// Replaces a running timer. A time of 0 or less means no limit: no timer is set and the call still
// succeeds, so false means that scheduling failed.
bool arm(desc *d, int64_t seconds) {
    cancel_timer(d);
    if (seconds <= 0) return true;
    d->timer = rt_sched(timeout_callback, d, seconds_of(seconds), 0);
    return d->timer != nullptr;
}

bool watch(desc *d, int kind, int fd) { return rt_handle_fd(kind, event_callback, fd, d) != 0; }

void free_desc(desc *d) {
    --g_active;
    delete d;
}

// Frees the library's handles and (close_sock) closes the data socket.
void release(desc *d, bool close_sock) {
    // Pointers are cleared and sock becomes -1 as they are let go, so a second call does nothing.
    // With close_sock false the socket is forgotten but stays open for its owner.
    if (d->xfer_h) g_lib->xfer_free(d->xfer_h);
    d->xfer_h = nullptr;
    if (d->sock >= 0 && close_sock) g_lib->close(d->sock);
    d->sock = -1;
    if (d->accept_h) g_lib->accept_free(d->accept_h);
    d->accept_h = nullptr;
    if (d->connect_h) g_lib->connect_free(d->connect_h);
    d->connect_h = nullptr;
}

// Frees the descriptor and calls its end routine.
void call_end(desc *d, tbs_status_t st, uint64_t bytes) {
    // The routine and its argument are copied out because free_desc deletes d. The end routine
    // runs last, so it may start another transfer, and kvfs_xfer_active no longer counts this one.
    kvfs_xfer_end_t end = d->end;
    void *arg = d->arg;
    free_desc(d);
    end(st, bytes, arg);
}

// Frees everything and calls the end routine.
void finish(desc *d, tbs_status_t st) {
    // The timer holds a pointer to d and must go before d is freed.
    cancel_timer(d);
    uint64_t bytes = 0;
    // The byte count lives in the transfer handle and has to be read before release frees it.
    if (d->xfer_h) g_lib->xfer_get_state(d->xfer_h, &bytes);
    release(d, d->owns_socket || st != 0);
    // Traced before call_end, which deletes the path along with d.
    if (st != 0) trace(1, "***  Transfer of %s failed: %s at %s\n", d->path.c_str(), tbs_strerror(st), now_text());
    call_end(d, st, bytes);
}

void internal_state_error(desc *d) {
    imsg_print_shared(IMSG_TYPE_ERROR, kFac, _kvfs_msg_table_adr(), 38,
                      kvfs_xfer_state_name(d->state));
}

// One library call and the wait it asks for: 0, or the failure status.
tbs_status_t step(desc *d) {
    PFM_ASSERT(d->xfer_h != nullptr, kSource);
    int code = 0;
    uint64_t bytes = 0;
    int st = d->send ? g_lib->sendfile_nonblock(d->xfer_h, &code, &bytes)
                     : g_lib->recvfile_nonblock(d->xfer_h, &code, &bytes);
    if (st) return st;
    int state;
    // Code 2 asks for a wait against the transfer's own direction: a sender waits until it can
    // read, a receiver until it can write. Codes 3 and 4 name the direction outright, and 5 is the
    // end of the transfer.
    switch (code) {
    case 2: state = d->send ? S_RECEIVE : S_SEND; break;
    case 3: state = S_RECEIVE; break;
    case 4: state = S_SEND; break;
    case 5:
        trace(4, "%s %I64u bytes, all done at %s\n", d->send ? "Sent" : "Received",
              (unsigned long long)bytes, now_text());
        // Completion also returns 0 and sets neither timer nor watch; callers tell it from a wait
        // by asking xfer_get_state for 5.
        return 0;
    default: return TBS_ST_ERROR;
    }
    // The timer starts again at each wait, so a slow transfer goes on as long as the socket
    // becomes ready within data_timeout.
    if (!arm(d, d->data_timeout)) return TBS_ST_ERROR;
    d->state = state;
    if (!watch(d, state == S_RECEIVE ? RT_READ : RT_WRITE, d->sock)) return TBS_ST_ERROR;
    return 0;
}

// After a step without failure: done, or waiting.
void after_step(desc *d) {
    uint64_t bytes = 0;
    // If the transfer is not complete, step has left a watch in place and the loop calls back. If
    // it is, finish frees d, so the caller must not touch it afterwards.
    if (g_lib->xfer_get_state(d->xfer_h, &bytes) == 5) {
        if (d->state == S_RECEIVE) rt_unhandle_fd(RT_READ, d->sock);
        if (d->state == S_SEND) rt_unhandle_fd(RT_WRITE, d->sock);
        finish(d, 0);
    }
}

void step_and_continue(desc *d) {
    // d may be gone when this returns, on failure as well as on completion; that is why
    // event_callback returns straight after calling it.
    if (tbs_status_t st = step(d)) return finish(d, st);
    after_step(d);
}

void event_callback(int fd, void *arg) {
    auto *d = static_cast<desc *>(arg);
    trace(6, "kvfs_xfer_callback() at %s\n", now_text());
    // The wait is over, so its time-out is too. The next wait sets its own timer.
    cancel_timer(d);
    int code = 0, sock = -1;
    switch (d->state) {
    case S_ACCEPT: {
        PFM_ASSERT(d->accept_h && fd == d->listen_sock, kSource);
        // Watches are taken off before the library is called and set again if it must wait, so a
        // finished phase leaves no callback pointing at d.
        rt_unhandle_fd(RT_READ, d->listen_sock);
        if (int st = g_lib->accept_nonblock(d->accept_h, &code, &sock)) return finish(d, st);
        // Not ready after all: the same state is kept and the full phase_timeout starts again.
        if (code == 2) {
            if (!arm(d, d->phase_timeout) || !watch(d, RT_READ, d->listen_sock))
                return finish(d, TBS_ST_ERROR);
            return;
        }
        if (code != 3) return finish(d, TBS_ST_INVALID_ARGUMENT);
        d->sock = sock;
        // The transfer handle was allocated with socket -1, before there was a connection, and
        // gets the real one here.
        if (int st = g_lib->xfer_set_socket(d->xfer_h, sock)) return finish(d, st);
        // No watch is set at this point, and after_step must not remove one if the transfer
        // completes in its first step.
        d->state = S_NONE;
        return step_and_continue(d);
    }
    case S_CONNECT: {
        PFM_ASSERT(d->connect_h && fd == d->sock, kSource);
        // A connection attempt is watched for two events, success and failure, and both watches
        // have to go.
        rt_unhandle_fd(RT_WRITE, d->sock);
        rt_unhandle_fd(RT_EXCEPT, d->sock);
        if (int st = g_lib->connect_nonblock(d->connect_h, &code, &sock)) return finish(d, st);
        if (code == 2) {
            if (!arm(d, d->phase_timeout) || !watch(d, RT_WRITE, d->sock) ||
                rt_handle_fd(RT_EXCEPT, conn_failure_callback, d->sock, d) == 0)
                return finish(d, TBS_ST_ERROR);
            return;
        }
        if (code != 3) return finish(d, TBS_ST_INVALID_ARGUMENT);
        if (int st = g_lib->xfer_set_socket(d->xfer_h, d->sock)) return finish(d, st);
        d->state = S_NONE;
        return step_and_continue(d);
    }
    case S_RECEIVE:
    case S_SEND:
        PFM_ASSERT(d->xfer_h && fd == d->sock, kSource);
        // The watch is removed by the state of the wait just ended, since the next step may turn
        // the direction round.
        rt_unhandle_fd(d->state == S_RECEIVE ? RT_READ : RT_WRITE, d->sock);
        return step_and_continue(d);
    default:
        internal_state_error(d);
        return finish(d, TBS_ST_INVALID_ARGUMENT);
    }
}

void conn_failure_callback(int, void *arg) {
    auto *d = static_cast<desc *>(arg);
    trace(5, "kvfs_xfer_conn_failure_callback() at %s\n", now_text());
    tbs_status_t st = TBS_ST_INVALID_ARGUMENT;
    if (d->state == S_CONNECT) {
        rt_unhandle_fd(RT_EXCEPT, d->sock);
        int err = 0;
        socklen_t n = sizeof err;
        // SO_ERROR yields the error of the failed connection attempt; if it cannot be read, errno
        // of that call takes its place.
        if (getsockopt(d->sock, SOL_SOCKET, SO_ERROR, &err, &n) != 0) err = errno;
        // The host's error number is translated by ks_wsa_from_host; with no error pending, 10061
        // stands in, so the end routine does not get a 0 for a failed connection.
        st = err ? ks_wsa_from_host(err) : 10061;
        rt_unhandle_fd(RT_WRITE, d->sock);
        g_lib->close(d->sock);
        // Marks the socket as closed, so the release below does not close the same number twice.
        d->sock = -1;
    } else {
        internal_state_error(d);
    }
    // Otherwise the connect timer would fire later with a pointer to a freed d.
    cancel_timer(d);
    trace(1, "***  Connection failure: %s at %s\n", tbs_strerror(st), now_text());
    release(d, true);
    call_end(d, st, 0);
}

void timeout_callback(void *arg) {
    auto *d = static_cast<desc *>(arg);
    trace(5, "kvfs_xfer_timeout_callback() at %s\n", now_text());
    // This timer has just fired; it is forgotten, not unscheduled.
    d->timer = nullptr;
    uint64_t bytes = 0;
    if (d->xfer_h) g_lib->xfer_get_state(d->xfer_h, &bytes);
    // Picks the limit that ran out, for the trace: phase_timeout while connecting or accepting,
    // data_timeout afterwards.
    int64_t phase = d->state == S_ACCEPT || d->state == S_CONNECT ? d->phase_timeout : d->data_timeout;
    trace(1, "***  %s timed out in %d sec. (%d bytes) at %s\n", kvfs_xfer_state_name(d->state),
          seconds_of(phase), int(bytes), now_text());
    // The watches go before release closes the socket and call_end frees d; one left behind would
    // call back with a dead pointer.
    switch (d->state) {
    case S_ACCEPT: rt_unhandle_fd(RT_READ, d->listen_sock); break;
    case S_CONNECT:
        rt_unhandle_fd(RT_WRITE, d->sock);
        rt_unhandle_fd(RT_EXCEPT, d->sock);
        break;
    case S_RECEIVE: rt_unhandle_fd(RT_READ, d->sock); break;
    case S_SEND: rt_unhandle_fd(RT_WRITE, d->sock); break;
    default: internal_state_error(d); break;
    }
    release(d, true);
    call_end(d, TBS_ST_TIMED_OUT, bytes);
}

// A transfer complete at its first step ends on the next turn of the loop.
void complete_later(void *arg) {
    auto *d = static_cast<desc *>(arg);
    // Cleared because the event has fired, so that cancel_timer in finish has nothing to
    // unschedule.
    d->timer = nullptr;
    finish(d, 0);
}

desc *make_desc(const char *path, int send, int buffer, kvfs_xfer_end_t end, void *arg) {
    // Running out of memory gives null, not an exception, and the entry points turn it into 1062.
    auto *d = new (std::nothrow) desc;
    if (!d) return nullptr;
    // Copied, so the caller's string need not outlive the call.
    d->path = path;
    d->send = send != 0;
    d->end = end;
    d->arg = arg;
    d->buffer = buffer;
    ++g_active;
    return d;
}

// Undoes a set-up that failed and returns its status.
tbs_status_t undo(desc *d, tbs_status_t st) {
    // Unlike finish, this does not call the end routine: the caller learns of the failure from the
    // returned status. The data socket is closed even if the caller handed it in.
    cancel_timer(d);
    if (d->state == S_ACCEPT) rt_unhandle_fd(RT_READ, d->listen_sock);
    if (d->state == S_CONNECT && d->sock >= 0) {
        rt_unhandle_fd(RT_WRITE, d->sock);
        rt_unhandle_fd(RT_EXCEPT, d->sock);
    }
    if (d->state == S_RECEIVE) rt_unhandle_fd(RT_READ, d->sock);
    if (d->state == S_SEND) rt_unhandle_fd(RT_WRITE, d->sock);
    release(d, true);
    free_desc(d);
    return st;
}

}  // namespace

const char *kvfs_xfer_state_name(int state) {
    switch (state) {
    case S_NONE: return "None";
    case S_ACCEPT: return "Accept";
    case S_CONNECT: return "Connect";
    case S_RECEIVE: return "Receive";
    case S_SEND: return "Send";
    default: return "Undefined";
    }
}

int kvfs_xfer_active() { return g_active; }

const kvfs_xfer_lib_t &kvfs_xfer_real_library() { return kReal; }
// Running transfers reach the library through g_lib too, so change it while kvfs_xfer_active() is
// 0; otherwise handles made by one library would be freed by another.
void kvfs_xfer_set_library(const kvfs_xfer_lib_t *lib) { g_lib = lib ? lib : &kReal; }

tbs_status_t kvfs_xfer_file_rt(int sock, const char *path, int send, int direction,
                               const tbs_fstat_db_t *status, int buffer, int64_t data_timeout,
                               kvfs_xfer_end_t end, void *arg, int file) {
    // Owns the caller's file descriptor until the library has taken it, so each early return
    // closes it. A negative number means that no file was given.
    struct given {
        int fd;
        ~given() {
            if (fd >= 0) close(fd);
        }
    } f{file};
    // An open file can be given for sending, not for receiving. On this return sock is not closed,
    // whereas the later failures close it.
    if (sock < 0 || !path || !*path || !status || (file >= 0 && !send)) return TBS_ST_INVALID_ARGUMENT;
    trace(4, "(kvfs_xfer_file) %s %s ...\n", send ? "Sending" : "Receiving", path);
    desc *d = make_desc(path, send, buffer > 0 ? buffer : KVFS_SHARED_BUFFER, end, arg);
    if (!d) {
        // There is no descriptor for undo to work on, so the socket is closed by hand.
        g_lib->close(sock);
        return 1062;
    }
    d->sock = sock;
    d->data_timeout = data_timeout;
    (void)direction;
    if (int st = g_lib->xfer_allocate(sock, path, status->words[0] == 0, KVFS_MODE_RPC_SERVER,
                                      send, status->size, d->buffer, &d->xfer_h))
        return undo(d, st);
    if (f.fd >= 0) {
        // A library table may leave this entry null; that matters only when a file has been
        // passed.
        if (!g_lib->xfer_set_file) return undo(d, TBS_ST_INVALID_ARGUMENT);
        if (int st = g_lib->xfer_set_file(d->xfer_h, f.fd)) return undo(d, st);
        // The transfer handle has the file now; without this line the destructor would close it
        // under the running transfer.
        f.fd = -1;
    }
    if (!send)
        if (int st = g_lib->xfer_set_mode(d->xfer_h, status->words[1])) return undo(d, st);
    // The first step runs inside the caller's call, so an immediate failure comes back as the
    // return value.
    if (tbs_status_t st = step(d)) return undo(d, st);
    uint64_t bytes = 0;
    if (g_lib->xfer_get_state(d->xfer_h, &bytes) == 5) {
        d->state = S_NONE;
        // The end routine must not run before this function has returned 0, so completion goes
        // through a timer with no delay. d->timer holds it, and undo could still cancel it.
        d->timer = rt_sched(complete_later, d, 0, 0);
        if (!d->timer) return undo(d, TBS_ST_ERROR);
    }
    return 0;
}

tbs_status_t kvfs_xfer_file_connect_rt(const sockaddr *peer, socklen_t peer_len, const char *path,
                                       int send, const tbs_fstat_db_t *status, int buffer,
                                       int64_t connect_timeout, int64_t data_timeout,
                                       kvfs_xfer_end_t end, void *arg) {
    if (!peer || !path || !*path || !status) return TBS_ST_INVALID_ARGUMENT;
    trace(4, "(kvfs_xfer_file_connect) %s %s ...\n", send ? "Sending" : "Receiving", path);
    desc *d = make_desc(path, send, buffer < 1 ? KVFS_UNSHARED_BUFFER : buffer, end, arg);
    // No socket exists yet, so there is nothing to close.
    if (!d) return 1062;
    d->owns_socket = true;
    d->phase_timeout = connect_timeout;
    d->data_timeout = data_timeout;
    if (int st = g_lib->connect_allocate(peer, peer_len, &d->connect_h)) return undo(d, st);
    // Both handles are made before the connection is started, so running short here leaves no
    // attempt under way.
    if (int st = g_lib->xfer_allocate(-1, path, status->words[0] == 0, KVFS_MODE_PLAIN, send,
                                      status->size, d->buffer, &d->xfer_h))
        return undo(d, st);
    int code = 0, sock = -1;
    if (int st = g_lib->connect_nonblock(d->connect_h, &code, &sock)) return undo(d, st);
    if (code == 4) return undo(d, TBS_ST_ERROR);
    if (sock < 0) return undo(d, TBS_ST_INVALID_ARGUMENT);
    // Recorded before the watches are set, together with the state, so that undo knows which
    // watches to remove and which socket to close.
    d->sock = sock;
    d->state = S_CONNECT;
    // Even a connection that is made at once is picked up by event_callback, so no data moves and
    // no end routine runs inside this call.
    if (!watch(d, RT_WRITE, sock) || rt_handle_fd(RT_EXCEPT, conn_failure_callback, sock, d) == 0 ||
        !arm(d, connect_timeout))
        return undo(d, TBS_ST_ERROR);
    return 0;
}

tbs_status_t kvfs_xfer_file_accept_rt(int listen_sock, const char *path, int send,
                                      const tbs_fstat_db_t *status, int buffer,
                                      int64_t accept_timeout, int64_t data_timeout,
                                      kvfs_xfer_end_t end, void *arg) {
    if (listen_sock < 0 || !path || !*path || !status) return TBS_ST_INVALID_ARGUMENT;
    trace(4, "(kvfs_xfer_file_accept) %s %s ...\n", send ? "Sending" : "Receiving", path);
    desc *d = make_desc(path, send, buffer < 1 ? KVFS_UNSHARED_BUFFER : buffer, end, arg);
    if (!d) return 1062;
    d->owns_socket = true;
    d->listen_sock = listen_sock;
    d->phase_timeout = accept_timeout;
    d->data_timeout = data_timeout;
    if (int st = g_lib->accept_allocate(listen_sock, &d->accept_h)) return undo(d, st);
    if (int st = g_lib->xfer_allocate(-1, path, status->words[0] == 0, KVFS_MODE_PLAIN, send,
                                      status->size, d->buffer, &d->xfer_h))
        return undo(d, st);
    // Nothing is accepted here, even if a peer is already waiting: the loop reports the listening
    // socket as readable and event_callback accepts.
    d->state = S_ACCEPT;
    if (!watch(d, RT_READ, listen_sock) || !arm(d, accept_timeout)) return undo(d, TBS_ST_ERROR);
    return 0;
}

// poold: start-up, sockets, the procedure table, the dispatcher and the
// service procedures.
#include "lib/kvfs/poold/vobsvr.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <getopt.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/nirpc.h"
#include "platform/server_lock.h"
#include "platform/svrstats.h"
#include "lib/db/api/db_version.h"
#include "lib/hubd/client/hubd.h"
#include "lib/hubd/client/svr_frame.h"
#include "lib/ks/fileutl.h"
#include "lib/ks/imsg.h"
#include "lib/ks/credutl_peer.h"
#include "lib/ks/imsg_log.h"
#include "lib/ks/pfm.h"
#include "lib/ks/rt.h"
#include "lib/ks/server_id_nt.h"
#include "lib/ks/svc.h"
#include "lib/ks/strutl.h"
#include "lib/ks/sysutl.h"
#include "lib/vob/handle/map_stg.h"
#include "lib/vob/api/vob_ob.h"
#include "lib/kvfs/poold/vobsvr_conf.h"
#include "lib/kvfs/poold/vobsvr_defdel.h"
#include "lib/kvfs/poold/vobsvr_files.h"
#include "lib/kvfs/poold/vobsvr_poolmap.h"
#include "lib/kvfs/poold/vobsvr_protect.h"

namespace {

// ---- poold's catalogue ----

enum : int {
    // Starts the server of one storage directory, registers its UDP and TCP sockets and answers
    // calls until it is told to stop. poold_main runs serve, which checks the directory, takes the
    // pid lock, sets up the file layer and the sockets and enters the event loop. Each call then
    // passes through vobsvr_dispatch, which checks the caller, decodes by the procedure's row in
    // kRows, looks for a saved reply, runs the handler and encodes the answer once. The process
    // state g is shared by handlers, timers and callbacks without locks. Once service set-up has
    // begun, endings go through exit_path, which saves the deferred deletions.
    M_USAGE = 0,
    M_USING = 1,
    M_EXITING = 2,
    M_RUNNING = 3,
    M_FREE_ARGS = 4,
    M_HOSTNAME = 7,
    M_SOCKET = 13,
    M_REGISTER = 14,
    M_IDENTITY = 34,
    M_ADMIN = 41,
    M_SOCKET_TYPE = 81,
};

// Message numbers run from 0 to 86, and the id of each is its number plus one. A format with a
// higher number needs a larger count here.
constexpr int kCount = 87;
// Built at compile time, so the catalogue is complete before any start-up code prints.
struct table_store {
    const char *formats[kCount];
    int16_t ids[kCount];
    constexpr table_store() : formats{}, ids{} {
        // The filler goes in first, so a number without a text of its own prints a placeholder
        // rather than following a null pointer.
        for (int i = 0; i < kCount; ++i) {
            formats[i] = "**no text**";
            ids[i] = static_cast<int16_t>(i + 1);
        }
        formats[M_USAGE] = "usage:%s <vob_path>\n";
        formats[M_USING] = "using %s, on host: %s\n";
        formats[M_EXITING] = "Exiting, status = %d\n";
        formats[M_RUNNING] = "Already running as pid %d\n";
        formats[M_FREE_ARGS] = "unable to free arguments.\n";
        formats[M_HOSTNAME] = "gethostname: %s";
        formats[M_SOCKET] = "can't create a socket\n";
        formats[M_REGISTER] = "can't register poold service\n";
        formats[M_IDENTITY] = "%s\n";
        formats[M_ADMIN] = "Temporarily unavailable, admin process running as pid %d\n";
        formats[M_SOCKET_TYPE] = "socket: unknown socket type\n";
        formats[26] = "Unable to create container %s: %s\n";
        formats[27] = "Illegal attempt to access container %s: Not in VOB\n";
        formats[28] = "Unable to chmod container %s: %s\n";
        formats[30] = "Unknown container type %d for container %s\n";
        formats[32] = "Unable to get stats for container %s: %s\n";
        formats[36] = "Unable to rename %s to %s: %s\n";
        formats[37] = "Unable to force write file %s: %s\n";
        formats[42] = "Unable to verify mount options in VOB tag registry: %s\n";
        formats[78] = "Group \"%s\" is not in the VOB's group list\n";
        formats[84] = "Unable to reprotect container %s: %s\n";
        formats[29] = "Unable to remove container %s: %s\n";
        formats[59] = "Unable to read config file \"%s\": %s.\n";
        formats[61] = "Deferred deletion activated, deferral time is %d minutes\n";
        formats[62] = "Deferred deletion deactivated.\n";
        formats[63] = "Deferred deletion is active, deferral time is %d minutes\n";
        formats[65] = "Unable to find %s, using internal defaults.\n";
        formats[67] = "Requested to defer deletion of  %s but it does not exist.\n";
        formats[60] = "Improper age value \"%s\" for DefDelAge in config file. Specify an integer "
                      "number of minutes.  Will use the default of %d.\n";
        formats[64] = "Unable to create config file \"%s\": %s.\n";
        formats[66] = "Created %s in vob storage directory.\n";
        formats[76] = "Error checking ACL on %s: %s\n";
        formats[85] = "Misprotected container error string too large for network reply, "
                      "container \"%s\" original error string: %s\n";
    }
};
constexpr table_store kStore{};
// Holds pointers into kStore, which has to be a static object for that reason.
constexpr imsg_msg_table_t kTable = {"vob_lib", "vobsvr", 41, kCount, kStore.formats, kStore.ids};

const imsg_msg_table_t *msgs() { return &kTable; }
// The catalogue shared by the libraries. The same number means different texts in the two tables,
// so a call must pair each number with the right one.
const imsg_msg_table_t *tbs() { return _tbs_cmsg_tbs_msg_table_adr(); }

// ---- process state ----

struct socket_table {
    hubd_server_socket_t socks[16];
    ks_xprt_t *xprts[16];
    int count = 0;
};

struct state {
    const char *path = "";
    // A null id here makes the dispatcher take calls for any VOB.
    tbs_oid_t vob{};
    tbs_uuid_t replica{};
    char host[65] = "";
    credutl_sid_credentials_t ids{};
    uid_t owner_uid = 0;
    // Set when server_get_ids answers 2. Such a server takes no pid lock and serves hardly more
    // than contact and server exit.
    bool restricted = false;
    bool debug = false, verbose = false, no_flush = false, null_check = false;
    int wait_ms = 500;
    // -1 while no lock is held. Whoever clears the lock sets it back to -1, so it is not cleared
    // twice.
    int pid_lock = -1;
    int root = -1;  // the storage directory
    socket_table udp, tcp;
    // lock_server: the holding connection and the waiting ones; the
    // holder's lease (seconds without a call of its connection) and its
    // last call.
    ks_xprt_t *holder = nullptr;
    std::vector<ks_xprt_t *> waiters;
    int lock_idle = 60;
    // In seconds of the monotonic clock; meaningful only while there is a holder.
    int64_t holder_seen = 0;
    // Null when no check is pending. At most one is scheduled at a time, and lease_check clears
    // this as it fires.
    rt_event *lease_timer = nullptr;
};
state g;

// Both the frame, for TCP, and the dispatcher read the allow-list under this one name.
const char kAllowEnv[] = "POOLD_ALLOW_HOSTS";

// ---- the peer of a request ----

// A local peer of root or the VOB owner.
bool may_stop(ks_xprt_t *xprt) {
    // A peer without a known uid comes back negative and matches neither test, so it may not stop
    // the server. The uid is compared as long, so that a negative answer is not turned into a
    // large uid.
    const long uid = credutl_transport_peer_uid(xprt);
    return uid == 0 || (uid > 0 && uid == static_cast<long>(g.owner_uid));
}

// Root, the VOB owner or a member of one of the VOB's groups, by the
// account directory's view of the uid.
bool is_vob_user(int64_t uid) {
    if (uid < 0) return false;
    if (uid == 0 || uid == static_cast<int64_t>(g.owner_uid)) return true;
    // Zeroed because it is freed below whether or not the lookup filled it.
    credutl_whole_credentials_t c{};
    bool yes = false;
    if (credutl_uid_whole_credentials(static_cast<long>(uid), &c) == 0) {
        // The primary group counts as well as the supplementary ones; the loop ends at the first
        // group that matches.
        yes = credutl_sid_eq(&c.user, &g.ids.user) || credutl_has_group_sid(&c.group, &g.ids);
        for (int32_t i = 0; i < c.count && !yes; ++i) yes = credutl_has_group_sid(&c.groups[i], &g.ids);
    }
    credutl_free_whole_credentials(&c);
    return yes;
}

// The caller rule of the VOB users' procedures: a local peer by its
// kernel uid, a remote one by the allow-list; an unknown one never.
bool may_change(ks_xprt_t *xprt, const sockaddr_storage &peer) {
    const ks_peer_t who = credutl_transport_peer(xprt);
    // A remote uid proves nothing here, so only the host is judged. A local caller is judged by
    // the uid the kernel reports, and any other kind of peer is refused.
    if (who.kind == KS_PEER_REMOTE) return svr_peer_allowed(peer, kAllowEnv);
    return who.kind == KS_PEER_LOCAL && is_vob_user(who.uid);
}

// Type 1 is the datagram transport; the others count as connections.
bool is_tcp(ks_xprt_t *xprt) { return xprt->xp_type != 1; }

// ---- service procedures ----

void h_contact(ks_xprt_t *, const void *req, void *reply) {
    vobsvr_contact_answer(static_cast<const vobsvr_contact_req_t *>(req)->level, g.replica,
                          static_cast<vobsvr_contact_reply_t *>(reply));
}

void h_exit(ks_xprt_t *, const void *, void *reply) {
    // Only asks the event loop to end. The handler returns normally, so the dispatcher still sends
    // the reply before the process goes down.
    rt_shutdown();
    static_cast<vobsvr_null_reply_t *>(reply)->hdr.status = 0;
    // The lock is given up before the reply goes out, so a caller that has its answer can start a
    // successor. The -1 keeps exit_path from clearing it a second time.
    server_lock_clear(".pid", g.pid_lock);
    g.pid_lock = -1;
}

void h_get_time(ks_xprt_t *, const void *, void *reply) {
    auto *r = static_cast<vobsvr_get_time_reply_t *>(reply);
    timeval now{};
    gettimeofday(&now, nullptr);
    r->time.tv_sec = static_cast<int32_t>(now.tv_sec);
    r->time.tv_usec = static_cast<int32_t>(now.tv_usec);
    r->hdr.status = 0;
}

void h_symlink(ks_xprt_t *, const void *, void *reply) {
    // No links are made here: a permitted caller gets 1001 whatever the request says.
    static_cast<vobsvr_null_reply_t *>(reply)->hdr.status = 1001;
}

void h_feature_check(ks_xprt_t *, const void *req, void *reply) {
    auto *q = static_cast<const vobsvr_feature_check_req_t *>(req);
    auto *r = static_cast<vobsvr_feature_check_reply_t *>(reply);
    r->result = vobsvr_feature_answer(q->feature, q->level);
    r->note = nullptr;
    r->hdr.status = 0;
}

void h_get_vob_owner(ks_xprt_t *, const void *, void *reply) {
    auto *r = static_cast<vobsvr_get_vob_owner_reply_t *>(reply);
    // A shallow copy: anything it points to still belongs to g. That is why this procedure's row
    // must not ask for the reply to be freed.
    r->owner = g.ids;
    r->hdr.status = 0;
}

// Monotonic, so setting the system clock neither ends a lease early nor stretches it.
int64_t now_seconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec;
}

// With a lease of 60 and a last call at 1000, it is over from 1060 on. Without a holder there is
// nothing to be over.
bool lease_over() { return g.holder && now_seconds() - g.holder_seen >= g.lock_idle; }

// The holder's connection is closed once its lease is over (its closing
// clears the holder and closes the waiters, who ask again).
void lease_check(void *) {
    // The event has fired, so the pointer is dropped first; otherwise on_close, reached through
    // the close below, would unschedule an event that is gone.
    g.lease_timer = nullptr;
    if (!g.holder) return;
    if (lease_over()) {
        svr_frame_close(g.holder);
        return;
    }
    // Calls since the timer was set push the end back: with a lease of 60, a last call at 1040 and
    // a check at 1060, 40 seconds are left and the next check comes then.
    const int64_t left = g.lock_idle - (now_seconds() - g.holder_seen);
    // The clock is read twice, so a second may pass after lease_over said no and leave 0; the
    // floor of 1 keeps the wait positive.
    g.lease_timer = rt_sched(lease_check, nullptr, int(std::max<int64_t>(left, 1)), 0);
}

void h_lock_server(ks_xprt_t *xprt, const void *, void *reply) {
    tbs_status_t &st = static_cast<vobsvr_null_reply_t *>(reply)->hdr.status;
    // The lock ends when its connection closes. A datagram has no connection, so it cannot hold
    // one and gets 1072.
    if (!is_tcp(xprt)) {
        st = 1072;
        return;
    }
    if (g.holder && g.holder != xprt && lease_over()) {
        // This connection is no waiter to close with the old holder.
        g.waiters.erase(std::remove(g.waiters.begin(), g.waiters.end(), xprt), g.waiters.end());
        // Closing the old holder runs on_close, which empties g.holder; the next test then gives
        // the lock to this caller. Waiters still listed are closed and have to ask again.
        svr_frame_close(g.holder);
    }
    // A repeated call by the holder is no error: it succeeds and renews the lease.
    if (!g.holder || g.holder == xprt) {
        g.holder = xprt;
        g.holder_seen = now_seconds();
        // A timer may still be pending from an earlier call, and a second one would be lost from
        // lease_timer and could not be cancelled.
        if (!g.lease_timer) g.lease_timer = rt_sched(lease_check, nullptr, g.lock_idle, 0);
        st = 0;
        return;
    }
    // Listed once however often it asks. The status 1088 says that another holds the lock; the
    // later closing of this connection is the sign to try again.
    if (std::find(g.waiters.begin(), g.waiters.end(), xprt) == g.waiters.end())
        g.waiters.push_back(xprt);
    st = 1088;
}

// A TCP connection has closed: the holder's going closes every waiter.
void on_close(ks_xprt_t *xprt) {
    // Done for each connection that closes, holder or not, so the list keeps no pointer to a
    // transport that is gone.
    g.waiters.erase(std::remove(g.waiters.begin(), g.waiters.end(), xprt), g.waiters.end());
    if (xprt != g.holder) return;
    // Cleared before the waiters are closed: closing one can come back into this function, which
    // must then stop at the test above.
    g.holder = nullptr;
    if (g.lease_timer) rt_unsched(g.lease_timer);
    g.lease_timer = nullptr;
    std::vector<ks_xprt_t *> waiting;
    // The loop walks a list of its own, since those nested calls erase from g.waiters and would
    // upset an iteration over it.
    waiting.swap(g.waiters);
    for (ks_xprt_t *w : waiting) svr_frame_close(w);
}

// ---- the table ----

constexpr tbs_status_t kCreate[] = {1067, 1078, 1055, 1086, 1072, 1063, 1051, 1052, 1070, 1084, 1081};
constexpr tbs_status_t kRename[] = {1067, 1078, 1055, 1086, 1063, 1051, 1052, 1072, 1068, 1070, 1084, 1081};
// The set of rename with 1112 added; kProtect extends kRights in the same way.
constexpr tbs_status_t kPermanent[] = {1067, 1078, 1055, 1086, 1063, 1051, 1052,
                                       1072, 1068, 1070, 1084, 1081, 1112};
constexpr tbs_status_t kFsync[] = {1055, 1063, 1052, 1072, 1070};
constexpr tbs_status_t kRemove[] = {1055, 1072, 1063, 1051, 1052, 1070, 1084, 1085};
constexpr tbs_status_t kRights[] = {1055, 1063, 1051, 1052, 1070, 1084};
constexpr tbs_status_t kProtect[] = {1055, 1063, 1051, 1052, 1070, 1084, 1112};

constexpr vobsvr_callers_t kAnyone = vobsvr_callers_t::anyone,
                           kVobUsers = vobsvr_callers_t::vob_users;

// Names the struct and its XDR routine side by side. The sizes taken here set the dispatcher's
// buffers, so a struct paired with another type's routine would be decoded past its bounds.
template <class Req, auto XReq, class Rep, auto XRep>
constexpr vobsvr_row_t row(const char *name, vobsvr_handler_t h,
                           vobsvr_callers_t callers = kAnyone, bool frees = false) {
    return {name, ks_xdrproc<XReq>, sizeof(Req), ks_xdrproc<XRep>, sizeof(Rep), h, nullptr, 0,
            callers, frees};
}

// Takes the length from the array itself, so the two cannot differ. The row keeps a pointer to the
// set, which therefore has to be static.
template <size_t N>
constexpr vobsvr_row_t confined(vobsvr_row_t r, const tbs_status_t (&set)[N]) {
    r.allowed = set;
    r.allowed_count = static_cast<int>(N);
    return r;
}

// Each macro stands for two template arguments, the struct and its routine.
#define NULL_REQ vobsvr_null_req_t, xdr_vobsvr_null_req_t
#define NULL_REP vobsvr_null_reply_t, xdr_vobsvr_null_reply_t

constexpr std::array<vobsvr_row_t, VOBSVR_NUM_PROCS> make_table() {
    std::array<vobsvr_row_t, VOBSVR_NUM_PROCS> t{};
    // Numbers without a procedure keep this row; its null handler makes the dispatcher answer that
    // there is no such procedure.
    for (auto &r : t) r = vobsvr_row_t{"NULL", nullptr, 0, nullptr, 0, nullptr, nullptr, 0, kAnyone, false};
    // Has no handler, as the dispatcher answers procedure 0 before it looks at the table.
    t[0] = row<NULL_REQ, NULL_REP>("NULL", nullptr);
    t[1] = row<vobsvr_contact_req_t, xdr_vobsvr_contact_req_t, vobsvr_contact_reply_t,
               xdr_vobsvr_contact_reply_t>("contact", h_contact);
    t[2] = row<NULL_REQ, NULL_REP>("server exit", h_exit);
    t[3] = row<NULL_REQ, vobsvr_get_time_reply_t, xdr_vobsvr_get_time_reply_t>("get time",
                                                                               h_get_time);
    t[10] = confined(row<vobsvr_rename_container_req_t, xdr_vobsvr_rename_container_req_t,
                         NULL_REP>("rename_container", vobsvr_h_rename_container, kVobUsers),
                     kRename);
    t[11] = confined(row<vobsvr_fsync_container_req_t, xdr_vobsvr_fsync_container_req_t,
                         NULL_REP>("fsync_container", vobsvr_h_fsync_container, kVobUsers),
                     kFsync);
    t[12] = row<vobsvr_symlink_req_t, xdr_vobsvr_symlink_req_t, NULL_REP>("symlink", h_symlink,
                                                                          kVobUsers);
    t[14] = row<vobsvr_feature_check_req_t, xdr_vobsvr_feature_check_req_t,
                vobsvr_feature_check_reply_t, xdr_vobsvr_feature_check_reply_t>(
        "feature_check", h_feature_check);
    t[15] = confined(row<vobsvr_remove_container_req_t, xdr_vobsvr_remove_container_req_t,
                         NULL_REP>("remove_container", vobsvr_h_remove_container, kVobUsers),
                     kRemove);
    t[16] = confined(row<vobsvr_replace_container_req_t, xdr_vobsvr_replace_container_req_t,
                         NULL_REP>("replace_container", vobsvr_h_replace_container, kVobUsers),
                     kRemove);
    // Only asks a question and changes nothing, so it is open to anyone, unlike the calls around
    // it.
    t[17] = confined(
        row<vobsvr_preserving_container_req_t, xdr_vobsvr_preserving_container_req_t,
            vobsvr_preserving_container_reply_t, xdr_vobsvr_preserving_container_reply_t>(
            "preserving_container", vobsvr_h_preserving_container),
        kRemove);
    t[19] = confined(row<vobsvr_setup_req_t, xdr_vobsvr_setup_req_t, NULL_REP>("setup", vobsvr_h_setup,
                                                                               kVobUsers),
                     kRemove);
    // The final true marks a reply that holds memory allocated by the handler, which the
    // dispatcher frees after sending.
    t[28] = confined(row<vobsvr_create_container_req_t, xdr_vobsvr_create_container_req_t,
                         vobsvr_create_container_reply_t, xdr_vobsvr_create_container_reply_t>(
                         "create_container", vobsvr_h_create_container, kVobUsers, true),
                     kCreate);
    t[29] = confined(row<vobsvr_protect_container_v8_req_t, xdr_vobsvr_protect_container_v8_req_t,
                         NULL_REP>("protect_container_v8", vobsvr_h_protect_container_v8, kVobUsers),
                     kProtect);
    t[30] = confined(row<vobsvr_check_container_protections_v8_req_t,
                         xdr_vobsvr_check_container_protections_v8_req_t,
                         vobsvr_check_container_protections_v8_reply_t,
                         xdr_vobsvr_check_container_protections_v8_reply_t>(
                         "check_container_protections_v8", vobsvr_h_check_container_protections_v8, kAnyone, true),
                     kRights);
    t[31] = row<NULL_REQ, vobsvr_get_vob_owner_reply_t, xdr_vobsvr_get_vob_owner_reply_t>(
        "get vob owner", h_get_vob_owner);
    t[34] = confined(row<vobsvr_remove_container_rights_req_t,
                         xdr_vobsvr_remove_container_rights_req_t, NULL_REP>(
                         "remove_container_rights", vobsvr_h_remove_container_rights, kVobUsers),
                     kRights);
    t[36] = confined(row<vobsvr_make_container_permanent_v8_req_t,
                         xdr_vobsvr_make_container_permanent_v8_req_t,
                         vobsvr_make_container_permanent_reply_t,
                         xdr_vobsvr_make_container_permanent_reply_t>(
                         "make_container_permanent_v8", vobsvr_h_make_container_permanent_v8, kVobUsers, true),
                     kPermanent);
    t[37] = confined(row<vobsvr_make_container_permanent_req_t,
                         xdr_vobsvr_make_container_permanent_req_t,
                         vobsvr_make_container_permanent_reply_t,
                         xdr_vobsvr_make_container_permanent_reply_t>(
                         "make_container_permanent", vobsvr_h_make_container_permanent, kVobUsers, true),
                     kPermanent);
    t[38] = confined(row<vobsvr_protect_container_req_t, xdr_vobsvr_protect_container_req_t,
                         NULL_REP>("protect_container", vobsvr_h_protect_container, kVobUsers),
                     kProtect);
    t[39] = confined(row<vobsvr_check_container_protections_req_t,
                         xdr_vobsvr_check_container_protections_req_t,
                         vobsvr_check_container_protections_reply_t,
                         xdr_vobsvr_check_container_protections_reply_t>(
                         "check_container_protections", vobsvr_h_check_container_protections, kAnyone, true),
                     kRights);
    t[40] = row<vobsvr_check_fs_acls_req_t, xdr_vobsvr_check_fs_acls_req_t,
                vobsvr_check_fs_acls_reply_t, xdr_vobsvr_check_fs_acls_reply_t>(
        "check_fs_acls", vobsvr_h_check_fs_acls, kVobUsers);
    t[41] = confined(row<vobsvr_protect_container_list_req_t,
                         xdr_vobsvr_protect_container_list_req_t,
                         vobsvr_protect_container_list_reply_t,
                         xdr_vobsvr_protect_container_list_reply_t>("protect_container_list", vobsvr_h_protect_container_list, kVobUsers),
                     kProtect);
    // Left unconfined, so that 1072 and 1088, which tell a caller why it did not get the lock,
    // come through unchanged.
    t[42] = row<NULL_REQ, NULL_REP>("lock_server", h_lock_server, kVobUsers);
    return t;
}

#undef NULL_REQ
#undef NULL_REP

// Evaluated by the compiler, so a row index past the end stops the build.
constexpr std::array<vobsvr_row_t, VOBSVR_NUM_PROCS> kRows = make_table();

// Finds the largest request or reply struct over all rows. The dispatcher's two buffers have this
// size, so a new procedure with a bigger struct widens them by itself.
constexpr size_t largest(bool reply) {
    size_t n = 0;
    for (const vobsvr_row_t &r : kRows) n = std::max(n, reply ? r.reply_size : r.req_size);
    return n;
}
constexpr size_t kMaxReq = largest(false), kMaxReply = largest(true);

// The encoded reply goes out as it is.
int xdr_encoded(ks_xdr_t *x, std::string *bytes) {
    // Writes no count in front, since the bytes already are a complete reply. XDR output comes in
    // multiples of four, so no padding is added either.
    return xdr_opaque(x, bytes->data(), static_cast<uint32_t>(bytes->size()));
}

// The largest encoded reply kept (a report or a name past it is not kept
// in the cache but still sent).
constexpr uint32_t kReplyBytes = 64 * 1024;

}  // namespace

// ---- the public pieces of the table ----

const vobsvr_row_t *vobsvr_row(uint32_t proc) {
    // Null for a number beyond the table. The number comes from the wire, so callers must test the
    // result before using it.
    return proc < VOBSVR_NUM_PROCS ? &kRows[proc] : nullptr;
}

tbs_status_t vobsvr_confine_status(uint32_t proc, tbs_status_t st) {
    const vobsvr_row_t *r = vobsvr_row(proc);
    // Success passes, and so does any status of a row without a set. Example: fsync_container may
    // return 1052, but 1051 is not in kFsync and becomes 1001.
    if (st == 0 || !r || !r->allowed) return st;
    for (int i = 0; i < r->allowed_count; ++i)
        if (r->allowed[i] == st) return st;
    return 1001;
}

// For "checkvob", known in version 1 only, version 1 gives 0, version 0 gives 3 (too old) and
// version 2 gives 2 (too new). An unknown or null name gives 1.
int32_t vobsvr_feature_answer(const char *feature, int32_t version) {
    struct feature_row {
        const char *name;
        int32_t low, high;
    };
    static constexpr feature_row kFeatures[] = {{"checkvob", 1, 1}};
    if (!feature) return 1;
    for (const feature_row &f : kFeatures) {
        if (std::strcmp(f.name, feature) != 0) continue;
        if (version < f.low) return 3;
        if (version > f.high) return 2;
        return 0;
    }
    return 1;
}

void vobsvr_contact_answer(uint32_t level, const tbs_uuid_t &replica,
                           vobsvr_contact_reply_t *reply) {
    // Level 4 is answered with 4 and 5 with 5. Any other, say 6, gets 5 as the level to use,
    // status 1007 and a null id.
    reply->level = level == 4 ? 4 : 5;
    if (level == 4 || level == 5) {
        reply->hdr.status = 0;
        reply->server_uuid = replica;
    } else {
        reply->hdr.status = 1007;
        reply->server_uuid = TBS_UUID_NULL;
    }
}

const imsg_msg_table_t *_vobsvr_svr_msg_table_adr() { return &kTable; }

// ---- the dispatcher ----

void vobsvr_dispatch(ks_svc_req_t *rq, ks_xprt_t *xprt) {
    const uint32_t proc = rq->rq_proc;
    // Answered ahead of the checks of caller and VOB, so it tells any caller only that the server
    // is alive.
    if (proc == 0) {
        ks_svc_sendreply(xprt, ks_xdrproc<xdr_void>, nullptr);
        return;
    }
    const vobsvr_row_t *r = vobsvr_row(proc);
    if (!r || !r->handler) {
        ks_svcerr_noproc(xprt);
        return;
    }
    // Each call of the holder's connection renews its lease.
    if (xprt == g.holder) g.holder_seen = now_seconds();
    // The caller, before anything is decoded.
    sockaddr_storage peer{};
    // The address is needed twice, for the caller check and as part of the key under which replies
    // are saved.
    if (!svr_peer_address(xprt, &peer)) {
        ks_svcerr_systemerr(xprt);
        return;
    }
    // Two gates: procedures not open to anyone need an allowed host, and server exit also needs a
    // local root or VOB owner, although its row says anyone.
    if ((r->callers != kAnyone && !svr_peer_allowed(peer, kAllowEnv)) ||
        (proc == VOBSVR_SERVER_EXIT && !may_stop(xprt))) {
        ks_svcerr_weakauth(xprt);
        return;
    }
    // Raw storage that stands in for whichever request struct the row names, hence the strictest
    // alignment and the largest size.
    alignas(std::max_align_t) unsigned char req[kMaxReq];
    // The decoder allocates where it finds a null pointer, and the free after a failed decode
    // looks at fields never reached; both need zeroes here.
    std::memset(req, 0, sizeof req);
    if (!ks_svc_getargs(xprt, r->req, req)) {
        // A decode that fails halfway may already have allocated strings, so the arguments are
        // freed on this path too.
        ks_svc_freeargs(xprt, r->req, req);
        ks_svcerr_decode(xprt);
        return;
    }
    // Read before the procedure's own type is known, so each request struct has to begin with this
    // header; replies follow the same rule below.
    const vobsvr_hdr_req_t &hdr = *reinterpret_cast<const vobsvr_hdr_req_t *>(req);
    // The exits from here on go through this. It also drops the notes on names with a NUL, which
    // hold only as long as the decoded names they belong to.
    auto free_args = [&] {
        if (!ks_svc_freeargs(xprt, r->req, req))
            imsg_print_shared(IMSG_TYPE_ERROR, "vobsvr/rpc", msgs(), M_FREE_ARGS);
        vobsvr_pname_forget_nuls();
    };
    // The caller may name the VOB or this replica of it. A call for some other storage directory,
    // perhaps sent to a port that has since changed hands, is turned away.
    const bool any = std::memcmp(&g.vob, &TBS_OID_NULL, sizeof g.vob) == 0;
    if (!any && std::memcmp(&hdr.uuid, &g.vob, sizeof g.vob) != 0 &&
        std::memcmp(&hdr.uuid, &g.replica, sizeof g.replica) != 0) {
        ks_svcerr_noprog(xprt);
        free_args();
        return;
    }
    std::string saved;
    // A client that got no answer sends the same stamp and sequence again. Running a rename or
    // removal twice would fail the second time, so a repeat gets the saved bytes instead.
    switch (nirpc_fetch(peer, hdr.stamp, hdr.sequence, &saved)) {
    case NIRPC_FAILED:
        ks_svcerr_systemerr(xprt);
        free_args();
        return;
    case NIRPC_REPLY:
        if (!ks_svc_sendreply(xprt, ks_xdrproc<xdr_encoded>, &saved)) ks_svcerr_systemerr(xprt);
        imsg_drain_pipes();
        free_args();
        return;
    // No answer at all for this call, only the arguments to free.
    case NIRPC_DROP:
        free_args();
        return;
    default:
        break;
    }
    if (g.restricted && proc != 1 && proc != 2 && proc != 25 && proc != 32) {
        ks_svcerr_noproc(xprt);
        // The fetch let this call through as a new one, so it has to be marked finished even
        // though no handler ran.
        nirpc_set_finish(peer, hdr.stamp, hdr.sequence);
        free_args();
        return;
    }
    alignas(std::max_align_t) unsigned char reply[kMaxReply];
    // Zeroed so that fields a handler leaves alone encode as zero and null, and the free below
    // meets no stray pointer.
    std::memset(reply, 0, sizeof reply);
    auto &rh = *reinterpret_cast<vobsvr_hdr_reply_t *>(reply);
    rh.sequence = hdr.sequence;
    // The default is failure: a handler that returns without setting a status reports 1001, not
    // success.
    rh.status = 1001;
    // Refused callers get the permission status of every confined set.
    if (r->callers == kVobUsers && !may_change(xprt, peer))
        rh.status = 1063;
    else
        r->handler(xprt, req, reply);
    // Applied after both branches, so a refusal also passes through it; 1063 survives because each
    // confined set lists it.
    rh.status = vobsvr_confine_status(proc, rh.status);
    // Encoded once: the bytes are saved and sent.
    std::string bytes(kReplyBytes, '\0');
    ks_xdr_t x;
    xdrmem_create(&x, bytes.data(), kReplyBytes, XDR_ENCODE);
    // Fails when the reply does not fit in 65536 bytes. It is then encoded straight into the
    // transport and not saved.
    bool encoded = r->reply(&x, reply, 0) != 0;
    bool sent;
    if (encoded) {
        // Cut to the length really used, or the whole 64 KiB buffer would be saved and sent.
        bytes.resize(xdr_getpos(&x));
        // Saved before it is sent, so that if the reply is lost on its way, a repeat can be
        // answered from the copy.
        nirpc_save(peer, hdr.stamp, hdr.sequence, bytes.data(), bytes.size());
        sent = ks_svc_sendreply(xprt, ks_xdrproc<xdr_encoded>, &bytes) != 0;
    } else {
        sent = ks_svc_sendreply(xprt, r->reply, reply) != 0;
    }
    if (!sent) ks_svcerr_systemerr(xprt);
    nirpc_set_finish(peer, hdr.stamp, hdr.sequence);
    // Comes after the send, since the unsaved path encodes from this struct. Only marked rows are
    // freed; others may point at memory of the process, as the reply with the owner does.
    if (r->frees) xdr_free(r->reply, reply);
    imsg_drain_pipes();
    free_args();
}

// ---- start-up ----

namespace {

int usage(const char *name) {
    imsg_print(IMSG_TYPE_ERROR, msgs(), M_USAGE, name);
    // The value is the exit status, so a caller can return the result directly.
    return 1;
}

// A descriptor with a transport is closed by destroying the transport, a bare one by close. Each
// is reset afterwards, so a second call does nothing; that happens when set-up fails and exit_path
// follows.
void close_sockets(socket_table &t) {
    for (int i = 0; i < t.count; ++i) {
        if (t.xprts[i]) {
            ks_svc_destroy(t.xprts[i]);
            t.xprts[i] = nullptr;
            t.socks[i].fd = -1;
        }
        if (t.socks[i].fd >= 0) {
            close(t.socks[i].fd);
            t.socks[i].fd = -1;
        }
    }
}

// Does no more than ask the loop to end; the saving and closing run later, in exit_path, outside
// the signal.
void on_interrupt(int) { rt_shutdown(); }

// The frame gets the address of this, so it must outlive the set-up. Only the version is filled
// in; the callbacks stay null.
const svrstats_callbacks_t kNoStats = [] {
    svrstats_callbacks_t c{};
    c.version = 3;
    return c;
}();

// Service set-up: false after its messages, everything made undone.
bool setup_service() {
    pfm_signal(SIGINT, on_interrupt);
    hubd_handle_t *handle = nullptr;
    if (tbs_status_t st = hubd_get_handle(nullptr, &handle); st != 0) {
        imsg_print(IMSG_TYPE_ERROR, tbs(), 46, "hubd_get_handle", tbs_strerror(st));
        return false;
    }
    // Prints, undoes the sockets and the handle, and returns false, so each failing step can be
    // written as one return.
    auto fail = [&](int msg, const hubd_server_socket_t *s) {
        imsg_print_shared(IMSG_TYPE_ERROR, "vobsvr/rpc", msgs(), msg);
        if (s) hubd_print_socket_info(s);
        close_sockets(g.udp);
        close_sockets(g.tcp);
        hubd_free_handle(handle);
        return false;
    };
    // Sockets handed over at start are used as they are; only without any does the server allocate
    // its own.
    if (g.udp.count == 0) {
        // Goes in as the room in the array and comes back as the number of sockets obtained.
        g.udp.count = 16;
        if (hubd_alloc_sockets(SOCK_DGRAM, 0, VOBSVR, g.udp.socks, &g.udp.count) != 0)
            g.udp.count = 0;
    }
    if (g.udp.count == 0) return fail(M_SOCKET, nullptr);
    for (int i = 0; i < g.udp.count; ++i) {
        g.udp.xprts[i] = ks_svcudp_create(g.udp.socks[i].fd);
        if (!g.udp.xprts[i]) return fail(M_SOCKET, &g.udp.socks[i]);
        // One dispatch routine per program: the frame's, which passes
        // datagrams on to vobsvr_dispatch.
        if (!ks_svc_register(g.udp.xprts[i], VOBSVR, VOBSVR_VERS, svr_frame_call, 0))
            return fail(M_REGISTER, nullptr);
    }
    // Remembered before the count changes: only sockets allocated here are put into the listening
    // state below.
    bool by_hand = g.tcp.count == 0;
    if (by_hand) {
        g.tcp.count = 16;
        if (hubd_alloc_sockets(SOCK_STREAM, 0, VOBSVR, g.tcp.socks, &g.tcp.count) != 0)
            g.tcp.count = 0;
        for (int i = 0; i < g.tcp.count; ++i)
            if (listen(g.tcp.socks[i].fd, SOMAXCONN) != 0) return fail(M_SOCKET, &g.tcp.socks[i]);
    }
    if (g.tcp.count == 0) return fail(M_SOCKET, nullptr);
    // The TCP connections are the shared frame's: no busy or idle reports,
    // no connect timer.
    svr_frame_config_t c;
    c.program = VOBSVR, c.version = VOBSVR_VERS;
    c.uuid = g.replica;
    c.register_path = g.path;
    c.stats = &kNoStats;
    c.dispatch = vobsvr_dispatch;
    c.on_close = on_close;
    c.connect_timer = false, c.busy_reports = false, c.load_reports = false;
    c.write_wait_seconds = svr_frame_seconds_setting("POOLD_WRITE_WAIT", 30);
    // Read at set-up, before the loop can run the first lock_server call; without the setting, a
    // lease lasts 60 seconds.
    g.lock_idle = svr_frame_seconds_setting("POOLD_LOCK_IDLE", 60);
    // 1 << 20 is 1048576 bytes, the longest call accepted over a connection.
    c.max_call_bytes = 1 << 20;
    c.allow_env = kAllowEnv;
    if (svr_frame_start(c, handle, g.tcp.socks, &g.tcp.count, false) != 0)
        return fail(M_SOCKET, nullptr);
    hubd_rpc_trait_t udp{VOBSVR, VOBSVR_VERS, HUBD_PROTOCOL_UDP};
    hubd_rpc_trait_t tcp{VOBSVR, VOBSVR_VERS, HUBD_PROTOCOL_TCP};
    // Registration comes last, when sockets, transports and callbacks are in place, since clients
    // can find the server from this moment.
    if (hubd_register_server(handle, &udp, &g.replica, g.path, g.udp.socks, g.udp.count) != 0 ||
        hubd_register_server(handle, &tcp, &g.replica, g.path, g.tcp.socks, g.tcp.count) != 0)
        return fail(M_REGISTER, nullptr);
    hubd_free_handle(handle);
    return true;
}

int exit_path(int status) {
    imsg_print(IMSG_TYPE_OUTPUT, msgs(), M_EXITING, status);
    // The sockets go before the list is saved, so no further call can change what is being
    // written.
    close_sockets(g.udp);
    close_sockets(g.tcp);
    ks_svc_unregister(VOBSVR, VOBSVR_VERS);
    // Null when the server ends before deferred deletion was started; there is nothing to save
    // then.
    if (vobsvr_defdel_t *d = vobsvr_defdel()) d->vobsvr_defdel_save();
    // Saved first, unlocked second, so a successor waiting for the lock reads the finished list.
    // After a server exit call the lock is already gone and this is skipped.
    if (g.pid_lock >= 0) server_lock_clear(".pid", g.pid_lock);
    g.pid_lock = -1;
    imsg_drain_pipes();
    return status;
}

// Options after the swap: false for the usage message.
bool parse(int argc, char **argv) {
    if (argc >= 3 && argv[2][0] == '-') std::swap(argv[1], argv[argc - 1]);
    // getopt prints nothing of its own, as the caller shows the usage message, and scanning starts
    // at the first argument whatever an earlier scan left behind.
    opterr = 0;
    optind = 1;
    // The leading '+' ends the options at the first other word, which is then the storage
    // directory.
    for (int c; (c = getopt(argc, argv, "+dvFW:N")) != -1;) {
        switch (c) {
        case 'd': g.debug = true; break;
        case 'v': g.verbose = true; break;
        case 'F': g.no_flush = true; break;
        case 'N': g.null_check = true; break;
        // The number is read as a long and must fit an int before it is stored.
        case 'W':
            // A wait time is a decimal number; anything else is the usage.
            if (long v = 0; strutl_strtol(optarg, 10, &v) != 0 || v < INT_MIN || v > INT_MAX) return false;
            else g.wait_ms = int(v);
            break;
        default: return false;
        }
    }
    // Exactly one operand: neither a missing directory nor a second one is accepted.
    if (argc - optind != 1) return false;
    g.path = argv[optind];
    return true;
}

int serve(int argc, char **argv) {
    hubd_common_server_init(argc, argv, nullptr);
    // Answered before sockets, locks or the directory are touched, so a version query works beside
    // a running server.
    if (argc > 1 && is_version_query(argv[1])) {
        print_version_line("poold");
        return 0;
    }
    hubd_server_socket_t handed[16];
    int count = 16;
    // Gets argc by address and may take arguments out, so the options are parsed only after it.
    tbs_status_t st = hubd_server_get_sockets(&argc, argv, handed, &count);
    if (st == 1001) return exit_path(1001);
    // 0 means that sockets were handed over, 1002 that there are none and set-up makes its own.
    PFM_ASSERT(st == 0 || st == 1002, "vobsvr.cpp");
    if (st == 0) {
        for (int i = 0; i < count; ++i) {
            socket_table *t = handed[i].protocol == HUBD_PROTOCOL_UDP   ? &g.udp
                              : handed[i].protocol == HUBD_PROTOCOL_TCP ? &g.tcp
                                                                        : nullptr;
            if (!t) {
                imsg_print(IMSG_TYPE_ERROR, msgs(), M_SOCKET_TYPE);
                continue;
            }
            // At most 16 sockets are handed over in all, so neither table can overflow even if
            // they share one protocol.
            t->socks[t->count] = handed[i];
            t->xprts[t->count++] = nullptr;
        }
    }
    const char *name = argv[0];
    if (const char *s = std::strrchr(name, '/')) name = s + 1;
    if (!parse(argc, argv)) return usage(name);
    // Has to wait for the options: with -d the messages stay where they are instead of going to
    // the log.
    if (!g.debug) hubd_setup_server_log_file("vob_log");
    // From here on the storage directory is ".", and the lock files are opened by their bare
    // names.
    if (chdir(g.path) != 0) {
        imsg_print(IMSG_TYPE_ERROR, tbs(), 92, g.path, tbs_strerror(errno));
        return 1;
    }
    if (server_establish_identity_substituted() != 0) return 1;
    pid_t other = 0;
    // Taken and given back at once, as a probe: -2 means that an administrative process holds it,
    // with its pid in other, and any other negative answer is a failure.
    int admin = server_lock_set(".pid_admin", &other);
    if (admin == -2) {
        imsg_print(IMSG_TYPE_ERROR, msgs(), M_ADMIN, static_cast<int>(other));
        return 1;
    }
    if (admin < 0) return 1;
    server_lock_clear(".pid_admin", admin);
    std::snprintf(g.host, sizeof g.host, "%s", sysutl_myhostname());
    // An unknown host name is reported but does not stop the start.
    if (std::strcmp(g.host, "UnknownHost") == 0)
        imsg_print(IMSG_TYPE_ERROR, msgs(), M_HOSTNAME, tbs_strerror(errno));
    // On a soft mount a write can fail after a timeout when the file server is slow, so such
    // storage is refused.
    if (fileutl_is_softmnt(g.path)) {
        imsg_print_shared(IMSG_TYPE_ERROR, "vob", tbs(), 135, g.path);
        return 1;
    }
    char recorded[1024] = "";
    if (server_validate_hostname(".", recorded) < 0) {
        imsg_print_shared(IMSG_TYPE_ERROR, "vob", tbs(), 134, "vob", g.path, recorded, g.host,
                          "vob");
        return 1;
    }
    int ids = server_get_ids(".", &g.ids);
    // 2 is no failure but asks for restricted service; other nonzero answers end the start.
    if (ids == 2)
        g.restricted = true;
    else if (ids != 0)
        return 1;
    struct stat sb {};
    // If stat fails the owner stays 0, which is root and permitted anyway, so nobody gains rights
    // by it.
    if (stat(".", &sb) == 0) g.owner_uid = sb.st_uid;
    if (!g.restricted) {
        // Keeps a second server off the same directory; -2 means that one is running, with its pid
        // in other.
        g.pid_lock = server_lock_set(".pid", &other);
        if (g.pid_lock == -2) {
            imsg_print(IMSG_TYPE_ERROR, msgs(), M_RUNNING, static_cast<int>(other));
            return 1;
        }
        if (g.pid_lock < 0) return 1;
    }
    if (vob_ob_stg_pname_to_vob_uuid(".", &g.vob) != 0) return 1;
    if (vob_ob_stg_pname_to_replica_uuid(".", &g.replica) != 0) return 1;
    // Held for the life of the process, so container paths are resolved from this very directory,
    // whatever happens to its name.
    g.root = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (g.root < 0) {
        imsg_print(IMSG_TYPE_ERROR, tbs(), 92, g.path, tbs_strerror(errno));
        return 1;
    }
    vobsvr_files_config_t files;
    files.root = g.root;
    files.stg_path = g.path;
    // Refers to g, which lives as long as the process, so the file layer sees the same identity as
    // the dispatcher.
    files.ids = &g.ids;
    files.owner_uid = g.owner_uid;
    files.verbose = g.verbose;
    files.no_flush = g.no_flush;
    vobsvr_files_configure(files);
    if (sysutl_initialize_umask(0, 0) != 0) {
        imsg_print(IMSG_TYPE_ERROR, tbs(), 46, "sysutl_initialize_umask()", std::strerror(errno));
        return 1;
    }
    int status = 0;
    bool serving = false;
    // The mapped roots are held before the server is registered: a client
    // that finds it finds them held.
    int raised = pfm_guarded(
        [&] { serving = vobsvr_poolmaps_load(g.replica) == 0 && setup_service(); });
    // Something was raised during set-up. It becomes the exit status, and exit_path still closes
    // whatever had been opened.
    if (raised) {
        pfm_enable();
        return exit_path(raised);
    }
    if (!serving) return exit_path(0);
    // The server is registered by now, but no call is dispatched until rt_run, so this is ready
    // before the first handler runs.
    if (vobsvr_defdel_start(g.root) != 0) return exit_path(0);
    imsg_print(IMSG_TYPE_OUTPUT, msgs(), M_USING, g.path, g.host);
    char text[1024] = "";
    imsg_print(IMSG_TYPE_OUTPUT, msgs(), M_IDENTITY, credutl_sid_credentials_to_str(&g.ids, text));
    std::printf("debug=%d, verbose=%d, dont_fsync=%d, check_for_nulls=%d, wait_time=%dms\n",
                g.debug, g.verbose, g.no_flush, g.null_check, g.wait_ms);
    // When output goes to a file it is buffered, and the line would otherwise stay unseen for as
    // long as the server runs.
    std::fflush(stdout);
    // The broker's closing of the lifeline raises an interrupt: a stop as
    // the signal's.
    raised = pfm_guarded([&] { rt_run(); });
    if (raised) {
        pfm_enable();
        // An interrupt is the ordinary way to stop and counts as success; anything else raised is
        // passed on as the exit status.
        status = raised == PFM_STATUS_INTERRUPT ? 0 : raised;
    }
    return exit_path(status);
}

}  // namespace

// The one way in from outside; main hands the result to pfm_exit.
int poold_main(int argc, char **argv) { return serve(argc, argv); }

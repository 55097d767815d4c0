/*
 * Client side of the RPC protocol spoken with a VOB's server process. A handle is made by asking
 * hubd for the server's address, connecting, agreeing on a protocol level and checking the
 * server's uuid. The stubs then fill a request header, map identities and ACLs to the server host
 * where needed, send through one common frame, and print refusals from the message table. The
 * handle carries the state shared between calls: connection, sequence number, agreed level,
 * timeout and the last transport error. Timings and the interrupt flag are process-wide. A server
 * lock needs a TCP handle at level 5, which vobsvr_get_handle_locked arranges.
 */
#include "lib/vob/clients/vobsvr_clnt.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "lib/credmap/client/credmap.h"
#include "lib/hubd/client/hubd.h"
#include "lib/ks/clnt.h"
#include "lib/ks/imsg.h"
#include "lib/ks/ks_env.h"
#include "lib/ks/rpc_auth.h"
#include "lib/ks/stg.h"
#include "lib/ks/strutl.h"
#include "lib/ks/sysutl.h"
#include "lib/vob/names/vob_hook.h"
#include "lib/vob/names/vob_msg_tables.h"

// ---- the "vobsvr" message table ----

namespace {

// Positions in kTexts, not message ids. The two lists must keep the same order, since the number
// is passed to the imsg calls as an index into the table.
enum : int {
    M_PROBLEM_STARTING = 0,
    M_SEE_LOGS = 1,
    M_TIMED_OUT = 2,
    M_WRONG_POOLD = 3,
    M_OP_FAILED = 4,
    M_TRUNCATED = 5,
    M_TRUNCATED_BY_SERVER = 6,
    M_BUSY = 7,
    M_AVAILABLE = 8,
};

constexpr const char *kTexts[] = {
    "Problem starting poold for vob %s:%s\n",
    "See hubd or vob error logs on host %s\n",
    "Timed out trying to start poold for vob %s:%s\n",
    "Connected to wrong poold '%s'\n",
    "Vob server operation \"%s\" failed.\n"
    "           Additional information may be available in the vob_log on host \"%s\"\n",
    "...\nOutput truncated to fit into network packet; see vob_log on VOB server host \"%s\".\n",
    "...\n<truncated by VOB server>\n",
    "Poold is busy to handle other client's request.\n"
    "It will start container reprotection as soon as the poold is released.\n",
    "Poold is available now.\n",
};

// 87 texts with ids rising from 1 to 96; the positions no call prints hold
// a placeholder.
constexpr int kCount = 87, kFirst = 1, kLast = 96;
// Built at compile time. Entries past the end of kTexts get the placeholder, so adding a text
// means only extending kTexts and the enum together.
struct table_store {
    const char *formats[kCount];
    int16_t ids[kCount];
    constexpr table_store() : formats{}, ids{} {
        for (int i = 0; i < kCount; ++i) {
            formats[i] = i < int(sizeof kTexts / sizeof kTexts[0]) ? kTexts[i] : "**no text**";
            // Spreads the ids evenly with integer division. Position 0 gives 1, position 9 gives 1
            // + 855/86 = 10, position 10 gives 1 + 950/86 = 12, and position 86 gives 96. The step
            // is never below 1, so no id repeats.
            ids[i] = static_cast<int16_t>(kFirst + i * (kLast - kFirst) / (kCount - 1));
        }
    }
};
constexpr table_store kStore{};
constexpr imsg_msg_table_t kTable = {"vob_lib", "vobsvr", 41, kCount, kStore.formats, kStore.ids};

}  // namespace

const imsg_msg_table_t *_vobsvr_vob_msg_table_adr() { return &kTable; }

// ---- settings ----

namespace {

constexpr int kAttempts = 12;
// Seconds. The first two bound the configured call timeout; the third is a floor used by
// vobsvr_make_container_permanent alone.
constexpr int kDefaultTimeout = 120, kMaxTimeout = 1200, kPermanentTimeout = 600;
// The level offered at first contact, and the one older level still spoken. Stubs choose their
// request form by comparing the agreed level with 4.
constexpr uint32_t kOfferedLevel = 5, kFallbackLevel = 4;

const vobsvr_times_t kDefaultTimes = {{5, 0}, {3, 0}, 60000};
vobsvr_times_t g_times = kDefaultTimes;
int g_exit_pause_ms = 1000;
// Atomic because one thread may raise it while another sits in lock_wait.
std::atomic<int> g_interrupt{0};

// True means the hook has answered: the caller returns *st at once and nothing goes over the
// network. The public calls ask before checking their arguments, so a hooked call works even with
// a null handle. Without ORVO_VOB_FAILPOINTS this is constantly false and the hooked branches are
// dead.
bool hooked(const char *name, tbs_status_t *st) {
#ifdef ORVO_VOB_FAILPOINTS
    return vob__hook(name, st);
#else
    (void)name;
    (void)st;
    return false;
#endif
}

// The host is set only at the very end of vobsvr_get_handle, so a handle made for a hook has none
// and yields an empty name here.
const char *host_of(const vobsvr_handle_t *h) { return h->host ? h->host : ""; }

}  // namespace

// Null restores the defaults. Passing times also removes the pause in vobsvr_exit, so anyone
// replacing the times gives that up too. The globals are plain variables, so set them before other
// threads make calls.
void vobsvr_set_times(const vobsvr_times_t *times) {
    g_times = times ? *times : kDefaultTimes;
    g_exit_pause_ms = times ? 0 : 1000;
}

// The flag stays up until this is called again with 0. While it is up, lock_wait and
// vobsvr_get_handle_locked return TBS_ST_CANCELED.
void vobsvr_interrupt_lock_waits(int on) { g_interrupt.store(on); }

// Seconds from the environment, kept within 1 to 1200. For example "90" gives 90, "5000" gives
// 1200, and "0", "-3", "12x" or an unset variable give 120.
int vobsvr_config_timeout() {
    std::string text;
    if (!ks_getenv_string("KORVEL_VOBSVR_CLNT_TIMEOUT", &text) || text.empty()) return kDefaultTimeout;
    const char *v = text.c_str();
    char *end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // otherwise be taken for an overflow of this value.
    errno = 0;
    long n = std::strtol(v, &end, 10);
    if (end == v || *end != '\0' || errno == ERANGE) {
        // A number too large for a long is still a valid wish for a long wait, so it is capped
        // like 5000 would be. An overflowing negative number falls through to the default.
        if (errno == ERANGE && n > 0 && end != v && *end == '\0') return kMaxTimeout;
        return kDefaultTimeout;
    }
    if (n < 1) return kDefaultTimeout;
    return n > kMaxTimeout ? kMaxTimeout : int(n);
}

// One object for the whole process, holding the owner a hooked vobsvr_get_vob_owner hands out and
// the last path noted by symlink, remove and create. It starts with nobody as owner and an empty
// path.
vobsvr_standin_t *vobsvr_standin() {
    static vobsvr_standin_t s{{CREDUTL_SID_NOBODY, CREDUTL_SID_NOBODY, 0, {}}, ""};
    return &s;
}

namespace {

// Longer paths are cut to fit the buffer, and null is noted as an empty string.
void note_path(const char *pname) {
    std::snprintf(vobsvr_standin()->last_path, sizeof vobsvr_standin()->last_path, "%s",
                  pname ? pname : "");
}

// ---- safe pathnames ----

bool is_sep(char c) { return c == '/' || c == '\\'; }

}  // namespace

// Accepts only relative paths made of plain components, with both slash kinds counted as
// separators on any platform. "s/12/ab" and "a..b" pass; "/a", "C:x", "a//b", "a/", "./a" and
// "a/../b" do not. Null, empty and overlong names fail as well. The stubs call this before
// anything is sent.
bool vobsvr_pname_is_safe(const char *p) {
    if (!p || !*p) return false;
    size_t n = std::strlen(p);
    if (n > VOBSVR_MAX_PNAME) return false;
    if (is_sep(p[0])) return false;  // absolute, "//host" and "\\host" among them
    // A drive letter is refused even without a slash after it, as "C:x" is relative to that drive
    // and not to the directory the server works in.
    if (((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':') return false;
    const char *c = p;
    for (;;) {
        const char *e = c;
        while (*e && !is_sep(*e)) ++e;
        size_t len = size_t(e - c);
        // An empty component comes from a doubled separator or a trailing one: for "a/" the second
        // round starts on the terminator and finds length 0.
        if (len == 0) return false;
        if (len == 1 && c[0] == '.') return false;
        if (len == 2 && c[0] == '.' && c[1] == '.') return false;
        if (!*e) return true;
        c = e + 1;
    }
}

// ---- transport ----

namespace {

// Leaves the handle usable for another make_client. The authenticator hangs off the client, so it
// must be released first; afterwards the pointer to it would be gone. Does nothing when there is
// no client.
void drop_client(vobsvr_handle_t *h) {
    if (!h->clnt) return;
    if (h->clnt->cl_auth) {
        ks_auth_destroy(h->clnt->cl_auth);
        h->clnt->cl_auth = nullptr;
    }
    ks_clnt_destroy(h->clnt);
    h->clnt = nullptr;
    h->socket = -1;
}

// Uses up one sequence number per call, so it must run once for each request sent, repeats
// included. A request that fails later in mapping still consumes its number, which leaves a gap in
// the sequence.
void fill_hdr(vobsvr_handle_t *h, vobsvr_hdr_req_t *hdr) {
    hdr->stamp = h->stamp;
    hdr->sequence = h->sequence++;
    hdr->uuid = h->replica;
}

int rpc(vobsvr_handle_t *h, uint32_t proc, ks_xdrproc_t xa, void *a, ks_xdrproc_t xr, void *r,
        struct timeval t) {
    // A handle made for a hook has no client. It fails here like a broken connection, so the stubs
    // need no check of their own.
    if (!h->clnt) return KS_RPC_CANTSEND;
    return ks_clnt_call(h->clnt, proc, xa, a, xr, r, t);
}

// Raises short timeouts and keeps longer ones: with a floor of 600, 120 s becomes 600 s and 900 s
// stays. Microseconds are dropped only when the value is raised.
struct timeval at_least(struct timeval t, int seconds) {
    if (t.tv_sec < seconds) t = {seconds, 0};
    return t;
}

// A transport failure of a stub: printed, sticky 1004, except the
// conversions the stub asks for.
enum : unsigned { CONV_UDP_ACL = 1, CONV_NO_PROC = 2 };
// Both conversions are silent, since the caller is expected to act on the status; they still set
// the sticky error. Protocol 1 is UDP, so the same encoding failure on a TCP handle is printed and
// becomes a timeout.
tbs_status_t transport_failure(vobsvr_handle_t *h, int rpcst, const char *stub, unsigned conv) {
    if ((conv & CONV_UDP_ACL) && rpcst == KS_RPC_CANTENCODEARGS && h->protocol == 1) {
        h->sticky = 1113;
        return 1113;
    }
    if ((conv & CONV_NO_PROC) && rpcst == KS_RPC_PROCUNAVAIL) {
        h->sticky = TBS_ST_INCOMPAT_VERSIONS;
        return TBS_ST_INCOMPAT_VERSIONS;
    }
    char prefix[128];
    std::snprintf(prefix, sizeof prefix, "%s call failed", stub);
    if (h->clnt) ks_clnt_perror(h->clnt, prefix);
    else std::fprintf(stderr, "%s: no connection\n", prefix);
    h->sticky = TBS_ST_TIMED_OUT;
    return TBS_ST_TIMED_OUT;
}

// Handles statuses that came in a server's reply. Those in the silent list, which the caller
// treats as ordinary answers, go back unprinted. The status is never changed, and the sticky error
// is left alone because the connection itself worked.
tbs_status_t reported(vobsvr_handle_t *h, tbs_status_t st, const char *display,
                      std::initializer_list<tbs_status_t> silent) {
    if (st == 0) return 0;
    for (tbs_status_t s : silent)
        if (s == st) return st;
    imsg_print(IMSG_TYPE_ERROR, _vobsvr_vob_msg_table_adr(), M_OP_FAILED, display, host_of(h));
    return st;
}

// One call of the common frame: the reply is left for the caller to use
// and free; *replied tells whether one came.
template <class Req, auto XReq, class Rep, auto XRep>
tbs_status_t frame(vobsvr_handle_t *h, uint32_t proc, const char *stub, unsigned conv, Req *req,
                   Rep *rep, bool *replied, struct timeval t) {
    *replied = false;
    int rpcst = rpc(h, proc, ks_xdrproc<XReq>, req, ks_xdrproc<XRep>, rep, t);
    // With *replied false the failure has already been printed or converted, so stubs return this
    // status directly and do not pass it to reported, which would print a second message.
    if (rpcst != 0) return transport_failure(h, rpcst, stub, conv);
    *replied = true;
    return rep->hdr.status;
}

// Releases what XDR decoding allocated inside the reply. Strings the caller is to keep must be
// copied before this.
template <class Rep, auto XRep> void free_reply(Rep *rep) { xdr_free(ks_xdrproc<XRep>, rep); }

// Identity mapping of a request.
tbs_status_t map_creds(vobsvr_handle_t *h, const credutl_sid_credentials_t *in,
                       credutl_sid_credentials_t *out) {
    // Null credentials count as a failed mapping, so the stubs that call this cannot be used
    // without credentials. Failures here are neither printed nor made sticky.
    if (!in) return TBS_ST_ERROR;
    return credmap_local_to_remote_sid(in, host_of(h), out) == 0 ? 0 : TBS_ST_ERROR;
}

// The request's copy of the ACL part: the ACL mapped to the server host
// (freed by release_eacl), the rest as given.
tbs_status_t map_eacl(vobsvr_handle_t *h, const vob_eacl_obj_mappable_t *in,
                      vob_eacl_obj_mappable_t *out) {
    *out = *in;
    // The copy must not keep the caller's ACL pointer, or release_eacl would later free a list the
    // caller still owns.
    out->acl = nullptr;
    if (!in->acl) return 0;
    tbs_sid_acl_h_t mapped = nullptr;
    tbs_status_t st = credmap_sid_acl_local_to_remote(host_of(h), in->acl, &mapped);
    // A mapping that succeeded with exceptions is accepted as long as a list came out. Any other
    // outcome, success without a list included, stops the request before it is sent.
    if ((st != 0 && st != TBS_ST_SUCCESS_EXCEPTION) || !mapped) {
        tbs_sid_acl_free(&mapped);
        return TBS_ST_ERROR;
    }
    out->acl = mapped;
    return 0;
}

void release_eacl(vob_eacl_obj_mappable_t *e) { tbs_sid_acl_free(&e->acl); }

// ---- handles ----

vobsvr_handle_t *new_handle(int tcp) {
    // Zeroed memory matters: level, sequence and sticky start at 0, and host and client at null,
    // which free_handle relies on when setup stops halfway. Protocol 2 is TCP and 1 is UDP.
    // Returns null when memory runs out.
    auto *h = static_cast<vobsvr_handle_t *>(std::calloc(1, sizeof(vobsvr_handle_t)));
    if (h) {
        h->socket = -1;
        h->protocol = tcp ? 2 : 1;
    }
    return h;
}

void free_handle(vobsvr_handle_t *h) {
    if (!h) return;
    drop_client(h);
    std::free(h->host);
    std::free(h);
}

// Tries the addresses in order and keeps the first that yields a client, remembering its index for
// vobsvr_get_addr. With no addresses at all the loop does not run and the creation error is
// printed. The short contact timeout set here holds until vobsvr_get_handle replaces it.
bool make_client(vobsvr_handle_t *h) {
    h->timeout = g_times.contact;
    h->socket = -1;
    for (int i = 0; i < h->addr_count; ++i) {
        auto *sa = reinterpret_cast<struct sockaddr *>(&h->addr[i]);
        h->clnt = h->protocol == 2
                      ? sysutl_clnttcp_create(sa, VOBSVR, VOBSVR_VERS, &h->socket, 0, 0)
                      : sysutl_clntudp_create(sa, VOBSVR, VOBSVR_VERS, g_times.udp_retry,
                                              &h->socket);
        if (h->clnt) {
            h->addr_index = i;
            return true;
        }
        h->socket = -1;
    }
    ks_clnt_pcreateerror(h->protocol == 2 ? "ks_clnttcp_create" : "ks_clntudp_create");
    return false;
}

// Waits for the contact time and not the handle's own timeout. The reply is cleared first, so a
// failed call leaves no status or level from an earlier one.
int contact(vobsvr_handle_t *h, uint32_t level, vobsvr_contact_reply_t *rep) {
    vobsvr_contact_req_t req{};
    fill_hdr(h, &req.hdr);
    req.level = level;
    *rep = {};
    return rpc(h, VOBSVR_CONTACT, ks_xdrproc<xdr_vobsvr_contact_req_t>, &req,
               ks_xdrproc<xdr_vobsvr_contact_reply_t>, rep, g_times.contact);
}

void print_clnt(int type, int index, const char *a, const char *b) {
    imsg_print_shared(type, "vobsvr/clnt", _vobsvr_vob_msg_table_adr(), index, a, b);
}

}  // namespace

// Makes up to twelve attempts, each asking the broker again and connecting afresh. Only an
// unsendable or unanswered contact leads to another attempt; any other failure ends the loop. *out
// is set only on full success, otherwise it stays null and everything acquired is released at the
// bottom.
tbs_status_t vobsvr_get_handle(const char *host, const char *stg_path, const tbs_uuid_t *replica,
                               int tcp, vobsvr_handle_t **out) {
    if (!out) return TBS_ST_INVALID_ARGUMENT;
    *out = nullptr;
    tbs_status_t st = 0;
    if (hooked("vobsvr_get_handle", &st)) {
        // This handle has no connection or host; it is only good for calls that are hooked as
        // well, and for freeing.
        if (st == 0) *out = new_handle(tcp);
        return st;
    }
    if (!replica) return TBS_ST_INVALID_ARGUMENT;
    const char *hn = host ? host : "", *path = stg_path ? stg_path : "";
    int seconds = vobsvr_config_timeout();
    vobsvr_handle_t *h = new_handle(tcp);
    if (!h) return 1062;
    hubd_handle_t *broker = nullptr;
    if (hubd_get_handle(host, &broker) != 0 || !broker) {
        free_handle(h);
        return TBS_ST_NOT_FOUND;
    }
    h->replica = *replica;
    // The result for failures that carry no status of their own: broker lookup, client creation,
    // RPC errors, a wrong uuid, and running out of attempts.
    st = TBS_ST_ERROR;
    // Stays true only if every attempt ended in the retry branch. Each other way out clears it, so
    // the timeout message is not added to an error that was already reported.
    bool timed_out = true;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        hubd_addr_block_t blk{};
        hubd_rpc_trait_t trait{VOBSVR, VOBSVR_VERS, tcp ? HUBD_PROTOCOL_TCP : HUBD_PROTOCOL_UDP};
        if (hubd_find_server(broker, &trait, replica, path, &blk) != 0) {
            print_clnt(IMSG_TYPE_ERROR, M_PROBLEM_STARTING, hn, path);
            print_clnt(IMSG_TYPE_ERROR, M_SEE_LOGS, hn, nullptr);
            timed_out = false;
            break;
        }
        // The handle has room for two addresses, so further ones from the broker are ignored.
        h->addr_count = std::min(blk.addr_count, 2);
        for (int i = 0; i < h->addr_count; ++i) h->addr[i] = blk.addr[i];
        if (!make_client(h)) {
            timed_out = false;
            break;
        }
        // The remainder keeps the stamp below 2^31; a value of 2^31 + 5 becomes 5. It is taken
        // anew for each connection, while the sequence number runs on across attempts.
        h->stamp = sysutl_sock_port_uniquifier() % (int64_t(1) << 31);
        // Requests go out under a nobody identity in place of the one the client was created with.
        // The old authenticator is destroyed first, as overwriting the pointer would leak it;
        // drop_client frees the new one.
        if (h->clnt->cl_auth) ks_auth_destroy(h->clnt->cl_auth);
        h->clnt->cl_auth = credmap_authunix_create_nobody();
        vobsvr_contact_reply_t rep;
        int rpcst = contact(h, kOfferedLevel, &rep);
        // The server rejected level 5 and named 4 as its own, so the same connection is asked
        // again at 4. Any other rejected level goes on to the status check below and fails.
        if (rpcst == 0 && rep.hdr.status == TBS_ST_INCOMPAT_VERSIONS && rep.level == kFallbackLevel)
            rpcst = contact(h, kFallbackLevel, &rep);  // once, with the next sequence number
        if (rpcst == KS_RPC_CANTSEND || rpcst == KS_RPC_TIMEDOUT) {
            // make_client overwrites the client pointer on the next attempt, so the old client
            // would leak without this.
            drop_client(h);
            continue;
        }
        timed_out = false;
        if (rpcst != 0) {
            ks_clnt_perror(h->clnt, "vobsvr_contact call failed");
            break;
        }
        if (rep.hdr.status != 0) {
            st = rep.hdr.status;
            break;
        }
        // The broker has done its part once the server has answered. Nulling the pointer keeps the
        // cleanup below from freeing it twice, since the checks that follow can still break out.
        hubd_free_handle(broker);
        broker = nullptr;
        // An accepted contact must still name a level this client speaks, 4 or 5, because the
        // stubs pick their request layout from it.
        if (rep.level < kFallbackLevel || rep.level > kOfferedLevel) {
            st = TBS_ST_INCOMPAT_VERSIONS;
            break;
        }
        h->level = int(rep.level);
        // The process at that address may be serving a different replica. The uuid it reports must
        // match the one asked for byte for byte, or the handle is given up.
        if (std::memcmp(&rep.server_uuid, replica, sizeof *replica) != 0) {
            char text[TBS_UUID_STR_SIZE];
            imsg_print(IMSG_TYPE_ERROR, _vobsvr_vob_msg_table_adr(), M_WRONG_POOLD,
                       tbs_uuid_to_str(&rep.server_uuid, text));
            break;
        }
        // From here on calls use the configured timeout, where the contact calls above used the
        // short one.
        h->timeout = {seconds, 0};
        h->sticky = 0;
        // A null host is stored as an empty string. The copy comes from strdup, which is why
        // free_handle releases it with free.
        h->host = strdup(hn);
        if (!h->host) {
            st = 1062;
            break;
        }
        *out = h;
        return 0;
    }
    if (timed_out) {
        print_clnt(IMSG_TYPE_ERROR, M_TIMED_OUT, hn, path);
        print_clnt(IMSG_TYPE_ERROR, M_SEE_LOGS, hn, nullptr);
    }
    if (broker) hubd_free_handle(broker);
    // Also closes down a client left by one of the breaks above, through drop_client.
    free_handle(h);
    return st;
}

// Accepts a null pointer and a pointer to null, and nulls the caller's handle so that a second
// call does nothing.
void vobsvr_free_handle(vobsvr_handle_t **h) {
    if (!h) return;
    free_handle(*h);
    *h = nullptr;
}

// The sticky error records transport failures and their conversions, not refusals by the server.
// No later successful call clears it, so it tells whether anything went wrong since the handle was
// made.
tbs_status_t vobsvr_geterror(vobsvr_handle_t *h) {
    tbs_status_t st = 0;
    if (hooked("vobsvr_geterror", &st)) return st;
    return h ? h->sticky : TBS_ST_INVALID_ARGUMENT;
}

// 2 for TCP, 1 for UDP, 0 when there is no handle or no connection.
int vobsvr_get_protocol(vobsvr_handle_t *h) {
    if (!h) return 0;
#ifdef ORVO_VOB_FAILPOINTS
    if (!h->clnt) return h->protocol;  // the hook double's handle
#else
    if (!h->clnt) return 0;
#endif
    return h->protocol;
}

// Returns 0 on success and 1 otherwise, not a status code. A handle that never connected has
// zeroed addresses, whose family is neither IPv4 nor IPv6, so it ends in 1 as well.
int vobsvr_get_addr(vobsvr_handle_t *h, struct sockaddr_storage *out) {
    if (!h || !out || h->addr_index < 0 || h->addr_index >= 2) return 1;
    const auto *sa = reinterpret_cast<const struct sockaddr *>(&h->addr[h->addr_index]);
    if (sa->sa_family != AF_INET && sa->sa_family != AF_INET6) return 1;
    sysutl_copy_sockaddr(reinterpret_cast<struct sockaddr *>(out), sa);
    return 0;
}

// Repeats the contact at the level already agreed. Getting any reply counts as success; a failure
// is not printed and does not touch the sticky error.
tbs_status_t vobsvr_contact_call(vobsvr_handle_t *h) {
    tbs_status_t st = 0;
    if (hooked("vobsvr_contact_call", &st)) return st;
    if (!h) return TBS_ST_INVALID_ARGUMENT;
    vobsvr_contact_reply_t rep;
    int rpcst = contact(h, uint32_t(h->level), &rep);
    return rpcst == 0 ? 0 : TBS_ST_TIMED_OUT;
}

// ---- locking ----

namespace {

// 1035 when the socket turned readable or failed, 1046 when interrupted,
// 0 when the wait ran out.
tbs_status_t lock_wait(vobsvr_handle_t *h) {
    int left = g_times.lock_wait_ms;
    while (left > 0) {
        if (g_interrupt.load()) return TBS_ST_CANCELED;
        // Short slices let an interrupt be noticed within about 100 ms. A wait of 250 ms runs as
        // 100, 100 and 50; the default of 60000 takes 600 slices.
        int slice = std::min(left, 100);
        struct pollfd p{h->socket, POLLIN | POLLPRI, 0};
        int n = poll(&p, 1, slice);
        // A signal ends the slice early without counting it, so the interrupt flag is looked at
        // again and the full slice is repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n != 0) return 1035;
        left -= slice;
    }
    return 0;
}

}  // namespace

// Asks until the server grants the lock, with no limit on the number of rounds. Level 4 servers
// and UDP handles are turned away before anything is sent. Statuses other than busy are returned
// unprinted.
tbs_status_t vobsvr_lock_server(vobsvr_handle_t *h) {
    tbs_status_t st = 0;
    if (hooked("vobsvr_lock_server", &st)) return st;
    if (!h) return TBS_ST_INVALID_ARGUMENT;
    if (h->level < 5) return TBS_ST_INCOMPAT_VERSIONS;
    if (h->protocol != 2) return TBS_ST_INVALID_ARGUMENT;
    bool busy_printed = false;
    for (;;) {
        vobsvr_null_req_t req{};
        // Inside the loop because each round is a new request and needs its own sequence number.
        fill_hdr(h, &req.hdr);
        vobsvr_null_reply_t rep{};
        int rpcst = rpc(h, VOBSVR_LOCK_SERVER, ks_xdrproc<xdr_vobsvr_null_req_t>, &req,
                        ks_xdrproc<xdr_vobsvr_null_reply_t>, &rep, h->timeout);
        if (rpcst != 0) {
            if (h->clnt) ks_clnt_perror(h->clnt, "vobsvr_lock_server call failed");
            h->sticky = TBS_ST_TIMED_OUT;
            return TBS_ST_TIMED_OUT;
        }
        if (rep.hdr.status == 0) {
            // Printed only to a user who was told to wait; a lock granted at once is silent.
            if (busy_printed) imsg_print(IMSG_TYPE_OUTPUT, _vobsvr_vob_msg_table_adr(), M_AVAILABLE);
            return 0;
        }
        // 1088 is the server's answer while another client holds it; only this one leads to
        // waiting and asking again.
        if (rep.hdr.status != 1088) return rep.hdr.status;
        if (!busy_printed) {
            imsg_print(IMSG_TYPE_OUTPUT, _vobsvr_vob_msg_table_adr(), M_BUSY);
            busy_printed = true;
        }
        // A full wait without events gives 0 and the loop asks again. An interrupt or socket
        // activity ends the call, and the handle remains the caller's to free.
        if (tbs_status_t w = lock_wait(h)) return w;
    }
}

// Always TCP, since vobsvr_lock_server refuses anything else. A lost connection during the wait
// (1035) makes it start over with a new handle; any other failure is returned after the handle is
// freed. The interrupt is tested before each round, so a server that keeps dropping connections
// cannot hold the caller forever.
tbs_status_t vobsvr_get_handle_locked(const char *host, const char *stg_path,
                                      const tbs_uuid_t *replica, vobsvr_handle_t **out) {
    if (!out) return TBS_ST_INVALID_ARGUMENT;
    *out = nullptr;
    tbs_status_t st = 0;
    if (hooked("vobsvr_get_handle_locked", &st)) {
        if (st == 0) *out = new_handle(1);
        return st;
    }
    for (;;) {
        if (g_interrupt.load()) return TBS_ST_CANCELED;
        vobsvr_handle_t *h = nullptr;
        if ((st = vobsvr_get_handle(host, stg_path, replica, 1, &h)) != 0) return st;
        st = vobsvr_lock_server(h);
        if (st == 0) {
            *out = h;
            return 0;
        }
        vobsvr_free_handle(&h);
        if (st != 1035) return st;
    }
}

// ---- stubs ----

namespace {

// A stub whose request carries only pathnames after its header.
template <class Req, auto XReq>
tbs_status_t pname_stub(vobsvr_handle_t *h, uint32_t proc, const char *stub, const char *display,
                        std::initializer_list<tbs_status_t> silent, Req *req) {
    fill_hdr(h, &req->hdr);
    vobsvr_null_reply_t rep{};
    bool replied;
    tbs_status_t st = frame<Req, XReq, vobsvr_null_reply_t, xdr_vobsvr_null_reply_t>(
        h, proc, stub, 0, req, &rep, &replied, h->timeout);
    return replied ? reported(h, st, display, silent) : st;
}

}  // namespace

tbs_status_t vobsvr_exit(vobsvr_handle_t *h) {
    tbs_status_t st = 0;
    if (hooked("vobsvr_exit", &st)) return st;
    if (!h) return TBS_ST_INVALID_ARGUMENT;
    vobsvr_null_req_t req{};
    fill_hdr(h, &req.hdr);
    vobsvr_null_reply_t rep{};
    bool replied;
    st = frame<vobsvr_null_req_t, xdr_vobsvr_null_req_t, vobsvr_null_reply_t,
               xdr_vobsvr_null_reply_t>(h, VOBSVR_SERVER_EXIT, "vobsvr_exit", 0, &req, &rep,
                                        &replied, h->timeout);
    if (!replied) return st;
    // Gives the server a moment, one second by default, before the caller goes on, whatever status
    // it replied. Milliseconds times 1000 makes the microseconds usleep takes. Without a reply
    // there is no pause.
    if (g_exit_pause_ms > 0) usleep(useconds_t(g_exit_pause_ms) * 1000);
    return reported(h, st, "Exit", {});
}

tbs_status_t vobsvr_get_time(vobsvr_handle_t *h, tbs_timeval_t *now) {
    tbs_status_t st = 0;
    if (hooked("vobsvr_get_time", &st)) {
        // A hooked call that succeeds answers with this machine's clock, so that callers get a
        // plausible time.
        struct timeval tv;
        gettimeofday(&tv, nullptr);
        if (st == 0 && now) *now = {int32_t(tv.tv_sec), int32_t(tv.tv_usec)};
        return st;
    }
    if (!h || !now) return TBS_ST_INVALID_ARGUMENT;
    vobsvr_null_req_t req{};
    fill_hdr(h, &req.hdr);
    vobsvr_get_time_reply_t rep{};
    bool replied;
    st = frame<vobsvr_null_req_t, xdr_vobsvr_null_req_t, vobsvr_get_time_reply_t,
               xdr_vobsvr_get_time_reply_t>(h, VOBSVR_GET_TIME, "vobsvr_get_time", 0, &req, &rep,
                                            &replied, h->timeout);
    if (!replied) return st;
    if (st == 0) *now = rep.time;
    return reported(h, st, "Get Time", {});
}

// Both names must pass the path check before anything is sent. 1067 is left for the caller to deal
// with and is not printed.
tbs_status_t vobsvr_rename_container(vobsvr_handle_t *h, const char *from, const char *to) {
    tbs_status_t st = 0;
    if (hooked("vobsvr_rename_container", &st)) return st;
    if (!h) return TBS_ST_INVALID_ARGUMENT;
    if (!vobsvr_pname_is_safe(from) || !vobsvr_pname_is_safe(to)) return TBS_ST_INVALID_ARGUMENT;
    // XDR routines take pointers to non-const data for both directions. Encoding only reads the
    // strings, so casting const away does not alter the caller's text.
    vobsvr_rename_container_req_t req{{}, const_cast<char *>(from), const_cast<char *>(to)};
    return pname_stub<vobsvr_rename_container_req_t, xdr_vobsvr_rename_container_req_t>(
        h, VOBSVR_RENAME_CONTAINER, "vobsvr_rename_container", "Rename Container", {1067}, &req);
}

tbs_status_t vobsvr_fsync_container(vobsvr_handle_t *h, const char *pname) {
    tbs_status_t st = 0;
    if (hooked("vobsvr_fsync_container", &st)) return st;
    if (!h) return TBS_ST_INVALID_ARGUMENT;
    if (!vobsvr_pname_is_safe(pname)) return TBS_ST_INVALID_ARGUMENT;
    vobsvr_fsync_container_req_t req{{}, const_cast<char *>(pname)};
    return pname_stub<vobsvr_fsync_container_req_t, xdr_vobsvr_fsync_container_req_t>(
        h, VOBSVR_FSYNC_CONTAINER, "vobsvr_fsync_container", "Fsync Container", {}, &req);
}

tbs_status_t vobsvr_symlink(vobsvr_handle_t *h, const char *target, const char *pname) {
    tbs_status_t st = 0;
    // Noted before the hook and the argument checks, so the path is visible even when the call is
    // answered by a hook or refused.
    note_path(pname);
    if (hooked("vobsvr_symlink", &st)) return st;
    // target only has to be present; the path rules apply to pname, the place where the link is
    // made.
    if (!h || !target) return TBS_ST_INVALID_ARGUMENT;
    if (!vobsvr_pname_is_safe(pname)) return TBS_ST_INVALID_ARGUMENT;
    vobsvr_symlink_req_t req{{}, const_cast<char *>(target), const_cast<char *>(pname)};
    return pname_stub<vobsvr_symlink_req_t, xdr_vobsvr_symlink_req_t>(
        h, VOBSVR_SYMLINK, "vobsvr_symlink", "Symlink", {}, &req);
}

tbs_status_t vobsvr_feature_check(vobsvr_handle_t *h, const char *feature, int level, int *result,
                                  char **note) {
    if (note) *note = nullptr;
    tbs_status_t st = 0;
    if (hooked("vobsvr_feature_check", &st)) return st;
    if (!h) return TBS_ST_INVALID_ARGUMENT;
    vobsvr_feature_check_req_t req{{}, const_cast<char *>(feature), level};
    fill_hdr(h, &req.hdr);
    vobsvr_feature_check_reply_t rep{};
    bool replied;
    st = frame<vobsvr_feature_check_req_t, xdr_vobsvr_feature_check_req_t,
               vobsvr_feature_check_reply_t, xdr_vobsvr_feature_check_reply_t>(
        h, VOBSVR_FEATURE_CHECK, "vobsvr_feature_check", 0, &req, &rep, &replied, h->timeout);
    if (!replied) return st;
    // The result is passed on even when the server refused, unlike the note, which needs status 0.
    // Without a reply neither is written, apart from the note being null from the start.
    if (result) *result = rep.result;
    // The note must be copied because the reply's own string goes away with free_reply just below.
    // The caller owns the copy.
    if (st == 0 && note && rep.note) *note = stg_strdup(rep.note);
    free_reply<vobsvr_feature_check_reply_t, xdr_vobsvr_feature_check_reply_t>(&rep);
    return reported(h, st, "Feature Check", {});
}

tbs_status_t vobsvr_remove_container(vobsvr_handle_t *h, const char *pname) {
    tbs_status_t st = 0;
    note_path(pname);
    if (hooked("vobsvr_remove_container", &st)) return st;
    if (!h) return TBS_ST_INVALID_ARGUMENT;
    if (!vobsvr_pname_is_safe(pname)) return TBS_ST_INVALID_ARGUMENT;
    vobsvr_remove_container_req_t req{{}, const_cast<char *>(pname)};
    return pname_stub<vobsvr_remove_container_req_t, xdr_vobsvr_remove_container_req_t>(
        h, VOBSVR_REMOVE_CONTAINER, "vobsvr_remove_container", "Remove Container", {}, &req);
}

tbs_status_t vobsvr_replace_container(vobsvr_handle_t *h, const char *pname,
                                      const char *replacement) {
    tbs_status_t st = 0;
    if (hooked("vobsvr_replace_container", &st)) return st;
    if (!h) return TBS_ST_INVALID_ARGUMENT;
    if (!vobsvr_pname_is_safe(pname) || !vobsvr_pname_is_safe(replacement))
        return TBS_ST_INVALID_ARGUMENT;
    vobsvr_replace_container_req_t req{{}, const_cast<char *>(pname),
                                       const_cast<char *>(replacement)};
    return pname_stub<vobsvr_replace_container_req_t, xdr_vobsvr_replace_container_req_t>(
        h, VOBSVR_REPLACE_CONTAINER, "vobsvr_replace_container", "Replace Container", {}, &req);
}

tbs_status_t vobsvr_preserving_container(vobsvr_handle_t *h, const char *pname, int *preserving) {
    tbs_status_t st = 0;
    if (hooked("vobsvr_preserving_container", &st)) return st;
    if (!h) return TBS_ST_INVALID_ARGUMENT;
    if (!vobsvr_pname_is_safe(pname)) return TBS_ST_INVALID_ARGUMENT;
    vobsvr_preserving_container_req_t req{{}, const_cast<char *>(pname)};
    fill_hdr(h, &req.hdr);
    vobsvr_preserving_container_reply_t rep{};
    bool replied;
    st = frame<vobsvr_preserving_container_req_t, xdr_vobsvr_preserving_container_req_t,
               vobsvr_preserving_container_reply_t, xdr_vobsvr_preserving_container_reply_t>(
        h, VOBSVR_PRESERVING_CONTAINER, "vobsvr_preserving_container", 0, &req, &rep, &replied,
        h->timeout);
    if (!replied) return st;
    // A refusal gives a definite 0, but without a reply the caller's variable is not touched, so
    // the status has to be checked first.
    if (preserving) *preserving = st == 0 ? rep.preserving : 0;
    return reported(h, st, "Preserving Container", {});
}

tbs_status_t vobsvr_setup(vobsvr_handle_t *h) {
    tbs_status_t st = 0;
    if (hooked("vobsvr_setup", &st)) return st;
    if (!h) return TBS_ST_INVALID_ARGUMENT;
    vobsvr_setup_req_t req{{}, 0};
    return pname_stub<vobsvr_setup_req_t, xdr_vobsvr_setup_req_t>(h, VOBSVR_SETUP, "vobsvr_setup",
                                                                  "Setup", {}, &req);
}

// On success buf holds the name the server reports, which may differ from pname when unique is
// set. Null credentials fail with TBS_ST_ERROR before anything is sent.
tbs_status_t vobsvr_create_container(vobsvr_handle_t *h, const char *pname, int unique,
                                     const credutl_sid_credentials_t *creds, uint32_t type,
                                     uint32_t mode, size_t size, char *buf) {
    tbs_status_t st = 0;
    note_path(pname);
    // Done before the hook, so a caller that ignores the status still finds an empty string and
    // not leftover bytes.
    if (buf && size > 0) buf[0] = '\0';
    if (hooked("vobsvr_create_container", &st)) return st;
    if (!h || !buf || size == 0) return TBS_ST_INVALID_ARGUMENT;
    if (!vobsvr_pname_is_safe(pname)) return TBS_ST_INVALID_ARGUMENT;
    vobsvr_create_container_req_t req{};
    fill_hdr(h, &req.hdr);
    req.pname = const_cast<char *>(pname);
    req.unique = unique ? 1 : 0;
    if (map_creds(h, creds, &req.creds)) return TBS_ST_ERROR;
    req.type = type;
    req.mode = mode;
    // The limit is the longest path plus its terminator. Taking the minimum in size_t before
    // narrowing matters: a size of 2^32 cast first would become 0.
    uint32_t cap = uint32_t(std::min<size_t>(size, VOBSVR_MAX_PNAME + 1));
    req.result_size = cap;
    vobsvr_create_container_reply_t rep{};
    // The reply's name is pointed at the caller's buffer before the call, which is why nothing is
    // copied afterwards.
    rep.created = {buf, cap};
    bool replied;
    st = frame<vobsvr_create_container_req_t, xdr_vobsvr_create_container_req_t,
               vobsvr_create_container_reply_t, xdr_vobsvr_create_container_reply_t>(
        h, VOBSVR_CREATE_CONTAINER, "vobsvr_create_container", 0, &req, &rep, &replied,
        h->timeout);
    return replied ? reported(h, st, "Create Container", {1067}) : st;
}

tbs_status_t vobsvr_protect_container(vobsvr_handle_t *h, const char *pname,
                                      const credutl_sid_credentials_t *creds, uint32_t mode,
                                      const vob_eacl_obj_mappable_t *eacl) {
    tbs_status_t st = 0;
    if (hooked("vobsvr_protect_container", &st)) return st;
    if (!h || !eacl) return TBS_ST_INVALID_ARGUMENT;
    if (!vobsvr_pname_is_safe(pname)) return TBS_ST_INVALID_ARGUMENT;
    vobsvr_null_reply_t rep{};
    bool replied;
    // Level 4 servers get a request without an ACL part. An ACL that says something is refused
    // here, since dropping it would leave the container protected differently from what was asked.
    if (h->level <= 4) {
        if (!vob_eacl_obj_mappable_is_null(eacl)) return TBS_ST_INCOMPAT_VERSIONS;
        vobsvr_protect_container_v8_req_t req{};
        fill_hdr(h, &req.hdr);
        req.pname = const_cast<char *>(pname);
        if (map_creds(h, creds, &req.creds)) return TBS_ST_ERROR;
        req.mode = mode;
        st = frame<vobsvr_protect_container_v8_req_t, xdr_vobsvr_protect_container_v8_req_t,
                   vobsvr_null_reply_t, xdr_vobsvr_null_reply_t>(
            h, VOBSVR_PROTECT_CONTAINER_V8, "vobsvr_protect_container_v8", 0, &req, &rep,
            &replied, h->timeout);
        return replied ? reported(h, st, "Protect Container", {}) : st;
    }
    vobsvr_protect_container_req_t req{};
    fill_hdr(h, &req.hdr);
    req.pname = const_cast<char *>(pname);
    if (map_creds(h, creds, &req.creds)) return TBS_ST_ERROR;
    req.mode = mode;
    if (map_eacl(h, eacl, &req.eacl)) return TBS_ST_ERROR;
    st = frame<vobsvr_protect_container_req_t, xdr_vobsvr_protect_container_req_t,
               vobsvr_null_reply_t, xdr_vobsvr_null_reply_t>(
        h, VOBSVR_PROTECT_CONTAINER, "vobsvr_protect_container", CONV_UDP_ACL, &req, &rep,
        &replied, h->timeout);
    // Releases only the mapped list, never the caller's, and must run whether or not a reply came.
    release_eacl(&req.eacl);
    return replied ? reported(h, st, "Protect Container", {1112}) : st;
}

tbs_status_t vobsvr_protect_container_list(vobsvr_handle_t *h, uint32_t count,
                                           const char *const *pnames,
                                           const credutl_sid_credentials_t *creds, uint32_t mode,
                                           const vob_eacl_obj_mappable_t *eacl, int *failed) {
    tbs_status_t st = 0;
    if (hooked("vobsvr_protect_container_list", &st)) return st;
    if (!h || !eacl || count > VOBSVR_MAX_PROTECT_LIST || (count && !pnames))
        return TBS_ST_INVALID_ARGUMENT;
    // All names are checked before the first is sent, so one bad name means that nothing in the
    // list is changed. Its position is handed back the same way as an index from the server.
    for (uint32_t i = 0; i < count; ++i)
        if (!vobsvr_pname_is_safe(pnames[i])) {
            if (failed) *failed = int(i);
            return TBS_ST_INVALID_ARGUMENT;
        }
    vobsvr_protect_container_list_req_t req{};
    fill_hdr(h, &req.hdr);
    if (map_creds(h, creds, &req.creds)) return TBS_ST_ERROR;
    req.mode = mode;
    if (map_eacl(h, eacl, &req.eacl)) return TBS_ST_ERROR;
    req.count = count;
    req.pnames = const_cast<char **>(pnames);
    vobsvr_protect_container_list_reply_t rep{};
    bool replied;
    st = frame<vobsvr_protect_container_list_req_t, xdr_vobsvr_protect_container_list_req_t,
               vobsvr_protect_container_list_reply_t, xdr_vobsvr_protect_container_list_reply_t>(
        h, VOBSVR_PROTECT_CONTAINER_LIST, "vobsvr_protect_container_list",
        CONV_UDP_ACL | CONV_NO_PROC, &req, &rep, &replied, h->timeout);
    release_eacl(&req.eacl);
    if (!replied) return st;
    // Copied from any reply, so it only means something when the status is not 0. Without a reply
    // it stays as it was.
    if (failed) *failed = rep.failed_index;
    return reported(h, st, "Protect Container", {1112});
}

// Flags and report are written only on status 0, and the report is a heap string the caller must
// free. eacl may be null at level 4 but is required at level 5.
tbs_status_t vobsvr_check_container_protections(vobsvr_handle_t *h, const char *pname,
                                                const credutl_sid_credentials_t *creds,
                                                uint32_t mode,
                                                const vob_eacl_obj_mappable_t *eacl,
                                                uint32_t *flags, char **report) {
    if (report) *report = nullptr;
    tbs_status_t st = 0;
    if (hooked("vobsvr_check_container_protections", &st)) return st;
    if (!h) return TBS_ST_INVALID_ARGUMENT;
    if (!vobsvr_pname_is_safe(pname)) return TBS_ST_INVALID_ARGUMENT;
    bool replied;
    if (h->level <= 4) {
        // The old request cannot carry an ACL, so only a missing or null one lets the check go on.
        if (eacl && !vob_eacl_obj_mappable_is_null(eacl)) return TBS_ST_INCOMPAT_VERSIONS;
        vobsvr_check_container_protections_v8_req_t req{};
        fill_hdr(h, &req.hdr);
        req.pname = const_cast<char *>(pname);
        if (map_creds(h, creds, &req.creds)) return TBS_ST_ERROR;
        req.mode = mode;
        vobsvr_check_container_protections_v8_reply_t rep{};
        st = frame<vobsvr_check_container_protections_v8_req_t,
                   xdr_vobsvr_check_container_protections_v8_req_t,
                   vobsvr_check_container_protections_v8_reply_t,
                   xdr_vobsvr_check_container_protections_v8_reply_t>(
            h, VOBSVR_CHECK_CONTAINER_PROTECTIONS_V8, "vobsvr_check_container_protections_v8", 0,
            &req, &rep, &replied, h->timeout);
        if (!replied) return st;
        if (st == 0) {
            if (flags) *flags = rep.flags;
            if (report && rep.report) *report = stg_strdup(rep.report);
        }
        free_reply<vobsvr_check_container_protections_v8_reply_t,
                   xdr_vobsvr_check_container_protections_v8_reply_t>(&rep);
        return reported(h, st, "Check Protections", {});
    }
    if (!eacl) return TBS_ST_ERROR;
    vobsvr_check_container_protections_req_t req{};
    fill_hdr(h, &req.hdr);
    req.pname = const_cast<char *>(pname);
    if (map_creds(h, creds, &req.creds)) return TBS_ST_ERROR;
    req.mode = mode;
    if (map_eacl(h, eacl, &req.eacl)) return TBS_ST_ERROR;
    vobsvr_check_container_protections_reply_t rep{};
    st = frame<vobsvr_check_container_protections_req_t,
               xdr_vobsvr_check_container_protections_req_t,
               vobsvr_check_container_protections_reply_t,
               xdr_vobsvr_check_container_protections_reply_t>(
        h, VOBSVR_CHECK_CONTAINER_PROTECTIONS, "vobsvr_check_container_protections", CONV_UDP_ACL,
        &req, &rep, &replied, h->timeout);
    release_eacl(&req.eacl);
    if (!replied) return st;
    if (st == 0) {
        if (flags) *flags = rep.flags;
        if (report && rep.report) {
            if (rep.truncated) {
                // One buffer per thread keeps 8 KB off the stack. Its content is joined into a new
                // string right away, so the next call may overwrite it.
                static thread_local char suffix[8192];
                int n = imsg_snprintf(suffix, sizeof suffix, _vobsvr_vob_msg_table_adr(),
                                      M_TRUNCATED, host_of(h));
                const char *tail = suffix;
                // If the table text cannot be formatted, a fixed tail still marks the report as
                // incomplete.
                if (n <= 0) tail = "...\n<truncated by VOB server>\n";
                *report = strutl_concat_heap(2, rep.report, tail);
            } else {
                *report = stg_strdup(rep.report);
            }
        }
    }
    free_reply<vobsvr_check_container_protections_reply_t,
               xdr_vobsvr_check_container_protections_reply_t>(&rep);
    return reported(h, st, "Check Protections", {});
}

tbs_status_t vobsvr_get_vob_owner(vobsvr_handle_t *h, credutl_sid_credentials_t *owner) {
    tbs_status_t st = 0;
    if (hooked("vobsvr_get_vob_owner", &st)) {
        if (st == 0 && owner) *owner = vobsvr_standin()->owner;
        return st;
    }
    if (!h || !owner) return TBS_ST_INVALID_ARGUMENT;
    vobsvr_null_req_t req{};
    fill_hdr(h, &req.hdr);
    vobsvr_get_vob_owner_reply_t rep{};
    bool replied;
    st = frame<vobsvr_null_req_t, xdr_vobsvr_null_req_t, vobsvr_get_vob_owner_reply_t,
               xdr_vobsvr_get_vob_owner_reply_t>(h, VOBSVR_GET_VOB_OWNER, "vobsvr_get_vob_owner",
                                                 0, &req, &rep, &replied, h->timeout);
    if (!replied) return st;
    // The reply names the owner as the server host knows it, and the caller needs the local
    // identity. A failed mapping turns a good reply into TBS_ST_ERROR, which is then printed like
    // a refusal by the server.
    if (st == 0 && credmap_remote_to_local_sid(&rep.owner, host_of(h), owner) != 0)
        st = TBS_ST_ERROR;
    return reported(h, st, "Get Vob Owner", {});
}

tbs_status_t vobsvr_remove_container_rights(vobsvr_handle_t *h, const char *pname,
                                            uint32_t rights) {
    tbs_status_t st = 0;
    if (hooked("vobsvr_remove_container_rights", &st)) return st;
    if (!h) return TBS_ST_INVALID_ARGUMENT;
    if (!vobsvr_pname_is_safe(pname)) return TBS_ST_INVALID_ARGUMENT;
    vobsvr_remove_container_rights_req_t req{{}, const_cast<char *>(pname), rights};
    return pname_stub<vobsvr_remove_container_rights_req_t,
                      xdr_vobsvr_remove_container_rights_req_t>(
        h, VOBSVR_REMOVE_CONTAINER_RIGHTS, "vobsvr_remove_container_rights",
        "Remove Container Rights", {}, &req);
}

tbs_status_t vobsvr_make_container_permanent(vobsvr_handle_t *h, const char *tmp_pname,
                                             const char *perm_pname, int unique, uint32_t reserved,
                                             size_t size, int apply_acl,
                                             const credutl_sid_credentials_t *creds,
                                             uint32_t mode, const vob_eacl_obj_mappable_t *eacl,
                                             char *buf, uint64_t *file_size,
                                             tbs_timeval_t *time) {
    tbs_status_t st = 0;
    if (hooked("vobsvr_make_container_permanent", &st)) return st;
    if (!h || !buf || size == 0) return TBS_ST_INVALID_ARGUMENT;
    if (!vobsvr_pname_is_safe(tmp_pname) || !vobsvr_pname_is_safe(perm_pname))
        return TBS_ST_INVALID_ARGUMENT;
    (void)reserved;  // always sent as 0
    uint32_t cap = uint32_t(std::min<size_t>(size, VOBSVR_MAX_PNAME + 1));
    // This call waits at least ten minutes even when a shorter timeout is configured: the default
    // 120 s becomes 600 s, while a configured 1200 s is kept.
    struct timeval t = at_least(h->timeout, kPermanentTimeout);
    vobsvr_make_container_permanent_reply_t rep{};
    // As in vobsvr_create_container, the name finally used lands straight in the caller's buffer.
    // Both request forms share this reply.
    rep.used = {buf, cap};
    bool replied;
    if (h->level <= 4) {
        // The old form has no room for an ACL, credentials or mode. Only a wish to apply them is
        // refused; otherwise creds, mode and eacl are ignored at this level and may be null.
        if (apply_acl) return TBS_ST_INCOMPAT_VERSIONS;
        vobsvr_make_container_permanent_v8_req_t req{};
        fill_hdr(h, &req.hdr);
        req.tmp_pname = const_cast<char *>(tmp_pname);
        req.perm_pname = const_cast<char *>(perm_pname);
        req.unique = unique ? 1 : 0;
        req.result_size = cap;
        st = frame<vobsvr_make_container_permanent_v8_req_t,
                   xdr_vobsvr_make_container_permanent_v8_req_t,
                   vobsvr_make_container_permanent_reply_t,
                   xdr_vobsvr_make_container_permanent_reply_t>(
            h, VOBSVR_MAKE_CONTAINER_PERMANENT_V8, "vobsvr_make_container_permanent_v8", 0, &req,
            &rep, &replied, t);
        if (!replied) return st;
    } else {
        // At level 5 the ACL part and the credentials are always sent, so both must be given even
        // when apply_acl is 0.
        if (!eacl) return TBS_ST_INVALID_ARGUMENT;
        vobsvr_make_container_permanent_req_t req{};
        fill_hdr(h, &req.hdr);
        req.tmp_pname = const_cast<char *>(tmp_pname);
        req.perm_pname = const_cast<char *>(perm_pname);
        req.unique = unique ? 1 : 0;
        req.result_size = cap;
        req.apply_acl = apply_acl ? 1 : 0;
        if (map_creds(h, creds, &req.creds)) return TBS_ST_ERROR;
        req.mode = mode;
        if (map_eacl(h, eacl, &req.eacl)) return TBS_ST_ERROR;
        st = frame<vobsvr_make_container_permanent_req_t,
                   xdr_vobsvr_make_container_permanent_req_t,
                   vobsvr_make_container_permanent_reply_t,
                   xdr_vobsvr_make_container_permanent_reply_t>(
            h, VOBSVR_MAKE_CONTAINER_PERMANENT, "vobsvr_make_container_permanent", CONV_UDP_ACL,
            &req, &rep, &replied, t);
        release_eacl(&req.eacl);
        if (!replied) return st;
    }
    if (st == 0) {
        // Size and time come only from a successful reply; on any failure the caller's variables
        // keep their values.
        if (file_size) *file_size = rep.size;
        if (time) *time = rep.time;
    }
    if (h->level <= 4) return reported(h, st, "Make Container Permanent", {1067});
    // 1112 joins the silent statuses only for the form that carries an ACL; from a level 4 server
    // it would be printed.
    return reported(h, st, "Make Container Permanent", {1067, 1112});
}

tbs_status_t vobsvr_check_fs_acls(vobsvr_handle_t *h, const char *pname,
                                  const vob_eacl_obj_mappable_t *eacl, int *result) {
    tbs_status_t st = 0;
    if (hooked("vobsvr_check_fs_acls", &st)) return st;
    if (!h || !eacl) return TBS_ST_INVALID_ARGUMENT;
    if (!vobsvr_pname_is_safe(pname)) return TBS_ST_INVALID_ARGUMENT;
    vobsvr_check_fs_acls_req_t req{};
    fill_hdr(h, &req.hdr);
    req.pname = const_cast<char *>(pname);
    if (map_eacl(h, eacl, &req.eacl)) return TBS_ST_ERROR;
    vobsvr_check_fs_acls_reply_t rep{};
    bool replied;
    st = frame<vobsvr_check_fs_acls_req_t, xdr_vobsvr_check_fs_acls_req_t,
               vobsvr_check_fs_acls_reply_t, xdr_vobsvr_check_fs_acls_reply_t>(
        h, VOBSVR_CHECK_FS_ACLS, "vobsvr_check_fs_acls", 0, &req, &rep, &replied, h->timeout);
    release_eacl(&req.eacl);
    if (!replied) return st;
    // A refused check reads as 0, so the status must tell that apart from a real answer of 0.
    if (result) *result = st == 0 ? rep.result : 0;
    return reported(h, st, "Check FS ACLs", {});
}

// The administrative client: module state, stubs, call entries, handles,
// service handles and the location-broker pass-throughs.
#include "lib/vob/clients/adm_clnt.h"

#include "lib/zqrpc/zqrpc.h"
#include "lib/credmap/client/credmap.h"
#include "lib/hubd/client/rgy_xdr.h"
#include "lib/ks/fileutl.h"
#include "lib/ks/imsg.h"
#include "lib/ks/rpc_auth.h"
#include "lib/ks/sysutl.h"
#include "lib/ks/xdr_int.h"
#include "lib/vob/names/vob_msg_tables.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The client last opened by admin_open_transport or admin_open_transport_status. The admin_clnt_
// helpers fall back on it when they get a null client, and finish() when a handle has none.
// Connections made by adm_get_handle are not recorded here.
ks_clnt_t *g_current = nullptr;
// The time limit that call() hands to each attempt. It is shared by all clients:
// admin_clnt_set_timeout changes it for later calls on every handle, not just for the client it is
// given.
struct timeval g_timeout = {300, 0};
// Counts attempts handed to ks_clnt_call, so a call repeated twice after failures adds three. A
// stub refused for a null client adds nothing.
unsigned long g_calls = 0;

// Indexes of the "adm" table.
constexpr int kMsgStartProblem = 17, kMsgSeeLogs = 18, kMsgEntering = 19;
// The caller's error buffer of admin_open_transport_status: the runtime's
// error texts fit its 256-byte block.
constexpr size_t kErrorBufferSize = 256;

// Frees what a decode hung on obj by running its XDR routine in free mode, which needs no client.
// The object itself stays the caller's; here these are mostly locals.
template <class T> void release(int (*fn)(ks_xdr_t *, T *), T *obj) {
    ks_xdr_t f{};
    f.op = XDR_FREE;
    fn(&f, obj);
}

// Null comes back both for a null input and when memory runs out. A caller that must tell these
// apart checks the input first, or passes "" for null as get_handle does.
char *heap_copy(const char *s) {
    if (!s) return nullptr;
    size_t n = std::strlen(s) + 1;
    char *p = static_cast<char *>(std::malloc(n));
    if (p) std::memcpy(p, s, n);
    return p;
}

void trace_entering(const char *name) {
    if (imsg_get_desired_verbosity() > 2 && imsg_should_trace("adm", 3))
        imsg_print(IMSG_TYPE_TRACE, _adm_adm_msg_table_adr(), kMsgEntering, name);
}

// Makes a single attempt and returns the RPC status, 0 for success; repeating is left to call().
// The XDR routines are template arguments, so each request and reply type is bound to its routine
// at compile time.
template <auto XReq, auto XRep, class Req, class Rep>
int stub(uint32_t proc, const char *client_name, const char *stub_name, Req *req,
         ks_clnt_t *client, Rep *rep, struct timeval timeout) {
    // A null client is reported and turned into an error status here, so entries may pass on a
    // null handle's missing client without testing it themselves.
    if (!client) {
        std::string label = std::string(client_name) + ":Client Handle=(nil)!";
        admin_clnt_perror(nullptr, label.c_str());
        return ADM_ST_RPC_FAILED;
    }
    ++g_calls;
    int st = ks_clnt_call(client, proc, ks_xdrproc<XReq>, req, ks_xdrproc<XRep>, rep, timeout);
    if (st != 0) admin_clnt_perror(client, stub_name);
    return st;
}

// One call of an entry: the stub until it succeeds or the procedure's
// error routine answers -1.  true with the reply decoded in *rep, or
// false with *status the error routine's result.
template <auto XRep, class Req, class Rep>
bool call(ks_clnt_t *client, uint32_t proc, int (*stubfn)(Req *, ks_clnt_t *, Rep *, timeval),
          Req *req, Rep *rep, tbs_status_t *status) {
    // A procedure that the table does not know, or that is not marked for retries, gets
    // adm_no_retry_error. That routine returns -1 each time, so such a call is attempted once.
    const adm_proc_info_t *info = adm_proc_info(proc);
    auto err = info && info->retries ? err_routine : adm_no_retry_error;
    int32_t result = 0;
    for (;;) {
        // Cleared before each attempt because XDR decoding allocates only where it finds a null
        // pointer; leftovers would be taken for memory to decode into. This is also why entries
        // may declare their reply without initialising it.
        std::memset(static_cast<void *>(rep), 0, sizeof *rep);
        int st = stubfn(req, client, rep, g_timeout);
        if (st == 0) return true;
        // A decode can fail halfway with some cells already allocated. They must go before the
        // next attempt clears the pointers to them.
        release(XRep, rep);  // whatever a failed decode left
        // -1 ends the loop and result becomes the caller's status; any other answer repeats the
        // request with the same arguments.
        if (err(client, proc, st, &result, sizeof result) == -1) {
            *status = result;
            return false;
        }
    }
}

// The reply's status after its remaining values are freed.
template <auto XRep, class Rep> tbs_status_t finish(adm_handle_t *h, Rep *rep) {
    // The status is read first, because the reply must not be relied on once its contents have
    // been freed.
    tbs_status_t st = rep->status;
    // The handle's client is preferred, then g_current. With neither, admin_clnt_freeres would
    // free nothing, so the XDR routine is run directly.
    ks_clnt_t *c = h && h->client ? h->client : g_current;
    if (c) admin_clnt_freeres(c, ks_xdrproc<XRep>, rep);
    else release(XRep, rep);
    return st;
}

// Lets a null handle through as a null client, which stub() then reports.
ks_clnt_t *client_of(adm_handle_t *h) { return h ? h->client : nullptr; }
// Request structures hold plain char pointers because one XDR routine serves both directions. A
// request is only encoded here, so the text is read and not written.
char *text(const char *s) { return const_cast<char *>(s); }
// The leading words of the requests that go through a handle. adm_direct_contact_call builds its
// shorter request without it.
adm_req_head_t head() { return {0, 1}; }

template <class T> void put(T *out, const T *value) {
    // A value absent from the reply leaves the caller's variable as it was, so callers that need a
    // default must set it before the call.
    if (out && value) *out = *value;
}

// A counted list out of a reply: the count and the array pass to the
// caller; the reply keeps neither.
template <class T> void take_list(int32_t *count, T **cell, int32_t *out_count, T **out) {
    // Without a count the array is not handed over. It stays in the reply for finish() to free,
    // and the caller's variables keep their old values.
    if (!count) return;
    if (out_count) *out_count = *count;
    // The cell is emptied once its array is passed on, so that finish() frees the cell but not the
    // array the caller now owns. This must therefore run before finish().
    if (out && cell) {
        *out = *cell;
        *cell = nullptr;
    }
}

// A property reply's bytes into a caller buffer of size bytes: at most the
// size the request carried (1084 otherwise, nothing copied), and never
// more than the array holds (1001).
tbs_status_t check_bytes(const size_t *len, const adm_bytes_t &bytes, size_t size) {
    // No length in the reply means there is nothing to copy, which is not an error.
    if (!len) return 0;
    // With size 16, a reply length of 20 is refused as too long. A length of 10 whose array holds
    // only 8 bytes fails on the next line, since copying 10 would read past the array.
    if (*len > size) return ADM_ST_TOO_LONG;
    if (*len > bytes.len) return ADM_ST_INTERNAL;
    return 0;
}
// Relies on check_bytes() having accepted the same length: that test bounds both the read from the
// reply and the write to the caller's buffer.
void copy_bytes(const size_t *len, const adm_bytes_t &bytes, size_t *out_len, void *buf) {
    if (!len) return;
    // The length is given even when no buffer was passed.
    if (out_len) *out_len = *len;
    // A zero length skips the copy because an empty array may have a null address.
    if (buf && *len) std::memcpy(buf, bytes.val, *len);
}

// Contains a hidden return and uses the variable h of the function around it. On failure it leaves
// at once with the error routine's status; call() has already freed the reply, so finish() is
// needed only after success.
#define ADM_CALL(name, req, rep, type)                                                   \
    tbs_status_t st_ = 0;                                                                \
    if (!call<xdr_##type>(client_of(h), ADM_PROC_##name, name##_V1, &req, &rep, &st_))   \
        return st_;

// ---- byte-array properties, two arrays and one ----

template <int (*Stub)(adm_prop_get2_req_t *, ks_clnt_t *, adm_prop_get2_rep_t *, timeval)>
tbs_status_t get2(adm_handle_t *h, uint32_t proc, size_t size1, size_t size2, size_t *len1,
                  size_t *len2, void *buf1, void *buf2) {
    // The buffer sizes go out in the request and are checked again on the answer, so the server's
    // length is not taken on its word.
    adm_prop_get2_req_t q{head(), size1, size2};
    adm_prop_get2_rep_t r{};
    tbs_status_t st = 0;
    if (!call<xdr_adm_prop_get2_rep_t>(client_of(h), proc, Stub, &q, &r, &st)) return st;
    // Both lengths are checked before either array is copied. If the second is too long, the first
    // buffer is also left untouched.
    st = check_bytes(r.len1, r.bytes1, size1);
    if (st == 0) st = check_bytes(r.len2, r.bytes2, size2);
    if (st == 0) {
        copy_bytes(r.len1, r.bytes1, len1, buf1);
        copy_bytes(r.len2, r.bytes2, len2, buf2);
    }
    // The reply is freed even when a length was refused. A refusal found here outranks the status
    // the server sent.
    tbs_status_t reply = finish<xdr_adm_prop_get2_rep_t>(h, &r);
    return st ? st : reply;
}

template <int (*Stub)(adm_prop_set2_req_t *, ks_clnt_t *, adm_status_rep_t *, timeval)>
tbs_status_t set2(adm_handle_t *h, uint32_t proc, size_t len1, size_t len2, const void *b1,
                  const void *b2) {
    // Each length travels both as a size_t and as the 32-bit count of its array. A length of
    // 4294967297 would shrink to a count of 1, so it is refused before anything is sent.
    if (len1 > UINT32_MAX || len2 > UINT32_MAX) return 1072;
    adm_prop_set2_req_t q{head(), len1, len2,
                          {uint32_t(len1), static_cast<uint8_t *>(const_cast<void *>(b1))},
                          {uint32_t(len2), static_cast<uint8_t *>(const_cast<void *>(b2))}};
    adm_status_rep_t r{};
    tbs_status_t st = 0;
    if (!call<xdr_adm_status_rep_t>(client_of(h), proc, Stub, &q, &r, &st)) return st;
    return finish<xdr_adm_status_rep_t>(h, &r);
}

template <int (*Stub)(adm_prop_get1_req_t *, ks_clnt_t *, adm_prop_get1_rep_t *, timeval)>
tbs_status_t get1(adm_handle_t *h, uint32_t proc, size_t size, size_t *len, void *buf) {
    adm_prop_get1_req_t q{head(), size};
    adm_prop_get1_rep_t r{};
    tbs_status_t st = 0;
    if (!call<xdr_adm_prop_get1_rep_t>(client_of(h), proc, Stub, &q, &r, &st)) return st;
    // The one-array form of get2(): check, copy, free, with the local error taking precedence over
    // the reply's status.
    st = check_bytes(r.len, r.bytes, size);
    if (st == 0) copy_bytes(r.len, r.bytes, len, buf);
    tbs_status_t reply = finish<xdr_adm_prop_get1_rep_t>(h, &r);
    return st ? st : reply;
}

// Status-only procedures.
template <class Req, int (*Stub)(Req *, ks_clnt_t *, adm_status_rep_t *, timeval)>
tbs_status_t plain(adm_handle_t *h, uint32_t proc, Req *q) {
    // For these procedures the status is the whole answer: a failed call returns the error
    // routine's status, a completed one the server's.
    adm_status_rep_t r{};
    tbs_status_t st = 0;
    if (!call<xdr_adm_status_rep_t>(client_of(h), proc, Stub, q, &r, &st)) return st;
    return finish<xdr_adm_status_rep_t>(h, &r);
}

}  // namespace

// ---- module operations ----

ks_clnt_t *admin_open_transport(const char *host, uint32_t program, uint32_t version) {
    if (!host) {
        std::fputs("admin_open_transport(): servername (nil)!\n", stderr);
        return nullptr;
    }
    // Zero selects the administrative service's own number; the version is defaulted separately,
    // so one may be given without the other.
    if (program == 0) program = ADMIN_PROGRAM;
    if (version == 0) version = ADMIN_VERSION;
    ks_clnt_t *c = ks_clnt_create(host, program, version, "tcp");
    // UDP is tried only after TCP has failed. If both fail, the message printed below describes
    // the UDP attempt.
    if (!c) c = ks_clnt_create(host, program, version, "udp");
    if (!c) {
        ks_clnt_pcreateerror("ADMIN");
        return nullptr;
    }
    // The newest client replaces the previous one as the fallback. The earlier client is not
    // destroyed and still has to be passed to admin_clnt_destroy.
    g_current = c;
    return c;
}

// Unlike admin_open_transport it takes no program or version, ignores the four unnamed pointers,
// and reports through status and error_buffer, either of which may be null. A non-null
// error_buffer must have room for kErrorBufferSize bytes.
ks_clnt_t *admin_open_transport_status(const char *host, void *, void *, void *, void *,
                                       char *error_buffer, int *status) {
    ks_clnt_t *c = nullptr;
    if (!host) {
        std::fputs("admin_open_transport(): servername (nil)!\n", stderr);
    } else {
        c = ks_clnt_create(host, ADMIN_PROGRAM, ADMIN_VERSION, "tcp");
        if (!c) c = ks_clnt_create(host, ADMIN_PROGRAM, ADMIN_VERSION, "udp");
        if (!c) ks_clnt_pcreateerror("ADMIN");
    }
    if (!c) {
        // The result is only 0 or -1; the reason for a failure is in the text.
        if (status) *status = -1;
        if (error_buffer)
            std::snprintf(error_buffer, kErrorBufferSize, "%s", ks_clnt_spcreateerror("ADMIN"));
        return nullptr;
    }
    if (status) *status = 0;
    g_current = c;
    return c;
}

int admin_clnt_perror(ks_clnt_t *client, const char *label) {
    // A null client means g_current, whose last error is then printed. Only with neither does the
    // message come from errno.
    ks_clnt_t *c = client ? client : g_current;
    if (c) {
        ks_clnt_perror(c, label);
    } else {
        // Saved first, since the library calls that follow may change errno.
        int e = errno;
        std::fprintf(stderr, "%s: %s\n", label ? label : "", std::strerror(e));
    }
    return 1;
}

void admin_clnt_destroy(ks_clnt_t *client) {
    if (!client) return;
    // Forgets the client before it is destroyed, so that later calls with a null client do not
    // reach freed memory. The client's authentication is not touched here; adm_free_handle
    // destroys that beforehand.
    if (client == g_current) g_current = nullptr;
    ks_clnt_destroy(client);
}

int admin_clnt_freeres(ks_clnt_t *client, ks_xdrproc_t routine, void *reply) {
    ks_clnt_t *c = client ? client : g_current;
    // With no client at all nothing is freed and 0 is returned, so the caller must free the reply
    // another way, as finish() does.
    if (!c) return 0;
    return ks_clnt_freeres(c, routine, reply);
}

int admin_clnt_set_timeout(ks_clnt_t *client, long seconds, long microseconds) {
    // Stored even when there is no client to adjust, since call() reads it afresh for each
    // attempt.
    g_timeout = {seconds, microseconds};
    ks_clnt_t *c = client ? client : g_current;
    if (c) ks_clnt_control(c, KS_CLSET_TIMEOUT, &g_timeout);
    return 1;
}

int admin_clnt_set_retry_timeout(ks_clnt_t *client, long seconds, long microseconds) {
    ks_clnt_t *c = client ? client : g_current;
    struct timeval t = {seconds, microseconds};
    // Unlike the call timeout, the retry timeout is kept only in the client. Without one the
    // values are dropped, yet the result is still 1.
    if (c) ks_clnt_control(c, KS_CLSET_RETRY_TIMEOUT, &t);
    return 1;
}

uint32_t admin_program_number() { return ADMIN_PROGRAM; }
ks_clnt_t *admin_current_client() { return g_current; }
struct timeval admin_call_timeout() { return g_timeout; }
unsigned long adm_rpc_calls() { return g_calls; }

// ---- stubs ----

#define ADM_STUB_DEF(n, name, cname, req, rep, retry)                                     \
    int name##_V1(req *request, ks_clnt_t *client, rep *reply, struct timeval timeout) {  \
        return stub<xdr_##req, xdr_##rep>(n, #cname, #name "_V1", request, client, reply, \
                                          timeout);                                       \
    }
// Each row of the table becomes one function with the suffix _V1 that binds the row's number,
// labels and types to stub(). The retry column is not used here, because call() asks
// adm_proc_info() for it.
ADM_PROC_TABLE(ADM_STUB_DEF)
#undef ADM_STUB_DEF

int adm_no_retry_error(ks_clnt_t *, uint32_t, int rpc_status, void *result, uint32_t size) {
    // The status is written only into a buffer that can hold it. A server without the procedure is
    // told apart from other RPC failures, so callers can recognise a peer that does not offer the
    // call.
    if (result && size >= sizeof(int32_t))
        *static_cast<int32_t *>(result) =
            rpc_status == KS_RPC_PROCUNAVAIL ? ADM_ST_PROC_UNAVAIL : ADM_ST_RPC_ERROR;
    return -1;
}

// ---- call entries ----

tbs_status_t adm_direct_contact_call(uint32_t value, uint32_t *out, ks_clnt_t *client) {
    // Takes a client instead of a handle, so it can be used on a connection from
    // admin_open_transport. For the same reason it calls call() directly instead of through
    // ADM_CALL.
    adm_contact_req_t q{0, value};
    adm_contact_rep_t r{};
    tbs_status_t st = 0;
    if (!call<xdr_adm_contact_rep_t>(client, ADM_PROC_admin_contact_call, admin_contact_call_V1,
                                     &q, &r, &st))
        return st;
    // The value and the status are both taken out before the reply's memory is released.
    put(out, r.value);
    st = r.status;
    if (client || g_current) admin_clnt_freeres(client, ks_xdrproc<xdr_adm_contact_rep_t>, &r);
    else release(xdr_adm_contact_rep_t, &r);
    return st;
}

tbs_status_t adm_direct_log_open_session_if(adm_handle_t *h, const char *name, int32_t *kind,
                                            int32_t *session) {
    adm_text_req_t q{head(), text(name)};
    adm_log_open_rep_t r;
    ADM_CALL(adm_log_open_session_if, q, r, adm_log_open_rep_t)
    put(kind, r.kind);
    // The session number is what adm_direct_log_get_if, adm_direct_log_position_if and
    // adm_direct_log_close_session_if take. Like the kind, it is copied out whatever status the
    // server sent, so the returned status must be looked at first.
    put(session, r.session);
    return finish<xdr_adm_log_open_rep_t>(h, &r);
}

tbs_status_t adm_direct_log_close_session_if(adm_handle_t *h, int32_t session) {
    adm_long_req_t q{head(), session};
    return plain<adm_long_req_t, adm_log_close_session_if_V1>(h, ADM_PROC_adm_log_close_session_if,
                                                              &q);
}

tbs_status_t adm_direct_log_get_if(adm_handle_t *h, int32_t session, int32_t count, int32_t kind,
                                   int32_t *out_count, adm_log_rec_t **out_recs) {
    // The count asked for goes to the server unchanged; the number of records received is the one
    // put in out_count.
    adm_log_get_req_t q{head(), session, count, kind};
    adm_log_get_rep_t r;
    ADM_CALL(adm_log_get_if, q, r, adm_log_get_rep_t)
    take_list(r.count, r.list, out_count, out_recs);
    return finish<xdr_adm_log_get_rep_t>(h, &r);
}

tbs_status_t adm_direct_log_list_if(adm_handle_t *h, int32_t *out_count,
                                    adm_log_desc_t **out_descs) {
    // This request has no arguments beyond the head.
    adm_null_req_t q{head()};
    adm_log_list_rep_t r;
    ADM_CALL(adm_log_list_if, q, r, adm_log_list_rep_t)
    take_list(r.count, r.list, out_count, out_descs);
    return finish<xdr_adm_log_list_rep_t>(h, &r);
}

tbs_status_t adm_direct_log_position_if(adm_handle_t *h, int32_t session, int32_t whence,
                                        time_t time) {
    // The whence and time values are passed through unchecked; judging them is left to the server.
    adm_log_position_req_t q{head(), session, whence, time};
    return plain<adm_log_position_req_t, adm_log_position_if_V1>(h, ADM_PROC_adm_log_position_if,
                                                                 &q);
}

tbs_status_t adm_direct_rgy_prep_backup(adm_handle_t *h, const char *text1, const char *text2) {
    // Both texts are lent to the request for the length of the call; nothing is copied or kept.
    adm_text2_req_t q{head(), text(text1), text(text2)};
    return plain<adm_text2_req_t, adm_rgy_prep_backup_V1>(h, ADM_PROC_adm_rgy_prep_backup, &q);
}

tbs_status_t adm_direct_rgy_undo_prep(adm_handle_t *h, uint32_t value) {
    adm_word_req_t q{head(), value};
    return plain<adm_word_req_t, adm_rgy_undo_prep_V1>(h, ADM_PROC_adm_rgy_undo_prep, &q);
}

tbs_status_t adm_direct_view_get_info(adm_handle_t *h, const char *text1, const char *text2,
                                      tbs_uuid_t *uuid, credutl_string_credentials_t *creds,
                                      tbs_fmode_t *mode, adm_view_info_list_t *list,
                                      tbs_text_mode_t *text_mode, uint32_t *value) {
    adm_text2_req_t q{head(), text(text1), text(text2)};
    adm_view_get_info_rep_t r;
    ADM_CALL(adm_view_get_info, q, r, adm_view_get_info_rep_t)
    put(uuid, r.uuid);
    // The structure is moved, not duplicated: the caller receives its pointers and the reply's
    // copy is zeroed. Otherwise finish() would free the strings the caller has just been given.
    if (creds && r.creds) {
        *creds = *r.creds;
        std::memset(static_cast<void *>(r.creds), 0, sizeof *r.creds);
    }
    put(mode, r.mode);
    // Moved in the same way. What the caller now holds in creds and list is released with
    // adm_view_get_info_free.
    if (list && r.list) {
        *list = *r.list;
        r.list->count = 0;
        r.list->entries = nullptr;
    }
    put(text_mode, r.text_mode);
    put(value, r.value);
    return finish<xdr_adm_view_get_info_rep_t>(h, &r);
}

tbs_status_t adm_direct_view_vrfy_stg_path(adm_handle_t *h, const char *host, const char *path,
                                           const tbs_uuid_t *uuid, int32_t *state,
                                           tbs_uuid_t *found) {
    // The const is cast away only to fit the request type; encoding reads the identifier through
    // the pointer.
    adm_view_vrfy_req_t q{head(), text(host), text(path), const_cast<tbs_uuid_t *>(uuid)};
    adm_view_vrfy_rep_t r;
    ADM_CALL(adm_view_vrfy_stg_path, q, r, adm_view_vrfy_rep_t)
    put(state, r.state);
    put(found, r.uuid);
    return finish<xdr_adm_view_vrfy_rep_t>(h, &r);
}

tbs_status_t adm_direct_vob_ob_vrfy_stg_path(adm_handle_t *h, const char *host, const char *path,
                                             const tbs_oid_t *vob, const tbs_uuid_t *replica,
                                             vob_stg_path_status_t *verdict, tbs_oid_t *vob_found,
                                             tbs_uuid_t *replica_found) {
    // Both identifiers are sent as the caller's pointers, while what the server found comes back
    // in separate variables, so the two can be compared.
    adm_vob_vrfy_req_t q{head(), text(host), text(path), const_cast<tbs_oid_t *>(vob),
                         const_cast<tbs_uuid_t *>(replica)};
    adm_vob_vrfy_rep_t r;
    ADM_CALL(adm_vob_ob_vrfy_stg_path, q, r, adm_vob_vrfy_rep_t)
    put(verdict, r.verdict);
    put(vob_found, r.vob);
    put(replica_found, r.replica);
    return finish<xdr_adm_vob_vrfy_rep_t>(h, &r);
}

tbs_status_t adm_direct_vrfy_hostname_r(adm_handle_t *h, const char *text1, const char *text2,
                                        int32_t *value) {
    // The verdict is in value and the outcome of the call in the returned status; both need
    // checking.
    adm_text2_req_t q{head(), text(text1), text(text2)};
    adm_enum_rep_t r;
    ADM_CALL(adm_vrfy_hostname_r, q, r, adm_enum_rep_t)
    put(value, r.value);
    return finish<xdr_adm_enum_rep_t>(h, &r);
}

tbs_status_t adm_direct_rinfo_list(adm_handle_t *h, const char *name, const tbs_uuid_t *uuid1,
                                   const tbs_uuid_t *uuid2, int32_t *out_count,
                                   time_t **out_times) {
    // This request holds its identifiers by value, so a null pointer cannot be sent as such and
    // becomes TBS_UUID_NULL.
    adm_rinfo_list_req_t q{head(), text(name), uuid1 ? *uuid1 : TBS_UUID_NULL,
                           uuid2 ? *uuid2 : TBS_UUID_NULL};
    adm_rinfo_list_rep_t r;
    // The array of times passes to the caller, who releases it with adm_rinfo_list_free.
    ADM_CALL(adm_rinfo_list, q, r, adm_rinfo_list_rep_t)
    take_list(r.count, r.list, out_count, out_times);
    return finish<xdr_adm_rinfo_list_rep_t>(h, &r);
}

tbs_status_t adm_direct_rinfo_open(adm_handle_t *h, const char *name, const tbs_uuid_t *uuid1,
                                   const tbs_uuid_t *uuid2, time_t time, adm_rinfo_handle_t *out) {
    // As in adm_direct_rinfo_list, a null identifier pointer goes out as TBS_UUID_NULL.
    adm_rinfo_open_req_t q{head(), text(name), uuid1 ? *uuid1 : TBS_UUID_NULL,
                           uuid2 ? *uuid2 : TBS_UUID_NULL, time};
    adm_rinfo_open_rep_t r;
    ADM_CALL(adm_rinfo_open, q, r, adm_rinfo_open_rep_t)
    put(out, r.handle);
    return finish<xdr_adm_rinfo_open_rep_t>(h, &r);
}

tbs_status_t adm_direct_rinfo_get(adm_handle_t *h, int32_t id, time_t time, int32_t count,
                                  int32_t *out_count, adm_rinfo_item_t **out_items) {
    // The items received are released with adm_rinfo_get_free, using the count given back here and
    // not the count asked for.
    adm_rinfo_get_req_t q{head(), id, time, count};
    adm_rinfo_get_rep_t r;
    ADM_CALL(adm_rinfo_get, q, r, adm_rinfo_get_rep_t)
    take_list(r.count, r.list, out_count, out_items);
    return finish<xdr_adm_rinfo_get_rep_t>(h, &r);
}

tbs_status_t adm_direct_rinfo_close(adm_handle_t *h, int32_t id, time_t time) {
    adm_rinfo_close_req_t q{head(), id, time};
    return plain<adm_rinfo_close_req_t, adm_rinfo_close_V1>(h, ADM_PROC_adm_rinfo_close, &q);
}

tbs_status_t adm_direct_prop_get_region_names_if(adm_handle_t *h, size_t size1, size_t size2,
                                                 size_t *len1, size_t *len2, void *buf1,
                                                 void *buf2) {
    // Sizes, lengths and buffers are passed in pairs, first array then second. Swapping one pair
    // would check a buffer against the other's size.
    return get2<adm_prop_get_region_names_if_V1>(h, ADM_PROC_adm_prop_get_region_names_if, size1,
                                                 size2, len1, len2, buf1, buf2);
}

tbs_status_t adm_direct_prop_set_region_names_if(adm_handle_t *h, size_t len1, size_t len2,
                                                 const void *bytes1, const void *bytes2) {
    return set2<adm_prop_set_region_names_if_V1>(h, ADM_PROC_adm_prop_set_region_names_if, len1,
                                                 len2, bytes1, bytes2);
}

tbs_status_t adm_direct_prop_get_registry_hostnames_if(adm_handle_t *h, size_t size1,
                                                       size_t size2, size_t *len1, size_t *len2,
                                                       void *buf1, void *buf2) {
    return get2<adm_prop_get_registry_hostnames_if_V1>(
        h, ADM_PROC_adm_prop_get_registry_hostnames_if, size1, size2, len1, len2, buf1, buf2);
}

tbs_status_t adm_direct_prop_set_registry_hostnames_if(adm_handle_t *h, size_t len1, size_t len2,
                                                       const void *bytes1, const void *bytes2) {
    return set2<adm_prop_set_registry_hostnames_if_V1>(
        h, ADM_PROC_adm_prop_set_registry_hostnames_if, len1, len2, bytes1, bytes2);
}

// The name is pasted into three identifiers: the function, its _V1 stub and its procedure number.
// A name missing from the procedure table therefore fails to compile.
#define ADM_GET1(name)                                                                   \
    tbs_status_t adm_direct_##name(adm_handle_t *h, size_t size, size_t *len, void *buf) { \
        return get1<adm_##name##_V1>(h, ADM_PROC_adm_##name, size, len, buf);            \
    }
ADM_GET1(prop_get_executables_directory_if)
ADM_GET1(prop_get_automount_prefix_if)
ADM_GET1(prop_get_alternate_hostnames_if)
ADM_GET1(prop_get_product_versions_if)
ADM_GET1(prop_get_product_components_if)
#undef ADM_GET1

tbs_status_t adm_direct_prop_check_admin_access_if(adm_handle_t *h, uint32_t value) {
    // The answer to the check is the returned status alone; there is no separate result.
    adm_word_req_t q{head(), value};
    return plain<adm_word_req_t, adm_prop_check_admin_access_if_V1>(
        h, ADM_PROC_adm_prop_check_admin_access_if, &q);
}

tbs_status_t adm_direct_stg_view_create_if(adm_handle_t *h, const tbs_uuid_t *uuid1,
                                           const char *text1,
                                           const credutl_sid_credentials_t *creds,
                                           const tbs_uuid_t *uuid2, const char *text2,
                                           tbs_fmode_t mode, const char *text3, size_t size,
                                           char *out) {
    // The fields are filled by position, so their order has to follow adm_stg_view_create_req_t.
    // The size of the caller's buffer goes along as the last one.
    adm_stg_view_create_req_t q{head(),
                                const_cast<tbs_uuid_t *>(uuid1),
                                text(text1),
                                const_cast<credutl_sid_credentials_t *>(creds),
                                const_cast<tbs_uuid_t *>(uuid2),
                                text(text2),
                                mode,
                                text(text3),
                                size};
    adm_stg_view_create_rep_t r;
    ADM_CALL(adm_stg_view_create_if, q, r, adm_stg_view_create_rep_t)
    tbs_status_t st = 0;
    // The server has already acted when the length is tested, so ADM_ST_TOO_LONG does not mean
    // that nothing was created.
    if (r.text) {
        // The terminating zero counts: "/a/b" needs 5 bytes, so a size of 4 gives ADM_ST_TOO_LONG
        // and leaves out unwritten. The test applies even when out is null.
        size_t n = std::strlen(r.text) + 1;
        if (n > size) st = ADM_ST_TOO_LONG;
        else if (out) std::memcpy(out, r.text, n);
    }
    // The text is part of the reply, so it has to be copied before this frees it.
    tbs_status_t reply = finish<xdr_adm_stg_view_create_rep_t>(h, &r);
    return st ? st : reply;
}

tbs_status_t adm_direct_stg_view_delete_if(adm_handle_t *h, const credutl_sid_credentials_t *creds,
                                           const tbs_uuid_t *uuid, const char *text_) {
    adm_stg_view_delete_req_t q{head(), const_cast<credutl_sid_credentials_t *>(creds),
                                const_cast<tbs_uuid_t *>(uuid), text(text_)};
    return plain<adm_stg_view_delete_req_t, adm_stg_view_delete_if_V1>(
        h, ADM_PROC_adm_stg_view_delete_if, &q);
}

// Either output may be null, and one the server left out keeps its previous value.
tbs_status_t adm_direct_prop_get_nimfs_settings_if(adm_handle_t *h, uint32_t *flags,
                                                   adm_nimfs_settings_t *settings) {
    adm_null_req_t q{head()};
    adm_nimfs_get_rep_t r;
    ADM_CALL(adm_prop_get_nimfs_settings_if, q, r, adm_nimfs_get_rep_t)
    put(flags, r.flags);
    put(settings, r.settings);
    return finish<xdr_adm_nimfs_get_rep_t>(h, &r);
}

tbs_status_t adm_direct_prop_set_nimfs_settings_if(adm_handle_t *h, uint32_t flags,
                                                   const adm_nimfs_settings_t *settings) {
    adm_nimfs_set_req_t q{head(), flags, const_cast<adm_nimfs_settings_t *>(settings)};
    return plain<adm_nimfs_set_req_t, adm_prop_set_nimfs_settings_if_V1>(
        h, ADM_PROC_adm_prop_set_nimfs_settings_if, &q);
}

tbs_status_t adm_direct_stg_hostname_create_if(adm_handle_t *h, const char *text1,
                                               const char *text2) {
    adm_text2_req_t q{head(), text(text1), text(text2)};
    return plain<adm_text2_req_t, adm_stg_hostname_create_if_V1>(
        h, ADM_PROC_adm_stg_hostname_create_if, &q);
}

// ---- credential-mapped view storage calls ----

tbs_status_t adm_stg_view_create_with_local_creds(adm_handle_t *h, const tbs_uuid_t *uuid1,
                                                  const char *text1,
                                                  const credutl_sid_credentials_t *local,
                                                  const tbs_uuid_t *uuid2, const char *text2,
                                                  tbs_fmode_t mode, const char *text3,
                                                  size_t size, char *out) {
    credutl_sid_credentials_t remote{};
    // The caller's credentials are mapped for the handle's host before anything is sent. If the
    // mapping fails, its status is returned and the server is not contacted.
    tbs_status_t st = credmap_local_to_remote_with_check(local, h ? h->host : nullptr, &remote);
    if (st != 0) return st;
    return adm_direct_stg_view_create_if(h, uuid1, text1, &remote, uuid2, text2, mode, text3, size,
                                         out);
}

tbs_status_t adm_stg_view_delete_with_local_creds(adm_handle_t *h,
                                                  const credutl_sid_credentials_t *local,
                                                  const tbs_uuid_t *uuid, const char *text_) {
    credutl_sid_credentials_t remote{};
    // The same mapping as for creation, so the server is given credentials in the same form when
    // the storage is deleted.
    tbs_status_t st = credmap_local_to_remote_with_check(local, h ? h->host : nullptr, &remote);
    if (st != 0) return st;
    return adm_direct_stg_view_delete_if(h, &remote, uuid, text_);
}

// ---- frees of call results ----

void adm_view_get_info_free(adm_handle_t *, credutl_string_credentials_t *creds,
                            adm_view_info_list_t *list) {
    trace_entering("adm_view_get_info_free");
    // Rebuilds a reply around the caller's two structures so that the reply's own XDR routine can
    // free them; this keeps the freeing in step with the decoding. The structures are copied into
    // allocated cells because free mode releases the cells too, and the caller's may be on the
    // stack.
    adm_view_get_info_rep_t r{};
    if (creds) {
        r.creds = static_cast<credutl_string_credentials_t *>(ks_xdr_alloc(sizeof *creds));
        if (r.creds) *r.creds = *creds;
    }
    if (list) {
        r.list = static_cast<adm_view_info_list_t *>(ks_xdr_alloc(sizeof *list));
        if (r.list) *r.list = *list;
    }
    release(xdr_adm_view_get_info_rep_t, &r);
    // The pointers inside have just been freed. Clearing them lets a second call with the same
    // structures find nothing to free.
    if (creds) std::memset(static_cast<void *>(creds), 0, sizeof *creds);
    if (list) *list = {};
}

namespace {

// Frees a counted list of a reply routine's kind through heap copies of its
// count and out-cell, the way a decoded reply holds them.
template <class Rep, class T> void free_list(int (*fn)(ks_xdr_t *, Rep *), int32_t count, T **array) {
    // A null array has nothing to free, so a list that was not received, or was already freed, may
    // be passed.
    if (!array || !*array) return;
    Rep r{};
    r.count = static_cast<int32_t *>(ks_xdr_alloc(sizeof(int32_t)));
    r.list = static_cast<T **>(std::calloc(1, sizeof(T *)));
    // Each of the two cells may have failed alone, so whichever exists is given back through the
    // release that matches its allocation.
    if (!r.count || !r.list) {
        ks_xdr_release(r.count);
        std::free(r.list);
        return;  // out of memory: the array is left as it was
    }
    *r.count = count;
    *r.list = *array;
    // Frees the elements, the array and both cells in one pass. The count must be the one received
    // with the array, since it tells the routine how many elements to visit.
    release(fn, &r);
    *array = nullptr;
}

}  // namespace

void adm_rinfo_list_free(adm_handle_t *, int32_t count, time_t **times) {
    trace_entering("adm_rinfo_list_free");
    // The reply routine passed here must be the one that decoded the list, because it knows the
    // element type.
    free_list(xdr_adm_rinfo_list_rep_t, count, times);
}

void adm_rinfo_get_free(adm_handle_t *, int32_t count, adm_rinfo_item_t **items) {
    trace_entering("adm_rinfo_get_free");
    free_list(xdr_adm_rinfo_get_rep_t, count, items);
}

// ---- handles ----

tbs_status_t adm_free_handle(adm_handle_t **handle) {
    // Accepts a half-built handle as well as a finished one, since each part is tested or may be
    // null. This is what lets get_handle use it on its failure paths.
    if (!handle || !*handle) return 0;
    adm_handle_t *h = *handle;
    if (h->client) {
        // The authentication is destroyed on its own and before its client: afterwards the pointer
        // to it would be gone. It is nulled so that destroying the client cannot meet a freed
        // object.
        if (h->client->cl_auth) {
            ks_auth_destroy(h->client->cl_auth);
            h->client->cl_auth = nullptr;
        }
        admin_clnt_destroy(h->client);
    }
    std::free(h->host);
    std::free(h);
    *handle = nullptr;
    return 0;
}

namespace {

tbs_status_t get_handle(const char *host, adm_handle_t **out, adm_handle_t **partial,
                        hubd_handle_t **broker_out);

}  // namespace

tbs_status_t adm_get_handle(const char *host, adm_handle_t **out) {
    *out = nullptr;
    // The handle and the broker connection are kept out here, so that the catch block can still
    // reach what get_handle had built when an exception left it.
    adm_handle_t *partial = nullptr;
    hubd_handle_t *broker = nullptr;
    try {
        return get_handle(host, out, &partial, &broker);
    } catch (...) {
        // A raise: release what the handle held, then pass it on.
        adm_free_handle(&partial);
        if (broker) hubd_free_handle(broker);
        *out = nullptr;
        throw;
    }
}

namespace {

tbs_status_t get_handle(const char *host, adm_handle_t **out, adm_handle_t **partial,
                        hubd_handle_t **broker_out) {
    // References to the wrapper's variables: each assignment below is at once visible to its catch
    // block. Replacing them with plain locals would leak on an exception.
    adm_handle_t *&h = *partial;
    hubd_handle_t *&broker = *broker_out;
    // Zeroed memory makes the handle fit for adm_free_handle from the first step on, whatever has
    // been filled in by then.
    h = static_cast<adm_handle_t *>(std::calloc(1, sizeof(adm_handle_t)));
    if (!h) return ADM_ST_INTERNAL;
    if (hubd_get_handle(host, &broker) != 0) {
        adm_free_handle(&h);
        broker = nullptr;
        return ADM_ST_NO_BROKER;
    }
    // The common exit for failures after the broker was reached. Both variables end up null, so
    // nothing is left for the wrapper to free a second time.
    auto fail = [&](tbs_status_t st) {
        adm_free_handle(&h);
        hubd_free_handle(broker);
        broker = nullptr;
        return st;
    };
    hubd_rpc_trait_t trait{ADMIN_PROGRAM, ADMIN_VERSION, HUBD_PROTOCOL_TCP};
    // The broker is asked where the administrative server listens; the addresses are kept in the
    // handle and tried in turn below.
    tbs_status_t st = hubd_find_server(broker, &trait, &TBS_UUID_NULL, "", &h->addrs);
    if (st != 0) {
        imsg_print(IMSG_TYPE_ERROR, _adm_adm_msg_table_adr(), kMsgStartProblem, host ? host : "");
        imsg_print(IMSG_TYPE_ERROR, _adm_adm_msg_table_adr(), kMsgSeeLogs, host ? host : "");
        return fail(st);
    }
    // The count comes from another process and is forced into 0 to 2 before it indexes the
    // addresses: 5 becomes 2, and -1 becomes 0, which skips the loop and ends in the
    // missing-client failure.
    int n = h->addrs.addr_count;
    if (n < 0) n = 0;
    if (n > 2) n = 2;
    for (int i = 0; i < n && !h->client; ++i) {
        // In the classic TCP client interface a negative socket asks the library to open one
        // itself. It is reset on each turn because a failed attempt may have changed it.
        h->sock = -1;
        h->client = ks_clnttcp_create_sockaddr(reinterpret_cast<sockaddr *>(&h->addrs.addr[i]),
                                               ADMIN_PROGRAM, ADMIN_VERSION, &h->sock, 0, 0);
    }
    if (!h->client) {
        ks_clnt_pcreateerror("ks_clnttcp_create_sockaddr");
        return fail(ADM_ST_INTERNAL);
    }
    // Created before the client's existing authentication is destroyed, so a failure here leaves
    // the client intact for fail() to take down.
    ks_auth_t *auth = credmap_auth_create_default(host);
    if (!auth) return fail(ADM_ST_INTERNAL);
    if (h->client->cl_auth) ks_auth_destroy(h->client->cl_auth);
    h->client->cl_auth = auth;
    h->timeout = 30;
    // A null host is stored as "", so a null result can only mean that memory ran out, and a
    // finished handle has a host text.
    h->host = heap_copy(host ? host : "");
    if (!h->host) return fail(ADM_ST_INTERNAL);
    // The broker was needed only to find the server; the finished handle does not depend on it.
    hubd_free_handle(broker);
    broker = nullptr;
    *out = h;
    // Ownership has moved to *out. Emptying the wrapper's variable through the reference keeps the
    // handle from having two owners.
    h = nullptr;
    return 0;
}

}  // namespace

// ---- service handles ----

tbs_status_t adm_make_svch(const char *host, int32_t kind, adm_handle_t *handle, adm_svch_t **out) {
    auto *s = static_cast<adm_svch_t *>(std::calloc(1, sizeof(adm_svch_t)));
    if (!s) return ADM_ST_NO_MEMORY;
    s->kind = kind;
    // The handle is adopted, not copied: after success adm_free_svch frees it. On failure it still
    // belongs to the caller, who must free it.
    s->handle = handle;
    // Null and "" both leave the host null, as in the in-process service handle.
    if (host && *host) {
        s->host = heap_copy(host);
        if (!s->host) {
            std::free(s);
            return ADM_ST_NO_MEMORY;
        }
    }
    *out = s;
    return 0;
}

tbs_status_t adm_get_inproc_svch(adm_svch_t **out) {
    return adm_make_svch(nullptr, ADM_SVCH_INPROC, nullptr, out);
}

tbs_status_t adm_get_direct_svch(const char *host, adm_svch_t **out, int *failed) {
    // Without a host the local machine's own name is used, so this call connects over the network
    // even to the local host.
    const char *name = host && *host ? host : sysutl_myhostname();
    adm_handle_t *h = nullptr;
    // Failing to connect is reported through failed, while the returned status is 0 and *out is
    // not set. Callers must look at failed before using *out; the reason for the failure is not
    // passed on.
    if (adm_get_handle(name, &h) != 0) {
        *failed = 1;
        return 0;
    }
    *failed = 0;
    tbs_status_t st = adm_make_svch(name, ADM_SVCH_DIRECT, h, out);
    // adm_make_svch did not adopt the handle, so the connection is closed here.
    if (st != 0) adm_free_handle(&h);
    return st;
}

tbs_status_t adm_host_is_local(const char *host, int *local) {
    *local = !host || !*host || fileutl_is_localhost(host);
    return 0;
}

tbs_status_t adm_get_svch(const char *host, adm_svch_t **out, int *failed) {
    int local = 0;
    adm_host_is_local(host, &local);
    // Only a host that is not local is contacted. A local one gets an in-process service handle,
    // for which failed is 0 and no connection exists.
    if (!local) return adm_get_direct_svch(host, out, failed);
    *failed = 0;
    return adm_get_inproc_svch(out);
}

tbs_status_t adm_get_svch_info(const adm_svch_t *svch, int32_t *kind, adm_handle_t **handle,
                               char **host) {
    // The handle and host are lent, not copied: they stay valid only until adm_free_svch and must
    // not be freed by the caller. The handle is null for an in-process one.
    if (kind) *kind = svch->kind;
    if (handle) *handle = svch->handle;
    if (host) *host = svch->host;
    return 0;
}

tbs_status_t adm_free_svch(adm_svch_t **svch) {
    if (!svch || !*svch) return 0;
    adm_svch_t *s = *svch;
    *svch = nullptr;
    std::free(s->host);
    // Closes the connection the service handle adopted; for an in-process one the handle is null
    // and nothing happens.
    adm_free_handle(&s->handle);
    std::free(s);
    return 0;
}

// ---- location-broker pass-throughs ----

namespace {

// The broker handle of a pass-through, released when it ends.
struct broker_use {
    hubd_handle_t *h = nullptr;
    // Runs on each way out, early returns and exceptions included. The pointer is still null if
    // the broker was never reached.
    ~broker_use() {
        if (h) hubd_free_handle(h);
    }
};

// Frees only the texts, not the record, which may be an array element or the caller's variable.
// Each field is nulled, so repeating the call does nothing.
void free_texts(clnt_entry_t *e) {
    for (int i = 0; i < CLNT_HOSTINFO_STRINGS; ++i) {
        char **t = clnt_hostinfo_field(&e->info, i);
        std::free(*t);
        *t = nullptr;
    }
}

// A copy of a record with its ten texts duplicated; false (nothing held)
// when memory runs out.
bool copy_entry(const clnt_entry_t &from, clnt_entry_t *to) {
    *to = from;
    bool ok = true;
    for (int i = 0; i < CLNT_HOSTINFO_STRINGS; ++i) {
        char **t = clnt_hostinfo_field(&to->info, i);
        // The assignment above made both records share their texts; each is replaced by its own
        // copy here. The loop goes on after a failure, so no field is left pointing at the
        // source's text: one that could not be copied becomes null.
        if (*t && !(*t = heap_copy(*t))) ok = false;
    }
    if (!ok) {
        // A text still equal to the source's belongs to the source, so it is dropped before
        // free_texts() releases the rest.
        for (int i = 0; i < CLNT_HOSTINFO_STRINGS; ++i) {
            char **t = clnt_hostinfo_field(&to->info, i);
            char *const *f = clnt_hostinfo_field(const_cast<clnt_hostinfo_t *>(&from.info), i);
            if (*t == *f) *t = nullptr;  // not copied
        }
        free_texts(to);
    }
    return ok;
}

}  // namespace

void adm_clnt_list_free(uint32_t count, clnt_entry_t **records) {
    // A count of 0 returns without freeing an array, so a list must not be handed out with records
    // but a count of 0.
    if (!records || count == 0) return;
    for (uint32_t i = 0; i < count; ++i) free_texts(&(*records)[i]);
    std::free(*records);
    *records = nullptr;
}

tbs_status_t adm_clnt_list_get(const char *host, int32_t selector, uint32_t *count,
                               clnt_entry_t **records) {
    *count = 0;
    *records = nullptr;
    // Over TCP: a batch of 1024 records does not fit one datagram.
    broker_use b;
    if (hubd_get_handle_proto(host, HUBD_PROTOCOL_TCP, &b.h) != 0) return ADM_ST_NO_BROKER;
    clnt_entry_t *all = nullptr;
    uint32_t total = 0;
    // A raise frees what was gathered and passes on.
    struct gathered {
        // References, so the destructor sees the array and the count as they are at the moment of
        // leaving, after the reallocations and not as at the start.
        clnt_entry_t *&all;
        uint32_t &total;
        bool armed = true;
        ~gathered() {
            if (!armed) return;
            // This frees the gathered texts and the array, and nulls all, so the free that follows
            // does nothing. With a total of 0 the call is skipped, and that free releases an array
            // allocated before its first record was copied.
            if (total) adm_clnt_list_free(total, &all);
            std::free(all);
        }
    } hold{all, total};
    // Both are updated by the broker call: cursor carries the position from one batch to the next,
    // and done ends the loop.
    int32_t cursor = 0, done = 0;
    tbs_status_t st = 0;
    while (!done) {
        uint32_t n = 0;
        clnt_entry_t *batch = nullptr;
        st = hubd_clnt_list_get(b.h, selector, 1024, &cursor, &done, &n, &batch);
        if (st != 0) break;
        // An empty batch ends the listing even when done is still 0; otherwise a broker that
        // returns nothing could keep the loop running forever.
        if (n == 0) {
            hubd_clnt_list_get_free(b.h, n, &batch);
            break;
        }
        // Grows by exactly the batch: after batches of 1024 and 10 records the array holds 1034.
        // The sum is widened to size_t first, so it cannot wrap at 32 bits.
        auto *grown = static_cast<clnt_entry_t *>(
            std::realloc(all, (size_t(total) + n) * sizeof(clnt_entry_t)));
        // When realloc fails the old block remains valid and stays in all, where the guard will
        // find it.
        if (grown) all = grown;
        // From here on grown also serves as the success flag: null means that either the growth or
        // a copy failed.
        for (uint32_t i = 0; grown && i < n; ++i) {
            if (!copy_entry(batch[i], &all[total])) {
                grown = nullptr;
                break;
            }
            // Counted only once the record is fully copied, so the guard frees complete records
            // and does not touch the uninitialised ones behind them.
            ++total;
        }
        // The broker's batch is released whether or not the copying succeeded, which is why the
        // test of grown comes after it.
        hubd_clnt_list_get_free(b.h, n, &batch);
        if (!grown) {
            st = ADM_ST_INTERNAL;
            break;
        }
    }
    if (st != 0) return st;  // the guard frees what was gathered
    // From here the caller owns the records, and the guard must not free them.
    hold.armed = false;
    // Hands out null for an empty list, matching adm_clnt_list_free, which ignores a count of 0.
    if (total == 0) {
        std::free(all);
        all = nullptr;
    }
    *count = total;
    *records = all;
    return 0;
}

tbs_status_t adm_clnt_list_lookup(const char *host, const char *key, clnt_entry_t *record) {
    broker_use b;
    if (hubd_get_handle(host, &b.h) != 0) return ADM_ST_NO_BROKER;
    clnt_entry_t e{};
    tbs_status_t st = hubd_clnt_list_lookup(b.h, key, &e);
    if (st != 0) return st;
    // The record gets its own texts because the broker's are freed on the next line. If memory
    // runs out, the record's texts are null, though its other fields have been filled in.
    if (!copy_entry(e, record)) st = ADM_ST_INTERNAL;
    hubd_clnt_list_lookup_free(b.h, &e);
    return st;
}

void adm_clnt_list_lookup_free(clnt_entry_t *record) {
    // The record itself is the caller's and is not freed; only the texts copied by
    // adm_clnt_list_lookup are.
    if (record) free_texts(record);
}

tbs_status_t adm_hostinfo(const char *host, clnt_hostinfo_t *info) {
    // The texts in info are not copied here, so they are released through adm_hostinfo_free, which
    // hands them back to the same library.
    return hubd_hostinfo(host, info);
}

void adm_hostinfo_free(clnt_hostinfo_t *info) { hubd_hostinfo_free(info); }

tbs_status_t adm_rgy_svr_conf_change(const char *host, int32_t value) {
    broker_use b;
    if (hubd_get_handle(host, &b.h) != 0) return ADM_ST_NO_BROKER;
    // The broker handle is released by b's destructor after the call has returned, so the result
    // can be returned directly.
    return hubd_rgy_svr_conf_change(b.h, 3, value, "");
}

tbs_status_t adm_rgy_clnt_conf_change(const char *host, int32_t value, const char *second) {
    broker_use b;
    if (hubd_get_handle(host, &b.h) != 0) return ADM_ST_NO_BROKER;
    // Works like the server variant, but passes the caller's second text on to the broker.
    return hubd_rgy_clnt_conf_change(b.h, 3, value, second);
}

// RPC call and reply messages.
#include "lib/ks/rpc_msg.h"

#include <arpa/inet.h>
#include <sys/random.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Converts call and reply messages between their structures and an XDR stream, and maps a decoded
// reply to a client error. The public routines branch on the stream's operation. Encoding and
// decoding first ask xdr_inline for a whole fixed-size run and handle it with put_be and get_be;
// when the stream cannot give that run, the same fields go one by one through the xdr primitives.
// Both routes must therefore keep the same field order. Authentication bodies are held to
// KS_MAX_AUTH_BYTES before they are copied or allocated.
uint32_t rndup(uint32_t n) { return (n + 3) & ~3u; }

// Advances the caller's cursor, so successive calls lay out successive words. memcpy spares p any
// alignment demand.
void put_be(char *&p, uint32_t v) {
    v = htonl(v);
    std::memcpy(p, &v, 4);
    p += 4;
}
uint32_t get_be(const char *&p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    p += 4;
    return ntohl(v);
}

// Writes 8 bytes plus the padded body, which the caller must have reserved. A body of 5 bytes is
// followed by 3 zero bytes, so no old buffer contents go out as padding.
void put_body(char *&p, const ks_opaque_auth &a) {
    put_be(p, static_cast<uint32_t>(a.oa_flavor));
    put_be(p, a.oa_length);
    if (a.oa_length) {
        std::memcpy(p, a.oa_base, a.oa_length);
        std::memset(p + a.oa_length, 0, rndup(a.oa_length) - a.oa_length);
        p += rndup(a.oa_length);
    }
}

int xdr_u32(ks_xdr_t *x, uint32_t *v) { return xdr_u_int32_t(x, v); }

// A body of `len` bytes (already checked against the limit) into
// a->oa_base, allocated when unset (as xdr_bytes would).
int decode_body(ks_xdr_t *x, ks_opaque_auth *a) {
    // An empty body reads nothing and leaves oa_base as it was, possibly null.
    if (a->oa_length == 0) return 1;
    if (!a->oa_base) {
        // A body allocated here belongs to the message and is released by running the message's
        // routine with XDR_FREE.
        a->oa_base = static_cast<char *>(std::calloc(1, a->oa_length));
        if (!a->oa_base) {
            std::fputs("xdr_bytes: out of memory\n", stderr);
            return 0;
        }
    }
    return xdr_opaque(x, a->oa_base, a->oa_length);
}

// Flavour and length of an authentication field in place or by words.
int decode_auth_head(ks_xdr_t *x, ks_opaque_auth *a) {
    // A refused inline request consumes nothing, so the route by words starts at the same place.
    if (const char *p = xdr_inline(x, 8)) {
        a->oa_flavor = static_cast<int32_t>(get_be(p));
        a->oa_length = get_be(p);
        return 1;
    }
    return xdr_enum(x, &a->oa_flavor) && xdr_u32(x, &a->oa_length);
}

// Decoding takes the head in place; when that fails the first word goes by
// itself (on a record stream it starts the record), and then the rest of
// the head is usually in place.
int decode_callmsg(ks_xdr_t *x, ks_rpc_message_t *m) {
    ks_call_body &cb = m->ru.RM_cmb;
    // Eight words: xid, direction, RPC version, program, version, procedure, and the credential's
    // flavour and length. Without the xid, 28 bytes remain.
    const char *p = xdr_inline(x, 32);
    if (p) {
        m->rm_xid = get_be(p);
    } else {
        if (!xdr_u32(x, &m->rm_xid)) return 0;
        p = xdr_inline(x, 28);
    }
    if (p) {
        m->rm_direction = static_cast<int32_t>(get_be(p));
        // The xid is stored by now, so it is filled in even when the message is refused here or
        // later.
        if (m->rm_direction != KS_CALL) return 0;
        cb.cb_rpcvers = get_be(p);
        if (cb.cb_rpcvers != KS_RPC_MSG_VERSION) return 0;
        cb.cb_prog = get_be(p);
        cb.cb_vers = get_be(p);
        cb.cb_proc = get_be(p);
        cb.cb_cred.oa_flavor = static_cast<int32_t>(get_be(p));
        cb.cb_cred.oa_length = get_be(p);
    } else {
        if (!xdr_enum(x, &m->rm_direction) || m->rm_direction != KS_CALL) return 0;
        if (!xdr_u32(x, &cb.cb_rpcvers) || cb.cb_rpcvers != KS_RPC_MSG_VERSION) return 0;
        if (!xdr_u32(x, &cb.cb_prog) || !xdr_u32(x, &cb.cb_vers) ||
            !xdr_u32(x, &cb.cb_proc) || !decode_auth_head(x, &cb.cb_cred))
            return 0;
    }
    // The length comes from the peer, so it is bounded before decode_body allocates by it or
    // writes that many bytes into the caller's area.
    if (cb.cb_cred.oa_length > KS_MAX_AUTH_BYTES || !decode_body(x, &cb.cb_cred)) return 0;
    if (!decode_auth_head(x, &cb.cb_verf)) return 0;
    if (cb.cb_verf.oa_length == 0) return 1;
    if (cb.cb_verf.oa_length > KS_MAX_AUTH_BYTES) return 0;
    return decode_body(x, &cb.cb_verf);
}

int encode_callmsg(ks_xdr_t *x, ks_rpc_message_t *m) {
    ks_call_body &cb = m->ru.RM_cmb;
    if (cb.cb_cred.oa_length > KS_MAX_AUTH_BYTES ||
        cb.cb_verf.oa_length > KS_MAX_AUTH_BYTES)
        return 0;
    if (m->rm_direction != KS_CALL || cb.cb_rpcvers != KS_RPC_MSG_VERSION) return 0;
    // Six header words make 24 bytes and two authentication heads 16, hence 40. With a 20-byte
    // credential and an empty verifier n is 60.
    uint32_t n = 40 + rndup(cb.cb_cred.oa_length) + rndup(cb.cb_verf.oa_length);
    if (char *p = xdr_inline(x, n)) {
        put_be(p, m->rm_xid);
        put_be(p, KS_CALL);
        put_be(p, cb.cb_rpcvers);
        put_be(p, cb.cb_prog);
        put_be(p, cb.cb_vers);
        put_be(p, cb.cb_proc);
        put_body(p, cb.cb_cred);
        put_body(p, cb.cb_verf);
        return 1;
    }
    // The stream had no room for the whole message in one piece; the words go in the same order as
    // above, and the first failure ends the chain.
    return xdr_u32(x, &m->rm_xid) && xdr_enum(x, &m->rm_direction) &&
           xdr_u32(x, &cb.cb_rpcvers) && xdr_u32(x, &cb.cb_prog) &&
           xdr_u32(x, &cb.cb_vers) && xdr_u32(x, &cb.cb_proc) &&
           xdr_ks_opaque_auth(x, &cb.cb_cred) && xdr_ks_opaque_auth(x, &cb.cb_verf);
}

// What an accepted reply carries after its status.
int accepted_arm(ks_xdr_t *x, ks_accepted_reply *ar) {
    switch (ar->ar_stat) {
    case KS_SUCCESS:
        // Both proc and where are read, not filled in, even when decoding: the caller must set
        // them before it passes the reply in.
        return ar->ru.AR_results.proc(x, ar->ru.AR_results.where, 0xFFFFFFFFu);
    case KS_PROG_MISMATCH:
        return xdr_u32(x, &ar->ru.AR_versions.low) && xdr_u32(x, &ar->ru.AR_versions.high);
    // The other statuses carry nothing further, so the message is complete.
    default: return 1;
    }
}

// An accepted reply after its verifier: the status and what it carries.
int accepted_body(ks_xdr_t *x, ks_accepted_reply *ar) {
    return xdr_enum(x, &ar->ar_stat) && accepted_arm(x, ar);
}

// The head of an accepted reply, through its status, in place; 0 when the
// stream has no room for it whole (the caller then goes by words).  Its
// last item is a word, so the bytes and the fragments of a record stream
// are those that the words would give.
int encode_accepted_head(ks_xdr_t *x, const ks_rpc_message_t *m) {
    const ks_accepted_reply &ar = m->ru.RM_rmb.ru.RP_ar;
    const ks_opaque_auth &v = ar.ar_verf;
    // Refusing before the stream is touched lets xdr_ks_replymsg start over by words, where a
    // wrong direction or an overlong verifier fails in the ordinary way.
    if (m->rm_direction != KS_REPLY || v.oa_length > KS_MAX_AUTH_BYTES || (v.oa_length && !v.oa_base))
        return 0;
    // Six words around the verifier's body: xid, direction, reply status, verifier flavour and
    // length, accept status. An 8-byte verifier makes 32 bytes.
    char *p = xdr_inline(x, 24 + rndup(v.oa_length));
    if (!p) return 0;
    put_be(p, m->rm_xid);
    put_be(p, KS_REPLY);
    put_be(p, KS_MSG_ACCEPTED);
    put_body(p, v);
    put_be(p, static_cast<uint32_t>(ar.ar_stat));
    return 1;
}

int decode_accepted(ks_xdr_t *x, ks_accepted_reply *ar) {
    return decode_auth_head(x, &ar->ar_verf) && ar->ar_verf.oa_length <= KS_MAX_AUTH_BYTES &&
           decode_body(x, &ar->ar_verf) && accepted_body(x, ar);
}

int decode_replymsg(ks_xdr_t *x, ks_rpc_message_t *m) {
    ks_reply_body &rb = m->ru.RM_rmb;
    // The xid goes by itself, which on a record stream starts the record; the next two words can
    // then usually be had in place.
    if (!xdr_u32(x, &m->rm_xid)) return 0;
    if (const char *p = xdr_inline(x, 8)) {
        m->rm_direction = static_cast<int32_t>(get_be(p));
        if (m->rm_direction != KS_REPLY) return 0;
        rb.rp_stat = static_cast<int32_t>(get_be(p));
    } else if (!xdr_enum(x, &m->rm_direction) || m->rm_direction != KS_REPLY ||
               !xdr_enum(x, &rb.rp_stat)) {
        return 0;
    }
    switch (rb.rp_stat) {
    case KS_MSG_ACCEPTED: return decode_accepted(x, &rb.ru.RP_ar);
    case KS_MSG_DENIED: return xdr_ks_rejected_reply(x, &rb.ru.RP_dr);
    default: return 0;
    }
}

}  // namespace

int xdr_ks_opaque_auth(ks_xdr_t *xdrs, ks_opaque_auth *ap) {
    // xdr_bytes serves the three operations: it bounds the length both ways, allocates when
    // decoding into a null oa_base, and frees the body under XDR_FREE.
    return xdr_enum(xdrs, &ap->oa_flavor) &&
           xdr_bytes(xdrs, &ap->oa_base, &ap->oa_length, KS_MAX_AUTH_BYTES);
}

int xdr_ks_des_block(ks_xdr_t *xdrs, unsigned char *blkp) {
    return xdr_opaque(xdrs, blkp, 8);
}

int xdr_ks_callmsg(ks_xdr_t *xdrs, ks_rpc_message_t *cmsg) {
    switch (xdrs->op) {
    case XDR_ENCODE: return encode_callmsg(xdrs, cmsg);
    case XDR_DECODE: return decode_callmsg(xdrs, cmsg);
    case XDR_FREE:
        // The two authentication bodies are the only parts of a call message that can own memory.
        return xdr_ks_opaque_auth(xdrs, &cmsg->ru.RM_cmb.cb_cred) &&
               xdr_ks_opaque_auth(xdrs, &cmsg->ru.RM_cmb.cb_verf);
    }
    return 0;
}

// Overwrites direction and RPC version in the caller's message. Procedure, credential and verifier
// are not written, so whoever uses this header must append them.
int xdr_ks_callhdr(ks_xdr_t *xdrs, ks_rpc_message_t *cmsg) {
    if (xdrs->op != XDR_ENCODE) return 0;
    cmsg->rm_direction = KS_CALL;
    cmsg->ru.RM_cmb.cb_rpcvers = KS_RPC_MSG_VERSION;
    return xdr_u32(xdrs, &cmsg->rm_xid) && xdr_enum(xdrs, &cmsg->rm_direction) &&
           xdr_u32(xdrs, &cmsg->ru.RM_cmb.cb_rpcvers) &&
           xdr_u32(xdrs, &cmsg->ru.RM_cmb.cb_prog) && xdr_u32(xdrs, &cmsg->ru.RM_cmb.cb_vers);
}

int xdr_ks_accepted_reply(ks_xdr_t *xdrs, ks_accepted_reply *ar) {
    if (xdrs->op == XDR_DECODE) return decode_accepted(xdrs, ar);
    return xdr_ks_opaque_auth(xdrs, &ar->ar_verf) && accepted_body(xdrs, ar);
}

// The status passes through the stream first because it selects the arm; an unknown one fails,
// since what follows it cannot be known.
int xdr_ks_rejected_reply(ks_xdr_t *xdrs, ks_rejected_reply *rr) {
    if (!xdr_enum(xdrs, &rr->rj_stat)) return 0;
    switch (rr->rj_stat) {
    case KS_RPC_MISMATCH:
        return xdr_u32(xdrs, &rr->ru.RJ_versions.low) &&
               xdr_u32(xdrs, &rr->ru.RJ_versions.high);
    case KS_AUTH_ERROR: return xdr_enum(xdrs, &rr->ru.RJ_why);
    default: return 0;
    }
}

int xdr_ks_replymsg(ks_xdr_t *xdrs, ks_rpc_message_t *rmsg) {
    if (xdrs->op == XDR_DECODE) return decode_replymsg(xdrs, rmsg);
    // Once the head is out, its status included, only the arm is left. If the head was refused,
    // the stream is unchanged and the message goes by words below.
    if (xdrs->op == XDR_ENCODE && rmsg->ru.RM_rmb.rp_stat == KS_MSG_ACCEPTED &&
        encode_accepted_head(xdrs, rmsg))
        return accepted_arm(xdrs, &rmsg->ru.RM_rmb.ru.RP_ar);
    if (!xdr_u32(xdrs, &rmsg->rm_xid) || !xdr_enum(xdrs, &rmsg->rm_direction) ||
        rmsg->rm_direction != KS_REPLY)
        return 0;
    ks_reply_body &rb = rmsg->ru.RM_rmb;
    if (!xdr_enum(xdrs, &rb.rp_stat)) return 0;
    switch (rb.rp_stat) {
    case KS_MSG_ACCEPTED: return xdr_ks_accepted_reply(xdrs, &rb.ru.RP_ar);
    case KS_MSG_DENIED: return xdr_ks_rejected_reply(xdrs, &rb.ru.RP_dr);
    default: return 0;
    }
}

// Works in two steps: the first switch turns the reply's statuses into re_status, the second
// copies the detail that this status calls for. Success returns at once and leaves the detail
// union alone.
void _ks_seterr_reply(const ks_rpc_message_t *msg, ks_rpc_err_t *error) {
    const ks_reply_body &rb = msg->ru.RM_rmb;
    switch (rb.rp_stat) {
    case KS_MSG_ACCEPTED: {
        const ks_accepted_reply &ar = rb.ru.RP_ar;
        switch (ar.ar_stat) {
        case KS_SUCCESS: error->re_status = KS_RPC_SUCCESS; return;
        case KS_PROG_UNAVAIL: error->re_status = KS_RPC_PROGUNAVAIL; break;
        case KS_PROG_MISMATCH: error->re_status = KS_RPC_PROGVERSMISMATCH; break;
        case KS_PROC_UNAVAIL: error->re_status = KS_RPC_PROCUNAVAIL; break;
        case KS_GARBAGE_ARGS: error->re_status = KS_RPC_CANTDECODEARGS; break;
        case KS_SYSTEM_ERR: error->re_status = KS_RPC_SYSTEMERROR; break;
        default:
            error->re_status = KS_RPC_FAILED;
            // For a status without a mapping, s1 tells where it came from, 0 for an accepted reply
            // and 1 for a denied one, and s2 holds the raw value.
            error->ru.RE_lb.s1 = 0;
            error->ru.RE_lb.s2 = ar.ar_stat;
            break;
        }
        break;
    }
    case KS_MSG_DENIED: {
        const ks_rejected_reply &rr = rb.ru.RP_dr;
        switch (rr.rj_stat) {
        case KS_RPC_MISMATCH: error->re_status = KS_RPC_VERSMISMATCH; break;
        case KS_AUTH_ERROR: error->re_status = KS_RPC_AUTHERROR; break;
        default:
            error->re_status = KS_RPC_FAILED;
            error->ru.RE_lb.s1 = 1;
            error->ru.RE_lb.s2 = rr.rj_stat;
            break;
        }
        break;
    }
    default:
        error->re_status = KS_RPC_FAILED;
        error->ru.RE_lb.s1 = rb.rp_stat;
        break;
    }
    // Copied by re_status because the reply is a union: the versions or the reason may be read
    // only from the arm that was decoded.
    switch (error->re_status) {
    case KS_RPC_VERSMISMATCH:
        error->ru.RE_vers.low = rb.ru.RP_dr.ru.RJ_versions.low;
        error->ru.RE_vers.high = rb.ru.RP_dr.ru.RJ_versions.high;
        break;
    case KS_RPC_AUTHERROR: error->ru.RE_why = rb.ru.RP_dr.ru.RJ_why; break;
    case KS_RPC_PROGVERSMISMATCH:
        error->ru.RE_vers.low = rb.ru.RP_ar.ru.AR_versions.low;
        error->ru.RE_vers.high = rb.ru.RP_ar.ru.AR_versions.high;
        break;
    default: break;
    }
}

uint32_t ks_rpc_initial_xid() {
    // Unpredictable where the kernel can say; the time form otherwise.
    uint32_t xid;
    // GRND_NONBLOCK makes the call fail rather than wait for the kernel's random pool early after
    // boot; a failure or a short count goes on to the time form.
    if (getrandom(&xid, sizeof xid, GRND_NONBLOCK) == sizeof xid) return xid;
    struct timeval now;
    gettimeofday(&now, nullptr);
    // The process id separates processes started at the same moment, the microseconds separate
    // calls within one second.
    return static_cast<uint32_t>(getpid()) ^ static_cast<uint32_t>(now.tv_sec) ^
           static_cast<uint32_t>(now.tv_usec);
}

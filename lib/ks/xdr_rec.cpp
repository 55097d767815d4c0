// Record-marking XDR stream.
#include "lib/ks/xdr_rec.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/ks/stg.h"
#include "lib/ks/xdr_int.h"

namespace {

constexpr uint32_t LAST_FRAGMENT = 0x80000000u;
constexpr uint32_t LENGTH_MASK = 0x7FFFFFFFu;
// The read and write routines take an int length.
constexpr uint64_t MAX_BUFFER = 0x7FFFFFFCu;

struct rec_state {
    void *handle;
    ks_xdrrec_write_t writeit;
    char *out_base;  // the send buffer: sendsize bytes inside the staging area
    char *out_pos;
    char *out_end;
    char *frag_header;
    bool frag_sent;
    // Where the record being encoded starts in the staging area (its first
    // header and the window it was begun in), and whether part of it went
    // to the write routine already.
    size_t rec_begin, rec_window;
    bool rec_written;
    // Staging area: fragments that filled before their record ended wait
    // here, in order, so that several go out in one write.  Without staging
    // it is the send buffer itself.
    char *stage_base;
    uint32_t stage_size;
    uint32_t stage_max;  // 0: no staging
    ks_xdrrec_read_t readit;
    uint32_t in_size;
    char *in_base;
    char *in_pos;
    char *in_end;
    uint32_t frag_left;
    bool last_frag;
    uint32_t sendsize;
    uint32_t recvsize;
    bool nonblock;
    bool have_header;
    uint32_t header_word;
    char *header_pos;
    uint32_t header_bytes;
    uint32_t rec_len;
    uint32_t rec_received;
    uint32_t max_rec;
    // Blocking mode: the bytes the current record's fragments announced,
    // and the most a decode may take (0: no limit; a skip reads past it).
    uint64_t rec_seen;
    uint64_t rec_limit;
    bool skipping;
    // Non-blocking mode with skip_oversize: a record past max_rec keeps the
    // fragments within the limit and drops the rest as it arrives
    // (oversize; drop_left bytes of the current fragment still to drop).
    bool skip_oversize;
    bool oversize;
    uint32_t drop_left;
    // Non-blocking mode: a read asks for all the room the buffer has, so
    // bytes past the current record are read ahead and wait in
    // [raw_pos, raw_end) for the records they belong to; the record being
    // gathered lies at [rec_start, rec_start + rec_received).
    char *raw_pos;
    char *raw_end;
    char *rec_start;
};

rec_state *state(ks_xdr_t *x) { return reinterpret_cast<rec_state *>(x->private_word); }

uint64_t buffer_size(uint32_t requested) {
    if (requested < 100) return 4000;
    return (static_cast<uint64_t>(requested) + 3) & ~uint64_t{3};
}

// ---- output ----

void start_window(rec_state *r, char *at) {
    r->out_base = at;
    r->frag_header = at;
    r->out_pos = at + 4;
    r->out_end = at + r->sendsize;
}

// Whether the staging area has room for another send buffer at the output
// position, growing it (doubling, up to its maximum) when it has not.
bool stage_room(rec_state *r) {
    uint64_t used = static_cast<uint64_t>(r->out_pos - r->stage_base);
    uint64_t need = used + r->sendsize;
    if (need <= r->stage_size) return true;
    uint64_t size = std::max<uint64_t>(need, std::min<uint64_t>(r->stage_max, uint64_t{r->stage_size} * 2));
    if (size > r->stage_max) return false;
    char *nb = static_cast<char *>(stg_realloc(r->stage_base, size));
    if (!nb) return false;  // the staged bytes go out now instead
    r->out_pos = nb + used;
    r->stage_base = nb;
    r->stage_size = static_cast<uint32_t>(size);
    return true;
}

// Ends the fragment being built.  Its header is completed; then, when it
// is the record's last or the staging area is full, everything staged goes
// to the write routine in one call, else the next fragment starts behind it.
int flush_out(rec_state *r, bool eor) {
    uint32_t len = static_cast<uint32_t>(r->out_pos - r->frag_header - 4);
    uint32_t hdr = htonl(len | (eor ? LAST_FRAGMENT : 0));
    std::memcpy(r->frag_header, &hdr, 4);
    if (!eor && r->stage_max && stage_room(r)) {
        start_window(r, r->out_pos);
        return 1;
    }
    int total = static_cast<int>(r->out_pos - r->stage_base);
    r->rec_written = !eor;
    r->rec_begin = r->rec_window = 0;
    if (r->writeit(r->handle, r->stage_base, total) != total) return 0;
    start_window(r, r->stage_base);
    return 1;
}

int rec_putword(ks_xdr_t *x, const uint32_t *w) {
    rec_state *r = state(x);
    if (r->out_pos + 4 > r->out_end) {
        r->frag_sent = true;
        if (!flush_out(r, false)) return 0;
    }
    uint32_t net = htonl(*w);
    std::memcpy(r->out_pos, &net, 4);
    r->out_pos += 4;
    return 1;
}

int rec_putbytes(ks_xdr_t *x, const char *src, uint32_t n) {
    rec_state *r = state(x);
    while (n > 0) {
        uint32_t room = static_cast<uint32_t>(r->out_end - r->out_pos);
        uint32_t c = std::min(n, room);
        std::memcpy(r->out_pos, src, c);
        r->out_pos += c;
        src += c;
        n -= c;
        if (r->out_pos == r->out_end) {
            r->frag_sent = true;
            if (!flush_out(r, false)) return 0;
        }
    }
    return 1;
}

// ---- input ----

int fill_input(rec_state *r) {
    if (r->nonblock) return 0;
    uint32_t k = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(r->in_end) % 4);
    char *where = r->in_base + k;
    int n = r->readit(r->handle, where, static_cast<int>(r->in_size - k));
    if (n <= 0 || static_cast<uint32_t>(n) > r->in_size - k) return 0;
    r->in_pos = where;
    r->in_end = where + n;
    return 1;
}

// Reads into dst, past the empty buffer, at most n bytes that the buffer
// would only have passed through; the empty buffer keeps the alignment
// that the next fill needs.
int read_direct(rec_state *r, char *dst, uint32_t n) {
    int want = static_cast<int>(std::min<uint32_t>(n, INT32_MAX));
    int got = r->readit(r->handle, dst, want);
    if (got <= 0 || got > want) return 0;
    uint32_t k = static_cast<uint32_t>((reinterpret_cast<uintptr_t>(r->in_end) + got) % 4);
    r->in_pos = r->in_end = r->in_base + k;
    return got;
}

// Takes n raw bytes from the input (into dst, or dropped when dst is
// null), filling the buffer as it empties.  A request of a whole buffer
// or more reads straight into dst.
int get_input_bytes(rec_state *r, char *dst, uint32_t n) {
    while (n > 0) {
        uint32_t have = static_cast<uint32_t>(r->in_end - r->in_pos);
        if (have == 0) {
            if (dst && n >= r->in_size && !r->nonblock) {
                int got = read_direct(r, dst, n);
                if (!got) return 0;
                dst += got;
                n -= static_cast<uint32_t>(got);
                continue;
            }
            if (!fill_input(r)) return 0;
            continue;
        }
        uint32_t c = std::min(n, have);
        if (dst) {
            std::memcpy(dst, r->in_pos, c);
            dst += c;
        }
        r->in_pos += c;
        n -= c;
    }
    return 1;
}

int start_fragment(rec_state *r) {
    if (r->nonblock) return 0;
    // A read that brings nothing while a record's first header is awaited
    // (a time-out between records) leaves the stream between records, so
    // that the next skip does not take the record that follows for the
    // rest of this one.
    if (r->in_pos == r->in_end && !fill_input(r)) {
        if (r->rec_seen == 0) r->last_frag = true;
        return 0;
    }
    uint32_t hdr;
    if (!get_input_bytes(r, reinterpret_cast<char *>(&hdr), 4)) return 0;
    hdr = ntohl(hdr);
    if (hdr == 0) return 0;
    r->last_frag = (hdr & LAST_FRAGMENT) != 0;
    r->frag_left = hdr & LENGTH_MASK;
    r->rec_seen += r->frag_left;
    return !r->rec_limit || r->skipping || r->rec_seen <= r->rec_limit;
}

int rec_getbytes(ks_xdr_t *x, char *dst, uint32_t n) {
    rec_state *r = state(x);
    while (n > 0) {
        if (r->frag_left == 0) {
            if (r->last_frag || !start_fragment(r)) return 0;
            continue;
        }
        uint32_t c = std::min(n, r->frag_left);
        if (!get_input_bytes(r, dst, c)) return 0;
        r->frag_left -= c;
        dst += c;
        n -= c;
    }
    return 1;
}

int rec_getword(ks_xdr_t *x, uint32_t *w) {
    rec_state *r = state(x);
    uint32_t net;
    if (r->frag_left >= 4 && r->in_end - r->in_pos >= 4) {
        std::memcpy(&net, r->in_pos, 4);
        r->in_pos += 4;
        r->frag_left -= 4;
    } else if (!rec_getbytes(x, reinterpret_cast<char *>(&net), 4)) {
        return 0;
    }
    *w = ntohl(net);
    return 1;
}

// Consumes the rest of the current record (blocking mode).
int skip_rest_of_record(rec_state *r) {
    r->skipping = true;
    int ok = 0;
    for (;;) {
        if (!get_input_bytes(r, nullptr, r->frag_left)) break;
        r->frag_left = 0;
        if (r->last_frag) {
            ok = 1;
            break;
        }
        if (!start_fragment(r)) break;
    }
    r->skipping = false;
    return ok;
}

uint32_t rec_getpos(ks_xdr_t *) { return 0xFFFFFFFFu; }
int rec_setpos(ks_xdr_t *, uint32_t) { return 0; }

char *rec_inline(ks_xdr_t *x, uint32_t n) {
    rec_state *r = state(x);
    char *p = nullptr;
    switch (x->op) {
    case XDR_ENCODE:
        if (n <= static_cast<uint64_t>(r->out_end - r->out_pos)) {
            p = r->out_pos;
            r->out_pos += n;
        }
        break;
    case XDR_DECODE:
        if (n <= r->frag_left && n <= static_cast<uint64_t>(r->in_end - r->in_pos)) {
            p = r->in_pos;
            r->in_pos += n;
            r->frag_left -= n;
        }
        break;
    }
    return p;
}

void free_state(rec_state *r) {
    stg_free(r->stage_base);
    stg_free(r->in_base);
    stg_free(r);
}

// A zero-filled block from the heap wrappers.
void *zeroed(size_t n) {
    void *p = stg_malloc(n);
    if (p) std::memset(p, 0, n);
    return p;
}

void rec_destroy(ks_xdr_t *x) {
    free_state(state(x));
    x->private_word = nullptr;
}

uint64_t rec_supply(ks_xdr_t *x) {
    rec_state *r = state(x);
    // Only the last fragment's end is known; later fragments may follow.
    return r->last_frag ? r->frag_left : UINT64_MAX;
}

const ks_xdr_ops_t rec_ops = {rec_getword, rec_putword, rec_getbytes,
                              rec_putbytes, rec_getpos, rec_setpos,
                              rec_inline, rec_destroy, nullptr, rec_supply};

void reset_header(rec_state *r) {
    r->have_header = false;
    r->header_pos = reinterpret_cast<char *>(&r->header_word);
    r->header_bytes = 0;
}

// The gathered fragments become the record that decodes, in place (moved
// to the buffer's start only when they do not start on a unit boundary).
// What was read past them stays for the next record.
int deliver_record(rec_state *r) {
    char *at = r->rec_start;
    if (reinterpret_cast<uintptr_t>(at) % 4 != 0) {
        std::memmove(r->in_base, at, r->rec_len);
        at = r->in_base;
    }
    r->frag_left = r->rec_len;
    r->in_pos = at;
    r->in_end = at + r->rec_len;
    r->rec_len = r->rec_received = 0;
    return 1;
}

// A complete fragment header: its length counted against the limit (a
// record past it is dropped from here on when it kept a fragment before).
// false: the stream dies.
bool take_header(rec_state *r) {
    uint32_t hdr = ntohl(r->header_word);
    uint32_t frag = hdr & LENGTH_MASK;
    if (r->oversize || (frag != 0 && static_cast<uint64_t>(r->rec_len) + frag > r->max_rec)) {
        if (!r->skip_oversize || r->rec_len == 0) return false;
        r->oversize = true;
        r->drop_left = frag;
    } else if (frag == 0) {
        return false;
    } else {
        r->rec_len += frag;
    }
    r->last_frag = (hdr & LAST_FRAGMENT) != 0;
    r->have_header = true;
    if (r->rec_received == 0) r->rec_start = r->raw_pos;  // the body follows its header
    return true;
}

enum parse_result { PARSE_USED_UP, PARSE_RECORD, PARSE_DIED };

// Takes the bytes read ahead in order: header bytes, the current
// fragment's body (moved only to close the gap a later fragment's header
// leaves) or its dropped bytes.  Stops at the end of a record.
parse_result parse_ahead(rec_state *r) {
    for (;;) {
        if (!r->have_header) {
            uint32_t c = std::min<uint32_t>(4 - r->header_bytes, static_cast<uint32_t>(r->raw_end - r->raw_pos));
            std::memcpy(r->header_pos, r->raw_pos, c);
            r->header_pos += c;
            r->header_bytes += c;
            r->raw_pos += c;
            if (r->header_bytes < 4) return PARSE_USED_UP;
            if (!take_header(r)) return PARSE_DIED;
        }
        const uint32_t avail = static_cast<uint32_t>(r->raw_end - r->raw_pos);
        if (r->oversize) {
            uint32_t c = std::min(r->drop_left, avail);
            r->raw_pos += c;
            r->drop_left -= c;
            if (r->drop_left > 0) return PARSE_USED_UP;
        } else {
            uint32_t c = std::min(r->rec_len - r->rec_received, avail);
            char *to = r->rec_start + r->rec_received;
            if (to != r->raw_pos) std::memmove(to, r->raw_pos, c);
            r->raw_pos += c;
            r->rec_received += c;
            if (r->rec_received < r->rec_len) return PARSE_USED_UP;
        }
        reset_header(r);
        if (r->last_frag) {
            r->oversize = false;
            deliver_record(r);
            return PARSE_RECORD;
        }
    }
}

// Where the next read goes once everything read ahead is used: behind the
// record's gathered bytes.  When the buffer has no room behind them they
// move to its start, and the buffer doubles (never past the record) when
// the record needs more than it holds.  The room, or 0 when the buffer is
// full of the record and only its next fragment header is awaited; -1:
// out of memory.
int64_t read_room(rec_state *r) {
    if (r->rec_received == 0) r->rec_start = r->in_base;
    r->raw_pos = r->raw_end = r->rec_start + r->rec_received;
    if (r->raw_end != r->in_base + r->in_size) return r->in_base + r->in_size - r->raw_end;
    if (r->rec_start != r->in_base) {
        std::memmove(r->in_base, r->rec_start, r->rec_received);
        r->rec_start = r->in_base;
        r->raw_pos = r->raw_end = r->in_base + r->rec_received;
    }
    if (r->have_header && r->rec_len > r->in_size) {
        uint64_t size = std::min<uint64_t>(r->rec_len, uint64_t{r->in_size} * 2);
        char *nb = static_cast<char *>(ks_xdr_grow(r->in_base, size, ks_xdr_heap::runtime));
        if (!nb) return -1;
        r->in_base = r->rec_start = nb;
        r->in_pos = r->in_end = nb;
        r->raw_pos = r->raw_end = nb + r->rec_received;
        r->in_size = static_cast<uint32_t>(size);
    }
    return r->in_base + r->in_size - r->raw_end;
}

// Whether the bytes read ahead hold a whole record (or a fragment header
// that kills the stream): then it is served without waiting for the
// connection to become readable again.
bool whole_record_ahead(const rec_state *r) {
    if (r->have_header || r->header_bytes || r->rec_len || r->oversize) return false;
    const char *p = r->raw_pos;
    uint64_t total = 0;
    while (r->raw_end - p >= 4) {
        uint32_t hdr;
        std::memcpy(&hdr, p, 4);
        hdr = ntohl(hdr);
        p += 4;
        const uint32_t len = hdr & LENGTH_MASK;
        if (len == 0) return true;
        // A header past the limit kills the stream unless it is dropped.
        total += len;
        if (total > r->max_rec && (!r->skip_oversize || total == len)) return true;
        if (static_cast<uint64_t>(r->raw_end - p) < len) return false;
        p += len;
        if (hdr & LAST_FRAGMENT) return true;
    }
    return false;
}

}  // namespace

int ks_xdrrec_create(ks_xdr_t *xdrs, uint32_t sendsize, uint32_t recvsize,
                     void *handle, ks_xdrrec_read_t readit,
                     ks_xdrrec_write_t writeit) {
    uint64_t ss = buffer_size(sendsize), rs = buffer_size(recvsize);
    rec_state *r = static_cast<rec_state *>(zeroed(sizeof(rec_state)));
    if (r && ss <= MAX_BUFFER && rs <= MAX_BUFFER) {
        r->stage_base = static_cast<char *>(zeroed(ss));
        r->in_base = static_cast<char *>(zeroed(rs));
    }
    if (!r || !r->stage_base || !r->in_base) {
        std::fprintf(stderr, "ks_xdrrec_create: out of memory\n");
        if (r) free_state(r);
        return 0;
    }
    r->handle = handle;
    r->readit = readit;
    r->writeit = writeit;
    r->sendsize = r->stage_size = static_cast<uint32_t>(ss);
    r->recvsize = r->in_size = static_cast<uint32_t>(rs);
    start_window(r, r->stage_base);
    r->in_pos = r->in_end = r->in_base + rs;
    r->raw_pos = r->raw_end = r->rec_start = r->in_base;
    r->last_frag = true;
    reset_header(r);
    xdrs->ops = &rec_ops;
    xdrs->private_word = reinterpret_cast<char *>(r);
    xdrs->base = nullptr;
    xdrs->bytes_left = 0;
    return 1;
}

int ks_xdrrec_endofrecord(ks_xdr_t *xdrs, int sendnow) {
    rec_state *r = state(xdrs);
    if (sendnow || r->frag_sent || r->out_pos + 4 >= r->out_end) {
        r->frag_sent = false;
        return flush_out(r, true);
    }
    uint32_t len = static_cast<uint32_t>(r->out_pos - r->frag_header - 4);
    uint32_t hdr = htonl(len | LAST_FRAGMENT);
    std::memcpy(r->frag_header, &hdr, 4);
    r->frag_header = r->out_pos;
    r->rec_begin = static_cast<size_t>(r->out_pos - r->stage_base);
    r->rec_window = static_cast<size_t>(r->out_base - r->stage_base);
    r->out_pos += 4;
    return 1;
}

int ks_xdrrec_drop_record(ks_xdr_t *xdrs) {
    rec_state *r = state(xdrs);
    if (r->rec_written) return 0;
    r->frag_sent = false;
    start_window(r, r->stage_base + r->rec_window);
    r->frag_header = r->stage_base + r->rec_begin;
    r->out_pos = r->frag_header + 4;
    return 1;
}

int ks_xdrrec_skiprecord(ks_xdr_t *xdrs) {
    rec_state *r = state(xdrs);
    if (r->nonblock) {
        int stat = KS_XPRT_DIED;
        if (ks_xdrrec_get_record(xdrs, &stat, 0) ||
            (r->in_pos == r->in_end && stat == KS_XPRT_MOREREQS)) {
            r->frag_left = 0;
            return 1;
        }
        return 0;
    }
    if (!skip_rest_of_record(r)) return 0;
    r->last_frag = false;
    r->rec_seen = 0;
    return 1;
}

int ks_xdrrec_eof(ks_xdr_t *xdrs) {
    rec_state *r = state(xdrs);
    if (r->nonblock) return !whole_record_ahead(r);
    if (!skip_rest_of_record(r)) return 1;
    return r->in_pos == r->in_end;
}

int ks_xdrrec_stage_output(ks_xdr_t *xdrs, uint32_t maxbytes) {
    rec_state *r = state(xdrs);
    r->stage_max = std::min<uint64_t>(std::max(maxbytes, r->sendsize), MAX_BUFFER);
    return 1;
}

int ks_xdrrec_set_nonblock(ks_xdr_t *xdrs, uint32_t maxrec) {
    rec_state *r = state(xdrs);
    r->nonblock = true;
    r->max_rec = maxrec ? maxrec : r->recvsize;
    // Bytes a blocking read left are the first read ahead.
    r->raw_pos = r->in_pos;
    r->raw_end = r->in_end;
    r->in_pos = r->in_end;
    r->rec_start = r->in_base;
    return 1;
}

int ks_xdrrec_skip_oversize(ks_xdr_t *xdrs) {
    state(xdrs)->skip_oversize = true;
    return 1;
}

int ks_xdrrec_set_record_limit(ks_xdr_t *xdrs, uint64_t bytes) {
    state(xdrs)->rec_limit = bytes;
    return 1;
}

int ks_xdrrec_get_record(ks_xdr_t *xdrs, int *xprt_stat, int expectdata) {
    rec_state *r = state(xdrs);
    char sink[16384];
    bool progressed = false, drained = false;
    for (;;) {
        switch (parse_ahead(r)) {
        case PARSE_RECORD: *xprt_stat = KS_XPRT_MOREREQS; return 1;
        case PARSE_DIED: *xprt_stat = KS_XPRT_DIED; return 0;
        case PARSE_USED_UP: break;
        }
        // A read that brought less than it asked for emptied the socket.
        if (drained) break;
        enum { AHEAD, DROPPED, HEADER } into = AHEAD;
        char *to;
        int want;
        if (r->oversize && r->have_header) {
            // A fragment's dropped bytes are read exactly: what follows
            // them stays unread.
            into = DROPPED;
            to = sink;
            want = static_cast<int>(std::min<uint32_t>(r->drop_left, sizeof sink));
        } else {
            const int64_t room = read_room(r);
            if (room < 0) {
                *xprt_stat = KS_XPRT_DIED;
                return 0;
            }
            if (room > 0) {
                to = r->raw_end;
                want = static_cast<int>(std::min<int64_t>(room, INT32_MAX));
            } else {
                // The buffer is full of the record: its next header by itself.
                into = HEADER;
                to = r->header_pos;
                want = static_cast<int>(4 - r->header_bytes);
            }
        }
        int n = r->readit(r->handle, to, want);
        if (n == 0 && progressed) break;
        if (n <= 0 || n > want) {
            *xprt_stat = (n == 0 && !expectdata) ? KS_XPRT_IDLE : KS_XPRT_DIED;
            return 0;
        }
        progressed = true;
        drained = n < want;
        if (into == DROPPED) {
            r->drop_left -= static_cast<uint32_t>(n);
        } else if (into == HEADER) {
            r->header_pos += n;
            r->header_bytes += n;
            if (r->header_bytes == 4 && !take_header(r)) {
                *xprt_stat = KS_XPRT_DIED;
                return 0;
            }
        } else {
            r->raw_end += n;
        }
    }
    *xprt_stat = KS_XPRT_MOREREQS;
    return 0;
}

// The server listing: the reply routine of procedures 73 and 22, which lays
// the entries out in the caller's buffer, and the walkers of that buffer.
#include "lib/hubd/client/hubd_xdr.h"

#include "lib/tbs/tbs_xdr.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t END_OF_ENTRIES = 0xFFFFFFFFu;

void put32(char *p, uint32_t v) { std::memcpy(p, &v, 4); }
uint32_t get32(const char *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The fixed part of an entry at p (the name goes after it).
void put_head(char *p, const hubd_listing_entry_t &e, uint16_t name_len) {
    put32(p, e.id);
    put32(p + 4, e.trait.prog);
    put32(p + 8, e.trait.vers);
    put32(p + 12, uint32_t(e.trait.protocol));
    put32(p + 16, e.ports.count);
    for (int i = 0; i < 2; ++i) {
        put32(p + 20 + 8 * i, uint32_t(e.ports.ports[i].family));
        put32(p + 24 + 8 * i, e.ports.ports[i].port);
    }
    std::memcpy(p + 36, &e.uuid, 16);
    put32(p + 52, uint32_t(e.kind));
    put32(p + 56, uint32_t(e.value));
    std::memcpy(p + 60, &name_len, 2);
}

void get_head(const char *p, hubd_listing_entry_t *e) {
    e->id = get32(p);
    e->trait.prog = get32(p + 4);
    e->trait.vers = get32(p + 8);
    e->trait.protocol = int32_t(get32(p + 12));
    e->ports.count = get32(p + 16);
    for (int i = 0; i < 2; ++i) {
        e->ports.ports[i].family = int32_t(get32(p + 20 + 8 * i));
        e->ports.ports[i].port = get32(p + 24 + 8 * i);
    }
    std::memcpy(&e->uuid, p + 36, 16);
    e->kind = int32_t(get32(p + 52));
    e->value = int32_t(get32(p + 56));
    std::memcpy(&e->name_len, p + 60, 2);
}

// The body of one entry after its name, in wire order.
int entry_body(ks_xdr_t *x, hubd_listing_entry_t *e, bool old_form) {
    if (!xdr_u_int32_t(x, &e->id) || !xdr_hubd_rpc_trait_t(x, &e->trait)) return 0;
    if (old_form) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        if (x->op == XDR_ENCODE) {
            // The first IPv4 port, address 0.
            for (uint32_t i = 0; i < e->ports.count && i < 2; ++i)
                if (e->ports.ports[i].family == AF_INET) {
                    a.sin_port = htons(uint16_t(e->ports.ports[i].port));
                    break;
                }
        }
        if (!xdr_sockaddr_in(x, &a)) return 0;
        if (x->op == XDR_DECODE) {
            e->ports = {};
            e->ports.count = 1;
            e->ports.ports[0] = {AF_INET, ntohs(a.sin_port)};
        }
    } else if (!xdr_hubd_server_port_list_t(x, &e->ports)) {
        return 0;
    }
    return xdr_tbs_uuid_t(x, &e->uuid) && xdr_enum(x, &e->kind) && xdr_int32_t(x, &e->value);
}

int decode_listing(ks_xdr_t *x, hubd_list_servers_reply_t *p, bool old_form) {
    const uint64_t capacity = p->size;
    if (!p->buffer) {
        p->buffer = static_cast<char *>(std::calloc(1, capacity ? capacity : 1));
        if (!p->buffer) return 0;
    }
    uint32_t used = 0, last = p->cursor;
    for (;;) {
        uint32_t n;
        if (!xdr_u_int32_t(x, &n)) return 0;
        if (n == END_OF_ENTRIES) break;
        // A name the entry forms cannot hold is refused before anything is
        // copied; the space test is done in 64 bits.
        if (n > HUBD_LISTING_NAME_MAX) return 0;
        if (n == 0) {
            // The packed form ends at a 0-length name: such an entry is
            // skipped, and the cursor moves past it.
            hubd_listing_entry_t skipped{};
            if (!entry_body(x, &skipped, old_form)) return 0;
            last = skipped.id;
            continue;
        }
        uint64_t need = hubd_listing_entry_size(n);
        if (capacity - used < need) {
            p->done = 0;
            p->cursor = last;
            p->size = used;
            hubd_listing_finish(p->buffer, uint32_t(capacity), used);
            return 1;
        }
        char *at = p->buffer + used;
        if (!xdr_opaque(x, at + HUBD_LISTING_NAME_OFF, n)) return 0;
        hubd_listing_entry_t e{};
        if (!entry_body(x, &e, old_form)) return 0;
        at[HUBD_LISTING_NAME_OFF + n] = 0;
        put_head(at, e, uint16_t(n));
        used += uint32_t(need);
        last = e.id;
    }
    if (!xdr_bool(x, &p->done)) return 0;
    p->cursor = last;
    p->size = used;
    hubd_listing_finish(p->buffer, uint32_t(capacity), used);
    return 1;
}

int encode_listing(ks_xdr_t *x, hubd_list_servers_reply_t *p, bool old_form) {
    const uint32_t start = xdr_getpos(x);
    int32_t done = p->done;
    uint32_t off = 0;
    hubd_listing_entry_t e;
    for (;;) {
        uint32_t at = off;
        if (!hubd_listing_next(p->buffer, p->size, &off, &e)) break;
        uint64_t estimate = (uint64_t(e.name_len) + 63) & ~uint64_t(3);
        if (uint64_t(xdr_getpos(x)) + estimate > uint64_t(start) + HUBD_LIST_MAX_BYTES) {
            done = 0;
            break;
        }
        uint32_t n = e.name_len;
        char *name = p->buffer + at + HUBD_LISTING_NAME_OFF;
        if (!xdr_u_int32_t(x, &n) || !xdr_opaque(x, name, n) || !entry_body(x, &e, old_form))
            return 0;
    }
    uint32_t end = END_OF_ENTRIES;
    return xdr_u_int32_t(x, &end) && xdr_bool(x, &done);
}

int listing(ks_xdr_t *x, hubd_list_servers_reply_t *p, bool old_form) {
    if (x->op == XDR_FREE) {
        std::free(p->buffer);
        p->buffer = nullptr;
        return 1;
    }
    if (!xdr_hubd_hdr_reply_t(x, &p->hdr)) return 0;
    if (p->hdr.status != 0) return 1;
    return x->op == XDR_DECODE ? decode_listing(x, p, old_form) : encode_listing(x, p, old_form);
}

}  // namespace

int hubd_listing_next(const char *buf, uint32_t used, uint32_t *off, hubd_listing_entry_t *e) {
    uint64_t at = *off;
    if (!buf || at + HUBD_LISTING_NAME_OFF > used) return 0;
    get_head(buf + at, e);
    if (e->name_len == 0) return 0;
    uint64_t size = hubd_listing_entry_size(e->name_len);
    if (at + size > used) return 0;
    e->name = buf + at + HUBD_LISTING_NAME_OFF;
    *off = uint32_t(at + size);
    return 1;
}

int hubd_listing_append(char *buf, uint32_t size, uint32_t *used, const hubd_listing_entry_t *e,
                        const char *name) {
    size_t n = std::strlen(name);
    if (n == 0 || n > HUBD_LISTING_NAME_MAX) return 0;
    uint64_t need = hubd_listing_entry_size(n);
    if (uint64_t(*used) + need > size) return 0;
    char *at = buf + *used;
    std::memset(at, 0, need);
    put_head(at, *e, uint16_t(n));
    std::memcpy(at + HUBD_LISTING_NAME_OFF, name, n);
    *used += uint32_t(need);
    return 1;
}

void hubd_listing_finish(char *buf, uint32_t size, uint32_t used) {
    if (!buf || size < used || size - used < 64) return;
    uint16_t zero = 0;
    std::memcpy(buf + used + 60, &zero, 2);
}

int xdr_hubd_list_servers_reply_t(ks_xdr_t *x, hubd_list_servers_reply_t *p) {
    return listing(x, p, false);
}

int xdr_hubd_list_servers_v70_reply_t(ks_xdr_t *x, hubd_list_servers_v70_reply_t *p) {
    return listing(x, p, true);
}

// XDR routines of the location-broker protocol.
#include "lib/hubd/client/hubd_xdr.h"

#include "lib/ks/sysutl.h"
#include "lib/tbs/tbs_xdr.h"

#include <arpa/inet.h>

#include <cstring>

namespace {

// Converts the broker's requests and replies between memory and the wire, and releases what
// decoding allocated. Each message routine chains smaller ones with &&, so the order of the calls
// is the wire order and the first failing field ends the work. One chain serves encoding, decoding
// and freeing, because the stream's operation is passed down unchanged. Replies with a conditional
// body go through reply_hdr first, then on to the shared routines for ports, host descriptions,
// client entries and time zones. No state is kept here: everything lives in the stream and the
// caller's record.
int u32(ks_xdr_t *x, uint32_t *v) { return xdr_u_int32_t(x, v); }
int i32(ks_xdr_t *x, int32_t *v) { return xdr_int32_t(x, v); }
int i64(ks_xdr_t *x, int64_t *v) { return orvo_xdr_int64(x, v); }
int uuid(ks_xdr_t *x, tbs_uuid_t *v) { return xdr_tbs_uuid_t(x, v); }
int pname(ks_xdr_t *x, char **p) { return xdr_ks_canon_pname_p_t(x, p); }
int opt_string(ks_xdr_t *x, char **p, uint32_t max) { return xdr_string_pointer(x, p, max); }

// A reply header, and whether the body follows (status 0).
int reply_hdr(ks_xdr_t *x, hubd_hdr_reply_t *h, bool *body) {
    // *body stays unset when the header fails, so callers test the result before they look at it.
    // When freeing, the status comes from the record itself: a record must keep the status it was
    // decoded with, or its body is skipped and not released.
    if (!xdr_hubd_hdr_reply_t(x, h)) return 0;
    *body = h->status == 0;
    return 1;
}

}  // namespace

// ---- headers ----

int xdr_hubd_hdr_req_t(ks_xdr_t *x, hubd_hdr_req_t *p) {
    return i64(x, &p->uniquifier) && u32(x, &p->sequence);
}

int xdr_hubd_hdr_reply_t(ks_xdr_t *x, hubd_hdr_reply_t *p) {
    // &p->status is handed over as an int32_t pointer, which compiles only while tbs_status_t is
    // that type.
    return u32(x, &p->sequence) && i32(x, &p->status);
}

int xdr_hubd_null_req_t(ks_xdr_t *x, hubd_null_req_t *p) { return xdr_hubd_hdr_req_t(x, &p->hdr); }
int xdr_hubd_null_reply_t(ks_xdr_t *x, hubd_null_reply_t *p) {
    return xdr_hubd_hdr_reply_t(x, &p->hdr);
}

// ---- shared bodies ----

int xdr_hubd_protocol_in_t(ks_xdr_t *x, int32_t *p) { return xdr_enum(x, p); }

int xdr_hubd_rpc_trait_t(ks_xdr_t *x, hubd_rpc_trait_t *p) {
    return u32(x, &p->prog) && u32(x, &p->vers) && xdr_hubd_protocol_in_t(x, &p->protocol);
}

int xdr_hubd_server_port_t(ks_xdr_t *x, hubd_server_port_t *p) {
    // A port owns no heap memory, and leaving first keeps the family conversion and its checks out
    // of a free.
    if (x->op == XDR_FREE) return 1;
    // Matters for encoding only; on decode xdr_enum overwrites it with the code from the wire.
    int32_t code = sysutl_sa_family_to_ks_addrfamily(p->family);
    // A family without a wire code fails before this entry has written anything.
    if (x->op == XDR_ENCODE && code == KS_ADDRFAMILY_NONE) return 0;
    if (!xdr_enum(x, &code) || !u32(x, &p->port)) return 0;
    if (x->op == XDR_DECODE) {
        // An unknown code fails the decode, so the conversion below sees only the two known codes.
        if (code != KS_ADDRFAMILY_IPV4 && code != KS_ADDRFAMILY_IPV6) return 0;
        p->family = sysutl_ks_addrfamily_to_sa_family(code);
    }
    return 1;
}

int xdr_hubd_server_port_list_t(ks_xdr_t *x, hubd_server_port_list_t *p) {
    if (x->op == XDR_FREE) return 1;
    if (!u32(x, &p->count)) return 0;
    // Keeps the loop inside the array. The count itself travels unchanged: a count of 3 is
    // followed by two entries, and decoding that reads 3, takes two entries and stores 2.
    uint32_t n = p->count < 2 ? p->count : 2;
    for (uint32_t i = 0; i < n; ++i)
        if (!xdr_hubd_server_port_t(x, &p->ports[i])) return 0;
    if (x->op == XDR_DECODE) {
        // Only two entries travel: the list never claims more than it holds.
        p->count = n;
        // Clears the unused slots: after decoding a count of 1, ports[1] is zero and holds nothing
        // from an earlier use of the record.
        for (uint32_t i = n; i < 2; ++i) p->ports[i] = {};
    }
    return 1;
}

int xdr_hubd_sockaddr_in_t(ks_xdr_t *x, hubd_sockaddr_in_t *p) { return xdr_sockaddr_in(x, &p->addr); }

int xdr_clnt_hostinfo_t(ks_xdr_t *x, clnt_hostinfo_t *p) {
    // clnt_hostinfo_field steps from &hostname by index, so the strings must stay adjacent char
    // pointers, and their order in the struct is their order on the wire. Only index 0, the
    // hostname, has a limit of 255.
    for (int i = 0; i < CLNT_HOSTINFO_STRINGS; ++i)
        if (!opt_string(x, clnt_hostinfo_field(p, i), i == 0 ? 255 : UINT32_MAX)) return 0;
    return 1;
}

namespace {

// Everything after the address, shared by both forms of an entry; they differ only in how the
// address travels.
int entry_tail(ks_xdr_t *x, clnt_entry_t *p) {
    return xdr_clnt_hostinfo_t(x, &p->info) && i64(x, &p->first_time) && i64(x, &p->registry_time);
}

}  // namespace

int xdr_clnt_entry_t(ks_xdr_t *x, clnt_entry_t *p) {
    return xdr_ks_sockaddr_storage_t(x, &p->address) && entry_tail(x, p);
}

// The address passes through a local IPv4 one, filled before the transfer when encoding and copied
// out after it when decoding. The result is an ordinary clnt_entry_t, so users of the list need
// not know which form arrived.
int xdr_clnt_entry_v70_t(ks_xdr_t *x, clnt_entry_t *p) {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    if (x->op == XDR_ENCODE) {
        const auto *sa = reinterpret_cast<const sockaddr *>(&p->address);
        if (sa->sa_family == AF_INET) {
            v4 = *reinterpret_cast<const sockaddr_in *>(sa);
        } else if (sysutl_is_addr_v4mapped(sa)) {
            sysutl_get_v4mapped_addr(sa, &v4.sin_addr);
            // Both port fields are in network byte order, so the value is copied without
            // conversion.
            v4.sin_port = reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_port;
        }
        // Any other address goes as the all-zero IPv4 address.
    }
    // The local address has nothing to free; a free goes straight to the tail, where the host
    // strings are.
    if (x->op != XDR_FREE && !xdr_sockaddr_in(x, &v4)) return 0;
    if (x->op == XDR_DECODE) {
        // The order matters: clear the whole storage, which is larger than an IPv4 address, then
        // copy the address in, then let the mapping rewrite it in place.
        std::memset(&p->address, 0, sizeof p->address);
        std::memcpy(&p->address, &v4, sizeof v4);
        sysutl_set_ipv4_as_ipv6mapped(&p->address);
    }
    return entry_tail(x, p);
}

int xdr_clnt_tz_date_t(ks_xdr_t *x, clnt_tz_date_t *p) {
    return u32(x, &p->year) && u32(x, &p->month) && u32(x, &p->mday) && u32(x, &p->wday) &&
           u32(x, &p->hour) && u32(x, &p->minute) && u32(x, &p->second);
}

namespace {

// A name of at most 64 bytes on the wire into its 64-byte field; the field
// keeps at most 63 of them and always ends in a NUL.
int tz_name(ks_xdr_t *x, char *field) {
    // The name is an array inside the record. xdr_string would free the pointer it is given, so a
    // free must not reach it.
    if (x->op == XDR_FREE) return 1;
    if (x->op == XDR_ENCODE) {
        char *p = field;
        char tmp[CLNT_TZ_NAME_SIZE + 1];
        // A field filled to its last byte has no NUL, and xdr_string needs one to find the length.
        // The 65-byte copy supplies it, so a full 64-byte name is sent whole.
        if (!memchr(field, 0, CLNT_TZ_NAME_SIZE)) {
            std::memcpy(tmp, field, CLNT_TZ_NAME_SIZE);
            tmp[CLNT_TZ_NAME_SIZE] = 0;
            p = tmp;
        }
        return xdr_string(x, &p, CLNT_TZ_NAME_SIZE);
    }
    char buf[CLNT_TZ_NAME_SIZE + 1];
    // A non-null pointer makes xdr_string decode into buf and not allocate; 64 characters and the
    // NUL fill it exactly.
    char *p = buf;
    if (!xdr_string(x, &p, CLNT_TZ_NAME_SIZE)) return 0;
    std::memset(field, 0, CLNT_TZ_NAME_SIZE);
    // At most 63 bytes land on the zeroed field, so its last byte stays NUL: a 64-character name
    // loses its last character.
    std::memcpy(field, buf, strnlen(buf, CLNT_TZ_NAME_SIZE - 1));
    return 1;
}

}  // namespace

int xdr_clnt_tz_info_t(ks_xdr_t *x, clnt_tz_info_t *p) {
    return xdr_enum(x, &p->version) && u32(x, &p->flags) && i64(x, &p->offset) &&
           i64(x, &p->bias) && tz_name(x, p->st_name) && tz_name(x, p->dt_name) &&
           xdr_clnt_tz_date_t(x, &p->st_trans) && xdr_clnt_tz_date_t(x, &p->dt_trans);
}

// ---- requests ----

int xdr_hubd_contact_req_t(ks_xdr_t *x, hubd_contact_req_t *p) {
    return xdr_hubd_hdr_req_t(x, &p->hdr) && u32(x, &p->version);
}

int xdr_hubd_register_server_req_t(ks_xdr_t *x, hubd_register_server_req_t *p) {
    return xdr_hubd_hdr_req_t(x, &p->hdr) && xdr_hubd_rpc_trait_t(x, &p->trait) &&
           uuid(x, &p->uuid) && pname(x, &p->pathname) &&
           xdr_hubd_server_port_list_t(x, &p->ports) && i32(x, &p->pid);
}

int xdr_hubd_server_idle_req_t(ks_xdr_t *x, hubd_server_idle_req_t *p) {
    return xdr_hubd_hdr_req_t(x, &p->hdr) && i32(x, &p->pid) && i32(x, &p->exiting);
}

int xdr_hubd_server_busy_req_t(ks_xdr_t *x, hubd_server_busy_req_t *p) {
    return xdr_hubd_hdr_req_t(x, &p->hdr) && i32(x, &p->pid) && uuid(x, &p->uuid);
}

int xdr_hubd_server_alternate_uuid_req_t(ks_xdr_t *x, hubd_server_alternate_uuid_req_t *p) {
    return xdr_hubd_hdr_req_t(x, &p->hdr) && i32(x, &p->pid) && uuid(x, &p->uuid);
}

int xdr_hubd_sched_info_req_t(ks_xdr_t *x, hubd_sched_info_req_t *p) {
    return xdr_hubd_hdr_req_t(x, &p->hdr) && i32(x, &p->pid) && uuid(x, &p->uuid) &&
           i32(x, &p->clients) && u32(x, &p->busy);
}

int xdr_hubd_find_server_req_t(ks_xdr_t *x, hubd_find_server_req_t *p) {
    return xdr_hubd_hdr_req_t(x, &p->hdr) && xdr_hubd_rpc_trait_t(x, &p->trait) &&
           uuid(x, &p->uuid) && pname(x, &p->pathname);
}

int xdr_hubd_get_local_path_req_t(ks_xdr_t *x, hubd_get_local_path_req_t *p) {
    return xdr_hubd_hdr_req_t(x, &p->hdr) && pname(x, &p->pathname) && u32(x, &p->flags);
}

int xdr_hubd_list_servers_req_t(ks_xdr_t *x, hubd_list_servers_req_t *p) {
    return xdr_hubd_hdr_req_t(x, &p->hdr) && u32(x, &p->cursor) && u32(x, &p->size);
}

int xdr_hubd_clnt_list_get_req_t(ks_xdr_t *x, hubd_clnt_list_get_req_t *p) {
    return xdr_hubd_hdr_req_t(x, &p->hdr) && i32(x, &p->selector) && u32(x, &p->limit) &&
           i32(x, &p->cursor);
}

int xdr_hubd_clnt_list_lookup_req_t(ks_xdr_t *x, hubd_clnt_list_lookup_req_t *p) {
    // A host longer than 63 characters fails the call; it is not shortened.
    return xdr_hubd_hdr_req_t(x, &p->hdr) && xdr_string(x, &p->host, 63);
}

// The request is a bare header. The routine still needs its own name, since HUBD_PROC_TABLE
// declares xdr_<type> for every procedure.
int xdr_hubd_hostinfo_req_t(ks_xdr_t *x, hubd_hostinfo_req_t *p) { return xdr_hubd_null_req_t(x, p); }

int xdr_hubd_clnt_list_register_req_t(ks_xdr_t *x, hubd_clnt_list_register_req_t *p) {
    // A free walks the strings of info too, so a request filled with borrowed pointers must not be
    // freed through this routine.
    return xdr_hubd_hdr_req_t(x, &p->hdr) && xdr_clnt_hostinfo_t(x, &p->info);
}

int xdr_hubd_remote_build_hi_req_t(ks_xdr_t *x, hubd_remote_build_hi_req_t *p) {
    return xdr_hubd_hdr_req_t(x, &p->hdr) && xdr_string(x, &p->name, 63) && u32(x, &p->uid) &&
           u32(x, &p->gid);
}

int xdr_hubd_tz_info_req_t(ks_xdr_t *x, hubd_tz_info_req_t *p) {
    return xdr_hubd_hdr_req_t(x, &p->hdr) && i32(x, &p->year);
}

int xdr_hubd_toggle_server_restart_req_t(ks_xdr_t *x, hubd_toggle_server_restart_req_t *p) {
    return xdr_hubd_hdr_req_t(x, &p->hdr) && i32(x, &p->action) && xdr_string(x, &p->server, 64);
}

// ---- replies ----

int xdr_hubd_contact_reply_t(ks_xdr_t *x, hubd_contact_reply_t *p) {
    // The version follows whatever the status is, so a peer that answers with an error must still
    // send it.
    return xdr_hubd_hdr_reply_t(x, &p->hdr) && u32(x, &p->version);
}

int xdr_hubd_find_server_reply_t(ks_xdr_t *x, hubd_find_server_reply_t *p) {
    bool body;
    if (!reply_hdr(x, &p->hdr, &body)) return 0;
    // The remaining fields stay as the caller left them.
    if (!body) return 1;
    if (!i64(x, &p->word)) return 0;
    // A second gate after the status: with status 0 and word 5 the reply ends here, and uuid,
    // pathname and ports are not touched.
    if (p->word != 0) return 1;
    return uuid(x, &p->uuid) && pname(x, &p->pathname) && xdr_hubd_server_port_list_t(x, &p->ports);
}

int xdr_hubd_find_server_v70_reply_t(ks_xdr_t *x, hubd_find_server_v70_reply_t *p) {
    bool body;
    if (!reply_hdr(x, &p->hdr, &body)) return 0;
    if (!body) return 1;
    if (!i64(x, &p->word)) return 0;
    if (p->word != 0) return 1;
    // Passes the same two gates as the current form, but ends in one IPv4 address where that one
    // has a port list.
    return uuid(x, &p->uuid) && pname(x, &p->pathname) && xdr_sockaddr_in(x, &p->addr);
}

int xdr_hubd_get_local_path_reply_t(ks_xdr_t *x, hubd_get_local_path_reply_t *p) {
    bool body;
    if (!reply_hdr(x, &p->hdr, &body)) return 0;
    if (!body) return 1;
    // The record decides, not the operation. When path is null, path_size must be 0 as well:
    // otherwise the heap copy made below would look like a caller's buffer to a later free and be
    // kept.
    if (p->path && p->path_size) {
        // The caller's buffer: never written past its size, never freed here.
        if (x->op == XDR_FREE) return 1;
        return xdr_ks_canon_pname_t(x, p->path, p->path_size);
    }
    return pname(x, &p->path);
}

int xdr_hubd_clnt_list_get_reply_t(ks_xdr_t *x, hubd_clnt_list_get_reply_t *p) {
    bool body;
    if (!reply_hdr(x, &p->hdr, &body)) return 0;
    if (!body) return 1;
    return i32(x, &p->cursor) && i32(x, &p->done) &&
           xdr_zq_array(x, reinterpret_cast<void **>(&p->entries), &p->count, UINT32_MAX,
                        sizeof(clnt_entry_t), xdr_zq_proc<xdr_clnt_entry_t>, nullptr);
}

int xdr_hubd_clnt_list_get_v70_reply_t(ks_xdr_t *x, hubd_clnt_list_get_v70_reply_t *p) {
    bool body;
    if (!reply_hdr(x, &p->hdr, &body)) return 0;
    if (!body) return 1;
    // Entries arrive in the old form but are stored as clnt_entry_t, so the array has the same
    // layout as in the current reply.
    return i32(x, &p->cursor) && i32(x, &p->done) &&
           xdr_zq_array(x, reinterpret_cast<void **>(&p->entries), &p->count, UINT32_MAX,
                        sizeof(clnt_entry_t), xdr_zq_proc<xdr_clnt_entry_v70_t>, nullptr);
}

int xdr_hubd_clnt_list_lookup_reply_t(ks_xdr_t *x, hubd_clnt_list_lookup_reply_t *p) {
    bool body;
    if (!reply_hdr(x, &p->hdr, &body)) return 0;
    return !body || xdr_clnt_entry_t(x, &p->entry);
}

int xdr_hubd_clnt_list_lookup_v70_reply_t(ks_xdr_t *x, hubd_clnt_list_lookup_v70_reply_t *p) {
    bool body;
    if (!reply_hdr(x, &p->hdr, &body)) return 0;
    return !body || xdr_clnt_entry_v70_t(x, &p->entry);
}

int xdr_hubd_hostinfo_reply_t(ks_xdr_t *x, hubd_hostinfo_reply_t *p) {
    bool body;
    if (!reply_hdr(x, &p->hdr, &body)) return 0;
    return !body || xdr_clnt_hostinfo_t(x, &p->info);
}

int xdr_hubd_clnt_list_register_reply_t(ks_xdr_t *x, hubd_clnt_list_register_reply_t *p) {
    return xdr_hubd_null_reply_t(x, p);
}

int xdr_hubd_remote_build_hi_reply_t(ks_xdr_t *x, hubd_remote_build_hi_reply_t *p) {
    // reply_hdr would not do here: it would stop at a non-zero status and leave the body unread in
    // the stream.
    return xdr_hubd_hdr_reply_t(x, &p->hdr) && i32(x, &p->int1) && i32(x, &p->int2) &&
           i64(x, &p->word) && i32(x, &p->int3) && xdr_string(x, &p->str1, UINT32_MAX) &&
           xdr_string(x, &p->str2, UINT32_MAX) && xdr_string(x, &p->str3, UINT32_MAX);
}

int xdr_hubd_tz_info_reply_t(ks_xdr_t *x, hubd_tz_info_reply_t *p) {
    bool body;
    if (!reply_hdr(x, &p->hdr, &body)) return 0;
    return !body || xdr_clnt_tz_info_t(x, &p->info);
}

int xdr_hubd_toggle_server_restart_reply_t(ks_xdr_t *x, hubd_toggle_server_restart_reply_t *p) {
    bool body;
    if (!reply_hdr(x, &p->hdr, &body)) return 0;
    return !body || i32(x, &p->result);
}

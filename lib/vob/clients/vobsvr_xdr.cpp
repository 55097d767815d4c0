/*
 * Converts the requests and replies of the storage-pool protocol to and from their wire form, one
 * routine per record. The stream's operation decides whether a routine encodes, decodes or frees,
 * so the order of calls in its body is the wire order in both directions. Requests open with the
 * request header and replies with the reply header, whose status usually decides whether results
 * follow. Container pathnames pass through a shared routine that writes "/" for "\" and remembers,
 * per thread, decoded names that contained a NUL byte. Records that own memory are released by
 * running the same routine with the free operation.
 */
#include "lib/vob/clients/vobsvr_xdr.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/ks/xdr_int.h"
#include "lib/ks/xdr_rt.h"
#include "lib/tbs/tbs_acl_xdr.h"
#include "lib/tbs/tbs_xdr.h"

namespace {

int code_timeval(ks_xdr_t *x, tbs_timeval_t *tv) {
    return xdr_int32_t(x, &tv->tv_sec) && xdr_int32_t(x, &tv->tv_usec);
}

// Results follow a reply header only on status 0; freeing releases what
// was built whatever the status.
bool results(const ks_xdr_t *x, const vobsvr_hdr_reply_t &h) { return x->op == XDR_FREE || h.status == 0; }

int code_creds(ks_xdr_t *x, credutl_sid_credentials_t *c) {
    return xdr_credutl_sid_credentials_t(x, c);
}

}  // namespace

// Null means that all three fields are zero: a record with type 0 and no ACL but a nonzero
// permission set still counts as present.
bool vob_eacl_obj_mappable_is_null(const vob_eacl_obj_mappable_t *m) {
    return m->mtype == 0 && m->acl == nullptr && m->permissions == 0;
}

int xdr_vobsvr_hdr_req_t(ks_xdr_t *x, vobsvr_hdr_req_t *p) {
    return orvo_xdr_int64(x, &p->stamp) && xdr_u_int32_t(x, &p->sequence) &&
           xdr_tbs_uuid_t(x, &p->uuid);
}

int xdr_vobsvr_hdr_reply_t(ks_xdr_t *x, vobsvr_hdr_reply_t *p) {
    return xdr_u_int32_t(x, &p->sequence) && xdr_int32_t(x, &p->status);
}

int xdr_vob_eacl_obj_mappable_t(ks_xdr_t *x, vob_eacl_obj_mappable_t *p) {
    return xdr_vob_mtype_t(x, &p->mtype) && xdr_tbs_sid_acl_h_t(x, &p->acl) &&
           xdr_tbs_acl_permission_set_t(x, &p->permissions);
}

namespace {

// The decoded pathnames whose wire bytes held a NUL, with those bytes,
// until they are freed (or forgotten).  Bounded: a peer's stream of such
// names cannot grow it.
struct held_nul {
    // The decoded buffer's address, used purely as a key: it is compared and never read through,
    // so an entry means something only while that buffer lives.
    const char *p;
    std::string wire;
};
// Per thread, so a name has to be looked up on the thread that decoded it; another thread gets
// false for the same pointer.
thread_local std::vector<held_nul> t_held;
constexpr size_t kHeldMax = 256;

void forget(const char *p) {
    for (size_t i = 0; i < t_held.size(); ++i)
        if (t_held[i].p == p) {
            t_held.erase(t_held.begin() + long(i));
            return;
        }
}

}  // namespace

// Looks the name up by address, not by content, so a copy of a decoded name is not found. A null
// name gives false, and wire may be null when the yes or no is enough; it is left alone on false.
bool vobsvr_pname_held_nul(const char *p, std::string *wire) {
    if (!p) return false;
    for (const held_nul &h : t_held)
        if (h.p == p) {
            if (wire) *wire = h.wire;
            return true;
        }
    return false;
}

void vobsvr_pname_forget_nuls() { t_held.clear(); }

// Decoding into a null pointer is done here by hand, because the wire length is needed to notice
// an embedded NUL. Encoding, freeing and decoding into a pointer that is already set end in the
// canonical pathname routine.
int xdr_vobsvr_pname(ks_xdr_t *x, char **pp) {
    if (x->op == XDR_DECODE && !*pp) {
        // The length is kept to see a NUL inside the wire's bytes.
        int32_t len = 0;
        if (!xdr_int32_t(x, &len)) return 0;
        // Length -1 stands for a null pathname: the call succeeds and *pp stays null, which
        // differs from length 0, an empty name.
        if (len == -1) return 1;
        // Checked before anything is allocated, so a length such as -2, or one larger than the
        // stream can deliver, fails without reserving memory for it.
        if (len < 0 || !ks_xdr_can_supply(x, uint32_t(len))) return 0;
        const uint32_t n = uint32_t(len);
        if (!ks_xdr_decode_new_opaque(x, pp, n, 1, "vobsvr: no memory for a pathname"))
            return 0;
        // A C string reader stops at the first NUL: the five wire bytes "ab", NUL, "cd" read back
        // as "ab". Keeping all n bytes lets vobsvr_pname_held_nul tell such a name from a genuine
        // "ab".
        if (n > 0 && std::memchr(*pp, 0, n)) {
            // When 256 names are held, the oldest entry makes room for the new one; from then on
            // the dropped name is reported as holding no NUL.
            if (t_held.size() >= kHeldMax) t_held.erase(t_held.begin());
            t_held.push_back({*pp, std::string(*pp, n)});
        }
        return 1;
    }
    // Done before the buffer is released, since the allocator may hand the same address to a later
    // name, which would then inherit this entry.
    if (x->op == XDR_FREE && *pp) forget(*pp);
    // Separators are changed in a private copy, so the caller's string keeps its backslashes while
    // "s\c\x" travels as "s/c/x". A failed copy fails the encoding.
    if (x->op == XDR_ENCODE && *pp && std::strchr(*pp, '\\')) {
        char *copy = strdup(*pp);
        if (!copy) return 0;
        for (char *c = copy; *c; ++c)
            if (*c == '\\') *c = '/';
        int ok = xdr_ks_canon_pname_p_t(x, &copy);
        std::free(copy);
        return ok;
    }
    return xdr_ks_canon_pname_p_t(x, pp);
}

// A size of 0 means that the codec manages the string; any other size means that pname is a
// caller's buffer of that many bytes. The size must therefore be set before a reply is decoded.
int xdr_vobsvr_pname_out(ks_xdr_t *x, vobsvr_pname_out_t *p) {
    if (p->size == 0) return xdr_vobsvr_pname(x, &p->pname);
    // The caller's buffer does not belong to the record, so freeing leaves it untouched.
    if (x->op == XDR_FREE) return 1;
    if (x->op == XDR_DECODE) return p->pname && xdr_ks_canon_pname_t(x, p->pname, p->size);
    return xdr_vobsvr_pname(x, &p->pname);
}

// ---- headers only ----

int xdr_vobsvr_null_req_t(ks_xdr_t *x, vobsvr_null_req_t *p) { return xdr_vobsvr_hdr_req_t(x, &p->hdr); }
int xdr_vobsvr_null_reply_t(ks_xdr_t *x, vobsvr_null_reply_t *p) {
    return xdr_vobsvr_hdr_reply_t(x, &p->hdr);
}

// ---- contact, time ----

int xdr_vobsvr_contact_req_t(ks_xdr_t *x, vobsvr_contact_req_t *p) {
    return xdr_vobsvr_hdr_req_t(x, &p->hdr) && xdr_u_int32_t(x, &p->level);
}

// Level and server uuid are coded whatever the status, unlike the replies that test it first, so a
// failed contact reply must still carry both.
int xdr_vobsvr_contact_reply_t(ks_xdr_t *x, vobsvr_contact_reply_t *p) {
    return xdr_vobsvr_hdr_reply_t(x, &p->hdr) && xdr_u_int32_t(x, &p->level) &&
           xdr_tbs_uuid_t(x, &p->server_uuid);
}

// The pattern for replies with results: with status 0 the time follows, while with status 1001 the
// routine succeeds after the header and leaves the time as it was. A caller must look at the
// status before using the result.
int xdr_vobsvr_get_time_reply_t(ks_xdr_t *x, vobsvr_get_time_reply_t *p) {
    if (!xdr_vobsvr_hdr_reply_t(x, &p->hdr)) return 0;
    return !results(x, p->hdr) || code_timeval(x, &p->time);
}

// ---- pathname requests ----

int xdr_vobsvr_rename_container_req_t(ks_xdr_t *x, vobsvr_rename_container_req_t *p) {
    return xdr_vobsvr_hdr_req_t(x, &p->hdr) && xdr_vobsvr_pname(x, &p->from) &&
           xdr_vobsvr_pname(x, &p->to);
}

int xdr_vobsvr_fsync_container_req_t(ks_xdr_t *x, vobsvr_fsync_container_req_t *p) {
    return xdr_vobsvr_hdr_req_t(x, &p->hdr) && xdr_vobsvr_pname(x, &p->pname);
}

// Both strings go through the pathname routine, so backslashes in either one are sent as "/", the
// link's text included.
int xdr_vobsvr_symlink_req_t(ks_xdr_t *x, vobsvr_symlink_req_t *p) {
    return xdr_vobsvr_hdr_req_t(x, &p->hdr) && xdr_vobsvr_pname(x, &p->pname) &&
           xdr_vobsvr_pname(x, &p->pname2);
}

int xdr_vobsvr_remove_container_req_t(ks_xdr_t *x, vobsvr_remove_container_req_t *p) {
    return xdr_vobsvr_hdr_req_t(x, &p->hdr) && xdr_vobsvr_pname(x, &p->pname);
}

int xdr_vobsvr_replace_container_req_t(ks_xdr_t *x, vobsvr_replace_container_req_t *p) {
    return xdr_vobsvr_hdr_req_t(x, &p->hdr) && xdr_vobsvr_pname(x, &p->pname) &&
           xdr_vobsvr_pname(x, &p->replacement);
}

int xdr_vobsvr_preserving_container_req_t(ks_xdr_t *x, vobsvr_preserving_container_req_t *p) {
    return xdr_vobsvr_hdr_req_t(x, &p->hdr) && xdr_vobsvr_pname(x, &p->pname);
}

int xdr_vobsvr_preserving_container_reply_t(ks_xdr_t *x, vobsvr_preserving_container_reply_t *p) {
    if (!xdr_vobsvr_hdr_reply_t(x, &p->hdr)) return 0;
    return !results(x, p->hdr) || xdr_int32_t(x, &p->preserving);
}

int xdr_vobsvr_setup_req_t(ks_xdr_t *x, vobsvr_setup_req_t *p) {
    return xdr_vobsvr_hdr_req_t(x, &p->hdr) && xdr_int32_t(x, &p->reserved);
}

int xdr_vobsvr_remove_container_rights_req_t(ks_xdr_t *x, vobsvr_remove_container_rights_req_t *p) {
    return xdr_vobsvr_hdr_req_t(x, &p->hdr) && xdr_vobsvr_pname(x, &p->pname) &&
           xdr_u_int32_t(x, &p->rights);
}

// ---- feature check ----

int xdr_vobsvr_feature_check_req_t(ks_xdr_t *x, vobsvr_feature_check_req_t *p) {
    return xdr_vobsvr_hdr_req_t(x, &p->hdr) && xdr_string_pointer(x, &p->feature, UINT32_MAX) &&
           xdr_int32_t(x, &p->level);
}

int xdr_vobsvr_feature_check_reply_t(ks_xdr_t *x, vobsvr_feature_check_reply_t *p) {
    if (!xdr_vobsvr_hdr_reply_t(x, &p->hdr)) return 0;
    // For a free this test passes even when the status is a failure, so a note that was allocated
    // is still released.
    if (!results(x, p->hdr)) return 1;
    return xdr_int32_t(x, &p->result) && xdr_string_pointer(x, &p->note, UINT32_MAX);
}

// ---- create ----

int xdr_vobsvr_create_container_req_t(ks_xdr_t *x, vobsvr_create_container_req_t *p) {
    return xdr_vobsvr_hdr_req_t(x, &p->hdr) && xdr_vobsvr_pname(x, &p->pname) &&
           xdr_bool(x, &p->unique) && code_creds(x, &p->creds) && xdr_u_int32_t(x, &p->type) &&
           xdr_u_int32_t(x, &p->mode) && xdr_u_int32_t(x, &p->result_size);
}

// The length is coded as a separate word ahead of the name. For decoding, created must already say
// whether the name goes into a caller's buffer or into new memory.
int xdr_vobsvr_create_container_reply_t(ks_xdr_t *x, vobsvr_create_container_reply_t *p) {
    if (!xdr_vobsvr_hdr_reply_t(x, &p->hdr)) return 0;
    if (!results(x, p->hdr)) return 1;
    return xdr_u_int32_t(x, &p->length) && xdr_vobsvr_pname_out(x, &p->created);
}

// ---- protect and check ----

int xdr_vobsvr_protect_container_v8_req_t(ks_xdr_t *x, vobsvr_protect_container_v8_req_t *p) {
    return xdr_vobsvr_hdr_req_t(x, &p->hdr) && xdr_vobsvr_pname(x, &p->pname) &&
           code_creds(x, &p->creds) && xdr_u_int32_t(x, &p->mode);
}

// Checking and protecting share one layout, so a field added to the protect request changes this
// message as well.
int xdr_vobsvr_check_container_protections_v8_req_t(
    ks_xdr_t *x, vobsvr_check_container_protections_v8_req_t *p) {
    return xdr_vobsvr_protect_container_v8_req_t(x, p);
}

int xdr_vobsvr_check_container_protections_v8_reply_t(
    ks_xdr_t *x, vobsvr_check_container_protections_v8_reply_t *p) {
    if (!xdr_vobsvr_hdr_reply_t(x, &p->hdr)) return 0;
    if (!results(x, p->hdr)) return 1;
    return xdr_u_int32_t(x, &p->flags) && xdr_string_pointer(x, &p->report, UINT32_MAX);
}

int xdr_vobsvr_protect_container_req_t(ks_xdr_t *x, vobsvr_protect_container_req_t *p) {
    return xdr_vobsvr_hdr_req_t(x, &p->hdr) && xdr_vobsvr_pname(x, &p->pname) &&
           code_creds(x, &p->creds) && xdr_u_int32_t(x, &p->mode) &&
           xdr_vob_eacl_obj_mappable_t(x, &p->eacl);
}

int xdr_vobsvr_check_container_protections_req_t(ks_xdr_t *x,
                                                 vobsvr_check_container_protections_req_t *p) {
    return xdr_vobsvr_protect_container_req_t(x, p);
}

// The truncated word sits between flags and report and is absent from the v8 reply, so the two
// replies cannot be decoded by each other's routine.
int xdr_vobsvr_check_container_protections_reply_t(ks_xdr_t *x,
                                                   vobsvr_check_container_protections_reply_t *p) {
    if (!xdr_vobsvr_hdr_reply_t(x, &p->hdr)) return 0;
    if (!results(x, p->hdr)) return 1;
    return xdr_u_int32_t(x, &p->flags) && xdr_int32_t(x, &p->truncated) &&
           xdr_string_pointer(x, &p->report, UINT32_MAX);
}

int xdr_vobsvr_check_fs_acls_req_t(ks_xdr_t *x, vobsvr_check_fs_acls_req_t *p) {
    return xdr_vobsvr_hdr_req_t(x, &p->hdr) && xdr_vobsvr_pname(x, &p->pname) &&
           xdr_vob_eacl_obj_mappable_t(x, &p->eacl);
}

int xdr_vobsvr_check_fs_acls_reply_t(ks_xdr_t *x, vobsvr_check_fs_acls_reply_t *p) {
    if (!xdr_vobsvr_hdr_reply_t(x, &p->hdr)) return 0;
    return !results(x, p->hdr) || xdr_int32_t(x, &p->result);
}

// Credentials, mode and ACL come first here and apply to the whole list; the count and the names
// close the message.
int xdr_vobsvr_protect_container_list_req_t(ks_xdr_t *x, vobsvr_protect_container_list_req_t *p) {
    if (!xdr_vobsvr_hdr_req_t(x, &p->hdr) || !code_creds(x, &p->creds) ||
        !xdr_u_int32_t(x, &p->mode) || !xdr_vob_eacl_obj_mappable_t(x, &p->eacl))
        return 0;
    // The count serves as the length of the array and is not itself coded. Entries that a failed
    // decode never reached are null from calloc, and free accepts them.
    if (x->op == XDR_FREE) {
        if (p->pnames) {
            for (uint32_t i = 0; i < p->count; ++i) std::free(p->pnames[i]);
            std::free(p->pnames);
            p->pnames = nullptr;
        }
        return 1;
    }
    // A nonzero count without an array is refused here, because the loop below would index a null
    // pointer.
    if (x->op == XDR_ENCODE && p->count > 0 && !p->pnames) return 0;
    // The limit holds in both directions: an oversized list is refused when sent, and a received
    // count is checked before it sizes the array.
    if (!xdr_u_int32_t(x, &p->count) || p->count > VOBSVR_MAX_PROTECT_LIST) return 0;
    if (x->op == XDR_DECODE) {
        // An empty list decodes successfully with a null array.
        p->pnames = nullptr;
        if (p->count == 0) return 1;
        // Each name takes at least one unit.
        if (!ks_xdr_can_supply(x, uint64_t(p->count) * 4)) return 0;
        // The zeroed entries are required: xdr_vobsvr_pname allocates a name only where it finds a
        // null pointer.
        p->pnames = static_cast<char **>(std::calloc(p->count, sizeof(char *)));
        if (!p->pnames) return 0;
    }
    for (uint32_t i = 0; i < p->count; ++i)
        if (!xdr_vobsvr_pname(x, &p->pnames[i])) return 0;
    return 1;
}

// The index is coded whatever the status, because it is on failure that it tells which container
// was at fault.
int xdr_vobsvr_protect_container_list_reply_t(ks_xdr_t *x,
                                              vobsvr_protect_container_list_reply_t *p) {
    return xdr_vobsvr_hdr_reply_t(x, &p->hdr) && xdr_int32_t(x, &p->failed_index);
}

// ---- owner, make permanent ----

int xdr_vobsvr_get_vob_owner_reply_t(ks_xdr_t *x, vobsvr_get_vob_owner_reply_t *p) {
    if (!xdr_vobsvr_hdr_reply_t(x, &p->hdr)) return 0;
    return !results(x, p->hdr) || code_creds(x, &p->owner);
}

int xdr_vobsvr_make_container_permanent_v8_req_t(ks_xdr_t *x,
                                                 vobsvr_make_container_permanent_v8_req_t *p) {
    return xdr_vobsvr_hdr_req_t(x, &p->hdr) && xdr_vobsvr_pname(x, &p->tmp_pname) &&
           xdr_vobsvr_pname(x, &p->perm_pname) && xdr_bool(x, &p->unique) &&
           xdr_u_int32_t(x, &p->reserved) && xdr_u_int32_t(x, &p->result_size);
}

// The fields up to result_size match the v8 request; the rest is added behind them. Credentials,
// mode and ACL travel even when apply_acl is 0, so they must be valid to encode in that case too.
int xdr_vobsvr_make_container_permanent_req_t(ks_xdr_t *x,
                                              vobsvr_make_container_permanent_req_t *p) {
    return xdr_vobsvr_hdr_req_t(x, &p->hdr) && xdr_vobsvr_pname(x, &p->tmp_pname) &&
           xdr_vobsvr_pname(x, &p->perm_pname) && xdr_bool(x, &p->unique) &&
           xdr_u_int32_t(x, &p->reserved) && xdr_u_int32_t(x, &p->result_size) &&
           xdr_bool(x, &p->apply_acl) && code_creds(x, &p->creds) &&
           xdr_u_int32_t(x, &p->mode) && xdr_vob_eacl_obj_mappable_t(x, &p->eacl);
}

// The used name follows the rule of vobsvr_pname_out_t, so its size must be set before decoding.
// On a failed status name, size and time are all absent.
int xdr_vobsvr_make_container_permanent_reply_t(ks_xdr_t *x,
                                                vobsvr_make_container_permanent_reply_t *p) {
    if (!xdr_vobsvr_hdr_reply_t(x, &p->hdr)) return 0;
    if (!results(x, p->hdr)) return 1;
    return xdr_u_int32_t(x, &p->length) && xdr_vobsvr_pname_out(x, &p->used) &&
           xdr_ks_uint64_t(x, &p->size) && code_timeval(x, &p->time);
}

// ---- records no procedure carries ----

int xdr_vobsvr_protect_stg_as_client_req_t(ks_xdr_t *x, vobsvr_protect_stg_as_client_req_t *p) {
    return xdr_vobsvr_hdr_req_t(x, &p->hdr) && xdr_credutl_sid_t(x, &p->user) &&
           xdr_credutl_sid_t(x, &p->group) && xdr_u_int32_t(x, &p->word);
}

int xdr_vobsvr_unprotect_stg_as_client_req_t(ks_xdr_t *x, vobsvr_unprotect_stg_as_client_req_t *p) {
    return xdr_vobsvr_protect_stg_as_client_req_t(x, p);
}

int xdr_vobsvr_protect_stg_as_client_reply_t(ks_xdr_t *x, vobsvr_protect_stg_as_client_reply_t *p) {
    if (!xdr_vobsvr_hdr_reply_t(x, &p->hdr)) return 0;
    if (!results(x, p->hdr)) return 1;
    // xdr_string reads the string it is given and has no form for a null one, so a successful
    // reply without text cannot be encoded.
    if (x->op == XDR_ENCODE && !p->text) return 0;
    // Text longer than 255 bytes fails in both directions.
    return xdr_string(x, &p->text, 255);
}

int xdr_vobsvr_unprotect_stg_as_client_reply_t(ks_xdr_t *x,
                                               vobsvr_unprotect_stg_as_client_reply_t *p) {
    return xdr_vobsvr_protect_stg_as_client_reply_t(x, p);
}

int xdr_vobsvr_create_do_container_req_t(ks_xdr_t *x, vobsvr_create_do_container_req_t *p) {
    return xdr_vobsvr_hdr_req_t(x, &p->hdr) && xdr_tbs_uuid_t(x, &p->uuid) &&
           xdr_u_int32_t(x, &p->word) && xdr_vobsvr_pname(x, &p->pname) &&
           xdr_u_int32_t(x, &p->size);
}

// Name and file status come together or not at all: a failed status ends the reply after its
// header.
int xdr_vobsvr_create_do_container_reply_t(ks_xdr_t *x, vobsvr_create_do_container_reply_t *p) {
    if (!xdr_vobsvr_hdr_reply_t(x, &p->hdr)) return 0;
    if (!results(x, p->hdr)) return 1;
    return xdr_vobsvr_pname(x, &p->pname) && xdr_tbs_fstat_t(x, &p->fstat);
}

// XDR routines of the registry procedures.
#include "lib/hubd/client/rgy_xdr.h"

#include "lib/tbs/tbs_xdr.h"

namespace {

// Moves the registry requests and replies between memory and an XDR stream. One routine serves
// encoding, decoding and freeing, as the stream's op decides which; the order of each && chain is
// the wire order, and the chain stops at the first field that fails. Requests begin with the
// common header, then pass their fields through small wrappers that fix type and bound. Replies
// pass through reply_hdr first and have a body for status 0 alone. Entry replies branch once more
// on their form, into single_entry or a counted array.
int i32(ks_xdr_t *x, int32_t *v) { return xdr_int32_t(x, v); }
int u32(ks_xdr_t *x, uint32_t *v) { return xdr_u_int32_t(x, v); }
int uuid(ks_xdr_t *x, tbs_uuid_t *v) { return xdr_tbs_uuid_t(x, v); }
int str(ks_xdr_t *x, char **p, uint32_t max) { return xdr_string(x, p, max); }

// A reply header, and whether the body follows (status 0).
int reply_hdr(ks_xdr_t *x, hubd_hdr_reply_t *h, bool *body) {
    // The header goes first, so on decode the status tested next is the one just read. On failure
    // *body stays unset, and the caller must return without reading it.
    if (!xdr_hubd_hdr_reply_t(x, h)) return 0;
    *body = h->status == 0;
    return 1;
}

// With with_count false the count is left out, and the caller must pass it at its own place in the
// stream; the pattern request does so at its end.
int fields(ks_xdr_t *x, hubd_registry_get_fields_t *f, bool with_count) {
    return i32(x, &f->db) && i32(x, &f->form) && xdr_hubd_registry_dtm_t(x, &f->dtm) &&
           str(x, &f->region, RGY_REGION_MAX) && u32(x, &f->position) &&
           (!with_count || i32(x, &f->count));
}

// Element routine for the pattern array, which calls its elements with two arguments, so the bound
// is fixed here. UINT32_MAX sets no limit on a pattern's length.
int any_string(ks_xdr_t *x, char **p) { return xdr_string(x, p, UINT32_MAX); }

// Form 1: an optional entry, then a count; the count in memory says
// whether the entry came.
int single_entry(ks_xdr_t *x, hubd_registry_get_reply_t *p) {
    // This layout holds zero or one entry. A count of 2, or a count of 1 with no entry behind it,
    // is refused before the entry's flag is written, since flag and count would contradict each
    // other.
    if (x->op == XDR_ENCODE && (p->count > 1 || (p->count == 1 && !p->entries))) return 0;
    // Encoding a count of 0 sends "absent" even if entries still points somewhere. Decode and free
    // start from the pointer in memory.
    void *e = x->op == XDR_ENCODE && p->count == 0 ? nullptr : p->entries;
    int ok = xdr_zq_pointer(x, &e, sizeof(hubd_registry_entry_t),
                            xdr_zq_proc<xdr_hubd_registry_entry_t>, nullptr);
    // The count owns no memory, so the free pass ends here. Clearing both fields keeps a second
    // free from reaching the released entry.
    if (x->op == XDR_FREE) {
        p->entries = nullptr;
        p->count = 0;
        return 1;
    }
    // A failed decode leaves what it made for the free pass.
    if (x->op == XDR_DECODE) p->entries = static_cast<hubd_registry_entry_t *>(e);
    if (!ok) return 0;
    int32_t n = int32_t(p->count);
    // If the count cannot be read, the entry is already in p->entries, and the free pass finds it
    // there without consulting count.
    if (!i32(x, &n)) return 0;
    // The wire count is read to keep the stream in step, but its value is dropped: an entry
    // followed by 7 gives 1, no entry followed by 5 gives 0. So count cannot exceed the one
    // element held.
    if (x->op == XDR_DECODE) p->count = p->entries ? 1 : 0;
    return 1;
}

}  // namespace

int xdr_hubd_registry_dtm_t(ks_xdr_t *x, hubd_registry_dtm_t *p) {
    return uuid(x, &p->uuid[0]) && uuid(x, &p->uuid[1]);
}

int xdr_hubd_registry_entry_t(ks_xdr_t *x, hubd_registry_entry_t *p) {
    return u32(x, &p->id) && str(x, &p->text, RGY_TEXT_MAX);
}

int xdr_hubd_registry_db_info_t(ks_xdr_t *x, hubd_registry_db_info_t *p) {
    return i32(x, &p->kind) && str(x, &p->name, RGY_DB_NAME_MAX) && uuid(x, &p->uuid_a) &&
           uuid(x, &p->uuid_b) && i32(x, &p->value);
}

// ---- requests ----

int xdr_hubd_registry_get_id_req_t(ks_xdr_t *x, hubd_registry_get_id_req_t *p) {
    return xdr_hubd_hdr_req_t(x, &p->hdr) && i32(x, &p->db) && i32(x, &p->form);
}

int xdr_hubd_registry_get_dtm_req_t(ks_xdr_t *x, hubd_registry_get_dtm_req_t *p) {
    return xdr_hubd_hdr_req_t(x, &p->hdr) && i32(x, &p->db) && i32(x, &p->form);
}

int xdr_hubd_registry_get_db_req_t(ks_xdr_t *x, hubd_registry_get_db_req_t *p) {
    return xdr_hubd_hdr_req_t(x, &p->hdr) && i32(x, &p->form) && i32(x, &p->selector);
}

int xdr_hubd_registry_get_req_t(ks_xdr_t *x, hubd_registry_get_req_t *p) {
    return xdr_hubd_hdr_req_t(x, &p->hdr) && fields(x, &p->get, true);
}

int xdr_hubd_registry_get_pattern_req_t(ks_xdr_t *x, hubd_registry_get_pattern_req_t *p) {
    // After the five lookup fields come the array, pattern_count and the entry count. Three
    // patterns and 50 wanted entries travel as 3, the strings, 3, 50. The array length and
    // pattern_count are separate fields, so the sender fills both.
    return xdr_hubd_hdr_req_t(x, &p->hdr) && fields(x, &p->get, false) &&
           xdr_zq_array(x, reinterpret_cast<void **>(&p->patterns), &p->patterns_len, UINT32_MAX,
                        sizeof(char *), xdr_zq_proc<any_string>, nullptr) &&
           i32(x, &p->pattern_count) && i32(x, &p->get.count);
}

int xdr_hubd_registry_findbystring_req_t(ks_xdr_t *x, hubd_registry_findbystring_req_t *p) {
    return xdr_hubd_hdr_req_t(x, &p->hdr) && fields(x, &p->get, true) &&
           str(x, &p->item, RGY_ITEM_NAME_MAX) && str(x, &p->string, RGY_STRING_MAX);
}

int xdr_hubd_registry_findbyuuid_req_t(ks_xdr_t *x, hubd_registry_findbyuuid_req_t *p) {
    return xdr_hubd_hdr_req_t(x, &p->hdr) && fields(x, &p->get, true) &&
           str(x, &p->item, RGY_ITEM_NAME_MAX) && uuid(x, &p->uuid);
}

int xdr_hubd_registry_findbyattr_req_t(ks_xdr_t *x, hubd_registry_findbyattr_req_t *p) {
    return xdr_hubd_hdr_req_t(x, &p->hdr) && fields(x, &p->get, true) &&
           str(x, &p->item, RGY_ITEM_NAME_MAX) && str(x, &p->attr, RGY_STRING_MAX) &&
           str(x, &p->value, RGY_STRING_MAX);
}

int xdr_hubd_registry_add_req_t(ks_xdr_t *x, hubd_registry_add_req_t *p) {
    return xdr_hubd_hdr_req_t(x, &p->hdr) && i32(x, &p->db) && i32(x, &p->form) &&
           xdr_hubd_registry_dtm_t(x, &p->dtm) && str(x, &p->text, RGY_TEXT_MAX);
}

int xdr_hubd_registry_remove_req_t(ks_xdr_t *x, hubd_registry_remove_req_t *p) {
    return xdr_hubd_hdr_req_t(x, &p->hdr) && i32(x, &p->db) && i32(x, &p->form) &&
           xdr_hubd_registry_dtm_t(x, &p->dtm) && u32(x, &p->id);
}

int xdr_hubd_registry_chk_access_req_t(ks_xdr_t *x, hubd_registry_chk_access_req_t *p) {
    return xdr_hubd_hdr_req_t(x, &p->hdr) && i32(x, &p->db) && i32(x, &p->form) &&
           i32(x, &p->flag) && str(x, &p->password, RGY_PASSWORD_MAX);
}

int xdr_hubd_registry_clnt_conf_req_t(ks_xdr_t *x, hubd_registry_clnt_conf_req_t *p) {
    return xdr_hubd_hdr_req_t(x, &p->hdr) && i32(x, &p->form) && i32(x, &p->kind) &&
           str(x, &p->host, RGY_CONF_HOST_MAX);
}

int xdr_hubd_registry_svr_conf_req_t(ks_xdr_t *x, hubd_registry_svr_conf_req_t *p) {
    return xdr_hubd_hdr_req_t(x, &p->hdr) && i32(x, &p->form) && i32(x, &p->kind) &&
           str(x, &p->text, RGY_NOTICE_MAX);
}

int xdr_hubd_registry_get_backup_req_t(ks_xdr_t *x, hubd_registry_get_backup_req_t *p) {
    return xdr_hubd_hdr_req_t(x, &p->hdr) && i32(x, &p->form);
}

int xdr_hubd_registry_set_backup_req_t(ks_xdr_t *x, hubd_registry_set_backup_req_t *p) {
    return xdr_hubd_hdr_req_t(x, &p->hdr) && i32(x, &p->form) &&
           str(x, &p->backup, RGY_BACKUP_MAX);
}

// ---- replies ----

int xdr_hubd_registry_get_id_reply_t(ks_xdr_t *x, hubd_registry_get_id_reply_t *p) {
    bool body;
    if (!reply_hdr(x, &p->hdr, &body)) return 0;
    // A nonzero status still returns 1: the transfer is complete and the outcome is in the header.
    // The body fields are then untouched. A free pass makes the same test, so status must keep its
    // decoded value until then.
    return !body || (i32(x, &p->form) && xdr_hubd_registry_dtm_t(x, &p->dtm));
}

int xdr_hubd_registry_get_dtm_reply_t(ks_xdr_t *x, hubd_registry_get_dtm_reply_t *p) {
    bool body;
    if (!reply_hdr(x, &p->hdr, &body)) return 0;
    return !body || (i32(x, &p->form) && xdr_hubd_registry_dtm_t(x, &p->dtm) &&
                     uuid(x, &p->uuid_a) && uuid(x, &p->uuid_b));
}

int xdr_hubd_registry_get_db_reply_t(ks_xdr_t *x, hubd_registry_get_db_reply_t *p) {
    bool body;
    if (!reply_hdr(x, &p->hdr, &body)) return 0;
    return !body ||
           (i32(x, &p->form) &&
            xdr_zq_array(x, reinterpret_cast<void **>(&p->infos), &p->count, UINT32_MAX,
                         sizeof(hubd_registry_db_info_t),
                         xdr_zq_proc<xdr_hubd_registry_db_info_t>, nullptr));
}

int xdr_hubd_registry_get_reply_t(ks_xdr_t *x, hubd_registry_get_reply_t *p) {
    bool body;
    if (!reply_hdr(x, &p->hdr, &body)) return 0;
    if (!body) return 1;
    if (!i32(x, &p->form) || !xdr_hubd_registry_dtm_t(x, &p->dtm) || !u32(x, &p->position))
        return 0;
    // The reply's own form, not the one requested, picks the layout. One entry travels as true,
    // entry, 1 under form 1, and as 1, entry under another form. The free pass branches here too,
    // so form must not change in between.
    if (p->form == RGY_FORM_SINGLE) return single_entry(x, p);
    return xdr_zq_array(x, reinterpret_cast<void **>(&p->entries), &p->count, UINT32_MAX,
                        sizeof(hubd_registry_entry_t), xdr_zq_proc<xdr_hubd_registry_entry_t>,
                        nullptr);
}

int xdr_hubd_registry_get_backup_reply_t(ks_xdr_t *x, hubd_registry_get_backup_reply_t *p) {
    bool body;
    if (!reply_hdr(x, &p->hdr, &body)) return 0;
    return !body || str(x, &p->backup, RGY_BACKUP_MAX);
}

// The reply types named below are typedefs of hubd_null_reply_t, so p passes without a cast. The
// macro still gives each its own function, named after its type.
#define RGY_NULL_REPLY(type)                                          \
    int xdr_##type(ks_xdr_t *x, type *p) { return xdr_hubd_null_reply_t(x, p); }
RGY_NULL_REPLY(hubd_registry_add_reply_t)
RGY_NULL_REPLY(hubd_registry_remove_reply_t)
RGY_NULL_REPLY(hubd_registry_chk_access_reply_t)
RGY_NULL_REPLY(hubd_registry_clnt_conf_reply_t)
RGY_NULL_REPLY(hubd_registry_svr_conf_reply_t)
RGY_NULL_REPLY(hubd_registry_set_backup_reply_t)
#undef RGY_NULL_REPLY

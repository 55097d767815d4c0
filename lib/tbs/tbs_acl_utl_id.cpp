// Identity texts: kind names, qualifiers, "kind:qualifier" and their
// parsing in both forms.
#include "lib/tbs/tbs_acl_int.h"
#include "lib/tbs/tbs_acl_utl.h"

#include "lib/ks/imsg.h"
#include "lib/ks/strutl.h"
#include "lib/ks/sysutl.h"
#include "lib/tbs/tbs_tls.h"

#include <cstring>
#include <string>

using namespace tbs_acl;

namespace {

constexpr const char *kind_texts[] = {"<id-kind-none>", "User", "Group", "Domain",
                                      "Everyone", "Owner-User", "Owner-Group", "Role"};
constexpr size_t TEXT_MAX = 1024;  // the texts are built in buffers of this size

bool known(tbs_acl_id_kind_t k) { return k >= TBS_ACL_ID_KIND_USER && k <= TBS_ACL_ID_KIND_ROLE; }

tbs_status_t unknown_kind(tbs_acl_id_kind_t k) {
    print(IMSG_TYPE_ERROR, M_KIND_NUMBER, static_cast<int>(k));
    return ST_INVALID;
}

// text into the caller's buffer; 1084 when it does not fit there or in the
// buffer it is built in.
tbs_status_t put(const std::string &text, size_t size, char *buffer) {
    if (text.size() >= TEXT_MAX || !buffer || size == 0) return too_small();
    return strutl_cpy_buf(buffer, text.c_str(), size) ? too_small() : TBS_ST_OK;
}

const char *s(const char *p) { return p ? p : ""; }

template <class Id> tbs_status_t whole_text(const Id &id, size_t size, char *buffer,
                                            tbs_status_t (*qual)(const Id *, size_t, char *)) {
    char q[TEXT_MAX];
    if (tbs_status_t st = qual(&id, sizeof q, q)) return st;
    return put(std::string(tbs_acl_utl_id_kind_to_str(id.kind)) + ":" + q, size, buffer);
}

// Kind names in the order they are tried; Domain only in the plain form.
struct kind_name {
    const char *text;
    tbs_acl_id_kind_t kind;
    bool plain_only;
};
constexpr kind_name kind_names[] = {
    {"User", TBS_ACL_ID_KIND_USER, false},         {"Group", TBS_ACL_ID_KIND_GROUP, false},
    {"Owner-User", TBS_ACL_ID_KIND_OWNER_USER, false}, {"Owner-Group", TBS_ACL_ID_KIND_OWNER_GROUP, false},
    {"Domain", TBS_ACL_ID_KIND_DOMAIN, true},      {"Everyone", TBS_ACL_ID_KIND_EVERYONE, false},
    {"Role", TBS_ACL_ID_KIND_ROLE, false},
};

tbs_status_t tbs_acl_utl_id_kind_from_str(const char *text, form_t form, tbs_acl_id_kind_t *kind) {
    for (const kind_name &k : kind_names)
        if (text && (form == PLAIN || !k.plain_only) && strutl_stricoll(text, k.text) == 0) {
            *kind = k.kind;
            return TBS_ST_OK;
        }
    print(IMSG_TYPE_ERROR, M_KIND_TEXT, s(text));
    return ST_INVALID;
}

// The parts of an identity text: kind text, and the qualifier split at its
// first "/" or backslash.
struct parts {
    char buf[TEXT_MAX];
    const char *kind = buf, *domain, *name;
    char *qual;
    explicit parts(const char *text) {
        strutl_cpy_buf(buf, text ? text : "", sizeof buf);
        qual = buf + std::strlen(buf);
        if (char *colon = std::strchr(buf, ':')) {
            *colon = '\0';
            qual = colon + 1;
        }
        domain = qual;
        name = qual + std::strlen(qual);
        int pos = 0, idx = 0;
        if (strutl_find_char_from(qual, 0, "/\\", &pos, &idx)) {
            qual[pos] = '\0';
            name = qual + pos + 1;
        }
    }
};

// Heap copies into the identity's fields; false when memory ran out.
template <class Id> bool set_strings(Id *id, const char *domain, const char *name) {
    char *d = nullptr, *n = nullptr;
    if ((domain && !(d = stg_strdup(domain))) || (name && !(n = stg_strdup(name)))) {
        stg_free(d);
        return false;
    }
    id->domain = d;
    id->name = n;
    return true;
}

}  // namespace

const char *tbs_acl_utl_id_kind_to_str(tbs_acl_id_kind_t kind) {
    if (kind >= TBS_ACL_ID_KIND_NONE && kind <= TBS_ACL_ID_KIND_ROLE) return kind_texts[kind];
    tbs_tls_block_t *blk = tbs_tls_get_block();
    if (!blk->acl_kind_text) blk->acl_kind_text = static_cast<char *>(tbs_tls_alloc(blk, 100));
    imsg_snprintf(blk->acl_kind_text, 100, _tbs_acl_tbs_msg_table_adr(), M_KIND_NUMBER,
                  static_cast<int>(kind));
    return blk->acl_kind_text;
}

tbs_status_t tbs_acl_utl_id_qual_to_str(const tbs_acl_id_t *id, size_t size, char *buffer) {
    if (!known(id->kind)) return unknown_kind(id->kind);
    switch (id->kind) {
    case TBS_ACL_ID_KIND_USER:
    case TBS_ACL_ID_KIND_GROUP:
        return put(std::string(s(id->domain)) + "\\" + s(id->name), size, buffer);
    case TBS_ACL_ID_KIND_DOMAIN: return put(s(id->domain), size, buffer);
    case TBS_ACL_ID_KIND_ROLE: return put(s(id->name), size, buffer);
    default: return put("", size, buffer);
    }
}

tbs_status_t tbs_sid_acl_utl_id_qual_to_str(const tbs_sid_acl_id_t *id, size_t size, char *buffer) {
    switch (id->kind) {
    case TBS_ACL_ID_KIND_USER: return put(sysutl_usid_to_user(&id->sid, 2, nullptr), size, buffer);
    case TBS_ACL_ID_KIND_GROUP: return put(sysutl_gsid_to_group(&id->sid, 2, nullptr), size, buffer);
    case TBS_ACL_ID_KIND_ROLE: return put(s(id->name), size, buffer);
    case TBS_ACL_ID_KIND_EVERYONE:
    case TBS_ACL_ID_KIND_OWNER_USER:
    case TBS_ACL_ID_KIND_OWNER_GROUP: return put("", size, buffer);
    default: return unknown_kind(id->kind);  // a Domain has no text in this form
    }
}

tbs_status_t tbs_acl_utl_id_to_str(const tbs_acl_id_t *id, size_t size, char *buffer) {
    return whole_text(*id, size, buffer, tbs_acl_utl_id_qual_to_str);
}

tbs_status_t tbs_sid_acl_utl_id_to_str(const tbs_sid_acl_id_t *id, size_t size, char *buffer) {
    return whole_text(*id, size, buffer, tbs_sid_acl_utl_id_qual_to_str);
}

tbs_status_t tbs_acl_utl_id_from_str(const char *text, tbs_acl_id_t *id) {
    *id = {};
    parts p(text);
    tbs_acl_id_kind_t kind;
    if (tbs_status_t st = tbs_acl_utl_id_kind_from_str(p.kind, PLAIN, &kind)) return st;
    bool ok = kind == TBS_ACL_ID_KIND_ROLE ? set_strings(id, "", p.qual)
                                           : set_strings(id, p.domain, p.name);
    if (!ok) return no_memory();
    id->kind = kind;
    return TBS_ST_OK;
}

tbs_status_t tbs_sid_acl_utl_id_from_str(const char *text, tbs_sid_acl_id_t *id) {
    *id = {};
    id->sid = CREDUTL_SID_NOBODY;
    parts p(text);
    tbs_acl_id_kind_t kind;
    if (tbs_status_t st = tbs_acl_utl_id_kind_from_str(p.kind, SID, &kind)) return st;
    tbs_status_t st = TBS_ST_OK;
    switch (kind) {
    case TBS_ACL_ID_KIND_ROLE:
        if (!set_strings(id, nullptr, p.qual)) return no_memory();
        id->kind = kind;
        return TBS_ST_OK;
    case TBS_ACL_ID_KIND_USER: st = tbs_acl_user_to_usid(p.domain, p.name, &id->sid); break;
    case TBS_ACL_ID_KIND_GROUP: st = tbs_acl_group_to_gsid(p.domain, p.name, &id->sid); break;
    case TBS_ACL_ID_KIND_EVERYONE:
    case TBS_ACL_ID_KIND_OWNER_USER:
    case TBS_ACL_ID_KIND_OWNER_GROUP: break;
    default: return unknown_kind(kind);
    }
    if (st) {
        print(IMSG_TYPE_ERROR, M_UNKNOWN_ID, p.domain, "\\", p.name);
        return st;
    }
    if (!set_strings(id, "", "")) return no_memory();
    id->kind = kind;
    return TBS_ST_OK;
}

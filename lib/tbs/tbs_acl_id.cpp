// ACL identities: the identity check, identity equality, and the string
// and array helpers every ACL module shares.
#include "lib/tbs/tbs_acl_int.h"

#include "lib/ks/imsg.h"
#include "lib/ks/strutl.h"

#include <cstring>

namespace tbs_acl {

namespace {

// Holds the rules for identity strings that the ACL modules share: validation, comparison, copying
// and release. Fields a kind does not use point at this single array, and dup and free_str
// recognize it by address, so it is neither copied nor freed. tbs_acl_check_id puts that pointer
// in place, and the copy and free functions preserve the convention. The array helper grow is
// independent of this.
char empty_string[1] = "";

bool blank(const char *s) { return !s || !*s; }

}  // namespace

char *shared_empty() { return empty_string; }

// Overwrites unused fields without freeing them, so a caller that owns a string there must keep
// its own pointer. The domain is checked before the name: a plain USER with both blank gets just
// the domain message.
tbs_status_t tbs_acl_check_id(tbs_acl_id_kind_t kind, char **domain, char **name, form_t form) {
    bool need_domain = false, need_name = false;
    switch (kind) {
    case TBS_ACL_ID_KIND_USER:
    case TBS_ACL_ID_KIND_GROUP:
        if (form == SID) {
            *domain = *name = shared_empty();
        } else {
            need_domain = need_name = true;
        }
        break;
    case TBS_ACL_ID_KIND_DOMAIN:
        *name = shared_empty();
        need_domain = true;
        break;
    case TBS_ACL_ID_KIND_EVERYONE:
    case TBS_ACL_ID_KIND_OWNER_USER:
    case TBS_ACL_ID_KIND_OWNER_GROUP:
        *domain = *name = shared_empty();
        break;
    case TBS_ACL_ID_KIND_ROLE:
        *domain = shared_empty();
        need_name = true;
        break;
    default:
        print(IMSG_TYPE_ERROR, M_KIND_NUMBER, static_cast<int>(kind));
        return ST_INVALID;
    }
    if (need_domain && blank(*domain)) {
        print(IMSG_TYPE_ERROR, M_DOMAIN_EMPTY);
        return TBS_ST_ERROR;
    }
    // Comes before the general name check so that a blank role in the SID form gets its own
    // message. A plain role skips the character check and needs only a non-blank name.
    if (kind == TBS_ACL_ID_KIND_ROLE && form == SID) {
        if (blank(*name)) {
            print(IMSG_TYPE_ERROR, M_ROLE_NAME_EMPTY);
            return TBS_ST_ERROR;
        }
        if (!strutl_is_ok_name(*name, "-", "_-.")) {
            print(IMSG_TYPE_ERROR, M_BAD_ROLE_NAME, *name);
            return TBS_ST_ERROR;
        }
    }
    if (need_name && blank(*name)) {
        print(IMSG_TYPE_ERROR, M_NAME_EMPTY);
        return TBS_ST_ERROR;
    }
    return TBS_ST_OK;
}

bool str_eq(const char *a, const char *b) {
    if (!a || !b) return !a && !b;
    return strutl_stricoll(a, b) == 0;
}

namespace {

// Kinds that equal kinds alone make equal.
bool kind_alone(tbs_acl_id_kind_t k) {
    return k == TBS_ACL_ID_KIND_EVERYONE || k == TBS_ACL_ID_KIND_OWNER_USER ||
           k == TBS_ACL_ID_KIND_OWNER_GROUP;
}

}  // namespace

// Compares fields the kind does not use as well, so a DOMAIN whose name is null differs from one
// whose name is the shared string. Passing both through tbs_acl_check_id first removes that
// difference.
bool id_eq(const tbs_acl_id_t &a, const tbs_acl_id_t &b) {
    if (a.kind != b.kind) return false;
    if (kind_alone(a.kind)) return true;
    return str_eq(a.domain, b.domain) && str_eq(a.name, b.name);
}

bool sid_id_eq(const tbs_sid_acl_id_t &a, const tbs_sid_acl_id_t &b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
    case TBS_ACL_ID_KIND_DOMAIN: return str_eq(a.domain, b.domain);
    case TBS_ACL_ID_KIND_ROLE: return str_eq(a.name, b.name);
    case TBS_ACL_ID_KIND_USER:
    case TBS_ACL_ID_KIND_GROUP: return credutl_sid_eq(&a.sid, &b.sid) != 0;
    // An unknown kind is unequal even to itself here, whereas id_eq would compare its strings.
    default: return kind_alone(a.kind);
    }
}

bool dup(const char *s, char **out) {
    // Compares the address, not the text: an empty string stored elsewhere gets a heap copy of its
    // own.
    if (!s || s == shared_empty()) {
        *out = const_cast<char *>(s);
        return true;
    }
    *out = stg_strdup(s);
    return *out != nullptr;
}

void free_str(char **s) {
    if (*s && *s != shared_empty()) stg_free(*s);
    *s = nullptr;
}

namespace {

// Writes dst only after both copies exist, so a failure leaves it untouched. Strings dst held
// before are not freed.
template <class Id> bool copy_strings(Id *dst, const Id &src) {
    char *d = nullptr, *n = nullptr;
    if (!dup(src.domain, &d)) return false;
    if (!dup(src.name, &n)) {
        free_str(&d);
        return false;
    }
    *dst = src;
    dst->domain = d;
    dst->name = n;
    return true;
}

}  // namespace

bool copy_id(tbs_acl_id_t *dst, const tbs_acl_id_t &src) { return copy_strings(dst, src); }
bool copy_sid_id(tbs_sid_acl_id_t *dst, const tbs_sid_acl_id_t &src) {
    return copy_strings(dst, src);
}

bool grow(void **arr, uint32_t *capacity, uint32_t need, size_t elsize) {
    if (need <= *capacity) return true;
    // Capacity 4 grows to 8 for a need of 5 and to 20 for a need of 20. The 64-bit arithmetic
    // keeps the doubling and the byte count from wrapping before the limit check.
    uint64_t cap = uint64_t(*capacity) * 2;
    if (cap < need) cap = need;
    if (cap * elsize > UINT32_MAX) return false;
    void *p = stg_realloc(*arr, static_cast<size_t>(cap * elsize));
    if (!p) return false;
    // Clears just the added elements, so unused slots read as zero.
    std::memset(static_cast<char *>(p) + size_t(*capacity) * elsize, 0,
                static_cast<size_t>((cap - *capacity) * elsize));
    *arr = p;
    *capacity = static_cast<uint32_t>(cap);
    return true;
}

}  // namespace tbs_acl

// Releases the strings but not the record. The pointers become null, so a second call does
// nothing.
void tbs_acl_free_id(tbs_acl_id_t *id) {
    if (!id) return;
    tbs_acl::free_str(&id->domain);
    tbs_acl::free_str(&id->name);
}

void tbs_sid_acl_free_id(tbs_sid_acl_id_t *id) {
    if (!id) return;
    tbs_acl::free_str(&id->domain);
    tbs_acl::free_str(&id->name);
}

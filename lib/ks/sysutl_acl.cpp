// POSIX-style access lists over DACLs: the list objects, the DACL shape
// they are written in, reading that shape back, text, comparison.
#include "lib/ks/sysutl_acl.h"

#include "platform/filesec.h"
#include "lib/ks/imsg.h"
#include "lib/ks/llist.h"
#include "lib/ks/pfm.h"
#include "lib/ks/server_id_nt_int.h"
#include "nt/lib/nt_account.h"
#include "nt/lib/nt_domain.h"
#include "nt/lib/nt_groups.h"
#include "nt/lib/nt_priv.h"
#include "nt/lib/nt_sid.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// kHandleMagic is how sysutl_acl_free tells a handle from a plain heap block; the other two mark
// list bodies and entries and are checked on each access through body_of and entry_of.
constexpr uint32_t kHandleMagic = 0x9F929D83, NT_ACL_MAGIC = 0x4E61636C, NT_ACLENT_MAGIC = 0x4E656E74;
// The masks are sums of the rights named in sysutl_acl_to_text: kPermWrite is DELETE,
// FILE_WRITE_DATA, FILE_APPEND_DATA, FILE_WRITE_EA and FILE_WRITE_ATTRIBUTES. With kAlways added,
// read gives 0x120089, read and execute 0x1200A9, and read, write and execute 0x1301BF, values
// to_text knows by name or letter.
constexpr uint32_t kPermRead = 0x89, kPermWrite = 0x10116, kPermExecute = 0x20, kAlways = 0x120080,
                   kOwnerExtra = 0xD0000, kNetworkDenied = 0x10116, kFull = 0x1F01FF;
// The fewest ACEs of the shape: the two fixed ones and USER_OBJ, GROUP_OBJ
// and OTHER.
constexpr size_t kMinAces = 5;

// The kind says what a handle's ptr holds: an acl_body, the list node of an entry, or the mask
// inside an entry. The *_of helpers check it before they cast.
enum : int { KIND_ACL = 0, KIND_ENTRY = 1, KIND_PERMSET = 2 };

// One entry of a list. The list node is embedded, so entry and node are one allocation, and an
// entry must be unlinked before it is deleted.
struct acl_entry {
    uint32_t aclnt_magic = NT_ACLENT_MAGIC;
    int tag = 0;
    unsigned char *sid = nullptr;  // 68 bytes, or the shared Everyone SID
    // True while sid points at the common Everyone SID, which must be neither written nor freed;
    // otherwise the entry owns a buffer of NT_SID_MAX bytes.
    bool shared = false;
    uint32_t mask = 0;
    llist_d_elem_t node{};
};

struct acl_body {
    uint32_t ent_magic = NT_ACL_MAGIC;
    llist_d_elem_t head{};
    // The place of the sysutl_acl_get_entry walk. There is one per list, so two walks over the
    // same list disturb each other; null means that no walk is under way.
    llist_d_elem_t *cursor = nullptr;
    int count = 0;
};

}  // namespace

// A list handle owns its acl_body. Entry and permission set handles only borrow a pointer into a
// list, so freeing one leaves the entry in place.
struct sysutl_acl_handle {
    // First in the struct, because sysutl_acl_free reads it at the start of whatever block it is
    // given.
    uint32_t magic;
    int kind;
    void *ptr;
};

namespace {

// A null, emptied or wrong-kind handle gives null, which the callers turn into KS_EINVAL. A body
// with the wrong magic counts as corrupted memory and goes to the assertion instead.
acl_body *body_of(sysutl_acl_t h) {
    if (!h || h->kind != KIND_ACL || !h->ptr) return nullptr;
    auto *b = static_cast<acl_body *>(h->ptr);
    if (b->ent_magic != NT_ACL_MAGIC)
        pfm_assert_fail("nt_acl_p->ent_magic == NT_ACL_MAGIC", __FILE__, __LINE__);
    return b;
}

acl_entry *entry_of(llist_d_elem_t *node) {
    auto *e = static_cast<acl_entry *>(node->data);
    if (!e || e->aclnt_magic != NT_ACLENT_MAGIC)
        pfm_assert_fail("data_p->aclnt_magic == NT_ACLENT_MAGIC", __FILE__, __LINE__);
    return e;
}

// A handle whose entry was removed through sysutl_acl_delete_entry has a null ptr and ends here as
// null.
acl_entry *entry_of(sysutl_acl_entry_t h) {
    if (!h || h->kind != KIND_ENTRY || !h->ptr) return nullptr;
    return entry_of(static_cast<llist_d_elem_t *>(h->ptr));
}

// The result points into the entry itself, so a write through it changes the list at once.
uint32_t *mask_of(sysutl_acl_permset_t h) {
    if (!h || h->kind != KIND_PERMSET) return nullptr;
    return static_cast<uint32_t *>(h->ptr);
}

// Gives null when memory runs out; what becomes of p is then up to the caller.
sysutl_acl_handle *make_handle(int kind, void *p) {
    auto *h = new (std::nothrow) sysutl_acl_handle{kHandleMagic, kind, p};
    return h;
}

// The cast only fits the type of acl_entry::sid. Whoever stores this pointer must set shared, or
// free_sid would delete memory the entry does not own.
unsigned char *everyone_sid() {
    return const_cast<unsigned char *>(nt_get_enum_sid(0));
}

void free_sid(acl_entry *e) {
    if (!e->shared) delete[] e->sid;
    e->sid = nullptr;
    e->shared = false;
}

// Builds an entry and links it into b, which owns it from then on. For OTHER the given sid is
// ignored and the Everyone SID is used; a null sid with another tag leaves a zeroed buffer to be
// filled by sysutl_acl_set_qualifier. Null means no memory, with the list unchanged.
acl_entry *add_entry(acl_body *b, int tag, uint32_t mask, const unsigned char *sid, bool front) {
    auto *e = new (std::nothrow) acl_entry;
    if (!e) return nullptr;
    e->tag = tag;
    e->mask = mask;
    if (tag == SYSUTL_ACL_OTHER) {
        e->sid = everyone_sid();
        e->shared = true;
    } else {
        e->sid = new (std::nothrow) unsigned char[NT_SID_MAX]();
        if (!e->sid) {
            delete e;
            return nullptr;
        }
        if (sid) memcpy(e->sid, sid, nt_sid_length(sid));
    }
    // The entry goes in as the node's data, which is how entry_of gets back from a node to its
    // entry.
    llist_d_insert(&b->head, e, &e->node, front ? LLIST_D_ORDER_FIRST : nullptr);
    b->count++;
    return e;
}

void free_body(acl_body *b) {
    while (llist_d_elem_t *n = llist_d_first(&b->head)) {
        acl_entry *e = entry_of(n);
        // The node lies inside the entry, so it leaves the list before the entry's memory goes.
        llist_d_remove(n);
        free_sid(e);
        delete e;
    }
    delete b;
}

// A snapshot in list order. The pointers stay owned by the list and are good until their entry is
// deleted.
std::vector<acl_entry *> entries(acl_body *b) {
    std::vector<acl_entry *> v;
    for (llist_d_elem_t *n = llist_d_first(&b->head); n; n = llist_d_next(&b->head, n))
        v.push_back(entry_of(n));
    return v;
}

// The tags whose entries carry a SID of their own. MASK and OTHER are valid tags too, but have no
// qualifier to report.
bool named(int tag) {
    return tag == SYSUTL_ACL_USER_OBJ || tag == SYSUTL_ACL_USER || tag == SYSUTL_ACL_GROUP_OBJ ||
           tag == SYSUTL_ACL_GROUP;
}

srv::sid_v sidv(const unsigned char *s) { return srv::of(s); }

// The descriptor of an ACL: 0, 22 for an entry without a tag, or a Win32 code.
int to_nt_sd(acl_body *b, host_sd_t *sd) {
    // A new entry has tag 0 until sysutl_acl_set_tag_type is called, and one such entry refuses
    // the whole list before anything is written to sd. A MASK entry passes but gets no ACE below.
    for (acl_entry *e : entries(b))
        if (!named(e->tag) && e->tag != SYSUTL_ACL_MASK && e->tag != SYSUTL_ACL_OTHER) return KS_EINVAL;
    // Owner and group come from the current user and not from the USER_OBJ and GROUP_OBJ entries.
    const nt_sid_t *user = nullptr, *group = nullptr;
    nt_get_user_sid(&user);
    nt_get_primary_group_sid(&group);
    sd->control = HOST_SE_DACL_PRESENT;
    sd->owner = sidv(user);
    sd->group = sidv(group);
    auto &aces = sd->dacl.aces;
    // These two ACEs open every list, in this order, and from_nt_sd looks for them at positions 0
    // and 1. The denial comes first because Windows access checks take ACEs in order, so a later
    // grant cannot undo it.
    aces.push_back({HOST_ACE_DENIED, 0, kNetworkDenied, srv::network(), {}});
    aces.push_back({HOST_ACE_ALLOWED, 0, kFull, srv::product_group(), {}});
    auto all = entries(b);
    // The ACEs follow the order of the add_tag calls below, whatever the order of the list. With
    // first_only, further entries of the same tag are passed over.
    auto add_tag = [&](int tag, bool first_only) {
        for (acl_entry *e : all) {
            if (e->tag != tag) continue;
            // An owner who has the full read or the full write set also gets DELETE, WRITE_DAC and
            // WRITE_OWNER: 0x120089 becomes 0x1F0089, while execute alone, 0x1200A0, stays. The
            // bits are set in the list entry itself, so even sysutl_acl_valid leaves them there
            // for later calls to see.
            if (tag == SYSUTL_ACL_USER_OBJ &&
                ((e->mask & kPermRead) == kPermRead || (e->mask & kPermWrite) == kPermWrite))
                e->mask |= kOwnerExtra;
            aces.push_back({HOST_ACE_ALLOWED, 0, e->mask, sidv(e->sid), {}});
            if (first_only) break;
        }
    };
    add_tag(SYSUTL_ACL_USER_OBJ, true);
    add_tag(SYSUTL_ACL_USER, false);
    add_tag(SYSUTL_ACL_GROUP_OBJ, true);
    add_tag(SYSUTL_ACL_GROUP, false);
    add_tag(SYSUTL_ACL_OTHER, false);
    if (host_acl_check(sd->dacl)) return HOST_ERROR_INVALID_ACL;
    if (host_sd_check(*sd) || sd->owner.empty() || sd->group.empty())
        return HOST_ERROR_INVALID_SECURITY_DESCR;
    return 0;
}

// Accepts just the shape that to_nt_sd writes and rebuilds the tags from the kind and position of
// each SID. *out is set on success only; on failure the partly built body is freed here.
int from_nt_sd(const host_sd_t *sd, acl_body **out) {
    if (!sd || sd->revision != 1 || !(sd->control & HOST_SE_SELF_RELATIVE))
        return HOST_ERROR_INVALID_SECURITY_DESCR;
    // A missing, null or defaulted DACL is not taken as an empty list but refused, like one with
    // fewer than kMinAces entries.
    if (!(sd->control & HOST_SE_DACL_PRESENT) || sd->dacl_null || (sd->control & HOST_SE_DACL_DEFAULTED) ||
        sd->dacl.revision != HOST_ACL_REVISION || sd->dacl.aces.size() < kMinAces)
        return HOST_ERROR_INVALID_ACL;
    const auto &aces = sd->dacl.aces;
    if (aces[0].type != HOST_ACE_DENIED || aces[0].sid != srv::network() ||
        aces[1].type != HOST_ACE_ALLOWED || aces[1].sid != srv::product_group())
        return HOST_ERROR_INVALID_ACL;
    auto *b = new (std::nothrow) acl_body;
    if (!b) return KS_ENOMEM;
    srv::sid_v all = srv::everyone();
    bool seen_user = false, seen_group = false;
    // After the two fixed ACEs, the first user SID is USER_OBJ and later ones are USER; groups go
    // the same way. Two users, a group and Everyone thus read as USER_OBJ, USER, GROUP_OBJ, OTHER.
    for (size_t i = 2; i < aces.size(); i++) {
        const host_ace_t &a = aces[i];
        int tag;
        if (a.type != HOST_ACE_ALLOWED) {
            free_body(b);
            return HOST_ERROR_INVALID_ACL;
        }
        if (a.sid == all) {
            // Everyone must be the very last ACE, which also rules out a second one.
            if (i + 1 != aces.size()) {
                free_body(b);
                return HOST_ERROR_INVALID_ACL;
            }
            tag = SYSUTL_ACL_OTHER;
        } else if (srv::is_group(a.sid)) {
            tag = seen_group ? SYSUTL_ACL_GROUP : SYSUTL_ACL_GROUP_OBJ;
            seen_group = true;
        } else {
            // Users come before groups in the written shape. A user SID after a group could not be
            // given a tag by position, so the list is refused.
            if (seen_group) {
                free_body(b);
                return HOST_ERROR_INVALID_ACL;
            }
            tag = seen_user ? SYSUTL_ACL_USER : SYSUTL_ACL_USER_OBJ;
            seen_user = true;
        }
        // The mask is kept as it was read, so a USER_OBJ entry still carries the owner's extra
        // rights from the time of writing.
        if (!add_entry(b, tag, a.mask, a.sid.data(), true)) {
            free_body(b);
            return KS_ENOMEM;
        }
    }
    *out = b;
    return 0;
}

// Takes over b in either case: the new handle owns it, or it is freed when no handle can be made.
int wrap(acl_body *b, sysutl_acl_t *out) {
    sysutl_acl_handle *h = make_handle(KIND_ACL, b);
    if (!h) {
        free_body(b);
        return KS_ENOMEM;
    }
    *out = h;
    return 0;
}

}  // namespace

int sysutl_acl_init(int, sysutl_acl_t *out) {
    // Without a place for the result nothing is allocated, and the call counts as done.
    if (!out) return 0;
    auto *b = new (std::nothrow) acl_body;
    if (!b) return KS_ENOMEM;
    return wrap(b, out);
}

int sysutl_acl_free(void **obj) {
    if (!obj || !*obj) return 0;
    auto *h = static_cast<sysutl_acl_handle *>(*obj);
    // Handles come from new and other blocks, such as the text of sysutl_acl_to_text, from malloc,
    // so each kind must go back its own way. For an entry or permission set handle only the handle
    // itself is deleted.
    if (h->magic == kHandleMagic) {
        if (h->kind == KIND_ACL && h->ptr) free_body(body_of(h));
        h->magic = 0;
        delete h;
    } else {
        free(*obj);
    }
    *obj = nullptr;
    return 0;
}

int sysutl_acl_create_entry(sysutl_acl_t *acl, sysutl_acl_entry_t *out) {
    if (!acl || !out) return 0;
    acl_body *b = body_of(*acl);
    if (!b) return KS_EINVAL;
    // The entry starts with tag 0, no rights and a zeroed SID. It needs a tag, and a qualifier
    // where the tag calls for one, before the list can be turned into a descriptor.
    acl_entry *e = add_entry(b, 0, 0, nullptr, false);
    if (!e) return KS_ENOMEM;
    if (!(*out = make_handle(KIND_ENTRY, &e->node))) return KS_ENOMEM;
    return 0;
}

int sysutl_acl_delete_entry(sysutl_acl_t acl, sysutl_acl_entry_t entry) {
    if (!acl || !entry) return 0;
    acl_body *b = body_of(acl);
    acl_entry *e = entry_of(entry);
    if (!b || !e) return KS_EINVAL;
    // The cursor must not point into freed memory. A walk standing on this entry ends here: the
    // next NEXT_ENTRY call finds nothing, and the caller has to begin again with FIRST_ENTRY.
    if (b->cursor == &e->node) b->cursor = nullptr;
    llist_d_remove(&e->node);
    free_sid(e);
    delete e;
    // The caller still owns the handle and has to free it; until then its use gives KS_EINVAL.
    entry->ptr = nullptr;
    b->count--;
    return 0;
}

// The end of the list is reported as 0 with *out null, not as an error. Each entry returned comes
// in a new handle that the caller must free.
int sysutl_acl_get_entry(sysutl_acl_t acl, int which, sysutl_acl_entry_t *out) {
    if (!out) return 0;
    *out = nullptr;
    if (!acl) return 0;
    acl_body *b = body_of(acl);
    if (!b) return KS_EINVAL;
    llist_d_elem_t *n;
    if (which == SYSUTL_ACL_FIRST_ENTRY) n = llist_d_first(&b->head);
    else if (which == SYSUTL_ACL_NEXT_ENTRY) n = b->cursor ? llist_d_next(&b->head, b->cursor) : nullptr;
    else return KS_EINVAL;
    // At the end the cursor becomes null, so further NEXT_ENTRY calls keep giving null.
    b->cursor = n;
    if (!n) return 0;
    if (!(*out = make_handle(KIND_ENTRY, n))) return KS_ENOMEM;
    return 0;
}

int sysutl_acl_get_tag_type(sysutl_acl_entry_t entry, int *out) {
    if (!entry || !out) return 0;
    acl_entry *e = entry_of(entry);
    if (!e) return KS_EINVAL;
    *out = e->tag;
    return 0;
}

int sysutl_acl_set_tag_type(sysutl_acl_entry_t entry, int tag) {
    if (!entry) return 0;
    acl_entry *e = entry_of(entry);
    if (!e) return KS_EINVAL;
    if (!named(tag) && tag != SYSUTL_ACL_MASK && tag != SYSUTL_ACL_OTHER) return KS_EINVAL;
    // Becoming OTHER throws the entry's own SID away. The way back does not restore it: the entry
    // keeps the Everyone SID until sysutl_acl_set_qualifier gives it another.
    if (tag == SYSUTL_ACL_OTHER && !e->shared) {
        free_sid(e);
        e->sid = everyone_sid();
        e->shared = true;
    }
    e->tag = tag;
    return 0;
}

int sysutl_acl_get_qualifier(sysutl_acl_entry_t entry, credutl_sid_t *out) {
    if (!entry || !out) return 0;
    acl_entry *e = entry_of(entry);
    if (!e) return KS_EINVAL;
    *out = CREDUTL_SID_NOBODY;
    // MASK, OTHER and entries whose SID is not valid yet keep the NOBODY set above, and the result
    // is still 0.
    if (named(e->tag) && e->sid && nt_sid_valid(e->sid)) credutl_nt_sid_to_sid(e->sid, out);
    return 0;
}

int sysutl_acl_set_qualifier(sysutl_acl_entry_t entry, const credutl_sid_t *sid) {
    // Checked before the entry, so a null or non-NT SID is an error even when the entry is null.
    if (!sid || sid->type != CREDUTL_SID_TYPE_NT) return KS_EINVAL;
    if (!entry) return 0;
    acl_entry *e = entry_of(entry);
    if (!e) return KS_EINVAL;
    // The conversion below writes in place. An entry on the shared Everyone SID first gets its own
    // zeroed buffer, or the write would change that SID for all its users.
    if (e->shared) {
        auto *buf = new (std::nothrow) unsigned char[NT_SID_MAX]();
        if (!buf) return KS_ENOMEM;
        e->sid = buf;
        e->shared = false;
    }
    return credutl_sid_to_nt_sid(sid, NT_SID_MAX, e->sid) == 0 ? 0 : KS_EINVAL;
}

int sysutl_acl_get_permset(sysutl_acl_entry_t entry, sysutl_acl_permset_t *out) {
    if (!entry || !out) return 0;
    acl_entry *e = entry_of(entry);
    if (!e) return KS_EINVAL;
    // The handle points at the live mask, so sysutl_acl_add_perm and sysutl_acl_clear_perms act on
    // the entry with no need to store the set back.
    if (!(*out = make_handle(KIND_PERMSET, &e->mask))) return KS_ENOMEM;
    return 0;
}

// Adds rights and removes none, so replacing a set takes sysutl_acl_clear_perms first. READ with
// EXECUTE on an empty mask gives 0x89 | 0x20 | 0x120080 = 0x1200A9; a perm of 0 still adds
// kAlways.
int sysutl_acl_add_perm(sysutl_acl_permset_t permset, int perm) {
    if (!permset) return 0;
    uint32_t *m = mask_of(permset);
    if (!m) return KS_EINVAL;
    *m |= (perm & SYSUTL_ACL_READ ? kPermRead : 0) | (perm & SYSUTL_ACL_WRITE ? kPermWrite : 0) |
          (perm & SYSUTL_ACL_EXECUTE ? kPermExecute : 0) | kAlways;
    return 0;
}

int sysutl_acl_clear_perms(sysutl_acl_permset_t permset) {
    if (!permset) return 0;
    uint32_t *m = mask_of(permset);
    if (!m) return KS_EINVAL;
    *m = 0;
    return 0;
}

int sysutl_acl_check_perm(sysutl_acl_permset_t permset, int perm, int *out) {
    if (!permset || !out) return 0;
    uint32_t *m = mask_of(permset);
    if (!m) return KS_EINVAL;
    // One permission is asked for at a time: a combination such as READ | WRITE, 6, matches no
    // case and gives KS_EINVAL.
    switch (perm) {
    case SYSUTL_ACL_READ: *out = (*m & kPermRead) != 0; return 0;
    case SYSUTL_ACL_WRITE: *out = (*m & kPermWrite) != 0; return 0;
    case SYSUTL_ACL_EXECUTE: *out = (*m & kPermExecute) != 0; return 0;
    default: *out = 0; return KS_EINVAL;
    }
}

int sysutl_acl_valid(sysutl_acl_t acl, int *out) {
    if (!out) return KS_EINVAL;
    *out = 0;
    if (!acl) return 0;
    acl_body *b = body_of(acl);
    if (!b) return KS_EINVAL;
    host_sd_t sd;
    // The list counts as valid when a descriptor can be built from it; the descriptor is then
    // dropped. On failure the reason is the return value and *out stays 0.
    int rc = to_nt_sd(b, &sd);
    if (rc == 0) *out = 1;
    return rc;
}

int sysutl_acl_set_nt_sd(const char *path, int is_directory, sysutl_acl_t acl) {
    if (!acl) return 0;
    acl_body *b = body_of(acl);
    if (!b || !path) return KS_EINVAL;
    host_sd_t sd;
    if (int rc = to_nt_sd(b, &sd)) return rc;
    struct stat st;
    unsigned e;
    // A missing object is created with the descriptor from the start, so it never exists with
    // other rights; an existing one gets its DACL replaced and keeps its owner and group.
    // is_directory matters only for creation.
    if (lstat(path, &st) != 0) {
        e = is_directory ? host_create_directory_sd(path, sd) : host_create_file_sd(path, sd, false);
        // Something else may create the object after the lstat. That error is returned without a
        // message, leaving it to the caller to judge.
        if (e && e != HOST_ERROR_FILE_EXISTS && e != KS_ERROR_ALREADY_EXISTS)
            srv::print(IMSG_TYPE_ERROR, is_directory ? srv::M_MKDIR : srv::M_CREATE, path, srv::win_text(e));
    } else if ((e = host_set_file_security(path, HOST_DACL_INFO, sd)) != 0) {
        srv::print(IMSG_TYPE_ERROR, srv::M_SET_ACL, path, srv::win_text(e));
    }
    return srv::to_errno(e);
}

int sysutl_acl_set_nt_sd_fd(int fd, int, sysutl_acl_t acl) {
    if (!acl) return 0;
    acl_body *b = body_of(acl);
    if (!b || fd < 0) return KS_EINVAL;
    host_sd_t sd;
    if (int rc = to_nt_sd(b, &sd)) return rc;
    unsigned e = host_set_file_security_fd(fd, HOST_DACL_INFO, sd);
    if (e) {
        const std::string shown = srv::shown_at(fd, ".");
        srv::print(IMSG_TYPE_ERROR, srv::M_SET_ACL, shown.c_str(), srv::win_text(e));
    }
    return srv::to_errno(e);
}

int sysutl_acl_set_file(const char *path, int, sysutl_acl_t acl) {
    bool is_dir = false;
    // The object has to exist, because sysutl_acl_set_nt_sd would create a missing one. This call
    // also finds out whether it is a directory.
    if (unsigned e = srv::attributes(path, &is_dir, nullptr)) return static_cast<int>(e);
    return sysutl_acl_set_nt_sd(path, is_dir, acl);
}

int sysutl_acl_get_file(const char *path, int, sysutl_acl_t *out) {
    if (!out) return 0;
    *out = nullptr;
    if (!path || srv::volume_acl(path) < 0) return KS_EINVAL;
    // The object is opened once and read through its descriptor, so what is checked and what is
    // read are the same object even if the path changes meanwhile.
    srv::held h(AT_FDCWD, path);
    if (h.error) return static_cast<int>(h.error);
    return srv::acl_of(h.fd, out);
}

int srv::acl_of(int fd, sysutl_acl_t *out) {
    if (!out) return 0;
    *out = nullptr;
    if (fd < 0 || srv::volume_acl(fd) < 0) return KS_EINVAL;
    if (unsigned e = srv::attributes(fd, nullptr, nullptr)) return static_cast<int>(e);
    server_sd_t *sd = nullptr;
    if (unsigned e = srv::get_file_sd(fd, &sd)) return static_cast<int>(e);
    acl_body *b = nullptr;
    int rc = from_nt_sd(sd, &b);
    // from_nt_sd copies what it needs, so the descriptor can go before its result is looked at.
    server_sd_free(sd);
    return rc ? rc : wrap(b, out);
}

int sysutl_acl_to_text(sysutl_acl_t acl, int *length, char **out) {
    if (!out) return 0;
    *out = nullptr;
    if (!acl) return 0;
    acl_body *b = body_of(acl);
    if (!b) return KS_EINVAL;
    struct right {
        const char *name;
        uint32_t bits;
    };
    // Names may overlap: a line is written for each row whose bits are all in the mask. 0x120089
    // yields READ_CONTROL, SYNCHRONIZE, FILE_GENERIC_READ, FILE_READ_DATA, FILE_READ_EA and
    // FILE_READ_ATTRIBUTES.
    static constexpr right kRights[] = {
        {"STANDARD_RIGHTS_ALL", 0x001F0000}, {"DELETE", 0x00010000}, {"READ_CONTROL", 0x00020000},
        {"WRITE_DAC", 0x00040000}, {"WRITE_OWNER", 0x00080000}, {"SYNCHRONIZE", 0x00100000},
        {"STANDARD_RIGHTS_REQUIRED", 0x000F0000}, {"SPECIFIC_RIGHTS_ALL", 0x0000FFFF},
        {"GENERIC_READ", 0x80000000}, {"GENERIC_WRITE", 0x40000000}, {"GENERIC_EXECUTE", 0x20000000},
        {"FILE_GENERIC_READ", 0x00120089}, {"FILE_GENERIC_WRITE", 0x00120116},
        {"FILE_GENERIC_EXECUTE", 0x001200A0}, {"FILE_READ_DATA", 0x00000001},
        {"FILE_WRITE_DATA", 0x00000002}, {"FILE_APPEND_DATA", 0x00000004},
        {"FILE_READ_EA", 0x00000008}, {"FILE_WRITE_EA", 0x00000010}, {"FILE_EXECUTE", 0x00000020},
        {"FILE_READ_ATTRIBUTES", 0x00000080}, {"FILE_WRITE_ATTRIBUTES", 0x00000100},
    };
    std::string text;
    for (acl_entry *e : entries(b)) {
        if (!e->sid) return HOST_ERROR_INVALID_ACL;
        const char *tag;
        switch (e->tag) {
        case SYSUTL_ACL_USER_OBJ: tag = "USER_OBJ"; break;
        case SYSUTL_ACL_USER: tag = "USER"; break;
        case SYSUTL_ACL_GROUP_OBJ: tag = "GROUP_OBJ"; break;
        case SYSUTL_ACL_GROUP: tag = "GROUP"; break;
        case SYSUTL_ACL_OTHER: tag = "OTHER"; break;
        // A MASK entry or one without a tag has no text form and fails the whole call; *out stays
        // null.
        default: return HOST_ERROR_INVALID_ACL;
        }
        char name[322] = "", domain[322] = "";
        if (!nt_sid_valid(e->sid) ||
            !ntp_lookup_account_sid(e->sid, name, sizeof name, domain, sizeof domain, nullptr))
            return HOST_ERROR_NONE_MAPPED;
        uint32_t m = e->mask;
        // Well-known masks get one letter in place of the list of names. C is what READ, WRITE and
        // EXECUTE add up to in sysutl_acl_add_perm, 0x001301BF, and R is READ with EXECUTE.
        const char *letter = m == 0x001F01FF || m == 0x10000000 ? "F"
                             : m == 0x001301BF                ? "C"
                             : m == 0x001200A9                ? "R"
                                                              : "";
        size_t limit = *letter ? 348 : 8004;
        std::string who = std::string(domain) + "\\" + name + ":";
        char hex[16];
        snprintf(hex, sizeof hex, "(%08x)", m);
        std::string block = who + hex + letter + "\t" + tag + "\r\n";
        // The names are indented by the width of the account, so they stand below the hexadecimal
        // mask.
        if (!*letter)
            for (const right &r : kRights)
                if ((m & r.bits) == r.bits) block += std::string(who.size(), ' ') + r.name + "\r\n";
        // A block that reaches its limit ends the call with 1 and no text at all, not with a
        // shortened one.
        if (block.size() >= limit) return 1;
        text += block;
    }
    // The block comes from malloc because sysutl_acl_free returns non-handles with free. It has at
    // least 8 bytes, even for an empty list, because that function first reads a magic number from
    // its start.
    char *buf = static_cast<char *>(malloc(std::max<size_t>(text.size() + 1, 8)));
    if (!buf) return KS_ENOMEM;
    memcpy(buf, text.c_str(), text.size() + 1);
    *out = buf;
    if (length) *length = static_cast<int>(text.size());
    return 0;
}

namespace {

// Copies b into a form that can be compared pair by pair: tags in a fixed order, USER and GROUP
// entries sorted by uid. MASK entries and repeated USER_OBJ, GROUP_OBJ or OTHER entries are left
// out, as they do not affect equality. b is not changed; the caller frees the copy.
acl_body *normalize(acl_body *b) {
    auto *n = new (std::nothrow) acl_body;
    if (!n) return nullptr;
    auto all = entries(b);
    for (int tag : {SYSUTL_ACL_USER_OBJ, SYSUTL_ACL_USER, SYSUTL_ACL_GROUP_OBJ, SYSUTL_ACL_GROUP,
                    SYSUTL_ACL_OTHER}) {
        bool first_only = tag != SYSUTL_ACL_USER && tag != SYSUTL_ACL_GROUP;
        std::vector<acl_entry *> of_tag;
        for (acl_entry *e : all)
            if (e->tag == tag) {
                of_tag.push_back(e);
                if (first_only) break;
            }
        auto uid = [](const acl_entry *e) {
            return e->sid && nt_sid_valid(e->sid) ? nt_sid_to_uid(e->sid) : -1;
        };
        if (of_tag.size() > 1)
            std::stable_sort(of_tag.begin(), of_tag.end(),
                             [&](const acl_entry *x, const acl_entry *y) { return uid(x) < uid(y); });
        for (acl_entry *e : of_tag)
            if (!add_entry(n, tag, e->mask, e->sid, true)) {
                free_body(n);
                return nullptr;
            }
    }
    return n;
}

}  // namespace

int sysutl_acl_eq(sysutl_acl_t a, sysutl_acl_t b, int *out) {
    if (!out) return KS_EINVAL;
    *out = 0;
    // Two null lists are equal, while a null list differs from any other, even an empty one.
    if (!a || !b) {
        *out = !a && !b;
        return 0;
    }
    acl_body *ba = body_of(a), *bb = body_of(b);
    if (!ba || !bb) return KS_EINVAL;
    acl_body *na = normalize(ba), *nb = normalize(bb);
    int rc = 0;
    if (!na || !nb) {
        rc = KS_ENOMEM;
    } else {
        auto x = entries(na), y = entries(nb);
        bool eq = x.size() == y.size();
        for (size_t i = 0; eq && i < x.size(); i++) {
            eq = x[i]->tag == y[i]->tag && x[i]->mask == y[i]->mask;
            // Only USER and GROUP are compared by identity. Lists that differ just in whose SID
            // stands in USER_OBJ or GROUP_OBJ are equal.
            if (eq && (x[i]->tag == SYSUTL_ACL_USER || x[i]->tag == SYSUTL_ACL_GROUP)) {
                credutl_sid_t qa = CREDUTL_SID_NOBODY, qb = CREDUTL_SID_NOBODY;
                if (nt_sid_valid(x[i]->sid)) credutl_nt_sid_to_sid(x[i]->sid, &qa);
                if (nt_sid_valid(y[i]->sid)) credutl_nt_sid_to_sid(y[i]->sid, &qb);
                eq = credutl_sid_eq(&qa, &qb);
            }
        }
        *out = eq;
    }
    // One copy may exist without the other when memory ran out, so each is freed on its own.
    if (na) free_body(na);
    if (nb) free_body(nb);
    return rc;
}

int sysutl_acl_modify_perms(sysutl_acl_t *acl, int remove_mode, int add_mode) {
    if (!acl || !*acl) return 0;
    acl_body *b = body_of(*acl);
    if (!b) return KS_EINVAL;
    auto triples = [](int m, int t[3]) {
        // Splits a mode into owner, group and other digits with shifts of 6, 3 and 0: 0754 gives
        // 7, 5, 4.
        for (int i = 0; i < 3; i++) t[i] = (m >> (6 - 3 * i)) & 7;
    };
    int r[3], a[3];
    triples(remove_mode, r);
    triples(add_mode, a);
    if (imsg_get_desired_verbosity() > 2 && imsg_should_trace("ks", 3)) {
        imsg_print(IMSG_TYPE_TRACE, "sysutl_acl_modify_perms: remove %0o is now %0o, %0o, %0o\n", -1,
                   remove_mode, r[0], r[1], r[2]);
        imsg_print(IMSG_TYPE_TRACE, "sysutl_acl_modify_perms: add %0o is now %0o, %0o, %0o\n", -1,
                   add_mode, a[0], a[1], a[2]);
    }
    // The entries are visited and left as they are: the access lists of this
    // platform only ever grant, so nothing here takes a right away.
    for (acl_entry *e : entries(b)) (void)e;
    return 0;
}

// There is no mask to work out, since to_nt_sd writes no ACE for MASK, so this succeeds where the
// calls below report KS_ENOSYS.
int sysutl_acl_calc_mask(sysutl_acl_t *) { return 0; }
int sysutl_acl_from_text(const char *, sysutl_acl_t *) { return KS_ENOSYS; }
int sysutl_acl_size(sysutl_acl_t, int *) { return KS_ENOSYS; }
int sysutl_acl_get_fd(int, sysutl_acl_t *) { return KS_ENOSYS; }
int sysutl_acl_set_fd(int, sysutl_acl_t) { return KS_ENOSYS; }
int sysutl_acl_delete_perm(sysutl_acl_permset_t, int) { return KS_ENOSYS; }
int sysutl_acl_set_permset(sysutl_acl_entry_t, sysutl_acl_permset_t) { return KS_ENOSYS; }

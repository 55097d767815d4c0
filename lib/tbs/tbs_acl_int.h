// Shared by the ACL modules: statuses, the catalogue's indexes and print
// helpers, the identity check and equality, string and array helpers, and
// the SID entry lists.
#pragma once

#include "lib/tbs/tbs_acl.h"

#include "lib/ks/stg.h"
#include "lib/ks/xdr.h"

#include <cstdint>

namespace tbs_acl {

inline constexpr tbs_status_t ST_NO_MEMORY = 1062, ST_INVALID = 1072, ST_TOO_LARGE = 1084;

// Indexes of the ACL catalogue.
enum : int {
    M_KIND_NUMBER = 0, M_KIND_TEXT = 1, M_PERMISSION = 2, M_DOMAIN_EMPTY = 3, M_NAME_EMPTY = 4,
    M_DECODE = 5, M_EXCLUDED = 6, M_SYNTAX = 7, M_PARSE_ID = 8, M_PARSE_PERMS = 9,
    M_SET_ENTRY = 10, M_EMPTY_PERMS = 11, M_ACL_FORM = 12, M_NOT_ROLE = 13, M_CIRCULAR = 14,
    M_BINDING_LINE = 15, M_ROLE_UNDEFINED = 16, M_EMPTY_ACL = 17, M_EMPTY_ROLEMAP = 18,
    M_ENTRY = 19, M_ROLE = 20, M_ROLE_ID = 21, M_ROLE_NAME_EMPTY = 22, M_UNKNOWN_ID = 23,
    M_NO_ACCOUNT = 24, M_ROLEMAP_FORM = 25, M_SID_ENTRY = 26, M_INDENT = 27,
    M_SID_EMPTY_ACL = 28, M_BAD_ROLE_NAME = 29,
};
// Indexes of the basic types' main catalogue.
enum : int { B_NEWLINE = 1, B_OPEN = 18, B_READ = 20, B_BUFFER_SMALL = 45, B_OP_FAILED = 46 };

// An ACL message of the given type.
void print(int type, int index, ...);
// Basic message 46 for op with the text of 1062; 1062.
tbs_status_t no_memory(const char *op = "tbs_acl");
// Basic message 45; 1084.
tbs_status_t too_small();
// Whether "tbs_acl" is traced at level.
bool tracing(int level);

enum form_t : int { PLAIN = 0, SID = 1 };

// The one empty string that identity fields a kind does not use point at;
// never freed.
char *shared_empty();
// Points the fields that kind does not use at the shared empty string and
// refuses a bad kind (1072), a missing domain or name (1001) and, in the SID
// form, a bad role name (1001), each with its message.
tbs_status_t tbs_acl_check_id(tbs_acl_id_kind_t kind, char **domain, char **name, form_t form);

// Case-insensitive; two nulls are equal, null never equals a string.
bool str_eq(const char *a, const char *b);
bool id_eq(const tbs_acl_id_t &a, const tbs_acl_id_t &b);
bool sid_id_eq(const tbs_sid_acl_id_t &a, const tbs_sid_acl_id_t &b);

// A copy owned by the caller: null stays null, the shared string stays
// shared.  False when memory ran out.
bool dup(const char *s, char **out);
void free_str(char **s);
// Deep copies; on failure nothing is left allocated in dst.
bool copy_id(tbs_acl_id_t *dst, const tbs_acl_id_t &src);
bool copy_sid_id(tbs_sid_acl_id_t *dst, const tbs_sid_acl_id_t &src);

// Room for `need` elements: the array grows to the larger of need and twice
// its capacity.  False when memory ran out (the array stays as it was).
bool grow(void **arr, uint32_t *capacity, uint32_t need, size_t elsize);
template <class T> bool reserve(T **arr, uint32_t *capacity, uint32_t need) {
    return need <= *capacity ||
           grow(reinterpret_cast<void **>(arr), capacity, need, sizeof(T));
}

// A zeroed record from the heap with room for capacity elements in its
// array member; null when memory ran out.
template <class R, class E> R *new_record(E *R::*array, uint32_t capacity) {
    auto *r = static_cast<R *>(stg_malloc(sizeof(R)));
    if (!r) return nullptr;
    *r = {};
    if (capacity && !reserve(&(r->*array), &r->capacity, capacity)) {
        stg_free(r);
        return nullptr;
    }
    return r;
}

// SID entry lists.
tbs_acl_cooked_info_t *new_list(uint32_t capacity);
void free_list(tbs_acl_cooked_info_t **list);
// Appends a deep copy of id with perms; false when memory ran out.
bool append(tbs_acl_cooked_info_t *list, const tbs_sid_acl_id_t &id,
            tbs_acl_permission_set_t perms);
// Frees entry i and moves the last entry into its slot.
void remove_at(tbs_acl_cooked_info_t *list, uint32_t i);
// A new SID ACL whose list has room for capacity entries; null when memory
// ran out (message printed).
tbs_sid_acl_h_t new_sid_acl(uint32_t capacity);
// A plain record's entries: their count, then the counted array of them.
int code_plain_entries(ks_xdr_t *x, tbs_acl_t *acl);

// A SID ACL's count; 0 for a record without list.
inline uint32_t sid_count(tbs_sid_acl_h_t acl) {
    return acl && acl->cooked ? acl->cooked->count : 0;
}

}  // namespace tbs_acl

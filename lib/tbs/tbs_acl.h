// Access-control lists of the basic types: identities, permission sets, the
// plain form (accounts by name) and the SID form (accounts by security
// identity), permission checks, role maps and effective ACLs, the message
// catalogue, the version-1 encodings and the conversion of a SID ACL into a
// storage ACL.  Text forms: tbs_acl_utl.h; XDR routines: tbs_acl_xdr.h.
//
// Ownership: handles belong to whoever created or copied them and are freed
// by the matching free operation; entries and their strings belong to the
// ACL; what find and next return stays valid until the ACL changes.  All
// memory comes from the runtime's heap wrappers (stg_malloc / stg_free).
// No internal locking: one thread uses an ACL or role map at a time (a
// check through SID credentials builds a plain ACL's SID cache).
#pragma once

#include "include/credutl_sid.h"
#include "include/tbs_status.h"
#include "lib/ks/credutl.h"
#include "lib/ks/sysutl_acl.h"

#include <cstddef>
#include <cstdint>

struct imsg_msg_table_t;

// ---- identities and permission sets ----

enum tbs_acl_id_kind_t : int32_t {
    TBS_ACL_ID_KIND_NONE = 0,  // an entry whose account lookup failed
    TBS_ACL_ID_KIND_USER = 1,
    TBS_ACL_ID_KIND_GROUP = 2,
    TBS_ACL_ID_KIND_DOMAIN = 3,
    TBS_ACL_ID_KIND_EVERYONE = 4,
    TBS_ACL_ID_KIND_OWNER_USER = 5,
    TBS_ACL_ID_KIND_OWNER_GROUP = 6,
    TBS_ACL_ID_KIND_ROLE = 7,
};

typedef uint32_t tbs_acl_permission_set_t;

inline constexpr tbs_acl_permission_set_t TBS_ACL_PERM_SPECIFIC_OTHER = 0x0780FFFF,
    TBS_ACL_PERM_DELETE = 0x00010000, TBS_ACL_PERM_ACL_READ = 0x00020000,
    TBS_ACL_PERM_ACL_WRITE = 0x00040000, TBS_ACL_PERM_STANDARD_OTHER = 0x007F0000,
    TBS_ACL_PERM_RESERVED = 0x08000000, TBS_ACL_PERM_GENERIC_ALL = 0x10000000,
    TBS_ACL_PERM_GENERIC_EXECUTE = 0x20000000, TBS_ACL_PERM_GENERIC_WRITE = 0x40000000,
    TBS_ACL_PERM_GENERIC_READ = 0x80000000, TBS_ACL_PERM_GENERIC_OTHER = 0xF0000000;
// What an entry keeps of a permission set.
inline constexpr tbs_acl_permission_set_t TBS_ACL_PERM_STORED = 0x07FFFFFF;

// Plain identity: User, Group, Domain and Role by domain and name.
struct tbs_acl_id_t {
    tbs_acl_id_kind_t kind;
    char *domain;
    char *name;
};
struct tbs_acl_ent_t {
    tbs_acl_id_t id;
    tbs_acl_permission_set_t perms;
};

// SID identity: domain for Domain, name for Role (the role name), sid for
// User and Group (NOBODY for the other kinds).
struct tbs_sid_acl_id_t {
    tbs_acl_id_kind_t kind;
    char *domain;
    char *name;
    credutl_sid_t sid;
};
struct tbs_acl_cooked_ent_t {
    tbs_sid_acl_id_t id;
    tbs_acl_permission_set_t perms;
};
struct tbs_acl_cooked_info_t {
    uint32_t count;
    uint32_t capacity;
    tbs_acl_cooked_ent_t *ents;
};

// One record for both forms.  A plain ACL keeps its entries in the plain
// part and the cache of their SID form in `cooked` (null until a check
// builds it, dropped whenever an entry changes).  A SID ACL has an empty
// plain part and its entries in `cooked`.  A null SID ACL means "no ACL".
struct tbs_acl_t {
    uint32_t count;
    uint32_t capacity;
    tbs_acl_ent_t *ents;
    tbs_acl_cooked_info_t *cooked;
};
typedef tbs_acl_t *tbs_acl_h_t;
typedef tbs_acl_t *tbs_sid_acl_h_t;

// ---- plain ACLs ----
// Statuses: 1062 no memory, 1072 a refused kind or an empty permission set,
// 1001 a missing domain or name, 1002 an absent entry.
tbs_status_t tbs_acl_create(tbs_acl_h_t *out);
tbs_status_t tbs_acl_set_entry(tbs_acl_h_t acl, const tbs_acl_id_t *id,
                               tbs_acl_permission_set_t perms);
tbs_status_t tbs_acl_remove_entry(tbs_acl_h_t acl, const tbs_acl_id_t *id);
tbs_acl_ent_t *tbs_acl_find_entry(tbs_acl_h_t acl, const tbs_acl_id_t *id);
// The entry at *cursor (start at 0), advancing it; null at the end.
tbs_acl_ent_t *tbs_acl_next_entry(tbs_acl_h_t acl, unsigned *cursor);
unsigned tbs_acl_num_entries(tbs_acl_h_t acl);
tbs_status_t tbs_acl_copy(tbs_acl_h_t src, tbs_acl_h_t *out);
void tbs_acl_free(tbs_acl_h_t *acl);
void tbs_acl_free_id(tbs_acl_id_t *id);
// One-sided: 1 when every entry of a has an equal identity in b holding at
// least its bits (and the counts agree), 0 otherwise; 1 for two nulls.
int tbs_acl_cmp_acl(const tbs_acl_h_t *a, const tbs_acl_h_t *b);
// The stored list of a handle and back: deep copies without the cache.
tbs_status_t tbs_acl_get_acl(tbs_acl_h_t acl, tbs_acl_h_t *out);
tbs_status_t tbs_acl_set_acl(tbs_acl_h_t *out, tbs_acl_h_t flat);
void tbs_acl_free_acl(tbs_acl_h_t *flat);
// "domain\name" looked up quietly; NOBODY and 1001 when there is no such
// account.
tbs_status_t tbs_acl_user_to_usid(const char *domain, const char *name, credutl_sid_t *sid);
tbs_status_t tbs_acl_group_to_gsid(const char *domain, const char *name, credutl_sid_t *sid);

// ---- SID ACLs ----
tbs_status_t tbs_sid_acl_create(tbs_sid_acl_h_t *out);
tbs_status_t tbs_sid_acl_set_entry(tbs_sid_acl_h_t acl, const tbs_sid_acl_id_t *id,
                                   tbs_acl_permission_set_t perms);
tbs_status_t tbs_sid_acl_remove_entry(tbs_sid_acl_h_t acl, const tbs_sid_acl_id_t *id);
tbs_acl_cooked_ent_t *tbs_sid_acl_find_entry(tbs_sid_acl_h_t acl, const tbs_sid_acl_id_t *id);
tbs_acl_cooked_ent_t *tbs_sid_acl_next_entry(tbs_sid_acl_h_t acl, unsigned *cursor);
unsigned tbs_sid_acl_num_entries(tbs_sid_acl_h_t acl);
// Deep copies in order, without checks or merging.
tbs_status_t tbs_sid_acl_copy(tbs_sid_acl_h_t src, tbs_sid_acl_h_t *out);
void tbs_sid_acl_free(tbs_sid_acl_h_t *acl);
void tbs_sid_acl_free_id(tbs_sid_acl_id_t *id);
int tbs_sid_acl_cmp_acl(const tbs_sid_acl_h_t *a, const tbs_sid_acl_h_t *b);
// old_id's entry takes new_id (keeping its kind and rights), or merges its
// rights into new_id's entry when that exists.  0 at once for equal ids.
tbs_status_t tbs_sid_acl_replace_id(tbs_sid_acl_h_t acl, const tbs_sid_acl_id_t *old_id,
                                    const tbs_sid_acl_id_t *new_id);
tbs_status_t tbs_sid_acl_get_acl(tbs_sid_acl_h_t acl, tbs_sid_acl_h_t *out);
tbs_status_t tbs_sid_acl_set_acl(tbs_sid_acl_h_t *out, tbs_sid_acl_h_t flat);
void tbs_sid_acl_free_acl(tbs_sid_acl_h_t *flat);
// Estimate: 42 bytes plus the strings per SID entry, 8 plus the strings per
// plain entry.
size_t tbs_sid_acl_size(tbs_sid_acl_h_t acl);
// The entries that can apply to creds (all of them for null creds); owner's
// user is the object's owner, its group the owning group.
tbs_status_t tbs_sid_acl_filter(tbs_sid_acl_h_t acl, const credutl_sid_credentials_t *creds,
                                const credutl_sid_credentials_t *owner, tbs_sid_acl_h_t *out);
// Every User entry folded into one for ids' user, every Group entry into
// one for ids' group.
tbs_status_t tbs_sid_acl_replace_sid_ids(tbs_sid_acl_h_t acl, const credutl_sid_credentials_t *ids,
                                         tbs_sid_acl_h_t *out);

// ---- permission checks ----
// ORs perms into *allowed; 1 when it then covers wanted.
int tbs_acl_add_and_check_perms(tbs_acl_permission_set_t wanted, tbs_acl_permission_set_t perms,
                                tbs_acl_permission_set_t *allowed);
// Everyone, Owner-User, Owner-Group, the client's Domain, User, primary
// Group and groups, in that order; Role entries never count.
tbs_status_t tbs_acl_check_permission(tbs_acl_h_t acl, tbs_acl_permission_set_t wanted,
                                      const credutl_client_t *client, int is_owner,
                                      int in_owning_group, int *granted);
tbs_status_t tbs_sid_acl_check_permission(tbs_sid_acl_h_t acl, tbs_acl_permission_set_t wanted,
                                          const credutl_client_t *client,
                                          const credutl_sid_t *owner,
                                          const credutl_sid_t *owning_group, int *granted);
// The entries in ACL order; Owner-User applies when owner is the user.
tbs_status_t tbs_sid_acl_check_permission_creds(tbs_sid_acl_h_t acl,
                                                tbs_acl_permission_set_t wanted,
                                                const credutl_whole_credentials_t *creds,
                                                const credutl_sid_t *owner,
                                                const credutl_sid_t *owning_group, int *granted);

// ---- role maps ----

struct tbs_rolemap_acl_role_binding_t {
    tbs_sid_acl_id_t role;  // a Role identity
    uint32_t count;
    uint32_t capacity;
    tbs_sid_acl_id_t *ids;  // the identities that play the role
};
// The map and its stored form share this record.
struct tbs_rolemap_acl_bindings_t {
    uint32_t count;
    uint32_t capacity;
    tbs_rolemap_acl_role_binding_t *bindings;
};
typedef tbs_rolemap_acl_bindings_t *tbs_rolemap_acl_h_t;

tbs_status_t tbs_rolemap_acl_create(tbs_rolemap_acl_h_t *out);
void tbs_rolemap_acl_free(tbs_rolemap_acl_h_t *map);
void tbs_rolemap_acl_role_binding_free(tbs_rolemap_acl_role_binding_t *binding);
// Every (role, identity) pair added anew; bindings without identities go.
tbs_status_t tbs_rolemap_acl_copy(tbs_rolemap_acl_h_t src, tbs_rolemap_acl_h_t *out);
unsigned tbs_rolemap_acl_num_role_bindings(tbs_rolemap_acl_h_t map);
unsigned tbs_rolemap_acl_num_role_binding_ids(const tbs_rolemap_acl_role_binding_t *binding);
tbs_rolemap_acl_role_binding_t *tbs_rolemap_acl_next_role_binding(tbs_rolemap_acl_h_t map,
                                                                  unsigned *cursor);
tbs_rolemap_acl_role_binding_t *tbs_rolemap_acl_find_role_binding(tbs_rolemap_acl_h_t map,
                                                                  const tbs_sid_acl_id_t *role);
tbs_sid_acl_id_t *tbs_rolemap_acl_find_binding_id(tbs_rolemap_acl_role_binding_t *binding,
                                                  const tbs_sid_acl_id_t *id);
// 1072 for a role that is not a Role or for a binding that would make a
// role play itself, directly or through other roles.
tbs_status_t tbs_rolemap_acl_add_role_binding(tbs_rolemap_acl_h_t map,
                                              const tbs_sid_acl_id_t *role,
                                              const tbs_sid_acl_id_t *id);
tbs_status_t tbs_rolemap_acl_remove_role_binding(tbs_rolemap_acl_h_t map,
                                                 const tbs_sid_acl_id_t *role,
                                                 const tbs_sid_acl_id_t *id);
tbs_status_t tbs_rolemap_acl_replace_role_binding(tbs_rolemap_acl_h_t map,
                                                  const tbs_sid_acl_id_t *role,
                                                  const tbs_sid_acl_id_t *old_id,
                                                  const tbs_sid_acl_id_t *new_id);
// 1 when id is role or plays it, directly or through roles that play it.
// No role is followed twice, so a cycle in a stored map ends the search.
int tbs_acl_id_in_role(tbs_rolemap_acl_h_t map, const tbs_sid_acl_id_t *role,
                       const tbs_sid_acl_id_t *id);
int tbs_rolemap_contains_id(tbs_rolemap_acl_h_t map, const tbs_sid_acl_id_t *id);
int tbs_rolemap_acl_cmp(const tbs_rolemap_acl_h_t *a, const tbs_rolemap_acl_h_t *b);
// The stored form and back: deep copies, role identities without their SID.
tbs_status_t tbs_rolemap_acl_get_bindings(tbs_rolemap_acl_h_t map,
                                          tbs_rolemap_acl_bindings_t **out);
tbs_status_t tbs_rolemap_acl_set_bindings(tbs_rolemap_acl_h_t *out,
                                          const tbs_rolemap_acl_bindings_t *stored);
void tbs_rolemap_acl_bindings_free(tbs_rolemap_acl_bindings_t **stored);
tbs_status_t tbs_rolemap_acl_replace_sid_ids(tbs_rolemap_acl_h_t map,
                                             const credutl_sid_credentials_t *ids,
                                             tbs_rolemap_acl_h_t *out);
// The policy with every Role entry replaced by the identities bound to the
// role; one entry per identity with the union of its rights.  1001 for an
// identity without a key text (a Domain entry).
tbs_status_t tbs_rolemap_acl_generate_effective_acl(tbs_sid_acl_h_t policy_acl,
                                                    tbs_rolemap_acl_h_t map,
                                                    tbs_sid_acl_h_t *out);

// ---- catalogue, encodings, storage ACLs ----

// "tbs_lib", subsystem "tbs_acl", table 4, 30 texts.
const imsg_msg_table_t *_tbs_acl_tbs_msg_table_adr();

// Version-1 byte strings.  The buffer (free with stg_free) and its length;
// 1062 when the entries do not fit the buffer sized from their count.
tbs_status_t tbs_acl_encode(tbs_acl_h_t acl, unsigned *length, char **buffer);
tbs_status_t tbs_sid_acl_encode(tbs_sid_acl_h_t acl, unsigned *length, char **buffer);
// 1001 for bytes that do not decode, else the status of the copy.
tbs_status_t tbs_acl_decode(unsigned length, const char *buffer, tbs_acl_h_t *out);
tbs_status_t tbs_sid_acl_decode(unsigned length, const char *buffer, tbs_sid_acl_h_t *out);

// The entries granting every bit of wanted as a storage ACL for an object
// of mode `mode` owned by owner's user and group; null for an empty ACL.
tbs_status_t tbs_sid_acl_convert_to_sysutl_acl(tbs_sid_acl_h_t acl,
                                               const credutl_sid_credentials_t *owner, int mode,
                                               tbs_acl_permission_set_t wanted, sysutl_acl_t *out);

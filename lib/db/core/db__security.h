// Security of a schema-80 VOB: policy objects (mtype 43) with one SID ACL
// per object kind, role maps (mtype 44) binding role names to identities
// and naming a policy, and one effective ACL (EACL) per role map: the
// policy's ACLs with every role replaced by what the role map binds to it.
// Every identity named by any of these records is one reference-counted
// SEC_PRINCIPAL record.  Object records carry the id of their role map's
// EACL (0: the default role map, well-known 81); the permission checks
// read only the stored EACL entries, never the policy.
//
// Schema 54 has none of this: every operation but the four frees prints
// message 87 and is refused there.  Credentials are arguments: the servers
// build them from authenticated RPC credentials.
//
// SEC_PRINCIPAL {dbid, kind, hash, identity string, length, count} is found
// by key 10009 (kind, hash, 0) and a byte compare; each record naming it
// holds one reference and the last drop deletes the principal and its
// string.  Identities: User, Group and the owner kinds by the SID's first
// length bytes (a length byte above 34 is refused), Role by its name,
// Everyone by nothing (length 0, whatever name came with it).  A Domain
// identity, or a kind outside 1 to 7, in a policy, a binding or a stored
// entry is refused (message 24).
// - Policies: one SEC_POLICY_MTYPE per covered kind owning set 20001 of
//   SEC_POLICY_ENTRY {principal, permissions}.  Setting deletes and
//   rewrites them, then regenerates every EACL computed from the policy
//   (key 14004) under its own id.  Deleting the policy leaves its EACLs.
// - Role maps: SEC_ROLEMAP owning set 20003 of SEC_ROLE_BINDING (the Role
//   principal), each owning set 20002 of SEC_ROLE_MEMBER.  The role map's
//   EACL header {id, role map, policy, entry count} keeps its id for the
//   role map's life; EACL_ENTRY {id, principal, mtype, permissions} with
//   key 15005 (id, mtype, principal, permissions) answers a check from the
//   key alone.  Reserved words are written 0.
// - Reads: policies in mtype order, bindings in set order, both resuming
//   from the cursor's last mtype or role (8 when it went); EACL reads give
//   one ACL per kind 0 to 44, filtered by credentials, kind (2 read as 5)
//   and permission set; a stored entry of another kind is left out.
// - Checks (db__obj_check_permission_whole, the guarded reads and visible
//   listings of db__obj): the object's EACL, kind 2 as 5; Everyone, then
//   Owner-User / Owner-Group (NOBODY principals; the VOB owner for the VOB
//   object, else the stored attributes, none without them), then the user,
//   the primary group and each further group; the first covering match
//   grants.  Get mode ORs every match.  A denial other than of operations
//   0, 128, 129, 133, 134 goes to the host's access log (message 106: oid,
//   operation name, storage directory, client string).
// - Principal lookups list each policy or role map once (a role through its
//   bindings, any other identity through the role members), optionally only
//   those a check of operation 129 grants.
#pragma once

#include <cstdint>

#include "include/tbs_types.h"
#include "lib/db/core/db__build.h"
#include "lib/db/core/db__cursor.h"
#include "lib/db/core/db__fwd.h"
#include "lib/tbs/tbs_acl.h"
#include "lib/tbs/tbs_vob_xdr.h"

// Kinds an EACL read keeps lists for: 0 to 44.
inline constexpr int32_t DB_SECURITY_MTYPES = 45;

// A policy: count pairs {mtype, ACL} (freed by db__security_policy_free_data).
struct db__security_policy_data_t {
    int32_t count;
    tbs_mtype_sid_acl_t *pairs;
};
// A role map: its policy and its bindings (null: none).
struct db__security_rolemap_data_t {
    tbs_dbid_t policy;
    tbs_rolemap_acl_h_t bindings;
};
// An effective ACL by kind: one pair per kind with entries, in increasing
// mtype.
struct db__security_eacl_data_t {
    int32_t count;
    tbs_mtype_sid_acl_t pairs[DB_SECURITY_MTYPES];
};
// What an EACL read keeps; each part may be null.  An mtype 2 is read as 5
// and rewritten so in the caller's filter.
struct db__security_eacl_filter_whole_t {
    const credutl_whole_credentials_t *creds;
    vob_mtype_t *mtype;
    const tbs_acl_permission_set_t *perms;
};
struct db__security_eacl_filter_t {
    const credutl_sid_credentials_t *creds;
    vob_mtype_t *mtype;
    const tbs_acl_permission_set_t *perms;
};

// ---- policies ----

// Nothing: a policy has no records until its ACLs are set.
template <class S>
void db__security_policy_create_obj(db_handle_t *h, tbs_dbid_t policy);
DB__BUILD80_STUB54(db__security_policy_create_obj, DB__SRC_SECURITY);
// Replaces the ACLs and recomputes every EACL computed from the policy
// (each keeps its id); *changed 1, *rolemap 0.
template <class S>
void db__security_policy_set_info(db_handle_t *h, tbs_dbid_t policy,
                                  const db__security_policy_data_t *data, int32_t *changed,
                                  tbs_dbid_t *rolemap);
DB__BUILD80_STUB54(db__security_policy_set_info, DB__SRC_SECURITY);
// Up to max pairs (-1: 45) in mtype order; 0, or 8 when a continued read
// finds the mtype it stopped at gone.
template <class S>
int32_t db__security_policy_get_info(db_handle_t *h, tbs_dbid_t policy, db__cursor_t **cursor,
                                     db__security_policy_data_t *data, int32_t max);
DB__BUILD80_STUB54(db__security_policy_get_info, DB__SRC_SECURITY);
// Removes the ACLs; the EACLs computed from the policy stay.
template <class S>
void db__security_policy_delete_obj(db_handle_t *h, tbs_dbid_t policy);
DB__BUILD80_STUB54(db__security_policy_delete_obj, DB__SRC_SECURITY);
// The role maps whose EACL was computed from the policy (max above 0).
template <class S>
void db__security_policy_get_rolemaps(db_handle_t *h, tbs_dbid_t policy, db__cursor_t **cursor,
                                      int32_t max, tbs_dbid_t *rolemaps, int32_t *count);
DB__BUILD80_STUB54(db__security_policy_get_rolemaps, DB__SRC_SECURITY);
template <class S>
void db__security_policy_free_data(db__security_policy_data_t *data);
DB__BUILDS(db__security_policy_free_data);

// ---- role maps ----

template <class S>
void db__security_rolemap_create_obj(db_handle_t *h, tbs_dbid_t rolemap);
DB__BUILD80_STUB54(db__security_rolemap_create_obj, DB__SRC_SECURITY);
// Replaces the bindings (and the policy when data's is not 0) and
// recomputes the EACL under its id; *changed 1.
template <class S>
void db__security_rolemap_set_info(db_handle_t *h, tbs_dbid_t rolemap,
                                   const db__security_rolemap_data_t *data, int32_t *changed);
DB__BUILD80_STUB54(db__security_rolemap_set_info, DB__SRC_SECURITY);
template <class S>
void db__security_rolemap_set_policy(db_handle_t *h, tbs_dbid_t rolemap, tbs_dbid_t policy,
                                     int32_t *changed);
DB__BUILD80_STUB54(db__security_rolemap_set_policy, DB__SRC_SECURITY);
// The policy (0 without an EACL) and, for max other than 0, up to max
// bindings (-1: all) in set order; 0, or 8 when a continued read finds the
// binding it stopped at gone.
template <class S>
int32_t db__security_rolemap_get_info(db_handle_t *h, tbs_dbid_t rolemap, db__cursor_t **cursor,
                                      db__security_rolemap_data_t *data, int32_t max);
DB__BUILD80_STUB54(db__security_rolemap_get_info, DB__SRC_SECURITY);
template <class S>
void db__security_rolemap_delete_obj(db_handle_t *h, tbs_dbid_t rolemap);
DB__BUILD80_STUB54(db__security_rolemap_delete_obj, DB__SRC_SECURITY);
// The role map's EACL id, 0 without one.
template <class S>
tbs_dbid_t db__security_rolemap_get_eacl(db_handle_t *h, tbs_dbid_t rolemap);
DB__BUILD80_STUB54(db__security_rolemap_get_eacl, DB__SRC_SECURITY);
// The objects that carry the EACL id (of mtype, 0: any); max above 0.
template <class S>
void db__security_rolemap_next_objs(db_handle_t *h, tbs_dbid_t eacl, vob_mtype_t mtype,
                                    db__cursor_t **cursor, int32_t max, tbs_dbid_t *dbids,
                                    int32_t *count);
DB__BUILD80_STUB54(db__security_rolemap_next_objs, DB__SRC_SECURITY);
template <class S>
void db__security_rolemap_free_data(db__security_rolemap_data_t *data);
DB__BUILDS(db__security_rolemap_free_data);

// ---- effective ACLs ----

// The EACL of the role map (0: the default one) by kind, in one call;
// 8 with an empty result when it has none.  batch is not used.
template <class S>
int32_t db__security_effective_acl_get_info_whole(db_handle_t *h, tbs_dbid_t rolemap,
                                                  db__cursor_t **cursor,
                                                  db__security_eacl_data_t *data, int32_t batch,
                                                  const db__security_eacl_filter_whole_t *filter);
DB__BUILD80_STUB54(db__security_effective_acl_get_info_whole, DB__SRC_SECURITY);
template <class S>
int32_t db__security_effective_acl_get_info(db_handle_t *h, tbs_dbid_t rolemap,
                                            db__cursor_t **cursor, db__security_eacl_data_t *data,
                                            int32_t batch, const db__security_eacl_filter_t *filter);
DB__BUILD80_STUB54(db__security_effective_acl_get_info, DB__SRC_SECURITY);
template <class S>
void db__security_effective_acl_free_data(db__security_eacl_data_t *data);
DB__BUILDS(db__security_effective_acl_free_data);

// ---- permission checks (db__obj_check_permission_whole: db__fwd.h) ----

// *granted 1 when the credentials hold wanted on the object; a denial is
// logged unless op is 0, 128, 129, 133 or 134.
template <class S>
void db__obj_check_permission(db_handle_t *h, tbs_dbid_t object, vob_op_t op,
                              const credutl_sid_credentials_t *creds, uint32_t wanted,
                              int32_t *granted);
DB__BUILD80_STUB54(db__obj_check_permission, DB__SRC_SECURITY);
// Every permission the credentials hold on the object; nothing is logged.
template <class S>
void db__obj_get_permission_whole(db_handle_t *h, tbs_dbid_t object,
                                  const credutl_whole_credentials_t *creds, uint32_t *perms);
DB__BUILD80_STUB54(db__obj_get_permission_whole, DB__SRC_SECURITY);
template <class S>
void db__obj_get_permission(db_handle_t *h, tbs_dbid_t object,
                            const credutl_sid_credentials_t *creds, uint32_t *perms);
DB__BUILD80_STUB54(db__obj_get_permission, DB__SRC_SECURITY);
// The name a denial logs for an operation ("op_kind(N)" for the unnamed).
const char *db__security_op_name(int32_t op, char *buf, size_t size);

// ---- principals ----

// The policies with an ACL entry for the principal, each once; with
// visible set and credentials, only those on which a check of op 129
// grants perms.  Without such a principal *count is 0 and *list untouched;
// else *list is a new list (db__security_principal_free_list).
template <class S>
void db__security_principal_get_policies_whole(db_handle_t *h, tbs_sid_acl_id_t principal,
                                               const credutl_whole_credentials_t *creds,
                                               uint32_t perms, int32_t visible, tbs_dbid_t **list,
                                               int32_t *count);
DB__BUILD80_STUB54(db__security_principal_get_policies_whole, DB__SRC_SECURITY);
template <class S>
void db__security_principal_get_policies(db_handle_t *h, tbs_sid_acl_id_t principal,
                                         const credutl_sid_credentials_t *creds, uint32_t perms,
                                         int32_t visible, tbs_dbid_t **list, int32_t *count);
DB__BUILD80_STUB54(db__security_principal_get_policies, DB__SRC_SECURITY);
// The role maps that bind the principal, as a role or as a role's member.
template <class S>
void db__security_principal_get_rolemaps_whole(db_handle_t *h, tbs_sid_acl_id_t principal,
                                               const credutl_whole_credentials_t *creds,
                                               uint32_t perms, int32_t visible, tbs_dbid_t **list,
                                               int32_t *count);
DB__BUILD80_STUB54(db__security_principal_get_rolemaps_whole, DB__SRC_SECURITY);
template <class S>
void db__security_principal_get_rolemaps(db_handle_t *h, tbs_sid_acl_id_t principal,
                                         const credutl_sid_credentials_t *creds, uint32_t perms,
                                         int32_t visible, tbs_dbid_t **list, int32_t *count);
DB__BUILD80_STUB54(db__security_principal_get_rolemaps, DB__SRC_SECURITY);
// A null list is ignored.
template <class S>
void db__security_principal_free_list(tbs_dbid_t *list);
DB__BUILDS(db__security_principal_free_list);

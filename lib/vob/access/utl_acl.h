// The object library's ACL model: the permission table of each ACL-bearing
// meta-type (names and bits in a fixed order and what the generic rights
// Read, Change, Execute and Full expand to), the permissions that map onto
// access to a container file, whether a user is exempt from a lock
// (utl_user_in_nuser_list), and whether two policies hold the same ACLs.
//
// Tables: VOB (1) 10 names, directory and file elements (2 and 5, one
// table) 14, policy (43) and role map (44) 7 each.  The ACL layer adds the
// standard names ("Delete", "AclRead", "AclWrite") and the generic ones.
// The tables are constant and shared; callers never free them.  Nothing
// here traces or opens a transaction.
#pragma once

#include "lib/ks/credutl.h"
#include "lib/tbs/tbs_acl_utl.h"
#include "lib/tbs/tbs_vob_xdr.h"
#include "lib/vob/names/utl_naming.h"

#include "include/tbs_status.h"

// 0 with the table, its count and a copy of its generic mapping; 1002 for a
// meta-type without a table (nothing written).
tbs_status_t utl_mtype_get_acl_perms(vob_mtype_t mtype, int *count,
                                     const tbs_acl_perm_name_t **table,
                                     tbs_acl_generic_map_t *map);
// 0 with 0x4000 ("read-info") for meta-types 2 and 5; 1002 for every other
// (nothing written).
tbs_status_t utl_mtype_get_mappable_perms(vob_mtype_t mtype, tbs_acl_permission_set_t *perms);
// 1 when the user of creds (null: the calling process) is in the lock's
// exempt list, else 0 (also for a null lock).
int utl_lock_excludes_user(const vob_lock_info_t *lock, const credutl_sid_credentials_t *creds);
// 1 when both policies hold the same ACL for each kind (in any order;
// directory elements match file elements), else 0; symmetric: every entry
// of each has its equal in the other.  ACLs are equal when
// each holds the other's entries with at least their rights; a null ACL
// equals only a null one.  Counts beyond four read four.
int policy_cmp_info(const vob_policy_info_t *a, const vob_policy_info_t *b);

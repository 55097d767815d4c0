// Exported calls of policies (mtype 43), role maps (mtype 44) and their
// effective ACLs: stored and read in pieces behind continuation ids, the
// effective ACL read whole with a filter, the role maps of a policy and
// the objects of a role map.  Each runs in the call frame around the
// record code of db__security.h; a schema-54 database refuses every call
// but the three frees (message 87).  The readers register their input
// dbid on every step, so one deleted between steps gives 8.
//
// Output lists: the entry array and each entry's ACL are new heap blocks
// the matching free call releases; the list record is the caller's.  The
// frees take no transaction, run without a handle too and work on both
// schemas.
//
// Their record code's own status (8 for a resume point that has gone) is
// the call's result.  The policies, role maps and objects the caller names
// are looked up before the record code, which reads them by key only, so an
// unknown one is the caller's 8 (never an empty answer). db_policy_get_info
// refuses a piece size of 0 or below other than -1 (message 24) before the
// list is written: the list has room for max entries only.  The
// effective-ACL reads answer in one step (the id stays 0) as a list with
// room for 45 entries; a kind filter of 2 is written back as 5.  The three
// frees count the call in the handle's statistics; a null handle is the
// schema-80 free.
#pragma once

#include <cstdint>

#include "include/tbs_types.h"
#include "lib/db/core/db__security.h"
#include "lib/db/api/db_handle.h"
#include "lib/tbs/tbs_acl.h"

// A per-kind ACL list: a policy's ACLs, or an effective ACL.
struct db_mtype_acl_list_t {
    tbs_mtype_sid_acl_t *entries;
    uint32_t count;
};
// A role map's policy and bindings (null: none read).
using db_rolemap_info_t = db__security_rolemap_data_t;
// What an effective-ACL read keeps; each part may be null.  creds points
// to credutl_sid_credentials_t for db_effective_acl_get_info and to
// credutl_whole_credentials_t for the _whole form.  A kind of 2 is read
// as 5 and written back so.
struct db_eacl_filter_t {
    const void *creds;
    vob_mtype_t *mtype;
    const tbs_acl_permission_set_t *perms;
};

// Replaces the policy's ACLs and recomputes the effective ACL of every
// role map of the policy; *changed 1, *rolemap 0.
db_status_t db_policy_set_info(db_handle_t *h, tbs_dbid_t policy, const db_mtype_acl_list_t *acls,
                               int32_t *changed, tbs_dbid_t *rolemap);
// One piece of at most max entries (-1: 45, all) in mtype order; any other
// max below 1 is refused (message 24) before acls is written.  0, or 8
// when the kind a continued read resumes at is gone.
db_status_t db_policy_get_info(db_handle_t *h, tbs_dbid_t policy, int32_t *iter_h,
                               db_mtype_acl_list_t *acls, int32_t max);
db_status_t db_policy_free_data(db_handle_t *h, db_mtype_acl_list_t *acls);

// Replaces the bindings (and the policy when info's is not 0).
db_status_t db_rolemap_set_info(db_handle_t *h, tbs_dbid_t rolemap, const db_rolemap_info_t *info,
                                int32_t *changed);
db_status_t db_rolemap_set_policy(db_handle_t *h, tbs_dbid_t rolemap, tbs_dbid_t policy,
                                  int32_t *changed);
// The policy (first step; 0 without an effective ACL) and a piece of max
// bindings (-1: all; 0: none, bindings null).  8, info untouched and the
// iteration left open, when the binding a continued read resumes after
// is gone.
db_status_t db_rolemap_get_info(db_handle_t *h, tbs_dbid_t rolemap, int32_t *iter_h,
                                db_rolemap_info_t *info, int32_t max);
db_status_t db_rolemap_free_data(db_handle_t *h, db_rolemap_info_t *info);

// The effective ACL of the role map (0: the default one) by kind, in one
// step (*iter_h stays 0); 8 with an empty list when it has none.  max is
// not used.
db_status_t db_effective_acl_get_info(db_handle_t *h, tbs_dbid_t rolemap, int32_t *iter_h,
                                      db_mtype_acl_list_t *eacl, int32_t max,
                                      const db_eacl_filter_t *filter);
db_status_t db_effective_acl_get_info_whole(db_handle_t *h, tbs_dbid_t rolemap, int32_t *iter_h,
                                            db_mtype_acl_list_t *eacl, int32_t max,
                                            const db_eacl_filter_t *filter);
db_status_t db_effective_acl_free_data(db_handle_t *h, db_mtype_acl_list_t *eacl);

// The role maps of the policy in dbid order, max (above 0) a step.
db_status_t db_policy_get_rolemaps(db_handle_t *h, tbs_dbid_t policy, int32_t *iter_h,
                                   int32_t max, tbs_dbid_t *out, int32_t *count);
// The id of the role map's effective ACL; 0 without one.
db_status_t db_rolemap_get_eacl(db_handle_t *h, tbs_dbid_t rolemap, int32_t *eacl);
// The objects under the effective-ACL id (of mtype; 0: all) by kind then
// dbid, max (above 0) a step.
db_status_t db_rolemap_next_objs(db_handle_t *h, tbs_dbid_t eacl, vob_mtype_t mtype,
                                 int32_t *iter_h, int32_t max, tbs_dbid_t *out, int32_t *count);

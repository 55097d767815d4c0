// Exported calls of permissions, object security and security principals:
// what credentials may do with an object (checked, with the denial log, or
// reported), objects created with a role map or given one, the visible
// objects of a kind, and the policies and role maps that name a principal.
// Each runs in the call frame around the record code of db__security.h and
// db__obj.h; a schema-54 database refuses every call but the free
// (message 87).  The SID forms turn their credentials into whole ones.
//
// The credentials are the caller's: a server builds them from the
// authenticated identity of its client, never from fields the client sent.
//
// A denial is result 0 with allowed 0, logged (message 106) unless the
// operation is silent.  db_obj_create_with_security and
// db_obj_assoc_rolemap give 8 for a role map that is unknown or has no
// effective ACL (nothing made).  db_obj_create_with_security answers 17 for
// a name an object of that exact mtype holds (null and empty names never
// clash) before anything is made; rolemap 0 (the default role map) is
// allowed for mtypes 1, 2, 5, 43 and 44 only.  db_obj_set_default_rolemap
// is an update iterator of 50 objects a step.  The principal-list free is a
// free row of the frame.
#pragma once

#include <cstdint>

#include "include/tbs_types.h"
#include "lib/db/api/db_handle.h"
#include "lib/ks/credutl.h"
#include "lib/tbs/tbs_acl.h"
#include "lib/tbs/tbs_vob_xdr.h"

// A principal list: the first dbid of a heap vector (fileutl_vec_head_t
// before it), given back with db_security_principal_free_list.
using db_dbid_array_t = tbs_dbid_t *;

// Every permission the credentials hold on the object; never logs.
db_status_t db_obj_get_permission(db_handle_t *h, tbs_dbid_t obj,
                                  const credutl_sid_credentials_t *creds,
                                  tbs_acl_permission_set_t *perms);
db_status_t db_obj_get_permission_whole(db_handle_t *h, tbs_dbid_t obj,
                                        const credutl_whole_credentials_t *creds,
                                        tbs_acl_permission_set_t *perms);
// *allowed 1 when the credentials hold every bit of wanted; a denial
// (result still 0) is logged (message 106) unless op is 0, 128, 129, 133
// or 134.
db_status_t db_obj_check_permission(db_handle_t *h, tbs_dbid_t obj, vob_op_t op,
                                    const credutl_sid_credentials_t *creds,
                                    tbs_acl_permission_set_t wanted, uint32_t *allowed);
db_status_t db_obj_check_permission_whole(db_handle_t *h, tbs_dbid_t obj, vob_op_t op,
                                          const credutl_whole_credentials_t *creds,
                                          tbs_acl_permission_set_t wanted, uint32_t *allowed);

// As db_obj_create without the mapping of old clients' kinds, the object
// associated with the role map (0: the default one, for mtypes 1, 2, 5, 43
// and 44 only; others are refused, message 24).  17, nothing made and
// *object unwritten, when a named object of the mtype has the name.
db_status_t db_obj_create_with_security(db_handle_t *h, const tbs_oid_t *oid, vob_mtype_t mtype,
                                        const char *name, tbs_dbid_t type, tbs_dbid_t second,
                                        const tbs_fstat_db_t *fstat, tbs_dbid_t rolemap,
                                        tbs_dbid_t *object);
// 8 for a role map without an effective ACL.
db_status_t db_obj_assoc_rolemap(db_handle_t *h, tbs_dbid_t obj, tbs_dbid_t rolemap);
// 0 for an object without one.
db_status_t db_obj_get_rolemap(db_handle_t *h, tbs_dbid_t obj, tbs_dbid_t *rolemap);

// One step of db_next_objs; while the VOB enforces ACLs at level 2 or
// less, policies and role maps the credentials may not use with wanted are
// left out, so a step may give fewer than max, or none, and go on.
db_status_t db_next_objs_visible(db_handle_t *h, vob_mtype_t mtype, int32_t *iter_h, int32_t max,
                                 const credutl_sid_credentials_t *creds,
                                 tbs_acl_permission_set_t wanted, tbs_dbid_t *out, int32_t *count);
db_status_t db_next_objs_visible_whole(db_handle_t *h, vob_mtype_t mtype, int32_t *iter_h,
                                       int32_t max, const credutl_whole_credentials_t *creds,
                                       tbs_acl_permission_set_t wanted, tbs_dbid_t *out,
                                       int32_t *count);
// An update iterator: the next 50 objects of the mtype, those without a
// role map given the default one; *count is how many it took.
db_status_t db_obj_set_default_rolemap(db_handle_t *h, vob_mtype_t mtype, int32_t *iter_h,
                                       int32_t *count);

// The policies (role maps) that name the principal, each once; with check
// and credentials, only those on which the credentials hold wanted.  An
// unknown principal: *count 0 and *list untouched.
db_status_t db_security_principal_get_policies(db_handle_t *h, tbs_sid_acl_id_t principal,
                                               const credutl_sid_credentials_t *creds,
                                               tbs_acl_permission_set_t wanted,
                                               tbs_boolean_t check, db_dbid_array_t *list,
                                               uint32_t *count);
db_status_t db_security_principal_get_policies_whole(db_handle_t *h, tbs_sid_acl_id_t principal,
                                                     const credutl_whole_credentials_t *creds,
                                                     tbs_acl_permission_set_t wanted,
                                                     tbs_boolean_t check, db_dbid_array_t *list,
                                                     uint32_t *count);
db_status_t db_security_principal_get_rolemaps(db_handle_t *h, tbs_sid_acl_id_t principal,
                                               const credutl_sid_credentials_t *creds,
                                               tbs_acl_permission_set_t wanted,
                                               tbs_boolean_t check, db_dbid_array_t *list,
                                               uint32_t *count);
db_status_t db_security_principal_get_rolemaps_whole(db_handle_t *h, tbs_sid_acl_id_t principal,
                                                     const credutl_whole_credentials_t *creds,
                                                     tbs_acl_permission_set_t wanted,
                                                     tbs_boolean_t check, db_dbid_array_t *list,
                                                     uint32_t *count);
// A null list is ignored; count is not used.  Works on both schemas.
db_status_t db_security_principal_free_list(db_handle_t *h, db_dbid_array_t list, int32_t count);

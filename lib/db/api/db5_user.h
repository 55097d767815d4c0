// Exported calls of the older process model's users (texts, domain
// memberships, image), the work list, role maps and domains, in both
// schemas.  Each runs in the call frame, area 1; refusals name lib\db\db5.
// What the get calls return is new, for the matching free call.
//
// Schema 54 keeps work-list entries of (task, user, view); schema 80 keeps
// a view's association with a change-management activity (38) or stream
// (39) instead, named by its association id, whose user reads as the
// well-known object 59 (activity) or 60 (stream).
//
// Lookups that find nothing give 2: users by login name or identity (the
// domain is no input dbid), a role map or role users.  Where the record
// code reads an object the caller names by key only (role-map objects and
// roles, a schema-54 work task, listing filters on the first step), the
// call looks it up first (db__require_objects), so an unknown one is the
// caller's 8.  Schema 80's work entries are view associations: an id that
// is none is a missing dbid too (8).  Frees are DB_CALL_FREE rows.
#pragma once

#include <cstdint>

#include "include/tbs_types.h"
#include "lib/db/api/db_handle.h"
#include "lib/tbs/tbs_vob_xdr.h"

// ---- users ----

// Replaces the texts and every membership (the domains are input dbids).
db_status_t db_user_set_info(db_handle_t *h, tbs_dbid_t user, const vob_user_info_t *info);
db_status_t db_user_get_info(db_handle_t *h, tbs_dbid_t user, vob_user_info_t *info);
db_status_t db_user_free_info(db_handle_t *h, vob_user_info_t *info);
db_status_t db_user_set_image(db_handle_t *h, tbs_dbid_t user, vob_image_kind_t kind,
                              const void *image, int32_t length);
db_status_t db_user_get_image(db_handle_t *h, tbs_dbid_t user, vob_image_kind_t *kind,
                              char **image, int32_t *length);
db_status_t db_user_free_image(db_handle_t *h, char *image);
// 2 (*user 0) when no user has the login name (identity) in the domain;
// the domain is no input dbid.
db_status_t db_user_lookup_login_name(db_handle_t *h, tbs_dbid_t domain, const char *login,
                                      tbs_dbid_t *user);
db_status_t db_user_lookup_identity(db_handle_t *h, tbs_dbid_t domain, const char *identity,
                                    tbs_dbid_t *user);

// ---- the work list ----

// Schema 54: a second entry of a triple is refused.  Schema 80: the task
// must be an activity or a stream, the user is not used; *entry is the
// association id (0 when the view keeps another association).
db_status_t db_work_create_entry(db_handle_t *h, tbs_dbid_t task, tbs_dbid_t user,
                                 tbs_dbid_t view, tbs_dbid_t *entry);
db_status_t db_work_delete_entry(db_handle_t *h, tbs_dbid_t entry);
db_status_t db_work_get_entry(db_handle_t *h, tbs_dbid_t entry, tbs_dbid_t *task,
                              tbs_dbid_t *user, tbs_dbid_t *view);
// The entries matching the filters (0: any); a step may return fewer than
// max, or none, and go on.
db_status_t db_work_next_entries(db_handle_t *h, tbs_dbid_t task, tbs_dbid_t user,
                                 tbs_dbid_t view, int32_t *iter_h, int32_t max,
                                 tbs_dbid_t *entries, int32_t *count);

// ---- role maps ----

// Replaces the object's entry for the role by members (users and roles;
// count 0 stores an empty entry).
db_status_t db_role_set_map(db_handle_t *h, tbs_dbid_t object, tbs_dbid_t role,
                            const tbs_dbid_t *members, int32_t count);
// 2 (a null array, count 0) when the object has no entry for the role.
db_status_t db_role_get_map(db_handle_t *h, tbs_dbid_t object, tbs_dbid_t role,
                            tbs_dbid_t **members, int32_t *count);
db_status_t db_role_free_map(db_handle_t *h, tbs_dbid_t *members, int32_t count);
// Role 0 deletes every entry of the object.
db_status_t db_role_delete_map(db_handle_t *h, tbs_dbid_t object, tbs_dbid_t role);
// The (object, role) pairs with entries in key order (of object only, when
// not 0).
db_status_t db_role_next_map_entries(db_handle_t *h, tbs_dbid_t object, int32_t *iter_h,
                                     int32_t max, tbs_dbid_t *objects, tbs_dbid_t *roles,
                                     int32_t *count);
// The users who hold the role on the object: the first entry for the role
// up the object's parent activities (at most 100 steps), nested roles
// resolved where it was found, each user once; for the well-known role 54
// without an entry, the activity's assigned users.  2 when nothing answers.
// A nested role met again within its own resolution is refused.
db_status_t db_role_get_users(db_handle_t *h, tbs_dbid_t object, tbs_dbid_t role,
                              tbs_dbid_t **users, int32_t *count);
db_status_t db_role_free_users(db_handle_t *h, tbs_dbid_t *users, int32_t count);

// ---- domains ----

db_status_t db_domain_set_info(db_handle_t *h, tbs_dbid_t domain, const vob_domain_info_t *info);
db_status_t db_domain_get_info(db_handle_t *h, tbs_dbid_t domain, vob_domain_info_t *info);
db_status_t db_domain_free_info(db_handle_t *h, vob_domain_info_t *info);

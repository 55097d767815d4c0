// Roles (mtype 31) and role maps of the process model.  A ROLE record per
// role object holds its reference count.  A ROLE_MAP_ENTRY per (object,
// role) lists who fills the role on that object (as a rule an activity):
// count 32-bit members, user dbids or role dbids with bit 0x08000000, the
// first 102 bytes inline and the rest as a shared overflow string.  Each
// entry holds one reference on its role and one on each member.
//
// db__role_get_users answers who holds a role on an activity: up the
// activity's parents to the first entry for the role, nested roles
// expanded where that entry was found, each user once.  A role met again
// while it is being expanded (a role containing itself, directly or
// through others) is refused.
//
// ROLE {dbid, count} counts as in db__ref.h; ROLE_MAP_ENTRY {object, role,
// overflow string, count, 102 inline bytes} under the unique key (object,
// role); the overflow's length must be what the count leaves.  Users of a
// role are collected in a growable array (four-word head: capacity, element
// size, area, spare); a nested role without an entry anywhere fails the
// lookup unless the outer role is well-known object 54 (then the activity's
// own users).
#pragma once

#include <cstdint>

#include "include/tbs_types.h"
#include "lib/db/core/db__build.h"
#include "lib/db/core/db__cursor.h"
#include "lib/db/core/db__src.h"

// The bit that marks a role member of a role map.
inline constexpr uint32_t DB_ROLE_MEMBER_BIT = 0x08000000u;
// Bytes of a member list kept in the entry record (70 in schema 53).
#if ORVO_DB_SCHEMA53
inline constexpr int32_t DB_ROLE_MAP_INLINE = 70;
#else
inline constexpr int32_t DB_ROLE_MAP_INLINE = 102;
#endif

template <class S>
void db__role_create_obj(db_handle_t *h, tbs_dbid_t role);
DB__BUILDS(db__role_create_obj);
// 0, or 15 (nothing changes) while the role is referenced.
template <class S>
int32_t db__role_delete_obj(db_handle_t *h, tbs_dbid_t role);
DB__BUILDS(db__role_delete_obj);
// The role objects; a new cursor needs mtype 31.
template <class S>
int32_t db__role_next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor, int32_t max,
                           tbs_dbid_t *dbids, int32_t *count);
DB__BUILDS(db__role_next_objs);
template <class S>
void db__role_add_ref(db_handle_t *h, tbs_dbid_t role);
DB__BUILDS(db__role_add_ref);
template <class S>
void db__role_drop_ref(db_handle_t *h, tbs_dbid_t role);
DB__BUILDS(db__role_drop_ref);
// Replaces the entry of (object, role) by members (users and roles).
template <class S>
void db__role_set_map(db_handle_t *h, tbs_dbid_t object, tbs_dbid_t role, const tbs_dbid_t *members,
                      int32_t count);
DB__BUILDS(db__role_set_map);
// 1 with the members (role bit cleared; a new array, db__role_free_map) when
// the entry exists, else 0 with a null array and count 0.
template <class S>
int32_t db__role_get_map(db_handle_t *h, tbs_dbid_t object, tbs_dbid_t role, tbs_dbid_t **members,
                         int32_t *count);
DB__BUILDS(db__role_get_map);
template <class S>
void db__role_free_map(tbs_dbid_t *members);
DB__BUILDS(db__role_free_map);
// Deletes the entry of (object, role), or every entry of object (role 0),
// releasing what each holds.
template <class S>
void db__role_delete_map(db_handle_t *h, tbs_dbid_t object, tbs_dbid_t role);
DB__BUILDS(db__role_delete_map);
// The (object, role) pairs that have entries (of object only, when not 0).
template <class S>
int32_t db__role_next_map_entries(db_handle_t *h, tbs_dbid_t object, db__cursor_t **cursor,
                                  int32_t max, tbs_dbid_t *objects, tbs_dbid_t *roles,
                                  int32_t *count);
DB__BUILDS(db__role_next_map_entries);
// 1 with the users who hold role on activity (a growable array of user
// dbids, db__role_free_users), else 0 with a null list and count 0.
template <class S>
int32_t db__role_get_users(db_handle_t *h, tbs_dbid_t activity, tbs_dbid_t role, tbs_dbid_t **users,
                           int32_t *count);
DB__BUILDS(db__role_get_users);
template <class S>
void db__role_free_users(tbs_dbid_t *users);
DB__BUILDS(db__role_free_users);

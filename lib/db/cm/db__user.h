// Users (mtype 32) of the process model: one USER_INFO record per user
// object with two info texts, an optional image of a kind and a reference
// count, owning (set 20018, 54: 20005) one identity record per domain login:
// {domain, login name, identity}, each a shared string, each holding one
// reference on its domain.  Users are found by (domain, login name) or
// (domain, identity) through the string ids, never the texts.  The
// reference calls db__user_add_ref / db__user_drop_ref are declared in
// db__fwd.h (views call them).
//
// USER_INFO {dbid, two info texts, image (a shared counted string) and its
// kind, count}; identities USER_INFO_2 {domain, login, identity}.  Keys
// 70003 / 70004 (domain, string id) find a user by string id, so a text no
// string holds finds 0 without a key lookup.  Set info stores the new
// texts, rewrites the record, deletes every identity (strings and domain
// references) and makes the new ones in order, then drops the old texts.
// Counts as in db__ref.h.  The listings walk the dbid keys
// (db__obj_next_objs_util); a new cursor needs the kind's mtype (32).
#pragma once

#include <cstdint>

#include "include/tbs_types.h"
#include "lib/db/core/db__build.h"
#include "lib/db/core/db__cursor.h"
#include "lib/db/core/db__fwd.h"
#include "lib/tbs/tbs_vob_xdr.h"

// A new user: empty texts, no image, no identities, count 0.
template <class S>
void db__user_create_obj(db_handle_t *h, tbs_dbid_t user);
DB__BUILDS(db__user_create_obj);
// Replaces both texts and the whole identity list.
template <class S>
void db__user_set_info(db_handle_t *h, tbs_dbid_t user, const vob_user_info_t *info);
DB__BUILDS(db__user_set_info);
// The texts and identities in new buffers (db__user_free_info); no
// identities: count 0 and a null array.
template <class S>
void db__user_get_info(db_handle_t *h, tbs_dbid_t user, vob_user_info_t *info);
DB__BUILDS(db__user_get_info);
template <class S>
void db__user_free_info(vob_user_info_t *info);
DB__BUILDS(db__user_free_info);
template <class S>
void db__user_set_image(db_handle_t *h, tbs_dbid_t user, vob_image_kind_t kind, const void *bytes,
                        int32_t length);
DB__BUILDS(db__user_set_image);
// The image in a new buffer (db__user_free_image), its length and kind.
template <class S>
void db__user_get_image(db_handle_t *h, tbs_dbid_t user, vob_image_kind_t *kind, char **bytes,
                        int32_t *length);
DB__BUILDS(db__user_get_image);
template <class S>
void db__user_free_image(char *bytes);
DB__BUILDS(db__user_free_image);
// The user with that login name (identity) in the domain, or 0.
template <class S>
tbs_dbid_t db__user_lookup_login_name(db_handle_t *h, tbs_dbid_t domain, const char *login);
DB__BUILDS(db__user_lookup_login_name);
template <class S>
tbs_dbid_t db__user_lookup_identity(db_handle_t *h, tbs_dbid_t domain, const char *identity);
DB__BUILDS(db__user_lookup_identity);
// The user objects; a new cursor needs mtype 32.
template <class S>
int32_t db__user_next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor, int32_t max,
                           tbs_dbid_t *dbids, int32_t *count);
DB__BUILDS(db__user_next_objs);
// 0, or 15 (nothing changes) while the user is referenced.
template <class S>
int32_t db__user_delete_obj(db_handle_t *h, tbs_dbid_t user);
DB__BUILDS(db__user_delete_obj);

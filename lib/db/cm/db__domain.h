// Domains (mtype 34): the naming domains in which users have login names
// and identities.  One DOMAIN record per domain object: its text (a shared
// string) and the count of user identities that name it.
//
// DOMAIN {dbid, text, count}; counts as in db__ref.h.  The listing walks
// the dbid key; a new cursor needs mtype 34.
#pragma once

#include <cstdint>

#include "include/tbs_types.h"
#include "lib/db/core/db__build.h"
#include "lib/db/core/db__cursor.h"
#include "lib/tbs/tbs_vob_xdr.h"

template <class S>
void db__domain_create_obj(db_handle_t *h, tbs_dbid_t domain);
DB__BUILDS(db__domain_create_obj);
// The new text is stored before the old one is dropped.
template <class S>
void db__domain_set_info(db_handle_t *h, tbs_dbid_t domain, const vob_domain_info_t *info);
DB__BUILDS(db__domain_set_info);
// The text in a new buffer (db__domain_free_info).
template <class S>
void db__domain_get_info(db_handle_t *h, tbs_dbid_t domain, vob_domain_info_t *info);
DB__BUILDS(db__domain_get_info);
template <class S>
void db__domain_free_info(vob_domain_info_t *info);
DB__BUILDS(db__domain_free_info);
// 0, or 15 (nothing changes) while the domain is referenced.
template <class S>
int32_t db__domain_delete_obj(db_handle_t *h, tbs_dbid_t domain);
DB__BUILDS(db__domain_delete_obj);
// The domain objects; a new cursor needs mtype 34.
template <class S>
int32_t db__domain_next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor, int32_t max,
                             tbs_dbid_t *dbids, int32_t *count);
DB__BUILDS(db__domain_next_objs);
template <class S>
void db__domain_add_ref(db_handle_t *h, tbs_dbid_t domain);
DB__BUILDS(db__domain_add_ref);
template <class S>
void db__domain_drop_ref(db_handle_t *h, tbs_dbid_t domain);
DB__BUILDS(db__domain_drop_ref);

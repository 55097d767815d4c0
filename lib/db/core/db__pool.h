// Storage pools: one POOL record beside each pool object (mtype 12) with
// the pool's four values and its name as a shared string (id 0 until the
// first set).  What a pool stores is kept with the elements and derived
// objects that name it, not here.
//
// The new name is stored before the record is rewritten and the old one
// dropped after, so a name set twice keeps one use.  Never set: four zeros
// and "".
#pragma once

#include <cstdint>

#include "include/tbs_types.h"
#include "lib/db/core/db__build.h"
#include "lib/db/core/db__cursor.h"
#include "lib/tbs/tbs_vob_xdr.h"

template <class S>
void db__pool_create_obj(db_handle_t *h, tbs_dbid_t pool);
DB__BUILDS(db__pool_create_obj);
// The new name is stored before the record changes and the old one loses
// its use after, so an unchanged name keeps one use.
template <class S>
void db__pool_set_info(db_handle_t *h, tbs_dbid_t pool, const vob_pool_info_t *info);
DB__BUILDS(db__pool_set_info);
// The four values and a new copy of the name ("" before any set), freed
// with db__pool_free_info.
template <class S>
void db__pool_get_info(db_handle_t *h, tbs_dbid_t pool, vob_pool_info_t *info);
DB__BUILDS(db__pool_get_info);
template <class S>
void db__pool_free_info(db_handle_t *h, vob_pool_info_t *info);
DB__BUILDS(db__pool_free_info);
// The record goes first, then the name's use.
template <class S>
void db__pool_delete_obj(db_handle_t *h, tbs_dbid_t pool);
DB__BUILDS(db__pool_delete_obj);
// Pools by dbid; a new cursor needs mtype 12.
template <class S>
int32_t db__pool_next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor, int32_t max,
                           tbs_dbid_t *dbids, int32_t *count);
DB__BUILDS(db__pool_next_objs);

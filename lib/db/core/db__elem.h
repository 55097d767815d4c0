// Element records: one ELEMENT record beside each element object (mtypes 4
// and 5; directory elements of the name space too): up to four info words
// in use, of which word 0 is the crde reference and words 1 to 3 the pools
// by kind.  The info lists callers set and read always hold 0 in word 0;
// only the crde calls write and read it.  The main branch is the one
// branch filed under the element in the branches' sub-branch key.
#pragma once

#include <cstdint>

#include "include/tbs_types.h"
#include "lib/db/core/db__build.h"
#include "lib/db/core/db__cursor.h"

inline constexpr int32_t DB_ELEM_INFO_MAX = 4;

template <class S>
void db__elem_create_obj(db_handle_t *h, tbs_dbid_t element, vob_mtype_t mtype);
DB__BUILDS(db__elem_create_obj);
// Stores n words (words 1 to n - 1; the rest keep theirs): n above 4 or a
// word 0 that is not 0 is refused, n below 1 changes nothing.
template <class S>
void db__elem_set_info(db_handle_t *h, tbs_dbid_t element, const tbs_dbid_t *info, int32_t n);
DB__BUILDS(db__elem_set_info);
// Up to max words (word 0 is 0); *count is the stored count.
template <class S>
void db__elem_get_info(db_handle_t *h, tbs_dbid_t element, int32_t max, tbs_dbid_t *info,
                       int32_t *count);
DB__BUILDS(db__elem_get_info);
template <class S>
void db__elem_set_crde(db_handle_t *h, tbs_dbid_t element, tbs_dbid_t crde);
DB__BUILDS(db__elem_set_crde);
// 0 while no info word is in use.
template <class S>
void db__elem_get_crde(db_handle_t *h, tbs_dbid_t element, tbs_dbid_t *crde);
DB__BUILDS(db__elem_get_crde);
// 0 when the element has none.
template <class S>
tbs_dbid_t db__elem_get_main_bra(db_handle_t *h, tbs_dbid_t element);
DB__BUILDS(db__elem_get_main_bra);
// The elements one of whose words in use is the pool, by dbid; a call
// visits at most max(max, 128) records and keeps its place.
template <class S>
void db__elem_next_pool_elems(db_handle_t *h, tbs_dbid_t pool, db__cursor_t **cursor, int32_t max,
                              tbs_dbid_t *dbids, int32_t *count);
DB__BUILDS(db__elem_next_pool_elems);
// The element objects of mtype 2 or 5 by dbid.
template <class S>
int32_t db__elem_next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor, int32_t max,
                           tbs_dbid_t *dbids, int32_t *count);
DB__BUILDS(db__elem_next_objs);
// The main branch (with its whole tree), then the record.
template <class S>
void db__elem_delete_obj(db_handle_t *h, tbs_dbid_t element);
DB__BUILDS(db__elem_delete_obj);

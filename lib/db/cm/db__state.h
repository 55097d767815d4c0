// States (mtype 30) of the process model: one STATE record per state
// object holding the count of the process definitions that name it.
//
// STATE {dbid, count}; counts as in db__ref.h.  The listing walks the dbid
// key; a new cursor needs mtype 30.
#pragma once

#include <cstdint>

#include "include/tbs_types.h"
#include "lib/db/core/db__build.h"
#include "lib/db/core/db__cursor.h"

template <class S>
void db__state_create_obj(db_handle_t *h, tbs_dbid_t state);
DB__BUILDS(db__state_create_obj);
// 0, or 15 (nothing changes) while the state is referenced.
template <class S>
int32_t db__state_delete_obj(db_handle_t *h, tbs_dbid_t state);
DB__BUILDS(db__state_delete_obj);
// The state objects; a new cursor needs mtype 30.
template <class S>
int32_t db__state_next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor, int32_t max,
                            tbs_dbid_t *dbids, int32_t *count);
DB__BUILDS(db__state_next_objs);
template <class S>
void db__state_add_ref(db_handle_t *h, tbs_dbid_t state);
DB__BUILDS(db__state_add_ref);
template <class S>
void db__state_drop_ref(db_handle_t *h, tbs_dbid_t state);
DB__BUILDS(db__state_drop_ref);

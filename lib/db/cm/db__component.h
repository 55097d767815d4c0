// Components (mtype 35, schema 80): one TQX_COMPONENT record per component
// holding its baseline list, an unshared string of 16-byte entries {int64
// value, uint32 baseline dbid, uint32 0}.  The baselines of a component are
// the members of its set 20004 (db__baseline.h).  Schema 54 has no
// components: every call but the free prints message 87 and is refused.
//
// Deleting a component removes its process variables (db__proc: every
// PROC_VAR of the object with its name and value strings).
#pragma once

#include <cstdint>

#include "include/tbs_types.h"
#include "lib/db/core/db__build.h"
#include "lib/db/core/db__cursor.h"
#include "lib/db/core/db__src.h"
#include "lib/tbs/tbs_procdef_xdr.h"

template <class S>
void db__tqx_component_create_obj(db_handle_t *h, tbs_dbid_t component);
DB__BUILD80_STUB54(db__tqx_component_create_obj, DB__SRC_COMPONENT);
// Replaces the baseline list (each entry's last word stored as 0).
template <class S>
void db__tqx_component_set_baseline(db_handle_t *h, tbs_dbid_t component, int32_t count,
                                    const vob_baseline_t *entries);
DB__BUILD80_STUB54(db__tqx_component_set_baseline, DB__SRC_COMPONENT);
// The list in a new array (null when empty).
template <class S>
void db__tqx_component_get_baseline(db_handle_t *h, tbs_dbid_t component, int32_t *count,
                                    vob_baseline_t **entries);
DB__BUILD80_STUB54(db__tqx_component_get_baseline, DB__SRC_COMPONENT);
template <class S>
void db__tqx_component_free_baseline(vob_baseline_t *entries);
DB__BUILDS(db__tqx_component_free_baseline);
// The record, its list and the object's process variables.
template <class S>
void db__tqx_component_delete_obj(db_handle_t *h, tbs_dbid_t component);
DB__BUILD80_STUB54(db__tqx_component_delete_obj, DB__SRC_COMPONENT);
// Every component in dbid order; a new cursor needs mtype 35.
template <class S>
int32_t db__tqx_component_next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor,
                                    int32_t max, tbs_dbid_t *dbids, int32_t *count);
DB__BUILD80_STUB54(db__tqx_component_next_objs, DB__SRC_COMPONENT);

// Timelines (mtype 40, schema 80): one TQX_TIMELINE record per timeline
// holding its entry list, an unshared string of 16-byte entries {int64
// value, uint32 kind, uint32 dbid} kept as given (kinds 1 and 2: a
// hyperlink arrow; 3: a baseline).  A timeline belongs to the first stream
// it is given (set 20008) and owns baselines (set 20005, db__baseline.h).
// Schema 54 has no timelines: every call but the free prints message 87
// and is refused.
//
// A timeline keeps its first stream.  Deleting a timeline removes its
// process variables (db__proc).
#pragma once

#include <cstdint>

#include "include/tbs_types.h"
#include "lib/db/core/db__build.h"
#include "lib/db/core/db__cursor.h"
#include "lib/db/core/db__src.h"
#include "lib/tbs/tbs_procdef_xdr.h"

template <class S>
void db__tqx_timeline_create_obj(db_handle_t *h, tbs_dbid_t timeline);
DB__BUILD80_STUB54(db__tqx_timeline_create_obj, DB__SRC_TIMELINE);
// Joins the stream info->owner (when given and the timeline has none yet).
template <class S>
void db__tqx_timeline_set_info(db_handle_t *h, tbs_dbid_t timeline,
                               const vob_tqx_timeline_info_t *info);
DB__BUILD80_STUB54(db__tqx_timeline_set_info, DB__SRC_TIMELINE);
// The stream; a timeline of no stream fails as the engine reports it.
template <class S>
void db__tqx_timeline_get_info(db_handle_t *h, tbs_dbid_t timeline, vob_tqx_timeline_info_t *info);
DB__BUILD80_STUB54(db__tqx_timeline_get_info, DB__SRC_TIMELINE);
template <class S>
void db__tqx_timeline_set_baseline(db_handle_t *h, tbs_dbid_t timeline, int32_t count,
                                   const vob_timeline_t *entries);
DB__BUILD80_STUB54(db__tqx_timeline_set_baseline, DB__SRC_TIMELINE);
// The entries in a new array (null when empty).
template <class S>
void db__tqx_timeline_get_baseline(db_handle_t *h, tbs_dbid_t timeline, int32_t *count,
                                   vob_timeline_t **entries);
DB__BUILD80_STUB54(db__tqx_timeline_get_baseline, DB__SRC_TIMELINE);
template <class S>
void db__tqx_timeline_free_baseline(vob_timeline_t *entries);
DB__BUILDS(db__tqx_timeline_free_baseline);
// The record, its list and the object's process variables.
template <class S>
void db__tqx_timeline_delete_obj(db_handle_t *h, tbs_dbid_t timeline);
DB__BUILD80_STUB54(db__tqx_timeline_delete_obj, DB__SRC_TIMELINE);
// Every timeline in dbid order; a new cursor needs mtype 40.
template <class S>
int32_t db__tqx_timeline_next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor,
                                   int32_t max, tbs_dbid_t *dbids, int32_t *count);
DB__BUILD80_STUB54(db__tqx_timeline_next_objs, DB__SRC_TIMELINE);

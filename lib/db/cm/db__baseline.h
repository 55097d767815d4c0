// Baselines (mtype 41, schema 80): one TQX_BASELINE record per baseline
// with its change set (an unshared string of 8-byte entries {object dbid,
// word}) and two texts.  A baseline belongs to a timeline (set 20005) or to
// a component (set 20004); a later owner of the other kind adds the second
// membership and the timeline is then the one reported.  Schema 54 has no
// baselines: every call but the frees prints message 87 and is refused.
//
// Change-set counts never decrease: a smaller one is refused.  Deleting a
// baseline leaves the object's process variables.
#pragma once

#include <cstdint>

#include "include/tbs_types.h"
#include "lib/db/core/db__build.h"
#include "lib/db/core/db__cursor.h"
#include "lib/db/core/db__src.h"
#include "lib/tbs/tbs_procdef_xdr.h"

template <class S>
void db__tqx_baseline_create_obj(db_handle_t *h, tbs_dbid_t baseline);
DB__BUILD80_STUB54(db__tqx_baseline_create_obj, DB__SRC_BASELINE);
// Joins the owner (when given and not joined to one of its kind yet) and
// replaces both texts.
template <class S>
void db__tqx_baseline_set_info(db_handle_t *h, tbs_dbid_t baseline,
                               const vob_tqx_baseline_info_t *info);
DB__BUILD80_STUB54(db__tqx_baseline_set_info, DB__SRC_BASELINE);
// Owner and its mtype (40 or 35), both texts in new buffers; a baseline of
// no owner fails as the engine reports it.
template <class S>
void db__tqx_baseline_get_info(db_handle_t *h, tbs_dbid_t baseline, vob_tqx_baseline_info_t *info);
DB__BUILD80_STUB54(db__tqx_baseline_get_info, DB__SRC_BASELINE);
template <class S>
void db__tqx_baseline_free_info(vob_tqx_baseline_info_t *info);
DB__BUILDS(db__tqx_baseline_free_info);
template <class S>
void db__tqx_baseline_set_changeset(db_handle_t *h, tbs_dbid_t baseline, int32_t count,
                                    const vob_checkpoint_cset_list_t *entries);
DB__BUILD80_STUB54(db__tqx_baseline_set_changeset, DB__SRC_BASELINE);
// The stored entries in a new array (null when none).
template <class S>
void db__tqx_baseline_get_changeset(db_handle_t *h, tbs_dbid_t baseline, int32_t *count,
                                    vob_checkpoint_cset_list_t **entries);
DB__BUILD80_STUB54(db__tqx_baseline_get_changeset, DB__SRC_BASELINE);
template <class S>
void db__tqx_baseline_free_changeset(vob_checkpoint_cset_list_t *entries);
DB__BUILDS(db__tqx_baseline_free_changeset);
// The record and its three strings; process variables stay.
template <class S>
void db__tqx_baseline_delete_obj(db_handle_t *h, tbs_dbid_t baseline);
DB__BUILD80_STUB54(db__tqx_baseline_delete_obj, DB__SRC_BASELINE);
// Every baseline in dbid order (the mtype is not looked at).
template <class S>
int32_t db__tqx_baseline_next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor,
                                   int32_t max, tbs_dbid_t *dbids, int32_t *count);
DB__BUILD80_STUB54(db__tqx_baseline_next_objs, DB__SRC_BASELINE);

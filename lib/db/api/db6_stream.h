// Exported calls of streams, components and baselines (schema 80): stream
// info (a child stream of a stream or project, or a stream template of a
// project), the has-members questions, the stream's project and its three
// legacy slots, listings of streams, a stream's direct members and its
// subtree (post-order), a component's baseline list, and a baseline's
// info and change set.  Each runs in the call frame, area 1; a schema-54
// database refuses every call but the frees (message 87).  Arrays and
// texts the get calls return come from stg_malloc and go back through the
// matching free call.
//
// The stream subtree listings give 8 and end where their resume point has
// gone.  db_tqx_project_get_child_streams_rec refuses max below 1 (message
// 24) before anything is written; with max 1 it asks the walk for 0 and the
// walk starts at its root on the next step.
#pragma once

#include <cstdint>

#include "include/tbs_types.h"
#include "lib/db/api/db_handle.h"
#include "lib/tbs/tbs_procdef_xdr.h"

// ---- stream records and questions ----

// The name when given; the parent (a stream, else a project) when given,
// unless the stream has a parent of that relation already.
db_status_t db_tqx_stream_set_info(db_handle_t *h, tbs_dbid_t stream,
                                   const vob_tqx_stream_info_t *info);
// Name (new), parent, its mtype (39 or 37) and the template flag.
db_status_t db_tqx_stream_get_info(db_handle_t *h, tbs_dbid_t stream, vob_tqx_stream_info_t *info);
db_status_t db_tqx_stream_free_info(db_handle_t *h, vob_tqx_stream_info_t *info);
// The name, and the stream a template of the project the info names.
db_status_t db_tqx_stream_template_set_info(db_handle_t *h, tbs_dbid_t stream,
                                            const vob_tqx_stream_info_t *info);
db_status_t db_tqx_stream_has_child_activities(db_handle_t *h, tbs_dbid_t stream, int32_t *answer);
db_status_t db_tqx_stream_has_child_streams(db_handle_t *h, tbs_dbid_t stream, int32_t *answer);
// 1 when a timeline of the stream holds an entry of kind 3.
db_status_t db_tqx_stream_has_child_baselines(db_handle_t *h, tbs_dbid_t stream, int32_t *answer);
db_status_t db_tqx_stream_has_child_objs(db_handle_t *h, tbs_dbid_t stream, int32_t *answer);
// The project holding it as a template, else the one holding it or the
// nearest of its parent streams.
db_status_t db_tqx_stream_get_project(db_handle_t *h, tbs_dbid_t stream, tbs_dbid_t *project);
// Stored as they are; read back as (z, x, y).
db_status_t db_tqx_stream_set_legacy_info(db_handle_t *h, tbs_dbid_t stream, tbs_dbid_t x,
                                          tbs_dbid_t y, tbs_dbid_t z);
db_status_t db_tqx_stream_get_legacy_info(db_handle_t *h, tbs_dbid_t stream, tbs_dbid_t *a,
                                          tbs_dbid_t *b, tbs_dbid_t *c);

// ---- stream listings ----

db_status_t db_tqx_stream_get_all_streams(db_handle_t *h, int32_t *iter_h, int32_t max,
                                          tbs_dbid_t *out, int32_t *count);
db_status_t db_tqx_stream_get_child_streams(db_handle_t *h, tbs_dbid_t stream, int32_t *iter_h,
                                            int32_t max, tbs_dbid_t *out, int32_t *count);
db_status_t db_tqx_stream_get_child_activities(db_handle_t *h, tbs_dbid_t stream, int32_t *iter_h,
                                               int32_t max, tbs_dbid_t *out, int32_t *count);
db_status_t db_tqx_stream_get_child_activities_with_modcount(db_handle_t *h, tbs_dbid_t stream,
                                                             int32_t *iter_h, int32_t max,
                                                             vob_tqx_activity_modcount_t *out,
                                                             int32_t *count);
db_status_t db_tqx_stream_get_child_timelines(db_handle_t *h, tbs_dbid_t stream, int32_t *iter_h,
                                              int32_t max, tbs_dbid_t *out, int32_t *count);
// Every stream below, children before parents.
db_status_t db_tqx_stream_get_child_streams_rec(db_handle_t *h, tbs_dbid_t stream, int32_t *iter_h,
                                                int32_t max, tbs_dbid_t *out, int32_t *count);
// The activities of every stream below (post-order), the stream's own last.
db_status_t db_tqx_stream_get_child_activities_rec(db_handle_t *h, tbs_dbid_t stream,
                                                   int32_t *iter_h, int32_t max, tbs_dbid_t *out,
                                                   int32_t *count);
db_status_t db_tqx_stream_get_views(db_handle_t *h, tbs_dbid_t stream, int32_t *iter_h, int32_t max,
                                    tbs_dbid_t *out, int32_t *count);

// ---- components and baselines ----

// Keeps each entry's time and dbid (the stored fourth word is 0).
db_status_t db_tqx_component_set_baseline(db_handle_t *h, tbs_dbid_t component, int32_t count,
                                          const vob_baseline_t *entries);
db_status_t db_tqx_component_get_baseline(db_handle_t *h, tbs_dbid_t component, int32_t *count,
                                          vob_baseline_t **entries);
db_status_t db_tqx_component_free_baseline(db_handle_t *h, int32_t count, vob_baseline_t *entries);
// Both texts (null clears one); an owner given joins a timeline, else a
// component, unless the baseline is a member of that relation already.
db_status_t db_tqx_baseline_set_info(db_handle_t *h, tbs_dbid_t baseline,
                                     const vob_tqx_baseline_info_t *info);
db_status_t db_tqx_baseline_get_info(db_handle_t *h, tbs_dbid_t baseline,
                                     vob_tqx_baseline_info_t *info);
db_status_t db_tqx_baseline_free_info(db_handle_t *h, vob_tqx_baseline_info_t *info);
db_status_t db_tqx_baseline_set_changeset(db_handle_t *h, tbs_dbid_t baseline, int32_t count,
                                          const vob_checkpoint_cset_list_t *entries);
db_status_t db_tqx_baseline_get_changeset(db_handle_t *h, tbs_dbid_t baseline, int32_t *count,
                                          vob_checkpoint_cset_list_t **entries);
db_status_t db_tqx_baseline_free_changeset(db_handle_t *h, int32_t count,
                                           vob_checkpoint_cset_list_t *entries);

// Exported calls of change-management folders and projects (schema 80):
// their info records, the ancestor and has-members questions, and the
// listings of every folder and project, of a folder's or project's direct
// members and of a folder's or project's subtree (post-order).  Each runs
// in the call frame, area 1; a schema-54 database refuses every call
// (message 87).  A direct-member listing whose last member has gone since
// the step before gives 8 and keeps the iteration; a subtree listing whose
// resume point has gone ends (folders: result 0; projects: 8).
//
// A subtree walk refuses a node descended into or visited twice in one step
// (a stored cycle away from its root), and a first step without room leaves
// the walk to start at its root on the next step.
#pragma once

#include <cstdint>

#include "include/tbs_types.h"
#include "lib/db/api/db_handle.h"
#include "lib/tbs/tbs_procdef_xdr.h"

// ---- folders ----

// The parent folder (0: a top folder).  No input dbids: a missing folder
// gives 1 (message 103).
db_status_t db_tqx_folder_get_info(db_handle_t *h, tbs_dbid_t folder, vob_tqx_folder_info_t *info);
// Moves the folder under the parent the info names when that is a folder;
// anything else changes nothing.
db_status_t db_tqx_folder_set_info(db_handle_t *h, tbs_dbid_t folder,
                                   const vob_tqx_folder_info_t *info);
// *answer 1 when a is b or one of b's parents.
db_status_t db_tqx_folder_is_ancestor(db_handle_t *h, tbs_dbid_t a, tbs_dbid_t b, int32_t *answer);
// *answer 1 with a child folder or project (templates do not count).
db_status_t db_tqx_folder_has_child_objs(db_handle_t *h, tbs_dbid_t folder, int32_t *answer);
db_status_t db_tqx_folder_get_all_folders(db_handle_t *h, int32_t *iter_h, int32_t max,
                                          tbs_dbid_t *out, int32_t *count);
db_status_t db_tqx_folder_get_child_folders(db_handle_t *h, tbs_dbid_t folder, int32_t *iter_h,
                                            int32_t max, tbs_dbid_t *out, int32_t *count);
db_status_t db_tqx_folder_get_child_folders_rec(db_handle_t *h, tbs_dbid_t folder, int32_t *iter_h,
                                                int32_t max, tbs_dbid_t *out, int32_t *count);
db_status_t db_tqx_folder_get_project_templates(db_handle_t *h, tbs_dbid_t folder, int32_t *iter_h,
                                                int32_t max, tbs_dbid_t *out, int32_t *count);
db_status_t db_tqx_folder_get_child_projects(db_handle_t *h, tbs_dbid_t folder, int32_t *iter_h,
                                             int32_t max, tbs_dbid_t *out, int32_t *count);
// The projects of every folder below, each folder's after those below it,
// the folder's own last.
db_status_t db_tqx_folder_get_child_projects_rec(db_handle_t *h, tbs_dbid_t folder,
                                                 int32_t *iter_h, int32_t max, tbs_dbid_t *out,
                                                 int32_t *count);

// ---- projects ----

// The folder (the one holding it as a template first), the template flag
// (flag1) and whether it has a stream (flag2).
db_status_t db_tqx_project_get_info(db_handle_t *h, tbs_dbid_t project,
                                    vob_tqx_project_info_t *info);
// A folder given moves the project there.  No input dbids.
db_status_t db_tqx_project_set_info(db_handle_t *h, tbs_dbid_t project,
                                    const vob_tqx_project_info_t *info);
// Makes the project a template of the folder given, unless it is one
// already.  No input dbids.
db_status_t db_tqx_project_template_set_info(db_handle_t *h, tbs_dbid_t project,
                                             const vob_tqx_project_info_t *info);
db_status_t db_tqx_project_get_all_projects(db_handle_t *h, int32_t *iter_h, int32_t max,
                                            tbs_dbid_t *out, int32_t *count);
db_status_t db_tqx_project_get_child_streams(db_handle_t *h, tbs_dbid_t project, int32_t *iter_h,
                                             int32_t max, tbs_dbid_t *out, int32_t *count);
// The first stream, then every stream below it (post-order); max below 1
// is refused before anything is written.
db_status_t db_tqx_project_get_child_streams_rec(db_handle_t *h, tbs_dbid_t project,
                                                 int32_t *iter_h, int32_t max, tbs_dbid_t *out,
                                                 int32_t *count);
db_status_t db_tqx_project_get_stream_templates(db_handle_t *h, tbs_dbid_t project,
                                                int32_t *iter_h, int32_t max, tbs_dbid_t *out,
                                                int32_t *count);

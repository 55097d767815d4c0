// Projects (mtype 37, schema 80): one TQX_PROJECT record per project, a
// member of its folder's set 20011 (20013: a project template of the
// folder), owning its streams (20009, the first one the project's first
// stream) and stream templates (20010).  Schema 54 has no projects: every
// call prints message 87 and is refused, except detach, which does nothing.
//
// TQX_PROJECT {dbid, spare}.  Set info detaches it from its folder and
// joins the new one, and a template keeps its template set.  The project's
// stream walk is its first stream and that stream's post-order walk.
#pragma once

#include <cstdint>

#include "include/tbs_types.h"
#include "lib/db/core/db__build.h"
#include "lib/db/core/db__cursor.h"
#include "lib/db/core/db__src.h"
#include "lib/tbs/tbs_procdef_xdr.h"

#define DB__PROJECT_LISTING(name)                                                           \
    template <class S>                                                                      \
    int32_t name(db_handle_t *h, tbs_dbid_t project, db__cursor_t **cursor, int32_t max,    \
                 tbs_dbid_t *dbids, int32_t *count);                                        \
    DB__BUILD80_STUB54(name, DB__SRC_PROJECT)

template <class S>
void db__tqx_project_create_obj(db_handle_t *h, tbs_dbid_t project);
DB__BUILD80_STUB54(db__tqx_project_create_obj, DB__SRC_PROJECT);
// Moves the project into the folder info->dbid (when not 0).
template <class S>
void db__tqx_project_set_info(db_handle_t *h, tbs_dbid_t project, const vob_tqx_project_info_t *info);
DB__BUILD80_STUB54(db__tqx_project_set_info, DB__SRC_PROJECT);
// Makes the project a template of the folder info->dbid.
template <class S>
void db__tqx_project_template_set_info(db_handle_t *h, tbs_dbid_t project,
                                       const vob_tqx_project_info_t *info);
DB__BUILD80_STUB54(db__tqx_project_template_set_info, DB__SRC_PROJECT);
// Folder, template flag (flag1), has-a-stream flag (flag2).
template <class S>
void db__tqx_project_get_info(db_handle_t *h, tbs_dbid_t project, vob_tqx_project_info_t *info);
DB__BUILD80_STUB54(db__tqx_project_get_info, DB__SRC_PROJECT);
template <class S>
void db__tqx_project_delete_obj(db_handle_t *h, tbs_dbid_t project);
DB__BUILD80_STUB54(db__tqx_project_delete_obj, DB__SRC_PROJECT);
// Every project that is not a template, in dbid order.
template <class S>
int32_t db__tqx_project_get_all_projects(db_handle_t *h, db__cursor_t **cursor, int32_t max,
                                         tbs_dbid_t *dbids, int32_t *count);
DB__BUILD80_STUB54(db__tqx_project_get_all_projects, DB__SRC_PROJECT);
template <class S>
int32_t db__tqx_project_next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor,
                                  int32_t max, tbs_dbid_t *dbids, int32_t *count);
DB__BUILD80_STUB54(db__tqx_project_next_objs, DB__SRC_PROJECT);
DB__PROJECT_LISTING(db__tqx_project_get_child_streams);
// The first stream, then its descendants in post-order.
DB__PROJECT_LISTING(db__tqx_project_get_child_streams_rec);
DB__PROJECT_LISTING(db__tqx_project_get_stream_templates);
// Takes the project out of its folder's set 20011.
template <class S>
void db__tqx_project_detach_from_parent_folder(db_handle_t *h, tbs_dbid_t project);
DB__BUILDS(db__tqx_project_detach_from_parent_folder);

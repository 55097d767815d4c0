// Folders (mtype 36, schema 80): one TQX_FOLDER record per folder, a
// member of its parent's set 20012 (none: a root folder), owning its child
// folders (20012), projects (20011) and project templates (20013).  A
// parent that is the folder or one of its descendants is refused.  Schema
// 54 has no folders: every call prints message 87 and is refused, except
// detach, which does nothing.
//
// TQX_FOLDER {dbid}.  A parent that is no folder changes nothing.  The
// combined folder listing gives the child folders (nested cursor, phase 0),
// then the projects (phase 1; a batch that fills at the last folder leaves
// them to the next call).
#pragma once

#include <cstdint>

#include "include/tbs_types.h"
#include "lib/db/core/db__build.h"
#include "lib/db/core/db__cursor.h"
#include "lib/db/core/db__src.h"
#include "lib/tbs/tbs_procdef_xdr.h"

#define DB__FOLDER_LISTING(name)                                                            \
    template <class S>                                                                      \
    int32_t name(db_handle_t *h, tbs_dbid_t folder, db__cursor_t **cursor, int32_t max,     \
                 tbs_dbid_t *dbids, int32_t *count);                                        \
    DB__BUILD80_STUB54(name, DB__SRC_FOLDER)

template <class S>
void db__tqx_folder_create_obj(db_handle_t *h, tbs_dbid_t folder);
DB__BUILD80_STUB54(db__tqx_folder_create_obj, DB__SRC_FOLDER);
// Moves the folder under info->owner when that is a folder (else nothing).
template <class S>
void db__tqx_folder_set_info(db_handle_t *h, tbs_dbid_t folder, const vob_tqx_folder_info_t *info);
DB__BUILD80_STUB54(db__tqx_folder_set_info, DB__SRC_FOLDER);
template <class S>
void db__tqx_folder_get_info(db_handle_t *h, tbs_dbid_t folder, vob_tqx_folder_info_t *info);
DB__BUILD80_STUB54(db__tqx_folder_get_info, DB__SRC_FOLDER);
template <class S>
void db__tqx_folder_delete_obj(db_handle_t *h, tbs_dbid_t folder);
DB__BUILD80_STUB54(db__tqx_folder_delete_obj, DB__SRC_FOLDER);
template <class S>
int32_t db__tqx_folder_get_all_folders(db_handle_t *h, db__cursor_t **cursor, int32_t max,
                                       tbs_dbid_t *dbids, int32_t *count);
DB__BUILD80_STUB54(db__tqx_folder_get_all_folders, DB__SRC_FOLDER);
// As get_all_folders; a new cursor needs mtype 36.
template <class S>
int32_t db__tqx_folder_next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor,
                                 int32_t max, tbs_dbid_t *dbids, int32_t *count);
DB__BUILD80_STUB54(db__tqx_folder_next_objs, DB__SRC_FOLDER);
DB__FOLDER_LISTING(db__tqx_folder_get_child_folders);
DB__FOLDER_LISTING(db__tqx_folder_get_child_folders_rec);
DB__FOLDER_LISTING(db__tqx_folder_get_child_projects);
DB__FOLDER_LISTING(db__tqx_folder_get_child_projects_rec);
// The child folders, then the projects.
DB__FOLDER_LISTING(db__tqx_folder_get_child_folders_and_projects);
DB__FOLDER_LISTING(db__tqx_folder_get_project_templates);
// 1 when the folder has a child folder or a project (templates not counted).
template <class S>
void db__tqx_folder_has_child_objs(db_handle_t *h, tbs_dbid_t folder, int32_t *answer);
DB__BUILD80_STUB54(db__tqx_folder_has_child_objs, DB__SRC_FOLDER);
// 1 when ancestor is the folder or one of its ancestors.
template <class S>
int32_t db__tqx_folder_is_ancestor(db_handle_t *h, tbs_dbid_t ancestor, tbs_dbid_t folder);
DB__BUILD80_STUB54(db__tqx_folder_is_ancestor, DB__SRC_FOLDER);
template <class S>
void db__tqx_folder_detach_from_parent_folder(db_handle_t *h, tbs_dbid_t folder);
DB__BUILDS(db__tqx_folder_detach_from_parent_folder);

#include "lib/db/api/db6_folder.h"

#include "lib/db/api/db6_tqx.h"
#include "lib/db/cm/db__folder.h"
#include "lib/db/cm/db__project.h"

namespace {

using namespace db6_tqx;

template <class S>
void is_ancestor(db_handle_t *h, tbs_dbid_t a, tbs_dbid_t b, int32_t *answer) {
    *answer = db__tqx_folder_is_ancestor_80(h, a, b);
}
template <class S>
void is_ancestor_54(db_handle_t *h, tbs_dbid_t a, tbs_dbid_t b, int32_t *answer) {
    db__tqx_folder_is_ancestor_54(h, a, b);
    *answer = 0;
}

// The project's first stream takes one entry: max must leave room for it.
template <listing_fn Op>
int32_t at_least_one(db_handle_t *h, tbs_dbid_t key, db__cursor_t **c, int32_t max,
                     tbs_dbid_t *out, int32_t *count) {
    DB__REQUIRE(h, max >= 1, DB_SRC_DB6);
    return Op(h, key, c, max, out, count);
}

constexpr db_row_t kFolderGetInfo{R("db_tqx_folder_get_info"), DB__OPS(db__tqx_folder_get_info)};
constexpr db_row_t kFolderSetInfo{U("db_tqx_folder_set_info"), DB__OPS(db__tqx_folder_set_info)};
constexpr db_row_t kIsAncestor{R("db_tqx_folder_is_ancestor"), &is_ancestor<S80>, &is_ancestor_54<S54>};
constexpr db_row_t kHasChildObjs{R("db_tqx_folder_has_child_objs"),
                                 DB__OPS(db__tqx_folder_has_child_objs)};
constexpr db_row_t kAllFolders{I("db_tqx_folder_get_all_folders"),
                               DB__OPS(db__tqx_folder_get_all_folders)};
constexpr db_row_t kChildFolders{I("db_tqx_folder_get_child_folders"),
                                 DB__OPS(db__tqx_folder_get_child_folders)};
constexpr db_row_t kChildFoldersRec{I("db_tqx_folder_get_child_folders_rec"),
                                    &quiet<db__tqx_folder_get_child_folders_rec_80>,
                                    &quiet<db__tqx_folder_get_child_folders_rec_54>};
constexpr db_row_t kProjectTemplates{IE("db_tqx_folder_get_project_templates"),
                                     DB__OPS(db__tqx_folder_get_project_templates)};
constexpr db_row_t kChildProjects{IE("db_tqx_folder_get_child_projects"),
                                  DB__OPS(db__tqx_folder_get_child_projects)};
constexpr db_row_t kChildProjectsRec{IE("db_tqx_folder_get_child_projects_rec"),
                                     &quiet<db__tqx_folder_get_child_projects_rec_80>,
                                     &quiet<db__tqx_folder_get_child_projects_rec_54>};

constexpr db_row_t kProjectGetInfo{R("db_tqx_project_get_info"), DB__OPS(db__tqx_project_get_info)};
constexpr db_row_t kProjectSetInfo{U("db_tqx_project_set_info"), DB__OPS(db__tqx_project_set_info)};
constexpr db_row_t kProjectTemplateSetInfo{U("db_tqx_project_template_set_info"),
                                           DB__OPS(db__tqx_project_template_set_info)};
constexpr db_row_t kAllProjects{I("db_tqx_project_get_all_projects"),
                                DB__OPS(db__tqx_project_get_all_projects)};
constexpr db_row_t kChildStreams{IE("db_tqx_project_get_child_streams"),
                                 DB__OPS(db__tqx_project_get_child_streams)};
constexpr db_row_t kChildStreamsRec{IE("db_tqx_project_get_child_streams_rec"),
                                    &at_least_one<db__tqx_project_get_child_streams_rec_80>,
                                    &at_least_one<db__tqx_project_get_child_streams_rec_54>};
constexpr db_row_t kStreamTemplates{IE("db_tqx_project_get_stream_templates"),
                                    DB__OPS(db__tqx_project_get_stream_templates)};

}  // namespace

db_status_t db_tqx_folder_get_info(db_handle_t *h, tbs_dbid_t folder, vob_tqx_folder_info_t *info) {
    return db__run(kFolderGetInfo, h, {}, folder, info);
}

db_status_t db_tqx_folder_set_info(db_handle_t *h, tbs_dbid_t folder,
                                   const vob_tqx_folder_info_t *info) {
    return db__run(kFolderSetInfo, h, {}, folder, info);
}

db_status_t db_tqx_folder_is_ancestor(db_handle_t *h, tbs_dbid_t a, tbs_dbid_t b, int32_t *answer) {
    return db__run(kIsAncestor, h, {a, b}, a, b, answer);
}

DB6_KEYED(db_tqx_folder_has_child_objs, kHasChildObjs, int32_t *)
DB6_LISTING_ALL(db_tqx_folder_get_all_folders, kAllFolders)
DB6_LISTING(db_tqx_folder_get_child_folders, kChildFolders)
DB6_LISTING(db_tqx_folder_get_child_folders_rec, kChildFoldersRec)
DB6_LISTING(db_tqx_folder_get_project_templates, kProjectTemplates)
DB6_LISTING(db_tqx_folder_get_child_projects, kChildProjects)

db_status_t db_tqx_folder_get_child_projects_rec(db_handle_t *h, tbs_dbid_t folder,
                                                 int32_t *iter_h, int32_t max, tbs_dbid_t *out,
                                                 int32_t *count) {
    return list(kChildProjectsRec, h, folder, iter_h, max, out, count);
}

DB6_KEYED(db_tqx_project_get_info, kProjectGetInfo, vob_tqx_project_info_t *)

db_status_t db_tqx_project_set_info(db_handle_t *h, tbs_dbid_t project,
                                    const vob_tqx_project_info_t *info) {
    return db__run(kProjectSetInfo, h, {}, project, info);
}

db_status_t db_tqx_project_template_set_info(db_handle_t *h, tbs_dbid_t project,
                                             const vob_tqx_project_info_t *info) {
    return db__run(kProjectTemplateSetInfo, h, {}, project, info);
}

DB6_LISTING_ALL(db_tqx_project_get_all_projects, kAllProjects)
DB6_LISTING(db_tqx_project_get_child_streams, kChildStreams)

db_status_t db_tqx_project_get_child_streams_rec(db_handle_t *h, tbs_dbid_t project,
                                                 int32_t *iter_h, int32_t max, tbs_dbid_t *out,
                                                 int32_t *count) {
    return list(kChildStreamsRec, h, project, iter_h, max, out, count);
}

db_status_t db_tqx_project_get_stream_templates(db_handle_t *h, tbs_dbid_t project,
                                                int32_t *iter_h, int32_t max, tbs_dbid_t *out,
                                                int32_t *count) {
    return list(kStreamTemplates, h, project, iter_h, max, out, count);
}

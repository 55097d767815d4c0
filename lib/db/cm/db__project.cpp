#include "lib/db/cm/db__project.h"

#include "lib/db/core/db__fwd.h"
#include "lib/db/core/db__kind.h"
#include "lib/db/core/db__misc.h"
#include "lib/db/cm/db__stream.h"
#include "lib/db/cm/db__tree.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_set.h"
#include "lib/db/engine/dbe_status.h"

namespace {

constexpr const char *kSrc = DB__SRC_PROJECT;
constexpr vob_mtype_t kProject = 37;

template <class S>
void find_project(db_handle_t *h, tbs_dbid_t project) {
    db__misc_really_find_dbid<S>(h, S::TQX_PROJECT_F::dbid, project, kSrc, __LINE__);
}

}  // namespace

template <class S>
void db__tqx_project_create_obj(db_handle_t *h, tbs_dbid_t project) {
    typename S::TQX_PROJECT_t r{project, 0};
    DB__CHECK(h, d_create_record(S::TQX_PROJECT, &r, &h->task, -1), kSrc);
}
DB__INSTANTIATE80(db__tqx_project_create_obj);

template <class S>
void db__tqx_project_set_info(db_handle_t *h, tbs_dbid_t project, const vob_tqx_project_info_t *info) {
    find_project<S>(h, project);
    typename S::TQX_PROJECT_t r{};
    DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
    if (info->dbid != 0) {
        db__tqx_project_detach_from_parent_folder<S>(h, project);
        db__tree_join<S>(h, S::TQX_FOLDER_F::dbid, info->dbid, S::SET_FOLDER_PROJECTS,
                         S::TQX_PROJECT_F::dbid, project);
    }
    find_project<S>(h, project);
    DB__CHECK(h, d_write_record(&r, &h->task, -1), kSrc);
}
DB__INSTANTIATE80(db__tqx_project_set_info);

template <class S>
void db__tqx_project_template_set_info(db_handle_t *h, tbs_dbid_t project,
                                       const vob_tqx_project_info_t *info) {
    vob_tqx_project_info_t none = *info;
    none.dbid = 0;
    db__tqx_project_set_info<S>(h, project, &none);
    db__tree_join<S>(h, S::TQX_FOLDER_F::dbid, info->dbid, S::SET_FOLDER_PROJECT_TEMPLATES,
                     S::TQX_PROJECT_F::dbid, project);
}
DB__INSTANTIATE80(db__tqx_project_template_set_info);

template <class S>
void db__tqx_project_get_info(db_handle_t *h, tbs_dbid_t project, vob_tqx_project_info_t *info) {
    *info = {};
    info->flag2 = db__tree_has_members<S>(h, S::TQX_PROJECT_F::dbid, project, S::SET_PROJECT_STREAMS);
    find_project<S>(h, project);
    info->dbid = db__tree_owner<S>(h, S::SET_FOLDER_PROJECT_TEMPLATES, S::TQX_FOLDER_F::dbid);
    info->flag1 = info->dbid != 0;
    if (!info->flag1) {
        find_project<S>(h, project);
        // A project in no folder fails here as the engine reports it.
        DB__CHECK(h, d_find_owner(S::SET_FOLDER_PROJECTS, &h->task, -1), kSrc);
        DB__CHECK(h, d_read_field(S::TQX_FOLDER_F::dbid, &info->dbid, &h->task, -1), kSrc);
    }
}
DB__INSTANTIATE80(db__tqx_project_get_info);

template <class S>
void db__tqx_project_delete_obj(db_handle_t *h, tbs_dbid_t project) {
    find_project<S>(h, project);
    DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
    db__process_delete_var_all<S>(h, project);
}
DB__INSTANTIATE80(db__tqx_project_delete_obj);

template <class S>
int32_t db__tqx_project_get_all_projects(db_handle_t *h, db__cursor_t **cursor, int32_t max,
                                         tbs_dbid_t *dbids, int32_t *count) {
    // Templates included, as the listing call gives them.
    return db__tree_all<S>(h, S::TQX_PROJECT_F::dbid, 0, kProject, cursor, max, dbids, count);
}
DB__INSTANTIATE80(db__tqx_project_get_all_projects);

template <class S>
int32_t db__tqx_project_next_objs(db_handle_t *h, vob_mtype_t, db__cursor_t **cursor, int32_t max,
                                  tbs_dbid_t *dbids, int32_t *count) {
    return db__tqx_project_get_all_projects<S>(h, cursor, max, dbids, count);
}
DB__INSTANTIATE80(db__tqx_project_next_objs);

template <class S>
int32_t db__tqx_project_get_child_streams(db_handle_t *h, tbs_dbid_t project, db__cursor_t **cursor,
                                          int32_t max, tbs_dbid_t *dbids, int32_t *count) {
    return db__tree_one_level<S>(h, S::TQX_PROJECT_F::dbid, project,
                                 {S::SET_PROJECT_STREAMS, S::TQX_STREAM_F::dbid}, cursor, max, dbids,
                                 count);
}
DB__INSTANTIATE80(db__tqx_project_get_child_streams);

template <class S>
int32_t db__tqx_project_get_stream_templates(db_handle_t *h, tbs_dbid_t project,
                                             db__cursor_t **cursor, int32_t max, tbs_dbid_t *dbids,
                                             int32_t *count) {
    return db__tree_one_level<S>(h, S::TQX_PROJECT_F::dbid, project,
                                 {S::SET_PROJECT_STREAM_TEMPLATES, S::TQX_STREAM_F::dbid}, cursor, max,
                                 dbids, count);
}
DB__INSTANTIATE80(db__tqx_project_get_stream_templates);

template <class S>
int32_t db__tqx_project_get_child_streams_rec(db_handle_t *h, tbs_dbid_t project,
                                              db__cursor_t **cursor, int32_t max, tbs_dbid_t *dbids,
                                              int32_t *count) {
    *count = 0;
    find_project<S>(h, project);
    DB__CHECK(h, d_current_to_owner(S::SET_PROJECT_STREAMS, &h->task, -1), kSrc);
    int32_t st = d_first_member(S::SET_PROJECT_STREAMS, &h->task, -1);
    if (st == DBE_END_OF_SET) {
        db__cursor_close(h, cursor);
        return 0;
    }
    DB__CHECK(h, st, kSrc);
    tbs_dbid_t first = 0;
    DB__CHECK(h, d_read_field(S::TQX_STREAM_F::dbid, &first, &h->task, -1), kSrc);
    if (*cursor)
        return db__tqx_stream_get_child_streams_rec<S>(h, first, cursor, max, dbids, count);
    int32_t r = db__tqx_stream_get_child_streams_rec<S>(h, first, cursor, max - 1, dbids + 1, count);
    dbids[0] = first;
    ++*count;
    return r;
}
DB__INSTANTIATE80(db__tqx_project_get_child_streams_rec);

template <class S>
void db__tqx_project_detach_from_parent_folder(db_handle_t *h, tbs_dbid_t project) {
    if constexpr (!S::v54)
        db__tree_detach<S>(h, S::TQX_PROJECT_F::dbid, project, S::SET_FOLDER_PROJECTS);
}
DB__INSTANTIATE(db__tqx_project_detach_from_parent_folder);

// The registry's entries of projects (37).
DB__KIND_ENTRIES_80(project, db__tqx_project_create_obj, db__tqx_project_delete_obj,
                    db__tqx_project_next_objs)
DB__INSTANTIATE(db__project_kind_create);
DB__INSTANTIATE(db__project_kind_delete);
DB__INSTANTIATE(db__project_kind_next_objs);

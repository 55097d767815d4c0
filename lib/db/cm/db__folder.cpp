/*
 * Keeps the folder tree in set membership: a folder's parent is the owner of the
 * SET_FOLDER_FOLDERS set it belongs to, and no field of the record repeats it. The db__tree
 * helpers do the walking; the methods here tell them which dbid key finds the owners and which set
 * to follow. Listings give at most max dbids a call and go on through the caller's cursor, which
 * is null before the first call and again after the last. set_info moves a folder by detaching it
 * and joining it to the new parent, once the move is known to make no cycle.
 */
#include "lib/db/cm/db__folder.h"

#include "lib/db/core/db__fwd.h"
#include "lib/db/core/db__kind.h"
#include "lib/db/core/db__misc.h"
#include "lib/db/cm/db__tree.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_set.h"
#include "lib/db/engine/dbe_status.h"

namespace {

constexpr const char *kSrc = DB__SRC_FOLDER;
constexpr vob_mtype_t kFolder = 36;

// Makes the folder the task's current record, or fails. Reads, writes and deletes below act on
// that record, so this is called again after any step that moves the position.
template <class S>
void find_folder(db_handle_t *h, tbs_dbid_t folder) {
    db__misc_really_find_dbid<S>(h, S::TQX_FOLDER_F::dbid, folder, kSrc, __LINE__);
}

// A set together with the dbid key of its members, which is how the one-level and recursive
// listings learn what to return. It is a function because the values depend on the schema S.
template <class S>
db__tree_set_t folders() {
    return {S::SET_FOLDER_FOLDERS, S::TQX_FOLDER_F::dbid};
}
template <class S>
db__tree_set_t projects() {
    return {S::SET_FOLDER_PROJECTS, S::TQX_PROJECT_F::dbid};
}

}  // namespace

template <class S>
void db__tqx_folder_create_obj(db_handle_t *h, tbs_dbid_t folder) {
    // The new folder joins no set, so it is a root folder until set_info gives it a parent.
    typename S::TQX_FOLDER_t r{folder};
    DB__CHECK(h, d_create_record(S::TQX_FOLDER, &r, &h->task, -1), kSrc);
}
DB__INSTANTIATE80(db__tqx_folder_create_obj);

template <class S>
void db__tqx_folder_set_info(db_handle_t *h, tbs_dbid_t folder, const vob_tqx_folder_info_t *info) {
    find_folder<S>(h, folder);
    typename S::TQX_FOLDER_t r{};
    DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
    // An owner of 0, or one that is no folder, leaves the folder where it is. This call therefore
    // cannot turn a child into a root folder; detach does that.
    tbs_dbid_t parent = info->owner;
    if (parent != 0) {
        // The lookup makes the parent current in place of the folder. Only a plain miss is
        // tolerated; any other status fails the call.
        int32_t st = d_lookup_key(S::TQX_FOLDER_F::dbid, &parent, &h->task, -1);
        if (st == DBE_OK) {
            // A folder under itself or one of its descendants would make a
            // cycle that the walks of the tree could not leave.
            DB__REQUIRE(h, !db__tree_is_ancestor<S>(h, S::TQX_FOLDER_F::dbid, S::SET_FOLDER_FOLDERS,
                                                    folder, parent),
                        kSrc);
            // The old membership ends before the new one begins, so the folder is not in two
            // parents' sets at once. The cycle test comes before both, so a refused move has not
            // yet touched the old parent.
            db__tqx_folder_detach_from_parent_folder<S>(h, folder);
            db__tree_join<S>(h, S::TQX_FOLDER_F::dbid, parent, S::SET_FOLDER_FOLDERS,
                             S::TQX_FOLDER_F::dbid, folder);
        } else if (st != DBE_NOT_FOUND) {
            DB__CHECK(h, st, kSrc);
        }
    }
    // The parent lookup and the tree calls have moved the position, and d_write_record would
    // otherwise write to whatever record they left current. r goes back as it was read, as the new
    // parent is not part of it.
    find_folder<S>(h, folder);
    DB__CHECK(h, d_write_record(&r, &h->task, -1), kSrc);
}
DB__INSTANTIATE80(db__tqx_folder_set_info);

template <class S>
void db__tqx_folder_get_info(db_handle_t *h, tbs_dbid_t folder, vob_tqx_folder_info_t *info) {
    find_folder<S>(h, folder);
    info->owner = db__tree_owner<S>(h, S::SET_FOLDER_FOLDERS, S::TQX_FOLDER_F::dbid);
}
DB__INSTANTIATE80(db__tqx_folder_get_info);

template <class S>
void db__tqx_folder_delete_obj(db_handle_t *h, tbs_dbid_t folder) {
    find_folder<S>(h, folder);
    DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
    db__process_delete_var_all<S>(h, folder);
}
DB__INSTANTIATE80(db__tqx_folder_delete_obj);

template <class S>
int32_t db__tqx_folder_get_all_folders(db_handle_t *h, db__cursor_t **cursor, int32_t max,
                                       tbs_dbid_t *dbids, int32_t *count) {
    return db__tree_all<S>(h, S::TQX_FOLDER_F::dbid, 0, kFolder, cursor, max, dbids, count);
}
DB__INSTANTIATE80(db__tqx_folder_get_all_folders);

template <class S>
int32_t db__tqx_folder_next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor,
                                 int32_t max, tbs_dbid_t *dbids, int32_t *count) {
    // mtype matters only when a listing starts; a continued cursor ignores it.
    if (!*cursor) DB__REQUIRE(h, mtype == kFolder, kSrc);
    return db__tqx_folder_get_all_folders<S>(h, cursor, max, dbids, count);
}
DB__INSTANTIATE80(db__tqx_folder_next_objs);

// Defines and instantiates one listing of a folder's direct members; the listings differ only in
// the set they pass.
#define DB__FOLDER_ONE_LEVEL(name, set)                                                          \
    template <class S>                                                                           \
    int32_t name(db_handle_t *h, tbs_dbid_t folder, db__cursor_t **cursor, int32_t max,          \
                 tbs_dbid_t *dbids, int32_t *count) {                                            \
        return db__tree_one_level<S>(h, S::TQX_FOLDER_F::dbid, folder, set, cursor, max, dbids,  \
                                     count);                                                     \
    }                                                                                            \
    DB__INSTANTIATE80(name);
// The set argument is expanded inside the template, so it may use S. The templates' set stands in
// parentheses because the comma within its braces would otherwise split the macro argument.
DB__FOLDER_ONE_LEVEL(db__tqx_folder_get_child_folders, folders<S>())
DB__FOLDER_ONE_LEVEL(db__tqx_folder_get_child_projects, projects<S>())
DB__FOLDER_ONE_LEVEL(db__tqx_folder_get_project_templates,
                     (db__tree_set_t{S::SET_FOLDER_PROJECT_TEMPLATES, S::TQX_PROJECT_F::dbid}))
#undef DB__FOLDER_ONE_LEVEL

template <class S>
int32_t db__tqx_folder_get_child_folders_rec(db_handle_t *h, tbs_dbid_t folder,
                                             db__cursor_t **cursor, int32_t max, tbs_dbid_t *dbids,
                                             int32_t *count) {
    return db__tree_rec_nodes<S>(h, S::TQX_FOLDER_F::dbid, S::SET_FOLDER_FOLDERS, folder, cursor, max,
                                 dbids, count);
}
DB__INSTANTIATE80(db__tqx_folder_get_child_folders_rec);

template <class S>
int32_t db__tqx_folder_get_child_projects_rec(db_handle_t *h, tbs_dbid_t folder,
                                              db__cursor_t **cursor, int32_t max, tbs_dbid_t *dbids,
                                              int32_t *count) {
    // The walk descends through SET_FOLDER_FOLDERS, while the dbids returned come from the
    // projects set.
    return db__tree_rec_items<S>(h, S::TQX_FOLDER_F::dbid, S::SET_FOLDER_FOLDERS, projects<S>(), folder,
                                 cursor, max, dbids, count);
}
DB__INSTANTIATE80(db__tqx_folder_get_child_projects_rec);

// Phase 0 lists the child folders through the nested cursor, phase 1 the
// projects.
template <class S>
int32_t db__tqx_folder_get_child_folders_and_projects(db_handle_t *h, tbs_dbid_t folder,
                                                      db__cursor_t **cursor, int32_t max,
                                                      tbs_dbid_t *dbids, int32_t *count) {
    *count = 0;
    // A fresh cursor gets a cleared state, so it starts in phase 0.
    if (!*cursor) {
        *cursor = db__cursor_create(h, nullptr);
        *db__cursor_state<db__tree_cursor_t>(*cursor) = {};
    }
    db__tree_cursor_t *s = db__cursor_state<db__tree_cursor_t>(*cursor);
    // Both phases use this one nested slot. That works because phase 1 is entered only when the
    // folder listing has closed its cursor and left the slot null.
    db__cursor_t **inner = &(*cursor)->cursor_nested;
    if (s->phase == 0) {
        if (db__tree_one_level<S>(h, S::TQX_FOLDER_F::dbid, folder, folders<S>(), inner, max, dbids,
                                  count) != 0)
            return 8;
        // Still open means more folders to come, so the phase stays 0 and the next call resumes
        // them.
        if (*inner) return 0;
        s->phase = 1;  // a batch full at the last folder leaves the projects to the next call
        if (*count == max) return 0;
    }
    // The projects fill what the folders left of the batch. With max 10 and 4 folders, this asks
    // for 6 projects and writes them from dbids[4]; with exactly 10 folders the call has already
    // returned, and the next one starts here with *count 0 and room for 10.
    int32_t n = 0;
    int32_t r = db__tree_one_level<S>(h, S::TQX_FOLDER_F::dbid, folder, projects<S>(), inner,
                                      max - *count, dbids + *count, &n);
    *count += n;
    // A failure of either phase comes back as 8, with the outer cursor left open; only a finished
    // project listing closes it.
    if (r != 0) return 8;
    if (!*inner) db__cursor_close(h, cursor);
    return 0;
}
DB__INSTANTIATE80(db__tqx_folder_get_child_folders_and_projects);

template <class S>
void db__tqx_folder_has_child_objs(db_handle_t *h, tbs_dbid_t folder, int32_t *answer) {
    *answer = db__tree_has_members<S>(h, S::TQX_FOLDER_F::dbid, folder, S::SET_FOLDER_FOLDERS) ||
              db__tree_has_members<S>(h, S::TQX_FOLDER_F::dbid, folder, S::SET_FOLDER_PROJECTS);
}
DB__INSTANTIATE80(db__tqx_folder_has_child_objs);

// set_info asks the same question with the folder as ancestor and the new parent as folder. A
// folder counts as its own ancestor, which is what stops it from being put under itself.
template <class S>
int32_t db__tqx_folder_is_ancestor(db_handle_t *h, tbs_dbid_t ancestor, tbs_dbid_t folder) {
    return db__tree_is_ancestor<S>(h, S::TQX_FOLDER_F::dbid, S::SET_FOLDER_FOLDERS, ancestor, folder);
}
DB__INSTANTIATE80(db__tqx_folder_is_ancestor);

template <class S>
void db__tqx_folder_detach_from_parent_folder(db_handle_t *h, tbs_dbid_t folder) {
    // In schema 54 the discarded branch is not instantiated, so S needs no folder set there and
    // the method still builds for both schemas.
    if constexpr (!S::v54)
        db__tree_detach<S>(h, S::TQX_FOLDER_F::dbid, folder, S::SET_FOLDER_FOLDERS);
}
DB__INSTANTIATE(db__tqx_folder_detach_from_parent_folder);

// The registry's entries of folders (36).
DB__KIND_ENTRIES_80(folder, db__tqx_folder_create_obj, db__tqx_folder_delete_obj,
                    db__tqx_folder_next_objs)
DB__INSTANTIATE(db__folder_kind_create);
DB__INSTANTIATE(db__folder_kind_delete);
DB__INSTANTIATE(db__folder_kind_next_objs);

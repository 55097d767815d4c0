// Tasks (schema 80): named work items of a task type, and the links of
// objects and versions to them.  One TASK record per task {dbid, name (a
// shared string, key 82001), type, link count}; a name and a type make a
// task, so one name may stand for tasks of several types.  One TASK_LINK
// per (object, task) {task, object, element}: the element is the
// version's for versions (mtypes 3, 6, 8), else 0; keys 83003 (object,
// task), 83004 (task, object) and, for versions only, 83005 (element,
// object, task).  A task goes with its last link; one created and never
// linked stays with count 0.  Object deletion removes the object's links.
//
// Schema 54 has no tasks: every operation but db__task_free_task prints
// message 87 and is refused there.  Batches follow the cursor protocol.
//
// A task is found through the name's string id without adding a use.
// Linking again changes nothing.  The unlink of the last link deletes the
// task and drops its name; a count below 0 is refused.  The objects of a
// task and the tasks of an object are key-resume walks (83004, 83003; a
// type filter reads each task); the versions of an element walk 83005 at
// most max(max, 256) keys a call and return each version once; the scan of
// all tasks reads at most max(max, 128) records a call, so a batch can be
// empty with the cursor open.
#pragma once

#include <cstdint>

#include "include/tbs_types.h"
#include "lib/db/core/db__build.h"
#include "lib/db/core/db__cursor.h"
#include "lib/db/core/db__fwd.h"
#include "lib/tbs/tbs_vob_xdr.h"

// A new task of info's type and name, count 0; its dbid is written too.
template <class S>
tbs_dbid_t db__task_create_task(db_handle_t *h, vob_task_info_t *info);
DB__BUILD80_STUB54(db__task_create_task, DB__SRC_TASK);
// The task of info's name and type (created when create is set), or 0;
// written into info too.
template <class S>
tbs_dbid_t db__task_find_task(db_handle_t *h, int32_t create, vob_task_info_t *info);
DB__BUILD80_STUB54(db__task_find_task, DB__SRC_TASK);
// The name is a new buffer (db__task_free_task).
template <class S>
void db__task_get_task(db_handle_t *h, tbs_dbid_t task, vob_task_info_t *info);
DB__BUILD80_STUB54(db__task_get_task, DB__SRC_TASK);
template <class S>
void db__task_free_task(vob_task_info_t *info);
DB__BUILDS(db__task_free_task);
// An existing link stays as it is.
template <class S>
void db__task_link_object(db_handle_t *h, tbs_dbid_t object, tbs_dbid_t task);
DB__BUILD80_STUB54(db__task_link_object, DB__SRC_TASK);
// 0, or 2 when the object is not linked to the task.
template <class S>
int32_t db__task_unlink_object(db_handle_t *h, tbs_dbid_t object, tbs_dbid_t task);
DB__BUILD80_STUB54(db__task_unlink_object, DB__SRC_TASK);
template <class S>
void db__task_remove_all_from_obj(db_handle_t *h, tbs_dbid_t object);
DB__BUILD80_STUB54(db__task_remove_all_from_obj, DB__SRC_TASK);
// The task's objects in dbid order.
template <class S>
void db__task_find_objs_by_task(db_handle_t *h, tbs_dbid_t task, db__cursor_t **cursor,
                                int32_t max, tbs_dbid_t *dbids, int32_t *count);
DB__BUILD80_STUB54(db__task_find_objs_by_task, DB__SRC_TASK);
// The object's tasks (of type, 0: any) in dbid order.
template <class S>
void db__task_find_tasks_by_obj(db_handle_t *h, tbs_dbid_t object, vob_task_type_t type,
                                db__cursor_t **cursor, int32_t max, tbs_dbid_t *dbids,
                                int32_t *count);
DB__BUILD80_STUB54(db__task_find_tasks_by_obj, DB__SRC_TASK);
// The element's versions linked to any task, each once, in dbid order;
// a call examines at most max(max, 256) links.
template <class S>
void db__task_find_vers_by_elem(db_handle_t *h, tbs_dbid_t element, db__cursor_t **cursor,
                                int32_t max, tbs_dbid_t *dbids, int32_t *count);
DB__BUILD80_STUB54(db__task_find_vers_by_elem, DB__SRC_TASK);
// Every task (of type, 0: any; whose name contains pattern, null: any) in
// dbid order; a call examines at most max(max, 128) tasks, so a batch can
// be empty with the cursor open.
template <class S>
void db__task_next_tasks(db_handle_t *h, vob_task_type_t type, const char *pattern,
                         db__cursor_t **cursor, int32_t max, tbs_dbid_t *dbids, int32_t *count);
DB__BUILD80_STUB54(db__task_next_tasks, DB__SRC_TASK);

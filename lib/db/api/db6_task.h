// Exported calls of tasks: objects linked to and unlinked from named tasks
// of a task type, an object's tasks, a task's objects, the versions of an
// element that carry tasks, and every task of a type.  Each runs in the
// call frame around the record code of db__task.h; a schema-54 database
// refuses every call but the two frees (message 87).  A task given with
// dbid 0 is looked up by name and type and the dbid found (0: none) is
// written back.  The iterators' input dbids are registered on every step;
// their batches need max above 0 (else refused, message 24).
//
// The object's and the listing's tasks go through a scratch array of max
// dbids before their names are copied, and the names copied so far are
// freed if a later read unwinds.  The frees are free rows of the frame.
#pragma once

#include <cstdint>

#include "include/tbs_types.h"
#include "lib/db/api/db_handle.h"
#include "lib/tbs/tbs_vob_xdr.h"

// all: unlinks the object from every task.  Else unlinks it from the one
// task; a task that does not exist or has no such link changes nothing.
// A task's last link takes the task with it.
db_status_t db_obj_task_remove(db_handle_t *h, tbs_dbid_t obj, tbs_boolean_t all,
                               vob_task_info_t *task);
// replace: first unlinks the object from every task.  Then links it to
// each task in order, a task given by name created when missing; a link
// already there is kept and not counted again.
db_status_t db_obj_tasks_associate(db_handle_t *h, tbs_dbid_t obj, tbs_boolean_t replace,
                                   int32_t count, vob_task_info_t *tasks);
// The object's next tasks (of type; 0: any) in dbid order, each with a new
// copy of its name (db_obj_free_tasks).
db_status_t db_obj_get_tasks(db_handle_t *h, tbs_dbid_t obj, vob_task_type_t type,
                             int32_t *iter_h, int32_t max, vob_task_info_t *out, int32_t *count);
// Frees the names of the first count records; the array stays the caller's.
db_status_t db_obj_free_tasks(db_handle_t *h, int32_t count, vob_task_info_t *tasks);
// The task's next objects in dbid order; a missing task gives count 0 and
// ends the iteration.
db_status_t db_task_get_objs(db_handle_t *h, vob_task_info_t *task, int32_t *iter_h, int32_t max,
                             tbs_dbid_t *out, int32_t *count);
// The element's versions linked to any task, each once; a step examines
// at most the larger of max and 256 links, so it may give fewer than max,
// or none, and go on.
db_status_t db_task_find_vers_by_elem(db_handle_t *h, tbs_dbid_t element, int32_t *iter_h,
                                      int32_t max, tbs_dbid_t *out, int32_t *count);
// Every task of type (0: any) whose name contains pattern (null: any), in
// dbid order; a step examines at most the larger of max and 128 tasks.
db_status_t db_task_next_tasks(db_handle_t *h, vob_task_type_t type, const char *pattern,
                               int32_t *iter_h, int32_t max, vob_task_info_t *out,
                               int32_t *count);
db_status_t db_task_free_tasks(db_handle_t *h, int32_t count, vob_task_info_t *tasks);

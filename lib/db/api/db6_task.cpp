/*
 * Runs the exported task calls by pairing a frame row with templated record code. An exported
 * function hands its arguments to db__run, or for an iterator to db__iter_call, and the row picks
 * the S80 or the S54 instance from the handle. The S80 instance checks the object where one is
 * named, settles which task is meant and then calls the record code; the S54 instance only raises
 * the schema error. Listings that return task records work in two passes, dbids first and names
 * after.
 */
#include "lib/db/api/db6_task.h"

#include <vector>

#include "lib/db/core/db__err.h"
#include "lib/db/core/db__obj.h"
#include "lib/db/core/db__src.h"
#include "lib/db/cm/db__task.h"
#include "lib/db/api/db_frame.h"

namespace {

constexpr db_call_t U(const char *name) { return {name, DB_CALL_UPDATE, 1, DB_SRC_DB6}; }
constexpr db_call_t I(const char *name) {
    return {name, DB_CALL_ITER, 1, DB_SRC_DB6, nullptr, DB_DBIDS_EVERY};
}
constexpr db_call_t F(const char *name) { return {name, DB_CALL_FREE, 0, DB_SRC_DB6}; }

constexpr db_call_t kRemove = U("db_obj_task_remove");
constexpr db_call_t kAssociate = U("db_obj_tasks_associate");
constexpr db_call_t kGetTasks = I("db_obj_get_tasks");
constexpr db_call_t kObjFree = F("db_obj_free_tasks");
constexpr db_call_t kGetObjs = I("db_task_get_objs");
constexpr db_call_t kVersByElem = I("db_task_find_vers_by_elem");
constexpr db_call_t kNextTasks = I("db_task_next_tasks");
constexpr db_call_t kTaskFree = F("db_task_free_tasks");

// An object the caller names, which the record code reads by key only: 8
// when it is not there.
template <class S>
void known(db_handle_t *h, tbs_dbid_t dbid) {
    // The mtype it returns is dropped; the read is made for its failure on a missing dbid.
    db__obj_get_obj_mtype<S>(h, dbid);
}

// The task's dbid, looked up by name and type when it is 0 (and written
// back); 0 when there is none and create is clear.
template <class S>
tbs_dbid_t task_of(db_handle_t *h, vob_task_info_t *task, int32_t create) {
    DB__REQUIRE(h, task, DB_SRC_DB6);
    // A nonzero dbid is returned without a lookup, so a record with dbid 57 means task 57 whatever
    // its name says.
    if (task->dbid == 0) db__task_find_task<S>(h, create, task);
    return task->dbid;
}

template <class S>
void remove_task(db_handle_t *h, tbs_dbid_t obj, tbs_boolean_t all, vob_task_info_t *task) {
    // The branch is chosen at compile time, so for S54 the record code below is never instantiated
    // and need not exist for that schema.
    if constexpr (S::v54) {
        db__err_schema_stub(h, DB__SRC_TASK, __LINE__);  // no tasks there
    } else {
        known<S>(h, obj);
        // With all set, task is never read and may be null.
        if (all) {
            db__task_remove_all_from_obj<S>(h, obj);
            return;
        }
        // The lookup runs with create clear, so naming an unknown task yields 0 and skips the
        // unlink instead of making a task.
        if (const tbs_dbid_t t = task_of<S>(h, task, 0)) db__task_unlink_object<S>(h, obj, t);
    }
}

template <class S>
void associate(db_handle_t *h, tbs_dbid_t obj, tbs_boolean_t replace, int32_t count,
               vob_task_info_t *tasks) {
    if constexpr (S::v54) {
        db__err_schema_stub(h, DB__SRC_TASK, __LINE__);  // no tasks there
    } else {
        known<S>(h, obj);
        // Old links go before new ones are made; the other way round the removal would take the
        // new links too.
        if (replace) db__task_remove_all_from_obj<S>(h, obj);
        // A null array passes only with a count of 0 or below, where the loop does nothing; with
        // replace set, such a call just clears the object's tasks.
        DB__REQUIRE(h, count <= 0 || tasks, DB_SRC_DB6);
        // Create is set here, and the dbid found or made is written into tasks[i], so the caller's
        // array changes.
        for (int32_t i = 0; i < count; ++i) db__task_link_object<S>(h, obj, task_of<S>(h, &tasks[i], 1));
    }
}

// The scratch batch of a step: max dbids (max above 0).
std::vector<tbs_dbid_t> batch(db_handle_t *h, int32_t max) {
    // Checked before the cast below, where a negative max such as -1 would become a huge size_t.
    DB__REQUIRE(h, max > 0, DB_SRC_DB6);
    return std::vector<tbs_dbid_t>(size_t(max));
}

// One output record per dbid; the names made so far are freed when a
// later read unwinds.
template <class S>
void fill(db_handle_t *h, const tbs_dbid_t *dbids, int32_t n, vob_task_info_t *out) {
    // made counts only the records whose read came back. With n 3 and the third read unwinding,
    // made is 2 and the destructor frees the names in out[0] and out[1].
    struct names {
        vob_task_info_t *out;
        int32_t made = 0;
        ~names() {
            for (int32_t i = 0; i < made; ++i) db__task_free_task<S>(&out[i]);
        }
    } made{out};
    for (; made.made < n; ++made.made) {
        // Cleared first, so the read starts from zeroed fields and not from what the caller left
        // in the array.
        out[made.made] = {};
        db__task_get_task<S>(h, dbids[made.made], &out[made.made]);
    }
    // Disarms the destructor; without this a successful call would free the very names it returns.
    made.made = 0;
}

template <class S>
void get_tasks(db_handle_t *h, tbs_dbid_t obj, vob_task_type_t type, db__cursor_t **c,
               int32_t max, vob_task_info_t *out, int32_t *count) {
    if constexpr (S::v54) {
        db__err_schema_stub(h, DB__SRC_TASK, __LINE__);  // no tasks there
    } else {
        known<S>(h, obj);
        std::vector<tbs_dbid_t> dbids = batch(h, max);
        // The dbids land in the scratch array because out holds whole task records; the *count set
        // here tells fill how many to convert.
        db__task_find_tasks_by_obj<S>(h, obj, type, c, max, dbids.data(), count);
        fill<S>(h, dbids.data(), *count, out);
    }
}

template <class S>
void next_tasks(db_handle_t *h, vob_task_type_t type, const char *pattern, db__cursor_t **c,
                int32_t max, vob_task_info_t *out, int32_t *count) {
    if constexpr (S::v54) {
        db__err_schema_stub(h, DB__SRC_TASK, __LINE__);  // no tasks there
    } else {
        std::vector<tbs_dbid_t> dbids = batch(h, max);
        db__task_next_tasks<S>(h, type, pattern, c, max, dbids.data(), count);
        fill<S>(h, dbids.data(), *count, out);
    }
}

template <class S>
void get_objs(db_handle_t *h, vob_task_info_t *task, db__cursor_t **c, int32_t max,
              tbs_dbid_t *out, int32_t *count) {
    if constexpr (S::v54) {
        db__err_schema_stub(h, DB__SRC_TASK, __LINE__);  // no tasks there
    } else {
        // Called for its check of max alone: the vector is dropped, as the objects go straight
        // into out.
        batch(h, max);
        // An open cursor means a later step, which takes the dbid the first step wrote back and
        // does no second name lookup. The caller must therefore pass the same record, with its
        // dbid intact, on each step.
        const tbs_dbid_t t = *c ? task->dbid : task_of<S>(h, task, 0);
        if (t) db__task_find_objs_by_task<S>(h, t, c, max, out, count);
        else db__cursor_close(h, c);
    }
}

template <class S>
void vers_by_elem(db_handle_t *h, tbs_dbid_t element, db__cursor_t **c, int32_t max,
                  tbs_dbid_t *out, int32_t *count) {
    if constexpr (S::v54) {
        db__err_schema_stub(h, DB__SRC_TASK, __LINE__);  // no tasks there
    } else {
        known<S>(h, element);
        batch(h, max);
        db__task_find_vers_by_elem<S>(h, element, c, max, out, count);
    }
}

// Gives a row its two instances, S80 first and S54 second; the order must match the row's fields.
#define DB6_BOTH(f) &f<S80>, &f<S54>
constexpr db_row_t kRemoveRow{kRemove, DB6_BOTH(remove_task)};
constexpr db_row_t kAssociateRow{kAssociate, DB6_BOTH(associate)};
constexpr db_row_t kGetTasksRow{kGetTasks, DB6_BOTH(get_tasks)};
constexpr db_row_t kGetObjsRow{kGetObjs, DB6_BOTH(get_objs)};
constexpr db_row_t kVersRow{kVersByElem, DB6_BOTH(vers_by_elem)};
constexpr db_row_t kNextTasksRow{kNextTasks, DB6_BOTH(next_tasks)};
#undef DB6_BOTH

// Shared by both frees, which differ only in the row they pass. A null array or a count of 0 frees
// nothing, and the result is still 0.
db_status_t free_tasks(const db_call_t &c, db_handle_t *h, int32_t count, vob_task_info_t *tasks) {
    return db__call(c, h, {}, [&] {
        for (int32_t i = 0; tasks && i < count; ++i) DB__BY_SCHEMA(h, db__task_free_task)(&tasks[i]);
        return db_status_t(0);
    });
}

}  // namespace

db_status_t db_obj_task_remove(db_handle_t *h, tbs_dbid_t obj, tbs_boolean_t all,
                               vob_task_info_t *task) {
    return db__run(kRemoveRow, h, {obj}, obj, all, task);
}

db_status_t db_obj_tasks_associate(db_handle_t *h, tbs_dbid_t obj, tbs_boolean_t replace,
                                   int32_t count, vob_task_info_t *tasks) {
    return db__run(kAssociateRow, h, {obj}, obj, replace, count, tasks);
}

// As in the other iterators here, *count is zeroed before the frame is entered, so a call refused
// there leaves 0; count itself must not be null.
db_status_t db_obj_get_tasks(db_handle_t *h, tbs_dbid_t obj, vob_task_type_t type,
                             int32_t *iter_h, int32_t max, vob_task_info_t *out, int32_t *count) {
    *count = 0;
    return db__iter_call(kGetTasks, h, {obj}, iter_h, [&](db__cursor_t **c) {
        kGetTasksRow.of(h)(h, obj, type, c, max, out, count);
    });
}

db_status_t db_obj_free_tasks(db_handle_t *h, int32_t count, vob_task_info_t *tasks) {
    return free_tasks(kObjFree, h, count, tasks);
}

// The list of input dbids is empty: the task comes as a record whose dbid may still be 0 when the
// frame is entered.
db_status_t db_task_get_objs(db_handle_t *h, vob_task_info_t *task, int32_t *iter_h, int32_t max,
                             tbs_dbid_t *out, int32_t *count) {
    *count = 0;
    return db__iter_call(kGetObjs, h, {}, iter_h, [&](db__cursor_t **c) {
        kGetObjsRow.of(h)(h, task, c, max, out, count);
    });
}

db_status_t db_task_find_vers_by_elem(db_handle_t *h, tbs_dbid_t element, int32_t *iter_h,
                                      int32_t max, tbs_dbid_t *out, int32_t *count) {
    *count = 0;
    return db__iter_call(kVersByElem, h, {element}, iter_h, [&](db__cursor_t **c) {
        kVersRow.of(h)(h, element, c, max, out, count);
    });
}

db_status_t db_task_next_tasks(db_handle_t *h, vob_task_type_t type, const char *pattern,
                               int32_t *iter_h, int32_t max, vob_task_info_t *out,
                               int32_t *count) {
    *count = 0;
    return db__iter_call(kNextTasks, h, {}, iter_h, [&](db__cursor_t **c) {
        kNextTasksRow.of(h)(h, type, pattern, c, max, out, count);
    });
}

db_status_t db_task_free_tasks(db_handle_t *h, int32_t count, vob_task_info_t *tasks) {
    return free_tasks(kTaskFree, h, count, tasks);
}

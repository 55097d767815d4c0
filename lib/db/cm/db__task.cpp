/*
 * Keeps tasks and their links to objects in step in the engine: linking writes a link record and
 * then raises the task's count, unlinking deletes the link and then lowers it, and the task goes
 * when the count reaches zero. The engine works on a current record, so a lookup has to come right
 * before the read, write or delete that depends on it, and a lookup of another record in between
 * moves that position. Listings keep a key value in the cursor and search for it again on the next
 * call. Where a not-found or end status is an expected outcome, db_status is set back to 0.
 */
#include "lib/db/cm/db__task.h"

#include <algorithm>
#include <cstring>

#include "lib/db/core/db__key_resume.h"
#include "lib/db/core/db__misc.h"
#include "lib/db/core/db__obj.h"
#include "lib/db/core/db__str.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_status.h"

namespace {

constexpr const char *kSrc = DB__SRC_TASK;
constexpr int32_t kRemoveBatch = 32, kVersionScan = 256, kTaskScan = 128;

template <class S>
using task_t = typename S::TASK_t;

// Key values: 83003 (object, task), 83004 (task, object), 83005 (element,
// object, task).
struct pair_key {
    // For by_object first is the object and second the task; for by_task it is the other way
    // round. A walk holds first fixed and moves through second.
    tbs_dbid_t first, second;
};
struct elem_key {
    // With object ahead of task, all links of one version are neighbours in key order, which lets
    // db__task_find_vers_by_elem drop repeats by comparing with the last one returned.
    tbs_dbid_t element, object, task;
};

// Decides which links carry an element and so enter the by_element key.
bool is_version(vob_mtype_t m) { return m == 3 || m == VOB_MTYPE_DO_VERSION || m == VOB_MTYPE_VERSION; }

// Makes the task current: a missing one is a dbid error, or (engine) a
// failed lookup.
template <class S>
task_t<S> read_task(db_handle_t *h, tbs_dbid_t task, bool engine_failure, int line) {
    if (engine_failure) DB__CHECK(h, d_lookup_key(S::TASK_F::dbid, &task, &h->task, -1), kSrc);
    else db__misc_really_find_dbid<S>(h, S::TASK_F::dbid, task, kSrc, line);
    task_t<S> r{};
    DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
    // The task is still the current record on return; the callers that delete it or write its
    // link_count rely on that.
    return r;
}

template <class S>
void db__task_delete_task(db_handle_t *h, tbs_dbid_t task) {
    // The copy is needed after the delete, because its name id is what releases the string.
    task_t<S> r = read_task<S>(h, task, false, __LINE__);
    DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
    db__str_delete_str<S>(h, r.name);
}

template <class S>
void db__task_add_link_count(db_handle_t *h, tbs_dbid_t task) {
    task_t<S> r = read_task<S>(h, task, false, __LINE__);
    int32_t n = r.link_count + 1;
    DB__CHECK(h, d_write_field(S::TASK_F::link_count, &n, &h->task, -1), kSrc);
}

template <class S>
void db__task_drop_link_count(db_handle_t *h, tbs_dbid_t task) {
    task_t<S> r = read_task<S>(h, task, false, __LINE__);
    int32_t n = r.link_count - 1;
    // A task with count 2 goes to 1 and is written back, one with count 1 is deleted, and one
    // created but never linked (count 0) would reach -1 and is refused.
    DB__REQUIRE(h, n >= 0, kSrc);
    if (n > 0) DB__CHECK(h, d_write_field(S::TASK_F::link_count, &n, &h->task, -1), kSrc);
    else db__task_delete_task<S>(h, task);
}

}  // namespace

template <class S>
tbs_dbid_t db__task_create_task(db_handle_t *h, vob_task_info_t *info) {
    // The zeroed record gives a link count of 0. No search for an existing task of the same name
    // and type is made here; db__task_find_task does that first.
    task_t<S> r{};
    r.name = db__str_store_ascii_str<S>(h, info->name ? info->name : "");
    r.dbid = db__misc_gen_dbid<S>(h);
    r.type = info->kind;
    DB__CHECK(h, d_create_record(S::TASK, &r, &h->task, -1), kSrc);
    info->dbid = r.dbid;
    return r.dbid;
}
DB__INSTANTIATE80(db__task_create_task);

template <class S>
tbs_dbid_t db__task_find_task(db_handle_t *h, int32_t create, vob_task_info_t *info) {
    tbs_dbid_t found = 0;
    // If the name is not in the string store, no task can have it and the key walk is skipped. A
    // null name counts as an empty one.
    if (db__str_id_t id = db__str_find_ascii_str<S>(h, info->name ? info->name : "")) {
        int32_t st = d_lookup_key(S::TASK_F::name, &id, &h->task, -1);
        for (; st == DBE_OK; st = d_next_key(S::TASK_F::name, &h->task, -1)) {
            task_t<S> r{};
            DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
            // Tasks sharing a name are neighbours in this key, so the first different name ends
            // the search. With tasks of types 1 and 2 under one name, a search for type 2 passes
            // the first and stops at the second.
            if (r.name != id) break;
            if (r.type == info->kind) {
                found = r.dbid;
                break;
            }
        }
        if (create && st != DBE_OK && st != DBE_NOT_FOUND && st != DBE_END_OF_SET)
            DB__CHECK(h, st, kSrc);
        db_status = 0;
    }
    if (!found && create) found = db__task_create_task<S>(h, info);
    info->dbid = found;
    return found;
}
DB__INSTANTIATE80(db__task_find_task);

template <class S>
void db__task_get_task(db_handle_t *h, tbs_dbid_t task, vob_task_info_t *info) {
    task_t<S> r = read_task<S>(h, task, true, __LINE__);
    info->dbid = r.dbid;
    info->kind = r.type;
    info->name = db__str_get_ascii_str<S>(h, r.name);
}
DB__INSTANTIATE80(db__task_get_task);

template <class S>
void db__task_free_task(vob_task_info_t *info) {
    db__str_free_str<S>(&info->name);
}
DB__INSTANTIATE(db__task_free_task);

template <class S>
void db__task_link_object(db_handle_t *h, tbs_dbid_t object, tbs_dbid_t task) {
    pair_key k{object, task};
    int32_t st = d_lookup_key(S::TASK_LINK_F::by_object, &k, &h->task, -1);
    if (st == DBE_OK) return;
    if (st != DBE_NOT_FOUND) DB__CHECK(h, st, kSrc);
    db_status = 0;
    // The record's order is task, object, element, the reverse of the object and task in pair_key.
    // An element of 0 marks a link whose object is not a version.
    typename S::TASK_LINK_t r{task, object, 0};
    if (is_version(db__obj_get_obj_mtype<S>(h, object))) {
        db__misc_really_find_dbid<S>(h, S::VERSION_F::dbid, object, kSrc, __LINE__);
        DB__CHECK(h, d_read_field(S::VERSION_F::element, &r.element, &h->task, -1), kSrc);
    }
    // The task is checked before anything is written.
    read_task<S>(h, task, false, __LINE__);
    DB__CHECK(h, d_create_record(S::TASK_LINK, &r, &h->task, -1), kSrc);
    // An optional key is stored only on request and for the current record, so this must follow
    // the create and precede the count update, which makes the task current. Without it
    // db__task_find_vers_by_elem would miss the link.
    if (r.element) DB__CHECK(h, d_store_optional_key(S::TASK_LINK_F::by_element, &h->task, -1), kSrc);
    db__task_add_link_count<S>(h, task);
}
DB__INSTANTIATE80(db__task_link_object);

template <class S>
int32_t db__task_unlink_object(db_handle_t *h, tbs_dbid_t object, tbs_dbid_t task) {
    pair_key k{object, task};
    int32_t st = d_lookup_key(S::TASK_LINK_F::by_object, &k, &h->task, -1);
    if (st == DBE_NOT_FOUND) {
        db_status = 0;
        return 2;
    }
    DB__CHECK(h, st, kSrc);
    DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
    // Runs only when a link was really deleted, so a repeated unlink returns 2 and leaves the
    // count alone. This may delete the task too.
    db__task_drop_link_count<S>(h, task);
    return 0;
}
DB__INSTANTIATE80(db__task_unlink_object);

template <class S>
void db__task_remove_all_from_obj(db_handle_t *h, tbs_dbid_t object) {
    db__cursor_holder c(h);
    do {
        tbs_dbid_t batch[kRemoveBatch];
        int32_t n = 0;
        db__task_find_tasks_by_obj<S>(h, object, 0, &c.c, kRemoveBatch, batch, &n);
        // Unlinking deletes the very keys being walked. That works because the cursor holds a key
        // value to continue after, not a record. The loop ends when the listing clears the cursor.
        for (int32_t i = 0; i < n; ++i) db__task_unlink_object<S>(h, object, batch[i]);
    } while (c.c);
}
DB__INSTANTIATE80(db__task_remove_all_from_obj);

template <class S>
void db__task_delete_obj_links(db_handle_t *h, tbs_dbid_t object) {
    // Built for both schemas so that object deletion can call it in either; in schema 54 it
    // compiles to nothing instead of reaching a call that is refused there.
    if constexpr (!S::v54) db__task_remove_all_from_obj<S>(h, object);
}
DB__INSTANTIATE(db__task_delete_obj_links);

template <class S>
void db__task_find_objs_by_task(db_handle_t *h, tbs_dbid_t task, db__cursor_t **cursor,
                                int32_t max, tbs_dbid_t *dbids, int32_t *count) {
    // Second starts at 0, below the dbids of real objects, so the walk begins at the task's first
    // link. Later calls take the task from the cursor, not from the argument.
    if (!*cursor) {
        *cursor = db__cursor_create(h, nullptr);
        *db__cursor_state<pair_key>(*cursor) = {task, 0};
    }
    pair_key *at = db__cursor_state<pair_key>(*cursor);
    const tbs_dbid_t t = at->first;
    db__key_resume(h, S::TASK_LINK_F::by_task, at, cursor, max, count, kSrc,
                   [&](const pair_key &k) { return k.first == t; },
                   [&](const pair_key &k, int32_t i) {
                       dbids[i] = k.second;
                       return true;
                   });
}
DB__INSTANTIATE80(db__task_find_objs_by_task);

template <class S>
void db__task_find_tasks_by_obj(db_handle_t *h, tbs_dbid_t object, vob_task_type_t type,
                                db__cursor_t **cursor, int32_t max, tbs_dbid_t *dbids,
                                int32_t *count) {
    struct state {
        pair_key at;
        vob_task_type_t type;
    };
    if (!*cursor) {
        *cursor = db__cursor_create(h, nullptr);
        *db__cursor_state<state>(*cursor) = {{object, 0}, type};
    }
    state *s = db__cursor_state<state>(*cursor);
    // Object and type come from the first call's state; the arguments of later calls are not
    // looked at. The copy keeps the tests apart from the position that the walk is handed.
    const state fixed = *s;
    db__key_resume(h, S::TASK_LINK_F::by_object, &s->at, cursor, max, count, kSrc,
                   [&](const pair_key &k) { return k.first == fixed.at.first; },
                   [&](const pair_key &k, int32_t i) {
                       // Returning false leaves the link out of the batch.
                       if (fixed.type && read_task<S>(h, k.second, true, __LINE__).type != fixed.type)
                           return false;
                       dbids[i] = k.second;
                       return true;
                   });
}
DB__INSTANTIATE80(db__task_find_tasks_by_obj);

template <class S>
void db__task_find_vers_by_elem(db_handle_t *h, tbs_dbid_t element, db__cursor_t **cursor,
                                int32_t max, tbs_dbid_t *dbids, int32_t *count) {
    struct state {
        elem_key at;
        // Kept in the cursor so that a version whose links straddle two calls is still returned
        // once.
        tbs_dbid_t last_returned;
    };
    *count = 0;
    if (!*cursor) {
        *cursor = db__cursor_create(h, nullptr);
        *db__cursor_state<state>(*cursor) = {{element, 0, 0}, 0};
    }
    state *s = db__cursor_state<state>(*cursor);
    const int32_t key = S::TASK_LINK_F::by_element, limit = std::max(max, kVersionScan);
    int32_t st = d_lookup_key(key, &s->at, &h->task, -1);
    // Not found is normal here: the starting key {element, 0, 0} is no real link, and a link may
    // have been removed since the last call. The next step then gives the following key.
    if (st != DBE_NOT_FOUND) DB__CHECK(h, st, kSrc);
    int32_t examined = 0;
    while (*count < max && examined < limit) {
        elem_key k{};
        if (!db__key_step(h, key, true, &k, kSrc, __LINE__) || k.element != s->at.element) break;
        ++examined;
        s->at = k;
        // With links (5,7,1), (5,7,2) and (5,9,1) and max 1, the first call returns 7, the second
        // skips (5,7,2) and returns 9, and the third finds nothing and closes the cursor.
        if (k.object == s->last_returned) continue;
        dbids[(*count)++] = k.object;
        s->last_returned = k.object;
    }
    db_status = 0;
    // Stopping below both limits means the element's links ran out. A batch that is exactly full
    // leaves the cursor open, even if nothing follows.
    if (*count < max && examined < limit) db__cursor_close(h, cursor);
}
DB__INSTANTIATE80(db__task_find_vers_by_elem);

template <class S>
void db__task_next_tasks(db_handle_t *h, vob_task_type_t type, const char *pattern,
                         db__cursor_t **cursor, int32_t max, tbs_dbid_t *dbids, int32_t *count) {
    *count = 0;
    if (!*cursor) {
        *cursor = db__cursor_create(h, nullptr);
        *db__cursor_state<tbs_dbid_t>(*cursor) = 0;
    }
    tbs_dbid_t *last = db__cursor_state<tbs_dbid_t>(*cursor);
    // Caps the work of one call when few tasks match. With 300 tasks, no match and max 10, the
    // calls read 128, 128 and 44 records, and only the third closes the cursor.
    const int32_t key = S::TASK_F::dbid, limit = std::max(max, kTaskScan);
    int32_t st = d_lookup_key(key, last, &h->task, -1);
    if (st != DBE_NOT_FOUND) DB__CHECK(h, st, kSrc);
    int32_t examined = 0;
    while (*count < max && examined < limit) {
        st = d_next_key(key, &h->task, -1);
        if (st == DBE_NOT_FOUND || st == DBE_END_OF_SET) break;
        DB__CHECK(h, st, kSrc);
        task_t<S> r{};
        DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
        ++examined;
        *last = r.dbid;
        // The position has already moved past this task, so a filtered one is not read again. Type
        // and pattern are not kept in the cursor; the caller must pass the same ones each time.
        if (type && r.type != type) continue;
        if (pattern && *pattern) {
            char *name = db__str_get_ascii_str<S>(h, r.name);
            // A plain substring test that respects case. The name buffer is freed before the
            // result is used, so both outcomes release it.
            bool has = std::strstr(name, pattern) != nullptr;
            db__str_free_str<S>(&name);
            if (!has) continue;
        }
        dbids[(*count)++] = r.dbid;
    }
    db_status = 0;
    if (*count < max && examined < limit) db__cursor_close(h, cursor);
}
DB__INSTANTIATE80(db__task_next_tasks);

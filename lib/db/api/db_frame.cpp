/*
 * Carries out the steps around an exported call's body and keeps iterations alive between calls.
 * db__frame_begin and db__frame_enter run before the body; control then leaves through
 * db__frame_leave and the inhibit check or, after a raise, through db__frame_caught. Inside the
 * body an iterator step calls db__iter_resume first and db__iter_update last, and both work on the
 * handle's iter_nodes list.
 */
#include "lib/db/api/db_frame.h"

#include "lib/db/core/db__ctrl.h"
#include "lib/db/core/db__fwd.h"
#include "lib/db/core/db__obj.h"
#include "lib/db/core/db__stats.h"
#include "lib/db/api/db_trans.h"
#include "lib/ks/stg.h"

namespace {

constexpr char SRC[] = "lib/db/db_frame";
constexpr db_call_t kCursorClose = {"db_cursor_close", DB_CALL_NONE, 0, DB_SRC_DB3};

// The iteration (never a session) with the id.
db__iter_node_t **find_node(db_handle_t *h, int32_t id) {
    // The result is the address of the link that points to the node, so a caller unlinks head and
    // inner nodes alike by writing *p.
    for (db__iter_node_t **p = &h->iter_nodes; *p; p = &(*p)->next)
        if ((*p)->id == id && (*p)->kind == DB__NODE_ITER) return p;
    return nullptr;
}

}  // namespace

const char *db_this_call = "No Call";
char db_debug_string[DB_DEBUG_STRING_SIZE] = "";
uint32_t db__next_h = 1;

int32_t db__take_h(db_handle_t *h) {
    // The counter stays at 0 once wrapped: ids of earlier iterations may
    // still be open.
    if (db__next_h == 0) db__err_internal(h, SRC, __LINE__);
    // Id 4294967295 goes out as -1 and leaves the counter at 0, so the next take is refused. Ids
    // from 2147483648 on are negative, and 0 stays free to mean no iteration.
    return int32_t(db__next_h++);
}

namespace {

const char *stats_key(const db_call_t &c) { return c.stats ? c.stats : c.name; }

// Closes a cursor the protocol could not keep, then refuses the call.
[[noreturn]] void refuse_keeping(db_handle_t *h, db__cursor_t *cursor, int line) {
    if (cursor) {
        db__err_inhibit();
        db__cursor_close(h, &cursor);
        db__err_enable();
    }
    db__err_internal(h, SRC, line);
}

}  // namespace

void db__frame_begin(db__frame_t *f, const db_call_t &c, db_handle_t *h) {
    *f = {&c, h, pfm_inhibit_count(), false, false, nullptr};
    db_this_call = c.name;
    db__err_init_call();
}

db_status_t db__frame_enter(db__frame_t *f, const tbs_dbid_t *dbids, size_t n,
                            void (*check)(const void *), const void *arg) {
    db_handle_t *h = f->h;
    const db_call_t &c = *f->call;
    // A pointer that is not an open handle is never read.
    if (!h || db__known_dbs_find(h) < 0 || h->magic != DB_HANDLE_MAGIC) db__err_abort_call();
    f->handle_ok = true;
    f->stats = h->stats;
    if (db__ctrl_become_vob_owner() != 0) db__err_abort_call();
    h->activity = 1;
    db__stats_collect_test(h->stats);
    db__stats_print_cond(h->stats);
    db__stats_start_call(h->stats, stats_key(c));
    if (check) check(arg);
    auto register_dbids = [&] {
        for (size_t i = 0; i < n; ++i) db__err_input_dbids(1, dbids[i]);
    };
    switch (c.kind) {
    case DB_CALL_NONE:
        register_dbids();
        return 0;
    case DB_CALL_FREE:
        return 0;
    case DB_CALL_QUICK: {
        if (h->trans_kind != 0) return 1;
        // db_start_trans is an exported call too, so the name and error state are set again after
        // it, and this call's count is aborted before it and restarted behind it. The restart
        // precedes the test of r because db__frame_leave ends the count on failure as well.
        db__stats_abort_call(h->stats, stats_key(c));
        db_status_t r = db_start_trans(h, 1, 1);
        db_this_call = c.name;
        db__err_init_call();
        db__stats_start_call(h->stats, stats_key(c));
        if (r != 0) return r;
        f->quick_trans = true;
        register_dbids();
        return 0;
    }
    case DB_CALL_READ:
    case DB_CALL_ITER:
        register_dbids();
        if (h->deadman_countdown < 0) return 1;
        if (h->trans_kind == 0) {
            db__stats_abort_call(h->stats, stats_key(c));
            db_status_t r = db_start_trans_piggy(h, 1, c.area);
            db__stats_start_call(h->stats, stats_key(c));
            if (r != 0) return r;
        }
        // An open transaction of either kind is joined if its area matches: a read call of area 1
        // runs inside an update of area 1 but is refused inside one of area 2.
        DB__REQUIRE(h, h->trans_area == c.area, c.src ? c.src : SRC);
        return 0;
    case DB_CALL_UPDATE:
        register_dbids();
        if (h->deadman_countdown < 0) return 1;
        DB__REQUIRE(h, h->trans_kind == 2 && h->trans_area == c.area, c.src ? c.src : SRC);
        return 0;
    }
    db__err_internal(h, SRC, __LINE__);
}

void db__frame_leave(db__frame_t *f) {
    if (!f->handle_ok) return;
    db__stats_end_call(f->stats, stats_key(*f->call));
    db__ctrl_become_root();
}

void db__frame_check_inhibit(const db__frame_t *f) {
    if (pfm_inhibit_count() != f->inhibit) pfm_panic(SRC, __LINE__);
}

db_status_t db__frame_caught(db__frame_t *f, int status) {
    // This cleanup precedes db__err_call_result, which raises statuses other than 1 and 8 again
    // and then does not come back here.
    if (f->handle_ok) {
        db__stats_end_call(f->stats, stats_key(*f->call));
        db__ctrl_become_root();
    }
    pfm_enable();
    db_status_t r = db__err_call_result(status);
    return db__frame_quick_end(f, r);
}

db_status_t db__frame_quick_end(db__frame_t *f, db_status_t r) {
    if (!f->quick_trans) return r;
    // The work's own failure comes first; after a success the end decides.
    db_status_t ended = db_end_trans(f->h);
    return r != 0 ? r : ended;
}

void db__iter_resume(db_handle_t *h, int32_t iter_h, db__iter_node_t **node, db__cursor_t **cursor) {
    *node = nullptr;
    *cursor = nullptr;
    if (iter_h == 0) return;
    db__iter_node_t **p = find_node(h, iter_h);
    if (!p) db__err_abort_call();
    *node = *p;
    *cursor = (*p)->cursor;
}

void db__iter_update(db_handle_t *h, int32_t *iter_h, db__iter_node_t *node, db__cursor_t *given,
                     db__cursor_t *cursor) {
    if (cursor == given) return;
    if (node) {
        db__iter_node_t **p = find_node(h, node->id);
        if (!p || *p != node) refuse_keeping(h, cursor, __LINE__);
        *p = node->next;
        // Only the node goes here. Its old cursor is not closed, so a body that puts another
        // cursor in its place must have dealt with the old one itself.
        stg_free(node);
        // The caller's id names nothing from here on.
        *iter_h = 0;
    }
    if (!cursor) {
        *iter_h = 0;
        return;
    }
    // Tested before the allocation so that db__take_h below cannot raise once the node exists,
    // which would lose both node and cursor.
    if (db__next_h == 0) refuse_keeping(h, cursor, __LINE__);
    auto *n = static_cast<db__iter_node_t *>(stg_malloc(sizeof(db__iter_node_t)));
    if (!n) refuse_keeping(h, cursor, __LINE__);
    *n = {db__take_h(h), cursor, h->iter_nodes, DB__NODE_ITER, nullptr};
    h->iter_nodes = n;
    *iter_h = n->id;
}

db_status_t db_cursor_close(db_handle_t *h, int32_t *iter_h) {
    return db__call(kCursorClose, h, {}, [&]() -> db_status_t {
        if (*iter_h == 0) return 0;
        db__iter_node_t **p = find_node(h, *iter_h);
        if (!p || !(*p)->cursor) return 1;
        db__iter_node_t *node = *p;
        db__err_inhibit();
        db__cursor_close(h, &node->cursor);
        db__err_enable();
        *p = node->next;
        stg_free(node);
        *iter_h = 0;
        return 0;
    });
}

void db__iter_close_all(db_handle_t *h) {
    // p advances only past kept sessions; after a removal *p already is the following node. With
    // iteration 7, dump 6 and iteration 5, the list ends as 6 alone.
    for (db__iter_node_t **p = &h->iter_nodes; *p;) {
        db__iter_node_t *node = *p;
        if (node->kind != DB__NODE_ITER) {
            p = &node->next;
            continue;
        }
        db__cursor_close(h, &node->cursor);
        *p = node->next;
        stg_free(node);
    }
}

// The lookup's result is dropped: it is made for the raise on an unknown object, which leaves the
// body before its operation runs.
void db__require_objects(db_handle_t *h, std::initializer_list<tbs_dbid_t> dbids) {
    for (tbs_dbid_t d : dbids)
        if (d != 0) DB__BY_SCHEMA(h, db__obj_get_obj_mtype)(h, d);
}

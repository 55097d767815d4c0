/*
 * Moves a database out to, or in from, a dump directory in bounded steps. An open call checks the
 * directory, gets a session object through db__dl_table and hangs it as a node on the handle's
 * iter_nodes; the id it gives back leads later calls to that node. A step call finds the session
 * by id and kind and passes it to the table's function. A close call runs the table's close,
 * unlinks and frees the node and zeroes the caller's id. Dump steps run in a read transaction of
 * the area the session asks for, load steps without one.
 */
#include "lib/db/api/db4_dl.h"

#include <cstring>

#include "lib/db/dump/db__dl.h"
#include "lib/db/core/db__err.h"
#include "lib/db/core/db__src.h"
#include "lib/db/core/db__stats.h"
#include "lib/db/api/db_frame.h"
#include "lib/db/api/db_trans.h"
#include "lib/ks/imsg.h"
#include "lib/ks/stg.h"

namespace {

constexpr const char *kSrc = DB__SRC_DB4_DL;

constexpr db_call_t kDumpOpen = {"db_dump_open", DB_CALL_READ, 1, kSrc};
// DB_CALL_NONE although the step reads: its area is known only once the session is found, so
// join_read does the deadman and transaction work inside the call.
constexpr db_call_t kDumpMore = {"db_dump_more", DB_CALL_NONE, 0, kSrc};
constexpr db_call_t kDumpClose = {"db_dump_close", DB_CALL_NONE, 0, kSrc};
constexpr db_call_t kLoadOpen = {"db_load_open", DB_CALL_NONE, 0, kSrc};
constexpr db_call_t kLoadMore = {"db_load_more", DB_CALL_NONE, 0, kSrc};
constexpr db_call_t kLoadClose = {"db_load_close", DB_CALL_NONE, 0, kSrc};

// The link to the node of a session of kind with id, or null.
db__iter_node_t **find_session(db_handle_t *h, int32_t id, db__node_kind_t kind) {
    // Walks the links, not the nodes, so that end_session can unlink with one store, the list head
    // included. The first node with the id decides: the id of a dump session given to a load call
    // yields null.
    for (db__iter_node_t **p = &h->iter_nodes; *p; p = &(*p)->next)
        if ((*p)->id == id) return (*p)->kind == kind && (*p)->session ? p : nullptr;
    return nullptr;
}

template <class T>
T *session_of(db_handle_t *h, int32_t id, db__node_kind_t kind) {
    db__iter_node_t **p = find_session(h, id, kind);
    // A step on an unknown id is an internal error, where a close answers 1. The next line reads
    // through p, so this must not return.
    if (!p) db__err_internal(h, kSrc, __LINE__);
    return static_cast<T *>((*p)->session);
}

int32_t add_session(db_handle_t *h, db__node_kind_t kind, void *session) {
    auto *n = static_cast<db__iter_node_t *>(stg_malloc(sizeof(db__iter_node_t)));
    if (!n) db__err_fatal(kSrc, __LINE__);
    *n = {db__take_h(), nullptr, h->iter_nodes, kind, session};
    h->iter_nodes = n;
    return n->id;
}

// Ends the session's node after close(h, &session) ran, raises deferred.
template <class T, class Close>
void end_session(db_handle_t *h, db__iter_node_t **p, Close close) {
    db__iter_node_t *n = *p;
    T *s = static_cast<T *>(n->session);
    // Errors raised by close wait until db__err_enable. Raised at once, they would skip the
    // unlinking and leave a node in the list whose session is already closed.
    db__err_inhibit();
    close(h, &s);
    *p = n->next;
    stg_free(n);
    db__err_enable();
}

// close is the address of the table entry, not its value, so the entry is read when the call runs
// and an empty one is reported inside the frame.
template <class T>
db_status_t close_call(const db_call_t &c, db_handle_t *h, int32_t *id, db__node_kind_t kind,
                       void (*const *close)(db_handle_t *, T **)) {
    return db__call(c, h, {}, [&]() -> db_status_t {
        db__iter_node_t **p = find_session(h, *id, kind);
        if (!p) return 1;
        // Checked before end_session, so the node stays in the list when there is nothing to close
        // it with.
        if (!*close) db__err_internal(h, kSrc, __LINE__);
        end_session<T>(h, p, *close);
        *id = 0;
        return 0;
    });
}

// The transaction a dump step of area needs: a read transaction started
// for the call when none is open; an open one must be of that area.
db_status_t join_read(db_handle_t *h, int32_t area) {
    if (h->deadman_countdown < 0) return 1;
    if (h->trans_kind == 0) {
        db__stats_abort_call(h->stats, kDumpMore.name);
        db_status_t r = db_start_trans_piggy(h, 1, area);
        // Started again before r is tested, so the call's statistics are running on the failing
        // path too.
        db__stats_start_call(h->stats, kDumpMore.name);
        if (r != 0) return r;
    }
    DB__REQUIRE(h, h->trans_area == area, kSrc);
    return 0;
}

// Takes a plain pointer so that one check serves table entries of different signatures; hence the
// casts at the callers.
void require(db_handle_t *h, const void *entry) {
    if (!entry) db__err_internal(h, kSrc, __LINE__);
}

// A dump directory as a client may name it: an absolute path without a
// ".." component, so that a caller cannot have files made or read
// relative to the server's own directory or above the directory it names.
void check_dump_dir(db_handle_t *h, const char *dir) {
    DB__REQUIRE(h, dir && dir[0] == '/', kSrc);
    for (const char *p = dir; *p;) {
        const char *end = std::strchr(p, '/');
        const size_t len = end ? size_t(end - p) : std::strlen(p);
        // Compares whole components: "/a/../b" gives "", "a" and then "..", which is refused,
        // while "/a..b" passes as one component of four characters.
        DB__REQUIRE(h, !(len == 2 && p[0] == '.' && p[1] == '.'), kSrc);
        p += len;
        if (*p) ++p;
    }
}

}  // namespace

db_status_t db_dump_open(db_handle_t *h, const char *dump_dir, int32_t replica_dump, int32_t *session) {
    return db__call(kDumpOpen, h, {}, [&] {
        check_dump_dir(h, dump_dir);
        require(h, reinterpret_cast<const void *>(db__dl_table.dump_open));
        db__dump_session_t *s = db__dl_table.dump_open(h, h->directory, replica_dump, dump_dir);
        if (!s) db__err_internal(h, kSrc, __LINE__);
        *session = add_session(h, DB__NODE_DUMP, s);
        return db_status_t(0);
    });
}

db_status_t db_dump_more(db_handle_t *h, int32_t session, int32_t max, char *text, int32_t *next_area,
                         int32_t *done) {
    return db__call(kDumpMore, h, {}, [&] {
        auto *s = session_of<db__dump_session_t>(h, session, DB__NODE_DUMP);
        require(h, reinterpret_cast<const void *>(db__dl_table.dump_which_area));
        require(h, reinterpret_cast<const void *>(db__dl_table.dump_more));
        // Asked before each step, because the area can change between steps and the transaction
        // must be in place before dump_more reads.
        const int32_t area = db__dl_table.dump_which_area(h, s);
        DB__REQUIRE(h, area == 1 || area == 2, kSrc);
        if (db_status_t r = join_read(h, area)) return r;
        DB__REQUIRE(h, max >= 1 && text, kSrc);
        // Leaves an empty string for the caller should the step write no text.
        text[0] = 0;
        db__dl_table.dump_more(h, s, max, text, next_area, done);
        return db_status_t(0);
    });
}

db_status_t db_dump_close(db_handle_t *h, int32_t *session) {
    return close_call(kDumpClose, h, session, DB__NODE_DUMP, &db__dl_table.dump_close);
}

db_status_t db_load_open(db_handle_t *h, const char *dump_dir, int32_t schema, int32_t *dumped_schema,
                         int32_t *session) {
    return db__call(kLoadOpen, h, {}, [&] {
        // The loader writes without transactions: on any other handle (a
        // server's shared open) it would fail at the first record, after
        // its open had been reported a success.
        if (!h->no_trans) {
            imsg_print(IMSG_TYPE_ERROR,
                       "A load needs its database opened without transactions (as dbfill opens it); %s is "
                       "not: nothing was loaded.\n",
                       -1, h->directory ? h->directory : "<unknown>");
            db__err_abort_call();
        }
        check_dump_dir(h, dump_dir);
        require(h, reinterpret_cast<const void *>(db__dl_table.load_open));
        db__load_session_t *s = db__dl_table.load_open(h, dump_dir, schema, dumped_schema);
        if (!s) db__err_internal(h, kSrc, __LINE__);
        *session = add_session(h, DB__NODE_LOAD, s);
        return db_status_t(0);
    });
}

db_status_t db_load_more(db_handle_t *h, int32_t session, int32_t max, char *text, int32_t *done) {
    return db__call(kLoadMore, h, {}, [&] {
        // No join_read here: db_load_open lets a session come about only on a no_trans handle.
        auto *s = session_of<db__load_session_t>(h, session, DB__NODE_LOAD);
        require(h, reinterpret_cast<const void *>(db__dl_table.load_more));
        DB__REQUIRE(h, max >= 1 && text, kSrc);
        text[0] = 0;
        db__dl_table.load_more(h, s, max, text, done);
        return db_status_t(0);
    });
}

db_status_t db_load_close(db_handle_t *h, int32_t *session) {
    return close_call(kLoadClose, h, session, DB__NODE_LOAD, &db__dl_table.load_close);
}

void db__dl_close_sessions(db_handle_t *h) {
    // p moves on only past nodes that stay. After end_session *p is already the following node, so
    // advancing as well would skip one. Cursors, and sessions whose close entry is empty, are left
    // in the list.
    for (db__iter_node_t **p = &h->iter_nodes; *p;) {
        db__iter_node_t *n = *p;
        if (n->kind == DB__NODE_DUMP && n->session && db__dl_table.dump_close) {
            end_session<db__dump_session_t>(h, p, db__dl_table.dump_close);
        } else if (n->kind == DB__NODE_LOAD && n->session && db__dl_table.load_close) {
            end_session<db__load_session_t>(h, p, db__dl_table.load_close);
        } else {
            p = &n->next;
        }
    }
}

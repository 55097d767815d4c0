// The listings that streams, projects and folders share (schema 80): the
// members of one set of an owner, the key scan of every record of a kind,
// and the post-order walks down a recursive set (a node after all of its
// descendants, first child first), listing the nodes or the members of a
// second set of each node.  Every walk resumes from the cursor's key
// values; a walk that meets its root again below it (a stored cycle) is
// refused (message 24) instead of going round.
//
// One set's members resume by the last member's key: 8 when it has gone,
// cursor kept.  The key scan of a kind leaves a set's members out (word 0
// of its cursor is the mtype, as object listings want; the all-streams and
// all-projects listings leave nothing out: templates are listed too).  The
// post-order walks list nodes, or the members of a second set of each node
// (the root's last), and resume at the node to do next by its key (8 and
// closed when it has gone).  A walk up that meets a node twice is refused
// too.  A walk that reaches its root closes its cursor even when the last
// batch is full, so no node is listed twice.
#pragma once

#include <cstdint>

#include "include/tbs_types.h"
#include "lib/db/core/db__build.h"
#include "lib/db/core/db__cursor.h"
#include "lib/db/core/db__src.h"

// The cursor state of these listings.
struct db__tree_cursor_t {
    int32_t mtype;       // the key scans: the kind listed (word 0 of an object listing)
    tbs_dbid_t last;     // last member returned (one level; a walk's last item)
    tbs_dbid_t visited;  // a walk's node to resume at
    int32_t flat;        // a walk that is a one-level listing of its root
    int32_t phase;       // the folder listing: 0 folders, 1 projects
};

// A set to list and the key of its members' dbids.
struct db__tree_set_t {
    int32_t set;
    int32_t member_key;
};

// Members of set of the owner found by owner_key; 8 when the resume point
// has gone (the cursor stays open).
template <class S>
int32_t db__tree_one_level(db_handle_t *h, int32_t owner_key, tbs_dbid_t owner, db__tree_set_t set,
                           db__cursor_t **cursor, int32_t max, tbs_dbid_t *out, int32_t *count);
DB__BUILD80_STUB54(db__tree_one_level, DB__SRC_STREAM);
// Every record of key in dbid order, those connected to skip_set (when not
// 0) left out.
template <class S>
int32_t db__tree_all(db_handle_t *h, int32_t key, int32_t skip_set, int32_t mtype,
                     db__cursor_t **cursor, int32_t max, tbs_dbid_t *out, int32_t *count);
DB__BUILD80_STUB54(db__tree_all, DB__SRC_STREAM);
// The descendants of root through set (nodes of key), post-order; 8 when
// the node to resume at has gone (the cursor closes).
template <class S>
int32_t db__tree_rec_nodes(db_handle_t *h, int32_t key, int32_t set, tbs_dbid_t root,
                           db__cursor_t **cursor, int32_t max, tbs_dbid_t *out, int32_t *count);
DB__BUILD80_STUB54(db__tree_rec_nodes, DB__SRC_STREAM);
// The members of items of every node of the walk, the root's last.
template <class S>
int32_t db__tree_rec_items(db_handle_t *h, int32_t key, int32_t set, db__tree_set_t items,
                           tbs_dbid_t root, db__cursor_t **cursor, int32_t max, tbs_dbid_t *out,
                           int32_t *count);
DB__BUILD80_STUB54(db__tree_rec_items, DB__SRC_STREAM);
// The owner of the current record in set (its dbid by owner_key), 0 when
// not connected.
template <class S>
tbs_dbid_t db__tree_owner(db_handle_t *h, int32_t set, int32_t owner_key);
DB__BUILD80_STUB54(db__tree_owner, DB__SRC_STREAM);
// 1 when ancestor is node or one of its owners through set (records of
// key); a stored cycle is refused.
template <class S>
int32_t db__tree_is_ancestor(db_handle_t *h, int32_t key, int32_t set, tbs_dbid_t ancestor,
                             tbs_dbid_t node);
DB__BUILD80_STUB54(db__tree_is_ancestor, DB__SRC_STREAM);
// Connects the record of member_key to set of the owner of owner_key
// unless it is connected already (to any owner).
template <class S>
void db__tree_join(db_handle_t *h, int32_t owner_key, tbs_dbid_t owner, int32_t set,
                   int32_t member_key, tbs_dbid_t member);
DB__BUILD80_STUB54(db__tree_join, DB__SRC_STREAM);
// Takes the record of key out of set when it is a member.
template <class S>
void db__tree_detach(db_handle_t *h, int32_t key, tbs_dbid_t member, int32_t set);
DB__BUILD80_STUB54(db__tree_detach, DB__SRC_STREAM);
// 1 when the record of key owns a member of set.
template <class S>
int32_t db__tree_has_members(db_handle_t *h, int32_t key, tbs_dbid_t owner, int32_t set);
DB__BUILD80_STUB54(db__tree_has_members, DB__SRC_STREAM);

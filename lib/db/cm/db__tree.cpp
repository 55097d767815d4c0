/*
 * Lists set members, keyed records and recursive trees in batches, with small helpers that test
 * and change set membership. The code works through the engine's current record and each set's
 * current owner and member, which belong to the handle's task, so the order of engine calls
 * matters throughout. Between calls a listing keeps only key values in its cursor and finds its
 * place again by lookup; a cursor that is null after a call means the listing has ended. The
 * recursive walks go down with children and descend and move on with step_on.
 */
#include "lib/db/cm/db__tree.h"

#include <unordered_set>
#include <vector>

#include "lib/db/core/db__misc.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_set.h"
#include "lib/db/engine/dbe_status.h"

namespace {

constexpr const char *kSrc = DB__SRC_STREAM;

// A key scan can run out with either status, so both count as its end and not as an error.
bool ended(int32_t st) { return st == DBE_NOT_FOUND || st == DBE_END_OF_SET; }

db__tree_cursor_t *state(db__cursor_t *c) { return db__cursor_state<db__tree_cursor_t>(c); }

db__cursor_t *new_cursor(db_handle_t *h) {
    db__cursor_t *c = db__cursor_create(h, nullptr);
    *state(c) = {};
    return c;
}

tbs_dbid_t read_dbid(db_handle_t *h, int32_t key) {
    tbs_dbid_t d = 0;
    DB__CHECK(h, d_read_field(key, &d, &h->task, -1), kSrc);
    return d;
}

// Besides counting, this makes the current record the set's owner, and descend depends on that: it
// takes the first member of the owner set here.
int32_t children(db_handle_t *h, int32_t set) {
    DB__CHECK(h, d_current_to_owner(set, &h->task, -1), kSrc);
    int32_t n = 0;
    DB__CHECK(h, d_member_count(set, &n, &h->task, -1), kSrc);
    return n;
}

// The walk's next node after the current one, s, has been done: its next
// sibling (descended into), else its parent (resumed).  A node that is the
// root again is a stored cycle.
void step_on(db_handle_t *h, int32_t key, int32_t set, tbs_dbid_t root, bool *resume) {
    // children() has pointed the set at the node itself, so the set is first put back on the
    // node's parent; otherwise the next member would be sought among the node's own children.
    DB__CHECK(h, d_find_owner(set, &h->task, -1), kSrc);
    int32_t st = d_next_member(set, &h->task, -1);
    if (st == DBE_END_OF_SET) {
        // No sibling is left, so the parent becomes current with resume set: its subtree is done
        // and it must be listed, not entered again.
        DB__CHECK(h, d_owner_to_current(set, &h->task, -1), kSrc);
        *resume = true;
        return;
    }
    DB__CHECK(h, st, kSrc);
    DB__REQUIRE(h, read_dbid(h, key) != root, kSrc);
    *resume = false;
}

// Makes the walk's node to resume at current; false (the cursor closed)
// when it has gone.
bool resume_at(db_handle_t *h, int32_t key, db__cursor_t **cursor) {
    int32_t st = d_lookup_key(key, &state(*cursor)->visited, &h->task, -1);
    if (st == DBE_NOT_FOUND) {
        db__cursor_close(h, cursor);
        return false;
    }
    DB__CHECK(h, st, kSrc);
    return true;
}

void descend(db_handle_t *h, int32_t key, int32_t set, tbs_dbid_t root) {
    DB__CHECK(h, d_first_member(set, &h->task, -1), kSrc);
    DB__REQUIRE(h, read_dbid(h, key) != root, kSrc);
}

// A walk's record of one call: a node descended into or visited twice is
// a stored cycle (refused), so no call goes round for ever.
class walk_guard {
public:
    explicit walk_guard(db_handle_t *h) : h_(h) {}
    void descend(tbs_dbid_t node) { DB__REQUIRE(h_, descended_.insert(node).second, kSrc); }
    void visit(tbs_dbid_t node) { DB__REQUIRE(h_, visited_.insert(node).second, kSrc); }

private:
    db_handle_t *h_;
    // Two sets, because a node with children is rightly met twice in one walk: once going down and
    // once when it is listed.
    std::unordered_set<tbs_dbid_t> descended_, visited_;
};

// The phase of a walk whose first step had no room: it starts at the root
// on the next step.
constexpr int32_t kPending = 2;

}  // namespace

template <class S>
int32_t db__tree_one_level(db_handle_t *h, int32_t owner_key, tbs_dbid_t owner, db__tree_set_t set,
                           db__cursor_t **cursor, int32_t max, tbs_dbid_t *out, int32_t *count) {
    *count = 0;
    db__misc_really_find_dbid<S>(h, owner_key, owner, kSrc, __LINE__);
    DB__CHECK(h, d_current_to_owner(set.set, &h->task, -1), kSrc);
    int32_t st;
    if (!*cursor) {
        *cursor = new_cursor(h);
        st = d_first_member(set.set, &h->task, -1);
    } else {
        st = d_lookup_key(set.member_key, &state(*cursor)->last, &h->task, -1);
        if (st == DBE_NOT_FOUND) return 8;
        DB__CHECK(h, st, kSrc);
        DB__CHECK(h, d_current_to_member(set.set, &h->task, -1), kSrc);
        st = d_next_member(set.set, &h->task, -1);
    }
    // st looks one member ahead, so a batch that takes the last member closes the cursor in the
    // same call. With 3 members and max 2, the first call returns 2 and stays open; the second
    // returns 1 and closes.
    while (st == DBE_OK && *count < max) {
        tbs_dbid_t d = read_dbid(h, set.member_key);
        out[(*count)++] = d;
        state(*cursor)->last = d;
        st = d_next_member(set.set, &h->task, -1);
    }
    if (st != DBE_OK) {
        if (st != DBE_END_OF_SET) DB__CHECK(h, st, kSrc);
        db__cursor_close(h, cursor);
    }
    return 0;
}
DB__INSTANTIATE80(db__tree_one_level);

template <class S>
int32_t db__tree_all(db_handle_t *h, int32_t key, int32_t skip_set, int32_t mtype,
                     db__cursor_t **cursor, int32_t max, tbs_dbid_t *out, int32_t *count) {
    *count = 0;
    if (!*cursor) {
        *cursor = new_cursor(h);
        state(*cursor)->mtype = mtype;
    }
    db__tree_cursor_t *s = state(*cursor);
    // The last dbid need not exist any more: a miss still leaves the scan placed so that the next
    // key is the first one above it.
    int32_t st = d_lookup_key(key, &s->last, &h->task, -1);
    if (!ended(st)) DB__CHECK(h, st, kSrc);
    bool done = false;
    while (*count < max) {
        st = d_next_key(key, &h->task, -1);
        if (ended(st)) {
            done = true;
            break;
        }
        DB__CHECK(h, st, kSrc);
        if (skip_set) {
            int32_t c = d_test_connected(skip_set, &h->task, -1);
            if (c == DBE_OK) continue;
            if (c != DBE_END_OF_SET) DB__CHECK(h, c, kSrc);
        }
        DB__CHECK(h, d_read_key(&s->last, &h->task), kSrc);
        out[(*count)++] = s->last;
    }
    // There is no look-ahead here: a batch that fills exactly leaves the cursor open, and when no
    // record is left the following call returns a count of 0 and closes it.
    if (done || *count < max) db__cursor_close(h, cursor);
    return 0;
}
DB__INSTANTIATE80(db__tree_all);

// For a root with children A and B, where A has the child A1, this lists A1, A, B and not the
// root. With max 1 the first call returns A1, steps to A and stores it in visited; the next call
// finds A by its key and goes on with resume set, so A1 is not entered again.
template <class S>
int32_t db__tree_rec_nodes(db_handle_t *h, int32_t key, int32_t set, tbs_dbid_t root,
                           db__cursor_t **cursor, int32_t max, tbs_dbid_t *out, int32_t *count) {
    *count = 0;
    bool resume;
    if (!*cursor || state(*cursor)->phase == kPending) {
        db__misc_really_find_dbid<S>(h, key, root, kSrc, __LINE__);
        if (!*cursor && max <= 0) {
            // No room yet: the walk starts at the root on the next step.
            *cursor = new_cursor(h);
            *state(*cursor) = {0, 0, root, 0, kPending};
            return 0;
        }
        if (children(h, set) == 0) {
            db__cursor_close(h, cursor);
            return 0;
        }
        if (!*cursor) *cursor = new_cursor(h);
        state(*cursor)->phase = 0;
        state(*cursor)->visited = root;
        descend(h, key, set, root);
        resume = false;
    } else {
        if (!resume_at(h, key, cursor)) return 8;
        resume = true;
    }
    walk_guard guard(h);
    for (;;) {
        tbs_dbid_t node = read_dbid(h, key);
        if (children(h, set) > 0 && !resume) {
            guard.descend(node);
            descend(h, key, set, root);
            continue;
        }
        resume = false;
        if (node == root) {
            // The walk is over, also when the batch filled with its last node.
            db__cursor_close(h, cursor);
            return 0;
        }
        // A node gets here only after its subtree is done, and it is saved before the room check,
        // so a call that returns now can pick up at this node with resume set.
        state(*cursor)->visited = node;
        if (*count == max) return 0;
        guard.visit(node);
        out[(*count)++] = node;
        DB__CHECK(h, d_lookup_key(key, &node, &h->task, -1), kSrc);
        step_on(h, key, set, root, &resume);
    }
}
DB__INSTANTIATE80(db__tree_rec_nodes);

// Two positions are kept: visited for the node and last for the item within it. With child A
// holding a1 and a2, the root holding r1 and max 2, the first call returns a1 and a2; the second
// looks up A, finds nothing after a2, moves on to the root and returns r1.
template <class S>
int32_t db__tree_rec_items(db_handle_t *h, int32_t key, int32_t set, db__tree_set_t items,
                           tbs_dbid_t root, db__cursor_t **cursor, int32_t max, tbs_dbid_t *out,
                           int32_t *count) {
    *count = 0;
    bool resume = false;
    if (!*cursor || state(*cursor)->flat) {
        if (!*cursor) {
            db__misc_really_find_dbid<S>(h, key, root, kSrc, __LINE__);
            if (children(h, set) == 0) {
                db__tree_one_level<S>(h, key, root, items, cursor, max, out, count);
                // flat sends later calls to db__tree_one_level as well, even if the root has
                // gained children by then.
                if (*cursor) state(*cursor)->flat = 1;
                return 0;
            }
            *cursor = new_cursor(h);
            state(*cursor)->visited = root;
            db__misc_really_find_dbid<S>(h, key, root, kSrc, __LINE__);
        } else {
            if (db__tree_one_level<S>(h, key, root, items, cursor, max, out, count) != 0)
                db__cursor_close(h, cursor);
            return 0;
        }
    } else {
        if (!resume_at(h, key, cursor)) return 8;
        resume = true;
    }
    db__tree_cursor_t *s = state(*cursor);
    walk_guard guard(h);
    for (;;) {
        tbs_dbid_t node = read_dbid(h, key);
        if (children(h, set) > 0 && !resume) {
            guard.descend(node);
            descend(h, key, set, root);
            continue;
        }
        resume = false;
        guard.visit(node);
        DB__CHECK(h, d_current_to_owner(items.set, &h->task, -1), kSrc);
        int32_t st;
        if (s->last) {
            st = d_lookup_key(items.member_key, &s->last, &h->task, -1);
            if (st == DBE_NOT_FOUND) {  // the resume point has gone: the walk ends
                db__cursor_close(h, cursor);
                return 0;
            }
            DB__CHECK(h, st, kSrc);
            DB__CHECK(h, d_current_to_member(items.set, &h->task, -1), kSrc);
            st = d_next_member(items.set, &h->task, -1);
        } else {
            st = d_first_member(items.set, &h->task, -1);
        }
        while (st == DBE_OK && *count < max) {
            s->last = read_dbid(h, items.member_key);
            out[(*count)++] = s->last;
            st = d_next_member(items.set, &h->task, -1);
        }
        if (st != DBE_OK && st != DBE_END_OF_SET) DB__CHECK(h, st, kSrc);
        // The batch may have filled on the node's last item; the next call then meets the end of
        // the set and moves on. After the root's last item that extra call returns a count of 0
        // and closes the cursor.
        if (*count == max) {  // resumed at this node after its last item
            s->visited = node;
            return 0;
        }
        // Cleared so that the next node starts at its first item instead of looking up one from
        // this node.
        s->last = 0;
        if (node == root) {
            db__cursor_close(h, cursor);
            return 0;
        }
        DB__CHECK(h, d_lookup_key(key, &node, &h->task, -1), kSrc);
        step_on(h, key, set, root, &resume);
    }
}
DB__INSTANTIATE80(db__tree_rec_items);

// Works on the current record and leaves the owner current, which lets db__tree_is_ancestor climb
// one level per call without another lookup.
template <class S>
tbs_dbid_t db__tree_owner(db_handle_t *h, int32_t set, int32_t owner_key) {
    int32_t st = d_test_connected(set, &h->task, -1);
    if (st == DBE_END_OF_SET) return 0;
    DB__CHECK(h, st, kSrc);
    DB__CHECK(h, d_find_owner(set, &h->task, -1), kSrc);
    return read_dbid(h, owner_key);
}
DB__INSTANTIATE80(db__tree_owner);

template <class S>
int32_t db__tree_is_ancestor(db_handle_t *h, int32_t key, int32_t set, tbs_dbid_t ancestor,
                             tbs_dbid_t node) {
    db__misc_really_find_dbid<S>(h, key, node, kSrc, __LINE__);
    std::vector<tbs_dbid_t> seen;
    // For C owned by B owned by A, asking for A from C moves at through C, B and A and returns 1.
    // An unrelated ancestor lets the climb reach the top, where the owner is 0, and gives 0. A
    // node counts as its own ancestor.
    for (tbs_dbid_t at = node; at != ancestor;) {
        for (tbs_dbid_t d : seen) DB__REQUIRE(h, d != at, kSrc);
        seen.push_back(at);
        at = db__tree_owner<S>(h, set, key);
        if (at == 0) return 0;
    }
    return 1;
}
DB__INSTANTIATE80(db__tree_is_ancestor);

template <class S>
void db__tree_join(db_handle_t *h, int32_t owner_key, tbs_dbid_t owner, int32_t set,
                   int32_t member_key, tbs_dbid_t member) {
    db__misc_really_find_dbid<S>(h, owner_key, owner, kSrc, __LINE__);
    // The set's owner is fixed before the member is looked up, because connecting needs both: the
    // owner from the set and the member from the current record.
    DB__CHECK(h, d_current_to_owner(set, &h->task, -1), kSrc);
    db__misc_really_find_dbid<S>(h, member_key, member, kSrc, __LINE__);
    int32_t st = d_test_connected(set, &h->task, -1);
    if (st == DBE_OK) return;
    if (st != DBE_END_OF_SET) DB__CHECK(h, st, kSrc);
    DB__CHECK(h, d_connect_member(set, &h->task, -1), kSrc);
}
DB__INSTANTIATE80(db__tree_join);

template <class S>
void db__tree_detach(db_handle_t *h, int32_t key, tbs_dbid_t member, int32_t set) {
    db__misc_really_find_dbid<S>(h, key, member, kSrc, __LINE__);
    int32_t st = d_test_connected(set, &h->task, -1);
    if (st == DBE_END_OF_SET) return;
    DB__CHECK(h, st, kSrc);
    DB__CHECK(h, d_current_to_member(set, &h->task, -1), kSrc);
    st = d_disconnect_member(set, &h->task, -1);
    if (st != DBE_END_OF_SET) DB__CHECK(h, st, kSrc);
}
DB__INSTANTIATE80(db__tree_detach);

template <class S>
int32_t db__tree_has_members(db_handle_t *h, int32_t key, tbs_dbid_t owner, int32_t set) {
    db__misc_really_find_dbid<S>(h, key, owner, kSrc, __LINE__);
    DB__CHECK(h, d_current_to_owner(set, &h->task, -1), kSrc);
    int32_t st = d_first_member(set, &h->task, -1);
    if (st == DBE_END_OF_SET) return 0;
    DB__CHECK(h, st, kSrc);
    return 1;
}
DB__INSTANTIATE80(db__tree_has_members);

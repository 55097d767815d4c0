/*
 * Creates, deletes, reads and lists work entries, which tie an activity or stream to a user and a
 * view, in two storage forms chosen at compile time by the schema. Schema 54 keeps an entry record
 * and scans it by one of two keys; schema 80 keeps no such record and treats the association ids
 * held in a view as the entries. The listings store their key position in the cursor and look it
 * up again on each call. A listing goes on while its cursor is open, even after a short or empty
 * batch, and is over once the cursor is null.
 */
#include "lib/db/cm/db__work.h"

#include <algorithm>

#include "lib/db/core/db__fwd.h"
#include "lib/db/core/db__misc.h"
#include "lib/db/core/db__obj.h"
#include "lib/db/core/db__view.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_status.h"

namespace {

constexpr char kSrc[] = "lib/db/db__work";
// Schema 80 stores no user with an association, so these two well-known objects stand in for it:
// 59 for activity links and 60 for stream links.
constexpr int32_t kWkActivityUser = 59, kWkStreamUser = 60;
constexpr vob_mtype_t kActivity = 38, kStream = 39;

bool ended(int32_t st) { return st == DBE_NOT_FOUND || st == DBE_END_OF_SET; }

// ---- schema 54: entry records ----

struct triple {  // keys 53004 and 53005
    tbs_dbid_t a, b, c;
};

// The inner cursor of a scan: filters and the resume position.
struct scan54 {
    // A filter of 0 matches anything. The position is the last key examined, in the field order of
    // the key being scanned.
    tbs_dbid_t activity, user, view;
    triple at;
};
struct outer54 {
    // The mode sits in the outer cursor and the position in a nested one; scan closes the nested
    // cursor to tell next54 that the listing is done.
    int32_t mode;  // 0 by activity, 1 by user and view
};

template <class S>
typename S::WORK_ENTRY_t read_entry54(db_handle_t *h, tbs_dbid_t entry) {
    db__misc_really_find_dbid<S>(h, S::WORK_ENTRY_F::dbid, entry, kSrc, __LINE__);
    typename S::WORK_ENTRY_t r{};
    DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
    return r;
}

template <class S>
void create54(db_handle_t *h, tbs_dbid_t activity, tbs_dbid_t user, tbs_dbid_t view, tbs_dbid_t *entry) {
    triple k{activity, user, view};
    int32_t st = d_lookup_key(S::WORK_ENTRY_F::by_activity, &k, &h->task, -1);
    // Only a miss lets the creation go on. A found key passes the status check and is then refused
    // as a duplicate of the same activity, user and view.
    if (st != DBE_NOT_FOUND) {
        DB__CHECK(h, st, kSrc);
        db__err_internal(h, kSrc, __LINE__);  // the entry exists
    }
    typename S::WORK_ENTRY_t r{db__misc_gen_dbid<S>(h), activity, user, view};
    DB__CHECK(h, d_create_record(S::WORK_ENTRY, &r, &h->task, -1), kSrc);
    // The entry holds one reference on its view and one on its user, and db__work_delete_entry
    // drops the same two.
    db__view_add_ref<S>(h, view);
    db__user_add_ref<S>(h, user);
    *entry = r.dbid;
}

// One scan step limit's worth of keys of the mode's key from the resume
// position; the inner cursor closes when the key ran out of matches.
template <class S>
void scan(db_handle_t *h, int32_t mode, db__cursor_t **inner, int32_t max, tbs_dbid_t *out,
          int32_t *count) {
    scan54 *s = db__cursor_state<scan54>(*inner);
    const int32_t key = mode == 0 ? S::WORK_ENTRY_F::by_activity : S::WORK_ENTRY_F::by_user;
    // Bounds the keys looked at in one call, so that a filter with few matches cannot make a call
    // run through the whole key. With max 10 in mode 1, up to 512 keys are examined, and the call
    // may return fewer than 10 entries, or none, with the cursor still open.
    const int32_t limit = std::max(max, mode == 0 ? 128 : 512);
    int32_t st = d_lookup_key(key, &s->at, &h->task, -1);
    if (!ended(st)) DB__CHECK(h, st, kSrc);
    int32_t steps = 0;
    bool more = false;  // stopped for the limit or a full batch
    while (true) {
        if (steps == limit) {
            more = true;
            break;
        }
        ++steps;
        st = d_next_key(key, &h->task, -1);
        if (ended(st)) break;
        DB__CHECK(h, st, kSrc);
        triple k{};
        DB__CHECK(h, d_read_key(&k, &h->task), kSrc);
        // k: (activity, user, view) in mode 0, (user, view, activity) in mode 1.
        tbs_dbid_t a = mode == 0 ? k.a : k.c, u = mode == 0 ? k.b : k.a, v = mode == 0 ? k.c : k.b;
        if (mode == 0 && a != s->activity) break;
        // With a user filter the matching keys lie together, because the scan starts at that user
        // and the view follows it in both keys; the first mismatch therefore ends the scan.
        if (s->user && (u != s->user || (s->view && v != s->view))) break;
        // Passed-over keys move the position too, so a call that stops at the limit does not
        // examine them again.
        s->at = k;
        // What is skipped here is another view's entry when a view but no user was given; such
        // matches are scattered, so the scan has to go on.
        if ((s->user && u != s->user) || (s->view && v != s->view)) continue;
        tbs_dbid_t dbid = 0;
        DB__CHECK(h, d_read_field(S::WORK_ENTRY_F::dbid, &dbid, &h->task, -1), kSrc);
        out[(*count)++] = dbid;
        if (*count == max) {
            more = true;
            break;
        }
    }
    if (!more) db__cursor_close(h, inner);
}

template <class S>
void next54(db_handle_t *h, tbs_dbid_t activity, tbs_dbid_t user, tbs_dbid_t view,
            db__cursor_t **cursor, int32_t max, tbs_dbid_t *out, int32_t *count) {
    if (!*cursor) {
        // Any activity gives an index of 4 or more and so mode 0. Activity and view without a user
        // is 4 + 1 = 5, mode 0; a user alone is 2, mode 1.
        static constexpr int32_t kModes[8] = {1, 1, 1, 1, 0, 0, 0, 0};
        int32_t index = 4 * (activity != 0) + 2 * (user != 0) + (view != 0);
        *cursor = db__cursor_create(h, nullptr);
        db__cursor_state<outer54>(*cursor)->mode = kModes[index];
        db__cursor_t *inner = db__cursor_create(h, nullptr);
        (*cursor)->cursor_nested = inner;
        scan54 *s = db__cursor_state<scan54>(inner);
        *s = {activity, user, view, {}};
        // The scan returns keys after its position, so it must start just below the first match.
        // For user and view 900 the position ends in 899 and the next key can be the one with 900.
        // Without a user, the 0 in the middle already sorts ahead of the activity's entries.
        if (kModes[index] == 0)
            s->at = {activity, user, user && view ? view - 1 : view};
        else
            s->at = {user, view, 0};
    }
    int32_t mode = db__cursor_state<outer54>(*cursor)->mode;
    DB__REQUIRE(h, mode == 0 || mode == 1, kSrc);
    scan<S>(h, mode, &(*cursor)->cursor_nested, max, out, count);
    if (!(*cursor)->cursor_nested) db__cursor_close(h, cursor);
}

// ---- schema 80: view associations ----

template <class S>
struct work_link {
    tbs_dbid_t view, object;
    bool stream;
};

// The view and object of an association id.
template <class S>
work_link<S> db__work_find_link(db_handle_t *h, tbs_dbid_t entry) {
    work_link<S> l{};
    // An entry id may be either kind of association; the activity key is tried first, and the key
    // that matches decides which object field is read.
    int32_t st = d_lookup_key(S::VIEW_F::activity_assoc, &entry, &h->task, -1);
    if (st == DBE_NOT_FOUND) {
        // An id that is neither is a missing dbid (8 when the caller passed it).
        d_lookup_key(S::VIEW_F::stream_assoc, &entry, &h->task, -1);
        db__err_check_dbid_err(h, entry, kSrc, __LINE__);
        l.stream = true;
    } else {
        DB__CHECK(h, st, kSrc);
    }
    DB__CHECK(h, d_read_field(l.stream ? S::VIEW_F::stream : S::VIEW_F::activity, &l.object, &h->task, -1), kSrc);
    DB__CHECK(h, d_read_field(S::VIEW_F::dbid, &l.view, &h->task, -1), kSrc);
    return l;
}

// A view's activity or stream association id, 0 when none.
template <class S>
tbs_dbid_t db__work_view_link(db_handle_t *h, tbs_dbid_t view, bool stream) {
    db__misc_really_find_dbid<S>(h, S::VIEW_F::dbid, view, kSrc, __LINE__);
    tbs_dbid_t id = 0;
    DB__CHECK(h, d_read_field(stream ? S::VIEW_F::stream_assoc : S::VIEW_F::activity_assoc, &id, &h->task, -1), kSrc);
    return id;
}

template <class S>
void create80(db_handle_t *h, tbs_dbid_t object, tbs_dbid_t view, tbs_dbid_t *entry) {
    vob_mtype_t m = db__obj_get_obj_mtype<S>(h, object);
    DB__REQUIRE(h, m == kActivity || m == kStream, kSrc);
    bool stream = m == kStream;
    if (stream)
        db__tqx_view_set_stream<S>(h, view, object);
    else
        db__tqx_view_set_activity<S>(h, view, object);
    // The link is read back after it was set, and an entry id is given only when the view now
    // points at this object; otherwise the entry is 0.
    tbs_dbid_t linked = 0;
    if (stream)
        db__tqx_view_get_stream<S>(h, view, &linked);
    else
        db__tqx_view_get_activity<S>(h, view, &linked);
    *entry = linked == object ? db__work_view_link<S>(h, view, stream) : 0;
}

struct views80 {  // association ids of one activity or stream
    tbs_dbid_t object, last;
};
struct links80 {  // every activity or every stream association
    tbs_dbid_t last;
};
struct all80 {  // every association: by stream association id, then the
                // activity associations of views without a stream one
    tbs_dbid_t last;
    // Set when a batch filled between a view's two ids: the activity one was returned and the
    // stream one, held in last, is still owed.
    int32_t pending;
    int32_t activity_phase;
};
// Views examined per call in the activity phase (most may be passed by).
constexpr int32_t kAllExamined = 512;
enum scan80 : int32_t { k_views_activity, k_views_stream, k_links_activity, k_links_stream, k_all };
struct cursor80 {
    // Says which union member is in use, so it must be set together with that member.
    int32_t kind;
    union {
        views80 v;
        links80 l;
        all80 a;
    };
};

template <class S>
void next_object_views(db_handle_t *h, int32_t key, views80 *s, db__cursor_t **cursor, int32_t max,
                       tbs_dbid_t *out, int32_t *count) {
    struct pair {
        // The key orders ids within their object, so a last of 0 starts ahead of the object's
        // first id.
        tbs_dbid_t object, id;
    } at{s->object, s->last};
    int32_t st = d_lookup_key(key, &at, &h->task, -1);
    if (!ended(st)) DB__CHECK(h, st, kSrc);
    while (*count < max) {
        st = d_next_key(key, &h->task, -1);
        if (ended(st)) break;
        DB__CHECK(h, st, kSrc);
        pair k{};
        DB__CHECK(h, d_read_key(&k, &h->task), kSrc);
        if (k.object != s->object) break;
        s->last = k.id;
        out[(*count)++] = k.id;
    }
    // A batch that fills exactly leaves the cursor open; the next call meets the end or another
    // object and closes it.
    if (*count < max) db__cursor_close(h, cursor);
}

template <class S>
void next_links(db_handle_t *h, int32_t key, links80 *s, db__cursor_t **cursor, int32_t max,
                tbs_dbid_t *out, int32_t *count) {
    int32_t st = d_lookup_key(key, &s->last, &h->task, -1);
    if (!ended(st)) DB__CHECK(h, st, kSrc);
    while (*count < max) {
        st = d_next_key(key, &h->task, -1);
        if (ended(st)) {
            db__cursor_close(h, cursor);
            return;
        }
        DB__CHECK(h, st, kSrc);
        DB__CHECK(h, d_read_key(&s->last, &h->task), kSrc);
        out[(*count)++] = s->last;
    }
}

// The views with a stream association in its key order, each giving its
// activity association (when it has one) and then its stream association;
// then the views without a stream association in activity-association
// order, each giving its activity association.  A view with neither has
// nothing to give.
template <class S>
void db__work_next_all_links(db_handle_t *h, all80 *s, db__cursor_t **cursor, int32_t max, tbs_dbid_t *out,
                    int32_t *count) {
    if (!s->activity_phase) {
        const int32_t key = S::VIEW_F::stream_assoc;
        int32_t st = d_lookup_key(key, &s->last, &h->task, -1);
        // For a view with activity association 41 and stream association 52 and max 1, the first
        // call returns 41 and leaves last at 52 with pending set; the second finds 52 again and
        // returns it. That key must still exist here, unlike in an ordinary resume, where a miss
        // is accepted.
        if (s->pending) {
            DB__CHECK(h, st, kSrc);
            s->pending = 0;
            out[(*count)++] = s->last;
        } else if (!ended(st)) {
            DB__CHECK(h, st, kSrc);
        }
        while (*count < max) {
            st = d_next_key(key, &h->task, -1);
            if (ended(st)) {
                s->activity_phase = 1;
                // The position restarts because the second phase scans a different key. Room is
                // left in the batch at this point, so the same call carries on below.
                s->last = 1;
                break;
            }
            DB__CHECK(h, st, kSrc);
            typename S::VIEW_t r{};
            DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
            s->last = r.stream_assoc;
            if (r.activity_assoc) {
                out[(*count)++] = r.activity_assoc;
                if (*count == max) {
                    s->pending = 1;
                    return;
                }
            }
            out[(*count)++] = r.stream_assoc;
        }
        if (!s->activity_phase) return;
    }
    const int32_t key = S::VIEW_F::activity_assoc;
    int32_t st = d_lookup_key(key, &s->last, &h->task, -1);
    if (!ended(st)) DB__CHECK(h, st, kSrc);
    for (int32_t examined = 0; *count < max && examined < kAllExamined; ++examined) {
        st = d_next_key(key, &h->task, -1);
        if (ended(st)) {
            db__cursor_close(h, cursor);
            return;
        }
        DB__CHECK(h, st, kSrc);
        typename S::VIEW_t r{};
        DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
        // Moves for passed-over views as well, so a call that uses up its examined limit still
        // makes progress.
        s->last = r.activity_assoc;
        // Views with a stream association gave their activity id in the first phase; leaving them
        // out here keeps that id from being listed twice.
        if (!r.stream_assoc && r.activity_assoc) out[(*count)++] = r.activity_assoc;
    }
}

// A single-view answer: the id when it is not 0; the iteration ends.
inline void one(tbs_dbid_t id, tbs_dbid_t *out, int32_t *count) {
    if (id) out[(*count)++] = id;
}

template <class S>
void next80(db_handle_t *h, tbs_dbid_t object, tbs_dbid_t user, tbs_dbid_t view,
            db__cursor_t **cursor, int32_t max, tbs_dbid_t *out, int32_t *count) {
    if (!*cursor) {
        const tbs_dbid_t wk_act = db__obj_lookup_wk_obj<S>(h, kWkActivityUser);
        const tbs_dbid_t wk_str = db__obj_lookup_wk_obj<S>(h, kWkStreamUser);
        // The state is built locally and a cursor is created only after the arguments pass, so a
        // refused request or a single-view answer leaves the caller's cursor null.
        cursor80 c{};
        if (object == 0) {
            if (user == 0 && view == 0) {
                c.kind = k_all;
                c.a = {1, 0, 0};
            } else if (user == 0) {
                one(db__work_view_link<S>(h, view, true), out, count);
                if (*count < max) one(db__work_view_link<S>(h, view, false), out, count);
                return;
            } else if (view != 0) {
                DB__REQUIRE(h, user == wk_act || user == wk_str, kSrc);
                one(db__work_view_link<S>(h, view, user == wk_str), out, count);
                return;
            } else if (user == wk_act || user == wk_str) {
                c.kind = user == wk_act ? k_links_activity : k_links_stream;
                // Starting at 1 puts the scan past the value 0, which stands for a view without an
                // association.
                c.l = {1};
            } else {
                return;
            }
        } else {
            vob_mtype_t m = db__obj_get_obj_mtype<S>(h, object);
            bool known = m == kActivity || m == kStream;
            // Asked for by object alone, five other kinds of object give an empty listing instead
            // of an error; with a user or view they are refused.
            if (view == 0 && user == 0 && !known) {
                DB__REQUIRE(h, m == 35 || m == 36 || m == 37 || m == 40 || m == 42, kSrc);
                return;
            }
            DB__REQUIRE(h, known, kSrc);
            if (view != 0) {
                if (user != 0) DB__REQUIRE(h, user == (m == kStream ? wk_str : wk_act), kSrc);
                one(db__work_view_link<S>(h, view, m == kStream), out, count);
                return;
            }
            if (user != 0) DB__REQUIRE(h, m == kStream, kSrc);
            c.kind = m == kStream ? k_views_stream : k_views_activity;
            c.v = {object, 0};
        }
        *cursor = db__cursor_create(h, nullptr);
        *db__cursor_state<cursor80>(*cursor) = c;
    }
    cursor80 *c = db__cursor_state<cursor80>(*cursor);
    switch (c->kind) {
    case k_views_activity:
        return next_object_views<S>(h, S::VIEW_F::by_activity_assoc, &c->v, cursor, max, out, count);
    case k_views_stream:
        return next_object_views<S>(h, S::VIEW_F::by_stream_assoc, &c->v, cursor, max, out, count);
    case k_links_activity:
        return next_links<S>(h, S::VIEW_F::activity_assoc, &c->l, cursor, max, out, count);
    case k_links_stream:
        return next_links<S>(h, S::VIEW_F::stream_assoc, &c->l, cursor, max, out, count);
    case k_all:
        return db__work_next_all_links<S>(h, &c->a, cursor, max, out, count);
    default:
        db__err_internal(h, kSrc, __LINE__);
    }
}

}  // namespace

template <class S>
void db__work_create_entry(db_handle_t *h, tbs_dbid_t object, tbs_dbid_t user, tbs_dbid_t view,
                           tbs_dbid_t *entry) {
    // Under schema 80 the user argument is not used: the kind of the object alone decides the
    // link.
    if constexpr (S::v54)
        create54<S>(h, object, user, view, entry);
    else
        create80<S>(h, object, view, entry);
}
DB__INSTANTIATE(db__work_create_entry);

template <class S>
void db__work_delete_entry(db_handle_t *h, tbs_dbid_t entry) {
    if constexpr (S::v54) {
        typename S::WORK_ENTRY_t r = read_entry54<S>(h, entry);
        // read_entry54 left the entry current, so this deletes it; the copy in r still has the
        // view and user whose references are dropped next.
        DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
        db__view_drop_ref<S>(h, r.view);
        db__user_drop_ref<S>(h, r.user);
    } else {
        work_link<S> l = db__work_find_link<S>(h, entry);
        // Under schema 80 deleting an entry only unlinks the view from its object; the view is not
        // deleted here.
        if (l.stream)
            db__tqx_view_remove_stream<S>(h, l.view);
        else
            db__tqx_view_remove_activity<S>(h, l.view);
    }
}
DB__INSTANTIATE(db__work_delete_entry);

template <class S>
void db__work_get_entry(db_handle_t *h, tbs_dbid_t entry, tbs_dbid_t *object, tbs_dbid_t *user,
                        tbs_dbid_t *view) {
    if constexpr (S::v54) {
        typename S::WORK_ENTRY_t r = read_entry54<S>(h, entry);
        *object = r.activity;
        *user = r.user;
        *view = r.view;
    } else {
        work_link<S> l = db__work_find_link<S>(h, entry);
        *object = l.object;
        *view = l.view;
        *user = db__obj_lookup_wk_obj<S>(h, l.stream ? kWkStreamUser : kWkActivityUser);
    }
}
DB__INSTANTIATE(db__work_get_entry);

template <class S>
int32_t db__work_next_entries(db_handle_t *h, tbs_dbid_t object, tbs_dbid_t user, tbs_dbid_t view,
                              db__cursor_t **cursor, int32_t max, tbs_dbid_t *entries,
                              int32_t *count) {
    *count = 0;
    // The scans test for a full batch after adding an entry, so a max of 0 would be stepped over
    // and the output overrun.
    DB__REQUIRE(h, max >= 1, kSrc);
    if constexpr (S::v54)
        next54<S>(h, object, user, view, cursor, max, entries, count);
    else
        next80<S>(h, object, user, view, cursor, max, entries, count);
    return 0;
}
DB__INSTANTIATE(db__work_next_entries);

/*
 * Keeps the branch records of version trees: creates, places, numbers, lists and deletes them. A
 * new record holds just its dbid; its type and its place in the tree come from separate later
 * calls. The engine's current record on h->task is shared by all steps: a find by dbid sets it,
 * and the next read, write or delete acts on it, so nothing that moves it may come between.
 * Listings keep their key position in the cursor and go on from there in the next call. A delete
 * removes the branch's versions through the object layer before the branch's own record.
 */
#include "lib/db/core/db__bra.h"

#include "lib/db/core/db__ckout.h"
#include "lib/db/core/db__dbid_list.h"
#include "lib/db/core/db__key_resume.h"
#include "lib/db/core/db__lock.h"
#include "lib/db/core/db__misc.h"
#include "lib/db/core/db__obj.h"
#include "lib/db/core/db__ver.h"
#include "lib/db/engine/dbe_record.h"

// Named, not anonymous: the iterators' lambdas capture these types.
namespace db__bra_impl {

constexpr char kSrc[] = "lib/db/db__bra";
// Dbids fetched per iterator call during a delete; also the size of its stack buffer.
constexpr int32_t kBatch = 32;
// More branch levels than any tree has: a walk up that goes on longer
// meets damaged records.
constexpr int32_t kMaxDepth = 1 << 16;
// Branch deletes nested deeper than this meet a cycle of damaged records
// (the stack would not hold them).
constexpr int32_t kMaxDeleteDepth = 1000;
// Branch deletes under way, one inside another; changed through delete_level alone.
int32_t delete_depth = 0;
// Holds the depth up by one until the end of its scope.
struct delete_level {
    delete_level() { ++delete_depth; }
    ~delete_level() { --delete_depth; }
};

template <class S>
using bra_t = typename S::BRANCH_t;

// Key 28006 and key 28007 values.
struct parent_key {
    // Compared in this order, so one parent's branches lie together, grouped by type, and dbid
    // tells equals apart.
    tbs_dbid_t parent, type, dbid;
};
struct type_key {
    tbs_dbid_t type, element, dbid;
};

// Leaves the branch as the current record, so a caller may change the copy and write it straight
// back. line is the caller's, which makes errors point there.
template <class S>
bra_t<S> read_bra(db_handle_t *h, tbs_dbid_t branch, int line) {
    db__misc_really_find_dbid<S>(h, S::BRANCH_F::dbid, branch, kSrc, line);
    bra_t<S> r{};
    db__err_check(h, d_read_record(&r, &h->task, -1), kSrc, line);
    return r;
}

// The position in key 28006; its parent stays the listed one for the cursor's whole life.
struct sub_state {
    parent_key at;
};
// one_element is kept apart because at moves on to found keys, whose element no longer tells
// whether the caller asked for one element or for all.
struct named_state {
    type_key at;
    int32_t one_element;
};

}  // namespace db__bra_impl
using namespace db__bra_impl;

template <class S>
void db__bra_create_obj(db_handle_t *h, tbs_dbid_t branch) {
    bra_t<S> r{};
    r.dbid = branch;
    DB__CHECK(h, d_create_record(S::BRANCH, &r, &h->task, -1), kSrc);
}
DB__INSTANTIATE(db__bra_create_obj);

// Rewrites the whole record from a fresh copy, so the other fields keep their values.
template <class S>
void db__bra_set_type(db_handle_t *h, tbs_dbid_t branch, tbs_dbid_t type) {
    bra_t<S> r = read_bra<S>(h, branch, __LINE__);
    r.branch_type = type;
    DB__CHECK(h, d_write_record(&r, &h->task, -1), kSrc);
}
DB__INSTANTIATE(db__bra_set_type);

// With parent_version 0 the parent is the element itself; otherwise it is a branch, whose element
// the new one inherits. Sprouting b2 from version v5 of b1, a branch of element e, stores element
// e, parent b1, version v5.
template <class S>
void db__bra_sprout_bra(db_handle_t *h, tbs_dbid_t branch, tbs_dbid_t parent,
                        tbs_dbid_t parent_version) {
    tbs_dbid_t element = parent;
    if (parent_version != 0) {
        db__bra_get_bra<S>(h, parent, &element, nullptr, nullptr, nullptr);
        vob_lock_info_t exempt{};
        int32_t flags = 0;
        int32_t locked = db__lock_get_lock_info<S>(h, parent_version, &exempt, &flags);
        db__lock_free_lock_info<S>(h, &exempt);
        // The flag counts only when the version is locked; the lock info is already freed, so a
        // refusal leaves none behind.
        DB__REQUIRE(h, !locked || !(flags & DB_LOCK_NO_SPROUT), kSrc);
        // A branch sprouted inside its own subtree would make the tree a
        // cycle that no delete or walk leaves.
        tbs_dbid_t up = parent, up_version = parent_version;
        // Climbs until a parent version of 0, where up has become the element. If b3 lies under b2
        // and b2 under b1, sprouting b1 from b3 visits b3, b2, then b1 and is refused.
        for (int32_t depth = 0; up_version != 0; ++depth) {
            DB__REQUIRE(h, up != branch && depth < kMaxDepth, kSrc);
            db__bra_get_bra<S>(h, up, nullptr, &up, &up_version, nullptr);
        }
    }
    // Read after the checks, since they make other records current and the write below must hit
    // this branch.
    bra_t<S> r = read_bra<S>(h, branch, __LINE__);
    r.element = element;
    r.parent = parent;
    r.parent_version = parent_version;
    DB__CHECK(h, d_write_record(&r, &h->task, -1), kSrc);
}
DB__INSTANTIATE(db__bra_sprout_bra);

template <class S>
void db__bra_get_bra(db_handle_t *h, tbs_dbid_t branch, tbs_dbid_t *element, tbs_dbid_t *parent,
                     tbs_dbid_t *parent_version, uint32_t *next_num) {
    bra_t<S> r = read_bra<S>(h, branch, __LINE__);
    if (element) *element = r.element;
    if (parent) *parent = r.parent;
    if (parent_version) *parent_version = r.parent_version;
    if (next_num) *next_num = r.next_version;
}
DB__INSTANTIATE(db__bra_get_bra);

// Without force the number can only rise: at 7, a 5 is refused, a 7 returns without a write and a
// 9 is stored. Force allows the 5 too, but the upper limit holds either way.
template <class S>
void db__bra_set_next_gen_num_force(db_handle_t *h, tbs_dbid_t branch, uint32_t num,
                                    int32_t force) {
    DB__REQUIRE(h, num < DB_BRA_NUM_LIMIT, kSrc);
    db__misc_really_find_dbid<S>(h, S::BRANCH_F::dbid, branch, kSrc, __LINE__);
    uint32_t now = 0;
    DB__CHECK(h, d_read_field(S::BRANCH_F::next_version, &now, &h->task, -1), kSrc);
    if (!force) {
        DB__REQUIRE(h, num >= now, kSrc);
        if (num == now) return;
    }
    DB__CHECK(h, d_write_field(S::BRANCH_F::next_version, &num, &h->task, -1), kSrc);
}
DB__INSTANTIATE(db__bra_set_next_gen_num_force);

template <class S>
void db__bra_set_next_gen_num(db_handle_t *h, tbs_dbid_t branch, uint32_t num) {
    db__bra_set_next_gen_num_force<S>(h, branch, num, 0);
}
DB__INSTANTIATE(db__bra_set_next_gen_num);

// Starts just before {parent, type, 0} and takes one step, which gives the lowest dbid of that
// type. With keys {10, 4, 52} and {10, 4, 60}, parent 10 and type 4 give 52. If there is none, the
// step lands on a foreign key and the comparison turns it into 0.
template <class S>
tbs_dbid_t db__bra_lookup_sub_bra(db_handle_t *h, tbs_dbid_t parent, tbs_dbid_t type) {
    const parent_key at{parent, type, 0};
    db__key_place_before(h, S::BRANCH_F::by_parent, at, kSrc, __LINE__);
    parent_key k{};
    if (!db__key_step(h, S::BRANCH_F::by_parent, true, &k, kSrc, __LINE__)) return 0;
    return k.parent == parent && k.type == type ? k.dbid : 0;
}
DB__INSTANTIATE(db__bra_lookup_sub_bra);

template <class S>
void db__bra_next_sub_bras(db_handle_t *h, tbs_dbid_t parent, db__cursor_t **cursor, int32_t max,
                           tbs_dbid_t *dbids, int32_t *count) {
    *count = 0;
    // Returns before a cursor is made, so an existing one keeps its place.
    if (max <= 0) return;
    if (!*cursor) {
        *cursor = db__cursor_create(h, nullptr);
        *db__cursor_state<sub_state>(*cursor) = {{parent, 0, 0}};
    }
    sub_state *s = db__cursor_state<sub_state>(*cursor);
    // Copied out because the resume works on s->at itself.
    const tbs_dbid_t p = s->at.parent;
    db__key_resume(
        h, S::BRANCH_F::by_parent, &s->at, cursor, max, count, kSrc,
        [p](const parent_key &k) { return k.parent == p; },
        [dbids](const parent_key &k, int32_t i) {
            dbids[i] = k.dbid;
            return true;
        });
}
DB__INSTANTIATE(db__bra_next_sub_bras);

// Element 0 lists the type's branches in all elements, ordered by element and then dbid.
template <class S>
void db__bra_next_named_bras(db_handle_t *h, tbs_dbid_t type, tbs_dbid_t element,
                             db__cursor_t **cursor, int32_t max, tbs_dbid_t *dbids,
                             int32_t *count) {
    *count = 0;
    if (max <= 0) return;
    if (!*cursor) {
        *cursor = db__cursor_create(h, nullptr);
        *db__cursor_state<named_state>(*cursor) = {{type, element, 0}, element != 0};
    }
    named_state *s = db__cursor_state<named_state>(*cursor);
    // In a later call this is the last position, not the start, but its type, and its element when
    // just one is listed, are still those asked for.
    const type_key first = s->at;
    const bool one = s->one_element != 0;
    db__key_resume(
        h, S::BRANCH_F::by_type, &s->at, cursor, max, count, kSrc,
        [first, one](const type_key &k) {
            return k.type == first.type && (!one || k.element == first.element);
        },
        [dbids](const type_key &k, int32_t i) {
            dbids[i] = k.dbid;
            return true;
        });
}
DB__INSTANTIATE(db__bra_next_named_bras);

template <class S>
int32_t db__bra_next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor, int32_t max,
                          tbs_dbid_t *dbids, int32_t *count) {
    // The mtype matters just for a new cursor; an open one goes on whatever is passed.
    DB__REQUIRE(h, *cursor || mtype == VOB_MTYPE_BRANCH, kSrc);
    return db__obj_next_objs_util<S>(h, mtype, S::BRANCH_F::dbid, 0, cursor, max, dbids, count);
}
DB__INSTANTIATE(db__bra_next_objs);

// Collects all versions before deleting the first, so no cursor is open on keys that the deletes
// change.
template <class S>
void db__bra_delete_obj(db_handle_t *h, tbs_dbid_t branch) {
    const delete_level level;
    DB__REQUIRE(h, delete_depth <= kMaxDeleteDepth, kSrc);
    tbs_dbid_t element = 0;
    db__bra_get_bra<S>(h, branch, &element, nullptr, nullptr, nullptr);
    db__dbid_list_holder list;
    tbs_dbid_t batch[kBatch];
    int32_t n = 0;
    // The branch's checked-out versions, found through the element's
    // checkouts; then its versions.
    db__cursor_holder c(h);
    do {
        db__ckout_next_ckouts<S>(h, element, 0, &c.c, kBatch, batch, &n);
        for (int32_t i = 0; i < n; ++i) {
            tbs_dbid_t on = 0;
            int32_t checked_out = 0;
            db__ver_get_ver<S>(h, batch[i], nullptr, &on, nullptr, nullptr, &checked_out);
            DB__REQUIRE(h, checked_out, kSrc);
            // The checkouts are those of the whole element, so versions on its other branches are
            // passed over.
            if (on == branch) db__dbid_list_add_dbid(list.list, batch[i]);
        }
    } while (c.c);
    // The first loop ends with a null cursor, so the same holder starts a new listing here.
    do {
        db__ver_next_bra_vers<S>(h, branch, &c.c, kBatch, batch, &n);
        for (int32_t i = 0; i < n; ++i) db__dbid_list_add_dbid(list.list, batch[i]);
    } while (c.c);
    // Only versions go: a damaged record naming another object would
    // otherwise take it (and, through it, this branch again) along.
    db__dbid_list_t *pos = nullptr;
    for (tbs_dbid_t v; (v = db__dbid_list_next_dbid(list.list, &pos)) != 0;) {
        const vob_mtype_t m = db__obj_get_obj_mtype<S>(h, v);
        DB__REQUIRE(h, m == 3 || m == VOB_MTYPE_DO_VERSION || m == VOB_MTYPE_VERSION, kSrc);
        DB__REQUIRE(h, db__obj_delete_obj<S>(h, v) == 0, kSrc);
    }
    // Found again because the version deletes moved the current record; without this the delete
    // would hit another one.
    db__misc_really_find_dbid<S>(h, S::BRANCH_F::dbid, branch, kSrc, __LINE__);
    DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
}
DB__INSTANTIATE(db__bra_delete_obj);

// ---- the kind of mtype 11 ----

template <class S>
void db__bra_kind_create(db_handle_t *h, tbs_dbid_t dbid, vob_mtype_t, tbs_dbid_t type) {
    db__bra_create_obj<S>(h, dbid);
    db__bra_set_type<S>(h, dbid, type);
}
DB__INSTANTIATE(db__bra_kind_create);

template <class S>
int32_t db__bra_kind_delete(db_handle_t *h, tbs_dbid_t dbid, vob_mtype_t) {
    db__bra_delete_obj<S>(h, dbid);
    return 0;
}
DB__INSTANTIATE(db__bra_kind_delete);

template <class S>
int32_t db__bra_kind_next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor,
                               int32_t max, tbs_dbid_t *dbids, int32_t *count) {
    return db__bra_next_objs<S>(h, mtype, cursor, max, dbids, count);
}
DB__INSTANTIATE(db__bra_kind_next_objs);

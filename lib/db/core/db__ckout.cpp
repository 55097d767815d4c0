/*
 * Stores, reads, changes, deletes and lists checkout records through the current record of the
 * handle's engine task. A lookup by dbid or key makes a record current, and the read, write or
 * delete after it acts on that record, so no other lookup may come between them. Storing and
 * deleting also update the version's checked-out mark and the view's reference count, which must
 * stay in step with the records. The searches by branch and the iterator walk the keys in order.
 */
#include "lib/db/core/db__ckout.h"

#include "lib/db/core/db__bra.h"
#include "lib/db/core/db__key_resume.h"
#include "lib/db/core/db__misc.h"
#include "lib/db/core/db__ver.h"
#include "lib/db/core/db__view.h"
#include "lib/db/engine/dbe_record.h"

// Named, not anonymous: the iterators' lambdas capture these types.
namespace db__ckout_impl {

constexpr char kSrc[] = "lib/db/db__ckout";

template <class S>
using ckout_t = typename S::CHECKOUT_t;

// Key 30007 and key 30008 values.
struct branch_view_key {
    tbs_dbid_t branch, view;
};
struct element_key {
    tbs_dbid_t element, view, version;
};

// Reads the version's checkout and leaves it current, so that a caller can write or delete it
// straight away. The line is the caller's, for error reports.
template <class S>
ckout_t<S> read_ckout(db_handle_t *h, tbs_dbid_t version, int line) {
    db__misc_really_find_dbid<S>(h, S::CHECKOUT_F::dbid, version, kSrc, line);
    ckout_t<S> r{};
    db__err_check(h, d_read_record(&r, &h->task, -1), kSrc, line);
    return r;
}

// The key the scan resumes from, and the filter given when the cursor was made.
struct list_state {
    element_key at;
    tbs_dbid_t element, view;
};

}  // namespace db__ckout_impl
using namespace db__ckout_impl;

template <class S>
void db__ckout_store_ckout(db_handle_t *h, tbs_dbid_t version, tbs_dbid_t branch,
                           int32_t start_num, tbs_dbid_t view, int32_t reserved, uint32_t flags) {
    // Checked before anything is written, so a refused second reservation leaves the records, the
    // mark and the view's count as they were.
    if (reserved) DB__REQUIRE(h, db__ckout_find_locking_ckout<S>(h, branch) == 0, kSrc);
    ckout_t<S> r{};
    r.dbid = version;
    db__bra_get_bra<S>(h, branch, &r.element, nullptr, nullptr, nullptr);
    r.branch = branch;
    r.from_version = start_num;
    r.view = view;
    r.reserved = reserved ? 1 : 0;
    r.flags = flags;
    DB__CHECK(h, d_create_record(S::CHECKOUT, &r, &h->task, -1), kSrc);
    db__ver_flag_ckout_ver<S>(h, version, branch, 1);
    db__view_add_ref<S>(h, view);
}
DB__INSTANTIATE(db__ckout_store_ckout);

template <class S>
void db__ckout_get_ckout(db_handle_t *h, tbs_dbid_t version, tbs_dbid_t *branch,
                         tbs_dbid_t *start_version, int32_t *start_num, tbs_dbid_t *view,
                         int32_t *reserved, uint32_t *flags) {
    ckout_t<S> r = read_ckout<S>(h, version, __LINE__);
    if (branch) *branch = r.branch;
    if (start_num) *start_num = r.from_version;
    if (view) *view = r.view;
    if (reserved) *reserved = r.reserved;
    if (flags) *flags = r.flags;
    // Looked up only on request and last: the other outputs come from the local copy, so it does
    // not matter if this lookup makes another record current.
    if (start_version)
        *start_version = r.from_version == DB_VER_NO_NUM
                             ? 0
                             : db__ver_gen_num_to_dbid<S>(h, r.branch, r.from_version);
}
DB__INSTANTIATE(db__ckout_get_ckout);

template <class S>
void db__ckout_set_info(db_handle_t *h, tbs_dbid_t version, int32_t reserved, uint32_t flags) {
    ckout_t<S> r = read_ckout<S>(h, version, __LINE__);
    r.reserved = reserved ? 1 : 0;
    r.flags = flags;
    DB__CHECK(h, d_write_record(&r, &h->task, -1), kSrc);
}
DB__INSTANTIATE(db__ckout_set_info);

template <class S>
void db__ckout_delete_ckout(db_handle_t *h, tbs_dbid_t version) {
    // The copy keeps the view's dbid, which is still needed for dropping the reference once the
    // record is gone.
    ckout_t<S> r = read_ckout<S>(h, version, __LINE__);
    DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
    db__ver_flag_ckout_ver<S>(h, version, 0, 0);
    db__view_drop_ref<S>(h, r.view);
}
DB__INSTANTIATE(db__ckout_delete_ckout);

template <class S>
tbs_dbid_t db__ckout_find_locking_ckout(db_handle_t *h, tbs_dbid_t branch) {
    // View 0 sorts before the branch's other views. With checkouts of branch 7 in views 3 and 9,
    // the lookup of {7, 0} misses, the steps give {7, 3} and {7, 9}, and a key of another branch
    // or the end stops the loop.
    const branch_view_key at{branch, 0};
    int32_t st = d_lookup_key(S::CHECKOUT_F::by_branch_view, &at, &h->task, -1);
    bool have = st == DBE_OK;
    if (!have) {
        if (st != DBE_NOT_FOUND) DB__CHECK(h, st, kSrc);
        branch_view_key k{};
        have = db__key_step(h, S::CHECKOUT_F::by_branch_view, true, &k, kSrc, __LINE__) &&
               k.branch == branch;
    }
    while (have) {
        ckout_t<S> r{};
        DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
        if (r.reserved) return r.dbid;
        branch_view_key k{};
        have = db__key_step(h, S::CHECKOUT_F::by_branch_view, true, &k, kSrc, __LINE__) &&
               k.branch == branch;
    }
    // Finding no reservation is a normal result, so the status left by the search is cleared.
    db_status = 0;
    return 0;
}
DB__INSTANTIATE(db__ckout_find_locking_ckout);

template <class S>
tbs_dbid_t db__ckout_find_view_ckout(db_handle_t *h, tbs_dbid_t branch, tbs_dbid_t view) {
    const branch_view_key at{branch, view};
    int32_t st = d_lookup_key(S::CHECKOUT_F::by_branch_view, &at, &h->task, -1);
    if (st == DBE_NOT_FOUND) {
        db_status = 0;
        return 0;
    }
    DB__CHECK(h, st, kSrc);
    tbs_dbid_t version = 0;
    DB__CHECK(h, d_read_field(S::CHECKOUT_F::dbid, &version, &h->task, -1), kSrc);
    return version;
}
DB__INSTANTIATE(db__ckout_find_view_ckout);

template <class S>
void db__ckout_next_ckouts(db_handle_t *h, tbs_dbid_t element, tbs_dbid_t view,
                           db__cursor_t **cursor, int32_t max, tbs_dbid_t *dbids, int32_t *count) {
    *count = 0;
    // Leaves the cursor as it is, neither made nor moved.
    if (max <= 0) return;
    if (!*cursor) {
        *cursor = db__cursor_create(h, nullptr);
        *db__cursor_state<list_state>(*cursor) = {{element, view, 0}, element, view};
    }
    list_state *s = db__cursor_state<list_state>(*cursor);
    // Taken from the cursor, so the element and view passed with a running cursor have no effect.
    const tbs_dbid_t e = s->element, v = s->view;
    db__key_resume(
        h, S::CHECKOUT_F::by_element, &s->at, cursor, max, count, kSrc,
        [e, v](const element_key &k) {
            // Ends the scan once no later key can match: the keys of one element, or of one
            // element and view, lie together.
            if (e && k.element != e) return false;
            return !(e && v && k.view != v);
        },
        [v, dbids](const element_key &k, int32_t i) {
            // With a view but no element, the matches are scattered over the elements, so others
            // are skipped rather than ending the scan: for view 4, {1, 6} is passed over to reach
            // {2, 4}.
            if (v && k.view != v) return false;
            dbids[i] = k.version;
            return true;
        });
}
DB__INSTANTIATE(db__ckout_next_ckouts);

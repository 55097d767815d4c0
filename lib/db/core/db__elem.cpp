/*
 * Stores and reads the small record of info words kept beside an element, lists elements by pool
 * or by type, and deletes an element together with its main branch. The calls that change or read
 * one record go through read_elem, which finds it by dbid and leaves it current, so a following
 * d_write_record rewrites that same record. info_count decides which words are valid, and readers
 * stop at it. The kind calls at the end only forward to the element calls.
 */
#include "lib/db/core/db__elem.h"

#include <algorithm>

#include "lib/db/core/db__bra.h"
#include "lib/db/core/db__misc.h"
#include "lib/db/core/db__obj.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_status.h"

// Named, not anonymous: the iterators' lambdas capture these types.
namespace db__elem_impl {

constexpr char kSrc[] = "lib/db/db__elem";
constexpr int32_t kVisitFloor = 128;

template <class S>
using elem_t = typename S::ELEMENT_t;

// Info word i of the record (word 0 is the crde reference).
template <class S>
tbs_dbid_t &word(elem_t<S> &r, int32_t i) {
    // Pointers to the four members let loops treat the words as an array. Nothing checks i here,
    // so it must stay in 0 to 3; callers bound it by DB_ELEM_INFO_MAX or words_in_use.
    static constexpr tbs_dbid_t elem_t<S>::*kWords[DB_ELEM_INFO_MAX] = {
        &elem_t<S>::crde, &elem_t<S>::info1, &elem_t<S>::info2, &elem_t<S>::info3};
    return r.*kWords[i];
}

template <class S>
elem_t<S> read_elem(db_handle_t *h, tbs_dbid_t element, int line) {
    db__misc_really_find_dbid<S>(h, S::ELEMENT_F::dbid, element, kSrc, line);
    elem_t<S> r{};
    db__err_check(h, d_read_record(&r, &h->task, -1), kSrc, line);
    return r;
}

// A stored count outside 0 to 4 is damage.
template <class S>
int32_t words_in_use(db_handle_t *h, const elem_t<S> &r) {
    DB__REQUIRE(h, r.info_count >= 0 && r.info_count <= DB_ELEM_INFO_MAX, kSrc);
    return r.info_count;
}

// Kept in the cursor between calls: the pool given on the first call, which later calls use
// whatever they pass, and the dbid of the last record visited, 0 before the first.
struct pool_state {
    tbs_dbid_t pool;
    tbs_dbid_t last;
};

}  // namespace db__elem_impl
using namespace db__elem_impl;

template <class S>
void db__elem_create_obj(db_handle_t *h, tbs_dbid_t element, vob_mtype_t) {
    elem_t<S> r{};
    r.dbid = element;
    DB__CHECK(h, d_create_record(S::ELEMENT, &r, &h->task, -1), kSrc);
}
DB__INSTANTIATE(db__elem_create_obj);

template <class S>
void db__elem_set_info(db_handle_t *h, tbs_dbid_t element, const tbs_dbid_t *info, int32_t n) {
    // The casts make a negative n fail too: -1 becomes 4294967295, above 4. Only n 0 gets to the
    // plain return below.
    DB__REQUIRE(h, uint32_t(n) <= uint32_t(DB_ELEM_INFO_MAX), kSrc);
    if (n < 1) return;
    DB__REQUIRE(h, info[0] == 0, kSrc);
    elem_t<S> r = read_elem<S>(h, element, __LINE__);
    // With no word in use the stored crde is not valid, and raising the count would expose it
    // through db__elem_get_crde, so it is cleared first.
    if (r.info_count == 0) r.crde = 0;
    for (int32_t i = 1; i < n; ++i) word<S>(r, i) = info[i];
    // The count can also shrink: going from 4 to 2 leaves info2 and info3 in the record, but no
    // reader returns them.
    r.info_count = n;
    DB__CHECK(h, d_write_record(&r, &h->task, -1), kSrc);
}
DB__INSTANTIATE(db__elem_set_info);

template <class S>
void db__elem_get_info(db_handle_t *h, tbs_dbid_t element, int32_t max, tbs_dbid_t *info,
                       int32_t *count) {
    elem_t<S> r = read_elem<S>(h, element, __LINE__);
    const int32_t stored = words_in_use<S>(h, r);
    if (max > 0) info[0] = 0;
    // The stored count can exceed what is copied: with max 2 and 4 words stored, info[0] and
    // info[1] are written and the count is 4.
    const int32_t m = std::min(max, stored);
    for (int32_t i = 1; i < m; ++i) info[i] = word<S>(r, i);
    *count = stored;
}
DB__INSTANTIATE(db__elem_get_info);

template <class S>
void db__elem_set_crde(db_handle_t *h, tbs_dbid_t element, tbs_dbid_t crde) {
    elem_t<S> r = read_elem<S>(h, element, __LINE__);
    r.crde = crde;
    // Word 0 must count as in use, or db__elem_get_crde would go on returning 0. A higher count
    // stays, so the pool words remain valid.
    if (r.info_count < 1) r.info_count = 1;
    DB__CHECK(h, d_write_record(&r, &h->task, -1), kSrc);
}
DB__INSTANTIATE(db__elem_set_crde);

template <class S>
void db__elem_get_crde(db_handle_t *h, tbs_dbid_t element, tbs_dbid_t *crde) {
    elem_t<S> r = read_elem<S>(h, element, __LINE__);
    *crde = r.info_count > 0 ? r.crde : 0;
}
DB__INSTANTIATE(db__elem_get_crde);

template <class S>
tbs_dbid_t db__elem_get_main_bra(db_handle_t *h, tbs_dbid_t element) {
    db__cursor_holder c(h);
    tbs_dbid_t main = 0;
    int32_t n = 0;
    // One call may return nothing and still leave the cursor open, so it is repeated until it
    // gives a branch or closes the cursor.
    do db__bra_next_sub_bras<S>(h, element, &c.c, 1, &main, &n);
    while (n == 0 && c.c);
    return n == 1 ? main : 0;
}
DB__INSTANTIATE(db__elem_get_main_bra);

template <class S>
void db__elem_next_pool_elems(db_handle_t *h, tbs_dbid_t pool, db__cursor_t **cursor, int32_t max,
                              tbs_dbid_t *dbids, int32_t *count) {
    *count = 0;
    if (!*cursor) {
        *cursor = db__cursor_create(h, nullptr);
        *db__cursor_state<pool_state>(*cursor) = {pool, 0};
    }
    pool_state *s = db__cursor_state<pool_state>(*cursor);
    const int32_t limit = std::max(max, kVisitFloor);
    int32_t visited = 0;
    // Positions at the last visited dbid so that d_next_key gives the one after it. Not found is
    // accepted, as at the start with 0 or when that record has since been deleted.
    int32_t st = d_lookup_key(S::ELEMENT_F::dbid, &s->last, &h->task, -1);
    if (st != DBE_NOT_FOUND) DB__CHECK(h, st, kSrc);
    while (*count < max && visited < limit) {
        st = d_next_key(S::ELEMENT_F::dbid, &h->task, -1);
        if (st == DBE_NOT_FOUND || st == DBE_END_OF_SET) break;
        DB__CHECK(h, st, kSrc);
        elem_t<S> r{};
        DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
        s->last = r.dbid;
        ++visited;
        const int32_t used = words_in_use<S>(h, r);
        // The break lists an element once even when two of its words hold the pool. Word 0 is
        // compared like the others.
        for (int32_t i = 0; i < used; ++i)
            if (word<S>(r, i) == s->pool) {
                dbids[(*count)++] = r.dbid;
                break;
            }
    }
    db_status = 0;
    // With both limits unreached, the keys ran out. A call stopped by a limit keeps the cursor, so
    // a count of 0 with an open cursor is not the end.
    if (*count < max && visited < limit) db__cursor_close(h, cursor);
}
DB__INSTANTIATE(db__elem_next_pool_elems);

template <class S>
int32_t db__elem_next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor, int32_t max,
                           tbs_dbid_t *dbids, int32_t *count) {
    DB__REQUIRE(h, *cursor || mtype == 2 || mtype == 4 || mtype == 5, kSrc);
    return db__obj_next_objs_util<S>(h, mtype, S::ELEMENT_F::dbid, 1, cursor, max, dbids, count);
}
DB__INSTANTIATE(db__elem_next_objs);

template <class S>
void db__elem_delete_obj(db_handle_t *h, tbs_dbid_t element) {
    if (tbs_dbid_t main = db__elem_get_main_bra<S>(h, element)) {
        DB__REQUIRE(h, db__obj_get_obj_mtype<S>(h, main) == VOB_MTYPE_BRANCH, kSrc);
        DB__REQUIRE(h, db__obj_delete_obj<S>(h, main) == 0, kSrc);
    }
    // Deleting the branch can change the current record, so the element is found again before
    // d_delete_record, which takes whatever is current.
    db__misc_really_find_dbid<S>(h, S::ELEMENT_F::dbid, element, kSrc, __LINE__);
    DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
}
DB__INSTANTIATE(db__elem_delete_obj);

// ---- the kind of mtypes 4 and 5 ----

template <class S>
void db__elem_kind_create(db_handle_t *h, tbs_dbid_t dbid, vob_mtype_t mtype, tbs_dbid_t) {
    db__elem_create_obj<S>(h, dbid, mtype);
}
DB__INSTANTIATE(db__elem_kind_create);

template <class S>
int32_t db__elem_kind_delete(db_handle_t *h, tbs_dbid_t dbid, vob_mtype_t) {
    db__elem_delete_obj<S>(h, dbid);
    return 0;
}
DB__INSTANTIATE(db__elem_kind_delete);

template <class S>
int32_t db__elem_kind_next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor,
                                int32_t max, tbs_dbid_t *dbids, int32_t *count) {
    return db__elem_next_objs<S>(h, mtype, cursor, max, dbids, count);
}
DB__INSTANTIATE(db__elem_kind_next_objs);

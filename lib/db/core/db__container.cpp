/*
 * Manages container records and their use counts through the current record of the handle's engine
 * task. Each operation first makes its container current, then reads, writes or deletes it.
 * Pathnames are held as ids of shared strings, so the functions that store, replace or delete one
 * also call the string module, after which the container has to be found again before it is
 * written.
 */
#include "lib/db/core/db__container.h"

#include "lib/db/core/db__misc.h"
#include "lib/db/core/db__str.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_status.h"

// Named, not anonymous: the iterators' lambdas capture these types.
namespace db__container_impl {

constexpr char kSrc[] = "lib/db/db__container";

template <class S>
using container_t = typename S::CONTAINER_t;

template <class S>
void find_container(db_handle_t *h, tbs_dbid_t container, int line) {
    db__misc_really_find_dbid<S>(h, S::CONTAINER_F::dbid, container, kSrc, line);
}

}  // namespace db__container_impl
using namespace db__container_impl;

template <class S>
tbs_dbid_t db__container_store_container(db_handle_t *h, const char *pathname) {
    container_t<S> r{};
    r.pathname = db__str_store_ascii_str<S>(h, pathname);
    r.dbid = db__misc_gen_dbid<S>(h);
    DB__CHECK(h, d_create_record(S::CONTAINER, &r, &h->task, -1), kSrc);
    return r.dbid;
}
DB__INSTANTIATE(db__container_store_container);

template <class S>
uint64_t db__container_get_pname(db_handle_t *h, tbs_dbid_t container) {
    find_container<S>(h, container, __LINE__);
    db__str_id_t id = 0;
    DB__CHECK(h, d_read_field(S::CONTAINER_F::pathname, &id, &h->task, -1), kSrc);
    return id;
}
DB__INSTANTIATE(db__container_get_pname);

template <class S>
void db__container_update_pname(db_handle_t *h, tbs_dbid_t container, const char *pathname) {
    // Stored first so that an unchanged pathname survives: its uses go from 1 to 2 and back to 1,
    // instead of reaching 0 in between.
    db__str_id_t id = db__str_store_ascii_str<S>(h, pathname);
    find_container<S>(h, container, __LINE__);
    container_t<S> r{};
    DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
    db__str_id_t old = r.pathname;
    db__str_delete_str<S>(h, old);
    // Deleting the string can leave another record current, and the write below must hit the
    // container.
    find_container<S>(h, container, __LINE__);
    r.pathname = id;
    DB__CHECK(h, d_write_record(&r, &h->task, -1), kSrc);
}
DB__INSTANTIATE(db__container_update_pname);

template <class S>
tbs_dbid_t db__container_lookup_container(db_handle_t *h, const char *pathname) {
    db__str_id_t id = db__str_find_ascii_str<S>(h, pathname);
    // A pathname that is not stored as a string cannot belong to a container.
    if (id == 0) return 0;
    int32_t st = d_lookup_key(S::CONTAINER_F::pathname, &id, &h->task, -1);
    // The string may exist for some other use; that is a normal miss, so the status is cleared.
    if (st == DBE_NOT_FOUND) {
        db_status = 0;
        return 0;
    }
    DB__CHECK(h, st, kSrc);
    tbs_dbid_t dbid = 0;
    DB__CHECK(h, d_read_field(S::CONTAINER_F::dbid, &dbid, &h->task, -1), kSrc);
    return dbid;
}
DB__INSTANTIATE(db__container_lookup_container);

template <class S>
void db__container_add_ref(db_handle_t *h, tbs_dbid_t container) {
    find_container<S>(h, container, __LINE__);
    int32_t n = 0;
    DB__CHECK(h, d_read_field(S::CONTAINER_F::ref_count, &n, &h->task, -1), kSrc);
    // The upper bound keeps the increment from overflowing.
    DB__REQUIRE(h, n >= 0 && n < INT32_MAX, kSrc);
    ++n;
    DB__CHECK(h, d_write_field(S::CONTAINER_F::ref_count, &n, &h->task, -1), kSrc);
}
DB__INSTANTIATE(db__container_add_ref);

template <class S>
void db__container_drop_ref(db_handle_t *h, tbs_dbid_t container) {
    find_container<S>(h, container, __LINE__);
    container_t<S> r{};
    // The whole record is read because its pathname id is needed after the record is deleted.
    DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
    DB__REQUIRE(h, r.ref_count > 0, kSrc);
    int32_t n = r.ref_count - 1;
    // A count of 3 is written back as 2; a count of 1 falls through to the delete.
    if (n > 0) {
        DB__CHECK(h, d_write_field(S::CONTAINER_F::ref_count, &n, &h->task, -1), kSrc);
        return;
    }
    // Must come before the string call, while the container is still the current record.
    DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
    db__str_delete_str<S>(h, r.pathname);
}
DB__INSTANTIATE(db__container_drop_ref);

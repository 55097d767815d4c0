/*
 * Keeps one POOL record per pool object, holding four integers and a string id under the object's
 * dbid. Creation writes it empty, a later set fills it, and deletion removes the record and then
 * its string. Writes and deletes act on the task's current record, so each is preceded by a read
 * that finds the pool. The entries at the end connect these functions to the kind registry.
 */
#include "lib/db/core/db__pool.h"

#include "lib/db/core/db__fwd.h"
#include "lib/db/core/db__kind.h"
#include "lib/db/core/db__misc.h"
#include "lib/db/core/db__obj.h"
#include "lib/db/core/db__str.h"
#include "lib/db/engine/dbe_record.h"

namespace {

constexpr char kSrc[] = "lib/db/db__pool";
constexpr vob_mtype_t kMtypePool = 12;

template <class S>
using pool_t = typename S::POOL_t;

// Leaves the pool as the current record, which the callers rely on. The line passed in is the
// caller's, so an error points there.
template <class S>
pool_t<S> read_pool(db_handle_t *h, tbs_dbid_t pool, int line) {
    db__misc_really_find_dbid<S>(h, S::POOL_F::dbid, pool, kSrc, line);
    pool_t<S> r{};
    db__err_check(h, d_read_record(&r, &h->task, -1), kSrc, line);
    return r;
}

}  // namespace

template <class S>
void db__pool_create_obj(db_handle_t *h, tbs_dbid_t pool) {
    pool_t<S> r{};
    r.dbid = pool;
    DB__CHECK(h, d_create_record(S::POOL, &r, &h->task, -1), kSrc);
}
DB__INSTANTIATE(db__pool_create_obj);

template <class S>
void db__pool_set_info(db_handle_t *h, tbs_dbid_t pool, const vob_pool_info_t *info) {
    // Finds the pool before the new string is stored, so a bad dbid is reported first.
    db__misc_really_find_dbid<S>(h, S::POOL_F::dbid, pool, kSrc, __LINE__);
    db__str_id_t name = db__str_store_ascii_str<S>(h, info->name);
    // Reads only after storing the string, so that the pool is current again for the write below.
    pool_t<S> r = read_pool<S>(h, pool, __LINE__);
    db__str_id_t old = r.name;
    r.value1 = uint32_t(info->kind);
    r.value2 = uint32_t(info->int1);
    r.value3 = uint32_t(info->int2);
    r.value4 = uint32_t(info->int3);
    r.name = name;
    DB__CHECK(h, d_write_record(&r, &h->task, -1), kSrc);
    // The old string is given up only once the record no longer holds its id.
    db__str_delete_str<S>(h, old);
}
DB__INSTANTIATE(db__pool_set_info);

template <class S>
void db__pool_get_info(db_handle_t *h, tbs_dbid_t pool, vob_pool_info_t *info) {
    pool_t<S> r = read_pool<S>(h, pool, __LINE__);
    info->kind = int32_t(r.value1);
    info->int1 = int32_t(r.value2);
    info->int2 = int32_t(r.value3);
    info->int3 = int32_t(r.value4);
    // The caller hands info to db__pool_free_info when done with the name.
    info->name = db__str_get_ascii_str<S>(h, r.name);
}
DB__INSTANTIATE(db__pool_get_info);

template <class S>
void db__pool_free_info(db_handle_t *, vob_pool_info_t *info) {
    db__str_free_str<S>(&info->name);
}
DB__INSTANTIATE(db__pool_free_info);

template <class S>
void db__pool_delete_obj(db_handle_t *h, tbs_dbid_t pool) {
    pool_t<S> r = read_pool<S>(h, pool, __LINE__);
    DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
    db__str_delete_str<S>(h, r.name);
}
DB__INSTANTIATE(db__pool_delete_obj);

template <class S>
int32_t db__pool_next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor, int32_t max,
                           tbs_dbid_t *dbids, int32_t *count) {
    // Checked only at the start, as a started iteration goes by the mtype in its cursor. The walk
    // uses POOL's own key, so it asks for no mtype test.
    if (!*cursor) DB__REQUIRE(h, mtype == kMtypePool, kSrc);
    return db__obj_next_objs_util<S>(h, mtype, S::POOL_F::dbid, 0, cursor, max, dbids, count);
}
DB__INSTANTIATE(db__pool_next_objs);

namespace {
template <class S>
int32_t delete_pool(db_handle_t *h, tbs_dbid_t pool) {
    db__pool_delete_obj<S>(h, pool);
    // The registry expects a result, and 0 means a pool never keeps its object from being deleted.
    return 0;
}
}  // namespace

DB__KIND_ENTRIES(pool, db__pool_create_obj, delete_pool, db__pool_next_objs)
DB__INSTANTIATE(db__pool_kind_create);
DB__INSTANTIATE(db__pool_kind_delete);
DB__INSTANTIATE(db__pool_kind_next_objs);

/*
 * Creates, reads, changes, lists and deletes DOMAIN records. Calls on an existing domain find it
 * by its dbid key, which makes it the task's current record; the write or delete that follows
 * names no record and acts on the current one, so nothing that may move that position belongs in
 * between. The record holds only the id of its text in the string store, and set_info and
 * delete_obj give up the use of that string when the record lets go of it.
 */
#include "lib/db/cm/db__domain.h"

#include "lib/db/core/db__fwd.h"
#include "lib/db/core/db__kind.h"
#include "lib/db/core/db__obj.h"
#include "lib/db/core/db__ref.h"
#include "lib/db/core/db__str.h"

namespace {

constexpr char kSrc[] = "lib/db/db__domain";
constexpr vob_mtype_t kMtypeDomain = 34;

// line is the caller's __LINE__, so a failed lookup or read is reported at the calling method. The
// record stays current for a write or delete.
template <class S>
typename S::DOMAIN_t read_domain(db_handle_t *h, tbs_dbid_t domain, int line) {
    db__misc_really_find_dbid<S>(h, S::DOMAIN_F::dbid, domain, kSrc, line);
    typename S::DOMAIN_t r{};
    db__err_check(h, d_read_record(&r, &h->task, -1), kSrc, line);
    return r;
}

}  // namespace

template <class S>
void db__domain_create_obj(db_handle_t *h, tbs_dbid_t domain) {
    typename S::DOMAIN_t r{};
    r.dbid = domain;
    DB__CHECK(h, d_create_record(S::DOMAIN, &r, &h->task, -1), kSrc);
}
DB__INSTANTIATE(db__domain_create_obj);

template <class S>
void db__domain_set_info(db_handle_t *h, tbs_dbid_t domain, const vob_domain_info_t *info) {
    // Stored before the domain is read, since storing a string may move the current record that
    // the write below relies on.
    db__str_id_t text = db__str_store_ascii_str<S>(h, info->name);
    typename S::DOMAIN_t r = read_domain<S>(h, domain, __LINE__);
    db__str_id_t old = r.text;
    r.text = text;
    DB__CHECK(h, d_write_record(&r, &h->task, -1), kSrc);
    db__str_delete_str<S>(h, old);
}
DB__INSTANTIATE(db__domain_set_info);

template <class S>
void db__domain_get_info(db_handle_t *h, tbs_dbid_t domain, vob_domain_info_t *info) {
    info->name = db__str_get_ascii_str<S>(h, read_domain<S>(h, domain, __LINE__).text);
}
DB__INSTANTIATE(db__domain_get_info);

template <class S>
void db__domain_free_info(vob_domain_info_t *info) {
    db__str_free_str<S>(&info->name);
}
DB__INSTANTIATE(db__domain_free_info);

template <class S>
int32_t db__domain_delete_obj(db_handle_t *h, tbs_dbid_t domain) {
    typename S::DOMAIN_t r = read_domain<S>(h, domain, __LINE__);
    if (r.ref_count != 0) return 15;
    DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
    // r is a copy, so the text's id is still at hand once the record is gone.
    db__str_delete_str<S>(h, r.text);
    return 0;
}
DB__INSTANTIATE(db__domain_delete_obj);

template <class S>
int32_t db__domain_next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor, int32_t max,
                             tbs_dbid_t *dbids, int32_t *count) {
    // Tested only when a listing starts; a call that continues a cursor is not checked here.
    if (!*cursor) DB__REQUIRE(h, mtype == kMtypeDomain, kSrc);
    return db__obj_next_objs_util<S>(h, mtype, S::DOMAIN_F::dbid, 0, cursor, max, dbids, count);
}
DB__INSTANTIATE(db__domain_next_objs);

template <class S>
void db__domain_add_ref(db_handle_t *h, tbs_dbid_t domain) {
    db__ref_add<S>(h, S::DOMAIN_F::dbid, S::DOMAIN_F::ref_count, domain, kSrc, __LINE__);
}
DB__INSTANTIATE(db__domain_add_ref);

template <class S>
void db__domain_drop_ref(db_handle_t *h, tbs_dbid_t domain) {
    db__ref_drop<S>(h, S::DOMAIN_F::dbid, S::DOMAIN_F::ref_count, domain, kSrc, __LINE__);
}
DB__INSTANTIATE(db__domain_drop_ref);

// The registry's entries of domains (34).
DB__KIND_ENTRIES(domain, db__domain_create_obj, db__domain_delete_obj, db__domain_next_objs)
DB__INSTANTIATE(db__domain_kind_create);
DB__INSTANTIATE(db__domain_kind_delete);
DB__INSTANTIATE(db__domain_kind_next_objs);

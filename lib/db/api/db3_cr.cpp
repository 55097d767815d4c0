#include "lib/db/api/db3_cr.h"

#include <vector>

#include "lib/db/api/db_frame.h"

namespace {

constexpr db_status_t kNone = 2;

template <class S>
db_status_t create(db_handle_t *h, tbs_dbid_t view, const tbs_cr_compressed_t *body,
                   const tbs_oid_t *dos, int32_t do_count, const tbs_dbid_t *subs,
                   int32_t sub_count, int32_t shop1, int32_t shop2, const db__cr_item_t *items,
                   int32_t item_count, tbs_dbid_t *cr) {
    *cr = 0;
    return db__cr_create_cr<S>(h, view, db__cr_clock(nullptr), body, do_count, dos, sub_count, subs,
                               uint32_t(shop1), uint32_t(shop2), item_count, items, cr);
}

template <class S>
db_status_t lookup_by_do(db_handle_t *h, const tbs_oid_t *oid, tbs_dbid_t *cr) {
    *cr = db__cr_find_do_cr<S>(h, oid);
    return *cr ? 0 : kNone;
}

template <class S>
void lookup_by_dos(db_handle_t *h, int32_t count, const tbs_oid_t *const *oids, tbs_dbid_t *crs,
                   int32_t *done) {
    *done = 0;
    for (int32_t i = 0; i < count; ++i) crs[i] = 0;
    db__cr_find_dos_crs<S>(h, count, oids, crs, done);
}

template <class S>
void get(db_handle_t *h, tbs_dbid_t cr, tbs_dbid_t *view, tbs_cr_compressed_t **body,
         tbs_oid_t **dos, int32_t *do_count, tbs_dbid_t **subs, int32_t *sub_count, int32_t *shop1,
         int32_t *shop2, db__cr_item_t **items, int32_t *item_count) {
    uint32_t s1 = 0, s2 = 0;
    db__cr_get_cr<S>(h, cr, view, body, dos, do_count, subs, sub_count, shop1 ? &s1 : nullptr,
                     shop2 ? &s2 : nullptr, items, item_count);
    if (shop1) *shop1 = int32_t(s1);
    if (shop2) *shop2 = int32_t(s2);
}

template <class S>
void free_cr(db_handle_t *h, tbs_cr_compressed_t *body, tbs_oid_t *dos, int32_t, tbs_dbid_t *subs,
             int32_t, db__cr_item_t *items, int32_t) {
    db__cr_free_cr<S>(h, body, dos, items, subs);
}

constexpr db_call_t U(const char *name) { return {name, DB_CALL_UPDATE, 1, DB_SRC_DB3}; }
constexpr db_call_t R(const char *name) { return {name, DB_CALL_READ, 1, DB_SRC_DB3}; }

constexpr db_row_t kCreate{U("db_cr_create"), &create<S80>, &create<S54>};
constexpr db_row_t kSetData{U("db_cr_set_data"), DB__OPS(db__cr_set_cr_data)};
constexpr db_row_t kAddDo{U("db_cr_add_do"), DB__OPS(db__cr_add_do)};
constexpr db_row_t kLookupByDo{R("db_cr_lookup_by_do"), &lookup_by_do<S80>, &lookup_by_do<S54>};
constexpr db_row_t kLookupByDos{R("db_cr_lookup_by_dos"), &lookup_by_dos<S80>, &lookup_by_dos<S54>};
constexpr db_row_t kGet{R("db_cr_get"), &get<S80>, &get<S54>};
constexpr db_row_t kFree{{"db_cr_free", DB_CALL_FREE, 0, DB_SRC_DB3}, &free_cr<S80>, &free_cr<S54>};
constexpr db_row_t kDeleteStrands{U("db_cr_delete_strands"), DB__OPS(db__cr_delete_stranded_crs)};
constexpr db_row_t kRemoveByView{U("db_cr_remove_by_view"), DB__OPS(db__cr_remove_by_view)};

}  // namespace

db_status_t db_cr_create(db_handle_t *h, tbs_dbid_t view, const tbs_cr_compressed_t *body,
                         const tbs_oid_t *dos, int32_t do_count, const tbs_dbid_t *subs,
                         int32_t sub_count, int32_t shop1, int32_t shop2,
                         const db__cr_item_t *items, int32_t item_count, tbs_dbid_t *cr) {
    std::vector<tbs_dbid_t> in{view};
    if (sub_count > 0 && subs) in.insert(in.end(), subs, subs + sub_count);
    return db__call_n(kCreate.call, h, in.data(), in.size(), [&] {
        return kCreate.of(h)(h, view, body, dos, do_count, subs, sub_count, shop1, shop2, items,
                             item_count, cr);
    });
}

db_status_t db_cr_set_data(db_handle_t *h, tbs_dbid_t cr, tbs_dbid_t view,
                           const tbs_cr_compressed_t *body) {
    return db__run(kSetData, h, {cr, view}, cr, view, body);
}

db_status_t db_cr_add_do(db_handle_t *h, tbs_dbid_t cr, const tbs_oid_t *oid) {
    return db__run(kAddDo, h, {cr}, cr, oid);
}

db_status_t db_cr_lookup_by_do(db_handle_t *h, const tbs_oid_t *oid, tbs_dbid_t *cr) {
    return db__run(kLookupByDo, h, {}, oid, cr);
}

db_status_t db_cr_lookup_by_dos(db_handle_t *h, int32_t count, const tbs_oid_t *const *oids,
                                tbs_dbid_t *crs, int32_t *done) {
    return db__run(kLookupByDos, h, {}, count, oids, crs, done);
}

db_status_t db_cr_get(db_handle_t *h, tbs_dbid_t cr, tbs_dbid_t *view, tbs_cr_compressed_t **body,
                      tbs_oid_t **dos, int32_t *do_count, tbs_dbid_t **subs, int32_t *sub_count,
                      int32_t *shop1, int32_t *shop2, db__cr_item_t **items,
                      int32_t *item_count) {
    return db__run(kGet, h, {cr}, cr, view, body, dos, do_count, subs, sub_count, shop1, shop2,
                   items, item_count);
}

db_status_t db_cr_free(db_handle_t *h, tbs_cr_compressed_t *body, tbs_oid_t *dos, int32_t do_count,
                       tbs_dbid_t *subs, int32_t sub_count, db__cr_item_t *items,
                       int32_t item_count) {
    return db__run(kFree, h, {}, body, dos, do_count, subs, sub_count, items, item_count);
}

db_status_t db_cr_delete_strands(db_handle_t *h, tbs_dbid_t view, int32_t min_age, int32_t max,
                                 int32_t *deleted, int32_t *remaining) {
    return db__run(kDeleteStrands, h, {}, view, min_age, max, deleted, remaining);
}

db_status_t db_cr_remove_by_view(db_handle_t *h, tbs_dbid_t view, int32_t *iter_h,
                                 int32_t *removed) {
    *removed = 0;
    return db__iter_call(kRemoveByView.call, h, {}, iter_h, [&](db__cursor_t **c) {
        kRemoveByView.of(h)(h, view, c, removed);
    });
}

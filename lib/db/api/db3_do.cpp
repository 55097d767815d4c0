#include "lib/db/api/db3_do.h"

#include <vector>

#include "lib/db/core/db__do.h"
#include "lib/db/core/db__obj.h"
#include "lib/db/api/db_frame.h"

namespace {

constexpr db_status_t kNone = 2;

template <class S>
void get_info(db_handle_t *h, tbs_dbid_t dobj, tbs_dbid_t **dirs, char ***names, int32_t *count,
              int32_t *in_container, tbs_dbid_t *storage, tbs_dbid_t *listing_view,
              tbs_dbid_t *cr) {
    // Nothing wanted: only that it exists.
    db__obj_get_obj_mtype<S>(h, dobj);
    db__do_get_info<S>(h, dobj, dirs, names, count, in_container, storage, listing_view, cr);
}

template <class S>
void free_info(db_handle_t *, tbs_dbid_t *dirs, char **names, int32_t count) {
    db__do_free_do_info<S>(dirs, names, count);
}

template <class S>
db_status_t lc_delete(db_handle_t *h, const tbs_oid_t *oid) {
    return db__do_delete_link_count<S>(h, oid) ? 0 : kNone;
}

template <class S>
db_status_t lc_update(db_handle_t *h, const tbs_oid_t *oid, const tbs_uuid_t *view, int32_t delta) {
    return db__do_update_link_count<S>(h, oid, view, delta) ? 0 : kNone;
}

template <class S>
db_status_t lc_update_batch(db_handle_t *h, const tbs_oid_t *oids, const tbs_uuid_t *view,
                            const int32_t *deltas, int32_t count) {
    db_status_t r = 0;
    for (int32_t i = 0; i < count; ++i)
        if (!db__do_update_link_count<S>(h, &oids[i], view, deltas[i])) r = kNone;
    return r;
}

template <class S>
db_status_t lc_get(db_handle_t *h, const tbs_oid_t *oid, int32_t *total) {
    return db__do_get_link_count<S>(h, oid, total) ? 0 : kNone;
}

template <class S>
void view_link_counts(db_handle_t *h, const tbs_uuid_t *view, const tbs_oid_t *oids, int32_t count,
                      int32_t *counts, int32_t *done) {
    *done = count;
    for (int32_t i = 0; i < count; ++i)
        if (!db__do_link_count_view<S>(h, &oids[i], view, &counts[i])) counts[i] = 0;
}

constexpr const char *kSrc = DB_SRC_DB3;
constexpr db_call_t U(const char *name, int32_t area = 1) { return {name, DB_CALL_UPDATE, area, kSrc}; }
constexpr db_call_t R(const char *name, int32_t area = 1) { return {name, DB_CALL_READ, area, kSrc}; }
constexpr db_call_t I(const char *name, int32_t area = 1) { return {name, DB_CALL_ITER, area, kSrc}; }
constexpr db_call_t F(const char *name) { return {name, DB_CALL_FREE, 0, kSrc}; }

constexpr db_row_t kSetInfo{U("db_do_set_info"), DB__OPS(db__do_set_info)};
constexpr db_row_t kMove{U("db_do_move"), DB__OPS(db__do_move_do)};
constexpr db_row_t kGetInfo{R("db_do_get_info"), &get_info<S80>, &get_info<S54>};
constexpr db_row_t kFreeInfo{F("db_do_free_info"), &free_info<S80>, &free_info<S54>};
constexpr db_row_t kNextNamed{I("db_do_next_named_dos"), DB__OPS(db__do_next_named_dos)};
constexpr db_row_t kNextShopping{I("db_next_shopping_dos"), DB__OPS(db__do_next_shopping_dos)};
constexpr db_row_t kViewNextDos{I("db_view_next_dos"), DB__OPS(db__do_next_storage_dos)};
constexpr db_row_t kContainers{R("db_do_containers"), DB__OPS(db__do_containers)};

constexpr db_row_t kLcCreate{U("db_do_lc_create", 2), DB__OPS(db__do_create_link_count)};
constexpr db_row_t kLcDelete{U("db_do_lc_delete", 2), &lc_delete<S80>, &lc_delete<S54>};
constexpr db_row_t kLcUpdate{U("db_do_lc_update", 2), &lc_update<S80>, &lc_update<S54>};
constexpr db_row_t kLcUpdateBatch{U("db_do_lc_update_batch", 2), &lc_update_batch<S80>,
                                  &lc_update_batch<S54>};
constexpr db_row_t kLcGet{R("db_do_lc_get", 2), &lc_get<S80>, &lc_get<S54>};
constexpr db_row_t kViewLinkCounts{R("db_do_get_view_link_counts", 2), &view_link_counts<S80>,
                                   &view_link_counts<S54>};
constexpr db_row_t kLcAllNextViews{I("db_do_lc_all_next_views", 2),
                                   DB__OPS(db__do_all_next_link_count_views)};
constexpr db_row_t kLcNextViews{I("db_do_lc_next_views", 2), DB__OPS(db__do_next_link_count_views)};
constexpr db_row_t kLcNextLinkCounts{I("db_do_lc_next_link_counts", 2),
                                     DB__OPS(db__do_next_link_counts)};
constexpr db_row_t kLcNextViewLinkCounts{I("db_do_lc_next_view_link_counts", 2),
                                         DB__OPS(db__do_next_view_link_counts)};

}  // namespace

db_status_t db_do_set_info(db_handle_t *h, tbs_dbid_t dobj, const tbs_dbid_t *dirs,
                           const char *const *names, int32_t count, int32_t in_container,
                           tbs_dbid_t storage, tbs_dbid_t listing_view, tbs_dbid_t cr) {
    std::vector<tbs_dbid_t> in{dobj, storage, listing_view, cr};
    if (count > 0 && dirs) in.insert(in.end(), dirs, dirs + count);
    return db__call_n(
        kSetInfo.call, h, in.data(), in.size(),
        [&] {
            kSetInfo.of(h)(h, dobj, dirs, names, count, in_container, storage, listing_view, cr);
            return db_status_t(0);
        },
        [&] { DB__REQUIRE(h, count > 0, kSrc); });
}

db_status_t db_do_move(db_handle_t *h, tbs_dbid_t dobj, int32_t in_container, tbs_dbid_t storage,
                       tbs_dbid_t listing_view) {
    return db__run(kMove, h, {dobj, storage}, dobj, in_container, storage, listing_view);
}

db_status_t db_do_get_info(db_handle_t *h, tbs_dbid_t dobj, tbs_dbid_t **dirs, char ***names,
                           int32_t *count, int32_t *in_container, tbs_dbid_t *storage,
                           tbs_dbid_t *listing_view, tbs_dbid_t *cr) {
    return db__run(kGetInfo, h, {dobj}, dobj, dirs, names, count, in_container, storage,
                   listing_view, cr);
}

db_status_t db_do_free_info(db_handle_t *h, tbs_dbid_t *dirs, char **names, int32_t count) {
    return db__run(kFreeInfo, h, {}, dirs, names, count);
}

db_status_t db_do_next_named_dos(db_handle_t *h, int32_t *iter_h, tbs_dbid_t dir, const char *name,
                                 int32_t max, tbs_dbid_t *dobjs, int32_t *count) {
    *count = 0;
    return db__iter_call(kNextNamed.call, h, {dir}, iter_h, [&](db__cursor_t **c) {
        kNextNamed.of(h)(h, dir, name, c, max, dobjs, count);
    });
}

db_status_t db_next_shopping_dos(db_handle_t *h, tbs_dbid_t dir, const char *name, uint32_t shop1,
                                 uint32_t shop2, int32_t *iter_h, const db__cr_item_t *items,
                                 int32_t item_count, tbs_dbid_t *dobj) {
    return db__iter_call(kNextShopping.call, h, {dir}, iter_h, [&](db__cursor_t **c) {
        tbs_dbid_t got = 0;
        int32_t n = 0;
        kNextShopping.of(h)(h, dir, name, shop1, shop2, c, items, item_count, 1, &got, &n);
        if (n == 0) {
            // None found: the iteration ends with the output untouched.
            if (*c) db__cursor_close(h, c);
            return;
        }
        *dobj = got;
    });
}

db_status_t db_view_next_dos(db_handle_t *h, tbs_dbid_t view, int32_t *iter_h, int32_t max,
                             tbs_dbid_t *dobjs, int32_t *count) {
    *count = 0;
    return db__iter_call(kViewNextDos.call, h, {view}, iter_h, [&](db__cursor_t **c) {
        kViewNextDos.of(h)(h, view, 0, c, max, dobjs, count);
    });
}

db_status_t db_do_containers(db_handle_t *h, const tbs_oid_t *oids, int32_t count,
                             vob_do_container_info_t *infos, int32_t size, char *buffer,
                             int32_t *used, int32_t *done) {
    return db__run(kContainers, h, {}, oids, count, infos, size, buffer, used, done);
}

db_status_t db_do_lc_create(db_handle_t *h, const tbs_oid_t *oid) {
    return db__run(kLcCreate, h, {}, oid);
}

db_status_t db_do_lc_delete(db_handle_t *h, const tbs_oid_t *oid) {
    return db__run(kLcDelete, h, {}, oid);
}

db_status_t db_do_lc_update(db_handle_t *h, const tbs_oid_t *oid, const tbs_uuid_t *view,
                            int32_t delta) {
    return db__run(kLcUpdate, h, {}, oid, view, delta);
}

db_status_t db_do_lc_update_batch(db_handle_t *h, const tbs_oid_t *oids, const tbs_uuid_t *view,
                                  const int32_t *deltas, int32_t count) {
    return db__run(kLcUpdateBatch, h, {}, oids, view, deltas, count);
}

db_status_t db_do_lc_get(db_handle_t *h, const tbs_oid_t *oid, int32_t *total) {
    return db__run(kLcGet, h, {}, oid, total);
}

db_status_t db_do_get_view_link_counts(db_handle_t *h, const tbs_uuid_t *view,
                                       const tbs_oid_t *oids, int32_t count, int32_t *counts,
                                       int32_t *done) {
    return db__run(kViewLinkCounts, h, {}, view, oids, count, counts, done);
}

db_status_t db_do_lc_all_next_views(db_handle_t *h, int32_t *iter_h, int32_t max,
                                    tbs_uuid_t *views, int32_t *count) {
    *count = 0;
    return db__iter_call(kLcAllNextViews.call, h, {}, iter_h, [&](db__cursor_t **c) {
        kLcAllNextViews.of(h)(h, c, max, views, count);
    });
}

db_status_t db_do_lc_next_views(db_handle_t *h, const tbs_oid_t *oid, int32_t *iter_h,
                                int32_t max, tbs_uuid_t *views, int32_t *counts, int32_t *count) {
    *count = 0;
    return db__iter_call(kLcNextViews.call, h, {}, iter_h, [&](db__cursor_t **c) {
        kLcNextViews.of(h)(h, oid, c, max, views, counts, count);
    });
}

db_status_t db_do_lc_next_link_counts(db_handle_t *h, int32_t max_count, int32_t *iter_h,
                                      int32_t max, tbs_oid_t *oids, int32_t *totals,
                                      int32_t *count) {
    *count = 0;
    return db__iter_call(kLcNextLinkCounts.call, h, {}, iter_h, [&](db__cursor_t **c) {
        kLcNextLinkCounts.of(h)(h, max_count, c, max, oids, totals, count);
    });
}

db_status_t db_do_lc_next_view_link_counts(db_handle_t *h, const tbs_uuid_t *view,
                                           int32_t *iter_h, int32_t max, tbs_oid_t *oids,
                                           int32_t *counts, int32_t *count) {
    *count = 0;
    return db__iter_call(kLcNextViewLinkCounts.call, h, {}, iter_h, [&](db__cursor_t **c) {
        kLcNextViewLinkCounts.of(h)(h, view, c, max, oids, counts, count);
    });
}

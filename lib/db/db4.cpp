/*
 * Exports the calls for views, pools and element info as thin layers over the record code. A call
 * names its row of the table below, lists the dbids it takes as input, and hands the work to the
 * build for the handle's schema. Plain forwards go through db__export; calls that form their own
 * result or combine record operations pass a lambda to db__call or db__call_n. Iterators use
 * db__iter_call, which hands the body a cursor, and they clear *count before entering it.
 */
#include "lib/db/db4.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "lib/db/db__do.h"
#include "lib/db/db__elem.h"
#include "lib/db/db__pool.h"
#include "lib/db/db__view.h"
#include "lib/db/db_frame.h"

namespace {

constexpr char kSrc[] = "lib/db/db4";

constexpr db_call_t R(const char *name) { return {name, DB_CALL_READ, 1, kSrc}; }
constexpr db_call_t U(const char *name) { return {name, DB_CALL_UPDATE, 1, kSrc}; }
constexpr db_call_t I(const char *name) { return {name, DB_CALL_ITER, 1, kSrc}; }
// Differs from the three builders above in both middle values: DB_CALL_NONE and 0 rather than a
// kind and 1.
constexpr db_call_t F(const char *name) { return {name, DB_CALL_NONE, 0, kSrc}; }

// One row per call.
constexpr db_call_t kViewCreate = U("db_view_create");
// The rows must be constant expressions, because db__export takes its row as a template argument.
constexpr db_call_t kViewGet = R("db_view_get");
constexpr db_call_t kViewFind = R("db_view_find");
constexpr db_call_t kNextViews = I("db_next_views");
constexpr db_call_t kViewDbSetInfo = U("db_view_db_set_info");
constexpr db_call_t kViewDbGetInfo = R("db_view_db_get_info");
constexpr db_call_t kPoolSetInfo = U("db_pool_set_info");
constexpr db_call_t kPoolGetInfo = R("db_pool_get_info");
constexpr db_call_t kPoolFreeInfo = F("db_pool_free_info");
constexpr db_call_t kPoolNextDos = I("db_pool_next_dos");
constexpr db_call_t kPoolNextElems = I("db_pool_next_elems");
constexpr db_call_t kElemSetInfo = U("db_elem_set_info");
constexpr db_call_t kElemGetInfo = R("db_elem_get_info");
constexpr db_call_t kElemSetCrde = U("db_elem_set_crde");
constexpr db_call_t kElemGetCrde = R("db_elem_get_crde");

// Finds or makes the view; an existing one's texts are compared in
// buffers of exactly the given texts' lengths, so a longer stored text
// does not fit and counts as different.
template <class S>
void view_create(db_handle_t *h, const tbs_uuid_t *uuid, const char *text1, const char *text2,
                 tbs_dbid_t *view, int32_t *created) {
    *view = db__view_find_view<S>(h, uuid);
    *created = *view == 0;
    // A dbid of 0 means no view has this uuid. *created is set from that before the new dbid
    // overwrites *view, so it is 1 only for a view made here.
    if (*created) {
        *view = db__view_create_view<S>(h, uuid, text1, text2);
        return;
    }
    // The terminating NUL is counted: for "abc" the buffer is 4 bytes, and a stored "abcd" would
    // need 5.
    const size_t n1 = std::strlen(text1) + 1, n2 = std::strlen(text2) + 1;
    std::vector<char> b1(n1), b2(n2);
    tbs_uuid_t stored{};
    // The comparisons run only after the get returned 0, so a text that was cut to its buffer is
    // never compared. The stored uuid is read just to satisfy the signature.
    const bool same = db__view_get_view<S>(h, *view, &stored, int32_t(n1), b1.data(), int32_t(n2),
                                           b2.data()) == 0 &&
                      std::strcmp(b1.data(), text1) == 0 && std::strcmp(b2.data(), text2) == 0;
    // Equal texts skip the update, so repeating a create with the same arguments writes no view
    // record.
    if (!same) db__view_update_view<S>(h, *view, text1, text2);
}

// Follows the crde link up to two steps: from the element to *crde, then from that object to
// *crde2.
template <class S>
void elem_get_crde(db_handle_t *h, tbs_dbid_t element, tbs_dbid_t *crde, tbs_dbid_t *crde2) {
    db__elem_get_crde<S>(h, element, crde);
    *crde2 = 0;
    // Without a first link there is nothing to follow, and *crde2 keeps the 0 set above.
    if (*crde) db__elem_get_crde<S>(h, *crde, crde2);
}

// Runs the schema's build of a template helper.
#define DB4_BY_SCHEMA(h, fn, ...) ((h)->schema == 54 ? fn<S54>(h, __VA_ARGS__) : fn<S80>(h, __VA_ARGS__))

}  // namespace

// ---- views ----

db_status_t db_view_create(db_handle_t *h, const tbs_uuid_t *uuid, const char *text1,
                           const char *text2, tbs_dbid_t *view, int32_t *created) {
    return db__call(kViewCreate, h, {}, [&] {
        // view_create is a local template with no _80 and _54 pointers, so DB__BY_SCHEMA cannot
        // pick its build.
        DB4_BY_SCHEMA(h, view_create, uuid, text1, text2, view, created);
        return db_status_t(0);
    });
}

db_status_t db_view_get(db_handle_t *h, tbs_dbid_t view, tbs_uuid_t *uuid, int32_t size1,
                        char *text1, int32_t size2, char *text2) {
    return db__export<kViewGet, DB__OPS(db__view_get_view)>(h, {view}, view, uuid, size1, text1,
                                                            size2, text2);
}

db_status_t db_view_find(db_handle_t *h, const tbs_uuid_t *uuid, tbs_dbid_t *view) {
    *view = 0;
    // *view is already 0 here, so a call that ends before the lookup does not leave the caller's
    // old value in it.
    return db__call(kViewFind, h, {}, [&] {
        *view = DB__BY_SCHEMA(h, db__view_find_view)(h, uuid);
        // An unknown uuid is an ordinary result, 2 with *view 0, and not a reported error.
        return db_status_t(*view ? 0 : 2);
    });
}

db_status_t db_next_views(db_handle_t *h, const char *text1, const char *text2, int32_t *iter_h,
                          int32_t max, tbs_dbid_t *views, int32_t *count) {
    *count = 0;
    return db__iter_call(kNextViews, h, {}, iter_h, [&](db__cursor_t **c) {
        DB__BY_SCHEMA(h, db__view_next_views)(h, text1, text2, c, max, views, count);
    });
}

db_status_t db_view_db_set_info(db_handle_t *h, tbs_dbid_t obj, const char *text1,
                                const char *text2) {
    return db__export<kViewDbSetInfo, DB__OPS(db__view_db_set_info)>(h, {obj}, obj, text1, text2);
}

db_status_t db_view_db_get_info(db_handle_t *h, tbs_dbid_t obj, int32_t size1, char *text1,
                                int32_t size2, char *text2) {
    return db__export<kViewDbGetInfo, DB__OPS(db__view_db_get_info)>(h, {obj}, obj, size1, text1,
                                                                     size2, text2);
}

// ---- pools ----

db_status_t db_pool_set_info(db_handle_t *h, tbs_dbid_t pool, const vob_pool_info_t *info) {
    return db__export<kPoolSetInfo, DB__OPS(db__pool_set_info)>(h, {pool}, pool, info);
}

db_status_t db_pool_get_info(db_handle_t *h, tbs_dbid_t pool, vob_pool_info_t *info) {
    return db__export<kPoolGetInfo, DB__OPS(db__pool_get_info)>(h, {pool}, pool, info);
}

db_status_t db_pool_free_info(db_handle_t *h, vob_pool_info_t *info) {
    // The dbid list is empty because the call works on the caller's structure and names no
    // database object.
    return db__export<kPoolFreeInfo, DB__OPS(db__pool_free_info)>(h, {}, info);
}

db_status_t db_pool_next_dos(db_handle_t *h, tbs_dbid_t pool, int32_t *iter_h, int32_t max,
                             tbs_dbid_t *dbids, int32_t *count) {
    *count = 0;
    return db__iter_call(kPoolNextDos, h, {pool}, iter_h, [&](db__cursor_t **c) {
        DB__BY_SCHEMA(h, db__do_next_storage_dos)(h, pool, 1, c, max, dbids, count);
    });
}

db_status_t db_pool_next_elems(db_handle_t *h, tbs_dbid_t pool, int32_t *iter_h, int32_t max,
                               tbs_dbid_t *dbids, int32_t *count) {
    *count = 0;
    return db__iter_call(kPoolNextElems, h, {pool}, iter_h, [&](db__cursor_t **c) {
        DB__BY_SCHEMA(h, db__elem_next_pool_elems)(h, pool, c, max, dbids, count);
    });
}

// ---- element info ----

db_status_t db_elem_set_info(db_handle_t *h, tbs_dbid_t element, const tbs_dbid_t *info, int32_t n) {
    // Slot 0 holds the element and the info dbids follow, so that one list presents them all to
    // the call frame as inputs.
    tbs_dbid_t dbids[1 + DB_ELEM_INFO_MAX] = {element};
    // Bounds the copy to the array: an n of -1 gives 0 words, and an n above DB_ELEM_INFO_MAX
    // gives exactly that many.
    const int32_t words = std::clamp(n, 0, DB_ELEM_INFO_MAX);
    std::copy(info, info + words, dbids + 1);
    // Only the filled slots are passed: with n = 3 the list has 4 dbids, and the zeroed rest of
    // the array is left out.
    return db__call_n(kElemSetInfo, h, dbids, size_t(1 + words), [&] {
        // The record code gets the caller's own n and info, not the clamped count.
        DB__BY_SCHEMA(h, db__elem_set_info)(h, element, info, n);
        return db_status_t(0);
    });
}

db_status_t db_elem_get_info(db_handle_t *h, tbs_dbid_t element, int32_t max, tbs_dbid_t *info,
                             int32_t *count) {
    return db__export<kElemGetInfo, DB__OPS(db__elem_get_info)>(h, {element}, element, max, info,
                                                                count);
}

db_status_t db_elem_set_crde(db_handle_t *h, tbs_dbid_t element, tbs_dbid_t crde) {
    // Both dbids are listed as inputs, the element and the object it is to refer to.
    return db__export<kElemSetCrde, DB__OPS(db__elem_set_crde)>(h, {element, crde}, element, crde);
}

db_status_t db_elem_get_crde(db_handle_t *h, tbs_dbid_t element, tbs_dbid_t *crde,
                             tbs_dbid_t *crde2) {
    return db__call(kElemGetCrde, h, {element}, [&] {
        DB4_BY_SCHEMA(h, elem_get_crde, element, crde, crde2);
        return db_status_t(0);
    });
}

/*
 * Runs the calls on hyperlink types, arrows, views, pools and element info inside the call frame,
 * with one call description each. Calls that need no work of their own go through db__export,
 * which forwards the arguments to the record code; the others wrap a lambda that picks the
 * schema's build, shapes the result and returns the status. Schemas 53 and 54 share the S54 build,
 * and other schemas take S80. Iterations keep their position in a cursor behind the caller's
 * handle, and the one over inherited hyperlinks also keeps a whole list there.
 */
#include "lib/db/api/db4.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "lib/db/core/db__do.h"
#include "lib/db/core/db__elem.h"
#include "lib/db/core/db__hlink.h"
#include "lib/db/core/db__pool.h"
#include "lib/db/core/db__str.h"
#include "lib/db/core/db__view.h"
#include "lib/db/api/db_frame.h"
#include "lib/ks/strutl.h"

namespace {

constexpr char kSrc[] = "lib/db/db4";
// kCut reports that at least one text did not fit its buffer; kNoArrow reports that no arrow has
// the given hyperlink oid.
constexpr db_status_t kCut = 14, kNoArrow = 2;

constexpr db_call_t R(const char *name) { return {name, DB_CALL_READ, 1, kSrc}; }
constexpr db_call_t U(const char *name) { return {name, DB_CALL_UPDATE, 1, kSrc}; }
constexpr db_call_t I(const char *name) { return {name, DB_CALL_ITER, 1, kSrc}; }
constexpr db_call_t F(const char *name) { return {name, DB_CALL_NONE, 0, kSrc}; }

// One row per call.
constexpr db_call_t kTypeSetInfo = U("db_hlink_type_set_info");
constexpr db_call_t kTypeGetInfo = R("db_hlink_type_get_info");
constexpr db_call_t kArrowCreate = U("db_arrow_create");
constexpr db_call_t kArrowGet = R("db_arrow_get");
constexpr db_call_t kArrowsGetObjs = R("db_arrows_get_objs");
constexpr db_call_t kArrowsOidsGetObjs = R("db_arrows_oids_get_objs");
constexpr db_call_t kObjNextArrows = I("db_obj_next_arrows");
constexpr db_call_t kObjNextBatchArrows = I("db_obj_next_batch_arrows");
constexpr db_call_t kFindArrow = R("db_hlink_find_arrow");
constexpr db_call_t kTypeNextArrows = I("db_hlink_type_next_arrows");
constexpr db_call_t kArrowDelete = U("db_arrow_delete");
constexpr db_call_t kNextInherited = I("db_ver_next_inherited_hlinks");
constexpr db_call_t kViewCreate = U("db_view_create");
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

// The text of a string id into a caller's buffer: 1 when it was cut.
template <class S>
int copy_text(db_handle_t *h, uint64_t id, int32_t size, char *buffer) {
    // The string code hands out an allocated copy, so it must be freed after the copy into buffer,
    // whether or not that was cut.
    char *text = db__str_get_ascii_str<S>(h, id);
    // A negative size becomes 0 here; converted straight to size_t, -1 would turn into the largest
    // length and the buffer could be overrun.
    int cut = strutl_cpy_buf(buffer, text, size_t(std::max(size, 0)));
    db__str_free_str<S>(&text);
    return cut;
}

template <class S>
db_status_t type_get_info(db_handle_t *h, tbs_dbid_t type, int32_t *flags, int32_t size1,
                          char *text1, vob_occurs_t *occurs1, int32_t size2, char *text2,
                          vob_occurs_t *occurs2) {
    uint64_t id1 = 0, id2 = 0;
    db__hlink_type_get_info<S>(h, type, flags, &id1, occurs1, &id2, occurs2);
    int cut = copy_text<S>(h, id1, size1, text1);
    // The |= copies the second text even when the first was cut, so both buffers are filled and
    // one cut is enough for 14.
    cut |= copy_text<S>(h, id2, size2, text2);
    return cut ? kCut : 0;
}

// The inherited-hyperlink iteration: the list's head (freed by the
// cursor's close) and the next entry to copy.
struct inherited_state {
    // Stays on the first entry while at moves on, because freeing the list needs its start.
    db_inherited_hlink_t *head;
    db_inherited_hlink_t *at;
};

// Runs as the cursor's close callback, so the list goes away both at the end of the iteration and
// when it is ended early.
void close_inherited(db_handle_t *h, db__cursor_t **c) {
    inherited_state *s = db__cursor_state<inherited_state>(*c);
    // A version that inherits no hyperlinks has a null list and nothing to free.
    if (!s->head) return;
    // The list must go back to the code of the schema that built it, and 53 and 54 share one
    // build.
    if (h && (h->schema == 54 || h->schema == 53)) db__hlink_free_inherited_hlinks_54(&s->head);
    else db__hlink_free_inherited_hlinks_80(&s->head);
}

// Finds or makes the view; an existing one's texts are compared in
// buffers of exactly the given texts' lengths, so a longer stored text
// does not fit and counts as different.
template <class S>
void view_create(db_handle_t *h, const tbs_uuid_t *uuid, const char *text1, const char *text2,
                 tbs_dbid_t *view, int32_t *created) {
    *view = db__view_find_view<S>(h, uuid);
    *created = *view == 0;
    if (*created) {
        *view = db__view_create_view<S>(h, uuid, text1, text2);
        return;
    }
    // The extra byte is for the NUL: for abc the buffer has 4 bytes, and a stored abcd cannot fit.
    const size_t n1 = std::strlen(text1) + 1, n2 = std::strlen(text2) + 1;
    std::vector<char> b1, b2;
    try {
        b1.resize(n1);
        b2.resize(n2);
    } catch (const std::bad_alloc &) {
        db__err_fatal(kSrc, __LINE__);  // exhausted memory: message 24, the end
    }
    tbs_uuid_t stored{};
    // The status is tested first, so the comparisons run only on texts that were copied whole. The
    // stored uuid is read because the call returns it, and is not used.
    const bool same = db__view_get_view<S>(h, *view, &stored, int32_t(n1), b1.data(), int32_t(n2),
                                           b2.data()) == 0 &&
                      std::strcmp(b1.data(), text1) == 0 && std::strcmp(b2.data(), text2) == 0;
    // Equal texts leave the record unwritten, so repeating the call with the same arguments
    // changes nothing.
    if (!same) db__view_update_view<S>(h, *view, text1, text2);
}

// Follows the link twice: if element 10 has crde 20 and 20 has crde 30, the outputs are 20 and 30.
template <class S>
void elem_get_crde(db_handle_t *h, tbs_dbid_t element, tbs_dbid_t *crde, tbs_dbid_t *crde2) {
    db__elem_get_crde<S>(h, element, crde);
    *crde2 = 0;
    // Without a first crde there is no element to ask about, so crde2 stays 0.
    if (*crde) db__elem_get_crde<S>(h, *crde, crde2);
}

// Runs the schema's build of a template helper.
#define DB4_BY_SCHEMA(h, fn, ...) \
    (((h)->schema == 54 || (h)->schema == 53) ? fn<S54>(h, __VA_ARGS__) : fn<S80>(h, __VA_ARGS__))

}  // namespace

// ---- hyperlink types ----

db_status_t db_hlink_type_set_info(db_handle_t *h, tbs_dbid_t type, int32_t flags,
                                   const char *text1, vob_occurs_t occurs1, const char *text2,
                                   vob_occurs_t occurs2) {
    // The description and the builds are template arguments, which is why the descriptions must be
    // constexpr. The braced list holds the input dbids, and what follows goes to the record code.
    return db__export<kTypeSetInfo, DB__OPS(db__hlink_type_update_info)>(h, {type}, type, flags, text1,
                                                                         occurs1, text2, occurs2);
}

db_status_t db_hlink_type_get_info(db_handle_t *h, tbs_dbid_t type, int32_t *flags, int32_t size1,
                                   char *text1, vob_occurs_t *occurs1, int32_t size2, char *text2,
                                   vob_occurs_t *occurs2) {
    // The helper has a status of its own, 14 for a cut text, so its result is passed on instead of
    // a fixed 0.
    return db__call(kTypeGetInfo, h, {type}, [&] {
        return (h->schema == 54 || h->schema == 53)
                   ? type_get_info<S54>(h, type, flags, size1, text1, occurs1, size2, text2, occurs2)
                   : type_get_info<S80>(h, type, flags, size1, text1, occurs1, size2, text2, occurs2);
    });
}

// ---- arrows ----

db_status_t db_arrow_create(db_handle_t *h, tbs_dbid_t type, const tbs_oid_t *hlink_vob_oid,
                            const tbs_oid_t *hlink_oid, const tbs_oid_t *from_vob_oid,
                            const tbs_oid_t *from_oid, const tbs_oid_t *to_vob_oid,
                            const tbs_oid_t *to_oid, tbs_dbid_t *arrow) {
    // The oids are copied before the frame is entered, so none of the six pointers may be null,
    // even for a call that is then refused. The oid fields share one type, so the order hyperlink,
    // from, to, each with its VOB first, must be kept by hand: a swap would compile.
    const db_arrow_info_t info{type,      *hlink_vob_oid, *hlink_oid, *from_vob_oid,
                               *from_oid, *to_vob_oid,    *to_oid};
    return db__call(kArrowCreate, h, {type}, [&] {
        *arrow = DB__BY_SCHEMA(h, db__hlink_create_arrow)(h, &info);
        return db_status_t(0);
    });
}

db_status_t db_arrow_get(db_handle_t *h, tbs_dbid_t arrow, tbs_dbid_t *type,
                         tbs_oid_t *hlink_vob_oid, tbs_oid_t *hlink_oid, tbs_oid_t *from_vob_oid,
                         tbs_oid_t *from_oid, tbs_oid_t *to_vob_oid, tbs_oid_t *to_oid) {
    return db__call(kArrowGet, h, {arrow}, [&] {
        // The record is read into a local first, so a refused call leaves the caller's outputs as
        // they were.
        db_arrow_info_t info{};
        DB__BY_SCHEMA(h, db__hlink_get_arrow)(h, arrow, &info);
        *type = info.hlink_type;
        *hlink_vob_oid = info.hlink_vob_oid;
        *hlink_oid = info.hlink_oid;
        *from_vob_oid = info.from_vob_oid;
        *from_oid = info.from_oid;
        *to_vob_oid = info.to_vob_oid;
        *to_oid = info.to_oid;
        return db_status_t(0);
    });
}

db_status_t db_arrows_get_objs(db_handle_t *h, const tbs_dbid_t *arrows, int32_t n, int32_t from,
                               tbs_dbid_t *ends, tbs_dbid_t *types, tbs_oid_t *vob_oids,
                               tbs_oid_t *oids, int32_t *count) {
    *count = 0;
    // A negative n registers no input dbids; cast directly to size_t it would be read as a huge
    // array length.
    return db__call_n(kArrowsGetObjs, h, arrows, size_t(std::max(n, 0)), [&] {
        DB__BY_SCHEMA(h, db__hlink_get_arrows_dbids)(h, arrows, n, from, ends, types, vob_oids, oids,
                                                     count);
        return db_status_t(0);
    });
}

db_status_t db_arrows_oids_get_objs(db_handle_t *h, const tbs_oid_t *hlink_oids, int32_t n,
                                    int32_t from, tbs_dbid_t *ends, tbs_dbid_t *types,
                                    tbs_oid_t *vob_oids, tbs_oid_t *oids, int32_t *count) {
    return db__export<kArrowsOidsGetObjs, DB__OPS(db__hlink_oids_get_objs)>(
        h, {}, hlink_oids, n, from, ends, types, vob_oids, oids, count);
}

db_status_t db_obj_next_arrows(db_handle_t *h, tbs_dbid_t obj, int32_t from, tbs_dbid_t type,
                               int32_t *iter_h, int32_t max, tbs_dbid_t *arrows, int32_t *count) {
    *count = 0;
    return db__iter_call(kObjNextArrows, h, {obj, type}, iter_h, [&](db__cursor_t **c) {
        DB__BY_SCHEMA(h, db__hlink_next_obj_arrows)(h, obj, from, type, c, max, arrows, count);
    });
}

db_status_t db_obj_next_batch_arrows(db_handle_t *h, tbs_dbid_t obj, int32_t from, tbs_dbid_t type,
                                     int32_t *iter_h, int32_t max, int32_t scan_limit,
                                     tbs_dbid_t *arrows, int32_t *count) {
    *count = 0;
    return db__iter_call(kObjNextBatchArrows, h, {obj, type}, iter_h, [&](db__cursor_t **c) {
        DB__BY_SCHEMA(h, db__hlink_next_obj_batch_arrows)(h, obj, from, type, c, max, scan_limit,
                                                          arrows, count);
    });
}

db_status_t db_hlink_find_arrow(db_handle_t *h, const tbs_oid_t *hlink_oid, tbs_dbid_t *arrow) {
    return db__call(kFindArrow, h, {}, [&] {
        *arrow = DB__BY_SCHEMA(h, db__hlink_find_arrow)(h, hlink_oid);
        // A dbid of 0 becomes status 2, and *arrow is then 0 rather than left alone.
        return *arrow ? db_status_t(0) : kNoArrow;
    });
}

db_status_t db_hlink_type_next_arrows(db_handle_t *h, tbs_dbid_t type, int32_t *iter_h, int32_t max,
                                      tbs_dbid_t *arrows, int32_t *count) {
    *count = 0;
    return db__iter_call(kTypeNextArrows, h, {type}, iter_h, [&](db__cursor_t **c) {
        DB__BY_SCHEMA(h, db__hlink_type_next_arrows)(h, type, c, max, arrows, count);
    });
}

db_status_t db_arrow_delete(db_handle_t *h, tbs_dbid_t arrow) {
    return db__export<kArrowDelete, DB__OPS(db__hlink_delete_arrow)>(h, {arrow}, arrow);
}

db_status_t db_ver_next_inherited_hlinks(db_handle_t *h, tbs_dbid_t version, tbs_dbid_t stop,
                                         tbs_dbid_t type, int32_t nearest_only, int32_t *iter_h,
                                         int32_t max, db_inherited_hlink_entry_t *entries,
                                         int32_t *count) {
    *count = 0;
    return db__iter_call(kNextInherited, h, {version, stop, type}, iter_h, [&](db__cursor_t **c) {
        if (!*c) {
            // The whole list is built on the first step. Later steps read on from it, so version,
            // stop, type and nearest_only no longer affect which entries are returned.
            db_inherited_hlink_t *list =
                DB__BY_SCHEMA(h, db__hlink_get_inherited_hlinks)(h, version, stop, type, nearest_only);
            *c = db__cursor_create(h, reinterpret_cast<void *>(1));
            *db__cursor_state<inherited_state>(*c) = {list, list};
            (*c)->cursor_close_cb = close_inherited;
        }
        inherited_state *s = db__cursor_state<inherited_state>(*c);
        // at stays on the first entry not yet copied, which is where the next step resumes. Five
        // entries with a max of 2 come out as 2, 2 and 1.
        for (; *count < max && s->at; s->at = s->at->next)
            entries[(*count)++] = {s->at->version, s->at->hlink_type, s->at->hlink_oid, s->at->depth};
        // Room left over means the list has ended, so the close frees it. Four entries with a max
        // of 2 fill two steps, and a third step with count 0 closes the cursor.
        if (*count < max) db__cursor_close(h, c);
    });
}

// ---- views ----

db_status_t db_view_create(db_handle_t *h, const tbs_uuid_t *uuid, const char *text1,
                           const char *text2, tbs_dbid_t *view, int32_t *created) {
    // The uuid is the key, so no dbids are registered. A repeated call succeeds with created 0.
    return db__call(kViewCreate, h, {}, [&] {
        DB4_BY_SCHEMA(h, view_create, uuid, text1, text2, view, created);
        return db_status_t(0);
    });
}

db_status_t db_view_get(db_handle_t *h, tbs_dbid_t view, tbs_uuid_t *uuid, int32_t size1,
                        char *text1, int32_t size2, char *text2) {
    // The record code's status goes back to the caller; view_create relies on it being 0 just when
    // both texts fit.
    return db__export<kViewGet, DB__OPS(db__view_get_view)>(h, {view}, view, uuid, size1, text1,
                                                            size2, text2);
}

db_status_t db_view_find(db_handle_t *h, const tbs_uuid_t *uuid, tbs_dbid_t *view) {
    *view = 0;
    return db__call(kViewFind, h, {}, [&] {
        *view = DB__BY_SCHEMA(h, db__view_find_view)(h, uuid);
        // An unknown uuid gives 2; *view is 0 then, and also when the frame refuses the call,
        // because it is cleared beforehand.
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
    // The element takes slot 0 and the info words follow, so the frame gets them all as input
    // dbids.
    tbs_dbid_t dbids[1 + DB_ELEM_INFO_MAX] = {element};
    // Limits the copy to the room in dbids: a negative n gives 0 words, and a larger one stops at
    // DB_ELEM_INFO_MAX. info must hold at least that many entries.
    const int32_t words = std::clamp(n, 0, DB_ELEM_INFO_MAX);
    std::copy(info, info + words, dbids + 1);
    return db__call_n(kElemSetInfo, h, dbids, size_t(1 + words), [&] {
        // The record code gets the caller's n, not words; the clamp applies just to the dbids
        // registered with the frame.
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
    return db__export<kElemSetCrde, DB__OPS(db__elem_set_crde)>(h, {element, crde}, element, crde);
}

db_status_t db_elem_get_crde(db_handle_t *h, tbs_dbid_t element, tbs_dbid_t *crde,
                             tbs_dbid_t *crde2) {
    // Both lookups run in one frame call, so crde and crde2 are read under one set of checks.
    return db__call(kElemGetCrde, h, {element}, [&] {
        DB4_BY_SCHEMA(h, elem_get_crde, element, crde, crde2);
        return db_status_t(0);
    });
}

#include "lib/db/api/db2_obj.h"

#include <algorithm>
#include <vector>

#include "lib/db/core/db__bra.h"
#include "lib/db/core/db__ckout.h"
#include "lib/db/core/db__container.h"
#include "lib/db/core/db__obj.h"
#include "lib/db/core/db__str.h"
#include "lib/db/core/db__type.h"
#include "lib/db/core/db__ver.h"
#include "lib/db/api/db_frame.h"
#include "lib/ks/strutl.h"

namespace {

// Mtypes the walk and the view info tell apart.
constexpr vob_mtype_t kActivity = 28, kCheckpoint = 33, kBaseline = 41;

// A stored text into the caller's buffer: 0, or 14 when it was cut.
template <class S>
db_status_t copy_text(db_handle_t *h, uint64_t id, int32_t size, char *buffer) {
    char *text = db__str_get_ascii_str<S>(h, id);
    const int cut = strutl_cpy_buf(buffer, text, size_t(std::max(size, 0)));
    db__str_free_str<S>(&text);
    return cut ? 14 : 0;
}

template <class S>
db_status_t get_fstat(db_handle_t *h, tbs_dbid_t obj, tbs_fstat_db_t *fstat) {
    return db__obj_get_fstat_db<S>(h, obj, fstat) ? 0 : 2;
}

// The element an object of the mtype stands under (0: none).
template <class S>
tbs_dbid_t element_of(db_handle_t *h, tbs_dbid_t obj, vob_mtype_t mtype) {
    tbs_dbid_t element = 0;
    switch (mtype) {
    case 2: case 5: return obj;
    case 3: case 6: case 8:
        db__ver_get_ver<S>(h, obj, &element, nullptr, nullptr, nullptr, nullptr);
        return element;
    case 11:
        db__bra_get_bra<S>(h, obj, &element, nullptr, nullptr, nullptr);
        return element;
    default: return 0;
    }
}

// Whether the element has a checkout in the view.
template <class S>
int32_t checked_out_in(db_handle_t *h, tbs_dbid_t element, tbs_dbid_t view) {
    db__cursor_holder c(h);
    tbs_dbid_t found = 0;
    int32_t n = 0;
    do db__ckout_next_ckouts<S>(h, element, view, &c.c, 1, &found, &n);
    while (n == 0 && c.c);
    return n > 0 ? 1 : 0;
}

template <class S>
void view_info(db_handle_t *h, tbs_dbid_t obj, int32_t want_attrs, tbs_dbid_t view, tbs_oid_t *oid,
               vob_mtype_t *mtype, tbs_dbid_t *element, tbs_fstat_db_t *attrs,
               tbs_fstat_db_t *elem_attrs, int32_t *checked_out) {
    if (want_attrs)
        db__obj_get_obj_plus_fstat<S>(h, obj, oid, mtype, nullptr, nullptr, nullptr, attrs);
    else
        db__obj_get_obj<S>(h, obj, oid, mtype, nullptr, nullptr, nullptr);
    *element = element_of<S>(h, obj, *mtype);
    if (want_attrs && *element) {
        if (*element == obj) *elem_attrs = *attrs;
        else db__obj_get_fstat_db<S>(h, *element, elem_attrs);
    }
    *checked_out = 0;
    if ((*mtype == 2 || *mtype == 5) && view) *checked_out = checked_out_in<S>(h, *element, view);
}

// One step of the walk.  The mtype of a started walk is its cursor's
// (word 0 of every object-listing cursor).
template <class S>
void next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor, int32_t n,
               tbs_dbid_t *dbids, int32_t *count) {
    const vob_mtype_t m = *cursor ? *db__cursor_state<vob_mtype_t>(*cursor) : mtype;
    if constexpr (!S::v54) {
        if (m == kActivity) {
            db__obj_next_objs_tqx<S>(h, cursor, n, dbids, count);
            return;
        }
        if (m == kCheckpoint) {
            db__obj_next_objs<S>(h, kBaseline, cursor, n, dbids, count);
            return;
        }
    }
    db__obj_next_objs<S>(h, mtype, cursor, n, dbids, count);
}

// Paths and names are texts the caller must give.
#define DB2_TEXT(h, text) DB__REQUIRE(h, (text) != nullptr, DB_SRC_DB2)

template <class S>
tbs_dbid_t container_create(db_handle_t *h, const char *path) {
    DB2_TEXT(h, path);
    return db__container_store_container<S>(h, path);
}

template <class S>
void container_set_pname(db_handle_t *h, tbs_dbid_t container, const char *path) {
    DB2_TEXT(h, path);
    db__container_update_pname<S>(h, container, path);
}

template <class S>
db_status_t container_get_pname(db_handle_t *h, tbs_dbid_t container, int32_t size, char *buffer) {
    return copy_text<S>(h, db__container_get_pname<S>(h, container), size, buffer);
}

template <class S>
db_status_t container_lookup(db_handle_t *h, const char *path, tbs_dbid_t *container) {
    DB2_TEXT(h, path);
    *container = db__container_lookup_container<S>(h, path);
    return *container ? 0 : 2;
}

template <class S>
db_status_t ver_get_container(db_handle_t *h, tbs_dbid_t version, tbs_dbid_t *container) {
    db__ver_get_ver<S>(h, version, nullptr, nullptr, nullptr, container, nullptr);
    return *container ? 0 : 2;
}

template <class S>
db_status_t type_get_info(db_handle_t *h, tbs_dbid_t type, vob_occurs_t *occurs,
                          vob_mtype_t *mtype, int32_t size, char *buffer) {
    uint64_t text = 0;
    db__type_get_info<S>(h, type, occurs, mtype, &text);
    return copy_text<S>(h, text, size, buffer);
}

template <class S>
void type_drop_atype(db_handle_t *h, tbs_dbid_t type, tbs_dbid_t attr_type) {
    db__type_drop_atype<S>(h, type, attr_type);
}

constexpr db_call_t U(const char *name) { return {name, DB_CALL_UPDATE, 1, DB_SRC_DB2}; }
constexpr db_call_t R(const char *name) { return {name, DB_CALL_READ, 1, DB_SRC_DB2}; }
constexpr db_call_t I(const char *name) { return {name, DB_CALL_ITER, 1, DB_SRC_DB2}; }

constexpr db_row_t kSetFstat{U("db_obj_set_fstat"), DB__OPS(db__obj_store_fstat_db)};
constexpr db_row_t kGetFstat{R("db_obj_get_fstat_db"), &get_fstat<S80>, &get_fstat<S54>};
constexpr db_row_t kViewInfo{R("db_obj_get_view_info"), &view_info<S80>, &view_info<S54>};
constexpr db_row_t kNextObjs{I("db_next_objs"), &next_objs<S80>, &next_objs<S54>};
constexpr db_row_t kContainerCreate{U("db_container_create"), &container_create<S80>,
                                    &container_create<S54>};
constexpr db_row_t kContainerSetPname{U("db_container_set_pname"), &container_set_pname<S80>,
                                      &container_set_pname<S54>};
constexpr db_row_t kContainerGetPname{R("db_container_get_pname"), &container_get_pname<S80>,
                                      &container_get_pname<S54>};
constexpr db_row_t kContainerLookup{R("db_container_lookup"), &container_lookup<S80>,
                                    &container_lookup<S54>};
constexpr db_row_t kVerSetContainer{U("db_ver_set_container"), DB__OPS(db__ver_set_container)};
constexpr db_row_t kVerGetContainer{R("db_ver_get_container"), &ver_get_container<S80>,
                                    &ver_get_container<S54>};
constexpr db_row_t kTypeSetInfo{U("db_type_set_info"), DB__OPS(db__type_set_info)};
constexpr db_row_t kTypeGetInfo{R("db_type_get_info"), &type_get_info<S80>, &type_get_info<S54>};
constexpr db_row_t kTypeSetSupertypes{U("db_type_set_supertypes"),
                                      DB__OPS(db__type_set_supertypes)};
constexpr db_row_t kTypeNextSupertypes{I("db_type_next_supertypes"),
                                       DB__OPS(db__type_next_supertypes)};
constexpr db_row_t kTypeAddAtype{U("db_type_add_attr_type"), DB__OPS(db__type_add_atype)};
constexpr db_row_t kTypeDropAtype{U("db_type_drop_attr_type"), &type_drop_atype<S80>,
                                  &type_drop_atype<S54>};

}  // namespace

db_status_t db_obj_set_fstat_db(db_handle_t *h, tbs_dbid_t obj, const tbs_fstat_db_t *fstat) {
    return db__run(kSetFstat, h, {obj}, obj, fstat);
}

db_status_t db_obj_get_fstat_db(db_handle_t *h, tbs_dbid_t obj, tbs_fstat_db_t *fstat) {
    return db__run(kGetFstat, h, {obj}, obj, fstat);
}

db_status_t db_obj_get_view_info(db_handle_t *h, tbs_dbid_t obj, int32_t want_attrs,
                                 tbs_dbid_t view, tbs_oid_t *oid, vob_mtype_t *mtype,
                                 tbs_dbid_t *element, tbs_fstat_db_t *attrs,
                                 tbs_fstat_db_t *elem_attrs, int32_t *checked_out) {
    return db__run(kViewInfo, h, {obj, view}, obj, want_attrs, view, oid, mtype, element, attrs,
                   elem_attrs, checked_out);
}

db_status_t db_next_objs(db_handle_t *h, vob_mtype_t mtype, int32_t *iter_h, int32_t n,
                         tbs_dbid_t *dbids, int32_t *count) {
    *count = 0;
    return db__iter_call(kNextObjs.call, h, {}, iter_h, [&](db__cursor_t **c) {
        kNextObjs.of(h)(h, mtype, c, n, dbids, count);
    });
}

db_status_t db_container_create(db_handle_t *h, const char *path, tbs_dbid_t *container) {
    return db__call(kContainerCreate.call, h, {}, [&] {
        *container = kContainerCreate.of(h)(h, path);
        return db_status_t(0);
    });
}

db_status_t db_container_set_pname(db_handle_t *h, tbs_dbid_t container, const char *path) {
    return db__run(kContainerSetPname, h, {container}, container, path);
}

db_status_t db_container_get_pname(db_handle_t *h, tbs_dbid_t container, int32_t size,
                                   char *buffer) {
    return db__run(kContainerGetPname, h, {container}, container, size, buffer);
}

db_status_t db_container_lookup(db_handle_t *h, const char *path, tbs_dbid_t *container) {
    return db__run(kContainerLookup, h, {}, path, container);
}

db_status_t db_ver_set_container(db_handle_t *h, tbs_dbid_t version, tbs_dbid_t container) {
    return db__run(kVerSetContainer, h, {version, container}, version, container);
}

db_status_t db_ver_get_container(db_handle_t *h, tbs_dbid_t version, tbs_dbid_t *container) {
    return db__run(kVerGetContainer, h, {version}, version, container);
}

db_status_t db_type_set_info(db_handle_t *h, tbs_dbid_t type, vob_occurs_t occurs,
                             vob_mtype_t mtype, const char *text) {
    return db__run(kTypeSetInfo, h, {type}, type, int32_t(occurs), mtype, text);
}

db_status_t db_type_get_info(db_handle_t *h, tbs_dbid_t type, vob_occurs_t *occurs,
                             vob_mtype_t *mtype, int32_t size, char *buffer) {
    return db__run(kTypeGetInfo, h, {type}, type, occurs, mtype, size, buffer);
}

db_status_t db_type_set_supertypes(db_handle_t *h, tbs_dbid_t type, const tbs_dbid_t *supertypes,
                                   int32_t count) {
    std::vector<tbs_dbid_t> in{type};
    if (count > 0) in.insert(in.end(), supertypes, supertypes + count);
    return db__call_n(kTypeSetSupertypes.call, h, in.data(), in.size(), [&] {
        kTypeSetSupertypes.of(h)(h, type, supertypes, std::max(count, 0));
        return db_status_t(0);
    });
}

db_status_t db_type_next_supertypes(db_handle_t *h, tbs_dbid_t type, int32_t *iter_h, int32_t n,
                                    tbs_dbid_t *supertypes, int32_t *count) {
    *count = 0;
    return db__iter_call(kTypeNextSupertypes.call, h, {type}, iter_h, [&](db__cursor_t **c) {
        kTypeNextSupertypes.of(h)(h, type, c, n, supertypes, count);
    });
}

db_status_t db_type_add_attr_type(db_handle_t *h, tbs_dbid_t type, tbs_dbid_t attr_type) {
    return db__run(kTypeAddAtype, h, {type, attr_type}, type, attr_type);
}

db_status_t db_type_drop_attr_type(db_handle_t *h, tbs_dbid_t type, tbs_dbid_t attr_type) {
    return db__run(kTypeDropAtype, h, {type, attr_type}, type, attr_type);
}

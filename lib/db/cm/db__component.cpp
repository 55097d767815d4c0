/*
 * Keeps the baseline list of a component as packed bytes in a string that its record names by id.
 * The setter packs the entries, stores them as a new string, points the record to it and deletes
 * the old string; the getter reads the string back and unpacks it into a new array. Writes and
 * deletes act on the current record, so read_component comes right before them.
 */
#include "lib/db/cm/db__component.h"

#include <cstring>

#include "lib/db/cm/db__entry_list.h"
#include "lib/db/core/db__fwd.h"
#include "lib/db/core/db__kind.h"
#include "lib/db/core/db__misc.h"
#include "lib/db/core/db__obj.h"
#include "lib/db/core/db__str.h"
#include "lib/db/engine/dbe_record.h"

namespace {

constexpr const char *kSrc = DB__SRC_COMPONENT;
constexpr vob_mtype_t kComponent = 35;

template <class S>
typename S::TQX_COMPONENT_t read_component(db_handle_t *h, tbs_dbid_t component, int line) {
    db__misc_really_find_dbid<S>(h, S::TQX_COMPONENT_F::dbid, component, kSrc, line);
    typename S::TQX_COMPONENT_t r{};
    db__err_check(h, d_read_record(&r, &h->task, -1), kSrc, line);
    return r;
}

}  // namespace

template <class S>
void db__tqx_component_create_obj(db_handle_t *h, tbs_dbid_t component) {
    typename S::TQX_COMPONENT_t r{};
    r.dbid = component;
    DB__CHECK(h, d_create_record(S::TQX_COMPONENT, &r, &h->task, -1), kSrc);
}
DB__INSTANTIATE80(db__tqx_component_create_obj);

template <class S>
void db__tqx_component_set_baseline(db_handle_t *h, tbs_dbid_t component, int32_t count,
                                    const vob_baseline_t *entries) {
    DB__REQUIRE(h, count >= 0 && (count == 0 || entries), kSrc);
    // Entry i starts at byte i * 16: entry 2 has its time in bytes 32 to 39 and its dbid in 40 to
    // 43. The getter has to use the same offsets.
    std::string bytes(size_t(count) * DB__TIMELINE_ENTRY, '\0');
    for (int32_t i = 0; i < count; ++i) {
        char *at = bytes.data() + size_t(i) * DB__TIMELINE_ENTRY;
        int64_t value = int64_t(entries[i].time);
        std::memcpy(at, &value, 8);
        std::memcpy(at + 8, &entries[i].dbid, 4);  // the last word stays 0
    }
    db__str_id_t id = db__entry_list_store<S>(h, bytes, kSrc, __LINE__);
    // The record is read after the string is stored, because d_write_record writes to whichever
    // record is current. The old string goes last, when the record no longer names it.
    typename S::TQX_COMPONENT_t r = read_component<S>(h, component, __LINE__);
    db__str_id_t old = r.list;
    r.list = id;
    DB__CHECK(h, d_write_record(&r, &h->task, -1), kSrc);
    db__str_delete_str<S>(h, old);
}
DB__INSTANTIATE80(db__tqx_component_set_baseline);

template <class S>
void db__tqx_component_get_baseline(db_handle_t *h, tbs_dbid_t component, int32_t *count,
                                    vob_baseline_t **entries) {
    typename S::TQX_COMPONENT_t r = read_component<S>(h, component, __LINE__);
    std::string bytes = db__entry_list_read<S>(h, r.list, DB__TIMELINE_ENTRY, kSrc, __LINE__);
    // A string of 48 bytes gives 3 entries. The caller's count and pointer are set at the very
    // end, so an error on the way leaves them as they were.
    size_t n = bytes.size() / DB__TIMELINE_ENTRY;
    auto *out = db__entry_list_alloc<vob_baseline_t>(h, n, kSrc, __LINE__);
    for (size_t i = 0; i < n; ++i) {
        int64_t value = 0;
        std::memcpy(&value, bytes.data() + i * DB__TIMELINE_ENTRY, 8);
        out[i] = {time_t(value), 0};
        std::memcpy(&out[i].dbid, bytes.data() + i * DB__TIMELINE_ENTRY + 8, 4);
    }
    *count = int32_t(n);
    *entries = out;
}
DB__INSTANTIATE80(db__tqx_component_get_baseline);

// Works on memory alone and touches no record, so it is instantiated for both schemas.
template <class S>
void db__tqx_component_free_baseline(vob_baseline_t *entries) {
    stg_free(entries);
}
DB__INSTANTIATE(db__tqx_component_free_baseline);

template <class S>
void db__tqx_component_delete_obj(db_handle_t *h, tbs_dbid_t component) {
    // The list id has to be taken from the record before the delete. The process variables are
    // removed by dbid and need nothing from the record.
    typename S::TQX_COMPONENT_t r = read_component<S>(h, component, __LINE__);
    DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
    db__str_delete_str<S>(h, r.list);
    db__process_delete_var_all<S>(h, component);
}
DB__INSTANTIATE80(db__tqx_component_delete_obj);

template <class S>
int32_t db__tqx_component_next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor,
                                    int32_t max, tbs_dbid_t *dbids, int32_t *count) {
    if (!*cursor) DB__REQUIRE(h, mtype == kComponent, kSrc);
    return db__obj_next_objs_util<S>(h, mtype, S::TQX_COMPONENT_F::dbid, 0, cursor, max, dbids,
                                     count);
}
DB__INSTANTIATE80(db__tqx_component_next_objs);

// The registry's entries of components (35).
DB__KIND_ENTRIES_80(component, db__tqx_component_create_obj, db__tqx_component_delete_obj,
                    db__tqx_component_next_objs)
DB__INSTANTIATE(db__component_kind_create);
DB__INSTANTIATE(db__component_kind_delete);
DB__INSTANTIATE(db__component_kind_next_objs);

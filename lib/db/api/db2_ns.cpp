#include "lib/db/api/db2_ns.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "lib/db/core/db__ns.h"
#include "lib/db/api/db_frame.h"

namespace {

template <class S>
void catalog(db_handle_t *h, tbs_dbid_t dir_version, const char *name, tbs_dbid_t object) {
    DB__REQUIRE(h, name && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0, DB_SRC_DB2);
    db__ns_add_nsdir_ver_entry<S>(h, dir_version, name, object);
}

template <class S>
void uncatalog(db_handle_t *h, tbs_dbid_t dir_version, const char *name) {
    DB__REQUIRE(h, name != nullptr, DB_SRC_DB2);
    db__ns_delete_nsdir_ver_entry<S>(h, dir_version, name);
}

template <class S>
db_status_t lookup(db_handle_t *h, tbs_dbid_t dir_version, const char *name, tbs_dbid_t *object) {
    DB__REQUIRE(h, name != nullptr, DB_SRC_DB2);
    int32_t offset = 0;
    db__ns_lookup_nsdir_ver_entry<S>(h, dir_version, name, object, &offset);
    return *object ? 0 : 2;
}

template <class S>
db_status_t next_entries(db_handle_t *h, tbs_dbid_t dir_version, tbs_dbid_t object,
                         vob_nsdir_offset_t offset, char *buffer, int32_t size, int32_t *used,
                         tbs_dirent_t *entries, int32_t max, int32_t *count, int32_t *end) {
    // Every entry takes at least its NUL of the buffer: no batch holds
    // more than size entries (one more is looked at).
    const int64_t room = std::min<int64_t>(max, int64_t(std::max(size, 0)) + 1);
    std::vector<db__ns_entry_t> got(size_t(std::max<int64_t>(room, 0)));
    // No entry has an offset past INT32_MAX - 1.
    const int32_t start = int32_t(std::min<vob_nsdir_offset_t>(offset, INT32_MAX));
    const int32_t r = db__ns_get_nsdir_ver_entries<S>(h, dir_version, object, start, buffer, size,
                                                      used, got.data(), int32_t(got.size()), count,
                                                      end);
    for (int32_t i = 0; i < *count; ++i)
        entries[i] = {got[size_t(i)].object, uint32_t(got[size_t(i)].offset),
                      const_cast<char *>(got[size_t(i)].name)};
    return r;
}

constexpr db_call_t U(const char *name) { return {name, DB_CALL_UPDATE, 1, DB_SRC_DB2}; }
constexpr db_call_t R(const char *name) { return {name, DB_CALL_READ, 1, DB_SRC_DB2}; }
constexpr db_call_t I(const char *name) { return {name, DB_CALL_ITER, 1, DB_SRC_DB2}; }

constexpr db_row_t kCatalog{U("db_nsdir_ver_catalog_obj"), &catalog<S80>, &catalog<S54>};
constexpr db_row_t kUncatalog{U("db_nsdir_ver_uncatalog_obj"), &uncatalog<S80>, &uncatalog<S54>};
constexpr db_row_t kCopy{U("db_nsdir_ver_copy"), DB__OPS(db__ns_copy_nsdir_ver)};
constexpr db_row_t kLookup{R("db_nsdir_ver_lookup_entry"), &lookup<S80>, &lookup<S54>};
constexpr db_row_t kNextEntries{R("db_nsdir_ver_next_entries"), &next_entries<S80>,
                                &next_entries<S54>};
constexpr db_row_t kNextParents{I("db_obj_next_parent_nsdirs"), DB__OPS(db__ns_next_parent_nsdirs)};
constexpr db_row_t kNextParentVers{I("db_obj_next_parent_nsdir_vers_byelem"),
                                   DB__OPS(db__ns_next_parent_nsdir_vers_byelem)};

}  // namespace

db_status_t db_nsdir_ver_catalog_obj(db_handle_t *h, tbs_dbid_t dir_version, const char *name,
                                     tbs_dbid_t object) {
    return db__run(kCatalog, h, {dir_version, object}, dir_version, name, object);
}

db_status_t db_nsdir_ver_uncatalog_obj(db_handle_t *h, tbs_dbid_t dir_version, const char *name) {
    return db__run(kUncatalog, h, {dir_version}, dir_version, name);
}

db_status_t db_nsdir_ver_copy(db_handle_t *h, tbs_dbid_t from, tbs_dbid_t to) {
    return db__run(kCopy, h, {from, to}, from, to);
}

db_status_t db_nsdir_ver_lookup_entry(db_handle_t *h, tbs_dbid_t dir_version, const char *name,
                                      tbs_dbid_t *object) {
    return db__run(kLookup, h, {dir_version}, dir_version, name, object);
}

db_status_t db_nsdir_ver_next_entries(db_handle_t *h, tbs_dbid_t dir_version, tbs_dbid_t object,
                                      vob_nsdir_offset_t offset, char *buffer, int32_t size,
                                      int32_t *used, tbs_dirent_t *entries, int32_t max,
                                      int32_t *count, int32_t *end) {
    return db__run(kNextEntries, h, {dir_version, object}, dir_version, object, offset, buffer,
                   size, used, entries, max, count, end);
}

db_status_t db_obj_next_parent_nsdirs(db_handle_t *h, tbs_dbid_t object, int32_t elements,
                                      int32_t *iter_h, int32_t n, tbs_dbid_t *dbids,
                                      int32_t *count) {
    *count = 0;
    return db__iter_call(kNextParents.call, h, {object}, iter_h, [&](db__cursor_t **c) {
        kNextParents.of(h)(h, object, elements, c, n, dbids, count);
    });
}

db_status_t db_obj_next_parent_nsdir_vers_byelem(db_handle_t *h, tbs_dbid_t object,
                                                 tbs_dbid_t dir_element, int32_t *iter_h,
                                                 int32_t n, tbs_dbid_t *dbids, int32_t *count) {
    *count = 0;
    return db__iter_call(kNextParentVers.call, h, {object, dir_element}, iter_h,
                         [&](db__cursor_t **c) {
                             kNextParentVers.of(h)(h, object, dir_element, c, n, dbids, count);
                         });
}

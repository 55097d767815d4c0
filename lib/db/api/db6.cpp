/*
 * Runs the reads and changes of VOB-wide properties, and the evil-twin search, through the call
 * frame into each schema's record code. The property calls take one value or structure at most and
 * pass an empty input list. The search is the one call made in steps, with its position kept
 * behind the caller's iteration handle.
 */
#include "lib/db/api/db6.h"

#include "lib/db/core/db__ns.h"
#include "lib/db/core/db__vob.h"
#include "lib/db/api/db_frame.h"

namespace {

constexpr db_call_t R(const char *name) { return {name, DB_CALL_READ, 1, DB_SRC_DB6}; }
constexpr db_call_t U(const char *name) { return {name, DB_CALL_UPDATE, 1, DB_SRC_DB6}; }

// These two are bare call descriptions, not rows, because db__export takes the description and the
// function pair as template arguments. They must therefore stay constant expressions.
constexpr db_call_t kGetAclEnforcement = R("db_vob_get_acl_enforcement");
constexpr db_call_t kGetMinClientFl = R("db_vob_get_min_client_fl");
constexpr db_row_t kSetAclEnforcement{U("db_vob_set_acl_enforcement"),
                                      DB__OPS(db__vob_set_acl_enforcement)};
constexpr db_row_t kSetMinClientFl{U("db_vob_set_min_client_fl"), DB__OPS(db__vob_set_min_client_fl)};
constexpr db_row_t kGetOwner{R("db_vob_get_vob_owner"), DB__OPS(db__vob_get_vob_owner)};
constexpr db_row_t kSetOwner{U("db_vob_set_vob_owner"), DB__OPS(db__vob_set_vob_owner)};
constexpr db_row_t kDeleteOwner{U("db_vob_delete_vob_owner"), DB__OPS(db__vob_delete_vob_owner)};
constexpr db_row_t kTwinGet{R("db_vob_evil_twin_get_info"), DB__OPS(db__vob_evil_twin_get_info)};
constexpr db_row_t kTwinSet{U("db_vob_evil_twin_set_info"), DB__OPS(db__vob_evil_twin_set_info)};
// Written out in full because neither R nor U gives the iteration kind.
constexpr db_row_t kFindTwins{{"db_find_evil_twins", DB_CALL_ITER, 1, DB_SRC_DB6},
                              DB__OPS(db__ns_find_evil_twins)};

}  // namespace

db_status_t db_vob_get_acl_enforcement(db_handle_t *h, int32_t *level) {
    return db__export<kGetAclEnforcement, DB__OPS(db__vob_get_acl_enforcement)>(h, {}, level);
}

db_status_t db_vob_get_min_client_fl(db_handle_t *h, vob_feature_level_t *level) {
    return db__export<kGetMinClientFl, DB__OPS(db__vob_get_min_client_fl)>(h, {}, level);
}

db_status_t db_vob_set_acl_enforcement(db_handle_t *h, int32_t level) {
    return db__run(kSetAclEnforcement, h, {}, level);
}

db_status_t db_vob_set_min_client_fl(db_handle_t *h, vob_feature_level_t level) {
    return db__run(kSetMinClientFl, h, {}, level);
}

db_status_t db_vob_get_vob_owner(db_handle_t *h, credutl_sid_credentials_t *owner) {
    return db__run(kGetOwner, h, {}, owner);
}

db_status_t db_vob_set_vob_owner(db_handle_t *h, const credutl_sid_credentials_t *owner) {
    return db__run(kSetOwner, h, {}, owner);
}

db_status_t db_vob_delete_vob_owner(db_handle_t *h) { return db__run(kDeleteOwner, h, {}); }

db_status_t db_vob_evil_twin_get_info(db_handle_t *h, vob_evil_twin_info_t *info) {
    return db__run(kTwinGet, h, {}, info);
}

db_status_t db_vob_evil_twin_set_info(db_handle_t *h, const vob_evil_twin_info_t *info) {
    return db__run(kTwinSet, h, {}, info);
}

// A step yields at most one pair, so there is no count. An *element of 0 with a non-zero handle
// means only that this step found nothing: the caller must loop on the handle, not on *element.
db_status_t db_ns_find_evil_twins(db_handle_t *h, tbs_dbid_t dir_element, vob_mtype_t mtype,
                                  int32_t *iter_h, tbs_boolean_t any_kind, tbs_dbid_t *element,
                                  tbs_dbid_t *version1, tbs_dbid_t *version2,
                                  tbs_dbid_t *object1, tbs_dbid_t *object2) {
    return db__iter_call(kFindTwins.call, h, {}, iter_h, [&](db__cursor_t **c) {
        // No output is preset here; the five hold only what the record function writes.
        kFindTwins.of(h)(h, dir_element, mtype, c, any_kind, element, version1, version2, object1,
                         object2);
    });
}

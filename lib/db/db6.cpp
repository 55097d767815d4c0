/*
 * Exports two read calls on VOB properties, each forwarding its output pointer to the record code
 * through db__export.
 */
#include "lib/db/db6.h"

#include "lib/db/db__vob.h"
#include "lib/db/db_frame.h"

namespace {

constexpr db_call_t kGetAclEnforcement = {"db_vob_get_acl_enforcement", DB_CALL_READ, 1, DB_SRC_DB6};
constexpr db_call_t kGetMinClientFl = {"db_vob_get_min_client_fl", DB_CALL_READ, 1, DB_SRC_DB6};

}  // namespace

// No dbid is listed, since the handle alone determines which database is read.
db_status_t db_vob_get_acl_enforcement(db_handle_t *h, int32_t *level) {
    return db__export<kGetAclEnforcement, DB__OPS(db__vob_get_acl_enforcement)>(h, {}, level);
}

db_status_t db_vob_get_min_client_fl(db_handle_t *h, vob_feature_level_t *level) {
    return db__export<kGetMinClientFl, DB__OPS(db__vob_get_min_client_fl)>(h, {}, level);
}

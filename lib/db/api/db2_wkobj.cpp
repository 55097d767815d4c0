/*
 * Answers an object's well-known type and edits the loader's table of object and type oids, each
 * through a row that picks the schema's operation and runs in the call frame.
 */
#include "lib/db/api/db2_wkobj.h"

#include "lib/db/core/db__obj.h"
#include "lib/db/api/db_frame.h"

namespace {

template <class S>
void wkobj_type(db_handle_t *h, tbs_dbid_t obj, vob_wkobj_t *index) {
    *index = vob_wkobj_t(db__obj_get_real_vobobj_type<S>(h, obj));
}

constexpr db_row_t kWkobjType{{"db_obj_get_wkobj_type", DB_CALL_READ, 1, DB_SRC_DB2}, &wkobj_type<S80>,
                              &wkobj_type<S54>};
constexpr db_row_t kSetType{{"db_obj_type_set_type", DB_CALL_UPDATE, 1, DB_SRC_DB2},
                            DB__OPS(db__obj_type_set_type)};
// An update call although it returns a value, because the pair it finds is also removed.
constexpr db_row_t kGetAndRmType{{"db_obj_type_get_and_rm_type", DB_CALL_UPDATE, 1, DB_SRC_DB2},
                                 DB__OPS(db__obj_type_get_and_rm_type)};

}  // namespace

db_status_t db_obj_get_wkobj_type(db_handle_t *h, tbs_dbid_t obj, vob_wkobj_t *index) {
    return db__run(kWkobjType, h, {obj}, obj, index);
}

// The input dbid list is empty, as both objects are named by oid.
db_status_t db_obj_type_set_type(db_handle_t *h, const tbs_oid_t *obj_oid, const tbs_oid_t *type_oid) {
    return db__run(kSetType, h, {}, obj_oid, type_oid);
}

db_status_t db_obj_type_get_and_rm_type(db_handle_t *h, const tbs_oid_t *obj_oid, tbs_oid_t *type_oid) {
    return db__run(kGetAndRmType, h, {}, obj_oid, type_oid);
}

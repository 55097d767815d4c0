/*
 * Supplies the rows for calls on well-known object types, using one label type object and two
 * made-up oids set up by make(), which has to run before the rows do. The lambdas capture this, so
 * the object must outlive the rows it returns.
 */
#include "lib/db/api/db2_wkobj.h"
#include "lib/db/tests/support/call_rows.h"

namespace db_test {

void wkobj_rows::make(vob_builder &b) {
    schema_ = b.h()->schema;
    // The inner call makes the branch type first, because its id is an argument for the label
    // type.
    obj_ = b.object(kMtypeLabelType, "wk", b.object(kMtypeBranchType, "wk_type"));
    oid_.time_low = 0x7e57;
    type_oid_.time_low = 0x7e58;
}

std::vector<call_row> wkobj_rows::rows() {
    std::vector<call_row> all = {
        {"db_obj_get_wkobj_type", DB_CALL_READ, 0,
         [this](db_handle_t *h) {
             vob_wkobj_t i = -1;
             return db_obj_get_wkobj_type(h, obj_, &i);
         },
         [](db_handle_t *h) {
             vob_wkobj_t i = -1;
             return db_obj_get_wkobj_type(h, 987656, &i);
         },
         DB_SRC_DB2},
    };
    // The two type-setting calls get rows under schema 80 alone.
    if (schema_ != 80) return all;
    all.push_back({"db_obj_type_set_type", DB_CALL_UPDATE, 0,
                   [this](db_handle_t *h) { return db_obj_type_set_type(h, &oid_, &type_oid_); }, nullptr,
                   DB_SRC_DB2});
    all.push_back({"db_obj_type_get_and_rm_type", DB_CALL_UPDATE, 0,
                   [this](db_handle_t *h) {
                       tbs_oid_t t{};
                       return db_obj_type_get_and_rm_type(h, &oid_, &t);
                   },
                   nullptr, DB_SRC_DB2});
    return all;
}

}  // namespace db_test

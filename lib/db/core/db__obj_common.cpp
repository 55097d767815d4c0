/*
 * Maps object kinds between the change-management range 35 to 42 and the older kinds 28 and 33.
 * Reading and name lookup narrow a new kind to its old one; creation widens an old kind and needs
 * the object's type to choose among several. The functions only translate values and write no
 * record.
 */
#include "lib/db/core/db__obj.h"

#include "lib/db/core/db__fwd.h"

namespace {

constexpr char kSrc[] = "lib/db/db__obj_common";
constexpr vob_feature_level_t kNewKindsLevel = 7;

bool is_tqx(vob_mtype_t m) { return m >= VOB_MTYPE_TQX_FIRST && m <= VOB_MTYPE_TQX_LEGACY_OBJ; }

vob_mtype_t old_client_view(vob_mtype_t m) {
    if (!is_tqx(m)) return m;
    return m == VOB_MTYPE_TQX_BASELINE ? VOB_MTYPE_CHECKPOINT : VOB_MTYPE_CG_ACTIVITY;
}

}  // namespace

vob_mtype_t db__obj_compat_mtype_on_get(db_handle_t *h, vob_mtype_t mtype) {
    // One low level is enough to narrow: client 6 with family 7 sees 38 as 28.
    if (h->client_fl < kNewKindsLevel || h->family_fl < kNewKindsLevel) return old_client_view(mtype);
    return mtype;
}

vob_mtype_t db__obj_compat_mtype_on_create(db_handle_t *h, vob_mtype_t mtype, tbs_dbid_t type,
                                           int32_t wk_index) {
    if (h->schema < 80) return mtype;
    if (mtype == VOB_MTYPE_CHECKPOINT) return VOB_MTYPE_TQX_BASELINE;
    if (mtype != VOB_MTYPE_CG_ACTIVITY) return mtype;
    if (wk_index == 0) wk_index = DB__BY_SCHEMA(h, db__obj_get_wk_obj_id)(h, type);
    const vob_mtype_t kind = db__obj_cm_kind_of_wk(wk_index);
    // An index outside the table is an internal error. Index 34 gives 38.
    if (kind == 0) db__err_internal(h, kSrc, __LINE__);
    return kind;
}

vob_mtype_t db__obj_cm_kind_of_wk(int32_t wk_index) {
    switch (wk_index) {
    case 34: return 38;
    case 55: return 36;
    case 56: return 37;
    case 57: return 39;
    case 61: return 35;
    case 62: return 40;
    case 63: return 42;
    default: return 0;
    }
}

vob_mtype_t db__obj_compat_mtype_on_resolve(db_handle_t *h, vob_mtype_t mtype) {
    return h->schema >= 80 ? old_client_view(mtype) : mtype;
}

#include "lib/vob/acc_acl.h"

#include "lib/vob/map_modes.h"
#include "lib/vob/map_props.h"
#include "lib/vob/ob_frame.h"

tbs_status_t acc_check_acls_enforced(vobinfo_t *vobh, vob_mtype_t mtype, int *enforced) {
    ob__entry_trace("vob/acc", "acc_check_acls_enforced");
    *enforced = 0;
    if (map_is_making_vob(vobh)) return 0;
    bool object = mtype == 1 || mtype == 2 || mtype == 3 || mtype == 5 || mtype == 6 || mtype == 8;
    bool policy = mtype == 43 || mtype == 44;
    if (!object && !policy) return 0;
    int level = 0;
    if (tbs_status_t st = map_get_feature_level(vobh, &level)) return st;
    if (level < 8) return 0;
    if (policy) {
        *enforced = 1;
        return 0;
    }
    vob_acl_enforced_t e = 0;
    if (tbs_status_t st = map_get_acl_enforcement(vobh, &e)) return st;
    *enforced = e >= 2;
    return 0;
}

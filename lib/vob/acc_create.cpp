#include "lib/vob/acc_create.h"

#include "include/tbs_status.h"
#include "lib/vob/acc_acl.h"
#include "lib/vob/acc_ident.h"
#include "lib/vob/acc_locks.h"
#include "lib/vob/acc_master.h"
#include "lib/vob/map_getters.h"
#include "lib/vob/map_modes.h"
#include "lib/vob/map_props.h"

namespace {

constexpr uint32_t kSrcVob = 1u << 3;

bool type_kind(vob_mtype_t m) { return (m >= 13 && m <= 18) || m == 20 || m == 27 || m == 29 || m == 43; }

// The rolemap that will protect a new object (0: the default).
tbs_status_t add_protecting_rolemap(vobinfo_t *vobh, tbs_dbid_t rolemap) {
    tbs_dbid_t rm = rolemap;
    if (!rm)
        if (tbs_status_t st = map_get_wk_obj(vobh, 81, &rm)) return st;
    return acc_lock_set_add_obj(vobh, rm, 0);
}

}  // namespace

tbs_status_t acc_check_mktype(vobinfo_t *vobh, vob_mtype_t type_mtype, tbs_dbid_t rolemap) {
    const char *fn = "acc_check_mktype";
    acc__entry_trace(fn);
    int level = 0;
    if (tbs_status_t st = map_get_feature_level(vobh, &level)) return st;
    const bool acls = level >= 8;
    // From feature level 8 rolemaps are made through acc_check_mkrolemap.
    if (!(type_kind(type_mtype) || (!acls && type_mtype == 44))) return acc__bad_args(fn, __FILE__, __LINE__);
    if (map_is_replaying(vobh)) return 0;
    acc_creds creds;
    if (tbs_status_t st = creds.fetch()) return st;
    tbs_dbid_t vob = 0;
    if (tbs_status_t st = map_get_wk_obj(vobh, 1, &vob)) return st;
    acc__lock_set_clear();
    if (tbs_status_t st = acc_lock_set_add(vob)) return st;
    const bool policy = acls && type_mtype == 43;
    if (policy)
        if (tbs_status_t st = add_protecting_rolemap(vobh, rolemap)) return st;
    const vob_op_t op = policy ? 123 : 5;
    if (tbs_status_t st = acc_check_locks(vobh, op, creds.get())) return st;
    int pending = 1;
    auto trigger_ident = [&]() -> tbs_status_t {
        if (type_mtype != 17) return 0;
        return acc_check_ident_mask(&pending, vobh, 0, 0, 0, 384, 5, creds.get(), 0);
    };
    if (!acls) return trigger_ident();
    int granted = 0;
    if (policy) {
        if (tbs_status_t st = acc_check_acl_sources(vobh, 0, 123, 0, 0, 0, 0, kSrcVob, 0x1, 0, &granted))
            return st;
        return granted ? 0 : 1063;
    }
    int enforced = 0;
    if (tbs_status_t st = acc_check_acls_enforced(vobh, type_mtype, &enforced)) return st;
    if (!enforced) return trigger_ident();
    if (tbs_status_t st = acc_check_type_operation_acl(vobh, 5, 0, type_mtype, &granted)) return st;
    return granted ? 0 : 1063;
}

tbs_status_t acc_check_mkrolemap(vobinfo_t *vobh, tbs_dbid_t policy, tbs_dbid_t rolemap,
                                 int quiet, int *granted) {
    const char *fn = "acc_check_mkrolemap";
    acc__entry_trace(fn);
    if (!granted) return acc__bad_args(fn, __FILE__, __LINE__);
    if (map_is_replaying(vobh)) {
        *granted = 1;
        return 0;
    }
    *granted = 0;
    acc_creds creds;
    if (tbs_status_t st = creds.fetch()) return st;
    if (tbs_status_t st = acc_check_master(vobh, 125, policy, 0)) return st;
    acc__lock_set_clear();
    if (tbs_status_t st = acc_lock_set_add_obj(vobh, policy, 0)) return st;
    int level = 0;
    if (tbs_status_t st = map_get_feature_level(vobh, &level)) return st;
    if (level >= 8) {
        if (tbs_status_t st = add_protecting_rolemap(vobh, rolemap)) return st;
    } else if (tbs_status_t st = acc_lock_set_add_obj(vobh, 0, 0)) {
        return st;
    }
    if (tbs_status_t st = acc_check_locks(vobh, 125, creds.get())) return st;
    return acc_check_acl_sources(vobh, quiet, 125, 0, 0, 0, 0, kSrcVob, 0x2, 0, granted);
}

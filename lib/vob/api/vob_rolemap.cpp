// The exported rolemap calls.
#include "lib/vob/access/rolemap.h"
#include "lib/vob/api/vob_api.h"
#include "lib/vob/api/vob_calls.h"
#include "lib/vob/api/vob_opcall.h"

// Exports the rolemap operations, each inside the vob__frame of its own row. The two free calls
// take no vob handle, so they give the frame nullptr and call their operation directly, without
// vob__op. Where an operation has more parameters than its export, the export spells the call out
// with vob__op and fixes the extra arguments itself. The two warning calls have matching parameter
// lists and use vob__fwd_op.
tbs_status_t vob_rolemap_free_info(vob_rolemap_info_t *info) {
    return vob__frame<kRolemapFreeInfo>(nullptr, [&] { return rolemap_free_info(info); });
}

int vob_rolemap_effective_acl_free_info(vob_eacl_info_t *info) {
    return vob__frame<kRolemapEffectiveAclFreeInfo>(nullptr,
                                                    [&] { return rolemap_effective_acl_free_info(info); });
}

tbs_status_t vob_rolemap_get_info(vobinfo_t *vobh, tbs_dbid_t rolemap, vob_rolemap_info_t *info) {
    return vob__frame<kRolemapGetInfo>(vobh, [&] {
        // The 1 fills a parameter of rolemap_get_info that the export does not offer to its
        // callers.
        return vob__op<rolemap_get_info>("rolemap_get_info", vobh, rolemap, 1, info);
    });
}
tbs_status_t vob_rolemap_get_effective_acl_info(vobinfo_t *vobh, tbs_dbid_t rolemap,
                                                const credutl_whole_credentials_t *creds,
                                                const vob_mtype_t *kind, const int *selector,
                                                vob_eacl_info_t *info) {
    return vob__frame<kRolemapGetEffectiveAclInfo>(vobh, [&] {
        // The operation takes a pointer to a policy oid that the export has no parameter for, so
        // this local receives it and ends with the call.
        tbs_oid_t policy_oid{};  // dropped
        return vob__op<rolemap_get_effective_acl_info>("rolemap_get_effective_acl_info", vobh, rolemap,
                                                       creds, kind, selector, 0, info, 0, &policy_oid);
    });
}
tbs_status_t vob_rolemap_next_objs(vobinfo_t *vobh, tbs_dbid_t rolemap, vob_mtype_t kind,
                                   ob_cursor_t **cursor, int max, tbs_dbid_t *objs, int *n) {
    return vob__frame<kRolemapNextObjs>(vobh, [&]() -> tbs_status_t {
        tbs_dbid_t eacl = 0;
        // The objects are listed by the id that rolemap_get_eacl yields, not by the rolemap id, so
        // this lookup runs again on each call that continues a cursor. If it fails, its status is
        // returned with *cursor, objs and *n as the caller left them.
        if (tbs_status_t st = vob__op<rolemap_get_eacl>("rolemap_get_eacl", vobh, rolemap, &eacl)) return st;
        return vob__op<rolemap_next_objs>("rolemap_next_objs", vobh, eacl, kind, cursor, max, objs, n);
    });
}
tbs_status_t vob_rolemap_get_policy(vobinfo_t *vobh, tbs_dbid_t rolemap, tbs_dbid_t *policy) {
    return vob__frame<kRolemapGetPolicy>(vobh, [&] {
        return vob__op<rolemap_get_policy>("rolemap_get_policy", vobh, rolemap, 0, policy);
    });
}
tbs_status_t vob_rolemap_warn_if_modifying_vob_acl(vobinfo_t *vobh, tbs_dbid_t rolemap,
                                                   const vob_rolemap_info_t *info, tbs_dbid_t policy) {
    return vob__fwd_op<kRolemapWarnIfModifyingVobAcl, rolemap_warn_if_modifying_vob_acl>(vobh, rolemap,
                                                                                         info, policy);
}
// The object comes before the rolemap here. Both are tbs_dbid_t, so swapped arguments would
// compile.
tbs_status_t vob_rolemap_warn_if_protecting_vob_acl(vobinfo_t *vobh, tbs_dbid_t obj, tbs_dbid_t rolemap) {
    return vob__fwd_op<kRolemapWarnIfProtectingVobAcl, rolemap_warn_if_protecting_vob_acl>(vobh, obj,
                                                                                           rolemap);
}

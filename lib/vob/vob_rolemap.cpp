// The exported rolemap calls.
#include "lib/vob/vob_api.h"
#include "lib/vob/vob_calls.h"

tbs_status_t vob_rolemap_free_info(vob_rolemap_info_t *info) {
    return vob__frame<kRolemapFreeInfo>(nullptr, [&] { return rolemap_free_info(info); });
}

int vob_rolemap_effective_acl_free_info(vob_eacl_info_t *info) {
    return vob__frame<kRolemapEffectiveAclFreeInfo>(nullptr,
                                                    [&] { return rolemap_effective_acl_free_info(info); });
}

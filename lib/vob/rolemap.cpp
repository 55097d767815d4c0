/*
 * Releases the ACLs of an effective-ACL record, treating a count of 9 as 4 and -1 as 0.
 */
#include "lib/vob/rolemap.h"

#include "lib/tbs/tbs_acl.h"

int rolemap_effective_acl_free_info(vob_eacl_info_t *info) {
    if (!info) return 0;
    int n = info->count < 0 ? 0 : info->count > 4 ? 4 : info->count;
    for (int i = 0; i < n; ++i)
        if (info->acls[i].acl) tbs_sid_acl_free(&info->acls[i].acl);
    return 0;
}

#include "lib/vob/obj_ident.h"

#include "lib/vob/map_getters.h"

tbs_status_t obj_get_flag(vobinfo_t *vobh, tbs_dbid_t dbid, uint32_t mask, int *set) {
    ob__entry_trace("vob/obj", "obj_get_flag");
    *set = 0;
    uint32_t flags = 0;
    if (tbs_status_t st = map_obj_get_flags(vobh, dbid, &flags)) return st;
    *set = (flags & mask) != 0;
    return 0;
}

// The exported type calls.
#include "lib/vob/type.h"
#include "lib/vob/vob_calls.h"
#include "lib/vob/vob_neighbours.h"
#include "lib/vob/vob_opcall.h"

// The operations take a double of their own (vob_neighbours.h).
tbs_status_t vob_type_get_globalness(vobinfo_t *vobh, tbs_dbid_t type, vob_globalness_t *globalness) {
    return vob__fwd<kTypeGetGlobalness, type_get_globalness>(vobh, type, globalness);
}
tbs_status_t vob_type_find_gtype(vobinfo_t *vobh, tbs_dbid_t type, vobinfo_t **gvobh,
                                 tbs_dbid_t *gtype) {
    return vob__fwd<kTypeFindGtype, type_find_gtype>(vobh, type, gvobh, gtype);
}

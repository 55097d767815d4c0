// The exported version-map calls.
#include "lib/vob/model/vermap.h"
#include "lib/vob/api/vob_calls.h"
#include "lib/vob/api/vob_opcall.h"

// Forwards two version-map operations unchanged. The lookup takes vermap before elem, and since
// both are tbs_dbid_t, the compiler would not notice a swap.
tbs_status_t vob_vermap_lookup_ver(vobinfo_t *vobh, tbs_dbid_t vermap, tbs_dbid_t elem,
                                   tbs_dbid_t *version) {
    return vob__fwd_op<kVermapLookupVer, vermap_lookup_ver>(vobh, vermap, elem, version);
}
tbs_status_t vob_vermap_get_info(vobinfo_t *vobh, tbs_dbid_t vermap, tbs_dbid_t *base) {
    return vob__fwd_op<kVermapGetInfo, vermap_get_info>(vobh, vermap, base);
}

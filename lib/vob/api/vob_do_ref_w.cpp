// The exported derived-object reference calls.
#include "lib/vob/model/do_link_counts.h"
#include "lib/vob/api/vob_api.h"
#include "lib/vob/api/vob_calls.h"

// Passes derived-object link-count paging and reference updates, single or batch, to the model
// functions through vob__fwd. Each wrapper names a call id and its target as template arguments,
// so the two have to be changed together.
tbs_status_t vob_do_lc_next_view_link_counts(vobinfo_t *vobh, const tbs_uuid_t *view,
                                             ob_cursor_t **cursor, int max, tbs_oid_t *dobjs,
                                             int32_t *counts, int *n) {
    return vob__fwd<kDoLcNextViewLinkCounts, do_lc_next_view_link_counts>(vobh, view, cursor, max,
                                                                          dobjs, counts, n);
}
tbs_status_t vob_do_oid_update_ref(vobinfo_t *vobh, const tbs_oid_t *dobj, const tbs_uuid_t *view,
                                   int change) {
    // Widens change to 64 bits with its sign kept, so -1 stays -1; the batch call hands over its
    // int32_t array unconverted.
    return vob__fwd<kDoOidUpdateRef, do_oid_update_ref>(vobh, dobj, view, int64_t(change));
}
tbs_status_t vob_do_oid_update_ref_batch(vobinfo_t *vobh, const tbs_oid_t *dobjs,
                                         const tbs_uuid_t *view, const int32_t *changes, int count) {
    return vob__fwd<kDoOidUpdateRefBatch, do_oid_update_ref_batch>(vobh, dobjs, view, changes, count);
}

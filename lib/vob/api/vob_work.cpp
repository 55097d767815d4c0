// The exported work-list call.
#include "lib/vob/api/vob_calls.h"
#include "lib/vob/api/vob_opcall.h"
#include "lib/vob/model/work_items.h"

// Forwards the view's uuid, not a database id, to work_view_has_work, with has for the answer.
tbs_status_t vob_work_view_has_work(vobinfo_t *vobh, const tbs_uuid_t *view, tbs_boolean_t *has) {
    return vob__fwd_op<kWorkViewHasWork, work_view_has_work>(vobh, view, has);
}

// The exported branch calls.
#include "lib/vob/model/branch.h"
#include "lib/vob/api/vob_api.h"
#include "lib/vob/api/vob_calls.h"

// Forwards branch queries on a VOB handle to the model functions of the matching names. In each
// call a constant and, for the plain forwards, the model function are fixed as template arguments,
// so a new call needs its own pair, and pairing the wrong two would still compile when the
// signatures agree. Arguments go on in the order received, with no checks here, and the returned
// status is the caller's result. The last call builds its body by hand because it controls what
// the output holds after a failure.
tbs_status_t vob_branch_get_pname(vobinfo_t *vobh, tbs_dbid_t branch, size_t size, char *buf) {
    return vob__fwd<kBranchGetPname, branch_get_pname>(vobh, branch, size, buf);
}
tbs_status_t vob_branch_get_elem(vobinfo_t *vobh, tbs_dbid_t branch, tbs_dbid_t *elem) {
    return vob__fwd<kBranchGetElem, branch_get_elem>(vobh, branch, elem);
}
tbs_status_t vob_branch_get_elems_crdes(vobinfo_t *vobh, int flag, int count,
                                        const tbs_dbid_t *branches, tbs_dbid_t *elems,
                                        tbs_dbid_t *crdes) {
    return vob__fwd<kBranchGetElemsCrdes, branch_get_elems_crdes>(vobh, flag, count, branches, elems,
                                                                  crdes);
}
tbs_status_t vob_branch_get_pred_ver(vobinfo_t *vobh, tbs_dbid_t branch, tbs_dbid_t *version) {
    return vob__fwd<kBranchGetPredVer, branch_get_pred_ver>(vobh, branch, version);
}
tbs_status_t vob_branch_get_parent_branch(vobinfo_t *vobh, tbs_dbid_t branch, tbs_dbid_t *parent) {
    return vob__fwd<kBranchGetParentBranch, branch_get_parent_branch>(vobh, branch, parent);
}
tbs_status_t vob_branch_get_sub_branch(vobinfo_t *vobh, tbs_dbid_t branch, tbs_dbid_t brtype,
                                       tbs_dbid_t *sub) {
    return vob__fwd<kBranchGetSubBranch, branch_get_sub_branch>(vobh, branch, brtype, sub);
}
tbs_status_t vob_branch_get_ver(vobinfo_t *vobh, tbs_dbid_t branch, vob_ver_num_t number,
                                tbs_dbid_t *version) {
    return vob__fwd<kBranchGetVer, branch_get_ver>(vobh, branch, number, version);
}
tbs_status_t vob_branch_get_latest_ver(vobinfo_t *vobh, tbs_dbid_t branch, tbs_dbid_t *version) {
    return vob__fwd<kBranchGetLatestVer, branch_get_latest_ver>(vobh, branch, version);
}
tbs_status_t vob_branch_get_ckout_ver(vobinfo_t *vobh, tbs_dbid_t branch, const tbs_uuid_t *view,
                                      tbs_dbid_t *version) {
    return vob__fwd<kBranchGetCkoutVer, branch_get_ckout_ver>(vobh, branch, view, version);
}
tbs_status_t vob_branch_get_label_ver(vobinfo_t *vobh, tbs_dbid_t branch, tbs_dbid_t lbtype,
                                      tbs_dbid_t *version) {
    return vob__fwd<kBranchGetLabelVer, branch_get_label_ver>(vobh, branch, lbtype, version);
}
// The cursor goes by address, so the position between batches lives with the caller; nothing is
// kept here from one call to the next.
tbs_status_t vob_branch_next_sub_branches(vobinfo_t *vobh, tbs_dbid_t branch, ob_cursor_t **cursor,
                                          int max, tbs_dbid_t *branches, int *n) {
    return vob__fwd<kBranchNextSubBranches, branch_next_sub_branches>(vobh, branch, cursor, max,
                                                                      branches, n);
}
tbs_status_t vob_branch_next_vers(vobinfo_t *vobh, tbs_dbid_t branch, ob_cursor_t **cursor, int max,
                                  tbs_dbid_t *versions, int *n) {
    return vob__fwd<kBranchNextVers, branch_next_vers>(vobh, branch, cursor, max, versions, n);
}
tbs_status_t vob_branch_get_next_ver_num(vobinfo_t *vobh, tbs_dbid_t branch, vob_ver_num_t *number) {
    // The lambda captures by reference, so it must run before this function returns.
    return vob__frame<kBranchGetNextVerNum>(vobh, [&] {
        // Starting at 0 gives a defined result when the model call returns without writing.
        vob_ver_num_t local = 0;
        // The status is kept, not returned at once, because the copy below must also run on
        // failure: a caller's old 7 becomes 0 if local was never written. number is written
        // unconditionally and must not be null.
        tbs_status_t st = branch_get_next_ver_num(vobh, branch, &local);
        *number = local;
        return st;
    });
}

/*
 * Serves the version and checkout calls by keeping, for each one, a constexpr row that joins the
 * call's description to two instantiations of one operation, for schemas S80 and S54. The exported
 * functions do almost nothing themselves: they pass the row, the input dbids and the arguments to
 * the call frame, and the row's of(h) picks the operation that fits the handle. Array calls go
 * through run_array, which clamps the count before the operation sees it, and the checkout walk
 * goes through the iterator frame. The operations hold no state of their own; what they give comes
 * from the record code or the caller's arguments.
 */
#include "lib/db/api/db2_ver.h"

#include <algorithm>

#include "lib/db/core/db__ckout.h"
#include "lib/db/core/db__elem.h"
#include "lib/db/core/db__obj.h"
#include "lib/db/core/db__ver.h"
#include "lib/db/core/db__view.h"
#include "lib/db/api/db_frame.h"

namespace {

// Versions one array call answers.
constexpr int32_t kVersBatch = 100, kTypesBatch = 50;

// The single getters share one record read and pass null for each field they do not want, so a new
// getter needs only another choice of pointers. Position alone tells the fields apart.
template <class S>
void get_elem(db_handle_t *h, tbs_dbid_t version, tbs_dbid_t *element) {
    db__ver_get_ver<S>(h, version, element, nullptr, nullptr, nullptr, nullptr);
}

template <class S>
void get_branch(db_handle_t *h, tbs_dbid_t version, tbs_dbid_t *branch) {
    db__ver_get_ver<S>(h, version, nullptr, branch, nullptr, nullptr, nullptr);
}

template <class S>
void get_ver_num(db_handle_t *h, tbs_dbid_t version, vob_ver_num_t *num) {
    // The record code writes a plain int32_t, so the number is read into a local and converted;
    // *num is set only once the read has come back.
    int32_t n = 0;
    db__ver_get_ver<S>(h, version, nullptr, nullptr, &n, nullptr, nullptr);
    *num = vob_ver_num_t(n);
}

// Expects n already clamped to 0 or more by run_array, and output arrays with room for that many
// entries. The count is written after the loop: if a lookup unwinds halfway, entries may have been
// filled but the count is still the 0 that run_array stored.
template <class S>
void get_elems(db_handle_t *h, const tbs_dbid_t *versions, int32_t n, tbs_dbid_t *elements,
               int32_t *count) {
    for (int32_t i = 0; i < n; ++i) get_elem<S>(h, versions[i], &elements[i]);
    *count = n;
}

template <class S>
void get_details(db_handle_t *h, const tbs_dbid_t *versions, int32_t n, tbs_dbid_t *elements,
                 tbs_dbid_t *branches, vob_ver_num_t *numbers, int32_t *count) {
    // One record read per version fills the three arrays at the same index, so entry i of each
    // belongs to versions[i]. Duplicate versions are simply read again.
    for (int32_t i = 0; i < n; ++i) {
        int32_t num = 0;
        db__ver_get_ver<S>(h, versions[i], &elements[i], &branches[i], &num, nullptr, nullptr);
        numbers[i] = vob_ver_num_t(num);
    }
    *count = n;
}

template <class S>
void get_branch_types(db_handle_t *h, const tbs_dbid_t *versions, int32_t n, tbs_dbid_t *types,
                      int32_t *count) {
    // Two steps per version, since the type hangs on the branch: the version's record gives the
    // branch dbid, and the branch's object record gives the type.
    for (int32_t i = 0; i < n; ++i) {
        tbs_dbid_t branch = 0;
        get_branch<S>(h, versions[i], &branch);
        types[i] = db__obj_get_obj_type<S>(h, branch);
    }
    *count = n;
}

template <class S>
void get_elems_crdes(db_handle_t *h, const tbs_dbid_t *versions, int32_t n, tbs_dbid_t *elements,
                     tbs_dbid_t *crdes, tbs_dbid_t *crdes2, int32_t *count) {
    // Follows the crde reference two levels up from the version's element. With element 12 whose
    // crde is 9, and 9 having none, the entry becomes 12, 9, 0.
    for (int32_t i = 0; i < n; ++i) {
        get_elem<S>(h, versions[i], &elements[i]);
        db__elem_get_crde<S>(h, elements[i], &crdes[i]);
        // Set before the test so that the entry is defined when there is no first crde; 0 names no
        // element and must not be looked up.
        crdes2[i] = 0;
        if (crdes[i]) db__elem_get_crde<S>(h, crdes[i], &crdes2[i]);
    }
    *count = n;
}

template <class S>
db_status_t get_ckout(db_handle_t *h, tbs_dbid_t version, tbs_dbid_t *checkout) {
    // Only the mark in the version's own record is read. The checkout record is not needed,
    // because a checkout goes by the dbid of its version, which the caller already has.
    int32_t checked_out = 0;
    db__ver_get_ver<S>(h, version, nullptr, nullptr, nullptr, nullptr, &checked_out);
    if (!checked_out) return 2;
    *checkout = version;
    return 0;
}

template <class S>
void ckout_create(db_handle_t *h, tbs_dbid_t version, tbs_dbid_t branch, vob_ver_num_t pred_num,
                  tbs_dbid_t view, int32_t reserved, int32_t info, tbs_dbid_t *checkout) {
    // The store comes first, so a refusal that unwinds from it leaves *checkout as the caller had
    // it. No new dbid is made here: the output repeats the version.
    db__ckout_store_ckout<S>(h, version, branch, int32_t(pred_num), view, reserved, uint32_t(info));
    *checkout = version;
}

template <class S>
void ckout_set_info(db_handle_t *h, tbs_dbid_t checkout, int32_t reserved, int32_t info) {
    // The calls carry info as a signed word and the record as an unsigned one; the casts here, in
    // ckout_create and in read_ckout keep the bits, so -1 is stored as 0xFFFFFFFF and read back as
    // -1.
    db__ckout_set_info<S>(h, checkout, reserved, uint32_t(info));
}

// The checkout record as the info calls give it.
template <class S>
void read_ckout(db_handle_t *h, tbs_dbid_t checkout, tbs_dbid_t *branch, tbs_dbid_t *view,
                int32_t *reserved, int32_t *info, tbs_dbid_t *pred, vob_ver_num_t *pred_num) {
    int32_t num = 0;
    uint32_t flags = 0;
    // The record code's order of outputs (branch, predecessor, number, view, reserved, flags)
    // differs from that of the info calls. This helper is the one place that maps one to the other
    // for both of them.
    db__ckout_get_ckout<S>(h, checkout, branch, pred, &num, view, reserved, &flags);
    *pred_num = vob_ver_num_t(num);
    *info = int32_t(flags);
}

template <class S>
db_status_t ckout_get_info(db_handle_t *h, tbs_dbid_t checkout, tbs_dbid_t *checkout_out,
                           tbs_dbid_t *branch, tbs_dbid_t *view, int32_t *reserved, int32_t *info,
                           tbs_dbid_t *pred, vob_ver_num_t *pred_num, tbs_dbid_t *master,
                           tbs_uuid_t *view_uuid, int32_t size1, char *text1, int32_t size2,
                           char *text2) {
    *checkout_out = checkout;
    *master = db__obj_get_obj_master<S>(h, checkout);
    // Must run before the view is read, because it fills *view, the key of the next lookup.
    read_ckout<S>(h, checkout, branch, view, reserved, info, pred, pred_num);
    // Comes last and its status is the call's own, so a cut string is reported after the
    // checkout's fields are already in place.
    return db__view_get_view<S>(h, *view, view_uuid, size1, text1, size2, text2);
}

// Starts from a view uuid instead of a checkout dbid: the uuid gives the view, then branch and
// view give the checkout. A view that is not found skips the second lookup.
template <class S>
db_status_t ckout_get_view_info(db_handle_t *h, tbs_dbid_t branch, const tbs_uuid_t *view_uuid,
                                tbs_dbid_t *checkout, tbs_dbid_t *checkout2,
                                tbs_dbid_t *branch_out, tbs_dbid_t *view, int32_t *reserved,
                                int32_t *info, tbs_dbid_t *pred, vob_ver_num_t *pred_num,
                                int32_t size1, char *text1, int32_t size2, char *text2) {
    *view = db__view_find_view<S>(h, view_uuid);
    *checkout = *view ? db__ckout_find_view_ckout<S>(h, branch, *view) : 0;
    // One test covers both misses. If the uuid names view 40 but the branch has no checkout there,
    // *view already holds 40 and has to be put back to 0. The outputs after these two are not
    // written on this path.
    if (*checkout == 0) {
        *view = 0;
        return 2;
    }
    *checkout2 = *checkout;
    // The view is known already from the uuid, so the record's copy goes to a local that is
    // dropped; the uuid read back below is dropped the same way, as the caller supplied it.
    tbs_dbid_t v = 0;
    read_ckout<S>(h, *checkout, branch_out, &v, reserved, info, pred, pred_num);
    tbs_uuid_t uuid{};
    return db__view_get_view<S>(h, *view, &uuid, size1, text1, size2, text2);
}

// Unlike get_ckout, a miss overwrites the output with 0 as well as returning 2.
template <class S>
db_status_t ckout_find(db_handle_t *h, tbs_dbid_t branch, tbs_dbid_t view, tbs_dbid_t *checkout) {
    *checkout = db__ckout_find_view_ckout<S>(h, branch, view);
    return *checkout ? 0 : 2;
}

// Looks by branch alone, with no view to narrow it; a miss is reported as in ckout_find.
template <class S>
db_status_t locking_ckout(db_handle_t *h, tbs_dbid_t branch, tbs_dbid_t *checkout) {
    *checkout = db__ckout_find_locking_ckout<S>(h, branch);
    return *checkout ? 0 : 2;
}

constexpr db_call_t U(const char *name) { return {name, DB_CALL_UPDATE, 1, DB_SRC_DB2}; }
constexpr db_call_t R(const char *name) { return {name, DB_CALL_READ, 1, DB_SRC_DB2}; }
constexpr db_call_t I(const char *name) { return {name, DB_CALL_ITER, 1, DB_SRC_DB2}; }

// In the rows spelled out by hand the S80 instantiation stands before the S54 one. Both must have
// the same signature, since a row has a single operation type.
constexpr db_row_t kGetElem{R("db_ver_get_elem"), &get_elem<S80>, &get_elem<S54>};
constexpr db_row_t kGetBranch{R("db_ver_get_branch"), &get_branch<S80>, &get_branch<S54>};
constexpr db_row_t kGetVerNum{R("db_ver_get_ver_num"), &get_ver_num<S80>, &get_ver_num<S54>};
constexpr db_row_t kGetElems{R("db_ver_get_elems"), &get_elems<S80>, &get_elems<S54>};
constexpr db_row_t kGetDetails{R("db_ver_get_details"), &get_details<S80>, &get_details<S54>};
constexpr db_row_t kGetBranchTypes{R("db_ver_get_branch_types"), &get_branch_types<S80>,
                                   &get_branch_types<S54>};
constexpr db_row_t kGetElemsCrdes{R("db_ver_get_elems_crdes"), &get_elems_crdes<S80>,
                                  &get_elems_crdes<S54>};
// Rows built with DB__OPS name a record function directly, so the exported call has to pass its
// arguments in exactly that function's order.
constexpr db_row_t kGetPredVer{R("db_ver_get_pred_ver"), DB__OPS(db__ver_get_pred_ver)};
// This operation returns a status while the getters above return nothing; db__run takes both
// sorts, and a returned 2 becomes the result of the call.
constexpr db_row_t kGetCkout{R("db_ver_get_ckout"), &get_ckout<S80>, &get_ckout<S54>};
constexpr db_row_t kCkoutCreate{U("db_ckout_create"), &ckout_create<S80>, &ckout_create<S54>};
constexpr db_row_t kCkoutSetInfo{U("db_ckout_set_info"), &ckout_set_info<S80>,
                                 &ckout_set_info<S54>};
constexpr db_row_t kCkoutDelete{U("db_ckout_delete"), DB__OPS(db__ckout_delete_ckout)};
constexpr db_row_t kCkoutGetInfo{R("db_ckout_get_info"), &ckout_get_info<S80>,
                                 &ckout_get_info<S54>};
constexpr db_row_t kCkoutGetViewInfo{R("db_ckout_get_view_info"), &ckout_get_view_info<S80>,
                                     &ckout_get_view_info<S54>};
constexpr db_row_t kCkoutFind{R("db_ckout_find"), &ckout_find<S80>, &ckout_find<S54>};
constexpr db_row_t kLockingCkout{R("db_branch_get_locking_ckout"), &locking_ckout<S80>,
                                 &locking_ckout<S54>};
constexpr db_row_t kNextCkouts{I("db_next_ckouts"), DB__OPS(db__ckout_next_ckouts)};

// An array call: the count 0 first, every version an input dbid, the
// first min(n, cap) answered.
template <class Op, class... A>
db_status_t run_array(const db_row_t<Op> &r, db_handle_t *h, const tbs_dbid_t *versions,
                      int32_t n, int32_t cap, int32_t *count, A... a) {
    *count = 0;
    // A negative n is treated as an empty array. Without this, the conversion to size_t below
    // would turn -1 into a huge count of dbids to register.
    const int32_t all = std::max(n, 0);
    // All versions are registered, not just those answered. With n 130 and cap 100, 130 dbids go
    // to the frame, *count comes back as 100, and the caller asks again from versions + 100 with
    // 30.
    return db__call_n(r.call, h, versions, size_t(all), [&] {
        // The extra outputs sit between the clamped n and count, so an operation used here must
        // keep count as its last parameter.
        r.of(h)(h, versions, std::min(all, cap), a..., count);
        return db_status_t(0);
    });
}

}  // namespace

// The braces hold the input dbids given to the frame; the arguments after them go to the operation
// unchanged. The other single calls follow this pattern.
db_status_t db_ver_get_elem(db_handle_t *h, tbs_dbid_t version, tbs_dbid_t *element) {
    return db__run(kGetElem, h, {version}, version, element);
}

db_status_t db_ver_get_branch(db_handle_t *h, tbs_dbid_t version, tbs_dbid_t *branch) {
    return db__run(kGetBranch, h, {version}, version, branch);
}

db_status_t db_ver_get_ver_num(db_handle_t *h, tbs_dbid_t version, vob_ver_num_t *num) {
    return db__run(kGetVerNum, h, {version}, version, num);
}

db_status_t db_ver_get_elems(db_handle_t *h, const tbs_dbid_t *versions, int32_t n,
                             tbs_dbid_t *elements, int32_t *count) {
    return run_array(kGetElems, h, versions, n, kVersBatch, count, elements);
}

db_status_t db_ver_get_details(db_handle_t *h, const tbs_dbid_t *versions, int32_t n,
                               tbs_dbid_t *elements, tbs_dbid_t *branches, vob_ver_num_t *numbers,
                               int32_t *count) {
    return run_array(kGetDetails, h, versions, n, kVersBatch, count, elements, branches, numbers);
}

db_status_t db_ver_get_branch_types(db_handle_t *h, const tbs_dbid_t *versions, int32_t n,
                                    tbs_dbid_t *types, int32_t *count) {
    return run_array(kGetBranchTypes, h, versions, n, kTypesBatch, count, types);
}

db_status_t db_ver_get_elems_crdes(db_handle_t *h, const tbs_dbid_t *versions, int32_t n,
                                   tbs_dbid_t *elements, tbs_dbid_t *crdes, tbs_dbid_t *crdes2,
                                   int32_t *count) {
    return run_array(kGetElemsCrdes, h, versions, n, kTypesBatch, count, elements, crdes, crdes2);
}

db_status_t db_ver_get_pred_ver(db_handle_t *h, tbs_dbid_t version, tbs_dbid_t *pred,
                                int32_t *checked_out, int32_t *same_branch) {
    return db__run(kGetPredVer, h, {version}, version, pred, checked_out, same_branch);
}

db_status_t db_ver_get_ckout(db_handle_t *h, tbs_dbid_t version, tbs_dbid_t *checkout) {
    return db__run(kGetCkout, h, {version}, version, checkout);
}

db_status_t db_ckout_create(db_handle_t *h, tbs_dbid_t version, tbs_dbid_t branch,
                            vob_ver_num_t pred_num, tbs_dbid_t view, int32_t reserved,
                            int32_t info, tbs_dbid_t *checkout) {
    // Version, branch and view are all objects named by the caller, so all three are registered.
    // The predecessor is given as a number, not a dbid, and is left out.
    return db__run(kCkoutCreate, h, {version, branch, view}, version, branch, pred_num, view,
                   reserved, info, checkout);
}

db_status_t db_ckout_set_info(db_handle_t *h, tbs_dbid_t checkout, int32_t reserved, int32_t info) {
    return db__run(kCkoutSetInfo, h, {checkout}, checkout, reserved, info);
}

db_status_t db_ckout_delete(db_handle_t *h, tbs_dbid_t checkout) {
    return db__run(kCkoutDelete, h, {checkout}, checkout);
}

db_status_t db_ckout_get_info(db_handle_t *h, tbs_dbid_t checkout, tbs_dbid_t *checkout_out,
                              tbs_dbid_t *branch, tbs_dbid_t *view, int32_t *reserved,
                              int32_t *info, tbs_dbid_t *pred, vob_ver_num_t *pred_num,
                              tbs_dbid_t *master, tbs_uuid_t *view_uuid, int32_t size1,
                              char *text1, int32_t size2, char *text2) {
    return db__run(kCkoutGetInfo, h, {checkout}, checkout, checkout_out, branch, view, reserved,
                   info, pred, pred_num, master, view_uuid, size1, text1, size2, text2);
}

db_status_t db_ckout_get_view_info(db_handle_t *h, tbs_dbid_t branch, const tbs_uuid_t *view_uuid,
                                   tbs_dbid_t *checkout, tbs_dbid_t *checkout2,
                                   tbs_dbid_t *branch_out, tbs_dbid_t *view, int32_t *reserved,
                                   int32_t *info, tbs_dbid_t *pred, vob_ver_num_t *pred_num,
                                   int32_t size1, char *text1, int32_t size2, char *text2) {
    // Only the branch is an input dbid. The view comes as a uuid, so an unknown one is answered by
    // the operation with 2 and not by the frame with 8.
    return db__run(kCkoutGetViewInfo, h, {branch}, branch, view_uuid, checkout, checkout2,
                   branch_out, view, reserved, info, pred, pred_num, size1, text1, size2, text2);
}

db_status_t db_ckout_find(db_handle_t *h, tbs_dbid_t branch, tbs_dbid_t view, tbs_dbid_t *checkout) {
    return db__run(kCkoutFind, h, {branch, view}, branch, view, checkout);
}

db_status_t db_branch_get_locking_ckout(db_handle_t *h, tbs_dbid_t branch, tbs_dbid_t *checkout) {
    return db__run(kLockingCkout, h, {branch}, branch, checkout);
}

db_status_t db_next_ckouts(db_handle_t *h, tbs_dbid_t element, tbs_dbid_t view, int32_t *iter_h,
                           int32_t n, tbs_dbid_t *checkouts, int32_t *count) {
    *count = 0;
    // The frame turns the caller's iter_h into the cursor slot c, which the operation uses to go
    // on from the last step. The row is used in two halves here: its description for the frame,
    // its operation inside the lambda.
    return db__iter_call(kNextCkouts.call, h, {element, view}, iter_h, [&](db__cursor_t **c) {
        kNextCkouts.of(h)(h, element, view, c, n, checkouts, count);
    });
}

// The exported version calls.
#include <cstring>

#include "lib/ks/stg.h"
#include "lib/vob/model/obj_pvars.h"
#include "lib/vob/model/ver_ckout.h"
#include "lib/vob/pools/ver_data.h"
#include "lib/vob/model/ver_ident.h"
#include "lib/vob/api/vob_calls.h"
#include "lib/vob/api/vob_opcall.h"

// Exports the version operations. Most calls hand their arguments unchanged to the operation of
// their row. The others work around it: they refuse a null pointer that they would dereference,
// convert between the export's types and the operation's, clear an output after a failure, or
// build the result from scratch records. vob_ver_get_tasks and vob_ver_free_tasks belong together,
// since the first hands out strings from stg_strdup that the second returns with stg_free.
tbs_status_t vob_ver_get_elem(vobinfo_t *vobh, tbs_dbid_t version, tbs_dbid_t *elem) {
    return vob__fwd_op<kVerGetElem, ver_get_elem>(vobh, version, elem);
}
tbs_status_t vob_ver_get_elems(vobinfo_t *vobh, int count, const tbs_dbid_t *versions,
                               tbs_dbid_t *elems) {
    return vob__fwd_op<kVerGetElems, ver_get_elems>(vobh, count, versions, elems);
}
tbs_status_t vob_ver_get_elems_crdes(vobinfo_t *vobh, int count, const tbs_dbid_t *versions,
                                     tbs_dbid_t *elems, tbs_dbid_t *crdes) {
    return vob__fwd_op<kVerGetElemsCrdes, ver_get_elems_crdes>(vobh, count, versions, elems, crdes);
}
tbs_status_t vob_ver_get_branch(vobinfo_t *vobh, tbs_dbid_t version, tbs_dbid_t *branch) {
    return vob__fwd_op<kVerGetBranch, ver_get_branch>(vobh, version, branch);
}
tbs_status_t vob_ver_get_branch_types(vobinfo_t *vobh, int count, const tbs_dbid_t *versions,
                                      tbs_dbid_t *brtypes) {
    return vob__fwd_op<kVerGetBranchTypes, ver_get_branch_types>(vobh, count, versions, brtypes);
}
tbs_status_t vob_ver_get_ver_num(vobinfo_t *vobh, tbs_dbid_t version, vob_ver_num_t *number) {
    return vob__frame<kVerGetVerNum>(vobh, [&] {
        // The operation writes to a local, so number may be null, and a value left by a failed
        // call does not reach the caller. With status 0 and local 7 the caller gets 7; with any
        // other status it gets 0. A null number still runs the operation and returns its status.
        vob_ver_num_t local = 0;
        tbs_status_t st = vob__op<ver_get_ver_num>("ver_get_ver_num", vobh, version, &local);
        // 0 after a failure (a checked-out version reads as 0xFFFFFFFF).
        if (number) *number = st ? 0 : local;
        return st;
    });
}
tbs_status_t vob_ver_get_details(vobinfo_t *vobh, int count, const tbs_dbid_t *versions,
                                 tbs_dbid_t *elems, tbs_dbid_t *branches, vob_ver_num_t *numbers) {
    return vob__fwd_op<kVerGetDetails, ver_get_details>(vobh, count, versions, elems, branches,
                                                        numbers);
}
tbs_status_t vob_ver_get_idstr(vobinfo_t *vobh, tbs_dbid_t version, size_t size, char *buf) {
    return vob__fwd_op<kVerGetIdstr, ver_get_idstr>(vobh, version, size, buf);
}
tbs_status_t vob_ver_get_source_pname(vobinfo_t *vobh, tbs_dbid_t version, tbs_dbid_t elem,
                                      tbs_boolean_t local_form, size_t size, char *buf) {
    return vob__fwd_op<kVerGetSourcePname, ver_get_source_pname>(vobh, version, elem, local_form,
                                                                 size, buf);
}
tbs_status_t vob_ver_get_data(vobinfo_t *vobh, tbs_dbid_t version, int option, size_t size,
                              char *buf) {
    return vob__fwd_op<kVerGetData, ver_get_data>(vobh, version, option, size, buf);
}
tbs_status_t vob_ver_get_data_text_mode(vobinfo_t *vobh, tbs_dbid_t version, int option,
                                        const tbs_text_mode_t *mode, size_t size, char *buf) {
    return vob__frame<kVerGetDataTextMode>(vobh, [&]() -> tbs_status_t {
        // The export takes mode by pointer but the operation takes it by value, so it is
        // dereferenced below and null has to be refused first. The test sits inside the frame, so
        // the refusal leaves through it like any other result.
        if (!mode) return ob__null_argument("vob_ver_get_data_text_mode", __FILE__, __LINE__);
        return vob__op<ver_get_data_text_mode>("ver_get_data_text_mode", vobh, version, option,
                                               *mode, size, buf);
    });
}
tbs_status_t vob_ver_get_data_pname(vobinfo_t *vobh, tbs_dbid_t version, const tbs_oid_t *oid,
                                    tbs_dbid_t elem, tbs_boolean_t local_form, size_t size,
                                    char *buf) {
    return vob__fwd_op<kVerGetDataPname, ver_get_data_pname>(vobh, version, oid, elem, local_form,
                                                             size, buf);
}
tbs_status_t vob_ver_get_annotated_data(vobinfo_t *vobh, tbs_dbid_t version, int option,
                                        void *output) {
    // output is untyped, so the compiler cannot check it; the caller must pass what
    // ver_get_annotated_data expects.
    return vob__fwd_op<kVerGetAnnotatedData, ver_get_annotated_data>(vobh, version, option, output);
}
tbs_status_t vob_ver_construct_cltxt_prep_suf(vobinfo_t *vobh, tbs_dbid_t version,
                                              const tbs_oid_t *oid, tbs_dbid_t elem,
                                              tbs_boolean_t local_form, const char *suffix,
                                              size_t size, char *buf, vob_cltxt_info_t *ctx) {
    // The wrapper stores nothing, so the caller has to keep the ctx record itself if it is to be
    // handed to vob_ver_construct_cltxt_cleanup later.
    return vob__fwd_op<kVerConstructCltxtPrepSuf, ver_construct_cltxt_prep_suf>(
        vobh, version, oid, elem, local_form, suffix, size, buf, ctx);
}
tbs_status_t vob_ver_construct_cltxt_pname(vobinfo_t *vobh, tbs_dbid_t version,
                                           const tbs_oid_t *oid, tbs_dbid_t elem,
                                           tbs_text_mode_t mode, size_t size, char *buf,
                                           tbs_boolean_t *exists) {
    // mode comes by value here, so the null test of vob_ver_get_data_text_mode is not needed.
    return vob__fwd_op<kVerConstructCltxtPname, ver_construct_cltxt_pname>(vobh, version, oid, elem,
                                                                           mode, size, buf, exists);
}
tbs_status_t vob_ver_construct_cltxt_cleanup(vobinfo_t *vobh, vob_cltxt_info_t *ctx, size_t size,
                                             char *buf) {
    return vob__fwd_op<kVerConstructCltxtCleanup, ver_construct_cltxt_cleanup>(vobh, ctx, size, buf);
}
tbs_status_t vob_ver_get_ckout_info(vobinfo_t *vobh, tbs_dbid_t version, vob_ckout_info_t *info) {
    return vob__fwd_op<kVerGetCkoutInfo, ver_get_ckout_info>(vobh, version, info);
}
tbs_status_t vob_ver_get_pred_ver(vobinfo_t *vobh, tbs_dbid_t version, tbs_dbid_t *pred) {
    return vob__fwd_op<kVerGetPredVer, ver_get_pred_ver>(vobh, version, pred);
}
tbs_status_t vob_ver_has_label(vobinfo_t *vobh, tbs_dbid_t version, tbs_dbid_t lbtype, int *has) {
    // version and lbtype have the same id type, so a swap of the two would compile.
    return vob__fwd_op<kVerHasLabel, ver_has_label>(vobh, version, lbtype, has);
}
tbs_status_t vob_ver_find_merge(vobinfo_t *vobh, tbs_dbid_t version, tbs_dbid_t other,
                                tbs_dbid_t *hlink) {
    return vob__fwd_op<kVerFindMerge, ver_find_merge>(vobh, version, other, hlink);
}
tbs_status_t vob_ver_next_sub_branches(vobinfo_t *vobh, tbs_dbid_t version, ob_cursor_t **cursor,
                                       int max, tbs_dbid_t *branches, int *n) {
    return vob__fwd_op<kVerNextSubBranches, ver_next_sub_branches>(vobh, version, cursor, max,
                                                                   branches, n);
}
tbs_status_t vob_ver_next_labels(vobinfo_t *vobh, tbs_dbid_t version, ob_cursor_t **cursor, int max,
                                 tbs_dbid_t *lbtypes, int *n) {
    return vob__fwd_op<kVerNextLabels, ver_next_labels>(vobh, version, cursor, max, lbtypes, n);
}
tbs_status_t vob_ver_next_inh_hlinks(vobinfo_t *vobh, tbs_dbid_t ancestor, tbs_dbid_t version,
                                     tbs_dbid_t hltype, int flag, ob_cursor_t **cursor, int max,
                                     vob_inh_hlink_t *hlinks, int *n) {
    // ancestor stands before version, while in most calls here version follows the handle
    // directly. Both are plain ids, so the compiler would accept the wrong order.
    return vob__fwd_op<kVerNextInhHlinks, ver_next_inh_hlinks>(vobh, ancestor, version, hltype, flag,
                                                               cursor, max, hlinks, n);
}
tbs_status_t vob_ver_is_checked_out(vobinfo_t *vobh, tbs_dbid_t version, int *answer) {
    return vob__fwd_op<kVerIsCheckedOut, ver_is_checked_out>(vobh, version, answer);
}
tbs_status_t vob_ver_is_interesting(vobinfo_t *vobh, tbs_dbid_t version, int flags, int *found) {
    return vob__frame<kVerIsInteresting>(vobh, [&]() -> tbs_status_t {
        // *found is written after the operation whatever its status, so null must be refused
        // before.
        if (!found) return ob__null_argument("vob_ver_is_interesting", __FILE__, __LINE__);
        // Starts at 0, so *found becomes 0 if the operation fails without writing an answer.
        uint32_t got = 0;
        // The export speaks int and the operation uint32_t, and the casts keep the bits: flags of
        // -1 go in as 0xFFFFFFFF, and a result with the top bit set comes out negative.
        tbs_status_t st = vob__op<ver_is_interesting>("ver_is_interesting", vobh, version,
                                                      uint32_t(flags), &got);
        *found = int(got);
        return st;
    });
}
tbs_status_t vob_ver_ckout_get_master(vobinfo_t *vobh, const vob_ckout_info_t *info,
                                      tbs_dbid_t *replica) {
    return vob__fwd_op<kVerCkoutGetMaster, ver_ckout_get_master>(vobh, info, replica);
}

namespace {

// The scratch records of one vob_ver_get_tasks call, freed on every path.
struct task_scratch {
    // Null until the allocation succeeds. The struct owns the array, so it must not be copied: two
    // owners would free the same memory twice.
    vob_task_info_t *p = nullptr;
    // Runs as the frame's body returns, and so after obj_free_tasks has used the records in the
    // array.
    ~task_scratch() { stg_free(p); }
};

}  // namespace

// Fetches at most max task records into a scratch array and gives the caller its own copy of each
// name, to be released with vob_ver_free_tasks. Entries of names past the number copied are not
// written, and *n stays as obj_get_tasks left it.
tbs_status_t vob_ver_get_tasks(vobinfo_t *vobh, tbs_dbid_t version, ob_cursor_t **cursor, int max,
                               char **names, int *n) {
    return vob__frame<kVerGetTasks>(vobh, [&]() -> tbs_status_t {
        const char *fn = "vob_ver_get_tasks";
        // Both are dereferenced below, so they are checked before anything is allocated.
        if (!names || !n) return ob__null_argument(fn, __FILE__, __LINE__);
        // Bounded before the scratch array is sized.
        if (max < 0 || max > VOB_VER_TASKS_MAX ||
            size_t(max) > SIZE_MAX / sizeof(vob_task_info_t))
            return tbs_status_t(1072);
        // A max of 0 is valid and still gets room for one record, because a zero-byte request
        // might return null and be taken for a failed allocation. The checks above keep the
        // product from overflowing.
        const size_t bytes = size_t(max ? max : 1) * sizeof(vob_task_info_t);
        task_scratch scratch;
        // vob_call runs the allocation under the name "stg_malloc" and yields its status: 0 with
        // memory, 1062 without. Any nonzero status returns before memset touches the array.
        if (tbs_status_t st = vob_call("stg_malloc", [&]() -> int32_t {
                scratch.p = static_cast<vob_task_info_t *>(stg_malloc(bytes));
                return scratch.p ? 0 : 1062;
            }))
            return st;
        // A record whose name the operation leaves unset then holds a null pointer, which the loop
        // below turns into an empty string.
        std::memset(scratch.p, 0, bytes);
        tbs_status_t st =
            vob__op<obj_get_tasks>("obj_get_tasks", vobh, version, cursor, max, scratch.p, n);
        // A failed call counts as no records, and the count is held within 0 and max so that the
        // loop stays inside both arrays. With max 4, *n of 3 gives 3, 9 gives 4 and -1 gives 0.
        const int count = st == 0 ? (*n < 0 ? 0 : *n > max ? max : *n) : 0;
        // The names are duplicated because the records' own strings are given back right after the
        // loop.
        for (int i = 0; i < count; ++i)
            names[i] = stg_strdup(scratch.p[i].name ? scratch.p[i].name : "");
        // The records' own names go back to the database layer.
        if (count > 0) vob__op<obj_free_tasks>("obj_free_tasks", vobh, count, scratch.p);
        // The status is that of obj_get_tasks; the result of obj_free_tasks is ignored.
        return st;
    });
}

// Frees the strings but not the names array, which stays with the caller. count must not exceed
// the number of entries filled in; with 0 or less nothing is freed.
void vob_ver_free_tasks(int count, char **names) {
    vob__frame<kVerFreeTasks>(nullptr, [&] {
        for (int i = 0; i < count; ++i) stg_free(names[i]);
        // The body yields a value for the frame, and the void export drops it.
        return 0;
    });
}

tbs_status_t vob_ver_task_get_vers(vobinfo_t *vobh, tbs_dbid_t task, ob_cursor_t **cursor, int max,
                                   tbs_dbid_t *versions, int *n) {
    return vob__frame<kVerTaskGetVers>(vobh, [&] {
        // ver_task_get_vers takes a string as well as a pointer to a task id; this export supplies
        // only the id. The cast matters to vob__op, which deduces its argument types: a bare
        // nullptr would be deduced as std::nullptr_t, not const char *. &task points at this
        // call's own parameter, so it is valid only until the export returns.
        return vob__op<ver_task_get_vers>("ver_task_get_vers", vobh, static_cast<const char *>(nullptr),
                                          &task, cursor, max, versions, n);
    });
}

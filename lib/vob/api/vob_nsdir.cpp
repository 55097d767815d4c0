// The exported directory calls.
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/model/nsdir.h"
#include "lib/vob/names/utl_names.h"
#include "lib/vob/api/vob_calls.h"
#include "lib/vob/api/vob_opcall.h"

namespace {

// An index into the table that _vob_vob_msg_table_adr() returns, so it has to move if the messages
// there are reordered.
constexpr int kNotSupported = 0;  // "Operation "%s" not supported for object of type "%s"."

// The directory kind check: a directory element or version goes to op
// with its kind; any other kind is an internal error naming the call.
template <const vob_call_t &C, auto Op>
tbs_status_t dir_call(vobinfo_t *vobh, const char *op_name, tbs_dbid_t dir, int *answer) {
    return vob__frame<C>(vobh, [&]() -> tbs_status_t {
        // Cleared before the kind is read, so a failed read or a refused kind leaves 0 in the
        // answer. A null answer skips the store and is passed on to the operation as it is.
        if (answer) *answer = 0;
        vob_mtype_t kind = 0;
        if (tbs_status_t st = vob__op<map_obj_get_mtype>("map_obj_get_mtype", vobh, dir, &kind)) return st;
        // The kind already read goes along as an argument. Kinds 2 and 3 reach the operation; a
        // kind of 5, say, falls through to the log line and TBS_ST_ERROR.
        if (kind == 2 || kind == 3) return vob__op<Op>(op_name, vobh, dir, kind, answer);
        // The module, line and name come from the row C, so the log names the exported call and
        // not this shared helper.
        tbs_log_int_error("vob", _vob_vob_msg_table_adr(), kNotSupported, C.module, C.line, nullptr,
                          C.name, utl_mtype_to_str(kind));
        return TBS_ST_ERROR;
    });
}

}  // namespace

tbs_status_t vob_nsdir_lookup_obj(vobinfo_t *vobh, tbs_dbid_t dir_version, const char *name,
                                  tbs_dbid_t *obj) {
    // No kind check is made here, unlike in dir_call: the dbid goes to the operation as given.
    return vob__fwd_op<kNsdirLookupObj, nsdir_lookup_obj>(vobh, dir_version, name, obj);
}
tbs_status_t vob_nsdir_next_entries(vobinfo_t *vobh, tbs_dbid_t dir_version, vob_nsdir_offset_t offset,
                                    char *names, size_t names_size, tbs_dirent_t *entries, int max,
                                    int *count, int *end) {
    return vob__fwd_op<kNsdirNextEntries, nsdir_next_entries>(vobh, dir_version, offset, names,
                                                              names_size, entries, max, count, end);
}
tbs_status_t vob_nsdir_obj_next_entries(vobinfo_t *vobh, tbs_dbid_t dir_version, tbs_dbid_t obj,
                                        vob_nsdir_offset_t offset, char *names, size_t names_size,
                                        tbs_dirent_t *entries, int max, int *count, int *end) {
    return vob__fwd_op<kNsdirObjNextEntries, nsdir_obj_next_entries>(vobh, dir_version, obj, offset, names,
                                                                     names_size, entries, max, count, end);
}
tbs_status_t vob_nsdir_check_writable(vobinfo_t *vobh, tbs_dbid_t dir_version, int option, int *answer) {
    return vob__fwd_op<kNsdirCheckWritable, nsdir_check_writable>(vobh, dir_version, option, answer);
}
tbs_status_t vob_nsdir_is_view_writable(vobinfo_t *vobh, tbs_dbid_t dir, int *answer) {
    // The name is passed as text beside the template argument because a function given as a
    // template argument carries no string. Keep the two the same when changing either.
    return dir_call<kNsdirIsViewWritable, nsdir_is_view_writable>(vobh, "nsdir_is_view_writable", dir,
                                                                  answer);
}
tbs_status_t vob_nsdir_is_searchable(vobinfo_t *vobh, tbs_dbid_t dir, int *answer) {
    return dir_call<kNsdirIsSearchable, nsdir_is_searchable>(vobh, "nsdir_is_searchable", dir, answer);
}
